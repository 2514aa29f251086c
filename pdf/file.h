#pragma once
// One PDF file in memory: owns every object and entry created against it, keeps the
// root list (one reference per object) and the touched list of the next save.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
class TElPDFFile;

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

  // Registers an object or entry the file owns (called by their constructors).
  void Own(TElPDFOwned* obj);
  size_t OwnedCount() const { return FOwnedObjects.size(); }

  // Adds an indirect object created in memory to the root list.
  virtual void Add(TElPDFObject* obj);
  TElPDFRef* FindObj(int32_t objN, int32_t genN) const;
  // Loads the indirect object with these numbers from the source; null when there is
  // no usable entry.
  virtual TElPDFIndirect* LoadObjByRef(TStream* stream, int32_t objN, int32_t genN);

  TStream* Stream() const { return fStream; }
  TElPDFRefSortedArray* Root() const { return fRoot; }
  std::vector<TElPDFXrefEntry*>& Touched() { return fTouched; }
  const std::vector<TElPDFXrefEntry*>& Touched() const { return fTouched; }
  // The entry of the touched list for these numbers, or null.
  TElPDFXrefEntry* FindTouched(int32_t objN, int32_t genN) const;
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

  // ---- loading (file_loader.cpp) ----

  // ---- cross-reference streams and the entry list (xref_stream.cpp, xref_list.cpp) ----

  // ---- writing (file_writer.cpp) ----

 protected:
  void DestroyOwnedObjects();

  int32_t fVersion = 0;
  TStream* fStream;
  TElPDFRefSortedArray* fRoot = nullptr;
  TPDFAssembleType fAssembleType = atAppendChanges;
  std::vector<TElPDFXrefEntry*> fTouched;
  TElPDFDictionary* fTrailer = nullptr;
  std::vector<std::unique_ptr<TElPDFOwned>> FOwnedObjects;
  bool FPromptReassemble = false;
  std::string FNewLine = "\n";
  TElPDFXRefs* FXrefs = nullptr;
  int64_t fLastXrefPos = 0;
  TStream* FTempStream = nullptr;
  bool FFreeTempStream = false;
  bool FXRefRebuilded = false;
  bool FXRefStreamsUsed = false;
  TElPDFObject* FXRefStreamObj = nullptr;
  bool FContainsObjectStreams = false;
  bool FSkipObjLoadingFromObjStream = false;
};

}  // namespace tessolde
