// The one ASN.1 reader: what DER and BER each accept, the limits that keep hostile input
// from costing more than it is long, and the small writers beside it.

#include "platform/der.h"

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

// One row per rule: what each reading gives (the whole element's size, or a refusal).
TEST(ReadDerAndBer, AcceptWhatTheirRulesAllowAndRefuseTheRest) {
  struct TCase {
    const char* name;
    std::string in;
    std::optional<size_t> der, ber;
  };
  std::string longForm = Bytes({0x04, 0x82, 0x01, 0x00}) + std::string(256, 'x');
  const TCase cases[] = {
      {"short form", Bytes({0x02, 0x01, 0x05, 0xFF}), 3, 3},
      {"long form", longForm, 260, 260},
      {"long form, more octets than needed", Bytes({0x04, 0x81, 0x01, 0x41}), 4, 4},
      {"indefinite", Bytes({0x30, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00}), std::nullopt, 7},
      {"indefinite primitive", Bytes({0x04, 0x80, 0x00, 0x00}), std::nullopt, std::nullopt},
      {"indefinite without end-of-contents", Bytes({0x30, 0x80, 0x02, 0x01, 0x07}), std::nullopt, std::nullopt},
      {"indefinite around a truncated child", Bytes({0x30, 0x80, 0x02, 0x05, 0x00, 0x00}), std::nullopt, std::nullopt},
      {"high tag number", Bytes({0x9F, 0x81, 0x01, 0x01, 0x00}), std::nullopt, 5},
      {"high tag number of five digits", Bytes({0x9F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}), std::nullopt, std::nullopt},
      {"truncated content", Bytes({0x04, 0x05, 0x01}), std::nullopt, std::nullopt},
      {"truncated length octets", Bytes({0x04, 0x82, 0x01}), std::nullopt, std::nullopt},
      {"nine length octets", Bytes({0x04, 0x89, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), std::nullopt, std::nullopt},
      {"length beyond 64 bits' worth of data", Bytes({0x04, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}),
       std::nullopt, std::nullopt},
      {"identifier only", Bytes({0x30}), std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto der = ReadDer(c.in);
    const auto ber = ReadBer(c.in);
    EXPECT_EQ(der ? std::optional<size_t>(der->whole.size()) : std::nullopt, c.der);
    EXPECT_EQ(ber ? std::optional<size_t>(ber->whole.size()) : std::nullopt, c.ber);
  }
  // An indefinite element's content leaves its end-of-contents out.
  const std::string indefiniteBytes = Bytes({0x30, 0x80, 0x02, 0x01, 0x07, 0x00, 0x00, 0x05});
  const auto indefinite = ReadBer(indefiniteBytes);
  ASSERT_TRUE(indefinite);
  EXPECT_EQ(indefinite->content, Bytes({0x02, 0x01, 0x07}));
  // Nesting of indefinite lengths ends in a refusal, not in exhausted stack.
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += Bytes({0x30, 0x80});
  EXPECT_EQ(ReadBer(deep), std::nullopt);
}

TEST(ReadDerAndBer, ChildrenAreReadOnlyInConstructedElementsAndMustFillThem) {
  const std::string sequence = Bytes({0x30, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0x41});
  const auto parent = ReadDer(sequence);
  ASSERT_TRUE(parent);
  const auto children = DerChildren(*parent);
  ASSERT_TRUE(children);
  ASSERT_EQ(children->size(), 2u);
  EXPECT_EQ((*children)[1].whole, Bytes({0x04, 0x01, 0x41}));
  // The same bytes under a primitive tag hold no children.
  // The elements view the bytes they were read from: each input outlives its element.
  const std::string primitiveBytes = Bytes({0x04, 0x06, 0x02, 0x01, 0x05, 0x04, 0x01, 0x41});
  const auto primitive = ReadDer(primitiveBytes);
  ASSERT_TRUE(primitive);
  EXPECT_EQ(DerChildren(*primitive), std::nullopt);
  EXPECT_EQ(BerChildren(*primitive), std::nullopt);
  // A child running past its parent, or an indefinite one under DER rules.
  const std::string overrun = Bytes({0x30, 0x02, 0x02, 0x05});
  EXPECT_EQ(DerChildren(*ReadDer(overrun)), std::nullopt);
  const std::string holderBytes = Bytes({0x30, 0x04, 0x30, 0x80, 0x00, 0x00});
  const auto holder = ReadDer(holderBytes);
  ASSERT_TRUE(holder);
  EXPECT_EQ(DerChildren(*holder), std::nullopt);
  ASSERT_TRUE(BerChildren(*holder));
  EXPECT_EQ(BerChildren(*holder)->size(), 1u);
}

TEST(DerWriter, LengthsTakeTheShortestForm) {
  EXPECT_EQ(DerLength(0), Bytes({0x00}));
  EXPECT_EQ(DerLength(0x7F), Bytes({0x7F}));
  EXPECT_EQ(DerLength(0x80), Bytes({0x81, 0x80}));
  EXPECT_EQ(DerLength(0x100), Bytes({0x82, 0x01, 0x00}));
  EXPECT_EQ(Tlv(0x04, "AB"), Bytes({0x04, 0x02, 'A', 'B'}));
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
