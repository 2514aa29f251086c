#include "app/signing_actions.h"

#include <string.h>

#include <charconv>
#include <filesystem>
#include <iterator>
#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/nss_store.h"
#include "platform/safe_file.h"
#include "platform/x509.h"
#include "signing/signer_component.h"
#include "util/paths.h"
#include "util/text.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

constexpr const char* kErrorCertificado = "Error al cargar el certificado";
constexpr const char* kErrorProceso = "Error en el proceso de firma";
constexpr const char* kRevise = "Revise los valores introducidos";
constexpr const char* kAvisoDSA =
    "Se encontró que el certificado contenía una clave DSA. El algoritmo hash se ha cambiado a SHA1.";
constexpr const char* kAvisoDSAFichero =
    "The certificate was found to contain a DSA key. The hash algorithm has been switched to SHA1.";

// The signed file is more than the original with its signature: the user is told.
std::string AvisoReparaciones(const std::string& ruta, TsbxPDFSigner& signer) {
  std::string aviso;
  if (signer.InputRewrittenForRepairs())
    aviso = "El fichero " + ruta +
            " necesitaba reparaciones: se ha reescrito entero al firmarlo, no solo se ha añadido la firma";
  if (signer.InputEncryptMalformed())
    aviso += (aviso.empty() ? "El fichero " + ruta : std::string(". Además")) +
             " tenía una entrada /Encrypt que no describe ningún cifrado: se ha quitado al firmarlo";
  // What was read by a repair stays in the signed copy as it was: the user is told what.
  const std::vector<std::string> reparaciones = signer.InputRepairNotes();
  if (!reparaciones.empty()) {
    aviso += (aviso.empty() ? "El fichero " + ruta : std::string(". Además")) +
             " se ha leído con reparaciones, y lo reparado queda como estaba:";
    for (const std::string& r : reparaciones) aviso += "\n- " + r;
  }
  return aviso;
}

// The rotations of cborientacion, by item index.
constexpr const char* kOrientaciones[] = {"0", "90", "180", "270"};

// How one file ended: signed, the signer refused it (the loop goes on), or something
// around the signing failed (the loop ends).
enum class TFinFichero { Firmado, FalloFirma, FalloProceso };

// A decimal integer that fits 32 bits, with an optional sign and nothing around it.
bool LeeEntero(const std::string& texto, int32_t& valor) {
  const char* inicio = texto.data();
  const char* fin = inicio + texto.size();
  if (inicio != fin && *inicio == '+') ++inicio;
  if (inicio == fin || (inicio != texto.data() && *inicio == '-')) return false;
  const auto [resto, error] = std::from_chars(inicio, fin, valor, 10);
  return error == std::errc() && resto == fin;
}

// The widget's numbers, read even for an invisible signature: a bad one stops the file.
struct TNumeros {
  int32_t x = 0, y = 0, largo = 0, ancho = 0, rotacion = 0;
};

bool LeeNumeros(const TFirmaOpciones& o, TNumeros& n) {
  if (o.orientacionIndex < 0 || o.orientacionIndex >= static_cast<int32_t>(std::size(kOrientaciones))) return false;
  return LeeEntero(o.posicionX, n.x) && LeeEntero(o.posicionY, n.y) && LeeEntero(o.largo, n.largo) &&
         LeeEntero(o.ancho, n.ancho) && LeeEntero(kOrientaciones[o.orientacionIndex], n.rotacion);
}

bool EsDSA(TsbxPDFSigner& signer) {
  const std::shared_ptr<TsbxCertificate> cert = signer.SigningCertificate();
  return cert && cert->Unwrap().KeyAlgorithm() == TKeyAlgorithm::DSA;
}

const char* Booleano(bool valor) {
  return valor ? "true" : "false";
}

// The signer settings of one file, in the order the window has always set them. Rows that
// a hidden widget skips keep the values of an earlier file.
void AplicaAjustes(const TFirmaOpciones& o, const TNumeros& n, TsbxPDFSigner& signer) {
  CPDFSignature& firma = signer.Signature()->Unwrap();
  if (o.nivelIndex >= pslLegacy && o.nivelIndex <= pslDocumentTimestamp) firma.SetLevel(o.nivelIndex);
  firma.SetShowOnAllPages(o.todasPaginas);
  firma.SetInvisible(!o.visible);
  if (o.visible) {
    firma.SetBackgroundStyle(pwbsNoBackground);
    signer.Config("UseLegacyVisualStyle=false");
    firma.SetAutoSize(o.tamanioAutomatico);
    if (!o.tamanioAutomatico) {
      firma.SetWidth(n.largo);
      firma.SetHeight(n.ancho);
    }
    firma.SetAutoFontSize(true);
    firma.SetAutoPos(o.posicionAutomatica);
    if (!o.posicionAutomatica) {
      firma.SetOffsetX(n.x);
      firma.SetOffsetY(n.y);
      firma.SetRotate(n.rotacion);
    }
    firma.SetSignerCaption("Firmado: ");
  }
  signer.SetIgnoreChainValidationErrors(o.ignorarErroresCadena);
  signer.Config(std::string("AutoCollectRevocationInfo=") + Booleano(o.recopilarRevocacion));
  signer.Config(std::string("ForceCompleteChainValidation=") + Booleano(o.forzarValidacionCompleta));
  signer.Config(std::string("DeepValidation=") + Booleano(o.validacionProfunda));
  firma.SetPolicyID(o.politicaId);
  firma.SetPolicyHashAlgorithm(o.politicaHashAlgoritmo);
  firma.SetPolicyHash(o.politicaHash);
  firma.SetAuthorName(o.autor);
  firma.SetLocation(o.localizacion);
  firma.SetReason(o.asunto == "<none>" ? std::string() : o.asunto);
  signer.SetTimestampServer(o.pedirSello ? o.servidorTSA : std::string());
}

// Copies a regular file (never a device or a pipe, which could block) over destino,
// inside the kernel: the signer then reads the copy where it lies.
void CopiaEntrada(const std::string& origen, const std::string& destino) {
  CopyFileContents(origen, destino);
}

// The store entry with the fingerprint, or null when there is none. Its key stays in the
// store; the certificate keeps it usable after the store is closed.
std::shared_ptr<TsbxCertificate> CertificadoDelAlmacen(const std::string& almacen, const std::string& huella) {
  TNssStore store;
  store.Open(almacen);
  const int32_t indice = store.IndexOfFingerprint(huella);
  if (huella.empty() || indice < 0) return nullptr;
  return std::make_shared<TsbxCertificate>(store.Entries(indice).Certificate);
}

// Why a path is no file to sign ("" when it is a regular file): a typed name that is
// missing or a folder, or a listed file gone since. It is the file's own failure, told
// apart from the run's.
std::string MotivoNoFichero(const std::string& ruta) {
  std::error_code ec;
  const fs::file_status estado = fs::status(ruta, ec);
  if (estado.type() == fs::file_type::regular) return "";
  if (estado.type() == fs::file_type::not_found) return "El fichero " + ruta + " no existe";
  if (estado.type() == fs::file_type::directory) return ruta + " es una carpeta, no un fichero PDF";
  if (ec) return "No se puede acceder al fichero " + ruta;
  return ruta + " no es un fichero normal";
}

TFinFichero FirmaUnFichero(const std::string& ruta, bool subcarpeta, const TFirmaOpciones& o, TsbxPDFSigner& signer,
                           IFirmaUI& ui) {
  TNumeros numeros;
  if (!LeeNumeros(o, numeros)) {
    ui.Aviso(kRevise);
    return TFinFichero::FalloProceso;
  }
  // A path that is no file fails as a file the signer refuses: told, and the next follows.
  if (const std::string motivo = MotivoNoFichero(ruta); !motivo.empty()) {
    ui.Error(motivo);
    return TFinFichero::FalloFirma;
  }
  try {
    // The copy is what the signer reads, so that the output may replace the original; the
    // work folder goes when this file is done.
    const TUserTempDir trabajo = TUtilFicheros::CreateUserTempDir();
    const fs::path original(ruta);
    const std::string entrada = trabajo.Path() + original.filename().string();
    CopiaEntrada(ruta, entrada);
    const fs::path salida = subcarpeta ? original.parent_path() / "Firmados" / original.filename() : original;
    if (!salida.parent_path().empty()) fs::create_directories(salida.parent_path());

    signer.SetInputFile(entrada);
    signer.SetOutputFile(salida.string());
    CPDFSignature& firma = signer.Signature()->Unwrap();
    if (EsDSA(signer)) {
      ui.Informacion(kAvisoDSAFichero);
      firma.SetHashAlgorithm("SHA1");
    } else {
      firma.SetHashAlgorithm("SHA256");
    }
    AplicaAjustes(o, numeros, signer);
    try {
      signer.Sign();
    } catch (const std::exception& e) {
      RethrowIfFatal();
      // The signer writes its output only when it succeeds: the file keeps its content.
      ui.Error(e.what());
      return TFinFichero::FalloFirma;
    }
    if (const std::string aviso = AvisoReparaciones(ruta, signer); !aviso.empty()) ui.Aviso(aviso);
    return TFinFichero::Firmado;
  } catch (const std::exception&) {
    RethrowIfFatal();
    return TFinFichero::FalloProceso;
  }
}

}  // namespace

bool EsPdf(const std::string& ruta) {
  const std::string nombre = fs::path(ruta).filename().string();
  if (nombre.size() < 4) return false;
  const std::string_view fin(nombre.data() + nombre.size() - 4, 4);
  const char* pdf = ".pdf";
  for (size_t i = 0; i < 4; ++i) {
    const char c = (fin[i] >= 'A' && fin[i] <= 'Z') ? static_cast<char>(fin[i] - 'A' + 'a') : fin[i];
    if (c != pdf[i]) return false;
  }
  return true;
}

void BorraSecreto(std::string& secreto) {
  secreto.resize(secreto.capacity());
  explicit_bzero(secreto.data(), secreto.size());
  secreto.clear();
}

bool CargarCertificado(const TFirmaOpciones& opciones, TsbxPDFSigner& signer, IFirmaUI& ui) {
  try {
    std::shared_ptr<TsbxCertificate> cert;
    if (opciones.usarFichero)
      cert = TsbxCertificate::FromFile(opciones.ficheroCertificado, opciones.passwordCertificado);
    else
      cert = CertificadoDelAlmacen(opciones.almacen, opciones.huellaCertificadoAlmacen);
    if (!cert) throw EElException("No certificate");
    signer.SetSigningCertificate(cert.get());
    // Set on every action: one DSA certificate must not leave SHA-1 to the ones after it.
    if (EsDSA(signer)) {
      ui.Informacion(kAvisoDSA);
      signer.Signature()->Unwrap().SetHashAlgorithm("SHA1");
    } else {
      signer.Signature()->Unwrap().SetHashAlgorithm("SHA256");
    }
    return true;
  } catch (const std::exception&) {
    RethrowIfFatal();
    // The platform's message may quote what was typed; the fixed text is shown instead.
    ui.Error(kErrorCertificado);
    return false;
  }
}

bool CargarCertificado(TFirmaOpciones& opciones, TsbxPDFSigner& signer, IFirmaUI& ui) {
  struct TBorra {
    std::string& s;
    ~TBorra() { BorraSecreto(s); }
  } borra{opciones.passwordCertificado};
  return CargarCertificado(static_cast<const TFirmaOpciones&>(opciones), signer, ui);
}

bool FirmarArchivo(const std::string& ruta, bool subcarpeta, const TFirmaOpciones& opciones, TsbxPDFSigner& signer,
                   IFirmaUI& ui) {
  return FirmaUnFichero(ruta, subcarpeta, opciones, signer, ui) == TFinFichero::Firmado;
}

namespace {

// The loop over the snapshot, with the certificate already tried. The window's list passes
// over its folders (the "Firmados" of an earlier run among them) and other non-files; the
// command line signs every path named ".pdf", and one that is no file fails.
TResultadoFirma FirmaRutas(bool cargado, const std::vector<std::string>& rutas, bool subcarpeta, bool deLaLista,
                           const TFirmaOpciones& opciones, TsbxPDFSigner& signer, IFirmaUI& ui) {
  TResultadoFirma resultado;
  if (!cargado) {
    resultado.cancelado = true;
    return resultado;
  }
  for (const std::string& ruta : rutas) {
    std::error_code ec;
    if (!EsPdf(ruta) || (deLaLista && !fs::is_regular_file(ruta, ec))) continue;
    const TFinFichero fin = FirmaUnFichero(ruta, subcarpeta, opciones, signer, ui);
    if (fin == TFinFichero::Firmado) {
      ++resultado.firmados;
      continue;
    }
    ++resultado.fallidos;
    if (fin == TFinFichero::FalloProceso) {
      ui.Error(kErrorProceso);
      resultado.cancelado = true;
      break;
    }
  }
  return resultado;
}

}  // namespace

TResultadoFirma FirmarLista(const std::vector<std::string>& rutas, bool subcarpeta, const TFirmaOpciones& opciones,
                            TsbxPDFSigner& signer, IFirmaUI& ui) {
  const bool cargado = CargarCertificado(opciones, signer, ui);
  return FirmaRutas(cargado, rutas, subcarpeta, true, opciones, signer, ui);
}

TResultadoFirma FirmarLista(const std::vector<std::string>& rutas, bool subcarpeta, TFirmaOpciones& opciones,
                            TsbxPDFSigner& signer, IFirmaUI& ui) {
  const bool cargado = CargarCertificado(opciones, signer, ui);  // wipes the password
  return FirmaRutas(cargado, rutas, subcarpeta, true, opciones, signer, ui);
}

TResultadoFirma FirmarArgumentos(const std::vector<std::string>& rutas, TFirmaOpciones& opciones, TsbxPDFSigner& signer,
                                 IFirmaUI& ui) {
  const bool cargado = CargarCertificado(opciones, signer, ui);  // wipes the password
  return FirmaRutas(cargado, rutas, false, false, opciones, signer, ui);
}

std::string BinaryToString(const std::string& bytes) {
  // The digits are ASCII: their UTF-8 is the same text.
  return TUtilCadena::Utf16ToUtf8(TUtilCadena::bintostr(bytes));
}

bool AnadirCertificadoCadena(const std::string& fichero, TsbxPDFSigner& signer, IFirmaUI& ui) {
  std::string password;
  try {
    if (!ui.PedirPassword("Contraseña:", password)) BorraSecreto(password);
    const std::shared_ptr<TsbxCertificate> cert = TsbxCertificate::FromFile(fichero, password);
    BorraSecreto(password);
    signer.SigningChain()->Add(*cert);
    return true;
  } catch (const std::exception&) {
    BorraSecreto(password);
    RethrowIfFatal();
    ui.Error(kErrorCertificado);
    return false;
  }
}

std::vector<TFilaCadena> FilasCadena(TsbxPDFSigner& signer) {
  std::vector<TFilaCadena> filas;
  const std::shared_ptr<TsbxCertificateList> cadena = signer.SigningChain();
  for (int32_t i = 0; i < cadena->Count(); ++i) {
    // Item hands out a copy: it must outlive the reads.
    const std::shared_ptr<TsbxCertificate> copia = cadena->Item(i);
    const TElX509Certificate& cert = copia->Unwrap();
    std::string emisor = cert.IssuerName();
    if (emisor.empty()) emisor = "<unknown>";
    filas.push_back({BinaryToString(cert.SerialNumber()), std::move(emisor)});
  }
  return filas;
}

}  // namespace tessolde
