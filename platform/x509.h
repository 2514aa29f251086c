#pragma once
// Certificates (with their private keys when loaded from a key file), certificate
// revocation lists and name attributes of the security platform, behind our own small
// classes so that no OpenSSL header reaches the engine.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/crypto.h"

struct evp_pkey_st;  // OpenSSL's EVP_PKEY, for the one platform-internal accessor below

namespace tessolde {

class TElMemoryCertStorage;

// The kind of a certificate's public key.
enum class TKeyAlgorithm { RSA, EC, DSA, Ed25519, Other };

// Bits of the key usage extension, bit n standing for the extension's bit n.
namespace keyusage {
constexpr uint16_t DigitalSignature = 1 << 0;
constexpr uint16_t NonRepudiation = 1 << 1;
constexpr uint16_t KeyEncipherment = 1 << 2;
constexpr uint16_t DataEncipherment = 1 << 3;
constexpr uint16_t KeyAgreement = 1 << 4;
constexpr uint16_t KeyCertSign = 1 << 5;
constexpr uint16_t CRLSign = 1 << 6;
constexpr uint16_t EncipherOnly = 1 << 7;
constexpr uint16_t DecipherOnly = 1 << 8;
}  // namespace keyusage

// One X.509 certificate. A new object is empty until LoadFromBuffer succeeds.
class TElX509Certificate {
 public:
  TElX509Certificate();
  ~TElX509Certificate();
  TElX509Certificate(const TElX509Certificate&) = delete;
  TElX509Certificate& operator=(const TElX509Certificate&) = delete;

  // Reads the certificate from DER, or from PEM (the first CERTIFICATE block; text
  // before it is skipped). Bytes after a DER certificate are ignored: documents pad the
  // streams that carry them. On failure EElException "Invalid certificate data" and the
  // object keeps what it held.
  void LoadFromBuffer(std::string_view data);
  bool Empty() const;
  // The certificate's own encoding, as read; empty for an empty object.
  const std::string& DER() const;
  // An independent copy, with copies of the CA certificates. A private key is shared
  // with the copy, never exported: the storage that signing searches holds copies.
  std::unique_ptr<TElX509Certificate> Clone() const;
  // Two certificates are the same when their encodings are.
  bool operator==(const TElX509Certificate& other) const { return DER() == other.DER(); }

  // Everything below needs a loaded certificate: on an empty one it raises
  // "Certificate is empty".

  // Names as text (RFC 2253 order and escaping, values in UTF-8) and encoded.
  std::string SubjectName() const;
  std::string IssuerName() const;
  std::string SubjectDER() const;
  std::string IssuerDER() const;
  // The serial number's content octets (big-endian two's complement, as encoded), and
  // its value in decimal and in upper-case hexadecimal ("-" before a negative one).
  std::string SerialNumber() const;
  std::string SerialNumberDecimal() const;
  std::string SerialNumberHex() const;
  // notBefore and notAfter in seconds since 1970-01-01 UTC.
  int64_t ValidFrom() const;
  int64_t ValidTo() const;
  TKeyAlgorithm KeyAlgorithm() const;
  // RSA: modulus bits; EC: the curve's bits; DSA: bits of p; Ed25519: 256.
  int32_t KeySize() const;
  // Issuer name equal to the subject name (compared in canonical form).
  bool SelfIssued() const;
  // Self-issued and its signature verifies with its own key.
  bool SelfSigned() const;
  // issuer's subject is this certificate's issuer name and issuer's key verifies its
  // signature. Validity periods, key usages and constraints are the validator's business.
  bool IsIssuedBy(const TElX509Certificate& issuer) const;
  // Extended key usages as dotted OIDs, in the certificate's order; empty without the
  // extension.
  std::vector<std::string> ExtendedKeyUsages() const;
  // The keyusage:: bits; nothing when the certificate has no key usage extension.
  std::optional<uint16_t> KeyUsage() const;

  // Loads a certificate with what comes with it, guessing the form:
  //  - PKCS#12 (also the old ones whose bags use RC2, RC4 or 3DES): the certificate, its
  //    private key and the other certificates as CACertificates;
  //  - PEM: the certificate and, when the text has one, its private key (plain or
  //    encrypted); with several certificates the one that matches the key is loaded and
  //    the others become CACertificates;
  //  - a DER certificate.
  // A PKCS#12 without MAC loads only under an empty password, else "PKCS#12 data without
  // integrity check is not supported".
  // A wrong password raises "Invalid password"; data that is none of these "Invalid
  // certificate data"; a key that is not the certificate's "Private key does not match
  // the certificate". On failure the object keeps what it held.
  void LoadFromBufferAuto(std::string_view data, std::string_view password);
  void LoadFromFileAuto(const std::string& path, std::string_view password);
  // Adds the private key of the loaded certificate from a separate key: PEM or DER,
  // PKCS#8 (encrypted or not) or the key's own form. Errors as above, and "Invalid
  // private key data" for data that is no key.
  void LoadKeyFromBufferAuto(std::string_view data, std::string_view password);
  void LoadKeyFromFileAuto(const std::string& path, std::string_view password);

  // The subject's attributes in their encoded order: (dotted OID, value in UTF-8).
  std::vector<std::pair<std::string, std::string>> SubjectAttributes() const;
  // The key identifier of the subject key identifier extension (the bytes a SignerInfo
  // names its signer by); empty without the extension.
  std::string SubjectKeyIdentifier() const;

  // Signs for a key held elsewhere (a certificate database, a token) that never leaves
  // it: gets what SignDigest gets once its arguments are checked, and returns the value
  // in the form SignDigest returns it. Its exceptions reach SignDigest's caller.
  using TExternalKey = std::function<std::string(int32_t hashAlgorithm, std::string_view digest, bool pss)>;
  // The certificate's private key becomes sign (a key loaded before is dropped); a later
  // load of a certificate or key replaces it. Clones share it.
  void SetExternalKey(TExternalKey sign);
  bool HasExternalKey() const;

  // A key of its own or an external one.
  bool HasPrivateKey() const;
  // Platform-internal (the TLS client certificate of platform/curl_api.cpp): the key of
  // its own, shared; null without one (an external key signs nothing but digests).
  std::shared_ptr<evp_pkey_st> OpenSSLPrivateKey() const;
  // Signs a digest made with hashAlgorithm (an algorithm:: identifier) and returns the
  // signature value: RSA PKCS#1 v1.5 (the DigestInfo is added here), RSA-PSS with pss
  // (MGF1 with the same hash, salt as long as the digest; keys restricted to PSS always
  // sign so), or ECDSA (the DER pair r, s; pss changes nothing). pssParams change the
  // salt and MGF1 of a PSS signature. Errors: "Certificate has no private key",
  // "Hash algorithm %d is not supported", "Digest size does not match the hash
  // algorithm", "Key algorithm is not supported for signing", "Signing failed", and
  // "PSS parameters other than the defaults are not supported for this key" for an
  // external key.
  std::string SignDigest(int32_t hashAlgorithm, std::string_view digest, bool pss = false,
                         const TPSSParams& pssParams = {}) const;
  // Whether signature is this certificate's key's RSA PKCS#1 v1.5 signature (over the
  // DigestInfo of digest), RSA-PSS signature with pss (as SignDigest makes it), or ECDSA
  // signature of digest. False on anything else, an empty certificate or bad input
  // included; never throws.
  bool VerifyDigest(int32_t hashAlgorithm, std::string_view digest, std::string_view signature, bool pss = false) const;
  // The RSA public-key operation on signature with the PKCS#1 type 1 padding removed:
  // what was signed, a DigestInfo for a regular signature. Empty when the key is not RSA
  // or the operation fails.
  std::string RSAPublicRecover(std::string_view signature) const;
  // The RSA private-key operation with the PKCS#1 v1.5 encryption padding removed: the
  // content key a CMS key-transport recipient holds. Nothing without an RSA private key
  // of its own (an external key only signs) or when the operation fails; never throws on
  // what data holds.
  std::optional<std::string> RSAPrivateDecrypt(std::string_view data) const;

  // The other certificates that came with the certificate (a PKCS#12's CA certificates,
  // a PEM file's further certificates); empty for anything else.
  const TElMemoryCertStorage& CACertificates() const;

 private:
  struct TData;
  const TData& Loaded() const;
  std::unique_ptr<TData> FData;
};

// Builds a chain from cert through the untrusted certificates to one of the anchors and
// checks it at atTime (seconds since 1970-01-01 UTC; 0 is now), for any purpose. Only
// the anchors are trusted, and each of them is, root or not; untrusted certificates
// only fill the path. Encodings that do not parse are skipped. On failure false, with
// OpenSSL's reason in error.
bool VerifyCertificateChain(const TElX509Certificate& cert, const std::vector<std::string>& untrustedDER,
                            const std::vector<std::string>& anchorsDER, int64_t atTime, std::string& error);

// An owned list of certificates in which each encoding appears once.
// A DER-encoded Name as text, in the order and escaping SubjectName uses; empty when the
// bytes are not a Name.
std::string DistinguishedNameText(std::string_view nameDER);

class TElMemoryCertStorage {
 public:
  TElMemoryCertStorage();
  ~TElMemoryCertStorage();
  TElMemoryCertStorage(const TElMemoryCertStorage&) = delete;
  TElMemoryCertStorage& operator=(const TElMemoryCertStorage&) = delete;

  // Stores a copy of cert, or takes cert itself, and returns its index. A certificate
  // already present (same encoding) is not stored again: the result is the index of the
  // one there. An empty certificate raises "Certificate is empty".
  int32_t Add(const TElX509Certificate& cert);
  int32_t Add(std::unique_ptr<TElX509Certificate> cert);
  // Index outside the list: EElException "Index out of bounds (%d)".
  void Remove(int32_t index);
  int32_t Count() const { return static_cast<int32_t>(FCertificates.size()); }
  // Read-only: a stored certificate changes only through the storage, so that its
  // encoding stays the key it was stored under.
  const TElX509Certificate* Certificates(int32_t index) const;
  void Clear();
  // Adds a copy of each certificate to dest; those dest already has are left as they are.
  void ExportTo(TElMemoryCertStorage& dest) const;

 private:
  int32_t IndexOf(const TElX509Certificate& cert) const;
  int32_t Insert(std::unique_ptr<TElX509Certificate> cert);

  std::vector<std::unique_ptr<TElX509Certificate>> FCertificates;
  // The stored encodings: de-duplication stays linear however many certificates a
  // document brings.
  std::unordered_set<std::string> FEncodings;
};

// A certificate revocation list, as the validation material sees it. An object made by
// the factory is empty until it is loaded or assigned.
class TElAbstractCRL {
 public:
  virtual ~TElAbstractCRL() = default;

  // DER or PEM (the first X509 CRL block). On failure EElException "Invalid CRL data"
  // and the object keeps what it held.
  virtual void LoadFromBuffer(std::string_view data) = 0;
  // The DER encoding, as read; "CRL is empty" for an empty object.
  virtual std::string SaveToBuffer() const = 0;
  // Takes the content of source (an empty source empties this one).
  virtual void Assign(const TElAbstractCRL& source) = 0;
  // With checkContent, the same encoding; without, the same issuer and the same
  // thisUpdate (a reissue of the same list at the same time). Two empty objects are the
  // same CRL; an empty and a loaded one are not.
  virtual bool SameCRL(const TElAbstractCRL& other, bool checkContent) const = 0;

  virtual bool Empty() const = 0;
  // The encoded issuer name; empty for an empty object.
  virtual std::string IssuerDER() const = 0;
  // thisUpdate in seconds since 1970-01-01 UTC; 0 for an empty object.
  virtual int64_t ThisUpdate() const = 0;
};

// The CRL of OpenSSL's X509_CRL.
class TElCertificateRevocationList : public TElAbstractCRL {
 public:
  TElCertificateRevocationList();
  ~TElCertificateRevocationList() override;
  TElCertificateRevocationList(const TElCertificateRevocationList&) = delete;
  TElCertificateRevocationList& operator=(const TElCertificateRevocationList&) = delete;

  void LoadFromBuffer(std::string_view data) override;
  std::string SaveToBuffer() const override;
  void Assign(const TElAbstractCRL& source) override;
  bool SameCRL(const TElAbstractCRL& other, bool checkContent) const override;
  bool Empty() const override;
  std::string IssuerDER() const override;
  int64_t ThisUpdate() const override;

 private:
  struct TData;
  std::unique_ptr<TData> FData;
};

// Makes the CRL objects of the platform's default kind.
class TElCRLObjectFactory {
 public:
  std::unique_ptr<TElAbstractCRL> CreateDefaultCRLObject() const;
};
TElCRLObjectFactory& CRLObjectFactory();

// An ordered list of typed attribute values: (object identifier, value, ASN.1 tag of the
// value). OIDs and values are encoded bytes (the OID's content octets), kept as given.
class TElRelativeDistinguishedName {
 public:
  // Appends an attribute and returns its index; tag 0 when the type is not known.
  int32_t Add(std::string_view oid, std::string_view value, uint8_t tag = 0);
  int32_t Count() const { return static_cast<int32_t>(FAttributes.size()); }
  // Index outside the list: EElException "Index out of bounds (%d)".
  const std::string& OIDs(int32_t index) const;
  const std::string& Values(int32_t index) const;
  uint8_t Tags(int32_t index) const;
  void Clear() { FAttributes.clear(); }
  // Becomes a copy of source (its attributes replace these).
  void Assign(const TElRelativeDistinguishedName& source);

 private:
  struct TAttribute {
    std::string oid;
    std::string value;
    uint8_t tag = 0;
  };
  const TAttribute& At(int32_t index) const;
  std::vector<TAttribute> FAttributes;
};

}  // namespace tessolde
