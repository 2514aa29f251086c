/*
 * Turns exceptions into component errors with a message and an integer code, and sorts the fatal
 * ones from those that may be absorbed. Wrapped takes the code and class name from the inner
 * exception, so repeated wrapping keeps the innermost code. RethrowIfFatal works on the exception
 * being handled; outside a catch block it does nothing.
 */
#include "platform/errors.h"

#include <cstdio>
#include <new>

namespace tessolde {

CoreException CoreException::Direct(const std::string& text, int32_t code) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, " (%d/0x%08X)", code, static_cast<uint32_t>(code));
  return CoreException(text + suffix, code);
}

CoreException CoreException::Wrapped(const std::string& prefix, const std::exception& inner) {
  int32_t code = 0;
  // Exceptions from outside the engine have no code and leave it 0.
  if (const auto* el = dynamic_cast<const EElException*>(&inner)) code = el->ErrorCode();
  std::string message = prefix.empty() ? std::string() : prefix + "\r\n";
  message += "[" + ExceptionClassName(inner) + "] " + inner.what();
  if (dynamic_cast<const EElException*>(&inner) && !dynamic_cast<const CoreException*>(&inner)) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, " (%d/0x%05X)", code, static_cast<uint32_t>(code));
    message += suffix;
  }
  return CoreException(message, code);
}

CoreException CoreException::Plain(const std::string& text, int32_t code) {
  return CoreException(text, code);
}

std::string ExceptionClassName(const std::exception& e) {
  if (const auto* el = dynamic_cast<const EElException*>(&e)) return el->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "EOutOfMemory";
  return "Exception";
}

bool IsFatalException(const std::exception_ptr& e) {
  // std::rethrow_exception needs a non-null pointer.
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const EElAssertionError&) {
    return true;
  } catch (...) {
    return false;
  }
}

void RethrowIfFatal() {
  auto e = std::current_exception();
  if (IsFatalException(e)) std::rethrow_exception(e);
}

}  // namespace tessolde
