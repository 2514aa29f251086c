#pragma once
// Composite objects: the container base, arrays, dictionaries and the root list.

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf/syntax/object.h"
#include "pdf/syntax/owned_pool.h"

namespace tessolde {

class TElPDFRef;

// Base of everything with an opening token: keeps the whitespace after it.
class TElPDFCpxObj : public TElPDFObject {
 public:
  TElPDFCpxObj(TPDFOwnerKey key, TElPDFFile* file);
  const char* ClassName() const override { return "TElPDFCpxObj"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkCpxObj;
  uint32_t Kind() const override { return kKind; }
  std::string_view Before() const { return sp_before; }
  void SetBefore(std::string_view bytes) { sp_before.assign(bytes); }

 protected:
  TPDFSpacing sp_before;
};

class TElPDFArray : public TElPDFCpxObj {
 public:
  TElPDFArray(TPDFOwnerKey key, TElPDFFile* file);
  const char* ClassName() const override { return "TElPDFArray"; }
  static constexpr uint32_t kKind = TElPDFCpxObj::kKind | pkArray;
  uint32_t Kind() const override { return kKind; }
  // The text, rendered first when the parser left it for later.
  const std::string& GetData() override;
  void Refresh() override;
  TElPDFObject* CreateCopy() override;

  int64_t Count() const { return static_cast<int64_t>(flist.size()); }
  // Child i, or null when i is out of range.
  virtual TElPDFObject* getItems(int64_t index) const;
  TElPDFObject* Items(int64_t index) const { return getItems(index); }
  virtual void setItems(int64_t index, TElPDFObject* obj);
  bool Render() const { return fRender; }
  virtual void setRender(bool value);
  // Switches Render on without rebuilding Data now; the next Refresh (its own or a
  // parent's Write) renders it. Lets a caller that changes many values below a container
  // render it once, when it is written.
  void SetRenderDeferred() { fRender = true; }
  // Render on, the text made when it is first asked for: opening a file reads far more
  // containers than anything ever prints or writes.
  void SetRenderLazy() {
    fRender = true;
    FStale = true;
  }
  bool Stale() const { return FStale; }
  virtual void Add(TElPDFObject* obj);
  // Appends children as Add (and a dictionary's Add with their keys) would, one after
  // the other, but grows the list once: the parser hands over what it read this way.
  // The entries are moved out and the vector left empty.
  void AddParsed(std::vector<std::pair<std::string, TElPDFObject*>>& entries);
  virtual void Insert(TElPDFObject* obj, int64_t index);
  virtual void Remove(TElPDFObject* obj);
  virtual void Clear();

 protected:
  // Key text (bytes, one per character; empty for arrays) and child.
  using TEntry = std::pair<std::string, TElPDFObject*>;
  std::vector<TEntry, TPoolAllocator<TEntry>> flist;
  bool fRender = false;
  bool FStale = false;  // Data awaits its first rendering

  void CopyChildrenTo(TElPDFArray* copy) const;
};

class TElPDFDictionary : public TElPDFArray {
 public:
  TElPDFDictionary(TPDFOwnerKey key, TElPDFFile* file) : TElPDFArray(key, file) {}
  const char* ClassName() const override { return "TElPDFDictionary"; }
  static constexpr uint32_t kKind = TElPDFArray::kKind | pkDictionary;
  uint32_t Kind() const override { return kKind; }
  void Refresh() override;
  TElPDFObject* CreateCopy() override;

  using TElPDFArray::Add;
  virtual void Add(std::string_view key, TElPDFObject* value);
  virtual void Add(std::u16string_view key, TElPDFObject* value);

  const std::string& Names(int64_t index) const;
  TElPDFObject* GetItemByName(std::string_view key) const;
  TElPDFObject* GetItemByName(std::u16string_view key) const;
  void SetItemByName(std::string_view key, TElPDFObject* value);
  void RemoveItemByName(std::string_view key);

  // Update in place when overwrite is set and the key holds a value of the same kind
  // (directly or through one reference); otherwise the entry is set to a new object.
  void AddString(std::string_view key, std::string_view value, TPDFStringEncoding encoding, bool overwrite);
  void AddString(std::string_view key, std::u16string_view value, TPDFStringEncoding encoding, bool overwrite);
  void AddName(std::string_view key, std::u16string_view value, bool overwrite);
  void AddInt(std::string_view key, int64_t value, bool overwrite);
  void AddBoolean(std::string_view key, bool value, bool overwrite);

 private:
  int64_t IndexOf(std::string_view key) const;
  // The value of key, through one reference; marks a referenced object as touched
  // when found, so an incremental save keeps the change.
  template <class T>
  T* ExistingForUpdate(std::string_view key);
  void PutNew(std::string_view key, TElPDFObject* value, bool overwrite);
};

// The root list of a file: one reference per object, with a sorted index for Find.
class TElPDFRefSortedArray : public TElPDFArray {
 public:
  TElPDFRefSortedArray(TPDFOwnerKey key, TElPDFFile* file) : TElPDFArray(key, file) {}
  const char* ClassName() const override { return "TElPDFRefSortedArray"; }
  static constexpr uint32_t kKind = TElPDFArray::kKind | pkRefSortedArray;
  uint32_t Kind() const override { return kKind; }
  TElPDFObject* CreateCopy() override;
  void setItems(int64_t index, TElPDFObject* obj) override;
  void Add(TElPDFObject* obj) override;
  void Insert(TElPDFObject* obj, int64_t index) override;
  void Remove(TElPDFObject* obj) override;
  void Clear() override;

  // Room for count more references, so that adding one per object of a large file does
  // not grow the lists and the key set step by step.
  void Reserve(size_t count);
  TElPDFRef* Find(int32_t objN, int32_t genN) const;
  const std::vector<TElPDFRef*>& SortedList() const {
    EnsureSorted();
    return FSortedList;
  }

 private:
  void AddRef(TElPDFObject* obj);
  void RemoveRef(TElPDFObject* obj);
  // Index of the match, else -(last middle) - 2, or -1 for an empty list.
  int64_t InternalFind(int64_t key) const;
  void EnsureSorted() const;

  // References added out of order are appended and the index sorted once when next
  // searched: inserting each in place costs a shift of the list per reference, which
  // makes loading quadratic in files whose plain and compressed objects alternate.
  mutable std::vector<TElPDFRef*> FSortedList;
  mutable bool FUnsorted = false;
  std::unordered_set<int64_t> FKeys;  // keys present: a second object with the same numbers is refused
  int64_t FMaxValue = 0;
};

}  // namespace tessolde
