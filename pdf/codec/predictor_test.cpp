// PNG predictors: rows filtered by an independent encoder (tests/data/predictor) decode
// to the raw data; parameters that cannot describe the data fail cleanly.

#include "pdf/codec/predictor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/codec/test_predictor_cases.h"

namespace tessolde {
namespace {

// Decodes the whole string and gives the error code, or 0 when nothing was thrown. Exceptions of
// other types are not caught, so they fail the calling test.
int32_t ErrorCodeOf(const std::string& data, int64_t columns, int64_t colors = 1, int64_t bits = 8) {
  try {
    DecodePNG(data, 0, static_cast<int64_t>(data.size()), columns, colors, bits);
  } catch (const EElPDFError& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(Predictor, IsPNGPredictorAboveNine) {
  EXPECT_FALSE(IsPNGPredictor(1));
  EXPECT_FALSE(IsPNGPredictor(2));
  EXPECT_FALSE(IsPNGPredictor(9));
  EXPECT_TRUE(IsPNGPredictor(10));
  EXPECT_TRUE(IsPNGPredictor(15));
}

// The cases cover each outcome and the ties. For 3, 200, 100 the estimate is 103, at distances
// 100, 97 and 3, so upLeft is chosen; for 10, 10, 20 it is 0, left and up are equally near, and
// left goes first.
TEST(Predictor, PaethChoosesNearestNeighbour) {
  struct Case {
    int a, b, c;
    uint8_t expected;
  } const cases[] = {
      {0, 0, 0, 0},       {10, 20, 10, 20},   {20, 10, 10, 20}, {10, 10, 20, 10},
      {100, 50, 60, 100}, {3, 200, 100, 100}, {255, 0, 255, 0}, {7, 7, 7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(PaethPredictor(c.a, c.b, c.c), c.expected) << c.a << " " << c.b << " " << c.c;
}

// Every filter type, alone and mixed per row, over several pixel layouts.
TEST(Predictor, DecodesRowsOfAnIndependentEncoder) {
  const auto cases = testing::LoadPredictorCases();
  // The loader returns an empty list when the file cannot be read, and the loop below would then
  // pass without checking anything.
  ASSERT_GE(cases.size(), 20u) << "tests/data/predictor/cases.txt missing or short";
  for (const auto& c : cases) {
    const std::string predicted = InflateData(c.flate);
    EXPECT_EQ(DecodePNG(predicted, 0, static_cast<int64_t>(predicted.size()), c.columns, c.colors, c.bits), c.raw)
        << c.name;
  }
}

TEST(Predictor, DecodesWithinAWindowOfTheData) {
  // Two rows of Up over four columns, surrounded by bytes that must be ignored.
  const std::string rows("\x02\x01\x02\x03\x04\x02\x01\x01\x01\x01", 10);
  const std::string data = "XYZ" + rows + "junk";
  // Offset 3 skips "XYZ", and the count of 10 is two rows of one type byte and four data bytes.
  // The second row adds 1 to each byte of the first, so 1 2 3 4 becomes 2 3 4 5.
  EXPECT_EQ(DecodePNG(data, 3, 10, 4), std::string("\x01\x02\x03\x04\x02\x03\x04\x05", 8));
  EXPECT_EQ(ErrorCodeOf("", 4), 0);  // nothing to decode
}

// Columns of -2 would give (-16 + 7) / 8 = -1 row bytes and a stride of 0, hence a division by
// zero if the range check did not come first. INT64_MAX / 8 columns fit in 64 bits but fall inside
// the margin kept for rounding.
TEST(Predictor, RefusesParametersThatCannotDescribeTheData) {
  const std::string fifteen(15, '\0');
  struct Case {
    const char* what;
    std::string data;
    int64_t columns, colors, bits;
    int32_t code;
  } const cases[] = {
      {"11 bytes of rows of 5", std::string(11, '\0'), 4, 1, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"15 bytes of rows of 5", fifteen, 4, 1, 8, 0},
      {"row type 5", std::string("\x05\x00\x00\x00\x00", 5), 4, 1, 8, SB_PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR},
      {"zero columns", fifteen, 0, 1, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"negative columns", fifteen, -1, 1, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"minus one row size", fifteen, -2, 1, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"zero colors", fifteen, 4, 0, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"bits 3", fifteen, 4, 1, 3, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"row longer than the data", fifteen, 20, 1, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"row size overflows", fifteen, INT64_MAX / 2, 3, 16, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"row size near the limit", fifteen, INT64_MAX / 8, 1, 8, SB_PDF_ERROR_INVALID_PNG_DATA},
      {"huge colors", fifteen, 1, INT64_MAX, 16, SB_PDF_ERROR_INVALID_PNG_DATA},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCodeOf(c.data, c.columns, c.colors, c.bits), c.code) << c.what;

  // Three rows of 5 bytes lose their type bytes, leaving 3 * 4 = 12.
  EXPECT_EQ(DecodePNG(fifteen, 0, 15, 4).size(), 12u);
  try {
    // The first row has the valid type 0, so the error must come from the second row and name its
    // type.
    DecodePNG(std::string("\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00", 10), 0, 10, 4);
    FAIL() << "row type 7 accepted";
  } catch (const EElPDFError& e) {
    EXPECT_STREQ(e.what(), "Unsupported PNG predictor: 7");
  }
}

TEST(Predictor, RefusesAWindowOutsideTheData) {
  const std::string data(10, '\0');
  EXPECT_THROW(DecodePNG(data, 5, 10, 4), EElPDFError);
  EXPECT_THROW(DecodePNG(data, -1, 5, 4), EElPDFError);
  EXPECT_THROW(DecodePNG(data, 0, -5, 4), EElPDFError);
  // A test written as offset + count > size would overflow here; comparing count with size -
  // offset does not.
  EXPECT_THROW(DecodePNG(data, INT64_MAX, 5, 4), EElPDFError);
}

}  // namespace
}  // namespace tessolde
