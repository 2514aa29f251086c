/*
 * Turns font descriptions held in plain fields into PDF dictionaries, arrays and compressed
 * streams inside a document. Subclass builders start from the inherited dictionary and add their
 * entries to it, and AddToDocument makes the result an indirect object and keeps its number. While
 * a font is built, the encoding, descriptor, system information or descendant it points to is
 * added first if its number is still 0, which lets several fonts share one object. Byte data such
 * as font programs and CMaps gets a new stream object on every build. Kept numbers carry no
 * document, so a set of these objects belongs with one document.
 */
#include "pdf/document/fonts.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "pdf/base/errors.h"
#include "pdf/base/text_string.h"
#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"

namespace tessolde {

namespace {

// Glyph names and font names are ASCII; each byte becomes one character of the name.
std::u16string AsciiToText(std::string_view bytes) {
  return std::u16string(bytes.begin(), bytes.end());
}

// The value is registered first because the reference is made from the numbers that registration
// hands back.
TElPDFRef* NewIndirect(TElPDFDocument& document, TElPDFObject* value, int32_t& objNum, int32_t& genNum) {
  document.CreateIndirectObject(value, objNum, genNum);
  return document.CreateReference(objNum, genNum);
}

// A Flate-compressed stream of bytes as a new indirect object; its dictionary is returned
// through streamDict so that callers can add their own entries before it is written.
TElPDFRef* AddStreamObject(TElPDFDocument& document, std::string_view bytes, TElPDFDictionary** streamDict = nullptr) {
  TElPDFStream* stream = CreateStream(document.PDFFile());
  stream->SetStream(bytes);
  // The bytes have to be set before this call, which compresses what the stream holds.
  CompressStream(stream, false);
  stream->Dict()->setRender(true);
  if (streamDict) *streamDict = stream->Dict();
  int32_t objNum = 0;
  int32_t genNum = 0;
  return NewIndirect(document, stream, objNum, genNum);
}

// For text entries: the characters are encoded as a PDF text string first, whereas name entries
// are passed on as they are.
void AddTextString(TElPDFDictionary* dict, std::string_view key, std::u16string_view text) {
  AddStringObjectToDictionary(dict, key, EncodeTextString(text), seBinary);
}

TElPDFDictionary* NewDict(TElPDFDocument& document) {
  auto* dict = document.PDFFile()->New<TElPDFDictionary>();
  dict->setRender(true);
  return dict;
}

// An array of items separated by one space, starting right after "[" and followed by after.
TElPDFArray* NewCompactArray(TElPDFDocument& document, std::string_view after) {
  auto* array = document.PDFFile()->New<TElPDFArray>();
  array->SetBefore("");
  array->SetBetween(" ");
  array->SetAfter(after);
  return array;
}

// Items go in with no spacing of their own (the array's one space separates them) and
// with rendering still off, and the array is rendered once by its creator:
// the engine's array writers render after every item, which is quadratic in a CID
// font's thousands of widths.
void AppendInt(TElPDFArray* array, int64_t value) {
  auto* number = array->File()->New<TElPDFReal>();
  number->SetIntValue(value);
  number->SetAfter("");
  array->Add(number);
}

void AppendName(TElPDFArray* array, std::u16string_view value) {
  auto* name = array->File()->New<TElPDFName>();
  name->SetName(value);
  name->SetAfter("");
  array->Add(name);
}

TElPDFArray* NewIntArray(TElPDFDocument& document, std::initializer_list<int64_t> values) {
  auto* array = NewCompactArray(document, "");
  for (int64_t v : values) AppendInt(array, v);
  // Rendering is switched on after the last item, so {880, -1000} is rendered once, as [880
  // -1000].
  array->setRender(true);
  return array;
}

}  // namespace

// ---- font objects ----

TElPDFDictionary* TElPDFCustomFontObject::CreateDict(TElPDFDocument& document) {
  return NewDict(document);
}

// The dictionary is built before the new object gets its number, so anything added during the
// build is numbered earlier. A second call would make a second object and overwrite the kept
// numbers; ReferenceAdding checks ObjNum() to avoid that.
TElPDFIndirect* TElPDFCustomFontObject::AddToDocument(TElPDFDocument& document) {
  return document.CreateIndirectObject(CreateDict(document), FObjNum, FGenNum);
}

// Same scheme as for the font objects, in a separate hierarchy: CreateFontDict is virtual, so the
// subclass's whole dictionary, with the objects it refers to, exists before the font is numbered.
TElPDFIndirect* TElPDFCustomFont::AddToDocument(TElPDFDocument& document) {
  return document.CreateIndirectObject(CreateFontDict(document), FObjNum, FGenNum);
}

namespace {

// A reference to an object a font refers to, adding the object to the document first
// when it has no number yet: a reference to object 0 would point nowhere.
template <class T>
TElPDFRef* ReferenceAdding(TElPDFDocument& document, T& object) {
  // T may be a font or a font object; the two share no base class, only these member names. The
  // check looks at the number alone, so an object numbered in one document would be referenced by
  // that same number in another.
  if (object.ObjNum() == 0) object.AddToDocument(document);
  return document.CreateReference(object.ObjNum(), object.GenNum());
}

}  // namespace

const std::string& TElPDFEncoding::Differences(int32_t code) const {
  // Tested while the code is still signed: -1 converted to size_t would become a huge index.
  if (code < 0 || code > 255)
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, code));
  return FDifferences[static_cast<size_t>(code)];
}

// An empty glyphName withdraws an earlier difference, because CreateDict skips empty names.
void TElPDFEncoding::SetDifferences(int32_t code, std::string glyphName) {
  if (code < 0 || code > 255)
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, code));
  FDifferences[static_cast<size_t>(code)] = std::move(glyphName);
}

// Writes runs: a code, then the names for it and the codes directly after it. Names at 128, 129
// and 131 give [128 /a /b 131 /c], since the empty 130 ends the first run and 131 has to be stated
// again.
TElPDFDictionary* TElPDFEncoding::CreateDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = NewDict(document);
  AddNameObjectToDictionary(dict, "Type", u"Encoding");
  if (!BaseEncoding.empty()) AddNameObjectToDictionary(dict, "BaseEncoding", BaseEncoding);
  TElPDFArray* differences = nullptr;
  bool inRun = false;
  for (int32_t code = 0; code < 256; ++code) {
    const std::string& name = FDifferences[static_cast<size_t>(code)];
    if (name.empty()) {
      inRun = false;
      continue;
    }
    // Created at the first name found, so an encoding without differences gets no /Differences
    // entry at all.
    if (!differences) differences = NewCompactArray(document, "");
    if (!inRun) AppendInt(differences, code);
    AppendName(differences, AsciiToText(name));
    inRun = true;
  }
  if (differences) {
    differences->setRender(true);
    dict->Add(std::string_view("Differences"), differences);
  }
  return dict;
}

// Zero is treated differently by entry. FontName, Flags and ItalicAngle are written whatever their
// value, Ascent and Descent when not 0, since a descent is normally negative, and the numbers in
// the table below when above 0. The box is passed as X1, Y1, X2, Y2, which is not the order its
// fields are declared in.
TElPDFDictionary* TElPDFFontDescriptor::CreateDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = NewDict(document);
  AddNameObjectToDictionary(dict, "Type", u"FontDescriptor");
  AddNameObjectToDictionary(dict, "FontName", FontName);
  if (!FontFamily.empty()) AddTextString(dict, "FontFamily", FontFamily);
  if (!FontStretch.empty()) AddNameObjectToDictionary(dict, "FontStretch", FontStretch);
  if (FontWeight > 0) AddIntObjectToDictionary(dict, "FontWeight", FontWeight);
  AddIntObjectToDictionary(dict, "Flags", Flags);
  // Only a box with no values at all means "not given"; a square one is a real box.
  if (FontBBoxX1 != 0 || FontBBoxY1 != 0 || FontBBoxX2 != 0 || FontBBoxY2 != 0)
    AddRectangleObjectToDictionary(dict, "FontBBox", FontBBoxX1, FontBBoxY1, FontBBoxX2, FontBBoxY2);
  AddRealObjectToDictionary(dict, "ItalicAngle", ItalicAngle);
  if (Ascent != 0) AddIntObjectToDictionary(dict, "Ascent", Ascent);
  if (Descent != 0) AddIntObjectToDictionary(dict, "Descent", Descent);
  const std::pair<std::string_view, int32_t> positive[] = {
      {"Leading", Leading}, {"CapHeight", CapHeight}, {"XHeight", XHeight},   {"StemV", StemV},
      {"StemH", StemH},     {"AvgWidth", AvgWidth},   {"MaxWidth", MaxWidth}, {"MissingWidth", MissingWidth}};
  for (const auto& [key, value] : positive)
    if (value > 0) AddIntObjectToDictionary(dict, key, value);
  if (!FontFile.empty()) AddReferenceToDictionary(dict, "FontFile", AddStreamObject(document, FontFile));
  if (!FontFile2.empty()) {
    TElPDFDictionary* streamDict = nullptr;
    TElPDFRef* ref = AddStreamObject(document, FontFile2, &streamDict);
    // Length1 is the size before compression: a program of 3002 bytes gives 3002 however small the
    // Flate data gets. The stream is already an indirect object here, and the entry still reaches
    // it because streamDict is its own dictionary.
    AddIntObjectToDictionary(streamDict, "Length1", static_cast<int64_t>(FontFile2.size()));
    AddReferenceToDictionary(dict, "FontFile2", ref);
  }
  if (!FontFile3.empty()) {
    TElPDFDictionary* streamDict = nullptr;
    TElPDFRef* ref = AddStreamObject(document, FontFile3, &streamDict);
    // The subtype goes into the stream's dictionary, not the descriptor's; it is Type1C unless the
    // caller changed it.
    if (!FontFile3Subtype.empty()) AddNameObjectToDictionary(streamDict, "Subtype", FontFile3Subtype);
    AddReferenceToDictionary(dict, "FontFile3", ref);
  }
  if (!CharSet.empty()) AddTextString(dict, "CharSet", CharSet);
  return dict;
}

TElPDFDictionary* TElPDFCIDFontDescriptor::CreateDict(TElPDFDocument& document) {
  // The qualified call runs the base version; an unqualified one would dispatch back to this
  // override and never end.
  TElPDFDictionary* dict = TElPDFFontDescriptor::CreateDict(document);
  if (!Lang.empty()) AddNameObjectToDictionary(dict, "Lang", Lang);
  if (!CIDSet.empty()) AddReferenceToDictionary(dict, "CIDSet", AddStreamObject(document, CIDSet));
  return dict;
}

// All three entries are written even when empty or 0.
TElPDFDictionary* TElPDFCIDSystemInfo::CreateDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = NewDict(document);
  AddTextString(dict, "Registry", Registry);
  AddTextString(dict, "Ordering", Ordering);
  AddIntObjectToDictionary(dict, "Supplement", Supplement);
  return dict;
}

// Common start of every font dictionary. Subtype and BaseFont are written without a check, and
// TElPDFCIDFont has no constructor that sets them, so its user must do so.
TElPDFDictionary* TElPDFCustomFont::CreateFontDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = NewDict(document);
  AddNameObjectToDictionary(dict, "Type", u"Font");
  AddNameObjectToDictionary(dict, "Subtype", Subtype);
  AddNameObjectToDictionary(dict, "BaseFont", BaseFont);
  if (!ToUnicode.empty()) AddReferenceToDictionary(dict, "ToUnicode", AddStreamObject(document, ToUnicode));
  return dict;
}

TElPDFSimpleFont::TElPDFSimpleFont() {
  Subtype = u"Type1";
  BaseFont = u"Helvetica";
}

TElPDFDictionary* TElPDFSimpleFont::CreateFontDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = TElPDFCustomFont::CreateFontDict(document);
  if (!FontName.empty()) AddNameObjectToDictionary(dict, "Name", FontName);
  // The object wins over the name when both are set; /Encoding is written once at most.
  if (EncodingObject)
    AddReferenceToDictionary(dict, "Encoding", ReferenceAdding(document, *EncodingObject));
  else if (!Encoding.empty())
    AddNameObjectToDictionary(dict, "Encoding", Encoding);
  if (FontDescriptor) AddReferenceToDictionary(dict, "FontDescriptor", ReferenceAdding(document, *FontDescriptor));
  // The two go together: 0 and 255 writes both, 0 and 0 writes neither. They are not compared with
  // the length of Widths, so the caller has to keep the three in step.
  if (FirstChar > 0 || LastChar > 0) {
    AddIntObjectToDictionary(dict, "FirstChar", FirstChar);
    AddIntObjectToDictionary(dict, "LastChar", LastChar);
  }
  if (!Widths.empty()) {
    TElPDFArray* widths = NewCompactArray(document, "\r\n");
    for (int32_t w : Widths) AppendInt(widths, w);
    widths->setRender(true);
    dict->Add(std::string_view("Widths"), widths);
  }
  return dict;
}

TElPDFCompositeFont::TElPDFCompositeFont() {
  Subtype = u"Type0";
}

TElPDFDictionary* TElPDFCompositeFont::CreateFontDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = TElPDFCustomFont::CreateFontDict(document);
  // An embedded CMap wins over a CMap name, as the encoding object does in a simple font.
  if (!EncodingData.empty())
    AddReferenceToDictionary(dict, "Encoding", AddStreamObject(document, EncodingData));
  else if (!Encoding.empty())
    AddNameObjectToDictionary(dict, "Encoding", Encoding);
  if (DescendantFonts) {
    // The descendant gets its number here if it has none, before the array that refers to it is
    // built. That array keeps the engine's default spacing instead of the compact form.
    TElPDFRef* ref = ReferenceAdding(document, *DescendantFonts);
    auto* descendants = document.PDFFile()->New<TElPDFArray>();
    descendants->Add(ref);
    descendants->setRender(true);
    dict->Add(std::string_view("DescendantFonts"), descendants);
  }
  return dict;
}

TElPDFDictionary* TElPDFCIDFont::CreateFontDict(TElPDFDocument& document) {
  TElPDFDictionary* dict = TElPDFCustomFont::CreateFontDict(document);
  if (CIDSystemInfo) AddReferenceToDictionary(dict, "CIDSystemInfo", ReferenceAdding(document, *CIDSystemInfo));
  if (FontDescriptor) AddReferenceToDictionary(dict, "FontDescriptor", ReferenceAdding(document, *FontDescriptor));
  if (DW > 0) AddIntObjectToDictionary(dict, "DW", DW);
  if (W.Count() > 0) dict->Add(std::string_view("W"), W.CreateWidthArray(document));
  // Any other element count leaves the entry out, and the size check also guards the two index
  // accesses.
  if (DW2.size() == 2) dict->Add(std::string_view("DW2"), NewIntArray(document, {DW2[0], DW2[1]}));
  if (W2.Count() > 0) dict->Add(std::string_view("W2"), W2.CreateWidthArray(document));
  if (!CIDToGIDMapData.empty())
    AddReferenceToDictionary(dict, "CIDToGIDMap", AddStreamObject(document, CIDToGIDMapData));
  else if (!CIDToGIDMap.empty())
    AddNameObjectToDictionary(dict, "CIDToGIDMap", CIDToGIDMap);
  return dict;
}

// ---- CID metrics ----

void TElPDFMetricW::Add(int32_t cid, int32_t width) {
  // The 0 as last CID marks a single CID. A range that ends at 0 is therefore written as a single
  // CID as well.
  AddRange(cid, 0, width);
}

void TElPDFMetricW::AddRange(int32_t first, int32_t last, int32_t width) {
  FCIDFirst.push_back(first);
  FCIDLast.push_back(last);
  FWidth.push_back(width);
}

// Entries are written in the order they were added, without sorting or removing duplicates. CIDs
// 10 and 11 with widths 500 and 600, then the range 20 to 30 with width 1000, give [10 [500 600]
// 20 30 1000].
TElPDFArray* TElPDFMetricW::CreateWidthArray(TElPDFDocument& document) const {
  TElPDFArray* array = NewCompactArray(document, document.PDFFile()->NewLineBytes());
  const size_t count = FCIDFirst.size();
  for (size_t i = 0; i < count;) {
    AppendInt(array, FCIDFirst[i]);
    if (FCIDLast[i] != 0) {
      AppendInt(array, FCIDLast[i]);
      AppendInt(array, FWidth[i]);
      ++i;
      continue;
    }
    // Single CIDs that follow one another share one list of widths.
    TElPDFArray* widths = NewCompactArray(document, "");
    AppendInt(widths, FWidth[i]);
    size_t next = i + 1;
    // Compares with the previous entry, so the list grows while CIDs rise by exactly 1. The sum is
    // made in 64 bits because adding 1 to the largest int32_t would overflow.
    while (next < count && FCIDLast[next] == 0 && static_cast<int64_t>(FCIDFirst[next]) == FCIDFirst[next - 1] + 1LL) {
      AppendInt(widths, FWidth[next]);
      ++next;
    }
    widths->setRender(true);
    array->Add(widths);
    // Skips every entry the list has taken in; next is at least i + 1, so the loop advances.
    i = next;
  }
  array->setRender(true);
  return array;
}

void TElPDFMetricW2::Add(int32_t cid, int32_t width, int32_t vx, int32_t vy) {
  AddRange(cid, 0, width, vx, vy);
}

// The five vectors run in parallel: index i is one entry in all of them, so each must grow on
// every call.
void TElPDFMetricW2::AddRange(int32_t first, int32_t last, int32_t width, int32_t vx, int32_t vy) {
  FCIDFirst.push_back(first);
  FCIDLast.push_back(last);
  FWidth.push_back(width);
  FVX.push_back(vx);
  FVY.push_back(vy);
}

// Unlike the horizontal widths, neighbouring single CIDs are not merged; each has its own list of
// three numbers.
TElPDFArray* TElPDFMetricW2::CreateWidthArray(TElPDFDocument& document) const {
  TElPDFArray* array = NewCompactArray(document, document.PDFFile()->NewLineBytes());
  for (size_t i = 0; i < FCIDFirst.size(); ++i) {
    AppendInt(array, FCIDFirst[i]);
    if (FCIDLast[i] != 0) {
      for (int32_t v : {FCIDLast[i], FWidth[i], FVX[i], FVY[i]}) AppendInt(array, v);
    } else {
      array->Add(NewIntArray(document, {FWidth[i], FVX[i], FVY[i]}));
    }
  }
  array->setRender(true);
  return array;
}

}  // namespace tessolde
