// The readers of the document's general structure: linearization, pages, requirements
// and embedded files. Every walk over the object graph is iterative and keeps a set of
// the nodes it has seen, so a crafted loop ends with an error.

#include <algorithm>
#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_set>

#include "pdf/bytes.h"
#include "pdf/containers.h"
#include "pdf/dict_helpers.h"
#include "pdf/document.h"
#include "pdf/errors.h"
#include "pdf/file.h"
#include "pdf/file_attachment.h"
#include "pdf/indirect.h"
#include "pdf/page_info.h"
#include "pdf/pdf_date.h"
#include "pdf/requirement.h"
#include "pdf/stream.h"
#include "pdf/text_string.h"

namespace tessolde {

namespace {

// The object number comes from the node's parent when that is an indirect object, giving for
// example "Loop in the page tree at object 12 0". A null node or a direct object is reported
// without a number.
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
  // Numbers are stored as they are read, so a bad third entry leaves the first two in box. Callers
  // may use box only after a true result.
  for (int i = 0; i < 4; ++i) {
    auto* number = PDFCast<TElPDFReal>(FollowReferences(array->Items(i)));
    if (!number) return false;
    box[i] = number->RealValue();
  }
  return true;
}

// Visits root and the dictionaries below it through /Kids in document order; visit
// tells whether to go below a node. A node met twice ends the walk with loopText.
template <class Visit>
void WalkKids(TElPDFDictionary* root, int32_t loopCode, const char* loopText, Visit&& visit) {
  std::unordered_set<const TElPDFDictionary*> seen;
  // Used as a stack, which gives parents before kids: a root with kids A and B, where A has kids C
  // and D, is visited as root, A, C, D, B.
  std::vector<TElPDFDictionary*> todo{root};
  while (!todo.empty()) {
    TElPDFDictionary* node = todo.back();
    todo.pop_back();
    // This also refuses a node listed under two parents or twice in one /Kids, not just a true
    // cycle, so no page can appear twice in the result.
    if (!seen.insert(node).second) RaiseLoop(loopCode, loopText, node);
    if (!visit(node)) continue;
    TElPDFArray* kids = ArrayEntry(node, "Kids");
    if (!kids) continue;
    // Pushed last kid first, so that the first kid is taken next.
    for (int64_t i = kids->Count() - 1; i >= 0; --i)
      if (auto* kid = PDFCast<TElPDFDictionary>(FollowReferences(kids->Items(i)))) todo.push_back(kid);
  }
}

// Limits the value before narrowing, since a plain cast would wrap a huge number from the file
// into an unrelated one.
int32_t ClampInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// |integer value of b - integer value of a|, saturated to the 32-bit range.
int32_t Extent(double a, double b) {
  // Subtracting as doubles avoids integer overflow for corners far apart. The absolute value makes
  // the corner order irrelevant: 0 to 612 and 612 to 0 both give 612.
  const double d = std::fabs(static_cast<double>(CorrectRound(b)) - static_cast<double>(CorrectRound(a)));
  // The limit is tested before the cast, because converting a double beyond the int32_t range is
  // undefined.
  return d >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(d);
}

}  // namespace

// ---- file information ----

void TElPDFDocument::LoadFromStream(TStream* stream) {
  FPDFFile->SetStream(stream);
  FPDFFile->Load();
  // Must be set before the extraction below, which reads it to decide whether to list the
  // attachments.
  FEncrypted = FPDFFile->IsEncrypted();
  ExtractFileInformation();
}

void TElPDFDocument::ExtractFileInformation() {
  ReadLinearization();
  FLastObjectNum = 0;
  if (TElPDFDictionary* trailer = FPDFFile->Trailer()) {
    // /Size is one more than the highest object number, so a /Size of 10 gives 9. The larger of
    // this and the file's own figure is kept, so a trailer that states too little cannot lower the
    // result.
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
  // Only the first root item that is not a comment can be the linearization dictionary; a later
  // one does not count.
  for (int64_t i = 0; i < root->Count() && !first; ++i)
    if (!PDFCast<TElPDFComment>(root->Items(i))) first = root->Items(i);
  auto* ref = PDFCast<TElPDFRef>(first);
  TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
  auto* dict = ind ? PDFCast<TElPDFDictionary>(ind->Obj()) : nullptr;
  // A missing key reads as 0, so an ordinary file leaves here without an error. Past this line the
  // file claims to be linearized, and a bad entry is an error.
  if (!dict || CorrectRound(GetRealObjectFromDictionary(dict, "Linearized", 0, false)) != 1) return;
  try {
    // The values are dropped; the reads serve only to raise an error for a bad entry. /P is read
    // apart because it may be absent.
    for (const char* key : {"L", "O", "E", "N", "T"}) GetIntObjectFromDictionary(dict, key, 0, true);
    GetIntObjectFromDictionary(dict, "P", 0, false);
    // Thrown only to reach the handler below, so that a bad /H ends in the same document error as
    // the other keys.
    if (!AsArray(dict->GetItemByName(std::string_view("H")))) throw EElPDFSilentError();
  } catch (...) {
    // Must come first, since the throw after it replaces the original exception.
    RethrowIfFatal();
    throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_LINEARIZATION_DICTIONARY, pdfmsg::InvalidLinearizationDictionary);
  }
  // Set last, so a failed check leaves the flag false.
  FLinearized = true;
}

// ---- pages ----

void TElPDFDocument::FlattenPageTree(TElPDFDictionary* pages, std::vector<TElPDFDictionary*>& out) const {
  // A node is a /Pages node unless its /Type says otherwise; anything else is a page.
  WalkKids(pages, SB_PDF_ERROR_INVALID_PAGE_TREE, "Loop in the page tree", [&](TElPDFDictionary* node) {
    if (GetNameObjectFromDictionary(node, "Type", u"Pages", false) == u"Pages") return true;
    // Returning false after this keeps the walk from entering a page's own /Kids. A root that is
    // itself typed /Page becomes the only page.
    out.push_back(node);
    return false;
  });
}

std::unique_ptr<TElPDFPageInfo> TElPDFDocument::ReadPageInfo(TElPDFDictionary* page) const {
  auto info = std::make_unique<TElPDFPageInfo>();
  info->FPageObj = page;
  info->FUserUnit = GetRealObjectFromDictionary(page, "UserUnit", 1.0, false);

  // Each inheritable attribute comes from the nearest node that states it, as
  // every reader takes it: a page may have its own crop box under an inherited
  // media box.
  double media[4] = {0, 0, 0, 0};
  double crop[4] = {0, 0, 0, 0};
  bool haveMedia = false;
  bool haveCrop = false;
  bool haveRotate = false;
  int64_t rotate = 0;
  // Each page climbs its own chain; a cap on its length keeps a crafted chain of many
  // thousand nodes from costing pages x depth (real trees are a few levels deep).
  constexpr size_t kMaxPageTreeDepth = 256;
  std::unordered_set<const TElPDFDictionary*> seen;
  // Climbs from the page to its ancestors, and a have flag stops a farther node from overriding a
  // nearer one. With a crop box on the page and the media box and rotation on its parent, the
  // first round sets crop, the second sets the other two, and the loop ends.
  for (TElPDFDictionary* node = page; node;) {
    if (!seen.insert(node).second) RaiseLoop(SB_PDF_ERROR_INVALID_PAGE_TREE, "Loop in the /Parent chain", node);
    // The page itself counts, so a chain of 256 nodes passes and the 257th raises.
    if (seen.size() > kMaxPageTreeDepth)
      RaiseLoop(SB_PDF_ERROR_INVALID_PAGE_TREE, "Page tree deeper than 256 levels", node);
    if (!haveMedia) haveMedia = ReadBox(node, "MediaBox", media);
    if (!haveCrop) haveCrop = ReadBox(node, "CropBox", crop);
    if (!haveRotate) {
      if (auto* r = PDFCast<TElPDFReal>(FollowReferences(node->GetItemByName(std::string_view("Rotate"))))) {
        rotate = r->IntValue();
        haveRotate = true;
      }
    }
    const std::u16string type = GetNameObjectFromDictionary(node, "Type", u"Pages", false);
    // A node of another type has already been read by now, but the climb stops at it. A node
    // without /Type counts as /Pages and lets the climb go on.
    if ((haveMedia && haveCrop && haveRotate) || (type != u"Page" && type != u"Pages")) break;
    node = DictionaryEntry(node, "Parent");
  }

  if (haveMedia) {
    info->FMediaLLX = media[0];
    info->FMediaLLY = media[1];
    info->FMediaURX = media[2];
    info->FMediaURY = media[3];
    // The corners above keep their fractions, while width and height come from rounded corners: [0
    // 0 612 792] gives 612 and 792.
    info->FWidth = Extent(media[0], media[2]);
    info->FHeight = Extent(media[1], media[3]);
    info->FRotate = ClampInt32(rotate);
  }
  if (haveCrop) {
    info->FCropLLX = crop[0];
    info->FCropLLY = crop[1];
    info->FCropURX = crop[2];
    info->FCropURY = crop[3];
  }
  return info;
}

void TElPDFDocument::ExtractPagesInformation() {
  // Cleared before the early returns, so a document without a catalog or page tree ends with no
  // pages instead of those of an earlier read.
  ClearPageInfos();
  TElPDFDictionary* catalog = GetDocumentCatalog();
  if (!catalog) return;
  TElPDFDictionary* pages = DictionaryEntry(catalog, "Pages");
  if (!pages) return;
  std::vector<TElPDFDictionary*> list;
  // The whole tree is flattened first, so a loop in it raises before any page info is added.
  FlattenPageTree(pages, list);
  for (TElPDFDictionary* page : list) FPageInfos.push_back(ReadPageInfo(page));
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
    // A requirement without a type is dropped, whereas a handler without one is kept below with an
    // empty type.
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
  WalkKids(root, SB_PDF_ERROR_INVALID_NAME_TREE, "Loop in the embedded files name tree", [&](TElPDFDictionary* node) {
    // Inner nodes are listed as well as leaves; the caller skips those that have no /Names.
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
    // /Names is a flat run of key and value pairs. The test on i + 1 leaves out a last key without
    // a value: five entries give the pairs (0,1) and (2,3).
    for (int64_t i = 0; i + 1 < pairs->Count(); i += 2) ReadAttachment(pairs->Items(i), pairs->Items(i + 1), pairs);
  }
}

void TElPDFDocument::ReadAttachment(TElPDFObject* key, TElPDFObject* value, TElPDFArray* names) {
  auto* fileSpec = PDFCast<TElPDFDictionary>(FollowReferences(value));
  if (!fileSpec) return;
  const std::u16string type = GetNameObjectFromDictionary(fileSpec, "Type", u"", false);
  // The type is required here: a dictionary without /Type reads as empty and is skipped.
  if (type != u"Filespec" && type != u"F") return;
  TElPDFDictionary* ef = GetDictionaryObjectFromDictionary(fileSpec, "EF", false);
  // Only a file embedded as a stream counts, so a specification that merely names an outside file
  // is left out.
  auto* stream = ef ? PDFCast<TElPDFStream>(FollowReferences(ef->GetItemByName(std::string_view("F")))) : nullptr;
  if (!stream) return;

  auto att = std::make_unique<TElPDFFileAttachment>();
  if (auto* s = PDFCast<TElPDFString>(key)) att->FObjectName = DecodeTextString(s->BinaryValue());
  // /F is kept as the bytes in the file, while /UF and /Desc are decoded as text strings.
  att->FFilename = StringOfBytes(GetStringObjectFromDictionary(fileSpec, "F", false));
  att->FUnicodeFilename = GetTextStringFromDictionary(fileSpec, "UF");
  att->FDescription = GetTextStringFromDictionary(fileSpec, "Desc");
  att->FStreamObj = stream;
  att->FAttObj = fileSpec;
  att->FAssociatedFileRelationshipName = GetNameObjectFromDictionary(fileSpec, "AFRelationship", u"", false);
  att->FAssociatedFileRelationship = AssociatedFileRelationshipOfName(att->FAssociatedFileRelationshipName);
  // The array that listed this entry, which can differ between attachments when the name tree has
  // several nodes.
  att->FNamesObj = names;
  TElPDFDictionary* streamDict = stream->Dict();
  // Stands for an unknown size, distinct from 0 for an empty file. It is set ahead of the branches
  // because a stream without /Params never reaches the /Size read.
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
