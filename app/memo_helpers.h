#pragma once
// Simple HTML inserts into the selection of a text box (QTextEdit, QPlainTextEdit or QLineEdit),
// and the clipboard. Another kind of widget is an EElException.

#include <QString>

class QWidget;

namespace tessolde::TUtilCadena {

// The most list items InsertaListaInMemo builds; a larger count is refused like a non-number.
inline constexpr int kMaxLineasLista = 1000;

// The selection becomes "<tag>selection</tag>".
void InsertaTagInMemo(QWidget* memo, const QString& tag);

// Asks for the text to show (the selection by default) and the address ("http://" by default)
// and makes the selection a link to it; both are HTML-escaped. Cancelling either question
// changes nothing.
void InsertaHipervinculoInMemo(QWidget* memo);

// Asks for a number of lines and makes the selection a "<ul>" list with that many "<li>..</li>"
// items, one per line (none for 0 or less). A selection is replaced only after the user agrees;
// cancelling a question changes nothing. A count that is not an integer, or above
// kMaxLineasLista, is an EElException "Revise el valor de número de líneas insertadas".
void InsertaListaInMemo(QWidget* memo);

// Puts the text on the clipboard.
void copiaPortapapeles(const QString& texto);

}  // namespace tessolde::TUtilCadena
