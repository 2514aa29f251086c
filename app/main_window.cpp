/*
 * Builds and runs the main window: a folder browser, the signing settings and the document
 * passwords on three tab pages. Widgets get object names, and those names tie together the pages,
 * config.ini and Opciones(). Signing takes paths from the list model and options from the widgets
 * and passes them, with FSigner and FUI, to the signing functions. Merging runs inside
 * EjecutaHerramienta, which disables the actions while it lets events through. FormShow must fill
 * the certificate lists before it reads the settings, since the saved certificate is looked up in
 * FEntradas. Closing writes the settings unless FGuardarAlCerrar is off.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/split_dialog.h"
#include "platform/errors.h"
#include "platform/nss_store.h"
#include "platform/user_dirs.h"
#include "signing/signer_component.h"
#include "util/idioma.h"
#include "util/ini_file.h"
#include "util/message_hook.h"
#include "util/paths.h"

namespace tessolde {

// Set as the last step of the constructor, and cleared by the destructor if it still points at the
// window being destroyed.
TFrPral* FrPral = nullptr;

namespace {

namespace fs = std::filesystem;

// The persisted components in the order of config.ini. The widgets are created in the
// order of their layout, which is not this one, so the order is kept here.
constexpr const char* kPersistidos[] = {"edSigningCertificate",
                                        "cbVisible",
                                        "rbFileCert",
                                        "rbWindowsCert",
                                        "cmbCert",
                                        "CBMostrarEnTodasPaginas",
                                        "EPosicionX",
                                        "cborientacion",
                                        "cbposicionautomatica",
                                        "EPosicionY",
                                        "eLargoCaja",
                                        "cbtamanioautomatico",
                                        "EAnchoCaja",
                                        "editAuthorName",
                                        "cbReason",
                                        "cbAutoCollectRevInfo",
                                        "cbIgnoreChainValidationErrors",
                                        "cbForceCompleteChainValidation",
                                        "cbDeepValidation",
                                        "editTSPServer",
                                        "cbRequestTimestamp",
                                        "cbLevel",
                                        "ELocalizacion",
                                        "cbHashAlgorithm",
                                        "edIdentifier",
                                        "edHashValue",
                                        "cbAllowAll",
                                        "cbPrinting",
                                        "cbDegradedPrinting",
                                        "cbModifyContents",
                                        "cbScreenReaders",
                                        "cbModifyAnnotations",
                                        "cbFillIn",
                                        "cbAssembly",
                                        "cbCopyContents"};

// Secrets are never written into config.ini.
constexpr const char* kNoPersistidos[] = {"edCertPassword", "eOwnerPassword", "eUserPassword"};

constexpr const char* kDebeSeleccionar = "Debe seleccionar al menos un fichero";
constexpr const char* kPregunta =
    "Desea crear una carpeta para los seleccionados?. En caso contrario sobreescribe el documento original";
constexpr const char* kTerminado = "Proceso de firma terminado";

// fromStdString and toStdString convert from and to UTF-8, so the std::string texts and paths
// handled in this file are UTF-8.
QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}
std::u16string U(const std::string& s) {
  return QString::fromStdString(s).toStdU16String();
}

template <class T, class... A>
T* Crea(const char* nombre, A&&... args) {
  auto* w = new T(std::forward<A>(args)...);
  w->setObjectName(QString::fromLatin1(nombre));
  return w;
}

// The state given here is also the default for the settings, because cargarEdit falls back on the
// box's present state when config.ini has no value for it.
QCheckBox* Casilla(const char* nombre, const char* texto, bool marcada) {
  auto* c = Crea<QCheckBox>(nombre, QString::fromUtf8(texto));
  c->setChecked(marcada);
  return c;
}

// As with the check boxes, the initial text stands for as long as config.ini holds no "Text" for
// this name.
QLineEdit* Edit(const char* nombre, const char* texto) {
  auto* e = Crea<QLineEdit>(nombre, QString::fromUtf8(texto));
  return e;
}

// The index is set after the items because adding the first item to an empty combo selects it. An
// index of -1 clears the selection.
QComboBox* Lista(const char* nombre, std::initializer_list<const char*> items, int indice) {
  auto* c = Crea<QComboBox>(nombre);
  for (const char* i : items) c->addItem(QString::fromUtf8(i));
  c->setCurrentIndex(indice);
  return c;
}

QLabel* Etiqueta(const char* texto, QWidget* compañero) {
  auto* l = new QLabel(QString::fromUtf8(texto));
  l->setBuddy(compañero);
  return l;
}

// A row of the store list, sorted by ListViewCompare with the list's state.
class TFilaListView : public QTreeWidgetItem {
 public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // The tree widget calls this while it sorts. The column is the one the list was last told to
  // sort by, and the direction comes from the "Descending" property that ListViewColumnClick sets.
  // A row that is in no list compares by column 0, ascending.
  bool operator<(const QTreeWidgetItem& otro) const override {
    const QTreeWidget* lista = treeWidget();
    const int columna = lista != nullptr ? lista->sortColumn() : 0;
    const bool descendente = lista != nullptr && lista->property("Descending").toBool();
    return ListViewCompare(*this, otro, columna, descendente) < 0;
  }
};

// The file list in Spanish whatever the machine's locale: the window's captions are
// Spanish, so its sizes, types and dates are too (the model would take the system's).
class TModeloArchivos : public QFileSystemModel {
 public:
  using QFileSystemModel::QFileSystemModel;

  static QLocale Espanol() { return QLocale(QLocale::Spanish, QLocale::Spain); }

  QVariant data(const QModelIndex& index, int role) const override {
    // The base value is fetched first because it also tells whether the details have arrived.
    // Other roles, such as icons, and the name column pass through unchanged.
    QVariant valor = QFileSystemModel::data(index, role);
    // Until the file's details are gathered the model shows nothing, and so do we.
    if (role != Qt::DisplayRole || index.column() == 0 || valor.toString().isEmpty()) return valor;
    const bool carpeta = isDir(index);
    switch (index.column()) {
      // The numbers are the fixed column order of QFileSystemModel: 0 name, 1 size, 2 type, 3
      // date. The captions in headerData follow the same numbers and must be changed together with
      // these.
      case 1:
        return carpeta ? QString() : Espanol().formattedDataSize(size(index));
      case 2:
        if (carpeta) return QStringLiteral("Carpeta");
        if (fileInfo(index).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
          return QStringLiteral("Documento PDF");
        // A file "nota.txt" gives "Fichero TXT".
        return QStringLiteral("Fichero ") + fileInfo(index).suffix().toUpper();
      case 3:
        // A single H writes the hour without a leading zero, as in 9:07, while day and month have
        // two digits.
        return Espanol().toString(lastModified(index), QStringLiteral("dd/MM/yyyy H:mm"));
      default:
        return valor;
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
      return QFileSystemModel::headerData(section, orientation, role);
    }
    switch (section) {
      case 0:
        return QStringLiteral("Nombre");
      case 1:
        return QStringLiteral("Tamaño");
      case 2:
        return QStringLiteral("Tipo");
      case 3:
        return QStringLiteral("Última modificación");
      default:
        return QFileSystemModel::headerData(section, orientation, role);
    }
  }
};

// The text goes out with the bytes it has, without conversion to the terminal's encoding.
void Consola(const char* tipo, const std::string& texto) {
  std::fprintf(stderr, "tessolde: %s: %s\n", tipo, texto.c_str());
}

}  // namespace

// ---- the ways to ask and tell

bool TFirmaUIVentana::Confirmar(const std::string& texto) {
  return TUtilMessages::Confirmacion(U(texto), 1);
}
void TFirmaUIVentana::Aviso(const std::string& texto) {
  TUtilMessages::Warning(U(texto), MessageBoxFlags::kIconExclamation);
}
void TFirmaUIVentana::Error(const std::string& texto) {
  TUtilMessages::Warning(U(texto), MessageBoxFlags::kIconStop);
}
void TFirmaUIVentana::Informacion(const std::string& texto) {
  TUtilMessages::Warning(U(texto), MessageBoxFlags::kIconInformation);
}
// A cancelled dialog returns false and also empties password, so the caller cannot go on with an
// earlier value. The text has to be copied out before the QString is filled with null characters.
// The copy left in password is the caller's to wipe.
bool TFirmaUIVentana::PedirPassword(const std::string& titulo, std::string& password) {
  bool ok = false;
  QString texto =
      QInputDialog::getText(QApplication::activeWindow(), Q(titulo), QString(), QLineEdit::Password, QString(), &ok);
  password = ok ? S(texto) : std::string();
  texto.fill(QChar(0));
  return ok;
}

// Answers yes without waiting for anybody, and writes the question with its answer so that the
// output shows what was decided.
bool TFirmaUIConsola::Confirmar(const std::string& texto) {
  Consola("pregunta", texto + " -> Sí");
  return true;
}
void TFirmaUIConsola::Aviso(const std::string& texto) {
  Consola("aviso", texto);
}
void TFirmaUIConsola::Error(const std::string& texto) {
  Consola("error", texto);
}
void TFirmaUIConsola::Informacion(const std::string& texto) {
  Consola("información", texto);
}
// Nobody can type here, so the answer is a refusal with an empty password. LineaComandos does not
// look at the return value and carries on with that empty password.
bool TFirmaUIConsola::PedirPassword(const std::string& titulo, std::string& password) {
  Consola("contraseña", titulo + " (no se puede pedir sin ventana)");
  password.clear();
  return false;
}

// Compares the column's texts by UTF-16 code unit, folding only the letters A to Z, so "Ana"
// equals "ana" but an accented capital differs from its small letter. When one text is the start
// of the other, the shorter goes first: "ana" against "anabel" gives -1, or 1 when descending.
// Dates are compared as text too.
int ListViewCompare(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column, bool descending) {
  const QString x = a.text(column), y = b.text(column);
  const auto pliega = [](QChar c) {
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? static_cast<char16_t>(u - u'A' + u'a') : u;
  };
  int r = 0;
  const qsizetype n = std::min(x.size(), y.size());
  for (qsizetype i = 0; i < n && r == 0; ++i) r = static_cast<int>(pliega(x[i])) - static_cast<int>(pliega(y[i]));
  if (r == 0) r = x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
  r = r < 0 ? -1 : (r > 0 ? 1 : 0);
  return descending ? -r : r;
}

// ---- creation

TFrPral::TFrPral(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("FrPral"));
  setWindowTitle(QStringLiteral("Tessolde"));
  // FormCreate: the translation engine in Spanish. A dictionary beside the program that
  // cannot be read stops the window here: every text would otherwise show as its raw key.
  FIdioma = std::make_unique<TIdioma>(u"ESP");
  FSigner = std::make_unique<TsbxPDFSigner>();

  // One dialog serves both certificate buttons, so each handler has to set its own name filters
  // before it calls exec.
  dlgOpen = Crea<QFileDialog>("dlgOpen", this);
  dlgOpen->setFileMode(QFileDialog::ExistingFile);
  dlgOpen->setAcceptMode(QFileDialog::AcceptOpen);

  PC = Crea<QTabWidget>("PC");
  // The order of these calls matters twice. CreaPaginaFirma uses AcRegMenuContextual, which
  // CreaPaginaArchivos creates, and GuardarCapturas names its images by tab position.
  PC->addTab(CreaPaginaArchivos(), QStringLiteral("Archivos de Windows"));
  PC->addTab(CreaPaginaFirma(), QStringLiteral("Opciones de firma"));
  PC->addTab(CreaPaginaProteccion(), QStringLiteral("Opciones de protección"));
  setCentralWidget(PC);

  resize(971, 710);
  if (const QScreen* pantalla = QApplication::primaryScreen()) {
    move(pantalla->availableGeometry().center() - rect().center());
  }
  // Has to come after setCentralWidget: findChild on the window finds the widgets only once the
  // tab widget belongs to it.
  InicializaArray();
  // Published last: a constructor that fails leaves no reference to what it freed.
  UtilIdioma = FIdioma.get();
  FrPral = this;
}

TFrPral::~TFrPral() {
  // The globals are cleared only if they still refer to this window, so destroying one window does
  // not wipe what a later one has published. The comparison with FIdioma works here because
  // members are destroyed after this body.
  if (FrPral == this) FrPral = nullptr;
  if (UtilIdioma == FIdioma.get()) UtilIdioma = nullptr;
}

QWidget* TFrPral::CreaPaginaArchivos() {
  auto* pagina = Crea<QWidget>("TSMerge");
  auto* caja = new QVBoxLayout(pagina);
  QStyle* estilo = style();
  // The window is the parent of these actions. The menus and tool buttons share them without
  // owning them, and EjecutaHerramienta finds them through findChildren on the window.
  const auto accion = [this](const char* nombre, const char* texto, QStyle::StandardPixmap icono) {
    auto* a = new QAction(style()->standardIcon(icono), QString::fromUtf8(texto), this);
    a->setObjectName(QString::fromLatin1(nombre));
    return a;
  };
  AcMoveBack = accion("AcMoveBack", "Atrás", QStyle::SP_ArrowBack);
  AcAdelante = accion("AcAdelante", "Adelante", QStyle::SP_ArrowForward);
  AcCarpetaAnterior = accion("AcCarpetaAnterior", "Anterior", QStyle::SP_FileDialogToParent);
  AcUnirSeleccionados = accion("AcUnirSeleccionados", "Unir Selección", QStyle::SP_FileIcon);
  AcUnirCarpeta = accion("AcUnirCarpeta", "Unir Carpeta", QStyle::SP_DirIcon);
  AcSepararPDF = accion("AcSepararPDF", "Separar PDF", QStyle::SP_FileDialogDetailedView);
  AcFirmarSeleccionado = accion("AcFirmarSeleccionado", "Firmar Selección", QStyle::SP_FileIcon);
  AcFirmaCarpeta = accion("AcFirmaCarpeta", "Firmar Carpeta", QStyle::SP_DirIcon);
  AcSalir = accion("AcSalir", "Salir", QStyle::SP_DialogCloseButton);
  AcActualizar = accion("AcActualizar", "Actualizar", QStyle::SP_BrowserReload);
  AcRegMenuContextual = accion("AcRegMenuContextual", "Reg.Menu Contextual", QStyle::SP_DesktopIcon);
  AcFirmarSeleccionado->setData(1);
  AcFirmaCarpeta->setData(0);

  pm = Crea<QMenu>("pm", this);
  pm->addAction(AcUnirSeleccionados);
  pm->addAction(AcUnirCarpeta);
  pmsign = Crea<QMenu>("pmsign", this);
  pmsign->addAction(AcFirmarSeleccionado);
  pmsign->addAction(AcFirmaCarpeta);

  TBInf = Crea<QToolBar>("TBInf");
  TBInf->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The width is worked out once, from the caption at creation: a caption 100 pixels wide gives
  // 116, one of 60 gives the minimum of 88. A longer caption set later would need the size worked
  // out again.
  const auto boton = [this](QAction* a) {
    auto* b = new QToolButton;
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // 88 wide, or as wide as the caption needs in this font: a caption is never cut.
    b->setFixedSize(std::max(88, b->fontMetrics().horizontalAdvance(a->text()) + 16), 52);
    TBInf->addWidget(b);
    return b;
  };
  // Unlike the buttons above, these have a text and an icon of their own instead of a default
  // action. A caption of 70 pixels with an arrow of 12 gives 70 + 16 + 24 = 110 pixels.
  const auto desplegable = [&](const char* nombre, const char* texto, QStyle::StandardPixmap icono, QMenu* menu) {
    auto* b = Crea<QToolButton>(nombre);
    b->setText(QString::fromUtf8(texto));
    b->setIcon(estilo->standardIcon(icono));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setMenu(menu);
    // The menu's arrow shows that the button opens a menu: room for it beside the caption.
    const int flecha = estilo->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, b);
    b->setFixedSize(std::max(88, b->fontMetrics().horizontalAdvance(b->text()) + 16 + 2 * flecha), 52);
    TBInf->addWidget(b);
  };
  boton(AcMoveBack);
  boton(AcAdelante);
  boton(AcCarpetaAnterior);
  desplegable("TBUnir", "Unir docs. PDF", QStyle::SP_FileDialogContentsView, pm);
  boton(AcSepararPDF);
  desplegable("TBFirmar", "Firmar docs. PDF", QStyle::SP_DialogApplyButton, pmsign);
  boton(AcSalir);
  TBInf->addSeparator();
  boton(AcActualizar);
  caja->addWidget(TBInf);

  // The tree and the list need a model each, because filter and root path belong to the model.
  // This one shows folders from the root of the file system, while the list's model gets a new
  // root with each change of folder.
  FModeloArbol = new QFileSystemModel(this);
  FModeloArbol->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  FModeloArbol->setRootPath(QDir::rootPath());
  ShellTree = Crea<QTreeView>("ShellTree");
  ShellTree->setModel(FModeloArbol);
  for (int c = 1; c < FModeloArbol->columnCount(); ++c) ShellTree->hideColumn(c);
  ShellTree->setHeaderHidden(true);

  // Without QDir::CaseSensitive the filter also lists ".PDF" files, which are signed too.
  FModeloLista = new TModeloArchivos(this);
  // AllDirs exempts folders from the name filter below, so they stay in the list and can be
  // entered with a double click.
  FModeloLista->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
  FModeloLista->setNameFilters({QStringLiteral("*.pdf")});
  // False hides the files that do not match. With true they would stay as greyed rows, and
  // RutasListadas, which takes every row that is not a folder, would hand them over to be signed.
  FModeloLista->setNameFilterDisables(false);
  ShellList = Crea<QTableView>("ShellList");
  ShellList->setModel(FModeloLista);
  ShellList->setSelectionBehavior(QAbstractItemView::SelectRows);
  ShellList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ShellList->setDragEnabled(true);
  ShellList->setDragDropMode(QAbstractItemView::DragOnly);
  ShellList->verticalHeader()->hide();
  ShellList->setShowGrid(false);
  // The name takes the room left; size, type and date are as wide as their texts, on one line.
  ShellList->setWordWrap(false);
  ShellList->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int c = 1; c < FModeloLista->columnCount(); ++c)
    ShellList->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);

  auto* divisor = new QSplitter;
  divisor->addWidget(ShellTree);
  divisor->addWidget(ShellList);
  divisor->setStretchFactor(1, 1);
  divisor->setSizes({325, 620});
  caja->addWidget(divisor, 1);

  auto* panel = new QHBoxLayout;
  LEstado = Crea<QLabel>("LEstado", QStringLiteral("PDF V1.0"));
  Barra = Crea<QProgressBar>("Barra");
  Barra->setValue(0);
  SpeedButton1 = Crea<QToolButton>("SpeedButton1");
  SpeedButton1->setFixedSize(23, 22);
  panel->addWidget(LEstado, 1);
  panel->addWidget(Barra, 2);
  panel->addWidget(SpeedButton1);
  caja->addLayout(panel);

  connect(ShellTree, &QTreeView::clicked, this,
          [this](const QModelIndex& i) { IrACarpeta(FModeloArbol->filePath(i)); });
  connect(ShellList, &QTableView::doubleClicked, this, [this](const QModelIndex& i) {
    if (FModeloLista->isDir(i)) IrACarpeta(FModeloLista->filePath(i));
  });
  connect(AcMoveBack, &QAction::triggered, this, &TFrPral::AcMoveBackExecute);
  connect(AcAdelante, &QAction::triggered, this, &TFrPral::AcAdelanteExecute);
  connect(AcCarpetaAnterior, &QAction::triggered, this, &TFrPral::AcCarpetaAnteriorExecute);
  connect(AcSalir, &QAction::triggered, this, &TFrPral::AcSalirExecute);
  // The argument tells the shared handler what to sign: 1 for the selected rows, 0 for the whole
  // list. These lambdas capture this and read FUI when the action fires, so an interface set after
  // construction is the one they use.
  connect(AcFirmarSeleccionado, &QAction::triggered, this, [this] { AcFirmaCarpetaExecute(1); });
  connect(AcFirmaCarpeta, &QAction::triggered, this, [this] { AcFirmaCarpetaExecute(0); });
  connect(AcRegMenuContextual, &QAction::triggered, this, [this] { AcRegMenuContextualExecute(*FUI); });
  // The update ends the program at once, as the updater replaces it.
  connect(AcActualizar, &QAction::triggered, this,
          [this] { AcActualizarExecute(*this, *FUI, [] { QCoreApplication::exit(0); }); });
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(*FUI); });
  connect(AcUnirCarpeta, &QAction::triggered, this, &TFrPral::AcUnirCarpetaExecute);
  connect(AcUnirSeleccionados, &QAction::triggered, this, &TFrPral::AcUnirSeleccionadosExecute);
  connect(AcSepararPDF, &QAction::triggered, this, &TFrPral::AcSepararPDFExecute);

  // The browser starts on the desktop folder, or in the home folder when there is no desktop. This
  // has to stay at the end, since going to a folder uses both models and both views. It also makes
  // the first entry of the history.
  QString inicio = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  if (inicio.isEmpty() || !QDir(inicio).exists()) inicio = QDir::homePath();
  IrACarpeta(inicio);
  return pagina;
}

// Nearly every widget here is a local variable, reached later by its object name. Opciones() uses
// what findChild returns without a test, so a widget renamed here must be renamed there, in
// kPersistidos and in the other lookups as well.
QWidget* TFrPral::CreaPaginaFirma() {
  auto* pagina = Crea<QWidget>("TabSheet1");
  auto* rejilla = new QGridLayout(pagina);

  // The certificate: from a file or from the store, and the extra chain certificates.
  auto* gCert = new QGroupBox(QStringLiteral("Certificado"));
  auto* lCert = new QGridLayout(gCert);
  auto* rbFileCert =
      Crea<QRadioButton>("rbFileCert", QStringLiteral("Utilizar certificado desde fichero (PKFS#12 (*.PFX)):"));
  rbFileCert->setChecked(true);
  auto* edSigningCertificate = Edit("edSigningCertificate", "");
  auto* sbSignCertFile = Crea<QPushButton>("sbSignCertFile", QStringLiteral("Examinar"));
  auto* edCertPassword = Edit("edCertPassword", "");
  edCertPassword->setEchoMode(QLineEdit::Password);
  auto* rbWindowsCert = Crea<QRadioButton>(
      "rbWindowsCert", QStringLiteral("Utilizar certificado del Sistema de Almacenamiento de Certificados"));
  auto* cmbCert = Crea<QComboBox>("cmbCert");
  // The group makes the two radio buttons exclude each other: checking one unchecks the other, and
  // the checked one cannot be unchecked by itself. cargarEdit depends on this.
  FGrupoCertificado = new QButtonGroup(this);
  FGrupoCertificado->addButton(rbFileCert);
  FGrupoCertificado->addButton(rbWindowsCert);
  auto* lvSigningCertificates = Crea<QTreeWidget>("lvSigningCertificates");
  lvSigningCertificates->setHeaderLabels({QStringLiteral("Nº Serie"), QStringLiteral("Editor")});
  lvSigningCertificates->setColumnWidth(0, 100);
  lvSigningCertificates->setColumnWidth(1, 145);
  lvSigningCertificates->setRootIsDecorated(false);
  auto* btnAddCert = Crea<QPushButton>("btnAddCert", QStringLiteral("Añadir"));
  auto* btnRemoveCert = Crea<QPushButton>("btnRemoveCert", QStringLiteral("Quitar"));
  lCert->addWidget(rbFileCert, 0, 0, 1, 3);
  lCert->addWidget(edSigningCertificate, 1, 0, 1, 2);
  lCert->addWidget(sbSignCertFile, 1, 2);
  lCert->addWidget(Etiqueta("Contraseña", edCertPassword), 2, 0);
  lCert->addWidget(edCertPassword, 2, 1, 1, 2);
  lCert->addWidget(rbWindowsCert, 3, 0, 1, 3);
  lCert->addWidget(cmbCert, 4, 0, 1, 3);
  lCert->addWidget(lvSigningCertificates, 5, 0, 2, 2);
  lCert->addWidget(btnAddCert, 5, 2);
  lCert->addWidget(btnRemoveCert, 6, 2, Qt::AlignTop);
  lCert->setColumnStretch(1, 1);

  // The visible signature.
  auto* gVisible = new QGroupBox(QStringLiteral("Apariencia"));
  auto* lVisible = new QGridLayout(gVisible);
  auto* EPosicionX = Edit("EPosicionX", "5");
  auto* EPosicionY = Edit("EPosicionY", "300");
  auto* eLargoCaja = Edit("eLargoCaja", "50");
  auto* EAnchoCaja = Edit("EAnchoCaja", "200");
  // Index 3 is the entry "270". Opciones() hands on the index and not the degrees, so the order of
  // the entries carries meaning.
  auto* cborientacion = Lista("cborientacion", {"0", "90", "180", "270"}, 3);
  lVisible->addWidget(Casilla("cbVisible", "Firma Visible", true), 0, 0, 1, 2);
  lVisible->addWidget(Casilla("CBMostrarEnTodasPaginas", "Firma en todas páginas", false), 0, 2, 1, 2);
  lVisible->addWidget(Casilla("cbposicionautomatica", "Posición Automática", true), 1, 0, 1, 2);
  lVisible->addWidget(Etiqueta("Rotación", cborientacion), 1, 2);
  lVisible->addWidget(cborientacion, 1, 3);
  lVisible->addWidget(Etiqueta("Posición X", EPosicionX), 2, 0);
  lVisible->addWidget(EPosicionX, 2, 1);
  lVisible->addWidget(Etiqueta("Posición Y", EPosicionY), 2, 2);
  lVisible->addWidget(EPosicionY, 2, 3);
  lVisible->addWidget(Casilla("cbtamanioautomatico", "Tamaño Automático", true), 3, 0, 1, 2);
  lVisible->addWidget(Etiqueta("Largo", eLargoCaja), 4, 0);
  lVisible->addWidget(eLargoCaja, 4, 1);
  lVisible->addWidget(Etiqueta("Ancho", EAnchoCaja), 4, 2);
  lVisible->addWidget(EAnchoCaja, 4, 3);

  // What the signature says and how it is checked.
  auto* gDatos = new QGroupBox(QStringLiteral("Firma"));
  auto* lDatos = new QGridLayout(gDatos);
  auto* editAuthorName = Edit("editAuthorName", "");
  auto* cbReason =
      Lista("cbReason",
            {"Yo soy al autor del documento", "Firmo y estoy de acuerto con los terminos definidos en este documento",
             "He revisado este documento", "Doy fe de la exactitud e integridad de este documento integridad ",
             "Doy la aprobación a este documento"},
            -1);
  cbReason->setEditable(true);
  // Its longest reason would otherwise set the width of the whole page.
  cbReason->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbReason->setMinimumContentsLength(20);
  cbReason->setEditText(QStringLiteral("<none>"));
  auto* ELocalizacion = Edit("ELocalizacion", "");
  // Both config.ini and nivelIndex hold the position of the level, not its name. A new entry in
  // the middle would change the meaning of settings already saved.
  auto* cbLevel = Lista("cbLevel", {"Legacy", "BES", "EPES", "LTV", "DocumentTimestamp"}, 0);
  auto* editTSPServer = Edit("editTSPServer", "http://");
  lDatos->addWidget(Etiqueta("Autor:", editAuthorName), 0, 0);
  lDatos->addWidget(editAuthorName, 0, 1);
  lDatos->addWidget(Etiqueta("Asunto:", cbReason), 1, 0);
  lDatos->addWidget(cbReason, 1, 1);
  lDatos->addWidget(Etiqueta("Localización", ELocalizacion), 2, 0);
  lDatos->addWidget(ELocalizacion, 2, 1);
  lDatos->addWidget(Etiqueta("Nivel:", cbLevel), 3, 0);
  lDatos->addWidget(cbLevel, 3, 1);
  lDatos->addWidget(Casilla("cbAutoCollectRevInfo", "Recopile la información de revocación faltante", false), 4, 0, 1,
                    2);
  lDatos->addWidget(Casilla("cbIgnoreChainValidationErrors", "Ignorar los errores de validación de la cadena", false),
                    5, 0, 1, 2);
  lDatos->addWidget(Casilla("cbForceCompleteChainValidation", "Forzar la validación completa de la cadena", false), 6,
                    0, 1, 2);
  lDatos->addWidget(Casilla("cbDeepValidation", "Validación profunda", false), 7, 0, 1, 2);
  lDatos->addWidget(Casilla("cbRequestTimestamp", "Solicite una marca de tiempo del servidor TSA:", false), 8, 0, 1, 2);
  lDatos->addWidget(editTSPServer, 9, 0, 1, 2);

  auto* gPolitica = Crea<QGroupBox>("GBPolitica", QStringLiteral("Politica de encriptación"));
  auto* lPolitica = new QGridLayout(gPolitica);
  // Signing receives the text of the entry, but config.ini keeps its position, so the order
  // matters for saved settings here too.
  auto* cbHashAlgorithm = Lista("cbHashAlgorithm", {"", "SHA1", "MD5", "SHA256", "SHA384", "SHA512", "RIPEMD160"}, 0);
  auto* edIdentifier = Edit("edIdentifier", "");
  auto* edHashValue = Edit("edHashValue", "");
  lPolitica->addWidget(Etiqueta("Algoridmo Hash", cbHashAlgorithm), 0, 0);
  lPolitica->addWidget(cbHashAlgorithm, 0, 1);
  lPolitica->addWidget(Etiqueta("Indetificador", edIdentifier), 1, 0);
  lPolitica->addWidget(edIdentifier, 1, 1);
  lPolitica->addWidget(Etiqueta("Valor Hash:", edHashValue), 2, 0);
  lPolitica->addWidget(edHashValue, 2, 1);

  // The store's certificates, sorted by a click on a column.
  auto* gUtilidades = Crea<QGroupBox>("GBUtilidades", QStringLiteral("Utilidades"));
  auto* lUtilidades = new QHBoxLayout(gUtilidades);
  auto* ListView = Crea<QTreeWidget>("ListView");
  ListView->setHeaderLabels({QStringLiteral("Descripción"), QStringLiteral("F.Caducidad"), QStringLiteral("Emisor")});
  ListView->setColumnWidth(0, 350);
  ListView->setColumnWidth(1, 100);
  ListView->setColumnWidth(2, 300);
  ListView->setRootIsDecorated(false);
  ListView->header()->setSectionsClickable(true);
  // The list is told to sort ascending even when the order is reversed, so the built-in arrow
  // would not show the true direction.
  ListView->header()->setSortIndicatorShown(false);
  auto* BtRegContextual = Crea<QToolButton>("BtRegContextual");
  BtRegContextual->setDefaultAction(AcRegMenuContextual);
  BtRegContextual->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  BtRegContextual->setMinimumSize(120, 52);
  lUtilidades->addWidget(ListView, 1);
  lUtilidades->addWidget(BtRegContextual, 0, Qt::AlignTop);

  rejilla->addWidget(gCert, 0, 0, 2, 1);
  rejilla->addWidget(gDatos, 0, 1);
  rejilla->addWidget(gVisible, 2, 0);
  rejilla->addWidget(gPolitica, 1, 1, 2, 1, Qt::AlignTop);
  rejilla->addWidget(gUtilidades, 3, 0, 1, 2);
  rejilla->setRowStretch(3, 1);

  connect(sbSignCertFile, &QPushButton::clicked, this, &TFrPral::sbSignCertFileClick);
  connect(btnAddCert, &QPushButton::clicked, this, &TFrPral::btnAddCertClick);
  connect(ListView->header(), &QHeaderView::sectionClicked, this, &TFrPral::ListViewColumnClick);
  return pagina;
}

// The owner and user passwords are members because Unir and AcSepararPDFExecute read them when
// they prepare a pdftk run. Opciones() does not use them, and they are not in kPersistidos.
QWidget* TFrPral::CreaPaginaProteccion() {
  auto* pagina = Crea<QWidget>("TabSheet2");
  auto* caja = new QVBoxLayout(pagina);
  auto* gProteccion = Crea<QGroupBox>("GBProteccion", QStringLiteral("Protección del documento"));
  auto* lProteccion = new QVBoxLayout(gProteccion);
  auto* gContrasena = Crea<QGroupBox>("GBContrasena", QStringLiteral("Contraseña"));
  auto* lContrasena = new QGridLayout(gContrasena);
  eOwnerPassword = Edit("eOwnerPassword", "");
  eOwnerPassword->setEchoMode(QLineEdit::Password);
  eUserPassword = Edit("eUserPassword", "");
  eUserPassword->setEchoMode(QLineEdit::Password);
  lContrasena->addWidget(Etiqueta("Propietario", eOwnerPassword), 0, 0);
  lContrasena->addWidget(eOwnerPassword, 0, 1);
  lContrasena->addWidget(Etiqueta("Usuario", eUserPassword), 1, 0);
  lContrasena->addWidget(eUserPassword, 1, 1);
  lContrasena->setColumnStretch(1, 1);
  lProteccion->addWidget(gContrasena);

  // The permissions are kept but not offered: what they should do is not settled.
  auto* cbAllowAll =
      Casilla("cbAllowAll", "As well as opening and reading, allow ALL the following actio&ns ...", true);
  // Hiding the box does not take it out of the object tree. InicializaArray still finds it, as it
  // does the boxes in the hidden panel below, so their states continue to be read from and written
  // to config.ini.
  cbAllowAll->setVisible(false);
  lProteccion->addWidget(cbAllowAll);
  auto* permisos = Crea<QWidget>("PPermisos");
  auto* lPermisos = new QGridLayout(permisos);
  const std::pair<const char*, const char*> casillas[] = {{"cbPrinting", "Printing"},
                                                          {"cbDegradedPrinting", "Degraded Printing"},
                                                          {"cbModifyContents", "Content Modification"},
                                                          {"cbScreenReaders", "Screen Readers"},
                                                          {"cbModifyAnnotations", "Annotation Modifications"},
                                                          {"cbFillIn", "Fill In"},
                                                          {"cbAssembly", "Assembly"},
                                                          {"cbCopyContents", "Copy Contents"}};
  int n = 0;
  for (const auto& [nombre, texto] : casillas) {
    // Fills two columns row by row: the fourth box, n = 3, goes to row 1, column 1.
    lPermisos->addWidget(Casilla(nombre, texto, true), n / 2, n % 2);
    ++n;
  }
  permisos->setVisible(false);
  lProteccion->addWidget(permisos);
  auto* btnDocProtect = Crea<QPushButton>("btnDocProtect", QStringLiteral("+"));
  btnDocProtect->setFixedWidth(30);
  lProteccion->addWidget(btnDocProtect, 0, Qt::AlignLeft);
  caja->addWidget(gProteccion);
  caja->addStretch(1);
  return pagina;
}

// Turns the names into widget pointers in the order of kPersistidos, which is then the order of
// loading and saving. A name without a widget is left out silently. The check against
// kNoPersistidos keeps a password field out even if its name were added to the first list;
// string_view makes it compare the characters, not the pointers.
void TFrPral::InicializaArray() {
  ArrEdits.clear();
  for (const char* nombre : kPersistidos) {
    if (std::find_if(std::begin(kNoPersistidos), std::end(kNoPersistidos),
                     [&](const char* n) { return std::string_view(n) == nombre; }) != std::end(kNoPersistidos)) {
      continue;
    }
    if (auto* w = findChild<QWidget*>(QString::fromLatin1(nombre))) ArrEdits.push_back(w);
  }
}

// ---- start-up and settings

std::string TFrPral::RutaConfig() {
  // With XDG_CONFIG_HOME set to /x/config this gives /x/config/tessolde/config.ini.
  return XdgBaseDir("XDG_CONFIG_HOME", "/.config") + "/tessolde/config.ini";
}

void TFrPral::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  FormShow();
}

// Does its work once, whether the first show or a direct call from a run without a window gets
// here first. The certificates are loaded before the settings because the saved fingerprint is
// looked up in FEntradas and then selects an item of cmbCert. The two steps have separate
// handlers, so a store that cannot be opened does not keep the settings from loading.
void TFrPral::FormShow() {
  if (FMostrado) return;
  FMostrado = true;
  Descending = false;
  SortedColumn = 0;
  PC->setCurrentIndex(0);
  try {
    CargarCertificadosAlmacenWindows();
  } catch (const std::exception& e) {
    MuestraError(e);
  }
  try {
    cargarEdit();
  } catch (const std::exception& e) {
    MuestraError(e);
  }
}

void TFrPral::MuestraError(const std::exception& e) {
  FUI->Error(e.what());
}

void TFrPral::cargarEdit() {
  const std::string ruta = RutaConfig();
  // On a first run there is no file and the widgets keep the values they were created with. The
  // reads below pass the present value as the default, so a missing key has the same effect.
  if (!fs::exists(ruta)) return;
  const TIniFile ini = TIniFile::Load(ruta);
  for (QWidget* w : ArrEdits) {
    const std::string seccion = S(w->objectName());
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      e->setText(Q(ini.ReadString(seccion, "Text", S(e->text()))));
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      // The checked button of a group ignores setChecked(false). With rbFileCert saved as 0 and
      // rbWindowsCert as 1, the first call therefore does nothing and the second moves the check.
      // The outcome does not depend on which of the two is read first.
      r->setChecked(ini.ReadInteger(seccion, "State", r->isChecked() ? 1 : 0) != 0);
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      c->setChecked(ini.ReadInteger(seccion, "State", c->isChecked() ? 1 : 0) != 0);
    } else if (auto* l = qobject_cast<QComboBox*>(w)) {
      if (seccion == "cmbCert") {
        // The store's order changes as certificates come and go: the choice is kept by its
        // fingerprint, and anything else (an old index among them) selects nothing.
        const std::optional<std::string> huella = ini.Value(seccion, "itemIndex");
        if (!huella) continue;
        // Stays at -1 unless a fingerprint matches, so a saved "-1" or a certificate that has left
        // the store clears the choice. An empty saved value matches nothing, not even an entry
        // whose fingerprint is empty. The loop does not stop at a match, so among equal
        // fingerprints the last one counts.
        int indice = -1;
        for (size_t i = 0; i < FEntradas.size(); ++i) {
          if (QString::compare(Q(FEntradas[i].huella), Q(*huella), Qt::CaseInsensitive) == 0 && !huella->empty()) {
            indice = static_cast<int>(i);
          }
        }
        l->setCurrentIndex(indice);
        continue;
      }
      const int indice = ini.ReadInteger(seccion, "itemIndex", l->currentIndex());
      if (indice != l->currentIndex()) l->setCurrentIndex(indice < l->count() ? indice : -1);
    }
  }
}

void TFrPral::GuardarEdits() {
  const std::string ruta = RutaConfig();
  std::error_code ec;
  const fs::path carpeta = fs::path(ruta).parent_path();
  // The folder is limited to its owner when this call creates it; a folder that already exists
  // keeps the permissions it has. Failure to create it ends the save with an exception, which
  // closeEvent shows.
  if (!fs::exists(carpeta, ec)) {
    fs::create_directories(carpeta, ec);
    if (ec) throw EElException("No se pudo crear la carpeta " + carpeta.string());
    fs::permissions(carpeta, fs::perms::owner_all, ec);
  }
  // Starts from the file as it stands, and the loop then writes the widgets' values over those
  // already there.
  TIniFile ini = TIniFile::Load(ruta);
  for (QWidget* w : ArrEdits) {
    const std::string seccion = S(w->objectName());
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      ini.WriteString(seccion, "Text", S(e->text()));
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      ini.WriteString(seccion, "State", r->isChecked() ? "1" : "0");
    } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
      ini.WriteString(seccion, "State", c->isChecked() ? "1" : "0");
    } else if (auto* l = qobject_cast<QComboBox*>(w)) {
      if (seccion == "cmbCert") {
        const int i = l->currentIndex();
        // The fingerprint is saved instead of the position, the counterpart of the lookup in
        // cargarEdit. With no certificate chosen "-1" is written, which that lookup matches to
        // nothing.
        ini.WriteString(
            seccion, "itemIndex",
            i >= 0 && static_cast<size_t>(i) < FEntradas.size() ? FEntradas[static_cast<size_t>(i)].huella : "-1");
      } else {
        ini.WriteInteger(seccion, "itemIndex", l->currentIndex());
      }
    }
  }
  ini.UpdateFile();
}

void TFrPral::closeEvent(QCloseEvent* event) {
  // A close request can arrive during a tool run because OnPass lets events through. It is refused
  // for the moment and remembered in FCerrarPendiente. Once the tool has ended, EjecutaHerramienta
  // asks for the close again, and that second request saves the settings and is accepted.
  if (FOcupado) {
    // The tool is stopped first; the window closes once its action has ended.
    FCancelar = true;
    FCerrarPendiente = true;
    event->ignore();
    return;
  }
  if (FGuardarAlCerrar) {
    // A failure to save is shown, and the window closes all the same.
    try {
      GuardarEdits();
    } catch (const std::exception& e) {
      MuestraError(e);
    }
  }
  event->accept();
}

// ---- the certificate store and the chain

void TFrPral::CargarCertificadosAlmacenWindows() {
  // The store is read completely into plain records before a widget is touched. If opening or
  // reading it throws, the lists and FEntradas stay as they were.
  std::vector<TEntradaAlmacen> entradas;
  TNssStore almacen;
  almacen.Open(FBaseDatosAlmacen);
  for (int32_t i = 0; i < almacen.Count(); ++i) {
    const TNssStoreEntry& e = almacen.Entries(i);
    entradas.push_back({e.Subject, e.Issuer, e.ValidTo, e.Fingerprint});
  }
  CargarCertificadosAlmacen(entradas);
}

void TFrPral::CargarCertificadosAlmacen(const std::vector<TEntradaAlmacen>& entradas) {
  // Item i of cmbCert stands for FEntradas[i]. Opciones(), cargarEdit and GuardarEdits rely on
  // that match, so the combo must be filled in this order and must not be sorted. ListView may be
  // sorted, since nothing maps its rows back to FEntradas.
  FEntradas = entradas;
  auto* cmbCert = findChild<QComboBox*>(QStringLiteral("cmbCert"));
  auto* ListView = findChild<QTreeWidget*>(QStringLiteral("ListView"));
  cmbCert->clear();
  const bool hay = !entradas.empty();
  findChild<QRadioButton*>(QStringLiteral("rbWindowsCert"))->setEnabled(hay);
  cmbCert->setEnabled(hay);
  for (const TEntradaAlmacen& e : entradas) cmbCert->addItem(Q(e.sujeto + ", Emisor: " + e.emisor));
  // Adding the first item selected it, so the selection is cleared: a certificate is used only if
  // the user or the saved fingerprint picks it.
  cmbCert->setCurrentIndex(-1);
  ListView->setUpdatesEnabled(false);
  for (const TEntradaAlmacen& e : entradas) {
    auto* fila = new TFilaListView(ListView);
    fila->setText(0, Q(e.sujeto));
    // Shows the first ten characters of the expiry text and drops whatever follows them.
    fila->setText(1, Q(e.caducidad).left(10));
    fila->setText(2, Q(e.emisor));
  }
  ListView->setUpdatesEnabled(true);
}

void TFrPral::ListViewColumnClick(int column) {
  auto* ListView = findChild<QTreeWidget*>(QStringLiteral("ListView"));
  ListView->setSortingEnabled(false);
  // A click on the column already sorted turns the direction round, and another column starts
  // ascending. FormShow sets column 0 and ascending, so a first click on column 0 gives
  // descending; two clicks on column 2 after that give ascending, then descending.
  if (column == SortedColumn) {
    Descending = !Descending;
  } else {
    SortedColumn = column;
    Descending = false;
  }
  // The direction is in the comparison itself, so the list always sorts "ascending".
  ListView->setProperty("Descending", Descending);
  // The property has to be set before this call, because the comparison of the rows reads it while
  // the sort is running.
  ListView->sortItems(SortedColumn, Qt::AscendingOrder);
}

// The chain itself is held by FSigner, and this list is only a view of it. It is rebuilt from
// nothing, so it has to be called after each change to the chain, as btnAddCertClick does.
void TFrPral::UpdateSigningCertificates() {
  auto* lista = findChild<QTreeWidget*>(QStringLiteral("lvSigningCertificates"));
  lista->setUpdatesEnabled(false);
  lista->clear();
  for (const TFilaCadena& f : FilasCadena(*FSigner)) {
    auto* fila = new QTreeWidgetItem(lista);
    fila->setText(0, Q(f.serie));
    fila->setText(1, Q(f.emisor));
  }
  lista->setUpdatesEnabled(true);
}

void TFrPral::btnAddCertClick() {
  dlgOpen->setWindowTitle(QStringLiteral("Seleccionar Vertificado"));
  dlgOpen->setNameFilters({QStringLiteral("Certificado PEM (*.pem *.PEM)"),
                           QStringLiteral("Certificado DER (*.cer *.CER)"),
                           QStringLiteral("Certificvado PFX (*.pfx *.PFX)")});
  if (dlgOpen->exec() != QDialog::Accepted || dlgOpen->selectedFiles().isEmpty()) return;
  AnadirCertificadoCadena(S(dlgOpen->selectedFiles().first()), *FSigner, *FUI);
  UpdateSigningCertificates();
}

void TFrPral::sbSignCertFileClick() {
  auto* ed = findChild<QLineEdit*>(QStringLiteral("edSigningCertificate"));
  const QFileInfo actual(ed->text());
  // With a path in the field, the dialog opens in that folder with the file selected. With an
  // empty field it keeps the folder it had, which may come from the other certificate button.
  if (!ed->text().isEmpty()) {
    dlgOpen->setDirectory(actual.absolutePath());
    dlgOpen->selectFile(actual.fileName());
  }
  dlgOpen->setNameFilters({QStringLiteral("PFX-encoded certificate (*.pfx *.PFX)"),
                           QStringLiteral("PEM-encoded certificate (*.pem *.PEM)"),
                           QStringLiteral("DER-encoded certificate (*.cer *.CER)")});
  if (dlgOpen->exec() == QDialog::Accepted && !dlgOpen->selectedFiles().isEmpty()) {
    ed->setText(dlgOpen->selectedFiles().first());
  }
}

// ---- signing

TFirmaOpciones TFrPral::Opciones() const {
  const auto texto = [this](const char* n) { return S(findChild<QLineEdit*>(QString::fromLatin1(n))->text()); };
  const auto marcada = [this](const char* n) {
    // QAbstractButton is the common base of radio buttons and check boxes, so one lookup serves
    // both.
    return findChild<QAbstractButton*>(QString::fromLatin1(n))->isChecked();
  };
  const auto lista = [this](const char* n) { return findChild<QComboBox*>(QString::fromLatin1(n)); };
  // The result is a copy of the settings at this moment, so later changes in the window do not
  // affect a signing under way. It contains the certificate password, and for that reason both
  // callers pass that field to BorraSecreto when signing is over.
  TFirmaOpciones o;
  o.usarFichero = marcada("rbFileCert");
  o.ficheroCertificado = texto("edSigningCertificate");
  o.passwordCertificado = texto("edCertPassword");
  // The position is turned into a fingerprint, which identifies the certificate independently of
  // the order of the store. With nothing selected the index is -1 and huellaCertificadoAlmacen
  // keeps its initial value.
  const int cert = lista("cmbCert")->currentIndex();
  if (cert >= 0 && static_cast<size_t>(cert) < FEntradas.size())
    o.huellaCertificadoAlmacen = FEntradas[static_cast<size_t>(cert)].huella;
  // Signing opens the store the lists were filled from.
  o.almacen = FBaseDatosAlmacen;
  o.visible = marcada("cbVisible");
  o.todasPaginas = marcada("CBMostrarEnTodasPaginas");
  // Position and size are handed on as the text typed, without conversion or range check at this
  // point.
  o.posicionX = texto("EPosicionX");
  o.posicionY = texto("EPosicionY");
  o.largo = texto("eLargoCaja");
  o.ancho = texto("EAnchoCaja");
  o.orientacionIndex = lista("cborientacion")->currentIndex();
  o.posicionAutomatica = marcada("cbposicionautomatica");
  o.tamanioAutomatico = marcada("cbtamanioautomatico");
  o.autor = texto("editAuthorName");
  o.localizacion = texto("ELocalizacion");
  o.asunto = S(lista("cbReason")->currentText());
  o.nivelIndex = lista("cbLevel")->currentIndex();
  o.politicaId = texto("edIdentifier");
  o.politicaHashAlgoritmo = S(lista("cbHashAlgorithm")->currentText());
  o.politicaHash = texto("edHashValue");
  o.recopilarRevocacion = marcada("cbAutoCollectRevInfo");
  o.ignorarErroresCadena = marcada("cbIgnoreChainValidationErrors");
  o.forzarValidacionCompleta = marcada("cbForceCompleteChainValidation");
  o.validacionProfunda = marcada("cbDeepValidation");
  o.pedirSello = marcada("cbRequestTimestamp");
  o.servidorTSA = texto("editTSPServer");
  return o;
}

// Handles both signing actions: tag 1 takes the selected files, another value takes the files
// listed. Only an empty selection is reported as an error; an empty folder goes on to the question
// and to FirmarLista with no paths.
void TFrPral::AcFirmaCarpetaExecute(int tag) {
  // The paths are taken before anything is signed: the list changes while files are written.
  const std::vector<std::string> rutas = tag == 1 ? RutasSeleccionadas() : RutasListadas();
  if (tag == 1 && rutas.empty()) {
    FUI->Error(kDebeSeleccionar);
    return;
  }
  // Yes means a new folder for the signed files, no means that the originals are overwritten.
  // TFirmaUIConsola answers yes.
  const bool subcarpeta = FUI->Confirmar(kPregunta);
  TFirmaOpciones opciones = Opciones();
  const TResultadoFirma r = FirmarLista(rutas, subcarpeta, opciones, *FSigner, *FUI);
  BorraSecreto(opciones.passwordCertificado);
  // Without a certificate the action ends before any file, and before the closing notice.
  if (r.cancelado && r.firmados == 0 && r.fallidos == 0) return;
  FUI->Aviso(kTerminado);
}

int TFrPral::LineaComandos(const std::vector<std::string>& rutas) {
  // A command-line run leaves the stored settings alone when the window closes. Saving is switched
  // on again below if there turns out to be no certificate, because the interactive window then
  // stays open for normal use.
  FGuardarAlCerrar = false;
  TFirmaOpciones opciones = Opciones();
  // The password is never stored, so a protected key file needs it asked here.
  if (opciones.usarFichero && opciones.passwordCertificado.empty()) {
    // To find out whether a password is needed, the file is opened once with an empty one and the
    // result is thrown away. If that fails and the path is a regular file, the user is asked. A
    // path that is missing or is a folder raises no question, and FirmarArgumentos gets the empty
    // password.
    bool protegido = false;
    try {
      TsbxCertificate::FromFile(opciones.ficheroCertificado, "");
    } catch (const std::exception&) {
      protegido = fs::is_regular_file(opciones.ficheroCertificado);
    }
    if (protegido) FUI->PedirPassword("Contraseña", opciones.passwordCertificado);
  }
  const TResultadoFirma r = FirmarArgumentos(rutas, opciones, *FSigner, *FUI);
  BorraSecreto(opciones.passwordCertificado);
  // A cancellation before a single file was signed or had failed is reported as kSinCertificado.
  // The caller uses it to keep an interactive window open, or to end with status 1 when there is
  // none.
  if (r.cancelado && r.firmados == 0 && r.fallidos == 0) {
    FGuardarAlCerrar = true;
    return kSinCertificado;
  }
  // One failure is enough for status 1: three files signed and one failed gives 1, four signed
  // gives 0.
  return r.fallidos > 0 || r.cancelado ? 1 : 0;
}

// ---- merge, extract and burst

void TFrPral::EjecutaHerramienta(const std::function<void(const TEjecucionPdftk&)>& accion) {
  // The run lets events through, so a second request could come in while the first is still on the
  // stack. It is dropped here.
  if (FOcupado) return;
  FOcupado = true;
  FCancelar = false;
  // Only what is enabled now is disabled, so that it alone is enabled again.
  std::vector<QAction*> desactivadas;
  // findChildren also goes down into nested objects, so actions that belong to menus or other
  // child widgets are disabled as well.
  for (QAction* a : findChildren<QAction*>()) {
    if (a->isEnabled()) {
      a->setEnabled(false);
      desactivadas.push_back(a);
    }
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QApplication::processEvents();
  TEjecucionPdftk ejecucion;
  // OnPass keeps the window painted and lets a close request in during a run. Cancelado reads the
  // member at each call, so the flag set by closeEvent is seen by the run already in progress.
  ejecucion.OnPass = [] { QApplication::processEvents(); };
  ejecucion.Cancelado = [this] { return FCancelar; };
  // An error that follows a cancellation is taken as its consequence and not shown. Since the
  // exceptions end here, the cursor, the actions and FOcupado below are put back after a failure
  // too.
  try {
    accion(ejecucion);
  } catch (const EPdftkCancelado&) {
  } catch (const std::exception& e) {
    if (!FCancelar) MuestraError(e);
  }
  QApplication::restoreOverrideCursor();
  for (QAction* a : desactivadas) a->setEnabled(true);
  FOcupado = false;
  if (FCerrarPendiente) {
    FCerrarPendiente = false;
    // The close is posted, not called directly, so it happens after this function and its callers
    // have returned to the event loop. FOcupado is already false by then, so closeEvent takes its
    // normal path.
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

// ---- the update's status and progress

QString TFrPral::TextoEstado() const {
  return LEstado->text();
}

void TFrPral::MuestraEstado(const QString& texto) {
  LEstado->setText(texto);
  // repaint draws at once. A plain setText waits for the event loop, which does not run while the
  // caller is busy.
  LEstado->repaint();
}

void TFrPral::MuestraProgreso(int hecho, int total) {
  // The maximum goes first because QProgressBar ignores a value outside its range. After a run of
  // 10 steps, showing 30 of 50 would otherwise be lost. A total of 0 turns the bar into a busy
  // indicator.
  Barra->setMaximum(total);
  Barra->setValue(hecho);
  Barra->repaint();
}

// Copies the rows in the order shown, folders included, with a flag for folder and one for
// selected. Choosing among them is left to the code that receives the list.
std::vector<TElementoLista> TFrPral::ElementosLista() const {
  std::vector<TElementoLista> elementos;
  const QModelIndex raiz = ShellList->rootIndex();
  const QItemSelectionModel* seleccion = ShellList->selectionModel();
  for (int i = 0; i < FModeloLista->rowCount(raiz); ++i) {
    const QModelIndex fila = FModeloLista->index(i, 0, raiz);
    elementos.push_back(
        {S(FModeloLista->filePath(fila)), FModeloLista->isDir(fila), seleccion->isRowSelected(i, raiz)});
  }
  return elementos;
}

void TFrPral::AcUnirCarpetaExecute() {
  Unir(false);
}

void TFrPral::AcUnirSeleccionadosExecute() {
  Unir(true);
}

void TFrPral::Unir(bool soloSeleccion) {
  // The preparation runs inside the wrapper too, so an exception from Inicializa is shown by
  // EjecutaHerramienta once it has caught it. In that case comando and ErrorNum keep the values of
  // the previous run, as they are assigned last.
  EjecutaHerramienta([this, soloSeleccion](const TEjecucionPdftk& ejecucion) {
    // The list is taken once: it changes while files are written.
    const std::vector<TElementoLista> lista = ElementosLista();
    const TPreparacionPdftk p = Inicializa(lista.size(), lista.empty() ? std::string() : lista.front().ruta,
                                           S(eOwnerPassword->text()), S(eUserPassword->text()), FProgramaPdftk);
    fPdftkPath = p.fPdftkPath;
    dirpdf = p.dirpdf;
    // The passwords are answered at the tool's prompts, never passed as arguments.
    ownerParam = p.ownerPassword.empty() ? "" : "owner_pw PROMPT";
    userParam = p.userPassword.empty() ? "" : "user_pw PROMPT";
    const TResultadoUnir r = UnirDocumentos(p, lista, soloSeleccion, ejecucion);
    comando = TextoComando(r.comando);
    ErrorNum = r.codigo;
  });
}

void TFrPral::AcSepararPDFExecute() {
  if (FOcupado) return;
  const std::vector<std::string> seleccion = RutasSeleccionadas();
  // Only files count, since RutasSeleccionadas leaves folders out: one PDF selected together with
  // a folder is accepted, two PDFs are not.
  if (seleccion.size() != 1) {
    FUI->Error("Debe seleccionar un fichero");
    return;
  }
  const std::vector<TElementoLista> lista = ElementosLista();
  TPreparacionPdftk p;
  // This preparation runs outside EjecutaHerramienta, so its exceptions have to be caught and
  // shown here.
  try {
    p = Inicializa(lista.size(), lista.empty() ? std::string() : lista.front().ruta, S(eOwnerPassword->text()),
                   S(eUserPassword->text()), FProgramaPdftk);
  } catch (const std::exception& e) {
    MuestraError(e);
    return;
  }
  fPdftkPath = p.fPdftkPath;
  dirpdf = p.dirpdf;
  const std::string fichero = TUtilCadena::Checkslash(dirpdf, true) + fs::path(seleccion.front()).filename().string();
  // The preparation is moved into the dialog and must not be read after this line. That is why
  // fPdftkPath and dirpdf are copied out first and the file's path is built from the member.
  TFrSepararExtraer dialogo(this, *this, std::move(p));
  dialogo.EFicheroPDF->setText(Q(fichero));
  dialogo.exec();
}

// ---- the folder browser

void TFrPral::IrACarpeta(const QString& carpeta) {
  // A path that is not an existing folder is ignored without a message. This covers the folder
  // given on the command line as well.
  if (!QFileInfo(carpeta).isDir()) return;
  Historial(carpeta);
}

void TFrPral::Historial(const QString& carpeta) {
  // The cleaned absolute path makes "/a/b/" and "/a/./b" the same folder, so the test below does
  // not enter it in the history twice in a row.
  const QString limpia = QDir::cleanPath(QFileInfo(carpeta).absoluteFilePath());
  if (FPosHistorial >= 0 && FHistorial[static_cast<size_t>(FPosHistorial)] == limpia) return;
  // Drops the entries ahead of the present position before the new one is added. With A, B, C in
  // the history and the position at B, going to D leaves A, B, D, and C can no longer be reached
  // with forward. At the start the position is -1, so the size becomes 0.
  FHistorial.resize(static_cast<size_t>(FPosHistorial + 1));
  FHistorial.push_back(limpia);
  FPosHistorial = static_cast<int>(FHistorial.size()) - 1;
  // An index is valid only in the model that made it. The list gets the one setRootPath returns
  // from its own model, and the tree needs a second lookup in the other model.
  ShellList->setRootIndex(FModeloLista->setRootPath(limpia));
  const QModelIndex enArbol = FModeloArbol->index(limpia);
  ShellTree->setCurrentIndex(enArbol);
  ShellTree->scrollTo(enArbol);
}

QString TFrPral::CarpetaActual() const {
  return FPosHistorial >= 0 ? FHistorial[static_cast<size_t>(FPosHistorial)] : QString();
}

void TFrPral::AcMoveBackExecute() {
  // Covers both an empty history, position -1, and the oldest entry, position 0. The folder is
  // shown here directly, because Historial would cut off the entries ahead and leave nothing to go
  // forward to.
  if (FPosHistorial <= 0) return;
  --FPosHistorial;
  const QString& carpeta = FHistorial[static_cast<size_t>(FPosHistorial)];
  ShellList->setRootIndex(FModeloLista->setRootPath(carpeta));
  ShellTree->setCurrentIndex(FModeloArbol->index(carpeta));
}

void TFrPral::AcAdelanteExecute() {
  // With three entries the last position is 2, and 2 + 1 >= 3 ends the call there.
  if (FPosHistorial + 1 >= static_cast<int>(FHistorial.size())) return;
  ++FPosHistorial;
  const QString& carpeta = FHistorial[static_cast<size_t>(FPosHistorial)];
  ShellList->setRootIndex(FModeloLista->setRootPath(carpeta));
  ShellTree->setCurrentIndex(FModeloArbol->index(carpeta));
}

void TFrPral::AcCarpetaAnteriorExecute() {
  QDir carpeta(CarpetaActual());
  // The parent folder goes through IrACarpeta and so becomes a new step of the history, one that
  // back can undo. At the root cdUp fails and nothing happens.
  if (carpeta.cdUp()) IrACarpeta(carpeta.absolutePath());
}

void TFrPral::AcSalirExecute() {
  close();
}

// Returns the files the model holds at this moment. QFileSystemModel reads a folder in the
// background, so just after a change of folder the list can still be empty or partial until events
// have been processed.
std::vector<std::string> TFrPral::RutasListadas() const {
  std::vector<std::string> rutas;
  const QModelIndex raiz = ShellList->rootIndex();
  for (int i = 0; i < FModeloLista->rowCount(raiz); ++i) {
    const QModelIndex fila = FModeloLista->index(i, 0, raiz);
    if (!FModeloLista->isDir(fila)) rutas.push_back(S(FModeloLista->filePath(fila)));
  }
  return rutas;
}

std::vector<std::string> TFrPral::RutasSeleccionadas() const {
  std::vector<std::string> rutas;
  const QModelIndex raiz = ShellList->rootIndex();
  const QItemSelectionModel* seleccion = ShellList->selectionModel();
  // Goes through the rows of the model and not through the selection, so the paths come in the
  // order shown, once each, whatever the order of the clicks.
  for (int i = 0; i < FModeloLista->rowCount(raiz); ++i) {
    const QModelIndex fila = FModeloLista->index(i, 0, raiz);
    if (seleccion->isRowSelected(i, raiz) && !FModeloLista->isDir(fila)) {
      rutas.push_back(S(FModeloLista->filePath(fila)));
    }
  }
  return rutas;
}

bool TFrPral::GuardarCapturas(const QString& carpeta) {
  FGuardarAlCerrar = false;
  if (!QDir().mkpath(carpeta)) return false;
  // One name for each tab, in tab order. The loop runs over the tabs and uses the same index here,
  // so a new tab needs a name in this list.
  const char* nombres[] = {"archivos", "opciones-firma", "opciones-proteccion"};
  bool ok = true;
  for (int i = 0; i < PC->count(); ++i) {
    PC->setCurrentIndex(i);
    // Let the folder models fill and the page lay itself out before it is drawn.
    QElapsedTimer reloj;
    reloj.start();
    while (reloj.elapsed() < 400) QApplication::processEvents(QEventLoop::AllEvents, 50);
    const QString fichero =
        QDir(carpeta).filePath(QStringLiteral("ventana-%1.png").arg(QString::fromLatin1(nombres[i])));
    // The save stands before ok in the condition, so it is carried out even after an earlier page
    // has failed. One failure still makes the final result false.
    ok = grab().save(fichero, "PNG") && ok;
  }
  PC->setCurrentIndex(0);
  // The split dialog as "Separar PDF" opens it over the first file listed.
  const std::vector<std::string> listados = RutasListadas();
  // An empty preparation is enough because the dialog is only drawn here. It is opened with show
  // and not exec, which would wait for the user.
  TFrSepararExtraer dialogo(this, *this, TPreparacionPdftk());
  if (!listados.empty()) dialogo.EFicheroPDF->setText(Q(listados.front()));
  dialogo.show();
  QElapsedTimer reloj;
  reloj.start();
  while (reloj.elapsed() < 200) QApplication::processEvents(QEventLoop::AllEvents, 50);
  ok = dialogo.grab().save(QDir(carpeta).filePath(QStringLiteral("ventana-separar.png")), "PNG") && ok;
  dialogo.close();
  return ok;
}

}  // namespace tessolde
