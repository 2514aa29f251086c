// The font objects as PDF: their dictionaries, and what they add to a document and when.

#include "pdf/document/fonts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <regex>
#include <tuple>

#include "pdf/base/errors.h"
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
// ---- font objects ----

// A document built in memory; Text gives an object's PDF form as written.
class FontObjects : public ::testing::Test {
 protected:
  // The fixture is constructed anew for each test, so object numbers do not carry over from one
  // test to the next.
  void SetUp() override { testing::BuildDocument(doc, 1); }

  // For entries whose exact spacing is part of the expectation, such as the compact arrays.
  static std::string Text(TElPDFObject* obj) { return obj->Data(); }
  // The text with each run of whitespace made one space and none inside brackets, for
  // entries whose spacing is the engine's general one.
  static std::string Squeezed(TElPDFObject* obj) {
    // For example "[ -10  -20 ]" becomes "[-10 -20]": the space after the bracket and the second
    // of two are skipped, and the one before the closing bracket is taken back when that bracket
    // arrives.
    std::string out;
    for (char c : Text(obj)) {
      const bool space = c == ' ' || c == '\n' || c == '\r';
      if (space && (out.empty() || out.back() == ' ' || out.back() == '[')) continue;
      if (c == ']' && !out.empty() && out.back() == ' ') out.pop_back();
      out += space ? ' ' : c;
    }
    return out;
  }

  // The value under key, followed through a reference.
  static TElPDFObject* Entry(TElPDFDictionary* dict, std::string_view key) {
    TElPDFObject* value = dict->GetItemByName(key);
    // The first Obj() is the indirect object the reference leads to, the second the value inside
    // it. A reference that leads nowhere gives null, which the callers assert on.
    if (auto* ref = PDFCast<TElPDFRef>(value)) return ref->Obj() ? ref->Obj()->Obj() : nullptr;
    return value;
  }

  // Looks at the entry itself and does not follow a reference.
  static bool Has(TElPDFDictionary* dict, std::string_view key) { return dict->GetItemByName(key) != nullptr; }

  // "N G R" of the reference under key.
  static std::string RefText(TElPDFDictionary* dict, std::string_view key) {
    // Compares which object is referred to rather than what it contains, which is how the tests
    // tell a shared object from an equal copy.
    auto* ref = PDFCast<TElPDFRef>(dict->GetItemByName(key));
    return ref ? std::to_string(ref->ObjNumber()) + " " + std::to_string(ref->GenNumber()) + " R" : "<none>";
  }

  // The dictionaries the tests receive belong to this document's file, so the raw pointers are
  // good until the test ends.
  TElPDFDocument doc;
};

// Checks how names at scattered codes are grouped into runs, and that no names means no entry.
TEST_F(FontObjects, EncodingDifferences) {
  struct Case {
    std::vector<std::pair<int32_t, std::string>> names;
    const char* differences;  // null: no /Differences
  };
  // The table covers no names, two neighbours, a gap at 130 that forces a new start code, and the
  // two ends of the code range, 0 and 255.
  const Case cases[] = {
      {{}, nullptr},
      {{{200, "x"}, {201, "y"}}, "[200 /x /y]"},
      {{{128, "a"}, {129, "b"}, {131, "c"}}, "[128 /a /b 131 /c]"},
      {{{0, "first"}, {255, "last"}}, "[0 /first 255 /last]"},
      // A name set and then cleared again is no difference.
      {{{65, "A"}, {65, ""}}, nullptr},
  };
  for (const auto& c : cases) {
    TElPDFEncoding enc;
    for (const auto& [code, name] : c.names) enc.SetDifferences(code, name);
    // A direct dictionary is enough to read the text; the encoding is not added to the document
    // here.
    TElPDFDictionary* dict = enc.CreateDict(doc);
    const std::string text = Text(dict);
    EXPECT_NE(text.find("/Type /Encoding"), std::string::npos) << text;
    EXPECT_FALSE(Has(dict, "BaseEncoding"));
    TElPDFObject* differences = dict->GetItemByName("Differences");
    EXPECT_EQ(differences ? Text(differences) : "<none>", c.differences ? c.differences : "<none>") << text;
  }
  TElPDFEncoding enc;
  enc.BaseEncoding = u"WinAnsiEncoding";
  EXPECT_NE(Text(enc.CreateDict(doc)).find("/BaseEncoding /WinAnsiEncoding"), std::string::npos);
}

TEST_F(FontObjects, EncodingCodeOutOfBounds) {
  TElPDFEncoding enc;
  // -1 and 256 are the nearest codes outside the range, which catches a bound that is off by one.
  for (int32_t code : {-1, 256, 100000}) {
    const testing::TError expected{SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS,
                                   "Index out of bounds (" + std::to_string(code) + ")", "EElPDFError"};
    // The setter and the getter check the code separately, so both are tried with the same
    // expected code, message and class.
    EXPECT_EQ(ErrorOf([&] { enc.SetDifferences(code, "x"); }), expected);
    EXPECT_EQ(ErrorOf([&] { (void)enc.Differences(code); }), expected);
  }
  // Pins the number behind the constant, so renumbering the error fails here.
  EXPECT_EQ(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, 0xB0003);
  // 255 is the last code accepted, and a code that was never set reads back as an empty name.
  enc.SetDifferences(255, "ydieresis");
  EXPECT_EQ(enc.Differences(255), "ydieresis");
  EXPECT_EQ(enc.Differences(0), "");
}

TEST_F(FontObjects, FontDescriptorEntries) {
  TElPDFFontDescriptor empty;
  empty.FontName = u"Empty";
  TElPDFDictionary* bare = empty.CreateDict(doc);
  // Always present: type, name, flags and italic angle; nothing else for zero values.
  for (const char* key : {"Type", "FontName", "Flags", "ItalicAngle"}) EXPECT_TRUE(Has(bare, key)) << key;
  // The count catches an entry written for a zero value without having to list every key that
  // should be missing.
  EXPECT_EQ(bare->Count(), 4) << Text(bare);

  TElPDFFontDescriptor full;
  full.FontName = u"Full";
  // This name has a character outside ASCII, so the check below looks for the key and the opening
  // parenthesis and leaves the encoded bytes alone.
  full.FontFamily = u"Fam\u00EFly";
  full.FontStretch = u"Condensed";
  full.FontWeight = 700;
  full.Flags = 32;
  full.FontBBoxX1 = -10;
  full.FontBBoxY1 = -20;
  full.FontBBoxX2 = 30;
  full.FontBBoxY2 = 40;
  full.ItalicAngle = -12.5;
  full.Ascent = 900;
  full.Descent = -200;
  full.Leading = 1;
  full.CapHeight = 700;
  full.XHeight = 500;
  full.StemV = 80;
  full.StemH = 70;
  full.AvgWidth = 450;
  full.MaxWidth = 1000;
  full.MissingWidth = 250;
  full.CharSet = u"/A/B";
  // Squeezed because the box is written with the engine's own spacing. The part "/Descent -200"
  // also shows that a negative descent is kept, unlike negative values of the entries tested next.
  const std::string text = Squeezed(full.CreateDict(doc));
  for (const char* part :
       {"/FontFamily (", "/FontStretch /Condensed", "/FontWeight 700", "/Flags 32", "/FontBBox [-10 -20 30 40]",
        "/ItalicAngle -12.5", "/Ascent 900", "/Descent -200", "/Leading 1", "/CapHeight 700", "/XHeight 500",
        "/StemV 80", "/StemH 70", "/AvgWidth 450", "/MaxWidth 1000", "/MissingWidth 250", "/CharSet (/A/B)"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  // Negative values of the entries that must be positive are left out.
  TElPDFFontDescriptor negative;
  // One value tested on its own and two from the table of positive entries.
  negative.FontWeight = -1;
  negative.StemV = -80;
  negative.MissingWidth = -1;
  TElPDFDictionary* dict = negative.CreateDict(doc);
  EXPECT_FALSE(Has(dict, "FontWeight") || Has(dict, "StemV") || Has(dict, "MissingWidth")) << Text(dict);
}

TEST_F(FontObjects, FontBBoxIsLeftOutOnlyWhenAllZero) {
  struct Case {
    int32_t x1, y1, x2, y2;
    const char* box;  // null: no /FontBBox
  };
  // The values sum to 0 in the box from -50 to 50, and the box at 5 has neither width nor height.
  // A test on the sum or the size instead of the four values would drop them.
  const Case cases[] = {
      {0, 0, 0, 0, nullptr},     {0, 0, 1000, 1000, "[0 0 1000 1000]"},           {-50, -50, 50, 50, "[-50 -50 50 50]"},
      {5, 5, 5, 5, "[5 5 5 5]"}, {-166, -225, 1000, 931, "[-166 -225 1000 931]"},
  };
  for (const auto& c : cases) {
    TElPDFFontDescriptor fd;
    // Assigned by name because the fields are declared in another order: X1, X2, Y1, Y2.
    fd.FontBBoxX1 = c.x1;
    fd.FontBBoxY1 = c.y1;
    fd.FontBBoxX2 = c.x2;
    fd.FontBBoxY2 = c.y2;
    TElPDFDictionary* dict = fd.CreateDict(doc);
    TElPDFObject* box = dict->GetItemByName("FontBBox");
    EXPECT_EQ(box ? Squeezed(box) : "<none>", c.box ? c.box : "<none>");
  }
}

// Font programs become compressed streams of their own; a TrueType program states its
// length and a compact one its kind.
TEST_F(FontObjects, FontProgramStreams) {
  // Each program gets a different ending and length, 3001, 3002 and 3003 bytes, so a stream stored
  // under the wrong key is noticed. The 3002 expected as /Length1 is 3000 plus the two characters
  // of "22".
  const std::string program(3000, 'P');
  TElPDFCIDFontDescriptor fd;
  fd.FontFile = program + "1";
  fd.FontFile2 = program + "22";
  fd.FontFile3 = program + "333";
  fd.CIDSet = std::string("\xFF\xC0", 2);
  fd.Lang = u"ja";
  TElPDFDictionary* dict = fd.CreateDict(doc);
  struct Case {
    const char* key;
    std::string data;
    const char* extra;  // an entry the stream's dictionary must hold
  };
  const Case cases[] = {
      {"FontFile", fd.FontFile, nullptr},
      {"FontFile2", fd.FontFile2, "/Length1 3002"},
      {"FontFile3", fd.FontFile3, "/Subtype /Type1C"},
      {"CIDSet", fd.CIDSet, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Entry follows the reference, so the cast also proves that the key leads to a stream.
    auto* stream = PDFCast<TElPDFStream>(Entry(dict, c.key));
    ASSERT_NE(stream, nullptr) << Text(dict);
    // Comparing after decompression checks the content without depending on the exact compressed
    // bytes.
    EXPECT_EQ(stream->DecompressedStream(), c.data);
    // Length and kind are added after the stream was made an indirect object; finding them here
    // shows that they still reached its dictionary.
    const std::string streamDict = Text(stream->Dict());
    EXPECT_NE(streamDict.find("/Filter /FlateDecode"), std::string::npos) << streamDict;
    if (c.extra) {
      EXPECT_NE(streamDict.find(c.extra), std::string::npos) << streamDict;
    }
  }
  EXPECT_NE(Text(dict).find("/Lang /ja"), std::string::npos);

  // A subtype set by the caller replaces the Type1C default.
  TElPDFFontDescriptor otf;
  otf.FontFile3 = "OTTO";
  otf.FontFile3Subtype = u"OpenType";
  auto* otfStream = PDFCast<TElPDFStream>(Entry(otf.CreateDict(doc), "FontFile3"));
  ASSERT_NE(otfStream, nullptr);
  EXPECT_NE(Text(otfStream->Dict()).find("/Subtype /OpenType"), std::string::npos);
}

TEST_F(FontObjects, CIDSystemInfoEntries) {
  TElPDFCIDSystemInfo info;
  // All three always, empty or not.
  const std::string empty = Text(info.CreateDict(doc));
  for (const char* part : {"/Registry ()", "/Ordering ()", "/Supplement 0"})
    EXPECT_NE(empty.find(part), std::string::npos) << empty;
  info.Registry = u"Adobe";
  info.Ordering = u"Japan1";
  info.Supplement = 6;
  const std::string text = Text(info.CreateDict(doc));
  for (const char* part : {"/Registry (Adobe)", "/Ordering (Japan1)", "/Supplement 6"})
    EXPECT_NE(text.find(part), std::string::npos) << text;
}

// Starts from an untouched font to see the constructor's defaults, then changes the same font step
// by step.
TEST_F(FontObjects, SimpleFontDictionary) {
  TElPDFSimpleFont font;
  TElPDFDictionary* plain = font.CreateFontDict(doc);
  const std::string text = Text(plain);
  for (const char* part : {"/Type /Font", "/Subtype /Type1", "/BaseFont /Helvetica"})
    EXPECT_NE(text.find(part), std::string::npos) << text;
  for (const char* key : {"Name", "Encoding", "FontDescriptor", "FirstChar", "LastChar", "Widths", "ToUnicode"})
    EXPECT_FALSE(Has(plain, key)) << key;

  struct Case {
    int32_t first, last;
    bool written;
  };
  // One value above 0 is enough for both entries, even in the odd pair 32 and 0. The font can be
  // reused because each call builds a new dictionary from the current fields.
  for (const Case& c : {Case{0, 0, false}, Case{0, 255, true}, Case{32, 0, true}}) {
    font.FirstChar = c.first;
    font.LastChar = c.last;
    TElPDFDictionary* dict = font.CreateFontDict(doc);
    EXPECT_EQ(Has(dict, "FirstChar"), c.written) << c.first << " " << c.last;
    EXPECT_EQ(Has(dict, "LastChar"), c.written) << c.first << " " << c.last;
  }

  font.FontName = u"F1";
  font.Encoding = u"WinAnsiEncoding";
  font.Widths = {278, 556, 1000};
  font.ToUnicode = "cmap";
  TElPDFDictionary* dict = font.CreateFontDict(doc);
  EXPECT_NE(Text(dict).find("/Name /F1"), std::string::npos);
  EXPECT_NE(Text(dict).find("/Encoding /WinAnsiEncoding"), std::string::npos);
  // No space after "[", one between items, CR LF after the array.
  EXPECT_NE(Text(dict).find("/Widths [278 556 1000]\r\n"), std::string::npos) << Text(dict);
  auto* toUnicode = PDFCast<TElPDFStream>(Entry(dict, "ToUnicode"));
  ASSERT_NE(toUnicode, nullptr);
  EXPECT_EQ(toUnicode->DecompressedStream(), "cmap");
}

// Objects a font refers to are added to the document once, by the first font that
// needs them; an object the caller added already is referenced as it is.
TEST_F(FontObjects, SharedObjectsAreAddedOnce) {
  TElPDFEncoding enc;
  enc.SetDifferences(128, "Euro");
  TElPDFFontDescriptor fd;
  fd.FontName = u"Helvetica";
  TElPDFSimpleFont first;
  TElPDFSimpleFont second;
  for (TElPDFSimpleFont* font : {&first, &second}) {
    font->EncodingObject = &enc;
    // Set beside EncodingObject so that the check on /Encoding below fails if the name is
    // preferred.
    font->Encoding = u"ignored";
    font->FontDescriptor = &fd;
  }
  // The last object number serves as a counter: the difference between two readings tells how many
  // objects were added.
  const int32_t before = doc.LastObjectNum();
  TElPDFIndirect* firstObj = first.AddToDocument(doc);
  ASSERT_NE(firstObj, nullptr);
  EXPECT_GT(enc.ObjNum(), before);
  EXPECT_GT(fd.ObjNum(), before);
  // The encoding and the descriptor are added while the font's dictionary is being built, and the
  // font is numbered after that, so its number is the highest.
  EXPECT_GT(first.ObjNum(), std::max(enc.ObjNum(), fd.ObjNum()));
  const int32_t afterFirst = doc.LastObjectNum();
  second.AddToDocument(doc);
  EXPECT_EQ(doc.LastObjectNum(), afterFirst + 1);  // only the second font itself
  for (TElPDFSimpleFont* font : {&first, &second}) {
    // Reads the font back through a new reference, so the stored numbers are tested and not just
    // the returned pointer.
    auto* dict = PDFCast<TElPDFDictionary>(doc.CreateReference(font->ObjNum(), font->GenNum())->Obj()->Obj());
    ASSERT_NE(dict, nullptr);
    // Both fonts have to name the same object number; a second copy of the encoding would have
    // another one.
    EXPECT_EQ(RefText(dict, "Encoding"), std::to_string(enc.ObjNum()) + " 0 R");
    EXPECT_EQ(RefText(dict, "FontDescriptor"), std::to_string(fd.ObjNum()) + " 0 R");
  }
  EXPECT_EQ(firstObj->ObjNumber(), first.ObjNum());
}

TEST_F(FontObjects, WidthArrays) {
  TElPDFMetricW w;
  w.Add(10, 500);
  w.Add(11, 600);
  w.AddRange(20, 30, 1000);
  w.Add(40, 250);
  // 10 and 11 share a list, the range stands as three bare numbers, and 40, with no neighbour,
  // gets a list of one.
  EXPECT_EQ(Text(w.CreateWidthArray(doc)), "[10 [500 600] 20 30 1000 40 [250]]");

  TElPDFMetricW runs;
  // Consecutive singles merge; a break in the CIDs, a range or a step back ends the list.
  for (auto [cid, width] : {std::pair{1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 6}, {5, 7}}) runs.Add(cid, width);
  runs.AddRange(100, 200, 9);
  runs.Add(201, 10);
  // The second 5 comes after 6, a step back, so it opens its own list and the earlier width for 5
  // stays in the array. 201 directly follows the end of the range but is not joined to it, since a
  // list only takes in single CIDs.
  EXPECT_EQ(Text(runs.CreateWidthArray(doc)), "[1 [1 2 3] 5 [5 6] 5 [7] 100 200 9 201 [10]]");
  // Counts the entries added, six singles, a range and one more single, not the five groups they
  // are written as.
  ASSERT_EQ(runs.Count(), 8);
  EXPECT_EQ(runs.CIDLast(0), 0);
  EXPECT_EQ(runs.CIDLast(6), 200);

  TElPDFMetricW2 w2;
  w2.Add(5, -1000, 500, 880);
  w2.Add(6, -1000, 500, 880);
  w2.AddRange(10, 20, -900, 400, 800);
  // 5 and 6 stay apart although they are neighbours with equal metrics: vertical entries are not
  // merged.
  EXPECT_EQ(Text(w2.CreateWidthArray(doc)), "[5 [-1000 500 880] 6 [-1000 500 880] 10 20 -900 400 800]");
}

TEST_F(FontObjects, CIDFontDictionary) {
  TElPDFCIDSystemInfo info;
  info.Registry = u"Adobe";
  info.Ordering = u"Identity";
  TElPDFCIDFontDescriptor fd;
  fd.FontName = u"ABCDEF+Font";
  TElPDFCIDFont cid;
  // The class sets no subtype itself, so the test names one.
  cid.Subtype = u"CIDFontType2";
  cid.BaseFont = u"ABCDEF+Font";
  cid.CIDSystemInfo = &info;
  cid.FontDescriptor = &fd;
  cid.DW = 1000;
  cid.W.Add(1, 500);
  cid.DW2 = {880, -1000};
  cid.CIDToGIDMap = u"Identity";

  // Neither object was added yet: the font adds them rather than refer to object 0.
  TElPDFDictionary* dict = cid.CreateFontDict(doc);
  // The font itself is never added in this test: building its dictionary is enough to give the two
  // objects numbers.
  EXPECT_NE(info.ObjNum(), 0);
  EXPECT_NE(fd.ObjNum(), 0);
  EXPECT_EQ(RefText(dict, "CIDSystemInfo"), std::to_string(info.ObjNum()) + " 0 R");
  EXPECT_EQ(RefText(dict, "FontDescriptor"), std::to_string(fd.ObjNum()) + " 0 R");
  // The leading space matters: without it, a valid reference such as "10 0 R" would match too.
  EXPECT_EQ(Text(dict).find(" 0 0 R"), std::string::npos) << Text(dict);
  // Following the references shows that the numbers lead to real dictionaries.
  ASSERT_NE(PDFCast<TElPDFDictionary>(Entry(dict, "CIDSystemInfo")), nullptr);
  ASSERT_NE(PDFCast<TElPDFDictionary>(Entry(dict, "FontDescriptor")), nullptr);
  const std::string text = Text(dict);
  for (const char* part :
       {"/Subtype /CIDFontType2", "/DW 1000", "/W [1 [500]]", "/DW2 [880 -1000]", "/CIDToGIDMap /Identity"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  EXPECT_FALSE(Has(dict, "W2"));

  // Added already (through the widget's list): referenced, not added again.
  const int32_t last = doc.LastObjectNum();
  TElPDFDictionary* again = cid.CreateFontDict(doc);
  // This font has no byte data, which would have added a new stream, so a second build leaves the
  // counter unchanged.
  EXPECT_EQ(doc.LastObjectNum(), last);
  EXPECT_EQ(RefText(again, "CIDSystemInfo"), RefText(dict, "CIDSystemInfo"));

  // Entries left out: DW 0, DW2 not of two elements; map data win over the name.
  TElPDFCIDFont other;
  other.DW2 = {1, 2, 3};
  other.CIDToGIDMap = u"Identity";
  // The length is given because the data begins with a zero byte; as a plain C string it would be
  // empty, and the map name would be used instead.
  other.CIDToGIDMapData = std::string("\0\1\0\2", 4);
  // Vertical metrics without horizontal ones: /W2 does not depend on /W.
  other.W2.Add(1, -1000, 500, 880);
  TElPDFDictionary* otherDict = other.CreateFontDict(doc);
  for (const char* key : {"DW", "DW2", "W", "CIDSystemInfo", "FontDescriptor"})
    EXPECT_FALSE(Has(otherDict, key)) << key;
  EXPECT_TRUE(Has(otherDict, "W2"));
  auto* map = PDFCast<TElPDFStream>(Entry(otherDict, "CIDToGIDMap"));
  // A map taken from the name would be a name object, and the cast to a stream would give null.
  ASSERT_NE(map, nullptr) << Text(otherDict);
  EXPECT_EQ(map->DecompressedStream(), other.CIDToGIDMapData);
}

TEST_F(FontObjects, CompositeFontDictionary) {
  TElPDFCIDFont cid;
  cid.Subtype = u"CIDFontType2";
  cid.BaseFont = u"Desc";
  TElPDFCompositeFont type0;
  EXPECT_EQ(type0.Subtype, u"Type0");
  type0.BaseFont = u"Desc";
  type0.Encoding = u"Identity-H";
  type0.DescendantFonts = &cid;
  TElPDFDictionary* dict = type0.CreateFontDict(doc);
  // The descendant was never added by the test, so its number comes from building the Type 0 font.
  EXPECT_NE(cid.ObjNum(), 0);
  EXPECT_NE(Text(dict).find("/Subtype /Type0"), std::string::npos);
  EXPECT_NE(Text(dict).find("/Encoding /Identity-H"), std::string::npos);
  // Squeezed because this array has the engine's default spacing; the number must be the one the
  // descendant was given.
  EXPECT_NE(Squeezed(dict).find("/DescendantFonts [" + std::to_string(cid.ObjNum()) + " 0 R]"), std::string::npos)
      << Text(dict);
  const int32_t last = doc.LastObjectNum();
  // The Identity-H name is still set, so the stream found under /Encoding below shows that the
  // data wins.
  type0.EncodingData = "/CIDInit /ProcSet findresource";
  TElPDFDictionary* second = type0.CreateFontDict(doc);
  EXPECT_EQ(doc.LastObjectNum(), last + 1);  // the CMap stream, not the descendant again
  auto* cmap = PDFCast<TElPDFStream>(Entry(second, "Encoding"));
  ASSERT_NE(cmap, nullptr) << Text(second);
  EXPECT_EQ(cmap->DecompressedStream(), type0.EncodingData);
}

// ---- what real readers make of it ----

}  // namespace
}  // namespace tessolde
