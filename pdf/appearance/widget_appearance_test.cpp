// The widget appearance: the numbers of both layouts, the re-encoding of non-ASCII text,
// string operands, the date text, and the objects a signed document gets for its widget.

#include "pdf/appearance/widget_appearance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <locale>
#include <optional>
#include <regex>

#include "pdf/appearance/standard_fonts.h"
#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/fonts.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::MinimalPdf;
using testing::OnePageBodies;

// ---------------------------------------------------------------- the text layer

std::string Layer(TElPDFSignatureWidgetProps& p, double w, double h, TWidgetTexts texts = {}, int32_t bgW = 0,
                  int32_t bgH = 0) {
  // Fields not passed in stay empty or 0, so a test names just what it varies. Convert turns the
  // text into UTF-8 and escapes it without a TWidgetEncoding, which lets the layer's strings be
  // compared without 128..255 codes.
  TWidgetTextLayerInput in;
  in.BoxWidth = w;
  in.BoxHeight = h;
  in.BackgroundWidth = bgW;
  in.BackgroundHeight = bgH;
  in.Texts = std::move(texts);
  in.Convert = [](std::u16string_view t) { return LiteralString(Utf16ToUtf8(t)); };
  return BuildWidgetTextLayer(p, in);
}

// The text matrices of the layer, in drawing order.
std::vector<std::string> Matrices(const std::string& layer) {
  std::vector<std::string> out;
  // "." does not match a line end, so each match stays on one line and captures the six numbers
  // between the render mode and Tm. A text object without "0 Tr" right before its matrix would not
  // be counted.
  static const std::regex kTm(R"(0 Tr (.*) Tm)");
  for (auto it = std::sregex_iterator(layer.begin(), layer.end(), kTm); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// Compares the full list of matrices, so a missing, extra or reordered text object fails as well
// as a wrong number. The date starts ten font sizes left of the right edge: 70 - 48.9 = 21.10 in
// the legacy layout, and 200 - 2 - 47 = 151.00 in the newer one, which also keeps an inset of 2.
// In the newer layout the signer text is indented by its own font size: 2 + 4.8 = 6.80.
TEST(WidgetAppearanceLayer, MatricesOfBothLayouts) {
  struct TCase {
    const char* name;
    bool legacy;
    double w, h;
    std::vector<std::string> matrices;  // header, time, signer caption, signer, algorithm caption, algorithm
  };
  const TCase cases[] = {
      // The 70-unit box as it is: header at 70 - 9 - 1, then each section below.
      {"legacy 70x70",
       true,
       70,
       70,
       {"8.77 0 0 8.77 1.00 60.00", "4.89 0 0 4.89 21.10 54.01", "7.00 0 0 7.00 1.00 43.00", "5.00 0 0 5.00 5.00 41.00",
        "7.00 0 0 7.00 1.00 8.00", "5.00 0 0 5.00 5.00 1.00"}},
      // One unit is one point at 70 high; the date "2026.01.02 03:04:05" has 19 characters.
      {"newer 200x70",
       false,
       200,
       70,
       {"8.40 0 0 8.40 2.00 59.60", "4.70 0 0 4.70 151.00 53.80", "6.70 0 0 6.70 2.00 43.50",
        "4.80 0 0 4.80 6.80 41.50", "6.70 0 0 6.70 2.00 9.80", "4.80 0 0 4.80 6.80 3.00"}},
  };
  for (const TCase& c : cases) {
    TElPDFSignatureWidgetProps p(nullptr);
    p.UseLegacyVisualStyle = c.legacy;
    const std::string layer = Layer(p, c.w, c.h, {u"H", u"S", u"A", u"2026.01.02 03:04:05"});
    EXPECT_EQ(Matrices(layer), c.matrices) << c.name << "\n" << layer;
  }
}

// Runs three states on the same property object, so each later step keeps what the earlier ones
// set: the last one still has ShowTimestamp off.
TEST(WidgetAppearanceLayer, SignerLinesAndTimestampAndHiddenText) {
  TElPDFSignatureWidgetProps p(nullptr);
  p.UseLegacyVisualStyle = false;
  std::string layer = Layer(p, 200, 70, {u"H", u"one\r\ntwo\r\nthree\r\nfour\r\nfive", u"A", u"D"});
  // TD moves down 1.2 units and also sets the leading, so each T* repeats that step. The units are
  // scaled by the text matrix: at size 4.80 one line is 5.76 high.
  EXPECT_NE(layer.find("0 -1.2 TD\r\n(one)Tj\r\nT*\r\n(two)Tj\r\nT*\r\n(three)Tj\r\nT*\r\n(four)Tj\r\nET\r\n"),
            std::string::npos)
      << layer;
  EXPECT_EQ(layer.find("five"), std::string::npos);

  p.ShowTimestamp = false;
  layer = Layer(p, 200, 70, {u"H", u"S", u"A", u""});
  // A hidden time stamp still leaves its text object in place, with an all-zero matrix and an
  // empty string, so the sequence of text objects is the same with and without it.
  EXPECT_NE(layer.find("0 Tr 0 0 0 0 0 0 Tm\r\n()Tj"), std::string::npos) << layer;

  // Only head, background and tail: no text object at all.
  p.HideDefaultText = true;
  p.BackgroundStyle = pbsNoBackground;
  layer = Layer(p, 200, 70, {u"H", u"S", u"A", u""});
  // The first q/Q pair is the background group, here empty with an identity matrix. Of the two
  // clips the second is shifted by 1 and the shift is undone afterwards, so drawing is limited to
  // x from 1 to 200 and y from 1 to 70.
  EXPECT_EQ(layer,
            "q\r\n1.00 0 0 1.00 0.00 0.00 cm\r\nQ\r\nq\r\n1 0 0 1 0 0 cm\r\n0 0 200.00 70.00 re\r\nW* n\r\nq\r\n"
            "1 0 0 1 1 1 cm\r\n0 0 200.00 70.00 re\r\nW n\r\n1 0 0 1 -1 -1 cm\r\n0 g\r\n1 i\r\nQ\r\nQ\r\n\r\n");
}

// The placement is two scales and an offset. The emblem is 97 units wide and high and sits 2
// inside the box: 196 / 97 = 2.02 and 66 / 97 = 0.68. The stretched image fills the whole box: 200
// / 400 and 70 / 140 both give 0.50. The unstretched one is fitted to a centred square of side 66:
// its offset is (200 - 66) / 2 = 67 and its height scale 66 / 50 = 1.32.
TEST(WidgetAppearanceLayer, BackgroundPlacement) {
  struct TCase {
    const char* name;
    TSBPDFWidgetBackgroundStyle style;
    bool autoStretch;
    int32_t imageW, imageH;
    const char* placement;   // the background's "cm" line
    const char* background;  // what it draws
  };
  const TCase cases[] = {
      {"default emblem", pbsDefault, true, 0, 0, "2.02 0 0 0.68 2.00 2.00 cm", "0 0 97.0 97.0 re"},
      {"stretched image", pbsCustom, true, 400, 140, "0.50 0 0 0.50 0.00 0.00 cm",
       "q 400 0 0 140 0 0 cm /SBBgImg Do Q"},
      // A side of no size keeps scale 1 rather than dividing by zero.
      {"image of width 0", pbsCustom, false, 0, 50, "1.00 0 0 1.32 67.00 2.00 cm", "/SBBgImg Do"},
      {"none", pbsNoBackground, true, 10, 10, "1.00 0 0 1.00 0.00 0.00 cm", ""},
  };
  for (const TCase& c : cases) {
    TElPDFSignatureWidgetProps p(nullptr);
    p.UseLegacyVisualStyle = false;
    p.BackgroundStyle = c.style;
    p.AutoStretchBackground = c.autoStretch;
    const std::string layer = Layer(p, 200, 70, {}, c.imageW, c.imageH);
    // The inner substr cuts the layer at the end of the background group, and substr(3) skips the
    // opening "q" and its line end. What is left starts with the cm line, of which just the length
    // of the expected text is compared.
    EXPECT_EQ(layer.substr(0, layer.find("\r\nQ\r\nq\r\n1 0 0 1 0 0 cm")).substr(3, std::string(c.placement).size()),
              c.placement)
        << c.name << "\n"
        << layer;
    EXPECT_NE(layer.find(c.background), std::string::npos) << c.name;
  }
}

// HideDefaultText takes away the built-in texts but not the custom items. Add's numbers are x, y
// and font size: 10, 20.5 and 6 become the matrix 6 0 0 6 10 20.5.
TEST(WidgetAppearanceLayer, CustomItemsInListOrder) {
  TElPDFSignatureWidgetProps p(nullptr);
  p.HideDefaultText = true;
  p.CustomText()->Add(u"first (1)", 10, 20.5, 6);
  // Add without arguments returns the index of a blank item, which is then filled through
  // GetTextData. Position and size are left unset here and come out as a zero matrix.
  const int32_t raw = p.CustomText()->Add();
  // CustomData is copied into the content as given, before the item's own q. A colour set there
  // therefore stays in force after that item's Q.
  p.CustomText()->GetTextData(raw)->CustomData = "0 0 1 rg\r\n";
  p.CustomText()->GetTextData(raw)->Text = u"second";
  p.CustomText()->GetTextData(raw)->FontResourceName = "F2";
  const std::string layer = Layer(p, 70, 70);
  const size_t first = layer.find(
      "/T1_0 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 6.00 0 0 6.00 10.00 20.50 Tm\r\n"
      "(first \\(1\\))Tj");
  const size_t second = layer.find(
      "0 0 1 rg\r\nq\r\nBT\r\n/F2 1 Tf\r\n0 Tc 0 Tw 0 Ts 100 Tz 0 Tr 0.00 0 0 0.00 0.00 0.00 Tm\r\n(second)Tj");
  EXPECT_NE(first, std::string::npos) << layer;
  EXPECT_NE(second, std::string::npos) << layer;
  EXPECT_LT(first, second);
}

// ---------------------------------------------------------------- code points and strings

TEST(WidgetAppearanceText, CodePoints) {
  struct TCase {
    std::u16string text;
    std::vector<char32_t> codePoints;
  };
  // U+1D11E is the pair D834 DD1E: 0x10000 + (0x34 << 10) + 0x11E = 0x1D11E. Both byte orders of
  // the mark are skipped, wherever they stand in the text.
  const TCase cases[] = {
      {u"A\u00e9", {U'A', 0xE9}},
      {u"\uFEFFx\uFFFE", {kSkipCodePoint, U'x', kSkipCodePoint}},
      {u"\U0001D11E", {0x1D11E}},
      // An unpaired half loses only itself: the character after it is read.
      {std::u16string(u"\xD834") + u"A", {kSkipCodePoint, U'A'}},
      {std::u16string(u"a\xDD1E") + u"b", {U'a', kSkipCodePoint, U'b'}},
      {std::u16string(u"z\xD834"), {U'z', kSkipCodePoint}},
  };
  for (const TCase& c : cases) {
    std::vector<char32_t> got;
    // The loop has no step of its own: it ends because UTF16ToUCS moves pos by at least one unit
    // per call, even for a unit it skips.
    for (size_t pos = 0; pos < c.text.size();) got.push_back(UTF16ToUCS(c.text, pos));
    EXPECT_EQ(got, c.codePoints) << Utf16ToUtf8(c.text);
  }
}

TEST(WidgetAppearanceText, EncodingKeepsTheFirst128AndDropsOnlyTheRest) {
  TWidgetEncoding e;
  e.Prepare(u"\u00fcber");  // ü gets 128
  // The expected string is split after \x80 because a hexadecimal escape takes every hex digit
  // that follows, and "b" and "e" are hex digits.
  EXPECT_EQ(e.Encode(u"\u00fcber \u00fc"),
            "\x80"
            "ber \x80");
  EXPECT_EQ(e.Min(), 32);
  // Prepare adds to what earlier calls recorded. A tab (9) is below the starting minimum of 32 and
  // lowers it; ordinary text leaves it alone.
  e.Prepare(u"tab\there");
  EXPECT_EQ(e.Min(), 9);

  // 130 distinct Cyrillic and Greek letters: the first 128 are kept in order.
  std::u16string many;
  // The loop gives 127 letters, U+0400 to U+047E, so alpha is the 128th and takes the last code,
  // 255. Beta and gamma find the table full.
  for (char16_t c = 0x0400; c < 0x0400 + 127; ++c) many += c;
  many += u"\u03b1\u03b2\u03b3";
  TWidgetEncoding full;
  full.Prepare(many);
  ASSERT_EQ(full.Items().size(), TWidgetEncoding::kCapacity);
  EXPECT_EQ(full.Items().front(), 0x0400u);
  EXPECT_EQ(full.Items().back(), 0x03b1u);
  // Once full, text is still drawn: the known characters stay, the unknown are dropped.
  EXPECT_EQ(full.Encode(u"a\u0400\u03b2b\u03b1"),
            "a\x80"
            "b\xFF");
  // A character met after the table filled up stays unknown even if seen again.
  full.Prepare(u"\u03b2");
  EXPECT_EQ(full.Encode(u"\u03b2"), "");
}

TEST(WidgetAppearanceText, StringOperands) {
  struct TCase {
    std::string bytes, literal;
  };
  // The strings with a zero byte are built with an explicit length, since a plain C string would
  // end at the zero. They show that zero and high bytes go out raw, without an escape.
  const TCase cases[] = {
      {"plain", "(plain)"},
      {"a(b)c\\d", "(a\\(b\\)c\\\\d)"},
      {"CN=x)\r\n/Evil (", "(CN=x\\)\\r\\n/Evil \\()"},
      {"", "()"},
      {std::string("\x80\0z", 3), std::string("(\x80\0z)", 5)},
  };
  for (const TCase& c : cases) EXPECT_EQ(LiteralString(c.bytes), c.literal);
  // A surrogate pair is written as its two units, and no byte-order mark is put in front. The ")"
  // needs no escape here because it becomes the digits 0029.
  EXPECT_EQ(HexUTF16String(u"A\u00e9\U0001D11E)"), "<004100E9D834DD1E0029>");
  EXPECT_EQ(HexUTF16String(u""), "<>");
}

// Sets environment variables for one test and puts the old values back.
class TEnvironment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. An
    // unset variable is kept as nullopt, which differs from one set to an empty string.
    FSaved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    setenv(name, value, 1);
    // The C library reads TZ again only when told to, so tzset has to follow the change here and
    // again after the restore.
    tzset();
  }
  ~TEnvironment() {
    // Restoring runs backwards so that a variable set twice ends with its first saved value. The
    // date test sets LC_ALL to "C" and then to a German locale: going forwards, the last value put
    // back would be "C".
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
    tzset();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST(WidgetAppearanceDate, FormatsOfTheDateText) {
  TEnvironment env;
  env.Set("TZ", "UTC-2");  // two hours ahead, no daylight saving
  env.Set("LC_ALL", "C");
  TDateTime t = 0;
  ASSERT_TRUE(TryEncodeDateTime({2024, 3, 9, 22, 5, 7, 0}, t));
  // A year below 1000 shows that the year is padded to four digits.
  TDateTime early = 0;
  ASSERT_TRUE(TryEncodeDateTime({812, 1, 2, 3, 4, 5, 0}, early));
  EXPECT_EQ(EncodeWidgetDate(early), "0812.01.02 03:04:05");
  struct TCase {
    std::u16string format;
    std::u16string text;
  };
  // The time is close to midnight on purpose: with the two-hour shift 22:05:07 on the 9th becomes
  // 00:05:07 on the 10th, so the local forms differ in day as well as hour. The "L" prefix is
  // accepted in either case.
  const TCase cases[] = {
      {u"", u"2024.03.09 22:05:07"},
      {u"L", u"2024.03.10 00:05:07"},
      {u"l", u"2024.03.10 00:05:07"},
      {u"l:%d/%m/%Y %H", u"10/03/2024 00"},
      {u"%Y-%m-%d %a", u"2024-03-09 Sat"},
      // Literal text passes through, accents and all.
      {u"s\u00e1bado %d", u"s\u00e1bado 09"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Utf16ToUtf8(WidgetDateText(c.format, t)), Utf16ToUtf8(c.text));

  // Names come from the locale of the environment, accents included.
  try {
    // Constructing the locale throws when the system lacks it, and it does not change the global
    // one. A skip returns from the test, and env still restores the variables on the way out.
    std::locale probe("de_DE.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale for the month names";
  }
  env.Set("LC_ALL", "de_DE.UTF-8");
  EXPECT_EQ(Utf16ToUtf8(WidgetDateText(u"%d. %B", t)), "09. M\u00e4rz");
}

// ---------------------------------------------------------------- in a signed document

// "Signs" with the digest and names a fixed signer.
class TInfoSigner : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "Test.InfoSigner"; }
  static bool IsSignatureHandler() { return true; }
  static const TElPDFSecurityHandlerClass& Class() {
    static const TSecurityHandlerClassOf<TInfoSigner> kClass;
    return kClass;
  }
  const TElPDFSecurityHandlerClass& HandlerClass() const override { return Class(); }
  void SaveCustomSignatureProps(TElPDFDictionary* dict) override { dict->AddName("SubFilter", u"test.digest", false); }
  // The size reserved for the signature has to hold what SignHash returns: here the SHA-256 digest
  // itself, exactly 32 bytes.
  int64_t GetEstimatedSignatureSize(bool) override { return 32; }
  void BeginHashCalculation() override { hashed.clear(); }
  bool HashBlock(std::string_view data) override {
    hashed.append(data);
    return true;
  }
  std::string EndHashCalculation() override { return Digest(algorithm::SHA256, hashed); }
  std::string SignHash(std::string_view digest) override { return std::string(digest); }
  bool GetSignatureInfo(std::u16string& name, std::u16string& details, std::u16string& algorithm) override {
    // With known cleared the base class answers, which leads to the fallback texts for a signer
    // without information.
    if (!known) return TElPDFSecurityHandler::GetSignatureInfo(name, details, algorithm);
    name = header;
    // The details carry a CR LF because the text layer splits signer info there, giving one line
    // for the name and one for the organisation.
    details = u"CN=" + header + u"\r\nO=Org";
    algorithm = u"RSA/2048 bits";
    return true;
  }

  bool known = true;
  // The default name holds a non-ASCII letter and parentheses, so an ordinary signing exercises
  // both the re-encoding and the escaping.
  std::u16string header = u"J\u00fcrgen (Test)";
  std::string hashed;
};

// Runs of whitespace as one blank, none just inside brackets.
std::string Squeezed(const std::string& bytes) {
  // For example "[ 0 0\r\n50 200 ]" becomes "[0 0 50 200]". Strings and stream data are squeezed
  // too, so exact text and content are looked up in the raw bytes instead.
  std::string out;
  for (char c : bytes) {
    if (c == ' ' || c == '\r' || c == '\n') {
      if (!out.empty() && out.back() != ' ' && out.back() != '[' && out.back() != '<') out += ' ';
      continue;
    }
    if ((c == ']' || c == '>') && !out.empty() && out.back() == ' ') out.pop_back();
    // "]/Key" and ">>/Key" as "] /Key": the writer puts no blank there.
    if (c == '/' && !out.empty() && (out.back() == ']' || out.back() == '>')) out += ' ';
    out += c;
  }
  return out;
}

struct TOutput {
  std::string bytes;
  // The body of object n (between "n 0 obj" and "endobj"), empty when there is none.
  std::string Object(int n) const {
    // The leading line end keeps object 2 from matching inside "12 0 obj". The search runs from
    // the back because a file updated in place may define an object twice, and the later
    // definition counts.
    const std::string head = "\n" + std::to_string(n) + " 0 obj";
    const size_t at = bytes.rfind(head);
    if (at == std::string::npos) return "";
    const size_t end = bytes.find("endobj", at);
    return bytes.substr(at + head.size(), end - at - head.size());
  }
  // The object a dictionary entry "/key N 0 R" in text names.
  int Ref(const std::string& text, const std::string& key) const {
    // The key goes into the pattern unescaped, so it must be plain letters and digits. The blank
    // required after it keeps "N" from matching "/Name". The result 0 means no such entry, as
    // object 0 is never a usable object.
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("/" + key + R"(\s+(\d+) 0 R)"))) return 0;
    return std::stoi(m[1]);
  }
  std::string Content(int n) const {
    const std::string body = Object(n);
    // Returns the stored bytes without undoing any filter, so it suits uncompressed streams. One
    // line end at most is removed below: a line end belonging to the content itself stays, which
    // is why expected contents end in \r\n.
    const size_t at = body.find("stream\r\n");
    const size_t end = body.rfind("endstream");
    if (at == std::string::npos || end == std::string::npos) return "";
    std::string content = body.substr(at + 8, end - at - 8);
    // The line end the writer puts before "endstream".
    if (content.size() >= 2 && content.compare(content.size() - 2, 2, "\r\n") == 0) content.resize(content.size() - 2);
    return content;
  }
};

// Signs the one-page document in stream in place, visibly, after setup.
void SignInto(TMemoryStream& stream, const std::function<void(TElPDFSignature&, TInfoSigner&)>& setup) {
  // The drawing function has to be registered before Close, which is where the appearance gets
  // built and the signature written.
  RegisterWidgetAppearance();
  stream.WriteBytes(MinimalPdf(OnePageBodies()));
  stream.SetPosition(0);
  TElPDFDocument doc;
  doc.Open(stream);
  TInfoSigner handler;
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
  sig->SetHandler(&handler);
  sig->Invisible = false;
  // Position, size and layout are fixed so that the numbers in the output are predictable. setup
  // runs after these defaults and can override them, and before Close, which uses them.
  TElPDFSignatureWidgetProps* p = sig->WidgetProps();
  p->AutoPos = false;
  p->AutoSize = false;
  p->UseLegacyVisualStyle = false;
  p->Width = 200;
  p->Height = 70;
  setup(*sig, handler);
  doc.Close(true);
}

TOutput SignWith(const std::function<void(TElPDFSignature&, TInfoSigner&)>& setup) {
  TMemoryStream stream;
  SignInto(stream, setup);
  return {stream.Bytes()};
}

// The turned widget swaps the sides of N, 200 x 50 becoming 50 x 200, while n2 keeps the unturned
// box. Its matrix sends (x, y) to (y, 200 - x): the corner (0, 0) goes to (0, 200) and (200, 50)
// to (50, 0), so the text box exactly fills the turned one.
TEST(WidgetAppearanceDocument, FormTreeAndTurnedTextBox) {
  const TOutput out = SignWith([](TElPDFSignature& sig, TInfoSigner&) {
    TElPDFSignatureWidgetProps* p = sig.WidgetProps();
    p->Width = 200;
    p->Height = 50;
    p->SetRotate(90);
    p->ShowVisualStatus = true;
  });
  const std::string& b = out.bytes;
  // The search starts from the last widget in the file, and the first /N reference after it is
  // taken as the normal appearance.
  const size_t widgetAt = b.rfind("/Subtype /Widget");
  ASSERT_NE(widgetAt, std::string::npos);
  const int n = out.Ref(b.substr(widgetAt), "N");
  const std::string nBody = Squeezed(out.Object(n));
  EXPECT_NE(nBody.find("/BBox [0 0 50 200]"), std::string::npos) << nBody;
  EXPECT_EQ(out.Content(n), "q 1 0 0 1 0 0 cm /FRM Do Q\r\n");
  const int frm = out.Ref(nBody, "FRM");
  const std::string frmBody = Squeezed(out.Object(frm));
  EXPECT_EQ(out.Content(frm),
            "q 1 0 0 1 0 0 cm /n0 Do Q\r\nq 0.25 0 0 0.25 0 0 cm /n1 Do Q\r\nq 1 0 0 1 0 0 cm /n2 Do Q\r\n"
            "q 0.25 0 0 0.25 0 0 cm /n3 Do Q\r\n\r\n");
  // Numbered in order: N, FRM, n0, n1, n2, n3.
  EXPECT_EQ(frm, n + 1);
  EXPECT_EQ(out.Ref(frmBody, "n0"), n + 2);
  EXPECT_EQ(out.Ref(frmBody, "n1"), n + 3);
  EXPECT_EQ(out.Ref(frmBody, "n3"), n + 5);
  EXPECT_EQ(out.Content(n + 5), "% DSUnknown\r\n\r\n");
  const int n2 = out.Ref(frmBody, "n2");
  ASSERT_EQ(n2, n + 4);
  const std::string n2Body = Squeezed(out.Object(n2));
  EXPECT_NE(n2Body.find("/Subtype /Form /Matrix [0 -1 1 0 0 200] /Type /XObject /BBox [0 0 200 50] /FormType 1"),
            std::string::npos)
      << n2Body;
  EXPECT_NE(n2Body.find("/ProcSet [/PDF /Text]"), std::string::npos) << n2Body;
}

TEST(WidgetAppearanceDocument, NonAsciiTextGetsItsOwnEncoding) {
  const TOutput out = SignWith([](TElPDFSignature& sig, TInfoSigner&) {
    TElPDFSignatureWidgetProps* p = sig.WidgetProps();
    // With no pattern letters in it, the format comes out unchanged as the date text.
    p->DateCaptionFormat = u"mi\u00e9rcoles";  // fed to the encoding like every text
    p->CustomText()->Add(u"\U0001D11E \u0416", 2, 2, 5);
  });
  const std::string& b = out.bytes;
  const std::string squeezed = Squeezed(b);
  // ü, é, then the custom text's characters, in the order first met.
  EXPECT_NE(squeezed.find("/BaseEncoding /WinAnsiEncoding /Differences [128 /" + GetGlyphNameByUCS(0xFC) + " /" +
                          GetGlyphNameByUCS(0xE9) + " /u1D11E /" + GetGlyphNameByUCS(0x416) + "]"),
            std::string::npos)
      << squeezed;
  EXPECT_NE(squeezed.find("/BaseFont /Helvetica"), std::string::npos);
  // Four characters are recorded, so the last code is 128 + 4 - 1 = 131. No character below 32
  // occurs, which leaves the first at 32.
  EXPECT_NE(squeezed.find("/FirstChar 32 /LastChar 131"), std::string::npos) << squeezed;
  EXPECT_NE(b.find("(J\x80rgen \\(Test\\))Tj"), std::string::npos);
  EXPECT_NE(b.find("(mi\x81rcoles)Tj"), std::string::npos);
  EXPECT_NE(b.find("(\x82 \x83)Tj"), std::string::npos);
  EXPECT_NE(squeezed.find("/Font <</T1_0"), std::string::npos) << squeezed;
}

// A number no content stream can hold is refused while the appearance is built, before
// the update is written: the document keeps its bytes and nothing signs stray ones.
TEST(WidgetAppearanceDocument, UnwritableNumberIsRefusedBeforeWriting) {
  const struct {
    const char* what;
    std::function<void(TElPDFSignatureWidgetProps&)> setup;
  } cases[] = {
      {"custom text item far off", [](TElPDFSignatureWidgetProps& p) { p.CustomText()->Add(u"x", 1e100, 2, 5); }},
      {"custom font size not a number",
       [](TElPDFSignatureWidgetProps& p) { p.CustomText()->Add(u"x", 2, 2, std::nan("")); }},
      {"title font size past a 32-bit real",
       [](TElPDFSignatureWidgetProps& p) {
         // The title size is set by hand, so automatic sizing is switched off first. The largest
         // 32-bit real is about 3.4e38, which 1e39 exceeds.
         p.AutoFontSize = false;
         p.TitleFontSize = 1e39;
       }},
  };
  const std::string original = MinimalPdf(OnePageBodies());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream;
    try {
      SignInto(stream, [&](TElPDFSignature& sig, TInfoSigner&) { c.setup(*sig.WidgetProps()); });
      // Reached only when signing did not throw, so a number that slips through fails the test
      // instead of passing silently.
      ADD_FAILURE() << "signed";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_PARAMATER);
      EXPECT_NE(std::string(e.what()).find("Number cannot be written"), std::string::npos) << e.what();
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole documents.
    EXPECT_TRUE(stream.Bytes() == original);
  }
}

TEST(WidgetAppearanceDocument, TextsWithoutHandlerInfoAndInUnicode) {
  TOutput out = SignWith([](TElPDFSignature& sig, TInfoSigner& h) {
    h.known = false;
    sig.WidgetProps()->UseLegacyVisualStyle = true;
  });
  for (const char* text : {"(UNKNOWN SIGNER)Tj", "(Not available)Tj", "(Unknown)Tj"})
    EXPECT_NE(out.bytes.find(text), std::string::npos) << text;

  // The hexadecimal form of a certificate's name, even one that would close a string.
  out = SignWith([](TElPDFSignature& sig, TInfoSigner& h) {
    h.header = u"a)\u00e9";
    // Re-encoding is off for this case, and the texts are then written as hexadecimal UTF-16. The
    // second string looked for below is "CN=" followed by the same name.
    sig.WidgetProps()->AutoAdjustEncoding = false;
    sig.WidgetProps()->SaveStringsInUnicodeEncoding = true;
  });
  EXPECT_NE(out.bytes.find("<0061002900E9>Tj"), std::string::npos);
  EXPECT_NE(out.bytes.find("<0043004E003D0061002900E9>Tj"), std::string::npos);

  // Without re-encoding, a name is still escaped, and what one byte cannot hold is "?".
  out = SignWith([](TElPDFSignature& sig, TInfoSigner& h) {
    h.header = u"x) Tj (\u0416";
    sig.WidgetProps()->AutoAdjustEncoding = false;
  });
  EXPECT_NE(out.bytes.find("(x\\) Tj \\(?)Tj"), std::string::npos);
  out = SignWith([](TElPDFSignature& sig, TInfoSigner& h) {
    h.header = u"y)";
    sig.WidgetProps()->AutoAdjustEncoding = false;
    // The callback's result is escaped after it returns: the backslash it appends comes out
    // doubled and the bracket of the name is escaped too, so a callback must return plain bytes.
    sig.WidgetProps()->OnConvertStringToAnsi = [](TElPDFSignatureWidgetProps*, const std::u16string& t) {
      return Utf16ToUtf8(t) + "\\";
    };
  });
  EXPECT_NE(out.bytes.find("(y\\)\\\\)Tj"), std::string::npos);
}

TEST(WidgetAppearanceDocument, HiddenTextNeedsNoFontAndInvisibleDrawsNothing) {
  TOutput out = SignWith([](TElPDFSignature& sig, TInfoSigner&) {
    // Without default or custom text nothing refers to a font, so neither the font resource nor
    // its width range is written.
    sig.WidgetProps()->HideDefaultText = true;
    sig.WidgetProps()->CompressWidgetData = true;
  });
  EXPECT_EQ(out.bytes.find("/T1_0"), std::string::npos);
  EXPECT_EQ(out.bytes.find("/BaseFont /Helvetica /Encoding"), std::string::npos);
  EXPECT_EQ(out.bytes.find("/FirstChar"), std::string::npos);
  EXPECT_NE(out.bytes.find("/Filter /FlateDecode"), std::string::npos);

  // setup runs after SignInto has cleared Invisible, so setting it here takes effect.
  out = SignWith([](TElPDFSignature& sig, TInfoSigner&) { sig.Invisible = true; });
  const std::string squeezed = Squeezed(out.bytes);
  // An appearance dictionary needs /N: an empty form of no size.
  EXPECT_TRUE(std::regex_search(squeezed, std::regex(R"(/AP << ?/N \d+ 0 R)"))) << squeezed;
  EXPECT_NE(squeezed.find("/BBox [0 0 0 0]"), std::string::npos) << squeezed;
  EXPECT_EQ(squeezed.find("/FRM"), std::string::npos);
}

}  // namespace
}  // namespace tessolde
