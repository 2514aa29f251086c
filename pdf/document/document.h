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
#include <vector>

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
class TElPDFRefSortedArray;
class TElPDFPageInfo;
class TElPDFRequirement;
class TElPDFFileAttachment;
class TElPDFSignature;
class TElPDFSecurityHandler;
class TElPDFLegalContentAttestation;
struct TPageInheritance;  // what a page-tree node passes down to its pages

class TElPDFDocument;

// Supplies the document's temporary stream; set freeOnFinish when the document frees it.
using TSBPDFDocumentTemporaryStreamEvent =
    std::function<void(TElPDFDocument* sender, TStream*& stream, bool& freeOnFinish)>;

enum TSBPDFDecryptionMode { dmFull = 0, dmOnDemand = 1, dmSign = 2 };

// A component of the component layer (the signer component, later), and the operations
// it is told of when a component it may refer to comes or goes.
class TComponent;
enum class TOperation { opInsert, opRemove };

class TElPDFDocument {
 public:
  TElPDFDocument();
  virtual ~TElPDFDocument();
  TElPDFDocument(const TElPDFDocument&) = delete;
  TElPDFDocument& operator=(const TElPDFDocument&) = delete;

  // ---- opening ----
  // Copies the stream from its position to its end into the temporary stream, loads
  // the file from it and reads the structure. On failure the document stays closed.
  void Open(TStream& stream);
  // Discards the working copy. Writing changes back is not available yet: SaveChanges
  // raises "Not implemented".
  void Close(bool saveChanges);
  // Parses the file in stream and reads its structure (the stream stays the caller's).
  void LoadFromStream(TStream* stream);

  // The component base's notification only: a document refers to no other component.
  virtual void Notification(TComponent* component, TOperation operation);

  TElPDFFile* PDFFile() const { return FPDFFile.get(); }
  bool Opened() const { return FOpened; }
  bool Encrypted() const { return FEncrypted; }
  bool Linearized() const { return FLinearized; }
  int32_t LastObjectNum() const { return FLastObjectNum; }
  // The stream being worked on (the temporary copy while open).
  TStream* Stream() const { return FStream; }

  // ---- signatures (the list is owned) ----
  bool Signed() const { return !FSignatureEntries.empty(); }
  int32_t SignatureCount() const { return static_cast<int32_t>(FSignatureEntries.size()); }
  TElPDFSignature* Signatures(int32_t index) const;
  std::vector<std::unique_ptr<TElPDFSignature>>& SignatureEntries() { return FSignatureEntries; }
  bool SignatureUpdatePerformed() const { return FSignatureUpdatePerformed; }
  void SetSignatureUpdatePerformed(bool value) { FSignatureUpdatePerformed = value; }
  bool DocChangedBySecHandler() const { return FDocChangedBySecHandler; }
  void SetDocChangedBySecHandler(bool value) { FDocChangedBySecHandler = value; }
  TSBPDFDecryptionMode DecryptionMode() const { return FDecryptionMode; }
  TElPDFLegalContentAttestation* LegalContentAttestation() const { return FLegalContentAttestation.get(); }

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
  TElPDFDictionary* GetDocumentCatalog() const;
  // Trailer /Info likewise ("Bad information dictionary").
  TElPDFDictionary* GetDocumentInfoDictionary() const;
  // Catalog /Names; null when missing or not a dictionary.
  TElPDFDictionary* GetDocumentNameDictionary() const;
  // Catalog /Requirements; null when missing, "Invalid requirements dictionary" when
  // not an array.
  TElPDFArray* GetDocumentRequirementsArray() const;
  // Trailer /ID; generated and stored when missing (none for an encrypted file).
  TElPDFArray* GetDocumentID();
  // Appends two equal fresh 16-byte hexadecimal strings.
  void GenerateDocumentID(TElPDFArray* array);
  // Trailer /Size := count (a /Size of another kind is left alone).
  void SetObjectCount(int64_t count);

  // ---- new objects ----
  // Wraps obj in a new indirect object numbered LastObjectNum + 1, generation 0, adds
  // it to the file marked for the next save and raises trailer /Size.
  TElPDFIndirect* CreateIndirectObject(TElPDFObject* obj, int32_t& objNum, int32_t& genNum);
  TElPDFRef* CreateReference(int32_t objNum, int32_t genNum);

  // major x 100 + minor x 10. Changing it once a signature was written raises
  // EElPDFDocumentError "Cannot modify version in signed document".
  int32_t GetDocumentVersion() const;
  void SetDocumentVersion(int32_t version);

  // The working stream: from OnCreateTemporaryStream, else a memory stream the
  // document frees.
  TStream* CreateTemporaryStream();
  TSBPDFDocumentTemporaryStreamEvent OnCreateTemporaryStream;

  // ---- modification detection ----
  // False when the catalog's /Names /Templates /Names has entries.
  bool DocumentSupportsMDP() const;
  // Unshares the form's default resources from page resources and writes /Legal.
  void NormalizeDocumentForMDP();

 private:
  void Reset();
  void ReleaseTempStream();
  void ReadLinearization();
  void FlattenPageTree(TElPDFDictionary* pages, std::vector<TElPDFDictionary*>& out) const;
  // The page's record; inherited keeps what each page-tree node passes down.
  std::unique_ptr<TElPDFPageInfo> ReadPageInfo(
      TElPDFDictionary* page, std::unordered_map<const TElPDFDictionary*, TPageInheritance>& inherited) const;
  std::vector<TElPDFDictionary*> ListNameTreeNodes(TElPDFDictionary* root) const;
  void ReadAttachment(TElPDFObject* key, TElPDFObject* value, TElPDFArray* names);
  TElPDFDictionary* FindPageResources(TElPDFDictionary* page) const;
  void WriteLegalAttestation(TElPDFDictionary* catalog);

  std::unique_ptr<TElPDFFile> FPDFFile;
  std::vector<std::unique_ptr<TElPDFSignature>> FSignatureEntries;
  TStream* FStream = nullptr;
  int32_t FLastObjectNum = 0;
  bool FLinearized = false;
  bool FEncrypted = false;
  bool FOpened = false;
  bool FSignatureUpdatePerformed = false;
  bool FDocChangedBySecHandler = false;
  TSBPDFDecryptionMode FDecryptionMode = dmFull;
  TMaybeOwnedStream FTempStream;
  TStream* FRealStream = nullptr;
  std::vector<std::unique_ptr<TElPDFRequirement>> FDocumentRequirements;
  std::vector<std::unique_ptr<TElPDFPageInfo>> FPageInfos;
  std::vector<std::unique_ptr<TElPDFFileAttachment>> FAttachedFiles;
  std::vector<std::unique_ptr<TElPDFFileAttachment>> FRemovedAttachedFiles;
  std::unique_ptr<TElPDFLegalContentAttestation> FLegalContentAttestation;
};

}  // namespace tessolde
