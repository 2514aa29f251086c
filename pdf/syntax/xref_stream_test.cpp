// Cross-reference streams: decoding their entries and writing new ones.

#include "pdf/syntax/xref_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "pdf/syntax/xref_list.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

using namespace std::string_literals;

// The using-declarations make the section reader and writer public here, so the tests can call
// them directly at a chosen offset without going through a full Load.
class TestFile : public TElPDFFile {
 public:
  using TElPDFFile::ReadCrossRefStream;
  using TElPDFFile::TElPDFFile;
  using TElPDFFile::WriteXrefStream;
};

// Each test gets a fresh stream and file. Sections are appended to the stream, read one at a time,
// and then checked through the entries the file has gathered.
class XRefStreams : public ::testing::Test {
 protected:
  // Declared before file, which is built with a pointer to it; members are destroyed in reverse
  // order, so the stream outlives the file.
  TMemoryStream source;
  TestFile file{&source};

  // Appends a cross-reference stream object at the end of the source and reads it.
  TElPDFXRef* Read(const std::string& dict, const std::string& data) {
    // Taken before the append, so it is the offset of the new object. Repeated calls stack
    // sections in one source, each numbered 1 0 and each read at its own offset.
    const int64_t at = source.Size();
    source.Bytes() += "1 0 obj\n<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
                      "\nendstream\nendobj\n";
    return file.ReadCrossRefStream(&source, at);
  }
  // Looks in the whole file, not in one section, so it shows what remains after several reads.
  // Gives null when no entry was added under that number and generation.
  TElPDFXrefEntry* Entry(int32_t n, int32_t g = 0) { return file.GetXRefEntry(n, g); }
};

TEST_F(XRefStreams, DecodesTheThreeEntryTypes) {
  // A known position, checked again after the read: reading a section at an offset must leave the
  // caller's position as it was.
  source.SetPosition(0);
  // Each entry takes 1 + 2 + 1 = 4 bytes. 01 000F 00 is an object at offset 15, 02 0005 01 is
  // index 1 in object stream 5, and 00 0000 00 is a free entry. The s suffix keeps the zero bytes,
  // at which a plain literal would be cut off.
  TElPDFXRef* section = Read("/Type /XRef /W [1 2 1] /Size 3", "\x01\x00\x0F\x00\x02\x00\x05\x01\x00\x00\x00\x00"s);
  ASSERT_NE(section, nullptr);
  EXPECT_TRUE(section->StreamUsed());
  ASSERT_NE(section->Stream(), nullptr);
  EXPECT_EQ(section->Trailer(), section->Stream()->Dict());
  EXPECT_EQ(source.Position(), 0);

  ASSERT_NE(Entry(0), nullptr);
  EXPECT_EQ(Entry(0)->EntryType(), etGeneric);
  EXPECT_EQ(Entry(0)->Ofs, 15);
  ASSERT_NE(Entry(1), nullptr);
  EXPECT_EQ(Entry(1)->EntryType(), etObjStream);
  EXPECT_EQ(Entry(1)->StreamObj(), 5);
  EXPECT_EQ(Entry(1)->StreamIndex(), 1);
  EXPECT_TRUE(file.ContainsObjectStreams());
  // A free entry is still recorded, with offset 0, rather than left out.
  ASSERT_NE(Entry(2), nullptr);
  EXPECT_EQ(Entry(2)->Ofs, 0);

  // The dictionary had no /Index. The reader puts the default into the trailer itself, from 0 for
  // /Size entries, so later code finds an /Index either way.
  auto* index = dynamic_cast<TElPDFArray*>(section->Trailer()->GetItemByName("Index"));
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->Count(), 2);
  EXPECT_EQ(index->Items(0)->Data(), "0");
  EXPECT_EQ(index->Items(1)->Data(), "3");
}

TEST_F(XRefStreams, ZeroWidthTypeMeansInUse) {
  // With widths 0, 2 and 0 an entry is just two bytes: the type falls back to 1 and the generation
  // to 0. /Index starts the numbering at 7, so 01 00 gives object 7 offset 256 and 02 00 gives
  // object 8 offset 512.
  Read("/Type /XRef /W [0 2 0] /Size 9 /Index [7 2]", "\x01\x00\x02\x00"s);
  ASSERT_NE(Entry(7), nullptr);
  EXPECT_EQ(Entry(7)->Ofs, 256);
  EXPECT_EQ(Entry(8)->Ofs, 512);
  EXPECT_EQ(Entry(8)->EntryType(), etGeneric);
}

TEST_F(XRefStreams, NewerEntryWins) {
  // Sections are read from the newest back to the oldest, so the first entry seen for an object
  // must stay. The second section offers offset 0x30 for object 0 and a place in object stream 9
  // for object 1, and both are ignored.
  Read("/Type /XRef /W [1 1 1] /Size 2", "\x01\x10\x00\x01\x20\x00"s);
  Read("/Type /XRef /W [1 1 1] /Size 2", "\x01\x30\x00\x02\x09\x00"s);
  EXPECT_EQ(Entry(0)->Ofs, 0x10);
  EXPECT_EQ(Entry(1)->Ofs, 0x20);
  EXPECT_EQ(Entry(1)->EntryType(), etGeneric);
}

TEST_F(XRefStreams, FlateWithPngPredictor) {
  // Rows of 4 bytes: the first unfiltered, the second as the difference to the first.
  const std::string rows = "\x00\x01\x00\x0F\x00"s + "\x02\x01\x00\xF6\x01"s;
  // Each row has a leading filter byte that does not count in /Columns, so 4 matches the widths 1
  // + 2 + 1. The second row is added to the first modulo 256: 01+01=02, 00+00=00, 0F+F6=05,
  // 00+01=01, which is index 1 in object stream 5.
  const std::string packed = DeflateData(rows);
  Read("/Type /XRef /W [1 2 1] /Size 2 /Filter [/FlateDecode] /DecodeParms << /Predictor 12 /Columns 4 >>", packed);
  EXPECT_EQ(Entry(0)->Ofs, 15);
  EXPECT_EQ(Entry(1)->EntryType(), etObjStream);
  EXPECT_EQ(Entry(1)->StreamObj(), 5);
  EXPECT_EQ(Entry(1)->StreamIndex(), 1);
}

TEST_F(XRefStreams, NoStreamAtTheOffset) {
  // Four ways to find no stream: an object with only a dictionary, numbers not followed by "obj",
  // an offset past the end and a negative one. Each gives null; exceptions are for a stream that
  // was found but is damaged.
  source.Bytes() = "1 0 obj\n<< /Type /XRef >>\nendobj\n7 8 9";
  EXPECT_EQ(file.ReadCrossRefStream(&source, 0), nullptr);
  EXPECT_EQ(file.ReadCrossRefStream(&source, static_cast<int64_t>(source.Bytes().find('7'))), nullptr);
  EXPECT_EQ(file.ReadCrossRefStream(&source, 1000), nullptr);
  EXPECT_EQ(file.ReadCrossRefStream(&source, -1), nullptr);
}

// The numbers before "obj" name the section's own object: exact integers that fit an
// object number, or no section is read there.
TEST_F(XRefStreams, ObjectNumbersAreExact) {
  // 3.0 is refused although its value is whole, while a leading plus is accepted. 2147483647 is
  // the largest 32-bit signed number and passes for both number and generation; one more is
  // refused.
  const std::pair<std::string, bool> headers[] = {
      {"3 0", true},    {"+3 0", true},  {"3.7 0", false},        {"3.0 0", false},
      {"3 0.0", false}, {"-1 0", false}, {"2147483648 0", false}, {"2147483647 2147483647", true},
  };
  for (const auto& [header, read] : headers) {
    // The source is replaced, not extended, so every header sits at offset 0. The file is shared
    // by all rounds and keeps earlier entries, so only the returned section tells the cases apart.
    source.Bytes() =
        header + " obj\n<< /Type /XRef /W [1 1 1] /Size 1 /Length 3 >>\nstream\n\x01\x00\x00\nendstream\nendobj\n"s;
    EXPECT_EQ(file.ReadCrossRefStream(&source, 0) != nullptr, read) << header;
  }
}

TEST_F(XRefStreams, Errors) {
  // Errors in the layout or the entries carry this prefix followed by the text of their cause.
  // Cases that expect the prefix alone have no further text; filter and predictor errors come
  // without it.
  const std::string wrapped = "Invalid cross-reference stream: ";
  struct Case {
    std::string dict;
    // A std::string rather than a C string, because most of the data contains zero bytes.
    std::string data;
    int32_t code;
    // The data sizes pick which check fails. [1 9 1] needs 11 bytes: with 11 the width 9 is
    // refused, with 5 the length check comes first. A width of -2 counts as 0 in the total, so two
    // bytes pass the length check and the field itself is refused. [0 0 0] would let a huge /Size
    // through with no data at all. /Index [2147483647 2] has its six bytes, but its second object
    // number would not fit 32 bits.
    std::string message;
  } cases[] = {
      {"/W [1 9 1] /Size 1", std::string(11, '\x01'), SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Unsupported field size: 9"},
      {"/W [1 9 1] /Size 1", std::string(5, '\x01'), SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid cross-reference stream data"},
      {"/Size 1", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM, wrapped},
      {"/W [1 1 1]", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM, wrapped},  // no /Size
      // Structural numbers that are reals are refused, not rounded.
      {"/W [1 1 1] /Size 1.0", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM, wrapped},
      {"/W [1 1 1] /Size 1 /Index [0.0 1]", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid index"},
      {"/W [1 1.0 1] /Size 1", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid W entry in a cross-reference stream"},
      {"/W [1 1 1] /Size 1 /Index [0]", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid index"},
      {"/W [1 1 1] /Size 1 /Index [0 /A]", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid index"},
      {"/W [1 1 1] /Size 1 /Index [5 -1]", "\x01\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid index"},
      {"/W [1 1 1] /Size 1 /Index [2147483647 2]", std::string(6, '\0'), SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid index"},
      {"/W [1 1] /Size 1", "\x01\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid W entry in a cross-reference stream"},
      {"/W [0 0 0] /Size 100000000", "", SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid W entry in a cross-reference stream"},
      {"/W [1 -2 1] /Size 1", "\x01\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Unsupported field size: -2"},
      {"/W [1 1 1] /Size 1000", "\x01\x10\x00\x01\x20\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Invalid cross-reference stream data"},
      {"/W [1 1 5] /Size 1", "\x01\x10\x80\x00\x00\x00\x00"s, SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
       wrapped + "Unsupported field size: 5"},
      {"/W [1 1 1] /Size 1 /Filter /LZWDecode", "\x01\x00\x00"s, SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER,
       "Unsupported encoding filter"},
      {"/W [1 1 1] /Size 1 /Filter [/FlateDecode /ASCIIHexDecode]", "\x01\x00\x00"s,
       SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "Unsupported encoding filter"},
      {"/W [1 1 1] /Size 1 /Filter /FlateDecode /DecodeParms << /Predictor 3 >>", DeflateData("\x01\x00\x00"s),
       SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM, "Unsupported predictor algorithm: 3"},
      {"/W [1 1 1] /Size 1 /Filter /FlateDecode /DecodeParms << /Predictor 2 /BitsPerComponent 4 >>",
       DeflateData("\x01\x00\x00"s), SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM,
       "Unsupported predictor algorithm: 2"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.dict, c.data);
      // ADD_FAILURE records the failure and goes on, so one bad case does not hide those after it.
      ADD_FAILURE() << c.dict << ": no error";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.dict;
      EXPECT_EQ(std::string(e.what()), c.message) << c.dict;
    }
  }
  // Damaged compressed data is reported as such.
  try {
    // Decompression errors keep their own code instead of becoming an invalid cross-reference
    // stream.
    Read("/W [1 1 1] /Size 1 /Filter /FlateDecode", "not zlib");
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_DECOMPRESSION_FAILED);
  }
}

// The filter chain reads only the dictionary and is checked first: no /W can make data
// readable that the reader does not decode.
TEST_F(XRefStreams, FilterChainIsCheckedBeforeTheLayout) {
  // Every dictionary here also has a bad layout, with /W missing or too short, and data that is
  // not zlib. Getting the filter or predictor error shows that this check runs before the others.
  struct Case {
    std::string dict;
    int32_t code;
    const char* message;
  } const cases[] = {
      {"/Filter /LZWDecode", SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "Unsupported encoding filter"},
      {"/Size 1 /W [1 1] /Filter [/FlateDecode /RunLengthDecode]", SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER,
       "Unsupported encoding filter"},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 5 >>", SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM,
       "Unsupported predictor algorithm: 5"},
  };
  for (const Case& c : cases) {
    try {
      Read(c.dict, "not zlib");
      ADD_FAILURE() << c.dict << ": no error";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.dict;
      EXPECT_STREQ(e.what(), c.message) << c.dict;
    }
  }
}

// Data for fewer entries than the stream lists: the section is damaged as a whole and
// adds none of them.
TEST_F(XRefStreams, ShortDataAddsNoEntry) {
  // Three entries need 9 bytes and 6 are present. The first two are complete, yet they must not be
  // added, so the length has to be checked before any entry is stored.
  EXPECT_THROW(Read("/W [1 1 1] /Size 3", "\x01\x10\x00\x01\x20\x00"s), EElPDFError);
  EXPECT_EQ(Entry(0), nullptr);
  EXPECT_EQ(Entry(1), nullptr);
}

// Errors keep their code and text, name the stream (number, generation, offset) in
// their context, and a wrapped error keeps its cause.
TEST_F(XRefStreams, ErrorsNameTheStreamAndKeepTheirCause) {
  // Moves the stream to offset 9, so that an offset left at zero in the error context would be
  // noticed.
  source.Bytes() = "%padding\n";
  const int64_t at = source.Size();
  try {
    Read("/W [1 9 1] /Size 1", std::string(11, '\x01'));
    FAIL() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM);
    EXPECT_STREQ(e.what(), "Invalid cross-reference stream: Unsupported field size: 9");
    ASSERT_EQ(e.Context().size(), 1u);
    EXPECT_EQ(e.Context()[0].Text(), "cross-reference stream 1 0 at offset " + std::to_string(at));
    try {
      // Rethrowing is how a stored exception is inspected. The outer error has the general code
      // for the stream, the cause the specific one for the field size.
      std::rethrow_exception(e.InnerException());
    } catch (const EElPDFError& cause) {
      EXPECT_EQ(cause.ErrorCode(), SB_PDF_ERROR_UNSUPPORTED_CROSS_REFERENCE_FIELD_SIZE);
      EXPECT_STREQ(cause.what(), "Unsupported field size: 9");
    }
  }

  const int64_t second = source.Size();
  try {
    Read("/W [1 1 1] /Size 1 /Filter /FlateDecode", "not zlib");
    FAIL() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_DECOMPRESSION_FAILED);
    EXPECT_STREQ(e.what(), "Decompression error: incorrect header check");
    // The first stream's data is all 0x01 bytes, so this finds the data of the second stream.
    const auto dataAt = static_cast<int64_t>(source.Bytes().find("not zlib"));
    // Contexts are listed from the inside out: first the filter and the data offset, then the
    // stream object that holds the data.
    EXPECT_EQ(DescribeError(e), "Decompression error: incorrect header check (in stream data at offset " +
                                    std::to_string(dataAt) +
                                    " (filter 1 of 1, /FlateDecode); in cross-reference stream 1 0 at offset " +
                                    std::to_string(second) + ")");
  }
}

TEST(XRefStreamFields, Widths) {
  EXPECT_EQ(XRefStreamFieldWidth(0), 1);
  EXPECT_EQ(XRefStreamFieldWidth(255), 1);
  EXPECT_EQ(XRefStreamFieldWidth(256), 2);
  EXPECT_EQ(XRefStreamFieldWidth(0xFFFFFFFF), 4);
  EXPECT_EQ(XRefStreamFieldWidth(0x100000000), 5);
  EXPECT_EQ(XRefStreamFieldWidth(UINT64_MAX), 8);

  const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08\x09"s;
  int64_t pos = 0;
  // Width 0 returns the default and leaves pos alone. The next call reads 8 of the 9 bytes, so the
  // request for 2 more fails with one left.
  EXPECT_EQ(ReadXRefStreamField(data, pos, 0, 77), 77u);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(ReadXRefStreamField(data, pos, 8, 0), 0x0102030405060708u);
  EXPECT_EQ(pos, 8);
  EXPECT_THROW(ReadXRefStreamField(data, pos, 2, 0), EElPDFError);
  // Back at the start all 9 bytes are available, so the next error comes from the width and not
  // from a lack of data.
  pos = 0;
  EXPECT_THROW(ReadXRefStreamField(data, pos, 9, 0), EElPDFError);
}

// ---- writing ------------------------------------------------------------------------------

class XRefStreamWriter : public XRefStreams {
 protected:
  // Mind the order: number, offset, then generation. The entry is created through the file, and
  // the tests never delete it.
  TElPDFXrefEntry* Made(int32_t objN, int64_t ofs, int32_t genN = 0) {
    auto* e = file.New<TElPDFXrefEntry>();
    e->ObjN = objN;
    e->GenN = genN;
    e->Ofs = ofs;
    return e;
  }
  // The ASSERT leaves only this helper; the calling test goes on after a failure here.
  void Trailer(const std::string& text) {
    TMemoryStream s(text);
    auto* dict = dynamic_cast<TElPDFDictionary*>(file.Read1Obj(&s));
    ASSERT_NE(dict, nullptr);
    file.SetTrailer(dict);
  }
};

TEST_F(XRefStreamWriter, WritesEntriesAfterTheGivenPosition) {
  Trailer("<< /Size 10 /Root 1 0 R /Type /Junk /Prev 77 >>");
  TMemoryStream out;
  // The section must record where it really starts, so it is written after 100 bytes of filler and
  // not at 0.
  out.Bytes() = std::string(100, ' ');
  out.SetPosition(100);
  std::vector<TElPDFXrefEntry*> entries = {Made(7, 1000), Made(5, 900)};
  // The result is the object number the stream took for itself. /Size is 10 and the entries stay
  // below it, so 10 is the next free number.
  EXPECT_EQ(file.WriteXrefStream(&out, entries, false), 10);
  EXPECT_EQ(entries[0]->ObjN, 5);  // sorted in place

  const std::string& text = out.Bytes();
  ASSERT_TRUE(text.substr(100).starts_with("10 0 obj\n<<"));
  const size_t dictEnd = text.find(">>");
  const std::string dict = text.substr(100, dictEnd - 100);
  EXPECT_NE(dict.find("/Root 1 0 R"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Prev 77"), std::string::npos) << dict;
  // Three entries of 1 + 4 + 1 bytes make 18: objects 5 and 7, and the stream's own entry 10. No
  // two numbers are adjacent, so /Index lists three runs of one, and /Size becomes 10 + 1.
  EXPECT_NE(dict.find("/Length 18"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Index [5 1 7 1 10 1]"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/W [1 4 1]"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Type /XRef"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/Size 11"), std::string::npos) << dict;
  EXPECT_EQ(dict.find("/Junk"), std::string::npos) << dict;
  // Values taken over from the trailer come before the ones the writer sets itself; /Type is
  // replaced, not kept beside the new one.
  EXPECT_LT(dict.find("/Prev"), dict.find("/Length"));
  EXPECT_LT(dict.find("/Length"), dict.find("/Index"));
  EXPECT_LT(dict.find("/Type /XRef"), dict.find("/Size"));
  EXPECT_TRUE(text.ends_with("endobj\nstartxref\n100\n%%EOF\r\n")) << text.substr(text.size() - 40);
  EXPECT_EQ(file.NewLineBytes(), "\n");
  // The trailer's values still belong to the trailer.
  EXPECT_EQ(file.Trailer()->GetItemByName("Root")->Parent(), file.Trailer());

  // What was written reads back.
  TestFile reader(&out);
  ASSERT_NE(reader.ReadCrossRefStream(&out, 100), nullptr);
  ASSERT_NE(reader.GetXRefEntry(5, 0), nullptr);
  EXPECT_EQ(reader.GetXRefEntry(5, 0)->Ofs, 900);
  EXPECT_EQ(reader.GetXRefEntry(7, 0)->Ofs, 1000);
  EXPECT_EQ(reader.GetXRefEntry(10, 0)->Ofs, 100);
  EXPECT_EQ(reader.XRefs()->Count(), 3);
}

TEST_F(XRefStreamWriter, OmitStartXRefAndNewLine) {
  file.SetNewLine(u"\r\n");
  TMemoryStream out;
  std::vector<TElPDFXrefEntry*> entries = {Made(3, 50)};
  // No trailer is set, so the number follows from the entries alone: 3 + 1.
  EXPECT_EQ(file.WriteXrefStream(&out, entries, true), 4);
  EXPECT_TRUE(out.Bytes().ends_with("endstream\r\nendobj\r\n")) << out.Bytes();
  EXPECT_TRUE(out.Bytes().starts_with("4 0 obj\r\n"));
  EXPECT_EQ(file.NewLineBytes(), "\r\n");
}

TEST_F(XRefStreamWriter, WidensWhereValuesDoNotFit) {
  TMemoryStream out;
  // 5 << 30 is 0x140000000 and needs 5 bytes, generation 300 needs 2.
  auto* big = Made(2, int64_t{5} << 30, 300);  // beyond 4 GiB, generation above 255
  auto* freed = Made(3, 0, 7);
  auto* packed = file.New<TElPDFXrefEntry>();
  packed->ObjN = 4;
  // Index 65537 is 0x10001 and needs 3 bytes. Each column takes its widest value over all entries,
  // which gives [1 5 3].
  packed->SetStreamLocation(70000, 65537);
  std::vector<TElPDFXrefEntry*> entries = {big, freed, packed};
  const int32_t n = file.WriteXrefStream(&out, entries, true);
  EXPECT_EQ(n, 5);
  EXPECT_NE(out.Bytes().find("/W [1 5 3]"), std::string::npos) << out.Bytes();

  TestFile reader(&out);
  ASSERT_NE(reader.ReadCrossRefStream(&out, 0), nullptr);
  ASSERT_NE(reader.GetXRefEntry(2, 300), nullptr);
  EXPECT_EQ(reader.GetXRefEntry(2, 300)->Ofs, int64_t{5} << 30);
  ASSERT_NE(reader.GetXRefEntry(3, 0), nullptr);  // free entries are read with generation 0
  EXPECT_EQ(reader.GetXRefEntry(3, 0)->Ofs, 0);
  ASSERT_NE(reader.GetXRefEntry(4, 0), nullptr);
  EXPECT_EQ(reader.GetXRefEntry(4, 0)->StreamObj(), 70000);
  EXPECT_EQ(reader.GetXRefEntry(4, 0)->StreamIndex(), 65537);
}

// An incremental update ending in a written cross-reference stream passes a peer's check
// and loads again.
TEST_F(XRefStreamWriter, UpdatePassesQpdfCheck) {
  std::string base = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  const auto o1 = static_cast<int64_t>(base.size());
  base += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const auto o2 = static_cast<int64_t>(base.size());
  base += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const auto x = static_cast<int64_t>(base.size());
  // A classic table entry is exactly 20 bytes: ten digits, a space, five digits, a space, the
  // letter and a two-byte line end. Readers find entries by that fixed size.
  char e1[32], e2[32];
  std::snprintf(e1, sizeof e1, "%010lld 00000 n\r\n", static_cast<long long>(o1));
  std::snprintf(e2, sizeof e2, "%010lld 00000 n\r\n", static_cast<long long>(o2));
  base += "xref\n0 3\n0000000000 65535 f\r\n"s + e1 + e2 + "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" +
          std::to_string(x) + "\n%%EOF\n";

  source.Bytes() = base;
  file.Load();
  source.Seek(0, TSeekOrigin::soEnd);
  const int64_t o3 = source.Position();
  source.WriteBytes("3 0 obj\n(added)\nendobj\n");
  // Must happen before the write, which copies the trailer's values into the stream dictionary.
  // /Prev links the update to the older table.
  AddIntObjectToDictionary(file.Trailer(), "Prev", file.LastXrefPos());
  std::vector<TElPDFXrefEntry*> entries = {Made(3, o3)};
  // The trailer says /Size 3, but the update adds object 3 itself, so the stream has to move on to
  // 4.
  EXPECT_EQ(file.WriteXrefStream(&source, entries, false), 4);

  char path[] = "/tmp/xref_stream_testXXXXXX";
  // Replaces the X's in path and creates the file. Only the name is needed, so the descriptor is
  // closed and the file opened again for writing.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The temporary is destroyed at the end of the statement, which flushes and closes the file
  // before qpdf opens it.
  std::ofstream(path, std::ios::binary) << source.Bytes();
  const std::string command = "qpdf --check "s + path + " >/dev/null 2>&1";
  // Zero requires that qpdf is installed and found in the path; a missing program also fails the
  // test.
  const int rc = std::system(command.c_str());
  std::remove(path);
  EXPECT_EQ(rc, 0) << source.Bytes();

  TMemoryStream again(source.Bytes());
  TElPDFFile reloaded(&again);
  reloaded.Load();
  EXPECT_TRUE(reloaded.XRefStreamsUsed());
  EXPECT_FALSE(reloaded.XRefRebuilded());
  TElPDFRef* ref = reloaded.FindObj(3, 0);
  ASSERT_NE(ref, nullptr);
  ASSERT_NE(ref->Obj(), nullptr);
  EXPECT_EQ(ref->Obj()->Obj()->Data(), "(added)");
  // Object 2 is listed only in the old table, so finding it proves that /Prev was followed from
  // the stream.
  EXPECT_NE(reloaded.FindObj(2, 0)->Obj(), nullptr);
}

}  // namespace
}  // namespace tessolde
