#include "pdf/syntax/number_format.h"

#include <charconv>
#include <cmath>

#include "pdf/base/errors.h"

namespace tessolde {

namespace {

[[noreturn]] void RaiseNotWritable(double value, const char* why) {
  char text[32];
  const auto res = std::to_chars(text, text + sizeof text, value);
  throw EElPDFError(SB_PDF_ERROR_INVALID_PARAMATER,
                    FormatMessage(pdfmsg::NumberNotWritable, (std::string(text, res.ptr) + ": " + why).c_str()));
}

// to_chars into a buffer sized for every value the callers let through; a failure would
// leave the buffer's stale bytes as the text, so it is refused rather than used.
template <typename... Format>
std::string ToChars(double value, Format... format) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, format...);
  if (res.ec != std::errc()) RaiseNotWritable(value, "too long");
  return std::string(buf, res.ptr);
}

}  // namespace

std::string FormatReal(double value) {
  if (!std::isfinite(value)) RaiseNotWritable(value, "not a finite number");
  if (value == 0) return "0";
  const double mag = std::fabs(value);
  std::string text;
  if (mag >= 1e15) {
    // Round to 15 significant digits first, then print every integer digit.
    const std::string sci = ToChars(value, std::chars_format::scientific, 14);
    double rounded = 0;
    std::from_chars(sci.data(), sci.data() + sci.size(), rounded);
    text = ToChars(rounded, std::chars_format::fixed, 0);
  } else if (mag < 1e-4) {
    // Below the general format's fixed range: ten decimals at most, else 0.
    text = ToChars(value, std::chars_format::fixed, 10);
  } else {
    text = ToChars(value, std::chars_format::general, 15);
  }
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  if (text == "-0" || text.empty()) return "0";
  return text;
}

std::string FormatFixed(double value, int decimals) {
  ElAssert(decimals >= 0 && decimals <= 10, "FormatFixed: 0 to 10 decimals");
  if (!std::isfinite(value)) RaiseNotWritable(value, "not a finite number");
  if (std::fabs(value) > kMaxContentNumber) RaiseNotWritable(value, "beyond the range of a content-stream number");
  std::string text = ToChars(value, std::chars_format::fixed, decimals);
  // A negative value that rounds to zero keeps its sign in to_chars ("-0.00").
  if (text.front() == '-' && text.find_first_not_of("0.", 1) == std::string::npos) text.erase(0, 1);
  return text;
}

}  // namespace tessolde
