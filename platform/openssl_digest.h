#pragma once
// For the platform's own sources only: the OpenSSL digest of an algorithm identifier,
// so that crypto and certificates map identifiers to digests in one place.

#include <cstdint>

struct evp_md_st;

namespace tessolde {

// MD5, SHA-1, SHA-256/384/512 and RIPEMD-160; null for any other identifier.
const evp_md_st* OpenSSLDigest(int32_t algorithm);

}  // namespace tessolde
