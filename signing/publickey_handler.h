#pragma once
// The public-key signature handler (/Filter "ReveV.DozudeZevodazu"). It makes and checks
// the legacy signature values:
//   adbe.x509.rsa_sha1   an RSA PKCS#1 v1.5 signature of the digest in a DER OCTET STRING,
//                        the signer's certificate (and chain) in the dictionary's /Cert;
//   adbe.pkcs7.detached  a CMS SignedData whose messageDigest is the digest of the
//                        signed byte ranges;
//   adbe.pkcs7.sha1      a CMS SignedData that carries the SHA-1 digest of the byte
//                        ranges as its encapsulated content.
// The class also opens public-key encrypted documents (adbe.pkcs7.s3, s4, s5): each
// recipient string is a CMS envelope of a 20-byte seed and 4 permission bytes for some
// certificates; the file key is a digest of the seed and every recipient string, and the
// base class decrypts the objects with it. A new encryption is prepared the same way round:
// InitializeEncryption seals a fresh seed with each recipient group's permissions for the
// group's certificates, and the dictionary writers put the envelopes where the SubFilter
// wants them (/Recipients of the dictionary for s4, of the crypt filter for s5).
//
// Certificates found in a signature are whatever its author put there: they identify
// the signer, they are never trust anchors.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/permissions.h"
#include "pdf/security/revocation_info.h"
#include "pdf/security/security_handler.h"
#include "platform/cms.h"
#include "signing/handler_errors.h"

namespace tessolde {

class TElCustomTSPClient;
class TElMemoryCertStorage;
class THash;
class TElX509Certificate;

enum TSBPDFPublicKeySignatureType { pstX509RSASHA1 = 0, pstPKCS7SHA1 = 1 };

// adbe-revocationInfoArchival (1.2.840.113583.1.1.8), the content octets of the OID.
inline constexpr std::string_view SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL("\x2A\x86\x48\x86\xF7\x2F\x01\x01\x08", 9);

// Codes of LastValidationResult, one per outcome of checking a CMS signature.
namespace pkvalidation {
constexpr int32_t Valid = 0;
constexpr int32_t Malformed = 0x2001;             // not a SignedData that can be read
constexpr int32_t UnsupportedAlgorithm = 0x2002;  // digest or signature algorithm not handled
constexpr int32_t SignerNotFound = 0x2003;        // no carried certificate matches the signer
constexpr int32_t MissingMessageDigest = 0x2004;  // signed attributes without a single messageDigest
constexpr int32_t BadSignature = 0x2005;          // the signature value does not verify
// messageDigest (or, for adbe.pkcs7.sha1, the encapsulated content) is not the digest
// of the signed byte ranges.
constexpr int32_t DigestMismatch = 0x200D;
}  // namespace pkvalidation

// The message signer (or the time-stamp authority it asked) failed: "Signing failed
// (error 7 : text)", "Signing failed (error 7 )" without a text; code
// SB_PDF_ERROR_PKCS7_SIGNING_FAILED, the platform's error code as the supplementary code
// and its text, unchanged, as ErrorInfo.
class EElPDFPublicKeySecurityHandlerPKCS7Error : public EElPDFPublicKeySecurityHandlerError {
 public:
  EElPDFPublicKeySecurityHandlerPKCS7Error(int32_t resultCode, const std::string& errorInfo);
  const char* ClassName() const override { return "EElPDFPublicKeySecurityHandlerPKCS7Error"; }
  const std::string& ErrorInfo() const { return FErrorInfo; }

 private:
  std::string FErrorInfo;
};

class TElPDFPublicKeySecurityHandler;

// One recipient string of a public-key encrypted document. Read: the envelope, and once
// it is opened the seed and the permissions it held. For a new encryption: the
// certificates an envelope is made for, their permissions and the envelope's content
// cipher.
class TElPDFPublicKeyRecipientGroup {
 public:
  // An empty group for a new encryption: no certificates, every permission off, 3DES.
  TElPDFPublicKeyRecipientGroup();
  TElPDFPublicKeyRecipientGroup(std::unique_ptr<TCMSEnvelope> message, int32_t permissionsRevision);
  ~TElPDFPublicKeyRecipientGroup();
  TElPDFPublicKeyRecipientGroup(const TElPDFPublicKeyRecipientGroup&) = delete;
  TElPDFPublicKeyRecipientGroup& operator=(const TElPDFPublicKeyRecipientGroup&) = delete;

  // The 20-byte seed; empty before the envelope is opened.
  const std::string& DecryptionSeed() const { return FDecryptionSeed; }
  const TElPDFPermissions& Permissions() const { return FPermissions; }
  TElPDFPermissions& Permissions() { return FPermissions; }
  // The recipient infos of a loaded envelope; none for a group made for a new encryption.
  int32_t RecipientInfoCount() const { return FMessage ? static_cast<int32_t>(FMessage->Recipients().size()) : 0; }
  // How recipient info index names its certificate (issuer and serial, or key identifier).
  const TCMSEnvelope::TRecipient& RecipientInfo(int32_t index) const;
  // The content cipher (algorithm::) of a new envelope; after loading, the loaded one's.
  int32_t KeyEncryptionAlgorithm() const { return FKeyEncryptionAlgorithm; }
  void SetKeyEncryptionAlgorithm(int32_t value) { FKeyEncryptionAlgorithm = value; }
  // The certificates a new envelope is made for; the group keeps copies.
  int32_t RecipientCount() const { return static_cast<int32_t>(FRecipientCerts.size()); }
  const TElX509Certificate& Recipients(int32_t index) const;
  int32_t AddRecipient(const TElX509Certificate& cert);
  void ClearRecipients();
  // The envelope InitializeEncryption made for the group; empty before.
  const std::string& RecipientBlob() const { return FRecipientBlob; }
  // Whether recipient info index names cert: the issuer names agree (CompareRDNARBug) and
  // the serial numbers are equal.
  bool RecipientInfoMatch(int32_t index, const TElX509Certificate& cert) const;
  // Some recipient info names a certificate of storage that has a private key.
  bool RecipientCertificatePresent(const TElMemoryCertStorage* storage) const;
  // Opens the envelope with the first certificate of storage that a recipient info names,
  // that has an RSA private key and whose recipient info uses rsaEncryption, and whose
  // opening gives 20 or 24 bytes. False when none does.
  bool DecryptSessionKey(const TElMemoryCertStorage* storage);

  // Each of the first min(|a|, |b|) attributes of name a occurs somewhere in name b with
  // the same type, value and string tag (both whole DER Names); false when either is empty
  // or does not read. Attribute order does not matter.
  static bool CompareRDNARBug(std::string_view a, std::string_view b);

 private:
  friend class TElPDFPublicKeySecurityHandler;
  bool ProcessDecryptedSessionKey(const std::string& data);
  // Seals seed and the group's permission bytes for its certificates (FRecipientBlob).
  void MakeEnvelope(const std::string& seed);

  std::vector<std::unique_ptr<TElX509Certificate>> FRecipientCerts;
  std::unique_ptr<TCMSEnvelope> FMessage;
  std::string FDecryptionSeed;
  TElPDFPermissions FPermissions;
  std::string FRecipientBlob;
  int32_t FKeyEncryptionAlgorithm;
  int32_t FPermissionsRevision = 3;
};

class TElPDFPublicKeySecurityHandler : public TElPDFSecurityHandler {
 public:
  TElPDFPublicKeySecurityHandler();
  ~TElPDFPublicKeySecurityHandler() override;

  // ---- class-level answers ----
  static const TElPDFSecurityHandlerClass& Class();
  const TElPDFSecurityHandlerClass& HandlerClass() const override;
  static std::string GetName() { return "ReveV.DozudeZevodazu"; }
  static bool IsSignatureHandler() { return true; }
  static bool IsEncryptionHandler() { return true; }
  // Exact, case-sensitive: adbe.x509.rsa_sha1, adbe.pkcs7.detached, adbe.pkcs7.sha1.
  static bool IsSignatureFormatSupported(std::string_view subFilter);
  // Exact, case-sensitive: adbe.pkcs7.s3, adbe.pkcs7.s4, adbe.pkcs7.s5.
  static bool IsEncryptionFormatSupported(std::string_view subFilter);
  bool IsPublicKeyHandler() const override { return true; }
  std::u16string GetDescription() const override { return u"Adobe PKCS#7 encryption"; }

  // ---- reading ----
  // /Contents (required string), /SubFilter and /Cert (a direct string or a direct array;
  // array items other than strings are skipped). A PKCS#7 value is cut to its first BER
  // element and read for its certificates, its digest algorithm (SHA-1 when not
  // recognised or without a signer) and its signer identifiers; a PKCS#1 value for the
  // hash algorithm its DigestInfo names (algorithm::None when it cannot be read). Every
  // failure but the fatal kinds is "Invalid security handler information".
  void LoadCustomSignatureProps(TElPDFDictionary* signature, TSBPDFSignatureType type) override;
  void LoadCustomDocumentInfo(TElPDFFile* file) override { FPDFFile = file; }
  // Encryption: /SubFilter (s3, s4 or s5), /V, /Length; s3 and s4 read their recipient
  // strings from /Recipients, s5 needs /CF. Every ordinary failure is "Invalid security
  // handler information".
  void LoadCustomEncryptionProps(TElPDFDictionary* encrypt) override;
  // The crypt filter /StmF names (/StrF must name the same, else "Unsupported feature"):
  // /Recipients, /CFM (AESV2: 128-bit key, AESV3: 256, V2: the filter's /Length when it
  // is 40 to 128 bits in whole bytes, else 128) and /EncryptMetadata.
  void LoadCustomCipherInfo(TElPDFDictionary* cf, std::string_view stmF, std::string_view strF) override;
  // The file key: opens an envelope with a certificate of CertStorage on first use ("No
  // decryption key found" when none opens), then digests the seed and the recipient
  // strings. "Failed to generate encryption key" when there is no key to give.
  std::string GenerateEncryptionKey() override;

  // ---- a new encryption ----
  // Prepares an encryption to the recipient groups: the base class's choice of /V and
  // crypt methods, the SubFilter (s5 unless the document's streams use RC4 with their
  // metadata encrypted, then s4), a new 20-byte seed, and one envelope per group. Errors:
  // "No proper certificate for encryption found" when no group has a certificate,
  // "Unsupported key encryption algorithm: %d" for a group's envelope cipher, "Encryption
  // failed (error %d)" when an envelope cannot be made, "Unsupported feature" when streams
  // and strings differ, "Unsupported algorithm: %d" for anything but RC4, AES-128, AES-256.
  void InitializeEncryption(TElPDFFile* file) override;
  // /Filter (CustomName, else the class's name), /SubFilter, /V, /Length, and for s4 the
  // envelopes as /Recipients. "Internal error ..." without a prepared encryption.
  void SaveCustomEncryptionProps(TElPDFDictionary* encrypt) override;
  // filterName "DefaultCryptFilter"; the envelopes as /Recipients, /EncryptMetadata, and
  // /Length (bits of the file key).
  void SaveCustomCipherInfo(TElPDFDictionary* filter, TSBPDFEncryptionSubject subject,
                            std::string& filterName) override;

  // ---- signing ----
  // /SubFilter after the signature type and Detached. For adbe.x509.rsa_sha1 also /Cert:
  // one certificate as one string; with several, the first with a private key and its
  // issuers as the storage finds them (a self-issued certificate ends the walk), as an
  // array of strings; no /Cert when no certificate has a private key. "No signing
  // certificate found" without certificates, "Invalid signing certificate chain" when the
  // issuer walk comes back to a certificate.
  void SaveCustomSignatureProps(TElPDFDictionary* signature) override;
  void PreInitializeSigning(TElPDFFile* file) override { FPDFFile = file; }
  void InitializeSigning(TElPDFFile* file) override;
  void InitializeVerifying(TElPDFFile* file) override;
  // The digest of the signed byte ranges: SHA-1 for adbe.pkcs7.sha1, else HashAlgorithm
  // (for a loaded PKCS#1 value whose algorithm is unknown, the one its DigestInfo names,
  // else SHA-1). MD2 and GOST: "Hash algorithm not supported".
  void BeginHashCalculation() override;
  bool HashBlock(std::string_view data) override;
  std::string EndHashCalculation() override;
  // The /Contents value over digest (the output of the three calls above). The first
  // certificate of CertStorage with a private key signs; all of the storage's certificates
  // go into a PKCS#7 value. With a TSP client a PKCS#7 value gets a signature time
  // stamp; with IgnoreTimestampFailure a failing authority leaves it without one.
  // Errors: "No signing certificate found", "Hash algorithm not supported", "Unsupported
  // signature type" (also for a PKCS#1 value with a key that is not RSA), and
  // EElPDFPublicKeySecurityHandlerPKCS7Error for a failing message signer.
  std::string SignHash(std::string_view digest) override;
  // Bytes to reserve for /Contents. PKCS#1: the OCTET STRING of key bits / 8 + 1 bytes
  // (257 in asynchronous mode). PKCS#7: a real signature over a dummy digest with the same
  // certificates, plus 256, plus what the revocation values and a time stamp need; in
  // asynchronous mode measured with a stand-in value for the remote key, and at least
  // 16384 bytes, as the party may return a whole CMS.
  int64_t GetEstimatedSignatureSize(bool asynchronous) override;
  // Distributed signing (async_completion.h). The certificate is the first of
  // CertStorage with a private key, else its first (the party holds the key); none: "No
  // signing certificate found". adbe.x509.rsa_sha1: the party signs the digest (method
  // PKCS#1 whatever is asked; an RSA certificate only) and the pre-signature is an
  // OCTET STRING of 257 zero bytes. adbe.pkcs7.detached: as the method says, a PKCS#1
  // value of the signed attributes built here or a whole CMS; adbe.pkcs7.sha1:
  // "Unsupported feature". The second phase checks the answer (CompletePKCS1,
  // CompleteCMS) and time-stamps a PKCS#7 value when a TSP client is set.
  std::string InitiateAsyncSign(std::string_view digest, TSBDCAsyncSignMethod method, const TElDCParameters* pars,
                                std::string_view additionalData, std::unique_ptr<TElDCAsyncState>& state) override;
  std::string CompleteAsyncSign(std::string_view preSignature, const TElDCAsyncState& state,
                                const TSBDCWindowDigest& windowDigest) override;
  std::string ExtractAsyncData(const TElDCAsyncState& state) override;
  // The loaded PKCS#7 value (cut to its first element) with a signature time stamp over
  // its first signer's signature value, made with HashAlgorithm by the TSP client ("TSP
  // client component not found" without one); nothing signed changes. "Invalid PKCS#7
  // data" when the value is no SignedData with a signer; a failing authority is
  // EElPDFPublicKeySecurityHandlerPKCS7Error.
  std::string AddSignatureTimestamp() override;
  // "Unsupported feature".
  std::string UpdateSignature(bool& signatureValueChanged, bool& documentChanged) override;
  // The widget texts from the first certificate with a private key (else the first):
  // name (common name, organization or e-mail), up to four lines of subject attributes,
  // and the key algorithm with its size ("RSA/2048 bits", "ECDSA/256 bits"). Always true.
  bool GetSignatureInfo(std::u16string& signerName, std::u16string& signerDetails, std::u16string& algorithm) override;

  // ---- verification ----
  // Checks the loaded value against digest (made with the hashing calls above) by
  // /SubFilter; false for any other /SubFilter. PKCS#1: "Signer certificate not found"
  // without a /Cert certificate, "Hash algorithm not supported". PKCS#7: "Invalid PKCS#7
  // data" when the value does not parse; sets LastValidationResult, UsePSS, Timestamps,
  // RevocationInfo and the signer identifiers.
  bool ValidateHash(std::string_view digest) override;
  // The certificate that made the loaded signature: for PKCS#7 the one a signer identifier
  // names, for PKCS#1 the first /Cert certificate; null when there is none.
  virtual const TElX509Certificate* GetSignerCertificate() const;

  // ---- lifecycle ----
  void Initialize() override;
  void Reset() override;

  // ---- encryption properties ----
  int32_t RecipientGroupCount() const { return static_cast<int32_t>(FRecipientGroups.size()); }
  const TElPDFPublicKeyRecipientGroup& RecipientGroup(int32_t index) const {
    return *FRecipientGroups.at(static_cast<size_t>(index));
  }
  void ClearRecipientGroups();
  TElPDFPublicKeyRecipientGroup& RecipientGroup(int32_t index) {
    return *FRecipientGroups.at(static_cast<size_t>(index));
  }
  // A new, empty group at the end of the list.
  TElPDFPublicKeyRecipientGroup& AddRecipientGroup();
  // "Index out of bounds (%d)" outside the list.
  void RemoveRecipientGroup(int32_t index);
  // 3, 4 or 5 after reading an encrypted document's dictionary or preparing a new
  // encryption; 0 before.
  int32_t SubfilterInt() const { return FSubfilterInt; }
  // Bits of the file key.
  int32_t KeyLength() const { return FLength; }
  // The permissions of the envelope that opened; null before one did.
  const TElPDFPermissions* OpenedPermissions() const;

  // ---- properties ----
  // Certificates to sign with (the signing certificate and its chain), and to open
  // envelopes with (those with private keys); not owned.
  TElMemoryCertStorage* CertStorage() const { return FCertStorage; }
  void SetCertStorage(TElMemoryCertStorage* storage) { FCertStorage = storage; }
  // Certificates found in a loaded signature.
  const TElMemoryCertStorage& Certificates() const { return *FCertificates; }
  TSBPDFPublicKeySignatureType SignatureType() const { return FSignatureType; }
  void SetSignatureType(TSBPDFPublicKeySignatureType type) { FSignatureType = type; }
  int32_t HashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(int32_t hashAlgorithm) { FHashAlgorithm = hashAlgorithm; }
  bool Detached() const { return FDetached; }
  void SetDetached(bool detached) { FDetached = detached; }
  bool UsePSS() const { return FUsePSS; }
  void SetUsePSS(bool usePSS) { FUsePSS = usePSS; }
  // The time-stamp authority; not owned.
  TElCustomTSPClient* TSPClient() const { return FTSPClient; }
  void SetTSPClient(TElCustomTSPClient* client) { FTSPClient = client; }
  bool IgnoreTimestampFailure() const { return FIgnoreTimestampFailure; }
  void SetIgnoreTimestampFailure(bool ignore) { FIgnoreTimestampFailure = ignore; }
  // Revocation values to embed in a PKCS#7 value, or found in one by ValidateHash.
  TElPDFPublicKeyRevocationInfo& RevocationInfo() { return FRevocationInfo; }
  // pkvalidation:: code of the last PKCS#7 check.
  int32_t LastValidationResult() const { return FLastValidationResult; }
  // /Contents of the loaded signature, as read (with its padding).
  const std::string& SignatureContents() const { return FSignature; }
  const std::string& Subfilter() const { return FSubfilter; }
  // DER time-stamp tokens found by ValidateHash.
  const std::vector<std::string>& Timestamps() const { return FTimestamps; }
  // Signer identifiers of the loaded PKCS#7 value.
  const std::vector<TCMSVerifier::TCMSSignerId>& CertIDs() const { return FCertIDs; }

 protected:
  // The raw signature inside the first element of data when it is a primitive OCTET
  // STRING; empty otherwise.
  static std::string ExtractPKCS1PlainSignature(std::string_view data);
  // The hash algorithm the DigestInfo of the loaded PKCS#1 value names (recovered with
  // the first /Cert certificate's key); algorithm::None when it cannot be read.
  int32_t ExtractPKCS1HashAlgorithm() const;
  // Fills RevocationInfo from an adbe-revocationInfoArchival value; parts of another
  // shape and CRLs that do not load are skipped.
  void DecodeRevocationInfo(std::string_view data);
  // The adbe-revocationInfoArchival value of RevocationInfo; empty when it holds no CRL,
  // OCSP response or other value.
  std::string EncodeRevocationInfo() const;
  int64_t RevocationInfoEstimate() const;
  void ClearTimestamps() { FTimestamps.clear(); }
  void AddTimestamp(std::string token) { FTimestamps.push_back(std::move(token)); }
  void ClearCertIDs() { FCertIDs.clear(); }
  // The loaded value cut to its first BER element; empty when it does not parse.
  std::string LoadedPKCS7() const;
  // The certificates, digest algorithm and signer identifiers of the loaded value
  // (encapsulating its content unless detached). "Invalid PKCS#7 data" when it does not
  // read.
  void ReadPKCS7(bool detached);

 private:
  const TElX509Certificate& SigningCertificate() const;
  std::string SignHashPKCS1(std::string_view digest);
  std::string SignHashPKCS7(std::string_view digest);
  // The message signer set up as for signing, without revocation values or time stamp.
  TCMSSigner NewMessageSigner(const TElX509Certificate& signer) const;
  // With remoteKey the key is not here: a stand-in value of its size is measured.
  int64_t EstimatePKCS7(const TElX509Certificate& signer, bool remoteKey) const;
  // The certificate of a distributed signature; null without certificates.
  const TElX509Certificate* AsyncCertificateOrNull() const;
  bool ValidateHashPKCS1(std::string_view digest);
  bool ValidateHashPKCS7(std::string_view digest, bool detached);

  TElMemoryCertStorage* FCertStorage = nullptr;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  TElPDFPublicKeyRevocationInfo FRevocationInfo;
  std::unique_ptr<THash> FHashFunction;
  std::string FSubfilter;
  std::string FSignature;
  TSBPDFPublicKeySignatureType FSignatureType = pstX509RSASHA1;
  int32_t FHashAlgorithm;
  bool FDetached = true;
  bool FUsePSS = false;
  bool FIgnoreTimestampFailure = false;
  // True: the signed byte ranges are hashed; false: they are collected in FHashInput.
  bool FCalcHash = false;
  std::string FHashInput;
  int32_t FLastValidationResult = 0;
  TElCustomTSPClient* FTSPClient = nullptr;
  std::vector<std::string> FTimestamps;
  std::vector<TCMSVerifier::TCMSSignerId> FCertIDs;
  TElPDFFile* FPDFFile = nullptr;

  // Public-key encryption.
  void ExtractRecipients(TElPDFObject* recipients);
  void DecryptSessionKey();
  void ProduceStreamKey();
  void WipeKeys();
  // InitializeEncryption's envelopes, one per group, and its checks of the ciphers.
  void MakeEnvelopes();
  // The envelopes as an array of strings in dict's file.
  TElPDFArray* RecipientsArray(TElPDFDictionary* dict) const;
  int32_t FSubfilterInt = 0;
  int32_t FAlgorithm = 0;  // /V
  int32_t FLength = 40;    // key bits
  std::vector<std::unique_ptr<TElPDFPublicKeyRecipientGroup>> FRecipientGroups;
  std::string FRecipientBlob;  // every recipient string, in array order
  std::string FStreamKey;
  bool FKeyDecrypted = false;
  bool FKeyCalculated = false;
  bool FGenerating = false;  // a new encryption is prepared: the key derives from FSeed
  std::string FSeed;
};

// Registers the handler class; nothing when a handler of the same name is registered.
void RegisterPublicKeySecurityHandler();

}  // namespace tessolde
