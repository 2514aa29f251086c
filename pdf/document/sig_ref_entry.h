#pragma once
// Signature reference entries: the /SigRef dictionaries of DocMDP, FieldMDP and
// usage-rights transforms, and the writers of FieldMDP "Action" and "Fields".

#include <cstdint>
#include <memory>
#include <string>

#include "pdf/document/signature_types.h"

namespace tessolde {

class TElPDFDocument;
class TElPDFDictionary;
class TElPDFObject;

// Usage-rights properties of a UR or UR3 reference. No reader or writer fills them.
struct TElPDFURProperties {
  TElStringList AnnotationRights;
  TElStringList DocumentRights;
  TElStringList EmbeddedFileRights;
  TElStringList FormExRights;
  TElStringList FormRights;
  TElStringList SignatureRights;
  std::u16string Message;
  bool P = false;
};

class TElPDFSigRefEntry {
 public:
  TElPDFSigRefEntry();
  ~TElPDFSigRefEntry();
  TElPDFSigRefEntry(const TElPDFSigRefEntry&) = delete;
  TElPDFSigRefEntry& operator=(const TElPDFSigRefEntry&) = delete;

  // A new direct /SigRef dictionary with placeholders for the digest (filled when the
  // signature is written); a FieldMDP transform gets its own indirect object.
  TElPDFDictionary* CreateDict(TElPDFDocument* document);
  // Raises EElPDFSilentError without "TransformMethod", or for FieldMDP without "Action".
  void LoadFromDictionary(TElPDFDictionary* dict);

  int16_t DocMDPAccessPermissions = 0;
  TSBPDFDigestMethod DigestMethod = dmMD5;
  TSBPDFTransformMethod TransformMethod = tmDocMDP;
  TSBPDFFieldMDPAction FieldMDPAction = fmaUnknown;

  TElPDFURProperties* URProperties() const { return FProperties.get(); }
  bool Valid() const { return FValid; }
  const TElStringList& FieldMDPFields() const { return FFields; }
  TElStringList& FieldMDPFields() { return FFields; }

  // The covered object, the digest and its place ("DigestLocation"), the DocMDP level
  // and the transform version (empty means "1.2").
  TElPDFObject* Data() const { return FData; }
  void SetData(TElPDFObject* data) { FData = data; }
  const std::string& DigestValue() const { return FDigestValue; }
  void SetDigestValue(std::string value) { FDigestValue = std::move(value); }
  int32_t DigestOffset() const { return FDigestOffset; }
  int32_t DigestSize() const { return FDigestSize; }
  int32_t P() const { return FP; }
  void SetP(int32_t p) { FP = p; }
  const std::u16string& V() const { return FV; }
  void SetV(std::u16string v) { FV = std::move(v); }

 private:
  std::unique_ptr<TElPDFURProperties> FProperties;
  bool FValid = false;
  TElPDFObject* FData = nullptr;
  std::string FDigestValue;
  int32_t FDigestOffset = 0;
  int32_t FDigestSize = 0;
  int32_t FP = 2;
  std::u16string FV;
  TElStringList FFields;
};

// "Action" /All, /Include or /Exclude; nothing for fmaUnknown.
void AddFieldMDPActionToDictionary(TElPDFDictionary* dict, TSBPDFFieldMDPAction action);
// "Fields" as an array of text strings in list order; nothing for an empty list.
void AddFieldMDPFieldsToDictionary(TElPDFDocument* document, TElPDFDictionary* dict, const TElStringList& fields);
void AddFieldMDPFieldsToDictionary(TElPDFDocument* document, TElPDFDictionary* dict, const std::u16string& field);

}  // namespace tessolde
