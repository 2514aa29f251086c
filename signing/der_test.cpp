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

TEST(DerOids, DottedTextAndContentOctetsRoundTrip) {
  struct Case {
    const char* dotted;
    std::string content;
  };
  const Case cases[] = {
      {"1.2.840.113549.1.1.11", Bytes({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B})},
      {"0.0", Bytes({0x00})},
      {"2.999", Bytes({0x88, 0x37})},  // the second arc of arc 2 is not limited to 39
      {"2.5.4.3", Bytes({0x55, 0x04, 0x03})},
      // A UUID arc: 128 bits, beyond any machine integer.
      {"2.25.329800735698586629295641978511506172918",
       Bytes({0x69, 0x83, 0xF0, 0x9D, 0xA7, 0xEB, 0xCF, 0xDE, 0xE0, 0xC7,
              0xA1, 0xA7, 0xB2, 0xC0, 0x94, 0x8C, 0xC8, 0xF9, 0xD7, 0x76})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dotted);
    EXPECT_EQ(OidFromDotted(c.dotted), c.content);
    EXPECT_EQ(DottedFromOid(c.content), c.dotted);
  }
  for (const char* bad : {"", "1", "3.1", "1.40", "1..2", "1.2.", ".1.2", "1.2.x", "1.-2"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(OidFromDotted(bad), "");
  }
  // An arc of a million digits is refused at once, not worked through.
  EXPECT_EQ(OidFromDotted("1.2." + std::string(1000000, '7')), "");
  EXPECT_EQ(DottedFromOid(std::string(100000, '\x01')), "");
  EXPECT_EQ(DottedFromOid(Bytes({0x2A, 0x86})), "");        // the last group goes on
  EXPECT_EQ(DottedFromOid(Bytes({0x2A, 0x80, 0x01})), "");  // not the shortest form
}

}  // namespace
}  // namespace tessolde
