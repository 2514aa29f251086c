/*
 * Runs the memo helpers on real widgets and compares the resulting text, the dialogs shown and the
 * exceptions. The dialogs are modal and block the helper, so each test registers its answer before
 * making the call. Where a second dialog follows, its answer is registered from inside the
 * callback of the first. Crea builds the widget with a known selection, Contesta answers an input
 * box and records what it displayed, and Texto reads the outcome.
 */
#include "app/memo_helpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <functional>
#include <memory>
#include <optional>

#include "app/message_boxes.h"
#include "app/test_dialogs.h"
#include "platform/errors.h"
#include "util/message_hook.h"

namespace tessolde {
namespace {

// A text box of the kind named, holding `texto` with [desde, desde + largo) selected.
std::unique_ptr<QWidget> Crea(const char* tipo, const QString& texto, int desde, int largo) {
  // Generic because QTextEdit and QPlainTextEdit offer the same cursor calls without sharing a
  // text base class. The first setPosition drops the old anchor and the second moves only the
  // caret: 5 and 5 on "hola mundo" select "mundo", while a largo of 0 leaves a bare caret.
  auto selecciona = [&](auto* e) {
    QTextCursor c = e->textCursor();
    c.setPosition(desde);
    c.setPosition(desde + largo, QTextCursor::KeepAnchor);
    e->setTextCursor(c);
  };
  if (QString(tipo) == "QTextEdit") {
    auto e = std::make_unique<QTextEdit>();
    e->setPlainText(texto);
    selecciona(e.get());
    return e;
  }
  if (QString(tipo) == "QPlainTextEdit") {
    auto e = std::make_unique<QPlainTextEdit>();
    e->setPlainText(texto);
    selecciona(e.get());
    return e;
  }
  // Every other name ends up here, so a misspelt tipo silently tests a QLineEdit.
  auto e = std::make_unique<QLineEdit>();
  e->setText(texto);
  e->setSelection(desde, largo);
  return e;
}

// Reads plain text rather than HTML, so inserted tags are compared as the characters they are.
// Expects a widget made by Crea.
QString Texto(QWidget* w) {
  if (auto* e = qobject_cast<QTextEdit*>(w)) return e->toPlainText();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w)) return e->toPlainText();
  return qobject_cast<QLineEdit*>(w)->text();
}

// These strings must match the names Crea compares against.
const char* const kTipos[] = {"QTextEdit", "QPlainTextEdit", "QLineEdit"};

// What an input box displayed. It stays empty if the box never appeared, which the selection test
// relies on.
struct Pregunta {
  QString titulo, etiqueta, defecto;
};

// Answers the next input box with `respuesta` (nullopt: cancel) and records it.
void Contesta(std::optional<QString> respuesta, Pregunta& vista, std::function<void()> despues = {}) {
  // The answer is copied, but vista is held by reference and must outlive the dialog.
  testing::AlAparecer<QInputDialog>([respuesta, &vista, despues](QInputDialog* d) {
    // Read before setTextValue, which would overwrite the default being recorded.
    vista = {d->windowTitle(), d->labelText(), d->textValue()};
    if (respuesta) {
      d->setTextValue(*respuesta);
      d->accept();
    } else {
      d->reject();
    }
    // Runs once this box has its answer, so a Contesta made here serves the next box.
    if (despues) despues();
  });
}

TEST(MemoHelpers, TagWrapsTheSelection) {
  for (const char* tipo : kTipos) {
    SCOPED_TRACE(tipo);
    auto memo = Crea(tipo, QStringLiteral("hola mundo"), 5, 5);
    TUtilCadena::InsertaTagInMemo(memo.get(), QStringLiteral("b"));
    EXPECT_EQ(Texto(memo.get()), QStringLiteral("hola <b>mundo</b>"));
    // An empty selection still gets the pair of tags, placed at the caret between "a" and "b".
    auto vacio = Crea(tipo, QStringLiteral("ab"), 1, 0);
    TUtilCadena::InsertaTagInMemo(vacio.get(), QStringLiteral("i"));
    EXPECT_EQ(Texto(vacio.get()), QStringLiteral("a<i></i>b"));
  }
  // A QLabel is a QWidget but none of the three text boxes, so the helper must throw.
  QLabel etiqueta;
  EXPECT_THROW(TUtilCadena::InsertaTagInMemo(&etiqueta, QStringLiteral("b")), EElException);
}

TEST(MemoHelpers, LinkAsksTextAndAddressAndEscapesBoth) {
  for (const char* tipo : kTipos) {
    SCOPED_TRACE(tipo);
    auto memo = Crea(tipo, QStringLiteral("ver sitio"), 4, 5);
    Pregunta primera, segunda;
    // The answers contain &, <, > and double quotes, so a missed escape in either the text or the
    // address changes the expected link.
    Contesta(QStringLiteral("A&B <x>"), primera,
             [&segunda] { Contesta(QStringLiteral("http://e.com/?a=1&b=\"2\""), segunda); });
    TUtilCadena::InsertaHipervinculoInMemo(memo.get());
    EXPECT_EQ(primera.titulo, QStringLiteral("Davadorezorer"));
    EXPECT_EQ(primera.etiqueta, QStringLiteral("Introduzca el texto a mostrar:"));
    EXPECT_EQ(primera.defecto, QStringLiteral("sitio"));
    EXPECT_EQ(segunda.titulo, QStringLiteral("Davadorezorer"));
    EXPECT_EQ(segunda.etiqueta, QStringLiteral("Introduzca la ruta:"));
    EXPECT_EQ(segunda.defecto, QStringLiteral("http://"));
    EXPECT_EQ(Texto(memo.get()),
              QStringLiteral("ver <a href=\"http://e.com/?a=1&amp;b=&quot;2&quot;\">A&amp;B &lt;x&gt;</a>"));
  }
  // Cancelling either question leaves the text alone.
  for (bool enLaSegunda : {false, true}) {
    // One kind of widget is enough, since a cancelled question returns before the code that
    // differs by kind.
    auto memo = Crea("QPlainTextEdit", QStringLiteral("ver sitio"), 4, 5);
    Pregunta primera, segunda;
    if (enLaSegunda) {
      Contesta(QStringLiteral("x"), primera, [&segunda] { Contesta(std::nullopt, segunda); });
    } else {
      Contesta(std::nullopt, primera);
    }
    TUtilCadena::InsertaHipervinculoInMemo(memo.get());
    EXPECT_EQ(Texto(memo.get()), QStringLiteral("ver sitio")) << enLaSegunda;
  }
}

// Builds the expected list separately from the helper; Lista(0) is "<ul></ul>".
QString Lista(int n) {
  QString s = QStringLiteral("<ul>");
  for (int i = 0; i < n; ++i) s += QStringLiteral("<li>..</li>\n");
  return s + QStringLiteral("</ul>");
}

TEST(MemoHelpers, ListOfTheCountAsked) {
  struct Caso {
    QString respuesta;
    std::optional<int> lineas;  // nullopt: refused
  };
  // Covers both sides of the limit (1000 and 1001), spaces that get trimmed, and counts of 0 or
  // less, which give an empty list. The last entry is a whole number too large for int, so it is
  // refused like "abc".
  const Caso casos[] = {
      {QStringLiteral("3"), 3},
      {QStringLiteral(" 2 "), 2},
      {QStringLiteral("0"), 0},
      {QStringLiteral("-4"), 0},
      {QStringLiteral("1000"), 1000},
      {QStringLiteral("1001"), std::nullopt},
      {QStringLiteral("abc"), std::nullopt},
      {QStringLiteral(""), std::nullopt},
      {QStringLiteral("2.5"), std::nullopt},
      {QStringLiteral("99999999999"), std::nullopt},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.respuesta.toStdString());
    // Only a caret and no selection, so the count is the first and only question.
    auto memo = Crea("QPlainTextEdit", QStringLiteral("ab"), 1, 0);
    Pregunta vista;
    Contesta(c.respuesta, vista);
    if (c.lineas) {
      TUtilCadena::InsertaListaInMemo(memo.get());
      EXPECT_EQ(Texto(memo.get()), QStringLiteral("a") + Lista(*c.lineas) + QStringLiteral("b"));
    } else {
      // A try block instead of EXPECT_THROW, because the message is checked too.
      try {
        TUtilCadena::InsertaListaInMemo(memo.get());
        ADD_FAILURE() << "accepted";
      } catch (const EElException& e) {
        EXPECT_STREQ(e.what(), "Revise el valor de número de líneas insertadas");
      }
      // The refusal comes before any write, so the text is intact.
      EXPECT_EQ(Texto(memo.get()), QStringLiteral("ab"));
    }
    EXPECT_EQ(vista.titulo, QStringLiteral("DorlainTrasnp"));
    EXPECT_EQ(vista.etiqueta, QStringLiteral("Inserta el número de lineas de la lista"));
    EXPECT_EQ(vista.defecto, QStringLiteral("1"));
  }
}

TEST(MemoHelpers, ListOverASelectionAsksFirst) {
  // The confirmation reaches the screen as a QMessageBox only through this hook. The result is
  // also false when Qt's Spanish texts fail to load, and the test then stops here.
  ASSERT_TRUE(InstalaMessageBoxes(u"ESP"));
  for (bool si : {false, true}) {
    SCOPED_TRACE(si);
    // Selects "borrar", leaving a space on each side that must survive the replacement.
    auto memo = Crea("QTextEdit", QStringLiteral("a borrar b"), 2, 6);
    QString pregunta;
    QMessageBox::StandardButton defecto = QMessageBox::NoButton;
    Pregunta vista;
    testing::AlAparecer<QMessageBox>([&, si](QMessageBox* box) {
      pregunta = box->text();
      defecto = box->standardButton(box->defaultButton());
      // Registered before the click, because clicking Yes closes this box and the count question
      // follows. After No there is no such question, so nothing is registered.
      if (si) Contesta(QStringLiteral("2"), vista);
      box->button(si ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    TUtilCadena::InsertaListaInMemo(memo.get());
    EXPECT_EQ(pregunta, QStringLiteral("Este proceso borra el texto seleccionado. Desea continuar?"));
    EXPECT_EQ(defecto, QMessageBox::Yes);
    EXPECT_EQ(Texto(memo.get()),
              si ? QStringLiteral("a ") + Lista(2) + QStringLiteral(" b") : QStringLiteral("a borrar b"));
    // Answering No ends before the count is asked.
    EXPECT_EQ(vista.titulo.isEmpty(), !si);
  }
  // The hook is shared by the whole process, so it is cleared for the tests that run later.
  SetMessageBoxHook(nullptr);
}

TEST(MemoHelpers, ClipboardGetsTheText) {
  TUtilCadena::copiaPortapapeles(QStringLiteral("copiado ñ"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copiado ñ"));
}

}  // namespace
}  // namespace tessolde
