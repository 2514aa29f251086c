/*
 * Holds the document's state around one TElPDFFile: it opens a stream into a working copy, looks
 * up dictionaries from the trailer and catalog, adds new indirect objects and prepares the object
 * tree for modification detection. Open runs Reset, builds the working stream in FTempStream and
 * has LoadFromStream read it; FRealStream is set last, as the target for a saved result.
 * Signature, page and attachment records refer to the file's objects, so their lists are emptied
 * before the file is cleared. New objects are numbered from FLastObjectNum, so that counter has to
 * match the loaded file before CreateIndirectObject runs.
 */
#include "pdf/document/document.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "pdf/base/checked_list.h"
#include "pdf/base/errors.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/page_info.h"
#include "pdf/document/removed_signature.h"
#include "pdf/document/requirement.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/document/signature_writer.h"
#include "pdf/security/revocation_info.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/crypto.h"
#include "platform/file_view_stream.h"
#include "platform/io_stream.h"

namespace tessolde {

namespace {

// "Invalid document (what)" with the given code.
[[noreturn]] void RaiseInvalidDocument(int32_t code, const char* what) {
  throw EElPDFDocumentError(code, FormatMessage(pdfmsg::InvalidDocument, what));
}

// The trailer entry key with references followed: null when absent (or without a
// trailer), "Invalid document (what)" when it is not a dictionary.
TElPDFDictionary* TrailerDictionary(TElPDFFile* file, std::string_view key, int32_t code, const char* what) {
  TElPDFDictionary* trailer = file->Trailer();
  // A reference that leads to nothing ends up as null here too, so callers see it as an absent
  // entry and not as an error.
  TElPDFObject* value = trailer ? FollowReferences(trailer->GetItemByName(key)) : nullptr;
  if (!value) return nullptr;
  auto* dict = PDFCast<TElPDFDictionary>(value);
  if (!dict) RaiseInvalidDocument(code, what);
  return dict;
}

}  // namespace

// ---- creation and opening ----

TElPDFDocument::TElPDFDocument()
    : FPDFFile(std::make_unique<TElPDFFile>(nullptr)),
      FDSSRevocationInfo(std::make_unique<TElPDFPublicKeyRevocationInfo>()),
      FLegalContentAttestation(std::make_unique<TElPDFLegalContentAttestation>()),
      FSignatureWriter(std::make_unique<TSignatureWriter>(*this, FUsedSignatureNames)) {}

TElPDFDocument::~TElPDFDocument() {
  // Pending changes are discarded, not saved: a caller who wants them written must call
  // Close(true) before destroying the document.
  Close(false);
  ReleaseTempStream();
  // Signatures and attachments point into the file's objects: drop them first.
  FSignatureEntries.clear();
  FRemovedSignatures.clear();
  FEmptySigFields.clear();
  ClearAttachedFiles();
  ClearPageInfos();
  ClearDocumentRequirements();
  // FHandler does not own its handler and may point at one of the activated ones, so it is nulled
  // before those are dropped.
  FHandler = nullptr;
  ClearActivatedSecurityHandlers();
}

// Brings the document back to its unopened state so that the same object can open another file.
// User settings such as the decryption mode, compression and the event callbacks are left as they
// were set.
void TElPDFDocument::Reset() {
  Close(false);
  FSignatureEntries.clear();
  FRemovedSignatures.clear();
  FEmptySigFields.clear();
  // The list is emptied in place because FSignatureWriter was given this very object at
  // construction and goes on adding names to it.
  FUsedSignatureNames.clear();
  // The keys are dictionary addresses. Kept past this point, they could match unrelated
  // dictionaries of the next file that happen to be allocated at the same place.
  FAnnotPages.clear();
  FAnnotPagesBuilt = false;
  FDSSRevocationInfo->Clear();
  FLastObjectNum = 0;
  FEncrypted = false;
  FOpened = false;
  FLinearized = false;
  FSignatureUpdatePerformed = false;
  FDocChangedBySecHandler = false;
  FRewrittenForRepairs = false;
  FInputEncryptMalformed = false;
  FRepairNotes.clear();
  FDecrypted = false;
  FFileInformationRead = false;
  FDecryptedObjectsCount = 0;
  ClearSecurityInformation();
  // The signature records that used them are gone.
  ClearActivatedSecurityHandlers();
  ClearDocumentRequirements();
  ClearPageInfos();
  ClearAttachedFiles();
  // Nothing points into the file's objects any more.
  FPDFFile->Clear(true);
}

void TElPDFDocument::Open(TStream& stream) {
  Open(stream, stream);
}

// A file stream passed here has to outlive the open document, because the view goes on reading
// from it. A stream of another kind is copied in full, and is needed later only when it is also
// the destination.
void TElPDFDocument::Open(TStream& stream, TStream& destination) {
  Reset();
  TStream* temp = CreateTemporaryStream();
  const int64_t start = stream.Position();
  // Only the part from the current position on is taken: size 1000 at position 200 gives 800
  // bytes. A position past the end makes this negative, which both branches below treat as no
  // data.
  const int64_t count = stream.Size() - start;
  auto* file = dynamic_cast<TFileStream*>(&stream);
  // Written back over itself from its start, a file opened from its middle would lose
  // bytes its view still reads.
  if (file && start > 0 && &destination == &stream) file = nullptr;
  if (file) {
    // A file is read where it lies, never copied whole into memory: the working copy is
    // a view of it, and what the revisions add goes to the temporary stream.
    TMaybeOwnedStream tail = std::move(FTempStream);
    FTempStream.Reset();
    // The view takes over the temporary stream as its tail, so temp, which still points at that
    // tail, must be fetched again to mean the view.
    FTempStream.Own(std::make_unique<TFileViewStream>(*file, start, std::max<int64_t>(count, 0), std::move(tail)));
    temp = FTempStream.Get();
  } else {
    // The stream may come from OnCreateTemporaryStream and already hold data; bytes left in it
    // beyond the copy would be parsed as part of the file.
    temp->SetSize(0);
    temp->SetPosition(0);
    // A memory copy gets its room at once, with some to spare for the revisions that will
    // be appended: growing it by doubling would copy the file again and briefly hold it
    // twice over.
    if (auto* memory = dynamic_cast<TMemoryStream*>(temp); memory && count > 0)
      memory->Bytes().reserve(static_cast<size_t>(count + count / 16 + (int64_t{1} << 20)));
    // With a 160 MiB source the room reserved above is 171 MiB: the file itself, a sixteenth of it
    // (10 MiB) and 1 MiB more.
    if (count > 0) temp->CopyFrom(stream, count);
  }
  temp->SetPosition(0);
  FStream = temp;
  try {
    LoadFromStream(temp);
    FInputEncryptMalformed = FPDFFile->MalformedEncrypt();
  } catch (...) {
    // FStream points at the stream released next, so it is cleared first and Stream() cannot hand
    // out a dangling pointer. FOpened and FRealStream have not been set yet, which leaves the
    // document closed.
    FStream = nullptr;
    ReleaseTempStream();
    throw;
  }
  FRealStream = &destination;
  FOpened = true;
}

void TElPDFDocument::ReleaseTempStream() {
  FTempStream.Reset();
}

TStream* TElPDFDocument::CreateTemporaryStream() {
  return FTempStream.Supply([this](TStream*& stream, bool& freeOnFinish) {
    if (OnCreateTemporaryStream) OnCreateTemporaryStream(this, stream, freeOnFinish);
  });
}

// ---- lists ----

TElPDFSignature* TElPDFDocument::Signatures(int32_t index) const {
  // The list keeps ownership; the pointer returned is good only until the list is cleared, for
  // example by the next Open.
  return CheckedItem(FSignatureEntries, index);
}

void TElPDFDocument::WriteChunkToStream(TStream& stream, std::string_view bytes, int64_t position) {
  TSignatureWriter::WriteChunkToStream(stream, bytes, position);
}

TElPDFPageInfo* TElPDFDocument::GetPageInfo(int32_t index) const {
  return CheckedItem(FPageInfos, index);
}

TElPDFRequirement* TElPDFDocument::DocumentRequirements(int32_t index) const {
  return CheckedItem(FDocumentRequirements, index);
}

TElPDFFileAttachment* TElPDFDocument::AttachedFiles(int32_t index) const {
  return CheckedItem(FAttachedFiles, index);
}

void TElPDFDocument::ClearPageInfos() {
  FPageInfos.clear();
}

void TElPDFDocument::ClearDocumentRequirements() {
  FDocumentRequirements.clear();
}

void TElPDFDocument::ClearAttachedFiles() {
  FAttachedFiles.clear();
  FRemovedAttachedFiles.clear();
}

// ---- catalog, dictionaries, /ID ----

TElPDFRefSortedArray* TElPDFDocument::GetDocumentRoot() const {
  return FPDFFile->Root();
}

TElPDFDictionary* TElPDFDocument::GetDocumentCatalog() const {
  return TrailerDictionary(FPDFFile.get(), "Root", SB_PDF_ERROR_BAD_DOCUMENT_CATALOG, pdfmsg::BadDocumentCatalog);
}

TElPDFDictionary* TElPDFDocument::GetDocumentInfoDictionary() const {
  return TrailerDictionary(FPDFFile.get(), "Info", SB_PDF_ERROR_BAD_INFORMATION_DICTIONARY,
                           pdfmsg::BadInformationDictionary);
}

TElPDFDictionary* TElPDFDocument::GetDocumentNameDictionary() const {
  // A catalog that is not a dictionary still raises an error here, while a bad /Names entry just
  // gives null.
  TElPDFDictionary* catalog = GetDocumentCatalog();
  return catalog ? DictionaryEntry(catalog, "Names") : nullptr;
}

TElPDFArray* TElPDFDocument::GetDocumentRequirementsArray() const {
  TElPDFDictionary* catalog = GetDocumentCatalog();
  if (!catalog) return nullptr;
  TElPDFObject* value = FollowReferences(catalog->GetItemByName(std::string_view("Requirements")));
  if (!value) return nullptr;
  TElPDFArray* array = AsArray(value);
  if (!array) RaiseInvalidDocument(SB_PDF_ERROR_INVALID_REQUIREMENTS_DICTIONARY, pdfmsg::InvalidRequirementsDictionary);
  return array;
}

std::vector<std::string> TElPDFDocument::RepairNotes() const {
  // What loading the file repaired first, then what reading the document did.
  std::vector<std::string> notes;
  if (FPDFFile) notes = FPDFFile->RepairNotes();
  for (const auto& [kind, note] : FRepairNotes) notes.push_back(note);
  return notes;
}

void TElPDFDocument::NoteRepair(std::string_view kind, std::string note) {
  AddRepairNote(kind, std::move(note));
}

void TElPDFDocument::AddRepairNote(std::string_view kind, std::string note) const {
  // The structure is read again after each save: the same repair is one note.
  for (auto& [k, n] : FRepairNotes) {
    // A repeated kind keeps its place in the list and takes the newer text, so the order stays
    // that of first occurrence.
    if (k == kind) {
      n = std::move(note);
      return;
    }
  }
  FRepairNotes.emplace_back(std::string(kind), std::move(note));
}

TElPDFArray* TElPDFDocument::GetDocumentID() {
  TElPDFDictionary* trailer = FPDFFile->Trailer();
  if (!trailer) return nullptr;
  TElPDFObject* id = FollowReferences(trailer->GetItemByName(std::string_view("ID")));
  if (id) {
    TElPDFArray* array = AsArray(id);
    if (!array) throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_DOCUMENT_ID, pdfmsg::InvalidDocumentID);
    return array;
  }
  // The standard PDF encryption scheme derives its key from the first /ID string, so an invented
  // one would not match the key the file was encrypted with.
  if (FEncrypted) return nullptr;
  auto* array = FPDFFile->New<TElPDFArray>();
  GenerateDocumentID(array);
  // Storing the array in the trailer makes later calls return this same ID instead of generating a
  // different one.
  trailer->SetItemByName("ID", array);
  return array;
}

void TElPDFDocument::GenerateDocumentID(TElPDFArray* array) {
  // The format yields 19 characters and a terminator, well within the buffer.
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &local);
  // Only the low 32 bits of the millisecond count are kept, so the value wraps after about 49.7
  // days. It merely helps to tell apart documents made within the same second.
  const auto ticks = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  const std::string text = std::string(when) + std::to_string(FStream ? FStream->Size() : 0) +
                           FormatMessage("%08X", static_cast<unsigned>(ticks));
  const std::string digest = HashMD5(text);
  // The first string identifies the file for good and the second its current revision; in a newly
  // identified file the two are equal.
  AddStringObjectToArray(array, digest, seHexadecimal);
  AddStringObjectToArray(array, digest, seHexadecimal);
  array->setRender(true);
}

void TElPDFDocument::SetObjectCount(int64_t count) {
  TElPDFDictionary* trailer = FPDFFile->Trailer();
  if (!trailer) return;
  // The entry is looked up without following references, so a /Size held as a reference is not a
  // number here and stays unchanged.
  TElPDFObject* size = trailer->GetItemByName(std::string_view("Size"));
  if (!size) {
    AddIntObjectToDictionary(trailer, "Size", count);
  } else if (auto* number = PDFCast<TElPDFReal>(size)) {
    number->SetIntValue(count);
  }
}

// ---- new objects ----

TElPDFIndirect* TElPDFDocument::CreateIndirectObject(TElPDFObject* obj, int32_t& objNum, int32_t& genNum) {
  // The highest number handed out is INT32_MAX - 1, which keeps /Size, one above it, within 32
  // bits.
  if (FLastObjectNum >= INT32_MAX - 1)
    throw EElPDFError(SB_PDF_ERROR_INVALID_OBJECT_OR_GENERATION_NUMBER, pdfmsg::InvalidObjectOrGenerationNumber);
  TElPDFFile* file = FPDFFile.get();
  // An object with no trailing bytes gets a line break, so that its text does not run into what is
  // written after it.
  if (obj->After().empty()) obj->SetAfter(file->NewLineBytes());
  auto* ind = file->New<TElPDFIndirect>();
  ind->SetObjNumber(FLastObjectNum + 1);
  ind->SetGenNumber(0);
  ind->SetObjLoaded(obj);
  file->Add(ind);
  ind->XrefAdd();
  // /Size is the highest object number plus one. With FLastObjectNum at 41, the new object is 42
  // and /Size becomes 43; the counter moves to 42 only afterwards, hence the 2 here.
  SetObjectCount(static_cast<int64_t>(FLastObjectNum) + 2);
  ++FLastObjectNum;
  objNum = ind->ObjNumber();
  genNum = ind->GenNumber();
  return ind;
}

TElPDFRef* TElPDFDocument::CreateReference(int32_t objNum, int32_t genNum) {
  auto* ref = FPDFFile->New<TElPDFRef>();
  ref->SetBetween(" ");
  ref->SetNumbers(objNum, genNum);
  return ref;
}

int32_t TElPDFDocument::GetDocumentVersion() const {
  return FPDFFile->Version();
}

void TElPDFDocument::SetDocumentVersion(int32_t version) {
  // All signatures are checked before the version is touched, so a refusal leaves the document
  // unchanged.
  for (const auto& sig : FSignatureEntries)
    if (sig->Calculated()) throw EElPDFDocumentError(SB_PDF_ERROR_CANNOT_MODIFY_VERSION, pdfmsg::CannotModifyVersion);
  FPDFFile->SetVersion(version);
}

// ---- modification detection ----

bool TElPDFDocument::DocumentSupportsMDP() const {
  TElPDFDictionary* catalog = GetDocumentCatalog();
  if (!catalog) return true;
  TElPDFDictionary* names = DictionaryEntry(catalog, "Names");
  TElPDFDictionary* templates = names ? DictionaryEntry(names, "Templates") : nullptr;
  TElPDFArray* list =
      templates ? AsArray(FollowReferences(templates->GetItemByName(std::string_view("Names")))) : nullptr;
  // A missing or mistyped link anywhere on the way to the list counts as no templates, and so as
  // support.
  return !list || list->Count() == 0;
}

TElPDFDictionary* TElPDFDocument::FindPageResources(TElPDFDictionary* page) const {
  std::unordered_set<const TElPDFDictionary*> seen;
  // /Resources can be inherited, so the walk climbs /Parent until a node has its own. The seen set
  // ends it when damaged parents form a loop. The node is returned, not its resources, so that the
  // caller can tell a reference from a direct dictionary.
  for (TElPDFDictionary* node = page; node && seen.insert(node).second;) {
    if (node->GetItemByName(std::string_view("Resources"))) return node;
    node = PDFCast<TElPDFDictionary>(FollowReferences(node->GetItemByName(std::string_view("Parent"))));
  }
  return nullptr;
}

void TElPDFDocument::NormalizeDocumentForMDP() {
  std::vector<const TElPDFRef*> pageResources;
  for (const auto& info : FPageInfos) {
    TElPDFDictionary* holder = info->PageObject() ? FindPageResources(info->PageObject()) : nullptr;
    if (!holder) continue;
    // Only a reference can be shared with the form; a page with a direct /Resources dictionary is
    // passed over.
    if (auto* ref = PDFCast<TElPDFRef>(holder->GetItemByName(std::string_view("Resources"))))
      pageResources.push_back(ref);
  }

  TElPDFDictionary* trailer = FPDFFile->Trailer();
  // The catalog is reached step by step instead of through GetDocumentCatalog, which raises an
  // error on a bad /Root; here the method simply ends, without writing the attestation either.
  auto* rootRef = trailer ? PDFCast<TElPDFRef>(trailer->GetItemByName(std::string_view("Root"))) : nullptr;
  TElPDFIndirect* rootInd = rootRef ? rootRef->Obj() : nullptr;
  auto* catalog = rootInd ? PDFCast<TElPDFDictionary>(rootInd->Obj()) : nullptr;
  if (!catalog) return;

  TElPDFDictionary* form = GetDictionaryObjectFromDictionary(catalog, "AcroForm", false);
  auto* dr = form ? PDFCast<TElPDFRef>(form->GetItemByName(std::string_view("DR"))) : nullptr;
  if (dr) {
    bool shared = false;
    // Sharing is judged by object and generation number, since two separate reference objects can
    // name the same target.
    for (const TElPDFRef* r : pageResources)
      shared = shared || (r->ObjNumber() == dr->ObjNumber() && r->GenNumber() == dr->GenNumber());
    TElPDFIndirect* drInd = shared ? dr->Obj() : nullptr;
    auto* resources = drInd ? PDFCast<TElPDFDictionary>(drInd->Obj()) : nullptr;
    if (resources) {
      // If the form and a page both use 12 0 R and the last object is 41, the copy becomes object
      // 42 and /DR turns into 42 0 R. The page keeps 12 0 R, so later additions to the form's
      // resources no longer alter the page's.
      auto* copy = static_cast<TElPDFDictionary*>(resources->CreateCopy());
      copy->setRender(true);
      int32_t objNum = 0;
      int32_t genNum = 0;
      CreateIndirectObject(copy, objNum, genNum);
      form->SetItemByName("DR", CreateReference(objNum, genNum));
    }
  }

  if (FLegalContentAttestation->Include()) WriteLegalAttestation(catalog);
}

void TElPDFDocument::WriteLegalAttestation(TElPDFDictionary* catalog) {
  TElPDFDictionary* legal = GetDictionaryObjectFromDictionary(catalog, "Legal", false);
  if (legal) {
    // An existing /Legal object is rewritten in the next revision.
    if (auto* ind = PDFCast<TElPDFIndirect>(legal->Parent())) ind->XrefAdd();
  } else {
    // The new dictionary needs its object number before the catalog can refer to it, so it is
    // registered while still empty and filled below, on the path shared with an existing one.
    legal = FPDFFile->New<TElPDFDictionary>();
    int32_t objNum = 0;
    int32_t genNum = 0;
    CreateIndirectObject(legal, objNum, genNum);
    catalog->SetItemByName("Legal", CreateReference(objNum, genNum));
  }
  FLegalContentAttestation->SaveToDict(legal);
  legal->setRender(true);
}

void TElPDFDocument::Notification(TComponent*, TOperation) {}

}  // namespace tessolde
