#pragma once
// The one writer of numbers into PDF: the text of number objects and the operands of
// content streams. The text never depends on the locale and never uses an exponent; a
// value that has no such text is refused before anything is written, since a reader
// would take whatever stands in its place for a number.

#include <limits>
#include <string>

namespace tessolde {

// The largest magnitude of a content-stream operand: readers hold them as 32-bit reals.
inline constexpr double kMaxContentNumber = std::numeric_limits<float>::max();

// The number text written for a number object: up to 15 significant digits, without
// trailing zeros or a trailing point ("2", "0.25", "-1.5"); a value that rounds to zero
// at ten decimals is "0". A value that is not finite raises EElPDFError.
std::string FormatReal(double value);
// An operand of a content stream: value with exactly decimals digits after the point
// (0 to 10), "-0.00" written as "0.00". A value that is not finite or whose magnitude
// passes kMaxContentNumber raises EElPDFError.
std::string FormatFixed(double value, int decimals);

}  // namespace tessolde
