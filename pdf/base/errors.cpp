#include "pdf/base/errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tessolde {

EElPDFError PDFInternalError(const std::string& tag) {
  return EElPDFError(SB_PDF_ERROR_INTERNAL_ERROR, "Internal error " + tag);
}

std::string FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    out.assign(buf.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

}  // namespace tessolde
