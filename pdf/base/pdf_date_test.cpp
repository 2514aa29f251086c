// PDF dates: the calendar arithmetic, "D:" strings to values and back, and the local
// offset that applies at the date written.

#include "pdf/base/pdf_date.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "pdf/base/errors.h"

namespace tessolde {
namespace {

// Builds expected values with the encoder itself, so the fixed day numbers in the first test are
// what anchor the other tests. An invalid date fails the calling test and yields 0.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, s, ms}, v)) << y << "-" << mo << "-" << d;
  return v;
}

constexpr double kOneMs = 1.0 / 86400000;

TEST(PdfDate, DayNumbersCountFrom30December1899) {
  EXPECT_EQ(At(1899, 12, 30), 0);
  // 1900 is not a leap year: 1 January is day 2, 1 February is day 33, and 28 days later comes 61.
  EXPECT_EQ(At(1900, 3, 1), 61);
  EXPECT_EQ(At(1970, 1, 1), 25569);
  EXPECT_EQ(At(2000, 1, 1), 36526);
  EXPECT_EQ(At(9999, 12, 31), 2958465);
  EXPECT_EQ(At(1, 1, 1), -693593);
  EXPECT_DOUBLE_EQ(At(2000, 1, 1, 18), 36526.75);
  // Before day 0 the fraction still counts forward from midnight.
  EXPECT_DOUBLE_EQ(At(1899, 12, 29, 6), -1.25);

  TDateTime v = 0;
  // The refused cases each break one rule: 29 February in a common year, a five-digit year, and
  // hour 24.
  EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29, 0, 0, 0, 0}, v));
  EXPECT_TRUE(TryEncodeDateTime({2024, 2, 29, 0, 0, 0, 0}, v));
  EXPECT_FALSE(TryEncodeDateTime({10000, 1, 1, 0, 0, 0, 0}, v));
  EXPECT_FALSE(TryEncodeDateTime({2024, 1, 1, 24, 0, 0, 0}, v));

  TDateTimeParts p;
  ASSERT_TRUE(TryDecodeDateTime(-1.25, p));
  // Packs the date into one number, so a single comparison covers year, month and day.
  EXPECT_EQ(p.year * 10000 + p.month * 100 + p.day, 18991229);
  EXPECT_EQ(p.hour, 6);
  EXPECT_FALSE(TryDecodeDateTime(std::numeric_limits<double>::quiet_NaN(), p));
  // Far too large for a 64-bit millisecond count, so it must be refused before any rounding.
  EXPECT_FALSE(TryDecodeDateTime(1e300, p));
}

TEST(PdfDate, DecodesFullPartialAndZonedForms) {
  // Expected values are in UTC, so a plus offset is subtracted and a minus offset added: 23:30 on
  // 31 December at -03'30' is 03:00 on 1 January of the next year. The 1899 case steps from day 0
  // to a negative day, where the fraction changes direction. An expected 0 marks text that gives
  // no representable date.
  struct Case {
    const char16_t* text;
    TDateTime expected;
  } const cases[] = {
      {u"D:20240315123045Z", At(2024, 3, 15, 12, 30, 45)},
      {u"D:20240315123045", At(2024, 3, 15, 12, 30, 45)},
      {u"20240315123045", At(2024, 3, 15, 12, 30, 45)},
      {u"D:20240315123045Z00'00'", At(2024, 3, 15, 12, 30, 45)},
      {u"D:20240315123045+01'00'", At(2024, 3, 15, 11, 30, 45)},
      {u"D:20240315123045+01'00", At(2024, 3, 15, 11, 30, 45)},
      {u"D:20240315123045-05'30'", At(2024, 3, 15, 18, 0, 45)},
      {u"D:20240315003045+05'30'", At(2024, 3, 14, 19, 0, 45)},
      {u"D:20241231233000-03'30'", At(2025, 1, 1, 3, 0, 0)},
      {u"D:2024031512304", At(2024, 3, 15, 12, 30)},  // a cut field reads nothing
      {u"D:2024031512", At(2024, 3, 15, 12)},
      {u"D:20240315", At(2024, 3, 15)},
      {u"D:202403", At(2024, 3, 1)},
      {u"D:2024", At(2024, 1, 1)},
      {u"D:0999", At(999, 1, 1)},
      {u"D:2024ab15", At(2024, 1, 15)},  // an unreadable month reads 0, then 1
      {u"D:18991230000000+01'00'", At(1899, 12, 29, 23)},
      {u"D:20241315", 0},
      {u"D:20240230", 0},
      {u"D:20240315250000", 0},
      {u"D:20", 0},
      {u"", 0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(DecodePDFDate(c.text), c.expected, kOneMs / 10) << std::u16string(c.text).size();
}

TEST(PdfDate, EncodesWithoutZoneAsZ) {
  EXPECT_EQ(EncodePDFDate(At(2024, 3, 5, 7, 8, 9, 678), false), u"D:20240305070809Z");  // milliseconds dropped
  EXPECT_EQ(EncodePDFDate(At(999, 12, 31, 23, 59, 59), false), u"D:09991231235959Z");
  EXPECT_EQ(EncodePDFDate(At(1899, 12, 29, 6), false), u"D:18991229060000Z");
  EXPECT_THROW(EncodePDFDate(std::numeric_limits<double>::infinity(), false), EElPDFError);

  // The values include both ends of the calendar and a date before day 0. They hold whole seconds
  // because the string has no place for milliseconds, which would be lost on the way.
  for (TDateTime v : {At(2024, 3, 15, 12, 30, 45), At(1, 1, 1), At(9999, 12, 31, 23, 59, 59), At(1850, 6, 1, 1, 2, 3)})
    EXPECT_NEAR(DecodePDFDate(EncodePDFDate(v, false)), v, kOneMs / 10);
}

// Switches the process time zone for one test.
class PdfDateZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  // Runs even after a failed assertion, so a changed zone does not leak into later tests.
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // An unset TZ differs from an empty one, which is why saved_ is optional and the variable is
      // removed here.
      unsetenv("TZ");
    }
    tzset();
  }
  static void Use(const char* zone) {
    setenv("TZ", zone, 1);
    // Setting the variable alone does not update the C library's zone data; this call does.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// Kolkata keeps one offset all year, while Madrid and St. John's change with the season. Half-hour
// and 45-minute zones check the minutes part, also with a minus sign. On 31 March 2024 Madrid
// clocks jump from 02:00 to 03:00, so 01:59 and 03:00 are neighbouring minutes with different
// offsets.
TEST_F(PdfDateZone, PostfixIsTheOffsetInForceAtTheDate) {
  struct Case {
    const char* zone;
    TDateTime when;
    const char16_t* postfix;
  } const cases[] = {
      {"UTC", At(2024, 7, 1, 12), u"Z00'00'"},
      {"Asia/Kolkata", At(2024, 1, 15, 12), u"+05'30'"},
      {"Asia/Kolkata", At(2024, 7, 15, 12), u"+05'30'"},
      {"America/St_Johns", At(2024, 1, 15, 12), u"-03'30'"},
      {"America/St_Johns", At(2024, 7, 15, 12), u"-02'30'"},
      {"Europe/Madrid", At(2024, 1, 15, 12), u"+01'00'"},
      {"Europe/Madrid", At(2024, 7, 15, 12), u"+02'00'"},
      {"Europe/Madrid", At(2024, 3, 31, 1, 59), u"+01'00'"},  // the last minute before the change
      {"Europe/Madrid", At(2024, 3, 31, 3, 0), u"+02'00'"},
      {"America/New_York", At(2024, 12, 24, 18), u"-05'00'"},
      {"Asia/Kathmandu", At(2024, 6, 1), u"+05'45'"},
  };
  for (const auto& c : cases) {
    // The zone is switched before each lookup; the when values were built earlier, which is fine
    // because At uses no zone.
    Use(c.zone);
    EXPECT_EQ(GetUTCPostfix(c.when), c.postfix) << c.zone;
  }
}

TEST_F(PdfDateZone, EncodeWithPostfixKeepsTheClockTime) {
  Use("Europe/Madrid");
  const TDateTime summer = At(2024, 7, 15, 12, 30, 45);
  // The clock time stays 12:30:45 and only the postfix tells the zone; reading it back subtracts
  // the two hours and gives 10:30:45.
  EXPECT_EQ(EncodePDFDate(summer, true), u"D:20240715123045+02'00'");
  EXPECT_EQ(EncodePDFDate(At(2024, 1, 15, 12, 30, 45), true), u"D:20240115123045+01'00'");
  // Written with its zone and read back, the value is the UTC time.
  EXPECT_NEAR(DecodePDFDate(EncodePDFDate(summer, true)), At(2024, 7, 15, 10, 30, 45), kOneMs / 10);

  Use("America/St_Johns");
  EXPECT_EQ(EncodePDFDate(At(2024, 1, 15, 8), true), u"D:20240115080000-03'30'");
  Use("UTC");
  EXPECT_EQ(EncodePDFDate(At(2024, 1, 15, 8), true), u"D:20240115080000Z00'00'");
}

}  // namespace
}  // namespace tessolde
