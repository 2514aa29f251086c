#pragma once
// Detached CMS SignedData: made with exactly the signed attributes we choose (no
// signingTime unless asked), signed by the certificate's key or by a callback for a key
// held elsewhere, and checked back. The ASN.1 is our own small encoder and walker so
// that the attribute set is never rewritten behind us; OpenSSL does the key operations.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TElX509Certificate;

// The total length of the first BER object in data: definite lengths, and indefinite
// ones closed by nested end-of-contents. -1 when data does not start with a complete
// object (truncated, malformed, or nested deeper than the walker allows). Bytes after
// the object (the zero padding of a document's signature slot) are not counted.
int64_t BERObjectLength(std::string_view data);

// Makes one detached SignedData (version 1, one SignerInfo identified by issuer and
// serial number) over a content digest the caller computed.
class TCMSSigner {
 public:
  // Signs the digest of the DER signed attributes (or the content digest without them)
  // and returns the signature value in the form the certificate's key algorithm uses.
  using TExternalSign = std::function<std::string(int32_t hashAlgorithm, std::string_view digest)>;

  // signer must outlive this object.
  explicit TCMSSigner(const TElX509Certificate& signer);

  // algorithm::SHA1, SHA256 (the default), SHA384 or SHA512.
  void SetHashAlgorithm(int32_t hashAlgorithm) { FHashAlgorithm = hashAlgorithm; }
  // Further certificates to carry beside the signer's (the chain); duplicates are dropped.
  void AddCertificate(const TElX509Certificate& cert);
  // Adds signingTime (seconds since 1970-01-01 UTC) to the signed attributes.
  void SetSigningTime(std::optional<int64_t> unixTime) { FSigningTime = unixTime; }
  // Without signed attributes the signature is made over the content digest itself.
  void SetUseSignedAttributes(bool use) { FUseSignedAttributes = use; }
  // Signs through sign instead of the certificate's private key.
  void SetExternalSigner(TExternalSign sign) { FExternalSign = std::move(sign); }

  // The DER SignedData in its ContentInfo. Errors: "Hash algorithm %d is not supported",
  // "Digest size does not match the hash algorithm", "Key algorithm is not supported for
  // signing", and those of the signing itself.
  std::string Sign(std::string_view contentDigest) const;

 private:
  const TElX509Certificate& FSigner;
  std::vector<std::string> FCertificates;  // DER, the chain
  int32_t FHashAlgorithm;
  std::optional<int64_t> FSigningTime;
  bool FUseSignedAttributes = true;
  TExternalSign FExternalSign;
};

// What checking a SignedData found; each failure is its own value.
enum class TCMSResult {
  Valid,
  Malformed,             // not a SignedData we can read (truncated, bad encoding)
  UnsupportedAlgorithm,  // a digest or signature algorithm we do not handle
  SignerNotFound,        // no certificate in the set matches the signer's issuer and serial
  MissingMessageDigest,  // signed attributes without messageDigest (or with several)
  DigestMismatch,        // messageDigest (or the signed digest) is not the content's
  BadSignature,          // the signature does not verify with the signer certificate's key
};
const char* CMSResultText(TCMSResult result);

// Checks a detached SignedData (DER, or BER with indefinite lengths) with its first
// SignerInfo. Never throws on what the input holds.
class TCMSVerifier {
 public:
  // The content's digest under a hash algorithm (algorithm:: identifier).
  using TContentDigest = std::function<std::string(int32_t hashAlgorithm)>;

  TCMSResult Verify(std::string_view cms, std::string_view content);
  TCMSResult Verify(std::string_view cms, const TContentDigest& contentDigest);

  // Filled as far as the check got: the signer certificate once it is found, the digest
  // algorithm once it is read (algorithm::None before), whether there are signed
  // attributes, and signingTime when present.
  const std::string& SignerCertificate() const { return FSignerCertificate; }
  int32_t DigestAlgorithm() const { return FDigestAlgorithm; }
  bool HasSignedAttributes() const { return FHasSignedAttributes; }
  std::optional<int64_t> SigningTime() const { return FSigningTime; }
  // Every certificate of the certificates set, DER.
  const std::vector<std::string>& Certificates() const { return FCertificates; }

 private:
  TCMSResult Check(std::string_view cms, const TContentDigest& contentDigest);

  std::string FSignerCertificate;
  int32_t FDigestAlgorithm = 0;
  bool FHasSignedAttributes = false;
  std::optional<int64_t> FSigningTime;
  std::vector<std::string> FCertificates;
};

}  // namespace tessolde
