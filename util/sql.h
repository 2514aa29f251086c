#pragma once
// SQL literals and clause helpers: dates in the literal forms of several database engines,
// numbers, LIKE patterns and WHERE-clause assembly. Text literals are enclosed in single
// quotes with every single quote inside doubled (standard SQL; backslashes are not special).

#include <string>
#include <vector>

#include "util/dates.h"

namespace tessolde::TUtilCadena {

// "#m/d/yyyy h:n:s#", no leading zeros (Access).
std::u16string FechaTextoAccess(TDateTimeValue Fecha);
// 'm/d/yyyy', no leading zeros (InterBase).
std::u16string FechaTextoInterbase(TDateTimeValue Fecha);
// 'm/d/yyyy h:n:s', no leading zeros (InterBase).
std::u16string FechaTextoInterbaseLarga(TDateTimeValue Fecha);
// 'yyyy-mm-dd' (MySQL).
std::u16string FechaTextoMySQL(TDateTimeValue Fecha);
// 'yyyymmdd' (SQL Server).
std::u16string FechaTextoSQLServer(TDateTimeValue Fecha);

// The shortest decimal text that reads back as valor, with "." as the decimal separator
// whatever the locale: plain digits ("100000", "0.0001") for magnitudes from 1e-15 up to
// below 1e15, the exponent form ("1e+21") beyond. A value that is not finite has no SQL
// literal: EElException.
std::u16string FloatTextoInterbase(double valor);

// A LIKE pattern matching any text that contains valor: quotes doubled, and "\", "%" and "_"
// of the value escaped with "\", which the ESCAPE clause names: '%50\%%' ESCAPE '\'.
std::u16string FiltroComodin(const std::u16string& valor);

// Every non-empty condition followed by " AND ", then "(1=1)".
std::u16string generaFiltro(const std::vector<std::u16string>& condiciones);

// The index (from 0) of the last line containing "GROUP BY" / "ORDER BY" in any letter case;
// 0 also when no line does.
int buscarGroupBy(const std::vector<std::u16string>& lineas);
int buscarOrderBy(const std::vector<std::u16string>& lineas);

}  // namespace tessolde::TUtilCadena
