#pragma once
// Writing new signatures into a document's revisions: before the revision is saved, the
// form entries, field, widget, lock and signature dictionary with its placeholders; once
// it is on file, the real byte range, digests and value patched over them in place. The
// document holds one writer and forwards to it.

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/document/signature_types.h"

namespace tessolde {

class TStream;
class TElPDFFile;
class TElPDFArray;
class TElPDFDictionary;
class TElPDFIndirect;
class TElPDFRef;
class TElPDFPageInfo;
class TElPDFSignature;
class TElPDFSignatureWidgetProps;
class TElPDFSecurityHandler;
class TElPDFDocument;

class TSignatureWriter {
 public:
  // usedSignatureNames is the document's list of field names, which new names join.
  TSignatureWriter(TElPDFDocument& doc, TElStringList& usedSignatureNames);
  TSignatureWriter(const TSignatureWriter&) = delete;
  TSignatureWriter& operator=(const TSignatureWriter&) = delete;

  // Prepares the first signature not yet made for the revision about to be saved.
  void PreCalculateSignatures();
  // Patches the saved revision's placeholders of that signature with its real byte
  // range, modification-detection digests and value.
  void InsertActualSignatureInformation();
  // Refuses, before anything is written, new signatures whose widget would have to be
  // drawn while no builder is installed.
  void CheckWidgetAppearanceBuilder() const;
  // Writes bytes at position and puts the stream's position back.
  static void WriteChunkToStream(TStream& stream, std::string_view bytes, int64_t position);

 private:
  // The page a new widget goes on; all null when the document has no page.
  struct TSignaturePage {
    TElPDFPageInfo* info = nullptr;
    TElPDFIndirect* obj = nullptr;
    TElPDFDictionary* dict = nullptr;
  };

  // ---- the steps of PreCalculateSignatures, in their order ----
  void CheckCertificationFirst() const;
  TElPDFDictionary* PrepareCatalog();
  TElPDFArray* PrepareForm(TElPDFDictionary* catalog);
  TElPDFSignature* SignatureBeingPrepared() const;
  TElPDFDictionary* PrepareField(TElPDFSignature& sig, TElPDFArray* fields, TElPDFRef*& widgetRef);
  void PrepareSignatureHandler(TElPDFSignature& sig);
  std::u16string NameField(TElPDFSignature& sig, TElPDFDictionary* field);
  void WriteFieldLock(const TElPDFSignature& sig, TElPDFDictionary* field, const std::u16string& name);
  TSignaturePage ChoosePage(TElPDFSignature& sig, bool existingField);
  void PlaceWidget(TElPDFSignature& sig, TElPDFDictionary* field, bool existingField, TElPDFRef* widgetRef,
                   const TSignaturePage& page);
  void ListWidgetOnFurtherPages(TElPDFSignatureWidgetProps& props, const TSignaturePage& page, TElPDFRef* widgetRef);
  void WriteSignatureDictionary(TElPDFSignature& sig, TElPDFDictionary* field, TElPDFDictionary* catalog);

  // ---- what the steps call ----
  TElPDFDictionary* PrepareAcroForm(TElPDFDictionary* catalog);
  TElPDFArray* PrepareFieldsArray(TElPDFDictionary* acroForm);
  void SetupAcrobatWorkaroundForSignature(TElPDFDictionary* acroForm);
  std::u16string GenerateSignatureName();
  void ExcludeDuplicateAnnotsReferences(TElPDFIndirect* pageObj);
  void SetWidgetFlags(const TElPDFSignature& sig, TElPDFDictionary* widget, bool existingField);
  void SetupSignatureInfo(TElPDFSignature& sig, TElPDFDictionary* dict);
  void AddSignatureReferences(TElPDFSignature& sig, TElPDFDictionary* dict);
  void WriteDocMDPPermission(TElPDFDictionary* catalog, int32_t objNum, int32_t genNum);
  void NameAnnotations();
  void CreateInvisibleSignatureWidgetAppearance(TElPDFDictionary* widget);
  // The normal appearance of a visible widget of width x height, by the installed builder
  // (SetWidgetAppearanceBuilder); with none installed it refuses rather than leave the
  // widget blank.
  void CreateSignatureWidgetAppearance(TElPDFSignature& sig, TElPDFDictionary* widget, int64_t width, int64_t height);
  // Gives widget /AP with /N a new empty form of that size.
  void AddEmptyAppearance(TElPDFDictionary* widget, int64_t width, int64_t height);

  // ---- the steps of InsertActualSignatureInformation ----
  void WriteModificationDigests(TElPDFSignature& sig);
  void WriteSignatureValue(TElPDFSignature& sig, TElPDFSecurityHandler* handler);

  TElPDFDocument& FDoc;
  TElStringList& FUsedSignatureNames;
};

}  // namespace tessolde
