// The signer engine's update run: what an existing PAdES signature needs for long-term
// validation goes into the document security store, and, with a time-stamp server, a
// document time stamp follows in the same run.

#include "pdf/base/pdf_date.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "signing/pades_handler.h"
#include "signing/signer.h"

namespace tessolde {
namespace {

constexpr int32_t kNotSigned = 0x1900008;
constexpr int32_t kCannotUpdate = 0x1900009;

}  // namespace

// Each call of the lambda is a whole attempt, from opening the document to closing it. The minimum
// size goes in by value and the outgrown size comes back by reference, even when the attempt ends
// in an exception.
void CPDFSigner::Do_Update() {
  RetryForLargerToken([this](int64_t minimum, int64_t& outgrown) { UpdateAttempt(minimum, outgrown); });
}

void CPDFSigner::UpdateAttempt(int64_t minimumTokenSize, int64_t& outgrownTokenSize) {
  // Output and asynchronous state are cleared before the document is opened, so an attempt takes
  // over nothing from one before it.
  ClearOutputBytes();
  FAsyncState.reset();
  FAsyncRun = false;
  OpenPDFDocument();
  // The time stamp's handler lives for the run; the updated signature's is the document's.
  std::unique_ptr<TElPDFAdvancedPublicKeySecurityHandler> stampHandler;
  // From here to the end of the interceptions, a non-fatal failure closes the document without
  // saving. OpenPDFDocument stands outside, so its own failure goes straight to the caller.
  try {
    DecryptDocumentIfEncrypted();
    if (FSink) FSink->FireNotification("DocumentLoaded", "");
    // A negative index names no signature either.
    if (FFieldIndex < 0 || FFieldIndex >= FDocument->SignatureCount())
      throw CoreException::Direct("The file is not signed", kNotSigned);
    TElPDFSignature* signature = FDocument->Signatures(FFieldIndex);
    auto* handler = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(signature->Handler());
    // The cast gives null both for a missing handler and for one of another type; either is
    // refused before anything is changed.
    if (!handler) throw CoreException::Direct("Cannot update this type of signature", kCannotUpdate);

    PrepareHandler(*handler, false);
    handler->SetAutoCollectRevocationInfo(FAutoCollectRevocationInfo);
    handler->SetIgnoreChainValidationErrors(FValidatorSettings.IgnoreChainValidationErrors);
    handler->SetCollectRevInfoForTimestamps(FCollectRevInfoForTimestamps);
    handler->SetOfflineMode(FOfflineMode);
    if (FIncludeKnownRevocationInfoToSignature) CopyToLocalRevInfo(handler->CustomRevocationInfo());

    // Interception follows the setters above, so a change made there is not overwritten by them,
    // and comes before Update(), which then runs with it.
    Intercept("PDFSigner.BeforeUpdate.PdfSignature", signature);
    Intercept("PDFSigner.BeforeUpdate.SecurityHandler", handler);
    try {
      signature->Update();
    } catch (const CoreException&) {
      throw;
    } catch (const std::exception& e) {
      // A fatal condition is rethrown before the wrapping, so it is not turned into an ordinary
      // CoreException.
      RethrowIfFatal();
      throw CoreException::Wrapped("", e);
    }

    // The signature that gets the signing time and goes to the interceptors before the save: the
    // updated one, or the new time stamp entry when a server is set.
    TElPDFSignature* last = signature;
    if (!FTimestampServer.empty()) {
      TElPDFSignature* entry = FDocument->Signatures(FDocument->AddSignature());
      stampHandler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
      stampHandler->Initialize();
      PrepareHandler(*stampHandler, false);
      stampHandler->SetPAdESSignatureType(pastDocumentTimestamp);
      // The entry gets a plain pointer while stampHandler keeps ownership. It is declared outside
      // the try block because closing the document and reading the outgrown size still need it.
      entry->SetHandler(stampHandler.get());

      // The stamp's hash comes from the configured signature's algorithm name, not from the
      // signature being updated.
      const int32_t hashAlgorithm = HashAlgorithmByName(FSignature->HashAlgorithm());
      FTSPClient->SetURL(FTimestampServer);
      FValidatorSettings.ApplyHTTPClientSettings(*FTSPClient);
      stampHandler->SetTSPClient(FTSPClient.get());

      FSignature->AssignToSignature(*entry, *FDocument);
      FDocument->SetAssemblyOptions(FAssemblyOptions);
      entry->Options = FSignatureOptions;
      entry->UseHexEncoding = FTextObjEncoding == 2;
      TElPDFSignatureWidgetProps& widget = *entry->WidgetProps();
      widget.UseLegacyVisualStyle = FUseLegacyVisualStyle;
      // With false, AddConfiguredFont skips its version step, so a document at version 120 or
      // below keeps the version it states.
      if (!FFontName.empty()) AddConfiguredFont(widget, false);

      stampHandler->SetCustomName(FSignature->FilterName().empty() ? std::string("Adobe.PPKLite")
                                                                   : FSignature->FilterName());
      stampHandler->SetOfflineMode(FOfflineMode);
      stampHandler->SetHashAlgorithm(hashAlgorithm);
      stampHandler->SetIncludeRevocationInfoToAdbeAttribute(FIncludeRevocationInfoToAdbeAttribute);
      stampHandler->SetAutoCollectRevocationInfo(FAutoCollectRevocationInfo);
      stampHandler->SetDeepValidation(FDeepValidation);
      stampHandler->SetIgnoreChainValidationErrors(FValidatorSettings.IgnoreChainValidationErrors);
      stampHandler->SetForceCompleteChainValidation(FValidatorSettings.ForceCompleteChainValidation);
      stampHandler->SetCollectRevInfoForTimestamps(FCollectRevInfoForTimestamps);
      stampHandler->SetSignatureSizeEstimationStrategy(
          static_cast<TSBPAdESSignatureSizeEstimationStrategy>(FSignatureSizeEstimationStrategy));
      stampHandler->SetPredefinedSignatureSize(FPredefinedSignatureSize);
      stampHandler->SetIgnoreTimestampFailure(FIgnoreTimestampFailure);
      // The minimum is used only here, so without a time-stamp server it has no effect on the run.
      stampHandler->SetMinimumTokenSize(minimumTokenSize);
      entry->ExtraSpace = FExtraSpace;
      last = entry;
    }
    last->SigningTime = NowUTC();

    Intercept("PDFSigner.BeforeSaveDocument.PdfSignature", last);
    Intercept("PDFSigner.BeforeSaveDocument.SecurityHandler", stampHandler ? stampHandler.get() : handler);
    Intercept("PDFSigner.BeforeSaveDocument.PDFDocument", FDocument.get());
  } catch (const std::exception& e) {
    RethrowIfFatal();
    try {
      // A non-fatal failure while closing is dropped, so that the caller sees the error that
      // stopped the update and not a later one.
      ClosePDFDocument(false);
    } catch (...) {
      RethrowIfFatal();
    }
    // The inner catch has ended here, so the bare throw passes on the first exception with its own
    // type; anything else is wrapped.
    if (dynamic_cast<const CoreException*>(&e)) throw;
    throw CoreException::Wrapped("", e);
  }
  // The save has its own try block: if it fails, the handler above does not run and the document
  // is not closed a second time.
  try {
    ClosePDFDocument(true);
  } catch (...) {
    // The size must be read before the rethrow, as unwinding destroys stampHandler. Without a
    // stamp the caller's value stays as it was.
    if (stampHandler) outgrownTokenSize = stampHandler->OutgrownTokenSize();
    throw;
  }
}

}  // namespace tessolde
