#pragma once
// The application's message boxes: the hook through which the utility layer's Confirmacion and
// Warning reach the screen, as QMessageBox.

#include <string>

namespace tessolde {

// Shows one modal QMessageBox for the box flags (buttons, icon, default button) and returns the
// answer code of the button chosen (MessageBoxAnswer in util/message_hook.h). The box has the
// active window as parent, or none when no window is active; the text is shown as plain text.
int MuestraMessageBox(const std::u16string& texto, const std::u16string& titulo, int flags);

// Installs MuestraMessageBox as the utility layer's hook. With the language "ESP" it also loads
// Qt's Spanish texts (qtbase_es.qm), so the standard buttons read "Sí", "No", "Cancelar"; it
// returns false only when those texts could not be loaded. Needs the QApplication to exist.
bool InstalaMessageBoxes(const std::u16string& idioma);

}  // namespace tessolde
