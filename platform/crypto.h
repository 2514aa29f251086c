#pragma once
// Hashes, ciphers and random bytes of the security platform, behind our own interface so
// that no OpenSSL header reaches the engine.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessolde {

// Algorithm identifiers of the security platform; messages show them as decimal numbers.
namespace algorithm {
constexpr int32_t RC4 = 0x7001;
constexpr int32_t DES = 0x7002;
constexpr int32_t TripleDES = 0x7003;
constexpr int32_t RC2 = 0x7004;
constexpr int32_t AES128 = 0x7005;
constexpr int32_t AES192 = 0x7006;
constexpr int32_t AES256 = 0x7007;
constexpr int32_t SHA1 = 0x7101;
constexpr int32_t MD5 = 0x7102;
constexpr int32_t MD2 = 0x7103;
constexpr int32_t SHA256 = 0x7104;
constexpr int32_t SHA384 = 0x7105;
constexpr int32_t SHA512 = 0x7106;
constexpr int32_t RIPEMD160 = 0x7109;
constexpr int32_t GOST3411 = 0x710C;
constexpr int32_t None = 0x7FFF;
}  // namespace algorithm

// The platform's name of an algorithm ("SHA256", "AES128", "RC4"...); empty for one it
// does not name.
std::string AlgorithmName(int32_t algorithm);
// The hash algorithm of a name such as "SHA256" or "SHA-256" (any letter case);
// algorithm::None for an unknown one.
int32_t HashAlgorithmByName(std::string_view name);

// RSASSA-PSS parameters beyond the hash of the signature: the salt length in bytes
// (negative: as long as the digest) and the hash of MGF1 (0: the signature's own hash).
struct TPSSParams {
  int32_t saltLength = -1;
  int32_t mgfHashAlgorithm = 0;
  bool IsDefault() const { return saltLength < 0 && mgfHashAlgorithm == 0; }
};

// The 16-byte MD5 digest of data.
std::string HashMD5(std::string_view data);

// A hash computed in parts. MD5, SHA-1, SHA-256/384/512 and RIPEMD-160; any other
// identifier (MD2 and GOST among them) raises "Hash algorithm %d is not supported".
class THash {
 public:
  explicit THash(int32_t algorithm);
  ~THash();
  THash(const THash&) = delete;
  THash& operator=(const THash&) = delete;

  static bool Supported(int32_t algorithm);
  void Update(std::string_view data);
  // The digest; the hash cannot be updated afterwards.
  std::string Finish();

 private:
  struct TState;
  std::unique_ptr<TState> FState;
};

// The digest of data in one call.
std::string Digest(int32_t algorithm, std::string_view data);

// AES with a 16, 24 or 32-byte key, in ECB or CBC mode (iv of 16 bytes), without padding:
// data must be a whole number of 16-byte blocks, else "AES data is not a whole number of
// blocks". The key never appears in an error text.
enum class TAESMode { ECB, CBC };
std::string AESEncrypt(TAESMode mode, std::string_view key, std::string_view iv, std::string_view data);
std::string AESDecrypt(TAESMode mode, std::string_view key, std::string_view iv, std::string_view data);

// RC4, kept for reading and updating files in their own old scheme. A few lines of our
// own: OpenSSL 3 has it only in its legacy provider, which would have to be loaded for
// the whole process. The key state is wiped when the object goes.
class TRC4 {
 public:
  explicit TRC4(std::string_view key);
  ~TRC4();
  TRC4(const TRC4&) = delete;
  TRC4& operator=(const TRC4&) = delete;
  // Encrypts or decrypts (the same operation), going on from where the last call ended.
  std::string Process(std::string_view data);

 private:
  std::array<uint8_t, 256> FBox{};
  uint8_t FI = 0;
  uint8_t FJ = 0;
};

// count bytes from the system's cryptographic random source.
std::string RandomBytes(size_t count);

// Overwrites a secret in memory so that it does not linger after use.
void WipeSecret(std::string& secret);

}  // namespace tessolde
