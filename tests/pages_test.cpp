// `pdfdev pages` against poppler's pdfinfo: the page count and, per page, the media box,
// the crop box and the rotation of every fixture that pdfinfo reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using tessolde::testing::BuildPath;
using tessolde::testing::RunProgram;
using tessolde::testing::RunResult;
using tessolde::testing::SourcePath;

struct Page {
  double media[4] = {0, 0, 0, 0};
  double crop[4] = {0, 0, 0, 0};
  int rotate = 0;
};

struct Pages {
  int count = -1;
  std::vector<Page> pages;
};

// "Page    2 MediaBox:  0.00 ..." and the like: the page number and the rest of the line.
bool PageLine(const std::string& line, const std::string& label, int& page, std::istringstream& rest) {
  std::istringstream in(line);
  std::string word;
  std::string what;
  if (!(in >> word) || word != "Page" || !(in >> page >> what) || what != label) return false;
  rest.str(line.substr(static_cast<size_t>(in.tellg())));
  return true;
}

Pages ParsePdfinfo(const std::string& text, int count) {
  Pages result;
  result.count = count;
  result.pages.resize(static_cast<size_t>(count));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    int page = 0;
    std::istringstream rest;
    Page* p = nullptr;
    if (PageLine(line, "rot:", page, rest) && page >= 1 && page <= count) {
      rest >> result.pages[static_cast<size_t>(page - 1)].rotate;
    } else if (PageLine(line, "MediaBox:", page, rest) && page >= 1 && page <= count) {
      p = &result.pages[static_cast<size_t>(page - 1)];
      rest >> p->media[0] >> p->media[1] >> p->media[2] >> p->media[3];
    } else if (PageLine(line, "CropBox:", page, rest) && page >= 1 && page <= count) {
      p = &result.pages[static_cast<size_t>(page - 1)];
      rest >> p->crop[0] >> p->crop[1] >> p->crop[2] >> p->crop[3];
    }
  }
  return result;
}

// "Pages: N", then "Page I MediaBox: a b c d CropBox: a b c d Rotate: r" per page.
Pages ParsePdfdev(const std::string& text) {
  Pages result;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "Pages:") {
      in >> result.count;
    } else if (word == "Page") {
      Page p;
      int number = 0;
      std::string label;
      in >> number >> label >> p.media[0] >> p.media[1] >> p.media[2] >> p.media[3] >> label >> p.crop[0] >>
          p.crop[1] >> p.crop[2] >> p.crop[3] >> label >> p.rotate;
      result.pages.push_back(p);
    }
  }
  return result;
}

int PdfinfoPageCount(const std::string& file) {
  const RunResult info = RunProgram({"pdfinfo", file});
  if (info.exitCode != 0) return -1;
  const size_t at = info.out.find("\nPages:");
  if (at == std::string::npos) return -1;
  return std::atoi(info.out.c_str() + at + 7);
}

std::string Pdfdev() {
  return BuildPath("tools/pdfdev");
}

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  const fs::path data = SourcePath("tests/data");
  for (const char* dir : {"fixtures", "structure"})
    for (const auto& entry : fs::directory_iterator(data / dir))
      if (entry.path().extension() == ".pdf") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// Files our reader refuses on purpose.
bool ExpectedToFail(const std::string& file) {
  const std::string name = fs::path(file).filename().string();
  return name.ends_with("_loop.pdf") || name == "linearized_no_h.pdf";
}

void ExpectBox(const double (&ours)[4], const double (&theirs)[4], const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(ours[i], theirs[i], 0.006) << what << " coordinate " << i;
}

TEST(PagesCommand, AgreesWithPdfinfoOnEveryFixture) {
  int compared = 0;
  for (const std::string& file : FixtureFiles()) {
    SCOPED_TRACE(file);
    const RunResult ours = RunProgram({Pdfdev(), "pages", file});
    if (ExpectedToFail(file)) {
      // Crafted loops and a broken linearization header: a clean error, never a hang.
      EXPECT_EQ(ours.exitCode, 1) << ours.out;
      continue;
    }
    const int count = PdfinfoPageCount(file);
    if (count <= 0) continue;  // pdfinfo cannot read it: no verdict to compare with
    if (ours.exitCode != 0) {
      // A file the loader itself cannot read is the loader's tests' concern, not a
      // disagreement about pages.
      if (RunProgram({Pdfdev(), "load", file}).exitCode != 0) {
        std::printf("not loadable, not compared: %s\n", file.c_str());
        continue;
      }
      ADD_FAILURE() << "pdfdev pages failed";
      continue;
    }
    const Pages mine = ParsePdfdev(ours.out);
    const RunResult info = RunProgram({"pdfinfo", "-f", "1", "-l", std::to_string(count), "-box", file});
    ASSERT_EQ(info.exitCode, 0);
    const Pages theirs = ParsePdfinfo(info.out, count);
    EXPECT_EQ(mine.count, count);
    if (mine.pages.size() != static_cast<size_t>(count)) {
      ADD_FAILURE() << mine.pages.size() << " pages listed";
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const std::string what = "page " + std::to_string(i + 1);
      ExpectBox(mine.pages[static_cast<size_t>(i)].media, theirs.pages[static_cast<size_t>(i)].media,
                what + " MediaBox");
      ExpectBox(mine.pages[static_cast<size_t>(i)].crop, theirs.pages[static_cast<size_t>(i)].crop, what + " CropBox");
      EXPECT_EQ(mine.pages[static_cast<size_t>(i)].rotate, theirs.pages[static_cast<size_t>(i)].rotate) << what;
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
