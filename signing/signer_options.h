#pragma once
// Small value objects of the signer engine: the base they share for copying and cloning,
// the permission flags of an encrypted input as callers see them, and the text forms of
// the option sets the engine takes as configuration values.

#include <memory>
#include <string>
#include <string_view>

#include "pdf/document/document.h"         // TSBPDFAssemblyOptions
#include "pdf/document/signature_types.h"  // TSBPDFSignatureOptions
#include "platform/crypto.h"               // TPSSParams

namespace tessolde {

class TElPDFPermissions;

// The PSS parameters of the "SchemeParams" key: the hash of the signature (0: the
// settings' HashAlgorithm) and the salt and MGF1 hash.
struct TPSSSchemeParams {
  int32_t hashAlgorithm = 0;
  TPSSParams pss;
};

// A settings object that can copy another of its own class and make fresh copies of
// itself: Clone is CreateInstance followed by Assign.
class CNeoContainerComponentBase {
 public:
  virtual ~CNeoContainerComponentBase() = default;

  // Copies the settings of source; CoreException "Invalid object type" (code 0) when
  // source is of another class.
  virtual void Assign(const CNeoContainerComponentBase& source) = 0;
  // A new object of the same class with default settings.
  virtual std::unique_ptr<CNeoContainerComponentBase> CreateInstance() const = 0;

 protected:
  CNeoContainerComponentBase() = default;
  CNeoContainerComponentBase(const CNeoContainerComponentBase&) = default;
  CNeoContainerComponentBase& operator=(const CNeoContainerComponentBase&) = default;

  [[noreturn]] static void RaiseInvalidObjectType();
  // A copy made through CreateInstance, so that a derived class clones into its own kind.
  template <class T>
  std::unique_ptr<T> CloneAs() const {
    std::unique_ptr<T> copy(static_cast<T*>(CreateInstance().release()));
    copy->Assign(*this);
    return copy;
  }
  // The same object, as T; "Invalid object type" when it is of another class.
  template <class T>
  static const T& SourceAs(const CNeoContainerComponentBase& source) {
    const auto* typed = dynamic_cast<const T*>(&source);
    if (!typed) RaiseInvalidObjectType();
    return *typed;
  }
};

// The eight user-access permissions of the input document, all granted until an
// encrypted input says otherwise.
class CPDFPermissions : public CNeoContainerComponentBase {
 public:
  CPDFPermissions() = default;

  bool Annotations() const { return FAnnotations; }
  void SetAnnotations(bool value) { FAnnotations = value; }
  bool Assemble() const { return FAssemble; }
  void SetAssemble(bool value) { FAssemble = value; }
  bool Modify() const { return FModify; }
  void SetModify(bool value) { FModify = value; }
  bool Extract() const { return FExtract; }
  void SetExtract(bool value) { FExtract = value; }
  bool ExtractAcc() const { return FExtractAcc; }
  void SetExtractAcc(bool value) { FExtractAcc = value; }
  bool FillInForms() const { return FFillInForms; }
  void SetFillInForms(bool value) { FFillInForms = value; }
  bool LowQualityPrint() const { return FLowQualityPrint; }
  void SetLowQualityPrint(bool value) { FLowQualityPrint = value; }
  bool HighQualityPrint() const { return FHighQualityPrint; }
  void SetHighQualityPrint(bool value) { FHighQualityPrint = value; }

  void LoadPermissionsFrom(const TElPDFPermissions& perms);
  void SavePermissionsTo(TElPDFPermissions& perms) const;

  void Assign(const CNeoContainerComponentBase& source) override;
  std::unique_ptr<CNeoContainerComponentBase> CreateInstance() const override;
  std::unique_ptr<CPDFPermissions> Clone() const;

 private:
  bool FAnnotations = true;
  bool FAssemble = true;
  bool FModify = true;
  bool FExtract = true;
  bool FExtractAcc = true;
  bool FFillInForms = true;
  bool FLowQualityPrint = true;
  bool FHighQualityPrint = true;
};

// Text forms of the document's assembly options and of the signature options: member
// names joined by "," ("AdjustTimesToUTC", "SuppressEmptyAuthorName", ...).
class CPDFUtils {
 public:
  CPDFUtils() = delete;

  // Names are compared without regard to letter case and may have blanks around them;
  // empty text or "none" is the empty set, and a trailing comma ends the list. An unknown
  // or empty name raises CoreException "Invalid value" (code 0x100004, no suffix).
  static TSBPDFAssemblyOptions AssemblyOptionsFromString(std::string_view text);
  static TSBPDFSignatureOptions SignatureOptionsFromString(std::string_view text);
  // The names of the members present, in bit order, joined by "," without blanks; empty
  // for the empty set.
  static std::string AssemblyOptionsToString(TSBPDFAssemblyOptions options);
  static std::string SignatureOptionsToString(TSBPDFSignatureOptions options);
  // "SchemeParams": items "Name=Value" separated by ";", names in any letter case, blanks
  // around items ignored: "SaltLength" (decimal, 0 to 1024 bytes), "HashAlgorithm" and
  // "MGFHashAlgorithm" (SHA1, SHA256, SHA384 or SHA512). Empty text is every default.
  // Anything else raises CoreException 0x100004 "Invalid SchemeParams value: <why>"
  // (with the code suffix).
  static TPSSSchemeParams PSSSchemeParamsFromString(std::string_view text);
};

}  // namespace tessolde
