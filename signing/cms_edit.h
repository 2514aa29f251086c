#pragma once
// Changes to a SignedData made after it was signed: what its unsigned parts may gain, and
// the signature value a remote party supplies for a pre-signature.

#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TElX509Certificate;

// What goes into a SignedData beside its signature: certificates, CRLs, OCSP responses
// (as the revocation-values unsigned attribute), time-stamp tokens and countersignatures
// (SignerInfos over the first SignerInfo's signature value, DER).
struct TCMSAdditions {
  std::vector<std::string> certificates, crls, ocspResponses, timestampTokens, counterSignatures;
};

// The signature value of the first SignerInfo of a SignedData in its ContentInfo;
// "Invalid PKCS#7 data" when it cannot be found.
std::string SignatureValue(std::string_view cms);
// The SignedData of cms with add merged in: certificates and CRLs not there yet appended
// to their sets, the OCSP responses as a revocation-values attribute and the tokens as
// signature time stamps and the countersignatures as countersignature attributes of the
// first SignerInfo (merged with its unsigned attributes).
// None of this is signed. "Invalid PKCS#7 data" when cms is no SignedData.
std::string AddToCMS(std::string_view cms, const TCMSAdditions& add);
// The largest signature value cert's key makes, as a stand-in of that size: RSA the
// modulus size, ECDSA the DER pair of two integers of the order's size with a sign byte
// each.
std::string PlaceholderSignature(const TElX509Certificate& cert);
// cms (DER; trailing bytes after it are ignored) with the first SignerInfo's signature
// value replaced by value, every length around it re-encoded.
std::string ReplaceSignatureValue(std::string_view cms, std::string_view value);
// The first SignerInfo's signed attributes as they are signed: a DER SET (tag 0x31)
// holding the content of the [0] element. Empty when there are none.
std::string SignedAttributesOf(std::string_view cms);
// The messageDigest value (its OCTET STRING content) in DER signed attributes as
// SignedAttributesOf gives them; empty when there is not exactly one.
std::string MessageDigestOf(std::string_view signedAttributes);

}  // namespace tessolde
