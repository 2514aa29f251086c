#pragma once
// Hash functions of the security platform, behind our own interface so that no
// OpenSSL header reaches the engine.

#include <string>
#include <string_view>

namespace tessolde {

// The 16-byte MD5 digest of data.
std::string HashMD5(std::string_view data);

}  // namespace tessolde
