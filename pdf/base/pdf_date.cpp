/*
 * Converts between calendar fields, day-count values and PDF date strings. Arithmetic goes through
 * a linear millisecond count: ToLinearMs unfolds a stored value, SplitLinearMs cuts the count into
 * day and time, and FromLinearMs folds it back, which keeps dates before day 0 correct. Encoding a
 * string decodes the value into fields and pads them, while decoding reads the fields, encodes
 * them and then applies the written offset. The local-time functions depend on the process time
 * zone, which they reload with tzset() before use.
 */
#include "pdf/base/pdf_date.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "platform/civil_date.h"

namespace tessolde {
namespace {

constexpr int64_t kMsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr int64_t kMinDay = -693593;
constexpr int64_t kMaxDay = 2958465;
// Days from 1899-12-30 to 1970-01-01, the origin of the civil-day arithmetic below.
constexpr int64_t kUnixEpochDay = 25569;

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// The month must be 1 to 12, as it indexes the table; TryEncodeDateTime tests it before calling
// here.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// A value as milliseconds on a straight time line (day 0 at 1899-12-30 00:00), and back.
// Below day 0 the stored fraction runs the other way round, so plain arithmetic on the
// stored value would move such dates in the wrong direction.
bool ToLinearMs(TDateTime value, int64_t& ms) {
  // The limits are one day wider than the calendar because the fraction extends away from zero:
  // -693593.75 is still 0001-01-01, at 18:00. Testing before llround also keeps huge values from
  // overflowing the integer.
  if (!std::isfinite(value) || value < kMinDay - 1 || value > kMaxDay + 1) return false;
  const int64_t stored = std::llround(value * kMsPerDay);
  const int64_t day = stored / kMsPerDay;  // toward zero, as the stored form counts
  // The remainder has the sign of the value, but the time of day counts forward. For -1.25, stored
  // is -108000000, day is -1 and time is 21600000, so ms becomes -64800000.
  const int64_t time = std::llabs(stored % kMsPerDay);
  ms = day * kMsPerDay + time;
  return true;
}

// Whole days (rounded down) and the milliseconds into the day.
void SplitLinearMs(int64_t ms, int64_t& day, int64_t& time) {
  day = ms / kMsPerDay;
  time = ms % kMsPerDay;
  // Division truncates toward zero, so a negative remainder needs one day borrowed: -64800000
  // first gives day 0 and time -64800000, then day -1 and time 21600000, which is 06:00.
  if (time < 0) {
    time += kMsPerDay;
    --day;
  }
}

TDateTime FromLinearMs(int64_t ms) {
  int64_t day = 0, time = 0;
  SplitLinearMs(ms, day, time);
  const double fraction = static_cast<double>(time) / kMsPerDay;
  // A negative day has its fraction subtracted, so day -1 at 06:00 becomes -1.25, not -0.75.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// The width is a minimum: 7 at width 2 becomes "07", and a longer number is written whole.
void AppendPadded(std::string& out, int64_t value, int width) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  for (int64_t n = res.ptr - buf; n < width; ++n) out += '0';
  out.append(buf, res.ptr);
}

// A field of exactly width decimal digits at pos; 0 when it is anything else.
int ReadDigits(std::u16string_view text, size_t pos, size_t width) {
  if (pos >= text.size()) return 0;
  const std::u16string_view field = text.substr(pos, width);
  int value = 0;
  for (char16_t c : field) {
    if (c < u'0' || c > u'9') return 0;
    value = value * 10 + (c - u'0');
  }
  return value;
}

}  // namespace

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& value) {
  // The order of the tests matters: year and month are known to be valid by the time DaysInMonth
  // runs. On failure value is left untouched.
  if (p.year < 1 || p.year > 9999 || p.month < 1 || p.month > 12 || p.day < 1 || p.day > DaysInMonth(p.year, p.month) ||
      p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 || p.second > 59 ||
      p.millisecond < 0 || p.millisecond > 999)
    return false;
  const int64_t day = DaysFromCivil(p.year, p.month, p.day) + kUnixEpochDay;
  const int64_t time = ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.millisecond;
  value = FromLinearMs(day * kMsPerDay + time);
  return true;
}

bool TryDecodeDateTime(TDateTime value, TDateTimeParts& p) {
  int64_t ms = 0;
  if (!ToLinearMs(value, ms)) return false;
  int64_t day = 0, time = 0;
  SplitLinearMs(ms, day, time);
  // ToLinearMs lets through up to a day beyond either end, so the exact calendar range is enforced
  // here, after rounding.
  if (day < kMinDay || day > kMaxDay) return false;
  CivilFromDays(day - kUnixEpochDay, p.year, p.month, p.day);
  // Fields are peeled off from the smallest unit up, each division leaving the next larger unit in
  // time.
  p.millisecond = static_cast<int>(time % 1000);
  time /= 1000;
  p.second = static_cast<int>(time % 60);
  time /= 60;
  p.minute = static_cast<int>(time % 60);
  p.hour = static_cast<int>(time / 60);
  return true;
}

std::u16string GetUTCPostfix(TDateTime localTime) {
  long offsetSeconds = 0;  // local time minus UTC
  TDateTimeParts p;
  if (TryDecodeDateTime(localTime, p)) {
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    tm.tm_isdst = -1;  // let the zone rules say whether daylight saving applies then
    tm.tm_wday = -1;   // mktime sets it on success; -1 is also a valid time_t
    // localtime_r is not required to reread the TZ setting itself, so it is loaded explicitly.
    tzset();
    const std::time_t t = std::mktime(&tm);
    std::tm local{};
    if (tm.tm_wday != -1 && localtime_r(&t, &local)) offsetSeconds = local.tm_gmtoff;
  }
  // PDF offsets have no seconds, so they are rounded to whole minutes: 884 seconds behind UTC
  // gives 15 and "-00'15'", while 20 seconds gives 0 and is marked Z.
  const long minutes = std::lround(static_cast<double>(std::labs(offsetSeconds)) / 60.0);
  std::string out;
  out += offsetSeconds == 0 || minutes == 0 ? 'Z' : (offsetSeconds > 0 ? '+' : '-');
  AppendPadded(out, minutes / 60, 2);
  out += '\'';
  AppendPadded(out, minutes % 60, 2);
  out += '\'';
  return StringOfBytes(out);
}

TDateTime UnixToDateTime(int64_t seconds) {
  return 25569.0 + static_cast<double>(seconds) / 86400.0;
}

int64_t DateTimeToUnix(TDateTime value) {
  return static_cast<int64_t>(std::llround((value - 25569.0) * 86400.0));
}

TDateTime NowUTC() {
  return UnixToDateTime(static_cast<int64_t>(std::time(nullptr)));
}

TDateTime UTCToLocalDateTime(TDateTime utc) {
  const auto t = static_cast<std::time_t>(DateTimeToUnix(utc));
  std::tm local{};
  tzset();
  if (!localtime_r(&t, &local)) return utc;
  // tm_gmtoff is in seconds east of UTC, so 7200 adds one twelfth of a day. When the conversion
  // fails the UTC value is returned unchanged.
  return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

std::u16string EncodeUTCPDFDate(TDateTime utc, bool asLocal) {
  return asLocal ? EncodePDFDate(UTCToLocalDateTime(utc), true) : EncodePDFDate(utc, false);
}

std::u16string EncodePDFDate(TDateTime value, bool addUTCPostfix) {
  TDateTimeParts p;
  if (!TryDecodeDateTime(value, p)) throw EElPDFError(SB_PDF_ERROR_INVALID_PARAMATER, "Invalid date");
  std::string out = "D:";
  AppendPadded(out, p.year, 4);
  AppendPadded(out, p.month, 2);
  AppendPadded(out, p.day, 2);
  AppendPadded(out, p.hour, 2);
  AppendPadded(out, p.minute, 2);
  AppendPadded(out, p.second, 2);
  std::u16string result = StringOfBytes(out);
  // The postfix is looked up for the same clock time that was just written, so value must already
  // be local when addUTCPostfix is set.
  result += addUTCPostfix ? GetUTCPostfix(value) : u"Z";
  return result;
}

TDateTime DecodePDFDate(std::u16string_view text) {
  if (text.empty()) return EmptyDateTime;
  if (text.find(u"D:") != std::u16string_view::npos) text.remove_prefix(2);
  TDateTimeParts p;
  size_t pos = 0;
  // Each entry points into p, so a field that is not reached keeps its initial 0.
  for (auto [field, width] : {std::pair{&p.year, size_t{4}},
                              {&p.month, size_t{2}},
                              {&p.day, size_t{2}},
                              {&p.hour, size_t{2}},
                              {&p.minute, size_t{2}},
                              {&p.second, size_t{2}}}) {
    if (text.size() - pos < width) break;  // this and later fields are absent
    *field = ReadDigits(text, pos, width);
    pos += width;
  }
  // Only month and day have a smallest value of 1. A year left at 0 is not repaired, so "D:20"
  // fails in TryEncodeDateTime and gives EmptyDateTime.
  if (p.month == 0) p.month = 1;
  if (p.day == 0) p.day = 1;
  TDateTime local = 0;
  if (!TryEncodeDateTime(p, local)) return EmptyDateTime;

  int64_t offsetMs = 0;
  if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
    const int sign = text[pos] == u'+' ? -1 : 1;  // back to UTC
    // The sign is at pos, the hours follow it, and the minutes start at pos + 4, past the
    // apostrophe. For "+05'30'" the shift is -19800000 ms, which takes 00:30:45 back to 19:00:45
    // the day before.
    const int hours = ReadDigits(text, pos + 1, 2);
    const int minutes = ReadDigits(text, pos + 4, 2);
    offsetMs = sign * (hours * 3600LL + minutes * 60LL) * 1000;
  }
  if (offsetMs == 0) return local;
  int64_t ms = 0;
  ToLinearMs(local, ms);
  // The shift is made on the linear count, not on the double, so it stays right when it crosses or
  // lies before day 0.
  return FromLinearMs(ms + offsetMs);
}

}  // namespace tessolde
