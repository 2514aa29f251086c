#pragma once
// The signer engine: one run takes the input, opens it (decrypting it when it is
// encrypted), adds one signature (a new field or an empty one) with the settings of
// CPDFSignature, attaches a PAdES handler set up for the chosen level and closes the
// document with saving, which writes the incremental update and signs it; only then is
// the result written to the output. Settings, certificates and the signature settings
// persist from one run to the next; nothing of a run's document does.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/document.h"
#include "platform/tsp_http.h"
#include "platform/validation.h"
#include "signing/decryption_processor.h"
#include "signing/external_crypto.h"
#include "signing/signature_settings.h"

namespace tessolde {

class TElX509Certificate;
class TElMemoryCertStorage;
class TElPDFAdvancedPublicKeySecurityHandler;
class TElPDFPublicKeyRevocationInfo;
class TCMSSigner;
class TElPDFSignature;
struct TSigningState;
class TElPDFSignatureWidgetProps;

enum TsbxPDFSignatureLevels { pslLegacy = 0, pslBES = 1, pslEPES = 2, pslLTV = 3, pslDocumentTimestamp = 4 };

enum TsbxRevocationCheckKinds {
  crcNone = 0,
  crcAuto = 1,
  crcAllCRL = 2,
  crcAllOCSP = 3,
  crcAllCRLAndOCSP = 4,
  crcAnyCRL = 5,
  crcAnyOCSP = 6,
  crcAnyCRLOrOCSP = 7,
  crcAnyOCSPOrCRL = 8,
};

// The platform's chain validities and the reason bits the settings report.
enum TCertificateValidity { cvOk = 0, cvSelfSigned = 1, cvInvalid = 2, cvStorageError = 3, cvChainUnvalidated = 4 };

// Lists of encoded items (CRLs, OCSP responses) shared with the component's live views.
using TEncodedList = std::vector<std::string>;

// Connection settings of the time-stamp and revocation traffic.
struct TProxySettings {
  std::string Address;  // "http://host:port"; empty for a direct connection
};
struct TSocketSettings {
  int32_t ConnectTimeout = 10;  // seconds
  int32_t Timeout = 30;         // seconds, the whole exchange
};
struct TTLSSettings {
  // Server certificates are checked (the verdict OnTLSCertValidate starts from).
  bool AutoValidateCertificates = true;
};

// Chain-validation, revocation and network settings of the engine.
class CCertValidatorSettings {
 public:
  CCertValidatorSettings();

  int32_t GracePeriod = 0;  // seconds
  TsbxRevocationCheckKinds RevocationCheck = crcAuto;
  bool OfflineMode = false;
  bool ForceCompleteChainValidation = false;
  bool IgnoreChainValidationErrors = false;
  bool TolerateMinorChainIssues = false;
  bool UseSystemCertificates = true;
  bool IgnoreSystemTrust = false;
  bool UseMicrosoftCTL = false;  // no such list here: stored only

  std::shared_ptr<TElMemoryCertStorage> TrustedCertificates, KnownCertificates, BlockedCertificates;
  std::shared_ptr<TEncodedList> KnownCRLs, KnownOCSPs;
  std::shared_ptr<TElMemoryCertStorage> TLSClientChain, TLSServerChain;
  std::shared_ptr<TProxySettings> Proxy;
  std::shared_ptr<TSocketSettings> SocketSettings;
  std::shared_ptr<TTLSSettings> TLSSettings;

  // Results of the last TLS connection.
  std::string TLSChainValidationDetails;
  int32_t TLSChainValidationResult = cvChainUnvalidated;
  bool TLSClientAuthRequested = false;
  std::string TLSValidationLog;

  // Decides on a server certificate, starting from the verifier's verdict.
  std::function<void(const std::string& host, const std::string& ip, bool& accept)> OnTLSCertValidate;

  // The chain validator's settings for one validation.
  void ApplyCertValidatorSettings(TValidationSettings& settings);
  // The settings of the time-stamp client's connections.
  void ApplyHTTPClientSettings(TElHTTPTSPClient& client);
  // "GracePeriod", "ForceCompleteChainValidation", "TolerateMinorChainIssues",
  // "UseSystemCertificates", "IgnoreSystemTrust", "UseMicrosoftCTL", and the read-only
  // TLS results. False when the name is not one of them.
  bool GetConfig(const std::string& name, std::string& value) const;
  bool SetConfig(const std::string& name, const std::string& value);

 private:
  // The connection settings of downloads and time-stamp requests, with the TLS hook.
  THttpSettings HttpSettings();
};

// What the engine tells its owner.
class IPdfsignerEvents {
 public:
  virtual ~IPdfsignerEvents() = default;
  virtual void FireError(int32_t errorCode, const std::string& description) = 0;
  virtual void FireDecryptionInfoNeeded(bool& cancelDecryption) = 0;
  virtual void FireRecipientFound(const std::string& issuerRDN, const std::string& serialNumber,
                                  const std::string& subjectKeyID, bool certFound) = 0;
  virtual void FireExternalSign(const std::string& operationId, const std::string& hashAlgorithm,
                                const std::string& pars, const std::string& data, std::string& signedData) = 0;
  virtual void FireExternalDecrypt(const std::string& operationId, const std::string& algorithm,
                                   const std::string& pars, const std::string& encryptedData, std::string& data) = 0;
  virtual void FireNotification(const std::string& eventID, const std::string& eventParam) = 0;
  virtual void FireTLSCertValidate(const std::string& serverHostname, const std::string& serverIP, bool& accept) = 0;
  // The engine's named points ("PDFSigner.BeforeSign.PDFDocument", ...); obj holds a
  // pointer to the object named (TElPDFDocument*, TElPDFSignature*, ...).
  virtual void FireSupercoreIntercept(int32_t opId, const std::string& id, const std::any& obj) = 0;
};

class CPDFSigner : public CPDFCustomDecryptionProcessor {
 public:
  // sink may be null (no events).
  explicit CPDFSigner(IPdfsignerEvents* sink = nullptr);
  ~CPDFSigner() override;

  // One signing run. Failures: CoreException with the texts and codes of the source.
  // A time-stamp token that outgrows the room reserved for it (an authority whose tokens
  // grew) makes the run sign once more from the input, reserving by that token (the
  // run's events and the signing key serve again); only a second overflow fails, and a
  // failed attempt writes nothing.
  void Do_Sign();
  // A signing run whose signature value comes from the external-sign event
  // (ExternalCrypto().Method says which value). The value is checked before it is
  // embedded: a PKCS#1 value against the signing certificate's key, a CMS against the
  // document's digest.
  void Do_SignExternal();
  // First phase of a distributed signature: writes the document with a pre-signature in
  // its /Contents window and returns the state (signing_state.h) the remote party
  // answers.
  std::string Do_SignAsyncBegin();
  // Second phase: completes, in the first phase's document (the input), the signature
  // the reply answers, after checking the reply against the document.
  void Do_SignAsyncEnd(const std::string& asyncReply);
  // The LTV update of the signature at FieldIndex, with a document time stamp in the
  // same run when a time-stamp server is set (signed once more, as Do_Sign does, when
  // its token outgrows its room).
  void Do_Update();
  // The caller's data carried by a distributed-signing state.
  std::string Do_ExtractAsyncData(const std::string& asyncReply);
  CExternalCrypto& ExternalCrypto() { return FExternalCrypto; }

  // ---- certificates ----
  const std::shared_ptr<TElX509Certificate>& SigningCertificate() const { return FSigningCertificate; }
  // Keeps a copy (its private key included); null clears it.
  void SetSigningCertificate(const TElX509Certificate* certificate);
  // The further certificates sent with the signature; null after null was set.
  std::shared_ptr<TElMemoryCertStorage> SigningChain() const { return FSigningChainReported ? FSigningChain : nullptr; }
  void SetSigningChain(const TElMemoryCertStorage* chain);

  // ---- settings ----
  const std::shared_ptr<CPDFSignature>& Signature() const { return FSignature; }
  // Copies the settings into the engine's own.
  void SetSignature(const CPDFSignature& settings) { FSignature->Assign(settings); }
  CCertValidatorSettings& ValidatorSettings() { return FValidatorSettings; }
  const std::string& TimestampServer() const { return FTimestampServer; }
  void SetTimestampServer(std::string url) { FTimestampServer = std::move(url); }
  bool IncludeKnownRevocationInfoToSignature() const { return FIncludeKnownRevocationInfoToSignature; }
  void SetIncludeKnownRevocationInfoToSignature(bool value) { FIncludeKnownRevocationInfoToSignature = value; }
  bool DeepValidation() const { return FDeepValidation; }
  void SetDeepValidation(bool value) { FDeepValidation = value; }
  bool AutoCollectRevocationInfo() const { return FAutoCollectRevocationInfo; }
  void SetAutoCollectRevocationInfo(bool value) { FAutoCollectRevocationInfo = value; }
  bool IncludeRevocationInfoToAdbeAttribute() const { return FIncludeRevocationInfoToAdbeAttribute; }
  void SetIncludeRevocationInfoToAdbeAttribute(bool value) { FIncludeRevocationInfoToAdbeAttribute = value; }
  int32_t SignatureSizeEstimationStrategy() const { return FSignatureSizeEstimationStrategy; }
  // 0 to 3; CoreException 0x100004 "Unsupported signature size estimation strategy".
  void SetSignatureSizeEstimationStrategy(int32_t value);
  int32_t PredefinedSignatureSize() const { return FPredefinedSignatureSize; }
  void SetPredefinedSignatureSize(int32_t value) { FPredefinedSignatureSize = value; }
  int32_t ExtraSpace() const { return FExtraSpace; }
  void SetExtraSpace(int32_t value) { FExtraSpace = value; }
  bool IgnoreTimestampFailure() const { return FIgnoreTimestampFailure; }
  void SetIgnoreTimestampFailure(bool value) { FIgnoreTimestampFailure = value; }
  bool UsePSS() const { return FUsePSS; }
  void SetUsePSS(bool value) { FUsePSS = value; }
  const std::string& Profile() const { return FProfile; }
  void SetProfile(std::string value) { FProfile = std::move(value); }
  int32_t FieldIndex() const { return FFieldIndex; }
  void SetFieldIndex(int32_t value) { FFieldIndex = value; }
  bool OfflineMode() const { return FOfflineMode; }
  void SetOfflineMode(bool value) { FOfflineMode = value; }
  // The empty signature field to sign into; -1 adds a new field.
  int32_t EmptyFieldIndex() const { return FEmptyFieldIndex; }
  void SetEmptyFieldIndex(int32_t value) { FEmptyFieldIndex = value; }
  // The full name of an empty field to sign into, looked up in each run.
  const std::string& EmptyFullFieldName() const { return FEmptyFullFieldName; }
  void SetEmptyFullFieldName(std::string value) { FEmptyFullFieldName = std::move(value); }
  std::string ClaimedSigningTime() const { return FSignature->ClaimedSigningTime(); }
  void SetClaimedSigningTime(const std::string& value) { FSignature->SetClaimedSigningTime(value); }
  std::string ValidationLog() const { return FSignature->ValidationLog(); }
  // What the last run's output changed in the input besides the signature: the input was
  // rewritten in full for repairs (TElPDFDocument::RewrittenForRepairs), or its trailer's
  // malformed /Encrypt was left out (TElPDFDocument::InputEncryptMalformed).
  bool InputRewrittenForRepairs() const { return FInputRewrittenForRepairs; }
  bool InputEncryptMalformed() const { return FInputEncryptMalformed; }
  // What the last run read by a repair (TElPDFDocument::RepairNotes: the file's, then the document's),
  // one line each.
  const std::vector<std::string>& InputRepairNotes() const { return FInputRepairNotes; }
  bool IgnoreChainValidationErrors() const { return FValidatorSettings.IgnoreChainValidationErrors; }
  void SetIgnoreChainValidationErrors(bool value) { FValidatorSettings.IgnoreChainValidationErrors = value; }
  TsbxRevocationCheckKinds RevocationCheck() const { return FValidatorSettings.RevocationCheck; }
  void SetRevocationCheck(TsbxRevocationCheckKinds value) { FValidatorSettings.RevocationCheck = value; }

  // Configuration keys: the validator settings', the signer's own, the decryption
  // processor's (reading) and the processor base's.
  std::string GetConfigProperty(const std::string& name) override;
  void SetConfigProperty(const std::string& name, const std::string& value) override;

  // Events of the decryption layer, passed to the sink.
  void FireDecryptionInfoNeeded(bool& cancelDecryption) override;
  void FireRecipientFound(const std::string& issuerRDN, const std::string& serialNumber,
                          const std::string& subjectKeyID, bool certFound) override;

 private:
  std::string InternalSign(bool external, bool async);
  // One attempt of InternalSign: minimumTokenSize is the room the estimate gives a
  // time-stamp token at least; outgrownTokenSize is set to what the token received needs
  // when it did not fit (0 otherwise).
  std::string SignAttempt(bool external, bool async, int32_t level, int64_t minimumTokenSize,
                          int64_t& outgrownTokenSize);
  void UpdateAttempt(int64_t minimumTokenSize, int64_t& outgrownTokenSize);
  // Calls attempt, and once more when it failed only because its time-stamp token
  // outgrew the window: the token's size is known then, and the failed attempt wrote
  // nothing.
  static void RetryForLargerToken(const std::function<void(int64_t minimum, int64_t& outgrown)>& attempt);
  void OpenPDFDocument();
  void ClosePDFDocument(bool save);
  // External and distributed signing: the handler signs through the event or captures
  // what the remote party is to sign (signer_external.cpp).
  void SetUpRemoteSigning(TElPDFAdvancedPublicKeySecurityHandler& handler);
  std::string FireExternalSign(TElPDFAdvancedPublicKeySecurityHandler* handler, const std::string& buffer);
  // The first phase's parameters from ExternalCrypto; 0x100002 "Unsupported async sign
  // method" for a method other than PKCS#1 and PKCS#7.
  TElDCParameters AsyncParameters() const;
  // The first phase's state as the request text.
  std::string BuildAsyncRequest();
  // Checks an external value before it is embedded.
  void CheckExternalValue(TElPDFAdvancedPublicKeySecurityHandler& handler, const std::string& data,
                          const std::string& value);
  // The second phase's work on the first phase's document in memory, through a document
  // and a handler of its own.
  void CompleteAsync(const TSigningState& state, TStream& file);
  // The TrueType font of FontDir/FontName for the widget (signer_truetype.cpp).
  void AddConfiguredFont(TElPDFSignatureWidgetProps& widget, bool raiseVersion);
  void PrepareHandler(TElPDFAdvancedPublicKeySecurityHandler& handler, bool external);
  void CheckAndSetSignatureLevel(int32_t level, TElPDFAdvancedPublicKeySecurityHandler& handler);
  // The "SchemeParams" of a PSS signature, for the handler.
  void ApplyPSSSchemeParams(TElPDFAdvancedPublicKeySecurityHandler& handler, bool external);
  void CopyToLocalRevInfo(TElPDFPublicKeyRevocationInfo& revInfo);
  void ReleaseNativeCertificateCopies();
  void BeforeSign(TCMSSigner& cms);
  void Intercept(const std::string& id, const std::any& obj);
  bool CustomTextConfig(const std::string& name, const std::string* value, std::string& out);

  IPdfsignerEvents* FSink;
  CCertValidatorSettings FValidatorSettings;
  std::unique_ptr<TElHTTPTSPClient> FTSPClient;
  std::shared_ptr<TElX509Certificate> FSigningCertificate;
  std::shared_ptr<TElMemoryCertStorage> FSigningChain;
  bool FSigningChainReported = true;
  std::unique_ptr<TElMemoryCertStorage> FNativeCertificates;
  std::shared_ptr<CPDFSignature> FSignature;
  std::string FTimestampServer;
  bool FIncludeKnownRevocationInfoToSignature = false;
  bool FDeepValidation = true;
  bool FAutoCollectRevocationInfo = true;
  bool FIncludeRevocationInfoToAdbeAttribute = true;
  int32_t FSignatureSizeEstimationStrategy = 1;
  int32_t FPredefinedSignatureSize = 0;
  int32_t FExtraSpace = 0;
  bool FIgnoreTimestampFailure = false;
  bool FUsePSS = false;
  std::string FSchemeParams;
  std::string FProfile;
  int32_t FFieldIndex = 0;
  bool FOfflineMode = false;
  int32_t FEmptyFieldIndex = -1;
  std::string FEmptyFullFieldName;
  std::string FPolicyURI;
  std::string FPolicyUNOrganization;
  std::vector<int32_t> FPolicyUNNumbers;
  std::string FPolicyExplicitText;
  TSBPDFAssemblyOptions FAssemblyOptions{aoAcrobatFriendlyAcroForm};
  TSBPDFSignatureOptions FSignatureOptions;
  bool FUseLegacyVisualStyle = true;
  int32_t FTransparentColor = -1;
  int32_t FTransparentColorX = -1;
  int32_t FTransparentColorY = -1;
  int32_t FTransparentColorDelta = 0;
  int32_t FTextObjEncoding = 0;
  std::string FFontDir;
  std::string FFontName;
  bool FCollectRevInfoForTimestamps = false;

  std::unique_ptr<TElPDFDocument> FDocument;  // the current run's document
  CExternalCrypto FExternalCrypto;
  bool FAsyncRun = false;
  bool FInputRewrittenForRepairs = false;
  bool FInputEncryptMalformed = false;
  std::vector<std::string> FInputRepairNotes;
  // The first phase's parameters and the state its document returned.
  TElDCParameters FAsyncPars;
  std::unique_ptr<TElDCAsyncState> FAsyncState;
};

}  // namespace tessolde
