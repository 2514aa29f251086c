#pragma once
// Message authentication with a shared key, for state that leaves the program and comes
// back (the distributed-signing state).

#include <string>
#include <string_view>

namespace tessolde {

// HMAC-SHA-256 of data under key (32 bytes).
std::string HmacSHA256(std::string_view key, std::string_view data);
// Whether a and b are equal, in a time that does not depend on where they differ.
bool SameMac(std::string_view a, std::string_view b);

}  // namespace tessolde
