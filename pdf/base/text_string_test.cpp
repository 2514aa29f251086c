// Text strings: the single-byte PDFDocEncoding form and the UTF-16BE form.

#include "pdf/base/text_string.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolde {
namespace {

using namespace std::string_literals;

TEST(TextString, EncodeChoosesTheFormByTheHighestCharacter) {
  EXPECT_EQ(EncodeTextString(u"abc"), "abc");
  EXPECT_EQ(EncodeTextString(u"a\u007F"), "a\x7F");  // 127 keeps the single-byte form
  EXPECT_EQ(EncodeTextString(u"\u00E9t\u00E9"), std::string("\xFE\xFF\x00\xE9\x00t\x00\xE9", 8));
  EXPECT_EQ(EncodeTextString(u""), "");
  EXPECT_EQ(EncodeTextStringUnicode(u""), "\xFE\xFF");
  // A character outside the basic plane passes through as its surrogate pair.
  EXPECT_EQ(EncodeTextStringUnicode(u"\U0001F600"), std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6));
}

TEST(TextString, DecodeReadsUTF16OnlyBehindTheMarkerWithAnEvenLength) {
  struct Case {
    std::string bytes;
    std::u16string text;
  } const cases[] = {
      {std::string("\xFE\xFF\x00\x41", 4), u"A"},
      {std::string("\xFE\xFF", 2), u""},
      {std::string("\xFE\xFF\x00", 3), u"\u00FE\u00FF\u0000"s},       // odd: single bytes
      {std::string("\xFF\xFE\x41\x00", 4), u"\u00FF\u00FEA\u0000"s},  // no other marker
      {std::string("\xFE\xFF\xD8\x3D\xDE\x00", 6), u"\U0001F600"},
      {"Hello", u"Hello"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeTextString(c.bytes), c.text);
}

TEST(TextString, SingleBytesArePDFDocEncodingNotLatin1) {
  struct Case {
    unsigned char byte;
    char16_t ch;
  } const cases[] = {
      {0x09, u'\t'},     {0x0A, u'\n'},     {0x18, u'\u02D8'}, {0x1F, u'\u02DC'}, {0x41, u'A'},
      {0x80, u'\u2022'}, {0x84, u'\u2014'}, {0x8D, u'\u201C'}, {0x8E, u'\u201D'}, {0x92, u'\u2122'},
      {0x93, u'\uFB01'}, {0x95, u'\u0141'}, {0x9E, u'\u017E'}, {0x9F, u'\uFFFD'}, {0xA0, u'\u20AC'},
      {0xA1, u'\u00A1'}, {0xAD, u'\uFFFD'}, {0xE9, u'\u00E9'}, {0xFF, u'\u00FF'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeTextString(std::string(1, static_cast<char>(c.byte))), std::u16string(1, c.ch))
        << std::hex << int{c.byte};
  }
}

TEST(TextString, RoundTripsThroughBothForms) {
  // Every defined byte of 0x80-0xA0 decodes to a character that encodes in the
  // Unicode form and decodes back to the same text.
  std::string high;
  for (int b = 0x80; b <= 0xA0; ++b)
    if (b != 0x9F) high += static_cast<char>(b);
  const std::u16string text = DecodeTextString(high);
  ASSERT_EQ(text.size(), high.size());
  EXPECT_EQ(DecodeTextString(EncodeTextString(text)), text);

  for (std::u16string_view t : {u"plain ASCII (1)", u"Se\u00F1al \u20AC \u201Cok\u201D", u"\u65E5\u672C", u""}) {
    EXPECT_EQ(DecodeTextString(EncodeTextString(t)), t);
    EXPECT_EQ(DecodeTextString(EncodeTextStringUnicode(t)), t);
  }
}

}  // namespace
}  // namespace tessolde
