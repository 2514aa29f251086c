#pragma once
// What a call raised, as one comparable value: the fixed code, the text and the class
// name of the engine's error (all empty when nothing was raised).

#include <exception>
#include <ostream>
#include <string>

#include "platform/errors.h"

namespace tessolde::testing {

struct TError {
  int32_t code = 0;
  std::string message;
  std::string className;
  bool operator==(const TError&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const TError& e) {
  return os << std::hex << "0x" << e.code << std::dec << " " << e.className << " \"" << e.message << "\"";
}

template <class F>
TError ErrorOf(F&& f) {
  try {
    f();
  } catch (const EElException& e) {
    return {e.ErrorCode(), e.what(), e.ClassName()};
  } catch (const std::exception& e) {
    return {0, e.what(), "std::exception"};
  }
  return {};
}

}  // namespace tessolde::testing
