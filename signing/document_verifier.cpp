/*
 * Checks the signatures of a document and returns one verdict for each, in document order.
 * VerifyDocument opens the file, builds chain settings when anchors are given, and sends each
 * signature whose byte range fits the file to the PAdES path or the plain public-key path. Both
 * hash the ranges through HashRanges and let the handler compare the digest with the signature
 * value. A null settings pointer means that integrity is checked without passing chain settings
 * on.
 */
#include "signing/document_verifier.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/security/revocation_info.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/document_open.h"
#include "signing/pades_handler.h"
#include "signing/publickey_handler.h"

namespace tessolde {
namespace {

// The material a document's security store holds, for chain validation.
void AddStoreMaterial(const TElPDFDocument& doc, TValidationSettings& settings) {
  // The revocation info is used only when the catalog really has a DSS entry. Certificates, CRLs
  // and OCSP responses are appended, so what settings already holds stays.
  TElPDFDictionary* catalog = doc.GetDocumentCatalog();
  if (catalog == nullptr || catalog->GetItemByName("DSS") == nullptr || doc.DSSRevocationInfo() == nullptr) return;
  const TElPDFPublicKeyRevocationInfo& dss = *doc.DSSRevocationInfo();
  for (int32_t i = 0; i < dss.Certificates().Count(); ++i)
    settings.knownCertificatesDER.push_back(dss.Certificates().Certificates(i)->DER());
  for (int32_t i = 0; i < dss.GetCRLCount(); ++i) settings.knownCRLsDER.push_back(dss.GetCRL(i)->SaveToBuffer());
  for (int32_t i = 0; i < dss.GetOCSPResponseCount(); ++i)
    settings.knownOCSPResponsesDER.push_back(dss.GetOCSPResponse(i));
}

// The digest of the signature's byte ranges by handler's hashing.
std::string HashRanges(TElPDFSignature& sig, TStream& file, TElPDFPublicKeySecurityHandler& handler) {
  // The ranges go into one running digest in their stored order, so the bytes between them, such
  // as the signature value itself, stay out of it. The handler must already be initialized for
  // verifying.
  handler.BeginHashCalculation();
  for (int32_t r = 0; r < sig.ByteRangeCount(); ++r)
    HashStreamRange(file, sig.ByteRanges(r).StartOffset(), sig.ByteRanges(r).Count(), handler);
  return handler.EndHashCalculation();
}

// A signature value the PAdES handler knows, read again by a handler of its own that
// checks its chain with settings.
TSignatureVerdict VerifyPAdES(TElPDFDocument& doc, TElPDFSignature& sig, TElPDFDictionary* dict,
                              const TValidationSettings* settings) {
  TSignatureVerdict v;
  // A fresh handler is filled from the signature dictionary instead of using sig.Handler(), so the
  // chain settings can be put in place before ValidateHash runs.
  TElPDFAdvancedPublicKeySecurityHandler handler;
  handler.Initialize();
  handler.SetDocument(&doc);
  handler.LoadCustomDocumentInfo(doc.PDFFile());
  handler.LoadCustomSignatureProps(dict, sig.SignatureType);
  handler.SetDeepValidation(settings != nullptr);
  if (settings) handler.SetValidationSettings(*settings);
  handler.InitializeVerifying(doc.PDFFile());
  v.valid = handler.ValidateHash(HashRanges(sig, *doc.Stream(), handler));
  v.chain = handler.ChainStatus();
  if (!v.valid && !handler.ValidationMessage().empty()) v.why.push_back(handler.ValidationMessage());
  if (v.chain == TPAdESChainStatus::Untrusted) v.why.push_back("chain: " + handler.ChainMessage());
  // A document time stamp is itself the signature, so it gets no separate time stamp result. For
  // other types one rejected stamp outweighs the accepted ones: two good and one rejected give
  // "invalid". This leaves v.valid as it is.
  if (handler.PAdESSignatureType() != pastDocumentTimestamp &&
      (!handler.Timestamps().empty() || handler.RejectedTimestampCount() > 0)) {
    v.timestamp = handler.RejectedTimestampCount() > 0 ? "invalid" : "valid";
    if (handler.RejectedTimestampCount() > 0)
      v.why.push_back("a signature time stamp does not stamp this signature value");
  }
  return v;
}

// A value only the public-key handler knows (adbe.x509.rsa_sha1).
TSignatureVerdict VerifyPublicKey(TElPDFDocument& doc, TElPDFSignature& sig, TElPDFPublicKeySecurityHandler& handler,
                                  const TValidationSettings* settings) {
  TSignatureVerdict v;
  handler.InitializeVerifying(doc.PDFFile());
  v.valid = handler.ValidateHash(HashRanges(sig, *doc.Stream(), handler));
  if (!v.valid)
    v.why.push_back("signature does not match (result " + std::to_string(handler.LastValidationResult()) + ")");
  const TElX509Certificate* signer = handler.GetSignerCertificate();
  // Without settings or a signer certificate the chain status keeps its initial value.
  if (settings && signer) {
    // Works on a copy, so certificates carried by this signature do not leak into the check of the
    // next one.
    TValidationSettings withCarried = *settings;
    for (int32_t k = 0; k < handler.Certificates().Count(); ++k)
      withCarried.knownCertificatesDER.push_back(handler.Certificates().Certificates(k)->DER());
    std::string why;
    v.chain = CertificateChainStatus(std::move(withCarried), signer->DER(), why);
    if (v.chain == TPAdESChainStatus::Untrusted) v.why.push_back("chain: " + why);
  }
  return v;
}

}  // namespace

std::vector<TSignatureVerdict> VerifyDocument(const std::string& path, const std::u16string& password,
                                              const TDocumentCheckOptions& options, TElPDFDocument* work) {
  // Both handlers are registered before the document is opened, so that its signatures can be
  // matched to them.
  RegisterPublicKeySecurityHandler();
  RegisterPAdESSecurityHandler();
  TFileStream source(path, TFileStream::fmOpenRead);
  std::optional<TElPDFDocument> own;
  // A document is constructed here only when the caller passes none. Failures while opening leave
  // this function as exceptions; only those raised while checking a signature become verdicts.
  TElPDFDocument& doc = work != nullptr ? *work : own.emplace();
  OpenDocumentWithPassword(doc, source, source, password);
  std::unique_ptr<TValidationSettings> settings;
  if (!options.trustAnchorsDER.empty()) {
    settings =
        std::make_unique<TValidationSettings>(ValidationAgainst(options.trustAnchorsDER, options.timeoutSeconds));
    // Only the given anchors may end a chain, not the system's own trusted roots.
    settings->useSystemTrust = false;
    AddStoreMaterial(doc, *settings);
  }
  const int64_t size = doc.Stream()->Size();
  std::vector<TSignatureVerdict> verdicts;
  for (int32_t i = 0; i < doc.SignatureCount(); ++i) {
    TElPDFSignature& sig = *doc.Signatures(i);
    auto* dict = PDFCast<TElPDFDictionary>(sig.PDFObject());
    auto* subfilter = dict ? PDFCast<TElPDFName>(dict->GetItemByName(std::string_view("SubFilter"))) : nullptr;
    const std::string sub = subfilter ? subfilter->NameBytes() : "none";
    TSignatureVerdict v;
    auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(sig.Handler());
    // Checked before hashing, since a digest over ranges that do not fit the file would say
    // nothing about it.
    if (sig.ByteRangeCoverage(size) == TByteRangeCoverage::kInvalid) {
      v.why.push_back("byte range does not match the file");
    } else {
      // An exception costs only this signature its verdict; the loop goes on with the next.
      try {
        // The PAdES test must come first: its handler class derives from the public-key one, so
        // the cast behind pk would succeed for it as well.
        if (dict && TElPDFAdvancedPublicKeySecurityHandler::IsSignatureFormatSupported(sub))
          v = VerifyPAdES(doc, sig, dict, settings.get());
        else if (pk)
          v = VerifyPublicKey(doc, sig, *pk, settings.get());
        else
          v.why.push_back("no handler for this signature");
      } catch (const std::exception& e) {
        v.valid = false;
        v.why.push_back(e.what());
      }
    }
    v.field = sig.FullSignatureName().empty() ? sig.SignatureName : sig.FullSignatureName();
    v.subfilter = sub;
    verdicts.push_back(std::move(v));
  }
  // Closes without saving, as the file was opened for reading only. This also closes a document
  // passed in as work.
  doc.Close(false);
  return verdicts;
}

const char* ChainStatusText(TPAdESChainStatus status) {
  switch (status) {
    case TPAdESChainStatus::Trusted:
      return "trusted";
    case TPAdESChainStatus::Untrusted:
      return "untrusted";
    default:
      return "unchecked";
  }
}

}  // namespace tessolde
