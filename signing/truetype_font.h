#pragma once
// A TrueType font for the texts of a signature widget: a Type 0 font over one
// CIDFontType2 descendant, with an identity ToUnicode CMap and a map from character
// codes (UTF-16 code units, which the widget then writes) to the program's glyphs. The
// whole program is embedded. Its metrics come, in this order, from a ".ufm" file beside
// the ".ttf", from the built-in metrics of FreeSerif with its ".w" and ".ctg" files, or
// from the program itself (read with FreeType).

#include <memory>
#include <string>
#include <string_view>

namespace tessolde {

class TElPDFCompositeFont;
class TElPDFCIDFont;
class TElPDFCIDSystemInfo;
class TElPDFCIDFontDescriptor;
class TElPDFSignatureWidgetProps;

struct TTrueTypeWidgetFont {
  std::unique_ptr<TElPDFCompositeFont> composite;
  std::unique_ptr<TElPDFCIDFont> cidFont;
  std::unique_ptr<TElPDFCIDSystemInfo> systemInfo;
  std::unique_ptr<TElPDFCIDFontDescriptor> descriptor;
  TTrueTypeWidgetFont();
  ~TTrueTypeWidgetFont();
  TTrueTypeWidgetFont(TTrueTypeWidgetFont&&) noexcept;
};

// The font of fontDir/fontName.ttf. fontName is a plain file name (no path separator,
// no ".."); fontDir is resolved to its canonical folder (empty: the current folder).
// Errors (EElException): "Invalid font name: NAME", "Font folder not found: DIR", the
// file errors of a missing ".ttf" (or ".w"/".ctg" of FreeSerif), "'TEXT' is not a valid
// number" in a metrics file, and "font metrics not found for NAME" when nothing gives
// the font a name and widths.
TTrueTypeWidgetFont BuildTrueTypeFont(const std::string& fontDir, const std::string& fontName);
// Hands the font's four objects to widget (composite, CID font, system information,
// descriptor, in this order), which owns them from then on.
void AddTrueTypeFont(const std::string& fontDir, const std::string& fontName, TElPDFSignatureWidgetProps& widget);

// The metrics of a ".ufm" text into the CID font's widths and map and the descriptor.
void ReadUfmMetrics(std::string_view text, TElPDFCIDFont& cidFont, TElPDFCIDFontDescriptor& descriptor);
// The identity ToUnicode CMap, named after fontName.
std::string IdentityToUnicodeCMap(std::string_view fontName);

}  // namespace tessolde
