#pragma once
// Date-time values and the date helpers of the utility family.
//
// A date-time value counts days since 1899-12-30 in its whole part and the time of day in its
// fraction, in local time. Before that day the whole part is negative and the fraction still
// counts forward from midnight (-1.25 is 1899-12-29 06:00), so arithmetic goes through a linear
// millisecond count, never through the double directly. Values are read to the millisecond.
//
// Days and months are calendar steps: the wall-clock time stays the same across a
// daylight-saving change. Hours, minutes and seconds are elapsed time: one hour after 01:30 on
// the night the clocks go forward is 03:30. A wall-clock time the change skips is read as the
// time before the change (02:30 becomes 03:30); one it repeats is read as its first occurrence.

#include <cstdint>
#include <string>

namespace tessolde {

using TDateTimeValue = double;

// Calendar fields of a value (year 1 to 9999).
struct TDateParts {
  int anio = 1899, mes = 12, dia = 30;
  int hora = 0, minuto = 0, segundo = 0, milisegundo = 0;
};

namespace datevalue {

// Raise EElException "Invalid argument to date encode" / "... time encode" for fields out of range.
TDateTimeValue EncodeDate(int anio, int mes, int dia);
TDateTimeValue EncodeTime(int hora, int minuto, int segundo, int milisegundo);
TDateTimeValue Encode(const TDateParts& p);
// Raises EElException for a value outside years 1 to 9999 or not finite.
TDateParts Decode(TDateTimeValue v);
bool IsLeapYear(int anio);
int DaysInMonth(int anio, int mes);

// The date alone (midnight) and the time alone.
TDateTimeValue DateOf(TDateTimeValue v);
TDateTimeValue TimeOf(TDateTimeValue v);

// The value as a linear millisecond count from 1899-12-30 00:00 and back.
int64_t ToMilliseconds(TDateTimeValue v);
TDateTimeValue FromMilliseconds(int64_t ms);

// Local wall-clock value and POSIX time (seconds since 1970 UTC), by the process's time zone.
int64_t LocalToUnix(TDateTimeValue v);
TDateTimeValue UnixToLocal(int64_t segundos);

// The current local date and time, and today at midnight.
TDateTimeValue Now();
TDateTimeValue Today();

}  // namespace datevalue

namespace TUtilFechas {

// Calendar days; the time of day stays.
TDateTimeValue addDia(TDateTimeValue fecha, int dias);
// Elapsed hours and minutes.
TDateTimeValue addHoras(TDateTimeValue fecha, int horas);
TDateTimeValue addMinutos(TDateTimeValue fecha, int minutos);
// The same day meses months later (or earlier), the month's last day when it has fewer days.
TDateTimeValue addMes(TDateTimeValue fecha, int meses);

int anioActual();
int DiasMes(TDateTimeValue fecha);
TDateTimeValue primerDiaAnio();
TDateTimeValue UltimoDiaAnio();
TDateTimeValue primerDiaMes();
TDateTimeValue UltimoDiaMes();
// The date of fecha with the time of day of hora.
TDateTimeValue UnirFechaHora(TDateTimeValue fecha, TDateTimeValue hora);

// "yyyymmdd" (8 units) or "yymmdd" (any other length; the year is 2000 + yy). Anything that is
// not such a date raises EElException.
TDateTimeValue codificaFecha(const std::u16string& fechaTexto);
// Today as month and day (2 digits each) and the year, without separators.
std::u16string DateStr();

// Whole months from DataIni to DataFim by the calendar.
int Get_Meses(TDateTimeValue DataIni, TDateTimeValue DataFim);
// Age in calendar years: a birthday not yet reached in the current year does not count. One
// born on 29 February has it on 1 March in other years. Negative when CurrentDate comes first.
int Edad(TDateTimeValue ADate, TDateTimeValue CurrentDate);
int Edad(TDateTimeValue ADate);

// A random value from d - RandomMinuto (included) to d + RandomMinuto (excluded), where d is
// the difference of the two values' hour and minute in minutes (their dates are not used).
int64_t DiferenciaMinutos(TDateTimeValue fini, TDateTimeValue ffin, int RandomMinuto);
// fecha moved by a random whole number of seconds below |margen| minutes, forward for a
// positive margen and backward for a negative one.
TDateTimeValue RandomMinutos(TDateTimeValue fecha, int margen);

// The astronomical Julian day number of the instant (days since noon UTC of 1 January 4713 BC,
// proleptic Julian calendar), truncated.
int64_t FechaJuliana(TDateTimeValue Fecha);
// "1" followed by the whole days between 2000-01-01 and Fecha (without sign), left-padded with
// zeros to digitos - 1 digits.
std::u16string FechaTextoJuliana2000(TDateTimeValue Fecha, int digitos);

// The file's last-write time in local time at the 2-second resolution of a DOS date-time.
// EElException naming the file when it cannot be read.
TDateTimeValue GetFileDate(const std::string& TheFileName);

}  // namespace TUtilFechas
}  // namespace tessolde
