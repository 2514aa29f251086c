// Loading a document, its security information and its decryption: the handler is
// found through the registry by the /Encrypt dictionary's /Filter, and decrypts every
// string at once and each stream at once or when the file reads it.

#include <algorithm>
#include <unordered_set>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/security/security_handler.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/crypto.h"

namespace tessolde {
namespace {

[[noreturn]] void RaiseInterrupted() {
  throw EElPDFDocumentError(SB_PDF_ERROR_INTERRUPTED_BY_USER, pdfmsg::InterruptedByUser);
}

std::string NameBytes(const std::u16string& name) {
  std::string bytes;
  bytes.reserve(name.size());
  for (char16_t c : name) bytes += static_cast<char>(c & 0xFF);
  return bytes;
}

// Switches the file's skipping of object-stream members on for a scope.
class TSkipObjStreamScope {
 public:
  explicit TSkipObjStreamScope(TElPDFFile& file) : FFile(file), FBefore(file.SkipObjLoadingFromObjStream()) {
    file.SetSkipObjLoadingFromObjStream(true);
  }
  ~TSkipObjStreamScope() { FFile.SetSkipObjLoadingFromObjStream(FBefore); }
  TSkipObjStreamScope(const TSkipObjStreamScope&) = delete;
  TSkipObjStreamScope& operator=(const TSkipObjStreamScope&) = delete;

 private:
  TElPDFFile& FFile;
  bool FBefore;
};

// The value of a root-list item, or null when it does not resolve; an object that
// cannot be read is passed over here and reported by whoever reads it next.
TElPDFObject* ResolvedValue(TElPDFObject* item) {
  auto* ref = PDFCast<TElPDFRef>(item);
  if (!ref) return nullptr;
  try {
    TElPDFIndirect* ind = ref->Obj();
    return ind ? ind->Obj() : nullptr;
  } catch (...) {
    RethrowIfFatal();
    return nullptr;
  }
}

// The nearest indirect object above obj, or null; the walk is bounded against a parent
// chain that loops.
TElPDFIndirect* EnclosingIndirect(TElPDFObject* obj) {
  int steps = 0;
  for (TElPDFObject* p = obj->Parent(); p && steps < 4096; p = p->Parent(), ++steps)
    if (auto* ind = PDFCast<TElPDFIndirect>(p)) return ind;
  return nullptr;
}

}  // namespace

// ---- loading ----------------------------------------------------------------------------

void TElPDFDocument::LoadFromStream(TStream* stream) {
  FPDFFile->SetStream(stream);
  FPDFFile->OnProgress = [this](TElPDFFile*, int percent, bool& cancel) { cancel = !DoProgress(percent); };
  try {
    FPDFFile->Load();
  } catch (...) {
    FPDFFile->OnProgress = nullptr;
    throw;
  }
  FPDFFile->OnProgress = nullptr;
  FEncrypted = false;
  FDecrypted = false;
  FFileInformationRead = false;
  if (FDecryptionMode == dmSign && FPDFFile->IsEncrypted() && FPDFFile->LoadedWithRepairs() &&
      !FPDFFile->ContainsObjectStreams())
    RepairBeforeDecryption();
  if (FPDFFile->IsEncrypted() && FPDFFile->ContainsObjectStreams()) {
    // Most of the document lies in encrypted object streams: nothing can be read first.
    ExtractSecurityInformation(true);
    if (OnDecryptionInfoNeeded) OnDecryptionInfoNeeded(this);
    Decrypt();
  } else {
    ExtractFileInformation();
    ExtractSecurityInformation(true);
  }
}

// An encrypted document that stays encrypted cannot be rewritten once decrypted: every
// object would have to be encrypted again. Its repairs are written first, while nothing
// is decrypted, and the update the document gets then goes on top of them.
void TElPDFDocument::RepairBeforeDecryption() {
  FPDFFile->SaveRepairsInPlace();
  FRewrittenForRepairs = true;
}

void TElPDFDocument::SetDecryptionMode(TSBPDFDecryptionMode mode) {
  if (FOpened)
    throw EElPDFDocumentError(SB_PDF_ERROR_CANNOT_CHANGE_DECRYPTION_MODE, pdfmsg::CannotChangeDecryptionMode);
  FDecryptionMode = mode;
}

bool TElPDFDocument::DoProgress(int percent) {
  bool cancel = false;
  if (OnProgress) OnProgress(this, percent, cancel);
  return !cancel;
}

// ---- security information ---------------------------------------------------------------

void TElPDFDocument::ExtractSecurityInformation(bool clearFirst) {
  if (clearFirst) ClearSecurityInformation();
  TElPDFDictionary* trailer = FPDFFile->Trailer();
  TElPDFObject* entry = trailer ? trailer->GetItemByName("Encrypt") : nullptr;
  TElPDFObject* value = nullptr;
  // Only a dictionary encrypts: an entry of another kind is no encryption (and is left out
  // of what is written).
  if (auto* ref = PDFCast<TElPDFRef>(entry)) {
    TElPDFIndirect* ind = ref->Obj();
    if (ind && PDFCast<TElPDFDictionary>(ind->Obj())) {
      FEncrypted = true;
      value = ind->Obj();
    }
  } else if (PDFCast<TElPDFDictionary>(entry)) {
    FEncrypted = true;
    value = entry;
  }
  if (auto* dict = PDFCast<TElPDFDictionary>(value)) ExtractEncryptionInformation(dict, FHandler);
  if (!FEncrypted) ExtractFileSignatureInformation();
}

void TElPDFDocument::ExtractEncryptionInformation(TElPDFDictionary* encrypt, TElPDFSecurityHandler* handler) {
  std::string filter, subFilter, stmF, strF;
  int64_t v = 0, length = 40;
  TElPDFDictionary* cf = nullptr;
  try {
    filter = NameBytes(GetNameObjectFromDictionary(encrypt, "Filter", u"", true));
    subFilter = NameBytes(GetNameObjectFromDictionary(encrypt, "SubFilter", u"", false));
    stmF = NameBytes(GetNameObjectFromDictionary(encrypt, "StmF", u"Identity", false));
    strF = NameBytes(GetNameObjectFromDictionary(encrypt, "StrF", u"Identity", false));
    v = GetExactIntFromDictionary(encrypt, "V", 0, false);
    length = GetExactIntFromDictionary(encrypt, "Length", 40, false);
    cf = DictionaryEntry(encrypt, "CF");
  } catch (...) {
    // A broken /Encrypt leaves the document encrypted without a handler; Decrypt says so.
    RethrowIfFatal();
    return;
  }
  if (!handler && FActivateSecurityHandlers) {
    handler = AdoptActivatedHandler(GetEncryptionSecurityHandler(filter, subFilter));
  }
  if (!handler) {
    FHandler = nullptr;
    return;
  }
  handler->SetDocument(this);
  handler->LoadBaseEncryptionProps(encrypt);
  handler->LoadCustomEncryptionProps(encrypt);
  {
    // Objects inside the still encrypted object streams cannot be read yet.
    const TSkipObjStreamScope skip(*FPDFFile);
    handler->LoadBaseDocumentInfo(FPDFFile.get());
    handler->LoadCustomDocumentInfo(FPDFFile.get());
  }
  if (cf) {
    handler->LoadBaseCipherInfo(cf, stmF, strF);
    handler->LoadCustomCipherInfo(cf, stmF, strF);
  } else if (v >= 4) {
    // Crypt filters without /CF are Identity: nothing is encrypted.
    handler->LoadBaseCipherInfo(nullptr, stmF, strF);
  } else {
    const auto bits = static_cast<int32_t>(v == 1 ? 40 : std::clamp<int64_t>(length, 0, INT32_MAX));
    handler->SetStreamEncryptionAlgorithm(algorithm::RC4);
    handler->SetStringEncryptionAlgorithm(algorithm::RC4);
    handler->SetStreamEncryptionKeyBits(bits);
    handler->SetStringEncryptionKeyBits(bits);
  }
  FHandler = handler;
}

void TElPDFDocument::ClearSecurityInformation() {
  // Only a handler the document created is dropped; one the caller set stays the caller's.
  ReleaseActivatedHandler(FHandler);
  FHandler = nullptr;
}

void TElPDFDocument::ClearActivatedSecurityHandlers() {
  for (auto& h : FActivatedSecurityHandlers) {
    if (!FOwnActivatedSecurityHandlers) {
      (void)h.release();
    } else if (h.get() == FHandler) {
      FHandler = nullptr;
    }
  }
  FActivatedSecurityHandlers.clear();
}

TElPDFSecurityHandler* TElPDFDocument::AdoptActivatedHandler(std::unique_ptr<TElPDFSecurityHandler> handler) {
  return FActivatedSecurityHandlers.emplace_back(std::move(handler)).get();
}

void TElPDFDocument::ReleaseActivatedHandler(TElPDFSecurityHandler* handler) {
  const auto it = std::find_if(FActivatedSecurityHandlers.begin(), FActivatedSecurityHandlers.end(),
                               [&](const auto& h) { return h.get() == handler; });
  if (!handler || it == FActivatedSecurityHandlers.end()) return;
  if (!FOwnActivatedSecurityHandlers) (void)it->release();
  FActivatedSecurityHandlers.erase(it);
}

// ---- decryption -------------------------------------------------------------------------

void TElPDFDocument::Decrypt() {
  if (!FEncrypted) throw EElPDFDocumentError(SB_PDF_ERROR_DOCUMENT_NOT_ENCRYPTED, pdfmsg::DocumentNotEncrypted);
  if (FSignatureUpdatePerformed)
    throw EElPDFSignatureError(SB_PDF_ERROR_MODIFIED_AFTER_UPDATE, pdfmsg::ModifiedAfterUpdate);
  if (!FHandler || !FHandler->HandlerClass().IsEncryptionHandler())
    throw EElPDFDocumentError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_FOUND, pdfmsg::SecurityHandlerNotFound);

  const auto callback = [this](TElPDFObject* obj) { return DecryptCallback(obj); };
  FPDFFile->OnDecryptStream = callback;
  if (FDecryptionMode == dmFull) {
    // Every stream is decrypted here; the walk ends the file's decryption hook.
    EnumerateStringsAndStreams(callback, true, true, true, 0, nullptr, false);
  } else {
    EnumerateStringsAndStreams(callback, true, false, true, 0, nullptr, false);
    FPDFFile->OnDecryptStream = callback;
  }

  if (FDecryptionMode != dmSign) {
    TElPDFDictionary* trailer = FPDFFile->Trailer();
    if (auto* ref = PDFCast<TElPDFRef>(trailer->GetItemByName("Encrypt"))) {
      if (TElPDFIndirect* ind = ref->Obj()) ind->XrefFree();
    }
    trailer->RemoveItemByName("Encrypt");
    trailer->setRender(true);
  }
  FEncrypted = false;
  FDecrypted = true;
  FDecryptedObjectsCount = static_cast<int32_t>(std::min<int64_t>(FPDFFile->Root()->Count(), INT32_MAX));
  // Signatures and fields refer to their pages: the pages are read first.
  if (!FFileInformationRead) ExtractFileInformation();
  ExtractFileSignatureInformation();
  ExtractAttachedFilesInformation();
}

bool TElPDFDocument::DecryptCallback(TElPDFObject* obj) {
  if (!FHandler || (!PDFCast<TElPDFString>(obj) && !PDFCast<TElPDFStream>(obj))) return false;
  FHandler->DecryptObject(obj);
  // The object holding the decrypted value is written again by the next save, also when
  // the value sits deep inside it: an update that dropped /Encrypt but kept the object's
  // encrypted bytes would hand them out as plain.
  if (FDecryptionMode != dmSign)
    if (TElPDFIndirect* ind = EnclosingIndirect(obj)) ind->XrefAdd();
  return true;
}

bool TElPDFDocument::EncryptCallback(TElPDFObject* obj) {
  if (!FHandler || (!PDFCast<TElPDFString>(obj) && !PDFCast<TElPDFStream>(obj))) return false;
  // A signature value is never encrypted: it is written over its placeholder later.
  for (const auto& sig : FSignatureEntries)
    if (sig->ContentsObj() == obj) return true;
  FHandler->EncryptObject(obj);
  if (TElPDFIndirect* ind = EnclosingIndirect(obj)) ind->XrefAdd();
  return true;
}

void TElPDFDocument::EncryptChangedObjects() {
  if (!FHandler || !FDecrypted || FDecryptionMode != dmSign) return;
  const auto callback = [this](TElPDFObject* obj) { return EncryptCallback(obj); };
  // The walk of the root list starts past its end: only the changed objects are visited.
  EnumerateStringsAndStreams(callback, true, true, false, FPDFFile->Root()->Count(), nullptr, true);
}

void TElPDFDocument::EnumerateStringsAndStreams(const TSBPDFObjectCallback& callback, bool strings, bool streams,
                                                bool excludeObjStmMembers, int64_t startIndex,
                                                const std::vector<TElPDFObject*>* extra, bool includeChanged) {
  TElPDFRefSortedArray* root = FPDFFile->Root();
  const int64_t rootCount = root->Count();
  std::vector<TElPDFObject*> work;
  std::unordered_set<const TElPDFObject*> inWork;
  const auto addWork = [&](TElPDFObject* obj) {
    if (obj && inWork.insert(obj).second) work.push_back(obj);
  };
  // What lies in an object stream is encrypted only as part of that stream.
  const auto inObjectStream = [&](TElPDFObject* item) {
    auto* ref = PDFCast<TElPDFRef>(item);
    const TElPDFXrefEntry* e = ref ? FPDFFile->GetXRefEntry(ref->ObjNumber(), ref->GenNumber()) : nullptr;
    return e && e->EntryType() == etObjStream;
  };

  for (int64_t i = std::max<int64_t>(startIndex, 0); i < rootCount; ++i) {
    TElPDFObject* item = root->Items(i);
    if (!(excludeObjStmMembers && inObjectStream(item))) addWork(ResolvedValue(item));
    if (!DoProgress(static_cast<int>(i * 45 / std::max<int64_t>(rootCount - startIndex, 1)))) RaiseInterrupted();
  }
  if (extra)
    for (TElPDFObject* obj : *extra) addWork(PDFCast<TElPDFRef>(obj) ? ResolvedValue(obj) : obj);
  if (includeChanged) {
    for (int64_t i = 0; i < root->Count(); ++i) {
      auto* ref = PDFCast<TElPDFRef>(root->Items(i));
      if (!ref || !ref->Loaded() || !ref->Obj() || !ref->Obj()->XrefAdded()) continue;
      addWork(ref->Obj()->Obj());
    }
  }

  std::vector<TElPDFObject*> found;
  std::unordered_set<const TElPDFObject*> inFound;
  int percent = 0;
  for (size_t w = 0; w < work.size(); ++w) {
    TElPDFObject* obj = work[w];
    if (auto* s = PDFCast<TElPDFString>(obj)) {
      if (strings && inFound.insert(s).second) found.push_back(s);
    } else if (auto* stream = PDFCast<TElPDFStream>(obj)) {
      if (streams && inFound.insert(stream).second) found.push_back(stream);
      if (TElPDFDictionary* dict = stream->Dict())
        for (int64_t k = 0; k < dict->Count(); ++k) addWork(dict->Items(k));
    } else if (auto* container = PDFCast<TElPDFArray>(obj)) {
      for (int64_t k = 0; k < container->Count(); ++k) addWork(container->Items(k));
    }
    percent =
        std::max(percent, static_cast<int>(static_cast<int64_t>(w + 1) * 100 / static_cast<int64_t>(work.size())));
    if (!DoProgress(percent * 39 / 100 + 45)) RaiseInterrupted();
  }
  if (excludeObjStmMembers) FPDFFile->OnDecryptStream = nullptr;

  for (size_t i = 0; i < found.size(); ++i) {
    if (callback && !callback(found[i])) {
      EElPDFError internal = PDFInternalError("ElPDFDocument.EnumerateStringsAndStreams.1");
      throw EElPDFDocumentError(internal.ErrorCode(), internal.what());
    }
    if (!DoProgress(static_cast<int>(static_cast<int64_t>(i) * 16 / static_cast<int64_t>(found.size()) + 84)))
      RaiseInterrupted();
  }
}

// ---- signature strings ------------------------------------------------------------------

std::vector<TElPDFString*> TElPDFDocument::GetSignatureContentsObj() {
  std::vector<TElPDFString*> contents;
  if (!FPDFFile->IsEncrypted()) return contents;  // read from the fields with the signatures
  TElPDFRefSortedArray* root = FPDFFile->Root();
  const auto kindOf = [](const TElPDFDictionary* d) {
    std::u16string kind = GetNameObjectFromDictionary(d, "Type", u"", false);
    if (kind.empty()) kind = GetNameObjectFromDictionary(d, "FT", u"", false);
    return kind;
  };
  for (int64_t i = 0; i < root->Count(); ++i) {
    auto* dict = PDFCast<TElPDFDictionary>(ResolvedValue(root->Items(i)));
    if (!dict) continue;
    std::u16string kind = kindOf(dict);
    if (kind == u"Catalog") {
      dict = PDFCast<TElPDFDictionary>(dict->GetItemByName("Perms"));
      if (!dict) continue;
      kind.clear();
    }
    if (kind.empty() && dict->GetItemByName("UR3")) {
      dict = PDFCast<TElPDFDictionary>(dict->GetItemByName("UR3"));
      if (!dict) continue;
      kind = GetNameObjectFromDictionary(dict, "Type", u"", false);
    }
    const bool signature = kind == u"Sig" || kind == u"DocTimeStamp" ||
                           (dict->GetItemByName("SubFilter") && dict->GetItemByName("ByteRange"));
    if (!signature) continue;
    if (auto* s = PDFCast<TElPDFString>(dict->GetItemByName("Contents"))) contents.push_back(s);
  }
  // The digests of signature references are never decrypted either.
  const size_t count = contents.size();
  for (size_t i = 0; i < count; ++i) {
    auto* sig = PDFCast<TElPDFDictionary>(contents[i]->Parent());
    TElPDFArray* refs = sig ? AsArray(FollowOnce(sig->GetItemByName("Reference"))) : nullptr;
    for (int64_t k = 0; refs && k < refs->Count(); ++k) {
      auto* ref = PDFCast<TElPDFDictionary>(FollowOnce(refs->Items(k)));
      if (auto* digest = ref ? PDFCast<TElPDFString>(ref->GetItemByName("DigestValue")) : nullptr)
        contents.push_back(digest);
    }
  }
  return contents;
}

}  // namespace tessolde
