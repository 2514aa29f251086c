#pragma once
// Merging documents, extracting a page range and bursting a document into single pages,
// delegated to the external pdftk program. No PDF is read here: the actions copy files, build
// the tool's argument vector and run it through the process runner. The window supplies the
// list, the passwords and a way to stay responsive (and to cancel) while the tool runs.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace tessolde {

class IFirmaUI;

// A list holding this many items or more is refused before anything is copied: the merge
// copies are numbered with three digits.
inline constexpr size_t kMaxElementosPaso = 1000;

// One row of the folder list as the merges see it, in list order.
struct TElementoLista {
  std::string ruta;  // full path
  bool carpeta = false;
  bool seleccionado = false;
};

// How one run of the tool is watched: OnPass about every 100 ms (the window processes its
// events), Cancelado after each pass (true stops the tool).
struct TEjecucionPdftk {
  std::function<void()> OnPass;
  std::function<bool()> Cancelado;
  // Zero: 65535 seconds.
  std::chrono::milliseconds Timeout{0};
};

// The window that runs the tool, as a dialog of it sees it (the main window is one): the
// dialog hands its action over and asks whether a run is going on.
class IEjecutorPdftk {
 public:
  virtual ~IEjecutorPdftk() = default;
  // Runs an action that starts the tool: one at a time, the window busy while it runs; a
  // failure is shown in the error box. The action gets how the run is watched.
  virtual void EjecutaHerramienta(const std::function<void(const TEjecucionPdftk&)>& accion) = 0;
  virtual bool Ocupado() const = 0;
  // Stops the tool that runs (the action then ends without a message).
  virtual void CancelaEjecucion() = 0;
  // Who the actions ask and tell.
  virtual IFirmaUI& FirmaUI() = 0;
};

// What the actions share: the tool, the folder of the listed files and the passwords of the
// merged document. The passwords are wiped when the object goes away.
struct TPreparacionPdftk {
  std::string fPdftkPath;  // full path of the pdftk program
  std::string dirpdf;      // folder of the listed files, with a final "/"
  std::string ownerPassword, userPassword;

  TPreparacionPdftk() = default;
  ~TPreparacionPdftk();
  TPreparacionPdftk(TPreparacionPdftk&&) = default;
  TPreparacionPdftk& operator=(TPreparacionPdftk&&) = default;
  TPreparacionPdftk(const TPreparacionPdftk&) = delete;
  TPreparacionPdftk& operator=(const TPreparacionPdftk&) = delete;
};

// The preparation of a merge or split: the size of the list (folders included), the path of
// its first item, the two password edits, and the program to run (empty: pdftk beside this
// executable or in PATH). EElException with the message to show when it cannot go on.
TPreparacionPdftk Inicializa(size_t elementos, const std::string& primeraRuta, const std::string& owner,
                             const std::string& user, const std::string& programa = "");

// The name of the copy of the n-th (1-based) merge source in the work folder dirTemp.
std::string NombreCopia(const std::string& dirTemp, size_t posicion);

// The argument vectors of the tool. The merge asks for each given password at the tool's
// prompt ("PROMPT"), so that no password is ever an argument.
std::vector<std::string> LineaUnir(const std::string& pdftk, const std::vector<std::string>& copias,
                                   const std::string& destino, bool conOwner, bool conUser);
// "hasta" 0 means the last page.
std::vector<std::string> LineaExtraer(const std::string& pdftk, const std::string& fichero, int32_t desde,
                                      int32_t hasta, const std::string& salida);
std::vector<std::string> LineaSeparar(const std::string& pdftk, const std::string& fichero, const std::string& patron);

// The answers to the tool's password prompts, owner first (the order in which it asks).
std::vector<TPromptAnswer> RespuestasPassword(const std::string& owner, const std::string& user);

// The argument vector as one line for display, each argument quoted when it needs it.
std::string TextoComando(const std::vector<std::string>& argv);

// Runs the tool and waits for it: its exit code. A non-zero code raises EElException with
// what the tool printed (or, when it printed nothing, the program and the code); a cancelled
// run raises EPdftkCancelado. A program that cannot start raises the runner's exception.
class EPdftkCancelado : public std::exception {
 public:
  const char* what() const noexcept override { return "Operación cancelada"; }
};
uint32_t ExecuteCommand(const std::vector<std::string>& argv, const std::vector<TPromptAnswer>& respuestas,
                        const TEjecucionPdftk& ejecucion);

// What a merge ran, for the window's fields.
struct TResultadoUnir {
  std::vector<std::string> comando;
  uint32_t codigo = 0;
};

// Merges the PDF files of the list (every one, or only the selected ones when soloSeleccion)
// in list order into "destino.pdf" of the listed folder. The sources are copied into a work
// folder first (so a previous "destino.pdf" is merged before it is replaced); the result
// replaces "destino.pdf" only once the tool has succeeded. The work folder is removed at the
// end. EElException with the message to show on any failure.
TResultadoUnir UnirDocumentos(const TPreparacionPdftk& preparacion, const std::vector<TElementoLista>& lista,
                              bool soloSeleccion, const TEjecucionPdftk& ejecucion);

// The two integers of the split dialog, read as typed: blanks around, an optional sign and
// decimal digits that fit 32 bits. False for anything else.
bool LeeEntero(const std::string& texto, int32_t& valor);

// The split dialog's action: fichero is the chosen file; desde and hasta are the edits'
// texts. From 0 (or 1 with hasta 0) the whole file is taken, otherwise pages desde to hasta
// are extracted into "Extract.pdf" of dirpdf; with separar, the result is burst into
// "Extract_0001.pdf"... of dirpdf. Each run has its own work folder, removed at the end.
// Unreadable numbers give the warning "Revise los valores introducidos" through ui and
// return false; other failures raise EElException with the message to show.
bool SepararExtraer(const TPreparacionPdftk& preparacion, const std::string& fichero, const std::string& desde,
                    const std::string& hasta, bool separar, const TEjecucionPdftk& ejecucion, IFirmaUI& ui);

}  // namespace tessolde
