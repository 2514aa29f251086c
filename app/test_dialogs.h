#pragma once
// Drives modal dialogs from a test: a polling timer finds the dialog among the top-level
// windows while the code under test waits in its exec(), and runs the test's checks on it.

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace tessolde::testing {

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
