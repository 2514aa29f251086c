#pragma once
// The one trimming rule of the signing layer's settings, options and metrics text.

#include <string_view>

namespace tessolde {

// text without the blanks and control characters (every byte up to ' ') at either end;
// bytes inside are kept.
std::string_view Trim(std::string_view text);

}  // namespace tessolde
