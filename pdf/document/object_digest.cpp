/*
 * Turns parts of a PDF object graph into one digest for a signature reference entry.
 * CalculateObjectHash picks the hash algorithm and the transform, HashDocument or
 * HashSignatureFields then feeds the relevant parts in a fixed order, and HashObject turns each
 * value into bytes. Containers are walked depth-first on an explicit stack of frames instead of by
 * recursion, so deep nesting cannot exhaust the call stack. The walks share FPath (containers now
 * open, to cut cycles), FCache (digests already finished) and FWork (cost so far, checked against
 * a limit). The order of updates is part of the result: swapping two of them changes the digest.
 */
#include "pdf/document/object_digest.h"

#include <algorithm>
#include <list>
#include <string_view>
#include <utility>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/base/text_string.h"
#include "pdf/document/document.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/signature.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"

namespace tessolde {
namespace {

// The tag goes ahead of a value's bytes and keeps the types apart: integer 1 gives 01 00 00 00 01,
// boolean true gives 03 01.
constexpr char kTagNull = 0x00;
constexpr char kTagInteger = 0x01;
constexpr char kTagReal = 0x02;
constexpr char kTagBoolean = 0x03;
constexpr char kTagName = 0x04;
constexpr char kTagString = 0x05;
constexpr char kTagDictionary = 0x06;
constexpr char kTagArray = 0x07;
constexpr char kTagStream = 0x08;
// Stands where the entry count would be when a dictionary or array is met inside itself: 06 FF FF
// FF FF or 07 FF FF FF FF.
constexpr std::string_view kVisitedMarker("\xFF\xFF\xFF\xFF", 4);

// Lengths and numbers go in as 32 bits, big-endian; wider values keep their low 32 bits.
std::string BigEndian32(int64_t value) {
  // The unsigned conversion makes the wrap well defined: -1 gives FF FF FF FF, 258 gives 00 00 01
  // 02.
  const auto v = static_cast<uint32_t>(static_cast<uint64_t>(value));
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Tagged(char tag, std::string_view rest = {}) {
  std::string out(1, tag);
  out.append(rest);
  return out;
}

// The length prefix keeps neighbouring names from running together: Type gives 04 00 00 00 04 and
// then its four letters.
std::string NameContribution(std::string_view name) {
  return Tagged(kTagName, BigEndian32(static_cast<int64_t>(name.size()))) + std::string(name);
}

std::string NumberContribution(int64_t value) {
  return Tagged(kTagInteger, BigEndian32(value));
}

// The value behind any chain of references; null for one that does not resolve or that
// comes back to itself (such a value contributes nothing).
TElPDFObject* Resolve(TElPDFObject* obj) {
  try {
    return FollowReferences(obj);
  } catch (const EElPDFDocumentError&) {
    // Other kinds of exception still reach the caller.
    return nullptr;
  }
}

// A value of another kind gives null, so callers treat a wrong type like a missing entry.
TElPDFDictionary* ResolveDict(TElPDFObject* obj) {
  return PDFCast<TElPDFDictionary>(Resolve(obj));
}

// A dictionary without a /Type name is of no type at all, which makes HashPages take it for a
// leaf.
bool IsOfType(TElPDFDictionary* dict, std::u16string_view type) {
  auto* name = PDFCast<TElPDFName>(Resolve(dict->GetItemByName(std::string_view("Type"))));
  return name && name->Name() == type;
}

// The value of key in dict or, when inheritable, in the nearest ancestor through
// /Parent that has it. A /Parent chain that loops ends where it comes back. Each
// dictionary looked at adds a step to steps: a deep tree looked up from each of its
// leaves costs the square of its depth.
TElPDFObject* FindEntry(TElPDFDictionary* dict, std::string_view key, bool inheritable, int64_t& steps) {
  std::unordered_set<const TElPDFDictionary*> seen;
  while (dict && seen.insert(dict).second) {
    ++steps;
    // Presence decides, not what the value resolves to: a reference that leads nowhere still ends
    // the climb and hides an ancestor's entry.
    if (TElPDFObject* value = dict->GetItemByName(key)) return value;
    if (!inheritable) return nullptr;
    dict = ResolveDict(dict->GetItemByName(std::string_view("Parent")));
  }
  return nullptr;
}

// Key absent from dict itself but present in one of its ancestors.
bool IsInheritedDictionaryEntry(TElPDFDictionary* dict, std::string_view key, int64_t& steps) {
  // With the dictionary's own entry ruled out first, whatever FindEntry finds must come from an
  // ancestor.
  if (!dict || dict->GetItemByName(key)) return false;
  return FindEntry(dict, key, true, steps) != nullptr;
}

std::string StringBytes(TElPDFString* s) {
  std::string bytes = s->OrigBinaryValue();
  // The original bytes win; the current value is used when there are none.
  return bytes.empty() ? s->BinaryValue() : bytes;
}

std::string TrimmedStringBytes(TElPDFString* s, bool trim) {
  std::string bytes = StringBytes(s);
  // Removes tabs, spaces and line ends anywhere in the string, not just at its ends: "a b" becomes
  // "ab".
  if (trim) std::erase_if(bytes, [](char c) { return c == '\x09' || c == ' ' || c == '\x0D' || c == '\x0A'; });
  return bytes;
}

bool ByteLess(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // char may be signed; without the casts byte 0x80 would sort before 'A' on some platforms and
    // the digest would differ between them.
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// The non-empty /T highest up the annotation's /Parent chain (itself included); each
// dictionary of the chain adds a step to steps.
std::string OldestTitle(TElPDFDictionary* annot, int64_t& steps) {
  std::string oldest;
  std::unordered_set<const TElPDFDictionary*> seen;
  for (TElPDFDictionary* d = annot; d && seen.insert(d).second;
       d = ResolveDict(d->GetItemByName(std::string_view("Parent")))) {
    ++steps;
    if (auto* t = PDFCast<TElPDFString>(Resolve(d->GetItemByName(std::string_view("T"))))) {
      std::string bytes = t->BinaryValue();
      // Each ancestor overwrites the title found below it, but an empty one does not: "x" under
      // "form" under an untitled root gives "form".
      if (!bytes.empty()) oldest = std::move(bytes);
    }
  }
  return oldest;
}

}  // namespace

// One container being walked. Its contribution is built in d (and in k, the hash of its
// members); ops say what goes where, in order; the finish op feeds d's digest into out,
// which belongs to the frame below (or to the caller) and outlives this one.
struct TElPDFObjectDigest::TFrame {
  // The kind decides in the finish op whether the digest may be cached.
  enum class TKind { kDictionary, kArray, kStream, kPage };
  enum class TTarget : uint8_t { kD, kK, kOut };
  struct TOp {
    enum class TOpKind : uint8_t { kBytes, kChild, kFlushMembers, kFinish };
    TOpKind kind;
    TTarget target;
    // Set for kChild alone; bytes is what a kBytes op feeds.
    TElPDFObject* obj;
    std::string bytes;
  };

  TKind kind;
  TElPDFObject* obj;
  // Points to the hash itself, which the frame below holds through a unique_ptr, so it stays valid
  // when the stack vector moves its frames.
  THash* out;
  std::unique_ptr<THash> d;
  // Null in a page frame, which therefore must have no kK target and no flush op.
  std::unique_ptr<THash> k;
  std::vector<TOp> ops;
  // Index of the op to run next; it keeps the place while child frames run on top.
  size_t next = 0;
  // Set when something inside was cut because it was already on the path, so that the digest
  // depends on where the walk came from.
  bool tainted = false;

  THash* Target(TTarget t) const { return t == TTarget::kD ? d.get() : t == TTarget::kK ? k.get() : out; }
  void Bytes(TTarget t, std::string bytes) { ops.push_back({TOp::TOpKind::kBytes, t, nullptr, std::move(bytes)}); }
  void Child(TTarget t, TElPDFObject* child) { ops.push_back({TOp::TOpKind::kChild, t, child, {}}); }
  // Must follow the last kK op, since it finishes k.
  void FlushMembers() { ops.push_back({TOp::TOpKind::kFlushMembers, TTarget::kD, nullptr, {}}); }
  void Finish() { ops.push_back({TOp::TOpKind::kFinish, TTarget::kOut, nullptr, {}}); }
};

// FEmptyDigest, the digest of no bytes, separates the sections of a document and also tells how
// long a digest is.
TElPDFObjectDigest::TElPDFObjectDigest(int32_t algorithm, bool hashAnnots)
    : FAlgorithm(algorithm), FHashAnnots(hashAnnots), FEmptyDigest(Digest(algorithm, "")) {}

TElPDFObjectDigest::~TElPDFObjectDigest() = default;

std::unique_ptr<THash> TElPDFObjectDigest::NewHash() const {
  return std::make_unique<THash>(FAlgorithm);
}

// A scalar or cached value is fed by Start itself and leaves the stack empty, so Run has nothing
// to do. trimStrings applies to obj alone: Run starts members with false, so strings inside a
// container keep their white space.
void TElPDFObjectDigest::HashObject(THash& out, TElPDFObject* obj, bool trimStrings) {
  std::vector<TFrame> stack;
  Start(stack, &out, obj, trimStrings);
  Run(stack);
}

// Either updates out at once or pushes a frame that will do so in its finish op. True means that
// the contribution comes from a cut, directly or through a tainted cache entry. For a pushed frame
// the answer is false for now: Run passes its taint down when the frame is popped.
bool TElPDFObjectDigest::Start(std::vector<TFrame>& stack, THash* out, TElPDFObject* obj, bool trimStrings) {
  obj = Resolve(obj);
  if (!obj) return false;
  // The key is the resolved object, so all references to one object share its digest.
  if (auto cached = FCache.find(obj); cached != FCache.end()) {
    out->Update(cached->second.digest);
    return cached->second.tainted;
  }
  // Has to come before the general dictionary case, which would follow /Parent from the page into
  // the whole page tree; PushPage takes a fixed choice of entries.
  if (auto* dict = PDFCast<TElPDFDictionary>(obj); dict && IsOfType(dict, u"Page")) {
    // A page reached from inside its own walk (through an action's destination, say)
    // is cut like any container on the path.
    if (FPath.contains(dict)) {
      out->Update(Digest(FAlgorithm, Tagged(kTagDictionary, kVisitedMarker)));
      return true;
    }
    PushPage(stack, out, dict);
    return false;
  }
  if (PDFCast<TElPDFNull>(obj)) {
    out->Update(Tagged(kTagNull));
    return false;
  }
  if (auto* number = PDFCast<TElPDFReal>(obj)) {
    // A real goes in as its IntValue, so it differs from an integer of the same IntValue by the
    // tag alone.
    out->Update(Tagged(number->IsInt() ? kTagInteger : kTagReal, BigEndian32(number->IntValue())));
    return false;
  }
  if (auto* boolean = PDFCast<TElPDFBoolean>(obj)) {
    out->Update(Tagged(kTagBoolean, std::string(1, boolean->Bool() ? '\x01' : '\x00')));
    return false;
  }
  if (auto* name = PDFCast<TElPDFName>(obj)) {
    out->Update(NameContribution(name->NameBytes()));
    return false;
  }
  if (auto* string = PDFCast<TElPDFString>(obj)) {
    const std::string bytes = TrimmedStringBytes(string, trimStrings);
    // An empty string adds nothing, not even its tag. "ab" gives 05 00 00 00 02 61 62.
    if (!bytes.empty()) out->Update(Tagged(kTagString, BigEndian32(static_cast<int64_t>(bytes.size()))) + bytes);
    return false;
  }

  using TTarget = TFrame::TTarget;
  if (auto* dict = PDFCast<TElPDFDictionary>(obj)) {
    if (FPath.contains(dict)) {
      std::string digest = Digest(FAlgorithm, Tagged(kTagDictionary, kVisitedMarker));
      out->Update(digest);
      // Later meetings take the cut digest from the cache; if a frame is open for this dictionary,
      // its finish op replaces the entry with the full digest.
      FCache[dict] = {std::move(digest), true};
      return true;
    }
    std::vector<std::pair<std::string_view, TElPDFObject*>> entries;
    entries.reserve(static_cast<size_t>(dict->Count()));
    for (int64_t i = 0; i < dict->Count(); ++i) entries.emplace_back(dict->Names(i), dict->Items(i));
    // Stable: of equal keys, the first in the file is the one kept.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return ByteLess(a.first, b.first); });
    // Runs before the count is written, so the count is that of distinct keys: B, A, A gives 2.
    entries.erase(
        std::unique(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        entries.end());
    // The digest covers the tag, the count and the digest of the members, where each member is its
    // name followed by its value. Tag and count go into d now, the members when Run reaches the
    // ops.
    TFrame frame{TFrame::TKind::kDictionary, dict, out, NewHash(), NewHash(), {}};
    frame.d->Update(Tagged(kTagDictionary));
    frame.d->Update(BigEndian32(static_cast<int64_t>(entries.size())));
    for (const auto& [key, value] : entries) {
      frame.Bytes(TTarget::kK, NameContribution(key));
      frame.Child(TTarget::kK, value);
    }
    frame.FlushMembers();
    frame.Finish();
    // Stays on the path until the finish op takes it off, so meeting it again in between means a
    // cycle.
    FPath.insert(dict);
    Push(stack, std::move(frame));
    return false;
  }
  if (auto* array = PDFCast<TElPDFArray>(obj)) {
    if (FPath.contains(array)) {
      // Unlike the dictionary case, the cut is not put in the cache.
      out->Update(Digest(FAlgorithm, Tagged(kTagArray, kVisitedMarker)));
      return true;
    }
    TFrame frame{TFrame::TKind::kArray, array, out, NewHash(), NewHash(), {}};
    frame.d->Update(Tagged(kTagArray));
    frame.d->Update(BigEndian32(array->Count()));
    // Items keep their order, and the count above includes those that contribute nothing, such as
    // empty strings.
    for (int64_t i = 0; i < array->Count(); ++i) frame.Child(TTarget::kK, array->Items(i));
    frame.FlushMembers();
    frame.Finish();
    FPath.insert(array);
    Push(stack, std::move(frame));
    return false;
  }
  if (auto* stream = PDFCast<TElPDFStream>(obj)) {
    // A stream met again on its own path contributes nothing.
    if (FPath.contains(stream)) return true;
    TFrame frame{TFrame::TKind::kStream, stream, out, NewHash(), NewHash(), {}};
    frame.d->Update(Tagged(kTagStream));
    TElPDFDictionary* streamDict = stream->Dict();
    int64_t present = 0;
    // These keys are already in ascending byte order. Apart from /Resources further down, other
    // entries of the stream dictionary do not affect the digest.
    for (std::string_view key : {"F", "FFilter", "Filter", "Length"}) {
      TElPDFObject* value = streamDict ? streamDict->GetItemByName(key) : nullptr;
      if (!value) continue;
      ++present;
      frame.Bytes(TTarget::kK, NameContribution(key));
      frame.Child(TTarget::kK, value);
    }
    // The count is known only after the loop; it still precedes the members, because the ops run
    // later.
    frame.d->Update(BigEndian32(present));
    frame.FlushMembers();
    const std::string raw = stream->Stream();
    std::string data = stream->OrigStream();
    if (data.empty()) data = raw;
    // The length is that of Stream() even when the bytes come from OrigStream().
    frame.Bytes(TTarget::kD, BigEndian32(static_cast<int64_t>(raw.size())) + data);
    frame.Finish();
    // Queued after the finish op, so the resources go into out beside the stream's digest, not
    // into it. The stream is off the path by then; a loop back through the resources is cut at the
    // resource dictionary.
    if (TElPDFObject* resources = streamDict ? streamDict->GetItemByName(std::string_view("Resources")) : nullptr)
      frame.Child(TTarget::kOut, resources);
    FPath.insert(stream);
    Push(stack, std::move(frame));
    return false;
  }
  // An object of any other kind contributes nothing.
  return false;
}

// A page's digest has no tag or count and no key names: the values follow each other in the order
// below.
void TElPDFObjectDigest::PushPage(std::vector<TFrame>& stack, THash* out, TElPDFDictionary* page) {
  using TTarget = TFrame::TTarget;
  TFrame frame{TFrame::TKind::kPage, page, out, NewHash(), nullptr, {}};
  const auto entry = [&](std::string_view key, bool inheritable, bool nullIfNotFound) {
    if (TElPDFObject* value = FindEntry(page, key, inheritable, FWork)) {
      frame.Child(TTarget::kD, value);
      return true;
    }
    if (nullIfNotFound) frame.Bytes(TTarget::kD, Tagged(kTagNull));
    return false;
  };
  entry("MediaBox", true, false);
  // Without a /CropBox the media box goes in a second time; when both are missing, neither adds
  // anything.
  if (!entry("CropBox", true, false)) entry("MediaBox", true, false);
  // Inherited resources are not walked: a run of zero bytes as long as a digest (16 for MD5, 20
  // for SHA-1) marks them. Resources missing everywhere give the null tag instead.
  if (IsInheritedDictionaryEntry(page, "Resources", FWork))
    frame.Bytes(TTarget::kD, std::string(FEmptyDigest.size(), '\0'));
  else
    entry("Resources", true, true);
  entry("Contents", false, true);
  entry("Rotate", true, true);
  entry("AA", false, false);
  frame.Finish();
  // FindEntry adds its steps without checking them, so the limit is applied here.
  CheckWork();
  FPath.insert(page);
  Push(stack, std::move(frame));
}

void TElPDFObjectDigest::Push(std::vector<TFrame>& stack, TFrame frame) {
  // A frame costs one plus its ops: a dictionary of three entries has 3 * 2 + 2 = 8 ops and costs
  // 9.
  FWork += 1 + static_cast<int64_t>(frame.ops.size());
  CheckWork();
  stack.push_back(std::move(frame));
}

// FWork adds up over the calls made on one digest object, so the limit covers a whole document and
// not each value. The bound is needed because streams and tainted arrays are not cached and may be
// walked many times.
void TElPDFObjectDigest::CheckWork() const {
  if (FWork > FWorkLimit)
    throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_DOCUMENT,
                              FormatMessage(pdfmsg::InvalidDocument, "object graph too costly to digest"));
}

void TElPDFObjectDigest::Run(std::vector<TFrame>& stack) {
  using TOpKind = TFrame::TOp::TOpKind;
  // Each turn runs one op of the top frame. A child pushed by that op is finished completely
  // before the frame below goes on with its next op.
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (frame.next == frame.ops.size()) {
      // Copied first, because pop_back destroys the frame.
      const bool tainted = frame.tainted;
      stack.pop_back();
      if (tainted && !stack.empty()) stack.back().tainted = true;
      continue;
    }
    // next moves on before the op runs, so that the frame resumes after the child and does not
    // start it again.
    TFrame::TOp& op = frame.ops[frame.next++];
    switch (op.kind) {
      case TOpKind::kBytes:
        frame.Target(op.target)->Update(op.bytes);
        break;
      case TOpKind::kChild: {
        // Start may grow the stack: nothing of frame is used after it.
        THash* target = frame.Target(op.target);
        // The parent is found again by index, since a push may have moved the frames.
        const size_t depth = stack.size();
        if (Start(stack, target, op.obj, false)) stack[depth - 1].tainted = true;
        break;
      }
      case TOpKind::kFlushMembers:
        frame.d->Update(frame.k->Finish());
        break;
      case TOpKind::kFinish: {
        FPath.erase(frame.obj);
        std::string digest = frame.d->Finish();
        frame.out->Update(digest);
        // A tainted array is walked anew each time, as its digest depends on the path that led to
        // it. Dictionaries and pages are kept even when tainted, with the flag, so that whoever
        // reuses them becomes tainted too. Streams are never kept.
        const bool keep = frame.kind == TFrame::TKind::kDictionary || frame.kind == TFrame::TKind::kPage ||
                          (frame.kind == TFrame::TKind::kArray && !frame.tainted);
        if (keep) FCache[frame.obj] = {std::move(digest), frame.tainted};
        break;
      }
    }
  }
}

// Feeds the key's name and then the value. A missing entry adds nothing, but one that does not
// resolve still adds its name and gives true.
bool TElPDFObjectDigest::HashDictionaryElement(THash& out, TElPDFDictionary* dict, std::string_view key) {
  TElPDFObject* value = dict ? dict->GetItemByName(key) : nullptr;
  if (!value) return false;
  out.Update(NameContribution(key));
  HashObject(out, value, false);
  return true;
}

// Unlike HashDictionaryElement, feeds the value without its key, so callers must keep a fixed
// order of entries.
bool TElPDFObjectDigest::HashDictionaryEntry(THash& out, TElPDFDictionary* dict, std::string_view key, bool inheritable,
                                             bool nullIfNotFound, bool trimStrings) {
  TElPDFObject* value = FindEntry(dict, key, inheritable, FWork);
  CheckWork();
  if (value) {
    HashObject(out, value, trimStrings);
    return true;
  }
  if (nullIfNotFound) out.Update(Tagged(kTagNull));
  return false;
}

void TElPDFObjectDigest::HashFormField(THash& out, TElPDFDictionary* field) {
  std::unique_ptr<THash> f = NewHash();
  const auto inherited = [&](std::string_view key) {
    TElPDFObject* value = FindEntry(field, key, true, FWork);
    CheckWork();
    return Resolve(value);
  };
  // A title or field type of the wrong kind is skipped without a placeholder.
  if (TElPDFObject* t = inherited("T"); PDFCast<TElPDFString>(t)) HashObject(*f, t, false);
  if (TElPDFObject* ft = inherited("FT"); PDFCast<TElPDFName>(ft)) HashObject(*f, ft, false);
  if (!HashDictionaryEntry(*f, field, "DV", true, false, false)) f->Update(Tagged(kTagNull));
  if (!field->GetItemByName(std::string_view("Lock"))) {
    TElPDFDictionary* value = ResolveDict(field->GetItemByName(std::string_view("V")));
    // The value counts only for a field without its own /Lock whose own /V is a dictionary with /P
    // equal to 1.
    if (value && GetIntObjectFromDictionary(value, "P", 2, false) == 1) {
      if (TElPDFObject* v = inherited("V"))
        HashObject(*f, v, false);
      else if (TElPDFObject* as = inherited("AS"))
        HashObject(*f, as, false);
      else
        f->Update(Tagged(kTagNull));
    }
  }
  if (TElPDFDictionary* action = PDFCast<TElPDFDictionary>(inherited("A"))) HashAction(*f, action);
  const auto number = [](TElPDFObject* obj) {
    auto* n = PDFCast<TElPDFReal>(obj);
    return n ? n->IntValue() : 0;
  };
  // Clears the lowest bit, the read-only flag, so setting it leaves the digest unchanged: 3 and 2
  // both give 2. Missing flags count as 0.
  f->Update(NumberContribution(number(inherited("Ff")) & ~int64_t{1}));
  // Keeps the low seven bits of the field's own /F: 132 gives 4.
  f->Update(NumberContribution(number(Resolve(field->GetItemByName(std::string_view("F")))) & 127));
  if (TElPDFDictionary* lock = ResolveDict(field->GetItemByName(std::string_view("Lock")))) HashObject(*f, lock, false);
  out.Update(f->Finish());
}

void TElPDFObjectDigest::HashAnnotation(THash& out, TElPDFDictionary* annot) {
  std::unique_ptr<THash> a = NewHash();
  // On the path while its entries are walked, so an appearance or destination that leads back to
  // the annotation is cut. added keeps the erase below from removing an entry that was there
  // before.
  const bool added = FPath.insert(annot).second;
  HashDictionaryEntry(*a, annot, "T", false, false, false);
  // A missing /F counts the same as an explicit 0.
  if (!HashDictionaryEntry(*a, annot, "F", false, false, false)) a->Update(NumberContribution(0));
  if (TElPDFDictionary* action = ResolveDict(annot->GetItemByName(std::string_view("A")))) HashAction(*a, action);
  if (TElPDFDictionary* actions = ResolveDict(annot->GetItemByName(std::string_view("AA")))) HashAction(*a, actions);
  for (std::string_view key : {"Dest", "QuadPoints", "InkList", "Name", "FS", "Sound", "AP"})
    HashDictionaryEntry(*a, annot, key, false, false, false);
  if (added) FPath.erase(annot);
  out.Update(a->Finish());
}

// The order comes from this list, not from the dictionary; an entry outside it, such as /Next,
// does not affect the digest.
void TElPDFObjectDigest::HashAction(THash& out, TElPDFDictionary* action) {
  std::unique_ptr<THash> h = NewHash();
  for (std::string_view key :
       {"S", "D", "F", "NewWindow", "O", "P", "B", "Base", "Sound", "Vol", "Annot", "T", "H", "N", "JS", "URI"})
    HashDictionaryElement(*h, action, key);
  out.Update(h->Finish());
}

// Does not ask for /Type /Page as Start does, because HashPages passes on any leaf that is not a
// /Pages node.
void TElPDFObjectDigest::HashPage(THash& out, TElPDFDictionary* page) {
  std::vector<TFrame> stack;
  if (FPath.contains(page)) {
    out.Update(Digest(FAlgorithm, Tagged(kTagDictionary, kVisitedMarker)));
    return;
  }
  PushPage(stack, &out, page);
  Run(stack);
}

void TElPDFObjectDigest::HashPageAnnots(THash& out, TElPDFDictionary* page) {
  TElPDFObject* annots = page->GetItemByName(std::string_view("Annots"));
  if (!annots) return;
  const auto invalid = [] {
    throw EElPDFSecurityHandlerError(SB_PDF_ERROR_INVALID_DOCUMENT,
                                     FormatMessage(pdfmsg::InvalidDocument, pdfmsg::InvalidAnnotation));
  };
  TElPDFArray* list = AsArray(Resolve(annots));
  // A missing /Annots is fine, but one that is not an array, or an item that is not a dictionary,
  // ends the whole calculation with an exception.
  if (!list) invalid();
  struct TItem {
    TElPDFDictionary* annot;
    std::string title;
    bool hasNM;
    std::string nm;
  };
  std::vector<TItem> items;
  for (int64_t i = 0; i < list->Count(); ++i) {
    TElPDFDictionary* annot = ResolveDict(list->Items(i));
    if (!annot) invalid();
    auto* nm = PDFCast<TElPDFString>(Resolve(annot->GetItemByName(std::string_view("NM"))));
    items.push_back({annot, OldestTitle(annot, FWork), nm != nullptr, nm ? nm->BinaryValue() : std::string()});
    CheckWork();
  }
  // Sorts by title, then those with /NM ahead of those without, then by /NM; ties keep the array
  // order. Under one title, the names 2, none, 1 come out as 1, 2, none.
  std::stable_sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) {
    if (a.annot == b.annot) return false;
    if (a.title != b.title) return ByteLess(a.title, b.title);
    if (a.hasNM != b.hasNM) return a.hasNM;
    return a.hasNM && ByteLess(a.nm, b.nm);
  });
  for (const TItem& item : items) {
    // Form fields count whatever FHashAnnots says; it governs the other annotations.
    if (GetNameObjectFromDictionary(item.annot, "Subtype", u"", false) == u"Widget")
      HashFormField(out, item.annot);
    else if (FHashAnnots)
      HashAnnotation(out, item.annot);
  }
}

void TElPDFObjectDigest::HashPages(THash& out, TElPDFDictionary* catalog) {
  if (!catalog) return;
  TElPDFDictionary* root = ResolveDict(catalog->GetItemByName(std::string_view("Pages")));
  if (!root) return;
  // Pre-order of the leaves; a /Pages node met again is not expanded again.
  std::vector<TElPDFDictionary*> pages;
  std::unordered_set<const TElPDFDictionary*> expanded;
  std::vector<TElPDFDictionary*> pending{root};
  while (!pending.empty()) {
    TElPDFDictionary* node = pending.back();
    pending.pop_back();
    if (!IsOfType(node, u"Pages")) {
      // Leaves are not checked for repeats: a page listed twice is hashed twice.
      pages.push_back(node);
      continue;
    }
    if (!expanded.insert(node).second) continue;
    TElPDFArray* kids = AsArray(Resolve(node->GetItemByName(std::string_view("Kids"))));
    // Pushed from last to first, so the stack gives them back in document order: of A, B, C, A is
    // popped first.
    for (int64_t i = kids ? kids->Count() - 1 : -1; i >= 0; --i)
      if (TElPDFDictionary* kid = ResolveDict(kids->Items(i))) pending.push_back(kid);
  }
  for (TElPDFDictionary* page : pages) {
    HashPage(out, page);
    HashPageAnnots(out, page);
  }
}

void TElPDFObjectDigest::HashEmbeddedFiles(THash& out, TElPDFDictionary* catalog) {
  std::unique_ptr<THash> e = NewHash();
  TElPDFDictionary* names = catalog ? ResolveDict(catalog->GetItemByName(std::string_view("Names"))) : nullptr;
  TElPDFDictionary* tree = names ? ResolveDict(names->GetItemByName(std::string_view("EmbeddedFiles"))) : nullptr;
  struct TPair {
    std::u16string text;
    TElPDFObject* key;
    TElPDFObject* value;
  };
  std::vector<TPair> pairs;
  if (tree) {
    for (TElPDFDictionary* node : ExpandKids(tree)) {
      TElPDFArray* list = AsArray(Resolve(node->GetItemByName(std::string_view("Names"))));
      // Names and values alternate; a last name without a value is ignored, so five items give two
      // pairs.
      for (int64_t i = 0; list && i + 1 < list->Count(); i += 2)
        if (auto* key = PDFCast<TElPDFString>(Resolve(list->Items(i))))
          pairs.push_back({DecodeTextString(key->BinaryValue()), key, list->Items(i + 1)});
    }
  }
  // Sorting by decoded name makes the digest independent of how distinct names are spread over the
  // tree's nodes.
  std::stable_sort(pairs.begin(), pairs.end(), [](const TPair& a, const TPair& b) { return a.text < b.text; });
  for (const TPair& pair : pairs) {
    TElPDFDictionary* fileSpec = ResolveDict(pair.value);
    // A pair without a file specification dictionary is left out entirely, its name included.
    if (!fileSpec) continue;
    std::unique_ptr<THash> p = NewHash();
    HashObject(*p, pair.key, false);
    HashObject(*p, fileSpec, false);
    e->Update(p->Finish());
  }
  out.Update(e->Finish());
}

// The order is catalog digest, information digest, pages with their annotations, embedded files.
// The empty digest closes the last three of these steps. A missing catalog or information
// dictionary still leaves its place filled.
std::string TElPDFObjectDigest::HashDocument(TElPDFDictionary* catalog, TElPDFDictionary* info) {
  std::unique_ptr<THash> h = NewHash();
  {
    std::unique_ptr<THash> c = NewHash();
    HashDictionaryElement(*c, catalog, "AA");
    HashDictionaryElement(*c, catalog, "Legal");
    // Added even when the catalog is missing or has no such entry.
    c->Update(NameContribution("DocMDP"));
    h->Update(c->Finish());
  }
  {
    std::unique_ptr<THash> i = NewHash();
    // White space is dropped from these strings, so "My Title" and "MyTitle" give the same digest.
    for (std::string_view key : {"Title", "Author", "Keywords", "Subject"})
      if (info) HashDictionaryEntry(*i, info, key, false, false, true);
    h->Update(i->Finish());
  }
  h->Update(FEmptyDigest);
  HashPages(*h, catalog);
  h->Update(FEmptyDigest);
  HashEmbeddedFiles(*h, catalog);
  h->Update(FEmptyDigest);
  return h->Finish();
}

std::string TElPDFObjectDigest::HashSignatureFields(TElPDFDictionary* trailer, const TElStringList& fields) {
  // Accepts a dictionary only behind a reference; a direct one counts as missing.
  const auto referencedDict = [](TElPDFObject* obj) { return PDFCast<TElPDFRef>(obj) ? ResolveDict(obj) : nullptr; };
  TElPDFDictionary* root = trailer ? referencedDict(trailer->GetItemByName(std::string_view("Root"))) : nullptr;
  TElPDFDictionary* form = root ? referencedDict(root->GetItemByName(std::string_view("AcroForm"))) : nullptr;
  TElPDFArray* list = form ? AsArray(Resolve(form->GetItemByName(std::string_view("Fields")))) : nullptr;
  // No field list gives an empty string, whereas a list without a match still gives a real digest.
  if (!list) return {};
  std::unique_ptr<THash> h = NewHash();
  // The order is that of the requested names, not of the form. Names are compared with the /T of
  // the entries in /Fields itself; kids are not searched.
  for (const std::u16string& wanted : fields) {
    for (int64_t i = 0; i < list->Count(); ++i) {
      TElPDFDictionary* field = referencedDict(list->Items(i));
      if (!field) continue;
      auto* t = PDFCast<TElPDFString>(Resolve(field->GetItemByName(std::string_view("T"))));
      if (!t) continue;
      const std::u16string name = t->OrigBinaryValue().empty() ? t->Str() : StringOfBytes(t->OrigBinaryValue());
      if (name == wanted) HashFormField(*h, field);
    }
  }
  h->Update(FEmptyDigest);
  return h->Finish();
}

std::string CalculateObjectHash(TElPDFDocument& document, const TElPDFSignature& /*signature*/,
                                const TElPDFSigRefEntry& entry) {
  int32_t algorithm = 0;
  switch (entry.DigestMethod) {
    case dmMD5:
      algorithm = algorithm::MD5;
      break;
    case dmSHA1:
      algorithm = algorithm::SHA1;
      break;
    default:
      throw EElPDFSecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_DIGEST_ALGORITHM, pdfmsg::UnsupportedDigestMethod);
  }
  // A catalog or information dictionary of the wrong kind counts as missing.
  const auto orNull = [](auto getter) -> TElPDFDictionary* {
    try {
      return getter();
    } catch (const EElPDFDocumentError&) {
      return nullptr;
    }
  };
  TElPDFRefSortedArray* objects = document.PDFFile()->Root();
  // The limit grows with the number of objects, so a large document is not refused for its size
  // alone.
  const int64_t workLimit = std::max(TElPDFObjectDigest::kDefaultWorkLimit,
                                     TElPDFObjectDigest::kWorkPerObject * (objects ? objects->Count() : 0));
  switch (entry.TransformMethod) {
    case tmDocMDP: {
      // With /P 3, which permits changes to annotations, annotations other than form fields are
      // left out.
      TElPDFObjectDigest digest(algorithm, entry.P() != 3);
      digest.SetWorkLimit(workLimit);
      return digest.HashDocument(orNull([&] { return document.GetDocumentCatalog(); }),
                                 orNull([&] { return document.GetDocumentInfoDictionary(); }));
    }
    case tmFieldMDP: {
      TElPDFObjectDigest digest(algorithm, false);
      digest.SetWorkLimit(workLimit);
      return digest.HashSignatureFields(document.PDFFile()->Trailer(), entry.FieldMDPFields());
    }
    default:
      // Other transforms have no digest here; the caller gets an empty string, not an exception.
      return {};
  }
}

std::vector<TElPDFDictionary*> ExpandKids(TElPDFObject* node) {
  TElPDFDictionary* root = ResolveDict(node);
  if (!root) return {};
  // Each node's kids go right after it: walking the list from the front gives the
  // pre-order, and a node already listed (a loop, a shared subtree) is not listed again.
  std::list<TElPDFDictionary*> list{root};
  std::unordered_set<const TElPDFDictionary*> listed{root};
  for (auto it = list.begin(); it != list.end(); ++it) {
    TElPDFArray* kids = AsArray(Resolve((*it)->GetItemByName(std::string_view("Kids"))));
    // Fixed before the kids go in, so they keep their order ahead of it; list iterators survive
    // insertion. Root, A, B becomes root, A, A1, B once A is visited.
    auto at = std::next(it);
    for (int64_t i = 0; kids && i < kids->Count(); ++i) {
      TElPDFDictionary* kid = ResolveDict(kids->Items(i));
      if (kid && listed.insert(kid).second) list.insert(at, kid);
    }
  }
  return {list.begin(), list.end()};
}

}  // namespace tessolde
