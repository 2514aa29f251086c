#pragma once
// Downloads from the update server, the update itself and the launchers of sibling
// programs. A download goes to a temporary file beside its destination and replaces it
// only once complete (and, for a program, verified): a failure leaves the previous file.
// A program is started only after its signature was checked against the pinned publisher
// certificate (platform/code_signature.h), and what runs is the checked copy.

#include <string>
#include <vector>

#include "platform/code_signature.h"
#include "platform/download.h"

namespace tessolde {

class TIniFile;

// The update server and the programs it serves, from the section "Actualizacion" of
// config.ini. The account password is not among them: it is asked for each time.
struct TAjustesActualizacion {
  std::string protocolo = "ftps";  // "ftps" (FTP with TLS) or "https"
  std::string servidor;            // host name; no default
  int puerto = 0;                  // 0: 21 for FTP, 443 for HTTPS
  std::string carpeta = "licencias/";
  std::string usuario = "txzjcmuebcchgb";
  std::string editor;             // the publisher's name (common name of its certificate)
  std::string certificadoEditor;  // the publisher's certificate file (PEM or DER), pinned
  std::string anclasTLS;          // further TLS anchors for the server (PEM); optional
  std::string actualizador = "Swaptor";
  std::string programaCorvell = "corvell";
  std::string programaPlenmark = "Plenmark";
  std::string programaSoporte = "TeamViewerQS";
  std::string web;  // the maker's web site; no default

  // Reads the section; a missing key keeps its default.
  static TAjustesActualizacion Leer(const TIniFile& ini);
  // The server with the account; EElException for an unknown protocol or an unreadable
  // anchors file.
  TDownloadServer Servidor(const std::string& clave) const;
  // The pinned publisher; EElException when none is set or its file cannot be read.
  TPublisher Editor() const;
  // What the update needs before anything is asked or downloaded: a server, a publisher,
  // a known protocol and readable anchors. EElException in the user's words otherwise.
  void Comprueba() const;
};

namespace TUtilFicheros {

// Downloads the file named like sArchivo from the server folder into sArchivo. Errors:
// "No se ha podido conectar con el servidor <host>" when the connection or the login
// fails, else the transfer's own error.
void DescargarFicheroFTP(const TAjustesActualizacion& ajustes, const std::string& clave, const std::string& sArchivo,
                         const TDownloadProgress& progreso = {});
// Downloads sArchivoInternet from carpeta of shost with the account given into
// sArchivoLocal; a file there is kept with the extension ".old" (replacing an older one).
void DescargarFicheroFTPUserPass(const TAjustesActualizacion& ajustes, const std::string& shost,
                                 const std::string& carpeta, const std::string& usuario, const std::string& clave,
                                 const std::string& sArchivoLocal, const std::string& sArchivoInternet);
// Connects to servidor, enters nodo and disconnects, then shows "Test correcto". Errors:
// "No se ha podido conectar con el servidor <host>", "No se ha podido conectar con el
// nodo <nodo>".
void testFTP(const TAjustesActualizacion& ajustes, const std::string& servidor, const std::string& nodo,
             const std::string& pass, const std::string& usuario);

// Downloads the program nombre with its signature (nombre + ".sig") from the server
// folder, checks it and only then puts both in place as rutaLocal and rutaLocal + ".sig".
// A program that fails the check is deleted (the previous one stays) and the error reads
// "El fichero <nombre> no se ha podido verificar: <reason>".
TVerifiedProgram DescargarPrograma(const TAjustesActualizacion& ajustes, const std::string& clave,
                                   const std::string& nombre, const std::string& rutaLocal,
                                   const TDownloadProgress& progreso = {});
// Checks a program already in place against the signature beside it (same error text).
TVerifiedProgram VerificarPrograma(const TAjustesActualizacion& ajustes, const std::string& rutaLocal);

// The update: downloads the updater into DataDir(), checks it and starts it without
// arguments. The caller then ends the program.
void Actualizar(const TAjustesActualizacion& ajustes, const std::string& clave, const TDownloadProgress& progreso = {});

// The sibling programs. Each is downloaded when missing (or when forced), checked, and
// started with an argument vector.
void AppCorvell(const TAjustesActualizacion& ajustes, const std::string& clave, bool forzarActulizar);
void ImprimirPlenmark(const TAjustesActualizacion& ajustes, const std::string& clave, const std::string& pRutaDB,
                      const std::string& pNombreFormulario, bool forzarActulizar);
void EjecutaRemoto(const TAjustesActualizacion& ajustes, const std::string& clave);
void EjecutaSoporte(const TAjustesActualizacion& ajustes, const std::string& clave);

// Opens an http or https address, or a local file, with the desktop's opener (xdg-open),
// detached; Params follow Url in the opener's argument list, each one argument as given
// (no shell reads them). Anything else (another scheme, a missing file) raises EElException.
void ShellOpen(const std::string& Url, const std::vector<std::string>& Params = {});
// The maker's web site and its support page ("soportemirvo.php"); EElException when no
// address is set.
void EnlaceWeb(const TAjustesActualizacion& ajustes);
void EnlaceWebSoporte(const TAjustesActualizacion& ajustes);

}  // namespace TUtilFicheros
}  // namespace tessolde
