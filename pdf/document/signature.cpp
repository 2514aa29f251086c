/*
 * Keeps the record of one signature and checks how its byte ranges fit around its "Contents"
 * string. The reader or the writer fills the record first; CoverageEndsAt and Update then both
 * start with CheckExistingSignature and raise on the first rule broken, while ByteRangeCoverage
 * answers with a verdict and does not raise. Update asks the handler for a new value and only
 * stores it here, flagging the document, so that the bytes in the file change later, when the
 * document writes the stored value.
 */
#include "pdf/document/signature.h"

#include "pdf/base/checked_list.h"
#include "pdf/base/errors.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/document.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "platform/io_stream.h"

namespace tessolde {

namespace {

[[noreturn]] void RaiseSignatureError(int32_t code, const char* message) {
  throw EElPDFSignatureError(code, message);
}

// a + b, or the byte-range error when the sum does not fit.
int64_t CheckedAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  // The builtin reports the overflow; a plain signed addition that does not fit would be undefined
  // behaviour, and the offsets come from the file.
  if (__builtin_add_overflow(a, b, &sum))
    RaiseSignatureError(SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT, pdfmsg::ByteRangeNotWholeDocument);
  return sum;
}

}  // namespace

TElPDFSignature::TElPDFSignature(TElPDFDocument* document)
    : FOwner(document),
      FWidgetProps(std::make_unique<TElPDFSignatureWidgetProps>(this)),
      FBuildProperties(std::make_unique<TElPDFBuildProperties>()) {
  // The mark is set only if there is a page to mark, since a document may have none yet.
  if (FWidgetProps->PagesToPlaceOnCount() > 0) FWidgetProps->SetPagesToPlaceOn(0, true);
}

TElPDFSignature::~TElPDFSignature() = default;

TElPDFSigRefEntry* TElPDFSignature::AddEntry() {
  FSigRefEntries.push_back(std::make_unique<TElPDFSigRefEntry>());
  // The entries are held by pointer, so the returned address stays good while the list grows,
  // until ClearSigRefEntries or the end of the signature.
  return FSigRefEntries.back().get();
}

void TElPDFSignature::ClearSigRefEntries() {
  FSigRefEntries.clear();
}

TElPDFSigRefEntry* TElPDFSignature::SigRefEntries(int32_t index) const {
  return CheckedItem(FSigRefEntries, index);
}

int32_t TElPDFSignature::AddByteRange(int64_t startOffset, int64_t count) {
  FByteRanges.emplace_back(startOffset, count);
  return ByteRangeCount() - 1;
}

void TElPDFSignature::ClearByteRanges() {
  FByteRanges.clear();
}

int32_t TElPDFSignature::Page() const {
  for (int32_t i = 0; i < FWidgetProps->PagesToPlaceOnCount(); ++i)
    if (FWidgetProps->PagesToPlaceOn(i)) return i;
  return -1;
}

void TElPDFSignature::SetPage(int32_t page) {
  const int32_t current = Page();
  if (page == current) return;
  // Checked first, so that a bad page leaves the current mark in place.
  if (page >= FWidgetProps->PagesToPlaceOnCount())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, page));
  // Only the first mark moves. Further pages marked through the widget settings keep their marks,
  // and Page() reports the lowest one.
  if (current >= 0) FWidgetProps->SetPagesToPlaceOn(current, false);
  if (page >= 0) FWidgetProps->SetPagesToPlaceOn(page, true);
}

void TElPDFSignature::SetHandler(TElPDFSecurityHandler* handler) {
  FHandler = handler;
  // The owner is taken from the handler, so the handler must have its document set before it comes
  // here. A null handler leaves the owner as it was.
  if (handler) FOwner = dynamic_cast<TElPDFDocument*>(handler->Document());
}

void TElPDFSignature::CheckExistingSignature() const {
  // The order matters: the owner is tested before it is asked whether it is open, and callers may
  // use FContentsObj and both ranges without testing again.
  if (!FOwner) RaiseSignatureError(SB_PDF_ERROR_NO_DOCUMENT, pdfmsg::DocumentNotFound);
  if (!FOwner->Opened()) RaiseSignatureError(SB_PDF_ERROR_DOCUMENT_NOT_OPENED, pdfmsg::DocumentNotOpened);
  if (!FContentsObj) RaiseSignatureError(SB_PDF_ERROR_INVALID_SIGNATURE_CONTENTS, pdfmsg::InvalidSignatureContents);
  if (FByteRanges.size() != 2)
    RaiseSignatureError(SB_PDF_ERROR_INVALID_SIGNATURE_BYTE_RANGE, pdfmsg::InvalidSignatureByteRange);
}

int64_t TElPDFSignature::CoverageEndsAt() {
  CheckExistingSignature();
  const TElPDFByteRange& first = FByteRanges[0];
  const TElPDFByteRange& second = FByteRanges[1];
  const int64_t contentsStart = FContentsObj->OrigOffset();
  const int64_t contentsSize = FContentsObj->Size();
  auto notWhole = [] {
    RaiseSignatureError(SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT, pdfmsg::ByteRangeNotWholeDocument);
  };
  // With "Contents" at 1000 and 200 bytes long, the first range must be 0 + 1000 and the second
  // must start at 1200.
  if (first.Count() < 0 || second.Count() < 0 || first.StartOffset() != 0 || first.Count() != contentsStart ||
      second.StartOffset() != CheckedAdd(contentsStart, contentsSize))
    notWhole();
  const int64_t secondEnd = CheckedAdd(second.StartOffset(), second.Count());
  TStream* stream = FOwner->Stream();
  // Ranges past the end cover bytes that are not there.
  if (stream && secondEnd > stream->Size()) notWhole();
  if (stream && secondEnd < stream->Size()) {
    // The file goes on after the second range, so the ranges must end where a revision ended: the
    // end marker found has to lie within the second range.
    const int64_t marker = FOwner->PDFFile()->SearchForEOFOffset(stream, secondEnd);
    if (marker < second.StartOffset() || marker > secondEnd) notWhole();
  }
  // After the checks above this sum equals secondEnd: for 1000, 200 and 300 it is 1500.
  return CheckedAdd(CheckedAdd(first.Count(), contentsSize), second.Count());
}

TByteRangeCoverage TElPDFSignature::ByteRangeCoverage(int64_t fileSize) const {
  if (FByteRanges.empty() || !FContentsObj || fileSize < 0) return TByteRangeCoverage::kInvalid;
  const int64_t gapStart = FContentsObj->OrigOffset();
  const auto gapSize = static_cast<int64_t>(FContentsObj->Data().size());
  int64_t gapEnd = 0;
  if (gapStart < 0 || __builtin_add_overflow(gapStart, gapSize, &gapEnd)) return TByteRangeCoverage::kInvalid;
  int64_t covered = 0;  // where the last range ended
  int gaps = 0;
  // For "Contents" at 1000 with 200 bytes and the ranges 0 + 1000 and 1200 + 300, covered goes 0,
  // 1000, 1500 with one gap. A file of 1500 bytes is then covered whole, one of 1800 partially.
  // Ranges that touch are accepted, so there may be more than two.
  for (const TElPDFByteRange& r : FByteRanges) {
    int64_t end = 0;
    if (r.StartOffset() < 0 || r.Count() < 0 || __builtin_add_overflow(r.StartOffset(), r.Count(), &end) ||
        end > fileSize || r.StartOffset() < covered)
      return TByteRangeCoverage::kInvalid;
    if (r.StartOffset() > covered) {
      // The only hole allowed is the signature value itself.
      if (++gaps > 1 || covered != gapStart || r.StartOffset() != gapEnd) return TByteRangeCoverage::kInvalid;
    }
    covered = end;
  }
  // No gap means that the ranges cover the signature value itself, or stop before it. The start is
  // tested on its own because a value at offset 0 would pass as the one gap in the loop.
  if (gaps != 1 || FByteRanges.front().StartOffset() != 0) return TByteRangeCoverage::kInvalid;
  return covered == fileSize ? TByteRangeCoverage::kWhole : TByteRangeCoverage::kPartial;
}

void TElPDFSignature::Update() {
  CheckExistingSignature();
  if (!FHandler) RaiseSignatureError(SB_PDF_ERROR_NO_SECURITY_HANDLER, pdfmsg::NoSecurityHandler);
  if (FOwner->Encrypted() && FOwner->Signed())
    RaiseSignatureError(SB_PDF_ERROR_CANNOT_UPDATE_ENCRYPTED, pdfmsg::CannotUpdateEncrypted);
  if (FOwner->SignatureUpdatePerformed())
    RaiseSignatureError(SB_PDF_ERROR_MODIFIED_AFTER_UPDATE, pdfmsg::ModifiedAfterUpdate);
  bool valueChanged = false;
  bool documentChanged = false;
  std::string value = FHandler->UpdateSignature(valueChanged, documentChanged);
  if (valueChanged) {
    // The new value has to fit the space of the old one, because it is written over the same
    // bytes. A shorter one is padded by RefreshUpdatedSignatures.
    if (value.size() > FContentsObj->BinaryValue().size())
      RaiseSignatureError(SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_TIMESTAMP, pdfmsg::NoEnoughSpaceForTimestamp);
    FUpdatedSigValue = std::move(value);
    FOwner->SetSignatureUpdatePerformed(true);
  }
  // Several signatures may be updated before saving: one that changed the document is
  // enough for the update to be written.
  FOwner->SetDocChangedBySecHandler(FOwner->DocChangedBySecHandler() || documentChanged);
}

}  // namespace tessolde
