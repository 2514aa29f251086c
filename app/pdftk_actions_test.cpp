/*
 * Checks the pdftk actions at two levels: argument building, number reading and refusals as plain
 * calls, and merging, extracting and bursting with the real tool. The fixtures write generated
 * PDFs whose pages carry a name and a number, run an action in a temporary folder and read the
 * result back with pdftotext and qpdf, so that page order and count are judged by programs other
 * than pdftk. Failures are compared as text through MensajeDe. Several tests also compare the
 * folder's complete listing or a file's bytes, to show that nothing else was changed.
 */
#include "app/pdftk_actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/signing_actions.h"
#include "app/test_dialogs.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TUIGrabada;

// Binary mode keeps the bytes exactly as given, which the comparisons with Lee rely on. The stream
// closes on return; a script still open for writing could not be executed.
void Escribe(const fs::path& p, const std::string& texto) {
  std::ofstream out(p, std::ios::binary);
  out << texto;
}

// A file that cannot be opened gives an empty string, not an exception.
std::string Lee(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of each page as pdftotext reads it, blanks trimmed.
std::vector<std::string> Paginas(const fs::path& pdf, const std::string& password = "") {
  std::vector<std::string> argv = {"pdftotext", "-layout"};
  if (!password.empty()) argv.insert(argv.end(), {"-upw", password});
  // The final "-" sends the text to standard output, where RunProgram collects it.
  argv.insert(argv.end(), {pdf.string(), "-"});
  const RunResult r = RunProgram(argv);
  std::vector<std::string> paginas;
  std::string pagina;
  // pdftotext ends a page with a form feed, and the extra one closes a last page that lacks it.
  // "A\fB\f" thus gives A, B and an empty entry, which the loop at the end drops. That loop also
  // drops blank pages at the end of a document, while a blank page between others stays as an
  // empty string.
  for (char c : r.out + "\f") {
    if (c != '\f') {
      pagina += c;
      continue;
    }
    const size_t a = pagina.find_first_not_of(" \n"), b = pagina.find_last_not_of(" \n");
    paginas.push_back(a == std::string::npos ? "" : pagina.substr(a, b - a + 1));
    pagina.clear();
  }
  while (!paginas.empty() && paginas.back().empty()) paginas.pop_back();
  return paginas;
}

// Builds the list that Paginas should return: {"Alfa", {1, 3}} gives "Alfa pagina 1" and "Alfa
// pagina 3". The wording has to match what testing::TextPagesPdf writes on its pages.
std::vector<std::string> Esperadas(const std::vector<std::pair<std::string, std::vector<int>>>& docs) {
  std::vector<std::string> r;
  for (const auto& [nombre, paginas] : docs) {
    for (int p : paginas) r.push_back(nombre + " pagina " + std::to_string(p));
  }
  return r;
}

// qpdf's page count (-1 when it cannot read the file) and a clean --check.
int PaginasQpdf(const fs::path& pdf, const std::string& password = "") {
  std::vector<std::string> base = {"qpdf"};
  if (!password.empty()) base.push_back("--password=" + password);
  // A copy, so that the page count command built from base afterwards does not inherit --check.
  std::vector<std::string> check = base;
  check.insert(check.end(), {"--check", pdf.string()});
  const RunResult c = RunProgram(check);
  // A failed check is recorded but does not stop here, so the page count is still reported.
  EXPECT_EQ(c.exitCode, 0) << pdf << ": " << c.Describe() << c.out;
  base.insert(base.end(), {"--show-npages", pdf.string()});
  const RunResult r = RunProgram(base);
  return r.exitCode == 0 ? std::stoi(r.out) : -1;
}

// A run that nothing watches or cancels.
TEjecucionPdftk Ejecucion() {
  return {};
}

// Returns a fixed text when nothing is thrown, so a missing failure shows up in the comparison.
// Only the message is compared, not the type of the exception.
std::string MensajeDe(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST(PdftkLines, ArgumentVectors) {
  // 999 is the highest position that a list accepted by Inicializa can reach.
  EXPECT_EQ(NombreCopia("/t/", 7), "/t/src007.pdf");
  EXPECT_EQ(NombreCopia("/t/", 999), "/t/src999.pdf");
  using V = std::vector<std::string>;
  // Copies 1 and 3, with the gap that a skipped second item leaves.
  EXPECT_EQ(LineaUnir("/p", {"/t/src001.pdf", "/t/src003.pdf"}, "/t/destino.pdf", false, false),
            (V{"/p", "/t/src001.pdf", "/t/src003.pdf", "output", "/t/destino.pdf", "dont_ask"}));
  EXPECT_EQ(LineaUnir("/p", {"/t/src001.pdf"}, "/d", true, true),
            (V{"/p", "/t/src001.pdf", "output", "/d", "owner_pw", "PROMPT", "user_pw", "PROMPT", "dont_ask"}));
  // Without an owner password its option disappears together with its PROMPT.
  EXPECT_EQ(LineaUnir("/p", {"/t/src001.pdf"}, "/d", false, true),
            (V{"/p", "/t/src001.pdf", "output", "/d", "user_pw", "PROMPT", "dont_ask"}));
  // Quotes and blanks stay as they are, since each element reaches the tool as one argument and
  // nothing here quotes it.
  EXPECT_EQ(LineaExtraer("/p", "/a b/\"x\".pdf", 2, 3, "/t/x.pdf"),
            (V{"/p", "A=/a b/\"x\".pdf", "cat", "A2-3", "output", "/t/x.pdf", "dont_ask"}));
  // Element 3 is the range, after the program, the input handle and "cat".
  EXPECT_EQ(LineaExtraer("/p", "/f.pdf", 4, 0, "/o")[3], "A4-end");
  EXPECT_EQ(LineaSeparar("/p", "/t/f.pdf", "/t/p/Extract_%04d.pdf"),
            (V{"/p", "A=/t/f.pdf", "burst", "output", "/t/p/Extract_%04d.pdf", "dont_ask"}));
  const std::vector<TPromptAnswer> ambas = RespuestasPassword("o", "u");
  ASSERT_EQ(ambas.size(), 2u);
  EXPECT_EQ(ambas[0].Prompt, "owner password");
  EXPECT_EQ(ambas[0].Answer, "o");
  EXPECT_EQ(ambas[1].Prompt, "user password");
  EXPECT_TRUE(RespuestasPassword("", "").empty());
  // Just the two arguments that need quotes get them. Without the C++ escapes the third reads
  // "x\"y".
  EXPECT_EQ(TextoComando({"/p", "a b", "x\"y", "plain"}), "/p \"a b\" \"x\\\"y\" plain");
}

TEST(PdftkLines, IntegersAsTyped) {
  // The two extremes of 32 bits are accepted, and 2147483648, one past the top, is refused. valor
  // is compared only for accepted texts, so the zeros in the refused rows are fillers.
  struct Caso {
    const char* texto;
    bool ok;
    int32_t valor;
  } casos[] = {{"0", true, 0},
               {" 12 ", true, 12},
               {"+3", true, 3},
               {"-2", true, -2},
               {"2147483647", true, INT32_MAX},
               {"-2147483648", true, INT32_MIN},
               {"2147483648", false, 0},
               {"", false, 0},
               {"  ", false, 0},
               {"1.5", false, 0},
               {"uno", false, 0},
               {"1 2", false, 0},
               {"-", false, 0},
               {"0x10", false, 0}};
  for (const Caso& c : casos) {
    // No row expects 77, so an accepted text whose value was not written would fail the
    // comparison.
    int32_t v = 77;
    EXPECT_EQ(LeeEntero(c.texto, v), c.ok) << c.texto;
    if (c.ok) {
      EXPECT_EQ(v, c.valor) << c.texto;
    }
  }
}

TEST(PdftkPreparation, RefusalsAndWhereThePathsComeFrom) {
  // A program is given, so no search takes place, and Inicializa only stores the path without
  // running it. These refusals therefore do not depend on pdftk being installed.
  EXPECT_EQ(MensajeDe([] { Inicializa(1000, "/x/a.pdf", "", "", "/bin/true"); }),
            "No se permiten más de 1000 ficheros en un único paso");
  EXPECT_EQ(MensajeDe([] { Inicializa(0, "", "", "", "/bin/true"); }), "Índice de lista fuera de límites (0)");
  EXPECT_EQ(MensajeDe([] { Inicializa(1, "/x/a.pdf", "a\nb", "", "/bin/true"); }),
            "Las contraseñas no pueden contener saltos de línea");
  // The largest accepted count, with a blank in the folder name. dirpdf comes from the path's
  // parent folder and gains the final slash.
  const TPreparacionPdftk p = Inicializa(999, "/x/y z/a.pdf", "o", "u", "/bin/true");
  EXPECT_EQ(p.dirpdf, "/x/y z/");
  EXPECT_EQ(p.fPdftkPath, "/bin/true");
  EXPECT_EQ(p.ownerPassword, "o");
  EXPECT_EQ(p.userPassword, "u");

  // Without pdftk anywhere, the message says where it was looked for.
  const char* antes = std::getenv("PATH");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string path = antes != nullptr ? antes : "";
  TempDir vacia;
  ::setenv("PATH", vacia.Path().c_str(), 1);
  // The message is kept and examined only after PATH is back, so neither a skip nor a failed check
  // leaves the changed PATH to later tests.
  const std::string m = MensajeDe([] { Inicializa(1, "/x/a.pdf", "", ""); });
  ::setenv("PATH", path.c_str(), 1);
  // A pdftk in that folder would be found whatever PATH holds, and there would be no message to
  // examine.
  if (fs::exists(fs::path(testing::BuildPath("app")) / "pdftk")) GTEST_SKIP() << "a pdftk beside the tests";
  EXPECT_EQ(m.rfind("pdftk no existe en la carpeta de la aplicación", 0), 0u) << m;
  EXPECT_NE(m.find(vacia.Path().string()), std::string::npos) << m;
}

// A folder of sources: a.pdf (3 pages), b.pdf (2), C.PDF (1), a text file and a subfolder.
class PdftkMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each file has its own name on its pages and its own page count, so a result shows which
    // sources it holds: 6 pages for all three, 3 for b.pdf with C.PDF.
    Escribe(dir / "a.pdf", testing::TextPagesPdf("Alfa", 3));
    Escribe(dir / "b.pdf", testing::TextPagesPdf("Beta", 2));
    Escribe(dir / "C.PDF", testing::TextPagesPdf("Gamma", 1));
    Escribe(dir / "nota.txt", "texto");
    // A folder with a PDF's name, so the name alone does not tell it from a source.
    fs::create_directory(dir / "sub.pdf");
  }
  // The flags after each path are carpeta and seleccionado. Tests mark rows by index, so a row
  // inserted here shifts the ones they select.
  std::vector<TElementoLista> Lista() const {
    return {{(dir / "C.PDF").string(), false, false},
            {(dir / "a.pdf").string(), false, false},
            {(dir / "b.pdf").string(), false, false},
            {(dir / "nota.txt").string(), false, false},
            {(dir / "sub.pdf").string(), true, false}};
  }
  // Names no program, so Inicializa searches for pdftk and throws if there is none. The merge
  // tests require the program before they call this.
  TPreparacionPdftk Preparacion(const std::string& owner = "", const std::string& user = "") const {
    return Inicializa(Lista().size(), Lista().front().ruta, owner, user);
  }
  TempDir dir;
};

TEST_F(PdftkMerge, TheFolderInListOrderWithAndWithoutPasswords) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TESSOLDE_REQUIRE_PROGRAM("pdftotext");
  const auto esperadas = Esperadas({{"Gamma", {1}}, {"Alfa", {1, 2, 3}}, {"Beta", {1, 2}}});
  const TResultadoUnir r = UnirDocumentos(Preparacion(), Lista(), false, Ejecucion());
  EXPECT_EQ(r.codigo, 0u);
  EXPECT_EQ(PaginasQpdf(dir / "destino.pdf"), 6);
  EXPECT_EQ(Paginas(dir / "destino.pdf"), esperadas);
  // No password is ever an argument, and the work folder is gone.
  ASSERT_GE(r.comando.size(), 4u);
  // Element 1 of the command is the first copied source, so its parent is the work folder of that
  // run.
  EXPECT_FALSE(fs::exists(fs::path(r.comando[1]).parent_path()));

  // Covers both passwords, the user's alone and the owner's alone. A file with only an owner
  // password opens without one, so abre is empty in the last row.
  struct Caso {
    std::string owner, user, abre;  // abre: the password qpdf opens the result with
  } casos[] = {{"dueño-1", "lector 2", "lector 2"}, {"", "solo-usuario", "solo-usuario"}, {"solo-dueño", "", ""}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.owner + "/" + c.user);
    // Removed so that a run that writes nothing cannot pass on the result of the case before it.
    fs::remove(dir / "destino.pdf");
    UnirDocumentos(Preparacion(c.owner, c.user), Lista(), false, Ejecucion());
    EXPECT_EQ(PaginasQpdf(dir / "destino.pdf", c.abre), 6);
    // Passes the owner password when there is one and the user password otherwise, so the file
    // opens in each of the three cases.
    const RunResult enc = RunProgram({"qpdf", "--show-encryption", dir.Path().string() + "/destino.pdf",
                                      "--password=" + (c.owner.empty() ? c.abre : c.owner)});
    EXPECT_NE(enc.out.find("R = "), std::string::npos) << enc.out;  // encrypted
    if (!c.user.empty()) {
      // With no password given, qpdf must fail here; the text after it is shown if the file opens.
      EXPECT_NE(RunProgram({"qpdf", "--show-npages", (dir / "destino.pdf").string()}).exitCode, 0)
          << "opens without the user password";
      EXPECT_EQ(Paginas(dir / "destino.pdf", c.user), esperadas);
    }
    if (!c.owner.empty()) {
      // qpdf reports which kind of password it was given, so this would catch the two being
      // swapped on their way to the tool's prompts.
      const RunResult owner =
          RunProgram({"qpdf", "--password=" + c.owner, "--show-encryption", (dir / "destino.pdf").string()});
      EXPECT_NE(owner.out.find("Supplied password is owner password"), std::string::npos) << owner.out;
    }
  }
}

TEST_F(PdftkMerge, APreviousResultIsMergedAgainAndTheSelectionKeepsListOrder) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TESSOLDE_REQUIRE_PROGRAM("pdftotext");
  // This file is both the last source and the target. Its page at the end of the result shows that
  // it was copied before it was replaced.
  Escribe(dir / "destino.pdf", testing::TextPagesPdf("Previo", 1));
  std::vector<TElementoLista> lista = Lista();
  lista.push_back({(dir / "destino.pdf").string(), false, false});
  UnirDocumentos(Preparacion(), lista, false, Ejecucion());
  EXPECT_EQ(Paginas(dir / "destino.pdf"),
            Esperadas({{"Gamma", {1}}, {"Alfa", {1, 2, 3}}, {"Beta", {1, 2}}, {"Previo", {1}}}));

  // A fresh list without the destino.pdf row, so the earlier result is not merged again: C.PDF
  // gives 1 page and b.pdf 2, which makes 3.
  lista = Lista();
  lista[2].seleccionado = true;  // b.pdf
  lista[0].seleccionado = true;  // C.PDF
  lista[4].seleccionado = true;  // the subfolder is never merged
  UnirDocumentos(Preparacion(), lista, true, Ejecucion());
  EXPECT_EQ(PaginasQpdf(dir / "destino.pdf"), 3);
  EXPECT_EQ(Paginas(dir / "destino.pdf"), Esperadas({{"Gamma", {1}}, {"Beta", {1, 2}}}));
}

TEST_F(PdftkMerge, FailuresLeaveThePreviousResult) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  // The bytes are kept so that the file can be compared whole after the failures.
  const std::string previo = testing::TextPagesPdf("Previo", 1);
  Escribe(dir / "destino.pdf", previo);
  std::vector<TElementoLista> lista = Lista();

  // The selection's own checks.
  EXPECT_EQ(MensajeDe([&] { UnirDocumentos(Preparacion(), lista, true, Ejecucion()); }),
            "Debe seleccionar al menos un fichero");
  // With one file marked, the selection check passes and the equal passwords are what stops the
  // merge.
  lista[1].seleccionado = true;
  EXPECT_EQ(MensajeDe([&] { UnirDocumentos(Preparacion("igual", "igual"), lista, true, Ejecucion()); }),
            "La constraseña de propietrio y de usuario deben ser distintas");

  // A source that cannot be copied stops the merge and names it.
  std::vector<TElementoLista> conPerdido = Lista();
  // Placed last, so the sources before it have been copied when the failure comes.
  conPerdido.push_back({(dir / "perdido.pdf").string(), false, false});
  // Looks for a part of the message, because it ends with the system's own reason.
  EXPECT_NE(MensajeDe([&] {
              UnirDocumentos(Preparacion(), conPerdido, false, Ejecucion());
            }).find("No se ha podido copiar \"" + (dir / "perdido.pdf").string() + "\""),
            std::string::npos);

  // What the tool prints on a failure is the message.
  Escribe(dir / "a.pdf", "esto no es un PDF");
  // The wording belongs to pdftk, so only the word "Error" is looked for.
  const std::string m = MensajeDe([&] { UnirDocumentos(Preparacion(), Lista(), false, Ejecucion()); });
  EXPECT_NE(m.find("Error"), std::string::npos) << m;
  EXPECT_EQ(Lee(dir / "destino.pdf"), previo);

  // Nothing to merge.
  const std::vector<TElementoLista> sinPdf = {{(dir / "nota.txt").string(), false, false}};
  EXPECT_EQ(MensajeDe([&] { UnirDocumentos(Preparacion(), sinPdf, false, Ejecucion()); }),
            "No hay ningún fichero PDF que unir");
  EXPECT_EQ(Lee(dir / "destino.pdf"), previo);
}

TEST(PdftkRun, ExitCodesAndProgramsThatCannotStart) {
  TempDir dir;
  const fs::path falla = dir / "falla";
  // Two small scripts take the tool's place and give fixed results without pdftk: this one prints
  // to standard error and ends with 3, the next prints nothing and ends with 4.
  Escribe(falla, "#!/bin/sh\necho \"Error: algo\" >&2\nexit 3\n");
  const fs::path muda = dir / "muda";
  Escribe(muda, "#!/bin/sh\nexit 4\n");
  // A file written through a stream has no execute permission, and neither script could start
  // without it.
  for (const fs::path& p : {falla, muda}) fs::permissions(p, fs::perms::owner_all);
  // Standard error is part of the collected output, and the line break that echo adds is trimmed
  // from the message.
  EXPECT_EQ(MensajeDe([&] { ExecuteCommand({falla.string()}, {}, {}); }), "Error: algo");
  EXPECT_EQ(MensajeDe([&] { ExecuteCommand({muda.string()}, {}, {}); }),
            "\"" + muda.string() + "\" ha terminado con el código 4");
  // Here the exception comes from the runner and passes through ExecuteCommand unchanged. It has
  // to name both the program and the system's reason.
  const std::string m = MensajeDe([&] { ExecuteCommand({(dir / "no-existe").string()}, {}, {}); });
  EXPECT_NE(m.find((dir / "no-existe").string()), std::string::npos) << m;
  EXPECT_NE(m.find("No such file"), std::string::npos) << m;

  TEjecucionPdftk cancelada;
  // Answers true from the first time it is asked, so the 30 seconds of sleep are not waited out.
  // If the answer were ignored, sleep would end with code 0 and nothing would be thrown.
  cancelada.Cancelado = [] { return true; };
  EXPECT_THROW(ExecuteCommand({"/bin/sleep", "30"}, {}, cancelada), EPdftkCancelado);
}

// The chosen file: 4 pages, with a name the tool must take as one argument.
class PdftkSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    carpeta = dir / "salida con espacios";
    fs::create_directory(carpeta);
    // Quotes, a semicolon, "$(" and blanks would change meaning or split the name if the command
    // passed through a shell. The "=" matters too, since the tool receives the path as "A="
    // followed by it.
    fichero = carpeta / "Informe \"final\"; $(id) = ñandú.pdf";
    Escribe(fichero, testing::TextPagesPdf("Delta", 4));
    // dirpdf is taken from fichero, so results land in carpeta, the folder that Nombres lists.
    preparacion = Inicializa(1, fichero.string(), "", "");
  }
  bool Ejecuta(const std::string& desde, const std::string& hasta, bool separar) {
    return SepararExtraer(preparacion, fichero.string(), desde, hasta, separar, Ejecucion(), ui);
  }
  // Lists the whole folder, so an unexpected extra file also fails a comparison. In the sorted
  // order Extract.pdf comes before Extract_0001.pdf, because '.' is below '_', and the source
  // follows them.
  std::vector<std::string> Nombres() const {
    std::vector<std::string> r;
    for (const auto& e : fs::directory_iterator(carpeta)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  TempDir dir;
  fs::path carpeta, fichero;
  TPreparacionPdftk preparacion;
  TUIGrabada ui;
};

TEST_F(PdftkSplit, RangesAreExtractedIntoExtractPdf) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TESSOLDE_REQUIRE_PROGRAM("pdftotext");
  // An end of "0" runs to the last page, so "2" with "0" gives pages 2, 3 and 4. The row " 3 "
  // shows that blanks around a number are ignored.
  struct Caso {
    const char *desde, *hasta;
    std::vector<int> paginas;
  } casos[] = {{"1", "3", {1, 2, 3}}, {"2", "2", {2}}, {"4", "4", {4}}, {"2", "0", {2, 3, 4}}, {" 3 ", "4", {3, 4}}};
  const std::string original = Lee(fichero);
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.desde) + "-" + c.hasta);
    // Forces each case to write its own Extract.pdf.
    fs::remove(carpeta / "Extract.pdf");
    EXPECT_TRUE(Ejecuta(c.desde, c.hasta, false));
    EXPECT_EQ(PaginasQpdf(carpeta / "Extract.pdf"), static_cast<int>(c.paginas.size()));
    EXPECT_EQ(Paginas(carpeta / "Extract.pdf"), Esperadas({{"Delta", c.paginas}}));
  }
  // The source has to keep its bytes through all five extractions.
  EXPECT_EQ(Lee(fichero), original);
  EXPECT_TRUE(ui.mensajes.empty());
  EXPECT_EQ(Nombres(), (std::vector<std::string>{"Extract.pdf", fichero.filename().string()}));
}

TEST_F(PdftkSplit, BurstTheWholeFileOrARange) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TESSOLDE_REQUIRE_PROGRAM("pdftotext");
  // From 0 (or 1 up to 0) the whole file is burst, and no Extract.pdf is written.
  for (const auto& [desde, hasta] : {std::pair{"0", "0"}, std::pair{"1", "0"}}) {
    SCOPED_TRACE(std::string(desde) + "-" + hasta);
    EXPECT_TRUE(Ejecuta(desde, hasta, true));
    // The exact list also shows that the tool's doc_data.txt does not reach the user's folder.
    EXPECT_EQ(Nombres(), (std::vector<std::string>{"Extract_0001.pdf", "Extract_0002.pdf", "Extract_0003.pdf",
                                                   "Extract_0004.pdf", fichero.filename().string()}));
    for (int i = 1; i <= 4; ++i) {
      const fs::path pagina = carpeta / ("Extract_000" + std::to_string(i) + ".pdf");
      EXPECT_EQ(PaginasQpdf(pagina), 1);
      EXPECT_EQ(Paginas(pagina), Esperadas({{"Delta", {i}}}));
      // Cleared so that the second pair starts from the source alone and has to write its own
      // pages.
      fs::remove(pagina);
    }
  }
  // A range is extracted, then burst.
  EXPECT_TRUE(Ejecuta("2", "3", true));
  EXPECT_EQ(Nombres(), (std::vector<std::string>{"Extract.pdf", "Extract_0001.pdf", "Extract_0002.pdf",
                                                 fichero.filename().string()}));
  // Burst numbers the pages of the extracted file, so page 2 of the source becomes number 1.
  EXPECT_EQ(Paginas(carpeta / "Extract_0001.pdf"), Esperadas({{"Delta", {2}}}));
  EXPECT_EQ(Paginas(carpeta / "Extract_0002.pdf"), Esperadas({{"Delta", {3}}}));
}

TEST_F(PdftkSplit, RefusedValuesAndFiles) {
  // One bad value is enough: an empty text, a word and a decimal comma are each paired with a
  // readable number.
  for (const auto& [desde, hasta] : {std::pair{"", "2"}, std::pair{"1", "dos"}, std::pair{"1,5", "2"}}) {
    ui.mensajes.clear();
    EXPECT_FALSE(Ejecuta(desde, hasta, true)) << desde << "-" << hasta;
    // The "!" is how TUIGrabada records a warning; it is not part of the text that was passed.
    EXPECT_EQ(ui.mensajes, std::vector<std::string>{"!Revise los valores introducidos"});
  }
  // nota.txt is not created in this fixture. The type is refused before the numbers are read or
  // the file is opened.
  EXPECT_EQ(
      MensajeDe([&] { SepararExtraer(preparacion, (carpeta / "nota.txt").string(), "0", "0", true, Ejecucion(), ui); }),
      "Este procedimiento solo se puede hacer con ficheros del tipo PDF");
  // None of the refused calls left a file behind.
  EXPECT_EQ(Nombres(), std::vector<std::string>{fichero.filename().string()});
}

TEST_F(PdftkSplit, AnUpperCaseExtensionIsAccepted) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  const fs::path mayusculas = carpeta / "OTRO.PDF";
  Escribe(mayusculas, testing::TextPagesPdf("Eta", 2));
  // Uses another file with the same preparation: the output folder comes from preparacion and the
  // name is Extract.pdf whatever the source is called. Pages 2 to 2 of two make a single page.
  EXPECT_TRUE(SepararExtraer(preparacion, mayusculas.string(), "2", "2", false, Ejecucion(), ui));
  EXPECT_EQ(PaginasQpdf(carpeta / "Extract.pdf"), 1);
}

}  // namespace
}  // namespace tessolde
