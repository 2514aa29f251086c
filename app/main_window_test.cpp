/*
 * Drives the main window through its methods, actions and named controls, and checks what reaches
 * config.ini, the PDF folders and the recorded message boxes. The base fixture points the
 * configuration and home folders into a temporary folder; two derived fixtures add PDF files to
 * sign or to merge and split. Most tests build the window, call FormShow before touching controls
 * so that restored settings cannot overwrite theirs, open a folder and wait in EsperaLista, since
 * the list fills only while events are processed. They then trigger an action and read back files
 * and messages. SinGuardarAlCerrar ends a test whose closing must not write settings.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/split_dialog.h"
#include "app/test_dialogs.h"
#include "app/test_verdicts.h"
#include "tests/support/test_nss.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "util/ini_file.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TUIGrabada;

// Reads the bytes unchanged, so signed files can be compared exactly. A file that cannot be opened
// gives an empty string, which then shows up as a failed comparison rather than as an exception.
std::string Lee(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces an existing file and writes the string by its size, so binary content such as a PKCS#12
// survives. An ofstream creates no folders, which is why the callers create the parent folder
// first.
void Escribe(const fs::path& p, const std::string& texto) {
  std::ofstream out(p, std::ios::binary);
  out << texto;
}

// Each test gets its own configuration folder and home (so the user's store is an empty one).
class MainWindow : public ::testing::Test {
 protected:
  // Runs before a window exists, because the path of config.ini and the user's store both follow
  // from these variables. The derived fixtures call it first for the same reason.
  void SetUp() override {
    for (const char* v : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* antes = std::getenv(v);
      // The value is copied into a string at once: the pointer from getenv may no longer be valid
      // after the setenv calls below. An unset variable becomes nullopt, to keep it apart from one
      // set to an empty text.
      FEntorno[v] = antes != nullptr ? std::optional<std::string>(antes) : std::nullopt;
    }
    ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
    ::setenv("HOME", (FDir / "home").c_str(), 1);
  }
  void TearDown() override {
    // Puts both variables back for the tests that follow in the same process. One that was unset
    // is removed again, since setting it to an empty text would make getenv report it as present.
    for (const auto& [v, valor] : FEntorno) {
      if (valor) {
        ::setenv(v.c_str(), valor->c_str(), 1);
      } else {
        ::unsetenv(v.c_str());
      }
    }
  }
  // Spelled out here instead of asking TFrPral::RutaConfig, so the tests also pin the location
  // below XDG_CONFIG_HOME.
  fs::path Config() const { return FDir / "config" / "tessolde" / "config.ini"; }

  // The recorder replaces the window's own boxes, which would otherwise wait for a user. The
  // window does not own it; as a member of the fixture it outlives the windows held by the test
  // body. FormShow is left to the caller, because some tests must set the store or its entries
  // first.
  std::unique_ptr<TFrPral> Ventana() {
    auto v = std::make_unique<TFrPral>();
    v->SetFirmaUI(&ui);
    return v;
  }

  TempDir FDir;
  // The first character of a recorded message tells the kind of box: 'E' an error, '?' a question,
  // '*' the password box, '!' and 'i' the notices. Its respuesta answers the questions and its
  // password fills the password box, where an empty one counts as cancelled.
  TUIGrabada ui;
  std::map<std::string, std::optional<std::string>> FEntorno;
};

// The persisted value of a control as config.ini holds it.
std::string Valor(QWidget* w) {
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  // QAbstractButton covers check boxes and radio buttons alike, so both give 1 or 0.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->isChecked() ? "1" : "0";
  // For cmbCert the index equals the stored text only while nothing is chosen (-1): a chosen entry
  // is stored by its fingerprint, which the store test checks separately.
  if (auto* c = qobject_cast<QComboBox*>(w)) return std::to_string(c->currentIndex());
  // Matches none of the expected defaults, so a persisted control of another type fails the
  // comparison.
  return "?";
}

// Looks a control up by its object name, the same name that heads its section in config.ini. T may
// be a base class, since findChild also accepts derived types.
template <class T>
T* Control(TFrPral& v, const char* nombre) {
  T* w = v.findChild<T*>(QString::fromLatin1(nombre));
  // Names the missing control in the failure. ASSERT_NE cannot be used here because it returns
  // without a value, which only a void function allows.
  EXPECT_NE(w, nullptr) << nombre;
  return w;
}

// Every persisted control, its default, in the order of a new config.ini.
const std::vector<std::pair<std::string, std::string>> kDefectos = {
    {"edSigningCertificate", ""},
    {"cbVisible", "1"},
    {"rbFileCert", "1"},
    {"rbWindowsCert", "0"},
    {"cmbCert", "-1"},
    {"CBMostrarEnTodasPaginas", "0"},
    {"EPosicionX", "5"},
    {"cborientacion", "3"},
    {"cbposicionautomatica", "1"},
    {"EPosicionY", "300"},
    {"eLargoCaja", "50"},
    {"cbtamanioautomatico", "1"},
    {"EAnchoCaja", "200"},
    {"editAuthorName", ""},
    {"cbReason", "-1"},
    {"cbAutoCollectRevInfo", "0"},
    {"cbIgnoreChainValidationErrors", "0"},
    {"cbForceCompleteChainValidation", "0"},
    {"cbDeepValidation", "0"},
    {"editTSPServer", "http://"},
    {"cbRequestTimestamp", "0"},
    {"cbLevel", "0"},
    {"ELocalizacion", ""},
    {"cbHashAlgorithm", "0"},
    {"edIdentifier", ""},
    {"edHashValue", ""},
    {"cbAllowAll", "1"},
    {"cbPrinting", "1"},
    {"cbDegradedPrinting", "1"},
    {"cbModifyContents", "1"},
    {"cbScreenReaders", "1"},
    {"cbModifyAnnotations", "1"},
    {"cbFillIn", "1"},
    {"cbAssembly", "1"},
    {"cbCopyContents", "1"},
};

// Compares the defaults twice: in the controls after FormShow, then as the exact text of the file
// written on closing. The window is not shown; close() still delivers the close event that saves.
TEST_F(MainWindow, FirstStartShowsTheDefaultsAndClosingWritesThemInOrderWithoutPasswords) {
  auto v = Ventana();
  v->FormShow();
  EXPECT_EQ(v->windowTitle(), "Tessolde");
  EXPECT_EQ(v->PC->currentIndex(), 0);
  EXPECT_EQ(Control<QComboBox>(*v, "cbReason")->currentText(), "<none>");
  // Stops the test on a different count, because the loop indexes both tables with the same i.
  ASSERT_EQ(v->ArrEdits.size(), kDefectos.size());
  for (size_t i = 0; i < kDefectos.size(); ++i) {
    EXPECT_EQ(v->ArrEdits[i]->objectName().toStdString(), kDefectos[i].first);
    EXPECT_EQ(Valor(v->ArrEdits[i]), kDefectos[i].second) << kDefectos[i].first;
  }
  // Starting up only reads settings; the file first appears when the window closes.
  EXPECT_FALSE(fs::exists(Config()));

  // The common "s3cr3t" prefix lets a single search of the file further down cover all three
  // passwords.
  for (const char* n : {"edCertPassword", "eOwnerPassword", "eUserPassword"}) {
    Control<QLineEdit>(*v, n)->setText(QStringLiteral("s3cr3t-%1").arg(QString::fromLatin1(n)));
    EXPECT_EQ(Control<QLineEdit>(*v, n)->echoMode(), QLineEdit::Password);
  }
  v->close();
  std::string esperado;
  for (const auto& [seccion, valor] : kDefectos) {
    // The combo boxes share the "cb" prefix with the check boxes, so they must be named one by
    // one. A new persisted combo box has to be added here, or the test expects State for it.
    const bool lista = seccion.rfind("cb", 0) == 0 && (seccion == "cborientacion" || seccion == "cbReason" ||
                                                       seccion == "cbLevel" || seccion == "cbHashAlgorithm");
    // The key follows from the kind of control: EPosicionX gives Text=5, cborientacion gives
    // itemIndex=3, and cbVisible or rbFileCert gives State=1.
    const char* clave =
        seccion[0] == 'e' || seccion[0] == 'E' ? "Text" : (lista || seccion == "cmbCert" ? "itemIndex" : "State");
    esperado += "[" + seccion + "]\n" + clave + "=" + valor + "\n";
  }
  EXPECT_EQ(Lee(Config()), esperado);
  EXPECT_EQ(Lee(Config()).find("s3cr3t"), std::string::npos);
  // The folder that saving creates must be open to its owner alone (0700). The mask drops the
  // set-id and sticky bits, which are no part of this check.
  EXPECT_EQ(fs::status(Config().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// Starts from a hand-written file, changes controls and closes, then lets a second window read and
// rewrite the result without changes. Equal files at the end mean that reading and writing undo
// each other for the persisted controls.
TEST_F(MainWindow, SettingsComeBackAndUnknownSectionsAndKeysAreKept) {
  fs::create_directories(Config().parent_path());
  Escribe(Config(),
          "; written by hand\n"
          "[Ventana]\n"
          "Ancho=971\n"
          "[cbVisible]\n"
          "State=0\n"
          "Color=azul\n"
          "[cbDeepValidation]\n"
          "State=sí\n"  // not an integer: the control keeps its state
          "[cbLevel]\n"
          "itemIndex=x\n");
  {
    auto v = Ventana();
    v->FormShow();
    // The stored State=0 wins over the default of 1, whereas the two unreadable values below leave
    // their controls at the defaults 0 and 0.
    EXPECT_FALSE(Control<QAbstractButton>(*v, "cbVisible")->isChecked());
    EXPECT_FALSE(Control<QAbstractButton>(*v, "cbDeepValidation")->isChecked());
    EXPECT_EQ(Control<QComboBox>(*v, "cbLevel")->currentIndex(), 0);
    Control<QLineEdit>(*v, "edSigningCertificate")->setText(QStringLiteral("/home/ana/mi firma.p12"));
    // The outer spaces and the ñ show that neither saving nor loading trims the text or changes
    // its encoding.
    Control<QLineEdit>(*v, "editAuthorName")->setText(QStringLiteral("  Ana Núñez "));
    // The empty store leaves this button disabled, which stops a user's click but not setChecked.
    // Checking it also releases rbFileCert, so the file gets both new states.
    Control<QAbstractButton>(*v, "rbWindowsCert")->setChecked(true);
    Control<QAbstractButton>(*v, "cbRequestTimestamp")->setChecked(true);
    Control<QComboBox>(*v, "cborientacion")->setCurrentIndex(1);
    Control<QComboBox>(*v, "cbReason")->setCurrentIndex(4);
    Control<QComboBox>(*v, "cbLevel")->setCurrentIndex(3);
    Control<QAbstractButton>(*v, "cbFillIn")->setChecked(false);
    v->close();
  }
  const std::string primero = Lee(Config());
  // rfind with position 0 is a prefix test: the comment, the foreign section and the foreign key
  // Color must come back at the same place, ahead of the sections that saving adds.
  EXPECT_EQ(primero.rfind("; written by hand\n[Ventana]\nAncho=971\n[cbVisible]\nState=0\nColor=azul\n", 0), 0u)
      << primero;

  auto v = Ventana();
  v->FormShow();
  std::vector<std::string> valores;
  for (QWidget* w : v->ArrEdits) valores.push_back(Valor(w));
  EXPECT_EQ(Control<QLineEdit>(*v, "editAuthorName")->text(), "  Ana Núñez ");
  EXPECT_EQ(Control<QLineEdit>(*v, "edSigningCertificate")->text(), "/home/ana/mi firma.p12");
  EXPECT_TRUE(Control<QAbstractButton>(*v, "rbWindowsCert")->isChecked());
  EXPECT_FALSE(Control<QAbstractButton>(*v, "rbFileCert")->isChecked());
  EXPECT_EQ(Control<QComboBox>(*v, "cborientacion")->currentText(), "90");
  EXPECT_EQ(Control<QComboBox>(*v, "cbReason")->currentText(), "Doy la aprobación a este documento");
  EXPECT_FALSE(Control<QAbstractButton>(*v, "cbFillIn")->isChecked());
  v->close();
  EXPECT_EQ(Lee(Config()), primero);  // written, reread and written again: the same file
}

// A plain file named tessolde takes the place of the settings folder, so saving cannot create it.
// The error must reach the box without keeping the window open, as refusing to close would trap
// the user.
TEST_F(MainWindow, ASaveThatFailsIsShownAndTheWindowStillCloses) {
  fs::create_directories(FDir / "config");
  Escribe(FDir / "config" / "tessolde", "a file where the folder should be");
  auto v = Ventana();
  // show() takes the road through showEvent instead of a direct FormShow. Since just one message
  // is expected in the end, start-up itself must report nothing.
  v->show();
  ASSERT_TRUE(v->isVisible());
  EXPECT_TRUE(v->close());
  EXPECT_FALSE(v->isVisible());
  ASSERT_EQ(ui.mensajes.size(), 1u);
  EXPECT_EQ(ui.mensajes[0][0], 'E');
}

// The first window stores a choice; the loop then rewrites only that key and restores it against a
// store in another order. An index would point to a different certificate once the store changes,
// and the user would sign with the wrong one.
TEST_F(MainWindow, TheStoreChoiceIsKeptByFingerprintAndFoundAfterTheStoreChanges) {
  const TEntradaAlmacen a{"CN=Ana", "CN=Raíz", "2030-01-01 00:00:00", std::string(64, 'A')};
  const TEntradaAlmacen b{"CN=Blas", "CN=Raíz", "2031-01-01 00:00:00", std::string(64, 'B')};
  const TEntradaAlmacen c{"CN=Carmen", "CN=Otra", "2032-01-01 00:00:00", std::string(64, 'C')};
  {
    auto v = Ventana();
    v->FormShow();  // the empty store of the test's home
    EXPECT_FALSE(Control<QComboBox>(*v, "cmbCert")->isEnabled());
    EXPECT_FALSE(Control<QAbstractButton>(*v, "rbWindowsCert")->isEnabled());
    // The empty store had disabled the combo box and its radio button; entries that arrive later
    // must enable them again.
    v->CargarCertificadosAlmacen({a, b});
    EXPECT_TRUE(Control<QComboBox>(*v, "cmbCert")->isEnabled());
    EXPECT_EQ(Control<QComboBox>(*v, "cmbCert")->itemText(1), "CN=Blas, Emisor: CN=Raíz");
    Control<QComboBox>(*v, "cmbCert")->setCurrentIndex(1);
    // The combo row is translated back to its entry: row 1 is b, so signing receives b's
    // fingerprint and no index.
    EXPECT_EQ(v->Opciones().huellaCertificadoAlmacen, b.huella);
    v->close();
  }
  EXPECT_EQ(TIniFile::Load(Config().string()).ReadString("cmbCert", "itemIndex", ""), b.huella);

  // One stored text and the row it must select. The 64 lower-case letters select the same row as
  // b.huella, so the case of the hexadecimal digits does not matter.
  struct Caso {
    std::string guardado;
    int esperado;
  };
  // The store now lists c, b, a: b is found at its new place; an old index or an unknown
  // fingerprint selects nothing, even where an entry stands at that index.
  for (const Caso& caso : {Caso{b.huella, 1}, Caso{std::string(64, 'b'), 1}, Caso{"1", -1}, Caso{"0", -1},
                           Caso{std::string(64, 'D'), -1}, Caso{"", -1}}) {
    TIniFile ini = TIniFile::Load(Config().string());
    ini.WriteString("cmbCert", "itemIndex", caso.guardado);
    ini.UpdateFile();
    auto v = Ventana();
    // The list must be filled before cargarEdit, which looks for the stored fingerprint among the
    // rows present. In {c, b, a} the fingerprint of b stands in row 1.
    v->CargarCertificadosAlmacen({c, b, a});
    v->cargarEdit();
    EXPECT_EQ(Control<QComboBox>(*v, "cmbCert")->currentIndex(), caso.esperado) << "stored \"" << caso.guardado << "\"";
    v->SinGuardarAlCerrar();
  }
}

TEST_F(MainWindow, TheStoreListComesFromTheNssDatabase) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TESSOLDE_REQUIRE_PROGRAM("certutil");
  TESSOLDE_REQUIRE_PROGRAM("pk12util");
  testing::TTestPKI pki;
  pki.MakeRoot("root", "Raíz de pruebas");
  pki.MakeSigner("firmante", "root", "/O=Tessolde/CN=Firmante de la ventana", "rsa", "0x0A0B0C");
  Escribe(pki.Path("firmante.p12"), pki.MakePKCS12("firmante", "root", "clave", false));
  testing::TTestNSS db;
  db.ImportPKCS12(pki.Path("firmante.p12"), "clave");

  auto v = Ventana();
  // Must precede FormShow: that call lists the store, and the list is filled once per run, so a
  // database set later would not be read.
  v->SetBaseDatosAlmacen(db.Dir());
  v->FormShow();
  // On failure the first recorded box is printed, which usually says why the database could not be
  // listed.
  ASSERT_EQ(v->EntradasAlmacen().size(), 1u) << (ui.mensajes.empty() ? "" : ui.mensajes[0]);
  EXPECT_EQ(v->EntradasAlmacen()[0].huella.size(), 64u);
  auto* lista = Control<QTreeWidget>(*v, "ListView");
  ASSERT_EQ(lista->topLevelItemCount(), 1);
  EXPECT_NE(lista->topLevelItem(0)->text(0).indexOf(QStringLiteral("Firmante de la ventana")), -1);
  EXPECT_EQ(lista->topLevelItem(0)->text(1).size(), 10);  // the first ten characters of the validity end
  EXPECT_TRUE(Control<QComboBox>(*v, "cmbCert")->isEnabled());
  v->SinGuardarAlCerrar();
}

TEST_F(MainWindow, TheStoreListSortsByTheClickedColumnAndTogglesOnASecondClick) {
  auto v = Ventana();
  v->FormShow();
  // The fields are sujeto, emisor, caducidad and huella, but the columns differ in order: column 1
  // shows the validity end and column 2 the issuer.
  v->CargarCertificadosAlmacen({{"beta", "Zeta", "2031-05-01 10:00:00", "1"},
                                {"Alpha", "_x", "2030-12-31 23:59:59", "2"},
                                {"gamma", "alpha", "2029-01-01 00:00:00", "3"}});
  auto* lista = Control<QTreeWidget>(*v, "ListView");
  // Reads one column from top to bottom, so a comparison of the result checks the order of the
  // rows.
  const auto columna = [&](int c) {
    std::vector<std::string> t;
    for (int i = 0; i < lista->topLevelItemCount(); ++i) t.push_back(lista->topLevelItem(i)->text(c).toStdString());
    return t;
  };
  using V = std::vector<std::string>;
  QHeaderView* cabecera = lista->header();
  // Only A to Z fold: "_" (0x5F) sorts before every folded letter, though after "Z" by code.
  emit cabecera->sectionClicked(2);
  // The order shows that letters fold to lower case: "_" is 0x5F and "a" is 0x61. Folded to upper
  // case, "A" (0x41) and "Z" (0x5A) would both come before "_".
  EXPECT_EQ(columna(2), (V{"_x", "alpha", "Zeta"}));
  emit cabecera->sectionClicked(2);
  EXPECT_EQ(columna(2), (V{"Zeta", "alpha", "_x"}));
  EXPECT_TRUE(v->Descending);
  emit cabecera->sectionClicked(1);
  EXPECT_EQ(columna(1), (V{"2029-01-01", "2030-12-31", "2031-05-01"}));
  // Another column starts ascending again. Without this reset the descending order left by the
  // second click on column 2 would carry over.
  EXPECT_FALSE(v->Descending);
  EXPECT_EQ(v->SortedColumn, 1);
  emit cabecera->sectionClicked(0);
  EXPECT_EQ(columna(0), (V{"Alpha", "beta", "gamma"}));
  emit cabecera->sectionClicked(0);
  EXPECT_EQ(columna(0), (V{"gamma", "beta", "Alpha"}));

  // Items outside a tree are enough to test the comparison itself, including its result of 0,
  // which sorted rows cannot show.
  QTreeWidgetItem x, y;
  x.setText(0, QStringLiteral("abc"));
  y.setText(0, QStringLiteral("ABC"));
  EXPECT_EQ(ListViewCompare(x, y, 0, false), 0);
  y.setText(0, QStringLiteral("ABCD"));
  // With equal beginnings the shorter text comes first; the descending call below only turns the
  // sign round.
  EXPECT_LT(ListViewCompare(x, y, 0, false), 0);
  EXPECT_GT(ListViewCompare(x, y, 0, true), 0);
  y.setText(0, QStringLiteral("Ábc"));  // beyond ASCII: by code
  // "a" is 0x61 and "Á" is U+00C1, so "abc" comes first. Accented letters are not treated as their
  // plain ones.
  EXPECT_LT(ListViewCompare(x, y, 0, false), 0);
}

// Waits (without a time limit of its own beyond a generous one) until the list shows n files.
bool EsperaLista(TFrPral& v, size_t n) {
  // The file system model reads a folder in the background and delivers it through the event loop,
  // so sleeping would not help; events have to be processed. Folders do not count: two PDF files
  // beside a subfolder are awaited with n = 2. After 20 seconds the result is false.
  QElapsedTimer reloj;
  reloj.start();
  while (v.RutasListadas().size() != n && reloj.elapsed() < 20000)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return v.RutasListadas().size() == n;
}

// Restores the default locale when it goes.
class TLocaleDefecto {
 public:
  explicit TLocaleDefecto(const QLocale& otro) { QLocale::setDefault(otro); }
  ~TLocaleDefecto() { QLocale::setDefault(FAntes); }
  // A copy would restore the locale a second time, perhaps after another one had been set.
  TLocaleDefecto(const TLocaleDefecto&) = delete;
  TLocaleDefecto& operator=(const TLocaleDefecto&) = delete;

 private:
  // A default-constructed QLocale holds the current default. Members are initialised before the
  // constructor's body runs, so this keeps the old locale although setDefault is called there.
  QLocale FAntes;
};

TEST_F(MainWindow, TheFileListIsSpanishWhateverTheLocaleAndItsColumnsFitTheirTexts) {
  // Set before the window is built, so that an English default is in force when its list is
  // created. Being an object, it also restores the locale when an ASSERT leaves the test early.
  const TLocaleDefecto ingles(QLocale(QLocale::English, QLocale::UnitedStates));
  const fs::path carpeta = FDir / "documentos";
  fs::create_directories(carpeta / "Contratos");
  fs::copy_file(testing::SourcePath("tests/data/fixtures/qpdf_classic.pdf"), carpeta / "Contrato de servicios.pdf");
  fs::copy_file(testing::SourcePath("tests/data/fixtures/pdflatex.pdf"), carpeta / "Informe anual.PDF");
  auto v = Ventana();
  // A fixed size gives the last check a meaning: the four columns have to fit this width.
  v->resize(971, 710);
  v->show();
  v->IrACarpeta(QString::fromStdString(carpeta.string()));
  ASSERT_TRUE(EsperaLista(*v, 2));
  QTableView* lista = v->ShellList;
  QAbstractItemModel* modelo = lista->model();
  const QModelIndex raiz = lista->rootIndex();
  // The subfolder is a row as well, though EsperaLista counts just the two files.
  ASSERT_EQ(modelo->rowCount(raiz), 3);
  // The details come after the names; the columns size themselves when they do.
  const auto texto = [&](int fila, int columna) { return modelo->index(fila, columna, raiz).data().toString(); };
  QElapsedTimer reloj;
  reloj.start();
  // An empty date in column 3 means that the details of that row have not arrived yet.
  const auto completa = [&] {
    for (int f = 0; f < 3; ++f)
      if (texto(f, 3).isEmpty()) return false;
    return true;
  };
  while (!completa() && reloj.elapsed() < 20000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  // The header resizes its sections on a later turn of the event loop.
  reloj.restart();
  while (reloj.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 20);

  // Day and month need two digits and the year four: "05/03/2031 9:07" matches, while a short year
  // or a trailing AM or PM does not.
  const QRegularExpression fecha(QStringLiteral("^\\d{2}/\\d{2}/\\d{4} \\d{1,2}:\\d{2}$"));
  // The decimal sign must be a comma: "12,5 KiB" matches and "12.5 KiB" does not.
  const QRegularExpression tamano(QStringLiteral("^\\d+(,\\d+)? (bytes|KiB|MiB)$"));
  for (int f = 0; f < 3; ++f) {
    const bool esCarpeta = texto(f, 0) == QStringLiteral("Contratos");
    SCOPED_TRACE(texto(f, 0).toStdString());
    // "Informe anual.PDF" must get the same type as the lower-case name, so the extension is
    // compared without regard to case.
    EXPECT_EQ(texto(f, 2), esCarpeta ? QStringLiteral("Carpeta") : QStringLiteral("Documento PDF"));
    EXPECT_TRUE(fecha.match(texto(f, 3)).hasMatch()) << texto(f, 3).toStdString();
    if (!esCarpeta) {
      EXPECT_TRUE(tamano.match(texto(f, 1)).hasMatch()) << texto(f, 1).toStdString();
    }
  }
  QHeaderView* cabecera = lista->horizontalHeader();
  const QStringList titulos = {QStringLiteral("Nombre"), QStringLiteral("Tamaño"), QStringLiteral("Tipo"),
                               QStringLiteral("Última modificación")};
  // Measured with the fonts the list and its header really use, so the widths hold on a machine
  // with other fonts.
  const QFontMetrics letra(lista->font());
  const QFontMetrics letraCabecera(cabecera->font());
  // What the item and header styles keep around a text.
  const int margenCelda = 2 * (lista->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lista) + 1);
  const int margenCabecera = 2 * lista->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, cabecera);
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(modelo->headerData(c, Qt::Horizontal).toString(), titulos[c]);
    EXPECT_GE(cabecera->sectionSize(c), letraCabecera.horizontalAdvance(titulos[c]) + margenCabecera);
    // The name column has to fit only its title; the details in the other columns must not be cut.
    if (c == 0) continue;
    for (int f = 0; f < 3; ++f) EXPECT_GE(lista->columnWidth(c), letra.horizontalAdvance(texto(f, c)) + margenCelda);
  }
  // The last column ends inside the list: its header is not cut at the right edge.
  EXPECT_LE(cabecera->sectionViewportPosition(3) + cabecera->sectionSize(3), lista->viewport()->width());
  v->SinGuardarAlCerrar();
}

TEST_F(MainWindow, TheDropDownButtonsShowTheirMenuArrowBesideTheirCaption) {
  auto v = Ventana();
  v->show();
  QApplication::processEvents();
  for (const char* nombre : {"TBUnir", "TBFirmar"}) {
    SCOPED_TRACE(nombre);
    auto* boton = Control<QToolButton>(*v, nombre);
    ASSERT_NE(boton->menu(), nullptr);
    EXPECT_EQ(boton->popupMode(), QToolButton::InstantPopup);
    // The button must be wider than its caption by two arrow widths, so that the arrow does not
    // cover the text.
    const int flecha = boton->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, boton);
    EXPECT_GE(boton->width(), boton->fontMetrics().horizontalAdvance(boton->text()) + 2 * flecha);
    // The arrow is what the menu adds to the drawing, in the lower right corner.
    const QImage conMenu = boton->grab().toImage();
    QMenu* menu = boton->menu();
    // The button does not own its menu, so taking it off deletes nothing and the same menu can be
    // put back after the second picture.
    boton->setMenu(nullptr);
    const QImage sinMenu = boton->grab().toImage();
    boton->setMenu(menu);
    // Different sizes would make the pixel loop read outside the smaller picture.
    ASSERT_EQ(conMenu.size(), sinMenu.size());
    const int w = conMenu.width(), h = conMenu.height();
    // Counts the differing pixels in the lower right quarter: for a button of 60 by 24 that is x
    // from 30 to 59 and y from 12 to 23. A handful of them is required, so a stray pixel does not
    // pass for an arrow.
    int distintos = 0;
    for (int y = h / 2; y < h; ++y)
      for (int x = w / 2; x < w; ++x) distintos += conMenu.pixel(x, y) != sinMenu.pixel(x, y) ? 1 : 0;
    EXPECT_GT(distintos, 4);
  }
  v->SinGuardarAlCerrar();
}

// A folder with two fixtures, one with the upper-case extension, a text file and a
// subfolder; and a PKCS#12 signer.
class MainWindowSigning : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    // Without openssl no key can be made, so the folder is left out too and pki stays null.
    if (!testing::HaveProgram("openssl")) return;
    pki = std::make_unique<testing::TTestPKI>();
    pki->MakeRoot("root", "Raíz");
    pki->MakeSigner("s", "root", "/O=Tessolde/CN=Firmante", "rsa", "01");
    p12 = pki->Path("s.p12");
    Escribe(p12, pki->MakePKCS12("s", "root", "clave", false));
    carpeta = FDir / "pdfs";
    fs::create_directories(carpeta / "sub");
    for (const auto& [origen, destino] :
         {std::pair{"qpdf_classic.pdf", "a.pdf"}, std::pair{"reportlab.pdf", "B.PDF"}}) {
      fs::copy_file(testing::SourcePath(std::string("tests/data/fixtures/") + origen), carpeta / destino);
    }
    // The text file and the PDF in the subfolder are decoys: the list must hide the first, and
    // signing must not descend to the second.
    Escribe(carpeta / "nota.txt", "no es un PDF");
    Escribe(carpeta / "sub" / "dentro.pdf", Lee(carpeta / "a.pdf"));
  }
  // FormShow comes first, since restoring the settings afterwards could overwrite the certificate
  // set here. IrACarpeta only starts the listing, so a caller waits with EsperaLista before
  // signing.
  std::unique_ptr<TFrPral> VentanaConCertificado() {
    auto v = Ventana();
    v->FormShow();
    Control<QLineEdit>(*v, "edSigningCertificate")->setText(QString::fromStdString(p12));
    Control<QLineEdit>(*v, "edCertPassword")->setText(QStringLiteral("clave"));
    v->IrACarpeta(QString::fromStdString(carpeta.string()));
    return v;
  }
  std::unique_ptr<testing::TTestPKI> pki;
  std::string p12;
  fs::path carpeta;
};

TEST_F(MainWindowSigning, SigningTheFolderIntoFirmadosThroughTheToolBarAction) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  auto v = VentanaConCertificado();
  ASSERT_TRUE(EsperaLista(*v, 2)) << v->RutasListadas().size();  // the text file is not listed
  const std::string original = Lee(carpeta / "a.pdf");
  v->AcFirmaCarpeta->trigger();
  // The recorder answers Yes unless told otherwise, which selects the Firmados folder. The 26
  // characters cover the mark and the start of the question, leaving the rest of its wording free.
  EXPECT_EQ(ui.mensajes.front().substr(0, 26), "?Desea crear una carpeta p");
  EXPECT_EQ(ui.mensajes.back(), "!Proceso de firma terminado");
  ASSERT_TRUE(fs::exists(carpeta / "Firmados" / "a.pdf"));
  ASSERT_TRUE(fs::exists(carpeta / "Firmados" / "B.PDF"));
  EXPECT_FALSE(fs::exists(carpeta / "Firmados" / "dentro.pdf"));
  EXPECT_EQ(Lee(carpeta / "a.pdf"), original);
  // The signed copy must begin with every byte of the original, with the signature appended behind
  // it.
  EXPECT_EQ(Lee(carpeta / "Firmados" / "a.pdf").rfind(original, 0), 0u);  // an incremental update
  for (const char* f : {"a.pdf", "B.PDF"}) testing::EsperaFirmado(carpeta / "Firmados" / f);
}

// The folder signed in place, invisibly, with the store entry chosen in cmbCert: every
// listed PDF is replaced by its signed copy, which pdfsig and qpdf accept.
TEST_F(MainWindowSigning, SigningTheFolderInPlaceWithAStoreEntryThroughTheToolBarAction) {
  TESSOLDE_REQUIRE_PROGRAM("certutil");
  TESSOLDE_REQUIRE_PROGRAM("pk12util");
  TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  testing::TTestNSS db;
  db.ImportPKCS12(p12, "clave");
  auto v = Ventana();
  v->SetBaseDatosAlmacen(db.Dir());
  v->FormShow();
  ASSERT_EQ(v->EntradasAlmacen().size(), 1u);
  Control<QRadioButton>(*v, "rbWindowsCert")->setChecked(true);
  Control<QComboBox>(*v, "cmbCert")->setCurrentIndex(0);
  Control<QCheckBox>(*v, "cbVisible")->setChecked(false);
  v->IrACarpeta(QString::fromStdString(carpeta.string()));
  ASSERT_TRUE(EsperaLista(*v, 2));
  // Read before signing, because the files themselves are about to be replaced.
  const std::string a = Lee(carpeta / "a.pdf"), b = Lee(carpeta / "B.PDF");
  ui.respuesta = false;  // in place
  v->AcFirmaCarpeta->trigger();
  EXPECT_EQ(ui.mensajes.back(), "!Proceso de firma terminado");
  EXPECT_FALSE(fs::exists(carpeta / "Firmados"));
  for (const auto& [f, antes] : {std::pair{"a.pdf", a}, std::pair{"B.PDF", b}}) {
    const std::string ahora = Lee(carpeta / f);
    EXPECT_EQ(ahora.rfind(antes, 0), 0u) << f << ": an incremental update of the original";
    EXPECT_GT(ahora.size(), antes.size()) << f;
    const testing::RunResult sig = testing::RunProgram({"pdfsig", (carpeta / f).string()});
    EXPECT_NE(sig.out.find("Signature is Valid"), std::string::npos) << f << ": " << sig.out;
    EXPECT_NE(sig.out.find("Firmante"), std::string::npos) << f << ": " << sig.out;
    const testing::RunResult check = testing::RunProgram({"qpdf", "--check", (carpeta / f).string()});
    EXPECT_EQ(check.exitCode, 0) << f << ": " << check.out;
  }
  v->SinGuardarAlCerrar();
}

TEST_F(MainWindowSigning, SigningTheSelectionNeedsOneAndSignsOnlyIt) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  auto v = VentanaConCertificado();
  ASSERT_TRUE(EsperaLista(*v, 2));
  v->AcFirmarSeleccionado->trigger();
  // The whole list is compared, so no question about the folder may come before the error.
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"EDebe seleccionar al menos un fichero"});

  ui.mensajes.clear();
  ui.respuesta = false;  // in place
  auto* modelo = qobject_cast<QFileSystemModel*>(v->ShellList->model());
  // The index is found by path, so the order of the list does not matter. Rows selects the
  // complete line, as a user's click would.
  v->ShellList->selectionModel()->select(modelo->index(QString::fromStdString((carpeta / "B.PDF").string())),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const std::string a = Lee(carpeta / "a.pdf"), b = Lee(carpeta / "B.PDF");
  v->AcFirmarSeleccionado->trigger();
  EXPECT_EQ(ui.mensajes.back(), "!Proceso de firma terminado");
  EXPECT_EQ(Lee(carpeta / "a.pdf"), a);
  EXPECT_NE(Lee(carpeta / "B.PDF"), b);
  EXPECT_FALSE(fs::exists(carpeta / "Firmados"));
  testing::EsperaFirmado(carpeta / "B.PDF");
  EXPECT_TRUE(testing::TieneWidgetVisible(carpeta / "B.PDF"));

  // The other file, invisibly.
  Control<QCheckBox>(*v, "cbVisible")->setChecked(false);
  // Select adds to what is already selected; without clearing, B.PDF would be signed a second
  // time.
  v->ShellList->clearSelection();
  v->ShellList->selectionModel()->select(modelo->index(QString::fromStdString((carpeta / "a.pdf").string())),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
  const std::string firmadoB = Lee(carpeta / "B.PDF");
  v->AcFirmarSeleccionado->trigger();
  EXPECT_EQ(ui.mensajes.back(), "!Proceso de firma terminado");
  EXPECT_EQ(Lee(carpeta / "B.PDF"), firmadoB);
  testing::EsperaFirmado(carpeta / "a.pdf");
  EXPECT_FALSE(testing::TieneWidgetVisible(carpeta / "a.pdf"));
  v->SinGuardarAlCerrar();
}

// A DSA key signs with SHA-1, after the window says so once.
TEST_F(MainWindowSigning, ADsaCertificateSignsTheFolderWithSha1) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  auto v = VentanaConCertificado();
  Control<QLineEdit>(*v, "edSigningCertificate")
      ->setText(QString::fromStdString(pki->MakeSelfSignedDsa("dsa", "/CN=Ventana DSA")));
  // The password typed by the fixture belongs to its PKCS#12 file, not to this key.
  Control<QLineEdit>(*v, "edCertPassword")->clear();
  ASSERT_TRUE(EsperaLista(*v, 2));
  ui.respuesta = false;  // in place
  v->AcFirmaCarpeta->trigger();
  // Two files are signed but the notice may appear once, so it belongs to the certificate and not
  // to each file.
  EXPECT_EQ(
      std::count(ui.mensajes.begin(), ui.mensajes.end(),
                 "iSe encontró que el certificado contenía una clave DSA. El algoritmo hash se ha cambiado a SHA1."),
      1);
  EXPECT_EQ(ui.mensajes.back(), "!Proceso de firma terminado");
  for (const char* f : {"a.pdf", "B.PDF"}) testing::EsperaFirmado(carpeta / f, "SHA1");
  v->SinGuardarAlCerrar();
}

TEST_F(MainWindowSigning, TheCommandLineSignsThePdfPathsInPlaceAndWritesNoSettings) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  fs::create_directories(Config().parent_path());
  // A key without a password, so that nothing needs asking.
  Escribe(pki->Path("libre.p12"), pki->MakePKCS12("s", "root", "", false));
  // With only two sections stored the other controls keep their defaults, among them rbFileCert,
  // so the certificate comes from the file.
  const std::string ajustes = "[edSigningCertificate]\nText=" + pki->Path("libre.p12") + "\n[cbVisible]\nState=0\n";
  Escribe(Config(), ajustes);
  const std::string a = Lee(carpeta / "a.pdf"), b = Lee(carpeta / "B.PDF"), nota = Lee(carpeta / "nota.txt");
  auto v = Ventana();
  v->FormShow();
  // The text file and the folder among the paths are passed over and do not count as failures: the
  // result is still 0.
  EXPECT_EQ(v->LineaComandos({(carpeta / "a.pdf").string(), (carpeta / "nota.txt").string(),
                              (carpeta / "B.PDF").string(), (carpeta / "sub").string()}),
            0);
  EXPECT_NE(Lee(carpeta / "a.pdf"), a);
  EXPECT_NE(Lee(carpeta / "B.PDF"), b);
  EXPECT_EQ(Lee(carpeta / "nota.txt"), nota);
  // No SinGuardarAlCerrar here: running LineaComandos must by itself keep the closing window from
  // saving. A save would add the other sections and break the comparison.
  v->close();
  EXPECT_EQ(Lee(Config()), ajustes);

  // Without a certificate the road stops, and the window would stay open.
  Escribe(Config(), "[edSigningCertificate]\nText=" + (FDir / "no-such.p12").string() + "\n");
  auto w = Ventana();
  w->FormShow();
  ui.mensajes.clear();
  EXPECT_EQ(w->LineaComandos({(carpeta / "a.pdf").string()}), TFrPral::kSinCertificado);
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"EError al cargar el certificado"});
  w->SinGuardarAlCerrar();
}

// A protected key's password is asked in a masked box and never stored; a cancelled box
// signs nothing.
TEST_F(MainWindowSigning, TheCommandLineAsksForAProtectedKeysPassword) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  fs::create_directories(Config().parent_path());
  const std::string ajustes = "[edSigningCertificate]\nText=" + p12 + "\n[cbVisible]\nState=0\n";
  Escribe(Config(), ajustes);
  const std::string a = Lee(carpeta / "a.pdf");
  {
    auto v = Ventana();
    v->FormShow();
    EXPECT_EQ(v->LineaComandos({(carpeta / "a.pdf").string()}), TFrPral::kSinCertificado);
    // The recorder has no password yet, which acts as a cancelled box. The order matters: the
    // password is asked first, and the load fails after it.
    EXPECT_EQ(ui.mensajes, (std::vector<std::string>{"*Contraseña", "EError al cargar el certificado"}));
    EXPECT_EQ(Lee(carpeta / "a.pdf"), a);
    v->SinGuardarAlCerrar();
  }
  ui.mensajes.clear();
  ui.password = "clave";
  auto v = Ventana();
  v->FormShow();
  EXPECT_EQ(v->LineaComandos({(carpeta / "a.pdf").string()}), 0);
  // One question and nothing else: the password is asked once and success shows no box.
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"*Contraseña"});
  testing::EsperaFirmado(carpeta / "a.pdf");
  v->close();
  EXPECT_EQ(Lee(Config()), ajustes);
}

// A folder with a.pdf (2 pages), b.pdf (1) and C.PDF (1), listed by the window.
class MainWindowPdftk : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    carpeta = FDir / "docs";
    fs::create_directories(carpeta);
    // Different page counts make results recognisable: all three files give 2 + 1 + 1 = 4 pages,
    // and a.pdf with b.pdf gives 3.
    Escribe(carpeta / "a.pdf", testing::TextPagesPdf("Alfa", 2));
    Escribe(carpeta / "b.pdf", testing::TextPagesPdf("Beta", 1));
    Escribe(carpeta / "C.PDF", testing::TextPagesPdf("Gamma", 1));
  }
  std::unique_ptr<TFrPral> VentanaEnCarpeta() {
    auto v = Ventana();
    v->FormShow();
    v->IrACarpeta(QString::fromStdString(carpeta.string()));
    EXPECT_TRUE(EsperaLista(*v, 3));
    return v;
  }
  // A stand-in for pdftk: a script of the test's own.
  std::string Herramienta(const std::string& cuerpo) {
    const fs::path p = FDir / "herramienta";
    Escribe(p, "#!/bin/sh\n" + cuerpo + "\n");
    // The system refuses to run the script without the execute permission, which a newly written
    // file lacks. A second call in the same test replaces the script.
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  // Adds to the selection, so several calls select several files.
  void Selecciona(TFrPral& v, const fs::path& fichero) {
    auto* modelo = qobject_cast<QFileSystemModel*>(v.ShellList->model());
    v.ShellList->selectionModel()->select(modelo->index(QString::fromStdString(fichero.string())),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  int Paginas(const fs::path& pdf) {
    const testing::RunResult r = testing::RunProgram({"qpdf", "--show-npages", pdf.string()});
    // -1 stands for a file qpdf cannot read, a missing one included, and matches no expected page
    // count. stoi stops at the line break after the number.
    return r.exitCode == 0 ? std::stoi(r.out) : -1;
  }
  fs::path carpeta;
};

// While the tool runs, the window's actions are off and the wait cursor is on; both come back.
TEST_F(MainWindowPdftk, MergingTheFolderThroughTheMenuWithTheBusyState) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  auto v = VentanaEnCarpeta();
  // trigger() returns only when the tool has ended, so the busy state is watched from a timer
  // every 5 ms; it fires because the window processes events during the run. visto shows that at
  // least one tick fell into the run, as the other two flags would otherwise prove nothing.
  bool visto = false, activas = false, cursor = false;
  QTimer sonda;
  QObject::connect(&sonda, &QTimer::timeout, [&] {
    if (!v->Ocupado()) return;
    visto = true;
    // Accumulated over the ticks, so a single moment with an enabled action is enough to fail.
    activas = activas || v->AcUnirCarpeta->isEnabled() || v->AcFirmaCarpeta->isEnabled() || v->AcSalir->isEnabled();
    cursor = QApplication::overrideCursor() != nullptr;
  });
  sonda.start(5);
  const QList<QAction*> menu = v->pm->actions();
  ASSERT_EQ(menu.size(), 2);
  EXPECT_EQ(menu[1]->text(), QStringLiteral("Unir Carpeta"));
  menu[1]->trigger();
  sonda.stop();
  EXPECT_TRUE(ui.mensajes.empty()) << ui.mensajes.front();
  EXPECT_EQ(Paginas(carpeta / "destino.pdf"), 4);
  EXPECT_TRUE(visto);
  EXPECT_FALSE(activas);
  EXPECT_TRUE(cursor);
  EXPECT_TRUE(v->AcUnirCarpeta->isEnabled() && v->AcFirmaCarpeta->isEnabled() && v->AcSalir->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(v->Ocupado());
  EXPECT_EQ(v->ErrorNum, 0u);
  EXPECT_NE(v->comando.find("output"), std::string::npos) << v->comando;
  // The folder is kept with its closing slash, ready for a file name to be appended.
  EXPECT_EQ(v->dirpdf, carpeta.string() + "/");
  v->SinGuardarAlCerrar();
}

TEST_F(MainWindowPdftk, MergingTheSelectionWithPasswordsAndItsMessages) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  auto v = VentanaEnCarpeta();
  v->AcUnirSeleccionados->trigger();
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"EDebe seleccionar al menos un fichero"});
  // C.PDF stays unselected, so the merged file must have 1 + 2 = 3 pages instead of 4.
  Selecciona(*v, carpeta / "b.pdf");
  Selecciona(*v, carpeta / "a.pdf");
  v->eOwnerPassword->setText(QStringLiteral("misma"));
  v->eUserPassword->setText(QStringLiteral("misma"));
  ui.mensajes.clear();
  v->AcUnirSeleccionados->trigger();
  // Equal owner and user passwords stop the merge with an error. The text is compared letter by
  // letter, so this line has to change together with the message.
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"ELa constraseña de propietrio y de usuario deben ser distintas"});
  v->eUserPassword->setText(QStringLiteral("lectora"));
  ui.mensajes.clear();
  v->AcUnirSeleccionados->trigger();
  EXPECT_TRUE(ui.mensajes.empty()) << ui.mensajes.front();
  const testing::RunResult r =
      testing::RunProgram({"qpdf", "--password=lectora", "--show-npages", (carpeta / "destino.pdf").string()});
  EXPECT_EQ(r.out, "3\n") << r.Describe();
  // comando keeps the command for later display, so neither password may appear in it.
  EXPECT_EQ(v->comando.find("misma"), std::string::npos) << v->comando;
  EXPECT_EQ(v->comando.find("lectora"), std::string::npos) << v->comando;
  v->SinGuardarAlCerrar();
}

TEST_F(MainWindowPdftk, AFailingOrMissingToolIsShownInTheErrorBox) {
  auto v = VentanaEnCarpeta();
  // The script writes to standard error and ends with code 2; that text, without its line break,
  // is what the error box must show.
  v->SetProgramaPdftk(Herramienta("echo 'Error: entrada rota' >&2; exit 2"));
  v->AcUnirCarpeta->trigger();
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"EError: entrada rota"});
  EXPECT_FALSE(fs::exists(carpeta / "destino.pdf"));
  // The actions must come back after a failure too, or the window would stay unusable.
  EXPECT_TRUE(v->AcUnirCarpeta->isEnabled());

  ui.mensajes.clear();
  v->SetProgramaPdftk((FDir / "no-existe").string());
  v->AcUnirCarpeta->trigger();
  ASSERT_EQ(ui.mensajes.size(), 1u);
  EXPECT_NE(ui.mensajes[0].find("no-existe"), std::string::npos) << ui.mensajes[0];
  v->SinGuardarAlCerrar();
}

// Closing the window while the tool runs stops the tool, shows nothing, then closes.
TEST_F(MainWindowPdftk, ClosingWhileTheToolRunsCancelsIt) {
  auto v = VentanaEnCarpeta();
  v->show();
  // exec replaces the shell with sleep, so stopping the started process stops sleep itself and
  // leaves no child running.
  v->SetProgramaPdftk(Herramienta("exec sleep 60"));
  // Armed before the merge starts, it fires while trigger() is still waiting for the tool.
  QTimer::singleShot(300, v.get(), [&] { v->close(); });
  QElapsedTimer reloj;
  reloj.start();
  v->AcUnirCarpeta->trigger();
  // The script would run for 60 seconds, so returning within 30 shows that it was stopped and not
  // waited for.
  EXPECT_LT(reloj.elapsed(), 30000);
  EXPECT_TRUE(ui.mensajes.empty()) << ui.mensajes.front();
  // The close asked for during the run is carried out on a later turn of the event loop, so up to
  // fifty short turns are allowed for it.
  for (int i = 0; i < 50 && v->isVisible(); ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(v->isVisible());
  EXPECT_FALSE(fs::exists(carpeta / "destino.pdf"));
}

TEST_F(MainWindowPdftk, TheSplitDialogExtractsAndStaysOpen) {
  TESSOLDE_REQUIRE_PROGRAM("pdftk");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  auto v = VentanaEnCarpeta();
  v->AcSepararPDF->trigger();
  EXPECT_EQ(ui.mensajes, std::vector<std::string>{"EDebe seleccionar un fichero"});
  ui.mensajes.clear();
  Selecciona(*v, carpeta / "a.pdf");
  bool abierto = false;
  // Registered before the trigger, which does not return until the dialog has closed. The steps
  // inside therefore run while the dialog is open, and the last one has to close it.
  testing::AlAparecer<QDialog>([&](QDialog* dialogo) {
    auto* d = dynamic_cast<TFrSepararExtraer*>(dialogo);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("Separar/Extraer"));
    EXPECT_EQ(d->EFicheroPDF->text().toStdString(), (carpeta / "a.pdf").string());
    EXPECT_TRUE(d->EFicheroPDF->isReadOnly());
    EXPECT_EQ(d->eSplitPagesFrom->text(), QStringLiteral("0"));
    // Not a number: the dialog must warn and stay open, so that the values can be corrected.
    d->eSplitPagesFrom->setText(QStringLiteral("x"));
    d->AcSeparar->trigger();
    EXPECT_EQ(ui.mensajes, std::vector<std::string>{"!Revise los valores introducidos"});
    // From 2 to 2 extracts one page. With the page-by-page box checked, that single page also
    // appears as Extract_0001.pdf.
    d->eSplitPagesFrom->setText(QStringLiteral("2"));
    d->eSplitPagesTo->setText(QStringLiteral("2"));
    d->CBSepararporPagina->setChecked(true);
    d->AcSeparar->trigger();
    // Recorded before AcCancelar closes the dialog, to show that a successful extraction leaves it
    // open.
    abierto = d->isVisible();
    d->AcCancelar->trigger();
  });
  v->AcSepararPDF->trigger();
  EXPECT_TRUE(abierto);
  // Only the earlier warning is there, so the extraction itself showed no box.
  EXPECT_EQ(ui.mensajes.size(), 1u);
  EXPECT_EQ(Paginas(carpeta / "Extract.pdf"), 1);
  EXPECT_EQ(Paginas(carpeta / "Extract_0001.pdf"), 1);
  // pdftk leaves this report behind when it bursts a file, so it has to be removed afterwards.
  EXPECT_FALSE(fs::exists(carpeta / "doc_data.txt"));
  // The dialog must be destroyed after use; otherwise each opening would leave another child in
  // the window.
  EXPECT_TRUE(v->findChildren<QDialog*>(QStringLiteral("FrSepararExtraer")).isEmpty());
  v->SinGuardarAlCerrar();
}

}  // namespace
}  // namespace tessolde
