#pragma once
// Translation of a window's captions through the translation engine (util/idioma.h): the kinds
// of widget that carry a caption of their own, menus, actions and table headers.

#include <QList>

class QAction;
class QActionGroup;
class QObject;
class QAbstractItemView;
class QWidget;

namespace tessolde {

class TIdioma;

// Translates the caption(s) of one object through BuscarDiccionario; the first kind that matches
// decides: a label's text; every tab text of a tab widget; the actions of an action group; a push
// button's text; a tool button's text when it has no default action; a check box's, a radio
// button's text; a group box's title; the first-level items of a menu bar or a popup menu that
// are the menu's own (an item whose action belongs to someone else is translated there). Any
// other object, a submenu among them, is left alone.
void DiccionarioComponentes(const TIdioma& idioma, QObject* componente);

// Every action's text := BuscarDiccionario of it, in order.
void DiccionarioActionList(const TIdioma& idioma, const QList<QAction*>& acciones);
void DiccionarioActionList(const TIdioma& idioma, QActionGroup* acciones);

// When VerificaIdioma: DiccionarioComponentes on every object the window holds, depth first in
// creation order; then the window title := traduce of it.
void DiccionarioFormlario(const TIdioma& idioma, QWidget* formulario);

// Every horizontal header caption of the view's model := BuscarDiccionario of it.
void DiccionarioDBGrid(const TIdioma& idioma, QAbstractItemView* grid);
// When VerificaIdioma: the single-grid form on each element, in order.
void DiccionarioDBGrid(const TIdioma& idioma, const QList<QAbstractItemView*>& grids);

}  // namespace tessolde
