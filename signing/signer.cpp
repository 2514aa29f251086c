/*
 * Signs a PDF, or stamps it with a document timestamp, using settings kept in fields and in
 * properties addressed by name. InternalSign checks the certificate against the signature level
 * and starts SignAttempt, which opens the document, sets up a security handler and a signature
 * entry, and leaves the signing to the save in ClosePDFDocument. If the token outgrows the space
 * reserved for it, the whole attempt is run a second time with the larger size.
 * CCertValidatorSettings turns its trust, revocation and TLS fields into settings for the chain
 * validator and the time-stamp client, and collects what TLS servers showed. The callbacks
 * installed along the way hold plain pointers to the signer or its settings, so those objects must
 * stay in place while a handler, document or client can still call them.
 */
#include "signing/signer.h"

#include <algorithm>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "pdf/security/revocation_info.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/file.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/pades_handler.h"
#include "signing/registration.h"

namespace tessolde {

namespace {

// kBadProperty goes with values and names refused while a property is read or set; kBadArgument
// goes with settings that turn out to be missing or incompatible once a run has begun.
constexpr int32_t kBadArgument = 0x100002;
constexpr int32_t kNoPrivateKey = 0x100005;
constexpr int32_t kBadProperty = 0x100004;
constexpr int32_t kNotSupportedWithDC = 0x190000A;
constexpr int32_t kMaxCustomTexts = 10000;

using config::FormatBool;
using config::ParseBool;
using config::ParseInt;
using config::SameName;

// Keeps the storage order. A null storage gives an empty list, so callers need no check of their
// own.
std::vector<std::string> EncodingsOf(const TElMemoryCertStorage* storage) {
  std::vector<std::string> der;
  if (storage)
    for (int32_t i = 0; i < storage->Count(); ++i) der.push_back(storage->Certificates(i)->DER());
  return der;
}

}  // namespace

// ---- validator settings ------------------------------------------------------------------

CCertValidatorSettings::CCertValidatorSettings()
    : TrustedCertificates(std::make_shared<TElMemoryCertStorage>()),
      KnownCertificates(std::make_shared<TElMemoryCertStorage>()),
      BlockedCertificates(std::make_shared<TElMemoryCertStorage>()),
      KnownCRLs(std::make_shared<TEncodedList>()),
      KnownOCSPs(std::make_shared<TEncodedList>()),
      TLSClientChain(std::make_shared<TElMemoryCertStorage>()),
      TLSServerChain(std::make_shared<TElMemoryCertStorage>()),
      Proxy(std::make_shared<TProxySettings>()),
      SocketSettings(std::make_shared<TSocketSettings>()),
      TLSSettings(std::make_shared<TTLSSettings>()) {}

// Returns a new snapshot of the fields, so later changes to them do not reach a client already
// configured. The two callbacks are the exception: they capture this object and write their
// findings back into it, so it must outlive whoever holds the returned settings.
THttpSettings CCertValidatorSettings::HttpSettings() {
  THttpSettings http;
  // A timeout of zero or less is not copied, which leaves the default of THttpSettings in force.
  if (SocketSettings->ConnectTimeout > 0) http.connectTimeout = std::chrono::seconds(SocketSettings->ConnectTimeout);
  if (SocketSettings->Timeout > 0) http.timeout = std::chrono::seconds(SocketSettings->Timeout);
  http.proxy = Proxy->Address;
  http.tlsAnchorsDER = EncodingsOf(TrustedCertificates.get());
  // The client certificate is the first of TLSClientChain with a private key; the
  // others are its chain.
  for (int32_t i = 0; i < TLSClientChain->Count(); ++i) {
    const TElX509Certificate* cert = TLSClientChain->Certificates(i);
    // With a storage of a CA without a key, a certificate with a key and another with a key, the
    // second entry becomes the client certificate, and the first and third go to the chain. The
    // clone keeps the settings independent of the storage.
    if (!http.clientCertificate && cert->HasPrivateKey())
      http.clientCertificate = cert->Clone();
    else
      http.clientChainDER.push_back(cert->DER());
  }
  http.onClientCertificateRequested = [this] { TLSClientAuthRequested = true; };
  // The verifier's verdict stands unless the owner's handler decides otherwise; what the
  // server showed is kept for the caller to read.
  http.onServerCertificate = [this](const TTlsServerInfo& info, bool verdict) {
    // The chain, the result and the details describe the latest server checked, so they are
    // replaced here, while TLSValidationLog is appended to and keeps the earlier servers as well.
    TLSServerChain->Clear();
    for (const std::string& der : info.chainDER) {
      // A certificate that cannot be parsed is left out of the stored chain. The verdict was
      // reached before this point and does not change because of it.
      try {
        auto cert = std::make_unique<TElX509Certificate>();
        cert->LoadFromBuffer(der);
        TLSServerChain->Add(std::move(cert));
      } catch (...) {
        RethrowIfFatal();
      }
    }
    TLSChainValidationResult = verdict ? cvOk : cvInvalid;
    TLSClientAuthRequested = false;  // until this server asks
    TLSChainValidationDetails = info.verifyError;
    TLSValidationLog += info.host + ": " + (verdict ? std::string("certificate accepted") : info.verifyError) + "\r\n";
    // Without a handler the verifier's verdict is returned as it is. The result and the log are
    // written before the handler is asked, so they keep the verifier's opinion even where the
    // handler overrules it.
    bool accept = verdict;
    if (OnTLSCertValidate) OnTLSCertValidate(info.host, info.peerAddress, accept);
    return accept;
  };
  return http;
}

// Overwrites the fields of settings it knows from the current configuration, with offline as the
// one that is merged. PrepareHandler calls it for a validator the handler has prepared, before the
// event sink sees the result.
void CCertValidatorSettings::ApplyCertValidatorSettings(TValidationSettings& settings) {
  settings.trustAnchorsDER = EncodingsOf(TrustedCertificates.get());
  // IgnoreSystemTrust wins: with both flags set the system store is not used.
  settings.useSystemTrust = UseSystemCertificates && !IgnoreSystemTrust;
  // A validation that is already offline stays offline; this line can switch the mode on but not
  // off.
  settings.offline = settings.offline || OfflineMode;
  // A negative grace period counts as zero.
  settings.gracePeriod = std::max(GracePeriod, 0);
  settings.tolerateMinorIssues = TolerateMinorChainIssues;
  // The two source flags are derived by exclusion. crcAllCRL and crcAnyCRL give useOCSP false and
  // useCRL true, and the two OCSP modes give the reverse. crcNone leaves both flags true, so
  // checkRevocation is what turns the check off.
  settings.checkRevocation = RevocationCheck != crcNone;
  settings.useOCSP = RevocationCheck != crcAllCRL && RevocationCheck != crcAnyCRL;
  settings.useCRL = RevocationCheck != crcAllOCSP && RevocationCheck != crcAnyOCSP;
  settings.knownCertificatesDER = EncodingsOf(KnownCertificates.get());
  settings.knownCRLsDER = *KnownCRLs;
  settings.knownOCSPResponsesDER = *KnownOCSPs;
  settings.blockedCertificatesDER = EncodingsOf(BlockedCertificates.get());
  // Downloads made during validation use the same proxy, timeouts and TLS callbacks as the
  // time-stamp client, so the servers contacted there also end up in the TLS fields and the log.
  settings.fetch = HttpFetchFunction(HttpSettings());
}

// Prepares the time-stamp client with the network and trust settings in force now; SignAttempt
// calls it on each attempt that has a timestamp server, so changed settings take effect without a
// new client.
void CCertValidatorSettings::ApplyHTTPClientSettings(TElHTTPTSPClient& client) {
  THttpSettings http = HttpSettings();
  // SetHttpSettings hands over a complete set of settings, so the client's own size limit is
  // copied into it first; otherwise the limit from a fresh THttpSettings would take its place.
  http.maxSize = client.HttpSettings().maxSize;
  client.SetHttpSettings(http);
  client.SetUseSystemTrust(UseSystemCertificates && !IgnoreSystemTrust);
  // The authority's certificate chains to the anchors that serve every other chain.
  client.SetTrustAnchors(EncodingsOf(TrustedCertificates.get()));
}

// Returns false, with value untouched, for a name that is not handled here.
// CPDFSigner::GetConfigProperty relies on that to go on with its own names.
bool CCertValidatorSettings::GetConfig(const std::string& name, std::string& value) const {
  if (SameName(name, "GracePeriod"))
    value = std::to_string(GracePeriod);
  else if (SameName(name, "ForceCompleteChainValidation"))
    value = FormatBool(ForceCompleteChainValidation);
  else if (SameName(name, "TolerateMinorChainIssues"))
    value = FormatBool(TolerateMinorChainIssues);
  else if (SameName(name, "UseSystemCertificates"))
    value = FormatBool(UseSystemCertificates);
  else if (SameName(name, "IgnoreSystemTrust"))
    value = FormatBool(IgnoreSystemTrust);
  else if (SameName(name, "UseMicrosoftCTL"))
    value = FormatBool(UseMicrosoftCTL);
  else if (SameName(name, "TLSChainValidationDetails"))
    value = TLSChainValidationDetails;
  else if (SameName(name, "TLSChainValidationResult"))
    value = std::to_string(TLSChainValidationResult);
  else if (SameName(name, "TLSClientAuthRequested"))
    value = FormatBool(TLSClientAuthRequested);
  else if (SameName(name, "TLSValidationLog"))
    value = TLSValidationLog;
  else
    return false;
  return true;
}

// The TLS results that GetConfig can report are not accepted here, as the TLS callbacks produce
// them; for those names the answer is false and the caller looks further. The parsers receive the
// current value as their fallback.
bool CCertValidatorSettings::SetConfig(const std::string& name, const std::string& value) {
  if (SameName(name, "GracePeriod"))
    GracePeriod = ParseInt(value, GracePeriod);
  else if (SameName(name, "ForceCompleteChainValidation"))
    ForceCompleteChainValidation = ParseBool(value, ForceCompleteChainValidation);
  else if (SameName(name, "TolerateMinorChainIssues"))
    TolerateMinorChainIssues = ParseBool(value, TolerateMinorChainIssues);
  else if (SameName(name, "UseSystemCertificates"))
    UseSystemCertificates = ParseBool(value, UseSystemCertificates);
  else if (SameName(name, "IgnoreSystemTrust"))
    IgnoreSystemTrust = ParseBool(value, IgnoreSystemTrust);
  else if (SameName(name, "UseMicrosoftCTL"))
    UseMicrosoftCTL = ParseBool(value, UseMicrosoftCTL);
  else
    return false;
  return true;
}

// ---- the engine --------------------------------------------------------------------------

CPDFSigner::CPDFSigner(IPdfsignerEvents* sink)
    : FSink(sink),
      FTSPClient(std::make_unique<TElHTTPTSPClient>()),
      FSigningChain(std::make_shared<TElMemoryCertStorage>()),
      FNativeCertificates(std::make_unique<TElMemoryCertStorage>()),
      FSignature(std::make_shared<CPDFSignature>()) {
  EnsureSigningHandlersRegistered();
  // Forwards the TLS question to the event sink. The flag arrives holding the verifier's verdict,
  // so without a sink that verdict stands. The lambda captures this signer, which therefore must
  // not change its address.
  FValidatorSettings.OnTLSCertValidate = [this](const std::string& host, const std::string& ip, bool& accept) {
    if (FSink) FSink->FireTLSCertValidate(host, ip, accept);
  };
}

CPDFSigner::~CPDFSigner() = default;

// Stores a clone, so the caller may release its certificate right after the call. Null removes the
// current one, which InternalSign then rejects for a local signature other than a document
// timestamp.
void CPDFSigner::SetSigningCertificate(const TElX509Certificate* certificate) {
  FSigningCertificate = certificate ? std::shared_ptr<TElX509Certificate>(certificate->Clone()) : nullptr;
}

// Replaces the chain with clones of the given certificates; null leaves it empty.
// FSigningChainReported records that a chain was handed over, which is true even for one without
// certificates.
void CPDFSigner::SetSigningChain(const TElMemoryCertStorage* chain) {
  // Handing in the signer's own storage must not reach the Clear below, which would empty the
  // source before it is copied.
  if (chain == FSigningChain.get()) {
    FSigningChainReported = true;
    return;
  }
  FSigningChain->Clear();
  FSigningChainReported = chain != nullptr;
  if (chain)
    for (int32_t i = 0; i < chain->Count(); ++i) FSigningChain->Add(chain->Certificates(i)->Clone());
}

// The range is checked before the value is stored, so a refused value leaves the former strategy
// in place. SignAttempt later casts the number to the enumeration without another check.
void CPDFSigner::SetSignatureSizeEstimationStrategy(int32_t value) {
  if (value < psesBasic || value > psesPredefinedSize)
    throw CoreException::Direct("Unsupported signature size estimation strategy", kBadProperty);
  FSignatureSizeEstimationStrategy = value;
}

// Without a sink the flag keeps the value the caller gave it.
void CPDFSigner::FireDecryptionInfoNeeded(bool& cancelDecryption) {
  if (FSink) FSink->FireDecryptionInfoNeeded(cancelDecryption);
}

void CPDFSigner::FireRecipientFound(const std::string& issuerRDN, const std::string& serialNumber,
                                    const std::string& subjectKeyID, bool certFound) {
  if (FSink) FSink->FireRecipientFound(issuerRDN, serialNumber, subjectKeyID, certFound);
}

// The callers here wrap plain pointers to live objects such as the document and the handler. A
// sink can work on them during the event, but must not keep them after it.
void CPDFSigner::Intercept(const std::string& id, const std::any& obj) {
  if (FSink) FSink->FireSupercoreIntercept(0, id, obj);
}

void CPDFSigner::Do_Sign() {
  InternalSign(false, false);
}

// Returns the request for the second phase when async is set, and an empty string otherwise. With
// external or async the private key is held elsewhere, so no local key is demanded.
std::string CPDFSigner::InternalSign(bool external, bool async) {
  // Runs on success and on failure alike, so the copied certificates, which may carry the private
  // key, do not stay in FNativeCertificates after the run. By then SignAttempt has destroyed the
  // handler that pointed to that storage.
  struct TRelease {
    CPDFSigner& signer;
    ~TRelease() { signer.ReleaseNativeCertificateCopies(); }
  } release{*this};
  try {
    const int32_t level = FSignature->Level();
    // ClosePDFDocument reads FAsyncRun to choose between saving and starting the asynchronous
    // operation. State from an earlier run is dropped, so that a failed run cannot leave it
    // behind.
    FAsyncRun = async;
    FAsyncState.reset();
    // A document timestamp is signed by the timestamp server, so it needs no certificate or key
    // here.
    if (!external && !async && level != pslDocumentTimestamp) {
      if (!FSigningCertificate) throw CoreException::Direct("No signing certificate is provided", kBadArgument);
      if (!FSigningCertificate->HasPrivateKey())
        throw CoreException::Direct("The certificate does not have an associated private key", kNoPrivateKey);
    }
    // A document timestamp offers no signature for an outside party to compute, so the combination
    // is refused before a document is opened.
    if ((external || async) && level == pslDocumentTimestamp)
      throw CoreException::Direct("The signature type is not supported with DC", kNotSupportedWithDC);
    std::string result;
    RetryForLargerToken(
        [&](int64_t minimum, int64_t& outgrown) { result = SignAttempt(external, async, level, minimum, outgrown); });
    return result;
  } catch (const CoreException&) {
    // A CoreException already carries its own code and message and passes unchanged; other
    // standard exceptions are wrapped below so that callers have one type to handle.
    throw;
  } catch (const std::exception& e) {
    RethrowIfFatal();
    throw CoreException::Wrapped("Operation failed", e);
  }
}

// Calls attempt once with no minimum, and once more if it failed because the token did not fit. If
// the first call reports an outgrown size of 12000, the second gets 12000 as its minimum. The
// attempt must be repeatable from the start, which SignAttempt ensures by reopening the document.
void CPDFSigner::RetryForLargerToken(const std::function<void(int64_t minimum, int64_t& outgrown)>& attempt) {
  int64_t outgrown = 0;
  try {
    attempt(0, outgrown);
    return;
  } catch (const EElException& e) {
    // A retry needs both the specific error code and a reported size; without a size the second
    // attempt would reserve no more than the first.
    if (outgrown == 0 || e.ErrorCode() != SB_PDF_ERROR_SIGNATURE_SIZE_TOO_LARGE) throw;
  }
  // This call stands outside the try block, so a second failure goes straight to the caller and
  // there is no third attempt.
  int64_t again = 0;
  attempt(outgrown, again);
}

// Makes one complete pass from opening to closing. Errors in preparation and from event handlers
// are held back until the document is closed, then rethrown. If the save fails, outgrownTokenSize
// receives the size that RetryForLargerToken needs.
std::string CPDFSigner::SignAttempt(bool external, bool async, int32_t level, int64_t minimumTokenSize,
                                    int64_t& outgrownTokenSize) {
  ClearOutputBytes();
  OpenPDFDocument();

  // The entry keeps a plain pointer to this handler. As a local object it lives until the function
  // returns, which is after ClosePDFDocument has destroyed the document.
  auto handler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
  bool success = false;
  std::exception_ptr preparation;
  TElPDFSignature* entry = nullptr;
  try {
    DecryptDocumentIfEncrypted();
    if (FSink) FSink->FireNotification("DocumentLoaded", "");
    handler->Initialize();
    PrepareHandler(*handler, external);
    if (async) FAsyncPars = AsyncParameters();

    // The empty field to sign into, found by its full name in this document only.
    int32_t emptyIndex = FEmptyFieldIndex;
    // The first field whose full name matches wins. Without a match the configured
    // FEmptyFieldIndex stays in force, and the local copy keeps the found index from leaking into
    // the next run.
    if (!FEmptyFullFieldName.empty()) {
      const std::u16string wanted = Utf8ToUtf16(FEmptyFullFieldName);
      for (int32_t i = 0; i < FDocument->EmptySignatureFieldCount(); ++i)
        if (FDocument->EmptySignatureFields(i)->FullFieldName() == wanted) {
          emptyIndex = i;
          break;
        }
    }
    // A negative index means that no existing field was chosen, so a new one is added.
    const int32_t index = emptyIndex < 0 ? FDocument->AddSignature() : FDocument->AddSignature(emptyIndex);
    entry = FDocument->Signatures(index);
    entry->SetHandler(handler.get());

    FSignature->AssignToSignature(*entry, *FDocument);
    TElPDFSignatureWidgetProps& widget = *entry->WidgetProps();
    // When an existing field is signed and the size is automatic, the field's own width and height
    // are used, so the appearance fits the place laid out for it. An explicit size is left alone.
    if (emptyIndex >= 0 && widget.AutoSize) {
      const TElPDFSignatureInfo& field = *FDocument->EmptySignatureFields(emptyIndex);
      widget.Width = field.Width();
      widget.Height = field.Height();
      widget.AutoSize = false;
    }

    FDocument->SetAssemblyOptions(FAssemblyOptions);
    entry->Options = FSignatureOptions;
    entry->UseHexEncoding = FTextObjEncoding == 2;
    widget.UseLegacyVisualStyle = FUseLegacyVisualStyle;
    if (!FFontName.empty()) AddConfiguredFont(widget, true);

    handler->SetCustomName(FSignature->FilterName().empty() ? std::string("Adobe.PPKLite") : FSignature->FilterName());
    handler->SetOfflineMode(FOfflineMode);
    // This must come before ApplyPSSSchemeParams, which may replace the algorithm with the one
    // named in the scheme parameters.
    handler->SetHashAlgorithm(HashAlgorithmByName(FSignature->HashAlgorithm()));
    handler->SetUsePSS(FUsePSS);
    // The options are read, extended and written back, so those already set on the handler
    // survive.
    TSBPAdESOptions options = handler->PAdESOptions();
    options.Include(poUseSigningCertificateV2);
    handler->SetPAdESOptions(options);

    // The signing certificate goes in first, followed by its chain. The handler receives a plain
    // pointer to this member storage, which must therefore stay filled until the document is
    // closed; InternalSign empties it at the end of the run.
    FNativeCertificates->Clear();
    if (FSigningCertificate) FNativeCertificates->Add(FSigningCertificate->Clone());
    for (int32_t i = 0; i < FSigningChain->Count(); ++i) FNativeCertificates->Add(*FSigningChain->Certificates(i));
    handler->SetCertStorage(FNativeCertificates.get());
    // Both remote modes leave the signature to another party, so either one brings the limits on
    // salt and MGF hash into play.
    if (FUsePSS && FNativeCertificates->Count() > 0) ApplyPSSSchemeParams(*handler, external || async);

    // Missing settings for the level are reported by an exception. Being inside the try block, it
    // still leads to the document being closed unsaved.
    CheckAndSetSignatureLevel(level, *handler);

    if (FTimestampServer.empty()) {
      handler->SetTSPClient(nullptr);
    } else {
      // The client is a member and is reused between runs, so its address and settings are
      // refreshed before the handler gets it.
      FTSPClient->SetURL(FTimestampServer);
      FValidatorSettings.ApplyHTTPClientSettings(*FTSPClient);
      handler->SetTSPClient(FTSPClient.get());
    }

    if (FIncludeKnownRevocationInfoToSignature) CopyToLocalRevInfo(handler->CustomRevocationInfo());
    handler->SetIncludeRevocationInfoToAdbeAttribute(FIncludeRevocationInfoToAdbeAttribute);
    handler->SetAutoCollectRevocationInfo(FAutoCollectRevocationInfo);
    handler->SetIgnoreChainValidationErrors(FValidatorSettings.IgnoreChainValidationErrors);
    handler->SetDeepValidation(FDeepValidation);
    // An LTV signature needs validation data for the complete chain, so this level overrides a
    // configured false.
    handler->SetForceCompleteChainValidation(level == pslLTV ? true : FValidatorSettings.ForceCompleteChainValidation);
    handler->SetSignatureSizeEstimationStrategy(
        static_cast<TSBPAdESSignatureSizeEstimationStrategy>(FSignatureSizeEstimationStrategy));
    handler->SetPredefinedSignatureSize(FPredefinedSignatureSize);
    handler->SetIgnoreTimestampFailure(FIgnoreTimestampFailure);
    handler->SetCollectRevInfoForTimestamps(FCollectRevInfoForTimestamps);
    // Zero on the first attempt; on the second it is the size that the token needed last time.
    handler->SetMinimumTokenSize(minimumTokenSize);
    entry->ExtraSpace = FExtraSpace;
    if (async) {
      // The time stamp is the second phase's, over the value the party returns: the
      // first phase only reserves room for it.
      handler->SetTSPClient(nullptr);
      // The estimate is added to the space set just above: with FExtraSpace at 1000 and an
      // estimate of 8000, the entry gets 9000.
      if (!FTimestampServer.empty()) entry->ExtraSpace += FTSPClient->EstimatedTokenSize();
    }
    success = true;
  } catch (const std::exception& e) {
    RethrowIfFatal();
    // Kept rather than thrown, because the document and its streams are still open and have to be
    // closed first.
    preparation = std::make_exception_ptr(CoreException::Wrapped("", e));
  }
  // A handler that throws here ends the run like a failed preparation: the document is
  // closed without saving, so that no output and no temporary file outlive the run.
  std::exception_ptr interception;
  if (success) {
    try {
      Intercept("PDFSigner.BeforeSign.PdfSignature", entry);
      Intercept("PDFSigner.BeforeSign.SecurityHandler", handler.get());
      Intercept("PDFSigner.BeforeSign.PDFDocument", FDocument.get());
    } catch (...) {
      // Event handlers are outside code and may throw something that is not a std::exception, so
      // the exception is stored whatever its type and later rethrown unchanged.
      interception = std::current_exception();
      success = false;
    }
  }
  // What the handler let pass (an ignored chain or time-stamp failure) joins the log.
  struct TCarryLog {
    // The destructor copies the log on normal return and when closing throws, and includes lines
    // written during signing. It is declared after the handler, so it runs while the handler still
    // exists.
    CPDFSigner& signer;
    TElPDFAdvancedPublicKeySecurityHandler& handler;
    ~TCarryLog() {
      for (const std::string& line : handler.ValidationLog()) signer.FSignature->AppendValidationLog(line + "\r\n");
    }
  } carry{*this, *handler};
  try {
    ClosePDFDocument(success);
  } catch (...) {
    // The size is known to the handler alone, which is destroyed when this exception leaves the
    // function, so it is passed out first.
    outgrownTokenSize = handler->OutgrownTokenSize();
    throw;
  }
  // Reached if closing raised no error; an error from closing is thrown in place of these. The two
  // stored exceptions exclude each other, since the events run only after a successful
  // preparation.
  if (preparation) std::rethrow_exception(preparation);
  if (interception) std::rethrow_exception(interception);
  return async ? BuildAsyncRequest() : std::string();
}

// Clears the results of the previous run and leaves FDocument open on the input and output
// streams. If loading fails, the document, streams and decryption certificates are released before
// the error is thrown, so the caller has nothing to close.
void CPDFSigner::OpenPDFDocument() {
  FSignature->ResetValidationResults();
  FInputRewrittenForRepairs = FInputEncryptMalformed = false;
  FInputRepairNotes.clear();
  OpenPDFStreamForModifying();
  try {
    FDocument = std::make_unique<TElPDFDocument>();
    // A second, non-owning pointer to the same document; it has to be set to null wherever
    // FDocument is released.
    FPDFDocument = FDocument.get();
    FDocument->SetDecryptionMode(dmSign);
    FDocument->SetOwnActivatedSecurityHandlers(true);
    FDocument->SetAdobe8Compatibility(false);
    // Both callbacks must be in place before Open, which may already need decryption data or a
    // temporary stream.
    FDocument->OnDecryptionInfoNeeded = [this](TElPDFDocument*) { DecryptionInfoNeededCallback(); };
    FDocument->OnCreateTemporaryStream = [this](TElPDFDocument*, TStream*& stream, bool& freeOnFinish) {
      CreateTemporaryStream(stream, freeOnFinish);
    };
    Intercept("PDFSigner.BeforeOpenDocument.PDFDocument", FDocument.get());
    FDocument->Open(PDFSource(), PDFDestination());
    Intercept("PDFSigner.AfterOpenDocument.PDFDocument", FDocument.get());
  } catch (const std::exception& e) {
    RethrowIfFatal();
    // The error is captured first and thrown after the cleanup. The document is destroyed before
    // its streams are closed, because it still refers to them.
    const CoreException failure = CoreException::Wrapped("Failed to load the file", e);
    FPDFDocument = nullptr;
    FDocument.reset();
    ClosePDFStreamForModifying(false);
    FreeDecryptionCertStorage();
    throw failure;
  }
}

// Finishes the run, saving if asked to, and releases what the run used. A failure in one step does
// not skip the later ones; the first one recorded is thrown at the end.
void CPDFSigner::ClosePDFDocument(bool save) {
  std::exception_ptr failure;
  try {
    // In an asynchronous run the first phase ends here: the document is prepared and its state
    // kept in FAsyncState for the request, instead of being completed by Close.
    if (save && FAsyncRun) {
      FAsyncState = FDocument->InitiateAsyncOperation(&FAsyncPars, FExternalCrypto.Data);
    } else {
      FDocument->Close(save);
    }
    if (save) {
      // Has to be read now, as these notes belong to the document object destroyed below.
      FInputRewrittenForRepairs = FDocument->RewrittenForRepairs();
      FInputEncryptMalformed = FDocument->InputEncryptMalformed();
      FInputRepairNotes = FDocument->RepairNotes();
    }
  } catch (const std::exception& e) {
    RethrowIfFatal();
    failure = std::make_exception_ptr(CoreException::Wrapped("Failed to sign the file", e));
    // After a failed save the streams are closed as for an abandoned run, so an incomplete result
    // is not kept as output.
    save = false;
  }
  // The document goes first: its streams may be the run's temporary files.
  FPDFDocument = nullptr;
  try {
    FDocument.reset();
  } catch (...) {
    // An error while destroying the document is dropped, because the streams and temporary files
    // still have to be released and an earlier failure matters more.
    RethrowIfFatal();
  }
  try {
    ClosePDFStreamForModifying(save);
  } catch (...) {
    // An error from the streams is reported only if saving had not already failed, as it may be a
    // mere consequence.
    if (!failure) failure = std::current_exception();
  }
  FreeDecryptionCertStorage();
  DeleteTemporaryFiles();
  if (failure) std::rethrow_exception(failure);
}

// Installs the callbacks through which the handler asks for validator settings and reports on
// chains. SignAttempt calls it before the handler is attached to an entry, so they are ready when
// signing starts.
void CPDFSigner::PrepareHandler(TElPDFAdvancedPublicKeySecurityHandler& handler, bool external) {
  if (external) SetUpRemoteSigning(handler);
  handler.OnCertValidatorPrepared = [this](TElPDFAdvancedPublicKeySecurityHandler&, TValidationSettings& settings,
                                           const TElX509Certificate& cert) {
    // The configured settings are applied before the events, so changes a sink makes through the
    // pointer are kept for the validation.
    FValidatorSettings.ApplyCertValidatorSettings(settings);
    Intercept("PDFSigner.AfterCertValidatorPrepared.CertValidator", &settings);
    Intercept("PDFSigner.AfterCertValidatorPrepared.Certificate", &cert);
  };
  handler.OnCertValidatorFinished = [this](TElPDFAdvancedPublicKeySecurityHandler&, const TElX509Certificate& cert,
                                           const TPAdESValidationOutcome& outcome) {
    Intercept("PDFSigner.BeforCertValidatorFinished.CertValidator", &outcome);
    Intercept("PDFSigner.BeforCertValidatorFinished.Certificate", &cert);
    // The subject serves the log line alone. If it cannot be read it stays empty, and the outcome
    // is still recorded.
    std::string subject;
    try {
      subject = cert.SubjectName();
    } catch (...) {
      RethrowIfFatal();
    }
    FSignature->AppendValidationLog("Chain of " + subject + ": " +
                                    (outcome.valid ? std::string("valid") : "not valid (" + outcome.reason + ")") +
                                    "\r\n");
    // The order decides between overlapping flags: a chain that is both self-signed and
    // undetermined is recorded as cvSelfSigned. Reasons are passed on for a chain that is not
    // valid; a valid one gets 0.
    const int32_t validity = outcome.valid          ? cvOk
                             : outcome.selfSigned   ? cvSelfSigned
                             : outcome.undetermined ? cvChainUnvalidated
                                                    : cvInvalid;
    FSignature->SetChainValidation(validity, outcome.valid ? 0 : outcome.reasons);
  };
}

// Applies the PSS parameters from the FSchemeParams text. A hash named there replaces the one
// already set on the handler, and a hash of 0 means that none was named, so the earlier choice
// remains.
void CPDFSigner::ApplyPSSSchemeParams(TElPDFAdvancedPublicKeySecurityHandler& handler, bool external) {
  const TPSSSchemeParams params = CPDFUtils::PSSSchemeParamsFromString(FSchemeParams);
  // An external party signs with the default salt and MGF1 and is told nothing else.
  if (external && !params.pss.IsDefault())
    throw CoreException::Direct("SchemeParams with a salt length or MGF hash are not supported with external signing",
                                kBadArgument);
  // The PSS hash is the signature's: the CMS names one digest algorithm for both.
  if (params.hashAlgorithm != 0) handler.SetHashAlgorithm(params.hashAlgorithm);
  handler.SetPSSParams(params.pss);
}

// Checks that the settings a level depends on are present and tells the handler which kind of
// signature to make. BES, EPES and LTV share pastEnhanced; what sets them apart is the policy, the
// time stamp and the validation options.
void CPDFSigner::CheckAndSetSignatureLevel(int32_t level, TElPDFAdvancedPublicKeySecurityHandler& handler) {
  const auto require = [](bool condition, const char* message) {
    if (!condition) throw CoreException::Direct(message, kBadArgument);
  };
  // An identifier alone is not enough for a policy; the hash and the algorithm it was made with
  // are required along with it.
  const auto requirePolicy = [&] {
    require(!FSignature->PolicyID().empty(), "PolicyID is required to create an EPES signature");
    require(!FSignature->PolicyHashAlgorithm().empty(), "PolicyHashAlgorithm is required to create an EPES signature");
    require(!FSignature->PolicyHash().empty(), "PolicyHash is required to create an EPES signature");
  };
  // Starting without a policy means that one configured alongside pslBES, for instance, is not
  // written: the block at the end sets it for EPES and LTV only.
  handler.ClearSignaturePolicy();
  switch (level) {
    case pslBES:
      handler.SetPAdESSignatureType(pastEnhanced);
      break;
    case pslEPES:
      requirePolicy();
      handler.SetPAdESSignatureType(pastEnhanced);
      handler.OnBeforeSign = [this](TElPDFAdvancedPublicKeySecurityHandler&, TCMSSigner& cms) { BeforeSign(cms); };
      break;
    case pslLTV:
      // LTV depends on collected validation data and on a time stamp, so both settings are
      // demanded before signing begins.
      require(FDeepValidation, "DeepValidation must be switched on when creating LTV signatures");
      require(!FTimestampServer.empty(), "No timestamp server specified");
      // A policy named for an LTV signature is checked as for EPES: never written half.
      if (!FSignature->PolicyID().empty()) requirePolicy();
      handler.SetPAdESSignatureType(pastEnhanced);
      handler.OnBeforeSign = [this](TElPDFAdvancedPublicKeySecurityHandler&, TCMSSigner& cms) { BeforeSign(cms); };
      break;
    case pslDocumentTimestamp:
      require(!FTimestampServer.empty(), "No timestamp server specified");
      handler.SetPAdESSignatureType(pastDocumentTimestamp);
      break;
    default:  // pslLegacy and unknown levels
      handler.SetPAdESSignatureType(pastBasic);
      break;
  }
  // The handler writes the policy attribute itself, from what the callback gives it; it
  // is set here so that the size estimate counts it.
  if ((level == pslEPES || level == pslLTV) && !FSignature->PolicyID().empty()) {
    TPAdESSignaturePolicy policy;
    policy.oid = FSignature->PolicyID();
    policy.hashAlgorithm = HashAlgorithmByName(FSignature->PolicyHashAlgorithm());
    // An algorithm name that is not recognised yields None, and the run stops rather than write a
    // policy with an unidentified hash.
    if (policy.hashAlgorithm == algorithm::None)
      throw CoreException::Direct("Unsupported policy hash algorithm " + FSignature->PolicyHashAlgorithm(),
                                  kBadArgument);
    policy.hash = FSignature->PolicyHashBytes();
    policy.uri = FPolicyURI;
    policy.noticeOrganization = FPolicyUNOrganization;
    policy.noticeNumbers = FPolicyUNNumbers;
    policy.explicitText = FPolicyExplicitText;
    handler.SetSignaturePolicy(policy);
  }
}

void CPDFSigner::BeforeSign(TCMSSigner&) {
  // The policy attribute is the handler's (set in CheckAndSetSignatureLevel); nothing
  // else is added to the CMS here.
}

// Replaces the content of revInfo with the certificates, CRLs and OCSP responses supplied by the
// caller. SignAttempt uses it when known revocation information is to be included in the
// signature.
void CPDFSigner::CopyToLocalRevInfo(TElPDFPublicKeyRevocationInfo& revInfo) {
  revInfo.Clear();
  for (int32_t i = 0; i < FValidatorSettings.KnownCertificates->Count(); ++i)
    revInfo.Certificates().Add(*FValidatorSettings.KnownCertificates->Certificates(i));
  for (const std::string& crl : *FValidatorSettings.KnownCRLs) {
    // The entry has to exist before it can be loaded. If the CRL cannot be parsed the entry is
    // removed again, so no empty one remains, and the next CRL is tried.
    const int32_t index = revInfo.AddCRL();
    try {
      revInfo.GetCRL(index)->LoadFromBuffer(crl);
    } catch (...) {
      RethrowIfFatal();
      revInfo.RemoveCRL(index);
    }
  }
  // Responses are stored as the given bytes; unlike the CRLs they are not parsed at this point.
  for (const std::string& ocsp : *FValidatorSettings.KnownOCSPs)
    revInfo.SetOCSPResponse(revInfo.AddOCSPResponse(), ocsp);
}

void CPDFSigner::ReleaseNativeCertificateCopies() {
  FNativeCertificates->Clear();
}

// ---- configuration -----------------------------------------------------------------------

bool CPDFSigner::CustomTextConfig(const std::string& name, const std::string* value, std::string& out) {
  // Serves reading and writing: a null value means read into out, otherwise value is stored. It
  // returns false for names outside the CustomText group. Within the group a name is either
  // handled or ends in an exception, so it does not reach the lookups that follow.
  TElPDFSignatureWidgetTextList& texts = *FSignature->NativeSignature()->WidgetProps()->CustomText();
  if (SameName(name, "CustomTextCount")) {
    if (!value) {
      out = std::to_string(texts.Count());
      return true;
    }
    // A negative or unreadable count becomes 0 and removes the texts. Otherwise the list grows or
    // shrinks at its end: going from 5 to 3 deletes the last two, and the first three keep their
    // content.
    const int32_t count = std::max(0, ParseInt(*value, 0));
    // A widget holds a handful of texts; a count from outside never makes billions of them.
    if (count > kMaxCustomTexts) throw CoreException::Plain("Invalid value", kBadProperty);
    while (texts.Count() < count) texts.Add(u"", 1.0, 1.0, 7.0, 7.0);
    while (texts.Count() > count) texts.Delete(texts.Count() - 1);
    return true;
  }
  if (!config::StartsWithName(name, "CustomText")) return false;
  int32_t index = 0;
  std::string property;
  // The prefix CustomText has 10 characters; cutting them off leaves the part that holds the index
  // and the property name. An empty property name stands for the text itself.
  ParseArraysText(std::string_view(name).substr(10), texts.Count(), index, property);
  TElPDFSignatureWidgetText& text = *texts.TextData(index);
  if (property.empty() || SameName(property, "Text")) {
    if (value)
      text.Text = Utf8ToUtf16(*value);
    else
      out = Utf16ToUtf8(text.Text);
  } else if (SameName(property, "FontSizeX") || SameName(property, "FontX")) {
    if (value)
      text.FontSizeX = config::ParseReal(*value);
    else
      out = config::FormatReal(text.FontSizeX);
  } else if (SameName(property, "FontSizeY") || SameName(property, "FontY")) {
    if (value)
      text.FontSizeY = config::ParseReal(*value);
    else
      out = config::FormatReal(text.FontSizeY);
  } else if (SameName(property, "X")) {
    if (value)
      text.X = config::ParseReal(*value);
    else
      out = config::FormatReal(text.X);
  } else if (SameName(property, "Y")) {
    if (value)
      text.Y = config::ParseReal(*value);
    else
      out = config::FormatReal(text.Y);
  } else if (SameName(property, "FontResourceName") || SameName(property, "ResourceName")) {
    if (value)
      text.FontResourceName = *value;
    else
      out = text.FontResourceName;
  } else if (SameName(property, "CustomData") || SameName(property, "Data")) {
    if (value)
      text.CustomData = *value;
    else
      out = text.CustomData;
  } else {
    // Thrown for reading as well as for writing, so a misspelt property is reported instead of
    // being passed on as unknown.
    throw CoreException::Direct("Invalid property name", kBadProperty);
  }
  return true;
}

// Names are tried in a fixed order: validator settings, the signer's own properties, custom texts
// in between, and finally the base class. Some properties answer to several names, which must
// match those in SetConfigProperty.
std::string CPDFSigner::GetConfigProperty(const std::string& name) {
  std::string value;
  if (FValidatorSettings.GetConfig(name, value)) return value;
  const auto is = [&name](const char* key) { return SameName(name, key); };
  if (is("IgnoreChainValidationErrors")) return FormatBool(FValidatorSettings.IgnoreChainValidationErrors);
  if (is("IncludeKnownRevocationInfoToSignature") || is("IncludeKnownRevInfoToSignature") ||
      is("IncludeRevocationInfo"))
    return FormatBool(FIncludeKnownRevocationInfoToSignature);
  if (is("DeepValidation")) return FormatBool(FDeepValidation);
  if (is("AutoCollectRevocationInfo")) return FormatBool(FAutoCollectRevocationInfo);
  if (is("IncludeRevocationInfoToAdbeAttribute")) return FormatBool(FIncludeRevocationInfoToAdbeAttribute);
  if (is("SignatureSizeEstimationStrategy")) return std::to_string(FSignatureSizeEstimationStrategy);
  if (is("PredefinedSignatureSize")) return std::to_string(FPredefinedSignatureSize);
  if (is("ExtraSpace")) return std::to_string(FExtraSpace);
  if (is("IgnoreTimestampFailure")) return FormatBool(FIgnoreTimestampFailure);
  if (is("UsePSS")) return FormatBool(FUsePSS);
  if (is("EmptyFullFieldName")) return FEmptyFullFieldName;
  if (is("PolicyURI")) return FPolicyURI;
  if (is("PolicyUNOrganization")) return FPolicyUNOrganization;
  if (is("PolicyUNNumbers")) return config::FormatIntList(FPolicyUNNumbers);
  if (is("PolicyExplicitText")) return FPolicyExplicitText;
  if (CustomTextConfig(name, nullptr, value)) return value;
  if (is("TransparentColor")) return std::to_string(FTransparentColor);
  if (is("TransparentColorX")) return std::to_string(FTransparentColorX);
  if (is("TransparentColorY")) return std::to_string(FTransparentColorY);
  if (is("TransparentColorDelta")) return std::to_string(FTransparentColorDelta);
  if (is("TextObjEncoding")) return std::to_string(FTextObjEncoding);
  if (is("FontDir")) return FFontDir;
  if (is("FontName")) return FFontName;
  if (is("CollectRevInfoForTimestamps")) return FormatBool(FCollectRevInfoForTimestamps);
  if (is("AssemblyOptions")) return CPDFUtils::AssemblyOptionsToString(FAssemblyOptions);
  if (is("SignatureOptions")) return CPDFUtils::SignatureOptionsToString(FSignatureOptions);
  if (is("UseLegacyVisualStyle")) return FormatBool(FUseLegacyVisualStyle);
  if (is("SchemeParams")) return FSchemeParams;
  return CPDFCustomDecryptionProcessor::GetConfigProperty(name);
}

// Follows the same order as GetConfigProperty, so a name reaches the same owner in both. Where the
// current value is passed to a parser it serves as the fallback, so unreadable text leaves the
// property as it was.
void CPDFSigner::SetConfigProperty(const std::string& name, const std::string& value) {
  if (FValidatorSettings.SetConfig(name, value)) return;
  const auto is = [&name](const char* key) { return SameName(name, key); };
  // CustomTextConfig needs an output argument even when it writes. Its branch below has an empty
  // body because the call in the condition has already done the work.
  std::string unused;
  if (is("IgnoreChainValidationErrors"))
    FValidatorSettings.IgnoreChainValidationErrors = ParseBool(value, FValidatorSettings.IgnoreChainValidationErrors);
  else if (is("IncludeKnownRevocationInfoToSignature") || is("IncludeKnownRevInfoToSignature") ||
           is("IncludeRevocationInfo"))
    FIncludeKnownRevocationInfoToSignature = ParseBool(value, FIncludeKnownRevocationInfoToSignature);
  else if (is("DeepValidation"))
    FDeepValidation = ParseBool(value, FDeepValidation);
  else if (is("AutoCollectRevocationInfo"))
    FAutoCollectRevocationInfo = ParseBool(value, FAutoCollectRevocationInfo);
  else if (is("IncludeRevocationInfoToAdbeAttribute"))
    FIncludeRevocationInfoToAdbeAttribute = ParseBool(value, FIncludeRevocationInfoToAdbeAttribute);
  else if (is("SignatureSizeEstimationStrategy"))
    SetSignatureSizeEstimationStrategy(ParseInt(value, FSignatureSizeEstimationStrategy));
  else if (is("PredefinedSignatureSize"))
    FPredefinedSignatureSize = ParseInt(value, FPredefinedSignatureSize);
  else if (is("ExtraSpace"))
    FExtraSpace = ParseInt(value, FExtraSpace);
  else if (is("IgnoreTimestampFailure"))
    FIgnoreTimestampFailure = ParseBool(value, FIgnoreTimestampFailure);
  else if (is("UsePSS"))
    FUsePSS = ParseBool(value, false);
  else if (is("EmptyFullFieldName"))
    FEmptyFullFieldName = value;
  else if (is("PolicyURI"))
    FPolicyURI = value;
  else if (is("PolicyUNOrganization"))
    FPolicyUNOrganization = value;
  else if (is("PolicyUNNumbers"))
    FPolicyUNNumbers = config::ParseIntList(value);
  else if (is("PolicyExplicitText"))
    FPolicyExplicitText = value;
  else if (CustomTextConfig(name, &value, unused)) {
  } else if (is("TransparentColor")) {
    // The transparent colour is given either directly or by a point. Setting a colour clears the
    // point; the value -1 means no colour and leaves the point alone.
    FTransparentColor = ParseInt(value, -1);
    if (FTransparentColor != -1) FTransparentColorX = FTransparentColorY = -1;
  } else if (is("TransparentColorX") || is("TransparentColorY")) {
    // The coordinates are set or cleared as a pair. From -1 and -1, setting X to 5 gives 5 and 0,
    // then setting Y to 7 gives 5 and 7, and a negative value for either one resets both to -1.
    // FTransparentColor is not changed here.
    const int32_t v = ParseInt(value, -1);
    int32_t& self = is("TransparentColorX") ? FTransparentColorX : FTransparentColorY;
    int32_t& other = is("TransparentColorX") ? FTransparentColorY : FTransparentColorX;
    if (v < 0) {
      FTransparentColorX = FTransparentColorY = -1;
    } else {
      self = v;
      if (other == -1) other = 0;
    }
  } else if (is("TransparentColorDelta")) {
    // Negative and unreadable values become 0.
    FTransparentColorDelta = std::max(0, ParseInt(value, 0));
  } else if (is("TextObjEncoding")) {
    FTextObjEncoding = ParseInt(value, FTextObjEncoding);
  } else if (is("FontDir")) {
    FFontDir = value;
  } else if (is("FontName")) {
    FFontName = value;
  } else if (is("CollectRevInfoForTimestamps")) {
    FCollectRevInfoForTimestamps = ParseBool(value, FCollectRevInfoForTimestamps);
  } else if (is("AssemblyOptions")) {
    FAssemblyOptions = CPDFUtils::AssemblyOptionsFromString(value);
  } else if (is("SignatureOptions")) {
    FSignatureOptions = CPDFUtils::SignatureOptionsFromString(value);
  } else if (is("UseLegacyVisualStyle")) {
    FUseLegacyVisualStyle = ParseBool(value, FUseLegacyVisualStyle);
  } else if (is("SchemeParams")) {
    CPDFUtils::PSSSchemeParamsFromString(value);  // a malformed value changes nothing
    FSchemeParams = value;
  } else {
    // Names not recognised so far belong to the base class, which decides what to do with them.
    CPDFCustomDecryptionProcessor::SetConfigProperty(name, value);
  }
}

}  // namespace tessolde
