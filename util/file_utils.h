#pragma once
// The file, folder, log and machine helpers of the utility family that the application does
// not call itself. Windows special folders become the XDG user folders; the program's own
// writable files go to its XDG data and state folders, since its own folder may not be
// writable. Paths are UTF-8 and folders end with "/".

#include <cstdint>
#include <string>
#include <vector>

namespace tessolde {

// The computer as ObtenerDatosPC sees it.
struct TDatosPC {
  std::string Nombre;   // host name
  std::string IP;       // first IPv4 address of the host name, dotted; empty when it has none
  std::string Usuario;  // login name
};

namespace TUtilFicheros {

// ---- folders

// Identifiers of the special folders that have a meaning here (the numbers the family
// passes); any other gives "".
inline constexpr int kCarpetaEscritorio = 16;    // desktop: XDG_DESKTOP_DIR
inline constexpr int kCarpetaDocumentos = 5;     // documents: XDG_DOCUMENTS_DIR
inline constexpr int kCarpetaDatosRoaming = 26;  // application data: $XDG_DATA_HOME
inline constexpr int kCarpetaDatosLocales = 28;  // local application data: $XDG_DATA_HOME
inline constexpr int kCarpetaImagenes = 39;      // XDG_PICTURES_DIR
inline constexpr int kCarpetaMusica = 13;        // XDG_MUSIC_DIR
inline constexpr int kCarpetaVideos = 14;        // XDG_VIDEOS_DIR

// The folder of a special folder identifier, without a final "/"; "" for an identifier
// without meaning here. The XDG user folders come from user-dirs.dirs, else their usual
// defaults ($HOME/Desktop for the desktop, $HOME for the others). Never creates anything.
std::string GetSpecialFolder(int csidl);
std::string GetEscritorio();
std::string GetMisDocumentos();
// The family's folder "mirvo40" below the desktop or the documents, created when missing
// (EElException naming the folder when that fails).
std::string GetEscritorioMirvo40();
std::string GetMisDocumentosMirvo40();
// The application data folder followed by "Mirvo40/" (not created).
std::string RoamingDir();
// RoamingDir() followed by "temp/", created when missing.
std::string GetMirvo40TempDir();
// The executable's folder (AppDir).
std::string RutaApp();
// TempBaseDir() with a final "/": $TMPDIR (a relative one taken from the working folder),
// else "/tmp/"; "" when a relative $TMPDIR meets an unreadable working folder.
std::string GetUserTempDir();
// The program's XDG data folder ($XDG_DATA_HOME, else ~/.local/share, then "tessolde/"),
// where its manifest and downloads go; created when missing.
std::string DataDir();
// The program's XDG state folder ($XDG_STATE_HOME, else ~/.local/state, then "tessolde/"),
// where its log goes; created when missing.
std::string StateDir();
// The Windows folder, the system folder and the 32-bit redirection have no meaning here:
// each raises EElException "<name> is not supported on this system".
std::string GetWindowsDir();
std::string SystemDirectory();
std::string GetSysDir();
bool IsWOW64();

// ---- files

// Appends to FilesList the full path of every entry of StartDir that matches FileMask (a
// shell pattern: "*", "?", "[...]"), of any kind, in name order; "." and ".." are never
// listed. With recursively, then searches each sub-folder whose name does not begin with
// "." the same way. A symbolic link is listed like any entry but never followed, so the
// search cannot loop or leave StartDir.
void FindFiles(const std::string& StartDir, const std::string& FileMask, bool recursively,
               std::vector<std::string>& FilesList);
// False when DirName is not a folder (a symbolic link to one is not); otherwise deletes
// every file directly inside it (a symbolic link is removed, never followed), removes each
// direct sub-folder that is empty, then the folder itself, and returns whether that last
// removal succeeded.
bool BorraDirectorio(const std::string& DirName);
// A new empty file (mode 0600) in GetUserTempDir() named "sbb" and six random characters;
// its path. EElException "Failed to generate a temporary file name" when it cannot be made.
std::string GenerateTempFilename();
// The size of a file in bytes; EElException naming the file and the system's reason.
int64_t GetFileSize(const std::string& p_sFilePath);
// "%d.%d.%d.%d" of the version numbers: Linux executables carry no version resource, so
// only the running program has them; any other file raises EElException "<file> has no
// version information".
std::string GetBuildInfo(const std::string& sArchivo);
// Whether rutaPDF is a regular file (a link to one counts) that starts like a PDF file:
// "%PDF-" within its first 1,024 bytes. A folder is not.
bool verificaPDF(const std::string& rutaPDF);

// ---- log

// The log file: StateDir() followed by "tessolde.log".
std::string RutaLog();
// Appends one line to the log: "[ddd dd mmm, hh:nn] " (day and month names of the user's
// regional settings) and Mensaje, UTF-8, ended by a line feed. Writers of every process
// take turns under an flock; a log over 1,048,576 bytes is first renamed to its name
// followed by ".1" (replacing an older one). Nothing is reported when it cannot be written.
void log(const std::string& Mensaje);
// The same into a given file (the log of another program, tests).
void log(const std::string& Mensaje, const std::string& rutaLog);

// ---- machine

// Host and user names sized by the system's limits; IP as in TDatosPC.
TDatosPC ObtenerDatosPC();

}  // namespace TUtilFicheros
}  // namespace tessolde
