#pragma once
// The program's one main window: the folder browser with its tool bar, the signing options
// with the certificate lists, and the protection options. The option controls keep their
// state in config.ini from one run to the next; the signing itself is app/signing_actions.h.

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/pdftk_actions.h"
#include "app/signing_actions.h"
#include "app/update_actions.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;
class QToolBar;
class QToolButton;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessolde {

class TIdioma;
class TsbxPDFSigner;

// Message boxes over the utility layer's hook (app/message_boxes.h) and a masked input box.
class TFirmaUIVentana : public IFirmaUI {
 public:
  bool Confirmar(const std::string& texto) override;
  void Aviso(const std::string& texto) override;
  void Error(const std::string& texto) override;
  void Informacion(const std::string& texto) override;
  bool PedirPassword(const std::string& titulo, std::string& password) override;
};

// Without anyone to ask: every box becomes a line on standard error, a question takes its
// default (Yes) and no password can be given.
class TFirmaUIConsola : public IFirmaUI {
 public:
  bool Confirmar(const std::string& texto) override;
  void Aviso(const std::string& texto) override;
  void Error(const std::string& texto) override;
  void Informacion(const std::string& texto) override;
  bool PedirPassword(const std::string& titulo, std::string& password) override;
};

// One certificate of the user's store as the lists show it.
struct TEntradaAlmacen {
  std::string sujeto;
  std::string emisor;
  std::string caducidad;  // the validity end as text
  std::string huella;     // SHA-256 of the certificate, hexadecimal
};

// The comparison of two rows of the store list: the texts of column (0: the caption) with
// ASCII letters folded and every other character by its code, negated when descending.
int ListViewCompare(const QTreeWidgetItem& a, const QTreeWidgetItem& b, int column, bool descending);

// The window runs the tool for its dialogs (IEjecutorPdftk) and shows the update's
// progress (IVentanaActualizacion).
class TFrPral : public QMainWindow, public IEjecutorPdftk, public IVentanaActualizacion {
 public:
  explicit TFrPral(QWidget* parent = nullptr);
  ~TFrPral() override;
  TFrPral(const TFrPral&) = delete;
  TFrPral& operator=(const TFrPral&) = delete;

  // What LineaComandos returns when the certificate could not be loaded: the window stays
  // open then, as in interactive use.
  static constexpr int kSinCertificado = -1;

  // config.ini in the program's folder of the XDG configuration ($XDG_CONFIG_HOME, else
  // ~/.config): "tessolde/config.ini".
  static std::string RutaConfig();

  // The start-up steps of the window's first showing (also run by the command-line road
  // without a display): first page, the store listed, the controls restored. Once only.
  void FormShow();
  void InicializaArray();
  // Restores the persisted controls from config.ini when it exists; EElException on a file
  // that cannot be read.
  void cargarEdit();
  // Writes the persisted controls into config.ini (other sections and keys are kept),
  // creating its folder when needed; EElException when it cannot be written.
  void GuardarEdits();

  // Lists the user's certificate store into cmbCert and ListView (filled once per run).
  void CargarCertificadosAlmacenWindows();
  // The same with the given entries, as the store gives them.
  void CargarCertificadosAlmacen(const std::vector<TEntradaAlmacen>& entradas);
  // Refills the chain list from the signer's chain.
  void UpdateSigningCertificates();

  // The option controls as signing reads them.
  TFirmaOpciones Opciones() const;
  // Signs the PDF files among paths in place with the restored settings: 0 when every one
  // was signed, 1 when any failed, kSinCertificado when the certificate could not be loaded.
  // config.ini is not written afterwards.
  int LineaComandos(const std::vector<std::string>& rutas);

  // The signing actions: tag 0 every file listed, tag 1 the selected ones.
  void AcFirmaCarpetaExecute(int tag);
  void AcMoveBackExecute();
  void AcAdelanteExecute();
  void AcCarpetaAnteriorExecute();
  void AcSalirExecute();
  void btnAddCertClick();
  void sbSignCertFileClick();
  void ListViewColumnClick(int column);

  // The folder list shows folder and the tree selects it; recorded in the history.
  void IrACarpeta(const QString& carpeta);
  QString CarpetaActual() const;
  // Full paths of the files (not folders) the list shows, and of the selected ones, in list order.
  std::vector<std::string> RutasListadas() const;
  std::vector<std::string> RutasSeleccionadas() const;

  // Every row of the list (folders too) in list order, with its selection.
  std::vector<TElementoLista> ElementosLista() const;

  // Merges (through pdftk) the PDF files of the list into "destino.pdf" of its folder: every
  // one, or the selected ones.
  void AcUnirCarpetaExecute();
  void AcUnirSeleccionadosExecute();
  // Opens the extract and burst dialog for the one selected file.
  void AcSepararPDFExecute();

  // Runs an action that starts the external tool: one at a time, with the window's actions
  // disabled and the wait cursor while it runs; a failure is shown in the error box. The
  // action gets how the run is watched (events processed, cancelled when the window closes).
  void EjecutaHerramienta(const std::function<void(const TEjecucionPdftk&)>& accion) override;
  bool Ocupado() const override { return FOcupado; }
  // Stops the tool that runs (the action then ends without a message).
  void CancelaEjecucion() override { FCancelar = true; }
  // The program run for pdftk (empty: found beside the executable or in PATH).
  void SetProgramaPdftk(std::string programa) { FProgramaPdftk = std::move(programa); }
  IFirmaUI& FirmaUI() override { return *FUI; }

  // Saves a PNG of each page and of the split dialog into folder (created when needed);
  // false when one failed.
  bool GuardarCapturas(const QString& carpeta);

  // Who the actions ask and tell (the window's own boxes by default; not owned).
  void SetFirmaUI(IFirmaUI* ui) { FUI = ui != nullptr ? ui : &FUIVentana; }
  // The NSS database the store list opens ("sql:FOLDER"; empty: the user's own).
  void SetBaseDatosAlmacen(std::string base) { FBaseDatosAlmacen = std::move(base); }
  // Closing then ends without saving (the command-line road, the screenshots, the update).
  void SinGuardarAlCerrar() override { FGuardarAlCerrar = false; }

  // The update's view of the window: RutaConfig, LEstado and Barra.
  std::string RutaAjustes() const override { return RutaConfig(); }
  QString TextoEstado() const override;
  void MuestraEstado(const QString& texto) override;
  void MuestraProgreso(int hecho, int total) override;
  const std::vector<TEntradaAlmacen>& EntradasAlmacen() const { return FEntradas; }
  TsbxPDFSigner& Signer() { return *FSigner; }

  // ---- the persisted components, in the order of config.ini, and the fields of the window
  std::vector<QWidget*> ArrEdits;
  bool Descending = false;
  int32_t SortedColumn = 0;
  std::string dirTemp, dirpdf, fPdftkPath, comando, userParam, ownerParam;
  uint32_t ErrorNum = 0;

  // ---- components the other actions of the window use
  QTabWidget* PC = nullptr;
  QAction *AcMoveBack, *AcAdelante, *AcCarpetaAnterior, *AcUnirSeleccionados, *AcUnirCarpeta, *AcSepararPDF,
      *AcFirmarSeleccionado, *AcFirmaCarpeta, *AcSalir, *AcActualizar, *AcRegMenuContextual;
  QMenu *pm, *pmsign;
  QToolBar* TBInf;
  QTreeView* ShellTree;
  QTableView* ShellList;
  QLabel* LEstado;
  QProgressBar* Barra;
  QToolButton* SpeedButton1;
  QFileDialog* dlgOpen;
  QLineEdit *eOwnerPassword, *eUserPassword;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* CreaPaginaArchivos();
  QWidget* CreaPaginaFirma();
  QWidget* CreaPaginaProteccion();
  void MuestraError(const std::exception& e);
  void Historial(const QString& carpeta);
  void Unir(bool soloSeleccion);

  QFileSystemModel* FModeloArbol;
  QFileSystemModel* FModeloLista;
  std::vector<QString> FHistorial;
  int FPosHistorial = -1;

  std::unique_ptr<TIdioma> FIdioma;
  std::unique_ptr<TsbxPDFSigner> FSigner;
  TFirmaUIVentana FUIVentana;
  IFirmaUI* FUI = &FUIVentana;
  std::string FBaseDatosAlmacen;
  std::vector<TEntradaAlmacen> FEntradas;
  bool FMostrado = false;
  bool FGuardarAlCerrar = true;
  bool FOcupado = false, FCancelar = false, FCerrarPendiente = false;
  std::string FProgramaPdftk;
  QButtonGroup* FGrupoCertificado;
};

// The main window once it is created.
extern TFrPral* FrPral;

}  // namespace tessolde
