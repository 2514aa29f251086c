// What pdfdev does with a file whose objects are damaged: an object that cannot be read
// is written as null, a damaged one is read passing over the damage, both with a warning;
// but a rewrite that would lose pages or the encryption dictionary is refused, with a
// clear error and no output. qpdf gives the verdict on what is written.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

int QpdfPages(const std::string& path) {
  const testing::RunResult r = testing::RunProgram({"qpdf", "--show-npages", path});
  if ((r.exitCode != 0 && r.exitCode != 3) || r.out.empty()) return -1;
  return std::atoi(r.out.c_str());
}

TEST(PdfdevDamage, RepairsWhatItCanAndRefusesToLosePages) {
  if (!testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";
  const std::string catalog = "<</Type/Catalog/Pages 2 0 R>>";
  const std::string pages = "<</Type/Pages/Kids[3 0 R]/Count 1>>";
  const std::string page = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>";
  const std::string unreadable = "5\nstream\nab\nendstream";  // a stream after no dictionary
  struct Row {
    const char* what;
    std::vector<std::string> bodies;
    std::string trailerExtra;
    int exitCode;
    const char* says;  // in standard error
  } rows[] = {
      {"an unreadable object outside the page tree",
       {catalog, pages, page, unreadable},
       "/Info 4 0 R",
       0,
       "object 4 0 written as null"},
      {"a damaged page, read passing over the damage",
       {catalog, pages, "<</Type/Page/Parent 2 0 R ``/MediaBox[0 0 612 792]>>"},
       "",
       0,
       "object 3 0 is damaged"},
      {"an unreadable page", {catalog, pages, unreadable}, "", 1, "object 3 0 of the page tree cannot be read"},
      {"kids that lose their page", {catalog, "<</Type/Pages/Kids[(3) R]/Count 1>>", page}, "", 1, "0 of its 1 pages"},
      {"a root of the page tree without kids",
       {catalog, "<</Type/Pa<es/Kids[3 0 R]/Count 1>>", page},
       "",
       1,
       "root of the page tree is damaged"},
      {"a damaged encryption dictionary",
       {catalog, pages, page, "<</Filter/Standard/V 1 ]/R 2>>"},
       "/Encrypt 4 0 R",
       1,
       "Invalid security handler information"},
  };
  const std::string pdfdev = testing::BuildPath("tools/pdfdev");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const testing::TempFile in(".pdf", testing::MinimalPdf(r.bodies, r.trailerExtra));
    const testing::TempFile out(".pdf");
    fs::remove(out.Path());
    const testing::RunResult run = testing::RunProgram({pdfdev, "rewrite", in.Path(), out.Path()});
    EXPECT_EQ(run.exitCode, r.exitCode) << run.Describe();
    EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
    if (r.exitCode == 0) {
      EXPECT_EQ(QpdfPages(out.Path()), 1);
    } else {
      EXPECT_FALSE(fs::exists(out.Path())) << "a refused rewrite writes nothing";
    }
  }
}

}  // namespace
}  // namespace tessolde
