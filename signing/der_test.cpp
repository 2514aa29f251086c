// The shared DER reader's one BER concession: indefinite lengths made definite.

#include "signing/der.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessolde {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(DefiniteLengths, MakesIndefiniteLengthsDefiniteAndRefusesWhatDoesNotRead) {
  struct TCase {
    const char* name;
    std::string in;
    std::optional<std::string> out;
  };
  const TCase cases[] = {
      {"DER stays", Bytes({0x30, 0x03, 0x02, 0x01, 0x05}), Bytes({0x30, 0x03, 0x02, 0x01, 0x05})},
      {"nested indefinite", Bytes({0x30, 0x80, 0xA0, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00, 0x00, 0x00}),
       Bytes({0x30, 0x05, 0xA0, 0x03, 0x02, 0x01, 0x07})},
      {"indefinite inside definite", Bytes({0x30, 0x06, 0x31, 0x80, 0x05, 0x00, 0x00, 0x00}),
       Bytes({0x30, 0x04, 0x31, 0x02, 0x05, 0x00})},
      {"padding after the element is left", Bytes({0x30, 0x80, 0x00, 0x00, 0x00, 0x00}), Bytes({0x30, 0x00})},
      {"no end-of-contents", Bytes({0x30, 0x80, 0x02, 0x01, 0x07}), std::nullopt},
      {"indefinite primitive", Bytes({0x04, 0x80, 0x00, 0x00}), std::nullopt},
      {"child longer than its parent", Bytes({0x30, 0x02, 0x02, 0x05, 0x01}), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DefiniteLengths(c.in), c.out);
  }
  // Deep nesting ends in a refusal, not in exhausted stack.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += Bytes({0x30, 0x80});
  EXPECT_EQ(DefiniteLengths(deep), std::nullopt);
}

}  // namespace
}  // namespace tessolde
