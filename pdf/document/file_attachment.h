#pragma once
// One embedded file of a document: its name-tree key, filespec dictionary, stream and
// parameters as read, plus the new content a caller sets.

#include <cstdint>
#include <memory>
#include <string>

#include "pdf/base/pdf_date.h"

namespace tessolde {

class TElPDFArray;
class TElPDFDictionary;
class TElPDFStream;
class TMemoryStream;

enum TSBPDFAssociatedFileRelationship {
  afrNone = 0,
  afrSource = 1,
  afrData = 2,
  afrAlternative = 3,
  afrSupplement = 4,
  afrCustom = 5
};

// The relationship a /AFRelationship name stands for (afrNone for the empty name,
// afrCustom for a name the standard does not define).
TSBPDFAssociatedFileRelationship AssociatedFileRelationshipOfName(const std::u16string& name);

class TElPDFFileAttachment {
 public:
  TElPDFFileAttachment();
  ~TElPDFFileAttachment();
  TElPDFFileAttachment(const TElPDFFileAttachment&) = delete;
  TElPDFFileAttachment& operator=(const TElPDFFileAttachment&) = delete;

  // Every setter of the read-write properties marks the attachment for rewriting.
  const std::u16string& ObjectName() const { return FObjectName; }
  void SetObjectName(std::u16string name);
  const std::u16string& Filename() const { return FFilename; }
  void SetFilename(std::u16string name) {
    FFilename = std::move(name);
    FModified = true;
  }
  const std::u16string& UnicodeFilename() const { return FUnicodeFilename; }
  void SetUnicodeFilename(std::u16string name) {
    FUnicodeFilename = std::move(name);
    FModified = true;
  }
  const std::u16string& Description() const { return FDescription; }
  void SetDescription(std::u16string text) {
    FDescription = std::move(text);
    FModified = true;
  }
  const std::u16string& SubType() const { return FSubType; }
  void SetSubType(std::u16string type) {
    FSubType = std::move(type);
    FModified = true;
  }
  TDateTime CreationDate() const { return FCreationDate; }
  void SetCreationDate(TDateTime date) {
    FCreationDate = date;
    FModified = true;
  }
  TDateTime ModificationDate() const { return FModificationDate; }
  void SetModificationDate(TDateTime date) {
    FModificationDate = date;
    FModified = true;
  }
  TElPDFDictionary* AssociatedFilePDFObject() const { return FAssociatedFilePDFObject; }
  void SetAssociatedFilePDFObject(TElPDFDictionary* obj) {
    FAssociatedFilePDFObject = obj;
    FModified = true;
  }
  TSBPDFAssociatedFileRelationship AssociatedFileRelationship() const { return FAssociatedFileRelationship; }
  void SetAssociatedFileRelationship(TSBPDFAssociatedFileRelationship r) {
    FAssociatedFileRelationship = r;
    FModified = true;
  }
  const std::u16string& AssociatedFileRelationshipName() const { return FAssociatedFileRelationshipName; }
  void SetAssociatedFileRelationshipName(std::u16string name) {
    FAssociatedFileRelationshipName = std::move(name);
    FModified = true;
  }
  // /Params /Size, -1 when the file does not state it.
  int64_t Size() const { return FSize; }
  const std::string& MD5Checksum() const { return FMD5Checksum; }
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  // The objects the entry was read from (owned by the file).
  TElPDFDictionary* AttObj() const { return FAttObj; }
  TElPDFStream* StreamObj() const { return FStreamObj; }
  TElPDFArray* NamesObj() const { return FNamesObj; }
  void SetNamesObj(TElPDFArray* names) { FNamesObj = names; }
  void SetAttObj(TElPDFDictionary* fileSpec) { FAttObj = fileSpec; }
  void SetStreamObj(TElPDFStream* stream) { FStreamObj = stream; }
  // New content set by the caller; null when none was set.
  TMemoryStream* DataStream() const { return FDataStream.get(); }
  void SetDataStream(std::unique_ptr<TMemoryStream> data);
  std::string& ZlibOutputBuf() { return FZlibOutputBuf; }

 private:
  friend class TElPDFDocument;

  std::u16string FObjectName;
  std::u16string FFilename;
  std::u16string FUnicodeFilename;
  std::u16string FDescription;
  TElPDFDictionary* FAttObj = nullptr;
  TElPDFStream* FStreamObj = nullptr;
  TElPDFArray* FNamesObj = nullptr;
  std::string FZlibOutputBuf;
  std::u16string FSubType;
  int64_t FSize = 0;
  TDateTime FCreationDate = EmptyDateTime;
  TDateTime FModificationDate = EmptyDateTime;
  std::string FMD5Checksum;
  std::unique_ptr<TMemoryStream> FDataStream;
  TElPDFDictionary* FAssociatedFilePDFObject = nullptr;
  TSBPDFAssociatedFileRelationship FAssociatedFileRelationship = afrNone;
  std::u16string FAssociatedFileRelationshipName;
  bool FModified = false;
};

}  // namespace tessolde
