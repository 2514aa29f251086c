#pragma once
// The parts of a signature widget's appearance that need no document: reading code
// points, the single-byte re-encoding of the widget's texts, string operands, the date
// text and the text layer (the content of the innermost form).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/base/pdf_date.h"

namespace tessolde {

class TElPDFDictionary;
class TElPDFDocument;
class TElPDFSignature;
class TElPDFSignatureWidgetProps;
class TElPDFStream;

// What UTF16ToUCS gives for a unit that draws nothing: a byte-order mark, or one half of
// a surrogate pair whose other half is missing.
inline constexpr char32_t kSkipCodePoint = 0xFFFF;

// The code point at pos (from 0), advancing pos past what it used. An unpaired surrogate
// gives kSkipCodePoint and uses only its own unit, so the character after it survives.
char32_t UTF16ToUCS(std::u16string_view text, size_t& pos);

// The automatic re-encoding of one appearance: the first 128 distinct characters above
// 127 met in the texts get the codes 128..255 in that order.
class TWidgetEncoding {
 public:
  static constexpr size_t kCapacity = 128;
  // Records the characters of text; those met once the table is full stay unknown.
  void Prepare(std::u16string_view text);
  // One byte per character: ASCII as it is, a recorded character as its code, an
  // unknown one dropped (the rest of the text is kept).
  std::string Encode(std::u16string_view text) const;
  const std::vector<char32_t>& Items() const { return FItems; }
  // The smallest code below 128 met in the texts, starting at 32: the font's FirstChar.
  int32_t Min() const { return FMin; }

 private:
  std::vector<char32_t> FItems;
  int32_t FMin = 32;
};

// bytes as a literal string operand: "\", "(", ")" and the line ends escaped, so that a
// text from a certificate cannot end the string or change its bytes.
std::string LiteralString(std::string_view bytes);
// text as a hexadecimal string of its UTF-16 units, four upper-case digits each.
std::string HexUTF16String(std::u16string_view text);
// "YYYY.MM.DD HH:MM:SS".
std::string EncodeWidgetDate(TDateTime value);
// The widget's date text for the time t (UTC) under format: "" the default form, "L"
// the default form of the local time, "L:rest" the local time under rest, anything else
// the platform's formatting (strftime pattern letters, the locale of LC_TIME).
std::u16string WidgetDateText(std::u16string_view format, TDateTime t);

// The three display texts and the date text (empty without a time stamp).
struct TWidgetTexts {
  std::u16string Header;
  std::u16string SignerInfo;
  std::u16string AlgorithmInfo;
  std::u16string Date;
};

// Signer info cut at each CR LF, at most the first four lines.
std::vector<std::u16string> SignerLines(std::u16string_view signerInfo);

// Everything the text layer reads besides the properties.
struct TWidgetTextLayerInput {
  double BoxWidth = 0;  // the text box, after the swap for a quarter turn
  double BoxHeight = 0;
  int32_t BackgroundWidth = 0;  // the custom background image's pixel size
  int32_t BackgroundHeight = 0;
  TWidgetTexts Texts;
  // A text as a string operand (escaped and wrapped, or hexadecimal).
  std::function<std::string(std::u16string_view)> Convert;
};

// The content of the innermost form in the legacy or the newer layout, as the
// properties choose.
std::string BuildWidgetTextLayer(const TElPDFSignatureWidgetProps& props, const TWidgetTextLayerInput& input);

// A new form stream of 100 x 100 with only the PDF procedure set; not yet an object.
TElPDFStream* CreateNStream(TElPDFDocument& doc);

// The normal appearance of a visible widget of width x height: N, FRM, n0..n3, the fonts
// and images, as new objects of doc, and the widget's /AP.
void BuildSignatureWidgetAppearance(TElPDFDocument& doc, TElPDFSignature& sig, TElPDFDictionary* widget, int64_t width,
                                    int64_t height);

// Makes the document's signature writer draw visible widgets with
// BuildSignatureWidgetAppearance (idempotent). The signing layer's handlers install it
// themselves; this is for code that drives the document writer with a handler of its own.
void RegisterWidgetAppearance();

}  // namespace tessolde
