/*
 * Puts OpenSSL's digests, AES and random source behind functions on byte strings that report
 * failures as exceptions, and adds an RC4 of its own. Digest and HashMD5 go through THash, which
 * takes any number of updates and then a single Finish. AESEncrypt and AESDecrypt differ only in
 * the direction they pass to AESRun. OpenSSLDigest alone decides which hashes can be computed,
 * while the name table at the end also knows identifiers that have no implementation here, so a
 * known name does not promise a usable algorithm.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <string>

#include "platform/errors.h"
#include "platform/openssl_digest.h"

namespace tessolde {

namespace {

// The length of the key alone picks the variant: 24 bytes give AES-192. The returned cipher is
// OpenSSL's static object and is not freed. The error gives the length, not the key.
const EVP_CIPHER* AESCipher(TAESMode mode, size_t keySize) {
  const bool ecb = mode == TAESMode::ECB;
  switch (keySize) {
    case 16:
      return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 24:
      return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    case 32:
      return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    default:
      throw EElException("AES key of " + std::to_string(keySize) + " bytes is not supported");
  }
}

// Frees the context on every way out of AESRun, exceptions included; freeing null is harmless.
struct TCipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~TCipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

std::string AESRun(TAESMode mode, std::string_view key, std::string_view iv, std::string_view data, bool encrypt) {
  const EVP_CIPHER* cipher = AESCipher(mode, key.size());
  // Empty data passes this check and gives an empty result.
  if (data.size() % 16 != 0) throw EElException("AES data is not a whole number of blocks");
  // ECB has no use for an iv, so there it may have any length and is not passed on.
  if (mode == TAESMode::CBC && iv.size() != 16)
    throw EElException("AES-CBC needs an initialisation vector of 16 bytes");
  // EVP_CipherUpdate takes its length as an int; a larger size would be cut by the cast below.
  if (data.size() > static_cast<size_t>(INT_MAX)) throw EElException("AES data too large");
  TCipherContext c;
  if (!c.ctx) throw std::bad_alloc();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  const auto* v = mode == TAESMode::CBC ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr;
  // Padding is on by default. Left on, encrypting 16 bytes would give 32, and decrypting would try
  // to strip padding from the last block that was never added.
  if (EVP_CipherInit_ex(c.ctx, cipher, nullptr, k, v, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(c.ctx, 0) != 1)
    throw EElException("AES could not be started");
  // One block more than the data, the room EVP_CipherUpdate may ask for. The resize below cuts it
  // to what was written: 32 bytes in give n = 32, tail = 0.
  std::string out(data.size() + 16, '\0');
  int n = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(c.ctx, o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(c.ctx, o + n, &tail) != 1)
    throw EElException("AES failed");
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

}  // namespace

// Null for an identifier without an implementation, such as MD2 or GOST3411; THash turns that into
// an exception and Supported into false. The digests are static and not owned by the caller.
const EVP_MD* OpenSSLDigest(int32_t alg) {
  switch (alg) {
    case algorithm::MD5:
      return EVP_md5();
    case algorithm::SHA1:
      return EVP_sha1();
    case algorithm::SHA256:
      return EVP_sha256();
    case algorithm::SHA384:
      return EVP_sha384();
    case algorithm::SHA512:
      return EVP_sha512();
    case algorithm::RIPEMD160:
      return EVP_ripemd160();
    default:
      return nullptr;
  }
}

std::string HashMD5(std::string_view data) {
  return Digest(algorithm::MD5, data);
}

// finished guards the context, which must not be updated or finalised again after
// EVP_DigestFinal_ex.
struct THash::TState {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool finished = false;
  ~TState() { EVP_MD_CTX_free(ctx); }
};

// The identifier is checked before anything is allocated. If a later step throws, the unique_ptr
// member still frees the state.
THash::THash(int32_t alg) {
  const EVP_MD* md = OpenSSLDigest(alg);
  if (!md) throw EElException("Hash algorithm " + std::to_string(alg) + " is not supported");
  FState = std::make_unique<TState>();
  if (!FState->ctx) throw std::bad_alloc();
  if (EVP_DigestInit_ex(FState->ctx, md, nullptr) != 1) throw EElException("Hash could not be started");
}

// Defined here because the unique_ptr can destroy TState only where that type is complete.
THash::~THash() = default;

bool THash::Supported(int32_t alg) {
  return OpenSSLDigest(alg) != nullptr;
}

void THash::Update(std::string_view data) {
  if (FState->finished) throw EElException("Hash updated after its digest was taken");
  if (EVP_DigestUpdate(FState->ctx, data.data(), data.size()) != 1) throw EElException("Hash update failed");
}

// Returns raw bytes, not hex: 20 for SHA-1, 32 for SHA-256.
std::string THash::Finish() {
  if (FState->finished) throw EElException("Hash digest taken twice");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(FState->ctx, digest, &size) != 1) throw EElException("Hash digest failed");
  FState->finished = true;
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string Digest(int32_t alg, std::string_view data) {
  THash hash(alg);
  hash.Update(data);
  return hash.Finish();
}

std::string AESEncrypt(TAESMode mode, std::string_view key, std::string_view iv, std::string_view data) {
  return AESRun(mode, key, iv, data, true);
}

std::string AESDecrypt(TAESMode mode, std::string_view key, std::string_view iv, std::string_view data) {
  return AESRun(mode, key, iv, data, false);
}

TRC4::TRC4(std::string_view key) {
  // Must come first: an empty key would make the index below a remainder by zero.
  if (key.empty() || key.size() > 256) throw EElException("RC4 key of " + std::to_string(key.size()) + " bytes");
  for (size_t i = 0; i < FBox.size(); ++i) FBox[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  // The key repeats over the 256 steps: with 5 bytes, step 7 uses key[2]. The sum wraps modulo 256
  // through uint8_t, and swapping keeps the box a permutation of 0 to 255.
  for (size_t i = 0; i < FBox.size(); ++i) {
    j = static_cast<uint8_t>(j + FBox[i] + static_cast<uint8_t>(key[i % key.size()]));
    std::swap(FBox[i], FBox[j]);
  }
}

TRC4::~TRC4() {
  // OPENSSL_cleanse, because a plain fill of an object about to vanish may be optimised away.
  OPENSSL_cleanse(FBox.data(), FBox.size());
  OPENSSL_cleanse(&FI, sizeof FI);
  OPENSSL_cleanse(&FJ, sizeof FJ);
}

std::string TRC4::Process(std::string_view data) {
  std::string out(data.size(), '\0');
  for (size_t k = 0; k < data.size(); ++k) {
    // FI, FJ and the box live on between calls, so data may come in pieces of any size, but in
    // order. The uint8_t casts wrap 255 to 0 and keep each index inside the box.
    FI = static_cast<uint8_t>(FI + 1);
    FJ = static_cast<uint8_t>(FJ + FBox[FI]);
    std::swap(FBox[FI], FBox[FJ]);
    const uint8_t keyByte = FBox[static_cast<uint8_t>(FBox[FI] + FBox[FJ])];
    out[k] = static_cast<char>(static_cast<uint8_t>(data[k]) ^ keyByte);
  }
  return out;
}

std::string RandomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > static_cast<size_t>(INT_MAX)) throw EElException("Too many random bytes asked for");
  // Any result but 1 throws, so the zero-filled string is never handed out as random bytes.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw EElException("The random source failed");
  return out;
}

void WipeSecret(std::string& secret) {
  // Overwriting comes before clear(), after which the size is 0 and would cover nothing.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

namespace {
struct TAlgorithmName {
  int32_t id;
  const char* name;
};
constexpr TAlgorithmName kAlgorithmNames[] = {
    {algorithm::RC4, "RC4"},           {algorithm::DES, "DES"},
    {algorithm::TripleDES, "3DES"},    {algorithm::RC2, "RC2"},
    {algorithm::AES128, "AES128"},     {algorithm::AES192, "AES192"},
    {algorithm::AES256, "AES256"},     {algorithm::SHA1, "SHA1"},
    {algorithm::MD5, "MD5"},           {algorithm::MD2, "MD2"},
    {algorithm::SHA256, "SHA256"},     {algorithm::SHA384, "SHA384"},
    {algorithm::SHA512, "SHA512"},     {algorithm::RIPEMD160, "RIPEMD160"},
    {algorithm::GOST3411, "GOST3411"},
};
// The only identifiers HashAlgorithmByName searches, so "AES128" gives None although it has a
// name.
constexpr int32_t kHashes[] = {algorithm::SHA1,   algorithm::MD5,    algorithm::MD2,       algorithm::SHA256,
                               algorithm::SHA384, algorithm::SHA512, algorithm::RIPEMD160, algorithm::GOST3411};
}  // namespace

std::string AlgorithmName(int32_t id) {
  for (const auto& entry : kAlgorithmNames)
    if (entry.id == id) return entry.name;
  return "";
}

// Drops separators and raises ASCII letters independently of the locale: "sha-256" becomes
// "SHA256" and matches the table. An empty name matches nothing.
int32_t HashAlgorithmByName(std::string_view name) {
  std::string plain;
  for (char c : name) {
    if (c == '-' || c == '_' || c == ' ') continue;
    plain += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  for (int32_t id : kHashes)
    if (AlgorithmName(id) == plain) return id;
  return algorithm::None;
}

}  // namespace tessolde
