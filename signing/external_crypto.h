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

// ecmDCAuth, the platform's remote-signing service client, is refused: no such service
// exists here ("Unsupported external crypto mode (DCAuth)").
enum TsbxExternalCryptoModes { ecmDefault = 0, ecmDisabled = 1, ecmGeneric = 2, ecmDCAuth = 3 };

struct CExternalCrypto {
  int32_t Method = asmdPKCS1;
  int32_t Mode = ecmDefault;
  // The signer gets the DER signed attributes and hashes them itself.
  bool ExternalHashCalculation = false;
  // The hash algorithm of the distributed-signing state's authentication code: the code
  // is HMAC-SHA-256, so the first phase refuses any other ("Hash algorithm not
  // supported"); empty is SHA-256 too.
  std::string HashAlgorithm = "SHA256";
  // The key algorithm the remote party is to sign with ("RSA", "EC"), written into the
  // state; the first phase refuses one that is not the signing certificate's
  // ("Unsupported signature type"). Empty: the certificate's, unnamed.
  std::string PublicKeyAlgorithm;
  // Names the key of the distributed-signing state's authentication code.
  std::string KeyID;
  // The key of that code (HMAC-SHA-256); empty: the state travels unauthenticated. A
  // secret: never logged nor written anywhere.
  std::string KeySecret;
  // Passed on to the remote party in the state as the parameter "neocps" (UTF-8), under
  // the state's authentication code; nothing when empty.
  std::string CustomParams;
  // The caller's data carried by the distributed-signing state (UTF-8).
  std::string Data;
};

}  // namespace tessolde
