// The number writer: operands of content streams with fixed decimals, and the refusal of
// values that have no plain decimal text.

#include "pdf/syntax/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "pdf/base/errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

TEST(FormatFixed, DecimalsWhateverTheSignAndLocale) {
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool comma = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const struct {
    double value;
    int decimals;
    const char* text;
  } cases[] = {
      {59.6, 2, "59.60"},
      {-1.005, 2, "-1.00"},  // the double below -1.005
      {1234567.125, 2, "1234567.12"},
      {-0.001, 2, "0.00"},  // no negative zero
      {-0.0, 2, "0.00"},
      {-0.4, 0, "0"},
      {2.6, 0, "3"},
      {1e-9, 2, "0.00"},
      {-3.26, 1, "-3.3"},
      {1e20, 2, "100000000000000000000.00"},
      {kMaxContentNumber, 0, "340282346638528859811704183484516925440"},
      {-kMaxContentNumber, 2, "-340282346638528859811704183484516925440.00"},
      {0.1, 10, "0.1000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.value, c.decimals), c.text) << c.value;
  std::setlocale(LC_ALL, saved.c_str());
  if (!comma && testing::OnCI()) FAIL() << "de_DE.UTF-8 locale not installed (tools/install-deps.sh provides it)";
}

// Each refusal names the value and why, under the engine's error and code; a buffer
// that to_chars could not fill never becomes the text.
TEST(NumberFormat, ValuesWithoutAPlainTextAreRefused) {
  const struct {
    const char* what;
    double value;
    bool fixedOnly;  // FormatReal writes every digit of a finite value
    const char* why;
  } cases[] = {
      {"not a number", kNaN, false, "nan: not a finite number"},
      {"infinite", kInf, false, "inf: not a finite number"},
      {"minus infinite", -kInf, false, "-inf: not a finite number"},
      {"a custom text item far off", 1e100, true, "1e+100: beyond the range of a content-stream number"},
      {"just past a 32-bit real", -3.5e38, true, "-3.5e+38: beyond the range of a content-stream number"},
      {"the largest double", kMax, true, "beyond the range of a content-stream number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      FormatFixed(c.value, 2);
      ADD_FAILURE() << "FormatFixed wrote " << c.value;
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_PARAMATER);
      EXPECT_EQ(std::string(e.what()).rfind("Number cannot be written into the document (", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
    if (c.fixedOnly) {
      const std::string text = FormatReal(c.value);
      EXPECT_EQ(text.find_first_not_of("-0123456789"), std::string::npos) << text;
    } else {
      EXPECT_THROW(FormatReal(c.value), EElPDFError);
    }
  }
}

}  // namespace
}  // namespace tessolde
