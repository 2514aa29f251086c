/*
 * Compares the generated SQL text with exact expected strings, mostly through tables of cases.
 * Dates are built with At and run through the five dialects, numbers are tried on both sides of
 * the plain-digit limits, and patterns and clause searches cover empty input as well.
 */
#include "util/sql.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/errors.h"

namespace tessolde {
namespace {

using namespace TUtilCadena;

// The time defaults to midnight, so a case may give the date alone.
TDateTimeValue At(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  return datevalue::Encode({y, m, d, h, n, s, 0});
}

// One-digit months and the year 999 tell the padded dialects from the others: '0999-01-01' against
// '1/1/999'.
TEST(SqlLiterals, DatesInEachDialect) {
  struct Case {
    TDateTimeValue fecha;
    const char16_t *access, *interbase, *interbaseLarga, *mysql, *sqlserver;
  } cases[] = {
      {At(2024, 3, 5, 9, 7, 5), u"#3/5/2024 9:7:5#", u"'3/5/2024'", u"'3/5/2024 9:7:5'", u"'2024-03-05'",
       u"'20240305'"},
      {At(2024, 12, 25, 23, 59, 59), u"#12/25/2024 23:59:59#", u"'12/25/2024'", u"'12/25/2024 23:59:59'",
       u"'2024-12-25'", u"'20241225'"},
      {At(999, 1, 1), u"#1/1/999 0:0:0#", u"'1/1/999'", u"'1/1/999 0:0:0'", u"'0999-01-01'", u"'09990101'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FechaTextoAccess(c.fecha), c.access);
    EXPECT_EQ(FechaTextoInterbase(c.fecha), c.interbase);
    EXPECT_EQ(FechaTextoInterbaseLarga(c.fecha), c.interbaseLarga);
    EXPECT_EQ(FechaTextoMySQL(c.fecha), c.mysql);
    EXPECT_EQ(FechaTextoSQLServer(c.fecha), c.sqlserver);
  }
}

// The cases sit around both limits: 1e-15 and 123456789012345 are still plain, 1.5e-16 and 1e15
// take the exponent.
TEST(SqlLiterals, NumbersUseAPointAndTheShortestDigits) {
  struct Case {
    double valor;
    const char16_t* expected;
  } cases[] = {{1.5, u"1.5"},
               {0.1, u"0.1"},
               {-2, u"-2"},
               {100, u"100"},
               {1234.5678, u"1234.5678"},
               {100000, u"100000"},
               {0.0001, u"0.0001"},
               {-0.00012, u"-0.00012"},
               {123456789012345, u"123456789012345"},
               {1e-15, u"0.000000000000001"},
               {0, u"0"},
               {1e15, u"1e+15"},
               {1e21, u"1e+21"},
               {1.5e-16, u"1.5e-16"}};
  for (const auto& c : cases) EXPECT_EQ(FloatTextoInterbase(c.valor), c.expected) << c.valor;
  // Neither NaN nor infinity has a literal, so both must throw instead of giving text.
  EXPECT_THROW(FloatTextoInterbase(std::numeric_limits<double>::quiet_NaN()), EElException);
  EXPECT_THROW(FloatTextoInterbase(HUGE_VAL), EElException);
}

// C++ doubles the backslashes here: the expected text for 50% is really '%50\%%' ESCAPE '\'.
TEST(SqlLiterals, LikePatternEscapesQuotesBackslashesAndWildcards) {
  struct Case {
    const char16_t *valor, *expected;
  } cases[] = {
      {u"abc", u"'%abc%' ESCAPE '\\'"},
      {u"", u"'%%' ESCAPE '\\'"},
      {u"O'Brien", u"'%O''Brien%' ESCAPE '\\'"},
      {u"50%", u"'%50\\%%' ESCAPE '\\'"},
      {u"a_b", u"'%a\\_b%' ESCAPE '\\'"},
      {u"C:\\tmp", u"'%C:\\\\tmp%' ESCAPE '\\'"},
      // A quote after a backslash stays inside the literal for engines that read backslash escapes too.
      {u"\\' OR 1=1 --", u"'%\\\\'' OR 1=1 --%' ESCAPE '\\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(FiltroComodin(c.valor), c.expected);
}

TEST(SqlClauses, FilterAndClauseSearch) {
  EXPECT_EQ(generaFiltro({}), u"(1=1)");
  // The empty condition disappears together with its AND.
  EXPECT_EQ(generaFiltro({u"A=1", u"", u"B LIKE 'x%'"}), u"A=1 AND B LIKE 'x%' AND (1=1)");

  const std::vector<std::u16string> query = {u"SELECT a, count(*)", u"FROM t", u"group by a", u"Order By a",
                                             u"-- ORDER BY b"};
  // The clause is in small letters in the query, so this also covers the case-insensitive
  // comparison.
  EXPECT_EQ(buscarGroupBy(query), 2);
  EXPECT_EQ(buscarOrderBy(query), 4);  // the last line that holds it
  // A clause on the first line and no clause at all give the same 0.
  EXPECT_EQ(buscarOrderBy({u"SELECT * FROM t ORDER BY a"}), 0);
  EXPECT_EQ(buscarOrderBy({u"SELECT * FROM t", u"WHERE a = 1"}), 0);
  EXPECT_EQ(buscarGroupBy({}), 0);
  // The line at index 1 lacks the space; had it matched, the result would be 1.
  EXPECT_EQ(buscarGroupBy({u"x", u"GROUPBY"}), 0);
}

}  // namespace
}  // namespace tessolde
