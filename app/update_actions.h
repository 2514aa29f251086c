#pragma once
// The window's small services: the desktop entry that offers the program for PDF files,
// the update (download, check and start of the updater, then the end of the program) and
// the version manifest. The work itself is in util/ (desktop_entry, update,
// version_manifest); here it meets the window's status label, progress bar and boxes.

#include <QString>
#include <functional>
#include <string>

namespace tessolde {

class IFirmaUI;

// The window as the update sees it (the main window is one): where the settings are, the
// status label, the progress bar and how it closes.
class IVentanaActualizacion {
 public:
  virtual ~IVentanaActualizacion() = default;
  // config.ini, which holds the update's settings.
  virtual std::string RutaAjustes() const = 0;
  // The status label's text, and a new text shown at once.
  virtual QString TextoEstado() const = 0;
  virtual void MuestraEstado(const QString& texto) = 0;
  // The progress bar at hecho of total, shown at once.
  virtual void MuestraProgreso(int hecho, int total) = 0;
  // Closing then ends without writing config.ini.
  virtual void SinGuardarAlCerrar() = 0;
};

// "Reg.Menu Contextual": the desktop entry "Corvell", "Firmar PDF", for this executable.
// A failure is shown in the error box.
void AcRegMenuContextualExecute(IFirmaUI& ui);

// "Actualizar": asks for the update account's password (masked, never kept), downloads the
// updater with the bar showing the progress in KiB, checks it and starts it; then terminar
// ends the program without writing config.ini. The status label shows "Descargando
// actualización" meanwhile and gets its text back whatever happens. Failures are shown in
// the error box and the program goes on.
void AcActualizarExecute(IVentanaActualizacion& ventana, IFirmaUI& ui, const std::function<void()>& terminar);

// The status panel's small button: writes version.xml into the program's data folder.
void SpeedButton1Click(IFirmaUI& ui);

}  // namespace tessolde
