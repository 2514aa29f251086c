/*
 * Frees indirect objects, keeps their object and generation numbers in one set, and takes the
 * references to them out of the document. Free must run before RemoveReferences, which does
 * nothing while the set is empty. A pass walks the containers from the trailer with an explicit
 * stack and follows references into the objects they resolve to. Dropping a marked-content
 * reference can add to the set during a pass, so passes repeat until the set stops growing.
 */
#include "pdf/document/freed_references.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/modified_objects.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"

namespace tessolde {
namespace {

bool IsObjRef(TElPDFDictionary* dict) {
  auto* type = PDFCast<TElPDFName>(dict->GetItemByName(std::string_view("Type")));
  return type && type->Name() == u"OBJR";
}

}  // namespace

void TFreedReferences::Free(TElPDFIndirect* ind) {
  if (!ind) return;
  ind->XrefFree();
  FFreed.emplace(ind->ObjNumber(), ind->GenNumber());
}

void TFreedReferences::RemoveReferences(TElPDFDictionary* trailer) {
  if (FFreed.empty() || !trailer) return;
  size_t before = 0;
  do {
    before = FFreed.size();
    RemoveReferencesOnce(trailer);
  } while (FFreed.size() > before);
}

void TFreedReferences::RemoveReferencesOnce(TElPDFDictionary* trailer) {
  std::unordered_set<const TElPDFObject*> visited;
  std::vector<TElPDFArray*> pending{trailer};
  visited.insert(trailer);
  // A stream is searched through its dictionary. The visited set keeps cycles, such as a child
  // pointing back at its parent, from looping for ever.
  const auto visit = [&](TElPDFObject* obj) {
    if (auto* stream = PDFCast<TElPDFStream>(obj)) obj = stream->Dict();
    auto* container = PDFCast<TElPDFArray>(obj);
    if (container && visited.insert(container).second) pending.push_back(container);
  };
  while (!pending.empty()) {
    TElPDFArray* container = pending.back();
    pending.pop_back();
    auto* dict = PDFCast<TElPDFDictionary>(container);
    // Backwards, so that a removal at i shifts only entries already handled.
    for (int64_t i = container->Count() - 1; i >= 0; --i) {
      TElPDFObject* item = container->Items(i);
      auto* ref = PDFCast<TElPDFRef>(item);
      if (ref && FFreed.contains({ref->ObjNumber(), ref->GenNumber()})) {
        // One freed reference drops the whole dictionary. It is empty afterwards, so i no longer
        // names an entry and the loop ends.
        if (dict && IsObjRef(dict)) {
          DropObjRef(dict);
          break;
        }
        if (dict)
          dict->RemoveItemByName(std::string(dict->Names(i)));
        else
          container->Remove(item);
        MarkContainerChanged(container);
        continue;
      }
      if (ref) {
        // Resolving may fail on a damaged file: that object is simply not searched.
        try {
          if (TElPDFIndirect* ind = ref->Obj()) visit(ind->Obj());
        } catch (const EElPDFError&) {
        }
        continue;
      }
      visit(item);
    }
  }
}

void TFreedReferences::DropObjRef(TElPDFDictionary* objr) {
  TElPDFObject* parent = objr->Parent();
  objr->Clear();
  // A dictionary also casts to TElPDFArray, hence the second test.
  if (auto* array = PDFCast<TElPDFArray>(parent); array && !PDFCast<TElPDFDictionary>(array)) {
    array->Remove(objr);
    MarkContainerChanged(array);
    return;
  }
  MarkContainerChanged(objr);
  if (auto* ind = PDFCast<TElPDFIndirect>(parent)) FFreed.emplace(ind->ObjNumber(), ind->GenNumber());
}

}  // namespace tessolde
