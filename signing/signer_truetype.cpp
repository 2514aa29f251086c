#include "pdf/document/document.h"
#include "pdf/document/widget_props.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/indirect.h"
#include "signing/signer.h"
#include "signing/truetype_font.h"

namespace tessolde {

void CPDFSigner::AddConfiguredFont(TElPDFSignatureWidgetProps& widget, bool raiseVersion) {
  // An old document is raised to the version composite fonts are usual in. The header
  // changes only in a full rewrite; an update says it with the catalog's /Version.
  if (raiseVersion && FDocument->GetDocumentVersion() <= 120) {
    TElPDFDictionary* catalog = FDocument->GetDocumentCatalog();
    const std::u16string stated = catalog ? GetNameObjectFromDictionary(catalog, "Version", u"", false) : u"";
    if (stated.empty() || stated <= u"1.2") {
      FDocument->SetDocumentVersion(160);
      if (catalog) {
        catalog->AddName("Version", u"1.6", true);
        catalog->setRender(true);
        if (auto* holder = PDFCast<TElPDFIndirect>(catalog->Parent())) holder->XrefAdd();
      }
    }
  }
  AddTrueTypeFont(FFontDir, FFontName, widget);
  // The widget writes each character as its UTF-16 code unit, which the font maps.
  widget.SaveStringsInUnicodeEncoding = true;
}

}  // namespace tessolde
