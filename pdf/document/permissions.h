#pragma once
// The eight user-access permissions of an encrypted document and their 32-bit P value,
// as the password handler stores it in /P and the public-key handler inside each
// recipient's data. The bit layout depends on the handler revision and, from revision
// 3 on, on the handler kind: the public-key handler has a layout of its own.

#include <cstdint>
#include <span>

namespace tessolde {

class TElPDFPermissions {
 public:
  // Every permission off.
  TElPDFPermissions() = default;
  virtual ~TElPDFPermissions() = default;

  // Sets the permissions from P; a revision below 2 leaves them unchanged.
  virtual void Load(uint32_t P, int32_t Revision, bool PubKeyHandler);
  // The P value of the permissions, as the signed integer written into /P.
  virtual int32_t Save(int32_t Revision, bool PubKeyHandler) const;

  void SwitchAll(bool value);
  void DisableAll() { SwitchAll(false); }

  bool Modify() const { return FModify; }
  void SetModify(bool value) { FModify = value; }
  bool Extract() const { return FExtract; }
  void SetExtract(bool value) { FExtract = value; }
  bool Annotations() const { return FAnnotations; }
  void SetAnnotations(bool value) { FAnnotations = value; }
  bool FillInForms() const { return FFillInForms; }
  void SetFillInForms(bool value) { FFillInForms = value; }
  bool ExtractAcc() const { return FExtractAcc; }
  void SetExtractAcc(bool value) { FExtractAcc = value; }
  bool Assemble() const { return FAssemble; }
  void SetAssemble(bool value) { FAssemble = value; }
  bool LowQualityPrint() const { return FLowQualityPrint; }
  void SetLowQualityPrint(bool value) { FLowQualityPrint = value; }
  bool HighQualityPrint() const { return FHighQualityPrint; }
  void SetHighQualityPrint(bool value) { FHighQualityPrint = value; }

 protected:
  bool FModify = false;
  bool FExtract = false;
  bool FAnnotations = false;
  bool FFillInForms = false;
  bool FExtractAcc = false;
  bool FAssemble = false;
  bool FLowQualityPrint = false;
  bool FHighQualityPrint = false;

 private:
  struct TFlagBits;
  // The bits each permission maps to in the layout of a revision of 2 or more.
  static std::span<const TFlagBits> Layout(int32_t Revision, bool PubKeyHandler);
};

}  // namespace tessolde
