/*
 * Fetches programs and data files from a configured server over FTPS or HTTPS, and starts programs
 * only through the object a signature check returned. Settings become a TDownloadServer, Descarga
 * fills a temporary file beside the destination and Guarda commits it; for a program, Verifica
 * runs between the two with the signature from DescargaFirma. A program already on disk can go
 * straight to Verifica with the signature beside it. Along the way, helpers turn transport and
 * platform errors into messages for the user and log the original reason. No state is kept between
 * calls, so the password comes with each one.
 */
#include "util/update.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "platform/detached_start.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/process_runner.h"
#include "platform/safe_file.h"
#include "util/file_utils.h"
#include "util/ini_file.h"
#include "util/message_hook.h"
#include "util/paths.h"

namespace tessolde {
namespace {

// Editor() and Comprueba() spell this section name out in their messages, so a new name has to
// change there too.
constexpr const char* kSeccion = "Actualizacion";
// A signature is a few kilobytes; more is not one.
constexpr int64_t kMaxFirma = int64_t{1} << 20;

// Keeps what follows the last slash: "/home/u/data.bin" gives "data.bin", a name without a slash
// comes back whole, and a path ending in a slash gives an empty name.
std::string NombreDe(const std::string& ruta) {
  const size_t barra = ruta.find_last_of('/');
  return barra == std::string::npos ? ruta : ruta.substr(barra + 1);
}

// The whole of a small file (a signature, a certificate): anything above the cap is refused.
std::string LeerFichero(const std::string& ruta) {
  std::ifstream in(ruta, std::ios::binary);
  if (!in) throw EElException("No se puede leer " + ruta);
  // One byte more than the cap is asked for, to tell a file at the limit from a longer one:
  // 1048576 bytes pass, while a larger file fills all 1048577 and is refused below.
  std::string bytes(static_cast<size_t>(kMaxFirma) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read early, which is the usual case; gcount() tells
  // how much arrived, and an empty file gives an empty string.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > static_cast<size_t>(kMaxFirma)) throw EElException("Fichero demasiado grande: " + ruta);
  return bytes;
}

// The transfer's error in the user's words, naming the host, the folder and the file; the
// transport's own words (libcurl's, in English) go to the log for whoever looks into it.
[[noreturn]] void Relanza(const EDownloadError& e, const std::string& host, const std::string& carpeta,
                          const std::string& remoto) {
  TUtilFicheros::log(std::string("Descarga de ") + remoto + ": " + e.what());
  // No path returns: Transfer breaks out to the general message, as would a kind without a case,
  // so [[noreturn]] holds and callers need no code after the call.
  switch (e.Kind()) {
    case EDownloadError::Connect:
      throw EElException("No se ha podido conectar con el servidor " + host);
    case EDownloadError::Folder:
      throw EElException("No se ha podido entrar en la carpeta " + carpeta + " del servidor " + host);
    case EDownloadError::NotFound:
      throw EElException("El fichero " + remoto + " no está en la carpeta " + carpeta + " del servidor " + host);
    case EDownloadError::Transfer:
      break;
  }
  throw EElException("La descarga de " + remoto + " desde el servidor " + host + " no se ha completado");
}

// Anything else the transfer refuses before it starts is a setting that does not serve.
[[noreturn]] void AjusteNoValido(const std::exception& e, const TDownloadServer& servidor) {
  TUtilFicheros::log(std::string("Ajustes de actualización: ") + e.what());
  throw EElException("Los ajustes del servidor de actualizaciones no son válidos (servidor \"" + servidor.host +
                     "\", puerto " + std::to_string(servidor.port) + ")");
}

// Downloads into a temporary file beside destino; the caller commits it.
std::unique_ptr<TSafeFileWriter> Descarga(const TDownloadServer& servidor, const std::string& carpeta,
                                          const std::string& remoto, const std::string& destino,
                                          const TDownloadProgress& progreso) {
  std::unique_ptr<TSafeFileWriter> escritor;
  try {
    // The writer is made before the transfer, so a destination that cannot be written is reported
    // without contacting the server.
    escritor = std::make_unique<TSafeFileWriter>(destino);
  } catch (const EElException& e) {
    TUtilFicheros::log(e.what());
    throw EElException("No se puede escribir el fichero " + destino);
  }
  try {
    // Handlers are tried in order: an EDownloadError gets its text by kind from Relanza, and only
    // another EElException counts as a bad setting.
    DownloadFile(servidor, carpeta, remoto, escritor->Stream(), progreso);
  } catch (const EDownloadError& e) {
    Relanza(e, servidor.host, carpeta, remoto);
  } catch (const EElException& e) {
    AjusteNoValido(e, servidor);
  }
  // DescargarPrograma has the file checked by its path before the commit, so bytes still buffered
  // in the stream must be written out first.
  escritor->Stream().Flush();
  return escritor;
}

// Puts a complete download in place.
void Guarda(TSafeFileWriter& escritor, const std::string& destino) {
  try {
    escritor.Commit();
  } catch (const EElException& e) {
    TUtilFicheros::log(e.what());
    throw EElException("No se puede guardar el fichero " + destino);
  }
}

// The signature beside a program on the server; empty when there is none, so that the
// check fails closed.
std::string DescargaFirma(TDownloadServer servidor, const std::string& carpeta, const std::string& nombre) {
  // servidor is a copy, so this lower limit stays here; DescargarPrograma still passes its own
  // larger http.maxSize to the check of the program.
  servidor.http.maxSize = kMaxFirma;
  TMemoryStream firma;
  try {
    DownloadFile(servidor, carpeta, nombre + kSignatureExtension, firma);
  } catch (const EDownloadError& e) {
    // Only a missing signature becomes an empty string, which Verifica refuses. A broken
    // connection or a cut transfer is reported as such, not as an unsigned program.
    if (e.Kind() == EDownloadError::NotFound) return "";
    Relanza(e, servidor.host, carpeta, nombre + kSignatureExtension);
  } catch (const EElException& e) {
    AjusteNoValido(e, servidor);
  }
  return firma.Bytes();
}

// Gives the failures of the check one common opening. As it never returns, Verifica needs no
// result on its failing paths.
[[noreturn]] void NoVerificado(const std::string& nombre, const std::string& motivo) {
  throw EElException("El fichero " + nombre + " no se ha podido verificar: " + motivo);
}

// The check of a program's bytes against its signature, its failures in the user's words.
// The platform tells which check failed in English: that goes to the log.
TVerifiedProgram Verifica(const TAjustesActualizacion& ajustes, const std::string& nombre, const std::string& ruta,
                          const std::string& firma, int64_t maxSize) {
  // An empty signature is settled before the publisher's certificate is read, so an unsigned
  // program gets this reason even when no publisher is set.
  if (firma.empty()) NoVerificado(nombre, "no tiene firma (" + nombre + kSignatureExtension + ")");
  TPublisher editor;
  try {
    editor = ajustes.Editor();
  } catch (const EElException& e) {
    NoVerificado(nombre, e.what());  // already in the user's words
  }
  try {
    // ruta is the temporary file for a fresh download and the installed path otherwise; nombre is
    // used only for messages, so the user sees the program's name and not a temporary one.
    return VerifyProgram(ruta, firma, editor, maxSize);
  } catch (const EElException& e) {
    TUtilFicheros::log(std::string("Verificación: ") + e.what());
    NoVerificado(nombre, "su firma no es válida o no es del editor " + ajustes.editor);
  }
}

// Starts a checked program; the system's reason goes to the log.
void Inicia(const TVerifiedProgram& programa, const std::vector<std::string>& argv) {
  try {
    // argv must not be empty: its first element is the program's path, and the handler reads it
    // for the message. Lanza and Actualizar both put it there.
    programa.Start(argv);
  } catch (const EElException& e) {
    TUtilFicheros::log(e.what());
    throw EElException("No se ha podido iniciar el programa " + argv.front());
  }
}

bool Existe(const std::string& ruta) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a dangling link counts as present, and so does a
  // directory. A path that cannot be examined counts as absent.
  return lstat(ruta.c_str(), &st) == 0;
}

bool EmpiezaPor(const std::string& texto, const std::string& prefijo) {
  if (texto.size() < prefijo.size()) return false;
  // The size test above keeps texto[i] in range. The cast is needed because tolower is undefined
  // for the negative values a plain char can hold.
  for (size_t i = 0; i < prefijo.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(texto[i])) != prefijo[i]) return false;
  return true;
}

// Downloads when missing or forced, checks, and starts with argv after the program's path.
void Lanza(const TAjustesActualizacion& ajustes, const std::string& clave, const std::string& carpeta,
           const std::string& nombre, bool descargar, std::vector<std::string> argumentos) {
  // The two are simply joined, so carpeta must end in a slash.
  const std::string ruta = carpeta + nombre;
  // Both branches yield a TVerifiedProgram or throw, so no path reaches Inicia with an unchecked
  // file.
  TVerifiedProgram programa = descargar || !Existe(ruta)
                                  ? TUtilFicheros::DescargarPrograma(ajustes, clave, nombre, ruta)
                                  : TUtilFicheros::VerificarPrograma(ajustes, ruta);
  // The path becomes argv[0]: {db, form} turns into {ruta, db, form}.
  argumentos.insert(argumentos.begin(), ruta);
  Inicia(programa, argumentos);
}

}  // namespace

TAjustesActualizacion TAjustesActualizacion::Leer(const TIniFile& ini) {
  TAjustesActualizacion a;
  // Each field's initial value is passed as the fallback, so the defaults live only in the struct;
  // a new setting needs an initializer there and a line here.
  a.protocolo = ini.ReadString(kSeccion, "Protocolo", a.protocolo);
  a.servidor = ini.ReadString(kSeccion, "Servidor", a.servidor);
  a.puerto = ini.ReadInteger(kSeccion, "Puerto", a.puerto);
  a.carpeta = ini.ReadString(kSeccion, "Carpeta", a.carpeta);
  a.usuario = ini.ReadString(kSeccion, "Usuario", a.usuario);
  a.editor = ini.ReadString(kSeccion, "Editor", a.editor);
  a.certificadoEditor = ini.ReadString(kSeccion, "CertificadoEditor", a.certificadoEditor);
  a.anclasTLS = ini.ReadString(kSeccion, "AnclasTLS", a.anclasTLS);
  a.actualizador = ini.ReadString(kSeccion, "Actualizador", a.actualizador);
  a.programaCorvell = ini.ReadString(kSeccion, "Corvell", a.programaCorvell);
  a.programaPlenmark = ini.ReadString(kSeccion, "Plenmark", a.programaPlenmark);
  a.programaSoporte = ini.ReadString(kSeccion, "Soporte", a.programaSoporte);
  a.web = ini.ReadString(kSeccion, "Web", a.web);
  return a;
}

// The protocol is compared exactly, so "FTPS" is refused like any other unknown word. The port
// goes through unchanged, including 0.
TDownloadServer TAjustesActualizacion::Servidor(const std::string& clave) const {
  TDownloadServer s;
  if (protocolo == "ftps")
    s.protocol = TDownloadProtocol::FTPS;
  else if (protocolo == "https")
    s.protocol = TDownloadProtocol::HTTPS;
  else
    throw EElException("Protocolo de actualización desconocido: " + protocolo + " (ftps o https)");
  s.host = servidor;
  s.port = puerto;
  s.user = usuario;
  s.password = clave;
  // With no anchors file set, the anchors stay as TDownloadServer initialises them.
  if (!anclasTLS.empty()) {
    try {
      s.http.tlsAnchorsDER = ReadCertificatesFile(anclasTLS);
    } catch (const EElException& e) {
      TUtilFicheros::log(e.what());
      throw EElException("No se pueden leer los certificados de AnclasTLS (" + anclasTLS + ")");
    }
  }
  return s;
}

TPublisher TAjustesActualizacion::Editor() const {
  // This message starts in lower case because Verifica appends it to "no se ha podido verificar:
  // ".
  if (editor.empty() || certificadoEditor.empty())
    throw EElException(
        "no hay editor configurado (claves Editor y CertificadoEditor de la sección [Actualizacion] de config.ini)");
  TPublisher p;
  p.name = editor;
  p.certificateDER = LeerFichero(certificadoEditor);
  return p;
}

// Runs its tests in a fixed order and reports the first that fails. The certificate setting is
// only tested for being empty; the file itself is read by Editor().
void TAjustesActualizacion::Comprueba() const {
  if (servidor.empty())
    throw EElException(
        "No hay servidor de actualizaciones configurado (clave Servidor de la sección [Actualizacion] de config.ini)");
  if (editor.empty() || certificadoEditor.empty())
    throw EElException(
        "No hay editor de actualizaciones configurado (claves Editor y CertificadoEditor de la sección "
        "[Actualizacion] de config.ini)");
  Servidor("");  // an unknown protocol or unreadable anchors, told before anything is asked
}

namespace TUtilFicheros {

void DescargarFicheroFTP(const TAjustesActualizacion& ajustes, const std::string& clave, const std::string& sArchivo,
                         const TDownloadProgress& progreso) {
  // The remote name is the last part of the local path. The temporary unique_ptr lives to the end
  // of this statement, so the writer is still there while Guarda commits it.
  Guarda(*Descarga(ajustes.Servidor(clave), ajustes.carpeta, NombreDe(sArchivo), sArchivo, progreso), sArchivo);
}

void DescargarFicheroFTPUserPass(const TAjustesActualizacion& ajustes, const std::string& shost,
                                 const std::string& carpeta, const std::string& usuario, const std::string& clave,
                                 const std::string& sArchivoLocal, const std::string& sArchivoInternet) {
  // Protocol, port and TLS anchors still come from the settings; only the host and the account are
  // replaced.
  TDownloadServer servidor = ajustes.Servidor(clave);
  servidor.host = shost;
  servidor.user = usuario;
  // The transfer finishes before any rename, so a failed download leaves both the current file and
  // its ".old" copy untouched.
  const auto escritor = Descarga(servidor, carpeta, sArchivoInternet, sArchivoLocal, {});
  // The previous version is kept only once the new one is complete.
  if (Existe(sArchivoLocal)) {
    const std::string viejo = sArchivoLocal + ".old";
    // The result is not looked at, since having no ".old" file is normal; the rename that follows
    // is the step that is checked.
    std::remove(viejo.c_str());
    if (std::rename(sArchivoLocal.c_str(), viejo.c_str()) != 0)
      throw EElException("No se puede renombrar " + sArchivoLocal + " a " + viejo);
    // From the rename until Guarda succeeds, no file has the name sArchivoLocal, so a failure in
    // between has to move the old one back.
    try {
      Guarda(*escritor, sArchivoLocal);
    } catch (...) {
      // The user's file keeps its name when the new one cannot take it.
      std::rename(viejo.c_str(), sArchivoLocal.c_str());
      // Rethrows Guarda's own message once the file has its name back.
      throw;
    }
    return;
  }
  Guarda(*escritor, sArchivoLocal);
}

void testFTP(const TAjustesActualizacion& ajustes, const std::string& servidor, const std::string& nodo,
             const std::string& pass, const std::string& usuario) {
  TDownloadServer s = ajustes.Servidor(pass);
  s.host = servidor;
  s.user = usuario;
  try {
    CheckServerFolder(s, nodo);
  } catch (const EDownloadError& e) {
    // A refused folder has its own wording here, which differs from the one Relanza would give, so
    // it is taken out first.
    if (e.Kind() == EDownloadError::Folder) throw EElException("No se ha podido conectar con el nodo " + nodo);
    Relanza(e, servidor, nodo, "");
  } catch (const EElException& e) {
    AjusteNoValido(e, s);
  }
  TUtilMessages::Warning(u"Test correcto", MessageBoxFlags::kOk | MessageBoxFlags::kIconInformation);
}

TVerifiedProgram DescargarPrograma(const TAjustesActualizacion& ajustes, const std::string& clave,
                                   const std::string& nombre, const std::string& rutaLocal,
                                   const TDownloadProgress& progreso) {
  const TDownloadServer servidor = ajustes.Servidor(clave);
  const auto escritor = Descarga(servidor, ajustes.carpeta, nombre, rutaLocal, progreso);
  // Fetched before anything is put in place, so an error in this second transfer also leaves the
  // installed program as it was.
  const std::string firma = DescargaFirma(servidor, ajustes.carpeta, nombre);
  // On a failed check the writer removes the download.
  TVerifiedProgram programa = Verifica(ajustes, nombre, escritor->TempPath(), firma, servidor.http.maxSize);
  // The program first: a signature beside a program it does not sign would make every
  // later check fail.
  Guarda(*escritor, rutaLocal);
  const std::string rutaFirma = rutaLocal + kSignatureExtension;
  // If the signature cannot be written, the new program is already in place, but the exception
  // leaves before it is returned and so it is not started.
  try {
    SafeWriteFile(rutaFirma, firma);
  } catch (const EElException& e) {
    TUtilFicheros::log(e.what());
    throw EElException("No se puede guardar el fichero " + rutaFirma);
  }
  return programa;
}

TVerifiedProgram VerificarPrograma(const TAjustesActualizacion& ajustes, const std::string& rutaLocal) {
  const std::string nombre = NombreDe(rutaLocal);
  std::string firma;
  const std::string rutaFirma = rutaLocal + kSignatureExtension;
  // Without this file firma stays empty and Verifica reports a missing signature, as it does for
  // an empty file.
  if (Existe(rutaFirma)) {
    try {
      firma = LeerFichero(rutaFirma);
    } catch (const EElException& e) {
      NoVerificado(nombre, e.what());  // already in the user's words
    }
  }
  // A program in place is held to the size a download may have.
  return Verifica(ajustes, nombre, rutaLocal, firma, TDownloadServer().http.maxSize);
}

void Actualizar(const TAjustesActualizacion& ajustes, const std::string& clave, const TDownloadProgress& progreso) {
  ajustes.Comprueba();
  const std::string ruta = DataDir() + ajustes.actualizador;
  Inicia(DescargarPrograma(ajustes, clave, ajustes.actualizador, ruta, progreso), {ruta});
}

void AppCorvell(const TAjustesActualizacion& ajustes, const std::string& clave, bool forzarActulizar) {
  // A present program is neither refreshed nor started unless the update is forced.
  if (!forzarActulizar && Existe(DataDir() + ajustes.programaCorvell)) return;
  // This line is reached when the update is forced or the program is absent, and both need a
  // download, hence the fixed true.
  Lanza(ajustes, clave, DataDir(), ajustes.programaCorvell, true, {});
}

void ImprimirPlenmark(const TAjustesActualizacion& ajustes, const std::string& clave, const std::string& pRutaDB,
                      const std::string& pNombreFormulario, bool forzarActulizar) {
  // Unlike AppCorvell, a present program that is not forced is checked where it lies and started.
  Lanza(ajustes, clave, DataDir(), ajustes.programaPlenmark, forzarActulizar, {pRutaDB, pNombreFormulario});
}

void EjecutaRemoto(const TAjustesActualizacion& ajustes, const std::string& clave) {
  const std::string carpeta = RoamingDir();
  // This has to come before Lanza, because the download opens its temporary file inside that
  // folder.
  GetMirvo40TempDir();  // creates RoamingDir() on the way
  Lanza(ajustes, clave, carpeta, ajustes.programaSoporte, true, {});
}

void EjecutaSoporte(const TAjustesActualizacion& ajustes, const std::string& clave) {
  EjecutaRemoto(ajustes, clave);
}

void ShellOpen(const std::string& Url, const std::vector<std::string>& Params) {
  if (!EmpiezaPor(Url, "http://") && !EmpiezaPor(Url, "https://")) {
    struct stat st {};
    // The order matters: front() needs a non-empty string. Requiring a leading slash also keeps
    // text such as "--help" from reaching the opener as an option. stat follows links, so a link
    // to a regular file is accepted, while a directory is not.
    if (Url.empty() || Url.front() != '/' || stat(Url.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      throw EElException("Solo se abren direcciones http o https y ficheros locales: " + Url);
  }
  const std::string abridor = FindProgram("xdg-open");
  if (abridor.empty()) throw EElException("xdg-open no está instalado");
  std::vector<std::string> argv = {abridor, Url};
  argv.insert(argv.end(), Params.begin(), Params.end());
  StartDetached(argv);
}

void EnlaceWeb(const TAjustesActualizacion& ajustes) {
  if (ajustes.web.empty()) throw EElException("No hay dirección web configurada");
  ShellOpen(ajustes.web);
}

void EnlaceWebSoporte(const TAjustesActualizacion& ajustes) {
  if (ajustes.web.empty()) throw EElException("No hay dirección web configurada");
  ShellOpen(TUtilCadena::Checkslash(ajustes.web, true) + "soportemirvo.php");
}

}  // namespace TUtilFicheros
}  // namespace tessolde
