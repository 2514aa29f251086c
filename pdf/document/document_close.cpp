// Closing a document: every pending change is written into the working copy, each new
// signature in a revision of its own (prepared, saved, then signed in place), with the
// file read again between revisions; the result then replaces the caller's stream.

#include <algorithm>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/removed_signature.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_writer.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

void RemovePrev(TElPDFFile* file) {
  file->PrepareFullRewrite();
}

// The file needed repairs to load that an update cannot carry (TElPDFFile::LoadedWithRepairs).
// (Cosmetic findings, such as a missing binary marker line or a hybrid file's second
// section, leave the file fit for an update: rewriting it would only lose its history.)
bool LoadedWithRepairs(const TElPDFFile& file) {
  return file.LoadedWithRepairs();
}

}  // namespace

void TElPDFDocument::Close(bool saveChanges) {
  if (!FOpened) return;
  RandomBytes(1);  // keeps the generator's reseeding in step with the document's use
  if (saveChanges) {
    TElPDFFile* file = FPDFFile.get();
    if (FSignatureUpdatePerformed) {
      RefreshUpdatedSignatures();
    } else {
      // Before any work: a signature whose widget cannot be drawn is not made at all.
      FSignatureWriter->CheckWidgetAppearanceBuilder();
      file->OnProgress = [this](TElPDFFile*, int percent, bool& cancel) { cancel = !DoProgress(percent); };
      const bool anyEntries = !FSignatureEntries.empty() || !FRemovedSignatures.empty();
      const bool hasNew = std::any_of(FSignatureEntries.begin(), FSignatureEntries.end(),
                                      [](const auto& s) { return !s->Calculated(); });
      if (anyEntries) {
        const bool existingFound = std::any_of(FSignatureEntries.begin(), FSignatureEntries.end(),
                                               [](const auto& s) { return s->Calculated(); });
        file->SetAssembleType(existingFound ? atAppendChanges : atReassemble);
        TElPDFSignature* first = FSignatureEntries.empty() ? nullptr : FSignatureEntries.front().get();
        // Only a certification made now is checked and prepared; an existing one was
        // prepared when it was made.
        if (hasNew && first && first->SignatureType == stMDP && !first->Calculated()) {
          if (!DocumentSupportsMDP())
            throw EElPDFDocumentError(SB_PDF_ERROR_UNSUPPORTED_DOCUMENT_FORMAT, pdfmsg::UnsupportedDocumentFormat);
          NormalizeDocumentForMDP();
        }
        if (!FSignAndEncrypt && !FSignatureEntries.empty()) file->SetAssembleType(atAppendChanges);
      } else {
        file->SetAssembleType(atReassemble);
      }

      const bool attachmentsWritten = RefreshAttachedFiles();
      if (file->AssembleType() == atReassemble) {
        RemovePrev(file);
        if (!anyEntries) file->Save();
      }

      const bool needReencrypt = FDecrypted && (hasNew || FDecryptionMode == dmSign);
      if (needReencrypt && FDecryptionMode != dmSign)
        throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_DECRYPTION_MODE, pdfmsg::InvalidDecryptionMode);

      if (file->AssembleType() == atAppendChanges && attachmentsWritten) ReloadPDFFile(true, needReencrypt);
      if (file->AssembleType() == atAppendChanges && FDocChangedBySecHandler) ReloadPDFFile(true, needReencrypt);

      const bool firstExisting = !FSignatureEntries.empty() && FSignatureEntries.front()->Calculated();
      if (file->AssembleType() == atAppendChanges &&
          (((FSignAndEncrypt || FDecrypted) && !needReencrypt) || (LoadedWithRepairs(*file) && !firstExisting))) {
        // An encrypted document is updated under its own scheme, never rewritten: a
        // rewrite would have to encrypt every object again.
        if (needReencrypt) throw EElPDFDocumentError(SB_PDF_ERROR_CANNOT_SIGN_ENCRYPTED, pdfmsg::CannotSignEncrypted);
        FRewrittenForRepairs = LoadedWithRepairs(*file);
        file->SetAssembleType(atReassemble);
        RemovePrev(file);
        ReloadPDFFile(true, false);
      }

      RemoveDeletedSignatures();

      std::vector<TElPDFSignature*> newList;
      for (const auto& s : FSignatureEntries)
        if (!s->Calculated()) newList.push_back(s.get());
      for (size_t i = 0; i < newList.size(); ++i) {
        FSignatureWriter->PreCalculateSignatures();
        if (OnBeforeSign) OnBeforeSign(this, newList[i]);
        // What the revision adds is encrypted under the document's scheme.
        if (needReencrypt) EncryptChangedObjects();
        file->Save();
        FSignatureWriter->InsertActualSignatureInformation();
        newList[i]->SetCalculated(true);
        if (i + 1 < newList.size()) ReloadPDFFile(false, needReencrypt);
      }
    }

    if (!FRealStream) throw PDFInternalError("ElPDFDocument.Close");
    TStream* temp = FTempStream.Get();
    temp->SetPosition(0);
    if (FRealStream != temp) {
      FRealStream->SetSize(temp->Size());
      FRealStream->SetPosition(0);
      FRealStream->CopyFrom(*temp, temp->Size());
    }
  }
  ReleaseTempStream();
  FRealStream = nullptr;
  FPDFFile->OnProgress = nullptr;
  FStream = nullptr;
  FOpened = false;
}

void TElPDFDocument::ReloadPDFFile(bool resave, bool redecrypt) {
  TElPDFFile* file = FPDFFile.get();
  TStream* temp = FTempStream.Get();
  temp->SetPosition(0);
  if (resave) {
    if (redecrypt) EncryptChangedObjects();
    file->Save();
  }
  // The signatures made so far keep their records: the caller may hold them, and their
  // handlers hold the run's results. The re-read below only finds their new objects.
  std::vector<std::unique_ptr<TElPDFSignature>> made;
  for (auto& sig : FSignatureEntries)
    if (sig->Calculated()) made.push_back(std::move(sig));
  std::erase(FSignatureEntries, nullptr);
  // The objects read so far stay alive (the file keeps owning them): records that were
  // not refreshed keep pointing at valid, if older, objects.
  try {
    file->Clear(false);
    file->SetStream(temp);
    file->Load();
    file->SetAssembleType(atAppendChanges);
    if (redecrypt || file->IsEncrypted()) {
      // Signatures and fields of an encrypted file are read once it is decrypted again.
      FEncrypted = true;
      FDecrypted = false;
      FFileInformationRead = false;
      ExtractSecurityInformation(false);
      Decrypt();
    }
    ReloadInfo();
  } catch (...) {
    std::erase(made, nullptr);
    FSignatureEntries.insert(FSignatureEntries.begin(), std::make_move_iterator(made.begin()),
                             std::make_move_iterator(made.end()));
    throw;
  }
  RebindSignatureRecords(made);
}

namespace {

// The indirect object holding the signature dictionary's /Contents: what identifies a
// signature across reloads of the same file.
TElPDFIndirect* SignatureIndirect(const TElPDFSignature& sig) {
  for (TElPDFObject* obj = sig.ContentsObj(); obj; obj = obj->Parent())
    if (auto* ind = PDFCast<TElPDFIndirect>(obj)) return ind;
  return nullptr;
}

bool SameIndirect(const TElPDFIndirect* a, const TElPDFIndirect* b) {
  return a && b && a->ObjNumber() == b->ObjNumber() && a->GenNumber() == b->GenNumber();
}

}  // namespace

void TElPDFDocument::RebindSignatureRecords(std::vector<std::unique_ptr<TElPDFSignature>>& made) {
  for (auto& fresh : FSignatureEntries) {
    if (!fresh->Calculated()) continue;
    const TElPDFIndirect* key = SignatureIndirect(*fresh);
    const auto old = std::find_if(made.begin(), made.end(),
                                  [&](const auto& s) { return s && SameIndirect(SignatureIndirect(*s), key); });
    if (old == made.end()) continue;
    TElPDFSignature& record = **old;
    record.SetPDFObject(fresh->PDFObject());
    record.SetContentsObj(fresh->ContentsObj());
    record.SetByteRangeObj(fresh->ByteRangeObj());
    record.SetExplicitElement(fresh->ExplicitElement());
    ReleaseActivatedHandler(fresh->Handler());
    fresh = std::move(*old);
  }
  // A record the re-read did not find keeps its older objects, which stay alive.
  std::erase(made, nullptr);
  FSignatureEntries.insert(FSignatureEntries.begin(), std::make_move_iterator(made.begin()),
                           std::make_move_iterator(made.end()));
}

void TElPDFDocument::ReloadInfo() {
  // Names taken by earlier revisions stay taken.
  const TElStringList used = FUsedSignatureNames;
  if (!FDecrypted || !FFileInformationRead) ExtractFileInformation();
  if (!FEncrypted && !FDecrypted) ExtractFileSignatureInformation();
  for (const auto& name : used)
    if (std::find(FUsedSignatureNames.begin(), FUsedSignatureNames.end(), name) == FUsedSignatureNames.end())
      FUsedSignatureNames.push_back(name);
  // The signatures still to be made point into the objects just read.
  for (const auto& sig : FSignatureEntries) {
    if (sig->Calculated()) continue;
    TElPDFObject* obj = sig->PDFObject();
    auto* ind = obj ? PDFCast<TElPDFIndirect>(obj->Parent()) : nullptr;
    if (!ind) continue;
    TElPDFRef* ref = FPDFFile->FindObj(ind->ObjNumber(), ind->GenNumber());
    TElPDFIndirect* found = ref ? ref->Obj() : nullptr;
    if (!found || !found->Obj())
      throw EElPDFSignatureError(SB_PDF_ERROR_RELOAD_SIGNATURE_FAILED, pdfmsg::ReloadSignatureFailed);
    sig->SetPDFObject(found->Obj());
  }
}

}  // namespace tessolde
