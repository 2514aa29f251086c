#pragma once
// The program's entry in the desktop's list of applications: a freedesktop desktop entry
// that offers it for PDF files in the file manager's "Open with" choices, in place of a
// context-menu verb. It never makes the program the default opener.

#include <string>

namespace tessolde {

// The folder of the user's desktop entries: $XDG_DATA_HOME (else ~/.local/share) followed
// by "applications/".
std::string CarpetaAplicaciones();
// The entry's file for verbo: CarpetaAplicaciones() + "tessolde-<verbo in lower case>.desktop".
std::string RutaEntradaEscritorio(const std::string& verbo);
// The text of the entry: Name titulo, Exec the executable quoted as the format wants it
// followed by %F, Icon AppDir() + "Corvell.ico", MimeType application/pdf, hidden from the
// menus.
std::string TextoEntradaEscritorio(const std::string& titulo, const std::string& ejecutable);

// Writes the entry atomically (again on a second call, so it is listed once) and runs
// update-desktop-database on its folder when that is installed. EElException naming the
// file when it cannot be written, or with the tool's output when the tool fails.
void registrarApliacionMenuContextual(const std::string& verbo, const std::string& titulo,
                                      const std::string& ejecutable);

}  // namespace tessolde
