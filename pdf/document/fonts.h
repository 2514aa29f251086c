#pragma once
// The font objects a signature widget can carry (simple fonts with encodings and
// descriptors, Type 0 fonts over CID fonts), each of which writes itself into a
// document. The standard fonts' names, widths and glyph names are the appearance's
// (pdf/appearance/standard_fonts.h).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessolde {

class TElPDFDocument;
class TElPDFArray;
class TElPDFDictionary;
class TElPDFIndirect;

// ---- font objects ----
// Objects a font refers to (encoding, descriptors, system information, descendant) are
// not owned by it; the widget settings own every font and font object they are given.

class TElPDFCustomFontObject {
 public:
  virtual ~TElPDFCustomFontObject() = default;
  // A new direct dictionary owned by the document's file (empty at this root).
  virtual TElPDFDictionary* CreateDict(TElPDFDocument& document);
  // Builds the dictionary, makes it a new indirect object of the document and keeps the
  // numbers it was given.
  TElPDFIndirect* AddToDocument(TElPDFDocument& document);
  // 0 until added to a document.
  int32_t ObjNum() const { return FObjNum; }
  int32_t GenNum() const { return FGenNum; }

 private:
  int32_t FObjNum = 0;
  int32_t FGenNum = 0;
};

// A font's /Encoding dictionary: a base encoding and the differences from it.
class TElPDFEncoding : public TElPDFCustomFontObject {
 public:
  TElPDFDictionary* CreateDict(TElPDFDocument& document) override;
  // The glyph name given to a character code, empty when unchanged. A code outside
  // 0..255 raises EElPDFError "Index out of bounds (%d)".
  const std::string& Differences(int32_t code) const;
  void SetDifferences(int32_t code, std::string glyphName);

  std::u16string BaseEncoding;

 private:
  std::array<std::string, 256> FDifferences;
};

class TElPDFFontDescriptor : public TElPDFCustomFontObject {
 public:
  TElPDFDictionary* CreateDict(TElPDFDocument& document) override;

  std::u16string FontName;
  std::u16string FontFamily;
  std::u16string FontStretch;
  int32_t FontWeight = 0;
  int32_t Flags = 0;
  // Written unless all four are 0.
  int32_t FontBBoxX1 = 0;
  int32_t FontBBoxX2 = 0;
  int32_t FontBBoxY1 = 0;
  int32_t FontBBoxY2 = 0;
  double ItalicAngle = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t Leading = 0;
  int32_t CapHeight = 0;
  int32_t XHeight = 0;
  int32_t StemV = 0;
  int32_t StemH = 0;
  int32_t AvgWidth = 0;
  int32_t MaxWidth = 0;
  int32_t MissingWidth = 0;
  // Font programs, each written as a compressed stream when not empty: FontFile a Type 1
  // program, FontFile2 a TrueType one (its /Length1 is the program's length), FontFile3
  // a program of the kind FontFile3Subtype names (Type1C, CIDFontType0C or OpenType).
  std::string FontFile;
  std::string FontFile2;
  std::string FontFile3;
  std::u16string FontFile3Subtype = u"Type1C";
  std::u16string CharSet;
};

class TElPDFCIDFontDescriptor : public TElPDFFontDescriptor {
 public:
  TElPDFDictionary* CreateDict(TElPDFDocument& document) override;

  std::u16string Lang;
  std::string CIDSet;
};

class TElPDFCIDSystemInfo : public TElPDFCustomFontObject {
 public:
  TElPDFDictionary* CreateDict(TElPDFDocument& document) override;

  std::u16string Registry;
  std::u16string Ordering;
  int32_t Supplement = 0;
};

class TElPDFCustomFont {
 public:
  virtual ~TElPDFCustomFont() = default;
  // The /Font dictionary: /Type, /Subtype, /BaseFont and /ToUnicode; subclasses add theirs.
  virtual TElPDFDictionary* CreateFontDict(TElPDFDocument& document);
  TElPDFIndirect* AddToDocument(TElPDFDocument& document);
  int32_t ObjNum() const { return FObjNum; }
  int32_t GenNum() const { return FGenNum; }

  std::u16string Subtype;
  std::u16string BaseFont;
  // The name the widget's resources give the font.
  std::u16string ResourceName;
  // A ToUnicode CMap, written as a compressed stream when not empty.
  std::string ToUnicode;

 private:
  int32_t FObjNum = 0;
  int32_t FGenNum = 0;
};

// A single-byte font (Type1 Helvetica unless changed).
class TElPDFSimpleFont : public TElPDFCustomFont {
 public:
  TElPDFSimpleFont();
  TElPDFDictionary* CreateFontDict(TElPDFDocument& document) override;

  // A named encoding, used when there is no EncodingObject.
  std::u16string Encoding;
  TElPDFEncoding* EncodingObject = nullptr;
  // Written as /Name when not empty.
  std::u16string FontName;
  TElPDFFontDescriptor* FontDescriptor = nullptr;
  // Written together when either is above 0.
  int32_t FirstChar = 0;
  int32_t LastChar = 0;
  std::vector<int32_t> Widths;
};

// A CID font's horizontal widths: single CIDs and ranges of one width.
class TElPDFMetricW {
 public:
  void Add(int32_t cid, int32_t width);
  void AddRange(int32_t first, int32_t last, int32_t width);
  int32_t Count() const { return static_cast<int32_t>(FCIDFirst.size()); }
  int32_t CIDFirst(int32_t index) const { return FCIDFirst.at(static_cast<size_t>(index)); }
  // 0 for a single CID.
  int32_t CIDLast(int32_t index) const { return FCIDLast.at(static_cast<size_t>(index)); }
  int32_t Width(int32_t index) const { return FWidth.at(static_cast<size_t>(index)); }
  // The /W array: a range as "first last width", a single CID as "cid [w ...]" taking
  // the widths of the single CIDs that directly follow it in steps of 1.
  TElPDFArray* CreateWidthArray(TElPDFDocument& document) const;

 private:
  std::vector<int32_t> FCIDFirst;
  std::vector<int32_t> FCIDLast;
  std::vector<int32_t> FWidth;
};

// A CID font's vertical metrics: displacement and position vector per CID or range.
class TElPDFMetricW2 {
 public:
  void Add(int32_t cid, int32_t width, int32_t vx, int32_t vy);
  void AddRange(int32_t first, int32_t last, int32_t width, int32_t vx, int32_t vy);
  int32_t Count() const { return static_cast<int32_t>(FCIDFirst.size()); }
  // The /W2 array: a range as "first last w vx vy", a single CID as "cid [w vx vy]".
  TElPDFArray* CreateWidthArray(TElPDFDocument& document) const;

 private:
  std::vector<int32_t> FCIDFirst;
  std::vector<int32_t> FCIDLast;
  std::vector<int32_t> FWidth;
  std::vector<int32_t> FVX;
  std::vector<int32_t> FVY;
};

// A Type 0 font over one descendant CID font.
class TElPDFCompositeFont : public TElPDFCustomFont {
 public:
  TElPDFCompositeFont();
  TElPDFDictionary* CreateFontDict(TElPDFDocument& document) override;

  TElPDFCustomFont* DescendantFonts = nullptr;
  // A CMap name (Identity-H), used when there is no EncodingData.
  std::u16string Encoding;
  // An embedded CMap, written as a compressed stream.
  std::string EncodingData;
};

// A CID-keyed descendant font: its text is written as two-byte codes.
class TElPDFCIDFont : public TElPDFCustomFont {
 public:
  TElPDFDictionary* CreateFontDict(TElPDFDocument& document) override;

  // Added to the document first when they have no number yet.
  TElPDFCIDSystemInfo* CIDSystemInfo = nullptr;
  TElPDFCIDFontDescriptor* FontDescriptor = nullptr;
  // Written when above 0.
  int32_t DW = 0;
  TElPDFMetricW W;
  // Written as [a b] only with exactly two elements.
  std::vector<int32_t> DW2;
  TElPDFMetricW2 W2;
  // A named map (Identity), used when there is no CIDToGIDMapData.
  std::u16string CIDToGIDMap;
  std::string CIDToGIDMapData;
};

}  // namespace tessolde
