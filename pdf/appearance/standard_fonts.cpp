/*
 * Gives a PDF writer what it needs to set text in the standard fonts: a font's id by name, glyph
 * widths, glyph names and the operands of a text matrix. A name leads to an id, the id to a width
 * table, and that table with its word count to the width lookup. Glyph names come from a separate
 * table of runs, with the code point spelled in hex as the fallback. Nothing here keeps state, and
 * a failed lookup gives a default instead of an error.
 */
#include "pdf/appearance/standard_fonts.h"

#include "pdf/syntax/number_format.h"

namespace tessolde {

namespace {

struct TStandardFontName {
  std::u16string_view name;
  TSBPDFStandardType1Font font;
};

// Two names may share an id (Arial,Bold and Helvetica-Bold), so the table is read from name to id
// only.
constexpr TStandardFontName kStandardFontNames[] = {
    {u"Helvetica", psfHelvetica},
    {u"Arial", psfHelvetica},
    {u"Times-Roman", psfTimesRoman},
    {u"Courier", psfCourier},
    {u"Helvetica-Bold", psfHelveticaBold},
    {u"Arial,Bold", psfHelveticaBold},
    {u"Times-Bold", psfTimesBold},
    {u"Courier-Bold", psfCourierBold},
    {u"Helvetica-Oblique", psfHelveticaOblique},
    {u"Arial,Italic", psfHelveticaOblique},
    {u"Times-Italic", psfTimesItalic},
    {u"Courier-Oblique", psfCourierOblique},
    {u"Helvetica-BoldOblique", psfHelveticaBoldOblique},
    {u"Arial,BoldItalic", psfHelveticaBoldOblique},
    {u"Times-BoldItalic", psfTimesBoldItalic},
    {u"Courier-BoldOblique", psfCourierBoldOblique},
    {u"Symbol", psfSymbol},
    {u"ZapfDingbats", psfZapfDingbats},
};

// The do-while gives zero one digit; padding then lengthens but never cuts: 0x378 with minDigits 4
// gives "0378", 0x1F600 keeps its five digits.
std::string UpperHexDigits(uint32_t value, int minDigits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(out.size()) < minDigits) out.insert(0, static_cast<size_t>(minDigits) - out.size(), '0');
  return out;
}

}  // namespace

TSBPDFStandardType1Font GetPDFStandardType1Font(std::u16string_view name) {
  for (const auto& entry : kStandardFontNames)
    if (entry.name == name) return entry.font;
  return psfUnknown;
}

// Word 0 is the default width; runs of First, Last and one width for each code point follow, in
// ascending order. In {9, 65, 66, 100, 200, 70, 70, 300}, code point 70 skips from word 1 to word
// 5 and reads word 7, 300.
int16_t GetFontGlyphWidth(const uint16_t* table, int32_t tableWords, uint32_t codePoint) {
  if (!table || tableWords <= 0) return 0;
  int64_t pos = 1;
  while (pos + 1 < tableWords) {
    const uint32_t first = table[pos];
    const uint32_t last = table[pos + 1];
    if (codePoint < first) break;
    if (codePoint <= last) {
      const int64_t at = pos + 2 + (codePoint - first);
      if (at < tableWords) return static_cast<int16_t>(table[at]);
      break;
    }
    // A run whose Last lies below its First would walk backwards: no run can follow it.
    if (last < first) break;
    // Two header words plus last - first + 1 widths.
    pos += static_cast<int64_t>(last - first) + 3;
  }
  return static_cast<int16_t>(table[0]);
}

TSBPDFGlyphWidthTable GetStandardFontWidthTable(TSBPDFStandardType1Font font) {
  switch (font) {
    case psfHelvetica:
      return {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords};
    case psfHelveticaBold:
      return {HelveticaBold_FontGlyphWidths, HelveticaBold_FontGlyphWidthsWords};
    case psfHelveticaOblique:
      return {HelveticaOblique_FontGlyphWidths, HelveticaOblique_FontGlyphWidthsWords};
    case psfHelveticaBoldOblique:
      return {HelveticaBoldOblique_FontGlyphWidths, HelveticaBoldOblique_FontGlyphWidthsWords};
    case psfTimesRoman:
      return {TimesRoman_FontGlyphWidths, TimesRoman_FontGlyphWidthsWords};
    case psfTimesBold:
      return {TimesBold_FontGlyphWidths, TimesBold_FontGlyphWidthsWords};
    case psfTimesItalic:
      return {TimesItalic_FontGlyphWidths, TimesItalic_FontGlyphWidthsWords};
    case psfTimesBoldItalic:
      return {TimesBoldItalic_FontGlyphWidths, TimesBoldItalic_FontGlyphWidthsWords};
    // Courier, Symbol and the rest get a null table, for which GetFontGlyphWidth returns 0.
    default:
      return {};
  }
}

std::string GetGlyphNameByUCS(int32_t codePoint) {
  for (int32_t i = 0; i < GlyphNamesIdxCount; ++i) {
    const int32_t first = GlyphNamesIdx[i][0];
    const int32_t count = GlyphNamesIdx[i][1];
    if (first > codePoint) break;
    if (codePoint < first + count) {
      // The record's third word is subtracted from the code point to give its place in the name
      // array.
      const int32_t index = codePoint - GlyphNamesIdx[i][2];
      if (index >= 0 && index < GlyphNamesStrCount) return GlyphNamesStr[index];
      break;
    }
  }
  return {};
}

std::string GlyphNameOrUni(char32_t codePoint) {
  if (codePoint <= 0xFFFF) {
    std::string name = GetGlyphNameByUCS(static_cast<int32_t>(codePoint));
    if (!name.empty()) return name;
    return "uni" + UpperHexDigits(codePoint, 4);
  }
  return "u" + UpperHexDigits(codePoint, 5);
}

// The two middle zeros leave scaling and moving only, with no rotation or skew.
std::string FormatTransformationMatrix(double a, double d, double e, double f) {
  return FormatFixed(a, 2) + " 0 0 " + FormatFixed(d, 2) + " " + FormatFixed(e, 2) + " " + FormatFixed(f, 2);
}

}  // namespace tessolde
