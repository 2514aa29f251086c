// The program: the main window, or with PDF paths on the command line, those files signed
// in place with the stored settings.
//
//   tessolde [--no-interactive] [--carpeta FOLDER] [--screenshot FOLDER] [--] [FILE.pdf ...]
//
// --no-interactive: nobody to ask (no display, CI): message boxes go to standard error and
// questions take their default; the window is never shown. --carpeta: the folder the file
// list starts in. --screenshot: saves a PNG of each page into FOLDER and ends.

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/main_window.h"
#include "app/message_boxes.h"
#include "util/message_hook.h"

namespace {

struct TArgumentos {
  bool interactivo = true;
  QString carpeta;
  QString capturas;
  std::vector<std::string> rutas;
  bool valido = true;
};

TArgumentos Lee(const QStringList& args) {
  TArgumentos a;
  bool soloRutas = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& s = args[i];
    if (!soloRutas && s == QLatin1String("--")) {
      soloRutas = true;
    } else if (!soloRutas && s == QLatin1String("--no-interactive")) {
      a.interactivo = false;
    } else if (!soloRutas && (s == QLatin1String("--carpeta") || s == QLatin1String("--screenshot"))) {
      if (i + 1 >= args.size()) {
        a.valido = false;
        break;
      }
      (s == QLatin1String("--carpeta") ? a.carpeta : a.capturas) = args[++i];
    } else if (!soloRutas && s.startsWith(QLatin1String("--"))) {
      a.valido = false;
    } else {
      a.rutas.push_back(s.toStdString());
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  // Nobody to show a window to: Qt must not look for a display it would fail to open.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") break;
    if (std::string(argv[i]) == "--no-interactive" && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tessolde"));
  const TArgumentos args = Lee(QApplication::arguments());
  if (!args.valido) {
    std::fprintf(
        stderr, "uso: tessolde [--no-interactive] [--carpeta CARPETA] [--screenshot CARPETA] [--] [FICHERO.pdf ...]\n");
    return 2;
  }

  tessolde::TFirmaUIConsola consola;
  if (args.interactivo) {
    tessolde::InstalaMessageBoxes(u"ESP");
  } else {
    tessolde::SetMessageBoxHook([](const std::u16string& texto, const std::u16string&, int) {
      std::fprintf(stderr, "tessolde: %s\n", QString::fromStdU16String(texto).toLocal8Bit().constData());
      return tessolde::MessageBoxAnswer::kYes;  // the default button of every question asked
    });
  }

  // The window cannot be made without its dictionaries: the reason is shown and the program
  // does not start.
  std::unique_ptr<tessolde::TFrPral> creada;
  try {
    creada = std::make_unique<tessolde::TFrPral>();
  } catch (const std::exception& e) {
    tessolde::TUtilMessages::Warning(u"No se puede iniciar Tessolde: " + QString::fromUtf8(e.what()).toStdU16String(),
                                     tessolde::MessageBoxFlags::kIconStop);
    return 1;
  }
  tessolde::TFrPral& ventana = *creada;
  if (!args.interactivo) ventana.SetFirmaUI(&consola);
  if (!args.carpeta.isEmpty()) ventana.IrACarpeta(args.carpeta);

  if (!args.capturas.isEmpty()) {
    ventana.SinGuardarAlCerrar();
    ventana.show();
    return ventana.GuardarCapturas(args.capturas) ? 0 : 1;
  }
  if (!args.interactivo) {
    ventana.FormShow();
    if (args.rutas.empty()) {
      std::fprintf(stderr, "tessolde: no se ha indicado ningún fichero PDF que firmar\n");
      return 2;
    }
    const int r = ventana.LineaComandos(args.rutas);
    return r == tessolde::TFrPral::kSinCertificado ? 1 : r;
  }

  ventana.show();
  if (!args.rutas.empty()) {
    // Once the window is up: sign and end; without a certificate the window stays open.
    QTimer::singleShot(0, &ventana, [&ventana, &args] {
      const int r = ventana.LineaComandos(args.rutas);
      if (r != tessolde::TFrPral::kSinCertificado) QApplication::exit(r);
    });
  }
  return QApplication::exec();
}
