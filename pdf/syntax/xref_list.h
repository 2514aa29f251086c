#pragma once
// The cross-reference entries of a file, sorted by generation number and then object
// number, each (object, generation) pair at most once.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pdf/syntax/object.h"

namespace tessolde {

class TElPDFFile;
class TElPDFXrefEntry;

class TElPDFXRefs : public TElPDFOwned {
 public:
  TElPDFXRefs(TPDFOwnerKey key, TElPDFFile* owner);
  TElPDFXRefs(const TElPDFXRefs&) = delete;
  TElPDFXRefs& operator=(const TElPDFXRefs&) = delete;

  // More entries than this make a file fail to load: no real document comes near it, and
  // it keeps a crafted cross-reference stream from allocating without bound. Below it, a
  // file may list at most one entry per byte of its own beyond kEntriesFloor, so that a
  // few compressed bytes cannot ask for a million entries' worth of memory.
  static constexpr int64_t kMaxEntries = int64_t{1} << 23;
  static constexpr int64_t kEntriesFloor = int64_t{1} << 20;
  // The limit for the owner's file as it stands.
  int64_t MaxEntries() const;

  // Adds an object at an offset (0 for a free object). An existing pair raises
  // "Object [%d, %d] already exists" when raiseExceptionIfExists is set; else, with
  // overwriteIfExists, takes the new offset and becomes an object at that offset;
  // else it stays as it is and the result is -1. Returns the entry's position.
  int64_t AddXRef(int32_t objN, int32_t genN, int64_t ofs, bool raiseExceptionIfExists, bool overwriteIfExists);
  // Adds an object inside an object stream, with the same rules.
  int64_t AddXRef(int32_t objN, int32_t genN, int32_t streamObj, int32_t streamIndex, bool raiseExceptionIfExists,
                  bool overwriteIfExists);
  // The same two without the position: the entry added or overwritten, or null when an
  // existing entry was kept. Readers use these; they stay fast on unsorted input.
  TElPDFXrefEntry* AddEntry(int32_t objN, int32_t genN, int64_t ofs, bool raiseExceptionIfExists,
                            bool overwriteIfExists);
  TElPDFXrefEntry* AddEntry(int32_t objN, int32_t genN, int32_t streamObj, int32_t streamIndex,
                            bool raiseExceptionIfExists, bool overwriteIfExists);

  // Removes the item at index from the list; the entry itself stays owned by the file.
  void RemoveXRef(int64_t index);
  // Removes the entry with these numbers when present.
  void RemoveXRef(int32_t objN, int32_t genN);
  void Clear();
  // Position of the entry with these numbers, or -1.
  int64_t Find(int32_t objN, int32_t genN) const;
  // The entry with these numbers, or null.
  TElPDFXrefEntry* Entry(int32_t objN, int32_t genN) const;
  // An entry of this object number, whatever its generation, or null. A file has one
  // object per number at a time: its readers keep one generation.
  TElPDFXrefEntry* AnyGeneration(int32_t objN) const;

  int64_t Count() const { return static_cast<int64_t>(FEntries.size()); }
  // The entry at a position in sorted order (null outside the list).
  TElPDFXrefEntry* XRefs(int64_t index) const;
  // The entries in sorted order.
  const std::vector<TElPDFXrefEntry*>& Entries() const;

  // -1 when the entry's key is greater than the given one, 1 when smaller, 0 when equal.
  static int Compare(const TElPDFXrefEntry* entry, int32_t objN, int32_t genN);

 private:
  static uint64_t Key(int32_t objN, int32_t genN);
  void Forget(const TElPDFXrefEntry* e);
  void Sort() const;

  TElPDFFile* FOwner;
  // Appended out of order entries are sorted on the next read by position.
  mutable std::vector<TElPDFXrefEntry*> FEntries;
  mutable bool FSorted = true;
  std::unordered_map<uint64_t, TElPDFXrefEntry*> FIndex;
  std::unordered_map<int32_t, TElPDFXrefEntry*> FByNumber;  // one entry per object number
};

}  // namespace tessolde
