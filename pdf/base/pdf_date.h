#pragma once
// PDF date strings ("D:YYYYMMDDHHmmSS" with "Z" or a +HH'mm' / -HH'mm' offset) and the
// date-time value they convert to: days since 1899-12-30 as a double, the fraction
// being the time of day (before that day the fraction counts forward from midnight of
// the negative day number, so -1.25 is 1899-12-29 06:00).

#include <cstdint>
#include <string>
#include <string_view>

namespace tessolde {

using TDateTime = double;
// Stands for "no date".
inline constexpr TDateTime EmptyDateTime = 0;

struct TDateTimeParts {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// The value of a calendar date and time; false when a field is out of range
// (year 1-9999, a real day of the month, hour below 24 and so on).
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& value);
// Splits a value (rounded to the millisecond); false when it is not finite or lies
// outside the years 1-9999.
bool TryDecodeDateTime(TDateTime value, TDateTimeParts& parts);

// "D:" + year (at least four digits) + month, day, hour, minute and second (two digits
// each) + "Z", or the local offset that applies at that date when addUTCPostfix is set.
// The value itself is never shifted. Raises EElPDFError SB_PDF_ERROR_INVALID_PARAMATER
// for a value TryDecodeDateTime refuses.
std::u16string EncodePDFDate(TDateTime value, bool addUTCPostfix);
// The UTC time a PDF date stands for; 0 for the empty text or a date that cannot be
// represented. Missing trailing fields read as their smallest value; never raises.
TDateTime DecodePDFDate(std::u16string_view text);
// The local time zone's offset at the local time given, daylight saving included:
// "+HH'mm'" ahead of UTC, "-HH'mm'" behind, "Z00'00'" at UTC (also when the system
// cannot tell).
std::u16string GetUTCPostfix(TDateTime localTime);
// The current time in UTC.
TDateTime NowUTC();
// The value of a moment given in seconds since 1970-01-01 UTC, and back.
TDateTime UnixToDateTime(int64_t seconds);
int64_t DateTimeToUnix(TDateTime value);
// The local wall-clock time, daylight saving included, of a UTC time.
TDateTime UTCToLocalDateTime(TDateTime utc);
// A UTC time as a PDF date: marked "Z", or with asLocal the local time with its offset
// (both name the same moment).
std::u16string EncodeUTCPDFDate(TDateTime utc, bool asLocal);

}  // namespace tessolde
