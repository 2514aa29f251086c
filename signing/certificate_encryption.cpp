#include "signing/certificate_encryption.h"

#include <memory>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "platform/text_encoding.h"
#include "platform/x509.h"
#include "signing/publickey_handler.h"

namespace tessolde {
namespace {

// The /Filter name every reader of certificate-encrypted files looks its handler up by;
// the class's own name would leave the file to this program alone.
constexpr char kPublicKeyFilter[] = "Adobe.PubSec";
// A parent chain longer than this is a cycle in a crafted object graph.
constexpr int kMaxParentChain = 4096;

TElPDFIndirect* EnclosingIndirect(TElPDFObject* obj) {
  int steps = 0;
  for (TElPDFObject* p = obj->Parent(); p && steps < kMaxParentChain; p = p->Parent(), ++steps)
    if (auto* ind = PDFCast<TElPDFIndirect>(p)) return ind;
  return nullptr;
}

// A signature value stays as written: it is never encrypted.
bool IsSignatureValue(const TElPDFObject* obj) {
  auto* dict = PDFCast<TElPDFDictionary>(obj->Parent());
  if (!dict || dict->GetItemByName("Contents") != obj) return false;
  const std::u16string type = GetNameObjectFromDictionary(dict, "Type", u"", false);
  return type == u"Sig" || type == u"DocTimeStamp" || dict->GetItemByName("ByteRange") != nullptr;
}

// Resolves every object of the root list: a full rewrite writes what is loaded, and an
// object that does not load would be lost. Loading may rebuild the entries, which
// replaces the root list: the walk then starts again.
void LoadAllObjects(TElPDFFile& file) {
  for (bool again = true; again;) {
    again = false;
    const bool rebuiltBefore = file.XRefRebuilded();
    for (int64_t i = 0; i < file.Root()->Count() && !again; ++i) {
      auto* ref = PDFCast<TElPDFRef>(file.Root()->Items(i));
      if (!ref) continue;
      try {
        ref->Obj();
      } catch (const std::exception& e) {
        RethrowIfFatal();
        throw EElException("object " + std::to_string(ref->ObjNumber()) + " " + std::to_string(ref->GenNumber()) +
                           " cannot be read, and encrypting the document would lose it: " + e.what());
      }
      again = !rebuiltBefore && file.XRefRebuilded();
    }
  }
}

const char16_t* CryptMethodName(TSBPDFSecurityHandlerEncryptionMethod method) {
  switch (method) {
    case emV2:
      return u"V2";
    case emAESV2:
      return u"AESV2";
    case emAESV3:
      return u"AESV3";
    default:
      return u"None";
  }
}

// /CF with the one crypt filter streams and strings share, and /StmF and /StrF naming it.
void AddCryptFilters(TElPDFFile& file, TElPDFDictionary* encrypt, TElPDFSecurityHandler& handler) {
  auto* filter = file.New<TElPDFDictionary>();
  filter->AddName("Type", u"CryptFilter", false);
  filter->AddName("CFM", CryptMethodName(handler.StreamEncryptionMethod()), false);
  filter->AddName("AuthEvent", u"DocOpen", false);
  std::string name = "StdCF";
  handler.SaveCustomCipherInfo(filter, esStream, name);
  filter->setRender(true);
  auto* cf = file.New<TElPDFDictionary>();
  cf->Add(name, filter);
  cf->setRender(true);
  encrypt->SetItemByName("CF", cf);
  const std::u16string filterName(name.begin(), name.end());
  encrypt->AddName("StmF", filterName, true);
  encrypt->AddName("StrF", filterName, true);
}

}  // namespace

TRecipientGroupOptions::TRecipientGroupOptions() : keyEncryptionAlgorithm(algorithm::TripleDES) {}

TCertificateEncryptionOptions::TCertificateEncryptionOptions() : algorithm(algorithm::AES256) {}

void EncryptDocument(TElPDFDocument& doc, TElPDFSecurityHandler& handler) {
  TElPDFFile& file = *doc.PDFFile();
  if (file.IsEncrypted()) throw EElException("the document is encrypted already");
  LoadAllObjects(file);
  handler.SetDocument(&doc);
  handler.InitializeEncryption(&file);

  const auto encrypt = [&](TElPDFObject* obj) {
    if (IsSignatureValue(obj)) return true;
    // An object stream whose members are written one by one is not written itself.
    if (PDFCast<TElPDFStream>(obj))
      if (TElPDFIndirect* ind = EnclosingIndirect(obj); ind && file.Unpacked(ind)) return true;
    handler.EncryptObject(obj);
    return true;
  };
  doc.EnumerateStringsAndStreams(encrypt, true, true, false, 0, nullptr, false);

  // Made after the walk: the dictionary's own strings are never encrypted.
  auto* dict = file.New<TElPDFDictionary>();
  handler.SaveCustomEncryptionProps(dict);
  if (!dict->GetItemByName("Filter")) dict->AddName("Filter", Utf8ToUtf16(handler.HandlerClass().GetName()), false);
  if (handler.FilterV() >= 4) AddCryptFilters(file, dict, handler);
  dict->setRender(true);
  TElPDFIndirect* ind = file.NewIndirectObject(dict);
  auto* ref = file.New<TElPDFRef>();
  ref->SetNumbers(ind->ObjNumber(), ind->GenNumber());
  ref->SetResolved(ind);
  file.Trailer()->SetItemByName("Encrypt", ref);
  file.Trailer()->setRender(true);
  file.PrepareFullRewrite();
}

TCertificateEncryptionResult EncryptToCertificates(const std::string& in, const std::string& out,
                                                   const TCertificateEncryptionOptions& options) {
  TElPDFPublicKeySecurityHandler handler;
  handler.Initialize();
  handler.SetCustomName(kPublicKeyFilter);
  handler.SetStreamEncryptionAlgorithm(options.algorithm);
  handler.SetStringEncryptionAlgorithm(options.algorithm);
  handler.SetEncryptMetadata(options.encryptMetadata);
  for (const TRecipientGroupOptions& groupOptions : options.groups) {
    TElPDFPublicKeyRecipientGroup& group = handler.AddRecipientGroup();
    group.Permissions() = groupOptions.permissions;
    group.SetKeyEncryptionAlgorithm(groupOptions.keyEncryptionAlgorithm);
    for (const std::string& path : groupOptions.certificateFiles) {
      TElX509Certificate cert;
      cert.LoadFromFileAuto(path, "");
      group.AddRecipient(cert);
    }
  }

  TMemoryStream source;
  {
    TFileStream input(in, TFileStream::fmOpenRead);
    source.CopyFrom(input, 0);
  }
  TSafeFileWriter writer(out);
  TElPDFDocument doc;
  TElPDFFile& file = *doc.PDFFile();
  file.SetStream(&source);
  // The rewrite goes straight into the output file.
  file.OnCreateTemporaryStream = [&writer](TElPDFFile*, TStream*& stream, bool& freeOnFinish) {
    stream = &writer.Stream();
    freeOnFinish = false;
  };
  file.Load();
  if (file.IsEncrypted() || file.MalformedEncrypt()) throw EElException(in + " is encrypted already");
  EncryptDocument(doc, handler);
  file.Save();
  TCertificateEncryptionResult result;
  result.subFilter = handler.Subfilter();
  result.size = writer.Stream().Size();
  writer.Commit();
  return result;
}

}  // namespace tessolde
