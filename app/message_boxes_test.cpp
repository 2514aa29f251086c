/*
 * Drives real QMessageBox dialogs through the application's message functions and checks how each
 * box looked and what answer came back. A test first arms a callback with testing::AlAparecer and
 * then makes the call that opens the box; the callback records the box and presses a button, which
 * lets that call return before the expectations run. The fixture points the global UtilIdioma at
 * its own engine and installs the hook, then restores the pointer and clears the hook. main sets
 * up Qt once, around the whole test run.
 */
#include "app/message_boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "app/test_dialogs.h"
#include "tests/support/test_support.h"
#include "util/idioma.h"
#include "util/message_hook.h"

namespace tessolde {
namespace {

using QB = QMessageBox;

// conPadre starts as true, so a later EXPECT_FALSE can pass only if the callback ran and found no
// parent.
struct BoxSeen {
  std::vector<QB::StandardButton> botones;
  QB::Icon icono = QB::NoIcon;
  QB::StandardButton defecto = QB::NoButton;
  QString titulo, texto;
  Qt::TextFormat formato = Qt::AutoText;
  bool conPadre = true;
};

// Answers the next box with `pulsar` and records how it looked.
void Responde(QB::StandardButton pulsar, BoxSeen& visto) {
  // The callback keeps a reference to visto, so the caller's BoxSeen must still exist when the box
  // appears.
  testing::AlAparecer<QMessageBox>([pulsar, &visto](QMessageBox* box) {
    for (QAbstractButton* b : box->buttons()) visto.botones.push_back(box->standardButton(b));
    // The order of buttons() depends on the platform's layout, so both sides are sorted before
    // they are compared.
    std::sort(visto.botones.begin(), visto.botones.end());
    visto.icono = box->icon();
    visto.defecto = box->defaultButton() != nullptr ? box->standardButton(box->defaultButton()) : QB::NoButton;
    visto.titulo = box->windowTitle();
    visto.texto = box->text();
    visto.formato = box->textFormat();
    visto.conPadre = box->parentWidget() != nullptr;
    // Everything is read before the click, which closes the box. If the button is missing, the box
    // is rejected so that the test fails instead of waiting on an open dialog.
    QAbstractButton* b = box->button(pulsar);
    if (b != nullptr) {
      b->click();
    } else {
      ADD_FAILURE() << "no button " << pulsar;
      box->reject();
    }
  });
}

std::vector<QB::StandardButton> Ordenados(std::vector<QB::StandardButton> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The hook installed, the Spanish engine as the process's, for one test.
struct MessageBoxes : ::testing::Test {
  testing::TempDir vacia;
  // Needs vacia to be declared above it, since members are built in that order. No test here
  // writes a file into that folder.
  TIdioma esp{u"ESP", vacia.Path().string()};
  TIdioma* previo = UtilIdioma;
  void SetUp() override {
    ASSERT_TRUE(InstalaMessageBoxes(u"ESP"));
    UtilIdioma = &esp;
  }
  void TearDown() override {
    // Restored before esp is destroyed with the fixture, so the global does not point at a dead
    // engine.
    UtilIdioma = previo;
    SetMessageBoxHook(nullptr);
  }
};

TEST_F(MessageBoxes, ConfirmacionDefaultButtonAndAnswer) {
  struct Caso {
    int numero;
    QB::StandardButton defecto, pulsar;
    bool respuesta;
  };
  // The first two rows share a default but press different buttons: the answer follows the click,
  // not the default.
  const Caso casos[] = {
      {1, QB::Yes, QB::No, false},
      {1, QB::Yes, QB::Yes, true},
      {2, QB::No, QB::Yes, true},
      {3, QB::Yes, QB::No, false},  // no third button: the first stays the default
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.numero);
    BoxSeen visto;
    Responde(c.pulsar, visto);
    EXPECT_EQ(TUtilMessages::Confirmacion(u"MSG_CONTINUAR", c.numero), c.respuesta);
    EXPECT_EQ(visto.botones, Ordenados({QB::Yes, QB::No}));
    EXPECT_EQ(visto.defecto, c.defecto);
    EXPECT_EQ(visto.icono, QB::Question);
    EXPECT_EQ(visto.titulo, QStringLiteral("Atención"));
    EXPECT_EQ(visto.texto, QStringLiteral("¿Desea continuar con la operación?"));
    EXPECT_EQ(visto.formato, Qt::PlainText);
    EXPECT_FALSE(visto.conPadre);
  }
}

TEST_F(MessageBoxes, FlagsBecomeButtonsIconAndDefault) {
  struct Caso {
    int flags;
    std::vector<QB::StandardButton> botones;
    QB::Icon icono;
    QB::StandardButton defecto, pulsar;
    int respuesta;
  };
  // Each value adds up a button group, an icon and a default position. In 3 + 16 + 512 the third
  // of three buttons, Cancel, is the default; 1 + 64 + 768 asks for a position beyond its two
  // buttons, so the first, OK, is.
  const Caso casos[] = {
      {48, {QB::Ok}, QB::Warning, QB::Ok, QB::Ok, MessageBoxAnswer::kOk},
      {1 + 64 + 768, {QB::Ok, QB::Cancel}, QB::Information, QB::Ok, QB::Cancel, MessageBoxAnswer::kCancel},
      {3 + 16 + 512, {QB::Yes, QB::No, QB::Cancel}, QB::Critical, QB::Cancel, QB::Cancel, MessageBoxAnswer::kCancel},
      {2 + 256, {QB::Abort, QB::Retry, QB::Ignore}, QB::NoIcon, QB::Retry, QB::Ignore, MessageBoxAnswer::kIgnore},
      {5, {QB::Retry, QB::Cancel}, QB::NoIcon, QB::Retry, QB::Retry, MessageBoxAnswer::kRetry},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.flags);
    BoxSeen visto;
    Responde(c.pulsar, visto);
    EXPECT_EQ(MuestraMessageBox(u"<b>texto</b>", u"Título", c.flags), c.respuesta);
    EXPECT_EQ(visto.botones, Ordenados(c.botones));
    EXPECT_EQ(visto.icono, c.icono);
    EXPECT_EQ(visto.defecto, c.defecto);
    EXPECT_EQ(visto.texto, QStringLiteral("<b>texto</b>"));
    EXPECT_EQ(visto.titulo, QStringLiteral("Título"));
  }
}

TEST_F(MessageBoxes, WarningLooksUpWarningKeys) {
  BoxSeen visto;
  Responde(QB::Ok, visto);
  TUtilMessages::Warning(u"WRN_ERROR_INTERNO", 48);
  EXPECT_EQ(visto.texto, QStringLiteral("Error interno. Repita la operacion"));
  EXPECT_EQ(visto.botones, std::vector<QB::StandardButton>{QB::Ok});
  EXPECT_EQ(visto.icono, QB::Warning);
}

TEST_F(MessageBoxes, SpanishButtonTexts) {
  std::vector<QString> textos;
  testing::AlAparecer<QMessageBox>([&textos](QMessageBox* box) {
    // Qt marks a shortcut letter with '&' inside the text; it is removed so that only the words
    // are compared.
    for (QB::StandardButton b : {QB::Yes, QB::No, QB::Cancel}) textos.push_back(box->button(b)->text().remove(u'&'));
    box->button(QB::Cancel)->click();
  });
  // The flags must bring up Yes, No and Cancel, because the callback uses all three without a null
  // check.
  MuestraMessageBox(u"¿Seguro?", u"Atención", 3 + 32);
  EXPECT_EQ(textos, (std::vector<QString>{QStringLiteral("Sí"), QStringLiteral("No"), QStringLiteral("Cancelar")}));
}

}  // namespace
}  // namespace tessolde

// The offscreen platform warns about every window it sizes; the rest of Qt's messages pass.
static QtMessageHandler gManejadorQt = nullptr;
static void FiltraAvisosQt(QtMsgType tipo, const QMessageLogContext& ctx, const QString& msg) {
  if (msg.contains(QStringLiteral("does not support propagateSizeHints"))) return;
  if (gManejadorQt != nullptr) gManejadorQt(tipo, ctx, msg);
}

// Qt needs its application object before any widget, and a platform without a display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // A message that arrives before this assignment finds gManejadorQt null, hence the check in the
  // filter.
  gManejadorQt = qInstallMessageHandler(FiltraAvisosQt);
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already taken its own flags out of argv, so Qt sees only the rest.
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
