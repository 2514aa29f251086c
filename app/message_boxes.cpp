#include "app/message_boxes.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <vector>

#include "util/message_hook.h"

namespace tessolde {

namespace {

struct Boton {
  QMessageBox::StandardButton boton;
  int respuesta;
};

// The buttons of each button set, in the order the default-button value counts them.
std::vector<Boton> Botones(int flags) {
  using QB = QMessageBox;
  namespace A = MessageBoxAnswer;
  switch (flags & MessageBoxFlags::kButtonMask) {
    case MessageBoxFlags::kOkCancel:
      return {{QB::Ok, A::kOk}, {QB::Cancel, A::kCancel}};
    case MessageBoxFlags::kAbortRetryIgnore:
      return {{QB::Abort, A::kAbort}, {QB::Retry, A::kRetry}, {QB::Ignore, A::kIgnore}};
    case MessageBoxFlags::kYesNoCancel:
      return {{QB::Yes, A::kYes}, {QB::No, A::kNo}, {QB::Cancel, A::kCancel}};
    case MessageBoxFlags::kYesNo:
      return {{QB::Yes, A::kYes}, {QB::No, A::kNo}};
    case MessageBoxFlags::kRetryCancel:
      return {{QB::Retry, A::kRetry}, {QB::Cancel, A::kCancel}};
    case MessageBoxFlags::kCancelTryContinue:
      return {{QB::Cancel, A::kCancel}, {QB::Retry, A::kTryAgain}, {QB::Ignore, A::kContinue}};
    default:
      return {{QB::Ok, A::kOk}};
  }
}

QMessageBox::Icon Icono(int flags) {
  switch (flags & MessageBoxFlags::kIconMask) {
    case MessageBoxFlags::kIconStop:
      return QMessageBox::Critical;
    case MessageBoxFlags::kIconQuestion:
      return QMessageBox::Question;
    case MessageBoxFlags::kIconExclamation:
      return QMessageBox::Warning;
    case MessageBoxFlags::kIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

}  // namespace

int MuestraMessageBox(const std::u16string& texto, const std::u16string& titulo, int flags) {
  QMessageBox box(Icono(flags), QString::fromStdU16String(titulo), QString::fromStdU16String(texto),
                  QMessageBox::NoButton, QApplication::activeWindow());
  // Messages may carry file names and error texts: never read them as markup.
  box.setTextFormat(Qt::PlainText);
  const std::vector<Boton> botones = Botones(flags);
  for (const Boton& b : botones) box.addButton(b.boton);
  // A default past the last button falls back to the first, as the flags' owners do.
  const size_t porDefecto = static_cast<size_t>((flags & MessageBoxFlags::kDefaultMask) >> 8);
  box.setDefaultButton(botones[porDefecto < botones.size() ? porDefecto : 0].boton);
  box.exec();
  const QMessageBox::StandardButton elegido = box.standardButton(box.clickedButton());
  for (const Boton& b : botones) {
    if (b.boton == elegido) return b.respuesta;
  }
  return MessageBoxAnswer::kNone;
}

bool InstalaMessageBoxes(const std::u16string& idioma) {
  SetMessageBoxHook(MuestraMessageBox);
  if (idioma != u"ESP") return true;
  // Lives as long as the application, which keeps only a pointer to it.
  static QTranslator* traductor = nullptr;
  if (traductor != nullptr) return true;
  auto nuevo = std::make_unique<QTranslator>();
  if (!nuevo->load(QStringLiteral("qtbase_es"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return false;
  traductor = nuevo.release();
  QCoreApplication::installTranslator(traductor);
  return true;
}

}  // namespace tessolde
