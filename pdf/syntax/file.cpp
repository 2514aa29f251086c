#include "pdf/syntax/file.h"

#include <algorithm>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/xref_entry.h"
#include "pdf/syntax/xref_list.h"
#include "platform/io_stream.h"

namespace tessolde {

TElPDFFile::TElPDFFile(TStream* stream) : fStream(stream) {
  CreateLists();
}

TElPDFFile::~TElPDFFile() {
  TElPDFFile::Clear(false);
  DestroyOwnedObjects();
}

void TElPDFFile::CreateLists() {
  FXrefs = New<TElPDFXRefs>();
  fRoot = New<TElPDFRefSortedArray>();
  fRoot->SetAfter("");
}

void TElPDFFile::Clear(bool freeObjects) {
  fRoot->Clear();
  fTrailer = nullptr;
  fTouched.clear();
  ResetTouchedIndex();
  ClearXrefs();
  FPromptReassemble = false;
  FXRefRebuilded = false;
  FRebuildFailed = false;
  FSalvaged.clear();
  FDroppedFilters.clear();
  FCatalogFoundByScan = {-1, 0};
  FTrailerSalvaged = false;
  FRepairedSinceClear = false;
  FXRefStreamsUsed = false;
  FXRefStreamObj = nullptr;
  FNewLine.assign(1, '\n');
  FContainsObjectStreams = false;
  FSkipObjLoadingFromObjStream = false;
  fLastXrefPos = 0;
  fVersion = 0;
  FTempStream.Reset();
  OnDecryptStream = nullptr;
  FObjStreams.clear();
  FObjStreamBytes = 0;
  FObjStreamWork = 0;
  FObjStreamMembers = 0;
  std::string().swap(FSpareDecoded);
  FRepairState.reset();
  if (freeObjects) {
    FRepairNotes.clear();
    FUnlistedRepairs = 0;
    DestroyOwnedObjects();
    CreateLists();
  }
}

void TElPDFFile::DestroyOwnedObjects() {
  // Objects only point at each other, so any order is safe; newest first.
  while (!FOwnedObjects.empty()) {
    TElPDFOwned* obj = FOwnedObjects.back();
    FOwnedObjects.pop_back();
    Destroy(obj);
  }
  FPool.Reset();
}

void TElPDFFile::Destroy(TElPDFOwned* obj) noexcept {
  const size_t size = obj->FOwnSize;
  void* memory = dynamic_cast<void*>(obj);
  obj->~TElPDFOwned();
  FPool.Free(memory, size);
}

void TElPDFFile::ReleaseMadeSince(size_t mark) {
  // Release moves only the last object, so objects older than the mark never move past it.
  while (FOwnedObjects.size() > mark) Release(FOwnedObjects.back());
}

void TElPDFFile::Release(TElPDFOwned* obj) {
  const size_t i = obj ? obj->FOwnIndex : FOwnedObjects.size();
  if (i >= FOwnedObjects.size() || FOwnedObjects[i] != obj) return;  // not this file's
  // The last one takes its place: owned objects keep no order.
  if (i + 1 != FOwnedObjects.size()) {
    FOwnedObjects[i] = FOwnedObjects.back();
    FOwnedObjects[i]->FOwnIndex = i;
  }
  FOwnedObjects.pop_back();
  Destroy(obj);
}

void TElPDFFile::Add(TElPDFObject* obj) {
  auto* ind = PDFCast<TElPDFIndirect>(obj);
  if (ind == nullptr) throw EElPDFTypeError(SB_PDF_ERROR_INDIRECT_OBJECT_EXPECTED, pdfmsg::OnlyIndirectObjectsAllowed);
  auto* ref = New<TElPDFRef>();
  ref->SetNumbers(ind->ObjNumber(), ind->GenNumber());
  ref->SetResolved(ind);
  fRoot->Add(ref);
  ind->SetParent(ref);
}

TElPDFRef* TElPDFFile::FindObj(int32_t objN, int32_t genN) const {
  return fRoot->Find(objN, genN);
}

TElPDFXrefEntry* TElPDFFile::FindTouched(int32_t objN, int32_t genN) const {
  // Every change asks here first: an index of the first entry per numbers catches up
  // with the list as it grows, instead of a scan of the whole list per change.
  const auto key = [](int32_t o, int32_t g) {
    return (uint64_t{static_cast<uint32_t>(g)} << 32) | static_cast<uint32_t>(o);
  };
  if (FTouchedIndexed > fTouched.size()) ResetTouchedIndex();
  for (; FTouchedIndexed < fTouched.size(); ++FTouchedIndexed) {
    TElPDFXrefEntry* e = fTouched[FTouchedIndexed];
    FTouchedIndex.emplace(key(e->ObjN, e->GenN), e);
  }
  const auto it = FTouchedIndex.find(key(objN, genN));
  if (it == FTouchedIndex.end()) return nullptr;
  if (it->second->ObjN == objN && it->second->GenN == genN) return it->second;
  // An entry was renumbered behind the index's back: scan once and start the index over.
  ResetTouchedIndex();
  for (TElPDFXrefEntry* e : fTouched)
    if (e->ObjN == objN && e->GenN == genN) return e;
  return nullptr;
}

void TElPDFFile::ResetTouchedIndex() const {
  FTouchedIndex.clear();
  FTouchedIndexed = 0;
}

std::u16string TElPDFFile::NewLine() const {
  return StringOfBytes(FNewLine);
}

void TElPDFFile::SetNewLine(std::u16string_view text) {
  FNewLine = BytesOfString(text);
}

namespace {
// Notes name offsets, so a crafted file could make one per object: past this many the
// rest are counted in one last line, and the look-up for equal notes stays short.
constexpr size_t kMaxRepairNotes = 32;
}  // namespace

void TElPDFFile::NoteRepair(std::string note) {
  FRepairedSinceClear = true;
  const auto listed =
      FRepairNotes.begin() + static_cast<std::ptrdiff_t>(std::min(FRepairNotes.size(), kMaxRepairNotes));
  if (std::find(FRepairNotes.begin(), listed, note) != listed) return;
  if (FRepairNotes.size() < kMaxRepairNotes) {
    FRepairNotes.push_back(std::move(note));
    return;
  }
  ++FUnlistedRepairs;
  std::string more = std::to_string(FUnlistedRepairs) + " further repair" + (FUnlistedRepairs == 1 ? "" : "s") +
                     " of the kinds above, not listed";
  if (FRepairNotes.size() == kMaxRepairNotes)
    FRepairNotes.push_back(std::move(more));
  else
    FRepairNotes.back() = std::move(more);
}

void TElPDFFile::NoteSalvagedTrailer(int64_t offset) {
  FTrailerSalvaged = true;
  FPromptReassemble = true;
  NoteRepair("the trailer at offset " + std::to_string(offset) +
             " is damaged; read passing over what cannot be read, and the cross-references rebuilt");
}

}  // namespace tessolde
