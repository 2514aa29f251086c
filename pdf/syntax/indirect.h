#pragma once
// Indirect objects ("n g obj ... endobj") and references ("n g R").

#include <cstdint>

#include "pdf/syntax/containers.h"

namespace tessolde {

class TElPDFIndirect : public TElPDFCpxObj {
 public:
  TElPDFIndirect(TPDFOwnerKey key, TElPDFFile* file) : TElPDFCpxObj(key, file) {}
  const char* ClassName() const override { return "TElPDFIndirect"; }
  static constexpr uint32_t kKind = TElPDFCpxObj::kKind | pkIndirect;
  uint32_t Kind() const override { return kKind; }
  const std::string& GetData() override;
  void Refresh() override { FData.clear(); }
  TElPDFObject* CreateCopy() override;
  void Write(TStream& stream) override;

  int32_t ObjNumber() const { return fObjN; }
  void SetObjNumber(int32_t n);
  int32_t GenNumber() const { return fGenN; }
  void SetGenNumber(int32_t n);
  TElPDFObject* Obj() const { return fObj; }
  // Stores the value, adopts it and marks the object for the next save.
  void SetObj(TElPDFObject* value);
  // Stores the value without marking the object (used by readers).
  void SetObjLoaded(TElPDFObject* value);

  bool Compressed() const { return FCompressed; }
  int32_t StreamObjNumber() const { return FStreamObjNumber; }
  int32_t StreamObjIndex() const { return FStreamObjIndex; }
  void SetCompressedLocation(int32_t streamObj, int32_t index) {
    FCompressed = true;
    FStreamObjNumber = streamObj;
    FStreamObjIndex = index;
  }

  // The touched list: Ofs 1 writes the object in the next save, 0 writes it as freed.
  void XrefAdd();
  void XrefFree();
  bool XrefAdded() const;
  int64_t GetXref() const;

 private:
  void SetTouched(int64_t ofs);
  void Serialise(TStream& stream, int64_t start);

  int32_t fObjN = 0;
  int32_t fGenN = 0;
  TElPDFObject* fObj = nullptr;
  bool FCompressed = false;
  int32_t FStreamObjNumber = 0;
  int32_t FStreamObjIndex = 0;
};

class TElPDFRef : public TElPDFObject {
 public:
  TElPDFRef(TPDFOwnerKey key, TElPDFFile* file) : TElPDFObject(key, file) {}
  const char* ClassName() const override { return "TElPDFRef"; }
  static constexpr uint32_t kKind = TElPDFObject::kKind | pkRef;
  uint32_t Kind() const override { return kKind; }
  void Refresh() override;
  TElPDFObject* CreateCopy() override;

  int32_t ObjNumber() const { return fObjN; }
  int32_t GenNumber() const { return fGenN; }
  void SetNumbers(int32_t objN, int32_t genN);
  // Resolves on first use; null when the object cannot be found.
  TElPDFIndirect* Obj();
  // Points the reference at an object without resolving (the file's Add, readers).
  void SetResolved(TElPDFIndirect* obj) {
    fObj = obj;
    fLoaded = obj != nullptr;
  }
  bool Loaded() const { return fLoaded; }
  bool Artificial() const { return fArtifical; }
  void SetArtificial(bool value) { fArtifical = value; }
  // Generation x 2^32 + object number: the root list's sort key.
  int64_t SortKey() const { return static_cast<int64_t>(fGenN) * 4294967296LL + fObjN; }

 private:
  int32_t fObjN = 0;
  int32_t fGenN = 0;
  TElPDFIndirect* fObj = nullptr;
  bool fArtifical = false;
  bool fLoaded = false;
};

}  // namespace tessolde
