/*
 * Builds, edits, copies and renders PDF arrays and dictionaries, and keeps a file's root list of
 * references searchable by object number. Arrays and dictionaries share one list of key and child
 * pairs; an edit changes that list and calls Refresh, which renders the children into a pooled
 * buffer, corrects their recorded offsets and stores the text in FData. With rendering off,
 * Refresh leaves FData alone; a lazily rendered container does the work at its first GetData. The
 * root list adds a sorted index and a set of keys, which have to change together with the list.
 */
#include "pdf/syntax/containers.h"

#include <algorithm>
#include <charconv>
#include <deque>

#include "pdf/base/bytes.h"
#include "pdf/base/chars.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Covers dictionaries too, since their class and kind extend those of an array. Their brackets
// separate them from a neighbour without a space.
bool IsContainer(const TElPDFObject* o) {
  return PDFCast<const TElPDFArray>(o) != nullptr;
}

bool IsHexString(const TElPDFObject* o) {
  auto* s = PDFCast<const TElPDFString>(o);
  return s != nullptr && s->Encoding() == seHexadecimal;
}

[[noreturn]] void RaiseListIndexError(int64_t index) {
  throw EElException("List index out of bounds (" + std::to_string(index) + ")");
}

// The classes whose Write is TElPDFObject's own (Refresh, then Data and After). Exact
// kinds: a class derived from one of them may write otherwise.
bool WritesPlainly(const TElPDFObject* o) {
  switch (o->Kind()) {
    case TElPDFNull::kKind:
    case TElPDFBoolean::kKind:
    case TElPDFReal::kKind:
    case TElPDFString::kKind:
    case TElPDFName::kKind:
    case TElPDFComment::kKind:
    case TElPDFRef::kKind:
    case TElPDFArray::kKind:
    case TElPDFDictionary::kKind:
      return true;
    default:
      return false;
  }
}

// A reference's Refresh rewrites "n g R" from its numbers; when the text already says
// that, the rewrite (two number conversions and a concatenation) changes nothing.
bool RefTextCurrent(TElPDFObject* o) {
  auto* ref = PDFCast<TElPDFRef>(o);
  // The exact kind is required because a derived reference may refresh in its own way. For other
  // objects the answer is false, so the caller refreshes them.
  if (ref == nullptr || o->Kind() != TElPDFRef::kKind) return false;
  char text[32];
  // Each number gets at most 12 characters, so the text needs no more than 12 + 1 + 12 + 2 = 27 of
  // the 32. Object 12 of generation 0 gives "12 0 R".
  char* end = std::to_chars(text, text + 12, ref->ObjNumber()).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 12, ref->GenNumber()).ptr;
  *end++ = ' ';
  *end++ = 'R';
  return std::string_view(text, static_cast<size_t>(end - text)) == ref->Data();
}

// The text of a container's children while it renders. A child that writes plainly is
// appended here directly, as its Write would put it through a stream; others write
// through the stream over the same bytes. Rendering is what loading a container ends
// with, so its cost is that of every container read.
class TRenderBuffer {
 public:
  // The bytes come from a pool kept for the thread, one per level of nesting (a child
  // container renders while its parent does): rendering then allocates nothing once the
  // pool has grown. A pooled buffer that grew large is given back after use.
  explicit TRenderBuffer(size_t expected) {
    if (tPool.size() <= tDepth) tPool.emplace_back();
    // Takes over the slot's allocation and moves one level down, so a child rendered meanwhile
    // gets the next slot. The destructor relies on buffers ending in reverse order of creation,
    // which local variables ensure.
    std::swap(FStream.Bytes(), tPool[tDepth++]);
    FStream.Bytes().clear();
    FStream.Bytes().reserve(std::max<size_t>(expected, 128));
  }
  // Also runs when rendering a child throws, so the depth and the slot are restored on that path
  // as well.
  ~TRenderBuffer() {
    std::string& pooled = tPool[--tDepth];
    std::swap(FStream.Bytes(), pooled);
    // Swapping with an empty temporary releases the memory; clear() would keep the capacity.
    if (pooled.capacity() > kLargestPooled) std::string().swap(pooled);
  }
  // A copy would lower tDepth a second time and hand back a slot it never took.
  TRenderBuffer(const TRenderBuffer&) = delete;
  TRenderBuffer& operator=(const TRenderBuffer&) = delete;

  std::string& Bytes() { return FStream.Bytes(); }
  void Append(std::string_view bytes) { FStream.Bytes().append(bytes); }
  void AppendName(std::string_view key) {
    std::string& out = FStream.Bytes();
    out += '/';
    // The cast matters because char may be signed, and bytes from 128 up would otherwise reach the
    // property lookup as negative numbers. An empty key counts as plain and gives a lone slash.
    const bool plain = std::none_of(key.begin(), key.end(), [](char ch) {
      return HasProp(static_cast<uint8_t>(ch), pcWhitespace | pcDelimiter | pcNameEscape);
    });
    if (plain) {
      out.append(key);
    } else {
      out.append(FormatName(key));
    }
  }
  void Write(TElPDFObject* child) {
    std::string& out = FStream.Bytes();
    if (!WritesPlainly(child)) {
      // Direct appends do not move the stream's position, so it is set to the end of the text
      // here. Without this the child would write over bytes already there.
      FStream.SetPosition(static_cast<int64_t>(out.size()));
      child->Write(FStream);
      return;
    }
    if (!RefTextCurrent(child)) child->Refresh();
    const std::string& data = child->Data();
    // The position counts from the start of this buffer; the container shifts it once its opening
    // token is known. The size leaves out the child's trailing whitespace, which is appended
    // separately.
    child->SetWritePosition(static_cast<int64_t>(out.size()), static_cast<int64_t>(data.size()));
    out.append(data);
    out.append(child->After());
  }

 private:
  static constexpr size_t kLargestPooled = 65536;
  static thread_local std::deque<std::string> tPool;
  // Number of live buffers on this thread, and so the index of the next free slot.
  static thread_local size_t tDepth;
  TMemoryStream FStream;
};

thread_local std::deque<std::string> TRenderBuffer::tPool;
thread_local size_t TRenderBuffer::tDepth = 0;

}  // namespace

// The file must not be null: its newline bytes become the default whitespace after the opening
// token.
TElPDFCpxObj::TElPDFCpxObj(TPDFOwnerKey key, TElPDFFile* file)
    : TElPDFObject(key, file), sp_before(std::string_view(file->NewLineBytes())) {}

// ---- arrays -------------------------------------------------------------------------------

TElPDFArray::TElPDFArray(TPDFOwnerKey key, TElPDFFile* file)
    : TElPDFCpxObj(key, file), flist(TPoolAllocator<TEntry>(file->Pool(key))) {
  sp_after.clear();
  // While this is empty, Refresh itself decides where neighbouring children need a space.
  sp_between.clear();
}

TElPDFObject* TElPDFArray::getItems(int64_t index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return flist[static_cast<size_t>(index)].second;
}

void TElPDFArray::setItems(int64_t index, TElPDFObject* obj) {
  if (index < 0 || index >= Count()) return;
  flist[static_cast<size_t>(index)].second = obj;
  if (obj) obj->SetParent(this);
  Refresh();
}

// Switching off keeps the last rendered text; switching on rebuilds it at once.
void TElPDFArray::setRender(bool value) {
  fRender = value;
  if (value) Refresh();
}

// Null is allowed and takes up a slot that rendering skips. With rendering on, each call renders
// the whole array again, so long runs are better passed to AddParsed, which renders once.
void TElPDFArray::Add(TElPDFObject* obj) {
  flist.emplace_back(std::string(), obj);
  if (obj) obj->SetParent(this);
  Refresh();
}

void TElPDFArray::AddParsed(std::vector<std::pair<std::string, TElPDFObject*>>& entries) {
  flist.reserve(flist.size() + entries.size());
  for (auto& [key, obj] : entries) {
    flist.emplace_back(std::move(key), obj);
    if (obj) obj->SetParent(this);
  }
  entries.clear();
  Refresh();
}

void TElPDFArray::Insert(TElPDFObject* obj, int64_t index) {
  // An index equal to Count() is valid and appends. Unlike setItems, which ignores a bad index,
  // this raises an error.
  if (index < 0 || index > Count()) RaiseListIndexError(index);
  flist.emplace(flist.begin() + index, std::string(), obj);
  if (obj) obj->SetParent(this);
  Refresh();
}

// Removes the first slot holding this pointer, or the first empty slot for null. An object that is
// not in the list raises an index error with -1.
void TElPDFArray::Remove(TElPDFObject* obj) {
  for (size_t i = 0; i < flist.size(); ++i) {
    if (flist[i].second == obj) {
      flist.erase(flist.begin() + static_cast<std::ptrdiff_t>(i));
      if (obj) obj->SetParent(nullptr);
      Refresh();
      return;
    }
  }
  RaiseListIndexError(-1);
}

// Children are detached but not deleted here.
void TElPDFArray::Clear() {
  for (auto& [key, child] : flist)
    if (child) child->SetParent(nullptr);
  flist.clear();
  Refresh();
}

const std::string& TElPDFArray::GetData() {
  if (FStale) Refresh();
  return FData;
}

void TElPDFArray::Refresh() {
  // Cleared before the render check, so the flag drops even when rendering is off and the text
  // stays unchanged.
  FStale = false;
  if (!fRender) return;
  TRenderBuffer buf(FData.size());
  const TElPDFObject* prev = nullptr;
  for (size_t i = 0; i < flist.size(); ++i) {
    TElPDFObject* child = flist[i].second;
    if (!child) continue;
    // A space is added only where two tokens could run together: not before a name, which brings
    // its own slash, nor next to a container or hexadecimal string, which bring brackets. With no
    // trailing whitespace on the children, 1, 2, /A and 3 render as "1 2/A 3".
    if (prev && sp_between.empty() && prev->After().empty() && !PDFCast<TElPDFName>(child) && !IsContainer(prev) &&
        !IsContainer(child) && !IsHexString(prev) && !IsHexString(child))
      buf.Append(" ");
    buf.Write(child);
    if (!sp_between.empty() && i + 1 < flist.size()) buf.Append(sp_between);
    prev = child;
  }
  // Children recorded their positions from the start of the buffer, but the bracket and sp_before
  // come ahead of it. With a one-byte sp_before the shift is 2, so a child at 0 moves to 2.
  const int64_t shift = 1 + static_cast<int64_t>(sp_before.size());
  for (auto& [key, child] : flist)
    if (child) child->ShiftOffset(shift);
  FData.clear();
  FData.reserve(buf.Bytes().size() + sp_before.size() + 2);
  FData += '[';
  FData += sp_before;
  FData += buf.Bytes();
  FData += ']';
}

// Copies deeply through each child's own CreateCopy. Entries go straight into the copy's list
// rather than through Add, which keeps dictionary keys and null slots and renders only once, at
// the end.
void TElPDFArray::CopyChildrenTo(TElPDFArray* copy) const {
  for (const auto& [key, child] : flist) {
    TElPDFObject* c = child ? child->CreateCopy() : nullptr;
    copy->flist.emplace_back(key, c);
    if (c) c->SetParent(copy);
  }
  // The copy renders even if the source had rendering switched off.
  copy->fRender = true;
  copy->Refresh();
}

TElPDFObject* TElPDFArray::CreateCopy() {
  auto* copy = FFile->New<TElPDFArray>();
  CopyBaseProps(copy);
  copy->sp_before = sp_before;
  CopyChildrenTo(copy);
  return copy;
}

// ---- dictionaries -------------------------------------------------------------------------

void TElPDFDictionary::Refresh() {
  FStale = false;
  if (!fRender) return;
  TRenderBuffer buf(FData.size());
  // No separator is needed between entries, because the next key starts with a slash. With empty
  // spacing, Type = /Page and Count = 3 give "<</Type /Page/Count 3>>".
  for (auto& [key, value] : flist) {
    buf.AppendName(key);
    buf.Append(" ");
    if (value) buf.Write(value);
  }
  // As for arrays, but the opening token "<<" is two bytes long.
  const int64_t shift = 2 + static_cast<int64_t>(sp_before.size());
  for (auto& [key, value] : flist)
    if (value) value->ShiftOffset(shift);
  FData.clear();
  FData.reserve(buf.Bytes().size() + sp_before.size() + 4);
  FData += "<<";
  FData += sp_before;
  FData += buf.Bytes();
  FData += ">>";
}

TElPDFObject* TElPDFDictionary::CreateCopy() {
  auto* copy = FFile->New<TElPDFDictionary>();
  CopyBaseProps(copy);
  copy->sp_before = sp_before;
  CopyChildrenTo(copy);
  return copy;
}

// Does not look for an existing key, so a dictionary can hold the same key twice; lookups then
// return the first. SetItemByName is the call that replaces.
void TElPDFDictionary::Add(std::string_view key, TElPDFObject* value) {
  flist.emplace_back(std::string(key), value);
  if (value) value->SetParent(this);
  Refresh();
}

void TElPDFDictionary::Add(std::u16string_view key, TElPDFObject* value) {
  Add(BytesOfString(key), value);
}

const std::string& TElPDFDictionary::Names(int64_t index) const {
  // Static, so that the reference returned for a bad index outlives the call.
  static const std::string kEmpty;
  if (index < 0 || index >= Count()) return kEmpty;
  return flist[static_cast<size_t>(index)].first;
}

int64_t TElPDFDictionary::IndexOf(std::string_view key) const {
  for (size_t i = 0; i < flist.size(); ++i)
    if (flist[i].first == key) return static_cast<int64_t>(i);
  return -1;
}

TElPDFObject* TElPDFDictionary::GetItemByName(std::string_view key) const {
  const int64_t i = IndexOf(key);
  return i < 0 ? nullptr : flist[static_cast<size_t>(i)].second;
}

TElPDFObject* TElPDFDictionary::GetItemByName(std::u16string_view key) const {
  // The temporary bytes live until the end of the full expression, so the view stays valid during
  // the lookup.
  return GetItemByName(std::string_view(BytesOfString(key)));
}

void TElPDFDictionary::SetItemByName(std::string_view key, TElPDFObject* value) {
  const int64_t i = IndexOf(key);
  if (i < 0) {
    Add(key, value);
    return;
  }
  flist[static_cast<size_t>(i)].second = value;
  if (value) value->SetParent(this);
  // A key read twice keeps this one value: a later copy would be what other readers see.
  for (size_t j = flist.size(); j-- > static_cast<size_t>(i) + 1;) {
    // Walking from the end keeps an erase from moving entries not yet visited. For keys A, B, A
    // and a new value for A, i is 0, j takes 2 and then 1, and entry 2 is erased.
    if (flist[j].first == key) {
      if (flist[j].second) flist[j].second->SetParent(nullptr);
      flist.erase(flist.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
  Refresh();
}

void TElPDFDictionary::RemoveItemByName(std::string_view key) {
  // Every copy of a key read twice goes.
  const auto from = std::remove_if(flist.begin(), flist.end(), [&](const auto& entry) {
    if (entry.first != key) return false;
    // Detached inside the predicate because remove_if leaves the entries past its result in an
    // unspecified state.
    if (entry.second) entry.second->SetParent(nullptr);
    return true;
  });
  // A key that is absent costs no rendering.
  if (from == flist.end()) return;
  flist.erase(from, flist.end());
  Refresh();
}

// Returns null when the value is missing, of another kind, or behind a reference that leads to no
// object of kind T. Callers then put a new direct object under the key, and an object the old
// reference pointed to keeps its value.
template <class T>
T* TElPDFDictionary::ExistingForUpdate(std::string_view key) {
  TElPDFObject* v = GetItemByName(key);
  if (auto* direct = PDFCast<T>(v)) return direct;
  auto* ref = PDFCast<TElPDFRef>(v);
  if (!ref) return nullptr;
  TElPDFIndirect* ind = ref->Obj();
  if (!ind) return nullptr;
  auto* target = PDFCast<T>(ind->Obj());
  if (target) ind->XrefAdd();
  return target;
}

void TElPDFDictionary::PutNew(std::string_view key, TElPDFObject* value, bool overwrite) {
  // Appending a second entry for an existing key would leave the old value visible.
  if (overwrite) {
    SetItemByName(key, value);
  } else {
    Add(key, value);
  }
}

void TElPDFDictionary::AddString(std::string_view key, std::string_view value, TPDFStringEncoding encoding,
                                 bool overwrite) {
  if (overwrite) {
    if (auto* s = ExistingForUpdate<TElPDFString>(key)) {
      s->SetEncoding(encoding);
      s->SetBinaryValue(value);
      s->Refresh();
      // A string reached through a reference may have a parent other than this dictionary, so the
      // parent's text is rebuilt first and this dictionary's after it.
      if (s->Parent()) s->Parent()->Refresh();
      Refresh();
      return;
    }
  }
  auto* s = FFile->New<TElPDFString>();
  s->SetEncoding(encoding);
  s->SetBinaryValue(value);
  // The string is filled before it is put in, because adding it renders the dictionary with the
  // text it has at that moment.
  PutNew(key, s, overwrite);
}

void TElPDFDictionary::AddString(std::string_view key, std::u16string_view value, TPDFStringEncoding encoding,
                                 bool overwrite) {
  AddString(key, std::string_view(BytesOfString(value)), encoding, overwrite);
}

void TElPDFDictionary::AddName(std::string_view key, std::u16string_view value, bool overwrite) {
  if (overwrite) {
    if (auto* n = ExistingForUpdate<TElPDFName>(key)) {
      n->SetName(value);
      if (n->Parent()) n->Parent()->Refresh();
      Refresh();
      return;
    }
  }
  auto* n = FFile->New<TElPDFName>();
  n->SetName(value);
  PutNew(key, n, overwrite);
}

void TElPDFDictionary::AddInt(std::string_view key, int64_t value, bool overwrite) {
  if (overwrite) {
    // Integers and reals share one class, so an existing real is also updated in place.
    if (auto* r = ExistingForUpdate<TElPDFReal>(key)) {
      r->SetIntValue(value);  // refreshes its parent
      Refresh();
      return;
    }
  }
  auto* r = FFile->New<TElPDFReal>();
  r->SetIntValue(value);
  PutNew(key, r, overwrite);
}

void TElPDFDictionary::AddBoolean(std::string_view key, bool value, bool overwrite) {
  if (overwrite) {
    if (auto* b = ExistingForUpdate<TElPDFBoolean>(key)) {
      b->SetBool(value);
      if (b->Parent()) b->Parent()->Refresh();
      Refresh();
      return;
    }
  }
  auto* b = FFile->New<TElPDFBoolean>();
  b->SetBool(value);
  // With overwrite, a value of another kind is replaced at its old position. Without it, an entry
  // is appended even if the key exists, and lookups still find the earlier one.
  PutNew(key, b, overwrite);
}

// ---- root list ----------------------------------------------------------------------------

TElPDFObject* TElPDFRefSortedArray::CreateCopy() {
  RaiseCloneFailed();
}

void TElPDFRefSortedArray::AddRef(TElPDFObject* obj) {
  // Null gets no index entry, though the plain list may still hold it as an empty slot.
  if (!obj) return;
  auto* ref = PDFCast<TElPDFRef>(obj);
  if (!ref)
    throw EElPDFTypeError(SB_PDF_ERROR_INVALID_ROOT_OBJECT_LIST_ITEM_TYPE,
                          FormatMessage(pdfmsg::InvalidRootObjectListItemType, obj->ClassName()));
  const int64_t key = ref->SortKey();
  // The set is checked before the index changes, so a duplicate is refused with both lists
  // untouched.
  if (!FKeys.insert(key).second) throw EElPDFError(SB_PDF_ERROR_INTERNAL_ERROR, pdfmsg::InternalError);
  // A key above the maximum keeps the order, and so does the first one in an empty list. After 1
  // and 3, adding 2 only sets the flag, and the next search sorts. Removals do not lower the
  // maximum, which costs at most a needless sort.
  if (key > FMaxValue || FSortedList.empty()) {
    FMaxValue = std::max(FMaxValue, key);
  } else {
    FUnsorted = true;
  }
  FSortedList.push_back(ref);
}

// Const lookups come through here and may reorder the index, so threads sharing a list need a lock
// even for reading. Keys are unique, so an unstable sort gives one definite order.
void TElPDFRefSortedArray::EnsureSorted() const {
  if (!FUnsorted) return;
  std::sort(FSortedList.begin(), FSortedList.end(),
            [](const TElPDFRef* a, const TElPDFRef* b) { return a->SortKey() < b->SortKey(); });
  FUnsorted = false;
}

void TElPDFRefSortedArray::RemoveRef(TElPDFObject* obj) {
  if (!obj) return;
  auto* ref = PDFCast<TElPDFRef>(obj);
  if (!ref)
    throw EElPDFTypeError(SB_PDF_ERROR_INVALID_ROOT_OBJECT_LIST_ITEM_TYPE,
                          FormatMessage(pdfmsg::InvalidRootObjectListItemType, obj->ClassName()));
  const int64_t found = InternalFind(ref->SortKey());
  // Compares the pointer as well: a different reference with the same numbers must not remove the
  // indexed one. Dropping the key lets those numbers be added again.
  if (found >= 0 && FSortedList[static_cast<size_t>(found)] == ref) {
    FSortedList.erase(FSortedList.begin() + found);
    FKeys.erase(ref->SortKey());
  }
}

int64_t TElPDFRefSortedArray::InternalFind(int64_t key) const {
  EnsureSorted();
  if (FSortedList.empty()) return -1;
  int64_t low = 0, high = static_cast<int64_t>(FSortedList.size()) - 1, middle = 0;
  while (low <= high) {
    middle = low + (high - low) / 2;
    const int64_t k = FSortedList[static_cast<size_t>(middle)]->SortKey();
    if (k == key) return middle;
    if (k < key) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  // Always -2 or less, so it differs from both a match and the -1 of an empty list. For 25 among
  // 10, 20, 30 the middle goes 1, then 2, and the result is -4.
  return -middle - 2;
}

void TElPDFRefSortedArray::Reserve(size_t count) {
  flist.reserve(flist.size() + count);
  FSortedList.reserve(FSortedList.size() + count);
  FKeys.reserve(FKeys.size() + count);
}

TElPDFRef* TElPDFRefSortedArray::Find(int32_t objN, int32_t genN) const {
  // The generation fills the high 32 bits, widened first so the product cannot overflow int.
  // Object 7 of generation 1 gives 4294967303. This must match SortKey.
  const int64_t key = static_cast<int64_t>(genN) * 4294967296LL + objN;
  // Most files number their objects 1, 2, 3 ... with no gap: the object then stands at
  // its number (or one before it), which saves a binary search per reference followed.
  EnsureSorted();
  if (genN == 0 && objN >= 0) {
    // With objects 1, 2, 3, object 2 stands at index 1; with an object 0 in front, at index 2. For
    // object 0 the first guess wraps to the largest size_t, which the bounds check rejects.
    for (const size_t at : {static_cast<size_t>(objN) - 1, static_cast<size_t>(objN)})
      if (at < FSortedList.size() && FSortedList[at]->SortKey() == key) return FSortedList[at];
  }
  const int64_t i = InternalFind(key);
  return i >= 0 ? FSortedList[static_cast<size_t>(i)] : nullptr;
}

void TElPDFRefSortedArray::Add(TElPDFObject* obj) {
  // Indexed first, so a wrong type or a duplicate throws before the list itself grows.
  AddRef(obj);
  TElPDFArray::Add(obj);
}

void TElPDFRefSortedArray::Insert(TElPDFObject* obj, int64_t index) {
  AddRef(obj);
  TElPDFArray::Insert(obj, index);
}

void TElPDFRefSortedArray::setItems(int64_t index, TElPDFObject* obj) {
  // Checked here as well, because the base class would ignore a bad index only after the sorted
  // index had changed.
  if (index < 0 || index >= Count()) return;
  // The old reference leaves the index first; otherwise a replacement with the same numbers would
  // be refused as a duplicate.
  RemoveRef(getItems(index));
  AddRef(obj);
  TElPDFArray::setItems(index, obj);
}

void TElPDFRefSortedArray::Remove(TElPDFObject* obj) {
  RemoveRef(obj);
  TElPDFArray::Remove(obj);
}

void TElPDFRefSortedArray::Clear() {
  TElPDFArray::Clear();
  FSortedList.clear();
  FKeys.clear();
  // FMaxValue keeps its old value. The next reference enters an empty index in any case, and lower
  // keys after it merely trigger a sort.
  FUnsorted = false;
}

}  // namespace tessolde
