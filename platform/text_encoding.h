#pragma once
// UTF-8 and UTF-16 text, each to the other. A lone surrogate or a malformed sequence
// becomes U+FFFD; nothing raises.

#include <string>
#include <string_view>

namespace tessolde {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace tessolde
