/*
 * Passes questions and notices to one replaceable hook, translating them first when a language
 * object is present. Confirmacion and Warning look up the text, then Muestra adds the title and
 * calls the hook; only Confirmacion uses the answer.
 */
#include "util/message_hook.h"

#include <utility>

#include "util/idioma.h"

namespace tessolde {

namespace {

TMessageBoxHook& Hook() {
  // Built on first use, so a hook can be installed even while other static objects are being
  // initialised.
  static TMessageBoxHook hook;
  return hook;
}

// Runs the installed hook with the title every box of the program carries.
int Muestra(const std::u16string& texto, int flags) {
  const TMessageBoxHook& hook = Hook();
  if (!hook) return MessageBoxAnswer::kNone;
  const std::u16string titulo = u"Atención";
  return hook(texto, UtilIdioma != nullptr ? UtilIdioma->traduce(titulo) : titulo, flags);
}

}  // namespace

void SetMessageBoxHook(TMessageBoxHook hook) {
  Hook() = std::move(hook);
}

bool HasMessageBoxHook() {
  return static_cast<bool>(Hook());
}

namespace TUtilMessages {

int ConfirmacionFlags(int defaultButton) {
  // The values occupy separate bits, so adding works like combining: 4 | 32 is 36, and default
  // button 2 gives 36 + 256 = 292.
  int flags = MessageBoxFlags::kYesNo | MessageBoxFlags::kIconQuestion;
  switch (defaultButton) {
    case 2:
      flags += MessageBoxFlags::kDefaultButton2;
      break;
    case 3:
      flags += MessageBoxFlags::kDefaultButton3;
      break;
    case 4:
      flags += MessageBoxFlags::kDefaultButton4;
      break;
    default:
      break;
  }
  return flags;
}

bool Confirmacion(const std::u16string& text, int defaultButton) {
  const int flags = ConfirmacionFlags(defaultButton);
  std::u16string texto = text;
  if (UtilIdioma != nullptr && UtilIdioma->VerificaIdiomaMSG()) texto = UtilIdioma->BuscarDiccionarioMSG(texto);
  // With no hook the answer is kNone, which is not kYes, so the result is false.
  return Muestra(texto, flags) == MessageBoxAnswer::kYes;
}

void Warning(const std::u16string& text, int flags) {
  std::u16string texto = text;
  if (UtilIdioma != nullptr && UtilIdioma->VerificaIdiomaMSG()) texto = UtilIdioma->BuscarDiccionarioWRN(texto);
  Muestra(texto, flags);
}

}  // namespace TUtilMessages
}  // namespace tessolde
