#include "signing/ltv_update.h"

#include <memory>
#include <optional>

#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "signing/document_open.h"
#include "signing/pades_handler.h"
#include "signing/publickey_handler.h"

namespace tessolde {

TLtvResult UpdateForLtv(const std::string& in, const std::string& out, const std::u16string& password,
                        const TLtvOptions& options, TElPDFDocument* work) {
  RegisterPublicKeySecurityHandler();
  RegisterPAdESSecurityHandler();
  const TValidationSettings settings = ValidationAgainst(options.trustAnchorsDER, options.timeoutSeconds);

  TFileStream source(in, TFileStream::fmOpenRead);
  TSafeFileWriter writer(out);
  // The handlers made here outlive the document that points at them.
  std::vector<std::unique_ptr<TElPDFAdvancedPublicKeySecurityHandler>> handlers;
  std::optional<TElPDFDocument> own;
  TElPDFDocument& doc = work != nullptr ? *work : own.emplace();
  doc.SetDecryptionMode(dmSign);
  OpenDocumentWithPassword(doc, source, writer.Stream(), password);
  // Without a signature the document would be written anew, extending nothing.
  if (doc.SignatureCount() == 0) throw EElException(in + " has no signatures to extend");
  TLtvResult result;
  bool changed = false;
  for (int32_t i = 0; i < doc.SignatureCount(); ++i) {
    TElPDFSignature& sig = *doc.Signatures(i);
    auto* dict = PDFCast<TElPDFDictionary>(sig.PDFObject());
    if (dict == nullptr) throw EElException("signature " + std::to_string(i + 1) + " has no dictionary");
    auto* pades = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(sig.Handler());
    auto* subfilter = PDFCast<TElPDFName>(dict->GetItemByName(std::string_view("SubFilter")));
    // A PKCS#1 value (adbe.x509.rsa_sha1) has no place for validation data of its own kind;
    // it is left as it is.
    if (pades == nullptr &&
        (!subfilter || !TElPDFAdvancedPublicKeySecurityHandler::IsSignatureFormatSupported(subfilter->NameBytes())))
      continue;
    if (pades == nullptr) {
      // A signature another handler answered for is read again by the PAdES handler,
      // which knows the same formats and how to extend them.
      auto& made = handlers.emplace_back(std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>());
      pades = made.get();
      pades->Initialize();
      pades->SetDocument(&doc);
      pades->LoadCustomDocumentInfo(doc.PDFFile());
      pades->LoadCustomSignatureProps(dict, sig.SignatureType);
      sig.SetHandler(pades);
    }
    pades->SetValidationSettings(settings);
    pades->SetAutoCollectRevocationInfo(true);
    TSBPAdESOptions padesOptions = pades->PAdESOptions();
    padesOptions.Include(poCreateVRIDictionaries);
    pades->SetPAdESOptions(padesOptions);
    sig.Update();
    if (doc.DocChangedBySecHandler()) {
      ++result.extended;
      changed = true;
    }
  }
  // Each update sets the flag for its own signature only: the document changed when any did.
  doc.SetDocChangedBySecHandler(changed);
  doc.Close(true);
  result.size = writer.Stream().Size();
  writer.Commit();
  result.encryptDropped = doc.InputEncryptMalformed();
  result.rewritten = doc.RewrittenForRepairs();
  result.repairs = doc.RepairNotes();
  return result;
}

}  // namespace tessolde
