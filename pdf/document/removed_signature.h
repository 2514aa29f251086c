#pragma once
// A signature or empty signature field to drop from the document on the next save.

#include <memory>

#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"

namespace tessolde {

// sroFull drops field, appearance and signature; sroKeepField keeps the field object but
// drops its appearance; sroKeepAppearance keeps field and appearance.
enum TSBPDFSignatureRemoveOption { sroFull = 0, sroKeepField = 1, sroKeepAppearance = 2 };

// One of the two records is set: the signature taken off the document, or the empty
// field's record. Both are owned.
struct TElPDFRemovedSignatureInfo {
  std::unique_ptr<TElPDFSignature> FSignature;
  std::unique_ptr<TElPDFSignatureInfo> FSignatureInfo;
  TSBPDFSignatureRemoveOption FRemoveOption = sroFull;
};

}  // namespace tessolde
