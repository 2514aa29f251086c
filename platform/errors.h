#pragma once
// Exception base of the security platform and the component-layer CoreException.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace tessolde {

// Base of every error the engine raises: a message, a fixed code, a supplementary
// code (a stream position for parse errors) and an optional inner exception.
class EElException : public std::runtime_error {
 public:
  explicit EElException(const std::string& message, int32_t errorCode = 0, int64_t supplErrorCode = 0,
                        std::exception_ptr inner = nullptr)
      : std::runtime_error(message),
        FErrorCode(errorCode),
        FSupplErrorCode(supplErrorCode),
        FInnerException(std::move(inner)) {}

  int32_t ErrorCode() const { return FErrorCode; }
  int64_t SupplErrorCode() const { return FSupplErrorCode; }
  const std::exception_ptr& InnerException() const { return FInnerException; }
  virtual const char* ClassName() const { return "EElException"; }

 private:
  int32_t FErrorCode;
  int64_t FSupplErrorCode;
  std::exception_ptr FInnerException;
};

// An internal assertion: a programming error, never absorbed by the engine's default handler.
class EElAssertionError : public EElException {
 public:
  explicit EElAssertionError(const std::string& what) : EElException("Assertion failed: " + what) {}
  const char* ClassName() const override { return "EAssertionFailed"; }
};

// The component layer's error: a message with an integer code.
class CoreException : public EElException {
 public:
  // A direct error: "text (code/0xCODE)".
  static CoreException Direct(const std::string& text, int32_t code);
  // A wrapped error keeps the inner code: prefix (when given), CR LF, "[Class] message",
  // and for the engine's own errors (not component errors, whose message has its code
  // already) " (code/0xCODE)" with five hexadecimal digits.
  static CoreException Wrapped(const std::string& prefix, const std::exception& inner);
  // An error whose message is text as it stands, without the code suffix.
  static CoreException Plain(const std::string& text, int32_t code);

  const char* ClassName() const override { return "CoreException"; }

 private:
  using EElException::EElException;
};

// Class name of any exception as messages show it ("Exception" for foreign ones).
std::string ExceptionClassName(const std::exception& e);

// Raises EElAssertionError when the condition does not hold.
inline void ElAssert(bool condition, const char* what) {
  if (!condition) throw EElAssertionError(what);
}

// True for the kinds the engine's default handler lets through: out of memory and
// internal assertions. Everything else may be absorbed where the design absorbs it.
bool IsFatalException(const std::exception_ptr& e);

// To be called inside a catch(...) block that absorbs errors: rethrows the fatal kinds.
void RethrowIfFatal();

}  // namespace tessolde
