/*
 * Converts between day-count doubles, calendar fields and POSIX time, and builds date arithmetic
 * on top. Values first become a linear millisecond count through ToMilliseconds; calendar steps
 * work on that count or on decoded fields, while elapsed time goes on to a Unix instant and back.
 * The time zone enters through GmtOffset alone, so results depend on the process's zone settings.
 * Out-of-range fields and values raise EElException.
 */
#include "util/dates.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <tuple>

#include "platform/civil_date.h"
#include "platform/errors.h"
#include "util/random.h"
#include "util/system_reason.h"

namespace tessolde {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// 1970-01-01 counted from 1899-12-30.
constexpr int64_t kUnixEpochDays = 25569;
// Days of 0001-01-01 and 9999-12-31 counted from 1899-12-30.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;

// Rounds towards minus infinity, where C++ division truncates towards zero. One millisecond before
// midnight of day 0 must fall on day -1: -1 / 86400000 gives 0, and the correction makes it -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Seconds to add to UTC to get local time at that instant. If the conversion fails, the time is
// treated as UTC.
int64_t GmtOffset(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// The instant of a local wall-clock time, both in seconds since 1970. Zones change their
// offset at most once within a day, so the offsets a day before and a day after are the only
// candidates.
int64_t WallSecondsToUnix(int64_t wall) {
  const int64_t before = GmtOffset(wall - 86400);
  const int64_t after = GmtOffset(wall + 86400);
  const int64_t t1 = wall - before;
  const int64_t t2 = wall - after;
  // A candidate holds only if the offset used to compute it is in force at the resulting instant.
  // Say the offset goes from +1 h to +2 h at 01:00 UTC and the wall time is 02:30: t1 is 01:30
  // UTC, where +2 h applies, and t2 is 00:30 UTC, where +1 h applies. Both fail, and t1 is
  // returned, which reads back as 03:30.
  const bool ok1 = GmtOffset(t1) == before;
  const bool ok2 = GmtOffset(t2) == after;
  if (ok1 && ok2) return std::min(t1, t2);  // a repeated hour: its first occurrence
  if (ok2) return t2;
  return t1;  // also a skipped hour, read with the offset in force before it
}

int64_t LocalMsToUnixMs(int64_t localMs) {
  const int64_t wallMs = localMs - kUnixEpochDays * kMsPerDay;
  // Offsets are whole seconds, so the milliseconds are split off and added back unchanged.
  // Flooring keeps that remainder between 0 and 999 before 1970 too.
  const int64_t wall = FloorDiv(wallMs, 1000);
  return WallSecondsToUnix(wall) * 1000 + (wallMs - wall * 1000);
}

int64_t UnixMsToLocalMs(int64_t unixMs) {
  const int64_t s = FloorDiv(unixMs, 1000);
  return unixMs + GmtOffset(s) * 1000 + kUnixEpochDays * kMsPerDay;
}

// A wall-clock time the clocks skip becomes the time it stands for after the change.
TDateTimeValue NormalizedLocal(int64_t localMs) {
  // The two conversions cancel out except in a skipped hour, where the first uses the old offset
  // and the second the new one.
  return datevalue::FromMilliseconds(UnixMsToLocalMs(LocalMsToUnixMs(localMs)));
}

std::u16string Ascii(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// The width is a minimum: 7 at width 2 gives "07", while a longer number is kept whole.
std::u16string Padded(int64_t value, int width) {
  std::string s = std::to_string(value);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return Ascii(s);
}

int DigitsValue(const std::u16string& text, size_t pos, size_t count) {
  // Checked before reading, so a short text raises an error instead of being indexed past its end.
  if (pos + count > text.size()) throw EElException("Invalid date text: too short");
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    const char16_t c = text[i];
    if (c < u'0' || c > u'9')
      throw EElException("Invalid date text: digit expected at position " + std::to_string(i + 1));
    v = v * 10 + (c - u'0');
  }
  return v;
}

}  // namespace

namespace datevalue {

bool IsLeapYear(int anio) {
  return (anio % 4 == 0 && anio % 100 != 0) || anio % 400 == 0;
}

int DaysInMonth(int anio, int mes) {
  static const int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mes < 1 || mes > 12) throw EElException("Invalid month " + std::to_string(mes));
  return mes == 2 && IsLeapYear(anio) ? 29 : kDias[mes - 1];
}

int64_t ToMilliseconds(TDateTimeValue v) {
  // The range is a day wider at both ends to leave room for the time of day, as in -693593.75 for
  // 06:00 on the first day. It also keeps the cast to int64_t below in range; Decode applies the
  // exact limits.
  if (!std::isfinite(v) || v < static_cast<double>(kMinDay - 1) || v > static_cast<double>(kMaxDay + 1))
    throw EElException("Invalid date-time value " + std::to_string(v));
  const double whole = std::trunc(v);
  const int64_t days = static_cast<int64_t>(whole);
  // The fraction counts forward whatever the sign: -1.25 gives day -1 plus 21600000 ms, which is
  // -64800000. Rounding absorbs the error of binary fractions.
  const int64_t time = std::llround(std::fabs(v - whole) * static_cast<double>(kMsPerDay));
  return days * kMsPerDay + time;
}

TDateTimeValue FromMilliseconds(int64_t ms) {
  // Flooring leaves a time of day that is never negative, which is then subtracted on negative
  // days to mirror ToMilliseconds: -64800000 splits into day -1 and 21600000 ms, giving -1.25.
  const int64_t days = FloorDiv(ms, kMsPerDay);
  const double fraction = static_cast<double>(ms - days * kMsPerDay) / static_cast<double>(kMsPerDay);
  const double d = static_cast<double>(days);
  return days >= 0 ? d + fraction : d - fraction;
}

TDateTimeValue EncodeDate(int anio, int mes, int dia) {
  // The month is tested before DaysInMonth is called, because that function raises a different
  // message for a bad month.
  if (anio < 1 || anio > 9999 || mes < 1 || mes > 12 || dia < 1 || dia > DaysInMonth(anio, mes))
    throw EElException("Invalid argument to date encode");
  return static_cast<double>(DaysFromCivil(anio, mes, dia) + kUnixEpochDays);
}

TDateTimeValue EncodeTime(int hora, int minuto, int segundo, int milisegundo) {
  if (hora < 0 || hora > 23 || minuto < 0 || minuto > 59 || segundo < 0 || segundo > 59 || milisegundo < 0 ||
      milisegundo > 999)
    throw EElException("Invalid argument to time encode");
  return static_cast<double>(((hora * 60 + minuto) * 60 + segundo) * 1000 + milisegundo) /
         static_cast<double>(kMsPerDay);
}

TDateTimeValue Encode(const TDateParts& p) {
  // Date and time are joined as milliseconds, not as doubles. For 1899-12-29 06:00, adding -1 and
  // 0.25 would give -0.75, which reads as 18:00 on the following day.
  const int64_t days = static_cast<int64_t>(EncodeDate(p.anio, p.mes, p.dia));
  const int64_t time = std::llround(EncodeTime(p.hora, p.minuto, p.segundo, p.milisegundo) * kMsPerDay);
  return FromMilliseconds(days * kMsPerDay + time);
}

TDateParts Decode(TDateTimeValue v) {
  const int64_t ms = ToMilliseconds(v);
  const int64_t days = FloorDiv(ms, kMsPerDay);
  // Needed after ToMilliseconds, whose wider range and rounding can yield a day just outside years
  // 1 to 9999.
  if (days < kMinDay || days > kMaxDay) throw EElException("Invalid date-time value " + std::to_string(v));
  TDateParts p;
  CivilFromDays(days - kUnixEpochDays, p.anio, p.mes, p.dia);
  int64_t t = ms - days * kMsPerDay;
  p.milisegundo = static_cast<int>(t % 1000);
  t /= 1000;
  p.segundo = static_cast<int>(t % 60);
  t /= 60;
  p.minuto = static_cast<int>(t % 60);
  p.hora = static_cast<int>(t / 60);
  return p;
}

TDateTimeValue DateOf(TDateTimeValue v) {
  return FromMilliseconds(FloorDiv(ToMilliseconds(v), kMsPerDay) * kMsPerDay);
}

TDateTimeValue TimeOf(TDateTimeValue v) {
  const int64_t ms = ToMilliseconds(v);
  return FromMilliseconds(ms - FloorDiv(ms, kMsPerDay) * kMsPerDay);
}

int64_t LocalToUnix(TDateTimeValue v) {
  return FloorDiv(LocalMsToUnixMs(ToMilliseconds(v)), 1000);
}

TDateTimeValue UnixToLocal(int64_t segundos) {
  return FromMilliseconds(UnixMsToLocalMs(segundos * 1000));
}

TDateTimeValue Now() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromMilliseconds(UnixMsToLocalMs(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000));
}

TDateTimeValue Today() {
  return DateOf(Now());
}

}  // namespace datevalue

namespace TUtilFechas {

TDateTimeValue addDia(TDateTimeValue fecha, int dias) {
  // The step is added to the wall-clock count, not to the instant, which keeps the hour across a
  // clock change.
  return NormalizedLocal(datevalue::ToMilliseconds(fecha) + static_cast<int64_t>(dias) * kMsPerDay);
}

TDateTimeValue addHoras(TDateTimeValue fecha, int horas) {
  // The sum is made on the instant, so a clock change in between counts as real time. The cast
  // comes before the product because 597 hours in milliseconds already exceed a 32-bit int.
  const int64_t t = LocalMsToUnixMs(datevalue::ToMilliseconds(fecha)) + static_cast<int64_t>(horas) * 3600000;
  return datevalue::FromMilliseconds(UnixMsToLocalMs(t));
}

TDateTimeValue addMinutos(TDateTimeValue fecha, int minutos) {
  const int64_t t = LocalMsToUnixMs(datevalue::ToMilliseconds(fecha)) + static_cast<int64_t>(minutos) * 60000;
  return datevalue::FromMilliseconds(UnixMsToLocalMs(t));
}

TDateTimeValue addMes(TDateTimeValue fecha, int meses) {
  TDateParts p = datevalue::Decode(fecha);
  // Months are counted from year 0 with January as 0, so carries and negative steps need no
  // special case. 2024-01-31 plus one month gives 24289, hence year 2024 and month 2, and the day
  // is cut to 29.
  const int64_t total = static_cast<int64_t>(p.anio) * 12 + (p.mes - 1) + meses;
  const int64_t anio = FloorDiv(total, 12);
  if (anio < 1 || anio > 9999) throw EElException("Invalid argument to date encode");
  p.anio = static_cast<int>(anio);
  p.mes = static_cast<int>(total - anio * 12) + 1;
  // Must precede Encode, which rejects a day the month does not have.
  p.dia = std::min(p.dia, datevalue::DaysInMonth(p.anio, p.mes));
  return NormalizedLocal(datevalue::ToMilliseconds(datevalue::Encode(p)));
}

int anioActual() {
  return datevalue::Decode(datevalue::Today()).anio;
}

int DiasMes(TDateTimeValue fecha) {
  const TDateParts p = datevalue::Decode(fecha);
  return datevalue::DaysInMonth(p.anio, p.mes);
}

TDateTimeValue primerDiaAnio() {
  return datevalue::EncodeDate(anioActual(), 1, 1);
}

TDateTimeValue UltimoDiaAnio() {
  return datevalue::EncodeDate(anioActual(), 12, 31);
}

TDateTimeValue primerDiaMes() {
  // Year and month come from one reading of the clock, so they cannot straddle a month change.
  const TDateParts p = datevalue::Decode(datevalue::Today());
  return datevalue::EncodeDate(p.anio, p.mes, 1);
}

TDateTimeValue UltimoDiaMes() {
  const TDateParts p = datevalue::Decode(datevalue::Today());
  return datevalue::EncodeDate(p.anio, p.mes, datevalue::DaysInMonth(p.anio, p.mes));
}

TDateTimeValue UnirFechaHora(TDateTimeValue fecha, TDateTimeValue hora) {
  TDateParts p = datevalue::Decode(fecha);
  const TDateParts h = datevalue::Decode(hora);
  p.hora = h.hora;
  p.minuto = h.minuto;
  p.segundo = h.segundo;
  p.milisegundo = h.milisegundo;
  return datevalue::Encode(p);
}

TDateTimeValue codificaFecha(const std::u16string& fechaTexto) {
  if (fechaTexto.size() == 8)
    return datevalue::EncodeDate(DigitsValue(fechaTexto, 0, 4), DigitsValue(fechaTexto, 4, 2),
                                 DigitsValue(fechaTexto, 6, 2));
  // Shorter texts fail in DigitsValue. "240229" becomes 2024-02-29, and EncodeDate rejects
  // impossible days.
  return datevalue::EncodeDate(2000 + DigitsValue(fechaTexto, 0, 2), DigitsValue(fechaTexto, 2, 2),
                               DigitsValue(fechaTexto, 4, 2));
}

std::u16string DateStr() {
  const TDateParts p = datevalue::Decode(datevalue::Today());
  // The year has no padding: 5 March 2024 gives "03052024".
  return Padded(p.mes, 2) + Padded(p.dia, 2) + Padded(p.anio, 0);
}

int Get_Meses(TDateTimeValue DataIni, TDateTimeValue DataFim) {
  const TDateParts a = datevalue::Decode(DataIni);
  const TDateParts b = datevalue::Decode(DataFim);
  // The last month counts only once its day is reached: 15 January to 14 March is 2 - 1 = 1. Days
  // are compared as numbers, so 31 January to 29 February is 0.
  return (b.anio - a.anio) * 12 + (b.mes - a.mes) - (b.dia < a.dia ? 1 : 0);
}

int Edad(TDateTimeValue ADate, TDateTimeValue CurrentDate) {
  const TDateParts n = datevalue::Decode(ADate);
  const TDateParts c = datevalue::Decode(CurrentDate);
  // The swapped call has its dates in order, so the recursion goes one level deep.
  if (std::tie(c.anio, c.mes, c.dia) < std::tie(n.anio, n.mes, n.dia)) return -Edad(CurrentDate, ADate);
  int anios = c.anio - n.anio;
  if (std::tie(c.mes, c.dia) < std::tie(n.mes, n.dia)) --anios;
  return anios;
}

int Edad(TDateTimeValue ADate) {
  return Edad(ADate, datevalue::Today());
}

int64_t DiferenciaMinutos(TDateTimeValue fini, TDateTimeValue ffin, int RandomMinuto) {
  const TDateParts a = datevalue::Decode(fini);
  const TDateParts b = datevalue::Decode(ffin);
  // With dates ignored, 23:50 to 00:10 gives -1420, not 20.
  const int64_t d = static_cast<int64_t>(b.hora - a.hora) * 60 + (b.minuto - a.minuto);
  if (RandomMinuto == 0) return d;
  // Widened first, since the absolute value of the smallest int does not fit an int. The sign of
  // RandomMinuto therefore makes no difference.
  const int64_t margen = std::llabs(static_cast<int64_t>(RandomMinuto));
  return d - margen + RandomBelow(static_cast<uint32_t>(2 * margen));
}

TDateTimeValue RandomMinutos(TDateTimeValue fecha, int margen) {
  if (margen == 0) return fecha;
  const uint64_t limite =
      std::min<uint64_t>(std::llabs(static_cast<int64_t>(margen)) * 60ull, std::numeric_limits<uint32_t>::max());
  const int64_t segundos = RandomBelow(static_cast<uint32_t>(limite));
  const int64_t t = LocalMsToUnixMs(datevalue::ToMilliseconds(fecha)) + (margen > 0 ? segundos : -segundos) * 1000;
  return datevalue::FromMilliseconds(UnixMsToLocalMs(t));
}

int64_t FechaJuliana(TDateTimeValue Fecha) {
  // Julian day 0 began at noon UTC; 1970-01-01 00:00 UTC is Julian day 2440587.5.
  constexpr int64_t kUnixEpochJulianMs = 2440587 * kMsPerDay + kMsPerDay / 2;
  // The half day in the constant makes the number change at noon UTC: 1970-01-01 gives 2440587 at
  // 00:00 UTC and 2440588 from 12:00.
  const int64_t ms = LocalMsToUnixMs(datevalue::ToMilliseconds(Fecha)) + kUnixEpochJulianMs;
  return ms / kMsPerDay;  // positive for every year from 1 on, so this truncates as it should
}

std::u16string FechaTextoJuliana2000(TDateTimeValue Fecha, int digitos) {
  const int64_t desde = datevalue::ToMilliseconds(datevalue::EncodeDate(2000, 1, 1));
  // Both ends are wall-clock counts, so clock changes do not shift the result, and a partial day
  // is dropped. 2000-02-01 with digitos 6 gives 31 days and the text "100031".
  const int64_t dias = std::llabs(datevalue::ToMilliseconds(Fecha) - desde) / kMsPerDay;
  return u"1" + Padded(dias, digitos - 1);
}

TDateTimeValue GetFileDate(const std::string& TheFileName) {
  const int fd = open(TheFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EElException("No se puede abrir el fichero " + TheFileName + ": " + MotivoSistema(errno));
  struct stat st {};
  const int r = fstat(fd, &st);
  // Saved at once because close may overwrite errno before the message is built.
  const int err = errno;
  close(fd);
  if (r != 0) throw EElException("No se puede leer la fecha del fichero " + TheFileName + ": " + MotivoSistema(err));
  // A DOS date-time keeps seconds in steps of two.
  TDateParts p = datevalue::Decode(datevalue::UnixToLocal(st.st_mtim.tv_sec));
  // Clears the lowest bit, rounding odd seconds down: 37 becomes 36.
  p.segundo &= ~1;
  p.milisegundo = 0;
  return datevalue::Encode(p);
}

}  // namespace TUtilFechas
}  // namespace tessolde
