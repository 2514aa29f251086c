/*
 * Turns a list of files and the user's choices into runs of pdftk and puts the results in the
 * user's folder. Inicializa checks the input and finds the program; UnirDocumentos and
 * SepararExtraer take what it prepared, work in a temporary folder, build an argument vector and
 * hand it to ExecuteCommand. That call throws on any non-zero code, so a result is installed only
 * after the tool has succeeded. Failures travel as exceptions that carry the text to show, and a
 * cancelled run has a type of its own.
 */
#include "app/pdftk_actions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "app/signing_actions.h"
#include "platform/errors.h"
#include "platform/safe_file.h"
#include "util/paths.h"

namespace tessolde {

namespace {

namespace fs = std::filesystem;

// The tests compare these texts letter by letter, so a change here needs the same change there.
constexpr const char* kDebeSeleccionar = "Debe seleccionar al menos un fichero";
constexpr const char* kPasswordsIguales = "La constraseña de propietrio y de usuario deben ser distintas";
constexpr const char* kRevise = "Revise los valores introducidos";

// Answers are written as lines at the tool's prompts: a line break would split one.
void CompruebaPassword(const std::string& password) {
  if (password.find_first_of("\r\n") != std::string::npos) {
    throw EElException("Las contraseñas no pueden contener saltos de línea");
  }
}

// Works on the caller's own elements; wiping copies would leave the original passwords in memory.
void BorraRespuestas(std::vector<TPromptAnswer>& respuestas) {
  for (TPromptAnswer& r : respuestas) BorraSecreto(r.Answer);
}

void Copia(const std::string& origen, const std::string& destino) {
  // With an error_code the copy reports failure without throwing, so the message can name the
  // source.
  std::error_code ec;
  fs::copy_file(origen, destino, fs::copy_options::overwrite_existing, ec);
  if (ec) throw EElException("No se ha podido copiar \"" + origen + "\": " + ec.message());
}

// A result of the tool replaces the user's file only whole: copied beside it and renamed over it.
void Instala(const std::string& resultado, const std::string& destino) {
  TSafeFileWriter escritor(destino, resultado);
  escritor.Commit();
}

bool EsPaginaSeparada(const std::string& nombre) {
  constexpr std::string_view prefijo = "Extract_", sufijo = ".pdf";
  if (nombre.size() <= prefijo.size() + sufijo.size() || nombre.rfind(prefijo, 0) != 0 ||
      nombre.compare(nombre.size() - sufijo.size(), sufijo.size(), sufijo) != 0) {
    return false;
  }
  return std::all_of(nombre.begin() + static_cast<std::ptrdiff_t>(prefijo.size()),
                     nombre.end() - static_cast<std::ptrdiff_t>(sufijo.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string Recorta(const std::string& texto) {
  const size_t inicio = texto.find_first_not_of(" \t\r\n");
  // Text made of blanks alone ends here. Past this point the search from the end must find a
  // character: " 12 " has inicio 1 and last position 2, so two characters are kept.
  if (inicio == std::string::npos) return {};
  return texto.substr(inicio, texto.find_last_not_of(" \t\r\n") - inicio + 1);
}

}  // namespace

TPreparacionPdftk::~TPreparacionPdftk() {
  BorraSecreto(ownerPassword);
  BorraSecreto(userPassword);
}

TPreparacionPdftk Inicializa(size_t elementos, const std::string& primeraRuta, const std::string& owner,
                             const std::string& user, const std::string& programa) {
  // 999 items pass and 1000 are refused. An empty list is refused next, before primeraRuta is
  // used, since no first item could have supplied it.
  if (elementos >= kMaxElementosPaso) throw EElException("No se permiten más de 1000 ficheros en un único paso");
  if (elementos == 0) throw EElException("Índice de lista fuera de límites (0)");
  TPreparacionPdftk p;
  p.dirpdf = TUtilCadena::Checkslash(fs::path(primeraRuta).parent_path().string(), true);
  if (!programa.empty()) {
    p.fPdftkPath = programa;
  } else {
    std::vector<std::string> buscado;
    // The places searched are collected in buscado so that the message can list them. A program
    // given by the caller skips the search.
    p.fPdftkPath = FindProgram("pdftk", &buscado);
    if (p.fPdftkPath.empty()) {
      std::string donde;
      for (const std::string& c : buscado) donde += (donde.empty() ? "" : ", ") + c;
      throw EElException("pdftk no existe en la carpeta de la aplicación ni en las carpetas de PATH (" + donde + ").");
    }
  }
  // Both passwords are checked before either is stored in p.
  CompruebaPassword(owner);
  CompruebaPassword(user);
  p.ownerPassword = owner;
  p.userPassword = user;
  return p;
}

std::string NombreCopia(const std::string& dirTemp, size_t posicion) {
  char nombre[32];
  // Pads with zeros to at least three digits, so 7 gives src007.pdf. The longest 64-bit position
  // has 20 digits, and the name then needs 28 bytes with its terminator, which fits.
  std::snprintf(nombre, sizeof nombre, "src%3.3zu.pdf", posicion);
  return dirTemp + nombre;
}

// conOwner and conUser must agree with the answers given to the run: each PROMPT makes the tool
// ask a question, and one without an answer would be left waiting. UnirDocumentos derives both
// from whether the password is empty.
std::vector<std::string> LineaUnir(const std::string& pdftk, const std::vector<std::string>& copias,
                                   const std::string& destino, bool conOwner, bool conUser) {
  std::vector<std::string> argv{pdftk};
  argv.insert(argv.end(), copias.begin(), copias.end());
  argv.insert(argv.end(), {"output", destino});
  if (conOwner) argv.insert(argv.end(), {"owner_pw", "PROMPT"});
  if (conUser) argv.insert(argv.end(), {"user_pw", "PROMPT"});
  argv.emplace_back("dont_ask");
  return argv;
}

std::vector<std::string> LineaExtraer(const std::string& pdftk, const std::string& fichero, int32_t desde,
                                      int32_t hasta, const std::string& salida) {
  // "A" is the handle that the next argument binds to the file. Pages 2 and 3 give "A2-3"; 4 with
  // 0 gives "A4-end".
  const std::string rango = "A" + std::to_string(desde) + "-" + (hasta == 0 ? "end" : std::to_string(hasta));
  return {pdftk, "A=" + fichero, "cat", rango, "output", salida, "dont_ask"};
}

std::vector<std::string> LineaSeparar(const std::string& pdftk, const std::string& fichero, const std::string& patron) {
  // The tool fills the page number into patron: Extract_%04d.pdf becomes Extract_0001.pdf for the
  // first page.
  return {pdftk, "A=" + fichero, "burst", "output", patron, "dont_ask"};
}

std::vector<TPromptAnswer> RespuestasPassword(const std::string& owner, const std::string& user) {
  std::vector<TPromptAnswer> r;
  if (!owner.empty()) r.push_back({"owner password", owner});
  if (!user.empty()) r.push_back({"user password", user});
  return r;
}

std::string TextoComando(const std::vector<std::string>& argv) {
  std::string linea;
  for (const std::string& a : argv) {
    if (!linea.empty()) linea += ' ';
    // An empty argument is quoted too, or it would vanish from the line. Inside double quotes a
    // shell still interprets four characters, and those get a backslash below.
    const bool comillas = a.empty() || a.find_first_of(" \t\"'\\$`;&|<>()*?") != std::string::npos;
    if (!comillas) {
      linea += a;
      continue;
    }
    linea += '"';
    for (char c : a) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') linea += '\\';
      linea += c;
    }
    linea += '"';
  }
  return linea;
}

uint32_t ExecuteCommand(const std::vector<std::string>& argv, const std::vector<TPromptAnswer>& respuestas,
                        const TEjecucionPdftk& ejecucion) {
  TProcessOptions opciones;
  opciones.Timeout = ejecucion.Timeout;
  // This is a second copy of the passwords. It is wiped both when RunProcess returns and when it
  // throws; the caller wipes its own.
  opciones.Answers = respuestas;
  opciones.OnPass = ejecucion.OnPass;
  opciones.Cancelled = ejecucion.Cancelado;
  std::string salida;
  uint32_t codigo = 0;
  try {
    codigo = RunProcess(argv, salida, opciones);
  } catch (...) {
    BorraRespuestas(opciones.Answers);
    throw;
  }
  BorraRespuestas(opciones.Answers);
  // Tested before the output is used, so whatever a cancelled tool had printed is dropped.
  if (codigo == kProcessCancelled) throw EPdftkCancelado();
  if (codigo == 0) return 0;
  // A timeout is named first, with the output on the lines after it. Otherwise the output alone is
  // the message, and a silent tool gets its name and code, as in "ha terminado con el código 4".
  std::string mensaje = Recorta(salida);
  if (codigo == kProcessTimedOut) {
    mensaje = "\"" + argv[0] + "\" no ha terminado en el tiempo permitido" + (mensaje.empty() ? "" : "\n" + mensaje);
  } else if (mensaje.empty()) {
    mensaje = "\"" + argv[0] + "\" ha terminado con el código " + std::to_string(codigo);
  }
  throw EElException(mensaje, static_cast<int32_t>(codigo));
}

TResultadoUnir UnirDocumentos(const TPreparacionPdftk& preparacion, const std::vector<TElementoLista>& lista,
                              bool soloSeleccion, const TEjecucionPdftk& ejecucion) {
  // These checks apply to a merge of the selection and run before the work folder is created. Two
  // empty passwords are equal but mean no protection, so they pass.
  if (soloSeleccion) {
    const bool alguno =
        std::any_of(lista.begin(), lista.end(), [](const TElementoLista& e) { return e.seleccionado && !e.carpeta; });
    if (!alguno) throw EElException(kDebeSeleccionar);
    if (!preparacion.ownerPassword.empty() && preparacion.ownerPassword == preparacion.userPassword) {
      throw EElException(kPasswordsIguales);
    }
  }
  // Must live until Instala has finished, because the copies and the result lie in its folder.
  const TUserTempDir trabajo = TUtilFicheros::CreateUserTempDir();
  // Every source is copied before the tool starts: a source that cannot be read stops the
  // merge instead of silently leaving its pages out.
  std::vector<std::string> copias;
  for (size_t i = 0; i < lista.size(); ++i) {
    const TElementoLista& e = lista[i];
    if (e.carpeta || (soloSeleccion && !e.seleccionado) || !EsPdf(e.ruta)) continue;
    // The number is the position in the list, not a count of copies: if the second item is
    // skipped, the names are src001.pdf and src003.pdf.
    copias.push_back(NombreCopia(trabajo.Path(), i + 1));
    Copia(e.ruta, copias.back());
  }
  // Reached, for example, when the selection holds only files that are not PDFs, which the first
  // check lets through.
  if (copias.empty()) throw EElException("No hay ningún fichero PDF que unir");
  const std::string resultado = trabajo.Path() + "destino.pdf";
  TResultadoUnir r;
  r.comando = LineaUnir(preparacion.fPdftkPath, copias, resultado, !preparacion.ownerPassword.empty(),
                        !preparacion.userPassword.empty());
  std::vector<TPromptAnswer> respuestas = RespuestasPassword(preparacion.ownerPassword, preparacion.userPassword);
  try {
    r.codigo = ExecuteCommand(r.comando, respuestas, ejecucion);
  } catch (...) {
    BorraRespuestas(respuestas);
    throw;
  }
  BorraRespuestas(respuestas);
  Instala(resultado, preparacion.dirpdf + "destino.pdf");
  return r;
}

bool LeeEntero(const std::string& texto, int32_t& valor) {
  const std::string t = Recorta(texto);
  size_t i = 0;
  bool negativo = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negativo = t[i++] == '-';
  // Catches both an empty text and a sign with nothing after it.
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + (t[i] - '0');
    // Leaving the loop here keeps v far from overflowing however many digits follow. 2147483648
    // itself is let through because the lowest negative value needs it; the check after the sign
    // refuses it as a positive number.
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negativo) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  // valor is written only on success, so a refused text leaves the caller's value alone.
  valor = static_cast<int32_t>(v);
  return true;
}

bool SepararExtraer(const TPreparacionPdftk& preparacion, const std::string& fichero, const std::string& desde,
                    const std::string& hasta, bool separar, const TEjecucionPdftk& ejecucion, IFirmaUI& ui) {
  if (!EsPdf(fichero)) throw EElException("Este procedimiento solo se puede hacer con ficheros del tipo PDF");
  int32_t primera = 0, ultima = 0;
  // Bad numbers are a warning and not an exception, and are found before any folder is made.
  if (!LeeEntero(desde, primera) || !LeeEntero(hasta, ultima)) {
    ui.Aviso(kRevise);
    return false;
  }
  const TUserTempDir trabajo = TUtilFicheros::CreateUserTempDir();
  const std::string copia = trabajo.Path() + fs::path(fichero).filename().string();
  // A start below 1 takes the whole file whatever ultima holds. 1 with 0 means the same, while 1
  // with 3 goes to the tool as A1-3. The whole-file branch installs no Extract.pdf.
  if (primera < 1 || (primera == 1 && ultima == 0)) {
    Copia(fichero, copia);
  } else {
    // Writes to copia, so a burst afterwards splits the range and not the full file.
    ExecuteCommand(LineaExtraer(preparacion.fPdftkPath, fichero, primera, ultima, copia), {}, ejecucion);
    Instala(copia, preparacion.dirpdf + "Extract.pdf");
  }
  if (separar) {
    // The pages are written apart from the copy (which may itself be named like a page) and
    // from the tool's doc_data.txt, and only the pages reach the user's folder.
    const std::string paginas = trabajo.Path() + "paginas/";
    std::error_code ec;
    fs::create_directory(paginas, ec);
    if (ec) throw EElException("No se ha podido crear \"" + paginas + "\": " + ec.message());
    ExecuteCommand(LineaSeparar(preparacion.fPdftkPath, copia, paginas + "Extract_%04d.pdf"), {}, ejecucion);
    std::vector<std::string> nombres;
    for (const fs::directory_entry& e : fs::directory_iterator(paginas)) {
      const std::string nombre = e.path().filename().string();
      if (e.is_regular_file() && EsPaginaSeparada(nombre)) nombres.push_back(nombre);
    }
    // A directory iterator has no defined order. Sorted, the pages are installed from the first
    // on, so a failure partway leaves the earlier ones in place.
    std::sort(nombres.begin(), nombres.end());
    for (const std::string& n : nombres) Instala(paginas + n, preparacion.dirpdf + n);
  }
  return true;
}

}  // namespace tessolde
