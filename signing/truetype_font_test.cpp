/*
 * Checks the metrics readers on short texts and the font builder on real files. The ".ufm" tests
 * call ReadUfmMetrics directly, and codes are looked up through GlyphOf and WidthOf. The builder
 * tests work in a temporary folder: one tries names that must be refused, the other copies a real
 * font under several names, so that each copy takes its metrics from a different source.
 */
#include "signing/truetype_font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pdf/document/fonts.h"
#include "pdf/document/widget_props.h"
#include "platform/text_encoding.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// Binary mode keeps the bytes as given. The unnamed stream is closed at the end of the statement,
// so the file is complete on return.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads the map as MapGlyph writes it, high byte first: bytes 0 and 36 give 36. The casts to
// uint8_t keep bytes above 127 from turning negative.
uint32_t GlyphOf(const TElPDFCIDFont& cid, int32_t code) {
  const std::string& map = cid.CIDToGIDMapData;
  const size_t at = 2 * static_cast<size_t>(code);
  return static_cast<uint32_t>(static_cast<uint8_t>(map[at]) << 8 | static_cast<uint8_t>(map[at + 1]));
}

// Compares the first code of an entry only, so a range 65 to 70 is found by 65 and not by 66; -1
// means no entry.
int32_t WidthOf(const TElPDFCIDFont& cid, int32_t code) {
  for (int32_t i = 0; i < cid.W.Count(); ++i)
    if (cid.W.CIDFirst(i) == code) return cid.W.Width(i);
  return -1;
}

TEST(UfmMetrics, LinesAndTheirEdgeCases) {
  TElPDFCIDFont cid;
  TElPDFCIDFontDescriptor d;
  ReadUfmMetrics(
      " \tFontName Sample-Regular\r\n"
      "Weight Bold\n"
      "Weight Semibold\n"  // only the first weight counts
      "ItalicAngle -12.5\n"
      "Ascender 900\n"
      "Descender -200\n"
      "IsFixedPitch true\n"
      "FontBBox -100 -250 1000 950\n"
      "Comment anything\n"
      "NoBlank\n"
      "\n"
      "U 65 ; WX 600 ; N A ; G 36 ;\n"
      "U 66 ; WX 610 ; N B ; G 37\n"            // no blank after the glyph: skipped
      "U 67 ; WX 620 ; N C ; G 0 ;\n"           // glyph 0: no entry
      "U 65535 ; WX 630 ; N uniFFFF ; G 9 ;\n"  // the last code has no entry
      "U -1 ; WX 350 ; N .notdef ; G 0 ;\n"     // a negative code still sets the missing width
      "U 68 WX 640 ; N D ; G 38 ;\n",           // a separator missing: skipped
      cid, d);
  EXPECT_EQ(Utf16ToUtf8(d.FontName), "Sample-Regular");
  EXPECT_EQ(d.StemV, 120);
  EXPECT_DOUBLE_EQ(d.ItalicAngle, -12.5);
  // 32 is the starting value, 0x40 comes from the angle -12.5 and 1 from the fixed pitch: 97
  // together.
  EXPECT_EQ(d.Flags, 32 | 0x40 | 1);
  EXPECT_EQ(d.Ascent, 900);
  // The text has no CapHeight line, so the ascent is used.
  EXPECT_EQ(d.CapHeight, 900);
  EXPECT_EQ(d.Descent, -200);
  EXPECT_EQ(d.FontBBoxX1, -100);
  EXPECT_EQ(d.FontBBoxY1, -250);
  EXPECT_EQ(d.FontBBoxX2, 1000);
  EXPECT_EQ(d.FontBBoxY2, 950);
  EXPECT_EQ(d.MissingWidth, 350);
  // Stops the test on a wrong size, because GlyphOf indexes the map without a check.
  ASSERT_EQ(cid.CIDToGIDMapData.size(), 131072u);
  EXPECT_EQ(GlyphOf(cid, 65), 36u);
  EXPECT_EQ(WidthOf(cid, 65), 600);
  for (int32_t code : {66, 67, 68, 65535}) {
    EXPECT_EQ(WidthOf(cid, code), -1) << code;
    EXPECT_EQ(GlyphOf(cid, code), 0u) << code;
  }
  // Code 65 is the only entry; the count also rules out one for code -1, which the loop does not
  // look up.
  EXPECT_EQ(cid.W.Count(), 1);
}

TEST(UfmMetrics, WeightsCapHeightAndDefaults) {
  // StdVW 88 survives the later Weight, which sets StemV only while it is 0. CapHeight 650 wins in
  // both orders: once it overwrites 700, once the Ascender line finds it already set.
  const struct {
    const char* text;
    int32_t stemV, capHeight, missingWidth;
  } cases[] = {
      {"Weight Semibold\n", 70, 0, 600},
      {"Weight BLACK\n", 120, 0, 600},
      {"StdVW 88\nWeight Bold\n", 88, 0, 600},
      {"Ascender 700\nCapHeight 650\n", 0, 650, 600},
      {"CapHeight 650\nAscender 700\n", 0, 650, 600},
  };
  for (const auto& c : cases) {
    // Fresh objects for each case, since a value left from the last one would count as already
    // set.
    TElPDFCIDFont cid;
    TElPDFCIDFontDescriptor d;
    ReadUfmMetrics(c.text, cid, d);
    EXPECT_EQ(d.StemV, c.stemV) << c.text;
    EXPECT_EQ(d.CapHeight, c.capHeight) << c.text;
    EXPECT_EQ(d.MissingWidth, c.missingWidth) << c.text;
  }
  TElPDFCIDFont cid;
  TElPDFCIDFontDescriptor d;
  EXPECT_THROW(ReadUfmMetrics("Ascender high\n", cid, d), std::exception);
}

TEST(TrueTypeFont, NamesThatLeaveTheFolderAreRefused) {
  testing::TempDir dir;
  for (const char* name : {"", "../etc/passwd", "sub/font", "a\\b", "..", "x..y"}) {
    try {
      BuildTrueTypeFont(dir.Path().string(), name);
      ADD_FAILURE() << "accepted " << name;
    } catch (const std::exception& e) {
      // The text is checked because a missing ".ttf" would throw as well; only the message shows
      // that the name was refused.
      EXPECT_NE(std::string(e.what()).find("Invalid font name"), std::string::npos) << name << ": " << e.what();
    }
  }
  EXPECT_THROW(BuildTrueTypeFont((dir.Path() / "missing").string(), "Font"), std::exception);
}

TEST(TrueTypeFont, MetricsComeFromTheUfmThenFreeSerifThenTheProgram) {
  const std::string dejavu = std::string(kDejaVuDir) + "/DejaVuSans.ttf";
  if (!fs::exists(dejavu)) {
    if (testing::OnCI()) FAIL() << "fonts-dejavu-core is installed by tools/install-deps.sh";
    GTEST_SKIP() << "DejaVu Sans not installed";
  }
  testing::TempDir dir;
  // The same program three times, so differences between the results come from the metrics files
  // and the name.
  fs::copy_file(dejavu, dir / "Plain.ttf");
  fs::copy_file(dejavu, dir / "Described.ttf");
  fs::copy_file(dejavu, dir / "FreeSerif.ttf");
  WriteFile(dir / "Described.ufm", "FontName FromUfm\nU 65 ; WX 500 ; N A ; G 7 ;\n");
  WriteFile(dir / "FreeSerif.w", "32 250\n65 70 722\n");
  // Exactly the size a map must have, with each code mapped to glyph 257 (0x0101).
  WriteFile(dir / "FreeSerif.ctg", std::string(131072, '\x01'));
  WriteFile(dir / "Broken.ttf", "not a font");

  const TTrueTypeWidgetFont ufm = BuildTrueTypeFont(dir.Path().string(), "Described");
  EXPECT_EQ(Utf16ToUtf8(ufm.descriptor->FontName), "FromUfm");
  EXPECT_EQ(GlyphOf(*ufm.cidFont, 65), 7u);

  const TTrueTypeWidgetFont serif = BuildTrueTypeFont(dir.Path().string(), "FreeSerif");
  EXPECT_EQ(Utf16ToUtf8(serif.descriptor->FontName), "FreeSerif");
  EXPECT_EQ(serif.cidFont->DW, 700);
  // The range 65 to 70 counts as one entry beside the one for code 32.
  ASSERT_EQ(serif.cidFont->W.Count(), 2);
  EXPECT_EQ(serif.cidFont->W.CIDLast(1), 70);
  EXPECT_EQ(serif.cidFont->CIDToGIDMapData, std::string(131072, '\x01'));

  const TTrueTypeWidgetFont plain = BuildTrueTypeFont(dir.Path().string(), "Plain");
  EXPECT_EQ(Utf16ToUtf8(plain.descriptor->FontName), "DejaVuSans");
  EXPECT_EQ(Utf16ToUtf8(plain.composite->BaseFont), "DejaVuSans");
  EXPECT_EQ(Utf16ToUtf8(plain.composite->Encoding), "Identity-H");
  EXPECT_EQ(Utf16ToUtf8(plain.cidFont->Subtype), "CIDFontType2");
  EXPECT_GT(plain.descriptor->Ascent, 0);
  EXPECT_LT(plain.descriptor->Descent, 0);
  EXPECT_EQ(plain.descriptor->FontFile2.size(), fs::file_size(dejavu));
  // Spanish, Greek and Cyrillic letters all have glyphs and widths.
  for (char16_t c : std::u16string(u"ñΩЖ")) {
    EXPECT_NE(GlyphOf(*plain.cidFont, c), 0u) << static_cast<int>(c);
    EXPECT_GT(WidthOf(*plain.cidFont, c), 0) << static_cast<int>(c);
  }
  EXPECT_NE(plain.composite->ToUnicode.find("<0000> <FFFF> <0000>"), std::string::npos);
  EXPECT_EQ(plain.composite->ToUnicode.substr(plain.composite->ToUnicode.size() - 7), "\r\n%%EOF");

  try {
    // With no ".ufm" and another name than FreeSerif, the bytes go to the program reader, whose
    // failure becomes the error checked below.
    BuildTrueTypeFont(dir.Path().string(), "Broken");
    ADD_FAILURE() << "a file that is no font was embedded";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "font metrics not found for Broken");
  }
  EXPECT_THROW(BuildTrueTypeFont(dir.Path().string(), "Absent"), std::exception);

  TElPDFSignatureWidgetProps widget(nullptr);
  AddTrueTypeFont(dir.Path().string(), "Plain", widget);
  // The composite and CID font count as fonts, the system information and descriptor as font
  // objects.
  ASSERT_EQ(widget.FontCount(), 2);
  EXPECT_NE(dynamic_cast<TElPDFCompositeFont*>(widget.Fonts(0)), nullptr);
  EXPECT_EQ(widget.FontObjectCount(), 2);
}

}  // namespace
}  // namespace tessolde
