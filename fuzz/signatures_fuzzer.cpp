// Opens the input as a document (an encrypted one with the empty password, decrypted as a
// caller does) and reads what the signature readers made of it: every signature's names,
// reference entries, byte ranges, page, time and handler, every empty field's values and
// the document security store, and checks every signature's byte ranges against the file.
// Engine errors are expected; a crash, a hang, a memory blow-up (bad_alloc is not caught),
// an internal assertion or a broken invariant is a finding. The invariants: a page index
// is inside the page list (or -1, or the 0 an empty field gets when its widget names no
// page), and byte ranges the checkers accept lie inside the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/base/pdf_date.h"
#include "pdf/document/document.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/revocation_info.h"
#include "pdf/security/security_handler.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/password_handler.h"

namespace {

using namespace tessolde;

// Keeps reads from being optimised away.
volatile size_t gSink = 0;

void Touch(const std::u16string& text) {
  gSink = gSink + text.size();
}

void Touch(const TElStringList& list) {
  for (const auto& text : list) Touch(text);
}

void GiveEmptyPassword(TElPDFDocument* doc) {
  GiveDocumentPassword(*doc, u"");
}

void CheckPage(int32_t page, int32_t pageCount, bool emptyField) {
  if (page >= 0 && page < pageCount) return;
  if (page == -1 && !emptyField) return;
  if (page == 0 && emptyField) return;
  __builtin_trap();
}

void ReadSignature(TElPDFDocument& doc, TElPDFSignature& sig, int64_t fileSize) {
  Touch(sig.SignatureName);
  Touch(sig.FullSignatureName());
  Touch(sig.AuthorName);
  Touch(sig.Reason);
  Touch(sig.Location);
  Touch(sig.ContactInfo);
  Touch(sig.LockFields());
  gSink = gSink + sig.CustomData.size() + static_cast<size_t>(sig.SignatureType) + sig.Invisible;
  TDateTimeParts parts;
  if (TryDecodeDateTime(sig.SigningTime, parts)) gSink = gSink + static_cast<size_t>(parts.year);
  for (int32_t i = 0; i < sig.SigRefEntryCount(); ++i) {
    TElPDFSigRefEntry* entry = sig.SigRefEntries(i);
    Touch(entry->FieldMDPFields());
    Touch(entry->V());
    gSink = gSink + entry->DigestValue().size() + static_cast<size_t>(entry->P());
  }
  CheckPage(sig.Page(), doc.PageInfoCount(), false);
  if (TElPDFSignatureWidgetProps* props = sig.WidgetProps())
    gSink = gSink + static_cast<size_t>(props->OffsetX) + static_cast<size_t>(props->Width);
  if (TElPDFSecurityHandler* handler = sig.Handler()) {
    gSink = gSink + handler->HandlerClass().GetName().size();
    Touch(handler->GetDescription());
  }
  for (int32_t i = 0; i < sig.ByteRangeCount(); ++i)
    gSink = gSink + static_cast<size_t>(sig.ByteRanges(i).StartOffset() ^ sig.ByteRanges(i).Count());

  const TByteRangeCoverage coverage = sig.ByteRangeCoverage(fileSize);
  if (coverage != TByteRangeCoverage::kInvalid) {
    int64_t end = 0;
    for (int32_t i = 0; i < sig.ByteRangeCount(); ++i) {
      const TElPDFByteRange& r = sig.ByteRanges(i);
      if (r.StartOffset() < 0 || r.Count() < 0 || r.StartOffset() > fileSize - r.Count()) __builtin_trap();
      end = r.StartOffset() + r.Count();
    }
    if (coverage == TByteRangeCoverage::kWhole && end != fileSize) __builtin_trap();
    if (coverage == TByteRangeCoverage::kPartial && end >= fileSize) __builtin_trap();
  }
  // The signer's own check: where the signed revision ends, which cannot be past the file.
  try {
    const int64_t signedEnd = sig.CoverageEndsAt();
    if (signedEnd < 0 || signedEnd > fileSize) __builtin_trap();
  } catch (const EElAssertionError&) {
    __builtin_trap();
  } catch (const EElException&) {
  }
}

void ReadEmptyField(TElPDFDocument& doc, const TElPDFSignatureInfo& field) {
  Touch(field.FieldName());
  Touch(field.FullFieldName());
  Touch(field.MappingName());
  Touch(field.AlternateName());
  Touch(field.RequiredFilter());
  Touch(field.RequiredSubfilters());
  Touch(field.RequiredReasons());
  Touch(field.TSPURL());
  Touch(field.LegalAttestations());
  Touch(field.RequiredLockFields());
  gSink = gSink + field.RequiredDigestAlgorithms().size() + field.FieldFlags().Bits() +
          field.RequiredConstraints().Bits() + field.RequiredAllowedChanges().Bits() +
          static_cast<size_t>(field.RequiredLockAction()) + static_cast<size_t>(field.Width()) +
          static_cast<size_t>(field.Height()) + field.TimestampRequired() + field.AddRevInfo() + field.Invisible();
  CheckPage(field.Page(), doc.PageInfoCount(), true);
}

void ReadStore(const TElPDFPublicKeyRevocationInfo& info) {
  for (int32_t i = 0; i < info.Certificates().Count(); ++i) {
    const TElX509Certificate* cert = info.Certificates().Certificates(i);
    if (!cert || cert->Empty()) __builtin_trap();  // only loaded certificates are stored
    gSink = gSink + cert->DER().size();
  }
  for (int32_t i = 0; i < info.GetCRLCount(); ++i) {
    if (info.GetCRL(i)->Empty()) __builtin_trap();  // a CRL that did not load is removed
    gSink = gSink + info.GetCRL(i)->SaveToBuffer().size();
  }
  for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i) gSink = gSink + info.GetOCSPResponse(i).size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterPasswordSecurityHandler(), true);
  (void)registered;
  TMemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  TElPDFDocument doc;
  doc.SetDecryptionMode(dmOnDemand);
  doc.OnDecryptionInfoNeeded = GiveEmptyPassword;
  try {
    doc.Open(source);
  } catch (const EElAssertionError&) {
    __builtin_trap();
  } catch (const EElException&) {
    return 0;
  }
  if (doc.Encrypted() && !doc.Decrypted()) {
    try {
      GiveEmptyPassword(&doc);
      doc.Decrypt();
    } catch (const EElAssertionError&) {
      __builtin_trap();
    } catch (const EElException&) {
      // Read what the readers left: nothing is listed before decryption succeeds.
    }
  }
  const int64_t fileSize = doc.Stream() ? doc.Stream()->Size() : 0;
  if (fileSize != static_cast<int64_t>(size)) __builtin_trap();
  for (int32_t i = 0; i < doc.SignatureCount(); ++i) ReadSignature(doc, *doc.Signatures(i), fileSize);
  for (int32_t i = 0; i < doc.EmptySignatureFieldCount(); ++i) ReadEmptyField(doc, *doc.EmptySignatureFields(i));
  ReadStore(*doc.DSSRevocationInfo());
  return 0;
}
