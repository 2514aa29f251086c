#pragma once
// How a signature value is made outside the engine: by the owner's external-sign event
// (external signing) or by a remote party between the two phases of a distributed
// signature.

#include <cstdint>
#include <string>

namespace tessolde {

enum TsbxAsyncSignMethods {
  // The engine builds the CMS; the signer signs its signed attributes (PKCS#1 value).
  asmdPKCS1 = 0,
  // The signer gets the byte-range digest and returns the whole CMS.
  asmdPKCS7 = 1,
};

enum TsbxExternalCryptoModes { ecmDefault = 0, ecmDisabled = 1, ecmGeneric = 2, ecmDCAuth = 3 };

struct CExternalCrypto {
  int32_t Method = asmdPKCS1;
  int32_t Mode = ecmDefault;
  // The signer gets the DER signed attributes and hashes them itself.
  bool ExternalHashCalculation = false;
  std::string HashAlgorithm = "SHA256";
  std::string PublicKeyAlgorithm;
  // Names the key of the distributed-signing state's authentication code.
  std::string KeyID;
  // The key of that code (HMAC-SHA-256); empty: the state travels unauthenticated. A
  // secret: never logged nor written anywhere.
  std::string KeySecret;
  std::string CustomParams;
  // The caller's data carried by the distributed-signing state (UTF-8).
  std::string Data;
};

}  // namespace tessolde
