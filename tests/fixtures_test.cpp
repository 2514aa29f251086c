// End-to-end checks of loading and saving over PDF files from other producers and
// damaged copies of them (tests/data/fixtures/, made by tests/data/make_fixtures.sh).
// Every verdict on our output comes from qpdf, not from our own reader.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

// What loading must do with a fixture.
enum class LoadExpect {
  kLoads,
  kFails,  // nothing can be recovered: a clear error and a non-zero exit
};

// Where the expected page count of our output comes from.
enum class PagesFrom {
  kQpdf,  // qpdf --show-npages of the input (after qpdf's own recovery when damaged)
  kSkip,  // qpdf cannot count the input's pages; see the reason
};

// What `pdfdev append` may produce.
enum class AppendExpect {
  kIncremental,  // the input's exact bytes, then the update
  kFullRewrite,  // the input cannot take a valid update: a rewrite is accepted
};

// Whether the new /Producer must read back as written.
enum class ProducerCheck {
  kReadable,
  kSkip,  // see the reason
};

struct FixtureCase {
  const char* file;
  LoadExpect load;
  PagesFrom pages;
  AppendExpect append;
  bool samePages;  // poppler sees the same text, page sizes and rotations as in the input
  ProducerCheck producer;
  const char* reason;  // why a case departs from load + qpdf pages + incremental
};

constexpr auto L = LoadExpect::kLoads;
constexpr auto F = LoadExpect::kFails;
constexpr auto Q = PagesFrom::kQpdf;
constexpr auto S = PagesFrom::kSkip;
constexpr auto I = AppendExpect::kIncremental;
constexpr auto R = AppendExpect::kFullRewrite;
constexpr auto P = ProducerCheck::kReadable;

const FixtureCase kFixtures[] = {
    // Producers.
    {"gs_ps2pdf.pdf", L, Q, I, true, P, ""},
    {"gs_pdfwrite_17.pdf", L, Q, I, true, P, ""},
    {"pdflatex.pdf", L, Q, I, true, P, "object streams and a cross-reference stream"},
    {"reportlab.pdf", L, Q, I, true, P, ""},
    {"pdftk_cat.pdf", L, Q, I, true, P, ""},
    {"pdftk_burst_page2.pdf", L, Q, I, true, P, ""},
    {"qpdf_classic.pdf", L, Q, I, true, P, ""},
    {"qpdf_objstm.pdf", L, Q, I, true, P, ""},
    {"qpdf_linearized.pdf", L, Q, I, true, P, ""},
    {"qpdf_linearized_objstm.pdf", L, Q, I, true, P, ""},
    {"qpdf_qdf.pdf", L, Q, I, true, P, ""},
    {"qpdf_rotated_pages.pdf", L, Q, I, true, P, ""},
    {"qpdf_merged.pdf", L, Q, I, true, P, ""},
    // Empty user password: opened without one; append encrypts its new /Producer.
    {"qpdf_encrypted_rc4.pdf", L, Q, I, true, P, ""},
    {"qpdf_encrypted_aes256.pdf", L, Q, I, true, P, ""},
    {"qpdf_encrypted_objstm.pdf", L, Q, I, true, P, "objects in encrypted object streams"},
    // Hand-built structures.
    {"hand_hybrid_xrefstm.pdf", L, Q, I, true, P, "two pages live only in the stream that /XRefStm names"},
    {"hand_incremental.pdf", L, Q, I, true, P, "the newer revision adds a page"},
    {"hand_incremental_xref_streams.pdf", L, Q, I, true, P, ""},
    {"hand_inherited_page_attrs.pdf", L, Q, I, true, P, ""},
    {"hand_deep_page_tree.pdf", L, Q, I, true, P, "32 levels of /Pages"},
    // Damaged copies: an update on top of broken cross-references cannot be valid,
    // so the writer may rewrite them in full.
    {"damaged_cr_only_line_ends.pdf", L, Q, R, true, P, "stream keyword followed by CR alone"},
    {"damaged_garbage_before_header.pdf", L, Q, R, true, P, "text before %PDF-"},
    {"damaged_incremental_truncated.pdf", L, Q, R, true, P, "only the first revision survives; the second is cut"},
    {"damaged_linearized_main_xref_lost.pdf", L, Q, R, true, P, ""},
    {"damaged_no_eof_marker.pdf", L, Q, R, true, P, ""},
    {"damaged_no_xref_table.pdf", L, Q, R, true, P, ""},
    {"damaged_truncated_tail.pdf", L, Q, R, true, P, "no startxref and no %%EOF"},
    {"damaged_wrong_startxref.pdf", L, Q, R, true, P, ""},
    {"damaged_wrong_xref_offsets.pdf", L, Q, R, true, P, ""},
    // Repairs of the syntax: every one of these is read, and its copy written sound.
    {"damaged_trailer_stray_tokens.pdf", L, Q, R, true, P, "a bare word among the trailer's keys"},
    {"damaged_trailer_unparsable.pdf", L, S, R, true, P,
     "the trailer does not parse; qpdf 11 finds no trailer, poppler and mutool read it"},
    {"damaged_no_trailer_catalog_scan.pdf", L, S, R, false, P,
     "no trailer at all: the last catalog serves; qpdf and poppler read nothing"},
    {"damaged_filter_abbreviated.pdf", L, Q, I, true, P, "/Fl on the object and cross-reference streams"},
    {"hand_tiff_predictor.pdf", L, Q, I, true, P, "the TIFF predictor on the object and cross-reference streams"},
    {"damaged_stream_dict_unknown_token.pdf", L, Q, R, true, P, "a bare word as a value in a stream dictionary"},
    {"damaged_stream_keyword_displaced.pdf", L, Q, R, false, P,
     "a stray word before \"stream\", and a /Length that is no integer; poppler shows no text of the first page"},
    {"damaged_objstm_wrong_type.pdf", L, S, R, true, P,
     "a cross-reference stream puts the catalog in a content stream; qpdf finds no catalog"},
    {"damaged_encrypted_junk_before_header.pdf", L, Q, R, true, P, "encrypted, with text before %PDF-"},
    {"damaged_encrypted_no_xref_table.pdf", L, Q, R, true, P, "encrypted, without its cross-reference table"},
    {"damaged_truncated_two_thirds.pdf", L, S, R, false, P,
     "no trailer survives the cut: the catalog a scan finds serves (mutool reads the same three pages, qpdf "
     "finds no trailer)"},
    {"damaged_objstm_corrupt.pdf", F, S, R, false, P,
     "the object stream holding the catalog and the page tree does not inflate"},
    {"damaged_objstm_no_xref_stream.pdf", F, S, R, false, P,
     "the cross-reference stream held the only trailer, and the objects inside the "
     "object streams cannot be found by a scan"},
};

// ---------------------------------------------------------------- processes

using testing::RunResult;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path BuildDir() {
  if (const char* d = std::getenv("TESSOLDE_BUILD_DIR"); d && *d) return d;
  // Run by hand: the test program sits in <build>/tests/.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

fs::path FixtureDir() {
  return fs::path(TESSOLDE_SOURCE_DIR) / "tests/data/fixtures";
}

// ---------------------------------------------------------------- qpdf's verdicts

// qpdf --check exits 0 for a clean file, 3 for warnings, 2 for errors.
void ExpectQpdfClean(const fs::path& pdf, const char* what) {
  const RunResult r = testing::RunProgram({"qpdf", "--check", pdf.string()});
  EXPECT_TRUE(r.exitCode == 0) << what << ": qpdf --check is not clean (" << r.Describe() << ")\n"
                               << r.out.substr(0, 3000);
}

// Page count after qpdf's own recovery; -1 when qpdf cannot count (exit 2).
int QpdfPages(const fs::path& pdf) {
  const RunResult r = testing::RunProgram({"qpdf", "--show-npages", pdf.string()});
  if ((r.exitCode != 0 && r.exitCode != 3) || r.out.empty()) return -1;
  return std::atoi(r.out.c_str());
}

// What poppler shows of the pages: their text, then each page's size and rotation.
std::string PagesAsPopplerSees(const fs::path& pdf) {
  const RunResult text = testing::RunProgram({"pdftotext", "-q", "-enc", "UTF-8", pdf.string(), "-"});
  if (text.exitCode != 0) return "<pdftotext failed: " + text.Describe() + ">";
  const RunResult info = testing::RunProgram({"pdfinfo", "-f", "1", "-l", "100000", pdf.string()});
  if (info.exitCode != 0) return "<pdfinfo failed: " + info.Describe() + ">";
  std::string geometry;
  std::istringstream lines(info.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Page ", 0) == 0 &&
        (line.find(" size:") != std::string::npos || line.find(" rot:") != std::string::npos)) {
      geometry += line + "\n";
    }
  }
  return text.out + geometry;
}

std::string Producer(const fs::path& pdf) {
  return testing::PdfinfoValue(testing::RunProgram({"pdfinfo", "-enc", "UTF-8", pdf.string()}), "Producer");
}

// ---------------------------------------------------------------- the test

class FixtureTest : public ::testing::TestWithParam<FixtureCase> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessolde-fixture-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    pdfdev_ = BuildDir() / "tools" / "pdfdev";
    ASSERT_TRUE(fs::exists(pdfdev_)) << "pdfdev not built at " << pdfdev_;
    input_ = FixtureDir() / GetParam().file;
    ASSERT_TRUE(fs::exists(input_)) << input_;
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }

  RunResult Pdfdev(const std::vector<std::string>& args) {
    std::vector<std::string> argv{pdfdev_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing::RunProgram(argv);
  }

  int ExpectedPages() {
    if (GetParam().pages == PagesFrom::kSkip) return -1;
    const int n = QpdfPages(input_);
    EXPECT_GE(n, 0) << "qpdf cannot count the pages of " << input_;
    return n;
  }

  void CheckOutput(const fs::path& out, const char* what, int pages) {
    ExpectQpdfClean(out, what);
    if (pages >= 0) {
      EXPECT_EQ(QpdfPages(out), pages) << what << ": page count";
    }
    if (GetParam().samePages) {
      EXPECT_EQ(PagesAsPopplerSees(out), PagesAsPopplerSees(input_)) << what << ": text, size or rotation of the pages";
    }
  }

  fs::path tmp_, pdfdev_, input_;
};

TEST_P(FixtureTest, LoadRewriteAppend) {
  const FixtureCase& c = GetParam();
  SCOPED_TRACE(std::string(c.file) + (*c.reason ? std::string(" (") + c.reason + ")" : ""));

  const RunResult load = Pdfdev({"load", input_.string()});
  ASSERT_GE(load.exitCode, 0) << "pdfdev load: " << load.Describe();
  if (c.load != LoadExpect::kLoads) {
    // A clear error message, a non-zero exit, no crash.
    EXPECT_NE(load.exitCode, 0) << "expected a load failure; output: " << load.out;
    EXPECT_FALSE(load.err.empty()) << "a failure must say why on stderr";
    const RunResult rewrite = Pdfdev({"rewrite", input_.string(), (tmp_ / "w.pdf").string()});
    EXPECT_GT(rewrite.exitCode, 0) << "rewrite: " << rewrite.Describe();
    return;
  }
  ASSERT_EQ(load.exitCode, 0) << "pdfdev load: " << load.Describe();
  EXPECT_GT(std::atoi(load.out.c_str()), 0) << "object count: " << load.out;

  const int pages = ExpectedPages();

  const fs::path rewritten = tmp_ / "rewrite.pdf";
  const RunResult rewrite = Pdfdev({"rewrite", input_.string(), rewritten.string()});
  ASSERT_EQ(rewrite.exitCode, 0) << "pdfdev rewrite: " << rewrite.Describe();
  CheckOutput(rewritten, "rewrite", pages);

  const fs::path appended = tmp_ / "append.pdf";
  const RunResult append = Pdfdev({"append", input_.string(), appended.string()});
  ASSERT_EQ(append.exitCode, 0) << "pdfdev append: " << append.Describe();
  const std::string before = ReadFile(input_);
  const std::string after = ReadFile(appended);
  const bool keepsInput = after.size() > before.size() && after.compare(0, before.size(), before) == 0;
  if (c.append == AppendExpect::kIncremental) {
    EXPECT_TRUE(keepsInput) << "append must keep the input's bytes as they are";
  }
  CheckOutput(appended, "append", pages);
  if (c.producer == ProducerCheck::kReadable) {
    EXPECT_EQ(Producer(appended), "Tessolde pdfdev") << "the change append makes";
  }
}

// Names the fixture when gtest prints a failing parameter.
void PrintTo(const FixtureCase& c, std::ostream* os) {
  *os << c.file;
}

std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
  std::string name = fs::path(info.param.file).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest, ::testing::ValuesIn(kFixtures), CaseName);

// Every checked-in fixture has an entry in the table, and every entry a file.
TEST(FixtureTable, MatchesTheFixtureFolder) {
  std::set<std::string> onDisk, listed;
  for (const auto& e : fs::directory_iterator(FixtureDir())) {
    if (e.path().extension() == ".pdf") onDisk.insert(e.path().filename().string());
  }
  for (const auto& c : kFixtures) EXPECT_TRUE(listed.insert(c.file).second) << "twice: " << c.file;
  EXPECT_EQ(onDisk, listed);
}

}  // namespace
}  // namespace tessolde
