#pragma once
// One signature of a document, existing or being added: what its dictionary says, its
// reference entries and byte ranges, its widget settings, and the checks and update
// of an existing signature.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/pdf_date.h"
#include "pdf/document/signature_types.h"
#include "pdf/syntax/object.h"

namespace tessolde {

class TElPDFDocument;
class TElPDFSecurityHandler;
class TElPDFSigRefEntry;
class TElPDFSignatureWidgetProps;
class TElPDFBuildProperties;
class TElPDFArray;
class TElPDFString;
class TElMemoryCertStorage;

// One covered range of the file. Offsets and lengths are 64-bit like every offset.
class TElPDFByteRange {
 public:
  TElPDFByteRange(int64_t startOffset, int64_t count) : FStartOffset(startOffset), FCount(count) {}
  int64_t StartOffset() const { return FStartOffset; }
  int64_t Count() const { return FCount; }

 private:
  int64_t FStartOffset;
  int64_t FCount;
};

// How a signature's byte ranges cover the file they were read from.
enum class TByteRangeCoverage {
  kWhole,    // valid, and reaching the end of the file
  kPartial,  // valid, and the file goes on after them (a later update)
  kInvalid,  // negative, overlapping, past the end, or a gap that is not this /Contents
};

class TElPDFSignature {
 public:
  // Selects page 0 for the widget when the document has pages.
  explicit TElPDFSignature(TElPDFDocument* document);
  ~TElPDFSignature();
  TElPDFSignature(const TElPDFSignature&) = delete;
  TElPDFSignature& operator=(const TElPDFSignature&) = delete;

  TElPDFDocument* Document() const { return FOwner; }

  // ---- reference entries and byte ranges (owned) ----
  TElPDFSigRefEntry* AddEntry();
  void ClearSigRefEntries();
  // EElPDFError "Index out of bounds (%d)" outside the list.
  TElPDFSigRefEntry* SigRefEntries(int32_t index) const;
  int32_t SigRefEntryCount() const { return static_cast<int32_t>(FSigRefEntries.size()); }
  int32_t AddByteRange(int64_t startOffset, int64_t count);
  void ClearByteRanges();
  int32_t ByteRangeCount() const { return static_cast<int32_t>(FByteRanges.size()); }
  const TElPDFByteRange& ByteRanges(int32_t index) const { return FByteRanges.at(static_cast<size_t>(index)); }

  // ---- widget page ----
  // The first page marked for the widget, -1 when none is.
  int32_t Page() const;
  // Moves the first mark to page (none for a negative page). A page outside the
  // document raises "Index out of bounds (%d)" and changes nothing.
  void SetPage(int32_t page);

  TElPDFSecurityHandler* Handler() const { return FHandler; }
  // A handler brings its document along.
  void SetHandler(TElPDFSecurityHandler* handler);

  // ---- existing signatures ----
  // Where the signed revision ends: first range + "Contents" + second range, after
  // checking that the ranges surround "Contents" and reach the revision's end marker.
  int64_t CoverageEndsAt();
  // Checks the byte ranges, as read, against a file of fileSize bytes: each offset and
  // length non-negative, their sums without overflow and inside the file, in order
  // without overlap from offset 0, and the one gap exactly this signature's /Contents
  // string as it stands in the file.
  TByteRangeCoverage ByteRangeCoverage(int64_t fileSize) const;
  // Lets the handler extend the signature in place (the new value is written on close).
  void Update();

  // ---- the objects in the file (owned by the file) ----
  TElPDFObject* PDFObject() const { return FObject; }
  void SetPDFObject(TElPDFObject* obj) { FObject = obj; }
  TElPDFString* ContentsObj() const { return FContentsObj; }
  void SetContentsObj(TElPDFString* obj) { FContentsObj = obj; }
  TElPDFArray* ByteRangeObj() const { return FByteRangeObj; }
  void SetByteRangeObj(TElPDFArray* obj) { FByteRangeObj = obj; }
  TElPDFObject* ExplicitElement() const { return FExplicitElement; }
  void SetExplicitElement(TElPDFObject* obj) { FExplicitElement = obj; }

  // ---- state kept by the writer and the readers ----
  bool Calculated() const { return FCalculated; }
  void SetCalculated(bool value) { FCalculated = value; }
  bool PreserveFieldInfo() const { return FPreserveFieldInfo; }
  void SetPreserveFieldInfo(bool value) { FPreserveFieldInfo = value; }
  bool Valid() const { return FValid; }
  void SetValid(bool value) { FValid = value; }
  const std::u16string& FullSignatureName() const { return FFullSignatureName; }
  void SetFullSignatureName(std::u16string name) { FFullSignatureName = std::move(name); }
  const std::string& UpdatedSigValue() const { return FUpdatedSigValue; }
  // Certificate storage of the signature; not owned.
  TElMemoryCertStorage* CertStorage() const { return FCertStorage; }
  void SetCertStorage(TElMemoryCertStorage* storage) { FCertStorage = storage; }

  TElPDFSignatureWidgetProps* WidgetProps() const { return FWidgetProps.get(); }
  TElPDFBuildProperties* BuildProperties() const { return FBuildProperties.get(); }
  const TElStringList& LockFields() const { return FLockFields; }
  TElStringList& LockFields() { return FLockFields; }

  // ---- plain settings ----
  std::u16string AuthorName;
  std::u16string ContactInfo;
  std::u16string Location;
  std::u16string Reason;
  std::u16string SignatureName;
  TSBPDFSignatureType SignatureType = stDocument;
  TDateTime SigningTime = EmptyDateTime;
  bool Invisible = false;
  TSBPDFSignatureAllowedChanges AllowedChanges;
  bool UseHexEncoding = false;
  bool DisableDocMDPTransformDigestValue = false;
  bool DisableFieldMDPTransformDigestValue = false;
  TSBPDFDigestMethod MDPHashAlgorithm = dmMD5;
  int64_t ExtraSpace = 0;
  bool EmptyField = false;
  bool ExplicitElementSignature = false;
  std::string CustomData;
  TPDFStringEncoding CustomDataEncoding = seHexadecimal;
  TSBPDFSignatureOptions Options;
  TSBPDFFieldMDPAction LockAction = fmaUnknown;
  TSBPDFSignatureAllowedChanges LockAllowedChanges{sacFillInForms, sacComment};

 private:
  // The checks CoverageEndsAt and Update share, in their order.
  void CheckExistingSignature() const;

  TElPDFDocument* FOwner;
  TElMemoryCertStorage* FCertStorage = nullptr;
  std::u16string FFullSignatureName;
  std::vector<std::unique_ptr<TElPDFSigRefEntry>> FSigRefEntries;
  bool FValid = false;
  TElPDFSecurityHandler* FHandler = nullptr;
  std::vector<TElPDFByteRange> FByteRanges;
  bool FCalculated = false;
  TElPDFObject* FObject = nullptr;
  std::unique_ptr<TElPDFSignatureWidgetProps> FWidgetProps;
  TElPDFString* FContentsObj = nullptr;
  TElPDFArray* FByteRangeObj = nullptr;
  bool FPreserveFieldInfo = false;
  std::string FUpdatedSigValue;
  TElPDFObject* FExplicitElement = nullptr;
  TElStringList FLockFields;
  std::unique_ptr<TElPDFBuildProperties> FBuildProperties;
};

}  // namespace tessolde
