/*
 * Turns errors into readable text and gathers the places they passed through. AddContext appends a
 * place to an error in flight; DescribeError later joins the message, those places and the chain
 * of inner errors into one line, using Text for each place. FormatMessage fills the parameterised
 * messages for the code that throws.
 */
#include "pdf/base/errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tessolde {

std::string TPDFErrorContext::Text() const {
  std::string out = what;
  // A known object with an unknown generation prints as generation 0: 12 and -1 give "12 0".
  if (objN >= 0) out += " " + std::to_string(objN) + " " + std::to_string(std::max(genN, 0));
  if (offset >= 0) out += " at offset " + std::to_string(offset);
  if (!detail.empty()) out += (out.empty() ? "(" : " (") + detail + ")";
  return out;
}

void EElPDFError::AddContext(TPDFErrorContext place) {
  // Dropping the last place keeps the innermost ones, nearest the failure.
  if (FContext.size() >= kMaxContext) FContext.pop_back();
  FContext.push_back(std::move(place));
}

namespace {

// Bounds the walk through inner errors: each level is printed, and a crafted chain
// must not make the description unbounded.
constexpr int kMaxInnerDepth = 8;

std::string ContextText(const std::exception& e) {
  const auto* pdf = dynamic_cast<const EElPDFError*>(&e);
  if (!pdf || pdf->Context().empty()) return {};
  std::string out;
  for (const TPDFErrorContext& place : pdf->Context()) out += (out.empty() ? "in " : "; in ") + place.Text();
  return out;
}

}  // namespace

std::string DescribeError(const std::exception& e) {
  std::string out = e.what();
  // Holds the text of the level just above, so quoting is judged one step at a time.
  std::string message = out;
  if (const std::string where = ContextText(e); !where.empty()) out += " (" + where + ")";
  const auto* el = dynamic_cast<const EElException*>(&e);
  std::exception_ptr inner = el ? el->InnerException() : nullptr;
  for (int depth = 0; inner && depth < kMaxInnerDepth; ++depth) {
    try {
      // An exception_ptr can be inspected only by throwing it again.
      std::rethrow_exception(inner);
    } catch (const std::exception& cause) {
      const std::string causeText = cause.what();
      const std::string where = ContextText(cause);
      // A wrapper that quotes its cause ("Invalid cross-reference stream: %s") needs
      // only the cause's places.
      const bool quoted = !causeText.empty() && message.find(causeText) != std::string::npos;
      if (!quoted || !where.empty()) {
        out += "; caused by: " + (quoted ? std::string() : causeText);
        if (!where.empty()) out += quoted ? where : " (" + where + ")";
      }
      message = causeText;
      const auto* next = dynamic_cast<const EElException*>(&cause);
      inner = next ? next->InnerException() : nullptr;
    } catch (...) {
      // Not a std::exception: there is no text to print and no further cause to follow.
      inner = nullptr;
    }
  }
  return out;
}

EElPDFError PDFInternalError(const std::string& tag) {
  return EElPDFError(SB_PDF_ERROR_INTERNAL_ERROR, "Internal error " + tag);
}

std::string FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so the real one needs its own.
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
