// pdfdev: a small command-line window on the PDF engine, for checks and benchmarks.
//
//   pdfdev demo              prints a small object tree built in memory
//   pdfdev load FILE         loads every object and prints how many there are
//   pdfdev rewrite IN OUT    writes IN to OUT as a full rewrite
//   pdfdev pages FILE        prints the page count and each page's boxes and rotation
//   pdfdev sigs FILE         prints each signature (field, filter, subfilter, byte range,
//                            page, signing time in UTC, coverage, reason, location), each
//                            empty signature field, and what the security store holds
//   pdfdev append IN OUT     sets /Producer of the document information and writes IN to
//                            OUT with one incremental update (a full rewrite when IN
//                            needed repairs an update cannot carry)
//   pdfdev sign IN OUT --cert FILE [--cert-password P | --cert-password-file F]
//          [--subfilter adbe.pkcs7.detached|adbe.pkcs7.sha1|adbe.x509.rsa_sha1 |
//           --level Legacy|BES|EPES|LTV|DocumentTimestamp [--policy OID,HASH,HEX] [--collect-revocation]
//           [--config KEY=VALUE]...]
//          [--visible x,y,w,h --page N] [--reason TEXT] [--tsa URL] [--trust FILE]
//          [--ignore-chain-errors] [--ignore-timestamp-failure] [--timeout SECONDS]
//          [--layout new|legacy] [--rotate 0|90|180|270] [--auto-size] [--all-pages]
//          [--image JPEG | --image-raw W,H,RGBFILE] [--text X,Y,SIZE,TEXT]...
//          [--header TEXT] [--signer-info LINES] [--date-format FORMAT]
//                            signs IN into OUT with the certificate and key of FILE
//                            (PKCS#12, PEM or DER), in an incremental update; failures
//                            let pass are printed as "validation: ..." on stderr. The
//                            widget options make the signature visible (at the page's
//                            upper-right corner without --visible): the newer layout
//                            unless legacy, the text turned clockwise by --rotate, a
//                            background image, extra texts in the widget's units,
//                            texts instead of the certificate's (LINES cut at LF), the
//                            date under strftime letters ("L" local, "L:FORMAT"). A
//                            level signs through the signer component, as the
//                            application does; --config passes it configuration strings
//   pdfdev sign-folder DIR OUTDIR --cert FILE --level LEVEL [sign's options]
//                            signs each .pdf file of DIR into OUTDIR with one signer
//                            component, as the application signs a folder
//   pdfdev ltv IN OUT --trust FILE [--timeout SECONDS]
//                            extends every signature of IN for long-term validation: what
//                            its chain needs (certificates, OCSP responses, CRLs) goes
//                            into the document security store, in an incremental update
//   pdfdev verify [--trust FILE] [--timeout SECONDS] FILE
//                            checks each signature: its integrity, the time stamps it
//                            carries, and with anchors its chain (revocation included),
//                            one line each; exits 1 when any integrity is invalid
//   pdfdev sign-external IN OUT --cert FILE --signer PROGRAM [--method pkcs1|pkcs7]
//          [--external-hash] [sign's level options]
//                            signs with a value the signer program makes: it runs as
//                            PROGRAM HASH PARS HEXDATA and prints the value in hex
//   pdfdev sign-async-begin IN OUT --cert FILE --request FILE [--method pkcs1|pkcs7]
//          [--external-hash] [--state-key-file F] [--user-data TEXT] [sign's options]
//                            first phase of a distributed signature: OUT pre-signed, the
//                            request (the signing state) in the request file
//   pdfdev sign-async-end IN OUT --reply FILE [--state-key-file F] [--tsa URL --trust FILE]
//                            second phase: the reply completes IN, the first phase's OUT
//   pdfdev async-data --reply FILE [--state-key-file F]
//                            prints the user data a request or reply carries
//   pdfdev update IN OUT [--field N] [--tsa URL] [--trust FILE] [--config KEY=VALUE]...
//                            revocation data of signature N (from 0) into the security
//                            store, and with a time-stamp server a document time stamp
//
//   pdfdev encrypt-cert IN OUT [--cipher aes128|aes256|rc4] [--metadata-in-clear]
//          (--group [--recipient CERT]... [--permissions LIST] [--envelope-cipher NAME])...
//                            writes IN to OUT as a full rewrite encrypted for certificate
//                            holders: each group's certificates (PEM or DER, RSA) open one
//                            envelope holding the group's permissions (LIST: all, none,
//                            print, print-high, modify, extract, annotations, forms,
//                            accessibility, assemble) sealed with NAME (rc2, rc4, des, 3des,
//                            aes128, aes192, aes256; 3des when not given)
//
// load, pages, sigs, rewrite and append open encrypted input with --password P, or with
// --password-file F (its first line), so that the password need not show in the process
// list; without either the empty password is tried. rewrite writes the decrypted
// document; append keeps the encryption and encrypts what it adds.
//
// load, pages, rewrite and append open certificate-encrypted input with --decrypt-cert
// FILE (PKCS#12, or PEM with key and certificate), its password given with
// --decrypt-cert-password P or --decrypt-cert-password-file F.
//
// OUT is written safely: a temporary file beside it, flushed, then renamed over it.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/page_info.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/security/revocation_info.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "platform/x509.h"
#include "signing/password_handler.h"
#include "signing/publickey_handler.h"
#include "tools/pdfdev_decrypt.h"
#include "tools/pdfdev_encrypt.h"
#include "tools/pdfdev_runs.h"
#include "tools/pdfdev_sign.h"

using namespace tessolde;

namespace {

constexpr char16_t kProducer[] = u"Tessolde pdfdev";

int Usage() {
  std::fprintf(
      stderr,
      "usage: pdfdev demo\n"
      "       pdfdev load [PASSWORD] [CERT] FILE\n"
      "       pdfdev rewrite [PASSWORD] [CERT] IN OUT\n"
      "       pdfdev append [PASSWORD] [CERT] IN OUT\n"
      "       pdfdev pages [PASSWORD] [CERT] FILE\n"
      "       pdfdev sigs [PASSWORD] FILE\n"
      "       pdfdev sign [PASSWORD] [CERT] IN OUT --cert FILE [--cert-password P | --cert-password-file F]\n"
      "              [--subfilter adbe.pkcs7.detached|adbe.pkcs7.sha1|adbe.x509.rsa_sha1 |\n"
      "               --level Legacy|BES|EPES|LTV|DocumentTimestamp [--policy OID,HASH,HEX] [--config K=V]...\n"
      "               [--collect-revocation]]\n"
      "              [--visible x,y,w,h --page N] [--reason TEXT] [--tsa URL] [--trust FILE]\n"
      "              [--layout new|legacy] [--rotate 0|90|180|270] [--auto-size] [--all-pages]\n"
      "              [--image JPEG | --image-raw W,H,RGBFILE] [--text X,Y,SIZE,TEXT]...\n"
      "              [--header TEXT] [--signer-info LINES] [--date-format FORMAT]\n"
      "              [--ignore-chain-errors] [--ignore-timestamp-failure] [--timeout SECONDS]\n"
      "       pdfdev sign-folder [PASSWORD] [CERT] DIR OUTDIR --cert FILE --level LEVEL [sign's options]\n"
      "       pdfdev ltv [PASSWORD] IN OUT --trust FILE [--timeout SECONDS]\n"
      "       pdfdev verify [PASSWORD] [--trust FILE] [--timeout SECONDS] FILE\n"
      "       pdfdev sign-external IN OUT --cert FILE --signer PROGRAM [--method pkcs1|pkcs7] [--external-hash]\n"
      "              [sign's level options]\n"
      "       pdfdev sign-async-begin IN OUT --cert FILE --request FILE [--method pkcs1|pkcs7] [--external-hash]\n"
      "              [--state-key-file F] [--user-data TEXT] [sign's level options]\n"
      "       pdfdev sign-async-end IN OUT --reply FILE [--state-key-file F] [--tsa URL --trust FILE]\n"
      "       pdfdev async-data --reply FILE [--state-key-file F]\n"
      "       pdfdev update [PASSWORD] IN OUT [--field N] [--tsa URL] [--trust FILE] [--config K=V]...\n"
      "       pdfdev encrypt-cert IN OUT [--cipher aes128|aes256|rc4] [--metadata-in-clear]\n"
      "              (--group [--recipient CERT]... [--permissions LIST] [--envelope-cipher NAME])...\n"
      "PASSWORD: --password P or --password-file F\n"
      "CERT: --decrypt-cert FILE [--decrypt-cert-password P | --decrypt-cert-password-file F]\n");
  return 2;
}

// Builds a small object tree in memory and prints its serialisation.
int Demo() {
  TMemoryStream source;
  TElPDFFile file(&source);
  auto* dict = file.New<TElPDFDictionary>();
  dict->AddName("Type", u"Catalog", false);
  dict->AddString("Title", u"Tessolde (demo)", seBinary, false);
  dict->AddInt("Count", 3, false);
  dict->setRender(true);
  auto* ind = file.New<TElPDFIndirect>();
  ind->SetObjNumber(1);
  ind->SetObj(dict);
  file.Add(ind);
  TMemoryStream out;
  ind->Write(out);
  std::fwrite(out.Bytes().data(), 1, out.Bytes().size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

// The password of encrypted input: tried as the user password, then as the owner's. For
// certificate-encrypted input, the certificates to open it with.
struct TPassword {
  std::u16string text;
  std::unique_ptr<TElMemoryCertStorage> certificates;
  TPassword() = default;
  TPassword(const TPassword&) = delete;
  TPassword& operator=(const TPassword&) = delete;
  ~TPassword() {
    // Not left behind in freed memory.
    volatile char16_t* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  }
};

// Gives the document's handler the password, when it takes one.
void GivePassword(TElPDFDocument& doc, const TPassword& password) {
  GiveDocumentPassword(doc, password.text);
  pdfdev::GiveDecryptionCertificates(doc, password.certificates.get());
}

// Reads the security information of a loaded file and decrypts it: in dmOnDemand the
// strings now and each stream when read (a rewrite then writes it decrypted), in dmSign
// the same while the document stays encrypted (an update encrypts what it adds).
void DecryptLoaded(TElPDFDocument& doc, const TPassword& password, TSBPDFDecryptionMode mode) {
  if (!doc.PDFFile()->IsEncrypted()) return;
  doc.SetDecryptionMode(mode);
  doc.ExtractSecurityInformation(true);
  GivePassword(doc, password);
  doc.Decrypt();
}

// Opens the document and decrypts it with the password: a file whose objects lie in
// encrypted object streams while it opens, any other one right after (it opens without
// its password, which must still be the right one; its signatures are read then).
void OpenDecrypted(TElPDFDocument& doc, TStream& source, const TPassword& password) {
  doc.OnDecryptionInfoNeeded = [&password](TElPDFDocument* d) { GivePassword(*d, password); };
  doc.Open(source);
  if (doc.Encrypted()) {
    GivePassword(doc, password);
    doc.Decrypt();
  }
}

// The objects of the root list that cannot be loaded.
struct TUnreadable {
  TElPDFRef* ref;
  std::string why;
};

// Resolves every reference of the root list and returns how many objects loaded. An
// object that cannot be loaded is reported as a warning and listed in unreadable; in an
// encrypted document, objects inside object streams cannot be read before decryption
// exists, which is an error. Loading may rebuild the entries, which replaces the root
// list: the walk then starts again over the new one.
int64_t LoadEverything(TElPDFFile& file, std::vector<TUnreadable>* unreadable = nullptr) {
  for (;;) {
    const bool rebuiltBefore = file.XRefRebuilded();
    int64_t loaded = 0;
    bool restart = false;
    std::vector<TUnreadable> failed;
    for (int64_t i = 0; i < file.Root()->Count(); ++i) {
      auto* ref = PDFCast<TElPDFRef>(file.Root()->Items(i));
      if (!ref) continue;
      try {
        if (ref->Obj()) ++loaded;
      } catch (const std::exception& e) {
        RethrowIfFatal();
        const TElPDFXrefEntry* entry = file.GetXRefEntry(ref->ObjNumber(), ref->GenNumber());
        const std::string which = "object " + std::to_string(ref->ObjNumber()) + " " + std::to_string(ref->GenNumber());
        if (file.IsEncrypted() && entry && entry->EntryType() == etObjStream)
          throw EElException(which + " lies in an object stream of an encrypted document, which cannot be read " +
                             "without decrypting it: " + DescribeError(e));
        failed.push_back({ref, DescribeError(e)});
      }
      if (!rebuiltBefore && file.XRefRebuilded()) {
        restart = true;
        break;
      }
    }
    if (restart) continue;
    for (const auto& [objN, genN] : file.SalvagedObjects())
      std::fprintf(stderr, "pdfdev: warning: object %d %d is damaged; read passing over what cannot be read\n", objN,
                   genN);
    if (const auto [objN, genN] = file.CatalogFoundByScan(); objN >= 0)
      std::fprintf(stderr,
                   "pdfdev: warning: the newest trailer gives no /Root; the newest catalog, object %d %d, serves\n",
                   objN, genN);
    for (const auto& [objN, genN] : file.DroppedFilters())
      std::fprintf(stderr, "pdfdev: warning: object %d %d: its /Filter array holds more than filter names; dropped\n",
                   objN, genN);
    for (const TUnreadable& u : failed)
      std::fprintf(stderr, "pdfdev: warning: object %d %d cannot be read: %s\n", u.ref->ObjNumber(), u.ref->GenNumber(),
                   u.why.c_str());
    if (unreadable) *unreadable = std::move(failed);
    return loaded;
  }
}

// Objects that cannot be read may be written as null, and damaged ones are read passing
// over what cannot be read, but neither may cost pages or the encryption dictionary: the
// output would lose them and still look whole. Such a file is refused.
void RequireStructureIntact(TElPDFFile& file, const std::vector<TUnreadable>& unreadable) {
  if (unreadable.empty() && file.SalvagedObjects().empty()) return;
  std::set<std::pair<int32_t, int32_t>> bad;
  for (const TUnreadable& u : unreadable) bad.emplace(u.ref->ObjNumber(), u.ref->GenNumber());
  const auto describe = [](const std::pair<int32_t, int32_t>& key) {
    return "object " + std::to_string(key.first) + " " + std::to_string(key.second);
  };
  std::set<std::pair<int32_t, int32_t>> damaged(bad);
  damaged.insert(file.SalvagedObjects().begin(), file.SalvagedObjects().end());
  if (auto* encrypt = PDFCast<TElPDFRef>(file.Trailer()->GetItemByName("Encrypt"))) {
    const std::pair<int32_t, int32_t> key(encrypt->ObjNumber(), encrypt->GenNumber());
    if (damaged.contains(key))
      throw EElException("the encryption dictionary (" + describe(key) +
                         ") is damaged; writing it would leave a file " + "no password opens");
  }
  auto* catalog = PDFCast<TElPDFDictionary>(PDFCast<TElPDFRef>(file.Trailer()->GetItemByName("Root"))->Obj()->Obj());
  TElPDFObject* root = catalog->GetItemByName("Pages");
  std::vector<TElPDFObject*> todo{root};
  std::set<std::pair<int32_t, int32_t>> seen;
  int64_t leaves = 0;
  while (!todo.empty()) {
    TElPDFObject* node = todo.back();
    todo.pop_back();
    if (auto* ref = PDFCast<TElPDFRef>(node)) {
      const std::pair<int32_t, int32_t> key(ref->ObjNumber(), ref->GenNumber());
      if (bad.contains(key))
        throw EElException(describe(key) + " of the page tree cannot be read; writing the file " + "would lose pages");
      if (!seen.insert(key).second) continue;
      TElPDFIndirect* ind = ref->Obj();
      node = ind ? ind->Obj() : nullptr;
    }
    auto* dict = PDFCast<TElPDFDictionary>(node);
    auto* kids = dict ? PDFCast<TElPDFArray>(FollowOnce(dict->GetItemByName("Kids"))) : nullptr;
    if (!kids) {
      leaves += dict ? 1 : 0;
      continue;
    }
    for (int64_t i = 0; i < kids->Count(); ++i) todo.push_back(kids->Items(i));
  }
  // A repaired tree must still be a tree, and hold the pages its root counts.
  auto* pages = PDFCast<TElPDFDictionary>(FollowOnce(root));
  const int64_t count = pages ? GetExactIntFromDictionary(pages, "Count", -1, false) : -1;
  if (!pages || count < 0 || !PDFCast<TElPDFArray>(FollowOnce(pages->GetItemByName("Kids"))))
    throw EElException("the root of the page tree is damaged; writing the file would lose pages");
  if (count > leaves)
    throw EElException("the page tree is damaged: " + std::to_string(leaves) + " of its " + std::to_string(count) +
                       " pages can be read; writing the file would lose the others");
}

// A full rewrite keeps an object that cannot be read as null under its own number, as
// other readers show it, and says so; leaving it out would drop it without a word.
void KeepUnreadableAsNull(TElPDFFile& file, const std::vector<TUnreadable>& unreadable) {
  for (const TUnreadable& u : unreadable) {
    auto* value = file.New<TElPDFNull>();
    value->SetData("null");
    auto* ind = file.New<TElPDFIndirect>();
    ind->SetObjNumber(u.ref->ObjNumber());
    ind->SetGenNumber(u.ref->GenNumber());
    ind->SetObjLoaded(value);
    ind->SetParent(u.ref);
    u.ref->SetResolved(ind);
    std::fprintf(stderr, "pdfdev: warning: object %d %d written as null\n", u.ref->ObjNumber(), u.ref->GenNumber());
  }
}

// A document whose catalog cannot be loaded has nothing left to save or show.
void RequireCatalog(TElPDFFile& file) {
  auto* root = file.Trailer() ? PDFCast<TElPDFRef>(file.Trailer()->GetItemByName("Root")) : nullptr;
  TElPDFIndirect* catalog = nullptr;
  if (root) {
    try {
      catalog = root->Obj();
    } catch (const std::exception&) {
      RethrowIfFatal();
    }
  }
  if (!catalog || !PDFCast<TElPDFDictionary>(catalog->Obj())) {
    const std::string which =
        root ? " (" + std::to_string(root->ObjNumber()) + " " + std::to_string(root->GenNumber()) + " R)" : "";
    throw EElException("the document catalog" + which + " cannot be loaded");
  }
}

// The output file under way, written beside OUT and renamed over it only once complete.
// For an update, the file's stream is that output file, which starts as a copy of IN:
// the update is appended to it. For a full rewrite, IN is read into memory and the
// rewrite goes straight to the output file (the file's temporary stream).
class TOutputDocument {
 public:
  enum Mode { kUpdate, kRewrite };

  TOutputDocument(const std::string& in, const std::string& out, Mode mode, const TPassword& password)
      : FWriter(out, mode == kUpdate ? in : std::string()) {
    FFile = FDocument.PDFFile();
    if (mode == kUpdate) {
      FFile->SetStream(&FWriter.Stream());
      // Should the update turn into a rewrite, its temporary stream is a scratch file.
      FFile->OnCreateTemporaryStream = [this](TElPDFFile*, TStream*& stream, bool& freeOnFinish) {
        FScratch = CreateScratchFile(std::filesystem::path(FWriter.Destination()).parent_path().string());
        stream = FScratch.get();
        freeOnFinish = false;
      };
    } else {
      TFileStream source(in, TFileStream::fmOpenRead);
      FSource = std::make_unique<TMemoryStream>();
      FSource->CopyFrom(source, 0);
      FFile->SetStream(FSource.get());
      FFile->OnCreateTemporaryStream = [this](TElPDFFile*, TStream*& stream, bool& freeOnFinish) {
        stream = &FWriter.Stream();
        freeOnFinish = false;
      };
    }
    FFile->Load();
    // An update keeps an encrypted file encrypted: its repairs are written before anything
    // is decrypted, as the signer writes them.
    if (mode == kUpdate && FFile->IsEncrypted() && FFile->LoadedWithRepairs() && !FFile->ContainsObjectStreams()) {
      FFile->SaveRepairsInPlace();
      FRepairedFirst = true;
    }
    DecryptLoaded(FDocument, password, mode == kUpdate ? dmSign : dmOnDemand);
  }

  TElPDFFile& File() { return *FFile; }
  TElPDFDocument& Document() { return FDocument; }
  // The input's repairs were written before the update (an encrypted file).
  bool RepairedFirst() const { return FRepairedFirst; }

  // Saves, publishes OUT and returns its size.
  int64_t SaveAndPublish() {
    // What an update adds to an encrypted document is encrypted under its own scheme.
    FDocument.EncryptChangedObjects();
    FFile->Save();
    FScratch.reset();
    const int64_t size = FWriter.Stream().Size();
    FWriter.Commit();
    return size;
  }

 private:
  TSafeFileWriter FWriter;
  std::unique_ptr<TMemoryStream> FSource;
  std::unique_ptr<TFileStream> FScratch;
  TElPDFDocument FDocument;
  TElPDFFile* FFile = nullptr;  // the document's
  bool FRepairedFirst = false;
};

int Load(const std::string& path, const TPassword& password) {
  TFileStream source(path, TFileStream::fmOpenRead);
  TElPDFDocument doc;
  TElPDFFile& file = *doc.PDFFile();
  file.SetStream(&source);
  file.Load();
  DecryptLoaded(doc, password, dmOnDemand);
  const int64_t loaded = LoadEverything(file);
  RequireCatalog(file);
  pdfdev::NoteRepairs(path, false, false, doc.RepairNotes());
  std::printf("%lld\n", static_cast<long long>(loaded));
  return 0;
}

int Rewrite(const std::string& in, const std::string& out, const TPassword& password) {
  TOutputDocument doc(in, out, TOutputDocument::kRewrite, password);
  std::vector<TUnreadable> unreadable;
  LoadEverything(doc.File(), &unreadable);
  RequireCatalog(doc.File());
  RequireStructureIntact(doc.File(), unreadable);
  KeepUnreadableAsNull(doc.File(), unreadable);
  pdfdev::NoteRepairs(in, doc.File().MalformedEncrypt(), false, doc.Document().RepairNotes());
  doc.File().PrepareFullRewrite();
  const int64_t size = doc.SaveAndPublish();
  std::printf("%s: full rewrite, %lld bytes\n", out.c_str(), static_cast<long long>(size));
  return 0;
}

// Sets /Producer in the document information dictionary, creating the dictionary when
// the trailer names none.
void SetInfoValue(TElPDFFile& file) {
  auto put = [&](TElPDFDictionary* dict, bool overwrite) {
    dict->AddString("Producer", kProducer, seBinary, overwrite);
  };
  TElPDFDictionary* trailer = file.Trailer();
  if (auto* ref = PDFCast<TElPDFRef>(trailer->GetItemByName("Info"))) {
    if (TElPDFIndirect* info = ref->Obj()) {
      if (auto* dict = PDFCast<TElPDFDictionary>(info->Obj())) {
        put(dict, true);
        info->XrefAdd();
        return;
      }
    }
  }
  auto* dict = file.New<TElPDFDictionary>();
  put(dict, false);
  dict->setRender(true);
  TElPDFIndirect* info = file.NewIndirectObject(dict);
  auto* ref = file.New<TElPDFRef>();
  ref->SetNumbers(info->ObjNumber(), 0);
  ref->SetResolved(info);
  trailer->SetItemByName("Info", ref);
}

// An update keeps every byte of its input: on top of cross-references that had to be
// rebuilt, or of streams whose keyword line is irregular, the result would still be
// damaged. Such input is rewritten in full.
bool NeedsRewrite(TElPDFFile& file) {
  if (file.LoadedWithRepairs()) return true;
  for (int64_t i = 0; i < file.Root()->Count(); ++i) {
    auto* ref = PDFCast<TElPDFRef>(file.Root()->Items(i));
    if (!ref || !ref->Loaded() || !ref->Obj()) continue;
    if (TElPDFFile::IrregularStreamKeyword(PDFCast<TElPDFStream>(ref->Obj()->Obj()))) return true;
  }
  return false;
}

int Append(const std::string& in, const std::string& out, const TPassword& password) {
  TOutputDocument doc(in, out, TOutputDocument::kUpdate, password);
  TElPDFFile& file = doc.File();
  std::vector<TUnreadable> unreadable;
  LoadEverything(file, &unreadable);
  RequireCatalog(file);
  const bool rewrite = NeedsRewrite(file);
  // The update of an encrypted document encrypts only what it adds; a full rewrite would
  // have to encrypt everything again.
  if (rewrite && doc.Document().Decrypted())
    throw EElException("the encrypted input needs repairs that an update cannot carry; " +
                       std::string("pdfdev rewrite writes it repaired and decrypted"));
  SetInfoValue(file);
  pdfdev::NoteRepairs(in, file.MalformedEncrypt(), rewrite || doc.RepairedFirst(), doc.Document().RepairNotes());
  if (rewrite) {
    RequireStructureIntact(file, unreadable);
    KeepUnreadableAsNull(file, unreadable);
    file.PrepareFullRewrite();
  }
  const int64_t size = doc.SaveAndPublish();
  std::printf("%s: %s, %lld bytes\n", out.c_str(),
              rewrite || doc.RepairedFirst() ? "full rewrite" : "incremental update", static_cast<long long>(size));
  return 0;
}

// Two decimals with "." whatever the locale.
std::string Fixed2(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

// pdfdev pages FILE: the page count, then per page its media box, its crop box (the
// media box when the page has none) and its rotation, as the document reads them.
int PrintPages(const std::string& path, const TPassword& password) {
  TFileStream source(path, TFileStream::fmOpenRead);
  TElPDFDocument doc;
  OpenDecrypted(doc, source, password);
  std::printf("Pages: %d\n", doc.PageInfoCount());
  for (int32_t i = 0; i < doc.PageInfoCount(); ++i) {
    const TElPDFPageInfo& p = *doc.PageInfos(i);
    const bool crop = !p.CropBoxEmpty();
    std::printf("Page %d MediaBox: %s %s %s %s CropBox: %s %s %s %s Rotate: %d\n", i + 1, Fixed2(p.MediaLLX()).c_str(),
                Fixed2(p.MediaLLY()).c_str(), Fixed2(p.MediaURX()).c_str(), Fixed2(p.MediaURY()).c_str(),
                Fixed2(crop ? p.CropLLX() : p.MediaLLX()).c_str(), Fixed2(crop ? p.CropLLY() : p.MediaLLY()).c_str(),
                Fixed2(crop ? p.CropURX() : p.MediaURX()).c_str(), Fixed2(crop ? p.CropURY() : p.MediaURY()).c_str(),
                p.Rotate());
  }
  return 0;
}

using pdfdev::Quoted;

std::string NameOf(TElPDFObject* dict, const char* key) {
  auto* d = PDFCast<TElPDFDictionary>(dict);
  auto* name = d ? PDFCast<TElPDFName>(FollowOnce(d->GetItemByName(key))) : nullptr;
  return name && !name->NameBytes().empty() ? name->NameBytes() : "none";
}

std::string PageText(int32_t page, int32_t count) {
  return page >= 0 && page < count ? std::to_string(page + 1) : "none";
}

std::string UTCText(TDateTime time) {
  TDateTimeParts p;
  if (time == EmptyDateTime || !TryDecodeDateTime(time, p)) return "none";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return buf;
}

// pdfdev sigs FILE: the document's signatures, empty signature fields and security store.
int PrintSignatures(const std::string& path, const TPassword& password) {
  TFileStream source(path, TFileStream::fmOpenRead);
  TElPDFDocument doc;
  OpenDecrypted(doc, source, password);
  const int64_t size = doc.Stream()->Size();
  for (int32_t i = 0; i < doc.SignatureCount(); ++i) {
    TElPDFSignature& sig = *doc.Signatures(i);
    std::string ranges;
    if (auto* array = sig.ByteRangeObj()) {
      for (int64_t k = 0; k < array->Count(); ++k) {
        auto* n = PDFCast<TElPDFReal>(FollowOnce(array->Items(k)));
        ranges += (k ? " " : "") + (n ? std::to_string(n->IntValue()) : std::string("?"));
      }
    }
    static const char* const kCoverage[] = {"whole", "partial", "invalid"};
    const std::u16string& name = sig.FullSignatureName().empty() ? sig.SignatureName : sig.FullSignatureName();
    std::printf(
        "signature %d: field %s filter %s subfilter %s byterange %s page %s time %s coverage %s reason %s "
        "location %s\n",
        i + 1, Quoted(name).c_str(), NameOf(sig.PDFObject(), "Filter").c_str(),
        NameOf(sig.PDFObject(), "SubFilter").c_str(), ranges.c_str(), PageText(sig.Page(), doc.PageInfoCount()).c_str(),
        UTCText(sig.SigningTime).c_str(), kCoverage[static_cast<int>(sig.ByteRangeCoverage(size))],
        Quoted(sig.Reason).c_str(), Quoted(sig.Location).c_str());
  }
  for (int32_t i = 0; i < doc.EmptySignatureFieldCount(); ++i) {
    const TElPDFSignatureInfo& field = *doc.EmptySignatureFields(i);
    std::printf("empty %d: field %s page %s\n", i + 1, Quoted(field.FullFieldName()).c_str(),
                PageText(field.Page(), doc.PageInfoCount()).c_str());
  }
  TElPDFDictionary* catalog = doc.GetDocumentCatalog();
  if (catalog && catalog->GetItemByName("DSS")) {
    const TElPDFPublicKeyRevocationInfo& dss = *doc.DSSRevocationInfo();
    std::printf("dss: %d certificates, %d CRLs, %d OCSP responses\n", dss.Certificates().Count(), dss.GetCRLCount(),
                dss.GetOCSPResponseCount());
  }
  return 0;
}

// The first line of a password file, without its line end.
std::string ReadPasswordFile(const std::string& path) {
  TFileStream file(path, TFileStream::fmOpenRead);
  std::string text(static_cast<size_t>(std::min<int64_t>(file.Size(), 65536)), '\0');
  text.resize(static_cast<size_t>(std::max<int64_t>(file.Read(text.data(), static_cast<int64_t>(text.size())), 0)));
  const size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  std::vector<std::string> args;
  TPassword password;
  pdfdev::TSignOptions sign;
  pdfdev::TRemoteOptions remote;
  int field = 0;
  std::string decryptCertPath, decryptCertPassword;
  TCertificateEncryptionOptions encryption;
  bool encryptionOptionsOk = true;
  RegisterPasswordSecurityHandler();
  RegisterPublicKeySecurityHandler();
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (pdfdev::TakeEncryptOption(argc, argv, i, encryption, encryptionOptionsOk)) {
        if (!encryptionOptionsOk) return Usage();
      } else if ((arg == "--password" || arg == "--password-file") && i + 1 < argc) {
        std::string text = arg == "--password" ? std::string(argv[++i]) : ReadPasswordFile(argv[++i]);
        password.text = Utf8ToUtf16(text);
        WipeSecret(text);
      } else if (arg == "--decrypt-cert" && i + 1 < argc) {
        decryptCertPath = argv[++i];
      } else if ((arg == "--decrypt-cert-password" || arg == "--decrypt-cert-password-file") && i + 1 < argc) {
        decryptCertPassword = arg == "--decrypt-cert-password" ? std::string(argv[++i]) : ReadPasswordFile(argv[++i]);
      } else if ((arg == "--cert-password" || arg == "--cert-password-file") && i + 1 < argc) {
        sign.certPassword = arg == "--cert-password" ? std::string(argv[++i]) : ReadPasswordFile(argv[++i]);
      } else if (arg == "--cert" && i + 1 < argc) {
        sign.certPath = argv[++i];
      } else if (arg == "--level" && i + 1 < argc) {
        sign.level = argv[++i];
      } else if (arg == "--policy" && i + 1 < argc) {
        if (!pdfdev::ParsePolicy(argv[++i], sign.policy)) return Usage();
      } else if (arg == "--signer" && i + 1 < argc) {
        remote.signerProgram = argv[++i];
      } else if (arg == "--method" && i + 1 < argc) {
        remote.method = argv[++i];
      } else if (arg == "--external-hash") {
        remote.externalHash = true;
      } else if (arg == "--request" && i + 1 < argc) {
        remote.requestPath = argv[++i];
      } else if (arg == "--reply" && i + 1 < argc) {
        remote.replyPath = argv[++i];
      } else if (arg == "--state-key-file" && i + 1 < argc) {
        remote.stateKeyPath = argv[++i];
      } else if (arg == "--user-data" && i + 1 < argc) {
        remote.userData = argv[++i];
      } else if (arg == "--field" && i + 1 < argc) {
        const std::string text = argv[++i];
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), field);
        if (ec != std::errc() || end != text.data() + text.size()) return Usage();
      } else if (arg == "--config" && i + 1 < argc) {
        sign.configs.push_back(argv[++i]);
      } else if (arg == "--collect-revocation") {
        sign.collectRevocation = true;
      } else if (arg == "--subfilter" && i + 1 < argc) {
        sign.subfilter = argv[++i];
      } else if (arg == "--visible" && i + 1 < argc) {
        sign.visible = true;
        if (!pdfdev::ParseRectangle(argv[++i], sign.x, sign.y, sign.w, sign.h)) return Usage();
      } else if (arg == "--layout" && i + 1 < argc) {
        const std::string layout = argv[++i];
        if (layout != "legacy" && layout != "new") return Usage();
        sign.legacyLayout = layout == "legacy";
      } else if (arg == "--rotate" && i + 1 < argc) {
        const std::string degrees = argv[++i];
        if (degrees != "0" && degrees != "90" && degrees != "180" && degrees != "270") return Usage();
        sign.rotate = std::stoi(degrees);
        sign.visible = true;
      } else if (arg == "--auto-size") {
        sign.autoSize = sign.visible = true;
      } else if (arg == "--all-pages") {
        sign.allPages = sign.visible = true;
      } else if (arg == "--image" && i + 1 < argc) {
        sign.imagePath = argv[++i];
        sign.visible = true;
      } else if (arg == "--image-raw" && i + 1 < argc) {
        if (!pdfdev::ParseRawImage(argv[++i], sign.rawWidth, sign.rawHeight, sign.rawImagePath)) return Usage();
        sign.visible = true;
      } else if (arg == "--text" && i + 1 < argc) {
        if (!pdfdev::ParseText(argv[++i], sign.texts.emplace_back())) return Usage();
        sign.visible = true;
      } else if (arg == "--header" && i + 1 < argc) {
        sign.header = Utf8ToUtf16(argv[++i]);
        sign.visible = true;
      } else if (arg == "--signer-info" && i + 1 < argc) {
        sign.signerInfo = Utf8ToUtf16(argv[++i]);
        sign.visible = true;
      } else if (arg == "--date-format" && i + 1 < argc) {
        sign.dateFormat = Utf8ToUtf16(argv[++i]);
        sign.visible = true;
      } else if (arg == "--page" && i + 1 < argc) {
        const std::string page = argv[++i];
        const auto [end, ec] = std::from_chars(page.data(), page.data() + page.size(), sign.page);
        if (ec != std::errc() || end != page.data() + page.size()) return Usage();
      } else if (arg == "--reason" && i + 1 < argc) {
        sign.reason = Utf8ToUtf16(argv[++i]);
      } else if (arg == "--tsa" && i + 1 < argc) {
        sign.tsaUrl = argv[++i];
      } else if (arg == "--trust" && i + 1 < argc) {
        sign.trustPath = argv[++i];
      } else if (arg == "--ignore-chain-errors") {
        sign.ignoreChainErrors = true;
      } else if (arg == "--ignore-timestamp-failure") {
        sign.ignoreTimestampFailure = true;
      } else if (arg == "--timeout" && i + 1 < argc) {
        const std::string seconds = argv[++i];
        const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), sign.timeoutSeconds);
        if (ec != std::errc() || end != seconds.data() + seconds.size() || sign.timeoutSeconds < 1) return Usage();
      } else {
        args.push_back(arg);
      }
    }
    if (!decryptCertPath.empty()) {
      password.certificates = pdfdev::LoadDecryptionCertificate(decryptCertPath, decryptCertPassword);
      WipeSecret(decryptCertPassword);
    }
    if (cmd == "demo" && argc == 2) return Demo();
    if (cmd == "load" && args.size() == 1) return Load(args[0], password);
    if (cmd == "rewrite" && args.size() == 2) return Rewrite(args[0], args[1], password);
    if (cmd == "append" && args.size() == 2) return Append(args[0], args[1], password);
    if (cmd == "pages" && args.size() == 1) return PrintPages(args[0], password);
    if (cmd == "sigs" && args.size() == 1) return PrintSignatures(args[0], password);
    if (cmd == "sign" && args.size() == 2 && !sign.certPath.empty()) {
      sign.in = args[0];
      sign.out = args[1];
      sign.password = password.text;
      sign.decryptionCertificates = password.certificates.get();
      const int rc = pdfdev::Sign(sign);
      WipeSecret(sign.certPassword);
      return rc;
    }
    if (cmd == "sign-folder" && args.size() == 2 && !sign.certPath.empty()) {
      sign.password = password.text;
      sign.decryptionCertificates = password.certificates.get();
      const int rc = pdfdev::SignFolder(sign, args[0], args[1]);
      WipeSecret(sign.certPassword);
      return rc;
    }
    if (cmd == "ltv" && args.size() == 2)
      return pdfdev::Ltv(args[0], args[1], sign.trustPath, password.text, sign.timeoutSeconds);
    if (cmd == "verify" && args.size() == 1)
      return pdfdev::Verify(args[0], password.text, sign.trustPath, sign.timeoutSeconds);
    if (cmd == "encrypt-cert" && args.size() == 2) return pdfdev::EncryptCert(args[0], args[1], encryption);
    if (cmd == "async-data" && args.empty()) return pdfdev::ExtractAsyncData(remote);
    if ((cmd == "sign-external" || cmd == "sign-async-begin" || cmd == "sign-async-end" || cmd == "update") &&
        args.size() == 2) {
      sign.in = args[0];
      sign.out = args[1];
      sign.password = password.text;
      if (cmd == "sign-async-end") return pdfdev::SignAsyncEnd(sign, remote);
      if (cmd == "update") return pdfdev::Update(sign, field);
      if (sign.certPath.empty()) return Usage();
      const int rc = cmd == "sign-external" ? pdfdev::SignExternal(sign, remote) : pdfdev::SignAsyncBegin(sign, remote);
      WipeSecret(sign.certPassword);
      return rc;
    }
  } catch (const std::exception& e) {
    // The engine's errors carry where they happened (object, offset, filter).
    std::fprintf(stderr, "pdfdev: %s\n", DescribeError(e).c_str());
    return 1;
  }
  return Usage();
}
