// Certificate-encrypted documents: files made here (openssl wraps the seed for the
// recipients, our own ciphers encrypt the objects under the key derived from it), opened
// by pdfdev with a recipient's key file. qpdf cannot open such files, so the judge is qpdf
// reading pdfdev's decrypted rewrite: the content stream and the title must be the ones
// encrypted.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pdf/document/document.h"
#include "pdf/syntax/file.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/publickey_handler.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TempFile;
using testing::ToHex;

constexpr const char* kContent = "BT /F1 12 Tf 72 712 Td (Certificate secret) Tj ET";
constexpr const char* kTitle = "Sealed title";
constexpr const char* kKeyPassword = "key-pass";

// How one test file is encrypted.
struct TScheme {
  std::string subFilter = "adbe.pkcs7.s5";
  std::string cfm = "AESV2";  // s5: the crypt method of DefaultCryptFilter
  int keyBits = 128;          // the file key; s5 with V2 writes it as the filter's /Length
  bool encryptMetadata = true;
};

// A document whose one content stream and /Info /Title are encrypted as scheme says, with
// recipients as its recipient strings (DER envelopes, or any bytes for broken ones) and
// seed as the seed they hold.
std::string BuildDocument(const TScheme& scheme, const std::vector<std::string>& recipients, const std::string& seed) {
  const bool aes256 = scheme.cfm == "AESV3";
  const bool aes = scheme.subFilter == "adbe.pkcs7.s5" && scheme.cfm != "V2";
  std::string blob;
  for (const std::string& r : recipients) blob += r;
  std::string input = seed + blob + (scheme.encryptMetadata ? "" : std::string(4, '\xFF'));
  std::string fileKey = Digest(scheme.keyBits == 256 ? algorithm::SHA256 : algorithm::SHA1, input);
  fileKey.resize(static_cast<size_t>(scheme.keyBits / 8), '\0');

  const auto encrypt = [&](int objNum, std::string plain) {
    std::string key = fileKey;
    if (!aes256) {
      std::string keyInput = fileKey;
      for (int shift = 0; shift < 24; shift += 8) keyInput += static_cast<char>((objNum >> shift) & 0xFF);
      keyInput += std::string(2, '\0');
      if (aes) keyInput += "sAlT";
      key = HashMD5(keyInput).substr(0, std::min<size_t>(16, fileKey.size() + 5));
    }
    if (!aes) return TRC4(key).Process(plain);
    const std::string iv = RandomBytes(16);
    plain.append(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
    return iv + AESEncrypt(TAESMode::CBC, key, iv, plain);
  };

  std::string recipientArray = "[";
  for (const std::string& r : recipients) recipientArray += "<" + ToHex(r) + ">";
  recipientArray += "]";
  std::string encryptDict;
  if (scheme.subFilter == "adbe.pkcs7.s5") {
    const int v = aes256 ? 5 : 4;
    std::string filter = "<</CFM/" + scheme.cfm + "/Recipients" + recipientArray;
    if (scheme.cfm == "V2") filter += "/Length " + std::to_string(scheme.keyBits);
    if (!scheme.encryptMetadata) filter += "/EncryptMetadata false";
    filter += ">>";
    encryptDict = "<</Filter/Adobe.PubSec/SubFilter/adbe.pkcs7.s5/V " + std::to_string(v) + "/Length " +
                  std::to_string(aes256 ? 256 : 128) + "/CF<</DefaultCryptFilter" + filter +
                  ">>/StmF/DefaultCryptFilter/StrF/DefaultCryptFilter>>";
  } else {
    encryptDict = "<</Filter/Adobe.PubSec/SubFilter/" + scheme.subFilter + "/V 2/Length " +
                  std::to_string(scheme.keyBits) + "/Recipients" + recipientArray + ">>";
  }
  const std::string content = encrypt(4, kContent);
  const std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>",
      "<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "\nendstream",
      "<</Title<" + ToHex(encrypt(5, kTitle)) + ">>>",
      encryptDict,
  };
  return testing::MinimalPdf(bodies, "/Info 5 0 R/Encrypt 6 0 R/ID[<0123456789ABCDEF><0123456789ABCDEF>]");
}

// Recipients (RSA keys) and one EC certificate, made once for the suite.
class CertEncryptedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki_ = std::make_unique<testing::TTestPKI>();
    dir_ = std::make_unique<TempDir>();
    pki_->MakeRoot("root", "Recipients Root");
    int serial = 100;
    for (const std::string name : {"alice", "bob", "carol", "dave"}) {
      Save(name + ".pem", pki_->MakeSigner(name, "root", "/O=Tessolde/CN=" + name, "rsa", std::to_string(serial++)));
      Save(name + ".p12", pki_->MakePKCS12(name, "root", kKeyPassword, false));
      Save(name + ".key.pem", pki_->KeyPEM(name, "") + Read(name + ".pem"));
    }
    Save("erin.pem", pki_->MakeSigner("erin", "root", "/O=Tessolde/CN=erin", "ec", "200"));
    Save("erin.key.pem", pki_->KeyPEM("erin", "") + Read("erin.pem"));
  }
  static void TearDownTestSuite() {
    dir_.reset();
    pki_.reset();
  }
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
  }

  static std::string Path(const std::string& name) { return (*dir_ / name).string(); }
  static void Save(const std::string& name, const std::string& bytes) { TempFileAt(Path(name), bytes); }
  static std::string Read(const std::string& name) { return ReadFileBytes(Path(name)); }
  static void TempFileAt(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  static std::string ReadFileBytes(const std::string& path) {
    std::string out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }

  // An envelope of plain for the named recipients, made by openssl with cipher
  // ("-aes128", "-rc2", "-des3", ...); the old ciphers need its legacy provider.
  static std::string Envelope(const std::vector<std::string>& names, const std::string& cipher,
                              const std::string& plain) {
    TempFile in(".bin", plain);
    TempFile out(".der");
    std::vector<std::string> argv{"openssl",   "cms",    "-encrypt",  "-binary", "-outform",
                                  "DER",       "-in",    in.Path(),   "-out",    out.Path(),
                                  "-provider", "legacy", "-provider", "default", cipher};
    for (const std::string& n : names) argv.push_back(Path(n + ".pem"));
    const RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    return out.Read();
  }

  static std::string Seed() { return std::string("0123456789abcdefghij"); }
  static std::string SeedAndPermissions() { return Seed() + std::string("\xFC\xFF\xFF\xFF", 4); }

  // pdfdev with the key file of name: its exit, output and error.
  static RunResult Pdfdev(const std::vector<std::string>& command, const std::string& keyFile) {
    std::vector<std::string> argv{testing::BuildPath("tools/pdfdev")};
    argv.insert(argv.end(), command.begin(), command.end());
    if (!keyFile.empty()) {
      argv.insert(argv.end(), {"--decrypt-cert", Path(keyFile)});
      if (keyFile.ends_with(".p12")) argv.insert(argv.end(), {"--decrypt-cert-password", kKeyPassword});
    }
    return RunProgram(argv, 60);
  }

  // What qpdf reads from a plain file: the content stream and the /Info dictionary.
  static std::string QpdfStream(const std::string& path) {
    return RunProgram({"qpdf", "--show-object=4", "--raw-stream-data", path}).out;
  }
  static std::string QpdfInfo(const std::string& path) { return RunProgram({"qpdf", "--show-object=5", path}).out; }

  // Decrypts doc with keyFile through pdfdev rewrite and checks what qpdf reads from it.
  static ::testing::AssertionResult OpensAndDecrypts(const std::string& doc, const std::string& keyFile) {
    TempFile in(".pdf", doc);
    TempFile out(".pdf");
    const RunResult rewrite = Pdfdev({"rewrite", in.Path(), out.Path()}, keyFile);
    if (rewrite.exitCode != 0) return ::testing::AssertionFailure() << "pdfdev rewrite: " << rewrite.Describe();
    const RunResult check = RunProgram({"qpdf", "--check", out.Path()});
    if (check.exitCode != 0) return ::testing::AssertionFailure() << "qpdf --check: " << check.Describe();
    if (check.out.find("File is not encrypted") == std::string::npos)
      return ::testing::AssertionFailure() << "still encrypted: " << check.out;
    if (QpdfStream(out.Path()) != kContent)
      return ::testing::AssertionFailure() << "content stream: " << ToHex(QpdfStream(out.Path()));
    if (QpdfInfo(out.Path()).find(std::string("(") + kTitle + ")") == std::string::npos)
      return ::testing::AssertionFailure() << "info: " << QpdfInfo(out.Path());
    const RunResult pages = Pdfdev({"pages", in.Path()}, keyFile);
    if (pages.exitCode != 0 || pages.out.find("Pages: 1") == std::string::npos)
      return ::testing::AssertionFailure() << "pdfdev pages: " << pages.Describe() << pages.out;
    return ::testing::AssertionSuccess();
  }

  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<testing::TTestPKI> CertEncryptedTest::pki_;
std::unique_ptr<TempDir> CertEncryptedTest::dir_;

// Each scheme and envelope cipher, one recipient or three, opened by each key file form.
TEST_F(CertEncryptedTest, OpensEachSchemeWithARecipientsKey) {
  struct TCase {
    const char* name;
    TScheme scheme;
    std::vector<std::string> recipients;  // one envelope for them all
    const char* envelopeCipher;
    const char* keyFile;
  };
  const std::vector<TCase> cases = {
      {"AES-128, s5", {"adbe.pkcs7.s5", "AESV2", 128}, {"alice"}, "-aes128", "alice.p12"},
      {"AES-256, s5", {"adbe.pkcs7.s5", "AESV3", 256}, {"alice"}, "-aes256", "alice.key.pem"},
      {"RC4-128, s5", {"adbe.pkcs7.s5", "V2", 128}, {"alice"}, "-des3", "alice.p12"},
      // The crypt filter's /Length gives the key: 5 bytes, not 16.
      {"RC4-40, s5", {"adbe.pkcs7.s5", "V2", 40}, {"alice"}, "-rc2", "alice.p12"},
      {"RC4-128, s4", {"adbe.pkcs7.s4", "", 128}, {"alice"}, "-des", "alice.p12"},
      {"RC4-40, s4", {"adbe.pkcs7.s4", "", 40}, {"alice"}, "-rc4", "alice.key.pem"},
      {"metadata in the clear", {"adbe.pkcs7.s5", "AESV2", 128, false}, {"alice"}, "-aes128", "alice.p12"},
      {"three recipients, the last opens",
       {"adbe.pkcs7.s5", "AESV2", 128},
       {"bob", "carol", "alice"},
       "-rc2",
       "alice.p12"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string doc = BuildDocument(c.scheme, {Envelope(c.recipients, c.envelopeCipher, SeedAndPermissions())},
                                          SeedAndPermissions().substr(0, 20));
    EXPECT_TRUE(OpensAndDecrypts(doc, c.keyFile));
  }
}

// Several recipient strings: the one for the key opens, the others (envelopes for other
// people, and a string that is no envelope) still count in the key.
TEST_F(CertEncryptedTest, OpensOneOfSeveralRecipientStrings) {
  const std::string seed = Seed();
  const std::string notEnveloped = std::string("\x30\x0B\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 13);
  const std::vector<std::string> recipients = {Envelope({"bob"}, "-aes128", seed + "\x04\x00\x00\x00"), notEnveloped,
                                               Envelope({"carol"}, "-aes128", SeedAndPermissions()),
                                               Envelope({"alice"}, "-aes256", SeedAndPermissions())};
  EXPECT_TRUE(OpensAndDecrypts(BuildDocument({}, recipients, seed), "carol.p12"));
  EXPECT_TRUE(OpensAndDecrypts(BuildDocument({}, recipients, seed), "alice.key.pem"));
}

// What cannot be opened fails with the handler's error, and pdfdev says which.
TEST_F(CertEncryptedTest, RefusesWhatNoKeyOpens) {
  const std::string good = Envelope({"alice"}, "-aes128", SeedAndPermissions());
  std::string truncated = good.substr(0, good.size() - 7);
  std::string garbled = good;
  garbled[0] = '\x31';
  std::vector<std::string> foreign;
  const std::string bobs = Envelope({"bob"}, "-aes128", SeedAndPermissions());
  for (int i = 0; i < 10000; ++i) foreign.push_back(bobs);
  struct TCase {
    const char* name;
    std::vector<std::string> recipients;
    const char* keyFile;
    const char* error;
  };
  const std::vector<TCase> cases = {
      {"no recipient is the key's",
       {Envelope({"bob", "carol"}, "-aes128", SeedAndPermissions())},
       "dave.p12",
       "No decryption key found"},
      {"10,000 foreign recipient strings", foreign, "dave.p12", "No decryption key found"},
      {"a content of 22 bytes is no seed",
       {Envelope({"alice"}, "-aes128", Seed() + "xy")},
       "alice.p12",
       "No decryption key found"},
      {"an EC recipient",
       {Envelope({"erin"}, "-aes128", SeedAndPermissions())},
       "erin.key.pem",
       "No decryption key found"},
      {"a truncated envelope", {truncated}, "alice.p12", "Invalid security handler information"},
      {"not an envelope", {garbled}, "alice.p12", "Invalid security handler information"},
      {"an empty recipient list", {}, "alice.p12", "No decryption key found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile in(".pdf", BuildDocument({}, c.recipients, Seed()));
    const RunResult load = Pdfdev({"load", in.Path()}, c.keyFile);
    EXPECT_EQ(load.exitCode, 1) << load.Describe();
    EXPECT_NE(load.err.find(c.error), std::string::npos) << load.err;
  }
}

// An update keeps the document encrypted for its recipients: what it adds reads back
// with the key and is not in the clear in the file.
TEST_F(CertEncryptedTest, AppendEncryptsTheUpdateUnderTheFilesScheme) {
  for (const TScheme& scheme : {TScheme{"adbe.pkcs7.s5", "AESV2", 128}, TScheme{"adbe.pkcs7.s5", "V2", 40},
                                TScheme{"adbe.pkcs7.s4", "", 128}, TScheme{"adbe.pkcs7.s5", "AESV3", 256}}) {
    SCOPED_TRACE(scheme.subFilter + " " + scheme.cfm + " " + std::to_string(scheme.keyBits));
    TempFile in(".pdf", BuildDocument(scheme, {Envelope({"alice", "bob"}, "-aes128", SeedAndPermissions())}, Seed()));
    TempFile appended(".pdf");
    const RunResult append = Pdfdev({"append", in.Path(), appended.Path()}, "bob.p12");
    ASSERT_EQ(append.exitCode, 0) << append.Describe();
    const std::string bytes = appended.Read();
    EXPECT_EQ(bytes.find("Tessolde pdfdev"), std::string::npos) << "the new /Producer is in the clear";
    EXPECT_EQ(bytes.find(kTitle), std::string::npos);

    TempFile rewritten(".pdf");
    const RunResult rewrite = Pdfdev({"rewrite", appended.Path(), rewritten.Path()}, "alice.p12");
    ASSERT_EQ(rewrite.exitCode, 0) << rewrite.Describe();
    const std::string info = QpdfInfo(rewritten.Path());
    EXPECT_NE(info.find("(Tessolde pdfdev)"), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("(") + kTitle + ")"), std::string::npos) << info;
    EXPECT_EQ(QpdfStream(rewritten.Path()), kContent);
  }
}

// The seed alone (20 bytes) grants every permission; the handler reports the opened
// envelope's.
TEST_F(CertEncryptedTest, SeedWithoutPermissionBytesGrantsAll) {
  RegisterPublicKeySecurityHandler();
  TMemoryStream source(BuildDocument({}, {Envelope({"alice"}, "-aes128", Seed())}, Seed()));
  TElPDFDocument doc;
  doc.PDFFile()->SetStream(&source);
  doc.PDFFile()->Load();
  doc.ExtractSecurityInformation(true);
  auto* handler = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.EncryptionHandler());
  ASSERT_NE(handler, nullptr);
  TElMemoryCertStorage storage;
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromFileAuto(Path("alice.p12"), kKeyPassword);
  storage.Add(std::move(cert));
  handler->SetCertStorage(&storage);
  doc.Decrypt();
  const TElPDFPermissions* p = handler->OpenedPermissions();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Modify() && p->Extract() && p->Annotations() && p->FillInForms() && p->ExtractAcc() && p->Assemble() &&
              p->LowQualityPrint() && p->HighQualityPrint());
  EXPECT_EQ(handler->KeyLength(), 128);
}

}  // namespace
}  // namespace tessolde
