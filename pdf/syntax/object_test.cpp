// Scalar objects: token decoding, encoding and writing back.

#include "pdf/syntax/object.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

// Exercises the scalar PDF objects, such as numbers, strings, names and comments, along with the
// free routines that format and convert their bytes. Fixture tests take objects from one
// TElPDFFile, feed a token through SetData or a value through a setter, then compare the decoded
// value, the error flag and the regenerated token. Many tests are tables of rows run through a
// single loop, so a new case is usually one more row. The routines at the end need no file and run
// as plain tests.
class ObjectModel : public ::testing::Test {
 protected:
  TMemoryStream source;
  // Holds the address of source, so source must stay declared above it: members are built in
  // declaration order and destroyed in reverse, which keeps the stream alive for as long as the
  // file.
  TElPDFFile file{&source};

  // The file owns the object, so tests never delete the result. The pointer is good until the
  // fixture's file goes away at the end of the test.
  template <class T>
  T* Make(std::string_view data) {
    auto* o = file.New<T>();
    o->SetData(data);
    return o;
  }

  static std::string Written(TElPDFObject* o) {
    TMemoryStream out;
    o->Write(out);
    return out.Bytes();
  }
};

// A token read from bytes writes back byte for byte, with its whitespace.
TEST_F(ObjectModel, TokensWriteBackByteForByte) {
  struct Case {
    const char* kind;
    std::string data;
    std::string after;
  };
  const Case cases[] = {
      {"null", "null", "\n"},
      {"bool", "true", " "},
      {"bool", "false", "\r\n"},
      {"int", "-42", "  "},
      {"real", "+.50", ""},
      {"real", "3.14159", "\t"},
      {"string", "(a\\(b\\) \\101\\\r\nnext)", "\n"},
      {"string", "<48 65>", ""},  // kept as read even though the decoder rejects the space
      {"hex", "<48656c6C6f>", "\r"},
      {"name", "/A#20B", " "},
      {"name", "/Type", ""},
      {"comment", "%PDF-1.7\r\n", ""},
  };
  for (const auto& c : cases) {
    TElPDFObject* o = nullptr;
    // Made a std::string so that == below compares the text; two const char* would compare
    // addresses.
    const std::string kind = c.kind;
    if (kind == "null") o = Make<TElPDFNull>(c.data);
    if (kind == "bool") o = Make<TElPDFBoolean>(c.data);
    if (kind == "int" || kind == "real") o = Make<TElPDFReal>(c.data);
    if (kind == "string" || kind == "hex") o = Make<TElPDFString>(c.data);
    if (kind == "name") o = Make<TElPDFName>(c.data);
    if (kind == "comment") o = Make<TElPDFComment>(c.data);
    // Stops the test on a kind with no branch above, before o is dereferenced.
    ASSERT_NE(o, nullptr) << kind;
    o->SetAfter(c.after);
    // Write puts out the token and the bytes after it, while Size counts the token alone: "null"
    // followed by a line feed writes five bytes and has Size 4.
    EXPECT_EQ(Written(o), c.data + c.after) << kind << " " << c.data;
    EXPECT_EQ(o->Size(), static_cast<int64_t>(c.data.size()));
  }
}

// After a setter the token is regenerated.
TEST_F(ObjectModel, SettersRegenerateTokens) {
  auto* b = Make<TElPDFBoolean>("false");
  b->SetBool(true);
  EXPECT_EQ(b->Data(), "true");

  auto* r = Make<TElPDFReal>("1.0");
  r->SetIntValue(-7);
  EXPECT_EQ(r->Data(), "-7");
  r->SetRealValue(0.25);
  EXPECT_EQ(r->Data(), "0.25");

  // The encoding found while reading carries over to the setter, so the new value is spelled in
  // hex again. The length 2 is passed because a zero byte would otherwise end the literal at once.
  auto* s = Make<TElPDFString>("<00>");
  EXPECT_EQ(s->Encoding(), seHexadecimal);
  s->SetBinaryValue(std::string("\x00\xFF", 2));
  EXPECT_EQ(s->Data(), "<00FF>");

  auto* n = Make<TElPDFName>("/Old");
  n->SetName(u"A B#");
  EXPECT_EQ(n->Data(), "/A#20B#23");

  // The line end belongs to the comment's token itself, which is why it shows up in Data and After
  // stays empty.
  auto* c = Make<TElPDFComment>("%x\n");
  c->SetComment("new");
  EXPECT_EQ(c->Data(), "%new\n");
  EXPECT_EQ(c->After(), "");
}

// The one integer reader. Structural numbers (exact) take integer tokens only, inside
// 64 bits; values (rounded) take reals too, halves rounded up.
TEST_F(ObjectModel, IntegerReader) {
  constexpr std::optional<int64_t> kNone;
  struct Row {
    const char* token;
    // Judges the spelling alone: digits too large for 64 bits still count as an integer token,
    // though they have no value.
    bool integerToken;
    std::optional<int64_t> exact;
    // Halves go towards positive infinity, so 2.5 gives 3 but -2.5 gives -2, and .5 gives 1.
    std::optional<int64_t> rounded;
  };
  const Row rows[] = {
      {"12", true, 12, 12},
      {"+ 7", true, 7, 7},
      {" 5 ", true, 5, 5},
      {"-0", true, 0, 0},
      {"0000000017", true, 17, 17},
      {"2147483647", true, 2147483647, 2147483647},
      {"-2147483648", true, -2147483648LL, -2147483648LL},
      {"2147483648", true, 2147483648LL, 2147483648LL},  // ten digits beyond 32 bits are an integer too
      {"12345678901", true, 12345678901LL, 12345678901LL},
      {"9223372036854775807", true, INT64_MAX, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN, INT64_MIN},
      {"4294967296", true, 4294967296LL, 4294967296LL},
      // Written as an integer but beyond 64 bits: no value under either rule, never a 0.
      {"9223372036854775808", true, kNone, kNone},
      {"99999999999999999999", true, kNone, kNone},
      {"123456789012345678901", true, kNone, kNone},
      // Reals: refused as structural numbers, rounded as values.
      {"3.7", false, kNone, 4},
      {"3.0", false, kNone, 3},
      {"2.5", false, kNone, 3},
      {"-2.5", false, kNone, -2},
      {"2.4", false, kNone, 2},
      {"1.5", false, kNone, 2},
      {"-0.4", false, kNone, 0},
      {".5", false, kNone, 1},
      {"1000000000000000000000000000000.0", false, kNone, kNone},
      // No number at all.
      {"--7", false, kNone, kNone},
      {"+", false, kNone, kNone},
      {"", false, kNone, kNone},
      {"1 2", false, kNone, kNone},
      {"abc", false, kNone, kNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.token);
    EXPECT_EQ(IsIntegerToken(r.token), r.integerToken);
    EXPECT_EQ(ExactInteger(r.token), r.exact);
    EXPECT_EQ(RoundedInteger(r.token), r.rounded);
    auto* number = Make<TElPDFReal>(r.token);
    EXPECT_EQ(number->ExactInt(), r.exact);
    // IsInt asks for a usable value, not just the spelling, so it is false for 9223372036854775808
    // although IsIntegerToken is true.
    EXPECT_EQ(number->IsInt(), r.exact.has_value());
    EXPECT_EQ(number->RoundedInt(), r.rounded);
    // IntValue folds a missing value into 0, so a caller that must tell "abc" from "0" needs
    // ExactInt or RoundedInt.
    EXPECT_EQ(number->IntValue(), r.rounded.value_or(0));
  }

  // The range a structural number's use allows: object and generation numbers.
  const std::pair<const char*, std::optional<int32_t>> numbers[] = {
      {"0", 0},
      {"17", 17},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-1", std::nullopt},
      {"3.0", std::nullopt},
      {"3.7", std::nullopt},
  };
  for (const auto& [token, expected] : numbers) EXPECT_EQ(ObjectNumberOf(Make<TElPDFReal>(token)), expected) << token;
  EXPECT_EQ(ObjectNumberOf(Make<TElPDFName>("/N")), std::nullopt);
  EXPECT_EQ(ObjectNumberOf(nullptr), std::nullopt);
  // The optional arguments are bounds on the result: 17 lies above 10 here, and -5 below the lower
  // bound 0 on the next line, so both give no value rather than a clamped one.
  EXPECT_EQ(ExactInteger("17", 0, 10), std::nullopt);
  EXPECT_EQ(ExactIntOf(Make<TElPDFReal>("-5"), 0), std::nullopt);
}

// Reading a value changes nothing: TypeErr stays what SetData found, and a string keeps
// the encoding it was given.
TEST_F(ObjectModel, GettersChangeNothing) {
  // A well-formed token that is too large is not a type error; it reads as 0 and the flag stays
  // clear.
  auto* big = Make<TElPDFReal>("99999999999999999999");
  EXPECT_FALSE(big->TypeErr());
  EXPECT_EQ(big->IntValue(), 0);
  EXPECT_FALSE(big->TypeErr());

  auto* bad = Make<TElPDFReal>("abc");
  EXPECT_TRUE(bad->TypeErr());
  EXPECT_EQ(bad->RealValue(), 0);
  EXPECT_EQ(bad->RoundedInt(), std::nullopt);
  bad->SetIntValue(4);
  EXPECT_FALSE(bad->TypeErr());  // the data set now are a valid token

  auto* hex = Make<TElPDFString>("<4142>");
  EXPECT_EQ(hex->Encoding(), seHexadecimal);
  // Changes how a later value will be spelled, not how the present token is decoded: <4142> still
  // reads as AB, and the literal form appears once SetBinaryValue runs.
  hex->SetEncoding(seBinary);
  EXPECT_EQ(hex->BinaryValue(), "AB");
  EXPECT_EQ(hex->Encoding(), seBinary);
  hex->SetBinaryValue(hex->BinaryValue());
  EXPECT_EQ(hex->Data(), "(AB)");

  // Held through a pointer to const, so the test stops compiling if reading a name ever needs a
  // mutable object.
  const TElPDFName* badName = Make<TElPDFName>("/A#G1");
  EXPECT_EQ(badName->NameBytes(), "");
  EXPECT_TRUE(badName->TypeErr());
  const TElPDFComment* comment = Make<TElPDFComment>("x");
  EXPECT_EQ(comment->Comment(), "");
  EXPECT_TRUE(comment->TypeErr());
}

// Covers the plain decimal spelling of reals: trailing zeros go, a tiny negative loses its sign
// with its digits, and 123456.789012345678 comes back with nine decimals, fifteen significant
// digits in total.
TEST_F(ObjectModel, RealValueTextHasNoExponent) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {100, "100"},
      {2.0, "2"},
      {0.25, "0.25"},
      {-1.5, "-1.5"},
      {1e20, "100000000000000000000"},
      {-1.5e15, "-1500000000000000"},
      {0.00001234, "0.00001234"},
      {1e-12, "0"},  // too small to show
      {-1e-12, "0"},
      {123456.789012345678, "123456.789012346"},
      {0.000012, "0.000012"},
  };
  for (const auto& [value, text] : cases) {
    auto* r = file.New<TElPDFReal>();
    r->SetRealValue(value);
    EXPECT_EQ(r->Data(), text) << value;
    EXPECT_EQ(r->Data().find_first_of("eE"), std::string::npos);
  }
}

TEST_F(ObjectModel, NumbersIgnoreCommaDecimalLocale) {
  // Copied into a string because the buffer setlocale returns may be overwritten by the next call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    // A missing locale fails on CI, where a skip could go unnoticed, and merely skips on other
    // machines.
    if (testing::OnCI()) FAIL() << "de_DE.UTF-8 locale not installed (tools/install-deps.sh provides it)";
    GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  }
  auto* r = file.New<TElPDFReal>();
  r->SetRealValue(1234.5);
  auto* parsed = Make<TElPDFReal>("0.75");
  const double v = parsed->RealValue();
  // The locale is process-wide, so it is put back before the checks; both conversions above have
  // already run under the comma locale.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(r->Data(), "1234.5");
  EXPECT_DOUBLE_EQ(v, 0.75);
}

// An octal escape takes at most three digits, so \0053 is byte 5 followed by the character 3. An
// unknown escape such as \q drops its backslash, and a bare CR or CR LF inside the string reads as
// one line feed.
TEST_F(ObjectModel, LiteralStringDecoding) {
  struct Case {
    std::string data;
    std::string value;
    bool error;
  };
  const Case cases[] = {
      {"(a(b)c)", "a(b)c", false},
      {"(a\\)b)", "a)b", false},
      {"(\\101\\102)", "AB", false},
      {"(\\0053)", std::string("\x05") + "3", false},
      {"(line\\\r\nnext)", "linenext", false},
      {"(a\r\nb)", "a\nb", false},
      {"(a\rb)", "a\nb", false},
      {"(a(b)", "a(b", false},  // the last byte closes
      {"(\\b\\f\\n\\r\\t\\\\\\q)", "\x08\x0C\x0A\x0D\x09\\q", false},
      {"(\\777)", "\xFF", false},
      {"(abc", "", true},
      {"(abc\\", "", true},
      {"(", "", true},
      {"abc", "", true},
  };
  for (const auto& c : cases) {
    auto* s = Make<TElPDFString>(c.data);
    EXPECT_EQ(s->BinaryValue(), c.value) << c.data;
    EXPECT_EQ(s->TypeErr(), c.error) << c.data;
  }
}

// An odd last digit is padded with a zero: <612> reads as 61 20, the letter a and a space. Empty
// <> is valid, whereas white space between digits is an error.
TEST_F(ObjectModel, HexStringDecoding) {
  struct Case {
    std::string data;
    std::string value;
    bool error;
  };
  const Case cases[] = {
      {"<414243>", "ABC", false}, {"<612>", "a ", false}, {"<41 42>", "", true},
      {"<<41>>", "", true},       {"<4", "", true},       {"<>", "", false},
  };
  for (const auto& c : cases) {
    auto* s = Make<TElPDFString>(c.data);
    EXPECT_EQ(s->BinaryValue(), c.value) << c.data;
    EXPECT_EQ(s->TypeErr(), c.error) << c.data;
    // The encoding is checked just for tokens that decode; nothing is promised here for malformed
    // ones.
    if (!c.error) {
      EXPECT_EQ(s->Encoding(), seHexadecimal) << c.data;
    }
  }
}

// Parentheses, backslashes and the common control characters are escaped in a literal string.
// Other control bytes stay raw under seBinary and become three octal digits under seOctal: E9 is
// 233, written \351.
TEST_F(ObjectModel, StringEncoding) {
  struct Case {
    TPDFStringEncoding encoding;
    std::string bytes;
    std::string data;
  };
  const Case cases[] = {
      {seBinary, "a(b)", "(a\\(b\\))"},
      {seOctal, "\x01", "(\\001)"},
      {seBinary, "\x01", "(\x01)"},
      {seHexadecimal, std::string("\x00\xFF", 2), "<00FF>"},
      {seBinary, "\\\r\n\t\b\f", "(\\\\\\r\\n\\t\\b\\f)"},
      {seOctal, "\xE9z", "(\\351z)"},
  };
  for (const auto& c : cases) {
    auto* s = file.New<TElPDFString>();
    // Must come before SetBinaryValue, which spells the token in the encoding set at that moment.
    s->SetEncoding(c.encoding);
    s->SetBinaryValue(c.bytes);
    EXPECT_EQ(s->Data(), c.data);
    EXPECT_EQ(s->BinaryValue(), c.bytes) << "round trip of " << c.data;
  }
}

// A lone hex digit at the end of a name counts as the whole byte, so /A#2 ends in byte 02. This
// differs from hex strings, where a missing digit is filled in as a trailing zero.
TEST_F(ObjectModel, NameDecodingAndEscaping) {
  struct Case {
    std::string data;
    std::string name;
    bool error;
  };
  const Case cases[] = {
      {"/A#20B", "A B", false}, {"/A#2", "A\x02", false}, {"/A#G1", "", true},
      {"/", "", true},          {"/A B", "", true},       {"/\xC3\xA9", "\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    auto* n = Make<TElPDFName>(c.data);
    EXPECT_EQ(n->NameBytes(), c.name) << c.data;
    EXPECT_EQ(n->TypeErr(), c.error) << c.data;
  }
  // Delimiters and # are escaped, while 01 and 80 pass through unchanged. The result carries no
  // leading slash.
  EXPECT_EQ(FormatName(std::string_view("a/b(c)#%\x01\x80")), "a#2Fb#28c#29#23#25\x01\x80");
}

TEST_F(ObjectModel, CopiesKeepTheirValue) {
  EXPECT_EQ(Make<TElPDFNull>("null")->CreateCopy()->Data(), "null");
  EXPECT_EQ(Make<TElPDFBoolean>("true")->CreateCopy()->Data(), "true");
  EXPECT_EQ(Make<TElPDFComment>("%hi")->CreateCopy()->Data(), "%hi\n");
  EXPECT_EQ(Make<TElPDFName>("/A#20B")->CreateCopy()->Data(), "/A#20B");
  // This value needs 63 bits, more than a double holds exactly, so it would change if the copy
  // went through a real. The next one fits no 64-bit integer and must survive as text.
  EXPECT_EQ(Make<TElPDFReal>("9223372036854775807")->CreateCopy()->Data(), "9223372036854775807");
  EXPECT_EQ(Make<TElPDFReal>("99999999999999999999")->CreateCopy()->Data(), "99999999999999999999");
  EXPECT_EQ(Make<TElPDFReal>("2.50")->CreateCopy()->Data(), "2.5");
  auto* s = Make<TElPDFString>("<4142>");
  s->SetOrigBinaryValue("orig");
  auto* copy = static_cast<TElPDFString*>(s->CreateCopy());
  EXPECT_EQ(copy->Data(), "<4142>");
  EXPECT_EQ(copy->OrigBinaryValue(), "orig");
  EXPECT_EQ(copy->Parent(), nullptr);

  // The casts give both elements one pointer type, which the braced list needs. Neither class can
  // be copied, and both must throw.
  for (TElPDFObject* o :
       {static_cast<TElPDFObject*>(file.New<TPDFEndA>()), static_cast<TElPDFObject*>(file.New<TElPDFObject>())}) {
    try {
      o->CreateCopy();
      // Records the failure without leaving the test, so the second object is still tried.
      ADD_FAILURE() << "a copy of " << o->ClassName();
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_CLONE_OBJECT_FAILED);
      EXPECT_STREQ(e.what(), "Failed to clone object");
    }
  }
}

TEST_F(ObjectModel, NewObjectsTakeTheFileNewLine) {
  // Set before New, since an object picks up the file's line end when it is made.
  file.SetNewLine(u"\r\n");
  auto* n = file.New<TElPDFNull>();
  EXPECT_EQ(n->After(), "\r\n");
  EXPECT_EQ(n->Between(), "\r\n");
  // An object without a file cannot be made: only a file's New holds the key.
  static_assert(!std::is_constructible_v<TElPDFNull, TElPDFFile*>);
}

TEST(ByteRoutines, Table) {
  EXPECT_EQ(AddZeroesOrCut("42", 5), "00042");
  // When the text is too long the leading digits are cut and the last five kept.
  EXPECT_EQ(AddZeroesOrCut("1234567", 5), "34567");
  std::string t("\x20\x0C\x41\x0D\x0A");
  // Strips both ends, but a form feed is not among the bytes it strips, so trimming stops there.
  // The blank case below shows that tabs and zero bytes are.
  TrimArray(t);
  EXPECT_EQ(t, "\x0C\x41");
  std::string blank(" \r\n\t", 4);
  blank.push_back('\0');
  TrimArray(blank);
  EXPECT_EQ(blank, "");
  // Padded to three digits, so that a digit following the escape in a string cannot be read as
  // part of it.
  EXPECT_EQ(tooct(0x0A), "012");
  EXPECT_EQ(tooct(0xFF), "377");
  EXPECT_EQ(IntToByteArray(0x01020304, true), std::string("\x04\x03\x02\x01"));
  EXPECT_EQ(IntToByteArray(0x01020304, false), std::string("\x01\x02\x03\x04"));

  std::string dst = "xxxx";
  // The arguments are source, source offset, destination, length and destination offset. Ten bytes
  // are asked for, but just "ef" is left from offset 4, and it lands at index 1.
  ArrCpy("abcdef", 4, dst, 10, 1);  // clipped by the source
  EXPECT_EQ(dst, "xefx");
  ArrCpy("abcdef", 0, dst, 10, 2);  // clipped by the destination
  EXPECT_EQ(dst, "xeab");

  std::string buf;
  // Counts the bytes in use, while buf.size() is the room set aside, so the two differ until NormB
  // cuts the result to count.
  int64_t count = 0;
  AddB(buf, count, 'a');
  EXPECT_EQ(buf.size(), 128u);
  // 301 bytes are needed and doubling 128 gives just 256, so the buffer grows to 301 + 1.
  AddB(buf, count, std::string(300, 'b'));
  EXPECT_EQ(count, 301);
  EXPECT_EQ(buf.size(), 302u);  // the exact need + 1 when doubling is not enough
  std::string result;
  NormB(buf, count, result);
  EXPECT_EQ(result, "a" + std::string(300, 'b'));
}

// The emoji is a surrogate pair in UTF-16 and must become one four-byte sequence, not two
// sequences of three bytes.
TEST(ByteRoutines, Utf8Conversion) {
  const std::u16string text = u"Firmé \U0001F600";
  EXPECT_EQ(Utf16ToUtf8(text), "Firm\xC3\xA9 \xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
}

}  // namespace
}  // namespace tessolde
