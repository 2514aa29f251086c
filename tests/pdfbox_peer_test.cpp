// Documents encrypted to certificates, with PDFBox as the second implementation. PDFBox
// encrypts a fixture to one or three RSA recipients under each cipher it offers; its own
// reading of the result with a recipient's key must match its reading of the plain input,
// which proves the harness. pdfdev then opens each of these files with a recipient's
// PKCS#12, and what it writes (a decrypted rewrite, an update kept encrypted) must read
// back through PDFBox as the input did. The other way round, pdfdev encrypts the fixture
// for two recipient groups under every envelope cipher and both SubFilters, and PDFBox
// opens each file with each group's keys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_pdfbox.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::PdfBox;
using testing::PdfBoxDumpLines;
using testing::RunProgram;
using testing::RunResult;

constexpr char kP12Password[] = "recipient pass";

// ---------------------------------------------------------------- recipients

// Three RSA recipients (PDFBox encrypts only to RSA keys) of one root, and one stranger
// whose certificate no document here names. Made once: RSA keys are slow to generate.
struct TRecipients {
  testing::TTestPKI pki;
  std::vector<std::string> names{"alice", "bob", "carol"};

  TRecipients() {
    pki.MakeRoot("root", "Recipients Root");
    int serial = 0x100;
    for (const std::string& name :
         {std::string("alice"), std::string("bob"), std::string("carol"), std::string("stranger")}) {
      pki.MakeSigner(name, "root", "/CN=" + name, "rsa", std::to_string(++serial));
      std::ofstream(P12(name), std::ios::binary) << pki.MakePKCS12(name, "root", kP12Password, false);
    }
  }
  std::string Cert(const std::string& name) const { return pki.Path(name + ".pem"); }
  std::string Key(const std::string& name) const { return pki.Path(name + ".key"); }
  std::string P12(const std::string& name) const { return pki.Path(name + ".p12"); }
  // PdfBoxCrypt's options that open a document as name.
  std::vector<std::string> PemKey(const std::string& name) const { return {"--key", Key(name), "--cert", Cert(name)}; }
  std::vector<std::string> P12Key(const std::string& name) const {
    return {"--p12", P12(name), "--password", kP12Password};
  }
};

TRecipients& Recipients() {
  static auto* recipients = new TRecipients();
  return *recipients;
}

std::string Fixture() {
  return testing::SourcePath("tests/data/fixtures/qpdf_classic.pdf");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// PDFBox's dump of path, opened with key (none for a plain file).
std::vector<std::string> Dump(const std::string& path, const std::vector<std::string>& key, bool withNumbers) {
  const RunResult r = PdfBox(Concat({"dump", path}, key));
  EXPECT_EQ(r.exitCode, 0) << "PDFBox dump of " << path << ": " << r.Describe();
  return PdfBoxDumpLines(r.out, withNumbers);
}

// The plain fixture as PDFBox reads it, without object numbers (PDFBox renumbers what
// it saves).
const std::vector<std::string>& PlainDump() {
  static const auto* dump = new std::vector<std::string>(Dump(Fixture(), {}, false));
  return *dump;
}

// ---------------------------------------------------------------- the cases

// What PDFBox writes for each cipher. Every recipient gets an envelope of its own, whose
// content is encrypted with RC2-CBC.
struct TCipherCase {
  const char* cipher;  // PdfBoxCrypt's name
  const char* subFilter;
  int v;
  int length;
  const char* cfm;  // of the default crypt filter; "-" without crypt filters
};

constexpr TCipherCase kCiphers[] = {
    {"aes128", "adbe.pkcs7.s5", 4, 128, "AESV2"},
    {"aes256", "adbe.pkcs7.s5", 5, 256, "AESV3"},
    {"rc4-128", "adbe.pkcs7.s4", 2, 128, "-"},
    {"rc4-40", "adbe.pkcs7.s4", 1, 40, "-"},
};
constexpr char kRC2CBC[] = "1.2.840.113549.3.2";

struct TCase {
  TCipherCase cipher;
  size_t recipients;
};

std::vector<TCase> AllCases() {
  std::vector<TCase> cases;
  for (const TCipherCase& c : kCiphers)
    for (size_t n : {1u, 3u}) cases.push_back({c, n});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<TCase>& info) {
  std::string name = std::string(info.param.cipher.cipher) + "_" + std::to_string(info.param.recipients);
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class PdfBoxPeer : public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PDFBOX();
    TESSOLDE_REQUIRE_PROGRAM("openssl");
  }

  // The fixture encrypted by PDFBox to the case's recipients.
  void Encrypt(const std::string& out) {
    std::vector<std::string> args{"encrypt", Fixture(), out, "--cipher", GetParam().cipher.cipher};
    for (size_t i = 0; i < GetParam().recipients; ++i) args.insert(args.end(), {"--cert", R().Cert(R().names[i])});
    const RunResult r = PdfBox(args);
    ASSERT_EQ(r.exitCode, 0) << "PDFBox encrypt: " << r.Describe();
  }

  // The last recipient: with three, neither the first envelope nor the first key.
  std::string Reader() const { return R().names[GetParam().recipients - 1]; }

  static TRecipients& R() { return Recipients(); }
};

// The harness itself: the dictionary PDFBox writes, PDFBox reading its own output with a
// recipient's key (PEM for one, PKCS#12 for another) as it reads the plain input, and
// refusing to read it without one.
TEST_P(PdfBoxPeer, EncryptsAndReadsBackItsOwnOutput) {
  const TCase& c = GetParam();
  testing::TempFile encrypted;
  ASSERT_NO_FATAL_FAILURE(Encrypt(encrypted.Path()));
  EXPECT_EQ(ReadFile(encrypted.Path()).find("ReportLab fixture"), std::string::npos) << "a string left in the clear";

  const RunResult info = PdfBox(Concat({"info", encrypted.Path()}, R().PemKey(R().names[0])));
  ASSERT_EQ(info.exitCode, 0) << info.Describe();
  std::string expected = "Filter Adobe.PubSec\nSubFilter " + std::string(c.cipher.subFilter) + "\nV " +
                         std::to_string(c.cipher.v) + "\nLength " + std::to_string(c.cipher.length) + "\nCFM " +
                         c.cipher.cfm + "\nRecipients " + std::to_string(c.recipients) + "\n";
  for (size_t i = 0; i < c.recipients; ++i) expected += "Envelope " + std::to_string(i) + " " + kRC2CBC + " 1\n";
  EXPECT_EQ(info.out, expected);

  EXPECT_EQ(Dump(encrypted.Path(), R().PemKey(Reader()), false), PlainDump());
  if (c.recipients > 1) {
    EXPECT_EQ(Dump(encrypted.Path(), R().P12Key(R().names[1]), false), PlainDump());
  }

  // A certificate the document does not name opens nothing, nor does no key: the dumps
  // above cannot pass by reading without one.
  const RunResult stranger = PdfBox(Concat({"check", encrypted.Path()}, R().PemKey("stranger")));
  EXPECT_EQ(stranger.exitCode, 1) << stranger.Describe();
  const RunResult keyless = PdfBox({"check", encrypted.Path()});
  EXPECT_EQ(keyless.exitCode, 1) << keyless.Describe();
}

// ---------------------------------------------------------------- pdfdev against PDFBox

std::string Pdfdev() {
  return testing::BuildPath("tools/pdfdev");
}

// Whether pdfdev opens documents with a recipient's certificate yet: its usage names the
// option once it does.
bool PdfdevDecryptsWithCertificates() {
  const RunResult usage = RunProgram({Pdfdev()}, 30);
  return (usage.out + usage.err).find("--decrypt-cert") != std::string::npos;
}

class PdfdevWithPdfBox : public PdfBoxPeer {
 protected:
  void SetUp() override {
    PdfBoxPeer::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!PdfdevDecryptsWithCertificates())
      GTEST_SKIP() << Pdfdev()
                   << " has no --decrypt-cert yet (its usage does not name it); these checks turn on with it";
  }

  std::vector<std::string> DecryptCert(const std::string& name) const {
    return {"--decrypt-cert", R().P12(name), "--decrypt-cert-password", kP12Password};
  }
};

// pdfdev opens what PDFBox encrypted, and its decrypted rewrite holds, object for
// object, what PDFBox reads from the encrypted file.
TEST_P(PdfdevWithPdfBox, OpensAndRewritesDecrypted) {
  testing::TempFile encrypted, rewritten;
  ASSERT_NO_FATAL_FAILURE(Encrypt(encrypted.Path()));

  const RunResult load = RunProgram(Concat({Pdfdev(), "load", encrypted.Path()}, DecryptCert(Reader())));
  EXPECT_EQ(load.exitCode, 0) << "pdfdev load: " << load.Describe();
  const RunResult pages = RunProgram(Concat({Pdfdev(), "pages", encrypted.Path()}, DecryptCert(Reader())));
  EXPECT_EQ(pages.exitCode, 0) << "pdfdev pages: " << pages.Describe();
  EXPECT_EQ(pages.out.substr(0, pages.out.find('\n')), "Pages: 4");

  const RunResult rewrite =
      RunProgram(Concat({Pdfdev(), "rewrite", encrypted.Path(), rewritten.Path()}, DecryptCert(Reader())));
  ASSERT_EQ(rewrite.exitCode, 0) << "pdfdev rewrite: " << rewrite.Describe();
  if (testing::HaveProgram("qpdf")) {
    const RunResult check = RunProgram({"qpdf", "--check", rewritten.Path()});
    EXPECT_EQ(check.exitCode, 0) << "qpdf --check of the rewrite: " << check.Describe() << "\n" << check.out;
    EXPECT_NE(check.out.find("File is not encrypted"), std::string::npos) << check.out;
  }
  EXPECT_EQ(Dump(rewritten.Path(), {}, true), Dump(encrypted.Path(), R().PemKey(Reader()), true));
}

// An update of a document kept encrypted: PDFBox opens it with each recipient's key,
// every object of the input reads as before, and the Producer pdfdev set reads back.
TEST_P(PdfdevWithPdfBox, AppendsWhatPdfBoxReads) {
  testing::TempFile encrypted, appended;
  ASSERT_NO_FATAL_FAILURE(Encrypt(encrypted.Path()));
  const RunResult append =
      RunProgram(Concat({Pdfdev(), "append", encrypted.Path(), appended.Path()}, DecryptCert(Reader())));
  ASSERT_EQ(append.exitCode, 0) << "pdfdev append: " << append.Describe();
  ASSERT_NE(append.out.find("incremental update"), std::string::npos) << append.out;

  // Every line of the input, with the Producer pdfdev sets (PDFBox prints upper-case hex).
  std::string producer = testing::ToHex("Tessolde pdfdev");
  std::transform(producer.begin(), producer.end(), producer.begin(), [](unsigned char ch) { return std::toupper(ch); });
  std::vector<std::string> expected;
  for (std::string line : Dump(encrypted.Path(), R().PemKey(Reader()), true)) {
    const size_t at = line.find(" /Producer <");
    if (at != std::string::npos) line = line.substr(0, at) + " /Producer <" + producer + ">";
    expected.push_back(line);
  }
  std::sort(expected.begin(), expected.end());
  // The dump decodes every stream: one PDFBox cannot read shows as "-" and differs.
  for (size_t i = 0; i < GetParam().recipients; ++i) {
    const std::string& name = R().names[i];
    EXPECT_EQ(Dump(appended.Path(), R().PemKey(name), true), expected) << "opened as " << name;
  }
}

// Our engine must refuse a certificate the document does not name, with a message.
TEST_P(PdfdevWithPdfBox, RefusesAStranger) {
  testing::TempFile encrypted;
  ASSERT_NO_FATAL_FAILURE(Encrypt(encrypted.Path()));
  const RunResult load = RunProgram(Concat({Pdfdev(), "load", encrypted.Path()}, DecryptCert("stranger")));
  EXPECT_EQ(load.exitCode, 1) << load.Describe();
  EXPECT_FALSE(load.err.empty());
}

// ---------------------------------------------------------------- PDFBox against pdfdev

// pdfdev encrypts for two groups with different permissions: alice alone, and bob with
// carol. Under each envelope cipher and both SubFilters (RC4 files are s4, AES files s5),
// PDFBox opens the result with a key of each group and reads the fixture's text and that
// group's permissions, and the dictionary it reads names the envelope cipher; a stranger's
// key opens nothing, in PDFBox or in pdfdev, while alice's opens it in pdfdev too. One JVM
// runs every PDFBox command.
TEST(PdfBoxReadsOurEncryption, EveryEnvelopeCipherUnderBothSubFilters) {
  TESSOLDE_REQUIRE_PDFBOX();
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TRecipients& r = Recipients();
  struct TEnvelope {
    const char* name;  // pdfdev's
    const char* oid;
  };
  const TEnvelope envelopes[] = {
      {"rc2", "1.2.840.113549.3.2"},
      {"rc4", "1.2.840.113549.3.4"},
      {"des", "1.3.14.3.2.7"},
      {"3des", "1.2.840.113549.3.7"},
      {"aes128", "2.16.840.1.101.3.4.1.2"},
      {"aes192", "2.16.840.1.101.3.4.1.22"},
      {"aes256", "2.16.840.1.101.3.4.1.42"},
  };
  struct TFile {
    std::string cipher, envelope, oid, path;
  };
  testing::TempDir dir;
  std::vector<TFile> files;
  for (size_t i = 0; i < std::size(envelopes); ++i) {
    // The AES files alternate between the two key sizes.
    for (const std::string& cipher : {std::string("rc4"), std::string(i % 2 ? "aes256" : "aes128")}) {
      TFile f{cipher, envelopes[i].name, envelopes[i].oid,
              (dir / (cipher + "_" + envelopes[i].name + ".pdf")).string()};
      const RunResult made = RunProgram({Pdfdev(),
                                         "encrypt-cert",
                                         Fixture(),
                                         f.path,
                                         "--cipher",
                                         cipher,
                                         "--group",
                                         "--recipient",
                                         r.Cert("alice"),
                                         "--permissions",
                                         "print,print-high,extract",
                                         "--envelope-cipher",
                                         f.envelope,
                                         "--group",
                                         "--recipient",
                                         r.Cert("bob"),
                                         "--recipient",
                                         r.Cert("carol"),
                                         "--permissions",
                                         "forms,assemble,accessibility",
                                         "--envelope-cipher",
                                         f.envelope});
      ASSERT_EQ(made.exitCode, 0) << made.Describe();
      files.push_back(f);
    }
  }

  // A document with object streams: every object reads as in our plain rewrite of it.
  const std::string packed = testing::SourcePath("tests/data/fixtures/qpdf_objstm.pdf");
  const std::string packedPlain = (dir / "objstm_plain.pdf").string();
  const std::string packedSealed = (dir / "objstm_sealed.pdf").string();
  ASSERT_EQ(RunProgram({Pdfdev(), "rewrite", packed, packedPlain}).exitCode, 0);
  ASSERT_EQ(RunProgram({Pdfdev(), "encrypt-cert", packed, packedSealed, "--recipient", r.Cert("alice")}).exitCode, 0);

  std::vector<std::vector<std::string>> commands{
      {"read", Fixture()}, {"dump", packedPlain}, Concat({"dump", packedSealed}, r.PemKey("alice"))};
  for (const TFile& f : files) {
    commands.push_back(Concat({"read", f.path}, r.PemKey("alice")));
    commands.push_back(Concat({"read", f.path}, r.P12Key("carol")));
    commands.push_back(Concat({"info", f.path}, r.PemKey("bob")));
    commands.push_back(Concat({"check", f.path}, r.PemKey("stranger")));
  }
  const std::vector<RunResult> results = testing::PdfBoxBatch(commands);
  ASSERT_EQ(results[0].exitCode, 0) << results[0].Describe();
  const std::string plainText = results[0].out.substr(results[0].out.find("\nText\n"));
  ASSERT_NE(plainText.find("ReportLab page 4"), std::string::npos) << results[0].out;
  EXPECT_EQ(results[2].exitCode, 0) << results[2].Describe();
  EXPECT_EQ(PdfBoxDumpLines(results[2].out, false), PdfBoxDumpLines(results[1].out, false));
  EXPECT_FALSE(results[1].out.empty());

  for (size_t i = 0; i < files.size(); ++i) {
    const TFile& f = files[i];
    SCOPED_TRACE(f.cipher + " file, " + f.envelope + " envelopes");
    const RunResult* got = &results[3 + 4 * i];
    EXPECT_EQ(got[0].exitCode, 0) << got[0].Describe();
    EXPECT_EQ(got[0].out, "Permissions print print-high extract" + plainText);
    EXPECT_EQ(got[1].exitCode, 0) << got[1].Describe();
    EXPECT_EQ(got[1].out, "Permissions forms accessibility assemble" + plainText);
    const bool s4 = f.cipher == "rc4";
    const std::string expectedInfo = std::string("Filter Adobe.PubSec\nSubFilter ") +
                                     (s4 ? "adbe.pkcs7.s4" : "adbe.pkcs7.s5") + "\nV " +
                                     (s4                     ? "2"
                                      : f.cipher == "aes128" ? "4"
                                                             : "5") +
                                     "\nLength " + (f.cipher == "aes256" ? "256" : "128") + "\nCFM " +
                                     (s4                     ? "-"
                                      : f.cipher == "aes128" ? "AESV2"
                                                             : "AESV3") +
                                     "\nRecipients 2\nEnvelope 0 " + f.oid + " 1\nEnvelope 1 " + f.oid + " 2\n";
    EXPECT_EQ(got[2].out, expectedInfo) << got[2].Describe();
    EXPECT_EQ(got[3].exitCode, 1) << "a stranger opened it";

    const auto load = [&](const std::string& name) {
      return RunProgram(
          {Pdfdev(), "load", f.path, "--decrypt-cert", r.P12(name), "--decrypt-cert-password", kP12Password});
    };
    EXPECT_EQ(load("alice").exitCode, 0) << load("alice").Describe();
    const RunResult stranger = load("stranger");
    EXPECT_EQ(stranger.exitCode, 1) << stranger.Describe();
    EXPECT_NE(stranger.err.find("No decryption key found"), std::string::npos) << stranger.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, PdfBoxPeer, ::testing::ValuesIn(AllCases()), CaseName);
INSTANTIATE_TEST_SUITE_P(Ciphers, PdfdevWithPdfBox, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace tessolde
