/*
 * Checks the text helpers against literal expected results, mostly through tables of rows that one
 * loop runs and that name the failing input in its message. The decimal tests depend on the
 * process-wide C locale, so a scope guard switches it first and puts it back however the test
 * ends. The random and scrambling tests check that the two generators do not disturb each other.
 * The memo-field test follows one record through editing and posting, so its steps build on each
 * other and must keep their order.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>
#include <string>
#include <vector>

#include "util/datacomp.h"
#include "util/random.h"

namespace tessolde {
namespace {

using namespace TUtilCadena;
using Lines = std::vector<std::u16string>;

// Gives failure messages, and the exception text compared below, a narrow UTF-8 form that streams
// and std::string can take.
std::string U8(const std::u16string& s) {
  return Utf16ToUtf8(s);
}

// Switches LC_NUMERIC for one test and puts the old one back.
class TNumericLocale {
 public:
  // Calling setlocale with a null name queries the locale without changing it. The answer is
  // copied into a std::string at once, because the second call may overwrite the storage the first
  // one returned.
  explicit TNumericLocale(const char* name) : FOld(std::setlocale(LC_NUMERIC, nullptr)) {
    FOk = std::setlocale(LC_NUMERIC, name) != nullptr;
  }
  // Runs on early exits too, so a failed ASSERT or a skipped test leaves no foreign separator
  // behind for later tests. When the name was refused, the locale never changed and this sets the
  // same one again.
  ~TNumericLocale() { std::setlocale(LC_NUMERIC, FOld.c_str()); }
  bool Ok() const { return FOk; }

 private:
  std::string FOld;
  bool FOk = false;
};

// ---- tokens ----

TEST(TextTokens, CountAndToken) {
  struct Row {
    std::u16string cadena, sep;
    int count;
    Lines tokens;  // GetToken 1, 2, ... and one past the count
  };
  // Traced for "a;b": one separator gives a count of 1 + 1 = 2. Token 1 is the text before it,
  // "a". Token 2 drops "a;" and finds no separator in "b", so it is empty, and so is token 3.
  const Row rows[] = {
      // A last token without a separator after it comes back empty.
      {u"a;b", u";", 2, {u"a", u"", u""}},
      {u"a;b;", u";", 3, {u"a", u"b", u""}},
      {u"uno;dos;tres", u";", 3, {u"uno", u"dos", u"", u""}},
      {u";x;", u";", 3, {u"", u"x", u""}},
      {u"abc", u";", 0, {u""}},
      {u"", u";", 0, {u""}},
      {u"a;b", u"", 0, {u""}},
      {u"a::b::c", u"::", 3, {u"a", u"b", u""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(U8(r.cadena));
    EXPECT_EQ(GetTokenCount(r.cadena, r.sep), r.count);
    // The index starts at 0 but tokens at 1, hence i + 1. Rows with a count of 0 still ask for
    // token 1, which must come back empty.
    for (size_t i = 0; i < r.tokens.size(); ++i)
      EXPECT_EQ(GetToken(r.cadena, r.sep, static_cast<int>(i + 1)), r.tokens[i]) << "token " << i + 1;
  }
  // Token numbers below 1 drop nothing.
  EXPECT_EQ(GetToken(u"a;b;", u";", 0), u"a");
  EXPECT_EQ(GetToken(u"a;b;", u";", -3), u"a");
}

TEST(TextTokens, FollowingTokensAndLists) {
  EXPECT_EQ(GetTokenSiguiente(u"a;b;c", u";", 0), u"a;b;c");
  EXPECT_EQ(GetTokenSiguiente(u"a;b;c", u";", 1), u"b;c");
  EXPECT_EQ(GetTokenSiguiente(u"a;b;c", u";", 2), u"c");
  EXPECT_EQ(GetTokenSiguiente(u"a;b;c", u";", 9), u"c");  // nothing left to drop

  Lines lista{u"previo"};
  // The list is appended to, never cleared: "previo" stays in front, and the count of 2 adds "a"
  // and the empty last token.
  GetListaToken(u"a;b", u";", lista);
  EXPECT_EQ(lista, (Lines{u"previo", u"a", u""}));
  // Without a separator the count is 0, so not even the whole text is added and the size stays at
  // 3.
  GetListaToken(u"sin", u";", lista);
  EXPECT_EQ(lista.size(), 3u);

  std::u16string origen;
  anadeTockens(origen, {u"", u"a", u"b"}, u", ");
  EXPECT_EQ(origen, u"a, b");  // no separator while origen is still empty
  anadeTockens(origen, {u"c"}, u", ");
  EXPECT_EQ(origen, u"a, b, c");

  EXPECT_TRUE(cadenaIntoArray(u"b", {u"a", u"b"}));
  // Membership is an exact comparison; letter case matters.
  EXPECT_FALSE(cadenaIntoArray(u"B", {u"a", u"b"}));
  EXPECT_FALSE(cadenaIntoArray(u"", {}));
}

TEST(TextTokens, TextBetweenTokens) {
  EXPECT_EQ(GetCadenaEntreToken(u"x<b>negrita</b>y", u"<b>", u"</b>"), u"negrita");
  EXPECT_EQ(GetCadenaEntreToken(u"<b></b>", u"<b>", u"</b>"), u"");
  EXPECT_EQ(GetCadenaEntreToken(u"fin] ini[texto", u"ini[", u"]"), u"");  // end only before the start
  EXPECT_EQ(GetCadenaEntreToken(u"ini[texto", u"ini[", u"]"), u"");
  EXPECT_EQ(GetCadenaEntreToken(u"[a][b]", u"[", u"]"), u"a");
  EXPECT_THROW(GetCadenaEntreToken(u"sin inicio]", u"[", u"]"), EAbort);
  // Catching through the base class shows that ClassName still answers for the derived type. FAIL
  // ends the test if nothing is thrown.
  try {
    GetCadenaEntreToken(u"", u"[", u"]");
    FAIL();
  } catch (const EElException& e) {
    EXPECT_STREQ(e.ClassName(), "EAbort");
  }
}

// ---- padding and cleaning ----

TEST(TextPadding, ConvertirStringAndFormato) {
  EXPECT_EQ(ConvertirString(false, 3, u"0", u"7"), u"007");
  EXPECT_EQ(ConvertirString(true, 3, u"0", u"7"), u"700");
  EXPECT_EQ(ConvertirString(true, 3, u"0", u"12345"), u"123");
  EXPECT_EQ(ConvertirString(false, 3, u"0", u"123"), u"123");
  // Three units are missing, so "ab" is repeated three times: the result has 7 units, more than
  // the 4 asked for. An exact width needs a filler of one unit.
  EXPECT_EQ(ConvertirString(false, 4, u"ab", u"x"), u"abababx");  // the filler repeats, whatever its length
  // A negative length counts as shorter than any text, so the text is cut to nothing.
  EXPECT_EQ(ConvertirString(false, -1, u"0", u"7"), u"");

  EXPECT_EQ(formato(u"ab", 4, true), u"ab  ");
  EXPECT_EQ(formato(u"ab", 4, false), u"  ab");
  EXPECT_EQ(formato(u"abcdef", 4, false), u"abcd");
  EXPECT_EQ(formato(u"ab", 0, true), u"");
  EXPECT_EQ(formato(u"ab", -2, true), u"");
}

TEST(TextPadding, Cleaning) {
  struct Row {
    std::u16string in, out;
  };
  // CR LF is replaced as a pair before the single characters, so it yields one blank. In "d\n\re"
  // the order is reversed, no pair exists, and two blanks result.
  for (const Row& r : {Row{u"a\r\nb\rc\nd", u"a b c d"}, Row{u"d\n\re", u"d  e"}, Row{u"\r\n\r\n", u"  "}})
    EXPECT_EQ(BorraSaltoLinea(r.in), r.out) << U8(r.in);

  EXPECT_EQ(limpiarPuntoComaFinal(u"a=1;b=2;"), u"a=1;b=2");
  // One final semicolon is removed per call, and it must be the very last unit: a blank after it
  // keeps it.
  EXPECT_EQ(limpiarPuntoComaFinal(u"a;;"), u"a;");
  EXPECT_EQ(limpiarPuntoComaFinal(u"a; "), u"a; ");
  EXPECT_EQ(limpiarPuntoComaFinal(u""), u"");
  EXPECT_EQ(entrecomillar(u"C:/a b"), u"\"C:/a b\"");
  EXPECT_EQ(entrecomillar(u""), u"\"\"");

  // The ñ and º fall outside ASCII and vanish from all three results. Letters keep the blanks on
  // both sides of "2024,", which leaves two in a row.
  const std::u16string mixed = u"Año 2024, Nº_7 ok";
  EXPECT_EQ(SoloLetras(mixed), u"Ao  N ok");
  EXPECT_EQ(SoloNumeros(mixed), u"20247");
  EXPECT_EQ(SoloNumerosLetras(mixed), u"Ao2024N7ok");

  // The explicit length of 4 is needed because the first byte is zero; built from the bare
  // literal, the string would be empty.
  EXPECT_EQ(bintostr(std::string("\x00\x0F\xA5\xFF", 4)), u"000FA5FF");
  EXPECT_EQ(bintostr(""), u"");
}

TEST(TextPadding, Preety) {
  struct Row {
    std::u16string in, out;
  };
  // A prefix is one unit followed by "_", and it goes only when something follows it. Hence "x_"
  // keeps its underscore and becomes "X_", while in "ab_CD" the underscore comes third and the
  // whole text is recased.
  const Row rows[] = {
      {u"", u""},
      {u"x", u"x"},
      {u"_", u"_"},
      {u"x_NOMBRE", u"Nombre"},
      {u"X_nOMBRE", u"Nombre"},
      {u"nOMBRE", u"Nombre"},
      {u"x_", u"X_"},
      {u"x_a", u"A"},
      {u"ab_CD", u"Ab_cd"},
      {u"ñANDÚ", u"Ñandú"},
  };
  for (const Row& r : rows) EXPECT_EQ(preety(r.in), r.out) << U8(r.in);
}

// ---- decimal separator ----

TEST(TextDecimal, SeparatorSwap) {
  // The swap knows nothing of thousands: the existing point stays and the comma joins it, so a
  // grouped number ends up with two separators.
  EXPECT_EQ(sustituirComaDecimal(u"1.234,5", u'.'), u"1.234.5");
  EXPECT_EQ(sustituirComaDecimal(u"1.234,5", u','), u"1,234,5");
  EXPECT_EQ(sustituirComaDecimal(u"1.5", u'\''), u"1'5");
}

TEST(TextDecimal, ImportarFloatUnderPointLocale) {
  TNumericLocale locale("C");
  ASSERT_TRUE(locale.Ok());
  EXPECT_EQ(DecimalSeparator(), u'.');
  EXPECT_EQ(importarFloat(u""), 0.0);
  EXPECT_EQ(importarFloat(u"1,5"), 1.5);
  EXPECT_EQ(importarFloat(u"1.5"), 1.5);
  EXPECT_EQ(importarFloat(u" -2.25 "), -2.25);
  EXPECT_EQ(importarFloat(u"+3"), 3.0);
  char16_t key = u'.';
  PuntoYComa(key);
  EXPECT_EQ(key, u'.');
  // Covers repeated separators, an exponent without digits, doubled or lone signs and inner
  // blanks. The words "inf" and "nan" are refused as well, although C's own number parsing accepts
  // them.
  for (const std::u16string bad : {u"abc", u"1,2,3", u"1e", u"+-1", u"inf", u"nan", u"1 2", u"+"}) {
    try {
      importarFloat(bad);
      ADD_FAILURE() << U8(bad);
    } catch (const EElException& e) {
      // The message quotes the text after its commas were changed to the current separator, so
      // "1,2,3" is reported as '1.2.3'.
      EXPECT_EQ(std::string(e.what()),
                "'" + U8(sustituirComaDecimal(bad, u'.')) + "' is not a valid floating point value");
    }
  }
}

TEST(TextDecimal, ImportarFloatUnderCommaLocale) {
  TNumericLocale locale("de_DE.UTF-8");
  // The comma locale depends on the machine, so its absence skips the test instead of failing it.
  if (!locale.Ok()) GTEST_SKIP() << "no comma-decimal locale installed";
  EXPECT_EQ(DecimalSeparator(), u',');
  EXPECT_EQ(importarFloat(u""), 0.0);
  EXPECT_EQ(importarFloat(u"1,5"), 1.5);
  EXPECT_EQ(importarFloat(u"1.5"), 1.5);
  char16_t key = u'.';
  PuntoYComa(key);
  EXPECT_EQ(key, u',');
  key = u'a';
  PuntoYComa(key);
  EXPECT_EQ(key, u'a');
  EXPECT_EQ(MyVarToStr(TVarValue(2.5)), u"2,5");
}

// ---- random names and accents ----

TEST(TextRandom, RandomStringUsesTheWholeAlphabet) {
  EXPECT_EQ(RandomString(0), u"");
  EXPECT_EQ(RandomString(-5), u"");
  const std::u16string eight = RandomString(8);
  EXPECT_EQ(eight.size(), 8u);
  // The filter drops everything but ASCII letters and digits, so an unchanged text proves that it
  // holds nothing else.
  EXPECT_EQ(SoloNumerosLetras(eight), eight);

  // Over many draws every one of the 62 characters shows up, and nothing else does.
  const std::u16string many = RandomString(20000);
  // The alphabet is 26 + 26 + 10 = 62. With a third of the draws per class, a letter is expected
  // about 20000 / 3 / 26 = 256 times, so a missing one points to a fault rather than bad luck.
  const std::set<char16_t> seen(many.begin(), many.end());
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_EQ(SoloNumerosLetras(many), many);

  // The bound is exclusive, and a bound of 0 gives 0 instead of failing.
  EXPECT_EQ(RandomBelow(0), 0u);
  EXPECT_EQ(RandomBelow(1), 0u);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(RandomBelow(7), 7u);
}

TEST(TextRandom, ScramblingLeavesTheGeneralGeneratorAlone) {
  // The scrambling reseeds its own generator with the key; random names must not repeat
  // after the same key is used before each of them.
  Cifrar(u"x", 42);
  const std::u16string first = RandomString(16);
  Cifrar(u"x", 42);
  EXPECT_NE(RandomString(16), first);
}

TEST(TextAccents, QuitaAcentos) {
  struct Row {
    std::u16string in, out;
  };
  const Row rows[] = {
      {u"Atención", u"Atencion"},
      {u"ÁÉÍÓÚáéíóú", u"AEIOUaeiou"},
      {u"Ñandú pingüino", u"Nandu pinguino"},
      {u"çÇ àÀ âÂ ãÃ åÅ", u"cC aA aA aA aA"},
      {u"ÆæŒœ ßØø", u"AaOo sOo"},
      {u"ŁłŠšŽžĞğİı", u"LlSsZzGgIi"},
      {u"¿Qué?", u"?Que?"},
      {u"5 €", u"5 ?"},
      {u"a\u0301", u"a?"},       // a combining accent has no letter of its own
      {u"\U0001F600x", u"??x"},  // each unit of a pair counts
      {u"plain ASCII ~!", u"plain ASCII ~!"},
  };
  for (const Row& r : rows) {
    const std::u16string out = QuitaAcentos(r.in);
    EXPECT_EQ(out, r.out) << U8(r.in);
    // Callers may rely on positions staying valid: ligatures give one letter and each half of a
    // surrogate pair its own "?".
    EXPECT_EQ(out.size(), r.in.size());
  }
}

// ---- scrambling ----

TEST(TextScramble, KnownOutputsStayFixed) {
  // Texts scrambled earlier must stay readable, so the generator's sequence is pinned.
  EXPECT_EQ(Cifrar(u"Hola", 1234), u"F1B82361");
  EXPECT_EQ(Cifrar(u"Atención", -7), u"864D1DDB184D99DE");
  EXPECT_EQ(Cifrar(u"", 5), u"");
  EXPECT_EQ(Descifrar(u"F1B82361", 1234), u"Hola");
  // Lower-case digits are accepted when reading, though scrambling writes upper case.
  EXPECT_EQ(Descifrar(u"f1b82361", 1234), u"Hola");
  EXPECT_NE(Descifrar(u"F1B82361", 1235), u"Hola");
}

TEST(TextScramble, RoundTripOfEveryByte) {
  std::u16string all;
  // The counter is wider than a byte so that it can reach 256 and end the loop. The text includes
  // a zero unit, which must survive too.
  for (char16_t c = 0; c < 256; ++c) all += c;
  for (int32_t key : {0, 1, -1, 2147483647, static_cast<int32_t>(0x80000000), 20240601}) {
    const std::u16string scrambled = Cifrar(all, key);
    EXPECT_EQ(scrambled.size(), 512u);
    EXPECT_EQ(scrambled, UpperCase(scrambled));
    EXPECT_EQ(Descifrar(scrambled, key), all) << key;
  }
}

TEST(TextScramble, WideUnitsAndBadInput) {
  // Only the low 8 bits of a unit survive.
  EXPECT_EQ(Descifrar(Cifrar(u"€ā", 9), 9), (std::u16string{char16_t(0xAC), char16_t(0x01)}));
  EXPECT_EQ(Cifrar(u"\u20ac", 0), u"AC");
  // Any pair that is not hexadecimal empties the whole result.
  EXPECT_EQ(Descifrar(u"F1B8G361", 1234), u"");
  // The pairs are "F1" and " B"; the blank spoils the second, and the good first pair is discarded
  // with it.
  EXPECT_EQ(Descifrar(u"F1 B", 1234), u"");
  // A single last character is read on its own.
  const std::u16string odd = Descifrar(u"F1B8236", 1234);
  ASSERT_EQ(odd.size(), 4u);
  EXPECT_EQ(odd.substr(0, 3), u"Hol");
  // Scrambling the result again reveals how the lone "6" was read: as the byte 06.
  EXPECT_EQ(Cifrar(odd, 1234), u"F1B82306");
}

// ---- line lists ----

TEST(TextLines, ExtraeLineaMemo) {
  Lines origen{u"uno ERROR", u"dos", u"tres error", u"cuatro Error"};
  Lines destino{u"antes"};
  extraeLineaMemo(origen, destino, u"ERROR", false);
  EXPECT_EQ(origen, Lines{u"dos"});
  // Last line first.
  EXPECT_EQ(destino, (Lines{u"antes", u"cuatro Error", u"tres error", u"uno ERROR"}));

  origen = {u"a error", u"b"};
  destino.clear();
  extraeLineaMemo(origen, destino, u"ERROR", true);
  EXPECT_EQ(origen, Lines{u"b"});
  EXPECT_TRUE(destino.empty());

  // The pattern is not folded: a lower-case one never matches the upper-cased lines.
  origen = {u"a error"};
  extraeLineaMemo(origen, destino, u"error", false);
  EXPECT_EQ(origen.size(), 1u);
  // An empty pattern matches no line, so it cannot empty the list by accident.
  extraeLineaMemo(origen, destino, u"", false);
  EXPECT_EQ(origen.size(), 1u);
}

TEST(TextLines, RemplazarTextoIgnoresCase) {
  // Case is ignored for accented Latin-1 letters too, and matches that touch, as in "HOLAHOLA",
  // are both replaced.
  Lines lineas{u"Hola MUNDO, hola mundo", u"nada", u"HOLAHOLA", u"ÑOÑO ñoño"};
  RemplazarTextoMemo(lineas, u"hola", u"adiós");
  RemplazarTextoMemo(lineas, u"ñoño", u"x");
  EXPECT_EQ(lineas, (Lines{u"adiós MUNDO, adiós mundo", u"nada", u"adiósadiós", u"x x"}));
  RemplazarTextoMemo(lineas, u"", u"y");
  EXPECT_EQ(lineas[1], u"nada");
}

TEST(TextLines, MemoFieldForms) {
  TMemTable ds({"ID", "NOTAS"});
  ds.Append();
  // Mixes all three line endings on purpose; the calls below must split at each and write back CR
  // LF.
  ds.SetFieldByName("NOTAS", u"uno\r\nDOS error\ntres\rcuatro error\r\n");
  ds.Post();

  Lines destino;
  // The field is found although its name is given in another letter case.
  extraeLineaMemo(ds, "notas", destino, u"ERROR", false);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("NOTAS"), u"uno\r\ntres\r\n");
  EXPECT_EQ(destino, (Lines{u"cuatro error", u"DOS error"}));

  RemplazarTextoMemo(ds, "NOTAS", u"TRES", u"3");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("NOTAS"), u"uno\r\n3\r\n");

  // A text without a final line break keeps none.
  ds.Edit();
  ds.SetFieldByName("NOTAS", u"a\nb");
  RemplazarTextoMemo(ds, "NOTAS", u"B", u"c");  // a pending edit is posted first
  EXPECT_EQ(ds.FieldByName("NOTAS"), u"a\r\nc");
  // The edits went to the same record; none of them added a row.
  EXPECT_EQ(ds.RecordCount(), 1u);

  // A failure leaves the table out of editing, the record as it was.
  EXPECT_THROW(RemplazarTextoMemo(ds, "OTRO", u"a", u"b"), EElException);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("NOTAS"), u"a\r\nc");
}

// ---- variants and edges ----

TEST(TextVariants, AssignedAndText) {
  struct Row {
    TVarValue value;
    bool assigned;
    std::u16string text;
  };
  // Must stand before the checks, since the text of 2.5 takes its separator from the current
  // locale.
  TNumericLocale locale("C");
  // An empty string is still an assigned value, so its text is "" and not "[nil]". The strings are
  // built explicitly so that the variant takes its text alternative.
  const Row rows[] = {
      {TVarUnassigned{}, false, u"[nil]"},
      {TVarNull{}, false, u"[nil]"},
      {true, true, u"True"},
      {false, true, u"False"},
      {int64_t{-42}, true, u"-42"},
      {2.5, true, u"2.5"},
      {0.1, true, u"0.1"},
      {std::u16string(u""), true, u""},
      {std::u16string(u"texto"), true, u"texto"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(VarIsAssigned(r.value), r.assigned) << U8(r.text);
    EXPECT_EQ(MyVarToStr(r.value), r.text);
  }
}

TEST(TextEdges, Utf8Conversion) {
  const std::u16string text = u"Año €\U0001F600";
  EXPECT_EQ(Utf16ToUtf8(text), "A\xC3\xB1o \xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  // Bad input never throws: each bad byte or lone surrogate becomes U+FFFD.
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b\xC3"),
            u"a\uFFFDb\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");            // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD800), u'x'}), "\xEF\xBF\xBDx");
  // The capital of ÿ is U+0178, outside Latin-1, so a fixed offset between the cases would not
  // find it.
  EXPECT_EQ(UpperCase(u"añoÿ"), u"AÑOŸ");
  // The sign × sits among the Latin-1 capitals without being a letter; shifting it by 0x20 like
  // them would turn it into ÷.
  EXPECT_EQ(LowerCase(u"AÑO×"), u"año×");
}

}  // namespace
}  // namespace tessolde
