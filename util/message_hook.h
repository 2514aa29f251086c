#pragma once
// Modal message boxes for the utility layer. util/ has no window system, so the boxes go
// through a hook the application installs (app/message_boxes.h); without one a box shows
// nothing and a question is answered No.

#include <functional>
#include <string>

namespace tessolde {

// Box flags as callers pass them: one button set, one icon and one default-button value added together.
namespace MessageBoxFlags {
inline constexpr int kOk = 0;
inline constexpr int kOkCancel = 1;
inline constexpr int kAbortRetryIgnore = 2;
inline constexpr int kYesNoCancel = 3;
inline constexpr int kYesNo = 4;
inline constexpr int kRetryCancel = 5;
inline constexpr int kCancelTryContinue = 6;
inline constexpr int kButtonMask = 0x0F;

inline constexpr int kIconStop = 16;
inline constexpr int kIconQuestion = 32;
inline constexpr int kIconExclamation = 48;
inline constexpr int kIconInformation = 64;
inline constexpr int kIconMask = 0xF0;

inline constexpr int kDefaultButton2 = 256;
inline constexpr int kDefaultButton3 = 512;
inline constexpr int kDefaultButton4 = 768;
inline constexpr int kDefaultMask = 0xF00;
}  // namespace MessageBoxFlags

// The answer a box returns: the button the user chose.
namespace MessageBoxAnswer {
inline constexpr int kNone = 0;
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;
inline constexpr int kAbort = 3;
inline constexpr int kRetry = 4;
inline constexpr int kIgnore = 5;
inline constexpr int kYes = 6;
inline constexpr int kNo = 7;
inline constexpr int kTryAgain = 10;
inline constexpr int kContinue = 11;
}  // namespace MessageBoxAnswer

// Shows one modal box and returns the answer (MessageBoxAnswer). Text and title arrive ready to show.
using TMessageBoxHook = std::function<int(const std::u16string& text, const std::u16string& title, int flags)>;

// Installs the hook every later box goes through; an empty function removes it.
void SetMessageBoxHook(TMessageBoxHook hook);
bool HasMessageBoxHook();

namespace TUtilMessages {

// The flags of the Yes/No question with the question icon; default-button number 2, 3 or 4 moves the
// default to that button, any other number leaves it on the first (Yes).
int ConfirmacionFlags(int defaultButton);

// Yes/No question; true only when the user answers Yes. A message key ("MSG_...") becomes its text.
bool Confirmacion(const std::u16string& text, int defaultButton);

// A notice with the caller's flags. A warning key ("WRN_...") becomes its text.
void Warning(const std::u16string& text, int flags);

}  // namespace TUtilMessages
}  // namespace tessolde
