#pragma once
// The document model over one TElPDFFile: its general structure (linearization, pages
// and their boxes, requirements, embedded files), access to the catalog, the
// information and name dictionaries and the /ID, and the creation of new indirect
// objects.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf/document/signature_types.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/dict_helpers.h"
#include "platform/io_stream.h"

namespace tessolde {

class TStream;
class TElPDFFile;
class TElPDFObject;
class TElPDFArray;
class TElPDFDictionary;
class TElPDFIndirect;
class TElPDFRef;
class TElPDFStream;
class TElPDFRefSortedArray;
class TElPDFPageInfo;
class TElPDFRequirement;
class TElPDFFileAttachment;
class TElPDFSignature;
class TElPDFSignatureInfo;
struct TElPDFRemovedSignatureInfo;
class TElPDFPublicKeyRevocationInfo;
class TElPDFSecurityHandler;
class TElPDFLegalContentAttestation;
struct TPageInheritance;  // what a page-tree node passes down to its pages
class TSignatureWriter;

class TElPDFDocument;

// Supplies the document's temporary stream; set freeOnFinish when the document frees it.
using TSBPDFDocumentTemporaryStreamEvent =
    std::function<void(TElPDFDocument* sender, TStream*& stream, bool& freeOnFinish)>;

// dmFull: everything is decrypted when Decrypt runs. dmOnDemand: strings at once, each
// stream when the file reads it. dmSign: as dmOnDemand, and the document stays encrypted
// in what is saved (decrypted objects are not marked changed, /Encrypt stays).
enum TSBPDFDecryptionMode { dmFull = 0, dmOnDemand = 1, dmSign = 2 };

// Progress in percent; set cancel to stop the running operation.
using TSBPDFDocumentProgressEvent = std::function<void(TElPDFDocument* sender, int percent, bool& cancel)>;
// Fired once the handler of an encrypted document is known and before decryption, so
// that the owner can give it its password or certificate.
using TSBPDFDocumentNotifyEvent = std::function<void(TElPDFDocument* sender)>;
// A walk over strings and streams hands each to the callback; false is an internal error.
using TSBPDFObjectCallback = std::function<bool(TElPDFObject* obj)>;

// Writer options: the form resources readers expect of a signed form, and signing times
// written as local time with their offset.
enum TSBPDFAssemblyOption { aoAcrobatFriendlyAcroForm = 0, aoAdjustTimesToUTC = 1 };
using TSBPDFAssemblyOptions = TSBSet<TSBPDFAssemblyOption>;
// Fired once per new signature, after its field and dictionary are prepared and before
// its revision is written.
using TSBPDFBeforeSignEvent = std::function<void(TElPDFDocument* sender, TElPDFSignature* signature)>;

// Writes value, as upper-case hex filled up with '0' digits, into the /Contents token of
// length bytes at offset in stream (the second phase of a signature made in two
// phases). The token must lie inside the stream, start with "<", end with ">" and hold
// hex digits: else "Bad asynchronous operation state". A value too long for it: "No
// enough space for signature". The stream's size does not change.
void PatchSignatureWindow(TStream& stream, int64_t offset, int64_t length, std::string_view value);

// Feeds count bytes of stream from start to handler's hashing, in chunks. A stream that
// ends first fails (unexpected end of file): a digest over fewer bytes than a byte range
// names would sign or verify a false range.
void HashStreamRange(TStream& stream, int64_t start, int64_t count, TElPDFSecurityHandler& handler);

// A component of the component layer (the signer component, later), and the operations
// it is told of when a component it may refer to comes or goes.
class TComponent;
enum class TOperation { opInsert, opRemove };

class TElPDFDocument : public TPDFSecuredDocument {
 public:
  TElPDFDocument();
  virtual ~TElPDFDocument();
  TElPDFDocument(const TElPDFDocument&) = delete;
  TElPDFDocument& operator=(const TElPDFDocument&) = delete;

  // ---- opening ----
  // Takes the stream from its position to its end as the working copy, loads the file
  // from it and reads the structure. A file stream is read where it lies (a pread view,
  // never copied into memory), with what the revisions add kept in the temporary stream;
  // any other stream is copied into the temporary stream. Either way the caller's stream
  // is not written before Close. On failure the document stays closed.
  void Open(TStream& stream);
  // As Open, with the result of Close(true) going to destination instead of stream.
  void Open(TStream& stream, TStream& destination);
  // With saveChanges, writes every pending change (each new signature in a revision of
  // its own) into the working copy and then copies it over the stream given to Open;
  // without, discards them. On an error the document stays open and that stream is left
  // as it was.
  void Close(bool saveChanges);
  // Parses the file in stream and reads its structure and security information (the
  // stream stays the caller's). A file with object streams must be decrypted to be read
  // at all: OnDecryptionInfoNeeded fires and Decrypt runs during the load. Any other
  // encrypted file is decrypted by the caller's Decrypt once the handler has its secret.
  // In dmSign, an encrypted file that needed repairs is first rewritten repaired, with
  // nothing decrypted, and read again (RewrittenForRepairs).
  void LoadFromStream(TStream* stream);

  // ---- security ----
  // Reads /Encrypt (with clearFirst the current handler goes first).
  void ExtractSecurityInformation(bool clearFirst);
  // Finds a handler for the /Encrypt dictionary (unless one is given) and loads it.
  void ExtractEncryptionInformation(TElPDFDictionary* encrypt, TElPDFSecurityHandler* handler);
  void ClearSecurityInformation();
  void ClearActivatedSecurityHandlers();
  // Decrypts as DecryptionMode says. "Document is not encrypted", "Security handler not
  // found", and the handler's errors ("Invalid password", ...).
  void Decrypt();
  bool DecryptCallback(TElPDFObject* obj);
  bool EncryptCallback(TElPDFObject* obj);
  // Hands every string and/or stream of the document to callback once: the objects of
  // the root list from startIndex on, the extra objects, and with includeChanged the
  // objects marked for the next save. excludeObjStmMembers leaves out what lies inside
  // object streams (encrypted only as part of their stream) and ends the file's stream
  // decryption hook.
  void EnumerateStringsAndStreams(const TSBPDFObjectCallback& callback, bool strings, bool streams,
                                  bool excludeObjStmMembers, int64_t startIndex,
                                  const std::vector<TElPDFObject*>* extra, bool includeChanged);
  // Encrypts, under the document's own scheme, the strings and streams of every object
  // marked for the next save, so that an update of a document opened in dmSign stays
  // encrypted. Run just before saving: afterwards those objects hold encrypted data.
  void EncryptChangedObjects();
  TElPDFSecurityHandler* EncryptionHandler() const { return FHandler; }
  void SetHandler(TElPDFSecurityHandler* handler) { FHandler = handler; }
  bool Decrypted() const { return FDecrypted; }
  int32_t DecryptedObjectsCount() const { return FDecryptedObjectsCount; }
  // "Cannot change DecryptionMode property for opened document" once opened.
  void SetDecryptionMode(TSBPDFDecryptionMode mode);
  bool ActivateSecurityHandlers() const { return FActivateSecurityHandlers; }
  void SetActivateSecurityHandlers(bool value) { FActivateSecurityHandlers = value; }
  bool OwnActivatedSecurityHandlers() const { return FOwnActivatedSecurityHandlers; }
  void SetOwnActivatedSecurityHandlers(bool value) { FOwnActivatedSecurityHandlers = value; }
  bool Compress() const override { return FCompress; }
  void SetCompress(bool value) { FCompress = value; }
  // The strings decryption must leave alone: /Contents of signature dictionaries and the
  // /DigestValue strings of their references.
  std::vector<TElPDFString*> GetSignatureContentsObj() override;
  // Calls OnProgress; false when it cancels.
  bool DoProgress(int percent);
  TSBPDFDocumentProgressEvent OnProgress;
  TSBPDFDocumentNotifyEvent OnDecryptionInfoNeeded;

  // The component base's notification only: a document refers to no other component.
  virtual void Notification(TComponent* component, TOperation operation);

  TElPDFFile* PDFFile() const override { return FPDFFile.get(); }
  bool Opened() const { return FOpened; }
  bool Encrypted() const { return FEncrypted; }
  bool Linearized() const { return FLinearized; }
  int32_t LastObjectNum() const { return FLastObjectNum; }
  // The stream being worked on (the temporary copy while open).
  TStream* Stream() const { return FStream; }

  // ---- signatures (the lists are owned) ----
  bool Signed() const { return !FSignatureEntries.empty(); }
  int32_t SignatureCount() const { return static_cast<int32_t>(FSignatureEntries.size()); }
  // "Index out of bounds (%d)" outside the list.
  TElPDFSignature* Signatures(int32_t index) const;
  int32_t EmptySignatureFieldCount() const { return static_cast<int32_t>(FEmptySigFields.size()); }
  TElPDFSignatureInfo* EmptySignatureFields(int32_t index) const;
  // The revocation material of the document security store, read at open.
  TElPDFPublicKeyRevocationInfo* DSSRevocationInfo() const { return FDSSRevocationInfo.get(); }
  // The /T names of the signature fields met, so that a new field gets a fresh one.
  const TElStringList& UsedSignatureNames() const { return FUsedSignatureNames; }
  void ClearSignatures();
  void ClearRemovedSignatures();
  void ClearEmptySignatureFields();
  // Reads the signatures, the empty signature fields and /DSS of an opened document:
  // the form's fields, and the pages' annotations when ExtractSignaturesFromPages is on.
  // A damaged signature is left out; a loop in /Kids or /Parent is an error.
  void ExtractFileSignatureInformation();
  // Reads one signature dictionary into record; field is its field, or null to look it up.
  void ExtractSignatureInformation(TElPDFDictionary* sigDict, TElPDFDictionary* field, TElPDFSignature* record);
  // Clears info and fills it from the catalog's /DSS; certificates found there are only
  // material to check signatures with, never trusted for themselves.
  void ExtractRevocationInfoFromDSS(TElPDFPublicKeyRevocationInfo& info);
  void ReloadRevocationInfoFromDSS();
  // Every field dictionary of the candidates, each followed by its /Kids, depth first,
  // each dictionary once. A kid that is its own ancestor is the loop error.
  std::vector<TElPDFDictionary*> ExpandFields(const std::vector<TElPDFDictionary*>& candidates) const;
  // The field's name with the names of its /Parent chain before it, dot-separated.
  std::u16string FullFieldName(TElPDFDictionary* field) const;
  // A new signature entry, and one that signs the empty field of that index (-1 when
  // there is no such field).
  int32_t AddSignature();
  int32_t AddSignature(int32_t emptyFieldIndex);
  // Writes an updated signature value into the working stream in place, after checking
  // that the bytes there are still that /Contents string.
  void RefreshUpdatedSignatures();
  bool ExtractSignaturesFromPages() const { return FExtractSignaturesFromPages; }
  void SetExtractSignaturesFromPages(bool value) { FExtractSignaturesFromPages = value; }
  const std::u16string& SignatureCustomDataName() const { return FSignatureCustomDataName; }
  void SetSignatureCustomDataName(std::u16string name) { FSignatureCustomDataName = std::move(name); }
  std::vector<std::unique_ptr<TElPDFSignature>>& SignatureEntries() { return FSignatureEntries; }
  // Fields to drop on the next save (no operation of the signer fills it).
  std::vector<std::unique_ptr<TElPDFRemovedSignatureInfo>>& RemovedSignatureList() { return FRemovedSignatures; }
  bool SignatureUpdatePerformed() const { return FSignatureUpdatePerformed; }
  void SetSignatureUpdatePerformed(bool value) { FSignatureUpdatePerformed = value; }
  // The last save rewrote the input in full: it needed repairs an update cannot carry
  // (cross-references rebuilt by a scan, objects read passing over damage), so the output
  // differs from the input beyond the changes made.
  bool RewrittenForRepairs() const { return FRewrittenForRepairs; }
  // The input's trailer had an /Encrypt that names no dictionary (TElPDFFile::
  // MalformedEncrypt): it reads as not encrypted, and what is saved leaves the entry out.
  bool InputEncryptMalformed() const { return FInputEncryptMalformed; }
  // What was read by a repair since the document was opened (pages whose /Type is
  // missing or wrong, a loop in the form's fields, a malformed /ID or short password
  // entries), one line each, in the order first met: what is saved keeps those objects as
  // they were read, so the caller says so.
  std::vector<std::string> RepairNotes() const;
  void NoteRepair(std::string_view kind, std::string note) override;
  bool DocChangedBySecHandler() const { return FDocChangedBySecHandler; }
  void SetDocChangedBySecHandler(bool value) { FDocChangedBySecHandler = value; }
  TSBPDFDecryptionMode DecryptionMode() const { return FDecryptionMode; }
  TElPDFLegalContentAttestation* LegalContentAttestation() const { return FLegalContentAttestation.get(); }
  TSBPDFAssemblyOptions AssemblyOptions() const { return FAssemblyOptions; }
  void SetAssemblyOptions(TSBPDFAssemblyOptions options) { FAssemblyOptions = options; }
  // Refuse a visible widget after a certification signature.
  bool Adobe8Compatibility() const { return FAdobe8Compatibility; }
  void SetAdobe8Compatibility(bool value) { FAdobe8Compatibility = value; }
  TSBPDFBeforeSignEvent OnBeforeSign;
  // Writes bytes at position and puts the stream's position back.
  static void WriteChunkToStream(TStream& stream, std::string_view bytes, int64_t position);

  // ---- distributed (two-phase) signing (document_async.cpp) ----
  // First phase: Close(true) in which the new signature's value is the handler's
  // pre-signature (InitiateAsyncSign with the method asmPKCS1, pars and the attribute
  // list of the window and userData), so that the stream given to Open receives a
  // complete file with a placeholder value. Returns the handler's state. Errors are
  // Close's; the document ends closed only when Close succeeds.
  std::unique_ptr<TElDCAsyncState> InitiateAsyncOperation(const TElDCParameters* pars, std::string_view userData);
  // Second phase, on a stream holding the first phase's output (no document need be
  // open): the window the state names must be the /Contents token of the newest
  // signature, the one whose byte range ends the file; the handler completes the value
  // from the pre-signature found there and it is written in place, the rest of the
  // window zero-filled. Errors: "Security handler not found" without a handler, "Bad
  // asynchronous operation state" for a state without a window inside the stream or
  // one that is no /Contents token, "No enough space for signature" for a value that
  // does not fit; the handler's own. The stream is written only when all checks passed.
  static void CompleteAsyncOperation(TStream& stream, const TElDCAsyncState& state, TElPDFSecurityHandler* handler);
  // The user data the first phase stored in state (empty when it had none); "Bad
  // asynchronous operation state" when the handler's data is not the document's list.
  static std::string ExtractAdditionalDataFromAsyncState(TElPDFSecurityHandler* handler, const TElDCAsyncState& state);
  // While a first phase runs: its method, parameters and user data (for the writer),
  // and the state the handler makes; null otherwise.
  struct TAsyncRun {
    TSBDCAsyncSignMethod method = asmPKCS1;
    const TElDCParameters* pars = nullptr;
    std::string userData;
    std::unique_ptr<TElDCAsyncState> state;
  };
  TAsyncRun* AsyncRun() { return FAsyncMode ? &FAsync : nullptr; }

  // ---- structure readers ----
  // Linearization, the last object number in use, then pages, requirements and
  // (unless encrypted) attachments.
  void ExtractFileInformation();
  void ExtractPagesInformation();
  void ExtractRequirementsInformation();
  void ExtractAttachedFilesInformation();

  int32_t GetPageInfoCount() const { return static_cast<int32_t>(FPageInfos.size()); }
  int32_t PageInfoCount() const { return GetPageInfoCount(); }
  // EElPDFError "Index out of bounds (%d)" outside the list.
  TElPDFPageInfo* GetPageInfo(int32_t index) const;
  TElPDFPageInfo* PageInfos(int32_t index) const { return GetPageInfo(index); }
  int32_t DocumentRequirementCount() const { return static_cast<int32_t>(FDocumentRequirements.size()); }
  TElPDFRequirement* DocumentRequirements(int32_t index) const;
  int32_t AttachedFileCount() const { return static_cast<int32_t>(FAttachedFiles.size()); }
  TElPDFFileAttachment* AttachedFiles(int32_t index) const;
  std::vector<std::unique_ptr<TElPDFFileAttachment>>& AttachedFileList() { return FAttachedFiles; }
  std::vector<std::unique_ptr<TElPDFFileAttachment>>& RemovedAttachedFileList() { return FRemovedAttachedFiles; }
  void ClearPageInfos();
  void ClearDocumentRequirements();
  // Both the attachment list and the list of removed attachments.
  void ClearAttachedFiles();

  // ---- catalog, dictionaries, /ID ----
  TElPDFRefSortedArray* GetDocumentRoot() const;
  // Trailer /Root with references followed; null when absent. Not a dictionary:
  // EElPDFDocumentError "Invalid document (Bad document catalog)".
  TElPDFDictionary* GetDocumentCatalog() const override;
  // Trailer /Info likewise ("Bad information dictionary").
  TElPDFDictionary* GetDocumentInfoDictionary() const;
  // Catalog /Names; null when missing or not a dictionary.
  TElPDFDictionary* GetDocumentNameDictionary() const;
  // Catalog /Requirements; null when missing, "Invalid requirements dictionary" when
  // not an array.
  TElPDFArray* GetDocumentRequirementsArray() const;
  // Trailer /ID; generated and stored when missing (none for an encrypted file).
  TElPDFArray* GetDocumentID() override;
  // Appends two equal fresh 16-byte hexadecimal strings.
  void GenerateDocumentID(TElPDFArray* array);
  // Trailer /Size := count (a /Size of another kind is left alone).
  void SetObjectCount(int64_t count);

  // ---- new objects ----
  // Wraps obj in a new indirect object numbered LastObjectNum + 1, generation 0, adds
  // it to the file marked for the next save and raises trailer /Size.
  TElPDFIndirect* CreateIndirectObject(TElPDFObject* obj, int32_t& objNum, int32_t& genNum) override;
  TElPDFRef* CreateReference(int32_t objNum, int32_t genNum) override;

  // major x 100 + minor x 10. Changing it once a signature was written raises
  // EElPDFDocumentError "Cannot modify version in signed document".
  int32_t GetDocumentVersion() const;
  void SetDocumentVersion(int32_t version);

  // The working stream (for a file, the tail of its view): from OnCreateTemporaryStream,
  // else a memory stream the document frees.
  TStream* CreateTemporaryStream();
  TSBPDFDocumentTemporaryStreamEvent OnCreateTemporaryStream;

  // ---- modification detection ----
  // False when the catalog's /Names /Templates /Names has entries.
  bool DocumentSupportsMDP() const;
  // Unshares the form's default resources from page resources and writes /Legal.
  void NormalizeDocumentForMDP();

 private:
  void RepairBeforeDecryption();
  void Reset();
  void AddRepairNote(std::string_view kind, std::string note) const;
  // ---- writing (document_close.cpp; new signatures by FSignatureWriter) ----
  void ReloadPDFFile(bool resave, bool redecrypt);
  void ReloadInfo();
  // Puts each record of made back in place of the record just read for the same
  // signature, pointed at the objects just read.
  void RebindSignatureRecords(std::vector<std::unique_ptr<TElPDFSignature>>& made);
  // Keeps a handler the document made, and hands it back.
  TElPDFSecurityHandler* AdoptActivatedHandler(std::unique_ptr<TElPDFSecurityHandler> handler);
  // Drops a handler the document made (freed, or left to the caller when it owns them);
  // any other handler is left alone.
  void ReleaseActivatedHandler(TElPDFSecurityHandler* handler);
  // Writes removed, new and modified attachments into the file's objects; true when
  // anything changed (attachment_writer.cpp).
  bool RefreshAttachedFiles();
  // Drops the fields of FRemovedSignatures and every reference to the objects freed with
  // them; saves a revision of its own when it removed anything (signature_removal.cpp).
  void RemoveDeletedSignatures();
  // The page index of a widget: its /P, else the page whose /Annots lists it; -1 when none.
  int32_t WidgetPage(TElPDFDictionary* widget) const;
  // The field's widget: the field itself when it is one, else its first widget kid.
  static TElPDFDictionary* WidgetOf(TElPDFDictionary* field);
  std::unique_ptr<TElPDFSignatureInfo> ReadEmptyField(TElPDFDictionary* field, const std::u16string& name);
  std::vector<TElPDFDictionary*> SignatureFieldCandidates(TElPDFDictionary* catalog);
  TElPDFDictionary* FindSignatureField(TElPDFDictionary* sigDict) const;
  TElPDFSecurityHandler* ActivateSignatureHandler(TElPDFDictionary* sigDict, TSBPDFSignatureType type);
  void ReleaseTempStream();
  void ReadLinearization();
  void FlattenPageTree(TElPDFDictionary* pages, std::vector<TElPDFDictionary*>& out);
  // The page's record; inherited keeps what each page-tree node passes down.
  std::unique_ptr<TElPDFPageInfo> ReadPageInfo(
      TElPDFDictionary* page, std::unordered_map<const TElPDFDictionary*, TPageInheritance>& inherited) const;
  std::vector<TElPDFDictionary*> ListNameTreeNodes(TElPDFDictionary* root) const;
  void ReadAttachment(TElPDFObject* key, TElPDFObject* value, TElPDFArray* names);
  TElPDFDictionary* FindPageResources(TElPDFDictionary* page) const;
  void WriteLegalAttestation(TElPDFDictionary* catalog);

  std::unique_ptr<TElPDFFile> FPDFFile;
  std::vector<std::unique_ptr<TElPDFSignature>> FSignatureEntries;
  std::vector<std::unique_ptr<TElPDFRemovedSignatureInfo>> FRemovedSignatures;
  std::vector<std::unique_ptr<TElPDFSignatureInfo>> FEmptySigFields;
  TElStringList FUsedSignatureNames;
  bool FExtractSignaturesFromPages = true;
  std::u16string FSignatureCustomDataName = u"ReveV.DozudeZevodazu.AttachedData";
  std::unique_ptr<TElPDFPublicKeyRevocationInfo> FDSSRevocationInfo;
  // Widgets listed by the pages' /Annots, with their page index (built when needed).
  mutable std::unordered_map<const TElPDFDictionary*, int32_t> FAnnotPages;
  mutable bool FAnnotPagesBuilt = false;
  TStream* FStream = nullptr;
  int32_t FLastObjectNum = 0;
  bool FLinearized = false;
  bool FEncrypted = false;
  bool FOpened = false;
  bool FSignatureUpdatePerformed = false;
  bool FDocChangedBySecHandler = false;
  bool FRewrittenForRepairs = false;
  bool FInputEncryptMalformed = false;
  // Kind and note; the readers that note are const, and a note changes no reading.
  mutable std::vector<std::pair<std::string, std::string>> FRepairNotes;
  bool FDecrypted = false;
  bool FFileInformationRead = false;  // pages and the rest, which signatures refer to
  bool FCompress = false;
  bool FActivateSecurityHandlers = true;
  bool FOwnActivatedSecurityHandlers = true;
  int32_t FDecryptedObjectsCount = 0;
  TElPDFSecurityHandler* FHandler = nullptr;
  // Handlers the document created itself; when OwnActivatedSecurityHandlers is off the
  // caller owns them and they are released, not freed, when dropped.
  std::vector<std::unique_ptr<TElPDFSecurityHandler>> FActivatedSecurityHandlers;
  TSBPDFDecryptionMode FDecryptionMode = dmFull;
  TMaybeOwnedStream FTempStream;
  TStream* FRealStream = nullptr;
  TSBPDFAssemblyOptions FAssemblyOptions{aoAcrobatFriendlyAcroForm};
  bool FAdobe8Compatibility = true;
  bool FSignAndEncrypt = false;  // no operation sets it
  std::vector<std::unique_ptr<TElPDFRequirement>> FDocumentRequirements;
  std::vector<std::unique_ptr<TElPDFPageInfo>> FPageInfos;
  std::vector<std::unique_ptr<TElPDFFileAttachment>> FAttachedFiles;
  std::vector<std::unique_ptr<TElPDFFileAttachment>> FRemovedAttachedFiles;
  std::unique_ptr<TElPDFLegalContentAttestation> FLegalContentAttestation;
  // Writes new signatures; it adds the names it gives to FUsedSignatureNames.
  std::unique_ptr<TSignatureWriter> FSignatureWriter;
  bool FAsyncMode = false;
  TAsyncRun FAsync;
};

// Draws the normal appearance of a visible signature widget. The appearance library
// (above the document) provides it and the signing layer installs it; the document only
// calls it. A visible widget to be drawn while none is installed is an error, never a
// blank widget; an invisible one needs no builder.
using TWidgetAppearanceBuilder = void (*)(TElPDFDocument& doc, TElPDFSignature& sig, TElPDFDictionary* widget,
                                          int64_t width, int64_t height);
// Installs builder (nullptr: none) for the whole process; returns the one it replaces.
TWidgetAppearanceBuilder SetWidgetAppearanceBuilder(TWidgetAppearanceBuilder builder);
// Installs builder only when none is installed, so that one installed on purpose stays.
void InstallWidgetAppearanceBuilderIfNone(TWidgetAppearanceBuilder builder);

}  // namespace tessolde
