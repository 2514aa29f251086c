/*
 * Runs the folder, file, log and machine helpers against the real file system and real processes,
 * with no mocks. Tests whose helpers take their answer from HOME, TMPDIR or the XDG variables
 * build a TempHome first; the others work in a plain temporary directory or need none. A test lays
 * out files with WriteAll, calls the helper and then compares the returned text or what is left on
 * disk, reading contents back with ReadAll. The environment belongs to the whole process, so tests
 * using TempHome cannot share a process with others running at the same time.
 */
#include "util/file_utils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "util/paths.h"
#include "util/version.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The stream is a temporary, so its destructor flushes and closes the file before the statement
// ends and the helper called next sees all the bytes. Earlier contents are replaced. The parent
// folder must already exist, because opening a stream does not create it.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Stream-buffer iterators copy raw bytes without skipping white space, so the line feeds that the
// log tests match on survive. A file that cannot be opened reads as "".
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A private HOME with its XDG folders, for the life of the object.
class TempHome {
 public:
  // Saves each variable before any of them changes. The value is copied because a later setenv may
  // invalidate the pointer getenv returned, and nullopt keeps "was not set" apart from "was set to
  // empty".
  TempHome() {
    for (const char* name : kVars) {
      const char* old = std::getenv(name);
      FOld.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("HOME", FDir.Path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("TMPDIR", (FDir.Path() / "tmp").c_str(), 1);
    // TMPDIR only names the folder; it has to exist before GenerateTempFilename can place a file
    // in it.
    fs::create_directories(FDir.Path() / "tmp");
  }
  // The destructor body runs before the members are destroyed, so the old environment is back
  // before FDir goes.
  ~TempHome() {
    for (const auto& [name, value] : FOld) {
      if (value)
        ::setenv(name, value->c_str(), 1);
      else
        ::unsetenv(name);
    }
  }
  // A copy would restore the environment a second time, possibly while the first object still
  // relies on it.
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  const fs::path& Path() const { return FDir.Path(); }

 private:
  // A variable the constructor changes must be listed here, or its old value is never put back.
  // The names are literals, so FOld can hold bare pointers to them.
  static constexpr const char* kVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"};
  testing::TempDir FDir;
  std::vector<std::pair<const char*, std::optional<std::string>>> FOld;
};

TEST(SpecialFolders, FollowTheXdgUserFolders) {
  TempHome home;
  const std::string h = home.Path().string();
  // Without user-dirs.dirs: the usual defaults.
  EXPECT_EQ(TUtilFicheros::GetEscritorio(), h + "/Desktop/");
  EXPECT_EQ(TUtilFicheros::GetMisDocumentos(), h + "/");
  fs::create_directories(home.Path() / ".config");
  // One entry of each kind: below $HOME, absolute, and relative. The relative one counts as
  // absent, so music falls back to the home folder below.
  WriteAll(home.Path() / ".config" / "user-dirs.dirs",
           "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_MUSIC_DIR=\"relative/ignored\"\n");
  EXPECT_EQ(TUtilFicheros::GetSpecialFolder(TUtilFicheros::kCarpetaEscritorio), h + "/Escritorio");
  EXPECT_EQ(TUtilFicheros::GetSpecialFolder(TUtilFicheros::kCarpetaDocumentos), "/srv/docs");
  EXPECT_EQ(TUtilFicheros::GetSpecialFolder(TUtilFicheros::kCarpetaMusica), h);
  EXPECT_EQ(TUtilFicheros::GetSpecialFolder(TUtilFicheros::kCarpetaDatosRoaming), h + "/.local/share");
  EXPECT_EQ(TUtilFicheros::GetSpecialFolder(12345), "");
  EXPECT_FALSE(fs::exists(home.Path() / "Escritorio"));  // never created by asking
  // The family's folders are created when missing.
  EXPECT_EQ(TUtilFicheros::GetEscritorioMirvo40(), h + "/Escritorio/mirvo40/");
  EXPECT_TRUE(fs::is_directory(home.Path() / "Escritorio" / "mirvo40"));
  EXPECT_EQ(TUtilFicheros::RoamingDir(), h + "/.local/share/Mirvo40/");
  // Nothing below .local exists yet, so this call has to create the missing parents as well.
  EXPECT_EQ(TUtilFicheros::GetMirvo40TempDir(), h + "/.local/share/Mirvo40/temp/");
  EXPECT_TRUE(fs::is_directory(home.Path() / ".local/share/Mirvo40/temp"));
  EXPECT_EQ(TUtilFicheros::DataDir(), h + "/.local/share/tessolde/");
  EXPECT_EQ(TUtilFicheros::StateDir(), h + "/.local/state/tessolde/");
  EXPECT_EQ(TUtilFicheros::GetUserTempDir(), h + "/tmp/");
  EXPECT_EQ(TUtilFicheros::RutaApp(), TUtilFicheros::AppDir());
  // A folder that cannot be made is an error naming it.
  fs::remove_all(home.Path() / "Escritorio" / "mirvo40");
  // A regular file in the folder's place blocks its creation whatever the user's rights, which
  // removing permissions would not do for root.
  WriteAll(home.Path() / "Escritorio" / "mirvo40", "a file");
  EXPECT_THROW(TUtilFicheros::GetEscritorioMirvo40(), EElException);
}

TEST(SpecialFolders, WindowsFoldersAreNotSupported) {
  // std::function<void()> drops the differing return types, string and bool, so one table holds
  // the four calls. Each name must equal the start of the expected message.
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"GetWindowsDir", [] { TUtilFicheros::GetWindowsDir(); }},
      {"SystemDirectory", [] { TUtilFicheros::SystemDirectory(); }},
      {"GetSysDir", [] { TUtilFicheros::GetSysDir(); }},
      {"IsWOW64", [] { TUtilFicheros::IsWOW64(); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call();
      // Reached only when the call returns without throwing; the failure is not fatal, so the
      // remaining rows still run.
      ADD_FAILURE() << name;
    } catch (const EElException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(name) + " is not supported on this system");
    }
  }
}

TEST(FindFiles, ListsMatchesAndNeverFollowsLinks) {
  testing::TempDir dir;
  fs::create_directories(dir / "sub" / "deeper");
  fs::create_directories(dir / ".hidden");
  WriteAll(dir / "a.pdf", "");
  WriteAll(dir / "b.txt", "");
  WriteAll(dir / "noext", "");
  WriteAll(dir / "sub" / "c.pdf", "");
  WriteAll(dir / "sub" / "deeper" / "d.PDF", "");
  WriteAll(dir / ".hidden" / "e.pdf", "");
  fs::create_directory_symlink(dir.Path(), dir / "sub" / "loop");  // back to the top
  // A search that followed this link would leave the folder and walk the whole file system.
  fs::create_directory_symlink("/", dir / "outside");
  const std::string top = dir.Path().string() + "/";
  // The vectors are compared in order: a folder's own matches come first, then those of its
  // sub-folders. "*.pdf" misses d.PDF because case counts, and e.pdf because folders starting with
  // "." are not searched.
  const struct {
    std::string mask;
    bool recursive;
    std::vector<std::string> expected;
  } cases[] = {
      {"*.pdf", false, {top + "a.pdf"}},
      {"*.pdf", true, {top + "a.pdf", top + "sub/c.pdf"}},
      {"*.[pP][dD][fF]", true, {top + "a.pdf", top + "sub/c.pdf", top + "sub/deeper/d.PDF"}},
      // "*.*" lists every entry, dotted or not, links included, but never "." or "..".
      {"*.*", false, {top + ".hidden", top + "a.pdf", top + "b.txt", top + "noext", top + "outside", top + "sub"}},
      {"loop", true, {top + "sub/loop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    std::vector<std::string> found;
    TUtilFicheros::FindFiles(dir.Path().string(), c.mask, c.recursive, found);
    EXPECT_EQ(found, c.expected);
  }
  // Results are appended; a missing folder adds nothing.
  std::vector<std::string> found = {"kept"};
  TUtilFicheros::FindFiles((dir / "missing").string(), "*", true, found);
  EXPECT_EQ(found, std::vector<std::string>{"kept"});
}

TEST(BorraDirectorio, RemovesFilesAndEmptyFoldersOnly) {
  testing::TempDir dir;
  testing::TempDir outside;
  WriteAll(outside / "precious", "keep");
  const fs::path target = dir / "target";
  fs::create_directories(target / "empty");
  fs::create_directories(target / "full");
  WriteAll(target / "file", "");
  WriteAll(target / "full" / "inner", "");
  fs::create_directory_symlink(outside.Path(), target / "link");
  // The result is false, yet everything removable is already gone, as the next checks show.
  EXPECT_FALSE(TUtilFicheros::BorraDirectorio(target.string()));  // "full" is not empty
  EXPECT_TRUE(fs::exists(target / "full" / "inner"));
  EXPECT_FALSE(fs::exists(target / "file"));
  EXPECT_FALSE(fs::exists(target / "empty"));
  // symlink_status looks at the link itself; a plain exists would also be false for a link left
  // behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "link")));
  EXPECT_EQ(ReadAll(outside / "precious"), "keep");  // the link was removed, not followed
  fs::remove(target / "full" / "inner");
  EXPECT_TRUE(TUtilFicheros::BorraDirectorio(target.string() + "/"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(TUtilFicheros::BorraDirectorio(target.string()));
  // A link to a folder is not a folder to empty.
  fs::create_directory_symlink(outside.Path(), dir / "alias");
  EXPECT_FALSE(TUtilFicheros::BorraDirectorio((dir / "alias").string()));
  EXPECT_EQ(ReadAll(outside / "precious"), "keep");
}

TEST(FileHelpers, TempNamesSizesVersionsAndPdfCheck) {
  TempHome home;
  const std::string temp = TUtilFicheros::GenerateTempFilename();
  EXPECT_THAT(temp, MatchesRegex(home.Path().string() + "/tmp/sbb......"));
  EXPECT_TRUE(fs::is_regular_file(temp));
  EXPECT_EQ(fs::file_size(temp), 0u);
  // Compares all nine permission bits, so access for group or others would fail too.
  EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(TUtilFicheros::GenerateTempFilename(), temp);
  ::setenv("TMPDIR", (home.Path() / "nothing").c_str(), 1);
  // TMPDIR now names a folder that does not exist, so no file can be made there.
  EXPECT_THROW(TUtilFicheros::GenerateTempFilename(), EElException);

  WriteAll(home.Path() / "five", "12345");
  EXPECT_EQ(TUtilFicheros::GetFileSize((home.Path() / "five").string()), 5);
  try {
    TUtilFicheros::GetFileSize((home.Path() / "missing").string());
    ADD_FAILURE();
  } catch (const EElException& e) {
    EXPECT_THAT(e.what(), HasSubstr("missing"));
  }

  EXPECT_EQ("V" + TUtilFicheros::GetBuildInfo("/proc/self/exe"), VersionText());
  EXPECT_THROW(TUtilFicheros::GetBuildInfo((home.Path() / "five").string()), EElException);

  WriteAll(home.Path() / "doc.pdf", "%PDF-1.7\n1 0 obj\n");
  // The mark starts at byte 100, well inside the 1,024 bytes searched.
  WriteAll(home.Path() / "late.pdf", std::string(100, ' ') + "%PDF-1.4\n");
  WriteAll(home.Path() / "text.pdf", "hello");
  fs::create_directories(home.Path() / "folder.pdf");
  EXPECT_TRUE(TUtilFicheros::verificaPDF((home.Path() / "doc.pdf").string()));
  EXPECT_TRUE(TUtilFicheros::verificaPDF((home.Path() / "late.pdf").string()));
  EXPECT_FALSE(TUtilFicheros::verificaPDF((home.Path() / "text.pdf").string()));
  EXPECT_FALSE(TUtilFicheros::verificaPDF((home.Path() / "folder.pdf").string()));
  EXPECT_FALSE(TUtilFicheros::verificaPDF((home.Path() / "missing.pdf").string()));
}

TEST(Log, LinesAreStampedAndTheFileRotatesPastOneMebibyte) {
  TempHome home;
  const std::string path = TUtilFicheros::RutaLog();
  EXPECT_EQ(path, home.Path().string() + "/.local/state/tessolde/tessolde.log");
  TUtilFicheros::log("primera línea");
  // The day may be any text without a blank and the month any text without a comma, so the pattern
  // does not depend on the regional settings. It must match the whole file, which proves there is
  // just one line.
  EXPECT_THAT(ReadAll(path), MatchesRegex("\\[[^ ]+ [0-9][0-9] [^,]+, [0-9][0-9]:[0-9][0-9]\\] primera línea\n"));
  // Exactly 1 MiB is kept; one byte more and the next entry starts a new file.
  WriteAll(path, std::string(1048576, 'x'));
  TUtilFicheros::log("a");
  EXPECT_FALSE(fs::exists(path + ".1"));
  WriteAll(path, std::string(1048577, 'y'));
  WriteAll(path + ".1", "older");
  TUtilFicheros::log("b");
  // The size shows that the full log took the place of "older".
  EXPECT_EQ(fs::file_size(path + ".1"), 1048577u);
  EXPECT_THAT(ReadAll(path), MatchesRegex("\\[.*\\] b\n"));
  // A log that cannot be written is not reported.
  fs::remove_all(home.Path() / ".local" / "state");
  // A regular file where the state folder belongs makes it impossible to create the log's folder.
  WriteAll(home.Path() / ".local" / "state", "not a folder");
  EXPECT_NO_THROW(TUtilFicheros::log("lost"));
}

TEST(Log, ProcessesWritingAtOnceWriteWholeLines) {
  testing::TempDir dir;
  const std::string path = (dir / "shared.log").string();
  // 800 lines of some 330 bytes come to about 260 KB, below the rotation limit, so one file holds
  // them all.
  constexpr int kProcesses = 4, kLines = 200;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process repeats its own letter 300 times, so a line mixed from two writers cannot
      // match the pattern below.
      const std::string text = "process " + std::to_string(p) + " " + std::string(300, static_cast<char>('a' + p));
      for (int i = 0; i < kLines; ++i) TUtilFicheros::log(text, path);
      // Ends the child at once; going on would make it fork and run the parent's checks too, and
      // exit would flush inherited output buffers twice.
      _exit(0);
    }
    children.push_back(pid);
  }
  // All children must finish before the log is read, or lines would be missing from the count.
  for (const pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::ifstream in(path);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_THAT(line, MatchesRegex("\\[.*\\] process [0-3] (a{300}|b{300}|c{300}|d{300})"));
  }
  EXPECT_EQ(count, kProcesses * kLines);
}

TEST(ObtenerDatosPC, NamesTheHostAndTheUser) {
  const TDatosPC datos = TUtilFicheros::ObtenerDatosPC();
  // The zeroed array and the byte held back keep the name terminated even if gethostname cuts it
  // short.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(datos.Nombre, host);
  EXPECT_FALSE(datos.Usuario.empty());
  if (!datos.IP.empty()) {
    EXPECT_THAT(datos.IP, MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+"));
  }
}

}  // namespace
}  // namespace tessolde
