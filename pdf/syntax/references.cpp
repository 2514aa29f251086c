/*
 * Resolves references to the objects behind them, and lets the two entry lookups fetch by key,
 * follow the whole chain and then narrow the result to one kind, with null for a wrong kind.
 */
#include "pdf/syntax/references.h"

#include <unordered_set>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/indirect.h"

namespace tessolde {

TElPDFObject* FollowOnce(TElPDFObject* obj) {
  if (auto* ref = PDFCast<TElPDFRef>(obj)) {
    TElPDFIndirect* ind = ref->Obj();
    return ind ? ind->Obj() : nullptr;
  }
  return obj;
}

TElPDFArray* AsArray(TElPDFObject* obj) {
  // The dictionary test comes first, so a dictionary gives null whatever the array cast would make
  // of it.
  return PDFCast<TElPDFDictionary>(obj) ? nullptr : PDFCast<TElPDFArray>(obj);
}

TElPDFObject* FollowReferences(TElPDFObject* obj) {
  // One reference is the common case: it needs no set.
  auto* first = PDFCast<TElPDFRef>(obj);
  if (!first) return obj;
  TElPDFIndirect* firstInd = first->Obj();
  obj = firstInd ? firstInd->Obj() : nullptr;
  if (!PDFCast<TElPDFRef>(obj)) return obj;
  // Seeded with the first reference, so a chain back to it is caught too: for A to B to A, B is
  // added, then A is refused and the error is raised.
  std::unordered_set<int64_t> seen{first->SortKey()};
  while (auto* ref = PDFCast<TElPDFRef>(obj)) {
    if (!seen.insert(ref->SortKey()).second) {
      throw EElPDFDocumentError(
          SB_PDF_ERROR_REFERENCE_CYCLE,
          FormatMessage(
              pdfmsg::InvalidDocument,
              FormatMessage("Loop in the references from object %d %d", ref->ObjNumber(), ref->GenNumber()).c_str()));
    }
    TElPDFIndirect* ind = ref->Obj();
    obj = ind ? ind->Obj() : nullptr;
  }
  return obj;
}

TElPDFDictionary* DictionaryEntry(const TElPDFDictionary* dict, std::string_view key) {
  return PDFCast<TElPDFDictionary>(FollowReferences(dict->GetItemByName(key)));
}

TElPDFArray* ArrayEntry(const TElPDFDictionary* dict, std::string_view key) {
  return AsArray(FollowReferences(dict->GetItemByName(key)));
}

}  // namespace tessolde
