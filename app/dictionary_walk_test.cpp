/*
 * Runs the caption walk on real Qt widgets and checks which texts change and which stay. Ventana
 * builds a window holding both translatable captions and ones that must be left alone, and the
 * fixture holds two engines, "ESP" and "EUS". The tests point the global UtilIdioma at one engine
 * before they build any widget, then pass the EUS engine to the function under test. That
 * separates the effect of the global from the effect of the argument. TearDown puts the global
 * back.
 */
#include "app/dictionary_walk.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "tests/support/test_support.h"
#include "util/idioma.h"

namespace tessolde {
namespace {

// A window with one widget of each kind the walk knows, and some it leaves alone.
struct Ventana {
  // Held by value, while the pointers below lead into its object tree. The form destroys those
  // objects with itself, so nothing here may delete them.
  QMainWindow form;
  QLabel* label;
  QTabWidget* tabs;
  QActionGroup* grupo;
  QPushButton* boton;
  QToolButton* conAccion;
  QToolButton* sinAccion;
  QCheckBox* check;
  QGroupBox* caja;
  QRadioButton* radio;
  QMenu* menuPrincipal;
  QAction* itemPrincipalPropio;
  QAction* itemPrincipalCompartido;
  QAction* itemSegundoNivel;
  QMenu* popup;
  QAction* itemPopup;
  QLineEdit* edit;
  QListWidget* lista;

  Ventana() {
    form.setWindowTitle(QStringLiteral("Clientes"));
    auto* centro = new QWidget(&form);
    auto* capa = new QVBoxLayout(centro);
    form.setCentralWidget(centro);
    label = new QLabel(QStringLiteral("&Salir:"), centro);
    tabs = new QTabWidget(centro);
    tabs->addTab(new QWidget, QStringLiteral("Clientes"));
    tabs->addTab(new QWidget, QStringLiteral("Otros"));
    grupo = new QActionGroup(&form);
    grupo->addAction(new QAction(QStringLiteral("Proveedores"), grupo));
    grupo->addAction(new QAction(QStringLiteral("&Salir"), grupo));
    boton = new QPushButton(QStringLiteral("Artículos"), centro);
    conAccion = new QToolButton(centro);
    // The action belongs to the form and to no menu or action group, so the walk has no road to it
    // and the button must keep "Salir".
    conAccion->setDefaultAction(new QAction(QStringLiteral("Salir"), &form));
    sinAccion = new QToolButton(centro);
    sinAccion->setText(QStringLiteral("Salir"));
    check = new QCheckBox(QStringLiteral("Clientes"), centro);
    caja = new QGroupBox(QStringLiteral("Proveedores"), centro);
    // A child of the group box, and therefore missing from the layout list below. The walk has to
    // reach it as a deeper descendant.
    radio = new QRadioButton(QStringLiteral("Artículos"), caja);
    edit = new QLineEdit(QStringLiteral("Salir"), centro);
    lista = new QListWidget(centro);
    lista->addItem(QStringLiteral("Salir"));
    for (QWidget* w :
         std::initializer_list<QWidget*>{label, tabs, boton, conAccion, sinAccion, check, caja, edit, lista}) {
      capa->addWidget(w);
    }

    menuPrincipal = form.menuBar()->addMenu(QStringLiteral("Clientes"));
    itemSegundoNivel = menuPrincipal->addAction(QStringLiteral("Salir"));
    // addAction with a text makes the bar the parent of the action, which marks it as the bar's
    // own. The next one is created on the form and merely shown in the bar, so TraduceMenu must
    // pass it by.
    itemPrincipalPropio = form.menuBar()->addAction(QStringLiteral("Salir"));
    itemPrincipalCompartido = new QAction(QStringLiteral("Proveedores"), &form);
    form.menuBar()->addAction(itemPrincipalCompartido);
    popup = new QMenu(&form);
    itemPopup = popup->addAction(QStringLiteral("Salir"));
  }
};

struct DictionaryWalk : ::testing::Test {
  // Declared before the engines because their initialisers take its path. Members are destroyed in
  // reverse order, so the folder also outlives them.
  testing::TempDir vacia;
  TIdioma esp{u"ESP", vacia.Path().string()};
  TIdioma eus{u"EUS", vacia.Path().string()};
  // Read while the fixture is built, before a test changes the global. TearDown has to restore it
  // because the engines die with the fixture and UtilIdioma would be left pointing at one of them.
  TIdioma* previo = UtilIdioma;
  void TearDown() override { UtilIdioma = previo; }
};

TEST_F(DictionaryWalk, FormTranslatesEachKindOfCaption) {
  UtilIdioma = &eus;
  Ventana v;
  DiccionarioFormlario(eus, &v.form);
  EXPECT_EQ(v.form.windowTitle(), QStringLiteral("Bezeroak"));
  // The lookup copes with decoration around the word: "&Salir:" loses its accelerator mark and
  // keeps its colon.
  EXPECT_EQ(v.label->text(), QStringLiteral("Irten:"));
  EXPECT_EQ(v.tabs->tabText(0), QStringLiteral("Bezeroak"));
  // A caption without a translation comes back as it was, not empty.
  EXPECT_EQ(v.tabs->tabText(1), QStringLiteral("Otros"));
  EXPECT_EQ(v.grupo->actions()[0]->text(), QStringLiteral("Hornitzaileak"));
  EXPECT_EQ(v.grupo->actions()[1]->text(), QStringLiteral("Irten"));
  EXPECT_EQ(v.boton->text(), QStringLiteral("Artikuluak"));
  EXPECT_EQ(v.sinAccion->text(), QStringLiteral("Irten"));
  EXPECT_EQ(v.check->text(), QStringLiteral("Bezeroak"));
  EXPECT_EQ(v.caja->title(), QStringLiteral("Hornitzaileak"));
  EXPECT_EQ(v.radio->text(), QStringLiteral("Artikuluak"));
  EXPECT_EQ(v.menuPrincipal->title(), QStringLiteral("Bezeroak"));
  EXPECT_EQ(v.itemPrincipalPropio->text(), QStringLiteral("Irten"));
  EXPECT_EQ(v.itemPopup->text(), QStringLiteral("Irten"));
  // Left alone: captions that come from an action, second-level menu items, other widgets.
  EXPECT_EQ(v.conAccion->text(), QStringLiteral("Salir"));
  EXPECT_EQ(v.itemPrincipalCompartido->text(), QStringLiteral("Proveedores"));
  EXPECT_EQ(v.itemSegundoNivel->text(), QStringLiteral("Salir"));
  EXPECT_EQ(v.edit->text(), QStringLiteral("Salir"));
  EXPECT_EQ(v.lista->item(0)->text(), QStringLiteral("Salir"));
}

// The EUS engine is still the one passed in. Changing UtilIdioma alone is enough to switch the
// walk off, which shows that VerificaIdioma looks at the global.
TEST_F(DictionaryWalk, SpanishProcessLeavesTheFormAlone) {
  UtilIdioma = &esp;
  Ventana v;
  DiccionarioFormlario(eus, &v.form);
  EXPECT_EQ(v.form.windowTitle(), QStringLiteral("Clientes"));
  EXPECT_EQ(v.label->text(), QStringLiteral("&Salir:"));
  EXPECT_EQ(v.boton->text(), QStringLiteral("Artículos"));
}

TEST_F(DictionaryWalk, OneComponentAtATime) {
  UtilIdioma = &eus;
  Ventana v;
  // A window, an edit and a list view have no caption of their own to translate.
  for (QObject* c : std::initializer_list<QObject*>{&v.form, v.edit, v.lista, nullptr}) DiccionarioComponentes(eus, c);
  EXPECT_EQ(v.form.windowTitle(), QStringLiteral("Clientes"));
  EXPECT_EQ(v.label->text(), QStringLiteral("&Salir:"));
  DiccionarioComponentes(eus, v.label);
  EXPECT_EQ(v.label->text(), QStringLiteral("Irten:"));
  // A submenu is translated only through its menu bar.
  DiccionarioComponentes(eus, v.menuPrincipal);
  EXPECT_EQ(v.itemSegundoNivel->text(), QStringLiteral("Salir"));
}

TEST_F(DictionaryWalk, GridHeaders) {
  UtilIdioma = &eus;
  QTableWidget tabla(1, 3);
  tabla.setHorizontalHeaderLabels(
      {QStringLiteral("Clientes"), QStringLiteral("F.Caducidad"), QStringLiteral("Salir.")});
  QStandardItemModel modelo(1, 2);
  QTableView sinTitulos;
  sinTitulos.setModel(&modelo);
  // The list mixes a table with text headers, a view whose model has none, and a null pointer,
  // which the single-grid form must step over.
  DiccionarioDBGrid(eus, QList<QAbstractItemView*>{&tabla, &sinTitulos, nullptr});
  EXPECT_EQ(tabla.horizontalHeaderItem(0)->text(), QStringLiteral("Bezeroak"));
  EXPECT_EQ(tabla.horizontalHeaderItem(1)->text(), QStringLiteral("F.Caducidad"));
  EXPECT_EQ(tabla.horizontalHeaderItem(2)->text(), QStringLiteral("Irten."));
  // Without header texts the model answers with the section number, 1 for column 0. The check is
  // that this number was not replaced by a looked-up text.
  EXPECT_EQ(modelo.headerData(0, Qt::Horizontal).toInt(), 1);

  // The list form asks VerificaIdioma, so with the global at ESP the header must stay as it is.
  UtilIdioma = &esp;
  QTableWidget otra(1, 1);
  otra.setHorizontalHeaderLabels({QStringLiteral("Clientes")});
  DiccionarioDBGrid(eus, QList<QAbstractItemView*>{&otra});
  EXPECT_EQ(otra.horizontalHeaderItem(0)->text(), QStringLiteral("Clientes"));
}

}  // namespace
}  // namespace tessolde
