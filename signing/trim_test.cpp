// The trimming rule the settings, options and font metrics readers share.

#include "signing/trim.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessolde {
namespace {

TEST(Trim, DropsBlanksAndControlCharactersAtTheEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\r\n 7 \r\n", "7"},
      {"\1\13a\tb\37 ", "a\tb"},   // control characters too, not only blanks
      {"\0x\0"sv, "x"},            // a NUL is one of them
      {"\177a\177", "\177a\177"},  // DEL is above the blank: kept
      {"\302\240a", "\302\240a"},  // bytes of UTF-8 text are kept
  };
  for (const Case& c : cases) EXPECT_EQ(Trim(c.text), c.trimmed) << '"' << std::string(c.text) << '"';
}

}  // namespace
}  // namespace tessolde
