/*
 * Maps relationship names to enum values and holds the attachment's out-of-line members. The
 * destructor and stream setter are defined here because unique_ptr needs the complete
 * TMemoryStream type, which the header only forward-declares.
 */
#include "pdf/document/file_attachment.h"

#include "platform/io_stream.h"

namespace tessolde {

TSBPDFAssociatedFileRelationship AssociatedFileRelationshipOfName(const std::u16string& name) {
  // Matching is exact: "source" gives afrCustom.
  if (name.empty()) return afrNone;
  if (name == u"Source") return afrSource;
  if (name == u"Data") return afrData;
  if (name == u"Alternative") return afrAlternative;
  if (name == u"Supplement") return afrSupplement;
  return afrCustom;
}

TElPDFFileAttachment::TElPDFFileAttachment() = default;
TElPDFFileAttachment::~TElPDFFileAttachment() = default;

void TElPDFFileAttachment::SetObjectName(std::u16string name) {
  FObjectName = std::move(name);
  FModified = true;
}

void TElPDFFileAttachment::SetDataStream(std::unique_ptr<TMemoryStream> data) {
  FDataStream = std::move(data);
  FModified = true;
}

}  // namespace tessolde
