/*
 * Rewrites the selection of a text box as HTML source. The inserters follow one path: Seleccion
 * reads the selected text and throws for other widgets, Pregunta gathers values where needed, and
 * CambiaSeleccion writes the finished string. Because the read comes first, a wrong widget fails
 * before a dialog opens, and the write can ignore that case.
 */
#include "app/memo_helpers.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <optional>

#include "platform/errors.h"
#include "util/message_hook.h"

namespace tessolde::TUtilCadena {

namespace {

[[noreturn]] void NoEsCajaTexto(const char* operacion) {
  throw EElException(std::string(operacion) + ": the widget is not a text box");
}

QString TextoCursor(const QTextCursor& cursor) {
  // A cursor reports line breaks as paragraph separators.
  QString texto = cursor.selectedText();
  // Both separators become '\n', which insertText later turns into paragraph breaks, so a soft
  // line break comes back as a new paragraph.
  texto.replace(QChar::ParagraphSeparator, u'\n');
  texto.replace(QChar::LineSeparator, u'\n');
  return texto;
}

// A null memo fails all three casts and throws as well.
QString Seleccion(QWidget* memo, const char* operacion) {
  if (auto* e = qobject_cast<QTextEdit*>(memo)) return TextoCursor(e->textCursor());
  if (auto* e = qobject_cast<QPlainTextEdit*>(memo)) return TextoCursor(e->textCursor());
  if (auto* e = qobject_cast<QLineEdit*>(memo)) return e->selectedText();
  NoEsCajaTexto(operacion);
}

// Replaces the selection (or inserts at the caret) as plain text.
void CambiaSeleccion(QWidget* memo, const QString& texto) {
  if (auto* rich = qobject_cast<QTextEdit*>(memo)) {
    QTextCursor c = rich->textCursor();
    c.insertText(texto);
    // textCursor() gives a copy; setting it back moves the visible caret past the inserted text.
    rich->setTextCursor(c);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(memo)) {
    QTextCursor c = plain->textCursor();
    c.insertText(texto);
    plain->setTextCursor(c);
  } else if (auto* line = qobject_cast<QLineEdit*>(memo)) {
    line->insert(texto);
  }
}

std::optional<QString> Pregunta(QWidget* memo, const QString& titulo, const QString& texto, const QString& defecto) {
  bool ok = false;
  QString valor = QInputDialog::getText(memo, titulo, texto, QLineEdit::Normal, defecto, &ok);
  // A cancelled box yields an empty string too; only ok tells it from an accepted empty answer.
  if (!ok) return std::nullopt;
  return valor;
}

}  // namespace

void InsertaTagInMemo(QWidget* memo, const QString& tag) {
  const QString seleccion = Seleccion(memo, "InsertaTagInMemo");
  // Both values go in with one arg call, so a "%1" inside the selection stays literal. The
  // selection is not escaped, which lets existing tags nest.
  CambiaSeleccion(memo, QStringLiteral("<%1>%2</%1>").arg(tag, seleccion));
}

void InsertaHipervinculoInMemo(QWidget* memo) {
  const QString titulo = QStringLiteral("Davadorezorer");
  const std::optional<QString> texto = Pregunta(memo, titulo, QStringLiteral("Introduzca el texto a mostrar:"),
                                                Seleccion(memo, "InsertaHipervinculoInMemo"));
  if (!texto) return;
  const std::optional<QString> ruta =
      Pregunta(memo, titulo, QStringLiteral("Introduzca la ruta:"), QStringLiteral("http://"));
  if (!ruta) return;
  // Escaping the quotes keeps the address inside href="...".
  CambiaSeleccion(memo, QStringLiteral("<a href=\"%1\">%2</a>").arg(ruta->toHtmlEscaped(), texto->toHtmlEscaped()));
}

void InsertaListaInMemo(QWidget* memo) {
  // With nothing selected, the confirmation is skipped.
  if (!Seleccion(memo, "InsertaListaInMemo").isEmpty() &&
      !TUtilMessages::Confirmacion(u"Este proceso borra el texto seleccionado. Desea continuar?", 1)) {
    return;
  }
  const std::optional<QString> respuesta =
      Pregunta(memo, QStringLiteral("DorlainTrasnp"), QStringLiteral("Inserta el número de lineas de la lista"),
               QStringLiteral("1"));
  if (!respuesta) return;
  bool esNumero = false;
  // Surrounding spaces are accepted; text that overflows int clears esNumero.
  const int lineas = respuesta->trimmed().toInt(&esNumero);
  if (!esNumero || lineas > kMaxLineasLista) throw EElException("Revise el valor de número de líneas insertadas");
  QString lista = QStringLiteral("<ul>");
  for (int i = 0; i < lineas; ++i) lista += QStringLiteral("<li>..</li>\n");
  lista += QStringLiteral("</ul>");
  CambiaSeleccion(memo, lista);
}

void copiaPortapapeles(const QString& texto) {
  QGuiApplication::clipboard()->setText(texto);
}

}  // namespace tessolde::TUtilCadena
