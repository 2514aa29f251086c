#pragma once
// Folders of the program: path separators, the executable's folder and the work folders
// an action keeps its temporary copies in.

#include <string>
#include <vector>

namespace tessolde {

// A new private work folder, removed with everything in it when the object goes away.
// Made with mkdtemp under TempBaseDir() ($TMPDIR, else /tmp): mode 0700, a fresh name
// every time (an existing path is never reused or followed), with the subfolders "PRIV"
// and "NET".
// Removal never follows a symbolic link found inside, so nothing outside the folder is
// touched. Failing to create it raises EElException naming the path and the system error.
class TUserTempDir {
 public:
  TUserTempDir();
  ~TUserTempDir();
  TUserTempDir(TUserTempDir&& other) noexcept;
  TUserTempDir& operator=(TUserTempDir&& other) noexcept;
  TUserTempDir(const TUserTempDir&) = delete;
  TUserTempDir& operator=(const TUserTempDir&) = delete;

  // The folder with a trailing "/"; "" after a move.
  const std::string& Path() const { return FPath; }

 private:
  void Remove() noexcept;
  std::string FPath;
};

// The names of the entries of an open folder, without "." and "..", in the order read.
std::vector<std::string> EntryNames(int dirFd);

namespace TUtilCadena {

// A copy of ruta; when it is not empty, a final "/" is dropped when terminador is false and
// one is added when it is missing and terminador is true.
std::string Checkslash(const std::string& ruta, bool terminador);
std::u16string Checkslash(const std::u16string& ruta, bool terminador);

}  // namespace TUtilCadena

namespace TUtilFicheros {

// The running executable's folder with a trailing "/". EElException when it cannot be read.
std::string AppDir();

// A new work folder for one action (see TUserTempDir); keep the object for as long as the
// action needs the folder.
[[nodiscard]] TUserTempDir CreateUserTempDir();

}  // namespace TUtilFicheros
}  // namespace tessolde
