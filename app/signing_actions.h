#pragma once
// The signing road of the application, apart from the widgets: loading the signing
// certificate, signing one file, signing a list of files and the command-line road. The
// window (and the command-line road without a window) supply the option values and the
// ways to ask and tell the user; tests supply their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessolde {

class TsbxPDFSigner;

// The values of the window's option controls that signing reads.
struct TFirmaOpciones {
  // certificate
  bool usarFichero = true;               // rbFileCert checked (else the store entry)
  std::string ficheroCertificado;        // edSigningCertificate (UTF-8 path)
  std::string passwordCertificado;       // edCertPassword; wiped after use
  std::string huellaCertificadoAlmacen;  // SHA-256 fingerprint (hex) of the chosen store entry
  std::string almacen;                   // the store's NSS database ("sql:FOLDER"); empty: the user's own
  // widget
  bool visible = true;                                                          // cbVisible
  bool todasPaginas = false;                                                    // CBMostrarEnTodasPaginas
  std::string posicionX = "5", posicionY = "300", largo = "50", ancho = "200";  // the four edits, as typed
  int32_t orientacionIndex = 3;    // cborientacion: "0", "90", "180", "270"; -1 none
  bool posicionAutomatica = true;  // cbposicionautomatica
  bool tamanioAutomatico = true;   // cbtamanioautomatico
  // signature
  std::string autor, localizacion;                              // editAuthorName, ELocalizacion
  std::string asunto = "<none>";                                // cbReason text
  int32_t nivelIndex = 0;                                       // cbLevel
  std::string politicaId, politicaHashAlgoritmo, politicaHash;  // edIdentifier, cbHashAlgorithm text, edHashValue
  bool recopilarRevocacion = false;                             // cbAutoCollectRevInfo
  bool ignorarErroresCadena = false;                            // cbIgnoreChainValidationErrors
  bool forzarValidacionCompleta = false;                        // cbForceCompleteChainValidation
  bool validacionProfunda = false;                              // cbDeepValidation
  bool pedirSello = false;                                      // cbRequestTimestamp
  std::string servidorTSA = "http://";                          // editTSPServer
};

// How the road talks to the user. The window shows message boxes; the command-line road
// without a display writes to standard error and answers questions with their default.
class IFirmaUI {
 public:
  virtual ~IFirmaUI() = default;
  virtual bool Confirmar(const std::string& texto) = 0;    // Yes/No, Yes the default
  virtual void Aviso(const std::string& texto) = 0;        // exclamation, OK
  virtual void Error(const std::string& texto) = 0;        // error icon, OK
  virtual void Informacion(const std::string& texto) = 0;  // information icon, OK
  // A masked password entry; false when cancelled. The caller wipes the answer.
  virtual bool PedirPassword(const std::string& titulo, std::string& password) = 0;
};

// The outcome of signing a list of files.
struct TResultadoFirma {
  int firmados = 0;
  int fallidos = 0;
  bool cancelado = false;  // the certificate could not be loaded, or a failure ended the loop
};

// Loads the signing certificate into the signer: from the file with its password, or the
// store entry with the chosen fingerprint. A DSA key switches the signature's hash
// algorithm to "SHA1" (after the Spanish notice); any other key to "SHA256". False (after
// "Error al cargar el certificado") when it cannot be loaded.
bool CargarCertificado(const TFirmaOpciones& opciones, TsbxPDFSigner& signer, IFirmaUI& ui);
// The same, then wipes opciones.passwordCertificado: the form callers with their own copy of
// the options use, so that the password does not outlive the load.
bool CargarCertificado(TFirmaOpciones& opciones, TsbxPDFSigner& signer, IFirmaUI& ui);

// Signs one file in place or into its folder's "Firmados" subfolder, with the signer
// settings of the options. True when the output was written.
bool FirmarArchivo(const std::string& ruta, bool subcarpeta, const TFirmaOpciones& opciones, TsbxPDFSigner& signer,
                   IFirmaUI& ui);

// The name ends in ".pdf" in any letter case; a file named just ".pdf" counts too.
bool EsPdf(const std::string& ruta);

// Signs every path of a snapshot that is a regular file whose extension is ".pdf" in any
// letter case, in order.
TResultadoFirma FirmarLista(const std::vector<std::string>& rutas, bool subcarpeta, const TFirmaOpciones& opciones,
                            TsbxPDFSigner& signer, IFirmaUI& ui);
// The same, wiping opciones.passwordCertificado once the certificate is loaded (or not).
TResultadoFirma FirmarLista(const std::vector<std::string>& rutas, bool subcarpeta, TFirmaOpciones& opciones,
                            TsbxPDFSigner& signer, IFirmaUI& ui);
// The command-line road: every path whose name ends in ".pdf" (any letter case) is signed in
// place; one that is missing or no regular file fails with its own message and the next
// follows. Wipes opciones.passwordCertificado once the certificate is loaded (or not).
TResultadoFirma FirmarArgumentos(const std::vector<std::string>& rutas, TFirmaOpciones& opciones, TsbxPDFSigner& signer,
                                 IFirmaUI& ui);

// Bytes as upper-case hexadecimal, two digits per byte, no separators ("\x0A\x0B" gives
// "0A0B"), so that different serial numbers never read the same.
std::string BinaryToString(const std::string& bytes);

// One row of the chain list: the serial number (BinaryToString) and the issuer, or
// "<unknown>" when the certificate names none.
struct TFilaCadena {
  std::string serie;
  std::string emisor;
};

// Appends the certificate of a PEM, DER or PKCS#12 file to the signer's chain, asking for
// its password with PedirPassword ("Contraseña:"; cancelling gives an empty one, and the
// answer is wiped after use). False (after "Error al cargar el certificado") when it
// cannot be loaded.
bool AnadirCertificadoCadena(const std::string& fichero, TsbxPDFSigner& signer, IFirmaUI& ui);

// The rows of the chain list, in the order of the signer's chain.
std::vector<TFilaCadena> FilasCadena(TsbxPDFSigner& signer);

// Overwrites the whole buffer of a secret (also the part past its size) and empties it.
void BorraSecreto(std::string& secreto);

}  // namespace tessolde
