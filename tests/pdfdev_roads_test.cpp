// pdfdev's two signing roads, --subfilter through the engine and --level through the
// signer component, on inputs where they failed their own output or disagreed: a
// version 1 certificate, a document without pages, a number no content stream can hold.
// What is signed is judged by pdfsig and qpdf besides our own verify; what is refused
// leaves no output behind. What a repair changes beyond the signature is said on standard
// error.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

constexpr const char* kPassword = "roads-p12";

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& p) {
  std::ifstream file(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A document whose page tree has no page.
std::string NoPages() {
  return testing::MinimalPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[]/Count 0>>"});
}

const std::vector<std::string> kLevel = {"--level", "BES"};
const std::vector<std::string> kSubfilter = {"--subfilter", "adbe.pkcs7.detached"};
const std::vector<std::string> kVisible = {"--visible", "10,10,120,60", "--page", "1"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One EC signer under a root, and a version 1 certificate (no version field, no
// extensions) for the same key, made once for the suite.
class PdfdevRoads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki = std::make_unique<testing::TTestPKI>();
    pki->MakeRoot("root", "Roads Root");
    pki->MakeSigner("s", "root", "/O=Tessolde/CN=Roads Signer", "ec", "0x51");
    WriteFile(pki->Path("s.p12"), pki->MakePKCS12("s", "root", kPassword, false));
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"openssl", "req", "-new", "-key", pki->Path("s.key"), "-subj", "/CN=Version One", "-out",
              pki->Path("v1.csr")},
             {"openssl", "x509", "-req", "-in", pki->Path("v1.csr"), "-signkey", pki->Path("s.key"), "-days", "30",
              "-out", pki->Path("v1.pem")},
             {"openssl", "pkcs12", "-export", "-inkey", pki->Path("s.key"), "-in", pki->Path("v1.pem"), "-passout",
              std::string("pass:") + kPassword, "-out", pki->Path("v1.p12")}}) {
      const RunResult r = RunProgram(argv);
      ASSERT_EQ(r.exitCode, 0) << r.Describe();
    }
  }
  static void TearDownTestSuite() { pki.reset(); }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
    ASSERT_NE(pki, nullptr);
    const RunResult text = RunProgram({"openssl", "x509", "-in", pki->Path("v1.pem"), "-noout", "-text"});
    ASSERT_NE(text.out.find("Version: 1 (0x0)"), std::string::npos) << text.out;
  }

  static RunResult Sign(const fs::path& in, const fs::path& out, const std::string& cert,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv{testing::BuildPath("tools/pdfdev"),
                                  "sign",
                                  in.string(),
                                  out.string(),
                                  "--cert",
                                  pki->Path(cert + ".p12"),
                                  "--cert-password",
                                  kPassword};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  static std::unique_ptr<testing::TTestPKI> pki;
  TempDir dir;
};

std::unique_ptr<testing::TTestPKI> PdfdevRoads::pki;

// Each road signs, and its own verify agrees with pdfsig's integrity verdict.
TEST_F(PdfdevRoads, WhatIsSignedVerifiesAsPeersSee) {
  const struct {
    const char* name;
    std::string input;
    const char* cert;
    std::vector<std::string> args;
  } cases[] = {
      {"version 1 certificate, level BES", testing::TextPagesPdf("V1", 1), "v1", kLevel},
      {"version 1 certificate, level Legacy", testing::TextPagesPdf("V1", 1), "v1", {"--level", "Legacy"}},
      {"version 1 certificate, adbe.pkcs7.detached", testing::TextPagesPdf("V1", 1), "v1", kSubfilter},
      {"version 1 certificate, adbe.pkcs7.sha1",
       testing::TextPagesPdf("V1", 1),
       "v1",
       {"--subfilter", "adbe.pkcs7.sha1"}},
      // An invisible signature needs no page, on either road.
      {"no pages, level BES", NoPages(), "s", kLevel},
      {"no pages, adbe.pkcs7.detached", NoPages(), "s", kSubfilter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir / "in.pdf", out = dir / "out.pdf";
    WriteFile(in, c.input);
    fs::remove(out);
    const RunResult signed_ = Sign(in, out, c.cert, c.args);
    ASSERT_EQ(signed_.exitCode, 0) << signed_.Describe();

    const RunResult pdfsig = RunProgram({"env", "LC_ALL=C", "pdfsig", "-nocert", out.string()});
    EXPECT_NE(pdfsig.out.find("Signature Validation: Signature is Valid."), std::string::npos)
        << pdfsig.Describe() << pdfsig.out;
    const RunResult ours = RunProgram({testing::BuildPath("tools/pdfdev"), "verify", out.string()});
    EXPECT_EQ(ours.exitCode, 0) << ours.Describe() << ours.out;
    EXPECT_NE(ours.out.find("integrity valid"), std::string::npos) << ours.out;
    const RunResult check = RunProgram({"qpdf", "--check", out.string()});
    EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
  }
}

// What cannot be signed as asked is refused with a clear message on both roads, and no
// output is created.
TEST_F(PdfdevRoads, RefusedWithAClearMessageAndNoOutput) {
  const std::string onePage = testing::TextPagesPdf("Far", 1);
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"visible without pages, level BES", NoPages(), With(kLevel, kVisible),
       "No page to place the visible signature on"},
      {"visible without pages, adbe.pkcs7.detached", NoPages(), With(kSubfilter, kVisible),
       "page 1 is not in the document (0 pages)"},
      {"custom text far off, level BES", onePage, With(kLevel, With(kVisible, {"--text", "1e100,2,5,far"})),
       "Number cannot be written into the document (1e+100: beyond the range of a content-stream number)"},
      {"custom text far off, adbe.pkcs7.detached", onePage,
       With(kSubfilter, With(kVisible, {"--text", "1e100,2,5,far"})),
       "Number cannot be written into the document (1e+100: beyond the range of a content-stream number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = dir / "in.pdf", out = dir / "out.pdf";
    WriteFile(in, c.input);
    const RunResult r = Sign(in, out, "s", c.args);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.pdf"});
  }
}

// An input whose cross-reference table points nowhere: it loads only by a scan, and an
// update on top of it would still be damaged.
std::string DamagedXref() {
  std::string pdf = testing::MinimalPdf(testing::OnePageBodies());
  const size_t at = pdf.rfind("startxref\n");
  return pdf.substr(0, at) + "startxref\n9" + pdf.substr(at + 10);
}

// Where the output changes the input beyond what was asked, pdfdev says so on standard
// error, on every command and both signing roads; standard output and the exit stay as
// for sound input. A trailer /Encrypt that names no dictionary reads as no encryption and
// is left out of the trailer written, so that the output claims no encryption it lacks.
TEST_F(PdfdevRoads, WhatARepairChangesIsSaidAndNoMalformedEncryptIsPassedOn) {
  const std::string rewritten = "needed repairs; writing a full rewrite";
  const std::string encrypt = "its /Encrypt names no encryption dictionary; read as not encrypted and left out";
  const struct {
    const char* name;
    std::string input;
    std::string note;  // empty: standard error says nothing of repairs
  } inputs[] = {
      {"sound", testing::MinimalPdf(testing::OnePageBodies()), ""},
      {"damaged cross-references", DamagedXref(), rewritten},
      {"/Encrypt an empty array", testing::MinimalPdf(testing::OnePageBodies(), "/Encrypt[]"), encrypt},
      {"/Encrypt an integer", testing::MinimalPdf(testing::OnePageBodies(), "/Encrypt 7"), encrypt},
      {"/Encrypt a reference to an integer",
       testing::MinimalPdf(With(testing::OnePageBodies(), {"42"}), "/Encrypt 4 0 R"), encrypt},
  };
  const struct {
    const char* name;
    std::vector<std::string> args;  // after IN OUT; empty: append
    const char* says;               // in standard output
    bool rewrites;                  // the whole output is new
  } commands[] = {
      {"rewrite", {}, "full rewrite", true},
      {"append", {}, "", false},
      {"sign --level", kLevel, "signed", false},
      {"sign --subfilter", kSubfilter, "signed", false},
  };
  const std::string pdfdev = testing::BuildPath("tools/pdfdev");
  for (const auto& in : inputs) {
    for (const auto& c : commands) {
      SCOPED_TRACE(std::string(in.name) + ", " + c.name);
      const fs::path inPath = dir / "in.pdf", out = dir / "out.pdf";
      WriteFile(inPath, in.input);
      fs::remove(out);
      const bool signs = std::string(c.name).starts_with("sign");
      const RunResult r =
          signs ? Sign(inPath, out, "s", c.args) : RunProgram({pdfdev, c.name, inPath.string(), out.string()});
      ASSERT_EQ(r.exitCode, 0) << r.Describe();
      // One line on standard output, as ever.
      EXPECT_EQ(r.out.rfind(out.string() + ": ", 0), 0u) << r.out;
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
      // A full rewrite needs no saying where it is the command.
      const std::string note = c.rewrites && in.note == rewritten ? "" : in.note;
      if (note.empty()) {
        EXPECT_EQ(r.err.find("pdfdev:"), std::string::npos) << r.err;
      } else {
        EXPECT_NE(r.err.find("pdfdev: " + inPath.string()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
      }

      const std::string bytes = ReadBytes(out);
      // What was written: the whole file, or the update after the input's bytes.
      const bool whole = c.rewrites || in.note == rewritten;
      const std::string written = whole ? bytes : bytes.substr(std::min(bytes.size(), in.input.size()));
      if (!whole) {
        EXPECT_EQ(bytes.compare(0, in.input.size(), in.input), 0) << "an update keeps the input";
      }
      EXPECT_EQ(written.find("/Encrypt"), std::string::npos);
      const RunResult check = RunProgram({"qpdf", "--check", out.string()});
      EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
      EXPECT_NE(RunProgram({"qpdf", "--show-encryption", out.string()}).out.find("File is not encrypted"),
                std::string::npos);
      if (signs) {
        const RunResult pdfsig = RunProgram({"env", "LC_ALL=C", "pdfsig", "-nocert", out.string()});
        EXPECT_NE(pdfsig.out.find("Signature Validation: Signature is Valid."), std::string::npos) << pdfsig.out;
      }
    }
  }
}

// The peers' views of the repaired files take a while: the release build alone runs them.
#ifndef TESSOLDE_SANITIZED_BUILD
fs::path Fixture(const std::string& name) {
  return testing::SourcePath("tests/data/repairs/" + name);
}

// qpdf's arguments for a file opened with password (none when empty).
std::vector<std::string> Qpdf(const std::string& password, std::vector<std::string> args) {
  std::vector<std::string> argv{"qpdf"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

int QpdfPages(const fs::path& file, const std::string& password) {
  const RunResult r = RunProgram(Qpdf(password, {"--show-npages", file.string()}));
  return (r.exitCode == 0 || r.exitCode == 3) && !r.out.empty() ? std::atoi(r.out.c_str()) : -1;
}

// The text of every page as qpdf reads the file: pdftotext over qpdf's decrypted rewrite,
// in which qpdf writes the page tree as it repaired it.
std::string QpdfText(const fs::path& file, const std::string& password, const TempDir& dir) {
  const fs::path rewritten = dir / "qpdf-view.pdf";
  const RunResult r = RunProgram(Qpdf(password, {"--decrypt", "--qdf", file.string(), rewritten.string()}));
  if (r.exitCode != 0 && r.exitCode != 3) return "<qpdf: " + r.Describe() + ">";
  return RunProgram({"pdftotext", rewritten.string(), "-"}).out;
}

std::vector<std::string> PasswordArgs(const std::string& password) {
  return password.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--password", password};
}

RunResult Pdfdev(std::vector<std::string> args) {
  args.insert(args.begin(), testing::BuildPath("tools/pdfdev"));
  return RunProgram(args);
}

// Files that other readers open, often with a warning, though they break a rule of the
// format (tests/data/repairs/, made by tests/data/make_document_repair_fixtures.py): page-tree nodes
// with a missing or wrong /Type, a form whose fields loop, an /ID that is not an array of
// two strings, /O and /U without their trailing zero bytes. Each is read with the pages
// and text qpdf reads, and signed on both roads into a file that pdfsig calls valid and
// qpdf accepts; what was read by a repair is said on standard error, one line each. The
// peers' views take a while: the release build runs it.
TEST_F(PdfdevRoads, ReadAndSignedAsThePeersReadThem) {
  const struct {
    const char* file;
    const char* password;  // empty: none
    int pages;
    const char* note;  // what standard error says of the repair
  } cases[] = {
      {"pages_without_types.pdf", "", 4,
       "the page tree has nodes with a missing or wrong /Type (5, the first object 3 0): read as a page or as a node "
       "of pages by what they hold, and kept as they are"},
      {"fields_loop.pdf", "", 1,
       "the form's fields loop through /Kids 2 times, the first at object 5 0: read up to each loop, and kept as they "
       "are"},
      {"encrypted_id_string.pdf", "owner", 1,
       "its /ID is not an array of two strings: the password opens it with an empty ID as the first ID, and the /ID "
       "is kept as it is"},
      {"encrypted_id_numbers.pdf", "owner", 1,
       "its /ID is not an array of two strings: the password opens it with an empty ID as the first ID, and the /ID "
       "is kept as it is"},
      // The user password is empty; the owner's opens them too.
      {"short_o_u_rc4.pdf", "", 1,
       "/O and /U of its encryption dictionary hold 31 and 16 bytes, not 32: read with the missing trailing bytes as "
       "zeros, and kept as they are"},
      {"short_o_u_aes.pdf", "owner279", 1,
       "/O and /U of its encryption dictionary hold 31 and 16 bytes, not 32: read with the missing trailing bytes as "
       "zeros, and kept as they are"},
  };
  const std::vector<std::vector<std::string>> roads = {{"--level", "BES"}, {"--subfilter", "adbe.pkcs7.detached"}};
  for (const auto& c : cases) {
    const fs::path in = Fixture(c.file);
    const std::string password = c.password;
    // The peers read the input: its pages, its text, and qpdf's verdict (warnings or not).
    ASSERT_EQ(QpdfPages(in, password), c.pages) << c.file;
    const std::string text = QpdfText(in, password, dir);
    ASSERT_NE(text.find_first_not_of("\n\f "), std::string::npos) << c.file << ": " << text;
    const int inputCheck = RunProgram(Qpdf(password, {"--check", in.string()})).exitCode;
    ASSERT_TRUE(inputCheck == 0 || inputCheck == 3) << c.file;

    // We read the pages qpdf reads.
    std::vector<std::string> pagesArgs{"pages", in.string()};
    if (!password.empty()) pagesArgs.insert(pagesArgs.end(), {"--password", password});
    const RunResult pages = Pdfdev(pagesArgs);
    ASSERT_EQ(pages.exitCode, 0) << c.file << ": " << pages.Describe();
    EXPECT_EQ(pages.out.rfind("Pages: " + std::to_string(c.pages) + "\n", 0), 0u) << c.file << ": " << pages.out;

    for (const auto& road : roads) {
      SCOPED_TRACE(std::string(c.file) + " " + road[0] + " " + road[1]);
      const fs::path out = dir / "out.pdf";
      fs::remove(out);
      const RunResult signed_ = Sign(in, out, "s", With(PasswordArgs(password), road));
      ASSERT_EQ(signed_.exitCode, 0) << signed_.Describe();
      EXPECT_NE(signed_.err.find("pdfdev: " + in.string() + ": " + c.note + "\n"), std::string::npos) << signed_.err;
      // One line for the one repair.
      EXPECT_EQ(signed_.err.find("pdfdev:"), signed_.err.rfind("pdfdev:")) << signed_.err;

      std::vector<std::string> pdfsig{"env", "LC_ALL=C", "pdfsig", "-nocert"};
      if (!password.empty()) pdfsig.insert(pdfsig.end(), {"-opw", password});
      pdfsig.push_back(out.string());
      const RunResult verdict = RunProgram(pdfsig, 60);
      EXPECT_NE(verdict.out.find("Signature Validation: Signature is Valid."), std::string::npos)
          << verdict.Describe() << verdict.out;
      std::vector<std::string> verify{"verify"};
      if (!password.empty()) verify.insert(verify.end(), {"--password", password});
      verify.push_back(out.string());
      const RunResult ours = Pdfdev(verify);
      EXPECT_EQ(ours.exitCode, 0) << ours.Describe() << ours.out;
      EXPECT_NE(ours.out.find("integrity valid"), std::string::npos) << ours.out;

      // qpdf accepts it as it accepted the input, and reads the same pages and text.
      const RunResult check = RunProgram(Qpdf(password, {"--check", out.string()}));
      EXPECT_EQ(check.exitCode, inputCheck) << check.Describe() << check.out;
      EXPECT_EQ(QpdfPages(out, password), c.pages);
      EXPECT_EQ(QpdfText(out, password, dir), text);
      // The update keeps the input's bytes.
      const std::string input = ReadBytes(in);
      EXPECT_EQ(ReadBytes(out).compare(0, input.size(), input), 0);
    }
  }
}

#endif

// Revisions 5 and 6 keep salts at fixed places of a 48-byte /U: a shorter one has lost
// bytes that nothing gives back. It is refused, saying so, and nothing is written.
TEST_F(PdfdevRoads, AShortRevision6EntryIsRefusedClearly) {
  const fs::path plain = dir / "plain.pdf", enc = dir / "enc.pdf", in = dir / "in.pdf", out = dir / "out.pdf";
  WriteFile(plain, testing::TextPagesPdf("Short", 1));
  const RunResult made =
      RunProgram({"qpdf", "--static-id", "--encrypt", "", "owner", "256", "--", plain.string(), enc.string()});
  ASSERT_EQ(made.exitCode, 0) << made.Describe();
  std::string bytes = ReadBytes(enc);
  // qpdf writes /U as a hex string of 48 bytes; one byte less, the file as a writer that
  // dropped a trailing byte would leave it (the length change lies after every offset the
  // cross-references give only when /U follows them; qpdf's check below says whether it
  // still reads).
  const size_t at = bytes.find("/U <");
  ASSERT_NE(at, std::string::npos);
  const size_t end = bytes.find('>', at);
  ASSERT_EQ(end - at - 4, 96u);
  bytes.replace(end - 2, 2, "");
  WriteFile(in, bytes);
  for (const auto& road :
       std::vector<std::vector<std::string>>{{"--level", "BES"}, {"--subfilter", "adbe.pkcs7.detached"}}) {
    SCOPED_TRACE(road[1]);
    const RunResult r = Sign(in, out, "s", road);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("Invalid security handler information (/U holds 47 bytes; revision 6 needs 48)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace tessolde
