// The user's folders as the environment and the account name them.

#include "platform/user_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

// The variables these folders come from, put back as they were when the test ends.
class UserDirs : public ::testing::Test {
 protected:
  // An optional keeps an unset variable apart from one set to an empty string, so that TearDown
  // can restore either state exactly.
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"}) {
      const char* old = std::getenv(name);
      FOld.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : FOld) Set(name, value);
  }
  // No value removes the variable, while "" sets it to empty. The cases below need both, since the
  // folders must fall back in the same way for each.
  static void Set(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  // The account's own home, what an unset or empty HOME falls back to.
  static std::string AccountHome() {
    // Looks the account up by effective user id, as CurrentAccount does, and ends at "/" as
    // HomeDir does, so the expectation holds on a machine without an entry for the user.
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
  }

  // The names are string literals, so the stored pointers stay valid until TearDown.
  std::vector<std::pair<const char*, std::optional<std::string>>> FOld;
};

TEST_F(UserDirs, HomeAndXdgBaseFolders) {
  struct Case {
    std::optional<std::string> home;
    std::optional<std::string> configHome;
    std::string expectedHome;  // "" for the account's home
    std::string expectedConfig;
  };
  const std::string account = AccountHome();
  const Case cases[] = {
      {"/h/ana", std::nullopt, "/h/ana", "/h/ana/.config"},
      {"/h/ana", "/etc/xdg-ana", "/h/ana", "/etc/xdg-ana"},
      {"/h/ana", "relative/xdg", "/h/ana", "/h/ana/.config"},  // not absolute: ignored
      {"/h/ana", "", "/h/ana", "/h/ana/.config"},
      {std::nullopt, std::nullopt, account, account + "/.config"},
      {"", std::nullopt, account, account + "/.config"},
      {std::nullopt, "/etc/xdg-ana", account, "/etc/xdg-ana"},
  };
  for (const Case& c : cases) {
    Set("HOME", c.home);
    Set("XDG_CONFIG_HOME", c.configHome);
    // Names the failing row, since the expectations are shared by all the cases.
    SCOPED_TRACE(c.home.value_or("(unset)") + " " + c.configHome.value_or("(unset)"));
    EXPECT_EQ(HomeDir(), c.expectedHome);
    EXPECT_EQ(XdgBaseDir("XDG_CONFIG_HOME", "/.config"), c.expectedConfig);
  }
}

TEST_F(UserDirs, UserFoldersFromUserDirsFile) {
  const testing::TempDir home;
  const std::string h = home.Path().string();
  Set("HOME", h);
  // Without this, a value from the developer's own environment would send XdgUserDir to another
  // folder than the one filled here.
  Set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(XdgUserDir("XDG_DESKTOP_DIR", "fallback"), "fallback");  // no file yet
  fs::create_directories(home / ".config");
  // The stream is a temporary, closed at the end of the statement, so the whole file is on disk
  // before the first lookup. The commented key and the longer key XDG_DESKTOP_DIRS come first as
  // decoys: a looser match would return them.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# XDG_MUSIC_DIR=\"/commented\"\n"
                                                     << "XDG_DESKTOP_DIRS=\"/other/key\"\n"
                                                     << "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                                                     << "XDG_DOCUMENTS_DIR=/srv/docs\n"
                                                     << "XDG_PICTURES_DIR=\"$HOME\"\n"
                                                     << "XDG_VIDEOS_DIR=\"videos\"\n";
  const std::pair<const char*, std::string> cases[] = {
      {"XDG_DESKTOP_DIR", h + "/Escritorio"},
      {"XDG_DOCUMENTS_DIR", "/srv/docs"},  // unquoted
      {"XDG_PICTURES_DIR", h},
      {"XDG_VIDEOS_DIR", "fallback"},  // relative: not usable
      {"XDG_MUSIC_DIR", "fallback"},   // only in a comment
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(XdgUserDir(key, "fallback"), expected) << key;
}

TEST_F(UserDirs, TempBaseFromTmpdir) {
  const testing::TempDir work;
  const fs::path oldCwd = fs::current_path();
  fs::current_path(work.Path());
  // Read back rather than taken from work, because a symbolic link in the temporary path would
  // make the two spellings differ.
  const std::string cwd = fs::current_path().string();  // as the system spells it
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"/no/such/folder", "/no/such/folder"},  // creating in it reports the error
      {"rel", cwd + "/rel"},
  };
  for (const auto& [tmpdir, expected] : cases) {
    Set("TMPDIR", tmpdir);
    EXPECT_EQ(TempBaseDir(), expected) << tmpdir.value_or("(unset)");
  }
  // A working folder that is gone cannot anchor a relative TMPDIR.
  fs::create_directory(work / "gone");
  // The process enters the folder before it is removed, which leaves it with a working folder that
  // has no path.
  fs::current_path(work / "gone");
  fs::remove(work / "gone");
  // Cleared so that the ENOENT seen below comes from TempBaseDir and not from an earlier call.
  errno = 0;
  EXPECT_EQ(TempBaseDir(), "");
  EXPECT_EQ(errno, ENOENT);
  // The working folder belongs to the whole process, so later tests would inherit the removed one.
  fs::current_path(oldCwd);
}

}  // namespace
}  // namespace tessolde
