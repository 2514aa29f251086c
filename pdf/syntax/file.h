#pragma once
// One PDF file in memory: owns every object and entry created against it, keeps the
// root list (one reference per object) and the touched list of the next save.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf/syntax/object.h"
#include "pdf/syntax/owned_pool.h"
#include "pdf/syntax/parser.h"
#include "platform/io_stream.h"

namespace tessolde {

class TStream;
class TElPDFOwned;
class TElPDFObject;
class TElPDFArray;
class TElPDFDictionary;
class TElPDFIndirect;
class TElPDFRef;
class TElPDFRefSortedArray;
class TElPDFXrefEntry;
class TElPDFXRefs;
class TElPDFXRef;
class TElPDFStream;
class TElPDFFile;
class TPDFRepairState;

// Supplies the temporary stream of a full rewrite; set freeOnFinish when the file owns it.
using TSBPDFCreateTemporaryStreamEvent = std::function<void(TElPDFFile* sender, TStream*& stream, bool& freeOnFinish)>;
// Progress of loading and saving in percent; set cancel to stop.
using TSBPDFProgressEvent = std::function<void(TElPDFFile* sender, int percent, bool& cancel)>;
// Decryption hook of lazily read streams.
using TSBPDFCallbackFunc = std::function<bool(TElPDFObject* obj)>;

enum TPDFAssembleType { atAppendChanges = 0, atReassemble = 1 };

class TElPDFFile {
 public:
  explicit TElPDFFile(TStream* stream);
  virtual ~TElPDFFile();
  TElPDFFile(const TElPDFFile&) = delete;
  TElPDFFile& operator=(const TElPDFFile&) = delete;

  // Creates an object or entry the file owns: the one way to make one.
  template <class T, class... Args>
  T* New(Args&&... args) {
    static_assert(sizeof(T) <= UINT32_MAX);
    void* memory = FPool.Allocate(sizeof(T));
    T* result = nullptr;
    try {
      result = ::new (memory) T(TPDFOwnerKey(), this, std::forward<Args>(args)...);
    } catch (...) {
      FPool.Free(memory, sizeof(T));
      throw;
    }
    result->FOwnSize = sizeof(T);
    result->FOwnIndex = FOwnedObjects.size();
    try {
      FOwnedObjects.push_back(result);
    } catch (...) {
      Destroy(result);
      throw;
    }
    return result;
  }
  size_t OwnedCount() const { return FOwnedObjects.size(); }
  // The memory the file's objects take their parts from (a container's list of children);
  // only an object being made by New holds the key.
  TOwnedPool& Pool(TPDFOwnerKey) { return FPool; }
  // Destroys an object the file owns that was read and dropped (a dictionary key, the
  // numbers of a reference). The caller guarantees nothing points to it.
  void Release(TElPDFOwned* obj);

  // Adds an indirect object created in memory to the root list.
  virtual void Add(TElPDFObject* obj);
  TElPDFRef* FindObj(int32_t objN, int32_t genN) const;
  // Loads the indirect object with these numbers from the source; null when there is
  // no usable entry.
  virtual TElPDFIndirect* LoadObjByRef(TStream* stream, int32_t objN, int32_t genN);

  TStream* Stream() const { return fStream; }
  // The stream the next Load reads.
  void SetStream(TStream* stream) { fStream = stream; }
  TElPDFRefSortedArray* Root() const { return fRoot; }
  // An object stream every member of which has been read out of it: a full rewrite
  // writes the members as objects of their own and leaves the stream out.
  bool Unpacked(const TElPDFIndirect* obj) const;
  std::vector<TElPDFXrefEntry*>& Touched() { return fTouched; }
  const std::vector<TElPDFXrefEntry*>& Touched() const { return fTouched; }
  // The entry of the touched list for these numbers, or null.
  TElPDFXrefEntry* FindTouched(int32_t objN, int32_t genN) const;
  // Call after changing the numbers of an entry in the touched list.
  void ResetTouchedIndex() const;
  TElPDFDictionary* Trailer() const { return fTrailer; }
  void SetTrailer(TElPDFDictionary* trailer) { fTrailer = trailer; }

  TPDFAssembleType AssembleType() const { return fAssembleType; }
  void SetAssembleType(TPDFAssembleType t) { fAssembleType = t; }
  int32_t Version() const { return fVersion; }
  bool PromptReassemble() const { return FPromptReassemble; }
  void SetPromptReassemble(bool v) { FPromptReassemble = v; }

  // End-of-line text of new objects and written structure (LF by default).
  std::u16string NewLine() const;
  void SetNewLine(std::u16string_view text);
  const std::string& NewLineBytes() const { return FNewLine; }

  TSBPDFCreateTemporaryStreamEvent OnCreateTemporaryStream;
  TSBPDFProgressEvent OnProgress;
  TSBPDFCallbackFunc OnDecryptStream;

  // ---- parsing (parser.cpp) ----

  // Reads the next object or keyword at the stream position: an object, an end marker
  // (TPDFEndA, TPDFEndD, TPDFEndObj), a TElPDFXRef for "xref"/"trailer", or null when
  // only whitespace remains. Leaves the stream after the token and its whitespace; on
  // an EElPDFParseError the stream stands at the byte where parsing stopped.
  TElPDFObject* Read1Obj(TStream* stream);
  // Reads the children of an array (mode 1, until "]") or a dictionary (mode 2,
  // until ">>") into container.
  void ReadObjs(TStream* stream, TElPDFArray* container, int32_t mode);
  // True while an object that failed to parse is read again leniently: a token that is
  // no token, a value without its key or an "R" without its numbers is passed over.
  bool Salvaging() const { return FSalvaging; }
  // The objects read that way, so that a caller can say which ones were repaired.
  const std::vector<std::pair<int32_t, int32_t>>& SalvagedObjects() const { return FSalvaged; }
  // Salvaged streams whose /Filter array held more than names (the array took in what
  // followed it): their /Filter and /DecodeParms were dropped, as no reader could use them.
  const std::vector<std::pair<int32_t, int32_t>>& DroppedFilters() const { return FDroppedFilters; }
  // The catalog a rebuild found for a newest trailer that gave no /Root, or {-1, 0}.
  std::pair<int32_t, int32_t> CatalogFoundByScan() const { return FCatalogFoundByScan; }
  // What loading repaired besides the repairs above, one line each for the user (a
  // trailer read passing over damage, a trailer made from the catalog a scan found, ...).
  // Kept when the same document is read again (a signer reloads what it wrote); forgotten
  // by Clear(true). A note already made is not repeated.
  const std::vector<std::string>& RepairNotes() const { return FRepairNotes; }
  void NoteRepair(std::string note);
  // The bytes read since the last Load needed repairs that an update cannot carry: the
  // entries were rebuilt by a scan, objects were read passing over damage, or a repair
  // above was noted. Written back as they are, the damage would stay in the file.
  bool LoadedWithRepairs() const { return FXRefRebuilded || !FSalvaged.empty() || FRepairedSinceClear; }
  // Where a trailer dictionary that did not parse was read passing over the damage.
  void NoteSalvagedTrailer(int64_t offset);
  bool TrailerSalvaged() const { return FTrailerSalvaged; }
  // What the parser's repairs learned about the file's stream, and their scan budget
  // (repair_index.cpp); forgotten by Clear and at the start of Load.
  TPDFRepairState& RepairState();
  // The parser's repair switches (all on by default); Clear keeps them.
  const TPDFParserSettings& ParserSettings() const { return FParserSettings; }
  void SetParserSettings(const TPDFParserSettings& settings) { FParserSettings = settings; }

  // ---- loading (file_loader.cpp) ----

  // Reads the header, the chain of cross-reference sections (rebuilding the entries by a
  // scan of the whole file when they are missing or damaged), the trailer and the root
  // list. Objects are loaded later, when references are followed.
  virtual void Load();
  // Forgets what was loaded; with freeObjects also destroys every owned object.
  // AssembleType and the events stay.
  virtual void Clear(bool freeObjects);
  void ClearXrefs();
  // The cross-reference entry with these numbers, or null.
  TElPDFXrefEntry* GetXRefEntry(int32_t objN, int32_t genN) const;
  TElPDFXRefs* XRefs() const { return FXrefs; }
  // Position just after the text of the last "%%EOF" (or "%%") line that ends at or
  // before endPos; the stream size when there is none.
  int64_t SearchForEOFOffset(TStream* stream, int64_t endPos);
  // Index in the root list of the loaded object whose value is obj's value, or -1.
  int64_t GetRootObjectIndex(TElPDFObject* obj) const;
  // The largest object number among the cross-reference entries (0 when none).
  int32_t GetLastObjectNum() const;
  // True when the trailer's /Encrypt is a dictionary or a reference to one.
  bool IsEncrypted() const;
  // True when the trailer has /Encrypt but it names no dictionary: a value of another kind,
  // or a reference to no object or to a readable one of another kind. The file reads as not
  // encrypted, and no trailer written carries the entry, which would claim an encryption
  // the output cannot have.
  bool MalformedEncrypt() const;
  bool Encrypted() const { return IsEncrypted(); }
  // Stores a new header version; a change makes the file need a full rewrite.
  void SetVersion(int32_t version);
  bool XRefStreamsUsed() const { return FXRefStreamsUsed; }
  bool ContainsObjectStreams() const { return FContainsObjectStreams; }
  bool SkipObjLoadingFromObjStream() const { return FSkipObjLoadingFromObjStream; }
  void SetSkipObjLoadingFromObjStream(bool value) { FSkipObjLoadingFromObjStream = value; }
  // The entries were rebuilt by a scan of the file.
  bool XRefRebuilded() const { return FXRefRebuilded; }
  // The offset after "startxref" at the end of the file (the newest section).
  int64_t LastXrefPos() const { return fLastXrefPos; }
  // The cross-reference stream object named by a hybrid file's /XRefStm, or null.
  TElPDFObject* XRefStreamObj() const { return FXRefStreamObj; }

 protected:
  void ReadDocumentVersion();
  void ReadCrossRefs();
  // Empties the entries and finds every object by a scan; false when no end-of-file
  // marker lies before endPos.
  bool RebuildXRef(TStream* stream);
  bool RebuildXRef(TStream* stream, int64_t endPos);
  // What the scan of RebuildXRef found besides the entries.
  struct TScanFindings {
    TElPDFDictionary* trailer = nullptr;  // the newest that names a catalog, else the newest
    bool newestNamesCatalog = false;      // the last trailer of the file was read and has /Root
    int32_t catalogN = -1, catalogG = 0;  // the last object of /Type /Catalog, or -1
    int32_t infoN = -1, infoG = 0;        // the last document information dictionary, or -1
    bool encryptionSeen = false;          // an encryption dictionary stands among the objects
  };
  // The scan of RebuildXRef over the objects that start before endPos: adds their
  // entries, passing over damage.
  TScanFindings ScanForObjects(TStream* stream, int64_t endPos);
  // When the newest trailer gives no /Root, the newest catalog of the file serves in it:
  // an older trailer's /Root would read the document as it was before the update.
  void UseNewestCatalog(const TScanFindings& found);
  // When no trailer survives at all: one made of the last catalog and the last document
  // information the scan found, unless the file is encrypted (its /ID is lost).
  void MakeTrailerFromScan(const TScanFindings& found);
  // Destroys the objects made since the owned list had mark entries.
  void ReleaseMadeSince(size_t mark);
  void AddScannedObject(int32_t objN, int32_t genN, int64_t offset);
  // True when the entry of these numbers points at their own "n g obj".
  bool HeaderStandsAt(TStream* stream, int32_t objN, int32_t genN);
  // Makes what a salvaging read yielded valid when written.
  void ValidateSalvaged(TElPDFIndirect* salvaged);
  TElPDFIndirect* LoadObjFromObjStream(int32_t objN, int32_t streamObjN);
  void ReadRootObjs();
  // The entries that share an offset with another entry without their numbers standing
  // there; they get no root reference.
  std::set<const TElPDFXrefEntry*> VerifyRefObjs();
  void ExtractXRefStmObject();

 private:
  void ReadClassicSection(TElPDFXRef* section, bool hasPrev, bool& rebuild, bool& reassemble);
  TElPDFIndirect* LoadObjOnce(TStream* stream, int32_t objN, int32_t genN);
  // Where the members of a parsed object stream start, and the member index of each
  // object number.
  struct TObjStreamIndex {
    int64_t first = 0;
    std::unordered_map<int32_t, int64_t> members;
    size_t parsed = 0;  // members parsed so far: once all are, the decoded data go
    bool failed = false;
  };
  TObjStreamIndex ParseObjectStream(TElPDFStream* objStream);
  // Fills the stream's decoded cache when it is empty, within the file's budget.
  void DecodeObjectStream(TElPDFStream* objStream);
  TElPDFIndirect* ParseObjectStreamMember(TElPDFStream* objStream, int32_t streamObjN, int64_t first, size_t i);

 public:
  // ---- cross-reference streams and the entry list (xref_stream.cpp, xref_list.cpp) ----

  // Calls OnProgress; false when the handler cancels.
  bool DoProgress(int percent);
  // The bytes of NewLine.

 protected:
  // The cross-reference stream section at offset (its entries added without replacing
  // existing ones), or null when no stream object stands there. The stream position is
  // restored.
  TElPDFXRef* ReadCrossRefStream(TStream* stream, int64_t offset);
  TElPDFXRef* ProcessCrossRefStream(TElPDFStream* streamObj);
  // Writes a cross-reference stream of entries (sorted by object number in place) at
  // the stream position, then "startxref" unless omitStartXRef; returns its object number.
  int32_t WriteXrefStream(TStream* stream, std::vector<TElPDFXrefEntry*>& entries, bool omitStartXRef);

 public:
  // ---- writing (file_writer.cpp) ----

  // Writes the file back to its stream as AssembleType says: an incremental update
  // appended to the existing bytes, or a full rewrite through a temporary stream that
  // replaces the stream's content only once it is complete. Every written indirect object
  // gets its absolute Offset and its Size.
  virtual void Save();
  // One classic cross-reference section of entries, then the trailer: subsections of
  // consecutive numbers (entries sorted by generation in place), or with singleSection one
  // section from object 0 whose gaps are free (sorted by number in place). The trailer
  // never carries the keys of a cross-reference stream dictionary.
  void WriteXrefTable(TStream* stream, std::vector<TElPDFXrefEntry*>& entries, bool singleSection, bool omitStartXRef);
  // One past the highest number of an object the next save writes.
  int32_t NextObjectNumber() const;
  // Makes value a new indirect object under the first number free in the file (after the
  // entries, the objects in memory and the trailer's /Size), marked for the next save;
  // /Size follows. Raises "Invalid reference table" when no number is left.
  TElPDFIndirect* NewIndirectObject(TElPDFObject* value);
  // Writes the repairs loading made into the file's own stream at once, as a full
  // rewrite of every object as it was read (an encrypted file's strings and streams still
  // encrypted, under their own numbers, with the trailer's /Encrypt and /ID), and reads
  // that stream again: what is saved next is an update on top of a sound file.
  void SaveRepairsInPlace();
  // Turns the next save into a full rewrite that starts a new history: no /Prev (any
  // copy of it), and /Size covers the objects written.
  void PrepareFullRewrite();
  // The temporary stream of a full rewrite: the OnCreateTemporaryStream handler's (freed
  // by the file only when the handler says so), else a memory stream the file frees.
  TStream* CreateTemporaryStream();
  // True for a lazily read stream whose keyword "stream" is followed by neither CR LF nor
  // LF (a lone CR, or the data at once); a full rewrite gives it a regular line end.
  static bool IrregularStreamKeyword(TElPDFStream* stream);

 private:
  void SaveAppended();
  void SaveReassembled();
  void WriteHybridSection(TStream& out, std::vector<TElPDFXrefEntry*>& section);
  // Writes the indirect object at the stream position, records its Offset and Size and
  // ends it with its After bytes (NewLine when empty); returns the Offset.
  int64_t WriteIndirect(TStream& out, TElPDFIndirect* obj);
  void RegularizeStreamKeyword(TElPDFIndirect* obj);
  // Writes every object of the root list after the header; false when loading them made
  // the file rebuild its entries (the root list changed under the loop).
  bool WriteAllObjects(TStream& out, std::vector<TElPDFXrefEntry*>& section, std::vector<TElPDFIndirect*>& written);
  void LoadAllObjects();
  void RepointLazyStreams(const std::vector<TElPDFIndirect*>& written);
  std::string TrailerBytes(bool keepXRefStm);
  void SetTrailerNumber(std::string_view key, int64_t value);

 public:
 protected:
  void DestroyOwnedObjects();
  // Runs the object's destructor and gives its memory back to the pool.
  void Destroy(TElPDFOwned* obj) noexcept;
  // A new, empty entry list and root list.
  void CreateLists();

  int32_t fVersion = 0;
  TStream* fStream;
  TElPDFRefSortedArray* fRoot = nullptr;
  TPDFAssembleType fAssembleType = atAppendChanges;
  std::vector<TElPDFXrefEntry*> fTouched;
  mutable std::unordered_map<uint64_t, TElPDFXrefEntry*> FTouchedIndex;  // first entry per numbers
  mutable size_t FTouchedIndexed = 0;  // fTouched[0, FTouchedIndexed) are in the index
  TElPDFDictionary* fTrailer = nullptr;
  TOwnedPool FPool;  // declared before the list: the objects go first
  // In chunks: a large document owns hundreds of thousands of objects, and a list that
  // grows by copying itself would write and fault in several times its final size.
  std::deque<TElPDFOwned*> FOwnedObjects;
  bool FPromptReassemble = false;
  std::string FNewLine = "\n";
  TElPDFXRefs* FXrefs = nullptr;
  int64_t fLastXrefPos = 0;
  TMaybeOwnedStream FTempStream;  // of a full rewrite
  bool FXRefRebuilded = false;
  bool FRebuildFailed = false;  // a scan found nothing: the entries read stay, no second scan
  bool FXRefStreamsUsed = false;
  TElPDFObject* FXRefStreamObj = nullptr;
  bool FContainsObjectStreams = false;
  bool FSkipObjLoadingFromObjStream = false;

 private:
  // Loader state that keeps hostile files bounded: the objects being loaded right now
  // (a /Length or object-stream chain that comes back to one of them ends there), and
  // the depth of nested rebuilds.
  std::vector<std::pair<int32_t, int32_t>> FLoading;
  // Loads started so far: a scan read that loaded nothing made only objects of its own.
  uint64_t FLoadsStarted = 0;
  int32_t FRebuildDepth = 0;
  int64_t FHeaderOffset = 0;  // where "%PDF-" starts: bytes before it are not PDF
  // The object streams whose header was read, and the decoded bytes they hold together
  // (bounded by kObjStreamBudgetFloor or four times the file size, whichever is more).
  // A stream whose members are all parsed holds none. The bytes decoded over the file's
  // life are bounded too (FObjStreamWork), so that time stays in proportion to the file.
  std::unordered_map<const TElPDFStream*, TObjStreamIndex> FObjStreams;
  int64_t FObjStreamBytes = 0;
  int64_t FObjStreamWork = 0;
  int64_t FObjStreamMembers = 0;  // members indexed over all object streams
  // The buffer of the last object stream whose members were all read, for the next one
  // to decode into: at most one stream's decoded size.
  std::string FSpareDecoded;
  std::shared_ptr<TPDFRepairState> FRepairState;  // shared_ptr: the type stays incomplete here
  TPDFParserSettings FParserSettings;
  bool FSalvaging = false;
  bool FTrailerSalvaged = false;
  bool FRepairedSinceClear = false;
  std::vector<std::string> FRepairNotes;
  int64_t FUnlistedRepairs = 0;  // notes past kMaxRepairNotes, counted in the last line
  friend class TPDFSalvageScope;
  std::vector<std::pair<int32_t, int32_t>> FSalvaged;
  std::vector<std::pair<int32_t, int32_t>> FDroppedFilters;
  std::pair<int32_t, int32_t> FCatalogFoundByScan{-1, 0};
  TPDFParseSession FParseSession;  // of the parse running now (parser.cpp)
  static constexpr int64_t kObjStreamBudgetFloor = int64_t{256} << 20;
  // Deflate packs at most 1032 bytes into one, so honest object streams decode to less
  // than 2048 times the file; only stacked filters (a bomb) go beyond it.
  static constexpr int64_t kObjStreamWorkFloor = int64_t{1} << 30;
  static constexpr int64_t kObjStreamWorkFactor = 2048;
};

// Reads leniently while it lives: what is no token, a value without its key or an "R"
// without its numbers is passed over (TElPDFFile::Salvaging).
class TPDFSalvageScope {
 public:
  explicit TPDFSalvageScope(TElPDFFile& file) : FFile(file), FWas(file.FSalvaging) { file.FSalvaging = true; }
  ~TPDFSalvageScope() { FFile.FSalvaging = FWas; }
  TPDFSalvageScope(const TPDFSalvageScope&) = delete;
  TPDFSalvageScope& operator=(const TPDFSalvageScope&) = delete;

 private:
  TElPDFFile& FFile;
  bool FWas;
};

}  // namespace tessolde
