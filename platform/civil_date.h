#pragma once
// The proleptic Gregorian calendar as a count of days since 1970-01-01, both ways.

#include <cstdint>

namespace tessolde {

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

}  // namespace tessolde
