/*
 * Finds the user's folders, searches and empties directories, inspects files, and keeps the
 * program's log. The folder functions map old folder numbers to XDG locations, and those that go
 * through CreaCarpeta create the folder as a side effect and return it with a closing slash, ready
 * for a name to be appended. Logging goes from RutaLog through a lock file to a size check, a
 * possible rename and then the append, in that order.
 */
#include "util/file_utils.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <locale.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "platform/errors.h"
#include "platform/user_dirs.h"
#include "util/paths.h"
#include "util/system_reason.h"
#include "util/version.h"

namespace tessolde {
namespace {

constexpr const char* kPrograma = "tessolde";
constexpr const char* kFamilia = "mirvo40";
constexpr int64_t kMaxLog = 1048576;
// Deeper trees than this are not searched rather than holding one descriptor per level.
constexpr int kMaxSearchDepth = 64;

// Success is checked twice, by the error code and by looking at the result, so a caller gets
// either an existing folder or an exception.
std::string CreaCarpeta(const std::string& carpeta) {
  std::error_code error;
  std::filesystem::create_directories(carpeta, error);
  if (error || !std::filesystem::is_directory(carpeta))
    throw EElException("No se pudo crear la carpeta " + carpeta + ": " +
                       (error ? MotivoSistema(error) : "no es una carpeta"));
  return TUtilCadena::Checkslash(carpeta, true);
}

// Being noreturn lets the unsupported functions below have a return type but no return statement.
[[noreturn]] void NoSoportado(const char* nombre) {
  throw EElException(std::string(nombre) + " is not supported on this system");
}

// fnmatch would demand a real dot for "*.*" and so miss a name like README. With flags 0 the match
// is case-sensitive and a leading dot is matched by * as well.
bool Coincide(const std::string& mascara, const std::string& nombre) {
  // "*.*" is how the family asks for every entry, dotted or not.
  if (mascara == "*.*") return fnmatch("*", nombre.c_str(), 0) == 0;
  return fnmatch(mascara.c_str(), nombre.c_str(), 0) == 0;
}

// Matches of one folder are added in sorted order before its sub-folders are entered, so the whole
// list is grouped by folder and not sorted overall. The caller owns dirFd and closes it.
void Busca(int dirFd, const std::string& carpeta, const std::string& mascara, bool recursivo, int depth,
           std::vector<std::string>& lista) {
  std::vector<std::string> nombres = EntryNames(dirFd);
  std::sort(nombres.begin(), nombres.end());
  for (const std::string& nombre : nombres)
    if (Coincide(mascara, nombre)) lista.push_back(carpeta + nombre);
  // The start folder is depth 0, so a folder 64 levels down is still listed but its sub-folders
  // are not entered.
  if (!recursivo || depth >= kMaxSearchDepth) return;
  for (const std::string& nombre : nombres) {
    if (nombre.front() == '.') continue;
    // O_NOFOLLOW: a link to a folder is listed above but never entered.
    const int sub = openat(dirFd, nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_DIRECTORY makes the open fail for ordinary files, so no separate type check is needed.
    // Folders that cannot be read are skipped silently too.
    if (sub < 0) continue;
    Busca(sub, carpeta + nombre + "/", mascara, recursivo, depth + 1, lista);
    close(sub);
  }
}

// Serialises the writers of one log across threads and processes.
class TLogLock {
 public:
  explicit TLogLock(const std::string& ruta)
      : FFd(open(ruta.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    // flock belongs to the open file, and each TLogLock opens its own, so threads of one process
    // also wait for each other. A signal may interrupt the wait, hence the retry. If the lock file
    // cannot be opened, the writer goes on without a lock.
    if (FFd >= 0)
      while (flock(FFd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~TLogLock() {
    if (FFd >= 0) close(FFd);  // closing releases the lock
  }
  TLogLock(const TLogLock&) = delete;
  TLogLock& operator=(const TLogLock&) = delete;

 private:
  int FFd;
};

std::string Marca() {
  const std::time_t ahora = std::time(nullptr);
  std::tm partes{};
  localtime_r(&ahora, &partes);
  char texto[128] = {};
  // A locale object gives day and month names in the user's language without setlocale, which
  // would change every thread. In the C locale the mark looks like "[Tue 05 Mar, 18:00] ".
  locale_t regional = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  if (regional == static_cast<locale_t>(0)) regional = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  const size_t n = strftime_l(texto, sizeof texto, "[%a %d %b, %H:%M] ", &partes, regional);
  freelocale(regional);
  return std::string(texto, n);
}

}  // namespace

namespace TUtilFicheros {

std::string GetSpecialFolder(int csidl) {
  switch (csidl) {
    case 0:
    case kCarpetaEscritorio:
      return XdgUserDir("XDG_DESKTOP_DIR", HomeDir() + "/Desktop");
    case kCarpetaDocumentos:
      return XdgUserDir("XDG_DOCUMENTS_DIR", HomeDir());
    case kCarpetaDatosRoaming:
    // Roaming and local data share one folder here, as XDG has no such split.
    case kCarpetaDatosLocales:
      return XdgBaseDir("XDG_DATA_HOME", "/.local/share");
    case kCarpetaImagenes:
      return XdgUserDir("XDG_PICTURES_DIR", HomeDir());
    case kCarpetaMusica:
      return XdgUserDir("XDG_MUSIC_DIR", HomeDir());
    case kCarpetaVideos:
      return XdgUserDir("XDG_VIDEOS_DIR", HomeDir());
    default:
      return "";
  }
}

std::string GetEscritorio() {
  return TUtilCadena::Checkslash(GetSpecialFolder(kCarpetaEscritorio), true);
}

std::string GetMisDocumentos() {
  return TUtilCadena::Checkslash(GetSpecialFolder(kCarpetaDocumentos), true);
}

std::string GetEscritorioMirvo40() {
  return CreaCarpeta(GetEscritorio() + kFamilia);
}

std::string GetMisDocumentosMirvo40() {
  return CreaCarpeta(GetMisDocumentos() + kFamilia);
}

std::string RoamingDir() {
  return TUtilCadena::Checkslash(GetSpecialFolder(kCarpetaDatosRoaming), true) + "Mirvo40/";
}

std::string GetMirvo40TempDir() {
  return CreaCarpeta(RoamingDir() + "temp");
}

std::string RutaApp() {
  return AppDir();
}

std::string GetUserTempDir() {
  return TUtilCadena::Checkslash(TempBaseDir(), true);
}

std::string DataDir() {
  return CreaCarpeta(XdgBaseDir("XDG_DATA_HOME", "/.local/share") + "/" + kPrograma);
}

std::string StateDir() {
  return CreaCarpeta(XdgBaseDir("XDG_STATE_HOME", "/.local/state") + "/" + kPrograma);
}

std::string GetWindowsDir() {
  NoSoportado("GetWindowsDir");
}

std::string SystemDirectory() {
  NoSoportado("SystemDirectory");
}

std::string GetSysDir() {
  NoSoportado("GetSysDir");
}

bool IsWOW64() {
  NoSoportado("IsWOW64");
}

// Matches are appended, so earlier contents of FilesList stay. A start folder that cannot be
// opened adds nothing and raises no error.
void FindFiles(const std::string& StartDir, const std::string& FileMask, bool recursively,
               std::vector<std::string>& FilesList) {
  const std::string carpeta = TUtilCadena::Checkslash(StartDir, true);
  const int fd = open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Busca(fd, carpeta, FileMask, recursively, 0, FilesList);
  close(fd);
}

// The result tells only whether the folder itself is gone. If a sub-folder with contents blocks
// rmdir, false is returned although the files beside it have already been deleted.
bool BorraDirectorio(const std::string& DirName) {
  const std::string carpeta = TUtilCadena::Checkslash(DirName, false);
  if (carpeta.empty()) return false;
  const int fd = open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  for (const std::string& nombre : EntryNames(fd)) {
    struct stat st {};
    // The entry itself is examined, not its target, so a link to a folder is unlinked as a file
    // and the target is untouched.
    if (fstatat(fd, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A sub-folder goes only when empty: its contents are never walked into.
    unlinkat(fd, nombre.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }
  close(fd);
  return rmdir(carpeta.c_str()) == 0;
}

// The file is created empty, which reserves the name, and the caller has to delete it. mkostemp
// writes the chosen letters over the XXXXXX in place.
std::string GenerateTempFilename() {
  const std::string carpeta = GetUserTempDir();
  struct stat st {};
  if (stat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw EElException("Failed to get temporary path");
  std::string ruta = carpeta + "sbbXXXXXX";
  const int fd = mkostemp(ruta.data(), O_CLOEXEC);
  if (fd < 0) throw EElException("Failed to generate a temporary file name");
  close(fd);
  return ruta;
}

int64_t GetFileSize(const std::string& p_sFilePath) {
  struct stat st {};
  if (stat(p_sFilePath.c_str(), &st) != 0) throw EElException(p_sFilePath + ": " + MotivoSistema(errno));
  if (S_ISDIR(st.st_mode)) throw EElException(p_sFilePath + ": " + MotivoSistema(EISDIR));
  return st.st_size;
}

// Only the running executable has a known version. Device and inode are compared instead of paths,
// so a link to the program is accepted as well.
std::string GetBuildInfo(const std::string& sArchivo) {
  struct stat archivo {
  }, propio{};
  if (stat(sArchivo.c_str(), &archivo) != 0 || stat("/proc/self/exe", &propio) != 0 ||
      archivo.st_dev != propio.st_dev || archivo.st_ino != propio.st_ino)
    throw EElException(sArchivo + " has no version information");
  return VersionText().substr(1);  // without the "V"
}

bool verificaPDF(const std::string& rutaPDF) {
  struct stat st {};
  if (stat(rutaPDF.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the stat.
  const int fd = open(rutaPDF.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char cabecera[1024];
  const ssize_t n = pread(fd, cabecera, sizeof cabecera, 0);
  close(fd);
  // The marker may stand anywhere within the first 1024 bytes, so it can start at offset 1019 at
  // the latest. n > 0 is tested first because -1 would become a huge size in the cast.
  return n > 0 && std::string_view(cabecera, static_cast<size_t>(n)).find("%PDF-") != std::string_view::npos;
}

std::string RutaLog() {
  return StateDir() + kPrograma + ".log";
}

void log(const std::string& Mensaje) {
  try {
    log(Mensaje, RutaLog());
  } catch (const std::exception&) {
    // A log that cannot be written is not reported.
  }
}

void log(const std::string& Mensaje, const std::string& rutaLog) {
  const std::string linea = Marca() + Mensaje + "\n";
  // The lock is a separate file because the log itself may be renamed, and a lock on it would move
  // away with the old file.
  const TLogLock lock(rutaLog + ".lock");
  struct stat st {};
  // The size is tested before writing, so a log of exactly 1048576 bytes still takes one more
  // line. The rename replaces an earlier ".1", so one old log is kept.
  if (lstat(rutaLog.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kMaxLog)
    std::rename(rutaLog.c_str(), (rutaLog + ".1").c_str());
  // Opened only after the rename; a descriptor taken earlier would still write to the old file.
  const int fd = open(rutaLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // One write per line: readers never see half of one.
  size_t hecho = 0;
  while (hecho < linea.size()) {
    const ssize_t n = write(fd, linea.data() + hecho, linea.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hecho += static_cast<size_t>(n);
  }
  close(fd);
}

TDatosPC ObtenerDatosPC() {
  TDatosPC datos;
  const long maxHost = sysconf(_SC_HOST_NAME_MAX);
  // One extra byte leaves room for the terminating NUL, and c_str() below drops the unused
  // padding.
  std::string host(static_cast<size_t>(maxHost > 0 ? maxHost : HOST_NAME_MAX) + 1, '\0');
  if (gethostname(host.data(), host.size()) == 0) datos.Nombre = host.c_str();
  datos.Usuario = CurrentAccount().name;
  addrinfo hints{};
  // Asking for IPv4 only is what makes the cast to sockaddr_in valid. Just the first address is
  // used, and depending on how the host name resolves it may be a loopback one.
  hints.ai_family = AF_INET;
  addrinfo* direcciones = nullptr;
  if (!datos.Nombre.empty() && getaddrinfo(datos.Nombre.c_str(), nullptr, &hints, &direcciones) == 0) {
    if (direcciones != nullptr && direcciones->ai_addr != nullptr) {
      char texto[INET_ADDRSTRLEN] = {};
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(direcciones->ai_addr);
      if (inet_ntop(AF_INET, &v4->sin_addr, texto, sizeof texto) != nullptr) datos.IP = texto;
    }
    freeaddrinfo(direcciones);
  }
  return datos;
}

}  // namespace TUtilFicheros
}  // namespace tessolde
