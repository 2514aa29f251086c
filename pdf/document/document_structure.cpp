// The readers of the document's general structure: linearization, pages, requirements
// and embedded files. Every walk over the object graph is iterative and keeps a set of
// the nodes it has seen, so a crafted loop ends with an error.

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/base/pdf_date.h"
#include "pdf/base/text_string.h"
#include "pdf/document/document.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/page_info.h"
#include "pdf/document/requirement.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"

namespace tessolde {

namespace {

[[noreturn]] void RaiseLoop(int32_t code, const char* what, const TElPDFObject* node) {
  std::string text = what;
  if (auto* ind = node ? PDFCast<const TElPDFIndirect>(node->Parent()) : nullptr)
    text += FormatMessage(" at object %d %d", ind->ObjNumber(), ind->GenNumber());
  throw EElPDFDocumentError(code, FormatMessage(pdfmsg::InvalidDocument, text.c_str()));
}

// The four numbers of a rectangle entry, or false when it is not an array of
// exactly four numbers.
bool ReadBox(const TElPDFDictionary* dict, std::string_view key, double box[4]) {
  TElPDFArray* array = ArrayEntry(dict, key);
  if (!array || array->Count() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    auto* number = PDFCast<TElPDFReal>(FollowReferences(array->Items(i)));
    if (!number) return false;
    box[i] = number->RealValue();
  }
  return true;
}

// Visits root and the dictionaries below it through /Kids in document order; visit
// tells whether to go below a node. A node that comes back below itself is a loop and
// ends the walk with loopText; a node met again elsewhere (a page listed twice) is
// visited again when repeats is set, else passed over. maxVisits bounds the walk: the
// repeats of a crafted tree could otherwise multiply at every level.
template <class Visit>
void WalkKids(TElPDFDictionary* root, int32_t loopCode, const char* loopText, bool repeats, size_t maxVisits,
              Visit&& visit) {
  std::unordered_set<const TElPDFDictionary*> onPath;
  std::unordered_set<const TElPDFDictionary*> seen;
  struct TStep {
    TElPDFDictionary* node;
    bool leave;  // the node's kids are done: it is no longer on the path
  };
  std::vector<TStep> todo{{root, false}};
  size_t visits = 0;
  while (!todo.empty()) {
    const TStep step = todo.back();
    todo.pop_back();
    TElPDFDictionary* node = step.node;
    if (step.leave) {
      onPath.erase(node);
      continue;
    }
    if (onPath.contains(node)) RaiseLoop(loopCode, loopText, node);
    // A walk that visits repeats again needs no record of what it has seen.
    if (!repeats && !seen.insert(node).second) continue;
    if (++visits > maxVisits)
      throw EElPDFDocumentError(
          loopCode,
          FormatMessage(pdfmsg::InvalidDocument,
                        FormatMessage("More than %d tree nodes to visit", static_cast<int>(maxVisits)).c_str()));
    if (!visit(node)) continue;
    TElPDFArray* kids = ArrayEntry(node, "Kids");
    if (!kids) continue;
    onPath.insert(node);
    todo.push_back({node, true});
    // Pushed last kid first, so that the first kid is taken next.
    for (int64_t i = kids->Count() - 1; i >= 0; --i)
      if (auto* kid = PDFCast<TElPDFDictionary>(FollowReferences(kids->Items(i)))) todo.push_back({kid, false});
  }
}

// The name entry of a node as bytes, or fallback when it holds no name: what
// GetNameObjectFromDictionary reads, without its conversion to text, for the tests the
// walks make at every node.
std::string NameEntry(const TElPDFDictionary* dict, std::string_view key, std::string_view fallback) {
  auto* name = PDFCast<TElPDFName>(FollowOnce(dict->GetItemByName(key)));
  return name ? name->NameBytes() : std::string(fallback);
}

// A page tree visits each of its objects about once; one that repeats its nodes at every
// level would multiply them. The walk stops at four visits per object of the file (and at
// least 65,536), which no real tree reaches and a crafted one reaches at once.
size_t MaxPageTreeVisits(const TElPDFFile& file) {
  return 4 * static_cast<size_t>(std::max<int64_t>(file.Root()->Count(), 0)) + 65536;
}

int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// |integer value of b - integer value of a|, saturated to the 32-bit range.
int32_t Extent(double a, double b) {
  const double d = std::fabs(static_cast<double>(CorrectRound(b)) - static_cast<double>(CorrectRound(a)));
  return d >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

}  // namespace

// ---- file information ----

void TElPDFDocument::ExtractFileInformation() {
  FFileInformationRead = true;
  ReadLinearization();
  FLastObjectNum = 0;
  if (TElPDFDictionary* trailer = FPDFFile->Trailer()) {
    if (auto* size = PDFCast<TElPDFReal>(trailer->GetItemByName(std::string_view("Size"))))
      FLastObjectNum = ClampInt32(size->IntValue() - 1);
  }
  FLastObjectNum = std::max(FLastObjectNum, FPDFFile->GetLastObjectNum());
  ExtractPagesInformation();
  ExtractRequirementsInformation();
  if (!FEncrypted) ExtractAttachedFilesInformation();
}

void TElPDFDocument::ReadLinearization() {
  FLinearized = false;
  TElPDFRefSortedArray* root = GetDocumentRoot();
  TElPDFObject* first = nullptr;
  for (int64_t i = 0; i < root->Count() && !first; ++i)
    if (!PDFCast<TElPDFComment>(root->Items(i))) first = root->Items(i);
  auto* ref = PDFCast<TElPDFRef>(first);
  TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
  auto* dict = ind ? PDFCast<TElPDFDictionary>(ind->Obj()) : nullptr;
  if (!dict || CorrectRound(GetRealObjectFromDictionary(dict, "Linearized", 0, false)) != 1) return;
  try {
    for (const char* key : {"L", "O", "E", "N", "T"}) GetIntObjectFromDictionary(dict, key, 0, true);
    GetIntObjectFromDictionary(dict, "P", 0, false);
    if (!AsArray(dict->GetItemByName(std::string_view("H")))) throw EElPDFSilentError();
  } catch (...) {
    RethrowIfFatal();
    throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_LINEARIZATION_DICTIONARY, pdfmsg::InvalidLinearizationDictionary);
  }
  FLinearized = true;
}

// ---- pages ----

void TElPDFDocument::FlattenPageTree(TElPDFDictionary* pages, std::vector<TElPDFDictionary*>& out) {
  // What a node holds tells what it is where its /Type is missing or wrong, as other
  // readers take it: a node with /Kids is a node of the tree, one with /Contents or
  // /MediaBox a page. Otherwise a node is a /Pages node unless its /Type says otherwise,
  // and anything else is a page. A page listed twice is two pages, as other readers
  // show it.
  std::unordered_set<const TElPDFDictionary*> retyped;
  const TElPDFDictionary* firstRetyped = nullptr;
  const auto repaired = [&](const TElPDFDictionary* node) {
    if (retyped.insert(node).second && !firstRetyped) firstRetyped = node;
  };
  WalkKids(pages, SB_PDF_ERROR_INVALID_PAGE_TREE, "Loop in the page tree", true, MaxPageTreeVisits(*FPDFFile),
           [&](TElPDFDictionary* node) {
             const std::string type = NameEntry(node, "Type", "");
             if (ArrayEntry(node, "Kids")) {
               if (type != "Pages") repaired(node);
               return true;
             }
             if (type != "Page" && (node->GetItemByName("Contents") || node->GetItemByName("MediaBox"))) {
               repaired(node);
             } else if (type.empty() || type == "Pages") {
               return true;
             }
             out.push_back(node);
             return false;
           });
  if (retyped.empty()) return;
  std::string where;
  if (auto* ind = PDFCast<const TElPDFIndirect>(firstRetyped->Parent()))
    where = FormatMessage(", the first object %d %d", ind->ObjNumber(), ind->GenNumber());
  NoteRepair("page tree types",
             FormatMessage("the page tree has nodes with a missing or wrong /Type (%d%s): read as a page or as a node "
                           "of pages by what they hold, and kept as they are",
                           static_cast<int>(std::min<size_t>(retyped.size(), INT_MAX)), where.c_str()));
}

// The attributes a page inherits: media box, crop box and rotation, each from the nearest
// node of its /Parent chain that states it.
struct TPageInheritance {
  double media[4] = {0, 0, 0, 0};
  double crop[4] = {0, 0, 0, 0};
  int64_t rotate = 0;
  bool haveMedia = false;
  bool haveCrop = false;
  bool haveRotate = false;
  bool Complete() const { return haveMedia && haveCrop && haveRotate; }
};

namespace {

TPageInheritance OwnAttributes(const TElPDFDictionary* node) {
  TPageInheritance own;
  own.haveMedia = ReadBox(node, "MediaBox", own.media);
  own.haveCrop = ReadBox(node, "CropBox", own.crop);
  if (auto* r = PDFCast<TElPDFReal>(FollowReferences(node->GetItemByName(std::string_view("Rotate"))))) {
    own.rotate = r->IntValue();
    own.haveRotate = true;
  }
  return own;
}

// own, with what it lacks taken from above.
TPageInheritance Merged(const TPageInheritance& own, const TPageInheritance& above) {
  TPageInheritance out = own;
  if (!out.haveMedia && above.haveMedia) {
    std::copy(std::begin(above.media), std::end(above.media), out.media);
    out.haveMedia = true;
  }
  if (!out.haveCrop && above.haveCrop) {
    std::copy(std::begin(above.crop), std::end(above.crop), out.crop);
    out.haveCrop = true;
  }
  if (!out.haveRotate && above.haveRotate) {
    out.rotate = above.rotate;
    out.haveRotate = true;
  }
  return out;
}

// What the node inherits, climbing /Parent until a node states all three, is no page-tree
// node, or was resolved before: each node is resolved once for all the pages below it, so
// a deep tree costs its size, not pages x depth.
TPageInheritance Inherited(TElPDFDictionary* page,
                           std::unordered_map<const TElPDFDictionary*, TPageInheritance>& memo) {
  // Kept for the thread: each page would otherwise allocate both lists again.
  thread_local std::vector<TElPDFDictionary*> chain;
  thread_local std::vector<TPageInheritance> own;
  chain.clear();
  own.clear();
  // A short chain is searched for a loop as it stands; a long one gets a set.
  constexpr size_t kShortChain = 16;
  std::unordered_set<const TElPDFDictionary*> onChain;
  TPageInheritance above;
  for (TElPDFDictionary* node = page; node;) {
    if (const auto it = memo.find(node); it != memo.end()) {
      above = it->second;
      break;
    }
    const bool loop = chain.size() < kShortChain ? std::find(chain.begin(), chain.end(), node) != chain.end()
                                                 : !onChain.insert(node).second;
    if (loop) RaiseLoop(SB_PDF_ERROR_INVALID_PAGE_TREE, "Loop in the /Parent chain", node);
    chain.push_back(node);
    if (chain.size() == kShortChain) onChain.insert(chain.begin(), chain.end());
    own.push_back(OwnAttributes(node));
    // The page itself, and a node with /Kids, belong to the tree whatever their /Type
    // says (FlattenPageTree).
    const std::string type = NameEntry(node, "Type", "Pages");
    const bool treeNode = node == page || type == "Page" || type == "Pages" || ArrayEntry(node, "Kids");
    if (own.back().Complete() || !treeNode) break;
    node = DictionaryEntry(node, "Parent");
  }
  // The page itself is not kept: pages are leaves, met again only when listed twice, and
  // keeping each would cost an entry per page. The nodes above serve every page below.
  for (size_t i = chain.size(); i-- > 0;) {
    above = Merged(own[i], above);
    if (i > 0) memo[chain[i]] = above;
  }
  return above;
}

}  // namespace

std::unique_ptr<TElPDFPageInfo> TElPDFDocument::ReadPageInfo(
    TElPDFDictionary* page, std::unordered_map<const TElPDFDictionary*, TPageInheritance>& memo) const {
  auto info = std::make_unique<TElPDFPageInfo>();
  info->FPageObj = page;
  info->FUserUnit = GetRealObjectFromDictionary(page, "UserUnit", 1.0, false);
  const TPageInheritance a = Inherited(page, memo);
  if (a.haveMedia) {
    info->FMediaLLX = a.media[0];
    info->FMediaLLY = a.media[1];
    info->FMediaURX = a.media[2];
    info->FMediaURY = a.media[3];
    info->FWidth = Extent(a.media[0], a.media[2]);
    info->FHeight = Extent(a.media[1], a.media[3]);
    info->FRotate = ClampInt32(a.rotate);
  }
  if (a.haveCrop) {
    info->FCropLLX = a.crop[0];
    info->FCropLLY = a.crop[1];
    info->FCropURX = a.crop[2];
    info->FCropURY = a.crop[3];
  }
  return info;
}

void TElPDFDocument::ExtractPagesInformation() {
  ClearPageInfos();
  TElPDFDictionary* catalog = GetDocumentCatalog();
  if (!catalog) return;
  TElPDFDictionary* pages = DictionaryEntry(catalog, "Pages");
  if (!pages) return;
  std::vector<TElPDFDictionary*> list;
  FlattenPageTree(pages, list);
  std::unordered_map<const TElPDFDictionary*, TPageInheritance> inherited;
  for (TElPDFDictionary* page : list) FPageInfos.push_back(ReadPageInfo(page, inherited));
}

// ---- requirements ----

void TElPDFDocument::ExtractRequirementsInformation() {
  ClearDocumentRequirements();
  TElPDFArray* requirements = GetDocumentRequirementsArray();
  if (!requirements) return;
  for (int64_t i = 0; i < requirements->Count(); ++i) {
    auto* dict = PDFCast<TElPDFDictionary>(FollowReferences(requirements->Items(i)));
    if (!dict) continue;
    std::u16string type = GetNameObjectFromDictionary(dict, "S", u"", false);
    if (type.empty()) continue;
    auto requirement = std::make_unique<TElPDFRequirement>();
    requirement->FReqType = std::move(type);
    if (TElPDFArray* handlers = AsArray(FollowOnce(dict->GetItemByName(std::string_view("RH"))))) {
      for (int64_t j = 0; j < handlers->Count(); ++j) {
        auto* h = PDFCast<TElPDFDictionary>(FollowReferences(handlers->Items(j)));
        if (!h) continue;
        auto handler = std::make_unique<TElPDFRequirementHandler>();
        handler->FHandlerType = GetNameObjectFromDictionary(h, "S", u"", false);
        handler->FScriptName = GetTextStringFromDictionary(h, "Script");
        requirement->FReqHandlers.push_back(std::move(handler));
      }
    }
    FDocumentRequirements.push_back(std::move(requirement));
  }
}

// ---- embedded files ----

std::vector<TElPDFDictionary*> TElPDFDocument::ListNameTreeNodes(TElPDFDictionary* root) const {
  std::vector<TElPDFDictionary*> nodes;
  // A node reached twice is listed once: its files are the same files.
  WalkKids(root, SB_PDF_ERROR_INVALID_NAME_TREE, "Loop in the embedded files name tree", false, SIZE_MAX,
           [&](TElPDFDictionary* node) {
             nodes.push_back(node);
             return true;
           });
  return nodes;
}

void TElPDFDocument::ExtractAttachedFilesInformation() {
  // Reading again must not list an attachment twice.
  FAttachedFiles.clear();
  TElPDFDictionary* names = GetDocumentNameDictionary();
  TElPDFDictionary* tree = names ? DictionaryEntry(names, "EmbeddedFiles") : nullptr;
  if (!tree) return;
  for (TElPDFDictionary* node : ListNameTreeNodes(tree)) {
    TElPDFArray* pairs = AsArray(FollowOnce(node->GetItemByName(std::string_view("Names"))));
    if (!pairs) continue;
    for (int64_t i = 0; i + 1 < pairs->Count(); i += 2) ReadAttachment(pairs->Items(i), pairs->Items(i + 1), pairs);
  }
}

void TElPDFDocument::ReadAttachment(TElPDFObject* key, TElPDFObject* value, TElPDFArray* names) {
  auto* fileSpec = PDFCast<TElPDFDictionary>(FollowReferences(value));
  if (!fileSpec) return;
  const std::u16string type = GetNameObjectFromDictionary(fileSpec, "Type", u"", false);
  if (type != u"Filespec" && type != u"F") return;
  TElPDFDictionary* ef = GetDictionaryObjectFromDictionary(fileSpec, "EF", false);
  auto* stream = ef ? PDFCast<TElPDFStream>(FollowReferences(ef->GetItemByName(std::string_view("F")))) : nullptr;
  if (!stream) return;

  auto att = std::make_unique<TElPDFFileAttachment>();
  if (auto* s = PDFCast<TElPDFString>(key)) att->FObjectName = DecodeTextString(s->BinaryValue());
  att->FFilename = StringOfBytes(GetStringObjectFromDictionary(fileSpec, "F", false));
  att->FUnicodeFilename = GetTextStringFromDictionary(fileSpec, "UF");
  att->FDescription = GetTextStringFromDictionary(fileSpec, "Desc");
  att->FStreamObj = stream;
  att->FAttObj = fileSpec;
  att->FAssociatedFileRelationshipName = GetNameObjectFromDictionary(fileSpec, "AFRelationship", u"", false);
  att->FAssociatedFileRelationship = AssociatedFileRelationshipOfName(att->FAssociatedFileRelationshipName);
  att->FNamesObj = names;
  TElPDFDictionary* streamDict = stream->Dict();
  att->FSize = -1;
  if (streamDict) {
    att->FSubType = GetNameObjectFromDictionary(streamDict, "Subtype", u"", false);
    if (TElPDFDictionary* params = GetDictionaryObjectFromDictionary(streamDict, "Params", false)) {
      att->FSize = GetIntObjectFromDictionary(params, "Size", -1, false);
      att->FCreationDate = DecodePDFDate(GetTextStringFromDictionary(params, "CreationDate"));
      att->FModificationDate = DecodePDFDate(GetTextStringFromDictionary(params, "ModDate"));
      att->FMD5Checksum = GetStringObjectFromDictionary(params, "CheckSum", false);
    }
  }
  FAttachedFiles.push_back(std::move(att));
}

}  // namespace tessolde
