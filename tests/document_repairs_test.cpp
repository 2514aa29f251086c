// Files that other readers open, often with a warning, though they break a rule of the
// format (tests/data/repairs/, made by tests/data/make_repair_fixtures.py): page-tree nodes
// with a missing or wrong /Type, a form whose fields loop, an /ID that is not an array of
// two strings, /O and /U without their trailing zero bytes. Each is read with the pages
// and text qpdf reads, and signed on both roads into a file that pdfsig calls valid and
// qpdf accepts; what was read by a repair is said on standard error, one line each.

#include <gtest/gtest.h>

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

constexpr const char* kP12Password = "repairs-p12";

std::string ReadBytes(const fs::path& p) {
  std::ifstream file(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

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

class DocumentRepairs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki = std::make_unique<testing::TTestPKI>();
    pki->MakeRoot("root", "Repairs Root");
    pki->MakeSigner("s", "root", "/O=Tessolde/CN=Repairs Signer", "rsa", "0x52");
    WriteBytes(pki->Path("s.p12"), pki->MakePKCS12("s", "root", kP12Password, false));
  }
  static void TearDownTestSuite() { pki.reset(); }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TESSOLDE_REQUIRE_PROGRAM("pdftotext");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
    ASSERT_NE(pki, nullptr);
  }

  static RunResult Pdfdev(std::vector<std::string> args) {
    args.insert(args.begin(), testing::BuildPath("tools/pdfdev"));
    return RunProgram(args);
  }

  static RunResult Sign(const fs::path& in, const fs::path& out, const std::string& password,
                        const std::vector<std::string>& road) {
    std::vector<std::string> args{
        "sign", in.string(), out.string(), "--cert", pki->Path("s.p12"), "--cert-password", kP12Password};
    if (!password.empty()) args.insert(args.end(), {"--password", password});
    args.insert(args.end(), road.begin(), road.end());
    return Pdfdev(args);
  }

  static std::unique_ptr<testing::TTestPKI> pki;
  TempDir dir;
};

std::unique_ptr<testing::TTestPKI> DocumentRepairs::pki;

TEST_F(DocumentRepairs, ReadAndSignedAsThePeersReadThem) {
  const struct {
    const char* file;
    const char* password;  // empty: none
    int pages;
    const char* note;  // what standard error says of the repair
  } cases[] = {
      {"pages_without_types.pdf", "", 4,
       "5 nodes of the page tree, the first object 3 0, have a missing or wrong /Type: read as a page or as a node "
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
      const RunResult signed_ = Sign(in, out, password, road);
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

// Revisions 5 and 6 keep salts at fixed places of a 48-byte /U: a shorter one has lost
// bytes that nothing gives back. It is refused, saying so, and nothing is written.
TEST_F(DocumentRepairs, AShortRevision6EntryIsRefusedClearly) {
  const fs::path plain = dir / "plain.pdf", enc = dir / "enc.pdf", in = dir / "in.pdf", out = dir / "out.pdf";
  WriteBytes(plain, testing::TextPagesPdf("Short", 1));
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
  WriteBytes(in, bytes);
  for (const auto& road :
       std::vector<std::vector<std::string>>{{"--level", "BES"}, {"--subfilter", "adbe.pkcs7.detached"}}) {
    SCOPED_TRACE(road[1]);
    const RunResult r = Sign(in, out, "", road);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("Invalid security handler information (/U holds 47 bytes; revision 6 needs 48)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace tessolde
