// The signing road without widgets: real signing through the signer component with
// certificates made by openssl, outputs judged by pdfsig and qpdf, and what the user was
// told recorded by a stand-in for the window.

#include "app/signing_actions.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/test_verdicts.h"
#include "signing/signer_component.h"
#include "tests/support/test_nss.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::EsperaFirmado;
using testing::Juzga;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TieneWidgetVisible;
using testing::TVeredicto;

// SetUpTestSuite protects the PKCS#12 with this password and Opciones() supplies it, so the file
// certificate loads unless a test changes or clears it.
constexpr const char* kPassword = "clave-de-prueba";
// These three repeat texts that signing_actions.cpp keeps in its unnamed namespace, out of reach
// from here; a change of wording there has to be made here too.
constexpr const char* kRevise = "Revise los valores introducidos";
constexpr const char* kErrorProceso = "Error en el proceso de firma";
constexpr const char* kErrorCertificado = "Error al cargar el certificado";

// Binary mode keeps the bytes as they lie on disk. A file that cannot be opened reads as an empty
// string, so a comparison with known content fails instead of throwing.
std::string Lee(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so the file is
// complete when the next step reads it.
void Escribe(const fs::path& p, const std::string& datos) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(datos.data(), static_cast<std::streamsize>(datos.size()));
}

// The window's part, recorded: every message as (kind, text).
struct TUIRegistro : IFirmaUI {
  // One list for all the kinds, in the order they were shown, so that a test can check what came
  // first as well as what was said.
  std::vector<std::pair<std::string, std::string>> vistos;
  std::string password;
  // What PedirPassword returns; false plays a cancelled password box.
  bool aceptaPassword = true;

  bool Confirmar(const std::string& t) override {
    vistos.emplace_back("Confirmar", t);
    return true;
  }
  void Aviso(const std::string& t) override { vistos.emplace_back("Aviso", t); }
  void Error(const std::string& t) override { vistos.emplace_back("Error", t); }
  void Informacion(const std::string& t) override { vistos.emplace_back("Informacion", t); }
  // The password is handed out even when the box is "cancelled": it is then up to
  // AnadirCertificadoCadena to throw it away, as it does by wiping its copy when this returns
  // false.
  bool PedirPassword(const std::string& titulo, std::string& pw) override {
    vistos.emplace_back("Password", titulo);
    pw = password;
    return aceptaPassword;
  }
  // The texts of one kind, in the order shown. An empty result means that nothing of that kind was
  // told.
  std::vector<std::string> De(const std::string& tipo) const {
    std::vector<std::string> textos;
    for (const auto& [t, texto] : vistos)
      if (t == tipo) textos.push_back(texto);
    return textos;
  }
  // Looks for the text inside the messages of every kind, password titles included. An empty text
  // is found in any message, so callers must not ask for one.
  bool Menciona(const std::string& secreto) const {
    return std::any_of(vistos.begin(), vistos.end(),
                       [&](const auto& v) { return v.second.find(secreto) != std::string::npos; });
  }
};

// TMPDIR pointed at an empty private folder while it lives: what the road leaves in its
// work folders shows up there.
class TTmpVigilado {
 public:
  TTmpVigilado() : FDir(FRaiz / "tmp") {
    fs::create_directory(FDir);
    // The old value is copied into a string before setenv, which may invalidate the pointer that
    // getenv returned.
    if (const char* antes = getenv("TMPDIR")) FAntes = antes;
    setenv("TMPDIR", FDir.c_str(), 1);
  }
  // The body runs before the members are destroyed, so TMPDIR stops naming the private folder
  // while FRaiz still lives. A variable that was not set is removed again rather than left empty.
  ~TTmpVigilado() {
    if (FAntes)
      setenv("TMPDIR", FAntes->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // Looks one level down: a work folder left behind counts as one name, whatever it holds.
  std::vector<std::string> Restos() const {
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(FDir)) nombres.push_back(e.path().filename().string());
    return nombres;
  }

 private:
  // Must stay declared before FDir: members are initialised in this order, and FDir is built from
  // it.
  TempDir FRaiz;
  fs::path FDir;
  // Empty when TMPDIR was not set, which is not the same as set to an empty text.
  std::optional<std::string> FAntes;
};

// The keys and certificates are made once for the suite and held in static members, which the
// tests read but do not change. What a test signs lies in a folder of its own, and each test makes
// its own signer, so no signer settings carry over from one test to another.
class SigningActions : public ::testing::Test {
 protected:
  // Without openssl this returns with pki_ and claves_ still null. P12() dereferences claves_, so
  // SetUp asks for the program again ahead of each test body.
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki_ = std::make_unique<testing::TTestPKI>();
    claves_ = std::make_unique<TempDir>();
    pki_->MakeRoot("root", "Acciones Root");
    rootPem_ = pki_->Path("root.pem");
    // The serial number starts with a zero digit on purpose of the chain test, which expects
    // "0A0B0C": a conversion that dropped leading zeros would give "A0B0C".
    pki_->MakeSigner("signer", "root", "/O=Tessolde/CN=Acciones", "rsa", "0x0A0B0C");
    // P12() names a file inside claves_, so that folder has to exist by now.
    Escribe(P12(), pki_->MakePKCS12("signer", "root", kPassword, false));
    // A DSA key in a self-signed certificate, key and certificate in one PEM file.
    dsa_ = pki_->MakeSelfSignedDsa("dsa", "/CN=Acciones DSA");
  }
  // Frees the shared material here instead of at the destruction of statics when the process ends.
  // Resetting a null pointer does nothing, so this also holds when the setup returned early.
  static void TearDownTestSuite() {
    claves_.reset();
    pki_.reset();
  }
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
  }

  static std::string P12() { return (*claves_ / "signer.p12").string(); }
  static std::string Dsa() { return dsa_; }

  // The file certificate at level BES; the test root is no trust anchor of this machine.
  static TFirmaOpciones Opciones() {
    // Made afresh by each call. The overloads that take options by non-const reference wipe
    // passwordCertificado, so an object that has been through one of them cannot load this PKCS#12
    // a second time. Fields not set here keep their defaults: visible, with automatic size and
    // position.
    TFirmaOpciones o;
    o.ficheroCertificado = P12();
    o.passwordCertificado = kPassword;
    o.nivelIndex = 1;
    o.ignorarErroresCadena = true;
    return o;
  }

  // A few documents of different makers in a new folder.
  static void Documentos(const fs::path& carpeta, const std::vector<std::string>& nombres) {
    // Taken in turn by position, so the name says nothing of the content: for {"a.pdf", "B.PDF"},
    // the second file holds the bytes of pdflatex.pdf. A fifth name would start again at the first
    // source.
    const char* fuentes[] = {"qpdf_classic.pdf", "pdflatex.pdf", "gs_ps2pdf.pdf", "qpdf_objstm.pdf"};
    // The folder may exist already, but the names must be new in it: copy_file throws when its
    // target exists.
    fs::create_directories(carpeta);
    for (size_t i = 0; i < nombres.size(); ++i)
      fs::copy_file(testing::SourcePath(std::string("tests/data/fixtures/") + fuentes[i % std::size(fuentes)]),
                    carpeta / nombres[i]);
  }

  // A folder's listing as the window takes it: every entry, sorted.
  static std::vector<std::string> Listado(const fs::path& carpeta) {
    std::vector<std::string> rutas;
    for (const auto& e : fs::directory_iterator(carpeta)) rutas.push_back(e.path().string());
    // Directory iteration has no set order. Sorting fixes the order of signing, and with it the
    // order of the messages that the tests compare one by one; upper-case names come before
    // lower-case ones.
    std::sort(rutas.begin(), rutas.end());
    return rutas;
  }

  // Maps relative path to bytes for the regular files at any depth. Comparing two such maps shows
  // a changed, missing or added file, also inside "Firmados"; a new folder with no file in it does
  // not show.
  static std::map<std::string, std::string> Contenido(const fs::path& carpeta) {
    std::map<std::string, std::string> c;
    for (const auto& e : fs::recursive_directory_iterator(carpeta))
      if (e.is_regular_file()) c[fs::relative(e.path(), carpeta).string()] = Lee(e.path());
    return c;
  }

  // Pointers, so that nothing is made until SetUpTestSuite has found openssl.
  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::unique_ptr<TempDir> claves_;
  static std::string rootPem_, dsa_;
};

std::unique_ptr<testing::TTestPKI> SigningActions::pki_;
std::unique_ptr<TempDir> SigningActions::claves_;
std::string SigningActions::rootPem_, SigningActions::dsa_;

// The two zero digits matter at byte borders: 0A BC gives "0ABC" and AB 0C gives "AB0C", where
// unpadded digits would give "ABC" for both.
TEST(BinaryToString, TwoUpperCaseDigitsPerByte) {
  // The lengths are passed explicitly because one of the values begins with a zero byte, at which
  // a plain C string would end.
  const std::pair<std::string, std::string> casos[] = {
      {"", ""},
      {std::string("\x0A\x0B\x0C", 3), "0A0B0C"},
      {std::string("\x00\xFF\x10", 3), "00FF10"},
      {std::string("\xAB", 1), "AB"},
  };
  for (const auto& [bytes, texto] : casos) EXPECT_EQ(BinaryToString(bytes), texto) << testing::ToHex(bytes);
  // Serial numbers that once read the same ("ABC") stay apart.
  EXPECT_NE(BinaryToString(std::string("\x0A\xBC", 2)), BinaryToString(std::string("\xAB\x0C", 2)));
}

TEST_F(SigningActions, FolderSignedInPlaceAndIntoFirmados) {
  struct Caso {
    bool subcarpeta, visible;
  };
  // The four pairs cover both destinations with and without a widget. Each starts with a new
  // folder and a new signer.
  for (const Caso caso : {Caso{true, true}, Caso{true, false}, Caso{false, true}, Caso{false, false}}) {
    SCOPED_TRACE(std::string(caso.subcarpeta ? "into Firmados" : "in place") + (caso.visible ? ", visible" : ""));
    TempDir raiz;
    const fs::path carpeta = raiz / "docs";
    Documentos(carpeta, {"a.pdf", "B.PDF", "c.Pdf"});
    // Three entries that must be passed over, for different reasons: notas.txt and "Firmados" fail
    // the name check of EsPdf, while carpeta.pdf passes it and is dropped because the list road
    // also asks for a regular file.
    Escribe(carpeta / "notas.txt", "no es un PDF\n");
    fs::create_directories(carpeta / "Firmados");
    fs::create_directories(carpeta / "carpeta.pdf");
    const auto antes = Contenido(carpeta);
    // Taken before any signing, so the outputs written to "Firmados" are not in the list that the
    // second run goes through.
    const std::vector<std::string> rutas = Listado(carpeta);

    TsbxPDFSigner signer;
    TFirmaOpciones o = Opciones();
    o.visible = caso.visible;
    TUIRegistro ui;
    const TTmpVigilado tmp;
    // Twice: the second run signs the originals again and replaces the earlier outputs.
    for (int vez = 0; vez < (caso.subcarpeta ? 2 : 1); ++vez) {
      // The call wipes the password of the object it is given, so each run gets a copy and o keeps
      // the password for the next one. In place there is a single run, since a second would read
      // the signed files as its originals.
      TFirmaOpciones deLaVentana = o;  // read from the controls for each action, then wiped
      const TResultadoFirma r = FirmarLista(rutas, caso.subcarpeta, deLaVentana, signer, ui);
      // Three of the six listed entries. Those passed over count neither as signed nor as failed.
      EXPECT_EQ(r.firmados, 3);
      EXPECT_EQ(r.fallidos, 0);
      EXPECT_FALSE(r.cancelado);
    }
    // The text after << is evaluated only when the check fails, so front() is not reached on an
    // empty list; the next check relies on the same.
    EXPECT_TRUE(ui.vistos.empty()) << ui.vistos.front().second;
    EXPECT_TRUE(tmp.Restos().empty()) << "work folder left: " << tmp.Restos().front();

    const fs::path salidas = caso.subcarpeta ? carpeta / "Firmados" : carpeta;
    for (const char* nombre : {"a.pdf", "B.PDF", "c.Pdf"}) {
      SCOPED_TRACE(nombre);
      EsperaFirmado(salidas / nombre);
      EXPECT_EQ(TieneWidgetVisible(salidas / nombre), caso.visible);
      if (caso.subcarpeta) {
        EXPECT_EQ(Lee(carpeta / nombre), antes.at(nombre)) << "the original changed";
      }
    }
    EXPECT_EQ(Lee(carpeta / "notas.txt"), antes.at("notas.txt"));
    // The listed "Firmados" is a folder: nothing goes into a "Firmados" of its own.
    EXPECT_EQ(std::distance(fs::directory_iterator(carpeta / "Firmados"), fs::directory_iterator()),
              caso.subcarpeta ? 3 : 0);
    EXPECT_TRUE(fs::is_empty(carpeta / "carpeta.pdf"));
    // The folder starts with four regular files, the three documents and notas.txt. With
    // "Firmados" there are seven, also after two runs, because the second replaces the outputs of
    // the first.
    EXPECT_EQ(Contenido(carpeta).size(), antes.size() + (caso.subcarpeta ? 3 : 0));
  }
}

// What this process has written so far, in bytes: writes and kernel copies alike.
int64_t BytesWritten() {
  // The file holds lines of a name and a number, such as "wchar: 1234". Reading by words leaves
  // the colon in the key, so the comparison needs it too.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  // No count can be negative, so the caller can tell "no counter" from "nothing written".
  return -1;
}

// Each file's bytes are written once into its work folder and once into the output that
// is renamed into place: the signer reads the work copy where it lies and appends its
// revision to the output, with no copy of its own between them.
TEST_F(SigningActions, EachFileIsCopiedOnceBeforeItsRename) {
  // Without the counter both readings would be -1 and their difference 0, so the test stops here.
  ASSERT_GE(BytesWritten(), 0) << "no /proc/self/io";
  TempDir raiz;
  const fs::path carpeta = raiz / "docs";
  Documentos(carpeta, {"a.pdf", "b.pdf"});
  // A large stream, so that a second copy of any file would stand out from the rest.
  std::vector<std::string> cuerpos = testing::OnePageBodies();
  std::string datos(4 << 20, '\0');
  // Fills the 4 MiB with varied bytes that are the same on each run. The cast keeps bits 24 to 31
  // of the product: i = 1 gives 0x9E3779B1 and so the byte 0x9E, i = 2 gives 0x13C6EF362 and so
  // 0x3C.
  for (size_t i = 0; i < datos.size(); ++i) datos[i] = static_cast<char>(i * 2654435761u >> 24);
  // /Length counts the data alone, not the line breaks that set it apart from the two keywords.
  cuerpos.push_back("<< /Length " + std::to_string(datos.size()) + " >>\nstream\n" + datos + "\nendstream");
  Escribe(carpeta / "grande.pdf", testing::MinimalPdf(cuerpos));
  const std::vector<std::string> rutas = Listado(carpeta);
  // Measured before the run. The outputs go to "Firmados", so the inputs keep these sizes.
  int64_t entradas = 0;
  for (const auto& r : rutas) entradas += static_cast<int64_t>(fs::file_size(r));

  TsbxPDFSigner signer;
  TFirmaOpciones o = Opciones();
  TUIRegistro ui;
  const TTmpVigilado tmp;
  // Read just before and just after the call, so that making the documents above and judging the
  // output below stay out of the difference.
  const int64_t antes = BytesWritten();
  const TResultadoFirma r = FirmarLista(rutas, true, o, signer, ui);
  const int64_t escritos = BytesWritten() - antes;
  // The sums below suppose three work copies and three outputs, so a file that failed would make
  // them meaningless.
  ASSERT_EQ(r.firmados, 3);
  int64_t salidas = 0;
  for (const auto& e : fs::directory_iterator(carpeta / "Firmados")) salidas += static_cast<int64_t>(e.file_size());
  // The two bounds enclose one work copy and one output per file. The slack above is 3 * 65,536 =
  // 196,608 bytes, while one more copy of grande.pdf would add over 4,194,304. Falling below would
  // mean that the counter does not see all the copying.
  EXPECT_GE(escritos, entradas + salidas);
  // What is neither the work copy nor the output: a few small writes per file at most.
  EXPECT_LE(escritos, entradas + salidas + 3 * (64 << 10))
      << "inputs " << entradas << ", outputs " << salidas << ", written " << escritos;
  EsperaFirmado(carpeta / "Firmados" / "grande.pdf");
}

TEST_F(SigningActions, FailingFileKeepsItsContentAndTheLoopGoesOn) {
  TempDir raiz;
  Documentos(raiz.Path(), {"a.pdf", "c.pdf"});
  // A regular file with a PDF header and name, so it gets past the checks of the road and it is
  // the signer that refuses it. Its name sorts between the two good ones, so c.pdf shows that the
  // loop went on.
  const std::string roto = "%PDF-1.4\nnot a document at all\n";
  Escribe(raiz / "b.pdf", roto);
  TsbxPDFSigner signer;
  TUIRegistro ui;
  const TTmpVigilado tmp;
  TFirmaOpciones o = Opciones();
  const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), false, o, signer, ui);
  // The password is gone although two files were signed: the certificate is loaded once, before
  // the loop, and the signer holds it from then on.
  EXPECT_TRUE(o.passwordCertificado.empty());
  EXPECT_EQ(r.firmados, 2);
  EXPECT_EQ(r.fallidos, 1);
  // A refusal by the signer only adds to fallidos; cancelado is kept for a certificate that does
  // not load and for failures that end the loop.
  EXPECT_FALSE(r.cancelado);
  EXPECT_EQ(Lee(raiz / "b.pdf"), roto);
  EsperaFirmado(raiz / "a.pdf");
  EsperaFirmado(raiz / "c.pdf");
  // The signer's own message, and no end of the loop.
  const std::vector<std::string> errores = ui.De("Error");
  // FirmaRutas would add kErrorProceso as a second error if the file had failed around the signing
  // instead of in it.
  ASSERT_EQ(errores.size(), 1u);
  EXPECT_NE(errores[0], kErrorProceso);
  EXPECT_FALSE(errores[0].empty());
  EXPECT_TRUE(tmp.Restos().empty());
  EXPECT_EQ(raiz.Names(), (std::vector<std::string>{"a.pdf", "b.pdf", "c.pdf"})) << "a temporary file was left";
}

// A file whose signed copy is more than the original with a signature (rewritten for
// repairs, or its malformed /Encrypt taken out) is signed, and the user is told so, naming
// the file; a sound file gets no such notice.
TEST_F(SigningActions, ARepairedFileIsSignedAndTheUserIsTold) {
  TempDir raiz;
  Documentos(raiz.Path(), {"a.pdf"});
  std::string roto = testing::MinimalPdf(testing::OnePageBodies());
  const size_t at = roto.rfind("startxref\n");
  // Puts a 9 in front of the offset, so that 312 would become 9312 and no longer lead to the
  // cross-reference table. The keyword and its line break are 10 characters, hence at + 10.
  roto = roto.substr(0, at) + "startxref\n9" + roto.substr(at + 10);
  Escribe(raiz / "b.pdf", roto);
  // An empty array where a dictionary should describe the encryption.
  Escribe(raiz / "c.pdf", testing::MinimalPdf(testing::OnePageBodies(), "/Encrypt[]"));
  // A form whose two fields are each the other's kid.
  std::vector<std::string> bucle = testing::OnePageBodies();
  // Bodies are numbered from 1 in the order of the vector, so index 0 is the catalog, object 1.
  // The two added below have to become objects 4 and 5 for the references to hold, which needs
  // exactly three bodies from OnePageBodies.
  bucle[0] = "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>";
  bucle.push_back("<</T(a)/Kids[5 0 R]>>");
  bucle.push_back("<</T(b)/Parent 4 0 R/Kids[4 0 R]>>");
  Escribe(raiz / "d.pdf", testing::MinimalPdf(bucle));
  TsbxPDFSigner signer;
  TUIRegistro ui;
  TFirmaOpciones o = Opciones();
  const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), false, o, signer, ui);
  EXPECT_EQ(r.firmados, 4);
  for (const char* nombre : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"}) EsperaFirmado(raiz / nombre);
  const std::vector<std::string> avisos = ui.De("Aviso");
  // Three notices for four files: a.pdf is sound and gets none. They come in the order of signing,
  // so index 0 belongs to b.pdf.
  ASSERT_EQ(avisos.size(), 3u);
  // Each damaged file sets off one part of AvisoReparaciones. If two applied to the same file,
  // they would come in one notice joined by ". Además".
  EXPECT_EQ(avisos[0],
            "El fichero " + (raiz / "b.pdf").string() +
                " necesitaba reparaciones: se ha reescrito entero al firmarlo, no solo se ha añadido la firma");
  EXPECT_EQ(avisos[1], "El fichero " + (raiz / "c.pdf").string() +
                           " tenía una entrada /Encrypt que no describe ningún cifrado: se ha quitado al firmarlo");
  // The line after "- " is the signer's own note, passed on as it is by InputRepairNotes.
  EXPECT_EQ(avisos[2], "El fichero " + (raiz / "d.pdf").string() +
                           " se ha leído con reparaciones, y lo reparado queda como estaba:\n- the form's fields "
                           "loop through /Kids at object 4 0: read up to the loop, and kept as they are");
}

TEST_F(SigningActions, BadNumbersOrNoOrientationStopTheRunEvenWhenInvisible) {
  struct Caso {
    const char* nombre;
    // A plain function pointer is enough, since the lambdas capture nothing. Each one spoils a
    // single value of options that are otherwise good.
    void (*cambia)(TFirmaOpciones&);
    bool valido;
  };
  // The bad texts fail at different points of LeeEntero: "1.5" stops at the point with text left
  // over, 99999999999 is past 2147483647, and " 5" fails because from_chars skips no blanks. In
  // "+-5" the plus is stepped over and the minus then refused; otherwise it would read as -5.
  const Caso casos[] = {
      {"posicionX not a number", [](TFirmaOpciones& o) { o.posicionX = "abc"; }, false},
      {"posicionY empty", [](TFirmaOpciones& o) { o.posicionY = ""; }, false},
      {"largo with decimals", [](TFirmaOpciones& o) { o.largo = "1.5"; }, false},
      {"ancho past 32 bits", [](TFirmaOpciones& o) { o.ancho = "99999999999"; }, false},
      {"posicionX with a blank", [](TFirmaOpciones& o) { o.posicionX = " 5"; }, false},
      {"posicionY with two signs", [](TFirmaOpciones& o) { o.posicionY = "+-5"; }, false},
      {"no orientation", [](TFirmaOpciones& o) { o.orientacionIndex = -1; }, false},
      {"orientation past the list", [](TFirmaOpciones& o) { o.orientacionIndex = 4; }, false},
      {"signed numbers", [](TFirmaOpciones& o) { o.posicionX = "-5", o.posicionY = "+7"; }, true},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TempDir raiz;
    Documentos(raiz.Path(), {"a.pdf", "b.pdf"});
    const auto antes = Contenido(raiz.Path());
    TFirmaOpciones o = Opciones();
    // None of the numbers would be used for an invisible signature, yet they are read before
    // anything else, so a bad one still stops the run.
    o.visible = false;
    caso.cambia(o);
    TsbxPDFSigner signer;
    TUIRegistro ui;
    const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), false, o, signer, ui);
    // The good case: "-5" is read as it stands, and "+7" is read as 7 because LeeEntero steps over
    // a plus that from_chars would not take.
    if (caso.valido) {
      EXPECT_EQ(r.firmados, 2);
      EXPECT_TRUE(ui.vistos.empty());
      continue;
    }
    EXPECT_EQ(r.firmados, 0);
    // One failure for two files: a bad number would be just as bad for the next, and FalloProceso
    // ends the loop at the first.
    EXPECT_EQ(r.fallidos, 1);
    EXPECT_TRUE(r.cancelado);
    // Two messages from two places: FirmaUnFichero asks to check the values, then FirmaRutas
    // reports the end of the run.
    EXPECT_EQ(ui.De("Aviso"), std::vector<std::string>{kRevise});
    EXPECT_EQ(ui.De("Error"), std::vector<std::string>{kErrorProceso});
    // The numbers are read before the work copy is made or the signer is given a file, so nothing
    // was touched.
    EXPECT_EQ(Contenido(raiz.Path()), antes);
  }
}

TEST_F(SigningActions, OptionsReachTheSignerInTheirForm) {
  TempDir raiz;
  Documentos(raiz.Path(), {"a.pdf", "b.pdf"});
  TsbxPDFSigner signer;
  TUIRegistro ui;
  TFirmaOpciones o = Opciones();
  o.nivelIndex = 2;  // EPES
  o.politicaId = "1.2.3.4.5";
  o.politicaHashAlgoritmo = "SHA256";
  o.politicaHash = std::string(64, 'A');
  o.autor = "Autora Ñ";
  o.localizacion = "Donostia";
  o.asunto = "He revisado este documento";
  o.todasPaginas = true;
  o.tamanioAutomatico = false;
  o.posicionAutomatica = false;
  o.largo = "180";
  o.ancho = "60";
  o.posicionX = "40";
  o.posicionY = "90";
  // An index into "0", "90", "180", "270", not an angle: 1 turns the widget by 90.
  o.orientacionIndex = 1;
  o.recopilarRevocacion = false;
  o.forzarValidacionCompleta = true;
  o.validacionProfunda = true;
  o.servidorTSA = "http://127.0.0.1:9/";  // not asked for: pedirSello is false
  // FirmarArchivo does not load a certificate, so this has to come first. It also wipes the
  // password in o, which the two signings below no longer need.
  ASSERT_TRUE(CargarCertificado(o, signer, ui));
  EXPECT_TRUE(FirmarArchivo((raiz / "a.pdf").string(), false, o, signer, ui)) << ui.vistos.size();
  EsperaFirmado(raiz / "a.pdf");

  // Refers to the signature inside the signer, so the checks after the second signing read its new
  // state through the same name.
  const CPDFSignature& s = signer.Signature()->Unwrap();
  EXPECT_EQ(s.Level(), 2);
  EXPECT_EQ(s.HashAlgorithm(), "SHA256");
  EXPECT_TRUE(s.ShowOnAllPages());
  EXPECT_FALSE(s.Invisible());
  EXPECT_EQ(s.BackgroundStyle(), pwbsNoBackground);
  EXPECT_EQ(signer.Config("UseLegacyVisualStyle"), "false");
  EXPECT_FALSE(s.AutoSize());
  // largo goes to the width and ancho to the height; the two values differ so that a swap would
  // show.
  EXPECT_EQ(s.Width(), 180);  // "Largo"
  EXPECT_EQ(s.Height(), 60);  // "Ancho"
  EXPECT_TRUE(s.AutoFontSize());
  EXPECT_FALSE(s.AutoPos());
  EXPECT_EQ(s.OffsetX(), 40);
  EXPECT_EQ(s.OffsetY(), 90);
  EXPECT_EQ(s.Rotate(), 90);
  EXPECT_EQ(s.SignerCaption(), "Firmado: ");
  EXPECT_TRUE(signer.IgnoreChainValidationErrors());
  EXPECT_EQ(signer.Config("AutoCollectRevocationInfo"), "false");
  EXPECT_EQ(signer.Config("ForceCompleteChainValidation"), "true");
  EXPECT_EQ(signer.Config("DeepValidation"), "true");
  EXPECT_EQ(s.PolicyID(), "1.2.3.4.5");
  EXPECT_EQ(s.PolicyHashAlgorithm(), "SHA256");
  EXPECT_EQ(s.PolicyHash(), std::string(64, 'A'));
  EXPECT_EQ(s.AuthorName(), "Autora Ñ");
  EXPECT_EQ(s.Location(), "Donostia");
  EXPECT_EQ(s.Reason(), "He revisado este documento");
  // With pedirSello false an empty server is set, whatever address was typed, which also clears
  // one left by an earlier file.
  EXPECT_EQ(signer.TimestampServer(), "");

  // An invisible signature leaves the widget's settings of the last visible one; an
  // unknown level index leaves the level; "<none>" is no reason; the server is asked for.
  o.visible = false;
  // These two differ from the values set before, so the checks below can tell that they were not
  // applied. They must still be valid numbers, or the file would stop before any setting.
  o.largo = "10";
  o.posicionX = "11";
  // Outside the range that AplicaAjustes accepts, so SetLevel is not called and level 2 stays.
  o.nivelIndex = 9;
  o.asunto = "<none>";
  o.pedirSello = true;
  o.ignorarErroresCadena = false;
  o.recopilarRevocacion = true;
  // The settings are applied before Sign() is called, so they can be checked although the signing
  // fails.
  EXPECT_FALSE(FirmarArchivo((raiz / "b.pdf").string(), false, o, signer, ui));  // nothing answers there
  EXPECT_TRUE(s.Invisible());
  EXPECT_EQ(s.Width(), 180);
  EXPECT_EQ(s.OffsetX(), 40);
  EXPECT_EQ(s.Level(), 2);
  EXPECT_EQ(s.Reason(), "");
  EXPECT_EQ(signer.TimestampServer(), "http://127.0.0.1:9/");
  EXPECT_FALSE(signer.IgnoreChainValidationErrors());
  EXPECT_EQ(signer.Config("AutoCollectRevocationInfo"), "true");
}

TEST_F(SigningActions, SignerRefusalsAreShownWithTheSignersMessage) {
  struct Caso {
    const char* nombre;
    void (*cambia)(TFirmaOpciones&);
    const char* mensaje;
  };
  const Caso casos[] = {
      {"EPES without a policy", [](TFirmaOpciones& o) { o.nivelIndex = 2; },
       "PolicyID is required to create an EPES signature"},
      {"EPES without a policy hash",
       [](TFirmaOpciones& o) {
         o.nivelIndex = 2;
         // The identifier and the algorithm are filled in, so that the refusal is about the
         // missing hash and not about an earlier value.
         o.politicaId = "1.2.3";
         o.politicaHashAlgoritmo = "SHA256";
       },
       "PolicyHash is required to create an EPES signature"},
      {"LTV without a time-stamp server",
       [](TFirmaOpciones& o) {
         o.nivelIndex = 3;
         o.validacionProfunda = true;
       },
       "No timestamp server specified"},
      {"DocumentTimestamp with the server not asked for",
       [](TFirmaOpciones& o) {
         o.nivelIndex = 4;
         // An address alone is not enough: pedirSello is still false, so the signer gets an empty
         // server and refuses just as if none had been typed.
         o.servidorTSA = "http://127.0.0.1:9/";
       },
       "No timestamp server specified"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TempDir raiz;
    Documentos(raiz.Path(), {"a.pdf", "b.pdf"});
    const auto antes = Contenido(raiz.Path());
    TFirmaOpciones o = Opciones();
    caso.cambia(o);
    TsbxPDFSigner signer;
    TUIRegistro ui;
    const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), true, o, signer, ui);
    // Both files are tried and both fail: each refusal belongs to its file, even when the cause
    // lies in options they share.
    EXPECT_EQ(r.fallidos, 2);
    EXPECT_FALSE(r.cancelado);
    const std::vector<std::string> errores = ui.De("Error");
    ASSERT_EQ(errores.size(), 2u);
    // Searched for inside the error, so the signer may put more text around it.
    for (const std::string& e : errores) EXPECT_NE(e.find(caso.mensaje), std::string::npos) << e;
    // FirmaUnFichero creates "Firmados" before it signs, so an empty folder may be there;
    // Contenido lists regular files and does not count it.
    EXPECT_EQ(Contenido(raiz.Path()), antes) << "an output was written";
  }
}

TEST_F(SigningActions, DsaCertificateSwitchesToSha1ForItsActionOnly) {
  TempDir raiz;
  Documentos(raiz.Path(), {"a.pdf", "b.pdf"});
  const auto antes = Contenido(raiz.Path());
  TsbxPDFSigner signer;
  TUIRegistro ui;
  TFirmaOpciones dsa = Opciones();
  dsa.ficheroCertificado = Dsa();
  // The PEM file made for this test is loaded with an empty password.
  dsa.passwordCertificado.clear();
  const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), false, dsa, signer, ui);
  // "SHA1" stays set in the signer after the action, which is what the next action with another
  // certificate has to undo.
  EXPECT_EQ(signer.Signature()->Unwrap().HashAlgorithm(), "SHA1");
  // Spanish once for the action, English once per file.
  EXPECT_EQ(ui.De("Informacion"),
            (std::vector<std::string>{
                "Se encontró que el certificado contenía una clave DSA. El algoritmo hash se ha cambiado a SHA1.",
                "The certificate was found to contain a DSA key. The hash algorithm has been switched to SHA1.",
                "The certificate was found to contain a DSA key. The hash algorithm has been switched to SHA1."}));
  EXPECT_EQ(ui.vistos[0].first, "Informacion") << "the action's notice comes before any file";
  // Each file is signed, with SHA-1, and pdfsig agrees.
  EXPECT_EQ(r.firmados, 2);
  EXPECT_EQ(r.fallidos, 0);
  EXPECT_TRUE(ui.De("Error").empty());
  for (const char* nombre : {"a.pdf", "b.pdf"}) {
    EXPECT_NE(Lee(raiz / nombre), antes.at(nombre)) << nombre;
    EsperaFirmado(raiz / nombre, "SHA1");
  }

  // The next action with an RSA certificate, on other files, signs with SHA-256 again.
  TempDir otra;
  Documentos(otra.Path(), {"a.pdf", "b.pdf"});
  TUIRegistro ui2;
  // The same signer again, with "SHA1" still in it: CargarCertificado sets the algorithm for
  // either kind of key and so replaces it. A temporary cannot bind to a non-const reference, so
  // this call takes the overload that leaves the options as they are.
  const TResultadoFirma r2 = FirmarLista(Listado(otra.Path()), false, Opciones(), signer, ui2);
  EXPECT_EQ(r2.firmados, 2);
  // Neither the Spanish notice of the load nor the English one of each file is shown for an RSA
  // key.
  EXPECT_TRUE(ui2.vistos.empty());
  for (const char* nombre : {"a.pdf", "b.pdf"}) {
    const TVeredicto v = Juzga(otra / nombre);
    EXPECT_EQ(v.hash, "SHA-256") << v.detalle;
  }
}

TEST_F(SigningActions, CertificateThatDoesNotLoadEndsTheActionBeforeAnyFile) {
  struct Caso {
    const char* nombre;
    void (*cambia)(TFirmaOpciones&);
  };
  // The causes differ but the outcome is one: an exception from the load and a null certificate
  // from the store lookup both end in the same catch, with the same fixed text.
  const Caso casos[] = {
      {"wrong password", [](TFirmaOpciones& o) { o.passwordCertificado = "no-es-esta"; }},
      {"no password", [](TFirmaOpciones& o) { o.passwordCertificado.clear(); }},
      {"missing file", [](TFirmaOpciones& o) { o.ficheroCertificado += ".falta"; }},
      {"store entry not found",
       [](TFirmaOpciones& o) {
         o.usarFichero = false;
         o.almacen = "sql:/nonexistent/tessolde-nssdb";
         o.huellaCertificadoAlmacen = std::string(64, 'A');
       }},
      {"no store entry chosen",
       [](TFirmaOpciones& o) {
         // The fingerprint keeps its empty default, which CertificadoDelAlmacen never takes as a
         // match.
         o.usarFichero = false;
         o.almacen = "sql:/nonexistent/tessolde-nssdb";
       }},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    TempDir raiz;
    Documentos(raiz.Path(), {"a.pdf"});
    const auto antes = Contenido(raiz.Path());
    TFirmaOpciones o = Opciones();
    caso.cambia(o);
    // Copied before the call, which wipes the original.
    const std::string typed = o.passwordCertificado;
    TsbxPDFSigner signer;
    TUIRegistro ui;
    const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), true, o, signer, ui);
    EXPECT_TRUE(r.cancelado);
    // FirmaRutas returns before its loop when the certificate did not load, so the file counts
    // neither as signed nor as failed.
    EXPECT_EQ(r.firmados + r.fallidos, 0);
    EXPECT_EQ(ui.De("Error"), std::vector<std::string>{kErrorCertificado});
    // The "no password" case has nothing to look for, and an empty text would be found in the
    // error message.
    if (!typed.empty()) {
      EXPECT_FALSE(ui.Menciona(typed)) << "the password was shown";
    }
    EXPECT_EQ(Contenido(raiz.Path()), antes);
    // Options the caller may change lose the password after the load, loaded or not.
    EXPECT_TRUE(o.passwordCertificado.empty());
  }
  // The wipe also follows a load that succeeds: it sits in a destructor, which runs whichever way
  // the load ends.
  TFirmaOpciones bien = Opciones();
  TsbxPDFSigner signer;
  TUIRegistro ui;
  EXPECT_TRUE(CargarCertificado(bien, signer, ui));
  EXPECT_TRUE(bien.passwordCertificado.empty());
  EXPECT_TRUE(ui.vistos.empty());
}

TEST_F(SigningActions, StoreEntryChosenByFingerprintSigns) {
  TESSOLDE_REQUIRE_PROGRAM("certutil");
  TESSOLDE_REQUIRE_PROGRAM("pk12util");
  testing::TTestNSS nss;
  nss.ImportPKCS12(P12(), kPassword);
  const RunResult fp =
      RunProgram({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", pki_->Path("signer.pem")});
  ASSERT_EQ(fp.exitCode, 0) << fp.Describe();
  std::string huella;
  // openssl prints a label, "=" and then pairs of digits split by colons. Keeping just the
  // hexadecimal digits after the "=" leaves 64 for the 32 bytes. The cast is needed because
  // isxdigit is undefined for negative values.
  for (const char c : fp.out.substr(fp.out.find('=') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) huella += c;
  ASSERT_EQ(huella.size(), 64u);
  // openssl prints upper case, so this makes the lookup find the entry from lower-case digits.
  std::transform(huella.begin(), huella.end(), huella.begin(), [](char c) { return std::tolower(c); });

  TempDir raiz;
  Documentos(raiz.Path(), {"a.pdf"});
  TFirmaOpciones o = Opciones();
  o.usarFichero = false;
  // With no file and no password left in the options, the certificate can come only from the
  // store.
  o.ficheroCertificado.clear();
  o.passwordCertificado.clear();
  o.almacen = nss.Dir();
  o.huellaCertificadoAlmacen = huella;
  TsbxPDFSigner signer;
  TUIRegistro ui;
  const TResultadoFirma r = FirmarLista(Listado(raiz.Path()), true, o, signer, ui);
  // The list is tested before front() because a failure without any message would otherwise read
  // from an empty vector.
  EXPECT_EQ(r.firmados, 1) << (ui.vistos.empty() ? "" : ui.vistos.front().second);
  EsperaFirmado(raiz / "Firmados" / "a.pdf");
}

TEST_F(SigningActions, ChainCertificatesAreListedWithTheirSerialNumbers) {
  TsbxPDFSigner signer;
  TUIRegistro ui;
  ui.password = kPassword;
  ASSERT_TRUE(AnadirCertificadoCadena(P12(), signer, ui));
  EXPECT_EQ(ui.vistos, (std::vector<std::pair<std::string, std::string>>{{"Password", "Contraseña:"}}));
  // A certificate without a key; a cancelled password box gives an empty password.
  ui.aceptaPassword = false;
  // AnadirCertificadoCadena wipes this answer on seeing false, so it does not reach the load.
  ui.password = "ignored";
  ASSERT_TRUE(AnadirCertificadoCadena(rootPem_, signer, ui));
  const std::vector<TFilaCadena> filas = FilasCadena(signer);
  ASSERT_EQ(filas.size(), 2u);
  // The serial number given in SetUpTestSuite, with its leading zero kept.
  EXPECT_EQ(filas[0].serie, "0A0B0C");
  // The issuer is shown, not the subject. Both rows read the same because the root issued the
  // signer's certificate and also its own.
  EXPECT_EQ(filas[0].emisor, "CN=Acciones Root");
  EXPECT_EQ(filas[1].emisor, "CN=Acciones Root");

  // A new recorder, so that the messages of the two good additions do not mix with those of the
  // failure.
  TUIRegistro mal;
  mal.password = "no-es-esta";
  EXPECT_FALSE(AnadirCertificadoCadena(P12(), signer, mal));
  EXPECT_EQ(mal.De("Error"), std::vector<std::string>{kErrorCertificado});
  EXPECT_FALSE(mal.Menciona("no-es-esta"));
  // The file is loaded before anything is added, so a failed load leaves the chain as it was.
  EXPECT_EQ(FilasCadena(signer).size(), 2u);
}

TEST(BorraSecreto, OverwritesTheWholeBuffer) {
  // The short text usually fits inside the string object itself, while 100 characters need a
  // buffer on the heap; the wipe has to work for both.
  for (const std::string& texto : {std::string("corta"), std::string(100, 'x')}) {
    std::string s = texto;
    // Address and capacity are noted before the wipe, so that the bytes looked at afterwards are
    // those that held the secret.
    const char* buffer = s.data();
    const size_t capacidad = s.capacity();
    BorraSecreto(s);
    EXPECT_TRUE(s.empty());
    // Growing to the present capacity needs no new buffer. This must hold before the next line,
    // which would otherwise read memory already freed.
    ASSERT_EQ(s.data(), buffer) << "the buffer moved: the old one was not wiped";
    EXPECT_TRUE(std::all_of(buffer, buffer + capacidad, [](char c) { return c == '\0'; }));
  }
}

}  // namespace
}  // namespace tessolde
