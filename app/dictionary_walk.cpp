/*
 * Replaces the captions of widgets, actions and table headers, in place, with what a TIdioma
 * returns for their present text. The walk over a window gathers its descendants with findChildren
 * and gives them one by one to the per-object function, which settles the kind by qobject_cast and
 * looks the text up through Busca. The present caption is itself the lookup key and no copy of the
 * former text is kept. The window form and the grid-list form ask VerificaIdioma first; the
 * single-object, action-list and single-grid forms translate without asking.
 */
#include "app/dictionary_walk.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include "util/idioma.h"

namespace tessolde {

namespace {

QString Busca(const TIdioma& idioma, const QString& texto) {
  return QString::fromStdU16String(idioma.BuscarDiccionario(texto.toStdU16String()));
}

// A menu's own items: made by the menu (QMenu::addAction(text)) or a submenu's title. Shared
// actions are translated with whoever owns them.
void TraduceMenu(const TIdioma& idioma, QWidget* menu) {
  for (QAction* accion : menu->actions()) {
    if (accion->isSeparator()) continue;
    // The second test is for submenu titles: the title action of a submenu is a child of the
    // submenu, not of this menu. For addMenu("Clientes") on a menu bar, the action's parent is the
    // new QMenu, and it is that QMenu whose parent is the bar.
    if (accion->parent() == menu || (accion->menu() != nullptr && accion->menu()->parent() == menu)) {
      accion->setText(Busca(idioma, accion->text()));
    }
  }
}

bool EsSubmenu(const QMenu* menu) {
  const QWidget* padre = menu->parentWidget();
  // A popup made on a window has the window as its parent and gives false. So does a menu without
  // a parent, because qobject_cast of a null pointer is null.
  return qobject_cast<const QMenu*>(padre) != nullptr || qobject_cast<const QMenuBar*>(padre) != nullptr;
}

}  // namespace

void DiccionarioComponentes(const TIdioma& idioma, QObject* c) {
  if (c == nullptr) return;
  if (auto* label = qobject_cast<QLabel*>(c)) {
    label->setText(Busca(idioma, label->text()));
  } else if (auto* tabs = qobject_cast<QTabWidget*>(c)) {
    for (int i = 0; i < tabs->count(); ++i) tabs->setTabText(i, Busca(idioma, tabs->tabText(i)));
  } else if (auto* g = qobject_cast<QActionGroup*>(c)) {
    DiccionarioActionList(idioma, g);
  } else if (auto* push = qobject_cast<QPushButton*>(c)) {
    push->setText(Busca(idioma, push->text()));
  } else if (auto* tool = qobject_cast<QToolButton*>(c)) {
    // A default action supplies the button's text and writes it again when the action changes, so
    // a text set here would not last.
    if (tool->defaultAction() == nullptr) tool->setText(Busca(idioma, tool->text()));
  } else if (auto* check = qobject_cast<QCheckBox*>(c)) {
    check->setText(Busca(idioma, check->text()));
  } else if (auto* group = qobject_cast<QGroupBox*>(c)) {
    group->setTitle(Busca(idioma, group->title()));
  } else if (auto* radio = qobject_cast<QRadioButton*>(c)) {
    radio->setText(Busca(idioma, radio->text()));
  } else if (auto* bar = qobject_cast<QMenuBar*>(c)) {
    TraduceMenu(idioma, bar);
  } else if (auto* menu = qobject_cast<QMenu*>(c)) {
    if (!EsSubmenu(menu)) TraduceMenu(idioma, menu);
  }
}

void DiccionarioActionList(const TIdioma& idioma, const QList<QAction*>& acciones) {
  for (QAction* a : acciones) {
    if (a != nullptr) a->setText(Busca(idioma, a->text()));
  }
}

void DiccionarioActionList(const TIdioma& idioma, QActionGroup* acciones) {
  if (acciones != nullptr) DiccionarioActionList(idioma, acciones->actions());
}

void DiccionarioFormlario(const TIdioma& idioma, QWidget* formulario) {
  if (formulario == nullptr || !idioma.VerificaIdioma()) return;
  // findChildren leaves out the form itself, so the window title has to be handled apart, and it
  // goes through traduce instead of BuscarDiccionario.
  for (QObject* c : formulario->findChildren<QObject*>()) DiccionarioComponentes(idioma, c);
  formulario->setWindowTitle(QString::fromStdU16String(idioma.traduce(formulario->windowTitle().toStdU16String())));
}

void DiccionarioDBGrid(const TIdioma& idioma, QAbstractItemView* grid) {
  QAbstractItemModel* modelo = grid != nullptr ? grid->model() : nullptr;
  if (modelo == nullptr) return;
  for (int col = 0; col < modelo->columnCount(); ++col) {
    const QVariant titulo = modelo->headerData(col, Qt::Horizontal, Qt::DisplayRole);
    // Only text captions; a model without headers reports section numbers.
    if (titulo.typeId() != QMetaType::QString) continue;
    modelo->setHeaderData(col, Qt::Horizontal, Busca(idioma, titulo.toString()), Qt::DisplayRole);
  }
}

void DiccionarioDBGrid(const TIdioma& idioma, const QList<QAbstractItemView*>& grids) {
  if (!idioma.VerificaIdioma()) return;
  for (QAbstractItemView* g : grids) DiccionarioDBGrid(idioma, g);
}

}  // namespace tessolde
