// The standard font names, the built-in width and glyph name tables, the text matrix,
// and what real readers (qpdf, poppler) make of a document whose fonts use them.

#include "pdf/appearance/standard_fonts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <regex>
#include <tuple>

#include "pdf/base/errors.h"
#include "pdf/document/fonts.h"
#include "pdf/document/page_info.h"
#include "pdf/document/test_document.h"
#include "pdf/syntax/stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::RunProgram;
using testing::TempFile;

// Pins the whole name list, so that dropping an alias or loosening the comparison to ignore case
// or blanks fails here.
TEST(StandardFonts, NamesMatchExactly) {
  const std::pair<std::u16string, TSBPDFStandardType1Font> cases[] = {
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
      // Case, blanks and near names are not matched.
      {u"arial", psfUnknown},
      {u"Helvetica ", psfUnknown},
      {u"helvetica", psfUnknown},
      {u"Arial, Bold", psfUnknown},
      {u"Times", psfUnknown},
      {u"", psfUnknown},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(GetPDFStandardType1Font(name), expected) << std::string(name.begin(), name.end());
}

// ---- width tables ----

struct TNamedTable {
  const char* name;
  TSBPDFStandardType1Font font;
  const uint16_t* table;
  int32_t words;
  // The width expected for a code point outside the table's runs, which is also the table's word
  // 0.
  uint16_t absent;
};

const TNamedTable kTables[] = {
    {"Helvetica", psfHelvetica, Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 750},
    {"Helvetica-Bold", psfHelveticaBold, HelveticaBold_FontGlyphWidths, HelveticaBold_FontGlyphWidthsWords, 750},
    {"Helvetica-Oblique", psfHelveticaOblique, HelveticaOblique_FontGlyphWidths, HelveticaOblique_FontGlyphWidthsWords,
     750},
    {"Helvetica-BoldOblique", psfHelveticaBoldOblique, HelveticaBoldOblique_FontGlyphWidths,
     HelveticaBoldOblique_FontGlyphWidthsWords, 750},
    {"Times-Roman", psfTimesRoman, TimesRoman_FontGlyphWidths, TimesRoman_FontGlyphWidthsWords, 778},
    {"Times-Bold", psfTimesBold, TimesBold_FontGlyphWidths, TimesBold_FontGlyphWidthsWords, 778},
    {"Times-Italic", psfTimesItalic, TimesItalic_FontGlyphWidths, TimesItalic_FontGlyphWidthsWords, 778},
    {"Times-BoldItalic", psfTimesBoldItalic, TimesBoldItalic_FontGlyphWidths, TimesBoldItalic_FontGlyphWidthsWords,
     778},
};

// Every generated table: word 0 the default, the first run 32..126, runs ascending and
// disjoint, the last run ending exactly at the table's end, Latin-1, Greek and Cyrillic
// covered; and each standard face hands out its own table.
TEST(GlyphWidths, GeneratedTablesAreWellFormed) {
  for (const auto& t : kTables) {
    SCOPED_TRACE(t.name);
    // The least a table can hold is its default word, the First and Last of the run 32..126 and
    // that run's 95 widths; the check also makes the fixed reads below stay inside the table.
    ASSERT_GT(t.words, 3 + 95);
    EXPECT_EQ(t.table[0], t.absent);
    EXPECT_EQ(t.table[1], 32);
    EXPECT_EQ(t.table[2], 126);
    int32_t pos = 1;
    // Starts below any code point, so that the first run passes the ascending check too.
    int32_t previousLast = -1;
    while (pos < t.words) {
      // Both header words must be inside the table before they are read. ASSERT, not EXPECT,
      // because going on after a failure would read past the end.
      ASSERT_LE(pos + 2, t.words);
      const int32_t first = t.table[pos];
      const int32_t last = t.table[pos + 1];
      ASSERT_GT(first, previousLast);
      // Also keeps the walk moving forward: with last at least first, each step is 3 words or
      // more, so the loop ends.
      ASSERT_GE(last, first);
      previousLast = last;
      pos += last - first + 3;
    }
    // A last run that claims more widths than the table holds would carry pos beyond words, and
    // one that claims fewer would leave words to be misread as another run.
    EXPECT_EQ(pos, t.words);
    // One or two samples from each script, and the euro sign. A sample counts as covered when its
    // width differs from the default, so a code point whose real width equals the default could
    // not be used here.
    for (uint32_t cp : {0xE9u, 0xFFu, 0x3B1u, 0x3A9u, 0x410u, 0x44Fu, 0x20ACu})
      EXPECT_NE(GetFontGlyphWidth(t.table, t.words, cp), t.absent) << std::hex << cp;
    // Compares the pointers, not the contents: the oblique faces could hold the same widths as the
    // upright ones, and a mix-up between them would otherwise go unseen.
    const TSBPDFGlyphWidthTable own = GetStandardFontWidthTable(t.font);
    EXPECT_EQ(own.Table, t.table);
    EXPECT_EQ(own.Words, t.words);
  }
  // Fonts without a built-in table must say so with a null pointer, which the width lookup turns
  // into 0.
  for (auto font : {psfUnknown, psfCourier, psfCourierBoldOblique, psfSymbol, psfZapfDingbats})
    EXPECT_EQ(GetStandardFontWidthTable(font).Table, nullptr) << font;
}

TEST(GlyphWidths, StandardMetricsAndDefaults) {
  struct Case {
    const uint16_t* table;
    int32_t words;
    uint32_t codePoint;
    int16_t width;
  };
  // Besides known widths, the Helvetica rows probe both edges of the first run (0x1F and 0x7F just
  // outside, 0x20 and 0x7E just inside). 0x1F600 does not fit the table's 16-bit words, so it must
  // be compared in full and not cut to 0xF600.
  const Case cases[] = {
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x20, 278},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x41, 667},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x61, 556},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x7E, 584},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x4E00, 750},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x1F, 750},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x7F, 750},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0xFFFF, 750},
      {Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords, 0x1F600, 750},
      {HelveticaBold_FontGlyphWidths, HelveticaBold_FontGlyphWidthsWords, 0x41, 722},
      {TimesRoman_FontGlyphWidths, TimesRoman_FontGlyphWidthsWords, 0x20, 250},
      {TimesRoman_FontGlyphWidths, TimesRoman_FontGlyphWidthsWords, 0x41, 722},
      {TimesRoman_FontGlyphWidths, TimesRoman_FontGlyphWidthsWords, 0x61, 444},
      {TimesRoman_FontGlyphWidths, TimesRoman_FontGlyphWidthsWords, 0x4E00, 778},
      {TimesBold_FontGlyphWidths, TimesBold_FontGlyphWidthsWords, 0x61, 500},
      {TimesItalic_FontGlyphWidths, TimesItalic_FontGlyphWidthsWords, 0x41, 611},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFontGlyphWidth(c.table, c.words, c.codePoint), c.width) << c.codePoint;
}

// The lookup over small hand-made tables: gaps, ends, and tables cut short or damaged.
TEST(GlyphWidths, LookupWalk) {
  // default 9; runs 65..66 and 70..70
  const uint16_t table[] = {9, 65, 66, 100, 200, 70, 70, 300};
  // a run claiming three widths with one present
  const uint16_t cut[] = {9, 65, 67, 100};
  // Last below First: the walk must stop, not run backwards.
  const uint16_t backwards[] = {9, 70, 60, 1, 80, 80, 5};
  // The word count is given apart from the array, so one array can also stand for a table cut
  // short at any word.
  struct Case {
    const uint16_t* table;
    int32_t words;
    uint32_t codePoint;
    int16_t width;
  };
  // With 7 words, the header of run 70 at words 5 and 6 can be read but its width at word 7
  // cannot, so the default 9 comes back. In cut, 65 reads word 3, while 66 would need word 4 of 4.
  // In backwards, the step from the first run would be 60 - 70 + 3 = -7, so 80 gets the default
  // although a run for it follows.
  const Case cases[] = {
      {table, 8, 64, 9},   {table, 8, 65, 100}, {table, 8, 66, 200}, {table, 8, 67, 9},
      {table, 8, 70, 300}, {table, 8, 71, 9},   {table, 7, 70, 9},  // width word outside the table
      {table, 1, 65, 9},   {table, 2, 65, 9},                       // no complete run
      {cut, 4, 65, 100},   {cut, 4, 66, 9},     {cut, 4, 67, 9},     {backwards, 7, 80, 9},
      {nullptr, 8, 65, 0}, {table, 0, 65, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFontGlyphWidth(c.table, c.words, c.codePoint), c.width) << c.words << " " << c.codePoint;
}

// ---- glyph names ----

TEST(GlyphNames, TableShape) {
  // The exact counts catch a table that was regenerated with records or names lost; a deliberate
  // change of the table has to change them too.
  EXPECT_EQ(GlyphNamesStrCount, 3680);
  EXPECT_EQ(GlyphNamesIdxCount, 413);
  // The number of names taken by the records so far, which is also where the next record's names
  // must begin.
  int32_t covered = 0;
  int32_t previousEnd = 0;
  for (int32_t i = 0; i < GlyphNamesIdxCount; ++i) {
    const int32_t first = GlyphNamesIdx[i][0];
    const int32_t count = GlyphNamesIdx[i][1];
    const int32_t base = GlyphNamesIdx[i][2];
    // Ascending, disjoint records are what lets GetGlyphNameByUCS stop at the first record that
    // starts above the code point.
    ASSERT_GE(first, previousEnd) << i;
    ASSERT_GT(count, 0) << i;
    // The records' names follow one another through the name array.
    ASSERT_EQ(first - base, covered) << i;
    covered += count;
    previousEnd = first + count;
  }
  // With the check in the loop, this proves that every name belongs to exactly one record and no
  // index runs past the name array.
  EXPECT_EQ(covered, GlyphNamesStrCount);
}

TEST(GlyphNames, ByCodePoint) {
  // Code points without a name give an empty string, not an error: -1 lies below every record,
  // 0x4E00 in a gap between records or beyond them, and 0x10000 above the 16-bit range.
  const std::pair<int32_t, const char*> cases[] = {
      {0x0041, "A"},          {0x0000, ""},      {0xFFFF, ""},        {-1, ""},           {0x10000, ""},
      {0x0001, "controlSTX"}, {0x0020, "space"}, {0x00A0, "nbspace"}, {0x00E9, "eacute"}, {0x20AC, "Euro"},
      {0x0410, "Acyrillic"},  {0xFB01, "fi"},    {0x03B1, "alpha"},   {0x4E00, ""},
  };
  for (const auto& [cp, name] : cases) EXPECT_EQ(GetGlyphNameByUCS(cp), name) << std::hex << cp;
}

TEST(GlyphNames, FallbackNames) {
  // The form changes at the end of the 16-bit range: 0xFFFF is "uni" with four digits, 0x10000 is
  // "u" with five. 0x0378 and 0x0000 show the padding with zeros, and 0x41 that a real name is
  // preferred.
  const std::pair<char32_t, const char*> cases[] = {
      {0x41, "A"},         {0xE9, "eacute"},    {0x4E00, "uni4E00"}, {0x0378, "uni0378"},   {0x0000, "uni0000"},
      {0xFFFF, "uniFFFF"}, {0x10000, "u10000"}, {0x1F600, "u1F600"}, {0x10FFFF, "u10FFFF"},
  };
  for (const auto& [cp, name] : cases) EXPECT_EQ(GlyphNameOrUni(cp), name) << std::hex << static_cast<uint32_t>(cp);
}

// ---- text matrix ----

TEST(TextMatrix, TwoDecimalsWhateverTheLocale) {
  // Copied into a string at once, because the next setlocale call may overwrite the text that the
  // returned pointer leads to.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // German writes a decimal comma, which would break the numbers in a PDF content stream. Without
  // this locale the cases still run, but in the current one.
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  struct Case {
    double a, d, e, f;
    const char* text;
  };
  // Small values round to zero, and -0.004 must come out as 0.00 without a minus sign. 2.0 / 3
  // shows rounding up to 0.67, and 1e20 shows that large numbers are written in full, without an
  // exponent.
  const Case cases[] = {
      {1, 1, 10.5, 20, "1.00 0 0 1.00 10.50 20.00"},
      {-1, 0.5, -3.25, 1e-9, "-1.00 0 0 0.50 -3.25 0.00"},
      {0.333, 2.0 / 3, 1234567.891, -0.004, "0.33 0 0 0.67 1234567.89 0.00"},
      {1e20, 0, 0, 0, "100000000000000000000.00 0 0 0.00 0.00 0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTransformationMatrix(c.a, c.d, c.e, c.f), c.text);
  // A value with no plain text is refused, not written as whatever the buffer held.
  EXPECT_THROW(FormatTransformationMatrix(1, 1, 1e100, 0), EElPDFError);
  EXPECT_THROW(FormatTransformationMatrix(std::nan(""), 1, 0, 0), EElPDFError);
  // The locale belongs to the whole process, so it is put back for the tests that run after this
  // one.
  std::setlocale(LC_ALL, saved.c_str());
  // On a developer's machine a missing locale is let pass; on CI it fails, since the comma case
  // would otherwise go untested without notice.
  if (!comma && testing::OnCI()) FAIL() << "de_DE.UTF-8 locale not installed (tools/install-deps.sh provides it)";
}

// Opens a one-page document, lets build give the page its fonts (resource name ->
// font), draws text with them, and saves: the bytes of the updated file.
std::string WriteDocumentWithFonts(const std::function<std::vector<TElPDFCustomFont*>(TElPDFDocument&)>& build,
                                   const std::string& content) {
  // Declared before the document, so that it is destroyed after it: the document works on this
  // stream until it is closed.
  TMemoryStream stream;
  stream.WriteBytes(testing::MinimalPdf(testing::OnePageBodies()));
  stream.SetPosition(0);
  TElPDFDocument doc;
  doc.Open(stream);
  TElPDFFile* file = doc.PDFFile();
  auto* fonts = file->New<TElPDFDictionary>();
  for (TElPDFCustomFont* font : build(doc)) {
    // Comes before the reference is made, which needs the object number the font has once it is in
    // the document. The resource name is narrowed character by character, so it has to be ASCII.
    font->AddToDocument(doc);
    AddReferenceToDictionary(fonts, std::string(font->ResourceName.begin(), font->ResourceName.end()),
                             doc.CreateReference(font->ObjNum(), font->GenNum()));
  }
  fonts->setRender(true);
  auto* resources = file->New<TElPDFDictionary>();
  // The page finds a font by the path /Resources, /Font, resource name; the names used by Tf in
  // content must therefore match the fonts' ResourceName.
  resources->Add(std::string_view("Font"), fonts);
  resources->setRender(true);
  TElPDFStream* contents = CreateStream(file);
  contents->SetStream(content);
  CompressStream(contents, false);
  contents->Dict()->setRender(true);
  TElPDFRef* contentsRef = testing::AddIndirect(doc, contents);
  TElPDFDictionary* page = doc.GetPageInfo(0)->PageObject();
  page->Add(std::string_view("Resources"), resources);
  page->Add(std::string_view("Contents"), contentsRef);
  page->setRender(true);
  // PageObject gives the bare dictionary; the numbered object is its parent, and XrefAdd is called
  // on that one, after the new entries are in.
  PDFCast<TElPDFIndirect>(page->Parent())->XrefAdd();
  doc.Close(true);
  // Read only after Close(true), which saves the changes into the stream.
  return stream.Bytes();
}

TEST(FontPeers, ReadersListAndDecodeOurFonts) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TESSOLDE_REQUIRE_PROGRAM("pdffonts");
  TESSOLDE_REQUIRE_PROGRAM("pdftotext");
  // These live outside the lambda because the fonts hold plain pointers to one another, which must
  // stay valid until the document is saved; the descriptor's object number is also read after
  // that.
  TElPDFEncoding enc;
  TElPDFSimpleFont helvetica;
  TElPDFCIDSystemInfo info;
  TElPDFCIDFontDescriptor fd;
  TElPDFCIDFont cid;
  TElPDFCompositeFont type0;
  const std::string bytes = WriteDocumentWithFonts(
      [&](TElPDFDocument&) {
        // WinAnsi with two codes given other glyphs: one Helvetica has, one (Greek) it lacks.
        enc.BaseEncoding = u"WinAnsiEncoding";
        // Codes 128 and 129 are the octal \200 and \201 of the text drawn below. Both glyph names
        // come from the name table, eliminating the uni form, and pdftotext has to know them to
        // give the characters back.
        enc.SetDifferences(128, GlyphNameOrUni(0xC7));
        enc.SetDifferences(129, GlyphNameOrUni(0x3B1));
        // BaseFont and Subtype are not set, yet pdffonts must list this font as Helvetica, Type 1:
        // the class's starting values are tested as well.
        helvetica.ResourceName = u"F1";
        helvetica.EncodingObject = &enc;
        helvetica.FirstChar = 32;
        helvetica.LastChar = 129;
        // A PDF reader takes the width of a code from place code - FirstChar, so the list needs
        // one entry for each code from 32 to 129, 98 in all, with no gaps.
        for (int32_t code = 32; code <= 129; ++code)
          helvetica.Widths.push_back(GetFontGlyphWidth(Helvetica_FontGlyphWidths, Helvetica_FontGlyphWidthsWords,
                                                       static_cast<uint32_t>(code)));
        info.Registry = u"Adobe";
        info.Ordering = u"Identity";
        fd.FontName = u"NotoSansCJK";
        fd.Flags = 4;
        fd.FontBBoxX2 = 1000;
        fd.FontBBoxY2 = 1000;  // square, from the origin
        fd.Ascent = 880;
        fd.Descent = -120;
        fd.CapHeight = 700;
        fd.StemV = 80;
        cid.Subtype = u"CIDFontType2";
        cid.BaseFont = u"NotoSansCJK";
        cid.CIDSystemInfo = &info;
        cid.FontDescriptor = &fd;
        cid.DW = 1000;
        // 1 and 2 are the character ids the page shows: Identity-H reads <00010002> as two-byte
        // codes and uses each one as the id.
        cid.W.AddRange(1, 2, 1000);
        cid.CIDToGIDMap = u"Identity";
        type0.ResourceName = u"F2";
        type0.BaseFont = u"NotoSansCJK";
        type0.Encoding = u"Identity-H";
        type0.DescendantFonts = &cid;
        // Identity-H says nothing about which characters the ids stand for, so text extraction
        // depends on this map: 0001 becomes U+4E00 and 0002 becomes U+4E8C.
        type0.ToUnicode =
            "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
            "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
            "2 beginbfchar <0001> <4E00> <0002> <4E8C> endbfchar\n"
            "endcmap CMapName currentdict /CMap defineresource pop end end\n";
        // Only fonts that the page names are returned. The descendant font and the descriptor have
        // no resource name and are reached through type0.
        return std::vector<TElPDFCustomFont*>{&helvetica, &type0};
      },
      "BT /F1 24 Tf 72 700 Td (Ab\\200\\201) Tj ET BT /F2 24 Tf 72 600 Td <00010002> Tj ET");
  TempFile file(".pdf");
  file.Write(bytes);

  // qpdf exits with 0 only when it finds neither errors nor warnings, so a file it had to repair
  // fails here too.
  const auto check = RunProgram({"qpdf", "--check", file.Path()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  const auto fonts = RunProgram({"pdffonts", file.Path()});
  ASSERT_EQ(fonts.exitCode, 0) << fonts.Describe();
  // The three yes/no columns are embedded, subset and has a ToUnicode map. Custom shows that the
  // reader saw the differences to WinAnsi. In the next pattern the third column is yes, for the
  // map given to type0.
  EXPECT_TRUE(std::regex_search(fonts.out, std::regex(R"(\nHelvetica +Type 1 +Custom +no +no +no +\d+ +0\n)")))
      << fonts.out;
  EXPECT_TRUE(
      std::regex_search(fonts.out, std::regex(R"(\nNotoSansCJK +CID TrueType +Identity-H +no +no +yes +\d+ +0\n)")))
      << fonts.out;

  // The differences and the ToUnicode map reach the text: A b C-cedilla alpha, then two ideographs.
  const auto text = RunProgram({"pdftotext", "-enc", "UTF-8", file.Path(), "-"});
  ASSERT_EQ(text.exitCode, 0) << text.Describe();
  // C3 87 is C-cedilla and CE B1 is alpha in UTF-8; the bytes are spelled out so that the source
  // file's encoding does not matter.
  EXPECT_NE(text.out.find("Ab\xC3\x87\xCE\xB1"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("\xE4\xB8\x80\xE4\xBA\x8C"), std::string::npos) << text.out;

  // What qpdf reads of the descriptor: the square box is kept.
  const auto descriptor = RunProgram({"qpdf", "--show-object=" + std::to_string(fd.ObjNum()), file.Path()});
  // Only the upper right corner was set above, so the two zeros are the descriptor's starting
  // values.
  EXPECT_NE(descriptor.out.find("/FontBBox [ 0 0 1000 1000 ]"), std::string::npos) << descriptor.out;
}

// qpdf decodes each font program stream to the bytes given, with the length entries it
// needs (a stream /Length, a TrueType program's /Length1).
TEST(FontPeers, FontProgramStreamsDecode) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TElPDFFontDescriptor fd;
  TElPDFSimpleFont font;
  std::string program;
  // 7 and 256 share no factor, so the bytes run through all 256 values before they repeat. Zero
  // bytes and line ends are thus among them, and would show a program cut at a zero or changed as
  // text.
  for (int i = 0; i < 5000; ++i) program += static_cast<char>(i * 7 % 256);
  const std::string bytes = WriteDocumentWithFonts(
      [&](TElPDFDocument&) {
        fd.FontName = u"Embedded";
        fd.FontFile2 = program;
        // A different length from FontFile2, so that two streams swapped or mixed up cannot pass
        // the comparison below.
        fd.FontFile3 = program.substr(0, 1234);
        font.Subtype = u"TrueType";
        font.BaseFont = u"Embedded";
        font.ResourceName = u"F1";
        font.FontDescriptor = &fd;
        return std::vector<TElPDFCustomFont*>{&font};
      },
      "");
  TempFile file(".pdf");
  file.Write(bytes);
  const auto check = RunProgram({"qpdf", "--check", file.Path()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  // Kept in a named string because the match results in m point into it and are read inside the
  // loop.
  const std::string descriptor = RunProgram({"qpdf", "--show-object=" + std::to_string(fd.ObjNum()), file.Path()}).out;
  std::smatch m;
  // Each program has its own mark: a TrueType stream gives its uncompressed length, 5000, in
  // /Length1, while a FontFile3 stream names its format in /Subtype.
  for (const auto& [key, data, entry] :
       {std::tuple<std::string, std::string, std::string>{"FontFile2", fd.FontFile2, "/Length1 5000"},
        {"FontFile3", fd.FontFile3, "/Subtype /Type1C"}}) {
    SCOPED_TRACE(key);
    // Fails unless the entry is an indirect reference with generation 0; the captured object
    // number is what the later qpdf calls ask for.
    ASSERT_TRUE(std::regex_search(descriptor, m, std::regex("/" + key + R"( (\d+) 0 R)"))) << descriptor;
    const std::string num = m[1];
    const auto dict = RunProgram({"qpdf", "--show-object=" + num, file.Path()});
    EXPECT_NE(dict.out.find(entry), std::string::npos) << dict.out;
    EXPECT_NE(dict.out.find("/Filter /FlateDecode"), std::string::npos) << dict.out;
    // Makes qpdf undo the Flate filter, so the output can be compared with the bytes given and
    // does not depend on how they were compressed.
    const auto decoded = RunProgram({"qpdf", "--show-object=" + num, "--filtered-stream-data", file.Path()});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.Describe();
    // EXPECT_TRUE instead of EXPECT_EQ, so that a failure prints a byte count and not thousands of
    // binary bytes.
    EXPECT_TRUE(decoded.out == data) << "decoded " << decoded.out.size() << " bytes";
  }
}

}  // namespace
}  // namespace tessolde
