/*
 * Binds the appearance library's signature drawing to the document library through one function
 * pointer.
 */
#include "signing/appearance.h"

#include "pdf/appearance/widget_appearance.h"
#include "pdf/document/document.h"

namespace tessolde {

void EnsureWidgetAppearanceBuilder() {
  InstallWidgetAppearanceBuilderIfNone(&BuildSignatureWidgetAppearance);
}

}  // namespace tessolde
