/*
 * Builds a freedesktop entry for the program and installs it in the user's applications folder.
 * Registration first derives the path and the text, which both throw on bad input before the disk
 * is touched, then creates the folder, writes the file and refreshes the desktop's database. The
 * text passes through two layers of escaping, one for the Exec quoting and one for string values.
 */
#include "util/desktop_entry.h"

#include <cctype>
#include <filesystem>

#include "platform/errors.h"
#include "platform/process_runner.h"
#include "platform/safe_file.h"
#include "util/file_utils.h"
#include "util/paths.h"
#include "util/system_reason.h"

namespace tessolde {
namespace {

// A newline in a value would end its line and start another key, so control bytes are refused. The
// cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control characters,
// where char is signed.
bool TieneControl(const std::string& texto) {
  for (const char c : texto)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// A value of type string: a backslash is written doubled.
std::string Cadena(const std::string& texto) {
  std::string out;
  for (const char c : texto) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// One Exec argument in double quotes: ", `, $ and \ get a backslash, % is doubled, and the
// whole is then escaped as a string value.
std::string ArgumentoExec(const std::string& argumento) {
  // The order matters: quoting comes first, then Cadena doubles the backslashes it added. A $
  // becomes \$ and then \\$, and one backslash ends up as four.
  std::string citado = "\"";
  for (const char c : argumento) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
    if (c == '%') citado += '%';
    citado += c;
  }
  return Cadena(citado + "\"");
}

}  // namespace

std::string CarpetaAplicaciones() {
  return TUtilCadena::Checkslash(TUtilFicheros::GetSpecialFolder(TUtilFicheros::kCarpetaDatosLocales), true) +
         "applications/";
}

// Only letters, digits, - and _ pass, so the name cannot hold a slash or a dot and stays inside
// the folder. Verbs that differ only in case share one file.
std::string RutaEntradaEscritorio(const std::string& verbo) {
  std::string nombre;
  for (const char c : verbo) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_') throw EElException("Nombre de verbo no válido: " + verbo);
    nombre += static_cast<char>(std::tolower(u));
  }
  if (nombre.empty()) throw EElException("Nombre de verbo no válido: " + verbo);
  return CarpetaAplicaciones() + "tessolde-" + nombre + ".desktop";
}

std::string TextoEntradaEscritorio(const std::string& titulo, const std::string& ejecutable) {
  // The empty test must come before front(), which is undefined on an empty string.
  if (TieneControl(titulo) || TieneControl(ejecutable) || ejecutable.empty() || ejecutable.front() != '/')
    throw EElException("Entrada de escritorio no válida para " + ejecutable);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         Cadena(titulo) +
         "\n"
         "Exec=" +
         ArgumentoExec(ejecutable) +
         " %F\n"
         "Icon=" +
         Cadena(TUtilFicheros::AppDir() + "Corvell.ico") +
         "\n"
         "MimeType=application/pdf;\n"
         // Offered for PDF files only: not a menu item of its own.
         "NoDisplay=true\n"
         "Terminal=false\n";
}

void registrarApliacionMenuContextual(const std::string& verbo, const std::string& titulo,
                                      const std::string& ejecutable) {
  const std::string ruta = RutaEntradaEscritorio(verbo);
  const std::string texto = TextoEntradaEscritorio(titulo, ejecutable);
  const std::string carpeta = CarpetaAplicaciones();
  std::error_code error;
  // The error_code overload does not throw for a file system error, so the failure can be reported
  // as an EElException. An existing folder is not an error.
  std::filesystem::create_directories(carpeta, error);
  if (error) throw EElException("No se pudo crear la carpeta " + carpeta + ": " + MotivoSistema(error));
  SafeWriteFile(ruta, texto);
  const std::string herramienta = FindProgram("update-desktop-database");
  // Without the tool the entry is already written, so this counts as success. If the tool fails
  // below, the entry stays in place too.
  if (herramienta.empty()) return;
  std::string salida;
  TProcessOptions opciones;
  opciones.Timeout = std::chrono::seconds(60);
  if (RunProcess({herramienta, carpeta}, salida, opciones) != 0) {
    TUtilFicheros::log("update-desktop-database " + carpeta + ": " + salida);
    throw EElException("No se ha podido actualizar la lista de aplicaciones de " + carpeta);
  }
}

}  // namespace tessolde
