#pragma once
// One parsed cross-reference section and one cross-reference entry.

#include <cstdint>

#include "pdf/syntax/containers.h"

namespace tessolde {

class TElPDFStream;

class TElPDFXRef : public TElPDFCpxObj {
 public:
  TElPDFXRef(TPDFOwnerKey key, TElPDFFile* file) : TElPDFCpxObj(key, file) {}
  const char* ClassName() const override { return "TElPDFXRef"; }
  static constexpr uint32_t kKind = TElPDFCpxObj::kKind | pkXRef;
  uint32_t Kind() const override { return kKind; }

  TElPDFDictionary* Trailer() const { return fTrailer; }
  void SetTrailer(TElPDFDictionary* dict);
  bool StreamUsed() const { return FStreamUsed; }
  TElPDFStream* Stream() const { return FStream; }
  // A section read from a cross-reference stream.
  void SetStream(TElPDFStream* stream) {
    FStream = stream;
    FStreamUsed = stream != nullptr;
  }

 private:
  TElPDFDictionary* fTrailer = nullptr;
  bool FStreamUsed = false;
  TElPDFStream* FStream = nullptr;
};

enum TPDFXrefEntryType { etGeneric = 0, etObjStream = 1 };

class TElPDFXrefEntry : public TElPDFOwned {
 public:
  TElPDFXrefEntry(TPDFOwnerKey key, TElPDFFile* file);

  TElPDFFile* Owner() const { return FOwner; }
  TPDFXrefEntryType EntryType() const { return FEntryType; }
  void SetEntryType(TPDFXrefEntryType type) { FEntryType = type; }
  int32_t StreamObj() const { return FStreamObj; }
  int32_t StreamIndex() const { return FStreamIndex; }
  void SetStreamLocation(int32_t streamObj, int32_t index) {
    FEntryType = etObjStream;
    FStreamObj = streamObj;
    FStreamIndex = index;
  }

  int32_t ObjN = 0;
  int32_t GenN = 0;
  int64_t Ofs = 0;

 private:
  TElPDFFile* FOwner;
  TPDFXrefEntryType FEntryType = etGeneric;
  int32_t FStreamObj = 0;
  int32_t FStreamIndex = 0;
};

// Comparers for sorting entry lists: negative, zero or positive. They compare and
// never subtract, so 64-bit offsets cannot overflow the result.
int XrefSortByGen(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b);
int XrefSortByObj(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b);
int XrefSortByOfs(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b);

}  // namespace tessolde
