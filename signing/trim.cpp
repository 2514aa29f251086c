/*
 * Narrows a view from both ends without copying, so the result shares the caller's bytes.
 */
#include "signing/trim.h"

namespace tessolde {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

}  // namespace tessolde
