// Visible signatures as readers show them: `pdfdev sign` with the widget options, each
// output judged by peers. pdftotext -bbox says where the widget's words land on the page
// as viewed, mutool's structured text says which way each line runs, pdffonts which fonts
// the widget uses, qpdf --check and pdfsig that the signed file is sound and valid.
//
// Set TESSOLDE_UPDATE_VISIBLE_PNGS=1 to render each page case into tests/data/visible/
// (pdftoppm at 72 dpi, the crop box as viewers show it), the pictures reviewers look at.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::MinimalPdf;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

constexpr const char* kPassword = "visible-pass";
// The signer's name as the certificate gives it: what the widget's header shows.
// Short enough for the 70-unit box: a longer name runs past the widget's right edge,
// where the widget's clip hides it from view but not from text extraction.
constexpr const char* kSignerName = "José Núñez";

#define REQUIRE_VISIBLE_PEERS()                                                                   \
  do {                                                                                            \
    for (const char* program : {"qpdf", "pdfsig", "pdftotext", "pdffonts", "mutool", "pdftoppm"}) \
      TESSOLDE_REQUIRE_PROGRAM(program);                                                          \
  } while (0)

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A root and one RSA signer whose name has accents, made once per process.
class Signer {
 public:
  static const std::string& P12() {
    static Signer signer;
    return signer.FP12;
  }

 private:
  Signer() {
    FPki.MakeRoot("root", "Tessolde Visible Root");
    FPki.MakeSigner("signer", "root", std::string("/CN=") + kSignerName + "/O=Tessolde Tests", "rsa", "0x5157");
    FP12 = FPki.Path("signer.p12");
    WriteFile(FP12, FPki.MakePKCS12("signer", "root", kPassword, false));
  }
  testing::TTestPKI FPki;
  std::string FP12;
};

RunResult Sign(const fs::path& in, const fs::path& out, const std::vector<std::string>& options) {
  std::vector<std::string> argv{testing::BuildPath("tools/pdfdev"),
                                "sign",
                                in.string(),
                                out.string(),
                                "--cert",
                                Signer::P12(),
                                "--cert-password",
                                kPassword};
  argv.insert(argv.end(), options.begin(), options.end());
  return RunProgram(argv, 120);
}

// A document of pages empty pages, each with the page entries given.
std::string Document(const std::string& pageEntries, int pages = 1) {
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>",
                                  "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>"};
  for (int i = 0; i < pages; ++i) bodies.push_back("<< /Type /Page /Parent 2 0 R " + pageEntries + " >>");
  return MinimalPdf(bodies);
}

// ---------------------------------------------------------------- what peers see

// qpdf --check and pdfsig's verdict on the signature's integrity.
void ExpectSoundAndValid(const fs::path& file) {
  const RunResult check = RunProgram({"qpdf", "--check", file.string()}, 60);
  EXPECT_EQ(check.exitCode, 0) << "qpdf --check " << file.filename() << ": " << check.Describe() << "\n" << check.out;
  const RunResult sig = RunProgram({"env", "LC_ALL=C", "pdfsig", "-nocert", file.string()}, 60);
  EXPECT_NE(sig.out.find("- Signature Validation: Signature is Valid."), std::string::npos)
      << "pdfsig " << file.filename() << ":\n"
      << sig.out << sig.err;
}

json QpdfObjects(const fs::path& file) {
  const RunResult r = RunProgram({"qpdf", "--json=2", "--json-key=qpdf", file.string()}, 60);
  const json j = json::parse(r.out, nullptr, false);
  if (j.is_discarded() || !j.contains("qpdf") || j["qpdf"].size() < 2) return json::object();
  return j["qpdf"][1];
}

struct Rect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double Width() const { return x1 - x0; }
  double Height() const { return y1 - y0; }
};

// The signature widget's object ("N 0 R") and /Rect; no object when there is none.
std::pair<std::string, Rect> SignatureWidget(const json& objects) {
  for (const auto& [key, entry] : objects.items()) {
    const json v = entry.value("value", json());
    if (!v.is_object() || v.value("/FT", "") != "/Sig" || !v.contains("/Rect")) continue;
    const json& r = v["/Rect"];
    Rect rect{std::min(r[0].get<double>(), r[2].get<double>()), std::min(r[1].get<double>(), r[3].get<double>()),
              std::max(r[0].get<double>(), r[2].get<double>()), std::max(r[1].get<double>(), r[3].get<double>())};
    return {key.substr(4), rect};
  }
  return {"", {}};
}

// A rectangle of default user space as pdftotext places it: origin at the top left of
// the media box (pdftotext ignores the crop box unless asked) as the page is viewed,
// turned clockwise by the page's rotation.
Rect AsViewed(const Rect& r, const Rect& box, int rotate) {
  switch (rotate) {
    case 90:
      return {r.y0 - box.y0, r.x0 - box.x0, r.y1 - box.y0, r.x1 - box.x0};
    case 180:
      return {box.x1 - r.x1, r.y0 - box.y0, box.x1 - r.x0, r.y1 - box.y0};
    case 270:
      return {box.y1 - r.y1, box.x1 - r.x1, box.y1 - r.y0, box.x1 - r.x0};
    default:
      return {r.x0 - box.x0, box.y1 - r.y1, r.x1 - box.x0, box.y1 - r.y0};
  }
}

struct Word {
  Rect box;
  std::string text;
};

// The words pdftotext -bbox finds on each page.
std::vector<std::vector<Word>> WordsByPage(const fs::path& file) {
  const RunResult r = RunProgram({"pdftotext", "-bbox", file.string(), "-"}, 60);
  std::vector<std::vector<Word>> pages;
  static const std::regex kWord(
      R"re(<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">([^<]*)</word>)re");
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("<page ") != std::string::npos) pages.emplace_back();
    std::smatch m;
    if (!pages.empty() && std::regex_search(line, m, kWord))
      pages.back().push_back({{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4])}, m[5]});
  }
  return pages;
}

// What lies outside area (with half a point to spare), one line per word.
std::string WordsOutside(const std::vector<Word>& words, const Rect& area) {
  std::string out;
  for (const Word& w : words)
    if (w.box.x0 < area.x0 - 0.5 || w.box.y0 < area.y0 - 0.5 || w.box.x1 > area.x1 + 0.5 || w.box.y1 > area.y1 + 0.5)
      out += "  \"" + w.text + "\" at [" + std::to_string(w.box.x0) + " " + std::to_string(w.box.y0) + " " +
             std::to_string(w.box.x1) + " " + std::to_string(w.box.y1) + "]\n";
  return out;
}

std::string Joined(const std::vector<Word>& words) {
  std::string out;
  for (const Word& w : words) out += (out.empty() ? "" : " ") + w.text;
  return out;
}

// The direction of every text line mutool finds on the first page.
std::vector<std::string> LineDirections(const fs::path& file) {
  const RunResult r = RunProgram({"mutool", "draw", "-F", "stext", "-o", "-", file.string(), "1"}, 60);
  std::vector<std::string> dirs;
  static const std::regex kLine(R"re(<line [^>]*dir="([^"]*)")re");
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), kLine); it != std::sregex_iterator(); ++it)
    dirs.push_back((*it)[1]);
  return dirs;
}

void UpdatePicture(const fs::path& signedFile, const std::string& name) {
  const char* flag = std::getenv("TESSOLDE_UPDATE_VISIBLE_PNGS");
  if (!flag || std::string(flag) != "1") return;
  const fs::path target = fs::path(TESSOLDE_SOURCE_DIR) / "tests/data/visible" / name;
  fs::create_directories(target.parent_path());
  const RunResult r = RunProgram({"pdftoppm", "-png", "-r", "72", "-cropbox", "-singlefile", "-f", "1", "-l", "1",
                                  signedFile.string(), target.string()},
                                 60);
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
}

// ---------------------------------------------------------------- page geometry

struct PageCase {
  const char* name;
  std::string pageEntries;
  Rect media;
  Rect visible;  // the crop box, else the media box
  int pageRotate;
  std::vector<std::string> options;
};

void PrintTo(const PageCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr Rect kLetter{0, 0, 612, 792};
constexpr Rect kOffset{100, 200, 712, 992};
constexpr Rect kCrop{30, 40, 400, 500};

// The widget's own turn that undoes the page's: a page shown turned by R clockwise
// needs its widget text turned by 360 - R.
const PageCase kPageCases[] = {
    {"rotate0", "/MediaBox [0 0 612 792]", kLetter, kLetter, 0, {"--visible", "50,50,200,80"}},
    {"rotate90",
     "/MediaBox [0 0 612 792] /Rotate 90",
     kLetter,
     kLetter,
     90,
     {"--visible", "50,50,200,80", "--rotate", "270"}},
    {"rotate180",
     "/MediaBox [0 0 612 792] /Rotate 180",
     kLetter,
     kLetter,
     180,
     {"--visible", "50,50,200,80", "--rotate", "180"}},
    {"rotate270",
     "/MediaBox [0 0 612 792] /Rotate 270",
     kLetter,
     kLetter,
     270,
     {"--visible", "50,50,200,80", "--rotate", "90"}},
    // Placed from the page's corner, which is not at 612 x 792 here.
    {"mediabox_offset", "/MediaBox [100 200 712 992]", kOffset, kOffset, 0, {"--auto-size"}},
    {"mediabox_offset_fixed", "/MediaBox [100 200 712 992]", kOffset, kOffset, 0, {"--visible", "150,250,220,90"}},
    {"cropbox", "/MediaBox [0 0 612 792] /CropBox [30 40 400 500]", kLetter, kCrop, 0, {"--auto-size"}},
    {"cropbox_rotate90",
     "/MediaBox [0 0 612 792] /CropBox [30 40 400 500] /Rotate 90",
     kLetter,
     kCrop,
     90,
     {"--visible", "60,60,200,80", "--rotate", "270"}},
};

class VisiblePageTest : public ::testing::TestWithParam<PageCase> {};

TEST_P(VisiblePageTest, TextIsUprightInsideTheWidget) {
  REQUIRE_VISIBLE_PEERS();
  const PageCase& c = GetParam();
  TempDir tmp;
  const fs::path in = tmp / "in.pdf", out = tmp / "signed.pdf";
  WriteFile(in, Document(c.pageEntries));
  const RunResult sign = Sign(in, out, c.options);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
  ExpectSoundAndValid(out);

  const auto [widget, rect] = SignatureWidget(QpdfObjects(out));
  ASSERT_FALSE(widget.empty()) << "no signature widget with a /Rect";
  // Within the visible box, so a viewer shows it.
  EXPECT_TRUE(rect.x0 >= c.visible.x0 && rect.y0 >= c.visible.y0 && rect.x1 <= c.visible.x1 && rect.y1 <= c.visible.y1)
      << "widget [" << rect.x0 << " " << rect.y0 << " " << rect.x1 << " " << rect.y1 << "] outside the page";

  const auto pages = WordsByPage(out);
  ASSERT_EQ(pages.size(), 1u);
  const std::vector<Word>& words = pages[0];
  const std::string text = Joined(words);
  EXPECT_NE(text.find(kSignerName), std::string::npos) << text;
  EXPECT_NE(text.find("Signer:"), std::string::npos) << text;
  EXPECT_NE(text.find("Public key:"), std::string::npos) << text;
  const Rect view = AsViewed(rect, c.media, c.pageRotate);
  EXPECT_EQ(WordsOutside(words, view), "")
      << "outside the widget [" << view.x0 << " " << view.y0 << " " << view.x1 << " " << view.y1 << "] as viewed";

  const std::vector<std::string> dirs = LineDirections(out);
  EXPECT_GE(dirs.size(), 5u) << "header, date, two captions and the signer's lines";
  for (const std::string& dir : dirs) EXPECT_EQ(dir, "1 0") << "a line that is not upright";
  UpdatePicture(out, c.name);
}

INSTANTIATE_TEST_SUITE_P(Pages, VisiblePageTest, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& c) { return c.param.name; });

// ---------------------------------------------------------------- fonts and scripts

// pdffonts' rows: name, type and encoding of each font.
std::vector<std::vector<std::string>> Fonts(const fs::path& file) {
  const RunResult r = RunProgram({"pdffonts", file.string()}, 60);
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(r.out);
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  // Columns: name (37), type (18), encoding (17), then emb, sub, uni, object, generation.
  while (std::getline(lines, line)) {
    if (line.size() < 72) continue;
    const auto field = [&](size_t at, size_t size) {
      std::string f = line.substr(at, size);
      f.erase(f.find_last_not_of(' ') + 1);
      return f;
    };
    rows.push_back({field(0, 36), field(37, 17), field(55, 16), field(72, 3)});
  }
  return rows;
}

// Every script comes back from text extraction: the re-encoding names each character's
// glyph. Drawing is another matter: the standard Helvetica is not embedded, and a
// viewer's substitute shows Greek and Cyrillic only for the glyph names it knows.
TEST(VisibleSignature, FontsAndScriptsComeBackAsWritten) {
  REQUIRE_VISIBLE_PEERS();
  TempDir tmp;
  const fs::path in = tmp / "in.pdf";
  WriteFile(in, Document("/MediaBox [0 0 612 792]"));
  struct TCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> expectedText;  // each found in pdftotext's output
    const char* encoding;                   // pdffonts' encoding column
  };
  const std::string spanish = "¿Qué tal? ¡Sí! áéíóú ñÑ";
  const std::string basque = "Iñaki Etxeberria, Gaztelugatxe";
  const std::string greek = "Καλημέρα κόσμε";
  const std::string cyrillic = "Привет, мир";
  const TCase cases[] = {
      // Plain ASCII needs no encoding of its own.
      {"ascii", {"--visible", "50,50,300,100", "--header", "Plain Signer"}, {"Plain Signer"}, "Standard"},
      // The certificate's own name with accents, re-encoded.
      {"certificate", {"--visible", "50,50,300,100"}, {kSignerName}, "Custom"},
      {"scripts",
       {"--visible", "50,50,300,100", "--header", spanish, "--signer-info", basque + "\n" + greek + "\n" + cyrillic,
        "--date-format", "miércoles %d"},
       {spanish, basque, greek, cyrillic, "miércoles"},
       "Custom"},
      {"legacy scripts",
       {"--visible", "50,50,300,100", "--layout", "legacy", "--header", spanish, "--signer-info", greek},
       {spanish, greek},
       "Custom"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp / "signed.pdf";
    const RunResult sign = Sign(in, out, c.options);
    ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
    ExpectSoundAndValid(out);
    const auto fonts = Fonts(out);
    ASSERT_EQ(fonts.size(), 1u) << "the widget's one font";
    EXPECT_EQ(fonts[0], (std::vector<std::string>{"Helvetica", "Type 1", c.encoding, "no"}));
    const RunResult text = RunProgram({"pdftotext", "-layout", out.string(), "-"}, 60);
    for (const std::string& expected : c.expectedText)
      EXPECT_NE(text.out.find(expected), std::string::npos) << "\"" << expected << "\" not in:\n" << text.out;
  }
}

// ---------------------------------------------------------------- layouts and contents

TEST(VisibleSignature, LayoutsSizesImagesTextsAndPages) {
  REQUIRE_VISIBLE_PEERS();
  TempDir tmp;
  const fs::path in = tmp / "in.pdf", three = tmp / "three.pdf";
  WriteFile(in, Document("/MediaBox [0 0 612 792]"));
  WriteFile(three, Document("/MediaBox [0 0 612 792]", 3));
  // A small JPEG, as pdftoppm writes one, and 4 x 2 raw RGB samples.
  const fs::path jpegBase = tmp / "picture";
  ASSERT_EQ(RunProgram({"pdftoppm", "-jpeg", "-r", "4", "-singlefile", in.string(), jpegBase.string()}).exitCode, 0);
  const std::string jpeg = (tmp / "picture.jpg").string();
  const std::string raw = (tmp / "samples.rgb").string();
  WriteFile(raw, std::string(4 * 2 * 3, '\x7f'));

  struct TCase {
    const char* name;
    const fs::path* input;
    std::vector<std::string> options;
    double width, height;                   // of the widget's rectangle
    std::vector<std::string> expectedText;  // on every page
    const char* imageFilter;                // the background image's /Filter, when there is one
    int pages;                              // listing the widget
  };
  const TCase cases[] = {
      {"new fixed", &in, {"--visible", "50,50,200,80"}, 200, 80, {kSignerName, "Signer:"}, nullptr, 1},
      {"legacy fixed",
       &in,
       {"--visible", "50,50,200,80", "--layout", "legacy"},
       200,
       80,
       {kSignerName, "Public key:"},
       nullptr,
       1},
      {"new auto size", &in, {"--visible", "50,50,200,80", "--auto-size"}, 70, 70, {"Signer:"}, nullptr, 1},
      {"legacy auto size",
       &in,
       {"--visible", "50,50,200,80", "--auto-size", "--layout", "legacy"},
       70,
       70,
       {"Signer:"},
       nullptr,
       1},
      {"jpeg background", &in, {"--visible", "50,50,200,80", "--image", jpeg}, 200, 80, {"Signer:"}, "/DCTDecode", 1},
      {"raw background",
       &in,
       {"--visible", "50,50,200,80", "--image-raw", "4,2," + raw, "--layout", "legacy"},
       200,
       80,
       {"Signer:"},
       "/FlateDecode",
       1},
      {"custom texts",
       &in,
       {"--visible", "50,50,200,80", "--text", "120,5,6,Hola (mundo) \\ Ñandú", "--text", "120,15,5,second, item"},
       200,
       80,
       {"Hola (mundo) \\ Ñandú", "second, item", "Signer:"},
       nullptr,
       1},
      {"all pages", &three, {"--visible", "50,50,200,80", "--all-pages"}, 200, 80, {kSignerName}, nullptr, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp / "signed.pdf";
    const RunResult sign = Sign(*c.input, out, c.options);
    ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
    ExpectSoundAndValid(out);

    const json objects = QpdfObjects(out);
    const auto [widget, rect] = SignatureWidget(objects);
    ASSERT_FALSE(widget.empty());
    EXPECT_DOUBLE_EQ(rect.x0, 50);
    EXPECT_DOUBLE_EQ(rect.y0, 50);
    EXPECT_DOUBLE_EQ(rect.Width(), c.width);
    EXPECT_DOUBLE_EQ(rect.Height(), c.height);

    int listing = 0;
    std::set<std::string> filters;
    for (const auto& [key, entry] : objects.items()) {
      // A stream's dictionary stands under "stream", any other value under "value".
      const json dict = entry.contains("stream") ? entry["stream"].value("dict", json()) : entry.value("value", json());
      if (!dict.is_object()) continue;
      if (dict.value("/Type", "") == "/Page" && dict.contains("/Annots") &&
          std::find(dict["/Annots"].begin(), dict["/Annots"].end(), widget) != dict["/Annots"].end())
        ++listing;
      if (dict.value("/Subtype", "") == "/Image") filters.insert(dict.value("/Filter", "none"));
    }
    EXPECT_EQ(listing, c.pages) << "pages whose /Annots list the widget";
    if (c.imageFilter)
      EXPECT_EQ(filters, std::set<std::string>{c.imageFilter});
    else
      EXPECT_TRUE(filters.empty());

    const auto pages = WordsByPage(out);
    ASSERT_EQ(static_cast<int>(pages.size()), c.pages);
    const Rect view = AsViewed(rect, {0, 0, 612, 792}, 0);
    for (const auto& words : pages) {
      const std::string text = Joined(words);
      for (const std::string& expected : c.expectedText)
        EXPECT_NE(text.find(expected), std::string::npos) << "\"" << expected << "\" not in: " << text;
      EXPECT_EQ(WordsOutside(words, view), "") << "outside the widget";
    }
  }
}

TEST(VisibleSignature, InvisibleSignatureHasAnEmptyAppearance) {
  REQUIRE_VISIBLE_PEERS();
  TempDir tmp;
  const fs::path in = tmp / "in.pdf", out = tmp / "signed.pdf";
  WriteFile(in, Document("/MediaBox [0 0 612 792]"));
  const RunResult sign = Sign(in, out, {});
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
  ExpectSoundAndValid(out);
  const json objects = QpdfObjects(out);
  const auto [widget, rect] = SignatureWidget(objects);
  ASSERT_FALSE(widget.empty());
  const json dict = objects["obj:" + widget]["value"];
  // Nothing to draw, but the appearance dictionary keeps its required /N.
  const json ap = dict.value("/AP", json());
  ASSERT_TRUE(ap.is_object() && ap.contains("/N")) << dict.dump();
  EXPECT_EQ(rect.Width() * rect.Height(), 0);
  EXPECT_TRUE(WordsByPage(out).at(0).empty());
}

TEST(VisibleSignature, WidgetOptionsRefuseBadValues) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TempDir tmp;
  const fs::path in = tmp / "in.pdf", out = tmp / "signed.pdf";
  WriteFile(in, Document("/MediaBox [0 0 612 792]"));
  WriteFile(tmp / "not.jpg", "GIF89a");
  WriteFile(tmp / "short.rgb", std::string(5, 'x'));
  struct TCase {
    std::vector<std::string> options;
    int exitCode;
    const char* message;  // in standard error
  };
  const TCase cases[] = {
      {{"--rotate", "45"}, 2, "usage"},
      {{"--layout", "old"}, 2, "usage"},
      {{"--text", "1,2,0,size zero"}, 2, "usage"},
      {{"--text", "1,2,x,TEXT"}, 2, "usage"},
      {{"--image-raw", "4,0," + (tmp / "short.rgb").string()}, 2, "usage"},
      {{"--image-raw", "4,2," + (tmp / "short.rgb").string()}, 1, "has 24 bytes, not 5"},
      {{"--image", (tmp / "not.jpg").string()}, 1, "not a JPEG file"},
  };
  for (const TCase& c : cases) {
    const RunResult r = Sign(in, out, c.options);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.options[0] << " " << c.options[1] << ": " << r.Describe();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out)) << "no output after a refusal";
  }
}

}  // namespace
}  // namespace tessolde
