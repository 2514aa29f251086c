#pragma once
// The signing layer draws the widgets of the visible signatures it makes: the document
// writer only calls the builder installed for it, and refuses a visible widget when none
// is.

namespace tessolde {

// Installs the appearance library's widget builder unless a builder is installed already.
// Every signature handler of this layer calls it when it is made, so no user of the
// signer or the handlers has to. Cheap and safe to call from any thread, any number of
// times.
void EnsureWidgetAppearanceBuilder();

}  // namespace tessolde
