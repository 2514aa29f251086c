#include "util/paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/user_dirs.h"
#include "util/system_reason.h"

namespace tessolde {

namespace {

// Deeper trees than this are left in place rather than holding one descriptor per level.
constexpr int kMaxRemoveDepth = 64;

[[noreturn]] void ThrowCreateError(const std::string& path, int error) {
  throw EElException("No se pudo crear la carpeta de trabajo " + path + ": " + MotivoSistema(error));
}

// Removes everything inside the open folder. Entries are looked at without following links
// and subfolders are opened with O_NOFOLLOW relative to their parent, so a link (or a
// folder swapped for one meanwhile) is unlinked, never entered.
void RemoveContents(int dirFd, int depth) {
  for (const std::string& name : EntryNames(dirFd)) {
    struct stat st {};
    if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(st.st_mode)) {
      unlinkat(dirFd, name.c_str(), 0);
      continue;
    }
    if (depth >= kMaxRemoveDepth) continue;
    const int sub = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      unlinkat(dirFd, name.c_str(), 0);  // a link put there after the look
      continue;
    }
    fchmod(sub, 0700);  // a read-only subfolder of ours must still be emptied
    RemoveContents(sub, depth + 1);
    close(sub);
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
}

void MakeSubfolder(int dirFd, const std::string& folder, const char* name) {
  if (mkdirat(dirFd, name, 0700) != 0) ThrowCreateError(folder + name, errno);
}

}  // namespace

std::vector<std::string> EntryNames(int dirFd) {
  std::vector<std::string> names;
  const int fd = dup(dirFd);
  if (fd < 0) return names;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

TUserTempDir::TUserTempDir() {
  // Absolute, so that removal finds the same folder after the working folder changes.
  std::string path = TempBaseDir();
  if (path.empty()) ThrowCreateError("$TMPDIR", errno);
  path = TUtilCadena::Checkslash(path, true) + "tessolde-XXXXXX";
  if (mkdtemp(path.data()) == nullptr) ThrowCreateError(path, errno);
  FPath = path + "/";
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  try {
    if (fd < 0) ThrowCreateError(FPath, errno);
    MakeSubfolder(fd, FPath, "PRIV");
    MakeSubfolder(fd, FPath, "NET");
  } catch (...) {
    if (fd >= 0) close(fd);
    Remove();
    throw;
  }
  close(fd);
}

TUserTempDir::~TUserTempDir() {
  Remove();
}

TUserTempDir::TUserTempDir(TUserTempDir&& other) noexcept : FPath(std::exchange(other.FPath, std::string())) {}

TUserTempDir& TUserTempDir::operator=(TUserTempDir&& other) noexcept {
  if (this != &other) {
    Remove();
    FPath = std::exchange(other.FPath, std::string());
  }
  return *this;
}

void TUserTempDir::Remove() noexcept {
  if (FPath.empty()) return;
  const std::string folder = TUtilCadena::Checkslash(FPath, false);
  FPath.clear();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  RemoveContents(fd, 0);
  close(fd);
  rmdir(folder.c_str());
}

namespace TUtilCadena {

namespace {

template <typename S>
S CheckslashOf(const S& ruta, bool terminador) {
  S copy = ruta;
  if (copy.empty()) return copy;
  const bool ends = copy.back() == '/';
  if (ends && !terminador) copy.pop_back();
  if (!ends && terminador) copy.push_back('/');
  return copy;
}

}  // namespace

std::string Checkslash(const std::string& ruta, bool terminador) {
  return CheckslashOf(ruta, terminador);
}
std::u16string Checkslash(const std::u16string& ruta, bool terminador) {
  return CheckslashOf(ruta, terminador);
}

}  // namespace TUtilCadena

namespace TUtilFicheros {

std::string AppDir() {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", target.data(), target.size());
    if (n < 0) throw EElException(std::string("No se pudo leer la carpeta del programa: ") + MotivoSistema(errno));
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  return target.substr(0, target.rfind('/') + 1);
}

TUserTempDir CreateUserTempDir() {
  return TUserTempDir();
}

}  // namespace TUtilFicheros
}  // namespace tessolde
