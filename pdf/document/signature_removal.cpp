// Dropping the fields of removed signatures and empty signature fields: each field goes
// from its parent's /Kids or the form's /Fields, with its appearance and signature value
// when the removal asks for it, and every reference left to a freed object is taken out
// of the document (freed_references.cpp), so that no reader meets a dangling one.

#include <cstdint>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/freed_references.h"
#include "pdf/document/modified_objects.h"
#include "pdf/document/removed_signature.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"

namespace tessolde {
namespace {

constexpr int kMaxFieldDepth = 256;

[[noreturn]] void RaiseAcroForm() {
  throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_ACRO_FORM_ENTRY, pdfmsg::InvalidAcroFormEntry);
}

// The form's /AcroForm or /Fields entry as a container of kind T, direct or through one
// reference (whose object is marked changed); anything else is the AcroForm error.
template <class T>
T* FormEntry(TElPDFDictionary* owner, std::string_view key) {
  TElPDFObject* value = owner->GetItemByName(key);
  if (auto* ref = PDFCast<TElPDFRef>(value)) {
    TElPDFIndirect* ind = ref->Obj();
    T* target = ind ? PDFCast<T>(ind->Obj()) : nullptr;
    if (!target || (std::is_same_v<T, TElPDFArray> && PDFCast<TElPDFDictionary>(target))) RaiseAcroForm();
    ind->XrefAdd();
    target->SetRenderDeferred();
    return target;
  }
  T* direct = PDFCast<T>(value);
  if (!direct || (std::is_same_v<T, TElPDFArray> && PDFCast<TElPDFDictionary>(direct))) RaiseAcroForm();
  direct->SetRenderDeferred();
  return direct;
}

// The indirect object behind a reference, or null.
TElPDFIndirect* Target(TElPDFObject* obj) {
  auto* ref = PDFCast<TElPDFRef>(obj);
  return ref ? ref->Obj() : nullptr;
}

class TFieldRemoval {
 public:
  explicit TFieldRemoval(std::vector<std::unique_ptr<TElPDFRemovedSignatureInfo>>& removals) : FRemovals(removals) {}

  // Fields from the last to the first: removing one leaves the indexes of those still
  // to come as they were.
  bool ProcessFields(TElPDFObject* item, TElPDFArray* parent, int depth = 0) {
    auto* field = PDFCast<TElPDFDictionary>(FollowOnce(item));
    if (!field || !FVisited.insert(field).second) return false;
    // Real forms nest a few levels; a crafted chain of kids must not exhaust the stack.
    if (depth > kMaxFieldDepth)
      throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_ACRO_FORM_ENTRY, pdfmsg::InvalidAcroFormEntry);
    TElPDFObject* kidsEntry = field->GetItemByName(std::string_view("Kids"));
    TElPDFArray* kids = AsArray(FollowOnce(kidsEntry));
    bool kidRemoved = false;
    // Every kid: a field can hold more than one removed signature.
    for (int64_t i = kids ? kids->Count() - 1 : -1; i >= 0; --i)
      if (ProcessFields(kids->Items(i), kids, depth + 1)) kidRemoved = true;
    if (kidRemoved) {
      MarkContainerChanged(kids);
      MarkContainerChanged(field);
    }
    for (auto it = FRemovals.begin(); it != FRemovals.end(); ++it) {
      TElPDFRemovedSignatureInfo& removal = **it;
      if (!Matches(field, removal)) continue;
      Remove(item, field, parent, removal.FRemoveOption, removal.FSignature != nullptr);
      FRemovals.erase(it);
      FChanged = true;
      return true;
    }
    return false;
  }

  void RemoveReferences(TElPDFDictionary* trailer) { FFreed.RemoveReferences(trailer); }

  bool Changed() const { return FChanged; }

 private:
  bool Matches(TElPDFDictionary* field, const TElPDFRemovedSignatureInfo& removal) const {
    if (removal.FSignatureInfo) return removal.FSignatureInfo->AnnotObject() == field;
    if (!removal.FSignature) return false;
    auto* value = PDFCast<TElPDFDictionary>(FollowReferences(field->GetItemByName(std::string_view("V"))));
    if (!value) return false;
    const TElPDFSignature& sig = *removal.FSignature;
    if (value == sig.PDFObject()) return true;
    auto* contents = PDFCast<TElPDFString>(FollowReferences(value->GetItemByName(std::string_view("Contents"))));
    TElPDFString* own = sig.ContentsObj();
    if (!own)
      if (auto* sigDict = PDFCast<TElPDFDictionary>(sig.PDFObject()))
        own = PDFCast<TElPDFString>(FollowReferences(sigDict->GetItemByName(std::string_view("Contents"))));
    return contents && own && contents->Data() == own->Data();
  }

  void Free(TElPDFIndirect* ind) { FFreed.Free(ind); }

  void Remove(TElPDFObject* item, TElPDFDictionary* field, TElPDFArray* parent, TSBPDFSignatureRemoveOption option,
              bool signature) {
    if (signature) {
      // The value goes with the signature; a field that stays must not point at it.
      Free(Target(field->GetItemByName(std::string_view("V"))));
      if (field->GetItemByName(std::string_view("V"))) {
        field->RemoveItemByName("V");
        MarkContainerChanged(field);
      }
    }
    if (option == sroFull || option == sroKeepField) {
      TElPDFObject* ap = field->GetItemByName(std::string_view("AP"));
      if (auto* apDict = PDFCast<TElPDFDictionary>(FollowOnce(ap))) Free(Target(apDict->GetItemByName("N")));
      Free(Target(ap));
      if (ap) {
        field->RemoveItemByName("AP");
        MarkContainerChanged(field);
      }
    }
    if (option == sroFull) Free(PDFCast<TElPDFIndirect>(field->Parent()));
    if (parent) {
      parent->Remove(item);
      MarkContainerChanged(parent);
    }
  }

  std::vector<std::unique_ptr<TElPDFRemovedSignatureInfo>>& FRemovals;
  std::unordered_set<const TElPDFDictionary*> FVisited;
  TFreedReferences FFreed;
  bool FChanged = false;
};

}  // namespace

void TElPDFDocument::RemoveDeletedSignatures() {
  if (FRemovedSignatures.empty()) return;
  TElPDFFile* file = FPDFFile.get();
  TElPDFDictionary* trailer = file->Trailer();
  TElPDFIndirect* rootObj = trailer ? Target(trailer->GetItemByName(std::string_view("Root"))) : nullptr;
  auto* catalog = rootObj ? PDFCast<TElPDFDictionary>(rootObj->Obj()) : nullptr;
  if (!catalog) return;
  rootObj->XrefAdd();
  catalog->SetRenderDeferred();
  auto* form = FormEntry<TElPDFDictionary>(catalog, "AcroForm");
  auto* fields = FormEntry<TElPDFArray>(form, "Fields");

  TFieldRemoval removal(FRemovedSignatures);
  for (int64_t i = fields->Count() - 1; i >= 0; --i) removal.ProcessFields(fields->Items(i), fields);
  removal.RemoveReferences(trailer);
  if (removal.Changed()) file->Save();
}

}  // namespace tessolde
