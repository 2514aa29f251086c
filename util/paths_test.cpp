/*
 * Checks path separators, the executable's folder, the version text and the whole life of the
 * temporary work folders. The fixture points TMPDIR at a new base folder before each of its tests
 * and restores it afterwards, so the number of entries left in that base tells whether a work
 * folder was removed. Tests of removal end a folder's life with an inner scope, a move assignment
 * or a cleared vector and then look at the disk. TMPDIR and the working folder belong to the whole
 * process, so these tests cannot share it with others running at the same time.
 */
#include "util/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "util/system_reason.h"
#include "util/version.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

// lstat looks at a link itself, so a link to a folder is not taken for a folder unless the path
// ends in "/".
bool IsFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A broken link counts as existing, because its target is not looked up.
bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Permission bits together with setuid, setgid and sticky. A missing path gives 0, which fails the
// comparisons with 0700.
unsigned Mode(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// caller's next step.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// A private base folder for the work folders of one test, given to them through TMPDIR.
class UserTempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (old != nullptr) FOldTmpdir = old;
    std::string base = (fs::temp_directory_path() / "paths_test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer. On failure the assertion
    // leaves SetUp before TMPDIR is changed.
    ASSERT_NE(mkdtemp(base.data()), nullptr);
    FBase = base + "/";
    setenv("TMPDIR", FBase.c_str(), 1);
  }
  void TearDown() override {
    // An unset TMPDIR and an empty one are different states; the optional keeps them apart.
    if (FOldTmpdir)
      setenv("TMPDIR", FOldTmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    // With an error code, remove_all does not throw when something cannot be deleted.
    std::error_code ec;
    fs::remove_all(FBase, ec);
  }
  // Entries of the base folder: what the work folders left behind.
  size_t BaseEntries() const {
    // Counts direct entries only, so a work folder adds 1 whatever it holds.
    return static_cast<size_t>(std::distance(fs::directory_iterator(FBase), fs::directory_iterator()));
  }

  // Ends in "/", so names are appended to it directly.
  std::string FBase;
  std::optional<std::string> FOldTmpdir;
};

TEST(Checkslash, AddsOrDropsOneFinalSlash) {
  struct Row {
    std::string ruta;
    bool terminador;
    std::string out;
  };
  const Row rows[] = {
      {"", true, ""},
      {"", false, ""},
      {"/tmp/a", true, "/tmp/a/"},
      {"/tmp/a/", true, "/tmp/a/"},
      {"/tmp/a/", false, "/tmp/a"},
      {"/tmp/a", false, "/tmp/a"},
      {"/tmp/a//", false, "/tmp/a/"},
      {"/", false, ""},
      {"a", true, "a/"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(TUtilCadena::Checkslash(r.ruta, r.terminador), r.out) << r.ruta << " " << r.terminador;
    // Widening one char to one unit is enough because the rows are plain ASCII.
    const std::u16string wide(r.ruta.begin(), r.ruta.end());
    EXPECT_EQ(TUtilCadena::Checkslash(wide, r.terminador), std::u16string(r.out.begin(), r.out.end()));
  }
}

TEST(AppDir, IsTheExecutablesFolderWithASlash) {
  const std::string dir = TUtilFicheros::AppDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.front(), '/');
  EXPECT_EQ(dir.back(), '/');
  // Ties the test to its binary's name: the executable must be called util_tests.
  EXPECT_EQ(fs::path(dir + "util_tests"), fs::read_symlink("/proc/self/exe"));
}

TEST(Version, TextOfTheBuildNumbers) {
  uint16_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  TUtilFicheros::BuildInfo(v1, v2, v3, v4);
  const std::string expected =
      "V" + std::to_string(v1) + "." + std::to_string(v2) + "." + std::to_string(v3) + "." + std::to_string(v4);
  EXPECT_EQ(TUtilFicheros::version(), std::u16string(expected.begin(), expected.end()));
  EXPECT_EQ(VersionText(), expected);
  EXPECT_GT(v1 + v2 + v3 + v4, 0);  // the build's numbers arrived, not zeros
}

TEST_F(UserTempDirTest, PrivateFolderWithItsSubfolders) {
  {
    const TUserTempDir dir = TUtilFicheros::CreateUserTempDir();
    const std::string& path = dir.Path();
    ASSERT_EQ(path.back(), '/');
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(path.rfind(FBase, 0), 0u) << path;
    EXPECT_EQ(path.find('/', FBase.size()), path.size() - 1);  // one level below the base
    EXPECT_TRUE(IsFolder(path));
    EXPECT_EQ(Mode(path), 0700u);
    EXPECT_TRUE(IsFolder(path + "PRIV"));
    EXPECT_TRUE(IsFolder(path + "NET"));
    EXPECT_EQ(Mode(path + "PRIV"), 0700u);
  }
  EXPECT_EQ(BaseEntries(), 0u);
}

TEST_F(UserTempDirTest, DistinctFoldersRemovedAfterTheirScope) {
  // The vector moves its elements whenever it grows, so a moved-from object that still removed its
  // folder would lower the count of 1000 below.
  std::vector<TUserTempDir> dirs;
  std::set<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    dirs.push_back(TUtilFicheros::CreateUserTempDir());
    paths.insert(dirs.back().Path());
  }
  EXPECT_EQ(paths.size(), 1000u);
  EXPECT_EQ(BaseEntries(), 1000u);
  for (const std::string& p : paths) ASSERT_EQ(Mode(p), 0700u) << p;
  dirs.clear();
  EXPECT_EQ(BaseEntries(), 0u);
}

TEST_F(UserTempDirTest, RemovesTheTreeButNothingALinkPointsTo) {
  const std::string outside = FBase + "fuera/";
  fs::create_directory(outside);
  WriteFile(outside + "guardar.txt", "x");
  std::string path;
  {
    TUserTempDir dir;
    path = dir.Path();
    fs::create_directories(path + "PRIV/a/b");
    WriteFile(path + "PRIV/a/b/copia.pdf", "%PDF");
    WriteFile(path + "NET/solo_lectura.txt", "r");
    // Deleting a file needs write permission on its folder, not on the file, so 0400 must not
    // hinder removal.
    chmod((path + "NET/solo_lectura.txt").c_str(), 0400);
    chmod((path + "PRIV/a").c_str(), 0500);  // a read-only subfolder still gets emptied
    fs::create_directory_symlink(outside, path + "enlace_carpeta");
    fs::create_symlink(outside + "guardar.txt", path + "NET/enlace_fichero");
    fs::create_symlink(path + "no_existe", path + "roto");
  }
  // Without the final slash lstat examines the name itself, so even a link left in its place would
  // be noticed.
  EXPECT_FALSE(Exists(TUtilCadena::Checkslash(path, false)));
  EXPECT_TRUE(Exists(outside + "guardar.txt"));
  EXPECT_EQ(BaseEntries(), 1u);  // only the outside folder
}

TEST_F(UserTempDirTest, MovedFolderLivesWithItsNewOwner) {
  TUserTempDir first;
  const std::string path = first.Path();
  TUserTempDir second(std::move(first));
  // The empty path is what makes the destructor of a moved-from object do nothing.
  EXPECT_EQ(first.Path(), "");
  EXPECT_EQ(second.Path(), path);
  {
    TUserTempDir third;
    const std::string thirdPath = third.Path();
    third = std::move(second);  // the folder third held goes now
    EXPECT_FALSE(Exists(thirdPath));
    EXPECT_TRUE(IsFolder(path));
  }
  // Leaving the scope destroyed third, the last owner; first and second are still alive but hold
  // no folder.
  EXPECT_FALSE(Exists(path));
}

TEST_F(UserTempDirTest, FailureToCreateIsReported) {
  struct Row {
    std::string tmpdir;
    int error;
  };
  WriteFile(FBase + "fichero", "no es carpeta");
  const Row rows[] = {
      {FBase + "fichero", ENOTDIR},
      {FBase + "no_existe", ENOENT},
  };
  for (const Row& r : rows) {
    setenv("TMPDIR", r.tmpdir.c_str(), 1);
    try {
      TUserTempDir dir;
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << "created " << dir.Path();
    } catch (const EElException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(r.tmpdir + "/tessolde-"), std::string::npos) << message;
      EXPECT_NE(message.find(MotivoSistema(r.error)), std::string::npos) << message;
    }
  }
}

TEST_F(UserTempDirTest, UnwritableBaseIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  const std::string locked = FBase + "cerrada";
  fs::create_directory(locked);
  // 0500 still allows listing and entering but not adding entries, so creating the work folder
  // inside must fail.
  chmod(locked.c_str(), 0500);
  setenv("TMPDIR", locked.c_str(), 1);
  EXPECT_THROW(TUserTempDir(), EElException);
  chmod(locked.c_str(), 0700);
}

TEST_F(UserTempDirTest, RelativeTmpdirIsTakenFromTheWorkingFolder) {
  fs::create_directory(FBase + "rel");
  const fs::path oldCwd = fs::current_path();
  fs::current_path(FBase);
  setenv("TMPDIR", "rel", 1);
  std::string path;
  {
    const TUserTempDir dir;
    path = dir.Path();
    fs::current_path(oldCwd);  // removal must not depend on the working folder
    ASSERT_EQ(path.front(), '/');
    // The first parent_path only drops the final slash, the second drops the work folder's own
    // name.
    EXPECT_TRUE(fs::equivalent(fs::path(path).parent_path().parent_path(), FBase + "rel"));
  }
  EXPECT_FALSE(Exists(path));
}

TEST_F(UserTempDirTest, EmptyTmpdirMeansTmp) {
  setenv("TMPDIR", "", 1);
  // This folder lies outside the fixture's base, so its own destructor has to remove it, not
  // TearDown.
  const TUserTempDir dir;
  EXPECT_EQ(dir.Path().rfind("/tmp/tessolde-", 0), 0u) << dir.Path();
}

}  // namespace
}  // namespace tessolde
