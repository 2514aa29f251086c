// Opening encrypted documents end to end, over tests/data/encrypted/ (made by
// tests/data/make_encrypted.sh): RC4 40 and 128 bits, AES 128 and 256 bits, each with and
// without object streams, each with a user password or an empty one. Every file is
// opened with every password that opens it, in every decryption mode, and qpdf is the
// judge: each stream must read as qpdf reads it, what an update adds to a document kept
// encrypted must read back through qpdf as written, and a crafted /Encrypt dictionary
// must end in one of the engine's clear errors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "signing/password_handler.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;

// ---------------------------------------------------------------- the files

constexpr const char* kSchemes[] = {"rc4_40", "rc4_128", "aes_128", "aes_256"};
constexpr const char* kLayouts[] = {"objstm", "classic"};

struct EncryptedFile {
  std::string name;
  bool emptyUserPassword;  // "" opens it as the user; else "user" does
};

std::vector<EncryptedFile> AllFiles() {
  std::vector<EncryptedFile> files;
  for (const char* scheme : kSchemes) {
    for (const char* layout : kLayouts) {
      for (bool empty : {false, true}) {
        files.push_back({std::string(scheme) + "_" + layout + "_" + (empty ? "emptyuser" : "user") + ".pdf", empty});
      }
    }
  }
  return files;
}

fs::path EncryptedDir() {
  return fs::path(TESSOLDE_SOURCE_DIR) / "tests/data/encrypted";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------- passwords

// What the handler is given. The owner case also gives its password as the user's, as a
// reader that knows one password does: it must fail as the user's and open as the owner's.
struct Password {
  const char* label;
  std::u16string user;
  std::u16string owner;
  std::string qpdf;     // the same password for qpdf, poppler and pdfdev
  const char* poppler;  // poppler's option for it
};

const Password kUser{"user", u"user", u"", "user", "-upw"};
const Password kOwner{"owner", u"owner", u"owner", "owner", "-opw"};
const Password kEmptyUser{"empty", u"", u"", "", "-upw"};
const Password kWrong{"wrong", u"wrong", u"wrong", "wrong", "-upw"};

// Every password that opens the file.
std::vector<const Password*> OpeningPasswords(const EncryptedFile& f) {
  return {f.emptyUserPassword ? &kEmptyUser : &kUser, &kOwner};
}

struct Mode {
  const char* label;
  TSBPDFDecryptionMode mode;
};

const Mode kModes[] = {{"dmFull", dmFull}, {"dmOnDemand", dmOnDemand}, {"dmSign", dmSign}};

// ---------------------------------------------------------------- opening

void GivePassword(TElPDFDocument* doc, const Password& password) {
  auto* handler = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc->EncryptionHandler());
  if (!handler) throw std::runtime_error("the document has no password handler");
  handler->SetUserPassword(password.user);
  handler->SetOwnerPassword(password.owner);
}

// Opens the bytes as a caller of the engine does: a file with object streams is
// decrypted while it opens, through the event; any other after opening.
void OpenAndDecrypt(TElPDFDocument& doc, const std::string& bytes, const Password& password,
                    TSBPDFDecryptionMode mode) {
  RegisterPasswordSecurityHandler();
  doc.SetDecryptionMode(mode);
  doc.OnDecryptionInfoNeeded = [&password](TElPDFDocument* d) { GivePassword(d, password); };
  TMemoryStream source(bytes);
  doc.Open(source);
  if (doc.Encrypted()) {
    GivePassword(&doc, password);
    doc.Decrypt();
  }
}

std::string AllBytes(TStream& stream) {
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

struct StreamObject {
  int32_t num;
  int32_t gen;
  TElPDFStream* stream;
};

// The stream objects of the file, object streams included, without the cross-reference
// stream (never encrypted, and shown by qpdf as it rebuilds it).
std::vector<StreamObject> StreamsOf(TElPDFFile& file) {
  std::vector<StreamObject> streams;
  for (int64_t i = 0; i < file.Root()->Count(); ++i) {
    auto* ref = PDFCast<TElPDFRef>(file.Root()->Items(i));
    TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    auto* stream = ind ? PDFCast<TElPDFStream>(ind->Obj()) : nullptr;
    if (!stream || GetNameObjectFromDictionary(stream->Dict(), "Type", u"", false) == u"XRef") continue;
    streams.push_back({ref->ObjNumber(), ref->GenNumber(), stream});
  }
  return streams;
}

// Equal bytes, or where they part.
::testing::AssertionResult SameBytes(const std::string& ours, const std::string& theirs) {
  if (ours == theirs) return ::testing::AssertionSuccess();
  const auto diff = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  const size_t at = static_cast<size_t>(diff.first - ours.begin());
  return ::testing::AssertionFailure() << ours.size() << " bytes against qpdf's " << theirs.size()
                                       << ", first difference at " << at << ": ours "
                                       << testing::ToHex(ours.substr(at, 16)) << ", qpdf's "
                                       << testing::ToHex(theirs.substr(at, 16));
}

// ---------------------------------------------------------------- qpdf's view

std::vector<std::string> QpdfPasswordArgs(const Password& password) {
  return {"--password=" + password.qpdf};
}

// What qpdf reads from one encrypted file: which objects are streams, and each stream's
// data decrypted (raw) and decrypted and decoded (filtered). Fetched once per file and
// stream: the matrix reads each many times.
class QpdfReading {
 public:
  QpdfReading(fs::path pdf, const Password& password) : FPdf(std::move(pdf)), FPassword(password) {
    std::vector<std::string> argv{"qpdf", "--json=2", "--json-key=qpdf"};
    for (auto& a : QpdfPasswordArgs(FPassword)) argv.push_back(a);
    argv.push_back(FPdf.string());
    const RunResult r = RunProgram(argv);
    const nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    if (r.exitCode != 0 || doc.is_discarded()) {
      FError = "qpdf --json: " + r.Describe();
      return;
    }
    static const std::regex kKey(R"(obj:(\d+) (\d+) R)");
    for (const auto& [key, value] : doc["qpdf"][1].items()) {
      std::smatch m;
      if (!std::regex_match(key, m, kKey) || !value.contains("stream")) continue;
      if (value["stream"]["dict"].value("/Type", "") == "/XRef") continue;
      FStreams.insert({std::stoi(m[1]), std::stoi(m[2])});
    }
  }

  const std::string& Error() const { return FError; }
  const std::set<std::pair<int32_t, int32_t>>& Streams() const { return FStreams; }
  const std::string& Raw(int32_t num, int32_t gen) { return Data(num, gen, "--raw-stream-data", FRaw); }
  const std::string& Filtered(int32_t num, int32_t gen) { return Data(num, gen, "--filtered-stream-data", FFiltered); }

 private:
  using Cache = std::map<std::pair<int32_t, int32_t>, std::string>;
  const std::string& Data(int32_t num, int32_t gen, const char* which, Cache& cache) {
    const auto key = std::make_pair(num, gen);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    std::vector<std::string> argv{"qpdf"};
    for (auto& a : QpdfPasswordArgs(FPassword)) argv.push_back(a);
    argv.push_back("--show-object=" + std::to_string(num) + "," + std::to_string(gen));
    argv.push_back(which);
    argv.push_back(FPdf.string());
    const RunResult r = RunProgram(argv);
    return cache[key] = r.exitCode == 0 ? r.out : "<qpdf " + std::string(which) + " failed: " + r.Describe() + ">";
  }

  fs::path FPdf;
  Password FPassword;
  std::string FError;
  std::set<std::pair<int32_t, int32_t>> FStreams;
  Cache FRaw, FFiltered;
};

// qpdf --check exits 0 for a clean file, 3 for warnings, 2 for errors.
::testing::AssertionResult QpdfClean(const fs::path& pdf, const Password& password) {
  std::vector<std::string> argv{"qpdf", "--check"};
  for (auto& a : QpdfPasswordArgs(password)) argv.push_back(a);
  argv.push_back(pdf.string());
  const RunResult r = RunProgram(argv);
  if (r.exitCode == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check: " << r.Describe() << "\n" << r.out.substr(0, 2000);
}

std::string QpdfShowObject(const fs::path& pdf, const Password& password, int32_t num) {
  std::vector<std::string> argv{"qpdf"};
  for (auto& a : QpdfPasswordArgs(password)) argv.push_back(a);
  argv.push_back("--show-object=" + std::to_string(num));
  argv.push_back(pdf.string());
  const RunResult r = RunProgram(argv);
  return r.exitCode == 0 ? r.out : "<qpdf --show-object failed: " + r.Describe() + ">";
}

bool QpdfSeesEncryption(const fs::path& pdf, const Password& password) {
  std::vector<std::string> argv{"qpdf", "--show-encryption"};
  for (auto& a : QpdfPasswordArgs(password)) argv.push_back(a);
  argv.push_back(pdf.string());
  return RunProgram(argv).out.find("File is not encrypted") == std::string::npos;
}

std::vector<std::string> PopplerArgs(const char* tool, const Password& password) {
  std::vector<std::string> argv{tool, "-enc", "UTF-8"};
  if (!password.qpdf.empty()) {
    argv.push_back(password.poppler);
    argv.push_back(password.qpdf);
  }
  return argv;
}

std::string PopplerText(const fs::path& pdf, const Password& password) {
  std::vector<std::string> argv = PopplerArgs("pdftotext", password);
  argv.push_back(pdf.string());
  argv.push_back("-");
  const RunResult r = RunProgram(argv);
  return r.exitCode == 0 ? r.out : "<pdftotext failed: " + r.Describe() + ">";
}

// The /Producer poppler reads.
std::string PopplerProducer(const fs::path& pdf, const Password& password) {
  std::vector<std::string> argv = PopplerArgs("pdfinfo", password);
  argv.push_back(pdf.string());
  return testing::PdfinfoValue(RunProgram(argv), "Producer");
}

// ---------------------------------------------------------------- the matrix

// The strings of the plain document, as make_encrypted.sh writes them: decryption must
// give them back in every mode (the page and /Info lie inside an object stream in half
// the files).
struct KnownString {
  const char* where;
  std::u16string text;
};

std::vector<KnownString> StringsAsRead(TElPDFDocument& doc) {
  std::vector<KnownString> found;
  TElPDFDictionary* info = doc.GetDocumentInfoDictionary();
  for (const char* key : {"Title", "Author", "Subject", "Keywords", "CreationDate"}) {
    found.push_back({key, info ? GetTextStringFromDictionary(info, key) : u"<no /Info>"});
  }
  TElPDFDictionary* pages = DictionaryEntry(doc.GetDocumentCatalog(), "Pages");
  TElPDFArray* kids = pages ? ArrayEntry(pages, "Kids") : nullptr;
  auto* page = kids && kids->Count() > 0 ? PDFCast<TElPDFDictionary>(FollowOnce(kids->Items(0))) : nullptr;
  TElPDFDictionary* piece = page ? DictionaryEntry(page, "PieceInfo") : nullptr;
  TElPDFDictionary* ours = piece ? DictionaryEntry(piece, "Tessolde") : nullptr;
  found.push_back({"page /LastModified", page ? GetTextStringFromDictionary(page, "LastModified") : u"<no page>"});
  found.push_back({"page /PieceInfo", ours ? GetTextStringFromDictionary(ours, "Private") : u"<no /PieceInfo>"});
  return found;
}

const std::vector<KnownString> kPlainStrings = {
    {"Title", u"Encrypted fixture"},
    {"Author", u"Tessolde tests"},
    {"Subject", u"Unicode \u00e9t\u00e9"},
    {"Keywords", u"parentheses ( ) and a backslash \\"},
    {"CreationDate", u"D:20240101120000Z"},
    {"page /LastModified", u"D:20240101120000Z"},
    {"page /PieceInfo", u"A string in the page"},
};

std::string CaseName(const ::testing::TestParamInfo<EncryptedFile>& info) {
  std::string name = fs::path(info.param.name).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class EncryptedFileTest : public ::testing::TestWithParam<EncryptedFile> {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("qpdf") && !testing::OnCI()) GTEST_SKIP() << "qpdf is not installed";
    path_ = EncryptedDir() / GetParam().name;
    bytes_ = ReadFile(path_);
    ASSERT_FALSE(bytes_.empty()) << path_;
  }
  fs::path path_;
  std::string bytes_;
};

// Every stream, object streams included, reads as qpdf reads it: Stream() decrypted and
// still encoded, Decode() decrypted and decoded; and the known strings read as written.
TEST_P(EncryptedFileTest, StreamsAndStringsMatchQpdf) {
  QpdfReading qpdf(path_, kOwner);
  ASSERT_EQ(qpdf.Error(), "");
  ASSERT_GE(qpdf.Streams().size(), 4u) << "the fixture lost its streams";
  for (const Password* password : OpeningPasswords(GetParam())) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(std::string(password->label) + " password, " + mode.label);
      TElPDFDocument doc;
      try {
        OpenAndDecrypt(doc, bytes_, *password, mode.mode);
        std::set<std::pair<int32_t, int32_t>> seen;
        for (const StreamObject& s : StreamsOf(*doc.PDFFile())) {
          SCOPED_TRACE("object " + std::to_string(s.num) + " " + std::to_string(s.gen));
          seen.insert({s.num, s.gen});
          EXPECT_TRUE(SameBytes(s.stream->Stream(), qpdf.Raw(s.num, s.gen))) << "raw data";
          EXPECT_TRUE(SameBytes(s.stream->Decode(TDecodeRequest{}).data, qpdf.Filtered(s.num, s.gen)))
              << "decoded data";
        }
        EXPECT_EQ(seen, qpdf.Streams()) << "the stream objects we read and those qpdf reads";
        const std::vector<KnownString> strings = StringsAsRead(doc);
        ASSERT_EQ(strings.size(), kPlainStrings.size());
        for (size_t i = 0; i < strings.size(); ++i) {
          EXPECT_TRUE(strings[i].text == kPlainStrings[i].text) << strings[i].where;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << ExceptionClassName(e) << ": " << DescribeError(e);
      }
    }
  }
}

// A document opened in dmSign takes an update that stays encrypted: a new indirect
// string and the changed /Info that names it are encrypted under the file's own scheme,
// appended after the input's exact bytes, and qpdf reads both back as written.
TEST_P(EncryptedFileTest, SignModeUpdateEncryptsWhatItAdds) {
  const std::string kAdded = "Added by an encrypted update";
  for (const Password* password : OpeningPasswords(GetParam())) {
    SCOPED_TRACE(std::string(password->label) + " password");
    TElPDFDocument doc;
    std::string updated;
    int32_t num = 0;
    int32_t infoNum = 0;
    try {
      OpenAndDecrypt(doc, bytes_, *password, dmSign);
      auto* infoRef = PDFCast<TElPDFRef>(doc.PDFFile()->Trailer()->GetItemByName("Info"));
      ASSERT_NE(infoRef, nullptr);
      TElPDFIndirect* infoObj = infoRef->Obj();
      auto* info = PDFCast<TElPDFDictionary>(infoObj->Obj());
      ASSERT_NE(info, nullptr);
      infoNum = infoRef->ObjNumber();
      auto* added = doc.PDFFile()->New<TElPDFString>();
      added->SetBinaryValue(kAdded);
      int32_t gen = 0;
      doc.CreateIndirectObject(added, num, gen);
      AddReferenceToDictionary(info, "TessoldeNote", doc.CreateReference(num, gen));
      infoObj->XrefAdd();
      doc.EncryptChangedObjects();
      doc.PDFFile()->Save();
      updated = AllBytes(*doc.Stream());
    } catch (const std::exception& e) {
      FAIL() << ExceptionClassName(e) << ": " << DescribeError(e);
    }
    ASSERT_GT(updated.size(), bytes_.size());
    EXPECT_TRUE(updated.compare(0, bytes_.size(), bytes_) == 0) << "the update must keep the input's bytes";
    EXPECT_EQ(updated.find(kAdded, bytes_.size()), std::string::npos) << "the new string is written in the clear";
    const testing::TempFile out(".pdf", updated);
    EXPECT_TRUE(QpdfSeesEncryption(out.Path(), *password));
    EXPECT_TRUE(QpdfClean(out.Path(), *password));
    EXPECT_EQ(QpdfShowObject(out.Path(), *password, num), "(" + kAdded + ")\n");
    const std::string info = QpdfShowObject(out.Path(), *password, infoNum);
    EXPECT_NE(info.find("/Title (Encrypted fixture)"), std::string::npos) << info;
    EXPECT_NE(info.find("/TessoldeNote " + std::to_string(num) + " 0 R"), std::string::npos) << info;
  }
}

// pdfdev: rewrite writes the document decrypted, with the same text as poppler reads
// from the input; append keeps it encrypted and readable with the password, and the
// /Producer it sets (a string it encrypts) reads back.
TEST_P(EncryptedFileTest, PdfdevRewriteDecryptsAndAppendKeepsEncryption) {
  const Password& password = GetParam().emptyUserPassword ? kEmptyUser : kUser;
  const std::string pdfdev = testing::BuildPath("tools/pdfdev");
  const std::string inputText = PopplerText(path_, password);
  ASSERT_NE(inputText.find("Secret text on page one"), std::string::npos) << inputText;

  const testing::TempFile passwordFile(".txt", password.qpdf + "\n");
  const testing::TempFile rewritten;
  const RunResult rewrite =
      RunProgram({pdfdev, "rewrite", "--password-file", passwordFile.Path(), path_.string(), rewritten.Path()});
  ASSERT_EQ(rewrite.exitCode, 0) << rewrite.Describe();
  EXPECT_FALSE(QpdfSeesEncryption(rewritten.Path(), kEmptyUser)) << "rewrite must write the document decrypted";
  EXPECT_TRUE(QpdfClean(rewritten.Path(), kEmptyUser));
  EXPECT_EQ(PopplerText(rewritten.Path(), kEmptyUser), inputText);

  const testing::TempFile appended;
  const RunResult append = RunProgram({pdfdev, "append", "--password", kOwner.qpdf, path_.string(), appended.Path()});
  ASSERT_EQ(append.exitCode, 0) << append.Describe();
  const std::string after = appended.Read();
  EXPECT_TRUE(after.size() > bytes_.size() && after.compare(0, bytes_.size(), bytes_) == 0)
      << "append must keep the input's bytes";
  EXPECT_TRUE(QpdfSeesEncryption(appended.Path(), kOwner)) << "append must keep the encryption";
  EXPECT_TRUE(QpdfClean(appended.Path(), kOwner));
  EXPECT_EQ(PopplerText(appended.Path(), kOwner), inputText);
  EXPECT_EQ(PopplerProducer(appended.Path(), kOwner), "Tessolde pdfdev");
}

INSTANTIATE_TEST_SUITE_P(Encrypted, EncryptedFileTest, ::testing::ValuesIn(AllFiles()), CaseName);

// A wrong password is refused with the handler's own error in every mode, whether the
// file decrypts while it opens (object streams) or afterwards, and pdfdev says so.
TEST(EncryptedWrongPassword, IsRefusedWithInvalidPassword) {
  const std::string pdfdev = testing::BuildPath("tools/pdfdev");
  for (const EncryptedFile& f : AllFiles()) {
    // Left out: a reader may open a file with an empty user password whatever it is given.
    if (f.emptyUserPassword) continue;
    const std::string bytes = ReadFile(EncryptedDir() / f.name);
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(f.name + ", " + mode.label);
      TElPDFDocument doc;
      try {
        OpenAndDecrypt(doc, bytes, kWrong, mode.mode);
        ADD_FAILURE() << "a wrong password opened the document";
      } catch (const EElPDFPasswordSecurityHandlerError& e) {
        EXPECT_STREQ(e.what(), "Invalid password");
        EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_PASSWORD);
      } catch (const std::exception& e) {
        ADD_FAILURE() << ExceptionClassName(e) << ": " << DescribeError(e);
      }
    }
    const RunResult load = RunProgram({pdfdev, "load", "--password", "wrong", (EncryptedDir() / f.name).string()});
    EXPECT_EQ(load.exitCode, 1) << f.name << ": " << load.Describe();
    EXPECT_NE(load.err.find("pdfdev: Invalid password"), std::string::npos) << f.name << ": " << load.err;
  }
}

// ---------------------------------------------------------------- crafted /Encrypt values

// One crafted copy of a fixture: the first match of pattern in the text of one object
// (the /Encrypt dictionary, or the page's first content stream) is replaced, and the
// new text is appended as an incremental update, so that the rest of the file stays
// intact. Opened with the right password, the copy must fail with one of the engine's
// clear errors, or, where the crafted value does not matter, open and read right:
// neither a crash, a hang nor a document decrypted into garbage.
struct CraftedCase {
  std::string name;
  std::string file;
  std::string object;   // "Encrypt" or "Contents"
  std::string pattern;  // ECMAScript
  std::string replacement;
  std::string expect;  // "<error class>: <text>", or kOpensRight
  // An engine fault seen here: the case then only reports what happens, and fails once
  // it ends in a clear error, so that the mark is removed and the error written in.
  std::string fault;
};

const std::string kOpensRight = "opens and reads right";
const std::string kPwError = "EElPDFPasswordSecurityHandlerError: ";
const std::string kHandlerError = "EElPDFSecurityHandlerError: ";
const std::string kInvalidInfo = "Invalid security handler information";

// The texts a crafted /Encrypt may end in ("%d" stands for a number).
const char* const kClearErrors[] = {
    "Invalid security handler information",
    "Invalid password",
    "Failed to verify permissions",
    "Unsupported revision: %d",
    "Invalid encrypted data",
    "Unsupported encryption algorithm: %d",
    "Security handler not found",
};

bool IsClearError(const std::string& outcome) {
  const size_t colon = outcome.find(": ");
  if (colon == std::string::npos) return false;
  // The context some texts carry in parentheses at the end is no part of the fixed text.
  const std::string fixed = std::regex_replace(outcome.substr(colon + 2), std::regex(" \\(.*\\)$"), "");
  const std::string text = std::regex_replace(fixed, std::regex("-?\\d+$"), "%d");
  return std::find(std::begin(kClearErrors), std::end(kClearErrors), text) != std::end(kClearErrors);
}

const std::vector<CraftedCase> kCrafted = {
    // A short revision 2 to 4 entry is read with zero bytes after it, as writers that drop
    // trailing zeros leave it; bytes that were not zeros are lost, and no password opens it.
    {"rc4_short_O", "rc4_128_classic_user.pdf", "Encrypt", "/O <([0-9a-f]{20})[0-9a-f]*>", "/O <$1>",
     kPwError + "Invalid password", ""},
    {"rc4_short_U", "rc4_128_classic_user.pdf", "Encrypt", "/U <([0-9a-f]{20})[0-9a-f]*>", "/U <$1>",
     kPwError + "Invalid password", ""},
    {"aes256_short_O", "aes_256_classic_user.pdf", "Encrypt", "/O <([0-9a-f]{64})[0-9a-f]*>", "/O <$1>",
     kPwError + kInvalidInfo + " (/O holds 32 bytes; revision 6 needs 48)", ""},
    {"aes256_short_U", "aes_256_classic_user.pdf", "Encrypt", "/U <([0-9a-f]{64})[0-9a-f]*>", "/U <$1>",
     kPwError + kInvalidInfo + " (/U holds 32 bytes; revision 6 needs 48)", ""},
    {"aes256_short_UE", "aes_256_classic_user.pdf", "Encrypt", "/UE <([0-9a-f]{16})[0-9a-f]*>", "/UE <$1>",
     kPwError + kInvalidInfo, ""},
    {"aes256_garbage_Perms", "aes_256_classic_user.pdf", "Encrypt", "/Perms <[0-9a-f]*>",
     "/Perms <00112233445566778899aabbccddeeff>", kPwError + "Failed to verify permissions", ""},
    {"aes256_short_Perms", "aes_256_classic_user.pdf", "Encrypt", "/Perms <[0-9a-f]*>", "/Perms <0011>",
     kPwError + kInvalidInfo, ""},
    {"aes256_unknown_CFM", "aes_256_classic_user.pdf", "Encrypt", "/CFM /AESV3", "/CFM /Unknown",
     kPwError + kInvalidInfo, ""},
    {"aes128_unknown_CFM", "aes_128_classic_user.pdf", "Encrypt", "/CFM /AESV2", "/CFM /Unknown",
     kPwError + kInvalidInfo, ""},
    // /StmF and /StrF still name StdCF, which /CF no longer defines: taking the data as
    // Identity would "decrypt" them into garbage.
    {"aes128_CF_not_a_dictionary", "aes_128_classic_user.pdf", "Encrypt", "/CF << /StdCF << [^>]*>> >>", "/CF 5",
     kHandlerError + kInvalidInfo, ""},
    {"aes128_crypt_filter_not_a_dictionary", "aes_128_classic_user.pdf", "Encrypt", "/StdCF << [^>]*>>",
     "/StdCF (text)", kHandlerError + kInvalidInfo, ""},
    // AESV2 keys are 128 bits whatever the filter's /Length says (writers differ on bits
    // or bytes there).
    {"aes128_crypt_filter_length_7", "aes_128_classic_user.pdf", "Encrypt", "/Length 16 >>", "/Length 7 >>",
     kOpensRight, ""},
    {"rc4_length_7", "rc4_128_classic_user.pdf", "Encrypt", "/Length 128", "/Length 7", kPwError + kInvalidInfo, ""},
    {"rc4_length_4096", "rc4_128_classic_user.pdf", "Encrypt", "/Length 128", "/Length 4096", kPwError + kInvalidInfo,
     ""},
    {"rc4_length_negative", "rc4_128_classic_user.pdf", "Encrypt", "/Length 128", "/Length -1", kPwError + kInvalidInfo,
     ""},
    {"rc4_R_1", "rc4_128_classic_user.pdf", "Encrypt", "/R 3", "/R 1", kPwError + "Unsupported revision: 1", ""},
    {"aes256_R_9", "aes_256_classic_user.pdf", "Encrypt", "/R 6", "/R 9", kPwError + "Unsupported revision: 9", ""},
    {"rc4_V_3", "rc4_128_classic_user.pdf", "Encrypt", "/V 2", "/V 3",
     kHandlerError + "Unsupported encryption algorithm: 3", ""},
    {"rc4_P_string", "rc4_128_classic_user.pdf", "Encrypt", "/P -4", "/P (-4)", kPwError + kInvalidInfo, ""},
    {"unknown_filter", "rc4_128_classic_user.pdf", "Encrypt", "/Filter /Standard", "/Filter /Unknown",
     "EElPDFError: Security handler not found", ""},
    {"aes128_stream_shorter_than_iv", "aes_128_classic_user.pdf", "Contents", "^[\\s\\S]*$",
     "<< /Length 5 >>\nstream\nabcde\nendstream", kHandlerError + "Invalid encrypted data", ""},
    {"aes128_stream_not_whole_blocks", "aes_128_classic_user.pdf", "Contents", "^[\\s\\S]*$",
     "<< /Length 20 >>\nstream\n0123456789abcdefABCD\nendstream", kHandlerError + "Invalid encrypted data", ""},
};

// The number after the last match of pattern (one capture) in bytes; -1 when none.
int64_t LastNumber(const std::string& bytes, const std::string& pattern) {
  int64_t last = -1;
  const std::regex re(pattern);
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), re); it != std::sregex_iterator(); ++it) {
    last = std::stoll((*it)[1]);
  }
  return last;
}

// The copy of pdf (a classic file) whose object num reads body, by an incremental update.
std::string WithObjectUpdated(const std::string& pdf, int64_t num, const std::string& body) {
  const size_t trailer = pdf.rfind("trailer");
  const size_t open = pdf.find("<<", trailer);
  const size_t close = pdf.rfind(">>", pdf.find("startxref", trailer));
  const std::string entries = pdf.substr(open + 2, close - open - 2);
  const int64_t prev = LastNumber(pdf, R"(startxref\s+(\d+))");
  std::string out = pdf;
  const size_t offset = out.size();
  out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  const size_t xref = out.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
  out += "xref\n0 1\n0000000000 65535 f \n" + std::to_string(num) + " 1\n" + entry;
  out += "trailer\n<<" + entries + " /Prev " + std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

std::string Crafted(const CraftedCase& c) {
  const std::string pdf = ReadFile(EncryptedDir() / c.file);
  const int64_t num =
      c.object == "Encrypt" ? LastNumber(pdf, R"(/Encrypt (\d+) 0 R)") : LastNumber(pdf, R"(/Contents \[ (\d+) 0 R)");
  if (num < 0) return "";
  std::smatch m;
  const std::string header = "\n" + std::to_string(num) + " 0 obj\n";
  const size_t start = pdf.find(header);
  const size_t end = pdf.find("\nendobj", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  const std::string text = pdf.substr(start + header.size(), end - start - header.size());
  const std::string changed =
      std::regex_replace(text, std::regex(c.pattern), c.replacement, std::regex_constants::format_first_only);
  if (changed == text) return "";
  return WithObjectUpdated(pdf, num, changed);
}

// What opening, decrypting and decoding every stream gives: the error's class and text,
// kOpensRight when the strings read as written, else a note that they do not.
std::string Outcome(const std::string& bytes) {
  try {
    TElPDFDocument doc;
    OpenAndDecrypt(doc, bytes, kUser, dmOnDemand);
    for (const StreamObject& s : StreamsOf(*doc.PDFFile())) s.stream->Decode(TDecodeRequest{});
    const std::vector<KnownString> strings = StringsAsRead(doc);
    for (size_t i = 0; i < strings.size(); ++i) {
      if (strings[i].text != kPlainStrings[i].text) return std::string("decrypted into garbage: ") + strings[i].where;
    }
    return kOpensRight;
  } catch (const std::exception& e) {
    return ExceptionClassName(e) + ": " + e.what();
  }
}

class CraftedEncryptTest : public ::testing::TestWithParam<CraftedCase> {};

TEST_P(CraftedEncryptTest, EndsInAClearError) {
  const CraftedCase& c = GetParam();
  const std::string bytes = Crafted(c);
  ASSERT_FALSE(bytes.empty()) << "the pattern does not match in " << c.file;
  const std::string outcome = Outcome(bytes);

  // pdfdev reads every stream to rewrite the file; a crash or a hang shows here too.
  const testing::TempFile input(".pdf", bytes), output;
  const RunResult rewrite = RunProgram(
      {testing::BuildPath("tools/pdfdev"), "rewrite", "--password", "user", input.Path(), output.Path()}, 30);
  ASSERT_GE(rewrite.exitCode, 0) << "pdfdev rewrite: " << rewrite.Describe();
  if (!c.fault.empty()) {
    std::cout << c.name << ": known fault (" << c.fault << "): " << outcome << "; pdfdev rewrite " << rewrite.Describe()
              << "\n";
    EXPECT_FALSE(IsClearError(outcome)) << "the fault is gone (" << outcome << "): remove its mark";
    return;
  }
  EXPECT_EQ(outcome, c.expect);
  if (c.expect == kOpensRight) {
    EXPECT_EQ(rewrite.exitCode, 0) << rewrite.Describe();
    EXPECT_NE(PopplerText(output.Path(), kEmptyUser).find("Secret text on page one"), std::string::npos);
  } else {
    EXPECT_TRUE(IsClearError(c.expect)) << c.expect;
    EXPECT_EQ(rewrite.exitCode, 1) << rewrite.Describe();
    EXPECT_NE(rewrite.err.find("pdfdev: " + c.expect.substr(c.expect.find(": ") + 2)), std::string::npos)
        << rewrite.err;
  }
}

void PrintTo(const CraftedCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Crafted, CraftedEncryptTest, ::testing::ValuesIn(kCrafted),
                         [](const ::testing::TestParamInfo<CraftedCase>& c) { return c.param.name; });

// The folder holds exactly the files the matrix names.
TEST(EncryptedFixtures, MatchTheFolder) {
  std::set<std::string> onDisk, listed;
  for (const auto& e : fs::directory_iterator(EncryptedDir())) {
    if (e.path().extension() == ".pdf") onDisk.insert(e.path().filename().string());
  }
  for (const EncryptedFile& f : AllFiles()) listed.insert(f.name);
  EXPECT_EQ(onDisk, listed);
}

}  // namespace
}  // namespace tessolde
