#include "platform/crypto.h"

#include <openssl/evp.h>

#include "platform/errors.h"

namespace tessolde {

std::string HashMD5(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1)
    throw EElException("MD5 digest failed");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace tessolde
