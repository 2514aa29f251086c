#pragma once
// An empty signature field of a document as the reader finds it: names, flags, the
// widget's place and size, and the seed-value constraints a signature put into it must
// meet (RequiredConstraints says which of them are mandatory).

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/document/signature_types.h"

namespace tessolde {

class TElPDFObject;

class TElPDFSignatureInfo {
 public:
  const std::u16string& FieldName() const { return FFieldName; }
  const std::u16string& FullFieldName() const { return FFullFieldName; }
  TSBPDFFieldFlags FieldFlags() const { return FFieldFlags; }
  const std::u16string& MappingName() const { return FMappingName; }
  const std::u16string& AlternateName() const { return FAlternateName; }
  // The field's widget annotation (owned by the file).
  TElPDFObject* AnnotObject() const { return FAnnotObject; }
  TSBSVDConstraints RequiredConstraints() const { return FRequiredConstraints; }
  const std::u16string& RequiredFilter() const { return FRequiredFilter; }
  const TElStringList& RequiredSubfilters() const { return FRequiredSubfilters; }
  const std::vector<int32_t>& RequiredDigestAlgorithms() const { return FRequiredDigestAlgorithms; }
  const TElStringList& RequiredReasons() const { return FRequiredReasons; }
  const std::u16string& TSPURL() const { return FTSPURL; }
  bool TimestampRequired() const { return FTimestampRequired; }
  const TElStringList& LegalAttestations() const { return FLegalAttestations; }
  bool AddRevInfo() const { return FAddRevInfo; }
  int32_t Height() const { return FHeight; }
  int32_t Width() const { return FWidth; }
  int32_t OffsetX() const { return FOffsetX; }
  int32_t OffsetY() const { return FOffsetY; }
  int32_t Page() const { return FPage; }
  bool Invisible() const { return FInvisible; }
  TSBPDFFieldMDPAction RequiredLockAction() const { return FRequiredLockAction; }
  const TElStringList& RequiredLockFields() const { return FRequiredLockFields; }
  TSBPDFSignatureAllowedChanges RequiredAllowedChanges() const { return FRequiredAllowedChanges; }

 private:
  // Filled by the document's signature field reader.
  friend class TElPDFDocument;

  std::u16string FFieldName;
  std::u16string FFullFieldName;
  TSBPDFFieldFlags FFieldFlags;
  std::u16string FMappingName;
  std::u16string FAlternateName;
  TElPDFObject* FAnnotObject = nullptr;
  TSBSVDConstraints FRequiredConstraints;
  std::u16string FRequiredFilter;
  TElStringList FRequiredSubfilters;
  std::vector<int32_t> FRequiredDigestAlgorithms;
  TElStringList FRequiredReasons;
  std::u16string FTSPURL;
  bool FTimestampRequired = false;
  TElStringList FLegalAttestations;
  bool FAddRevInfo = false;
  int32_t FHeight = 0;
  int32_t FWidth = 0;
  int32_t FOffsetX = 0;
  int32_t FOffsetY = 0;
  int32_t FPage = 0;
  bool FInvisible = false;
  TSBPDFFieldMDPAction FRequiredLockAction = fmaUnknown;
  TElStringList FRequiredLockFields;
  TSBPDFSignatureAllowedChanges FRequiredAllowedChanges;
};

}  // namespace tessolde
