// Stream objects: data held in memory and read lazily from the source, /Length
// handling, writing back, the decryption hook and decoding.

#include "pdf/syntax/stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/codec/decode.h"
#include "pdf/codec/flate.h"
#include "pdf/codec/predictor.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/test_objects.h"
#include "pdf/syntax/xref_entry.h"
#include "pdf/syntax/xref_stream.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;

// Checks stream objects from three sides: data held in memory, data left in a source stream and
// read on demand, and whole files whose streams pass through the shared decoder. The fixture owns
// one memory source and a file over it; its helpers build the number, name, dictionary and stream
// objects that the cases combine, either in memory or lazy at a given offset of that source. The
// common path is to build a stream, change or read it, then compare bytes, /Length, error flags or
// the written output. Later tests need no fixture: they assemble complete encoded files, load them
// and fetch objects by number.
class Streams : public ::testing::Test {
 protected:
  TMemoryStream source;
  TElPDFFile file{&source};

  // The inflate limit is a static setting shared by the whole process. Resetting it here, even
  // after a test that stopped early, keeps a small limit from making later tests fail; 0 means no
  // limit.
  void TearDown() override { FlateSettings::MaxInflateSize = 0; }

  // The After text is emptied so that nothing follows the number when it is written, which lets
  // the tests expect exact bytes such as "<</Length 10>>".
  TElPDFReal* Int(int64_t v) {
    auto* r = file.New<TElPDFReal>();
    r->SetIntValue(v);
    r->SetAfter("");
    return r;
  }
  TElPDFName* Name(std::u16string_view n) {
    auto* o = file.New<TElPDFName>();
    o->SetName(n);
    o->SetAfter("");
    return o;
  }
  template <class T>
  T* Make(std::string_view data) {
    return testing::MakeToken<T>(file, data);
  }
  TElPDFDictionary* Dict() {
    auto* d = file.New<TElPDFDictionary>();
    d->SetBefore("");
    d->setRender(true);
    return d;
  }
  // An indirect object of the file holding value, not marked as changed.
  TElPDFRef* Indirect(int32_t objN, TElPDFObject* value) { return testing::AddLoadedIndirect(file, objN, value); }
  // A stream in memory with the given token and dictionary.
  TElPDFStream* Loaded(std::string_view data, TElPDFDictionary* dict = nullptr) {
    // The dictionary goes in before the data: SetData reads the stream at once, and where the data
    // end depends on /Length.
    auto* s = file.New<TElPDFStream>();
    s->SetDict(dict ? dict : Dict());
    s->SetData(data);
    return s;
  }
  // A stream whose data stays in `source`, as the parser leaves it: Data is "stream"
  // and its end of line; the data are `size` bytes at `offset`.
  TElPDFStream* Lazy(int64_t offset, int64_t size, TElPDFDictionary* dict, std::string_view eol = "\r\n",
                     std::string_view endData = "\nendstream") {
    // SetRawData stores the opening keyword without reading anything; SetData would try to parse a
    // token that has no "endstream" yet. It comes before SetSource, which expects that prefix to
    // be in Data already. CR2 is the whitespace used once the stream is rewritten in memory, and
    // After supplies the newline that ends the written object.
    auto* s = file.New<TElPDFStream>();
    s->SetDict(dict);
    s->SetBefore(eol);
    s->SetRawData("stream"s + std::string(eol));
    s->SetSource(&source, offset, size, endData);
    s->SetCR2("\n");
    s->SetAfter("\n");
    return s;
  }
  // Writes into a fresh stream, so the offsets an object records while being written count from
  // the start of the returned string.
  static std::string Written(TElPDFObject* o) {
    TMemoryStream out;
    o->Write(out);
    return out.Bytes();
  }
  // Gives 0 when nothing is thrown, so a call that wrongly succeeds shows up as a mismatch with
  // the expected code. Exceptions of other types pass through and fail the test.
  static int32_t CodeOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EElPDFError& e) {
      return e.ErrorCode();
    }
    return 0;
  }
};

// A /Length is believed when it is at least what the keyword search finds and below the bytes left
// after the opening line. In the first token 14 bytes follow "stream\r\n" and the search finds
// "abc", 3 bytes: 5 is accepted and keeps the end of line, while 2 and 14 are ignored. One line
// end may serve both keywords, which gives empty data. A damaged or cut keyword gives empty data
// and TypeErr.
TEST_F(Streams, DataHeldInMemoryIsFoundBetweenTheKeywords) {
  struct Case {
    std::string data;
    int64_t length;  // -2: no /Length entry
    std::string expected;
    bool typeErr;
  } const cases[] = {
      {"stream\r\nabc\r\nendstream", -2, "abc", false},
      {"stream\r\nabc\r\nendstream", 5, "abc\r\n", false},
      {"stream\r\nabc\r\nendstream", 2, "abc", false},   // shorter than found: ignored
      {"stream\r\nabc\r\nendstream", 14, "abc", false},  // not below the bytes available
      {"stream\r\nabc\r\nendstream", -7, "abc", false},  // negative: as if absent
      {"stream\n\nendstream", -2, "", false},
      {"stream   \nabc\nendstream", -2, "abc", false},
      {"stream\rabc\rendstream", -2, "abc", false},
      {"streamabcdefendstream", -2, "abcdef", false},
      {"stream\nendstream", -2, "", false},
      {"stream\nab\nendstrea", -2, "", true},
      {"strea\nabcd\nendstream", -2, "", true},
      {"stream\nendstream"s.substr(0, 14), -2, "", true},
  };
  for (const auto& c : cases) {
    TElPDFDictionary* d = Dict();
    if (c.length != -2) d->Add("Length", Int(c.length));
    TElPDFStream* s = Loaded(c.data, d);
    // Asked before Stream is called, so it shows that SetData alone has set the flag.
    EXPECT_EQ(s->TypeErr(), c.typeErr) << c.data;
    EXPECT_EQ(s->Stream(), c.expected) << c.data << " /Length " << c.length;
  }
}

TEST_F(Streams, NewDataRewritesTheTokenAndTheLength) {
  TElPDFStream* s = CreateStream(&file);
  s->SetStream("hello");
  EXPECT_EQ(s->Data(), "stream\nhello\nendstream");
  // The default of -1 tells an absent entry from a real length, including the 0 expected for empty
  // data below.
  EXPECT_EQ(GetIntObjectFromDictionary(s->Dict(), "Length", -1, false), 5);
  EXPECT_EQ(s->Stream(), "hello");
  // The entry was changed in memory, so the dictionary has to be rendered from its entries for the
  // new length to reach the output.
  EXPECT_TRUE(s->Dict()->Render());

  s->SetStream("ends in a newline\n");  // kept whole thanks to /Length
  EXPECT_EQ(s->Stream(), "ends in a newline\n");
  s->SetStream("");
  EXPECT_EQ(s->Stream(), "");
  EXPECT_EQ(GetIntObjectFromDictionary(s->Dict(), "Length", -1, false), 0);
}

// When /Length is a reference, the number behind it is changed in place from 99 to 5 and the
// dictionary keeps its reference. Object 7 then has to be marked as changed, or an update would
// write the new data beside the old length.
TEST_F(Streams, NewDataThroughAnIndirectLengthMarksItsObject) {
  TElPDFReal* length = Int(99);
  TElPDFDictionary* d = Dict();
  d->Add("Length", Indirect(7, length));
  TElPDFStream* s = Loaded("stream\nold\nendstream", d);
  // Confirms that the object starts out unmarked, so the mark found at the end comes from
  // SetStream.
  ASSERT_EQ(file.FindTouched(7, 0), nullptr);
  s->SetStream("12345");
  EXPECT_EQ(length->IntValue(), 5);
  EXPECT_TRUE(file.FindObj(7, 0)->Obj()->XrefAdded());
}

// Reading treats a /Length that is not a number as absent, but replacing the data raises an error.
TEST_F(Streams, ALengthThatIsNotANumberRefusesNewData) {
  TElPDFDictionary* d = Dict();
  d->Add("Length", Name(u"Five"));
  TElPDFStream* s = Loaded("stream\nold\nendstream", d);
  try {
    s->SetStream("new");
    FAIL() << "accepted";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_STREAM_DICTIONARY);
    EXPECT_STREQ(e.what(), "Invalid stream dictionary");
  }
  // The refusal comes before the data are touched, so the old content is still whole and readable.
  EXPECT_EQ(s->Stream(), "old");
}

// The decoded bytes are cached, so both ways of replacing the data, SetStream and SetData, must
// drop them. Each DecompressedStream call here fills the cache that the next change has to clear;
// a stale one would return the previous text.
TEST_F(Streams, NewDataDropsTheCachedDecoding) {
  TElPDFStream* s = CreateStream(&file);
  s->SetStream("first content");
  CompressStream(s, false);
  EXPECT_EQ(s->DecompressedStream(), "first content");
  s->SetStream(DeflateData("second"));
  EXPECT_EQ(s->DecompressedStream(), "second");
  s->SetData("stream\n" + DeflateData("third") + "\nendstream");
  EXPECT_EQ(s->DecompressedStream(), "third");
}

// Decoding runs from the front of the chain and stops at the first filter other than FlateDecode.
// With FlateDecode then ASCIIHexDecode the result is "payload", still to be hex-decoded by the
// caller; with the order reversed nothing is undone and the packed bytes come back. Filter names
// are case-sensitive, and a filter given by reference is followed.
TEST_F(Streams, OnlyTheFirstFilterIsDecoded) {
  const std::string packed = DeflateData("payload");
  struct Case {
    const char* what;
    std::function<TElPDFObject*()> filter;
    std::string expected;
  } const cases[] = {
      {"name", [&] { return Name(u"FlateDecode"); }, "payload"},
      {"chain",
       [&] {
         auto* a = file.New<TElPDFArray>();
         a->Add(Name(u"FlateDecode"));
         a->Add(Name(u"ASCIIHexDecode"));
         return a;
       },
       "payload"},
      {"name through a reference", [&] { return Indirect(9, Name(u"FlateDecode")); }, "payload"},
      {"other filter", [&] { return Name(u"DCTDecode"); }, packed},
      {"wrong case", [&] { return Name(u"flatedecode"); }, packed},
      {"chain led by another filter",
       [&] {
         auto* a = file.New<TElPDFArray>();
         a->Add(Name(u"ASCIIHexDecode"));
         a->Add(Name(u"FlateDecode"));
         return a;
       },
       packed},
  };
  for (const auto& c : cases) {
    TElPDFStream* s = CreateStream(&file);
    s->SetStream(packed);
    s->Dict()->Add("Filter", c.filter());
    EXPECT_EQ(s->DecompressedStream(), c.expected) << c.what;
  }
  TElPDFStream* none = CreateStream(&file);
  none->SetStream(packed);
  EXPECT_EQ(none->DecompressedStream(), packed);
}

// With 4 columns of one byte, a PNG row takes 5 bytes, the first being its type. Fifteen bytes are
// therefore 3 rows, and 12 bytes remain once the type bytes are gone. Predictor 1, or no Predictor
// entry, leaves all 15 as they are.
TEST_F(Streams, PredictorParametersDecideTheDecoding) {
  auto decode = [&](std::string_view inflated, std::vector<std::pair<const char*, int64_t>> parms,
                    bool asArray = false) {
    TElPDFStream* s = CreateStream(&file);
    s->SetStream(DeflateData(inflated));
    s->Dict()->Add("Filter", Name(u"FlateDecode"));
    TElPDFDictionary* p = Dict();
    for (auto [k, v] : parms) p->Add(k, Int(v));
    if (asArray) {
      // Entries of a /DecodeParms array pair with filters by position. /Filter is a single name
      // here, so the first entry applies and the null after it has no filter to belong to.
      auto* a = file.New<TElPDFArray>();
      a->Add(p);
      a->Add(file.New<TElPDFNull>());
      s->Dict()->Add("DecodeParms", a);
    } else {
      s->Dict()->Add("DecodeParms", p);
    }
    return s->DecompressedStream();
  };
  const std::string fifteen(15, '\x01');
  EXPECT_EQ(decode(fifteen, {{"Predictor", 12}, {"Columns", 4}}).size(), 12u);
  EXPECT_EQ(decode(fifteen, {{"Predictor", 12}, {"Columns", 4}}, true).size(), 12u);
  EXPECT_EQ(decode(fifteen, {{"Predictor", 1}, {"Columns", 4}}), fifteen);
  EXPECT_EQ(decode(fifteen, {{"Columns", 4}}), fifteen);
  // Three colours of one byte: Sub looks three bytes back.
  EXPECT_EQ(decode("\x01\x01\x02\x03\x01\x01\x01"s, {{"Predictor", 15}, {"Columns", 2}, {"Colors", 3}}),
            "\x01\x02\x03\x02\x03\x04"s);

  // These parameters or data must be refused. Eleven bytes are two rows of 5 and one byte over;
  // row type 5 lies past the PNG types 0 to 4; zero or negative columns give no usable row; and
  // INT64_MAX columns of 4 colours would overflow the row size if it were multiplied unchecked.
  struct Case {
    const char* what;
    std::string inflated;
    std::vector<std::pair<const char*, int64_t>> parms;
    int32_t code;
    const char* message;
  } const cases[] = {
      {"11 bytes",
       std::string(11, '\0'),
       {{"Predictor", 12}, {"Columns", 4}},
       SB_PDF_ERROR_INVALID_PNG_DATA,
       "Invalid PNG data"},
      {"row type 5",
       "\x05\x00\x00\x00\x00"s,
       {{"Predictor", 12}, {"Columns", 4}},
       SB_PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR,
       "Unsupported PNG predictor: 5"},
      {"TIFF at 16 bits",
       fifteen,
       {{"Predictor", 2}, {"Columns", 4}, {"BitsPerComponent", 16}},
       SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM,
       "Unsupported predictor algorithm: 2"},
      {"zero",
       fifteen,
       {{"Predictor", 0}},
       SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM,
       "Unsupported predictor algorithm: 0"},
      {"zero columns", fifteen, {{"Predictor", 12}, {"Columns", 0}}, SB_PDF_ERROR_INVALID_PNG_DATA, "Invalid PNG data"},
      {"negative columns",
       fifteen,
       {{"Predictor", 12}, {"Columns", -1}},
       SB_PDF_ERROR_INVALID_PNG_DATA,
       "Invalid PNG data"},
      {"overflowing row",
       fifteen,
       {{"Predictor", 12}, {"Columns", INT64_MAX}, {"Colors", 4}},
       SB_PDF_ERROR_INVALID_PNG_DATA,
       "Invalid PNG data"},
  };
  for (const auto& c : cases) {
    try {
      decode(c.inflated, c.parms);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.what;
      EXPECT_STREQ(e.what(), c.message) << c.what;
    }
  }
}

TEST_F(Streams, InflateIsCapped) {
  TElPDFStream* s = CreateStream(&file);
  s->SetStream(std::string(100000, 'x'));
  CompressStream(s, false);
  // The limit applies to the bytes produced: the compressed data are far smaller than 50000, but
  // they expand to 100000. It is set before the first DecompressedStream call, as a cached result
  // would be returned without inflating again.
  FlateSettings::MaxInflateSize = 50000;
  EXPECT_EQ(CodeOf([&] { s->DecompressedStream(); }), SB_PDF_ERROR_DECOMPRESSION_FAILED);
  FlateSettings::MaxInflateSize = 0;
  // The failed attempt left nothing in the cache, so with the limit lifted the same stream decodes
  // in full.
  EXPECT_EQ(s->DecompressedStream().size(), 100000u);

  TElPDFStream* broken = CreateStream(&file);
  broken->SetStream("not zlib");
  broken->Dict()->Add("Filter", Name(u"FlateDecode"));
  // Data that are not zlib at all give the same error code as going over the limit.
  EXPECT_EQ(CodeOf([&] { broken->DecompressedStream(); }), SB_PDF_ERROR_DECOMPRESSION_FAILED);
}

// The source holds "...stream\r\n" DATA "\nendstream" at a known place.
TEST_F(Streams, LazyDataIsReadFromTheSourceWithoutMovingIt) {
  source.Bytes() = "%junk\n1 0 obj\n<<>>\nstream\r\nDATA BYTES\nendstream\nendobj\n";
  const int64_t at = static_cast<int64_t>(source.Bytes().find("DATA"));
  TElPDFStream* s = Lazy(at, 10, Dict());
  // An arbitrary position that the reads below must restore, since others share this source
  // stream.
  source.SetPosition(3);
  EXPECT_EQ(s->Stream(), "DATA BYTES");
  EXPECT_FALSE(s->TypeErr());
  EXPECT_EQ(s->GetData(), "stream\r\nDATA BYTES\nendstream");
  EXPECT_EQ(source.Position(), 3);
  // Neither Stream nor GetData turns the stream into an in-memory one; the bytes are fetched from
  // the source again when next needed.
  EXPECT_FALSE(s->StreamLoaded());

  // Past the end of the source: partial data with TypeErr, and no way to write it.
  TElPDFStream* shortOne = Lazy(at, 1000, Dict());
  EXPECT_EQ(shortOne->Stream().substr(0, 10), "DATA BYTES");
  EXPECT_TRUE(shortOne->TypeErr());
  EXPECT_EQ(CodeOf([&] { shortOne->GetData(); }), SB_PDF_ERROR_INVALID_STREAM_DATA);
  EXPECT_EQ(CodeOf([&] { Written(shortOne); }), SB_PDF_ERROR_INVALID_STREAM_DATA);
  TElPDFStream* noSource = Lazy(at, 10, Dict());
  noSource->SetSourceStream(nullptr);
  EXPECT_EQ(CodeOf([&] { noSource->GetData(); }), SB_PDF_ERROR_INVALID_STREAM_DATA);
  EXPECT_EQ(CodeOf([&] { Written(noSource); }), SB_PDF_ERROR_INVALID_STREAM_DATA);
  // A negative offset, and one where adding the size of 10 would overflow.
  for (int64_t bad : {int64_t{-1}, INT64_MAX}) {
    TElPDFStream* b = Lazy(bad, 10, Dict());
    // The comma operator makes the read happen first; TypeErr is set by that read.
    EXPECT_TRUE((b->Stream(), b->TypeErr()));
  }

  // Assigning data makes the stream an in-memory one.
  s->SetStream("new");
  EXPECT_TRUE(s->StreamLoaded());
  // The rebuilt token keeps the "\r\n" after "stream" from the lazy form and puts CR2 before
  // "endstream".
  EXPECT_EQ(s->GetData(), "stream\r\nnew\nendstream");
}

// The size of the data decides, not the /Length entry: the data start at 8, just after
// "stream\r\n", and are 10 bytes long. A correct entry is left alone, even as a reference. A wrong
// one becomes a direct 10, so a reference to an object holding 4 is replaced in the dictionary.
// Unlike SetStream, Write also replaces a /Length that is not a number.
TEST_F(Streams, LazyStreamIsWrittenWithTheLengthOfItsData) {
  source.Bytes() = "stream\r\nDATA BYTES\nendstream\n";
  const std::string tail = "stream\r\nDATA BYTES\nendstream\n";
  struct Case {
    const char* what;
    std::function<TElPDFObject*()> length;  // null: absent
    std::string dict;                       // as written, direct entry
    bool refKept;                           // the same entry through a reference stays
  } const cases[] = {
      {"correct", [&] { return Int(10); }, "<</Length 10>>", true},
      {"too short", [&] { return Int(4); }, "<</Length 10>>", false},
      {"too long", [&] { return Int(400); }, "<</Length 10>>", false},
      {"negative", [&] { return Int(-10); }, "<</Length 10>>", false},
      {"not an integer", [&] { return Make<TElPDFReal>("10.5"); }, "<</Length 10>>", false},
      {"not a number", [&] { return Name(u"Ten"); }, "<</Length 10>>", false},
      {"absent", nullptr, "<</Length 10\n>>", false},  // a new entry ends with the file's NewLine
  };
  int32_t objN = 20;
  for (const auto& c : cases) {
    TElPDFDictionary* d = Dict();
    if (c.length) d->Add("Length", c.length());
    TElPDFStream* s = Lazy(8, 10, d);
    EXPECT_EQ(Written(s), c.dict + tail) << c.what;
    // Offset counts from the word "stream", past the dictionary: "<</Length 10>>" is 14 bytes, so
    // the stream starts at 14. Size leaves out the final newline, which comes from After: 28 of
    // the tail's 29 bytes.
    EXPECT_EQ(s->Offset(), static_cast<int64_t>(c.dict.size())) << c.what;
    EXPECT_EQ(s->Size(), static_cast<int64_t>(tail.size() - 1)) << c.what;  // "stream" to "endstream"

    // A new dictionary is needed because the first write may have corrected the entry in the old
    // one.
    TElPDFDictionary* d2 = Dict();
    if (c.length) d2->Add("Length", Indirect(++objN, c.length()));
    const std::string expected = c.refKept ? "<</Length " + std::to_string(objN) + " 0 R>>" : c.dict;
    EXPECT_EQ(Written(Lazy(8, 10, d2)), expected + tail) << c.what << " through a reference";
  }
}

// The end is inclusive: 10 + 90 fits in 100 and 10 + 91 does not. The cases near INT64_MAX catch a
// plain addition, whose overflow could look like a small sum and be accepted.
TEST(StreamLength, UsableOnlyInsideTheSource) {
  struct Case {
    int64_t offset, length, size;
    bool usable;
  } const cases[] = {
      {10, 5, 100, true},
      {10, 90, 100, true},
      {10, 91, 100, false},
      {0, 0, 0, true},
      {10, -1, 100, false},
      {-1, 5, 100, false},
      {10, INT64_MAX, INT64_MAX, false},
      {INT64_MAX, 1, INT64_MAX, false},
      {INT64_MAX - 1, 1, INT64_MAX, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUsableStreamLength(c.offset, c.length, c.size), c.usable) << c.offset << "+" << c.length;
}

TEST_F(Streams, LargeLazyDataIsCopiedWhole) {
  std::string big(300000, '\0');
  // The pattern repeats every 1792 bytes (7 * 256), which does not divide a power of two. If a
  // copy in blocks of such a size repeated or skipped one, the bytes would differ.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 / 7);
  source.Bytes() = "stream\n" + big + "\nendstream";
  TElPDFDictionary* d = Dict();
  d->Add("Length", Int(static_cast<int64_t>(big.size())));
  TElPDFStream* s = Lazy(7, static_cast<int64_t>(big.size()), d, "\n");
  const std::string out = Written(s);
  EXPECT_EQ(out, "<</Length 300000>>stream\n" + big + "\nendstream\n");
}

// An update appended to the very stream the data are read from (as when a file is
// updated in place) copies the data to the end without overwriting them.
TEST_F(Streams, LazyDataCopiedIntoItsOwnSource) {
  std::string big(300000, '\0');
  // Repeats every 1280 bytes, so a misplaced block of a power-of-two size would show here too.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 / 5);
  const std::string original = "stream\n" + big + "\nendstream";
  source.Bytes() = original;
  TElPDFDictionary* d = Dict();
  d->Add("Length", Int(static_cast<int64_t>(big.size())));
  TElPDFStream* s = Lazy(7, static_cast<int64_t>(big.size()), d, "\n");
  // Reading and writing share one position in this test. Each read moves it into the old data, so
  // the copy has to return to the end before writing, or it would overwrite what it still has to
  // read.
  source.SetPosition(source.Size());
  s->Write(source);
  EXPECT_EQ(source.Position(), source.Size()) << "the write position ends after the object";
  EXPECT_EQ(source.Bytes(), original + "<</Length 300000>>stream\n" + big + "\nendstream\n");
}

TEST_F(Streams, DecryptHookSuppliesTheData) {
  source.Bytes() = "stream\nsecret\nendstream";
  int calls = 0;
  // The handler works on the stream itself: it reads the stored bytes, then hands back its result
  // with SetStream. While it runs, Stream must return the stored bytes and not call the handler
  // again, or the two would recurse without end.
  file.OnDecryptStream = [&](TElPDFObject* obj) {
    auto* st = dynamic_cast<TElPDFStream*>(obj);
    ++calls;
    EXPECT_TRUE(st->DecryptingStream());
    const std::string raw = st->Stream();  // the stored bytes while the hook runs
    EXPECT_EQ(st->OrigStream(), raw);
    std::string plain = raw;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& ch : plain) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    st->SetStream(plain + " (decrypted)");
    return true;
  };
  TElPDFDictionary* d = Dict();
  d->Add("Length", Int(6));
  TElPDFStream* s = Lazy(7, 6, d, "\n");
  EXPECT_EQ(s->Stream(), "SECRET (decrypted)");
  EXPECT_FALSE(s->DecryptingStream());
  // The SetStream call inside the handler went to the exchange buffer, so the stream is still lazy
  // and its stored bytes are unchanged.
  EXPECT_FALSE(s->StreamLoaded());
  EXPECT_EQ(s->OrigStream(), "secret");  // outside the hook: the stored bytes
  // The length follows the decrypted data: "SECRET" is 6 bytes and " (decrypted)" is 12, so
  // /Length goes from 6 to 18.
  EXPECT_EQ(Written(s), "<</Length 18>>stream\nSECRET (decrypted)\nendstream\n");
  // One call for Stream and one for Write. Reading OrigStream outside the handler adds none, and
  // the write does not decrypt once for the length and again for the data.
  EXPECT_EQ(calls, 2);

  file.OnDecryptStream = [&](TElPDFObject*) -> bool { throw EElPDFError(SB_PDF_ERROR_BASE + 0x100, "bad key"); };
  EXPECT_THROW(s->Stream(), EElPDFError);
  // The flag must be cleared even when the handler throws; left set, later reads would be taken
  // for reads from inside the handler and return encrypted bytes.
  EXPECT_FALSE(s->DecryptingStream());
  file.OnDecryptStream = nullptr;
  EXPECT_EQ(s->Stream(), "secret");
}

TEST_F(Streams, WrittenStreamRecordsItsPlace) {
  TElPDFStream* s = CreateStream(&file);
  s->Dict()->SetBefore("");
  s->SetStream("abc");
  TMemoryStream out;
  // Six bytes ahead of the object show that the recorded offset is a position in the output, not
  // one within the object: the dictionary fills 6 to 19 and the stream starts at 20.
  out.WriteBytes("prefix");
  s->Write(out);
  const std::string text = out.Bytes();
  EXPECT_EQ(text.substr(static_cast<size_t>(s->Offset()), static_cast<size_t>(s->Size())), "stream\nabc\nendstream");
  EXPECT_EQ(text.substr(6, static_cast<size_t>(s->Dict()->Size())), "<</Length 3\n>>");
}

// ---------------------------------------------------------------- the one decoder's users

// PNG rows of rowBytes over pixels of pixelBytes, the row types cycling through all
// five: the encoding side of what the decoder undoes.
std::string PngRows(const std::string& data, size_t rowBytes, size_t pixelBytes) {
  std::string out;
  // PNG treats the row above the first one as zeros.
  std::string up(rowBytes, '\0');
  for (size_t r = 0; r * rowBytes < data.size(); ++r) {
    // The data must be a whole number of rows, since the loop below reads rowBytes bytes of each
    // one. Rows4 pads the texts for this; the cross-reference entries are four bytes each already.
    const std::string row = data.substr(r * rowBytes, rowBytes);
    const auto type = static_cast<uint8_t>(r % 5);
    out += static_cast<char>(type);
    for (size_t i = 0; i < rowBytes; ++i) {
      // The neighbours are the same byte of the pixel to the left (a), of the row above (b) and of
      // the pixel above left (c). Those left of the first pixel count as 0.
      const int a = i >= pixelBytes ? static_cast<uint8_t>(row[i - pixelBytes]) : 0;
      const int b = static_cast<uint8_t>(up[i]);
      const int c = i >= pixelBytes ? static_cast<uint8_t>(up[i - pixelBytes]) : 0;
      // Indexed by the row type: None, Sub, Up, Average, Paeth. The difference wraps modulo 256
      // when cast to a byte, which the decoder's addition reverses.
      const int predicted[] = {0, a, b, (a + b) / 2, PaethPredictor(a, b, c)};
      out += static_cast<char>(static_cast<uint8_t>(row[i]) - predicted[type]);
    }
    up = row;
  }
  return out;
}

// Data padded with spaces to whole rows of four bytes.
std::string Rows4(std::string data) {
  // Rounds up to a multiple of 4: 23 bytes give 26 / 4 = 6 rows, hence 24 bytes.
  data.resize((data.size() + 3) / 4 * 4, ' ');
  return data;
}

// How a stream is encoded: its /Filter and /DecodeParms entries and the encoder.
struct TEncoding {
  const char* what;
  std::string entries;
  std::function<std::string(const std::string&)> encode;
};

// A file with object stream 5 (objects 10 and 11), stream 7 and cross-reference stream
// 6, each with its own entries and data; the cross-reference stream is encoded last,
// once the offsets are known.
struct TEncodedFile {
  std::string bytes;
  std::string xrefData;  // the entries before encoding
  int64_t objStreamAt = 0;
};

// The header gives pairs of object number and offset, the offsets counting from /First. Object 10
// is at 10 + 0 and object 11 at 10 + 5, just after "(ten)". Padded, the data fill 6 rows, enough
// for PngRows to use all five row types.
const std::string kObjStreamData = Rows4("10 0 11 5 (ten)(eleven)");
const std::string kContentData = Rows4("BT /F1 12 Tf (one decoder, three users) Tj ET\n");

TEncodedFile BuildEncodedFile(const std::string& objEntries, const std::string& objEncoded,
                              const std::string& contentEntries, const std::string& contentEncoded,
                              const TEncoding& xref) {
  const auto streamObject = [](int n, const std::string& entries, const std::string& data) {
    return std::to_string(n) + " 0 obj\n<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
           data + "\nendstream\nendobj\n";
  };
  TEncodedFile f;
  f.bytes = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  // Each offset is taken just before its object is appended, because the entries must point at the
  // object number that opens it.
  const auto o1 = static_cast<uint64_t>(f.bytes.size());
  f.bytes += "1 0 obj\n<< /Type /Catalog >>\nendobj\n";
  f.objStreamAt = static_cast<int64_t>(f.bytes.size());
  f.bytes += streamObject(5, "/Type /ObjStm /N 2 /First 10 " + objEntries, objEncoded);
  const auto o7 = static_cast<uint64_t>(f.bytes.size());
  f.bytes += streamObject(7, contentEntries, contentEncoded);
  const auto x = static_cast<uint64_t>(f.bytes.size());
  // One byte for the type, two for the second field and one for the third. File offsets go in the
  // second field, so the built file has to stay below 65536 bytes.
  const TXRefStreamWidths w{1, 2, 1};
  // The order must match /Index: objects 0 and 1, then 5, 6 and 7, then 10 and 11. Type 1 entries
  // hold an offset, including x for the cross-reference stream itself. The last two are type 2:
  // members 0 and 1 of object stream 5.
  for (const auto& [type, field2, field3] :
       std::vector<std::array<uint64_t, 3>>{{0, 0, 0},
                                            {1, o1, 0},
                                            {1, static_cast<uint64_t>(f.objStreamAt), 0},
                                            {1, x, 0},
                                            {1, o7, 0},
                                            {2, 5, 0},
                                            {2, 5, 1}})
    AppendXRefStreamEntry(f.xrefData, w, type, field2, field3);
  f.bytes += streamObject(6, "/Type /XRef /W [1 2 1] /Size 12 /Index [0 2 5 3 10 2] /Root 1 0 R " + xref.entries,
                          xref.encode(f.xrefData));
  f.bytes += "startxref\n" + std::to_string(x) + "\n%%EOF\n";
  return f;
}

// Gives null when the object is absent or is not a stream, so callers assert on the result before
// using it.
TElPDFStream* StreamObject(TElPDFFile& file, int32_t objN) {
  TElPDFRef* ref = file.FindObj(objN, 0);
  TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
  return ind ? dynamic_cast<TElPDFStream*>(ind->Obj()) : nullptr;
}

// Plain streams, object streams and cross-reference streams decode through one
// decoder: the same filters and parameters give each of them its plain bytes. Every
// row encodes all three streams of a file the same way.
TEST(StreamDecoding, ThreeUsersDecodeAlike) {
  const auto identity = [](const std::string& d) { return d; };
  const auto deflate = [](const std::string& d) { return DeflateData(d); };
  // Each PNG encoding below works out to rows of 4 bytes; what differs is the distance to the
  // pixel on the left. Two columns of 16 bits give 2 bytes, and 4 columns of two 4-bit colours
  // give 4 * 2 * 4 = 32 bits a row with 1 byte a pixel.
  const auto png = [](size_t pixelBytes) {
    return [pixelBytes](const std::string& d) { return DeflateData(PngRows(d, 4, pixelBytes)); };
  };
  const std::string flate = "/Filter /FlateDecode /DecodeParms ";
  const TEncoding encodings[] = {
      {"no filter", "", identity},
      {"Flate", "/Filter /FlateDecode", deflate},
      {"Flate in an array", "/Filter [/FlateDecode]", deflate},
      {"PNG over rows of 4 bytes", flate + "<< /Predictor 12 /Columns 4 >>", png(1)},
      {"PNG over one pixel of 4 colours", flate + "<< /Predictor 15 /Columns 1 /Colors 4 >>", png(4)},
      {"PNG over 2 columns of 16 bits", flate + "<< /Predictor 15 /Columns 2 /BitsPerComponent 16 >>", png(2)},
      {"PNG over 4 columns of 2 four-bit colours",
       flate + "<< /Predictor 10 /Columns 4 /Colors 2 /BitsPerComponent 4 >>", png(1)},
      {"PNG parameters in an array", flate + "[<< /Predictor 12 /Columns 4 >>]", png(1)},
      {"two Flates, the predictor with the second",
       "/Filter [/FlateDecode /FlateDecode] /DecodeParms [null << /Predictor 12 /Columns 4 >>]",
       [](const std::string& d) { return DeflateData(DeflateData(PngRows(d, 4, 1))); }},
  };
  for (const TEncoding& e : encodings) {
    SCOPED_TRACE(e.what);
    const TEncodedFile built =
        BuildEncodedFile(e.entries, e.encode(kObjStreamData), e.entries, e.encode(kContentData), e);
    TMemoryStream source(built.bytes);
    TElPDFFile file(&source);
    file.Load();
    // The cross-reference stream: its entries were read, no scan was needed.
    EXPECT_FALSE(file.XRefRebuilded());
    ASSERT_NE(file.GetXRefEntry(11, 0), nullptr);
    EXPECT_EQ(file.GetXRefEntry(11, 0)->EntryType(), etObjStream);
    // The object stream: its members and the bytes the loader decoded.
    TElPDFIndirect* ten = file.LoadObjByRef(&source, 10, 0);
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->Obj()->Data(), "(ten)");
    // The cache has to be looked at before object 11 is loaded, because reading the last member
    // releases it.
    TElPDFStream* objStream = StreamObject(file, 5);
    ASSERT_NE(objStream, nullptr);
    EXPECT_EQ(objStream->DecompressedCache(), kObjStreamData);  // kept until the last member is read
    EXPECT_EQ(file.LoadObjByRef(&source, 11, 0)->Obj()->Data(), "(eleven)");
    // The plain stream, both ways it is decoded.
    TElPDFStream* content = StreamObject(file, 7);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->DecompressedStream(), kContentData);
    EXPECT_EQ(content->Decode({}).data, kContentData);
    // And the decoder gives each stream the bytes its user read.
    TElPDFStream* xref = StreamObject(file, 6);
    ASSERT_NE(xref, nullptr);
    EXPECT_EQ(xref->Decode({}).data, built.xrefData);
    // Decode reads and decodes the data afresh, so it works although the loader has already let go
    // of its cache.
    EXPECT_EQ(objStream->Decode({}).data, kObjStreamData);
  }
}

// A decode error keeps its code and text; its context names the stream's data, the
// filter, the object stream and the object asked for.
TEST(StreamDecoding, ObjectStreamErrorsNameTheirPlace) {
  // The cross-reference stream stays unencoded, so the file loads and the error under test comes
  // from object stream 5.
  const TEncoding plainXref{"no filter", "", [](const std::string& d) { return d; }};
  struct Case {
    const char* what;
    std::string entries;
    std::string encoded;
    int32_t code;
    const char* message;
    const char* detail;
  } const cases[] = {
      {"damaged Flate data", "/Filter /FlateDecode", "not zlib at all", SB_PDF_ERROR_DECOMPRESSION_FAILED,
       "Decompression error: incorrect header check", "filter 1 of 1, /FlateDecode"},
      // The members would be parsed out of half-decoded bytes: refused instead.
      {"a filter not decoded after Flate", "/Filter [/FlateDecode /LZWDecode]", DeflateData(kObjStreamData),
       SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "Unsupported encoding filter", "filter 2 of 2, /LZWDecode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TEncodedFile built = BuildEncodedFile(c.entries, c.encoded, "", kContentData, plainXref);
    // The pattern is 10 bytes long, so adding 10 lands on the first data byte. Starting at the
    // object stream's own offset makes the match its "stream" line.
    const auto dataAt =
        static_cast<int64_t>(built.bytes.find(">>\nstream\n", static_cast<size_t>(built.objStreamAt))) + 10;
    TMemoryStream source(built.bytes);
    TElPDFFile file(&source);
    // Loading succeeds in spite of the bad object stream; the error appears when one of its
    // members is asked for.
    file.Load();
    try {
      file.LoadObjByRef(&source, 10, 0);
      ADD_FAILURE() << "loaded";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      EXPECT_STREQ(e.what(), c.message);
      // The context runs from the innermost place outwards: the data with the failing filter, the
      // object stream, then the requested object.
      ASSERT_EQ(e.Context().size(), 3u);
      EXPECT_EQ(e.Context()[0].what, "stream data");
      EXPECT_EQ(e.Context()[0].offset, dataAt);
      EXPECT_EQ(e.Context()[0].detail, c.detail);
      EXPECT_EQ(e.Context()[1].Text(), "object stream 5 0 at offset " + std::to_string(built.objStreamAt));
      EXPECT_EQ(e.Context()[2].Text(), "object 10 0");
      EXPECT_EQ(DescribeError(e), std::string(c.message) + " (in stream data at offset " + std::to_string(dataAt) +
                                      " (" + c.detail + "); in object stream 5 0 at offset " +
                                      std::to_string(built.objStreamAt) + "; in object 10 0)");
    }
    // The stream is not decoded again for another member; the error still names it.
    try {
      file.LoadObjByRef(&source, 11, 0);
      ADD_FAILURE() << "loaded";
    } catch (const EElPDFError& e) {
      // The second request gets a general code and two places of context, with no "stream data"
      // entry, because no decoding took place.
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_OBJECT_STREAM);
      EXPECT_EQ(DescribeError(e), "Invalid object stream (in object stream 5 0 at offset " +
                                      std::to_string(built.objStreamAt) + "; in object 11 0)");
    }
  }
}

// A plain stream decodes as far as the decoder goes; asked for every filter, it refuses
// the one it does not decode.
TEST_F(Streams, DecodeUndoesEveryFilterOrRefuses) {
  // Data deflated twice need both filters undone, and decoded counts them: 2. For the image chain,
  // DecompressedStream stops before DCTDecode and returns what Flate gave, while Decode with a
  // default request raises an error.
  TElPDFStream* s = CreateStream(&file);
  s->SetStream(DeflateData(DeflateData("two layers")));
  auto* chain = file.New<TElPDFArray>();
  chain->Add(Name(u"FlateDecode"));
  chain->Add(Name(u"FlateDecode"));
  s->Dict()->Add("Filter", chain);
  EXPECT_EQ(s->DecompressedStream(), "two layers");
  EXPECT_EQ(s->Decode({}).data, "two layers");
  EXPECT_EQ(s->Decode({}).decoded, 2u);

  TElPDFStream* image = CreateStream(&file);
  image->SetStream(DeflateData("JPEG bytes"));
  auto* imageChain = file.New<TElPDFArray>();
  imageChain->Add(Name(u"FlateDecode"));
  imageChain->Add(Name(u"DCTDecode"));
  image->Dict()->Add("Filter", imageChain);
  EXPECT_EQ(image->DecompressedStream(), "JPEG bytes");
  EXPECT_EQ(CodeOf([&] { image->Decode({}); }), SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER);
}

// A peer reads back what CompressStream and Write produced.
TEST_F(Streams, QpdfReadsACompressedStreamBack) {
  if (!testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";

  std::string content;
  for (int i = 0; i < 200; ++i) content += "BT /F1 12 Tf 72 " + std::to_string(700 - i) + " Td (line) Tj ET\n";
  TElPDFStream* s = CreateStream(&file);
  s->SetStream(content);
  CompressStream(s, false);
  TMemoryStream body;
  s->Write(body);

  // The index in the list is the object number less one: bodies[2] is object 3, the page, and the
  // appended stream becomes object 4, which /Contents and the qpdf command refer to.
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[2] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>";
  bodies.push_back(body.Bytes());
  const testing::TempFile pdf(".pdf", testing::MinimalPdf(bodies));
  // qpdf exits with 0 when it finds neither errors nor warnings, so a /Length that disagrees with
  // the data would show up here. The second run compares the decoded content itself.
  const auto check = testing::RunProgram({"qpdf", "--check", pdf.Path()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const auto data = testing::RunProgram({"qpdf", "--show-object=4", "--filtered-stream-data", pdf.Path()});
  EXPECT_EQ(data.exitCode, 0);
  EXPECT_EQ(data.out, content);
}

}  // namespace
}  // namespace tessolde
