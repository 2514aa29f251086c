// The normal appearance of a signature widget: a form (N) that draws a frame form (FRM),
// which draws an empty layer (n0) and the text layer (n2) with its background, texts and
// caller-supplied items. The document's signature writer reaches it through the hook the
// signing layer installs (or RegisterWidgetAppearance, for other users of the writer).

#include "pdf/appearance/widget_appearance.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>
#include <unordered_set>

#include "pdf/appearance/standard_fonts.h"
#include "pdf/base/bytes.h"
#include "pdf/document/document.h"
#include "pdf/document/fonts.h"
#include "pdf/document/image.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/number_format.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"

namespace tessolde {
namespace {

// Builds the content stream and the PDF objects that show a signature inside its widget.
// BuildSignatureWidgetAppearance creates and registers the nested forms first, then settles the
// texts, then the encoding and fonts, because byte codes are assigned from the characters of those
// texts. BuildWidgetTextLayer then writes the drawing operators: a head function computes
// positions, and StandardText and CustomItems place strings made by the Convert callback. The
// widget properties are input and shared state at once: a default font, an encoding or a resource
// name added here stays in them after the call.
constexpr std::string_view kCRLF = "\r\n";
// Must stay equal to the literal T1_0 that StandardText writes before Tf; otherwise the default
// texts would select a font missing from the resources.
constexpr std::u16string_view kDefaultFontResource = u"T1_0";

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// The lines of a template, each followed by CR LF.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += kCRLF;
  }
  return out;
}

// Pads to two digits, so 7 becomes "07". It expects a value that is not negative.
std::string Two(int value) {
  return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

// Both variants share one set of path coordinates in a 97-unit square. The legacy variant brings
// its own clip and scale, while the newer one relies on the cm operator that NewerHead writes
// first. The two q operators opened here are closed by the two Q at the end, so the caller's
// graphics state survives.
std::string DefaultBackground(bool legacy) {
  std::string out = legacy ? Lines({"q", "1.5 1 66.001 66.001 re", "W* n", "q",
                                    "0.6666718 0 0 0.6666718 1.4997559 0.3330841 cm", "0.83 0.9 0.9 rg", "0 i"})
                           : Lines({"q", "0 0 97.0 97.0 re", "W* n", "q", "0.83 0.9 0.9 rg", "0 i"});
  // The first two contours are an outer and an inner diamond painted together with f*, whose
  // even-odd rule leaves the inner one hollow. The third contour is a separate shape filled with
  // f.
  out += Lines({"48.0 1.0 m",  "96.0 48.0 l", "48.0 96.0 l", "1.0 48.0 l",  "48.0 1.0 l",  "55.0 16.0 m",
                "87.0 48.0 l", "55.0 80.0 l", "24.0 48.0 l", "55.0 16.0 l", "h",           "f*",
                "55.0 26.0 m", "77.0 48.0 l", "55.0 70.0 l", "47.0 62.0 l", "61.5 48.0 l", "47.0 34.0 l",
                "55.0 26.0 l", "h",           "f",           "Q",           "Q",           ""});
  return out;
}

// Returns operators for the coordinate system the head has just set with cm. A caller's stream
// takes precedence over the image. An image fills the unit square in PDF, hence the scaling before
// Do: 66 units in the legacy layout, the image's own size in the newer one, where NewerHead
// divides by that same size.
std::string BackgroundText(const TElPDFSignatureWidgetProps& p, const TWidgetTextLayerInput& in) {
  switch (p.BackgroundStyle) {
    case pbsNoBackground:
      return "";
    case pbsCustom:
      if (!p.CustomBackgroundContentStream.empty()) return Utf16ToUtf8(p.CustomBackgroundContentStream);
      if (p.UseLegacyVisualStyle) return Lines({"q 66 0 0 66 0 0 cm /SBBgImg Do Q"});
      return Lines({"q " + std::to_string(in.BackgroundWidth) + " 0 0 " + std::to_string(in.BackgroundHeight) +
                    " 0 0 cm /SBBgImg Do Q"});
    default:
      return DefaultBackground(p.UseLegacyVisualStyle);
  }
}

// Operands for the Tm operator, one set for each text block. LegacyHead or NewerHead must fill
// them before StandardText reads them.
struct TMatrices {
  std::string header, timestamp, signerCaption, signer, algorithmCaption, algorithm;
};

// Takes the place of the timestamp matrix when no timestamp is shown. The block is still written,
// with an empty string, so the sequence of blocks stays the same.
const char* const kNoMatrix = "0 0 0 0 0 0";

// The head (background and clipping) and the six text matrices of the legacy layout:
// a 70-unit design box scaled to the widget.
std::string LegacyHead(const TElPDFSignatureWidgetProps& p, const TWidgetTextLayerInput& in, TMatrices& m) {
  const double bw = in.BoxWidth, bh = in.BoxHeight;
  double title = p.TitleFontSize, stamp = p.TimestampFontSize, sectionTitle = p.SectionTitleFontSize,
         sectionText = p.SectionTextFontSize;
  double scaleX = 1, scaleY = 1, clipW = 0, clipH = 0, xr = 0, y = 0;
  // Automatic sizes keep the design box and let scaleX and scaleY fit it to the widget: a width of
  // 134 gives 134 / 67 = 2. With AutoSize the scale stays 1. Fixed sizes work the other way round:
  // no scaling, so fonts keep the requested size, and the clip area grows instead, to 134 * 66 /
  // 67 = 132.
  if (p.AutoFontSize) {
    title = 8.77;
    stamp = 4.89;
    sectionTitle = 7;
    sectionText = 5;
    if (!p.AutoSize) {
      scaleX = bw / 67;
      scaleY = bh / 70;
    }
    clipW = clipH = 66;
    xr = y = 70;
  } else {
    clipW = bw * 66 / 67;
    clipH = bh * 66 / 70;
    xr = std::floor(clipW);
    y = std::floor(clipH);
  }
  double stretchX = p.StretchX / 70, stretchY = p.StretchY / 70;
  // The background has a scale of its own. Automatic stretching follows the text scale when that
  // is in use; with fixed font sizes the text scale is 1, so the widget's size over 70 is taken
  // instead.
  if (p.AutoStretchBackground) {
    stretchX = p.AutoFontSize ? scaleX : bw / 70;
    stretchY = p.AutoFontSize ? scaleY : bh / 70;
  }
  // Each baseline is derived from the one before, so the order of these steps matters. With
  // automatic sizes y starts at 70: the header lands at 70 - 9 - 1 = 60, the signer caption at 60
  // - 9 - 7 - 1 = 43, the signer text at 41, the algorithm caption at 41 - 25 - 7 - 1 = 8 and its
  // text at 8 - 5 - 2 = 1.
  y -= std::ceil(title) + 1;
  m.header = FormatTransformationMatrix(title, title, 1, y);
  m.timestamp = FormatTransformationMatrix(stamp, stamp, xr - 10 * stamp, y - stamp - 1.1);
  y -= std::ceil(title) + std::ceil(sectionTitle) + 1;
  m.signerCaption = FormatTransformationMatrix(sectionTitle, sectionTitle, 1, y);
  y -= 2;
  m.signer = FormatTransformationMatrix(sectionText, sectionText, sectionText, y);
  // Five text heights are reserved for the signer block. At size 5 its four possible lines have
  // baselines 35, 29, 23 and 17, all above the next caption at 8.
  y -= 5 * std::ceil(sectionText) + std::ceil(sectionTitle) + 1;
  m.algorithmCaption = FormatTransformationMatrix(sectionTitle, sectionTitle, 1, y);
  y -= std::ceil(sectionText) + 2;
  m.algorithm = FormatTransformationMatrix(sectionText, sectionText, sectionText, y);

  // The background sits in its own q and Q, so its stretch does not reach the texts. Two q
  // operators are left open after it on purpose: the clip and scale must hold for the texts that
  // follow, and BuildWidgetTextLayer writes the matching two Q.
  const std::string clip = FormatFixed(clipW, 2) + " " + FormatFixed(clipH, 2);
  return Lines({"q", FormatFixed(stretchX, 2) + " 0 0 " + FormatFixed(stretchY, 2) + " 1 1 cm"}) +
         BackgroundText(p, in) +
         Lines({"Q", "q", FormatFixed(scaleX, 2) + " 0 0 " + FormatFixed(scaleY, 2) + " 1 1 cm", "1 1 " + clip + " re",
                "W* n", "q", "1 0 0 1 1 1 cm", "0 0 " + clip + " re", "W n", "1 0 0 1 -1 -1 cm", "0 g", "1 i"});
}

// The same for the newer layout, measured in the widget's own units.
std::string NewerHead(const TElPDFSignatureWidgetProps& p, const TWidgetTextLayerInput& in, TMatrices& m) {
  const double bw = in.BoxWidth, bh = in.BoxHeight;
  constexpr double margin = 2;
  // One design unit in widget units: the height without margins over the 66 units left of a
  // 70-unit design. A height of 70 gives 1, a height of 136 gives 132 / 66 = 2. Only the height
  // counts, so a wide widget does not get larger letters.
  const double u = (bh - 2 * margin) / (70 - 2 * margin);
  double title = p.TitleFontSize, stamp = p.TimestampFontSize, sectionTitle = p.SectionTitleFontSize,
         sectionText = p.SectionTextFontSize;
  if (p.AutoFontSize) {
    title = 8.4 * u;
    stamp = 4.7 * u;
    sectionTitle = 6.7 * u;
    sectionText = 4.8 * u;
  }
  double bgScaleX = 1, bgScaleY = 1, bgOffX = 0, bgOffY = 0;
  const double imageW = in.BackgroundWidth, imageH = in.BackgroundHeight;
  // The default drawing is 97 units wide and is fitted inside a border of 2 units on each side,
  // hence bw - 4. It is stretched separately in each direction.
  if (p.BackgroundStyle == pbsDefault) {
    bgOffX = bgOffY = 2;
    bgScaleX = (bw - 4) / 97;
    bgScaleY = (bh - 4) / 97;
  } else if (p.BackgroundStyle == pbsCustom && p.AutoStretchBackground) {
    // BackgroundText draws the image at its own size, so dividing by that size here makes it fill
    // the box exactly. Without a known size the scale stays 1, which also avoids a division by
    // zero.
    if (imageW > 0 && imageH > 0) {
      bgScaleX = bw / imageW;
      bgScaleY = bh / imageH;
    }
  } else if (p.BackgroundStyle == pbsCustom) {
    // Without automatic stretching the image becomes StretchX by StretchY and is centred: in a box
    // 200 wide, a StretchX of 100 leaves an offset of 50.
    bgOffX = (bw - p.StretchX) / 2;
    bgOffY = (bh - p.StretchY) / 2;
    bgScaleX = imageW > 0 ? p.StretchX / imageW : 1;
    bgScaleY = imageH > 0 ? p.StretchY / imageH : 1;
  }
  // Baselines run downwards from the top edge, each depending on the previous one. For a height of
  // 70 and automatic sizes: header 70 - 8.4 - 2 = 59.6, signer caption 43.5, signer text 41.5,
  // algorithm caption 9.8, algorithm text 3.
  double y = bh - title - margin;
  m.header = FormatTransformationMatrix(title, title, margin, y);
  // Right-aligned by an estimate of half an em per character.
  size_t chars = 0;
  // The decoder moves pos forward itself, so a surrogate pair counts as one character. The 19
  // characters of the default date format give (19 + 1) * stamp / 2 = 10 * stamp, the fixed offset
  // LegacyHead uses.
  for (size_t pos = 0; pos < in.Texts.Date.size(); ++chars) UTF16ToUCS(in.Texts.Date, pos);
  m.timestamp = FormatTransformationMatrix(stamp, stamp, bw - margin - static_cast<double>(chars + 1) * stamp / 2,
                                           y - stamp - 1.1 * u);
  y -= title + sectionTitle + u;
  m.signerCaption = FormatTransformationMatrix(sectionTitle, sectionTitle, margin, y);
  y -= 2 * u;
  m.signer = FormatTransformationMatrix(sectionText, sectionText, margin + sectionText, y);
  y -= 5 * sectionText + sectionTitle + u;
  m.algorithmCaption = FormatTransformationMatrix(sectionTitle, sectionTitle, margin, y);
  y -= sectionText + 2 * u;
  m.algorithm = FormatTransformationMatrix(sectionText, sectionText, margin + sectionText, y);

  const std::string box = FormatFixed(bw, 2) + " " + FormatFixed(bh, 2);
  return Lines({"q", FormatFixed(bgScaleX, 2) + " 0 0 " + FormatFixed(bgScaleY, 2) + " " + FormatFixed(bgOffX, 2) +
                         " " + FormatFixed(bgOffY, 2) + " cm"}) +
         BackgroundText(p, in) +
         Lines({"Q", "q", "1 0 0 1 0 0 cm", "0 0 " + box + " re", "W* n", "q", "1 0 0 1 1 1 cm", "0 0 " + box + " re",
                "W n", "1 0 0 1 -1 -1 cm", "0 g", "1 i"});
}

// The font is selected at size 1 and the matrix carries the real size and position. The shown
// argument must already be a complete string operand with its delimiters, as Convert returns it,
// because Tj is appended directly.
std::string TextBlock(std::string_view font, const std::string& matrix, const std::string& shown) {
  return Lines({"q", "BT", "/" + std::string(font) + " 1 Tf", "0 Tc 0 Tw 0 Ts 100 Tz 0 Tr " + matrix + " Tm",
                shown + "Tj", "ET", "Q"});
}

// Writes header, timestamp, signer caption, signer lines, algorithm caption and algorithm text, in
// that order. Captions come from the properties, the other texts from the input. Every string
// passes through Convert, which must be set.
std::string StandardText(const TElPDFSignatureWidgetProps& p, const TWidgetTextLayerInput& in, const TMatrices& m) {
  const auto& convert = in.Convert;
  const bool stamp = p.ShowTimestamp;
  std::string signer;
  const std::vector<std::u16string> lines = SignerLines(in.Texts.SignerInfo);
  // The TD operator written before these lines moves down 1.2 units and also sets the leading to
  // 1.2, which T* then reuses for the following lines. The unit is scaled by the signer matrix, so
  // at size 5 the lines are 6 apart.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) signer += Lines({"T*"});
    signer += Lines({convert(lines[i]) + "Tj"});
  }
  return TextBlock("T1_0", m.header, convert(in.Texts.Header)) +
         TextBlock("T1_0", stamp ? m.timestamp : kNoMatrix, convert(stamp ? in.Texts.Date : u"")) +
         TextBlock("T1_0", m.signerCaption, convert(p.SignerCaption)) +
         Lines({"q", "BT", "/T1_0 1 Tf", "0 Tc 0 Tw 0 Ts 100 Tz 0 Tr " + m.signer + " Tm", "0 -1.2 TD"}) + signer +
         Lines({"ET", "Q"}) + TextBlock("T1_0", m.algorithmCaption, convert(p.AlgorithmCaption)) +
         TextBlock("T1_0", m.algorithm, convert(in.Texts.AlgorithmInfo));
}

// Items are drawn after the standard texts, hence on top of them, and under the clip and scale of
// the head. CustomData is copied unchanged, even for an item without text, so it must balance its
// own q and Q and end in white space; otherwise its last operator would run into the next one.
std::string CustomItems(const TElPDFSignatureWidgetProps& p, const TWidgetTextLayerInput& in) {
  std::string out;
  const TElPDFSignatureWidgetTextList* list = p.CustomText();
  for (int32_t i = 0; list && i < list->Count(); ++i) {
    const TElPDFSignatureWidgetText& item = *list->GetTextData(i);
    out += item.CustomData;
    if (!item.Text.empty())
      out +=
          TextBlock(item.FontResourceName, FormatTransformationMatrix(item.FontSizeX, item.FontSizeY, item.X, item.Y),
                    in.Convert(item.Text));
  }
  return out;
}

// Widths of the simple font's codes FirstChar..LastChar: the ASCII codes from the
// smallest one used, then the re-encoded characters. Fonts without built-in widths get
// them only from the caller's event.
void GenerateSimpleFontGlyphWidths(TElPDFSignatureWidgetProps& props, TElPDFSimpleFont& font,
                                   const TWidgetEncoding& encoding) {
  const TSBPDFStandardType1Font kind = GetPDFStandardType1Font(font.BaseFont);
  const bool courier =
      kind == psfCourier || kind == psfCourierBold || kind == psfCourierOblique || kind == psfCourierBoldOblique;
  const TSBPDFGlyphWidthTable table = GetStandardFontWidthTable(kind);
  const bool builtIn = courier || table.Table != nullptr;
  // Leaves FirstChar, LastChar and Widths as they were when there is no source of widths at all.
  if (!builtIn && !props.OnLookupGlyphWidth) return;
  std::vector<char32_t> codes;
  // The list must hold exactly LastChar - FirstChar + 1 entries in code order. With a smallest
  // code of 32 and three re-encoded characters that is 96 + 3 = 99 widths, for codes 32 to 130.
  for (int32_t c = encoding.Min(); c <= 127; ++c) codes.push_back(static_cast<char32_t>(c));
  codes.insert(codes.end(), encoding.Items().begin(), encoding.Items().end());
  font.FirstChar = encoding.Min();
  font.LastChar = static_cast<int32_t>(encoding.Items().size()) + 127;
  font.Widths.clear();
  for (char32_t c : codes) {
    int32_t width = 0;
    if (courier)
      width = 600;
    else if (table.Table)
      width = GetFontGlyphWidth(table.Table, table.Words, c);
    // The event runs after the built-in lookup, so the caller can correct a width as well as
    // supply a missing one. Without either the width is 0.
    if (props.OnLookupGlyphWidth) props.OnLookupGlyphWidth(&props, c, width);
    font.Widths.push_back(width);
  }
}

TElPDFArray* IntArray(TElPDFFile* file, std::initializer_list<int64_t> values) {
  auto* array = file->New<TElPDFArray>();
  for (int64_t v : values) AddIntObjectToArray(array, v);
  array->setRender(true);
  return array;
}

TElPDFArray* NameArray(TElPDFFile* file, std::initializer_list<std::u16string_view> names) {
  auto* array = file->New<TElPDFArray>();
  for (std::u16string_view n : names) AddNameObjectToArray(array, n);
  array->setRender(true);
  return array;
}

TElPDFDictionary* NewDict(TElPDFFile* file) {
  auto* dict = file->New<TElPDFDictionary>();
  dict->setRender(true);
  return dict;
}

}  // namespace

// ---------------------------------------------------------------- document-free parts

char32_t UTF16ToUCS(std::u16string_view text, size_t& pos) {
  const char16_t unit = text[pos++];
  if (unit == 0xFEFF || unit == 0xFFFE) return kSkipCodePoint;
  if (IsLowSurrogate(unit)) return kSkipCodePoint;
  if (!IsHighSurrogate(unit)) return unit;
  // A high surrogate without its partner is skipped alone: the unit after it is not consumed and
  // is decoded by the next call.
  if (pos >= text.size() || !IsLowSurrogate(text[pos])) return kSkipCodePoint;
  const char16_t low = text[pos++];
  // Each half carries ten bits. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
  return 0x10000 + ((static_cast<char32_t>(unit) & 0x3FF) << 10) + (static_cast<char32_t>(low) & 0x3FF);
}

// Collects the distinct characters above 127 in order of first use and lowers FMin to the smallest
// ASCII code seen. It may be called for several texts. The position in FItems decides the byte
// code, so all texts have to be prepared before the codes are used. Characters beyond kCapacity
// are not recorded.
void TWidgetEncoding::Prepare(std::u16string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = UTF16ToUCS(text, pos);
    if (c == kSkipCodePoint) continue;
    if (c > 127) {
      if (FItems.size() < kCapacity && std::find(FItems.begin(), FItems.end(), c) == FItems.end()) FItems.push_back(c);
    } else if (static_cast<int32_t>(c) < FMin) {
      FMin = static_cast<int32_t>(c);
    }
  }
}

// ASCII stays as it is, and the item at index i becomes byte 128 + i: if é was met first and ł
// second, they become 128 and 129. The Differences and the widths use the same numbering. A
// character that Prepare did not record is left out of the result.
std::string TWidgetEncoding::Encode(std::u16string_view text) const {
  std::string out;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = UTF16ToUCS(text, pos);
    if (c == kSkipCodePoint) continue;
    if (c <= 127) {
      out += static_cast<char>(c);
      continue;
    }
    const auto it = std::find(FItems.begin(), FItems.end(), c);
    if (it != FItems.end()) out += static_cast<char>(128 + (it - FItems.begin()));
  }
  return out;
}

// Escapes what would end or alter a PDF literal string: a(b becomes (a\(b). Other bytes, including
// those above 127, pass through unchanged.
std::string LiteralString(std::string_view bytes) {
  std::string out = "(";
  for (char c : bytes) {
    switch (c) {
      case '\\':
      case '(':
      case ')':
        out += '\\';
        out += c;
        break;
      // A line end inside a string would read back as a bare LF.
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out + ")";
}

// Writes four digits for each UTF-16 unit, high byte first and without a byte order mark: A
// becomes <0041>. Surrogates are not checked or combined.
std::string HexUTF16String(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<";
  for (char16_t u : text)
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(u >> shift) & 0xF];
  return out + ">";
}

// Gives a fixed 19-character form for four-digit years, such as 2024.03.05 09:07:02, or an empty
// string when the value cannot be decoded.
std::string EncodeWidgetDate(TDateTime value) {
  TDateTimeParts d;
  if (!TryDecodeDateTime(value, d)) return "";
  std::string year = std::to_string(d.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  return year + "." + Two(d.month) + "." + Two(d.day) + " " + Two(d.hour) + ":" + Two(d.minute) + ":" + Two(d.second);
}

std::u16string WidgetDateText(std::u16string_view format, TDateTime t) {
  // The prefix L or l asks for local time and is cut off before formatting. "L:%H:%M" gives local
  // time in the format "%H:%M", while "L" and "L:" leave an empty format and so the default
  // layout. Without the prefix the time is shown as passed in.
  const bool local = format == u"L" || format == u"l" ||
                     (format.size() >= 2 && (format[0] == u'L' || format[0] == u'l') && format[1] == u':');
  if (local) {
    t = UTCToLocalDateTime(t);
    format = format.size() >= 2 ? format.substr(2) : std::u16string_view();
  }
  if (format.empty()) return Utf8ToUtf16(EncodeWidgetDate(t));
  TDateTimeParts d;
  if (!TryDecodeDateTime(t, d)) return u"";
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;
  // Fills the week day and the day of the year; the time is taken as it is.
  std::tm probe = tm;
  // The round trip treats the fields as UTC on both sides, so no time zone or daylight saving
  // shift can change the hour, even when t was converted to local time above.
  const time_t when = timegm(&probe);
  gmtime_r(&when, &tm);
  std::ostringstream out;
  try {
    // Only the time category comes from the environment, so day and month names are localised
    // while other formatting stays classic. Constructing the locale throws for an unknown name,
    // and the stream then keeps the locale it had.
    out.imbue(std::locale(std::locale::classic(), std::locale(""), std::locale::time));
  } catch (const std::runtime_error&) {
    // An unknown locale in the environment: the names of the C locale.
  }
  out << std::put_time(&tm, Utf16ToUtf8(format).c_str());
  return Utf8ToUtf16(out.str());
}

// Splits at CR LF only and stops after four lines, which is what the layouts leave room for; the
// rest is dropped. Empty input gives one empty line, and a trailing CR LF gives an empty last
// line.
std::vector<std::u16string> SignerLines(std::u16string_view signerInfo) {
  std::vector<std::u16string> lines;
  for (size_t start = 0; lines.size() < 4;) {
    const size_t end = signerInfo.find(u"\r\n", start);
    lines.emplace_back(signerInfo.substr(start, end == std::u16string_view::npos ? end : end - start));
    if (end == std::u16string_view::npos) break;
    start = end + 2;
  }
  return lines;
}

std::string BuildWidgetTextLayer(const TElPDFSignatureWidgetProps& props, const TWidgetTextLayerInput& input) {
  TMatrices m;
  // The head has to run first: it opens the clipping and fills the matrices that StandardText
  // needs.
  std::string out = props.UseLegacyVisualStyle ? LegacyHead(props, input, m) : NewerHead(props, input, m);
  if (!props.HideDefaultText) out += StandardText(props, input, m);
  out += CustomItems(props, input);
  // Closes the two graphics states the head left open.
  return out + "Q" + std::string(kCRLF) + "Q" + std::string(kCRLF) + std::string(kCRLF);
}

// ---------------------------------------------------------------- the document's objects

TElPDFStream* CreateNStream(TElPDFDocument& doc) {
  TElPDFFile* file = doc.PDFFile();
  TElPDFStream* stream = CreateStream(file);
  TElPDFDictionary* d = stream->Dict();
  AddNameObjectToDictionary(d, "Subtype", u"Form");
  d->Add(std::string_view("Matrix"), IntArray(file, {1, 0, 0, 1, 0, 0}));
  AddNameObjectToDictionary(d, "Type", u"XObject");
  AddRectangleObjectToDictionary(d, "BBox", 0, 0, 100, 100);
  AddIntObjectToDictionary(d, "FormType", 1);
  TElPDFDictionary* resources = NewDict(file);
  resources->Add(std::string_view("ProcSet"), NameArray(file, {u"PDF"}));
  d->Add(std::string_view("Resources"), resources);
  d->setRender(true);
  return stream;
}

void BuildSignatureWidgetAppearance(TElPDFDocument& doc, TElPDFSignature& sig, TElPDFDictionary* widget, int64_t width,
                                    int64_t height) {
  TElPDFFile* file = doc.PDFFile();
  TElPDFSignatureWidgetProps& props = *sig.WidgetProps();
  const bool status = props.ShowVisualStatus;
  // Makes the object indirect and returns a reference for the parent's dictionary. The object can
  // still be filled afterwards through its pointer, which is how n, frm and n2 are completed.
  const auto addIndirect = [&doc](TElPDFObject* obj) {
    int32_t objNum = 0, genNum = 0;
    doc.CreateIndirectObject(obj, objNum, genNum);
    return doc.CreateReference(objNum, genNum);
  };
  // A form of the widget's size drawing one XObject resource: N and FRM.
  const auto outerForm = [&](const std::string& content) {
    TElPDFStream* form = CreateNStream(doc);
    TElPDFDictionary* d = form->Dict();
    // The defaults of CreateNStream give way to the widget's size. Resources are only removed
    // here: the caller adds them once the inner objects exist and can be referenced.
    d->RemoveItemByName("BBox");
    d->RemoveItemByName("FormType");
    d->RemoveItemByName("Resources");
    AddRectangleObjectToDictionary(d, "BBox", 0, 0, width, height);
    AddIntObjectToDictionary(d, "FormType", 1);
    form->SetStream(content);
    return form;
  };
  const auto resourcesWith = [&](TElPDFDictionary* xobjects) {
    TElPDFDictionary* resources = NewDict(file);
    resources->Add(std::string_view("XObject"), xobjects);
    resources->Add(std::string_view("ProcSet"), NameArray(file, {u"PDF"}));
    return resources;
  };

  // Drops an existing appearance, so the widget ends up with the one built here.
  widget->RemoveItemByName("AP");
  TElPDFDictionary* ap = NewDict(file);
  widget->Add(std::string_view("AP"), ap);

  TElPDFStream* n = outerForm("q 1 0 0 1 0 0 cm /FRM Do Q\r\n");
  AddReferenceToDictionary(ap, "N", addIndirect(n));
  std::string frmContent = "q 1 0 0 1 0 0 cm /n0 Do Q\r\n";
  // Places the status layers. The default shrinks their 100 by 100 box to 25 by 25 at the lower
  // left corner. A custom value must be the six operands of cm.
  const std::string statusMatrix =
      props.CustomVisualStatusMatrix.empty() ? "0.25 0 0 0.25 0 0" : Utf16ToUtf8(props.CustomVisualStatusMatrix);
  if (status) frmContent += "q " + statusMatrix + " cm /n1 Do Q\r\n";
  frmContent += "q 1 0 0 1 0 0 cm /n2 Do Q\r\n";
  // Drawn after n2, so this layer lies over the texts, while n1 lies beneath them. Each name drawn
  // here needs its entry in frmXObjects, which is why the same status flag guards both places.
  if (status) frmContent += "q " + statusMatrix + " cm /n3 Do Q\r\n";
  frmContent += "\r\n";
  TElPDFStream* frm = outerForm(frmContent);
  TElPDFDictionary* nXObjects = NewDict(file);
  nXObjects->Add(std::string_view("FRM"), addIndirect(frm));
  n->Dict()->Add(std::string_view("Resources"), resourcesWith(nXObjects));

  TElPDFDictionary* frmXObjects = NewDict(file);
  const auto blank = [&](const char* name, std::string_view content) {
    TElPDFStream* layer = CreateNStream(doc);
    layer->SetStream(content);
    frmXObjects->Add(std::string_view(name), addIndirect(layer));
  };
  blank("n0", "% DSBlank\r\n\r\n");
  if (status) blank("n1", "% DSBlank\r\n\r\n");
  TElPDFStream* n2 = CreateStream(file);
  frmXObjects->Add(std::string_view("n2"), addIndirect(n2));
  if (status) blank("n3", "% DSUnknown\r\n\r\n");
  frm->Dict()->Add(std::string_view("Resources"), resourcesWith(frmXObjects));

  // The text layer: turned by the widget's own rotation inside the widget's rectangle.
  const int32_t rotate = props.Rotate();
  // A quarter turn swaps the sides, so the layout sees the box as the reader does. For a widget of
  // 200 by 50 turned by 90 the layer is 50 by 200, and its matrix sends (x, y) to (y, 50 - x): the
  // corner (50, 200) lands on (200, 0), inside the widget.
  const bool quarter = rotate % 180 == 90;
  const int64_t bw = quarter ? height : width;
  const int64_t bh = quarter ? width : height;
  TElPDFDictionary* d = n2->Dict();
  AddNameObjectToDictionary(d, "Subtype", u"Form");
  switch (rotate) {
    case 90:
      d->Add(std::string_view("Matrix"), IntArray(file, {0, -1, 1, 0, 0, height}));
      break;
    case 180:
      d->Add(std::string_view("Matrix"), IntArray(file, {-1, 0, 0, -1, width, height}));
      break;
    case 270:
      d->Add(std::string_view("Matrix"), IntArray(file, {0, 1, -1, 0, width, 0}));
      break;
    default:
      d->Add(std::string_view("Matrix"), IntArray(file, {1, 0, 0, 1, 0, 0}));
  }
  AddNameObjectToDictionary(d, "Type", u"XObject");
  if (props.UseLegacyVisualStyle)
    AddRectangleObjectToDictionary(d, "BBox", 1, 1, bw - 1, bh - 1);
  else
    AddRectangleObjectToDictionary(d, "BBox", 0, 0, bw, bh);
  AddIntObjectToDictionary(d, "FormType", 1);
  TElPDFDictionary* resources = NewDict(file);
  d->Add(std::string_view("Resources"), resources);

  // The texts, as the handler or the properties give them.
  TWidgetTexts texts;
  // The handler writes into these locals, and they are used only if it reports success, so a
  // failed call cannot leave partial texts behind.
  std::u16string header, signerInfo, algorithmInfo;
  TElPDFSecurityHandler* handler = sig.Handler();
  if (!props.AutoText) {
    texts.Header = props.Header;
    texts.SignerInfo = props.SignerInfo;
    texts.AlgorithmInfo = props.AlgorithmInfo;
  } else if (handler && handler->GetSignatureInfo(header, signerInfo, algorithmInfo)) {
    texts.Header = header;
    texts.SignerInfo = signerInfo;
    texts.AlgorithmInfo = algorithmInfo;
  } else {
    texts.Header = u"UNKNOWN SIGNER";
    texts.SignerInfo = u"Not available";
    texts.AlgorithmInfo = u"Unknown";
  }
  if (props.ShowTimestamp) {
    // The widget's own time wins over the signature's, and the current UTC time is the last
    // resort. Without ShowTimestamp the date stays empty and adds no characters to the encoding.
    TDateTime t = props.SigningTime != EmptyDateTime ? props.SigningTime : sig.SigningTime;
    if (t == EmptyDateTime) t = NowUTC();
    texts.Date = WidgetDateText(props.DateCaptionFormat, t);
  }

  // Fonts: each appearance writes its own copies of the widget's fonts.
  const TElPDFSignatureWidgetTextList* custom = props.CustomText();
  const bool hasCustomText = custom && custom->Count() > 0;
  // Text needs a font, so a default one is added to the properties, which own it from then on.
  // With the default text hidden and no custom items none is added.
  if (props.FontCount() == 0 && (!props.HideDefaultText || hasCustomText))
    props.AddFont(std::make_unique<TElPDFSimpleFont>());

  // The automatic re-encoding of the first font, unless it has an encoding of its own.
  auto* firstSimple = props.FontCount() > 0 ? dynamic_cast<TElPDFSimpleFont*>(props.Fonts(0)) : nullptr;
  const bool autoEncoding = props.AutoAdjustEncoding && firstSimple && !firstSimple->EncodingObject;
  TWidgetEncoding encoding;
  if (autoEncoding) {
    encoding.Prepare(props.SignerCaption);
    encoding.Prepare(props.AlgorithmCaption);
    encoding.Prepare(texts.Header);
    std::u16string joined = texts.SignerInfo;
    // Line breaks are never shown, since SignerLines splits at them. Left in, they could lower the
    // smallest code to 10 and lengthen the width table for nothing.
    for (size_t at; (at = joined.find(u"\r\n")) != std::u16string::npos;) joined.erase(at, 2);
    encoding.Prepare(joined);
    encoding.Prepare(texts.AlgorithmInfo);
    encoding.Prepare(texts.Date);
    for (int32_t i = 0; custom && i < custom->Count(); ++i) encoding.Prepare(custom->GetTextData(i)->Text);
    // Purely ASCII texts need no Differences, so the fonts are left alone; Encode still works and
    // returns the same ASCII bytes.
    if (!encoding.Items().empty()) {
      auto owned = std::make_unique<TElPDFEncoding>();
      TElPDFEncoding* enc = owned.get();
      enc->BaseEncoding = u"WinAnsiEncoding";
      for (size_t i = 0; i < encoding.Items().size(); ++i) {
        const char32_t c = encoding.Items()[i];
        std::string name = props.OnLookupGlyphName ? props.OnLookupGlyphName(&props, c) : std::string();
        // The caller's event may name the glyph; an empty answer falls back to the general name
        // lookup.
        if (name.empty()) name = GlyphNameOrUni(c);
        enc->SetDifferences(128 + static_cast<int32_t>(i), std::move(name));
      }
      // Ownership moves to the properties, while enc keeps pointing to the same object. From here
      // on it is also among the font objects written below, before the fonts that refer to it.
      props.AddFontObject(std::move(owned));
      for (int32_t i = 0; i < props.FontCount(); ++i) {
        auto* simple = dynamic_cast<TElPDFSimpleFont*>(props.Fonts(i));
        // Fonts with an encoding of their own keep it. The others share this one, because the
        // texts are encoded only once, whichever font shows them.
        if (!simple || simple->EncodingObject) continue;
        simple->EncodingObject = enc;
        GenerateSimpleFontGlyphWidths(props, *simple, encoding);
      }
    }
  }

  if (props.FontCount() > 0) {
    // Numbers from an earlier appearance name objects of another revision or document:
    // everything is written anew, what a font refers to before the font itself.
    for (int32_t i = 0; i < props.FontObjectCount(); ++i) props.FontObjects(i)->AddToDocument(doc);
    bool composite = false;
    for (const bool descendants : {true, false})
      for (int32_t i = 0; i < props.FontCount(); ++i) {
        TElPDFCustomFont* font = props.Fonts(i);
        const bool cid = dynamic_cast<TElPDFCIDFont*>(font) != nullptr;
        if (cid != descendants) continue;
        composite = composite || cid || dynamic_cast<TElPDFCompositeFont*>(font) != nullptr;
        font->AddToDocument(doc);
      }
    // Raises the document version when needed and never lowers it: 120 becomes 130, 170 stays.
    if (composite && doc.GetDocumentVersion() < 130) doc.SetDocumentVersion(130);
    TElPDFDictionary* fonts = NewDict(file);
    bool named = false;
    for (int32_t i = 0; i < props.FontCount(); ++i) {
      TElPDFCustomFont* font = props.Fonts(i);
      // A font without a resource name cannot be selected from a content stream, so it gets no
      // entry. If no font has a name, the first one receives T1_0, the name the default texts use.
      // References are possible only now, after AddToDocument has given the fonts their numbers.
      if (font->ResourceName.empty()) continue;
      fonts->Add(std::u16string_view(font->ResourceName), doc.CreateReference(font->ObjNum(), font->GenNum()));
      named = true;
    }
    if (!named) {
      TElPDFCustomFont* first = props.Fonts(0);
      first->ResourceName = std::u16string(kDefaultFontResource);
      fonts->Add(kDefaultFontResource, doc.CreateReference(first->ObjNum(), first->GenNum()));
    }
    resources->Add(std::string_view("Font"), fonts);
  }
  resources->Add(std::string_view("ProcSet"), NameArray(file, {u"PDF", u"Text"}));

  TElPDFImage* background = props.Background();
  // The background object is written only for the custom style. Its key SBBgImg must match the
  // name in BackgroundText.
  const bool customBackground = props.BackgroundStyle == pbsCustom && background;
  if (props.ImageCount() > 0 || customBackground) {
    TElPDFDictionary* images = NewDict(file);
    if (customBackground) {
      TElPDFIndirect* ind = background->AddToDocument(doc);
      images->Add(std::string_view("SBBgImg"), doc.CreateReference(ind->ObjNumber(), ind->GenNumber()));
    }
    for (int32_t i = 0; i < props.ImageCount(); ++i) {
      TElPDFImage* image = props.Images(i);
      TElPDFIndirect* ind = image->AddToDocument(doc);
      // An image without a resource name is still written to the document but cannot be drawn by
      // name, so it is not listed.
      if (!image->ResourceName().empty())
        images->Add(std::string_view(image->ResourceName()), doc.CreateReference(ind->ObjNumber(), ind->GenNumber()));
    }
    resources->Add(std::string_view("XObject"), images);
  }

  std::string content;
  // A caller's appearance replaces the whole text layer, including clipping and background. The
  // resources above are built all the same, so it can draw with the named fonts and images.
  if (!props.CustomAppearance.empty()) {
    content = props.CustomAppearance;
  } else {
    TWidgetTextLayerInput input;
    input.BoxWidth = static_cast<double>(bw);
    input.BoxHeight = static_cast<double>(bh);
    if (background) {
      input.BackgroundWidth = background->Width();
      input.BackgroundHeight = background->Height();
    }
    input.Texts = std::move(texts);
    // Tries the ways of writing a string in order of precedence; each returns a finished operand
    // with delimiters. The automatic encoding comes first because its byte codes match the
    // Differences set on the fonts. The callback captures local variables by reference and must
    // not outlive this call.
    input.Convert = [&](std::u16string_view text) -> std::string {
      if (autoEncoding) return LiteralString(encoding.Encode(text));
      if (props.SaveStringsInUnicodeEncoding) return HexUTF16String(text);
      if (props.OnConvertStringToAnsi) return LiteralString(props.OnConvertStringToAnsi(&props, std::u16string(text)));
      // One byte per character: what a single-byte font cannot show becomes "?".
      std::string bytes;
      for (size_t pos = 0; pos < text.size();) {
        const char32_t c = UTF16ToUCS(text, pos);
        // Decoding by character keeps a surrogate pair to a single question mark.
        if (c != kSkipCodePoint) bytes += c <= 0xFF ? static_cast<char>(c) : '?';
      }
      return LiteralString(bytes);
    };
    content = BuildWidgetTextLayer(props, input);
  }
  n2->SetStream(content);
  // Has to follow SetStream, because it works on the finished content.
  if (props.CompressWidgetData) CompressStream(n2, false);
}

// Hands over only the function's address, so no document or properties need to exist yet; all that
// the builder needs arrives through its parameters.
void RegisterWidgetAppearance() {
  SetWidgetAppearanceBuilder(&BuildSignatureWidgetAppearance);
}

}  // namespace tessolde
