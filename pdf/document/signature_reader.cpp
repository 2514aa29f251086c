// The signatures, empty signature fields and document security store of an opened
// document: found through the form's fields and the pages' annotations, each field
// dictionary once, with walks that keep their own stacks (a field tree thousands deep
// must not exhaust the call stack).

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include "pdf/base/checked_list.h"
#include "pdf/base/errors.h"
#include "pdf/base/pdf_date.h"
#include "pdf/base/text_string.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/document.h"
#include "pdf/document/page_info.h"
#include "pdf/document/removed_signature.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/revocation_info.h"
#include "pdf/security/security_handler.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/x509.h"

namespace tessolde {
namespace {

// /DSS items are certificates, CRLs and OCSP responses: a few kilobytes each. A stream
// that inflates past this is no such item.
constexpr int64_t kMaxDSSItem = int64_t{64} << 20;

[[noreturn]] void RaiseInvalidSignatureInformation() {
  throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_SIGNATURE_INFORMATION, pdfmsg::InvalidSignatureInformation);
}

// " at object N G" for the indirect object that holds obj; empty for a direct one.
std::string ObjectPlace(const TElPDFObject* obj) {
  // The parent chain leads outwards from obj to the first indirect object. An object that is its
  // own parent ends the walk, which would otherwise not stop.
  for (const TElPDFObject* p = obj; p; p = p->Parent()) {
    if (auto* ind = PDFCast<TElPDFIndirect>(p))
      return " at object " + std::to_string(ind->ObjNumber()) + " " + std::to_string(ind->GenNumber());
    if (p->Parent() == p) break;
  }
  return {};
}

// Anything but a dictionary gives null, so callers pass a lookup result straight in and test once.
TElPDFDictionary* DictOf(TElPDFObject* obj) {
  return PDFCast<TElPDFDictionary>(FollowOnce(obj));
}

// A missing entry, a null dictionary and a value that is no name all give an empty string, which
// lets callers compare without testing first.
std::string NameEntry(const TElPDFDictionary* dict, std::string_view key) {
  auto* name = dict ? PDFCast<TElPDFName>(FollowOnce(dict->GetItemByName(key))) : nullptr;
  return name ? name->NameBytes() : std::string();
}

std::string Lower(std::string text) {
  // Only A to Z are changed, by hand, so the result does not depend on the locale and other bytes
  // stay as they are.
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

bool IsSignatureField(const TElPDFDictionary* field) {
  // Looks at the field's own entry only and ignores case, so /sig and /SIG count too. Inherited
  // types are the task of TInheritedFieldType.
  return Lower(NameEntry(field, "FT")) == "sig";
}

// A node of the field tree that is a field in its own right rather than only a widget of
// its parent: it names itself, or holds a type or a value of its own.
bool IsOwnField(const TElPDFDictionary* node) {
  return node->GetItemByName("T") || node->GetItemByName("FT") || node->GetItemByName("V");
}

// /FT is inherited: a kid without one has its nearest ancestor's. Each answer is kept, so
// that a deep tree costs one step per node instead of one per node and ancestor.
class TInheritedFieldType {
 public:
  // Climbs until a known node, a node with its own /FT or the end of the chain, then stores the
  // answer for the nodes passed. If a kid and its parent have no /FT and the grandparent has /Sig,
  // all three are stored as true, and a sibling of the kid stops after one step. The answers hold
  // only while the tree does not change.
  bool IsSignature(const TElPDFDictionary* field) {
    std::vector<const TElPDFDictionary*> path;
    std::unordered_set<const TElPDFDictionary*> onPath;
    bool signature = false;
    for (const TElPDFDictionary* node = field; node; node = DictOf(node->GetItemByName("Parent"))) {
      if (const auto known = FKnown.find(node); known != FKnown.end()) {
        signature = known->second;
        break;
      }
      // A loop in /Parent gives no type; the field's name walk reports the loop.
      if (!onPath.insert(node).second) break;
      path.push_back(node);
      // The nearest type decides even when it is another one: a text field below a signature field
      // is no signature.
      if (node->GetItemByName("FT")) {
        signature = IsSignatureField(node);
        break;
      }
    }
    // The nodes on the path share one answer, since none but the last can have a type of its own.
    // A chain without a type, or with a loop, is stored as false.
    for (const TElPDFDictionary* node : path) FKnown.emplace(node, signature);
    return signature;
  }

 private:
  std::unordered_map<const TElPDFDictionary*, bool> FKnown;
};

// The items of an array entry, each after following one reference.
template <class T, class F>
void ForEachItem(const TElPDFDictionary* dict, std::string_view key, F&& visit) {
  TElPDFArray* array = dict ? AsArray(FollowOnce(dict->GetItemByName(key))) : nullptr;
  // AsArray can hand back a dictionary as well, and its contents are not a list of items, so that
  // case is sorted out here and at the other uses of AsArray.
  if (!array || PDFCast<TElPDFDictionary>(array)) return;
  // Items of another type are passed over without an error, so one bad item does not cost the rest
  // of the list.
  for (int64_t i = 0; i < array->Count(); ++i)
    if (auto* item = PDFCast<T>(FollowOnce(array->Items(i)))) visit(item);
}

TElStringList TextStrings(const TElPDFDictionary* dict, std::string_view key) {
  TElStringList out;
  ForEachItem<TElPDFString>(dict, key, [&](TElPDFString* s) { out.push_back(DecodeTextString(s->BinaryValue())); });
  return out;
}

TElStringList Names(const TElPDFDictionary* dict, std::string_view key) {
  TElStringList out;
  ForEachItem<TElPDFName>(dict, key, [&](TElPDFName* n) {
    const std::string bytes = n->NameBytes();
    out.emplace_back(bytes.begin(), bytes.end());
  });
  return out;
}

// Level 2 allows filling in forms, level 3 also comments. Other numbers, including 1 and the -1
// used for a missing entry, allow nothing.
TSBPDFSignatureAllowedChanges AllowedChangesOf(int64_t p) {
  if (p == 2) return {sacFillInForms};
  if (p == 3) return {sacFillInForms, sacComment};
  return {};
}

struct TRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// /Rect as integers when it is an array of exactly four numbers.
bool ReadRect(const TElPDFDictionary* widget, TRect& rect) {
  TElPDFArray* array = AsArray(FollowOnce(widget->GetItemByName("Rect")));
  if (!array || PDFCast<TElPDFDictionary>(array) || array->Count() != 4) return false;
  int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    auto* number = PDFCast<TElPDFReal>(FollowOnce(array->Items(i)));
    if (!number) return false;
    // Half the 32-bit range on either side keeps the differences below in range: the largest,
    // 1073741823 + 1073741824, is exactly INT32_MAX.
    v[i] = std::clamp<int64_t>(number->IntValue(), INT32_MIN / 2, INT32_MAX / 2);
  }
  // The corners become a position and a size: [100 200 300 250] gives x 100, y 200, width 200 and
  // height 50. Corners in the other order give a negative size.
  rect = {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2] - v[0]),
          static_cast<int32_t>(v[3] - v[1])};
  return true;
}

bool HasAppearance(const TElPDFDictionary* widget) {
  // An /AP dictionary is enough, whatever it holds; the callers also treat a rectangle without
  // width or height as invisible.
  return PDFCast<TElPDFDictionary>(FollowOnce(widget->GetItemByName("AP"))) != nullptr;
}

// The decoded bytes of a /DSS stream, within the item cap.
std::string DSSItem(TElPDFObject* entry) {
  // Only a reference to a stream counts. Anything else gives an empty string, which the caller
  // skips like a stream without data.
  auto* ref = PDFCast<TElPDFRef>(entry);
  TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
  auto* stream = ind ? PDFCast<TElPDFStream>(ind->Obj()) : nullptr;
  if (!stream) return {};
  TDecodeRequest request;
  request.maxOutput = kMaxDSSItem;
  request.subject = {ind->ObjNumber(), ind->GenNumber(), -1};
  return stream->Decode(std::move(request)).data;
}

}  // namespace

// ---- lists ----------------------------------------------------------------------------

TElPDFSignatureInfo* TElPDFDocument::EmptySignatureFields(int32_t index) const {
  return CheckedItem(FEmptySigFields, index);
}

void TElPDFDocument::ClearSignatures() {
  FSignatureEntries.clear();
}

void TElPDFDocument::ClearRemovedSignatures() {
  FRemovedSignatures.clear();
}

void TElPDFDocument::ClearEmptySignatureFields() {
  FEmptySigFields.clear();
}

// ---- field walks ----------------------------------------------------------------------

std::vector<TElPDFDictionary*> TElPDFDocument::ExpandFields(const std::vector<TElPDFDictionary*>& candidates) const {
  std::vector<TElPDFDictionary*> out;
  // Shared by all candidates, so a field reached both from the form and from a page is returned
  // once, at its first place.
  std::unordered_set<const TElPDFDictionary*> seen;
  // Depth first with a stack of (node, next kid); onPath holds the current ancestors.
  struct TFrame {
    TElPDFDictionary* node;
    TElPDFArray* kids;
    int64_t next;
  };
  std::unordered_set<const TElPDFDictionary*> onPath;
  int loops = 0;
  std::string firstLoop;
  const auto kidsOf = [](TElPDFDictionary* node) {
    TElPDFArray* kids = AsArray(FollowOnce(node->GetItemByName("Kids")));
    return kids && !PDFCast<TElPDFDictionary>(kids) ? kids : nullptr;
  };
  for (TElPDFDictionary* candidate : candidates) {
    if (!candidate || !seen.insert(candidate).second) continue;
    // A node is put out before its kids, so the result lists parents first and keeps the order of
    // each /Kids array.
    out.push_back(candidate);
    std::vector<TFrame> stack{{candidate, kidsOf(candidate), 0}};
    onPath.insert(candidate);
    while (!stack.empty()) {
      // This reference is good only until the stack changes: pop_back and push_back below end its
      // use, and the next round takes it again.
      TFrame& top = stack.back();
      if (!top.kids || top.next >= top.kids->Count()) {
        onPath.erase(top.node);
        stack.pop_back();
        continue;
      }
      // The index moves on before the kid is looked at, so that skipping a kid cannot repeat it.
      TElPDFDictionary* kid = DictOf(top.kids->Items(top.next++));
      if (!kid) continue;
      // A kid that is its own ancestor ends its branch: the fields up to it are all there
      // is, and other readers read the form that way.
      if (onPath.contains(kid)) {
        if (loops++ == 0) firstLoop = ObjectPlace(kid);
        continue;
      }
      if (!seen.insert(kid).second) continue;
      out.push_back(kid);
      onPath.insert(kid);
      stack.push_back({kid, kidsOf(kid), 0});
    }
  }
  // One note for the whole walk, with the number of loops and the first place, rather than a note
  // for each loop.
  if (loops == 1)
    AddRepairNote("form field loop",
                  "the form's fields loop through /Kids" + firstLoop + ": read up to the loop, and kept as they are");
  else if (loops > 1)
    AddRepairNote("form field loop", "the form's fields loop through /Kids " + std::to_string(loops) +
                                         " times, the first" + firstLoop +
                                         ": read up to each loop, and kept as they are");
  return out;
}

std::u16string TElPDFDocument::FullFieldName(TElPDFDictionary* field) const {
  // The name grows from the field outwards: for T "c" under "b" under "a" it goes "c", "b.c",
  // "a.b.c".
  std::u16string name = GetTextStringFromDictionary(field, "T");
  std::unordered_set<const TElPDFDictionary*> seen{field};
  for (TElPDFDictionary* node = field;;) {
    TElPDFDictionary* parent = DictOf(node->GetItemByName("Parent"));
    // A node that names itself as its parent is taken as a root, without a repair note; longer
    // loops are caught by the set below.
    if (!parent || parent == node) break;
    if (!seen.insert(parent).second) {
      AddRepairNote("form parent loop", "a form field's /Parent chain loops" + ObjectPlace(field) +
                                            ": its name stops at the loop, and the fields are kept as they are");
      break;
    }
    const std::u16string partial = GetTextStringFromDictionary(parent, "T");
    // A kid without a name of its own (a signed widget) is known by its parent's.
    if (!partial.empty()) name = name.empty() ? partial : partial + u"." + name;
    node = parent;
  }
  return name;
}

TElPDFDictionary* TElPDFDocument::WidgetOf(TElPDFDictionary* field) {
  const auto isWidget = [](const TElPDFDictionary* d) {
    return NameEntry(d, "Type") == "Annot" || NameEntry(d, "Subtype") == "Widget";
  };
  // Field and widget are often one merged dictionary. Otherwise the first widget among the direct
  // kids is taken; deeper levels are not searched, and null means there is none.
  if (isWidget(field)) return field;
  TElPDFDictionary* widget = nullptr;
  ForEachItem<TElPDFDictionary>(field, "Kids", [&](TElPDFDictionary* kid) {
    if (!widget && isWidget(kid)) widget = kid;
  });
  return widget;
}

int32_t TElPDFDocument::WidgetPage(TElPDFDictionary* widget) const {
  // The page named by the widget comes first. If that page is not in the page list, the search
  // goes on in the /Annots arrays.
  if (TElPDFDictionary* page = DictOf(widget->GetItemByName("P"))) {
    for (size_t i = 0; i < FPageInfos.size(); ++i)
      if (FPageInfos[i]->PageObject() == page) return static_cast<int32_t>(i);
  }
  // Writers that leave out /P still list the widget in its page's /Annots.
  if (!FAnnotPagesBuilt) {
    // The map is built on the first widget that needs it and serves the later ones. Reading the
    // signatures again throws it away.
    FAnnotPagesBuilt = true;
    for (size_t i = 0; i < FPageInfos.size(); ++i) {
      ForEachItem<TElPDFDictionary>(FPageInfos[i]->PageObject(), "Annots", [&](TElPDFDictionary* annot) {
        // emplace keeps the first entry, so an annotation listed on several pages belongs to the
        // first of them.
        FAnnotPages.emplace(annot, static_cast<int32_t>(i));
      });
    }
  }
  const auto it = FAnnotPages.find(widget);
  return it == FAnnotPages.end() ? -1 : it->second;
}

std::vector<TElPDFDictionary*> TElPDFDocument::SignatureFieldCandidates(TElPDFDictionary* catalog) {
  std::vector<TElPDFDictionary*> candidates;
  TElPDFDictionary* form = DictOf(catalog->GetItemByName("AcroForm"));
  // The form's fields come first, and ExpandFields keeps the first occurrence, so the order of the
  // form prevails over that of the pages. Repeats are left in here.
  ForEachItem<TElPDFDictionary>(form, "Fields", [&](TElPDFDictionary* field) { candidates.push_back(field); });
  if (!FExtractSignaturesFromPages) return candidates;

  std::vector<TElPDFDictionary*> pages;
  for (const auto& info : FPageInfos)
    if (info->PageObject()) pages.push_back(info->PageObject());
  // With no page records to go by, the pages are looked up in the document itself.
  if (pages.empty()) {
    // The page tree itself, in order, each node once.
    std::vector<TElPDFDictionary*> todo;
    std::unordered_set<const TElPDFDictionary*> seen;
    if (TElPDFDictionary* root = DictOf(catalog->GetItemByName("Pages"))) todo.push_back(root);
    while (!todo.empty()) {
      TElPDFDictionary* node = todo.back();
      todo.pop_back();
      if (!seen.insert(node).second) continue;
      const std::string type = NameEntry(node, "Type");
      // A node without a /Type is judged by its kids: with some it is part of the tree, without
      // any it is taken as a page. A /Pages node without kids gives nothing.
      if (type.empty() || type == "Pages") {
        std::vector<TElPDFDictionary*> kids;
        ForEachItem<TElPDFDictionary>(node, "Kids", [&](TElPDFDictionary* kid) { kids.push_back(kid); });
        // The last item is taken first, so the kids go in backwards: for kids A and B, B is pushed
        // and then A, and A comes out first.
        todo.insert(todo.end(), kids.rbegin(), kids.rend());
        if (!kids.empty() || type == "Pages") continue;
      }
      pages.push_back(node);
    }
  }
  for (TElPDFDictionary* page : pages) {
    ForEachItem<TElPDFDictionary>(page, "Annots", [&](TElPDFDictionary* annot) {
      // A kid widget may take its type from a parent that no list names.
      if (annot->GetItemByName("Kids") || annot->GetItemByName("Parent") || IsSignatureField(annot))
        candidates.push_back(annot);
    });
  }
  return candidates;
}

// ---- reading ----------------------------------------------------------------------------

void TElPDFDocument::ExtractFileSignatureInformation() {
  // The records read before are replaced, and their handlers with them.
  std::erase_if(FSignatureEntries, [this](const auto& s) {
    // Calculated marks the records read from the file; signatures added and not yet written stay
    // in the list. The handler is released while the record that names it still exists.
    if (s->Calculated()) ReleaseActivatedHandler(s->Handler());
    return s->Calculated();
  });
  // What the earlier reading left must go before the walks start, as the maps and lists hold
  // pointers and page numbers that may no longer fit.
  ClearEmptySignatureFields();
  FUsedSignatureNames.clear();
  FAnnotPages.clear();
  FAnnotPagesBuilt = false;
  // Done before the catalog is tested, so that a document without a usable one still ends with the
  // old revocation data cleared.
  ExtractRevocationInfoFromDSS(*FDSSRevocationInfo);

  TElPDFDictionary* trailer = FPDFFile->Trailer();
  auto* root = trailer ? PDFCast<TElPDFRef>(trailer->GetItemByName("Root")) : nullptr;
  TElPDFIndirect* rootObj = root ? root->Obj() : nullptr;
  auto* catalog = rootObj ? PDFCast<TElPDFDictionary>(rootObj->Obj()) : nullptr;
  if (!catalog) return;

  // Records are gathered here and moved into the document's list at the very end, so a fatal error
  // on the way leaves no half-read set there.
  std::vector<std::unique_ptr<TElPDFSignature>> found;
  // A damaged signature is not listed; the fatal kinds still stop the reading.
  const auto readRecord = [&](TElPDFDictionary* sigDict, TElPDFDictionary* field) -> std::unique_ptr<TElPDFSignature> {
    // A new record for each attempt: when reading fails, what was filled in so far is dropped with
    // it.
    auto record = std::make_unique<TElPDFSignature>(this);
    try {
      ExtractSignatureInformation(sigDict, field, record.get());
    } catch (...) {
      RethrowIfFatal();
      return nullptr;
    }
    record->SetCalculated(true);
    // The signature dictionary is kept to recognise a signature met twice and to sort by its place
    // in the file.
    record->SetPDFObject(sigDict);
    return record;
  };

  // The usage-rights signature.
  if (TElPDFDictionary* perms = DictOf(catalog->GetItemByName("Perms"))) {
    // Read before the fields, so that a field with the same dictionary as its value is not listed
    // a second time.
    if (TElPDFDictionary* ur3 = DictOf(perms->GetItemByName("UR3"))) {
      if (auto record = readRecord(ur3, nullptr)) {
        // This signature belongs to no field here and has no name to read, so one is made up from
        // four random bytes, cut to at most nine digits. The name therefore differs from one
        // reading to the next.
        uint32_t random = 0;
        const std::string bytes = RandomBytes(sizeof random);
        std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&random));
        record->SignatureName = u"UsageRightsSignature-";
        for (char c : std::to_string(random % 1000000000u)) record->SignatureName += static_cast<char16_t>(c);
        found.push_back(std::move(record));
      }
    }
  }

  TInheritedFieldType fieldType;
  for (TElPDFDictionary* field : ExpandFields(SignatureFieldCandidates(catalog))) {
    // Kids that are only widgets are left to their parent, which would otherwise be listed along
    // with them.
    if (!IsOwnField(field) || !fieldType.IsSignature(field)) continue;
    const std::u16string name = GetTextStringFromDictionary(field, "T");
    // Names of empty fields, and of fields whose signature turns out unreadable, are recorded too:
    // they are in use all the same.
    if (!name.empty()) FUsedSignatureNames.push_back(name);
    TElPDFObject* v = field->GetItemByName("V");
    auto* ref = PDFCast<TElPDFRef>(v);
    TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    // null, or a reference to no object, is no value: the field is empty.
    if (!v || PDFCast<TElPDFNull>(v) || (ref && (!ind || !ind->Obj() || PDFCast<TElPDFNull>(ind->Obj())))) {
      // A parent whose kids are fields of their own has no widget to sign into: its kids
      // are the fields.
      bool parentOfFields = false;
      // One kid with a name, type or value of its own is enough to leave the parent out; those
      // kids come up in this loop themselves.
      ForEachItem<TElPDFDictionary>(field, "Kids",
                                    [&](TElPDFDictionary* kid) { parentOfFields = parentOfFields || IsOwnField(kid); });
      if (!parentOfFields) FEmptySigFields.push_back(ReadEmptyField(field, name));
      continue;
    }
    auto* sigDict = ind ? PDFCast<TElPDFDictionary>(ind->Obj()) : nullptr;
    // A value that is not a reference to a dictionary is listed neither as a signature nor as an
    // empty field.
    if (!sigDict) continue;
    // Two fields may share one signature dictionary. The first one met gives the record its name
    // and widget.
    const bool listed =
        std::any_of(found.begin(), found.end(), [&](const auto& s) { return s->PDFObject() == sigDict; });
    if (listed) continue;
    const std::u16string fullName = FullFieldName(field);
    if (auto record = readRecord(sigDict, field)) {
      record->SignatureName = name;
      record->SetFullSignatureName(fullName);
      found.push_back(std::move(record));
    }
  }

  // In file order. The offsets are compared whole: files pass 2 GiB.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Signatures at equal offsets keep the order in which they were found, because the sort is
    // stable.
    return a->PDFObject()->OrigOffset() < b->PDFObject()->OrigOffset();
  });
  // Existing signatures come before new ones.
  FSignatureEntries.insert(FSignatureEntries.begin(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
}

std::unique_ptr<TElPDFSignatureInfo> TElPDFDocument::ReadEmptyField(TElPDFDictionary* field,
                                                                    const std::u16string& name) {
  auto info = std::make_unique<TElPDFSignatureInfo>();
  info->FFieldName = name;
  info->FFullFieldName = FullFieldName(field);
  info->FMappingName = GetTextStringFromDictionary(field, "TM");
  info->FAlternateName = GetTextStringFromDictionary(field, "TU");
  // The field dictionary is kept even if its widget is a separate kid. AddSignature passes it on
  // to the new signature.
  info->FAnnotObject = field;
  const int64_t ff = GetIntObjectFromDictionary(field, "Ff", 0, false);
  // Only the low three bits, which are common to all PDF field types, are kept: an Ff of 9 becomes
  // 1.
  info->FFieldFlags = TSBPDFFieldFlags::FromBits(static_cast<uint32_t>(ff & 7));

  if (TElPDFDictionary* sv = DictOf(field->GetItemByName("SV"))) {
    info->FRequiredConstraints =
        TSBSVDConstraints::FromBits(static_cast<uint32_t>(GetIntObjectFromDictionary(sv, "Ff", 0, false) & 0x1FF));
    const std::string filter = NameEntry(sv, "Filter");
    info->FRequiredFilter.assign(filter.begin(), filter.end());
    info->FRequiredSubfilters = Names(sv, "SubFilter");
    // Names are compared exactly, and those not in the table are left out. The result keeps the
    // order of the document's list, not of the table.
    static const std::pair<std::u16string_view, int32_t> kDigests[] = {{u"SHA1", algorithm::SHA1},
                                                                       {u"SHA256", algorithm::SHA256},
                                                                       {u"SHA384", algorithm::SHA384},
                                                                       {u"SHA512", algorithm::SHA512},
                                                                       {u"RIPEMD160", algorithm::RIPEMD160}};
    for (const std::u16string& digest : Names(sv, "DigestMethod"))
      for (const auto& [text, id] : kDigests)
        if (digest == text) info->FRequiredDigestAlgorithms.push_back(id);
    info->FRequiredReasons = TextStrings(sv, "Reasons");
    if (TElPDFDictionary* ts = DictOf(sv->GetItemByName("TimeStamp"))) {
      const std::string url = GetStringObjectFromDictionary(ts, "URL", false);
      info->FTSPURL.assign(url.begin(), url.end());
      // Only the value 1 makes the timestamp mandatory; a missing entry reads as 0.
      info->FTimestampRequired = GetIntObjectFromDictionary(ts, "Ff", 0, false) == 1;
    }
    info->FLegalAttestations = Names(sv, "LegalAttestation");
    info->FAddRevInfo = GetBooleanObjectFromDictionary(sv, "AddRevInfo", false, false);
  }
  if (TElPDFDictionary* lock = DictOf(field->GetItemByName("Lock"))) {
    // Without /P the default -1 gives an empty set, so nothing is allowed.
    info->FRequiredAllowedChanges = AllowedChangesOf(GetIntObjectFromDictionary(lock, "P", -1, false));
    const std::string action = NameEntry(lock, "Action");
    // Any other action, or none, leaves fmaUnknown in place.
    if (action == "All") info->FRequiredLockAction = fmaAll;
    if (action == "Include") info->FRequiredLockAction = fmaInclude;
    if (action == "Exclude") info->FRequiredLockAction = fmaExclude;
    info->FRequiredLockFields = TextStrings(lock, "Fields");
  }
  if (TElPDFDictionary* widget = WidgetOf(field)) {
    info->FInvisible = !HasAppearance(widget);
    // An unknown page, -1, becomes 0, so the page cannot tell a widget on the first page from one
    // that no page lists.
    info->FPage = std::max(WidgetPage(widget), 0);
    TRect rect;
    if (ReadRect(widget, rect)) {
      info->FOffsetX = rect.x;
      info->FOffsetY = rect.y;
      info->FWidth = rect.width;
      info->FHeight = rect.height;
      // A rectangle without area hides the field even if it has an appearance.
      if (rect.width == 0 || rect.height == 0) info->FInvisible = true;
    }
  }
  return info;
}

void TElPDFDocument::ExtractSignatureInformation(TElPDFDictionary* sigDict, TElPDFDictionary* field,
                                                 TElPDFSignature* record) {
  GetNameObjectFromDictionary(sigDict, "Type", u"Sig", false);
  const std::u16string filter = GetNameObjectFromDictionary(sigDict, "Filter", u"", true);
  const std::u16string subFilter = GetNameObjectFromDictionary(sigDict, "SubFilter", u"", false);
  // Asked for as required, so a signature without the entry stops here; the string object itself
  // is fetched next, because its place and bytes in the file are needed later.
  GetStringObjectFromDictionary(sigDict, "Contents", true);
  auto* contents = PDFCast<TElPDFString>(FollowOnce(sigDict->GetItemByName("Contents")));
  if (!contents) RaiseInvalidSignatureInformation();
  record->SetContentsObj(contents);
  // The certificate may be one string or an array. Without a string the array is looked for, and
  // it is required only for adbe.x509.rsa_sha1.
  if (GetStringObjectFromDictionary(sigDict, "Cert", false).empty())
    GetArrayObjectFromDictionary(sigDict, "Cert", subFilter == u"adbe.x509.rsa_sha1");
  // Asked for as required: the code further down uses the array without testing for null.
  TElPDFArray* byteRange = GetArrayObjectFromDictionary(sigDict, "ByteRange", true);

  if (TElPDFArray* refs = AsArray(FollowOnce(sigDict->GetItemByName("Reference")));
      refs && !PDFCast<TElPDFDictionary>(refs)) {
    for (int64_t i = 0; i < refs->Count(); ++i) {
      TElPDFDictionary* refDict = DictOf(refs->Items(i));
      if (!refDict) RaiseInvalidSignatureInformation();
      TElPDFSigRefEntry* entry = record->AddEntry();
      // A reference that cannot be read raises, and readRecord then drops the whole signature, not
      // just this entry.
      entry->LoadFromDictionary(refDict);
      // With several references the digest method of the last one stays; the allowed changes come
      // from DocMDP entries alone.
      record->MDPHashAlgorithm = entry->DigestMethod;
      if (entry->TransformMethod == tmDocMDP) record->AllowedChanges = AllowedChangesOf(entry->P());
    }
  }
  // The field is unknown for the usage-rights signature, so the form is searched for one that has
  // this dictionary as its value.
  if (!field) field = FindSignatureField(sigDict);

  TSBPDFSignatureType type = stDocument;
  if (record->SigRefEntryCount() > 0) {
    // The first reference alone sets the type at this point; a signature without references stays
    // stDocument.
    switch (record->SigRefEntries(0)->TransformMethod) {
      case tmDocMDP:
      case tmFieldMDP:
        type = stMDP;
        break;
      case tmUR:
      case tmUR3:
        type = stUsageRights;
        break;
      case tmIdentity:
        type = stObject;
        break;
      default:
        type = stUnknown;
        break;
    }
  }
  record->ExplicitElementSignature = false;
  if (type == stMDP) {
    TElPDFSigRefEntry* lastFieldMDP = nullptr;
    bool docMDP = false;
    for (int32_t i = 0; i < record->SigRefEntryCount(); ++i) {
      TElPDFSigRefEntry* entry = record->SigRefEntries(i);
      if (entry->TransformMethod == tmFieldMDP) lastFieldMDP = entry;
      if (entry->TransformMethod == tmDocMDP) docMDP = true;
    }
    // One DocMDP entry anywhere makes it a certification. A lone FieldMDP entry gives stDocument
    // with the lock filled in, while FieldMDP together with DocMDP stays stMDP. With several
    // FieldMDP entries the last one counts.
    if (lastFieldMDP && !docMDP) {
      // A field lock rather than a certification.
      record->ExplicitElementSignature = true;
      record->SetExplicitElement(lastFieldMDP->Data());
      record->LockAction = lastFieldMDP->FieldMDPAction;
      record->LockFields() = lastFieldMDP->FieldMDPFields();
      type = stDocument;
      // A lock without /P reads as 3, form filling and comments, which is also what the record
      // holds when the field has no lock at all.
      if (TElPDFDictionary* lock = field ? DictOf(field->GetItemByName("Lock")) : nullptr)
        record->LockAllowedChanges = AllowedChangesOf(GetIntObjectFromDictionary(lock, "P", 3, false));
    }
  }

  record->AuthorName = GetTextStringFromDictionary(sigDict, "Name");
  record->Location = GetTextStringFromDictionary(sigDict, "Location");
  record->Reason = GetTextStringFromDictionary(sigDict, "Reason");
  record->ContactInfo = GetTextStringFromDictionary(sigDict, "ContactInfo");
  record->SigningTime = DecodePDFDate(GetTextStringFromDictionary(sigDict, "M"));
  const std::string customKey(FSignatureCustomDataName.begin(), FSignatureCustomDataName.end());
  // The key is a setting of the document, and a value that is no string leaves the custom data
  // empty.
  if (auto* custom = PDFCast<TElPDFString>(FollowOnce(sigDict->GetItemByName(customKey))))
    record->CustomData = custom->BinaryValue();
  record->SignatureType = type;

  // These values stand when no widget is found: invisible and on no page.
  bool invisible = true;
  int32_t page = -1;
  if (TElPDFDictionary* widget = field ? WidgetOf(field) : nullptr) {
    invisible = !HasAppearance(widget);
    page = WidgetPage(widget);
    TRect rect;
    if (ReadRect(widget, rect)) {
      TElPDFSignatureWidgetProps* props = record->WidgetProps();
      // The rectangle gives both size and position, so the automatic ones are switched off along
      // with it.
      props->AutoSize = false;
      props->AutoPos = false;
      props->OffsetX = rect.x;
      props->OffsetY = rect.y;
      props->Width = rect.width;
      props->Height = rect.height;
      if (rect.width == 0 || rect.height == 0) invisible = true;
    }
  }
  record->Invisible = invisible;
  // The constructor has marked page 0, so this call is needed even for -1, which takes that mark
  // away.
  record->SetPage(page);
  if (TElPDFDictionary* build = DictOf(sigDict->GetItemByName("Prop_Build")))
    record->BuildProperties()->LoadFromDict(build);

  // Stored as read; whoever uses them checks them against the file (ByteRangeCoverage).
  if (byteRange->Count() % 2 != 0) RaiseInvalidSignatureInformation();
  record->ClearByteRanges();
  for (int64_t i = 0; i + 1 < byteRange->Count(); i += 2) {
    auto* offset = PDFCast<TElPDFReal>(FollowOnce(byteRange->Items(i)));
    auto* length = PDFCast<TElPDFReal>(FollowOnce(byteRange->Items(i + 1)));
    if (!offset || !length) RaiseInvalidSignatureInformation();
    record->AddByteRange(offset->IntValue(), length->IntValue());
  }
  record->SetByteRangeObj(byteRange);

  // Last on purpose: a signature refused by a check above leaves no activated handler behind.
  record->SetHandler(ActivateSignatureHandler(sigDict, type));
}

TElPDFSecurityHandler* TElPDFDocument::ActivateSignatureHandler(TElPDFDictionary* sigDict, TSBPDFSignatureType type) {
  // Null is a valid answer, here and below: the record is then listed without a handler, and
  // Update refuses to work on it.
  if (!FActivateSecurityHandlers) return nullptr;
  const auto nameOf = [&](std::string_view key) { return NameEntry(sigDict, key); };
  TElPDFSecurityHandler* handler = nullptr;
  try {
    handler = AdoptActivatedHandler(GetSignatureSecurityHandler(nameOf("Filter"), nameOf("SubFilter")));
  } catch (...) {
    RethrowIfFatal();
    return nullptr;  // no handler understands this signature: it is still listed
  }
  // Must come before the record gets the handler, because SetHandler takes the record's document
  // from it.
  handler->SetDocument(this);
  try {
    // If the first call fails, the second is skipped, and the handler is still returned with what
    // it has loaded; only fatal errors go on to the caller.
    handler->LoadBaseSignatureProps(sigDict, type);
    handler->LoadCustomSignatureProps(sigDict, type);
  } catch (...) {
    RethrowIfFatal();
  }
  return handler;
}

TElPDFDictionary* TElPDFDocument::FindSignatureField(TElPDFDictionary* sigDict) const {
  TElPDFDictionary* catalog = nullptr;
  try {
    catalog = GetDocumentCatalog();
  } catch (...) {
    RethrowIfFatal();
  }
  TElPDFDictionary* form = catalog ? DictOf(catalog->GetItemByName("AcroForm")) : nullptr;
  TElPDFArray* fields = form ? AsArray(FollowOnce(form->GetItemByName("Fields"))) : nullptr;
  if (!fields || PDFCast<TElPDFDictionary>(fields)) return nullptr;
  std::vector<TElPDFDictionary*> roots;
  // Collected from the end, so that the last field in the form is searched first.
  for (int64_t i = fields->Count() - 1; i >= 0; --i)
    if (TElPDFDictionary* f = DictOf(fields->Items(i))) roots.push_back(f);
  // The last field first; a node's kids, last first, before the node itself.
  std::unordered_set<const TElPDFDictionary*> seen;
  for (TElPDFDictionary* root : roots) {
    struct TFrame {
      TElPDFDictionary* node;
      int64_t next;  // kids still to visit, counting down
    };
    if (!seen.insert(root).second) continue;
    // The count -2 means that the kids have not been looked at yet and -1 that none are left. For
    // the fields A and B, where B has the kids b1 and b2, the order is b2, b1, B, A.
    std::vector<TFrame> stack{{root, -2}};
    while (!stack.empty()) {
      TFrame& top = stack.back();
      TElPDFArray* kids = AsArray(FollowOnce(top.node->GetItemByName("Kids")));
      if (kids && PDFCast<TElPDFDictionary>(kids)) kids = nullptr;
      if (top.next == -2) top.next = kids ? kids->Count() - 1 : -1;
      if (top.next >= 0) {
        // Counted down before the push, which may move the stack and leave top pointing nowhere.
        TElPDFDictionary* kid = DictOf(kids->Items(top.next--));
        if (kid && seen.insert(kid).second) stack.push_back({kid, -2});
        continue;
      }
      // Copied out first, because pop_back ends the frame that top refers to.
      TElPDFDictionary* node = top.node;
      stack.pop_back();
      // The match is by object, not by content: both sides must lead to the same dictionary in
      // memory.
      if (DictOf(node->GetItemByName("V")) == sigDict) return node;
    }
  }
  return nullptr;
}

// ---- the document security store ------------------------------------------------------

void TElPDFDocument::ExtractRevocationInfoFromDSS(TElPDFPublicKeyRevocationInfo& info) {
  // Cleared before anything can fail, so a document without a /DSS ends with an empty store and
  // not with the items of an earlier reading.
  info.Clear();
  TElPDFDictionary* catalog = nullptr;
  try {
    catalog = GetDocumentCatalog();
  } catch (...) {
    RethrowIfFatal();
  }
  TElPDFDictionary* dss = catalog ? DictOf(catalog->GetItemByName("DSS")) : nullptr;
  if (!dss) return;
  // Each item on its own: one that cannot be read (or inflates past the cap) is left out.
  const auto forEachStream = [&](std::string_view key, const auto& use) {
    TElPDFArray* items = AsArray(FollowOnce(dss->GetItemByName(key)));
    if (!items || PDFCast<TElPDFDictionary>(items)) return;
    for (int64_t i = 0; i < items->Count(); ++i) {
      // The try block is inside the loop, so a failed item does not end the list; fatal errors
      // still do.
      try {
        std::string bytes = DSSItem(items->Items(i));
        if (!bytes.empty()) use(std::move(bytes));
      } catch (...) {
        RethrowIfFatal();
      }
    }
  };
  forEachStream("Certs", [&](std::string bytes) {
    TElX509Certificate cert;
    // Loaded into a local object first, so a certificate that cannot be read leaves nothing in the
    // list.
    cert.LoadFromBuffer(bytes);
    info.Certificates().Add(cert);
  });
  // The response is stored as bytes and not parsed here, so a damaged one is kept.
  forEachStream("OCSPs", [&](std::string bytes) { info.SetOCSPResponse(info.AddOCSPResponse(), std::move(bytes)); });
  forEachStream("CRLs", [&](std::string bytes) {
    // The list creates the CRL before it is loaded, so a failure has to take the empty entry out
    // again. The error is then passed on to the loop above, which goes on with the next item.
    const int32_t index = info.AddCRL();
    try {
      info.GetCRL(index)->LoadFromBuffer(bytes);
    } catch (...) {
      info.RemoveCRL(index);
      throw;
    }
  });
}

void TElPDFDocument::ReloadRevocationInfoFromDSS() {
  ExtractRevocationInfoFromDSS(*FDSSRevocationInfo);
}

// ---- new signatures ---------------------------------------------------------------------

namespace {

// What both ways of adding a signature refuse first.
void CheckSignable(bool encrypted, bool decrypted, TSBPDFDecryptionMode mode, bool updated) {
  // The order decides which error is seen: encryption first, then the decryption mode, then an
  // update already made. A decrypted document can be signed only if it was opened with dmSign.
  if (encrypted) throw EElPDFDocumentError(SB_PDF_ERROR_CANNOT_SIGN_ENCRYPTED, pdfmsg::CannotSignEncrypted);
  if (decrypted && mode != dmSign)
    throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_DECRYPTION_MODE_FOR_SIGNING,
                              pdfmsg::InvalidDecryptionModeForSigning);
  if (updated) throw EElPDFSignatureError(SB_PDF_ERROR_MODIFIED_AFTER_UPDATE, pdfmsg::ModifiedAfterUpdate);
}

}  // namespace

int32_t TElPDFDocument::AddSignature() {
  CheckSignable(FEncrypted, FDecrypted, FDecryptionMode, FSignatureUpdatePerformed);
  auto record = std::make_unique<TElPDFSignature>(this);
  const auto now = static_cast<double>(std::time(nullptr));
  // The number is the distance from that date to 1970-01-01, and 86400 is the seconds of a day:
  // noon on 1970-01-01 gives 25569.5.
  record->SigningTime = 25569.0 + now / 86400.0;  // days since 1899-12-30, UTC
  FSignatureEntries.push_back(std::move(record));
  // The index can shift when the signatures are read again, since those from the file are inserted
  // before the new ones.
  return static_cast<int32_t>(FSignatureEntries.size() - 1);
}

int32_t TElPDFDocument::AddSignature(int32_t emptyFieldIndex) {
  CheckSignable(FEncrypted, FDecrypted, FDecryptionMode, FSignatureUpdatePerformed);
  // A record that is not Calculated was added and not read from the file. One of them, added
  // either way, is enough to refuse signing into an empty field.
  if (std::any_of(FSignatureEntries.begin(), FSignatureEntries.end(), [](const auto& s) { return !s->Calculated(); }))
    throw EElPDFDocumentError(SB_PDF_ERROR_CANNOT_ADD_MORE_THAN_ONE_SIGNATURE, pdfmsg::CannotAddMoreThanOneSignature);
  // A bad index returns -1 instead of raising, and nothing has been added at this point.
  if (emptyFieldIndex < 0 || emptyFieldIndex >= EmptySignatureFieldCount()) return -1;
  const int32_t index = AddSignature();
  TElPDFSignature* record = FSignatureEntries[static_cast<size_t>(index)].get();
  const TElPDFSignatureInfo* field = FEmptySigFields[static_cast<size_t>(emptyFieldIndex)].get();
  // Here the object is the field to be signed, while for a signature read from the file it is the
  // signature dictionary.
  record->SetPDFObject(field->AnnotObject());
  record->SetPreserveFieldInfo(true);
  record->Invisible = false;
  record->SignatureName = field->FieldName();
  // SetPage raises for a page that does not exist, so the test keeps the default mark in that
  // case.
  if (field->Page() < PageInfoCount()) record->SetPage(field->Page());
  record->LockAction = field->RequiredLockAction();
  record->LockFields() = field->RequiredLockFields();
  // Replaces the default of form filling and comments, even with an empty set when the field has
  // no lock.
  record->LockAllowedChanges = field->RequiredAllowedChanges();
  return index;
}

// ---- updated signature values -------------------------------------------------------------

void TElPDFDocument::RefreshUpdatedSignatures() {
  for (const auto& sig : FSignatureEntries) {
    // An empty value means that Update stored nothing for this signature.
    if (sig->UpdatedSigValue().empty()) continue;
    const auto fail = [] {
      EElPDFError internal = PDFInternalError("ElPDFDocument.RefreshUpdatedSignatures");
      throw EElPDFDocumentError(internal.ErrorCode(), internal.what());
    };
    TElPDFString* contents = sig->ContentsObj();
    if (!contents || !FStream) fail();
    const std::string current = contents->BinaryValue();
    const std::string& value = sig->UpdatedSigValue();
    // Tested again before writing, as the resize below would cut off a longer value.
    if (current.size() < value.size()) fail();
    std::string padded = value;
    // Filled with zero bytes to the old length, so that the hex text has the old length too: a
    // value of 3 bytes in a space of 5 gives ten digits and two brackets, 12 characters.
    padded.resize(current.size(), '\0');
    static const char kHex[] = "0123456789ABCDEF";
    std::string text = "<";
    for (char c : padded) {
      text += kHex[static_cast<uint8_t>(c) >> 4];
      text += kHex[static_cast<uint8_t>(c) & 15];
    }
    text += ">";
    // Written in place only over that string's own bytes: a string inside an object
    // stream has no bytes of its own in the file, and bytes that are no longer the string
    // read at open belong to something else.
    const TElPDFIndirect* holder = nullptr;
    // Climbs to the indirect object that holds the string; an object that is its own parent ends
    // the walk.
    for (const TElPDFObject* p = contents->Parent(); p && !holder; p = p->Parent()) {
      holder = PDFCast<TElPDFIndirect>(p);
      if (p->Parent() == p) break;
    }
    const std::string& token = contents->Data();
    const int64_t at = contents->OrigOffset();
    // Sizes differ when the old string was not written as plain hex digits in brackets, for
    // instance in parentheses. The end is tested by subtracting from the stream size, so that a
    // huge offset cannot overflow a sum.
    if (!holder || holder->Compressed() || text.size() != token.size() || at < 0 ||
        at > FStream->Size() - static_cast<int64_t>(token.size()))
      fail();
    std::string onDisk(token.size(), '\0');
    {
      // Puts the stream position back at the end of this block, also when the read fails.
      TStreamPositionGuard guard(*FStream);
      FStream->SetPosition(at);
      if (FStream->Read(onDisk.data(), static_cast<int64_t>(onDisk.size())) != static_cast<int64_t>(onDisk.size()))
        fail();
    }
    // The last test before the file is touched: the bytes there must still be exactly the token
    // read when the document was opened.
    if (onDisk != token) fail();
    TStreamPositionGuard guard(*FStream);
    FStream->SetPosition(at);
    FStream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    // Ends after the first value written: Update refuses to run again while the flag set by a new
    // value stands.
    return;
  }
}

}  // namespace tessolde
