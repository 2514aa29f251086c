#pragma once
// CMS SignedData, detached or carrying its content: made with exactly the signed
// attributes we choose (no signingTime unless asked), signed by the certificate's key or
// by a callback for a key held elsewhere, and checked back. The ASN.1 is our own small encoder and walker so
// that the attribute set is never rewritten behind us; OpenSSL does the key operations.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto.h"

namespace tessolde {

class TElX509Certificate;

// The total length of the first BER object in data: definite lengths, and indefinite
// ones closed by nested end-of-contents. -1 when data does not start with a complete
// object (truncated, malformed, or nested deeper than the walker allows). Bytes after
// the object (the zero padding of a document's signature slot) are not counted.
int64_t BERObjectLength(std::string_view data);

// The algorithm:: identifier of a digest algorithm, or of an RSA signature algorithm
// that names its digest, from the OID's content octets: SHA-1, SHA-256/384/512, MD5,
// MD2, RIPEMD-160; algorithm::None for any other.
int32_t HashAlgorithmFromOID(std::string_view oidContentOctets);

// Makes one SignedData (version 1, one SignerInfo identified by issuer and serial
// number): detached over a content digest the caller computed, or carrying its content.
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
  // Signs through sign instead of the certificate's private key (without it, the
  // certificate signs with its own key or its external one).
  void SetExternalSigner(TExternalSign sign) { FExternalSign = std::move(sign); }
  // The external signer gets the data to sign (the DER signed attributes) and hashes it
  // itself; without signed attributes it still gets the content digest.
  void SetExternalSignerHashes(bool hashes) { FExternalSignerHashes = hashes; }
  // One more signed attribute: oid as content octets, valueDER the whole encoding of its
  // single value. Kept beside contentType and messageDigest (the set is sorted anyway).
  void AddSignedAttribute(std::string_view oid, std::string_view valueDER);
  // Receives the SignerInfo's signature value and returns a time-stamp token over it (the
  // DER ContentInfo), which is added as the unsigned signatureTimeStampToken attribute.
  // Its exceptions reach the caller of Sign.
  using TTimestamper = std::function<std::string(std::string_view signatureValue)>;
  void SetTimestamper(TTimestamper timestamper) { FTimestamper = std::move(timestamper); }
  // RSA keys sign with RSASSA-PSS (MGF1 with the same hash, salt as long as the digest).
  // Keys restricted to PSS sign so anyway. The external signer must then sign PSS too.
  void SetUsePSS(bool use) { FUsePSS = use; }
  // The salt length and MGF1 hash of a PSS signature; an MGF1 hash that is not
  // SHA-1/256/384/512 raises "Hash algorithm %d is not supported" when signing.
  void SetPSSParams(const TPSSParams& params) { FPSSParams = params; }

  // The DER SignedData in its ContentInfo. Errors: "Hash algorithm %d is not supported",
  // "Digest size does not match the hash algorithm", "Key algorithm is not supported for
  // signing", and those of the signing itself and of the timestamper.
  std::string Sign(std::string_view contentDigest) const;
  // The same with content carried inside as id-data; the messageDigest is its hash.
  std::string SignEncapsulated(std::string_view content) const;

 private:
  std::string Build(std::string_view contentDigest, const std::optional<std::string_view>& content) const;

  const TElX509Certificate& FSigner;
  std::vector<std::string> FCertificates;     // DER, the chain
  std::vector<std::string> FExtraAttributes;  // DER Attribute
  int32_t FHashAlgorithm;
  std::optional<int64_t> FSigningTime;
  bool FUseSignedAttributes = true;
  bool FUsePSS = false;
  TPSSParams FPSSParams;
  TExternalSign FExternalSign;
  bool FExternalSignerHashes = false;
  TTimestamper FTimestamper;
};

// What checking a SignedData found; each failure is its own value.
enum class TCMSResult {
  Valid,
  Malformed,             // not a SignedData we can read (truncated, bad encoding)
  UnsupportedAlgorithm,  // a digest or signature algorithm we do not handle
  SignerNotFound,        // no certificate in the set matches the signer's identifier, or no signer at all
  MissingMessageDigest,  // signed attributes without messageDigest (or with several)
  DigestMismatch,        // messageDigest (or the signed digest) is not the content's
  BadSignature,          // the signature does not verify with the signer certificate's key
};
const char* CMSResultText(TCMSResult result);

// How a SignerInfo names its signer: issuer (whole encoding) and serial (content
// octets), or the subject key identifier (non-empty only then).
struct TCMSSignerId {
  std::string issuerDER;
  std::string serial;
  std::string subjectKeyId;
};

// Checks a SignedData (DER, or BER with indefinite lengths) with its first SignerInfo,
// found by issuer and serial or by subject key identifier among the carried
// certificates. Never throws on what the input holds.
class TCMSVerifier {
 public:
  // The content's digest under a hash algorithm (algorithm:: identifier).
  using TContentDigest = std::function<std::string(int32_t hashAlgorithm)>;

  // A detached signature over content (any content carried inside is ignored).
  TCMSResult Verify(std::string_view cms, std::string_view content);
  TCMSResult Verify(std::string_view cms, const TContentDigest& contentDigest);
  // A signature over the content it carries; Malformed when it carries none.
  TCMSResult VerifyEncapsulated(std::string_view cms);

  using TCMSSignerId = ::tessolde::TCMSSignerId;

  // Filled as far as the check got: the signer certificate once it is found, the digest
  // algorithm once it is read (algorithm::None before), whether there are signed
  // attributes, and signingTime when present.
  const std::string& SignerCertificate() const { return FSignerCertificate; }
  int32_t DigestAlgorithm() const { return FDigestAlgorithm; }
  bool HasSignedAttributes() const { return FHasSignedAttributes; }
  std::optional<int64_t> SigningTime() const { return FSigningTime; }
  // Every certificate of the certificates set, DER.
  const std::vector<std::string>& Certificates() const { return FCertificates; }
  // The content a SignedData carries (after VerifyEncapsulated, once read).
  const std::string& EncapsulatedContent() const { return FEncapsulatedContent; }
  // The DER of the first value of the first signed attribute of type oid (content
  // octets); nothing when there is none.
  std::optional<std::string> SignedAttributeValue(std::string_view oid) const;
  // The values (DER ContentInfo) of the signatureTimeStampToken unsigned attributes.
  const std::vector<std::string>& TimestampTokens() const { return FTimestampTokens; }
  // The carried certificates of the signers of the countersignature unsigned attributes
  // (their SignerInfos are not checked here); a countersigner whose certificate is not
  // carried is left out. Each certificate once, at most 16.
  const std::vector<std::string>& CounterSignerCertificates() const { return FCounterSignerCertificates; }
  // Whether the signature algorithm is RSASSA-PSS.
  bool UsedPSS() const { return FUsedPSS; }
  // One entry per SignerInfo, in order.
  const std::vector<TCMSSignerId>& SignerIds() const { return FSignerIds; }

 private:
  TCMSResult Run(std::string_view cms, const TContentDigest* contentDigest);
  TCMSResult Check(std::string_view cms, const TContentDigest* contentDigest);

  std::string FSignerCertificate;
  int32_t FDigestAlgorithm = 0;
  bool FHasSignedAttributes = false;
  std::optional<int64_t> FSigningTime;
  std::vector<std::string> FCertificates;
  std::string FEncapsulatedContent;
  std::vector<std::pair<std::string, std::string>> FSignedAttributes;  // (OID, first value)
  std::vector<std::string> FTimestampTokens;
  std::vector<std::string> FCounterSignerCertificates;
  bool FUsedPSS = false;
  std::vector<TCMSSignerId> FSignerIds;
};

// Result codes of TCMSEnvelope::Seal's errors.
namespace cmsenvelope {
constexpr int32_t UnsupportedAlgorithm = 1;  // no content cipher of that identifier
constexpr int32_t NoRecipients = 2;
constexpr int32_t NotRSA = 3;  // a recipient certificate without an RSA key
constexpr int32_t Failed = 4;  // OpenSSL refused; its reason is in the message
}  // namespace cmsenvelope

// A CMS EnvelopedData read for its key-transport recipients, and opened with the
// certificate and RSA private key of one of them. The walk is our own so that a document's
// recipient list can be matched without decrypting; OpenSSL does the ciphers, the old ones
// (RC2, DES, RC4, which other writers still use for these envelopes) through a library
// context of its own with the legacy provider, so that no other caller sees them.
class TCMSEnvelope {
 public:
  struct TRecipient {
    std::string issuerDER;               // the issuer Name, whole encoding; empty for a key identifier
    std::string serial;                  // content octets
    std::string subjectKeyId;            // non-empty only for a subject key identifier
    std::string keyEncryptionAlgorithm;  // OID content octets
    std::string encryptedKey;
  };

  // Reads a ContentInfo (DER, or BER with indefinite lengths); false when data is not
  // one. Other content types load too, without recipients: IsEnveloped tells them apart.
  // An enveloped-data content that does not read makes the whole load fail.
  bool Load(std::string_view data);
  bool IsEnveloped() const { return FEnveloped; }
  const std::vector<TRecipient>& Recipients() const { return FRecipients; }
  // The algorithm:: identifier of the content cipher; algorithm::None when unknown.
  int32_t ContentAlgorithm() const { return FContentAlgorithm; }
  // The content opened with the recipient's encrypted key under cert's private key;
  // nothing when the key or the content does not decrypt.
  std::optional<std::string> Decrypt(size_t recipient, const TElX509Certificate& cert) const;

  // A new EnvelopedData (DER ContentInfo) of content for every certificate of recipients:
  // RSA key transport (PKCS#1 v1.5, recipients named by issuer and serial number), the
  // content encrypted with contentAlgorithm (RC2, RC4, DES, 3DES or AES-128/192/256 in
  // CBC mode; the old ones through the same legacy library context as Decrypt). Raises
  // EElException with one of the cmsenvelope:: codes.
  static std::string Seal(std::string_view content, const std::vector<const TElX509Certificate*>& recipients,
                          int32_t contentAlgorithm);

 private:
  bool FEnveloped = false;
  std::vector<TRecipient> FRecipients;
  std::string FContentAlgorithmDER;  // the whole AlgorithmIdentifier
  int32_t FContentAlgorithm = 0x7FFF;
  std::string FEncryptedContent;
};

}  // namespace tessolde
