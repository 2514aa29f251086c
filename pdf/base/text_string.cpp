/*
 * Converts between UTF-16 text and the two byte forms of PDF text strings. Encoding picks the
 * short form for pure ASCII and the marked UTF-16BE form otherwise; decoding chooses by the marker
 * and maps unmarked bytes one at a time through PDFDocEncodingChar.
 */
#include "pdf/base/text_string.h"

#include <algorithm>

#include "pdf/base/bytes.h"

namespace tessolde {
namespace {

// Bytes 0x18-0x1F: spacing accents.
constexpr char16_t kAccents[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Bytes 0x80-0xA0: punctuation, ligatures, letters of Central European languages, euro.
constexpr char16_t kHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044,  // 0x80
    0x2039, 0x203A, 0x2212, 0x2030, 0x201E, 0x201C, 0x201D, 0x2018,  // 0x88
    0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141, 0x0152, 0x0160,  // 0x90
    0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0xFFFD,  // 0x98 (0x9F undefined)
    0x20AC,                                                          // 0xA0
};

}  // namespace

char16_t PDFDocEncodingChar(unsigned char byte) {
  if (byte >= 0x18 && byte <= 0x1F) return kAccents[byte - 0x18];
  // The table covers 33 bytes, so 0xA0 lands on index 32, the euro sign.
  if (byte >= 0x80 && byte <= 0xA0) return kHigh[byte - 0x80];
  if (byte == 0xAD) return 0xFFFD;
  // The remaining bytes equal their Unicode code points, such as 0xE9 for U+00E9.
  return byte;
}

std::string EncodeTextString(std::u16string_view text) {
  // Empty text counts as ASCII and gives no bytes, not even a marker.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 128; });
  return ascii ? BytesOfString(text) : EncodeTextStringUnicode(text);
}

std::string EncodeTextStringUnicode(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 2 + 2);
  out += "\xFE\xFF";
  // Works on code units, so a surrogate pair is written as two units in order.
  for (char16_t c : text) {
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c & 0xFF);
  }
  return out;
}

std::u16string DecodeTextString(std::string_view bytes) {
  std::u16string out;
  // With an odd length the marker is not honoured, and FE FF decode as the ordinary characters
  // U+00FE and U+00FF.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes.starts_with("\xFE\xFF")) {
    out.reserve((bytes.size() - 2) / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      out += static_cast<char16_t>((static_cast<uint8_t>(bytes[i]) << 8) | static_cast<uint8_t>(bytes[i + 1]));
    return out;
  }
  out.reserve(bytes.size());
  // The cast matters where char is signed: byte 0x80 would otherwise be negative.
  for (char b : bytes) out += PDFDocEncodingChar(static_cast<unsigned char>(b));
  return out;
}

}  // namespace tessolde
