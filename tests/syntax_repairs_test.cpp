// Files other readers open although their syntax is damaged or unusual (a trailer that does
// not parse or is gone, /Fl, the TIFF predictor, a bare word in a stream dictionary, a
// stray word before "stream", an entry into an object that is no object stream, encrypted
// files that need repairs): `pdfdev rewrite` reads each, names every repair on standard
// error, and writes a copy with the pages and text the peers read. The fixtures are
// tests/data/fixtures/ (tests/data/make_repair_fixtures.py); signing them is the fixture
// matrix of signing_e2e_test.cpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;

// Pages a peer counts: qpdf after its own recovery, or mutool where qpdf finds no trailer
// or no catalog at all; -1 when it reads nothing.
int PeerPages(const std::string& peer, const std::string& pdf) {
  if (peer == "qpdf") {
    const RunResult r = RunProgram({"qpdf", "--show-npages", pdf});
    return (r.exitCode == 0 || r.exitCode == 3) && !r.out.empty() ? std::atoi(r.out.c_str()) : -1;
  }
  const RunResult r = RunProgram({"mutool", "info", pdf});
  const size_t at = r.out.find("Pages: ");
  return r.exitCode == 0 && at != std::string::npos ? std::atoi(r.out.c_str() + at + 7) : -1;
}

std::string Text(const std::string& pdf) {
  return RunProgram({"pdftotext", "-q", "-enc", "UTF-8", pdf, "-"}).out;
}

struct RepairCase {
  const char* file;
  const char* peer;  // whose page count the copy must match; empty: the count below
  int pages;
  const char* text;  // on the last page of the copy
  const char* says;  // a warning on standard error naming the repair; empty: none is due
};

const RepairCase kCases[] = {
    {"damaged_trailer_stray_tokens.pdf", "qpdf", 2, "stray page 2",
     "the trailer at offset 876 is damaged; read passing over what cannot be read, and the cross-references rebuilt"},
    // qpdf 11 finds no trailer here; mutool reads the salvaged one as we do.
    {"damaged_trailer_unparsable.pdf", "mutool", 2, "unparsable page 2", "the trailer at offset 886 is damaged"},
    // No peer reads the newest catalog (mutool takes the first, of one page): the last
    // catalog and the last document information serve.
    {"damaged_no_trailer_catalog_scan.pdf", "", 2, "catalog scan page 2",
     "no trailer survives; the last catalog of the file, object 1 0, serves, with the last document information, "
     "object 8 0"},
    {"damaged_filter_abbreviated.pdf", "qpdf", 2, "abbreviated filter page 2", ""},
    {"hand_tiff_predictor.pdf", "qpdf", 2, "tiff predictor page 2", ""},
    {"damaged_stream_dict_unknown_token.pdf", "qpdf", 2, "unknown token page 1",
     "the word \"hand\" at offset 387 is no PDF token; read as a string"},
    {"damaged_stream_keyword_displaced.pdf", "qpdf", 2, "displaced keyword page 2",
     "the keyword \"stream\" at offset 382 follows stray words after its dictionary"},
    {"damaged_stream_keyword_displaced.pdf", "qpdf", 2, "displaced keyword page 1",
     "the stream whose data start at offset 496 has a /Length that is no integer"},
    // qpdf finds no catalog (the entry's "object stream" is a page's contents); poppler
    // reads the two pages, as we do.
    {"damaged_objstm_wrong_type.pdf", "", 2, "wrong object stream page 2",
     "object 5 0 is named as an object stream but is none"},
    {"damaged_encrypted_junk_before_header.pdf", "qpdf", 3, "Ghostscript page three", ""},
    {"damaged_encrypted_no_xref_table.pdf", "qpdf", 3, "Ghostscript page three", ""},
};

class SyntaxRepairs : public ::testing::TestWithParam<RepairCase> {};

TEST_P(SyntaxRepairs, ReadRepairedAndSaid) {
  const RepairCase& c = GetParam();
  for (const char* peer : {"qpdf", "mutool", "pdftotext"}) {
    if (!testing::HaveProgram(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  const std::string in = testing::SourcePath(std::string("tests/data/fixtures/") + c.file);
  if (*c.peer) {
    ASSERT_EQ(PeerPages(c.peer, in), c.pages) << c.peer << " reads " << c.file << " otherwise";
  }

  const testing::TempFile out(".pdf");
  const RunResult rewrite = RunProgram({testing::BuildPath("tools/pdfdev"), "rewrite", in, out.Path()});
  ASSERT_EQ(rewrite.exitCode, 0) << rewrite.Describe();
  if (*c.says) {
    EXPECT_NE(rewrite.err.find("pdfdev: " + in + ": " + c.says), std::string::npos) << rewrite.err;
  }
  const RunResult check = RunProgram({"qpdf", "--check", out.Path()});
  EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
  EXPECT_EQ(PeerPages("qpdf", out.Path()), c.pages);
  EXPECT_NE(Text(out.Path()).find(c.text), std::string::npos) << Text(out.Path());
}

std::string CaseName(const ::testing::TestParamInfo<RepairCase>& info) {
  std::string name = fs::path(info.param.file).stem().string() + "_" + std::to_string(info.index);
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SyntaxRepairs, ::testing::ValuesIn(kCases), CaseName);

// Signing keeps naming the repairs: the signer's run reports what loading its input
// repaired, and pdfdev says so, one line each.
TEST(SyntaxRepairs, SigningNamesTheRepairs) {
  for (const char* peer : {"openssl", "pdfsig"}) {
    if (!testing::HaveProgram(peer)) GTEST_SKIP() << peer << " is not installed";
  }
  const testing::TempDir tmp;
  const std::string key = (tmp / "signer.pem").string();
  const RunResult made = RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                     key, "-subj", "/CN=Repairs", "-days", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.Describe();
  const std::string in = testing::SourcePath("tests/data/fixtures/damaged_trailer_unparsable.pdf");
  const std::string out = (tmp / "signed.pdf").string();
  const RunResult sign =
      RunProgram({testing::BuildPath("tools/pdfdev"), "sign", in, out, "--cert", key, "--level", "BES"});
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
  EXPECT_NE(sign.err.find("pdfdev: " + in + ": the trailer at offset 886 is damaged"), std::string::npos) << sign.err;
  EXPECT_NE(sign.err.find("needed repairs; writing a full rewrite"), std::string::npos) << sign.err;
  const RunResult pdfsig = RunProgram({"pdfsig", out});
  EXPECT_NE(pdfsig.out.find("Signature is Valid."), std::string::npos) << pdfsig.out;
}

}  // namespace
}  // namespace tessolde
