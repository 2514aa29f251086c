#pragma once
// One PDF file in memory: owns every object and entry created against it, keeps the
// root list (one reference per object) and the touched list of the next save.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessolde {

class TStream;
class TElPDFOwned;
class TElPDFObject;
class TElPDFDictionary;
class TElPDFIndirect;
class TElPDFRef;
class TElPDFRefSortedArray;
class TElPDFXrefEntry;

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
};

}  // namespace tessolde
