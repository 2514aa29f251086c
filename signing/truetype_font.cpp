/*
 * Turns a font name and a folder into the linked PDF objects a signature widget needs to write
 * text in that font. BuildTrueTypeFont checks the name, resolves the folder and reads the program,
 * then one of three readers fills the same two targets: the descriptor, and the CID font with its
 * widths and glyph map. Names are copied and objects linked only once the metrics are in.
 * AddTrueTypeFont then passes the finished objects on.
 */
#include "signing/truetype_font.h"

#include <charconv>
#include <filesystem>
#include <system_error>
#include <vector>

#include "pdf/document/fonts.h"
#include "pdf/document/widget_props.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/text_encoding.h"
#include "platform/truetype.h"
#include "signing/trim.h"

namespace tessolde {
namespace {

constexpr size_t kGlyphMapSize = 131072;  // two bytes for each code 0 to 65535

// A font program and its metrics are embedded or read whole; a font file is never this big.
constexpr int64_t kMaxFontFile = int64_t{64} << 20;

// The size is checked before the buffer is allocated, so an oversized file takes no memory;
// exactly 67,108,864 bytes still pass.
std::string ReadWhole(const std::string& path) {
  TFileStream file(path, TFileStream::fmOpenRead);
  if (file.Size() > kMaxFontFile) throw EElException("font file too large: " + path);
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The non-empty trimmed lines of a text file.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // When start equals the size, the last piece is empty, and end + 1 then ends the loop. "\r\n"
  // yields an empty piece between its two bytes, which is dropped. The views point into text,
  // which must outlive them.
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

[[noreturn]] void NotANumber(std::string_view text) {
  throw EElException("'" + std::string(text) + "' is not a valid number");
}

// The whole trimmed text must be one number: "12x", "+5", an empty text and a value beyond 32 bits
// are refused, since from_chars takes no plus sign and reports overflow.
int32_t ToInt(std::string_view text) {
  text = Trim(text);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) NotANumber(text);
  return value;
}

// "." is the decimal separator whatever the locale: from_chars knows no other.
double ToReal(std::string_view text) {
  text = Trim(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) NotANumber(text);
  return value;
}

// The high byte comes first: code 65 with glyph 36 writes 0 at byte 130 and 36 at byte 131. The
// index is not checked here, so code must lie in 0 to 65535.
void MapGlyph(std::string& map, int32_t code, uint32_t glyph) {
  map[2 * static_cast<size_t>(code)] = static_cast<char>((glyph >> 8) & 0xFF);
  map[2 * static_cast<size_t>(code) + 1] = static_cast<char>(glyph & 0xFF);
}

void ReadUfmLine(std::string_view key, std::string_view rest, std::string& map, TElPDFCIDFont& cid,
                 TElPDFCIDFontDescriptor& d) {
  if (key == "U") {
    static constexpr std::string_view kWX = " ; WX ", kN = " ; N ", kG = " ; G ";
    const size_t wx = rest.find(kWX);
    const size_t n = rest.find(kN);
    const size_t g = rest.find(kG);
    // In "65 ; WX 600 ; N A ; G 36 ;" the separators are at 2, 11 and 17, which leaves "65",
    // "600", "A" and "36" between them. In another order the unsigned lengths below would wrap
    // round.
    if (wx == std::string_view::npos || n == std::string_view::npos || g == std::string_view::npos || n < wx || g < n)
      return;
    const int32_t code = ToInt(rest.substr(0, wx));
    const int32_t width = ToInt(rest.substr(wx + kWX.size(), n - wx - kWX.size()));
    const std::string_view name = rest.substr(n + kN.size(), g - n - kN.size());
    // A negative code has no place in the map, so only its width can matter, for the check of
    // .notdef below.
    if (code >= 0) {
      const size_t glyphAt = g + kG.size();
      const size_t blank = rest.find(' ', glyphAt);
      if (blank == std::string_view::npos) return;
      const int32_t glyph = ToInt(rest.substr(glyphAt, blank - glyphAt));
      if (code < 65535 && glyph > 0) {
        MapGlyph(map, code, static_cast<uint32_t>(glyph));
        cid.W.Add(code, width);
      }
    }
    // Zero means not yet known, so the first non-zero width of .notdef stays.
    if (d.MissingWidth == 0 && name == ".notdef") d.MissingWidth = width;
  } else if (key == "FontName") {
    d.FontName = Utf8ToUtf16(rest);
  } else if (key == "Weight") {
    // Only fills a gap: an earlier Weight or StdVW keeps its value, while a later StdVW overwrites
    // this one.
    if (d.StemV == 0) {
      std::string lower(rest);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      d.StemV = lower == "bold" || lower == "black" ? 120 : 70;
    }
  } else if (key == "ItalicAngle") {
    d.ItalicAngle = ToReal(rest);
    if (d.ItalicAngle != 0) d.Flags |= 0x40;
  } else if (key == "Ascender") {
    d.Ascent = ToInt(rest);
    // The ascent stands in for the capital height unless a CapHeight line, before or after this
    // one, gives it.
    if (d.CapHeight == 0) d.CapHeight = d.Ascent;
  } else if (key == "Descender") {
    d.Descent = ToInt(rest);
  } else if (key == "IsFixedPitch") {
    if (rest == "true") d.Flags |= 1;
  } else if (key == "FontBBox") {
    int32_t* box[] = {&d.FontBBoxX1, &d.FontBBoxY1, &d.FontBBoxX2, &d.FontBBoxY2};
    std::string_view left = rest;
    // The first three numbers need a blank after them; the fourth may end the line, and what
    // follows it after a blank is ignored.
    for (int i = 0; i < 4; ++i) {
      const size_t blank = left.find(' ');
      if (i < 3 && blank == std::string_view::npos) break;
      *box[i] = ToInt(left.substr(0, blank));
      if (blank == std::string_view::npos) break;
      left = left.substr(blank + 1);
    }
  } else if (key == "CapHeight") {
    d.CapHeight = ToInt(rest);
  } else if (key == "StdVW") {
    d.StemV = ToInt(rest);
  }
}

// FreeSerif without a ".ufm": the metrics it is known by, its widths from ".w" and its
// map from ".ctg".
void ReadFreeSerif(const std::string& base, TElPDFCIDFont& cid, TElPDFCIDFontDescriptor& d) {
  d.FontName = u"FreeSerif";
  d.Ascent = 1166;
  d.Descent = -446;
  d.CapHeight = 1166;
  d.Flags = 32;
  d.FontBBoxX1 = -672;
  d.FontBBoxY1 = -446;
  d.FontBBoxX2 = 1588;
  d.FontBBoxY2 = 1166;
  d.ItalicAngle = 0;
  d.StemV = 70;
  d.MissingWidth = 700;
  cid.DW = 700;
  const std::string widths = ReadWhole(base + ".w");
  for (const std::string_view line : Lines(widths)) {
    // "32 250" gives code 32 the width 250, and "65 70 722" gives codes 65 to 70 the width 722.
    // The last piece runs to the line's end, so a fourth field is refused as no number.
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) {
      cid.W.Add(ToInt(line.substr(0, first)), ToInt(line.substr(first + 1)));
    } else {
      cid.W.AddRange(ToInt(line.substr(0, first)), ToInt(line.substr(first + 1, second - first - 1)),
                     ToInt(line.substr(second + 1)));
    }
  }
  cid.CIDToGIDMapData = ReadWhole(base + ".ctg");
  // The file becomes the map unchanged, so it must cover the 65,536 codes exactly.
  if (cid.CIDToGIDMapData.size() != kGlyphMapSize) throw EElException("font metrics not found for " + base + ".ctg");
}

// Any other font: what FreeType reads in the program.
void ReadProgramMetrics(const std::string& program, TElPDFCIDFont& cid, TElPDFCIDFontDescriptor& d) {
  const TTrueTypeMetrics m = ReadTrueTypeMetrics(program);
  d.FontName = Utf8ToUtf16(m.postScriptName);
  d.Flags = 32 | (m.fixedPitch ? 1 : 0) | (m.italicAngle != 0 ? 0x40 : 0);
  d.FontBBoxX1 = m.bboxX1;
  d.FontBBoxY1 = m.bboxY1;
  d.FontBBoxX2 = m.bboxX2;
  d.FontBBoxY2 = m.bboxY2;
  d.ItalicAngle = m.italicAngle;
  d.Ascent = m.ascent;
  d.Descent = m.descent;
  d.CapHeight = m.capHeight;
  d.StemV = m.bold ? 120 : 70;
  d.MissingWidth = m.missingWidth > 0 ? m.missingWidth : 600;
  std::string map(kGlyphMapSize, '\0');
  // Map and widths come from the same list, so a mapped code also has a width; codes not listed
  // keep glyph 0.
  for (const TTrueTypeGlyph& g : m.glyphs) {
    MapGlyph(map, static_cast<int32_t>(g.code), g.glyph);
    cid.W.Add(static_cast<int32_t>(g.code), g.width);
  }
  cid.CIDToGIDMapData = std::move(map);
}

// The folder's canonical path with a trailing separator, so that names are looked up in
// the folder the setting means and nowhere else.
std::string FontPrefix(const std::string& fontDir) {
  std::error_code ec;
  // canonical fails for a folder that does not exist; through ec that becomes the error below, not
  // a filesystem exception.
  const std::filesystem::path folder = std::filesystem::canonical(fontDir.empty() ? "." : fontDir, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) throw EElException("Font folder not found: " + fontDir);
  std::string prefix = folder.string();
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  return prefix;
}

void CheckFontName(const std::string& name) {
  // The length 3 keeps the NUL in the set of refused characters; without it the literal would end
  // there. Two dots are refused anywhere, so "x..y" fails too.
  if (name.empty() || name.find_first_of(std::string("/\\\0", 3)) != std::string::npos ||
      name.find("..") != std::string::npos)
    throw EElException("Invalid font name: " + name);
}

}  // namespace

// Defined here because the header only declares the four PDF types, and a unique_ptr needs the
// full type to delete its object.
TTrueTypeWidgetFont::TTrueTypeWidgetFont()
    : composite(std::make_unique<TElPDFCompositeFont>()),
      cidFont(std::make_unique<TElPDFCIDFont>()),
      systemInfo(std::make_unique<TElPDFCIDSystemInfo>()),
      descriptor(std::make_unique<TElPDFCIDFontDescriptor>()) {}
TTrueTypeWidgetFont::~TTrueTypeWidgetFont() = default;
// A move hands over the pointers but leaves the objects where they are, so the links
// BuildTrueTypeFont sets between them stay valid.
TTrueTypeWidgetFont::TTrueTypeWidgetFont(TTrueTypeWidgetFont&&) noexcept = default;

void ReadUfmMetrics(std::string_view text, TElPDFCIDFont& cid, TElPDFCIDFontDescriptor& d) {
  // Stored in the CID font only at the end: a bad number throws before that and leaves the old
  // map, though the descriptor may be partly filled.
  std::string map(kGlyphMapSize, '\0');
  // Set before the lines are read, because they only add bits to it.
  d.Flags = 32;
  for (const std::string_view line : Lines(text)) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) continue;
    ReadUfmLine(line.substr(0, blank), line.substr(blank + 1), map, cid, d);
  }
  if (d.MissingWidth == 0) d.MissingWidth = 600;
  cid.CIDToGIDMapData = std::move(map);
}

std::string IdentityToUnicodeCMap(std::string_view fontName) {
  // The name goes into PostScript names and a string: only characters that cannot end or
  // escape them.
  std::string n;
  // Works byte by byte: "My Font(1)" becomes "My-Font-1-", and a letter of two UTF-8 bytes becomes
  // two dashes.
  for (const char c : fontName) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '+';
    n += plain ? c : '-';
  }
  // The one bfrange maps each two-byte code to the UTF-16 unit of the same value, 0041 to 0041.
  // Text is written in character codes, and CIDToGIDMapData alone picks the glyphs.
  const std::string lines[] = {"%!PS-Adobe-3.0 Resource-CMap",
                               "%%BeginResource: CMap " + n + "-Map-Name",
                               "%%Title: (" + n + "-Map-Name Adobe UCS 0)",
                               "%%Version: 1",
                               "/CIDInit /ProcSet findresource begin",
                               "12 dict begin",
                               "begincmap",
                               "/CIDSystemInfo 3 dict dup begin",
                               "/Registry (Adobe) def",
                               "/Ordering (UCS) def",
                               "/Supplement 0 def",
                               "end def",
                               "/CMapName /" + n + "-Map-Name def",
                               "/CMapVersion 1 def",
                               "/CMapType 0 def",
                               "/WMode 0 def",
                               "1 begincodespacerange",
                               "<0000> <FFFF>",
                               "endcodespacerange",
                               "1 beginbfrange",
                               "<0000> <FFFF> <0000>",
                               "endbfrange",
                               "endcmap",
                               "CMapName currentdict /CMap defineresource pop",
                               "end",
                               "end",
                               "%%EndResource",
                               "%%EOF"};
  std::string cmap;
  for (const std::string& line : lines) {
    if (!cmap.empty()) cmap += "\r\n";
    cmap += line;
  }
  return cmap;
}

TTrueTypeWidgetFont BuildTrueTypeFont(const std::string& fontDir, const std::string& fontName) {
  CheckFontName(fontName);
  const std::string base = FontPrefix(fontDir) + fontName;
  TTrueTypeWidgetFont font;
  TElPDFCIDFontDescriptor& d = *font.descriptor;
  TElPDFCIDFont& cid = *font.cidFont;
  // Read before the metrics: a missing program fails first, and ReadProgramMetrics parses these
  // same bytes.
  d.FontFile2 = ReadWhole(base + ".ttf");
  if (IsFile(base + ".ufm")) {
    ReadUfmMetrics(ReadWhole(base + ".ufm"), cid, d);
  } else if (fontName == "FreeSerif") {
    ReadFreeSerif(base, cid, d);
  } else {
    try {
      ReadProgramMetrics(d.FontFile2, cid, d);
    } catch (const std::exception&) {
      // A failure that RethrowIfFatal lets pass becomes one error naming the font.
      RethrowIfFatal();
      throw EElException("font metrics not found for " + fontName);
    }
  }
  // A font without a name and widths would show nothing a reader can use.
  if (d.FontName.empty() && cid.W.Count() == 0) throw EElException("font metrics not found for " + fontName);

  font.systemInfo->Registry = u"Adobe";
  font.systemInfo->Ordering = u"UCS";
  cid.Subtype = u"CIDFontType2";
  // Copied only now, since the metrics readers are what set d.FontName.
  cid.BaseFont = d.FontName;
  cid.CIDSystemInfo = font.systemInfo.get();
  cid.FontDescriptor = font.descriptor.get();
  TElPDFCompositeFont& composite = *font.composite;
  composite.BaseFont = d.FontName;
  composite.Encoding = u"Identity-H";
  composite.ResourceName = u"T1_0";
  // Named after the font's file, not after d.FontName, which can differ.
  composite.ToUnicode = IdentityToUnicodeCMap(fontName);
  composite.DescendantFonts = font.cidFont.get();
  return font;
}

// If building throws, the widget is left untouched.
void AddTrueTypeFont(const std::string& fontDir, const std::string& fontName, TElPDFSignatureWidgetProps& widget) {
  TTrueTypeWidgetFont font = BuildTrueTypeFont(fontDir, fontName);
  widget.AddFont(std::move(font.composite));
  widget.AddFont(std::move(font.cidFont));
  widget.AddFontObject(std::move(font.systemInfo));
  widget.AddFontObject(std::move(font.descriptor));
}

}  // namespace tessolde
