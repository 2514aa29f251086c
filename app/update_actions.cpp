#include "app/update_actions.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/signing_actions.h"
#include "platform/crypto.h"
#include "util/desktop_entry.h"
#include "util/file_utils.h"
#include "util/ini_file.h"
#include "util/update.h"
#include "util/version_manifest.h"

namespace tessolde {
namespace {

std::string Ejecutable() {
  return QCoreApplication::applicationFilePath().toStdString();
}

// Shows "Descargando actualización" and puts the label's text back on every way out.
class TEstadoDescarga {
 public:
  explicit TEstadoDescarga(IVentanaActualizacion& ventana) : FVentana(ventana), FTexto(ventana.TextoEstado()) {
    FVentana.MuestraEstado(QStringLiteral("Descargando actualización"));
  }
  ~TEstadoDescarga() { FVentana.MuestraEstado(FTexto); }
  TEstadoDescarga(const TEstadoDescarga&) = delete;
  TEstadoDescarga& operator=(const TEstadoDescarga&) = delete;

 private:
  IVentanaActualizacion& FVentana;
  QString FTexto;
};

// The account password lives as long as the download and is wiped after it.
class TClave {
 public:
  TClave() = default;
  ~TClave() { WipeSecret(FTexto); }
  TClave(const TClave&) = delete;
  TClave& operator=(const TClave&) = delete;
  std::string& Texto() { return FTexto; }

 private:
  std::string FTexto;
};

}  // namespace

void AcRegMenuContextualExecute(IFirmaUI& ui) {
  try {
    registrarApliacionMenuContextual("Corvell", "Firmar PDF", Ejecutable());
  } catch (const std::exception& e) {
    ui.Error(e.what());
  }
}

void AcActualizarExecute(IVentanaActualizacion& ventana, IFirmaUI& ui, const std::function<void()>& terminar) {
  try {
    const TAjustesActualizacion ajustes = TAjustesActualizacion::Leer(TIniFile::Load(ventana.RutaAjustes()));
    // Nothing is asked for an update that cannot run.
    ajustes.Comprueba();
    TClave clave;
    if (!ui.PedirPassword("Contraseña del servidor de actualizaciones", clave.Texto())) return;
    {
      const TEstadoDescarga estado(ventana);
      // In KiB, so that a large download fits the bar's range.
      TUtilFicheros::Actualizar(ajustes, clave.Texto(), [&ventana](int64_t hecho, int64_t total) {
        ventana.MuestraProgreso(static_cast<int>(std::min<int64_t>(hecho / 1024, INT32_MAX)),
                                static_cast<int>(std::min<int64_t>(total / 1024, INT32_MAX)));
      });
    }
    ventana.SinGuardarAlCerrar();
    terminar();
  } catch (const std::exception& e) {
    ui.Error(e.what());
  }
}

void SpeedButton1Click(IFirmaUI& ui) {
  try {
    GuardarVersionXml(Ejecutable(), TUtilFicheros::DataDir());
  } catch (const std::exception& e) {
    ui.Error(e.what());
  }
}

}  // namespace tessolde
