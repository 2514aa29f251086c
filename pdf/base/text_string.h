#pragma once
// PDF text strings: PDFDocEncoding bytes, or FE FF followed by UTF-16BE.

#include <string>
#include <string_view>

namespace tessolde {

// One byte per character when every character is below 128, else the UTF-16BE form.
std::string EncodeTextString(std::u16string_view text);
// FE FF, then each UTF-16 code unit high byte first.
std::string EncodeTextStringUnicode(std::u16string_view text);
// UTF-16BE after an FE FF marker (even length only); otherwise PDFDocEncoding, one
// character per byte. Bytes that PDFDocEncoding leaves undefined (0x9F, 0xAD) become
// U+FFFD; control bytes below 0x18 and 0x7F are kept as they are.
std::u16string DecodeTextString(std::string_view bytes);

// The character PDFDocEncoding assigns to a byte.
char16_t PDFDocEncodingChar(unsigned char byte);

}  // namespace tessolde
