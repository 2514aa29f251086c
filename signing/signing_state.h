#pragma once
// The state a distributed signature carries between its two phases, in our own XML form.
// The first phase writes it as the request; the remote party signs what it names and
// answers with the same document plus its value; the second phase reads the answer as
// outside input.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <SigningState version="1" method="PKCS1|PKCS7" hash="SHA256" inputIsHash="1|0"
//                 pss="1|0">
//     <Window offset="N" length="N"/>     the /Contents token ("<" hex ">") in the file
//     <DocumentDigest>HEX</DocumentDigest>       the byte ranges' digest
//     <SignedAttributes>HEX</SignedAttributes>   DER SET, PKCS1 only
//     <DataToSign>HEX</DataToSign>         what the party signs: the digest of the signed
//                                          attributes (inputIsHash 1) or the attributes
//                                          themselves (0); the document digest for PKCS7
//     <Certificate>HEX</Certificate>       the signer's certificate (DER): the one the
//                                          first phase was configured with
//     <UserData>HEX</UserData>             the caller's data, UTF-8
//     <KeyAlgorithm>TEXT</KeyAlgorithm>    the key algorithm the party is to sign with
//                                          ("RSA", "EC"), when the caller named one
//     <Parameter name="TEXT">HEX</Parameter>  the caller's named values for the party
//                                          (UTF-8), in the order of their names
//     <KeyID>TEXT</KeyID>                  names the key of the MAC, when there is one
//     <MAC>HEX</MAC>                       HMAC-SHA-256 of all the above, when a key is set
//     <SignatureValue>HEX</SignatureValue> the party's answer: a PKCS#1 value (PKCS1) or
//                                          a whole CMS (PKCS7)
//   </SigningState>
//
// The MAC covers every field but the answer, each as its length in decimal, ":" and its
// bytes, in the order above (attributes first; each parameter as its name, then its
// value).
//
// The state is also the handlers' TElDCAsyncState: the first phase's handler fills it,
// the second phase's reads it back (async_signing.h).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "pdf/security/async_signing.h"

namespace tessolde {

struct TSigningState : TElDCAsyncState {
  bool pkcs7 = false;
  std::string hashAlgorithm = "SHA256";
  bool inputIsHash = true;
  bool pss = false;
  int64_t windowOffset = 0, windowLength = 0;
  std::string documentDigest, signedAttributes, dataToSign, certificate, userData;
  std::string keyAlgorithm;
  std::map<std::string, std::string> parameters;
  std::string keyId;
  std::string signatureValue;
};

// The XML text of state, with its MAC under key when key is not empty.
std::string WriteSigningState(const TSigningState& state, std::string_view key);
// Reads a state that came back from outside. With a key its MAC must be present and
// right. Errors (EElException): "Malformed signing state: ..." and "The signing state is
// not authentic".
TSigningState ReadSigningState(std::string_view xml, std::string_view key);

}  // namespace tessolde
