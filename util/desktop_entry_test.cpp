/*
 * Runs the desktop entry code against a temporary HOME, so the real user's applications folder is
 * left alone. The tests check the text by substring, hand it to desktop-file-validate as an
 * independent judge of the format, and look at what update-desktop-database leaves in the folder.
 * With XDG_DATA_HOME unset, the code under test falls back to .local/share below that HOME.
 */
#include "util/desktop_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// A file that cannot be opened gives an empty string, so a missing entry shows up as a failed
// substring check.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test HOME whose data folder holds the entry.
class DesktopEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      // The value is copied because the setenv and unsetenv calls below may invalidate what getenv
      // returned.
      FOld.emplace_back(name, old ? old : "");
    }
    ::setenv("HOME", home.Path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    for (const auto& [name, value] : FOld) ::setenv(name, value.c_str(), 1);
  }
  fs::path Applications() const { return home.Path() / ".local" / "share" / "applications"; }

  testing::TempDir home;
  std::vector<std::pair<const char*, std::string>> FOld;
};

TEST_F(DesktopEntry, OfferedForPdfFilesAndValid) {
  TESSOLDE_REQUIRE_PROGRAM("desktop-file-validate");
  TESSOLDE_REQUIRE_PROGRAM("update-desktop-database");
  const std::string exe = "/opt/my apps/tessolde";
  registrarApliacionMenuContextual("Corvell", "Firmar PDF", exe);
  registrarApliacionMenuContextual("Corvell", "Firmar PDF", exe);  // again: still one entry
  const fs::path entry = Applications() / "tessolde-corvell.desktop";
  const std::string text = ReadAll(entry);
  EXPECT_THAT(text, HasSubstr("\nName=Firmar PDF\n"));
  EXPECT_THAT(text, HasSubstr("\nExec=\"/opt/my apps/tessolde\" %F\n"));
  EXPECT_THAT(text, HasSubstr("\nMimeType=application/pdf;\n"));
  const auto validate = testing::RunProgram({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validate.exitCode, 0) << validate.out << validate.err;
  EXPECT_EQ(validate.out + validate.err, "");
  // Listed for application/pdf once, and never made the default opener.
  const std::string cache = ReadAll(Applications() / "mimeinfo.cache");
  EXPECT_THAT(cache, HasSubstr("application/pdf=tessolde-corvell.desktop;"));
  // Equal first and last positions mean a single occurrence. They would also be equal if the name
  // were absent, which the check before this one rules out.
  EXPECT_EQ(cache.find("tessolde-corvell.desktop"), cache.rfind("tessolde-corvell.desktop"));
  for (const fs::path& p : {home.Path() / ".config" / "mimeapps.list", Applications() / "mimeapps.list",
                            home.Path() / ".local" / "share" / "applications" / "defaults.list"})
    EXPECT_FALSE(fs::exists(p)) << p;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Applications())) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, hence the sort. Comparing the whole list also shows
  // that no temporary file from the write is left behind.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mimeinfo.cache", "tessolde-corvell.desktop"}));
}

TEST_F(DesktopEntry, ExecQuotesWhatTheShellWouldRead) {
  TESSOLDE_REQUIRE_PROGRAM("desktop-file-validate");
  // The expected lines are raw strings, exactly as they stand in the file after both escaping
  // layers. A single backslash in the path becomes two by quoting and four as a string value; a $
  // gets one backslash, which is then doubled.
  const struct {
    std::string exe, exec;
  } cases[] = {
      {"/usr/bin/tessolde", R"(Exec="/usr/bin/tessolde" %F)"},
      {"/x/a\"b", R"(Exec="/x/a\\"b" %F)"},
      {"/x/$HOME`id`", R"(Exec="/x/\\$HOME\\`id\\`" %F)"},
      {"/x/back\\slash", R"(Exec="/x/back\\\\slash" %F)"},
      {"/x/100%", R"(Exec="/x/100%%" %F)"},
  };
  const fs::path file = home.Path() / "check.desktop";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string text = TextoEntradaEscritorio("Firmar PDF", c.exe);
    EXPECT_THAT(text, HasSubstr("\n" + c.exec + "\n"));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the validator reads it.
    std::ofstream(file) << text;
    const auto validate = testing::RunProgram({"desktop-file-validate", file.string()});
    EXPECT_EQ(validate.exitCode, 0) << validate.out << validate.err;
  }
  EXPECT_THROW(TextoEntradaEscritorio("Firmar PDF", "/x/new\nline"), EElException);
  EXPECT_THROW(TextoEntradaEscritorio("Firmar PDF", "relative/tessolde"), EElException);
  EXPECT_THROW(RutaEntradaEscritorio("../evil"), EElException);
}

TEST_F(DesktopEntry, AFailureToWriteIsReported) {
  fs::create_directories(home.Path() / ".local" / "share");
  // An ordinary file in the folder's place blocks the write even when the tests run as root, whom
  // permission bits would not stop.
  std::ofstream(Applications()) << "a file where the folder should be";
  EXPECT_THROW(registrarApliacionMenuContextual("Corvell", "Firmar PDF", "/usr/bin/tessolde"), EElException);
}

}  // namespace
}  // namespace tessolde
