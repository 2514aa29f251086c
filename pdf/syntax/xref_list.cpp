/*
 * Keeps the entries in one vector that is sorted lazily, with two hash maps beside it, one by
 * (object, generation) pair and one by object number. Adding appends to the vector and at most
 * marks it unsorted; the reads that deal in positions sort it first. Lookups by number use the
 * maps and need no order. The vector and both maps must change together, while the entries belong
 * to the file and outlive their removal here.
 */
#include "pdf/syntax/xref_list.h"

#include <algorithm>

#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {

namespace {

bool Less(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) {
  return XrefSortByGen(a, b) < 0;
}

}  // namespace

TElPDFXRefs::TElPDFXRefs(TPDFOwnerKey, TElPDFFile* owner) : FOwner(owner) {
  ElAssert(owner != nullptr, "a cross-reference list needs a file");
}

// The generation fills the upper 32 bits: object 7 of generation 1 gives 0x100000007. Going
// through uint32_t keeps a negative object number from sign-extending over the generation half.
uint64_t TElPDFXRefs::Key(int32_t objN, int32_t genN) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(genN)) << 32) | static_cast<uint32_t>(objN);
}

int TElPDFXRefs::Compare(const TElPDFXrefEntry* entry, int32_t objN, int32_t genN) {
  if (entry->GenN != genN) return entry->GenN > genN ? -1 : 1;
  if (entry->ObjN != objN) return entry->ObjN > objN ? -1 : 1;
  return 0;
}

void TElPDFXRefs::Sort() const {
  if (FSorted) return;
  // A classic table lists its entries in order but for the head of the free list (object
  // 0, generation 65535, which sorts last): two sorted runs are merged in linear time
  // instead of sorting the whole list. The keys are unique, so the order is the same.
  const auto mid = std::is_sorted_until(FEntries.begin(), FEntries.end(), Less);
  // For (0, 65535), (1, 0), (2, 0) the first run ends at position 1 and the rest is in order, so
  // the merge path is taken.
  if (std::is_sorted(mid, FEntries.end(), Less)) {
    std::inplace_merge(FEntries.begin(), mid, FEntries.end(), Less);
  } else {
    std::sort(FEntries.begin(), FEntries.end(), Less);
  }
  FSorted = true;
}

TElPDFXrefEntry* TElPDFXRefs::AddEntry(int32_t objN, int32_t genN, int64_t ofs, bool raiseExceptionIfExists,
                                       bool overwriteIfExists) {
  const uint64_t key = Key(objN, genN);
  if (auto it = FIndex.find(key); it != FIndex.end()) {
    if (raiseExceptionIfExists)
      throw EElPDFError(SB_PDF_ERROR_OBJECT_ALREADY_EXISTS, FormatMessage(pdfmsg::ObjectAlreadyExists, objN, genN));
    if (!overwriteIfExists) return nullptr;
    // A later occurrence of the object at an offset replaces whatever was known of it,
    // an object-stream location included.
    TElPDFXrefEntry* e = it->second;
    // The pair, and with it the sort key, is unchanged, so FSorted and both maps stay valid.
    e->Ofs = ofs;
    e->SetEntryType(etGeneric);
    return e;
  }
  // Only a new pair reaches this limit, so a full list still accepts overwrites. Throwing before
  // New leaves nothing half added.
  if (Count() >= MaxEntries()) throw EElPDFError(SB_PDF_ERROR_INVALID_REFERENCE_TABLE, pdfmsg::InvalidReferenceTable);
  auto* e = FOwner->New<TElPDFXrefEntry>();
  e->ObjN = objN;
  e->GenN = genN;
  e->Ofs = ofs;
  // An entry appended in ascending order keeps the flag, which spares ordered input a later sort.
  if (FSorted && !FEntries.empty() && !Less(FEntries.back(), e)) FSorted = false;
  FEntries.push_back(e);
  FIndex.emplace(key, e);
  // emplace does nothing when the number is already there, so the first generation added holds the
  // slot.
  FByNumber.emplace(objN, e);
  return e;
}

TElPDFXrefEntry* TElPDFXRefs::AddEntry(int32_t objN, int32_t genN, int32_t streamObj, int32_t streamIndex,
                                       bool raiseExceptionIfExists, bool overwriteIfExists) {
  TElPDFXrefEntry* e = AddEntry(objN, genN, int64_t{0}, raiseExceptionIfExists, overwriteIfExists);
  if (e) e->SetStreamLocation(streamObj, streamIndex);
  return e;
}

int64_t TElPDFXRefs::AddXRef(int32_t objN, int32_t genN, int64_t ofs, bool raiseExceptionIfExists,
                             bool overwriteIfExists) {
  return AddEntry(objN, genN, ofs, raiseExceptionIfExists, overwriteIfExists) ? Find(objN, genN) : -1;
}

int64_t TElPDFXRefs::AddXRef(int32_t objN, int32_t genN, int32_t streamObj, int32_t streamIndex,
                             bool raiseExceptionIfExists, bool overwriteIfExists) {
  return AddEntry(objN, genN, streamObj, streamIndex, raiseExceptionIfExists, overwriteIfExists) ? Find(objN, genN)
                                                                                                 : -1;
}

int64_t TElPDFXRefs::MaxEntries() const {
  TStream* source = FOwner->Stream();
  const int64_t size = source ? source->Size() : 0;
  // An empty source gives 1048576, one of 3000000 bytes gives 3000000, and from 8388608 bytes on
  // the ceiling holds.
  return std::min(kMaxEntries, std::max(kEntriesFloor, size));
}

void TElPDFXRefs::RemoveXRef(int64_t index) {
  Sort();
  if (index < 0 || index >= Count()) return;
  const auto at = static_cast<size_t>(index);
  // Both maps are updated while the vector still holds the entry, since its numbers are the keys
  // to erase.
  Forget(FEntries[at]);
  FIndex.erase(Key(FEntries[at]->ObjN, FEntries[at]->GenN));
  FEntries.erase(FEntries.begin() + index);
}

void TElPDFXRefs::Forget(const TElPDFXrefEntry* e) {
  // Another generation of the same number may hold the slot; it must survive the removal of this
  // entry.
  if (const auto it = FByNumber.find(e->ObjN); it != FByNumber.end() && it->second == e) FByNumber.erase(it);
}

TElPDFXrefEntry* TElPDFXRefs::AnyGeneration(int32_t objN) const {
  const auto it = FByNumber.find(objN);
  return it != FByNumber.end() ? it->second : nullptr;
}

void TElPDFXRefs::RemoveXRef(int32_t objN, int32_t genN) {
  // Erasing keeps whatever order the list has: no sort needed to find the position.
  const auto it = FIndex.find(Key(objN, genN));
  if (it == FIndex.end()) return;
  Forget(it->second);
  FEntries.erase(std::find(FEntries.begin(), FEntries.end(), it->second));
  FIndex.erase(it);
}

void TElPDFXRefs::Clear() {
  FEntries.clear();
  FIndex.clear();
  FByNumber.clear();
  FSorted = true;
}

int64_t TElPDFXRefs::Find(int32_t objN, int32_t genN) const {
  // An absent pair is answered from the map, without the cost of a sort.
  if (!FIndex.contains(Key(objN, genN))) return -1;
  Sort();
  // A positive Compare means the entry sorts before the wanted pair, so the search stops at the
  // first entry not below it.
  auto it = std::lower_bound(FEntries.begin(), FEntries.end(), nullptr,
                             [&](const TElPDFXrefEntry* e, std::nullptr_t) { return Compare(e, objN, genN) > 0; });
  return it != FEntries.end() && Compare(*it, objN, genN) == 0 ? it - FEntries.begin() : -1;
}

TElPDFXrefEntry* TElPDFXRefs::Entry(int32_t objN, int32_t genN) const {
  auto it = FIndex.find(Key(objN, genN));
  return it != FIndex.end() ? it->second : nullptr;
}

TElPDFXrefEntry* TElPDFXRefs::XRefs(int64_t index) const {
  Sort();
  return index >= 0 && index < Count() ? FEntries[static_cast<size_t>(index)] : nullptr;
}

// The result is the live vector, so a later add or removal shows through the reference and can
// invalidate its iterators.
const std::vector<TElPDFXrefEntry*>& TElPDFXRefs::Entries() const {
  Sort();
  return FEntries;
}

}  // namespace tessolde
