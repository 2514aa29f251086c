/*
 * Checks the date helpers against fixed calendar facts: serial day numbers, date arithmetic, ages,
 * random margins, Julian days and file times. At builds the inputs through datevalue::Encode, and
 * Text turns most results into readable text through datevalue::Decode, so a failure shows a date
 * and not a bare number. Tests that need a known time zone hold a TzScope, which changes TZ for
 * the whole process while it lives, so they must not run on parallel threads.
 */
#include "util/dates.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "platform/errors.h"

namespace tessolde {
namespace {

using namespace TUtilFechas;

// Runs a test under a given time zone and puts the process's zone back afterwards.
class TzScope {
 public:
  // The old value is copied before setenv, which may overwrite the storage getenv returned. tzset
  // makes the C library reread TZ.
  explicit TzScope(const char* tz) {
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  // An unset TZ and an empty one mean different things to the C library, so an empty optional
  // leads to unsetenv.
  ~TzScope() {
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> FOld;
};

TDateTimeValue At(int y, int m, int d, int h = 0, int n = 0, int s = 0, int ms = 0) {
  return datevalue::Encode({y, m, d, h, n, s, ms});
}

std::string Text(TDateTimeValue v) {
  const TDateParts p = datevalue::Decode(v);
  char buf[40];
  snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.anio, p.mes, p.dia, p.hora, p.minuto, p.segundo,
           p.milisegundo);
  return buf;
}

// Day 0 is 1899-12-30 and the fraction is the share of the day gone by: 45356.75 is 2024-03-05
// plus 18 of 24 hours. For -1.25 the whole part gives 1899-12-29 and the .25 gives 06:00.
TEST(DateValue, SerialNumbersAndTheirCalendarFields) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00.000"},
      {45356.0, "2024-03-05 00:00:00.000"},
      {45356.75, "2024-03-05 18:00:00.000"},
      {-1.25, "1899-12-29 06:00:00.000"},  // before day 0 the fraction still counts forward
      {-693593.0, "0001-01-01 00:00:00.000"},
      {2958465.0, "9999-12-31 00:00:00.000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.value), c.text) << c.value;
    const TDateParts p = datevalue::Decode(c.value);
    EXPECT_DOUBLE_EQ(datevalue::Encode(p), c.value) << c.text;
  }
  EXPECT_EQ(Text(At(2024, 2, 29, 23, 59, 59, 999)), "2024-02-29 23:59:59.999");
  EXPECT_THROW(At(2023, 2, 29), EElException);
  EXPECT_THROW(At(2024, 13, 1), EElException);
  EXPECT_THROW(At(2024, 1, 1, 24), EElException);
  EXPECT_THROW(datevalue::Decode(1e12), EElException);
}

// addMes cuts the day to the target month's last one, so 31 January 2024 plus one month is 29
// February. One day before 1899-12-30 06:00, which is 0.25, must be -1.25; plain subtraction gives
// -0.75, which reads as 18:00 on day 0.
TEST(DateArithmetic, DaysAndMonthsAcrossMonthEndsAndLeapYears) {
  TzScope tz("UTC");
  struct Case {
    TDateTimeValue result;
    const char* expected;
  } cases[] = {
      {addDia(At(2024, 2, 28, 10, 30), 1), "2024-02-29 10:30:00.000"},
      {addDia(At(2024, 2, 28), 2), "2024-03-01 00:00:00.000"},
      {addDia(At(2023, 2, 28), 1), "2023-03-01 00:00:00.000"},
      {addDia(At(2023, 12, 31, 23, 59), 1), "2024-01-01 23:59:00.000"},
      {addDia(At(2024, 3, 1), -1), "2024-02-29 00:00:00.000"},
      {addDia(At(1899, 12, 30, 6), -1), "1899-12-29 06:00:00.000"},
      {addMes(At(2024, 1, 31, 8, 15), 1), "2024-02-29 08:15:00.000"},
      {addMes(At(2023, 1, 31), 1), "2023-02-28 00:00:00.000"},
      {addMes(At(2024, 3, 31), -1), "2024-02-29 00:00:00.000"},
      {addMes(At(2023, 12, 31), 2), "2024-02-29 00:00:00.000"},
      {addMes(At(2024, 5, 31), 1), "2024-06-30 00:00:00.000"},
      {addMes(At(2024, 1, 15), -13), "2022-12-15 00:00:00.000"},
      {addMes(At(2024, 2, 29), 12), "2025-02-28 00:00:00.000"},
      {addHoras(At(2024, 2, 28, 23), 2), "2024-02-29 01:00:00.000"},
      {addMinutos(At(2023, 12, 31, 23, 59), 1), "2024-01-01 00:00:00.000"},
      {addMinutos(At(2024, 1, 1), -1), "2023-12-31 23:59:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.result), c.expected);
  EXPECT_THROW(addMes(At(9999, 12, 1), 1), EElException);
}

// Hours and minutes move the instant, days and months move the calendar. Noon on 30 March plus 24
// hours is 13:00, because the clock skips an hour that night, while plus one day stays at noon. In
// October 01:30 plus three hours is 03:30, since the hour from 02:00 is passed twice.
TEST(DateArithmetic, HoursAreElapsedAndDaysAreCalendarAcrossDaylightSaving) {
  TzScope tz("Europe/Madrid");
  // 2024-03-31: 02:00 CET becomes 03:00 CEST. 2024-10-27: 03:00 CEST becomes 02:00 CET.
  struct Case {
    TDateTimeValue result;
    const char* expected;
  } cases[] = {
      {addHoras(At(2024, 3, 31, 1, 30), 1), "2024-03-31 03:30:00.000"},
      {addMinutos(At(2024, 3, 31, 1, 59), 1), "2024-03-31 03:00:00.000"},
      {addHoras(At(2024, 3, 31, 3, 30), -1), "2024-03-31 01:30:00.000"},
      {addHoras(At(2024, 3, 30, 12), 24), "2024-03-31 13:00:00.000"},
      {addDia(At(2024, 3, 30, 12), 1), "2024-03-31 12:00:00.000"},
      {addDia(At(2024, 3, 30, 2, 30), 1), "2024-03-31 03:30:00.000"},  // 02:30 does not exist that day
      {addMes(At(2024, 2, 29, 2, 30), 1), "2024-03-29 02:30:00.000"},
      {addHoras(At(2024, 10, 27, 1, 30), 3), "2024-10-27 03:30:00.000"},
      {addHoras(At(2024, 10, 27, 1, 30), 1), "2024-10-27 02:30:00.000"},
      {addHoras(At(2024, 10, 26, 12), 24), "2024-10-27 11:00:00.000"},
      {addDia(At(2024, 10, 26, 12), 1), "2024-10-27 12:00:00.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.result), c.expected);

  // A repeated wall-clock time is its first occurrence (summer time, UTC+2).
  EXPECT_EQ(datevalue::LocalToUnix(At(2024, 10, 27, 2, 30)), 1729989000);
  // The first instant is 00:30 UTC, or 02:30 summer time; an hour later, at 01:30 UTC, the clock
  // reads 02:30 again in winter time.
  EXPECT_EQ(Text(datevalue::UnixToLocal(1729989000 + 3600)), "2024-10-27 02:30:00.000");
}

TEST(DateArithmetic, WithoutDaylightSavingAnHourIsAWallClockHour) {
  TzScope tz("UTC");
  EXPECT_EQ(Text(addHoras(At(2024, 3, 31, 1, 30), 1)), "2024-03-31 02:30:00.000");
}

TEST(DateCalendar, MonthLengthsJoiningAndDecoding) {
  struct Case {
    int y, m, days;
  } months[] = {{2024, 2, 29}, {2023, 2, 28}, {1900, 2, 28},  {2000, 2, 29}, {2024, 4, 30},
                {2024, 6, 30}, {2024, 9, 30}, {2024, 11, 30}, {2024, 1, 31}, {2024, 12, 31}};
  for (const auto& c : months) EXPECT_EQ(DiasMes(At(c.y, c.m, 10, 12)), c.days) << c.y << "-" << c.m;

  EXPECT_EQ(Text(UnirFechaHora(At(2024, 3, 5, 23, 59), At(1999, 1, 1, 9, 7, 5, 123))), "2024-03-05 09:07:05.123");

  // Six digits are year, month and day with the year in the 2000s here, so 240305 equals 20240305.
  EXPECT_EQ(codificaFecha(u"240305"), At(2024, 3, 5));
  EXPECT_EQ(codificaFecha(u"20240305"), At(2024, 3, 5));
  EXPECT_EQ(codificaFecha(u"19991231"), At(1999, 12, 31));
  EXPECT_EQ(codificaFecha(u"240229"), At(2024, 2, 29));
  for (const char16_t* bad : {u"230229", u"20241301", u"2403", u"", u"24a305", u"2024-03-05", u"20240230"})
    EXPECT_THROW(codificaFecha(bad), EElException);
}

// A month counts once the same day of the month is reached. From 30 November to 29 February that
// makes 2, because day 30 is not reached although February ends there.
TEST(DateCalendar, WholeMonthsAndAgeInCalendarYears) {
  struct Months {
    TDateTimeValue ini, fin;
    int expected;
  } months[] = {
      {At(2024, 1, 15), At(2024, 2, 14), 0},  {At(2024, 1, 15), At(2024, 2, 15), 1},
      {At(2023, 11, 30), At(2024, 2, 29), 2}, {At(2020, 3, 1), At(2024, 3, 1), 48},
      {At(2024, 3, 1), At(2024, 1, 1), -2},
  };
  for (const auto& c : months) EXPECT_EQ(Get_Meses(c.ini, c.fin), c.expected) << Text(c.ini) << " " << Text(c.fin);

  // Someone born on 29 February turns a year older on 1 March in a common year. With the later
  // date first, the whole years between the two are negated: 16 June 2000 to 15 June 2024 gives
  // -23, not -24.
  struct Ages {
    TDateTimeValue nacido, hoy;
    int expected;
  } ages[] = {
      {At(2000, 6, 15), At(2024, 6, 14), 23},  // the birthday is tomorrow
      {At(2000, 6, 15), At(2024, 6, 15), 24},
      {At(2000, 6, 15, 18), At(2024, 6, 15, 9), 24},  // the day counts, not the hour
      {At(2000, 2, 29), At(2023, 2, 28), 22},
      {At(2000, 2, 29), At(2023, 3, 1), 23},
      {At(2000, 2, 29), At(2024, 2, 29), 24},
      {At(2000, 1, 1), At(2000, 12, 31), 0},
      {At(2024, 6, 15), At(2000, 6, 16), -23},
  };
  for (const auto& c : ages) EXPECT_EQ(Edad(c.nacido, c.hoy), c.expected) << Text(c.nacido) << " " << Text(c.hoy);
  // 365-day periods would already count 24 here (6 leap days since 2000).
  EXPECT_EQ(Edad(At(2000, 1, 10), At(2024, 1, 5)), 23);
}

TEST(DateCalendar, TodayBasedMembersFollowTheClock) {
  TDateParts before{}, after{};
  std::u16string dateStr;
  TDateTimeValue primerAnio = 0, ultimoAnio = 0, primerMes = 0, ultimoMes = 0;
  int anio = 0;
  // The values can be compared only if they were taken on one day, so the date is read before and
  // after them.
  do {  // a run across midnight measures again
    before = datevalue::Decode(datevalue::Today());
    dateStr = DateStr();
    primerAnio = primerDiaAnio();
    ultimoAnio = UltimoDiaAnio();
    primerMes = primerDiaMes();
    ultimoMes = UltimoDiaMes();
    anio = anioActual();
    after = datevalue::Decode(datevalue::Today());
  } while (before.dia != after.dia);

  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  EXPECT_EQ(before.anio, local.tm_year + 1900);
  EXPECT_EQ(before.mes, local.tm_mon + 1);

  char buf[16];
  snprintf(buf, sizeof buf, "%02d%02d%d", before.mes, before.dia, before.anio);
  EXPECT_EQ(dateStr, std::u16string(buf, buf + strlen(buf)));
  EXPECT_EQ(anio, before.anio);
  EXPECT_EQ(primerAnio, At(before.anio, 1, 1));
  EXPECT_EQ(ultimoAnio, At(before.anio, 12, 31));
  EXPECT_EQ(primerMes, At(before.anio, before.mes, 1));
  EXPECT_EQ(ultimoMes, At(before.anio, before.mes, datevalue::DaysInMonth(before.anio, before.mes)));
}

// A margin of 5 around 75 allows 70 to 79, ten values. Over 2000 even draws, missing one of them
// is practically impossible, so both ends and the count are checked exactly.
TEST(DateRandom, MinutesStayWithinTheirMargin) {
  // Only the hours and minutes count: d = (10 - 8) * 60 + (5 - 50) = 75.
  const TDateTimeValue ini = At(2020, 1, 1, 8, 50), fin = At(2024, 7, 9, 10, 5);
  EXPECT_EQ(DiferenciaMinutos(ini, fin, 0), 75);
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(DiferenciaMinutos(ini, fin, 5));
  EXPECT_EQ(*seen.begin(), 70);
  EXPECT_EQ(*seen.rbegin(), 79);  // d + margin itself is excluded
  EXPECT_EQ(seen.size(), 10u);

  TzScope tz("UTC");
  const TDateTimeValue base = At(2024, 3, 5, 12);
  EXPECT_EQ(RandomMinutos(base, 0), base);
  // The margin is in minutes but the steps are whole seconds: 2 gives 0 to 119 seconds, with 120
  // left out, and -2 mirrors that.
  for (int margen : {2, -2}) {
    std::set<int64_t> offsets;
    for (int i = 0; i < 2000; ++i) {
      const int64_t ms = datevalue::ToMilliseconds(RandomMinutos(base, margen)) - datevalue::ToMilliseconds(base);
      EXPECT_EQ(ms % 1000, 0);
      offsets.insert(ms / 1000);
    }
    if (margen > 0) {
      EXPECT_EQ(*offsets.begin(), 0);
      EXPECT_EQ(*offsets.rbegin(), 119);
    } else {
      EXPECT_EQ(*offsets.begin(), -119);
      EXPECT_EQ(*offsets.rbegin(), 0);
    }
  }
}

TEST(DateJulian, JulianDayOfTheInstant) {
  {
    // A Julian day starts at noon UTC and the fraction is dropped, so one second before noon still
    // belongs to 2451544. The block ends this zone before the Madrid one starts.
    TzScope tz("UTC");
    EXPECT_EQ(FechaJuliana(At(2000, 1, 1, 12)), 2451545);
    EXPECT_EQ(FechaJuliana(At(2000, 1, 1, 11, 59, 59)), 2451544);
    EXPECT_EQ(FechaJuliana(At(1858, 11, 17)), 2400000);  // Julian day 2400000.5
    EXPECT_EQ(FechaJuliana(At(1, 1, 1, 12)), 1721426);
  }
  TzScope tz("Europe/Madrid");
  // Noon in Madrid is 11:00 UTC, still the Julian day before.
  EXPECT_EQ(FechaJuliana(At(2000, 1, 1, 12)), 2451544);
  EXPECT_EQ(FechaJuliana(At(2000, 1, 1, 13)), 2451545);
}

// The text is a 1 followed by the day count, zero-padded to one digit less than the mask: 10 days
// with 5 digits is 1 and 0010. A longer count is not cut: 10000 days with mask 3 gives 110000.
TEST(DateJulian, DaysSince2000WithMask) {
  struct Case {
    TDateTimeValue fecha;
    int digitos;
    const char16_t* expected;
  } cases[] = {
      {At(2000, 1, 11), 5, u"10010"},  {At(2000, 1, 11, 23, 59), 5, u"10010"},
      {At(1999, 12, 22), 5, u"10010"},                                   // without sign
      {At(2000, 1, 1), 4, u"1000"},    {At(2027, 5, 19), 3, u"110000"},  // the count needs more digits than the mask
      {At(2000, 1, 4), 1, u"13"},
  };
  for (const auto& c : cases) EXPECT_EQ(FechaTextoJuliana2000(c.fecha, c.digitos), c.expected) << Text(c.fecha);
}

TEST(DateFile, LastWriteTimeInLocalTimeAtTwoSeconds) {
  TzScope tz("Europe/Madrid");
  char path[] = "/tmp/tessolde_dates_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // 2024-07-01 10:20:31.7 UTC is 12:20:31 in Madrid (summer time); DOS keeps 12:20:30.
  struct timespec times[2] = {{1719829231, 700000000}, {1719829231, 700000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
  // The odd second 31 goes down to 30 and the .7 is dropped. The offset is the one in force on the
  // file's date, +2 here and +1 in January.
  EXPECT_EQ(Text(GetFileDate(path)), "2024-07-01 12:20:30.000");
  // Winter: 2024-01-15 08:00:00 UTC is 09:00 in Madrid.
  struct timespec winter[2] = {{1705305600, 0}, {1705305600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path, winter, 0), 0);
  EXPECT_EQ(Text(GetFileDate(path)), "2024-01-15 09:00:00.000");
  unlink(path);

  try {
    GetFileDate(path);
    FAIL() << "no error for a missing file";
  } catch (const EElException& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace tessolde
