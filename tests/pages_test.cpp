// `pdfdev pages` against poppler's pdfinfo: the page count and, per page, the media box,
// the crop box and the rotation of every fixture that pdfinfo reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string text;
};

// Runs argv (never through a shell) and collects its standard output.
Output RunCommand(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  Output out;
  if (rc == 0) {
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.text.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  close(fds[0]);
  return out;
}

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
bool PageLine(const std::string& line, const std::string& label, int& page,
              std::istringstream& rest) {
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
      in >> number >> label >> p.media[0] >> p.media[1] >> p.media[2] >> p.media[3] >> label >>
          p.crop[0] >> p.crop[1] >> p.crop[2] >> p.crop[3] >> label >> p.rotate;
      result.pages.push_back(p);
    }
  }
  return result;
}

int PdfinfoPageCount(const std::string& file) {
  const Output out = RunCommand({"pdfinfo", file});
  if (out.status != 0) return -1;
  const size_t at = out.text.find("\nPages:");
  if (at == std::string::npos) return -1;
  return std::atoi(out.text.c_str() + at + 7);
}

std::string Pdfdev() {
  const char* build = std::getenv("TESSOLDE_BUILD_DIR");
  return std::string(build ? build : "build") + "/tools/pdfdev";
}

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  const fs::path data = fs::path(TESSOLDE_SOURCE_DIR) / "tests" / "data";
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
    const Output ours = RunCommand({Pdfdev(), "pages", file});
    if (ExpectedToFail(file)) {
      // Crafted loops and a broken linearization header: a clean error, never a hang.
      EXPECT_EQ(ours.status, 1) << ours.text;
      continue;
    }
    const int count = PdfinfoPageCount(file);
    if (count <= 0) continue;  // pdfinfo cannot read it: no verdict to compare with
    if (ours.status != 0) {
      ADD_FAILURE() << "pdfdev pages failed";
      continue;
    }
    const Pages mine = ParsePdfdev(ours.text);
    const Output info =
        RunCommand({"pdfinfo", "-f", "1", "-l", std::to_string(count), "-box", file});
    ASSERT_EQ(info.status, 0);
    const Pages theirs = ParsePdfinfo(info.text, count);
    EXPECT_EQ(mine.count, count);
    if (mine.pages.size() != static_cast<size_t>(count)) {
      ADD_FAILURE() << mine.pages.size() << " pages listed";
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const std::string what = "page " + std::to_string(i + 1);
      ExpectBox(mine.pages[static_cast<size_t>(i)].media,
                theirs.pages[static_cast<size_t>(i)].media, what + " MediaBox");
      ExpectBox(mine.pages[static_cast<size_t>(i)].crop, theirs.pages[static_cast<size_t>(i)].crop,
                what + " CropBox");
      EXPECT_EQ(mine.pages[static_cast<size_t>(i)].rotate,
                theirs.pages[static_cast<size_t>(i)].rotate)
          << what;
    }
    ++compared;
  }
  EXPECT_GT(compared, 0);
}

}  // namespace
