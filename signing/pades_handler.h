#pragma once
// The PAdES signature handler (/Filter "ReveV.DozudeZevodazu.PAdES"). It makes the
// signature values of the advanced levels:
//   pastBasic              adbe.pkcs7.detached: a detached CMS over the byte-range digest;
//                          revocation data only in the adbe-revocationInfoArchival
//                          signed attribute;
//   pastEnhanced           ETSI.CAdES.detached: the same CMS with revocation data in the
//                          CMS itself (certificates, the CRL set, the revocation-values
//                          unsigned attribute) and, when asked, in the adbe attribute too;
//   pastDocumentTimestamp  ETSI.RFC3161: the authority's time-stamp token over the
//                          byte-range digest, nothing else.
// Signed attributes are exactly contentType, messageDigest, one signing-certificate
// attribute (version 2 with SHA-256 unless version 1 is asked for), the signature policy
// when one is set (EPES) and the adbe revocation archive when there is data for it: no
// signingTime, whose claim a time stamp makes better.
//
// Revocation data is collected by validating the signing chain (and, when asked, the
// time-stamp authority's) with the platform's chain validator; anchors and the fetch
// function come from SetValidationSettings.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/document/signature_types.h"
#include "signing/pades_verifier.h"
#include "signing/publickey_handler.h"

namespace tessolde {

enum TSBPAdESSignatureType { pastBasic = 0, pastEnhanced = 1, pastDocumentTimestamp = 2 };

enum TSBPAdESOption {
  // The version 2 signing-certificate attribute (SHA-256); it is written anyway unless
  // poUseSigningCertificateV1 asks for the SHA-1 form.
  poUseSigningCertificateV2 = 0,
  poIncludeAllRevInfoToDSS = 1,
  poCreateVRIDictionaries = 2,
  // Not available: the CMS is always DER.
  poUseUndefBEREncoding = 3,
  poTolerateMissingSigningCertificate = 4,
  poCompressDSS = 5,
  // The version 1 signing-certificate attribute (ESSCertID with SHA-1) in place of
  // version 2, for verifiers that know no other.
  poUseSigningCertificateV1 = 6,
};
using TSBPAdESOptions = TSBSet<TSBPAdESOption>;

enum TSBPAdESSignatureSizeEstimationStrategy {
  psesBasic = 0,
  psesSmart = 1,
  psesSmartAndTrialTimestamp = 2,
  psesPredefinedSize = 3,
};

enum TSBPAdESExtensionIdentifierMode {
  peimNoExtensionIdentifier = 0,
  peimESIC = 1,
  peimADBE = 2,
  peimADBEIfNotPresent = 3,
  peimBoth = 4,
};

// How an external party signs (RemoteSigningMode).
enum TSBRemoteSignatureType {
  // The CMS is built here; the party signs the digest of its signed attributes.
  rstPKCS1 = 0,
  // The party gets the byte-range digest and returns the whole signature value.
  rstCMS = 1,
};

struct TElRemoteSigningParams {
  // Index of the signing certificate in CertStorage (it needs no private key here).
  int32_t CertificateIndex = 0;
  // The party gets the DER signed attributes and hashes them itself, instead of getting
  // their digest.
  bool ExternalHashCalculation = false;
  TSBRemoteSignatureType SignatureType = rstPKCS1;
};

// A signature policy (EPES): its identifier, the digest of the policy document and,
// optionally, where to find it.
struct TPAdESSignaturePolicy {
  std::string oid;            // dotted, e.g. "2.16.724.1.3.1.1.2.1.9"
  int32_t hashAlgorithm = 0;  // algorithm:: identifier of hash
  std::string hash;           // the policy document's digest
  std::string uri;            // optional SPuri qualifier
  // Optional user-notice qualifier: written when the organization or the text is set.
  std::string noticeOrganization;  // UTF-8
  std::vector<int32_t> noticeNumbers;
  std::string explicitText;  // UTF-8
};

// What the handler asks of a chain validator, and what it gets back. The real validator
// is the platform's; tests and callers may put their own in its place (SetChainValidator).
struct TPAdESValidationRequest {
  std::string certificateDER;  // the certificate to validate
  std::vector<std::string> knownCertificatesDER, knownCRLsDER, knownOCSPResponsesDER;
  bool offline = false;
  bool forceCompleteChain = false;
  int64_t atTime = 0;  // seconds since 1970-01-01 UTC; 0 is now
};
struct TPAdESValidationOutcome {
  bool valid = false;
  std::string reason;
  std::vector<std::string> certificatesDER, crlsDER, ocspResponsesDER;
  uint32_t reasons = 0;       // validityreason:: bits (platform/validation.h) when not valid
  bool selfSigned = false;    // not valid: a self-signed certificate no anchor trusts
  bool undetermined = false;  // not valid: the chain is sound, a revocation status was not found
};
using TPAdESChainValidator = std::function<TPAdESValidationOutcome(const TPAdESValidationRequest&)>;

}  // namespace tessolde

// The platform's chain validator with revocation collection. Until it is part of the
// platform, its settings are declared here with the same members so that callers can
// set them already.
#include "platform/validation.h"

namespace tessolde {

class TElPDFAdvancedPublicKeySecurityHandler : public TElPDFPublicKeySecurityHandler {
 public:
  TElPDFAdvancedPublicKeySecurityHandler();
  ~TElPDFAdvancedPublicKeySecurityHandler() override;

  // ---- class-level answers ----
  static const TElPDFSecurityHandlerClass& Class();
  const TElPDFSecurityHandlerClass& HandlerClass() const override;
  static std::string GetName() { return "ReveV.DozudeZevodazu.PAdES"; }
  static bool IsSignatureHandler() { return true; }
  static bool IsEncryptionHandler() { return TElPDFPublicKeySecurityHandler::IsEncryptionHandler(); }
  // Exact, case-sensitive: adbe.pkcs7.detached, ETSI.CAdES.detached, ETSI.RFC3161,
  // adbe.pkcs7.sha1.
  static bool IsSignatureFormatSupported(std::string_view subFilter);
  // The encryption side is the public-key handler's, unchanged (s3, s4, s5).
  static bool IsEncryptionFormatSupported(std::string_view subFilter) {
    return TElPDFPublicKeySecurityHandler::IsEncryptionFormatSupported(subFilter);
  }
  std::u16string GetDescription() const override { return u"PAdES signature handler"; }

  // ---- lifecycle ----
  // Enhanced level, detached PKCS#7 form, SHA-256, defaults of every property.
  void Initialize() override;
  // Back to those defaults; the events, the validator, its settings and
  // ReuseCollectedRevocationInfo stay.
  void Reset() override;

  // ---- reading ----
  // The base reading, then the level from /SubFilter; any other /SubFilter raises
  // "Unsupported security handler subfilter (%s)". An ETSI.CAdES.detached value is read
  // as the base reads a detached one (certificates, signer, digest algorithm); an
  // ETSI.RFC3161 token gives the hash algorithm its imprint uses ("Invalid PKCS#7 data"
  // when no element reads, "Invalid TSP data" when it is no token).
  void LoadCustomSignatureProps(TElPDFDictionary* signature, TSBPDFSignatureType type) override;

  // ---- verification (built on pades_verifier.h) ----
  // Checks the loaded value against digest (the byte ranges hashed with HashAlgorithm).
  // True when the value is the signer's sound signature over it: for a document time
  // stamp, the token's imprint is digest and the token verifies; otherwise the
  // messageDigest (or, for adbe.pkcs7.sha1, the encapsulated content of under 2048
  // bytes) is digest and the signature verifies with the signer's certificate.
  // ValidationDetails says why not. Embedded signature time stamps that check (imprint
  // over the signature value, the authority's signature) go to Timestamps; the others
  // are counted in RejectedTimestampCount. Certificates, signer identifiers and the
  // carried revocation data go to their lists. With DeepValidation the signer's chain
  // (the authority's for a document time stamp) is validated, and its outcome is
  // reported apart in ChainStatus, whatever IgnoreChainValidationErrors says: it never
  // changes the result (an untrusted chain sets ValidationDetails to
  // casvChainValidationFailed and ValidationMessage to why).
  // Errors: "Invalid CMS data" when the value does not read, "Signature not found"
  // without a SignerInfo, and "Bad signing certificate attribute" for an
  // ETSI.CAdES.detached value whose signing-certificate attribute is missing or names
  // another certificate (unless poTolerateMissingSigningCertificate).
  bool ValidateHash(std::string_view digest) override;
  bool DeepValidation() const { return FDeepValidation; }
  void SetDeepValidation(bool value) { FDeepValidation = value; }
  TSBCMSAdvancedSignatureValidity ValidationDetails() const { return FValidationDetails; }
  const std::string& ValidationMessage() const { return FValidationMessage; }
  TPAdESChainStatus ChainStatus() const { return FChainStatus; }
  // Why the chain is not trusted, or what could not be checked about it.
  const std::string& ChainMessage() const { return FChainMessage; }
  // What the checked tokens say, in the order of Timestamps; for a document time stamp,
  // its own token.
  const std::vector<TTimestampInfo>& TimestampInfos() const { return FTimestampInfos; }
  int32_t RejectedTimestampCount() const { return FRejectedTimestamps; }
  // The certificate that made the loaded value (the authority's for a document time
  // stamp); null when there is none.
  const TElX509Certificate* GetSignerCertificate() const override;

  // ---- signing ----
  // "Bad signature type (...)" unless the signature type is PKCS#7.
  void PreInitializeSigning(TElPDFFile* file) override;
  // /SubFilter by level (and /Type /DocTimeStamp for a document time stamp), then the
  // catalog's /Extensions entries by ExtensionIdentifierMode. The nearest indirect object
  // around every changed dictionary is marked for the update.
  void SaveCustomSignatureProps(TElPDFDictionary* signature) override;
  // The value for /Contents. Document time stamp: the token over digest, checked to
  // cover it ("TSP client component not found" without an authority). CMS: see the
  // header comment; errors "No signing certificate found", "Chain validation failed",
  // "The external signer returned no signature value", the platform's signing and
  // time-stamp errors (a time-stamp failure is absorbed and logged with
  // IgnoreTimestampFailure), and with psesPredefinedSize a value larger than
  // PredefinedSignatureSize.
  std::string SignHash(std::string_view digest) override;
  // Bytes to reserve for /Contents, never less than SignHash then needs for the same
  // certificates, revocation data and authority:
  //   psesPredefinedSize  PredefinedSignatureSize (SignHash refuses a larger value);
  //   psesBasic           at least 16384 (32764 with the adbe attribute), also for a
  //                       document time stamp; more when the certificates, the custom
  //                       revocation data or a measured token need it;
  //   psesSmart           collects the revocation data first and measures a CMS of the
  //                       same shape, plus the authority's EstimatedTokenSize;
  //   psesSmartAndTrialTimestamp  the same with a real trial token's size.
  // Revocation data of the authority's chain (CollectRevInfoForTimestamps) is measured
  // on a trial token whatever the strategy. Asynchronous signing chooses the certificate
  // as remote signing does and reserves at least the basic size, since the party may
  // return a whole CMS of its own.
  int64_t GetEstimatedSignatureSize(bool asynchronous) override;
  // Distributed signing, first phase (the method is pars' when they are given): the
  // certificate at RemoteSigningParams' index (0 by default; it needs no private key)
  // goes into the state (async_completion.h). asmPKCS1: the CMS is built here as SignHash
  // builds it, without a time stamp, and its signed attributes are what the party signs;
  // the pre-signature is that CMS with a stand-in value. asmPKCS7: the party returns a
  // whole CMS over the digest; the pre-signature is one zero byte. Errors: "No signing
  // certificate found", "Unsupported feature" for a document time stamp, and those of
  // NewSigningState.
  std::string InitiateAsyncSign(std::string_view digest, TSBDCAsyncSignMethod method, const TElDCParameters* pars,
                                std::string_view additionalData, std::unique_ptr<TElDCAsyncState>& state) override;
  // Second phase: the checked CMS (CompleteCMS; the certificate of CertStorage, when it
  // has one, must be the state's), with a signature time stamp when a TSP client is set
  // (IgnoreTimestampFailure leaves it out on failure and logs why).
  std::string CompleteAsyncSign(std::string_view preSignature, const TElDCAsyncState& state,
                                const TSBDCWindowDigest& windowDigest) override;
  // The LTV update of a loaded signature: its signer's chain is validated again (what the
  // signature and the document's /DSS already hold are known material, so that fresh
  // items are fetched only when needed), and what /DSS lacks is appended to it in
  // indirect streams. With poCreateVRIDictionaries the signature's /VRI entry references
  // every DSS item that served this validation, old and new; its existing arrays are
  // added to, and one of a kind this validation did not use is removed. With
  // poIncludeAllRevInfoToDSS everything collected goes to /DSS, also what the signature
  // carries; an item /DSS holds with the same bytes is referenced, not stored twice.
  // The signature value never changes; documentChanged tells
  // whether anything was written. Errors: "No signing certificate found" when the value
  // names no certificate it carries, and those of chain validation.
  std::string UpdateSignature(bool& signatureValueChanged, bool& documentChanged) override;
  // Writes record's items into the catalog's /DSS (created when absent) and, with
  // poCreateVRIDictionaries, references to those of used (new or already stored, matched
  // by their bytes) into the loaded signature's /VRI entry; when anything is written, the
  // entry's /Cert, /CRL or /OCSP goes when used has none of that kind. OCSP responses are
  // stored as received. Every changed container's nearest indirect object is marked for
  // the update. False when nothing was written.
  bool AppendRevocationInfoToDSS(const TElPDFPublicKeyRevocationInfo& record,
                                 const TElPDFPublicKeyRevocationInfo& used);
  // The /VRI key of the loaded signature: the SHA-1 of its /Contents bytes as stored
  // (padding included), in upper-case hexadecimal.
  std::string SignatureVRIKey() const;
  // The inherited texts; for a document time stamp none (false).
  bool GetSignatureInfo(std::u16string& signerName, std::u16string& signerDetails, std::u16string& algorithm) override;

  // ---- properties ----
  TSBPAdESSignatureType PAdESSignatureType() const { return FPAdESSignatureType; }
  void SetPAdESSignatureType(TSBPAdESSignatureType type) { FPAdESSignatureType = type; }
  bool AutoCollectRevocationInfo() const { return FAutoCollectRevocationInfo; }
  void SetAutoCollectRevocationInfo(bool value) { FAutoCollectRevocationInfo = value; }
  bool IgnoreChainValidationErrors() const { return FIgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool value) { FIgnoreChainValidationErrors = value; }
  bool ForceCompleteChainValidation() const { return FForceCompleteChainValidation; }
  void SetForceCompleteChainValidation(bool value) { FForceCompleteChainValidation = value; }
  bool IncludeRevocationInfoToAdbeAttribute() const { return FIncludeRevocationInfoToAdbeAttribute; }
  void SetIncludeRevocationInfoToAdbeAttribute(bool value) { FIncludeRevocationInfoToAdbeAttribute = value; }
  // Seconds since 1970-01-01 UTC; 0 is the present.
  int64_t ValidationMoment() const { return FValidationMoment; }
  void SetValidationMoment(int64_t unixTime) { FValidationMoment = unixTime; }
  TSBPAdESOptions PAdESOptions() const { return FPAdESOptions; }
  void SetPAdESOptions(TSBPAdESOptions options) { FPAdESOptions = options; }
  TSBPAdESSignatureSizeEstimationStrategy SignatureSizeEstimationStrategy() const { return FStrategy; }
  void SetSignatureSizeEstimationStrategy(TSBPAdESSignatureSizeEstimationStrategy s) { FStrategy = s; }
  int32_t PredefinedSignatureSize() const { return FPredefinedSignatureSize; }
  void SetPredefinedSignatureSize(int32_t size) { FPredefinedSignatureSize = size; }
  bool RemoteSigningMode() const { return FRemoteSigningMode; }
  void SetRemoteSigningMode(bool value) { FRemoteSigningMode = value; }
  // Created on first use.
  TElRemoteSigningParams& RemoteSigningParams();
  TSBPAdESExtensionIdentifierMode ExtensionIdentifierMode() const { return FExtensionIdentifierMode; }
  void SetExtensionIdentifierMode(TSBPAdESExtensionIdentifierMode mode) { FExtensionIdentifierMode = mode; }
  bool ReuseCollectedRevocationInfo() const { return FReuseCollectedRevocationInfo; }
  void SetReuseCollectedRevocationInfo(bool value) { FReuseCollectedRevocationInfo = value; }
  bool OfflineMode() const { return FOfflineMode; }
  void SetOfflineMode(bool value) { FOfflineMode = value; }
  bool CollectRevInfoForTimestamps() const { return FCollectRevInfoForTimestamps; }
  void SetCollectRevInfoForTimestamps(bool value) { FCollectRevInfoForTimestamps = value; }
  // The least room the estimate reserves for a time-stamp token, whatever it would count
  // on otherwise (0, the default, adds nothing).
  void SetMinimumTokenSize(int64_t bytes) { FMinimumTokenSize = bytes; }
  // After the last signature: when its time-stamp token outgrew the room the estimate had
  // reserved for it, the room a new estimate should give it (for SetMinimumTokenSize);
  // 0 when the token fitted, none came, or the room does not follow the estimate
  // (psesPredefinedSize).
  int64_t OutgrownTokenSize() const;
  // The salt and MGF1 hash of a PSS signature (UsePSS); the defaults by default.
  void SetPSSParams(const TPSSParams& params) { FPSSParams = params; }
  const TPSSParams& PSSParams() const { return FPSSParams; }
  // The policy of an EPES signature; none by default.
  void SetSignaturePolicy(const TPAdESSignaturePolicy& policy) { FPolicy = policy; }
  void ClearSignaturePolicy() { FPolicy = TPAdESSignaturePolicy{}; }
  const TPAdESSignaturePolicy& SignaturePolicy() const { return FPolicy; }

  // Revocation data the caller supplies (embedded as collected data is).
  TElPDFPublicKeyRevocationInfo& CustomRevocationInfo() { return FCustomRevocationInfo; }
  // What chain validation collected for the last estimate or signature.
  TElPDFPublicKeyRevocationInfo& CollectedRevocationInfo() { return FCollectedRevocationInfo; }
  void SetValidationSettings(TValidationSettings settings) { FValidationSettings = std::move(settings); }
  const TValidationSettings& ValidationSettings() const { return FValidationSettings; }
  // Puts validator in place of the platform's chain validator (anchors and fetching are
  // then its own business); an empty function goes back to the platform's. The handler's
  // offline, complete-chain and moment fields reach it in the request.
  void SetChainValidator(TPAdESChainValidator validator) { FChainValidator = std::move(validator); }
  // One line per failure that IgnoreChainValidationErrors or IgnoreTimestampFailure let
  // pass, in order; cleared by Initialize and Reset.
  const std::vector<std::string>& ValidationLog() const { return FValidationLog; }

  // ---- events ----
  // Called with the message signer just before and after the CMS is signed: the place
  // to add attributes (before) or to look at the set-up (after). The estimate builds the
  // same CMS with a placeholder signature and calls them too, so that what they add is
  // counted.
  std::function<void(TElPDFAdvancedPublicKeySecurityHandler&, TCMSSigner&)> OnBeforeSign, OnAfterSign;
  // External signing: data is the byte-range digest (rstCMS) or the digest of the signed
  // attributes (rstPKCS1); the answer goes to signature.
  std::function<void(TElPDFAdvancedPublicKeySecurityHandler&, const std::string& data, std::string& signature)>
      OnRemoteSign;
  // Around each certificate's chain validation: before it, with the settings the
  // platform's validator is about to use (the receiver may change them for this run);
  // after it, also when it failed, with its outcome.
  std::function<void(TElPDFAdvancedPublicKeySecurityHandler&, TValidationSettings&, const TElX509Certificate&)>
      OnCertValidatorPrepared;
  std::function<void(TElPDFAdvancedPublicKeySecurityHandler&, const TElX509Certificate&,
                     const TPAdESValidationOutcome&)>
      OnCertValidatorFinished;

 private:
  // The signing certificate: by RemoteSigningParams' index in remote mode, else the
  // first with a private key; null when there is none.
  const TElX509Certificate* SigningCertificateOrNull() const;
  const TElX509Certificate& RequireSigningCertificate() const;
  std::string DocumentTimestamp(std::string_view digest);
  std::string SignCMS(std::string_view digest, bool forEstimate);
  // SignCMS's value in DER.
  std::string SignCMSEncoded(std::string_view digest, bool forEstimate);
  std::string StampSignature(std::string cms);
  // The signed CMS for digest with the signed certificate set; with dummySignature a
  // placeholder of the key's largest signature stands for the signature.
  std::string BuildCMS(const TElX509Certificate& signer, std::string_view digest, bool dummySignature);
  // Collection through the validator (the platform's or SetChainValidator's).
  void CollectChain(const TElX509Certificate& cert, TElPDFPublicKeyRevocationInfo& target,
                    const std::vector<std::string>& extraCertsDER,
                    const TElPDFPublicKeyRevocationInfo* known = nullptr);
  void CollectForSigning(const TElX509Certificate& signer);
  // The TSA certificate of a token and the certificates it carries; false without them.
  bool CollectForToken(const std::string& token, TElPDFPublicKeyRevocationInfo& target);
  int64_t EstimateCMS();
  void AddExtensions();
  // The estimate and the signature validate alike: a failure they both let pass is
  // logged once, by the part of the line before its reason (which may differ in details
  // such as a time taken).
  void Log(std::string line) {
    const std::string what = line.substr(0, line.find(" (ignored)"));
    for (const std::string& logged : FValidationLog)
      if (logged.compare(0, what.size(), what) == 0 && logged.compare(what.size(), 10, " (ignored)") == 0) return;
    FValidationLog.push_back(std::move(line));
  }

  TSBPAdESSignatureType FPAdESSignatureType = pastEnhanced;
  TElPDFPublicKeyRevocationInfo FCustomRevocationInfo;
  TElPDFPublicKeyRevocationInfo FCollectedRevocationInfo;
  // The authority's revocation data, measured by the estimate.
  TElPDFPublicKeyRevocationInfo FTimestampRevocationInfo;
  // The token size the estimate counts on, its floor, and the size of the token the last
  // signature received.
  int64_t FEstimatedTokenSize = 0;
  int64_t FMinimumTokenSize = 0;
  int64_t FReceivedTokenSize = 0;
  bool FAutoCollectRevocationInfo = true;
  bool FIgnoreChainValidationErrors = false;
  bool FForceCompleteChainValidation = false;
  bool FIncludeRevocationInfoToAdbeAttribute = true;
  int64_t FValidationMoment = 0;
  TSBPAdESSignatureSizeEstimationStrategy FStrategy = psesSmart;
  TSBPAdESOptions FPAdESOptions{poCompressDSS};
  int32_t FPredefinedSignatureSize = 0;
  bool FRemoteSigningMode = false;
  std::unique_ptr<TElRemoteSigningParams> FRemoteSigningParams;
  // A distributed signature's first phase runs: the certificate is chosen by index as in
  // remote mode, and the CMS's signed attributes go to FAsyncToSign.
  bool FAsyncPhase = false;
  std::string* FAsyncToSign = nullptr;
  TSBPAdESExtensionIdentifierMode FExtensionIdentifierMode = peimNoExtensionIdentifier;
  bool FReuseCollectedRevocationInfo = false;
  bool FOfflineMode = false;
  bool FCollectRevInfoForTimestamps = false;
  TPAdESSignaturePolicy FPolicy;
  TPSSParams FPSSParams;
  TValidationSettings FValidationSettings;
  TPAdESChainValidator FChainValidator;
  std::vector<std::string> FValidationLog;
  // Addresses whose download failed in this run; cleared with the log.
  std::set<std::string> FFailedUrls;

  // Verification.
  // The value without its padding; raises as LoadCustomSignatureProps and ValidateHash say.
  std::string LoadCMS() const;
  void LoadTimestamp();
  bool ValidateDocumentTimestamp(std::string_view token, std::string_view digest);
  bool CheckSigningCertificate(const TCMSVerifier& verifier) const;
  void ExtractTimestamps(const TCMSVerifier& verifier, std::string_view cms);
  void ExtractRevocationInfo(const TCMSVerifier& verifier, std::string_view cms);
  void ValidateChain(const std::string& certificateDER, const std::vector<std::string>& carried);
  bool FDeepValidation = true;
  TSBCMSAdvancedSignatureValidity FValidationDetails = casvUnknown;
  std::string FValidationMessage;
  TPAdESChainStatus FChainStatus = TPAdESChainStatus::Unchecked;
  std::string FChainMessage;
  std::vector<TTimestampInfo> FTimestampInfos;
  int32_t FRejectedTimestamps = 0;
  // The loaded document time stamp, or the signer of the last checked value.
  TTimestampInfo FDocTimestamp;
  std::unique_ptr<TElX509Certificate> FVerifiedSigner;
};

// Registers the handler class; nothing when a handler of the same name is registered.
// Register it after the public-key handler: the first registered class answers a
// /SubFilter both serve (adbe.pkcs7.detached, adbe.pkcs7.sha1).
void RegisterPAdESSecurityHandler();

}  // namespace tessolde
