/*
 * Builds SQL text: date and number literals, LIKE patterns and a joined filter, and finds clause
 * lines in a query. The date functions decode the value once and arrange its parts through Num,
 * which pads only on request; Quoted encloses the result for the dialects that use single quotes.
 * The functions keep no state.
 */
#include "util/sql.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/errors.h"

namespace tessolde::TUtilCadena {
namespace {

// Pads on the left with zeros up to width and never cuts: 5 with width 2 gives "05", 2024 with
// width 2 stays "2024".
std::u16string Num(int64_t v, int width = 0) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return std::u16string(s.begin(), s.end());
}

std::u16string Quoted(std::u16string_view text) {
  std::u16string r = u"'";
  for (char16_t c : text) {
    if (c == u'\'') r += u'\'';
    r += c;
  }
  return r + u"'";
}

std::u16string FechaMDY(const TDateParts& p) {
  return Num(p.mes) + u"/" + Num(p.dia) + u"/" + Num(p.anio);
}

std::u16string HoraHNS(const TDateParts& p) {
  return Num(p.hora) + u":" + Num(p.minuto) + u":" + Num(p.segundo);
}

// Only the line is raised to upper case, and only in a to z, so clave must already be in capitals
// or its letters never match.
bool ContieneSinMayusculas(const std::u16string& linea, std::u16string_view clave) {
  if (linea.size() < clave.size()) return false;
  for (size_t i = 0; i + clave.size() <= linea.size(); ++i) {
    size_t j = 0;
    for (; j < clave.size(); ++j) {
      char16_t c = linea[i + j];
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (c != clave[j]) break;
    }
    if (j == clave.size()) return true;
  }
  return false;
}

int UltimaLineaCon(const std::vector<std::u16string>& lineas, std::u16string_view clave) {
  int r = 0;
  for (size_t i = 0; i < lineas.size(); ++i)
    if (ContieneSinMayusculas(lineas[i], clave)) r = static_cast<int>(i);
  return r;
}

}  // namespace

std::u16string FechaTextoAccess(TDateTimeValue Fecha) {
  const TDateParts p = datevalue::Decode(Fecha);
  return u"#" + FechaMDY(p) + u" " + HoraHNS(p) + u"#";
}

// The time of day is dropped; FechaTextoInterbaseLarga keeps it.
std::u16string FechaTextoInterbase(TDateTimeValue Fecha) {
  return Quoted(FechaMDY(datevalue::Decode(Fecha)));
}

std::u16string FechaTextoInterbaseLarga(TDateTimeValue Fecha) {
  const TDateParts p = datevalue::Decode(Fecha);
  return Quoted(FechaMDY(p) + u" " + HoraHNS(p));
}

std::u16string FechaTextoMySQL(TDateTimeValue Fecha) {
  const TDateParts p = datevalue::Decode(Fecha);
  return Quoted(Num(p.anio, 4) + u"-" + Num(p.mes, 2) + u"-" + Num(p.dia, 2));
}

std::u16string FechaTextoSQLServer(TDateTimeValue Fecha) {
  const TDateParts p = datevalue::Decode(Fecha);
  return Quoted(Num(p.anio, 4) + Num(p.mes, 2) + Num(p.dia, 2));
}

std::u16string FloatTextoInterbase(double valor) {
  if (!std::isfinite(valor)) throw EElException("FloatTextoInterbase: the value is not a finite number");
  // Plain digits while the magnitude fits 15 significant digits, as the general format
  // of the engines' clients writes them; the exponent form only beyond.
  const double magnitud = std::fabs(valor);
  // Zero is named apart because its magnitude lies below the lower limit.
  const bool llano = valor == 0 || (magnitud >= 1e-15 && magnitud < 1e15);
  char buf[400];
  // Without a format to_chars takes the shorter of the fixed and exponent forms: 1e15 becomes
  // "1e+15" rather than sixteen digits.
  const auto res = llano ? std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::fixed)
                         : std::to_chars(buf, buf + sizeof buf, valor);
  std::u16string r(buf, res.ptr);
  for (char16_t& c : r)
    if (c == u',') c = u'.';
  return r;
}

// Wildcards are escaped first and quotes doubled afterwards by Quoted. The backslash is escaped
// too, or one in valor would act on the character after it.
std::u16string FiltroComodin(const std::u16string& valor) {
  std::u16string patron = u"%";
  for (char16_t c : valor) {
    if (c == u'\\' || c == u'%' || c == u'_') patron += u'\\';
    patron += c;
  }
  patron += u'%';
  return Quoted(patron) + u" ESCAPE '\\'";
}

// The closing (1=1) gives the last AND its right side and keeps an empty list valid. Conditions
// are joined as given, so one with an OR at its top level needs its own parentheses.
std::u16string generaFiltro(const std::vector<std::u16string>& condiciones) {
  std::u16string r;
  for (const auto& c : condiciones)
    if (!c.empty()) r += c + u" AND ";
  return r + u"(1=1)";
}

int buscarGroupBy(const std::vector<std::u16string>& lineas) {
  return UltimaLineaCon(lineas, u"GROUP BY");
}

int buscarOrderBy(const std::vector<std::u16string>& lineas) {
  return UltimaLineaCon(lineas, u"ORDER BY");
}

}  // namespace tessolde::TUtilCadena
