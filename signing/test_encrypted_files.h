#pragma once
// Test helpers of the signing layer: documents that qpdf encrypts at test time, read with
// our own file layer, served to a handler through a small stand-in for the document.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf/document/document.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde::testing {

inline constexpr const char* kTitle = "Secret title";
inline constexpr const char* kContent = "BT /F1 12 Tf 72 712 Td (Secret text) Tj ET";

// One page whose content stream and whose /Info /Title carry known text.
inline std::string PlainDocument(const std::string& trailerExtra = "/Info 5 0 R") {
  std::vector<std::string> bodies = OnePageBodies();
  bodies[2] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>";
  bodies.push_back("<</Length " + std::to_string(std::string(kContent).size()) + ">>\nstream\n" + kContent +
                   "\nendstream");
  bodies.push_back(std::string("<</Title(") + kTitle + ")>>");
  return MinimalPdf(bodies, trailerExtra);
}

// A file loaded from memory into a document, which serves the handler under test.
class TTestDocument {
 public:
  explicit TTestDocument(std::string bytes) : FSource(std::move(bytes)) {
    FDocument.PDFFile()->SetStream(&FSource);
    FDocument.PDFFile()->Load();
  }

  TElPDFDocument& Document() { return FDocument; }
  TElPDFFile* PDFFile() const { return FDocument.PDFFile(); }
  TElPDFArray* GetDocumentID() { return FDocument.GetDocumentID(); }
  TElPDFDictionary* Trailer() const { return PDFFile()->Trailer(); }
  TElPDFDictionary* Encrypt() const { return DictionaryEntry(Trailer(), "Encrypt"); }
  // The /Info dictionary's /Title and its object number.
  TElPDFString* Title() const {
    TElPDFDictionary* info = DictionaryEntry(Trailer(), "Info");
    return info ? PDFCast<TElPDFString>(info->GetItemByName("Title")) : nullptr;
  }
  int32_t InfoNumber() const { return RefNumber(Trailer()->GetItemByName("Info")); }
  // The page's content stream and its object number.
  TElPDFStream* Contents() const { return PDFCast<TElPDFStream>(FollowOnce(ContentsRef())); }
  int32_t ContentsNumber() const { return RefNumber(ContentsRef()); }

  // The handler reads /Encrypt as the document engine has it read: its entries, the
  // document's own information, then the crypt filters.
  void Attach(TElPDFSecurityHandler& handler) { FDocument.ExtractEncryptionInformation(Encrypt(), &handler); }

 private:
  TElPDFObject* ContentsRef() const {
    TElPDFDictionary* pages = DictionaryEntry(FDocument.GetDocumentCatalog(), "Pages");
    TElPDFArray* kids = pages ? ArrayEntry(pages, "Kids") : nullptr;
    auto* page = kids ? PDFCast<TElPDFDictionary>(FollowOnce(kids->Items(0))) : nullptr;
    return page ? page->GetItemByName("Contents") : nullptr;
  }
  static int32_t RefNumber(TElPDFObject* obj) {
    auto* ref = PDFCast<TElPDFRef>(obj);
    return ref ? ref->ObjNumber() : -1;
  }

  TMemoryStream FSource;
  TElPDFDocument FDocument;
};

// qpdf's view of an encrypted file, the password given through a file rather than argv.
class TQpdfFile {
 public:
  explicit TQpdfFile(const std::string& bytes) : FFile(".pdf", bytes) {}
  const std::string& Path() const { return FFile.Path(); }
  std::string Bytes() const { return FFile.Read(); }
  RunResult Run(const std::string& password, std::vector<std::string> args) const {
    TempFile passwordFile(".txt", password);
    std::vector<std::string> argv{"qpdf", "--password-file=" + passwordFile.Path()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(FFile.Path());
    return RunProgram(argv);
  }
  // The decrypted, still encoded bytes of a stream, and an object as qpdf prints it.
  std::string RawStream(const std::string& password, int32_t objNum) const {
    return Run(password, {"--show-object=" + std::to_string(objNum), "--raw-stream-data"}).out;
  }
  std::string Object(const std::string& password, int32_t objNum) const {
    return Run(password, {"--show-object=" + std::to_string(objNum)}).out;
  }

 private:
  TempFile FFile;
};

// The plain document encrypted by qpdf with the given scheme arguments (those between
// the owner password and "--"); empty when qpdf failed, with the reason as a test failure.
inline std::string QpdfEncrypt(const std::string& user, const std::string& owner,
                               const std::vector<std::string>& scheme) {
  TempFile in(".pdf", PlainDocument());
  TempFile out(".pdf");
  std::vector<std::string> argv{"qpdf", "--allow-weak-crypto", "--encrypt", user, owner};
  argv.insert(argv.end(), scheme.begin(), scheme.end());
  argv.insert(argv.end(), {"--", in.Path(), out.Path()});
  const RunResult r = RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  return r.exitCode == 0 ? out.Read() : std::string();
}

}  // namespace tessolde::testing
