// Hashes, AES without padding, RC4 and random bytes against published test vectors.

#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

// Each hash is checked twice against the same digest, in one call and in parts, so a fault in
// carrying state between updates would show apart from a wrong algorithm.
TEST(Crypto, DigestsOfAbc) {
  const struct {
    int32_t alg;
    const char* digest;
  } rows[] = {
      {algorithm::MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {algorithm::SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {algorithm::SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {algorithm::SHA384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {algorithm::SHA512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      {algorithm::RIPEMD160, "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(testing::ToHex(Digest(r.alg, "abc")), r.digest) << r.alg;
    THash parts(r.alg);
    parts.Update("a");
    parts.Update("bc");
    EXPECT_EQ(testing::ToHex(parts.Finish()), r.digest) << r.alg;
  }
  EXPECT_EQ(testing::ToHex(HashMD5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  for (const int32_t unsupported : {algorithm::MD2, algorithm::GOST3411, algorithm::None}) {
    EXPECT_FALSE(THash::Supported(unsupported));
    try {
      THash h(unsupported);
      ADD_FAILURE() << unsupported;
    } catch (const EElException& e) {
      // The identifier appears in decimal: MD2, 0x7103, reads "Hash algorithm 28931 is not
      // supported".
      EXPECT_EQ(std::string(e.what()), "Hash algorithm " + std::to_string(unsupported) + " is not supported");
    }
  }
}

TEST(Crypto, AESWithoutPadding) {
  // FIPS-197 appendix C.1 (AES-128, one block) and SP 800-38A F.2.5 (AES-256-CBC, first two blocks).
  const std::string key128 = testing::FromHex("000102030405060708090a0b0c0d0e0f");
  const std::string plain = testing::FromHex("00112233445566778899aabbccddeeff");
  // The comparison also proves that no padding is added: one block in gives one block out, where
  // padding would give two. The empty iv shows that ECB does not ask for one.
  EXPECT_EQ(testing::ToHex(AESEncrypt(TAESMode::ECB, key128, "", plain)), "69c4e0d86a7b0430d8cdb78070b4c55a");
  EXPECT_EQ(AESDecrypt(TAESMode::ECB, key128, "", testing::FromHex("69c4e0d86a7b0430d8cdb78070b4c55a")), plain);

  const std::string key256 = testing::FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string iv = testing::FromHex("000102030405060708090a0b0c0d0e0f");
  // Two blocks, so that the second depends on the first ciphertext block and the chaining is
  // tested too.
  const std::string text = testing::FromHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
  const std::string cipher = "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d";
  EXPECT_EQ(testing::ToHex(AESEncrypt(TAESMode::CBC, key256, iv, text)), cipher);
  EXPECT_EQ(AESDecrypt(TAESMode::CBC, key256, iv, testing::FromHex(cipher)), text);

  // One wrong input at a time: 5 bytes of data, an iv of 2 bytes, then a key of 10 bytes with good
  // data.
  EXPECT_THROW(AESEncrypt(TAESMode::ECB, key128, "", "short"), EElException);
  EXPECT_THROW(AESEncrypt(TAESMode::CBC, key128, "iv", plain), EElException);
  EXPECT_THROW(AESEncrypt(TAESMode::ECB, "0123456789", "", plain), EElException);
  try {
    // The key has a valid length of 16 bytes, so the error comes from the 3 bytes of data, at a
    // point where the key has already been accepted.
    AESEncrypt(TAESMode::ECB, "secret-key-bytes", "", "odd");
  } catch (const EElException& e) {
    EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << "no key in an error";
  }
}

TEST(Crypto, RC4KeystreamAndRoundTrip) {
  // RFC 6229, key 0x0102030405: the first 16 bytes of keystream.
  TRC4 rc4(testing::FromHex("0102030405"));
  // XOR with zero bytes leaves the keystream itself as the output.
  EXPECT_EQ(testing::ToHex(rc4.Process(std::string(16, '\0'))), "b2396305f03dc027ccc3524a0a1118a8");
  // Going on in parts gives the same as one call.
  TRC4 whole("Key"), parts("Key");
  const std::string text = "Plaintext of some length";
  // The second call must continue at keystream byte 5; starting again from the key would garble
  // the rest.
  std::string inParts = parts.Process(text.substr(0, 5));
  inParts += parts.Process(text.substr(5));
  EXPECT_EQ(whole.Process(text), inParts);
  // Two objects with the same key, since each call moves the state on and an object could not
  // decrypt what it has just encrypted.
  TRC4 back("Key");
  TRC4 forth("Key");
  EXPECT_EQ(back.Process(forth.Process(text)), text);
  EXPECT_THROW(TRC4(""), EElException);
}

TEST(Crypto, RandomBytesAndWiping) {
  const std::string a = RandomBytes(32), b = RandomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal draws of 32 bytes have a chance of 1 in 2^256, so equality would mean a broken
  // source.
  EXPECT_NE(a, b);
  // Zero bytes is a valid request and does not throw.
  EXPECT_TRUE(RandomBytes(0).empty());
  std::string secret = "password";
  WipeSecret(secret);
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace tessolde
