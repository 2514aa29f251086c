#pragma once
// The window tests' stand-ins for the user: a recorder of the actions' messages, and a
// driver of modal dialogs (a polling timer finds the dialog among the top-level windows
// while the code under test waits in its exec(), and runs the test's checks on it).

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "app/signing_actions.h"

namespace tessolde::testing {

// Records what an action says, each message marked by its kind ("?" question, "!" warning,
// "E" error, "i" information); questions get the answer set, and no password is given.
class TUIGrabada : public IFirmaUI {
 public:
  bool respuesta = true;
  std::vector<std::string> mensajes;
  bool Confirmar(const std::string& t) override {
    mensajes.push_back("?" + t);
    return respuesta;
  }
  void Aviso(const std::string& t) override { mensajes.push_back("!" + t); }
  void Error(const std::string& t) override { mensajes.push_back("E" + t); }
  void Informacion(const std::string& t) override { mensajes.push_back("i" + t); }
  bool PedirPassword(const std::string&, std::string& p) override {
    p.clear();
    return false;
  }
};

// Runs `accion` once on the first visible top-level T. The action must close the dialog.
template <class T>
void AlAparecer(std::function<void(T*)> accion) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, accion] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialogo = qobject_cast<T*>(w);
      if (dialogo != nullptr && dialogo->isVisible()) {
        timer->stop();
        timer->deleteLater();
        accion(dialogo);
        return;
      }
    }
  });
  timer->start();
}

}  // namespace tessolde::testing
