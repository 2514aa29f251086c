// The one stream decoder: filter chains, predictors, the inflate cap, the decryption
// hook, and errors that keep their text and name their place.

#include "pdf/codec/decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/codec/test_predictor_cases.h"

namespace tessolde {
namespace {

using namespace std::string_literals;

class Decode : public ::testing::Test {
 protected:
  // The inflate cap is process-wide, so a value left behind would change the limits in later
  // tests. TearDown also runs after a fatal assertion has ended a test early.
  void TearDown() override { FlateSettings::MaxInflateSize = 0; }
};

// Each filter gets the default parameters, predictor 1, so the predictor check accepts it and the
// inflated bytes come out unchanged.
TFilterChain Chain(std::initializer_list<const char*> names) {
  TFilterChain chain;
  for (const char* n : names) chain.push_back({n, {}});
  return chain;
}

// Each pass wraps the result of the pass before, so data deflated n times need a chain of n Flate
// filters to come back.
std::string DeflateTimes(std::string data, int times) {
  for (int i = 0; i < times; ++i) data = DeflateData(data);
  return data;
}

// The error code a decoding raises, 0 when it succeeds.
int32_t CodeOf(const std::string& encoded, const TDecodeRequest& request) {
  // Only engine errors become a code; another exception type leaves this function and fails the
  // test that called it.
  try {
    DecodeStream(encoded, request);
  } catch (const EElPDFError& e) {
    return e.ErrorCode();
  }
  return 0;
}

// Rows with a nonzero code are compared by code alone, so their last two columns are placeholders.
// The other rows check both the data and how many filters were undone.
TEST_F(Decode, FilterChains) {
  const std::string plain = "BT /F1 12 Tf (chains) Tj ET";
  const auto kRaise = TUnsupportedFilter::kRaise;
  const auto kStop = TUnsupportedFilter::kStop;
  struct Case {
    const char* what;
    TFilterChain filters;
    std::string encoded;
    TUnsupportedFilter unsupported;
    int32_t code;  // 0: decodes to expected
    std::string expected;
    size_t decoded;
  } const cases[] = {
      {"no filter", {}, plain, kRaise, 0, plain, 0},
      {"one Flate", Chain({"FlateDecode"}), DeflateData(plain), kRaise, 0, plain, 1},
      {"every Flate of a chain", Chain({"FlateDecode", "FlateDecode", "FlateDecode"}), DeflateTimes(plain, 3), kRaise,
       0, plain, 3},
      {"the longest chain", TFilterChain(kMaxFilterChain, {"FlateDecode", {}}),
       DeflateTimes(plain, static_cast<int>(kMaxFilterChain)), kRaise, 0, plain, kMaxFilterChain},
      // Refused before any inflate: the data are no zlib stream at all.
      {"a later filter not decoded", Chain({"FlateDecode", "ASCIIHexDecode"}), "not zlib", kRaise,
       SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "", 0},
      {"an image filter", Chain({"DCTDecode"}), plain, kRaise, SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "", 0},
      {"the abbreviation of inline images", Chain({"Fl", "FlateDecode"}), DeflateTimes(plain, 2), kRaise, 0, plain, 2},
      {"a name in another case", Chain({"flatedecode"}), DeflateData(plain), kRaise,
       SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "", 0},
      {"an entry that is no name", Chain({""}), plain, kRaise, SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "", 0},
      {"a chain too long", TFilterChain(kMaxFilterChain + 1, {"FlateDecode", {}}), "not zlib", kStop,
       SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, "", 0},
      // Asked to stop, the decoder undoes what it can and says how far it went.
      {"stop before a long chain",
       [] {
         TFilterChain c = Chain({"DCTDecode"});
         // The new size counts the DCTDecode entry, so the chain has 21 entries, one DCTDecode and
         // 20 FlateDecode. The check stops at index 0 and never reaches the length limit at index
         // 16, so the data come back untouched.
         c.resize(kMaxFilterChain + 5, {"FlateDecode", {}});
         return c;
       }(),
       plain, kStop, 0, plain, 0},
      {"stop at the filter not decoded", Chain({"FlateDecode", "DCTDecode"}), DeflateData(plain), kStop, 0, plain, 1},
      {"stop at the first filter", Chain({"ASCIIHexDecode", "FlateDecode"}), "41>", kStop, 0, "41>", 0},
      {"damaged Flate data", Chain({"FlateDecode"}), "not zlib", kStop, SB_PDF_ERROR_DECOMPRESSION_FAILED, "", 0},
  };
  for (const auto& c : cases) {
    TDecodeRequest request;
    request.filters = c.filters;
    request.unsupported = c.unsupported;
    if (c.code != 0) {
      EXPECT_EQ(CodeOf(c.encoded, request), c.code) << c.what;
      continue;
    }
    const TDecodeResult result = DecodeStream(c.encoded, request);
    EXPECT_EQ(result.data, c.expected) << c.what;
    EXPECT_EQ(result.decoded, c.decoded) << c.what;
  }
}

// /Colors and /BitsPerComponent set the pixel the PNG filters look back by; the
// parameters belong to the filter they are given for.
TEST_F(Decode, PredictorsFollowTheirFiltersParameters) {
  const auto fixtures = testing::LoadPredictorCases();
  // Without this minimum, an empty fixture list would let the loop below pass without decoding
  // anything.
  ASSERT_GE(fixtures.size(), 20u) << "tests/data/predictor/cases.txt missing or short";
  for (const auto& f : fixtures) {
    const TPredictorParms parms{15, f.columns, f.colors, f.bits};
    TDecodeRequest alone;
    alone.filters = {{"FlateDecode", parms}};
    EXPECT_EQ(DecodeStream(f.flate, alone).data, f.raw) << f.name;
    // Second in a chain: the first Flate has no predictor, the second has these.
    TDecodeRequest second;
    // The extra DeflateData layer is removed by the first filter, which leaves f.flate for the
    // second. Parameters applied to the wrong filter would run the PNG step over bytes that are
    // still compressed.
    second.filters = {{"FlateDecode", {}}, {"FlateDecode", parms}};
    EXPECT_EQ(DecodeStream(DeflateData(f.flate), second).data, f.raw) << f.name;
  }

  // With 4 columns of one 8-bit colour, a PNG row is 1 type byte plus 4 data bytes: 15 bytes make
  // 3 rows, while 11 leave one byte over and are refused. One column of two 16-bit colours is also
  // 4 data bytes, so 15 fit again.
  struct Case {
    const char* what;
    TPredictorParms parms;
    std::string inflated;
    int32_t code;
  } const cases[] = {
      {"no predictor", {1, 4, 1, 8}, std::string(15, '\x01'), 0},
      {"rows of 4", {12, 4, 1, 8}, std::string(15, '\x01'), 0},
      {"rows that do not fit", {12, 4, 1, 8}, std::string(11, '\x01'), SB_PDF_ERROR_INVALID_PNG_DATA},
      {"row type 5", {12, 4, 1, 8}, "\x05\x00\x00\x00\x00"s, SB_PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR},
      {"zero columns", {12, 0, 1, 8}, std::string(15, '\x01'), SB_PDF_ERROR_INVALID_PNG_DATA},
      {"three bits", {12, 4, 1, 3}, std::string(15, '\x01'), SB_PDF_ERROR_INVALID_PNG_DATA},
      {"colours of 16 bits", {12, 1, 2, 16}, std::string(15, '\x01'), 0},
      {"TIFF, rows of 4", {2, 4, 1, 8}, std::string(15, '\x01'), 0},
      {"TIFF, zero columns", {2, 0, 1, 8}, std::string(15, '\x01'), SB_PDF_ERROR_INVALID_PNG_DATA},
  };
  for (const auto& c : cases) {
    TDecodeRequest request;
    request.filters = {{"FlateDecode", c.parms}};
    // The bytes are deflated properly here, so the inflate succeeds and a nonzero code comes from
    // the predictor step.
    EXPECT_EQ(CodeOf(DeflateData(c.inflated), request), c.code) << c.what;
  }

  // The TIFF predictor: each byte adds the one a pixel before it in its row; a short
  // last row is undone as far as it goes.
  struct TiffCase {
    const char* what;
    TPredictorParms parms;
    // With 3 columns, 01 01 01 becomes 01 02 03, and the next row starts afresh: 05, then 05 + FF
    // wraps to 04, then 04 + 01 gives 05. With two colours the step back is 2 bytes, so 01 10 01
    // 01 becomes 01 10 02 11. Huge columns make all the data one short row, and the row size must
    // not overflow on the way.
    std::string encoded, decoded;
  } const tiff[] = {
      {"one colour", {2, 3, 1, 8}, "\x01\x01\x01\x05\xFF\x01"s, "\x01\x02\x03\x05\x04\x05"s},
      {"two colours", {2, 2, 2, 8}, "\x01\x10\x01\x01"s, "\x01\x10\x02\x11"s},
      {"a short last row", {2, 3, 1, 8}, "\x01\x01\x01\x07\x01"s, "\x01\x02\x03\x07\x08"s},
      {"huge columns", {2, INT64_MAX / 2, 1, 8}, "\x01\x01\x01"s, "\x01\x02\x03"s},
  };
  for (const auto& c : tiff) {
    TDecodeRequest request;
    request.filters = {{"FlateDecode", c.parms}};
    EXPECT_EQ(DecodeStream(DeflateData(c.encoded), request).data, c.decoded) << c.what;
  }

  // A predictor the decoder does not undo is refused before any inflate; the TIFF one at
  // another depth than 8 bits says so.
  for (const TPredictorParms& parms :
       {TPredictorParms{0, 4, 1, 8}, TPredictorParms{3, 4, 1, 8}, TPredictorParms{9, 4, 1, 8},
        TPredictorParms{-12, 4, 1, 8}, TPredictorParms{2, 4, 1, 16}, TPredictorParms{2, 4, 1, 1}}) {
    const int64_t predictor = parms.predictor;
    TDecodeRequest request;
    // The refused predictor sits behind a valid first filter, and the data are no zlib stream. Had
    // any inflate run before the whole chain was checked, the error would be the decompression
    // one.
    request.filters = {{"FlateDecode", {}}, {"FlateDecode", parms}};
    try {
      DecodeStream("not zlib", request);
      // ADD_FAILURE lets the loop go on to the remaining predictors, where FAIL would leave the
      // test at the first one.
      ADD_FAILURE() << predictor << ": accepted";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM) << predictor;
      EXPECT_EQ(std::string(e.what()), "Unsupported predictor algorithm: " + std::to_string(predictor));
      if (predictor == 2) {
        // The bit depth is looked for in DescribeError, which includes the context; what() keeps
        // only the fixed message, as the line above checks.
        EXPECT_NE(DescribeError(e).find(std::to_string(parms.bitsPerComponent) + " bits per component"),
                  std::string::npos)
            << DescribeError(e);
      }
    }
  }
}

// One rule: the smaller of the caller's cap and the one derived from the encoded size
// bounds every inflate of the chain.
TEST_F(Decode, OneCapForEveryInflate) {
  constexpr int64_t MiB = int64_t{1} << 20;
  // 100 bytes times 100 is only 10000, so the floor of 64 MiB applies.
  EXPECT_EQ(DecodeOutputCap(100, -1), 64 * MiB);
  EXPECT_EQ(DecodeOutputCap(100, 1000), 1000);
  // 2 MiB times 100 gives 200 MiB, which is below the caller's 500 MiB and so wins.
  EXPECT_EQ(DecodeOutputCap(2 * MiB, 500 * MiB), 200 * MiB);
  // Zero is a real cap that allows no output; only a negative value means the caller sets none.
  EXPECT_EQ(DecodeOutputCap(100, 0), 0);

  const std::string zeros(100000, '\0');
  const std::string once = DeflateData(zeros);
  const std::string twice = DeflateData(once);
  struct Case {
    const char* what;
    std::string encoded;
    int filters;
    int64_t maxOutput;
    // 0 lets the cap follow from the encoded size, which is 64 MiB for inputs this small. A
    // positive setting replaces that: with 50000 set and 200000 from the caller, the smaller 50000
    // rejects the 100000 bytes of output.
    int64_t setting;  // FlateSettings::MaxInflateSize
    bool fits;
  } const cases[] = {
      {"exactly the output", once, 1, 100000, 0, true},
      {"one byte short", once, 1, 99999, 0, false},
      {"no caller cap", once, 1, -1, 0, true},
      {"the setting below the caller's cap", once, 1, 200000, 50000, false},
      {"the caller's cap below the setting", once, 1, 50000, 200000, false},
      {"the first inflate fits, the second does not", twice, 2, static_cast<int64_t>(once.size()) + 10, 0, false},
      {"both inflates fit", twice, 2, 100000, 0, true},
  };
  for (const auto& c : cases) {
    FlateSettings::MaxInflateSize = c.setting;
    TDecodeRequest request;
    request.filters = TFilterChain(static_cast<size_t>(c.filters), {"FlateDecode", {}});
    // The cap holds for each inflate separately, not for their sum. In the row with once.size() +
    // 10, the first inflate yields once.size() bytes and passes, then the second would yield
    // 100000 and fails.
    request.maxOutput = c.maxOutput;
    EXPECT_EQ(CodeOf(c.encoded, request), c.fits ? 0 : SB_PDF_ERROR_DECOMPRESSION_FAILED) << c.what;
  }
}

TEST_F(Decode, DecryptionComesFirstAndOnce) {
  // XOR with a fixed byte undoes itself, so the same function serves to encrypt the input and to
  // decrypt it in the hook.
  const auto scramble = [](std::string data) {
    for (char& ch : data) ch = static_cast<char>(ch ^ 0x5A);
    return data;
  };
  const std::string plain = "stream content";
  std::vector<TDecodeSubject> seen;
  TDecodeRequest request;
  request.filters = Chain({"FlateDecode"});
  request.subject = {12, 3, 400};
  request.decrypt = [&](const TDecodeSubject& subject, std::string data) {
    seen.push_back(subject);
    return scramble(std::move(data));
  };
  // The scrambled data begin with 0x22 (0x78 ^ 0x5A), which is no zlib header, so the inflate can
  // only succeed if the hook ran before it.
  EXPECT_EQ(DecodeStream(scramble(DeflateData(plain)), request).data, plain);
  // A fatal check, because seen[0] is read next and must exist.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].objN, 12);
  EXPECT_EQ(seen[0].genN, 3);

  // Without a filter the hook's result is the data.
  request.filters.clear();
  // With an empty chain the filter check returns 0 and the loop does not run, so the decrypted
  // bytes are the result.
  EXPECT_EQ(DecodeStream(scramble(plain), request).data, plain);

  // A failing hook keeps its error and gains the place.
  request.decrypt = [](const TDecodeSubject&, std::string) -> std::string {
    // Thrown inside the hook, this passes through the AtPlace call around decryption, which adds
    // the detail checked below and leaves the code and text alone.
    throw EElPDFError(SB_PDF_ERROR_SECURITY_BASE + 1, "bad key");
  };
  try {
    DecodeStream("x", request);
    FAIL() << "accepted";
  } catch (const EElPDFError& e) {
    EXPECT_STREQ(e.what(), "bad key");
    // Exactly one entry: a second wrapper around the same step would add another. The check is
    // fatal because the entry is read next.
    ASSERT_EQ(e.Context().size(), 1u);
    EXPECT_EQ(e.Context()[0].detail, "decryption");
  }
}

// The fixed code and text stay exactly as they were; the object, the offset and the
// filter are in the error's context.
TEST_F(Decode, ErrorsKeepTheirTextAndNameTheirPlace) {
  // Generation 0 is a known value, unlike -1, so it has to appear in the described place as "12
  // 0".
  const TDecodeSubject subject{12, 0, 3456};
  struct Case {
    const char* what;
    TFilterChain filters;
    std::string encoded;
    const char* message;
    const char* detail;
  } const cases[] = {
      {"damaged Flate data", Chain({"FlateDecode", "FlateDecode"}), DeflateData("not zlib"),
       "Decompression error: incorrect header check", "filter 2 of 2, /FlateDecode"},
      {"filter not decoded", Chain({"FlateDecode", "LZWDecode"}), "", "Unsupported encoding filter",
       "filter 2 of 2, /LZWDecode"},
      {"entry that is no name", Chain({""}), "", "Unsupported encoding filter", "filter 1 of 1, not a name"},
  };
  // The first row deflates the text "not zlib" once, so filter 1 succeeds and filter 2 meets plain
  // text: its first two bytes, 0x6E6F, are no multiple of 31, hence the header error. The other
  // rows have empty data, which an inflate would report as a decompression error, so their message
  // also shows that the chain was checked first.
  for (const auto& c : cases) {
    TDecodeRequest request;
    request.filters = c.filters;
    request.subject = subject;
    try {
      DecodeStream(c.encoded, request);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EElPDFError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
      ASSERT_EQ(e.Context().size(), 1u) << c.what;
      const TPDFErrorContext& place = e.Context()[0];
      EXPECT_EQ(place.objN, 12) << c.what;
      EXPECT_EQ(place.genN, 0) << c.what;
      EXPECT_EQ(place.offset, 3456) << c.what;
      EXPECT_EQ(place.detail, c.detail) << c.what;
      // The whole described text is compared, so a change in the wording or order of the place
      // shows up here even when the single fields are right.
      EXPECT_EQ(DescribeError(e), std::string(c.message) + " (in stream data 12 0 at offset 3456 (" + c.detail + "))")
          << c.what;
    }
  }
}

}  // namespace
}  // namespace tessolde
