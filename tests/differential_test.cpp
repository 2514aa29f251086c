// A full rewrite and an incremental update must not lose or change a user's data. qpdf
// reads every PDF of tests/data/{fixtures,comments,encrypted,repairs,signed}/ and both of our
// outputs as JSON (raw stream data, neither decoded nor re-encoded), and each object of
// the input is compared with the same-numbered object of each output: equal values,
// equal stream dictionaries apart from /Length, raw-equal stream data. The one change
// an update makes is the value pdfdev sets in the document information.
//
// Every file of the folders is a case of its own, so ctest runs them in parallel.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunResult;

enum class Mode { kRewrite, kAppend };
constexpr Mode kRewrite = Mode::kRewrite;
constexpr Mode kAppend = Mode::kAppend;

const char* ModeName(Mode mode) {
  return mode == kRewrite ? "rewrite" : "append";
}

// Engine faults this test finds today, by file and mode. A marked case still runs and
// prints what differs; once the fault is gone it fails, asking for its mark's removal.
struct KnownFault {
  const char* file;
  Mode mode;
  const char* fault;
};

// None at present.
const std::vector<KnownFault> kKnownFaults = {};

// Where qpdf warns on an input, its recovery and ours may part ways. Nothing qpdf
// recovers may be lost: each difference is named here by file and object ("obj:N G R",
// "trailer /Key" or "pages", as the failure messages name them).
struct RecoveredDifference {
  const char* file;
  const char* object;
  const char* why;
};

const RecoveredDifference kRecoveredDifferences[] = {
    {"damaged_linearized_main_xref_lost.pdf", "obj:16 0 R",
     "the file ends right after this object (the document information): qpdf's recovery reads it as null, "
     "ours keeps it"},
    {"damaged_linearized_main_xref_lost.pdf", "trailer /Info",
     "the same object: qpdf's rebuilt trailer does not name it, ours does"},
    {"damaged_stream_keyword_displaced.pdf", "obj:5 0 R",
     "a stray word before \"stream\": qpdf keeps the dictionary alone and drops the stream, ours reads the stream"},
    {"damaged_stream_keyword_displaced.pdf", "obj:6 0 R",
     "its /Length is no integer: qpdf's recovered data take in the end of line before \"endstream\", ours leave it "
     "out, as for every stream whose end is searched for"},
};

const KnownFault* FindKnownFault(const std::string& file, Mode mode) {
  for (const auto& k : kKnownFaults) {
    if (file == k.file && mode == k.mode) return &k;
  }
  return nullptr;
}

// ---------------------------------------------------------------- the files

struct Case {
  std::string folder;  // under tests/data/
  std::string file;
};

fs::path DataDir() {
  return fs::path(TESSOLDE_SOURCE_DIR) / "tests/data";
}

// The files of tests/data/encrypted, and the other files whose name starts with
// "encrypted", open with this password (their owner password; some also have an empty
// user password, which every other encrypted fixture has).
constexpr const char* kEncryptedPassword = "owner";

std::vector<Case> AllFiles() {
  std::vector<Case> cases;
  for (const char* folder : {"fixtures", "comments", "encrypted", "repairs", "signed"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(DataDir() / folder, ec)) {
      if (e.path().extension() == ".pdf") cases.push_back({folder, e.path().filename().string()});
    }
  }
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return std::tie(a.folder, a.file) < std::tie(b.folder, b.file); });
  return cases;
}

fs::path BuildDir() {
  if (const char* d = std::getenv("TESSOLDE_BUILD_DIR"); d && *d) return d;
  // Run by hand: the test program sits in <build>/tests/.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

// ---------------------------------------------------------------- qpdf's view

// What qpdf reads from one file: its exit code (0 clean, 3 warnings, 2 errors) and its
// objects, keyed "obj:N G R" and "trailer" as qpdf names them.
struct QpdfView {
  int exitCode = -1;
  std::string err;
  bool parsed = false;
  json objects;
  json pages;
  bool encrypted = false;
};

// One qpdf run per file. Its warnings while reading the objects are those of `qpdf
// --check`, less the decoding of stream data, which this comparison leaves raw.
// Encrypted files are read decrypted (strings and stream data), with password when given.
QpdfView ReadWithQpdf(const fs::path& pdf, const std::string& password = {}) {
  std::vector<std::string> argv{"qpdf",
                                "--json=2",
                                "--json-key=qpdf",
                                "--json-key=pages",
                                "--json-key=encrypt",
                                "--json-stream-data=inline",
                                "--decode-level=none"};
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.push_back(pdf.string());
  const RunResult r = testing::RunProgram(argv);
  QpdfView v;
  v.exitCode = r.exitCode;
  v.err = r.err;
  const json doc = json::parse(r.out, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return v;
  const json qpdf = doc.value("qpdf", json::array());
  if (!qpdf.is_array() || qpdf.size() < 2 || !qpdf[1].is_object()) return v;
  v.objects = qpdf[1];
  v.pages = doc.value("pages", json::array());
  v.encrypted = doc.contains("encrypt") && doc["encrypt"].value("encrypted", false);
  v.parsed = true;
  return v;
}

// The texts of qpdf's warnings, without the file, object and offset they name.
std::set<std::string> WarningTexts(const std::string& err) {
  std::set<std::string> texts;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("WARNING: ", 0) == 0) texts.insert(line.substr(line.rfind(": ") + 2));
  return texts;
}

const json& NullObject() {
  static const json kNull = {{"value", nullptr}};
  return kNull;
}

// An object that is absent reads as null.
const json& ObjectOf(const QpdfView& v, const std::string& key) {
  const auto it = v.objects.find(key);
  return it == v.objects.end() ? NullObject() : *it;
}

// The dictionary of an object or of a stream, or null.
const json& DictOf(const json& object) {
  static const json kNone;
  if (const auto s = object.find("stream"); s != object.end() && s->is_object()) {
    const auto d = s->find("dict");
    return d == s->end() ? kNone : *d;
  }
  const auto v = object.find("value");
  return v == object.end() ? kNone : *v;
}

std::string NameOf(const json& dict, const char* key) {
  if (!dict.is_object()) return "";
  const auto it = dict.find(key);
  return it != dict.end() && it->is_string() ? it->get<std::string>() : "";
}

// Cross-reference streams and object streams are how a file is stored, not what it
// holds: a writer builds its own.
bool IsStorageStructure(const json& object) {
  if (!object.contains("stream")) return false;
  const std::string type = NameOf(DictOf(object), "/Type");
  return type == "/XRef" || type == "/ObjStm";
}

// What is compared: a stream's /Length is the writer's to choose.
json Comparable(const json& object) {
  json c = object;
  if (c.contains("stream") && c["stream"].contains("dict") && c["stream"]["dict"].is_object()) {
    c["stream"]["dict"].erase("/Length");
  }
  return c;
}

// "N G R" in qpdf's JSON is a reference; the object it names is "obj:N G R".
bool IsReference(const json& v) {
  static const std::regex kRef(R"(\d+ \d+ R)");
  return v.is_string() && std::regex_match(v.get<std::string>(), kRef);
}

// The rotation a page shows: its own /Rotate or the nearest ancestor's, resolved when
// indirect; 0 when none says.
json EffectiveRotate(const QpdfView& v, std::string page) {
  std::set<std::string> seen;
  while (seen.insert(page).second) {
    const json& dict = DictOf(ObjectOf(v, "obj:" + page));
    if (!dict.is_object()) break;
    if (const auto r = dict.find("/Rotate"); r != dict.end()) {
      return IsReference(*r) ? DictOf(ObjectOf(v, "obj:" + r->get<std::string>())) : *r;
    }
    const auto parent = dict.find("/Parent");
    if (parent == dict.end() || !IsReference(*parent)) break;
    page = parent->get<std::string>();
  }
  return 0;
}

std::string Show(const json& v) {
  std::string s = v.dump();
  return s.size() > 400 ? s.substr(0, 400) + "..." : s;
}

// ---------------------------------------------------------------- comparison

struct Difference {
  std::string object;  // "obj:N G R", "trailer /Key", "pages", "pdfdev", "qpdf"
  std::string what;
};

class Comparison {
 public:
  Comparison(const QpdfView& in, const QpdfView& out, Mode mode) : in_(in), out_(out), mode_(mode) {}

  std::vector<Difference> Run() {
    if (mode_ == kAppend) ExpectInformationChange();
    if (mode_ == kAppend && in_.encrypted != out_.encrypted)
      diffs_.push_back({"encryption", "an update must keep the input's encryption"});
    if (mode_ == kRewrite && out_.encrypted) diffs_.push_back({"encryption", "a rewrite must be decrypted"});
    for (const auto& [key, object] : in_.objects.items()) {
      if (key == "trailer" || IsStorageStructure(object) || IsDroppedEncryption(key)) continue;
      const auto changed = expected_.find(key);
      Compare(key, changed != expected_.end() ? changed->second : object, ObjectOf(out_, key));
    }
    for (const auto& [key, object] : expected_) {
      if (!in_.objects.contains(key)) Compare(key, object, ObjectOf(out_, key));
    }
    CompareTrailer();
    ComparePages();
    return std::move(diffs_);
  }

 private:
  const json& Trailer(const QpdfView& v) const { return DictOf(ObjectOf(v, "trailer")); }

  static json Entry(const json& dict, const char* key) {
    return dict.is_object() && dict.contains(key) ? dict[key] : json();
  }

  // The update sets /Producer in the document information, which it creates when the
  // input has none (encrypted, for an encrypted input).
  void ExpectInformationChange() {
    const json before = Entry(Trailer(in_), "/Info");
    const json after = Entry(Trailer(out_), "/Info");
    if (!IsReference(after)) {
      diffs_.push_back({"trailer /Info", "append must name the document information; it names " + Show(after)});
      return;
    }
    const std::string key = "obj:" + after.get<std::string>();
    json info = json::object();
    if (IsReference(before)) {
      if (before != after) {
        diffs_.push_back({"trailer /Info", "was " + Show(before) + ", is " + Show(after)});
        return;
      }
      info = DictOf(ObjectOf(in_, key));
    }
    if (!info.is_object()) info = json::object();
    info["/Producer"] = "u:Tessolde pdfdev";
    expected_[key] = {{"value", info}};
  }

  void Compare(const std::string& key, const json& want, const json& got) {
    const json a = Comparable(want);
    const json b = Comparable(got);
    if (a != b) diffs_.push_back({key, "was " + Show(a) + "\n      is " + Show(b)});
  }

  // A rewrite writes the document decrypted: its encryption dictionary goes.
  bool IsDroppedEncryption(const std::string& key) const {
    if (mode_ != kRewrite || !in_.encrypted) return false;
    const json encrypt = Entry(Trailer(in_), "/Encrypt");
    return key == "trailer /Encrypt" || (IsReference(encrypt) && key == "obj:" + encrypt.get<std::string>());
  }

  void CompareTrailer() {
    for (const char* key : {"/Root", "/Info", "/Encrypt", "/ID"}) {
      if (mode_ == kAppend && std::string_view(key) == "/Info") continue;  // checked above
      if (IsDroppedEncryption(std::string("trailer ") + key)) continue;
      const json a = Entry(Trailer(in_), key);
      const json b = Entry(Trailer(out_), key);
      if (a != b) diffs_.push_back({std::string("trailer ") + key, "was " + Show(a) + ", is " + Show(b)});
    }
  }

  // The pages as qpdf walks them: the same objects in the same order, the same rotation.
  void ComparePages() {
    if (in_.pages.size() != out_.pages.size()) {
      diffs_.push_back({"pages", std::to_string(in_.pages.size()) + " pages before, " +
                                     std::to_string(out_.pages.size()) + " after"});
      return;
    }
    for (size_t i = 0; i < in_.pages.size(); ++i) {
      const json a = in_.pages[i].value("object", json());
      const json b = out_.pages[i].value("object", json());
      const std::string page = "page " + std::to_string(i + 1);
      if (a != b) {
        diffs_.push_back({"pages", page + " was " + Show(a) + ", is " + Show(b)});
      } else if (IsReference(a) && EffectiveRotate(in_, a) != EffectiveRotate(out_, b)) {
        diffs_.push_back({"pages", page + " rotation was " + Show(EffectiveRotate(in_, a)) + ", is " +
                                       Show(EffectiveRotate(out_, b))});
      }
    }
  }

  const QpdfView& in_;
  const QpdfView& out_;
  const Mode mode_;
  std::map<std::string, json> expected_;  // objects the update is meant to change
  std::vector<Difference> diffs_;
};

// ---------------------------------------------------------------- the test

class DifferentialTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tessolde-differential-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    pdfdev_ = BuildDir() / "tools" / "pdfdev";
    ASSERT_TRUE(fs::exists(pdfdev_)) << "pdfdev not built at " << pdfdev_;
    input_ = DataDir() / GetParam().folder / GetParam().file;
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }

  std::string Password() const {
    const bool encrypted = GetParam().folder == "encrypted" || GetParam().file.rfind("encrypted", 0) == 0;
    return encrypted ? kEncryptedPassword : "";
  }

  RunResult Pdfdev(Mode mode, const fs::path& out) const {
    std::vector<std::string> argv{pdfdev_.string(), ModeName(mode)};
    if (!Password().empty()) argv.insert(argv.end(), {"--password", Password()});
    argv.insert(argv.end(), {input_.string(), out.string()});
    return testing::RunProgram(argv);
  }

  std::vector<Difference> WriteAndCompare(Mode mode, const QpdfView& in) const {
    const fs::path out = tmp_ / (std::string(ModeName(mode)) + ".pdf");
    const RunResult r = Pdfdev(mode, out);
    if (r.exitCode != 0) return {{"pdfdev", r.Describe()}};
    const QpdfView written = ReadWithQpdf(out, mode == kAppend ? Password() : std::string());
    std::vector<Difference> diffs;
    // What qpdf warns of in an input whose objects are kept as they were read (a page-tree
    // node without /Type, a malformed /ID) it warns of in the output too; nothing else.
    const bool keptWarnings = written.exitCode == 3 && in.exitCode == 3 &&
                              std::ranges::includes(WarningTexts(in.err), WarningTexts(written.err));
    if (written.exitCode != 0 && !keptWarnings) {
      diffs.push_back({"qpdf", "reads our output with exit " + std::to_string(written.exitCode) + ": " +
                                   written.err.substr(0, 1500)});
    }
    if (!written.parsed) return diffs;
    for (auto& d : Comparison(in, written, mode).Run()) diffs.push_back(std::move(d));
    return diffs;
  }

  fs::path tmp_, pdfdev_, input_;
};

TEST_P(DifferentialTest, RewriteAndAppendKeepEveryObject) {
  const std::string file = GetParam().file;
  const QpdfView in = ReadWithQpdf(input_, Password());
  if (in.exitCode == 2) GTEST_SKIP() << "qpdf cannot read " << file << "; the damaged-file tests cover it";
  ASSERT_TRUE(in.exitCode == 0 || in.exitCode == 3) << "qpdf: exit " << in.exitCode << " " << in.err;
  ASSERT_TRUE(in.parsed) << "qpdf wrote no JSON for " << file;
  const bool warned = in.exitCode == 3;

  std::set<std::string> excused;
  bool anyKnownFault = false;
  for (const Mode mode : {kRewrite, kAppend}) {
    std::vector<Difference> diffs = WriteAndCompare(mode, in);
    // Differences the recovery table names, on inputs qpdf warns about.
    std::erase_if(diffs, [&](const Difference& d) {
      for (const auto& r : kRecoveredDifferences) {
        if (file == r.file && d.object == r.object && warned) {
          excused.insert(r.object);
          return true;
        }
      }
      return false;
    });
    const KnownFault* known = FindKnownFault(file, mode);
    anyKnownFault = anyKnownFault || known != nullptr;
    if (known) {
      if (diffs.empty()) {
        ADD_FAILURE() << ModeName(mode)
                      << ": the known fault is gone; remove its mark from kKnownFaults: " << known->fault;
      }
      std::cout << "[ known    ] " << file << " " << ModeName(mode) << ": " << known->fault << "\n";
      for (size_t i = 0; i < diffs.size() && i < 5; ++i) {
        std::cout << "             " << diffs[i].object << ": " << diffs[i].what.substr(0, 300) << "\n";
      }
      continue;
    }
    for (const auto& d : diffs) ADD_FAILURE() << ModeName(mode) << ": " << d.object << ": " << d.what;
  }

  for (const auto& r : kRecoveredDifferences) {
    if (file != r.file) continue;
    EXPECT_TRUE(warned) << "qpdf reads " << file << " without warnings: no difference may be excused (" << r.object
                        << ")";
    if (warned && !anyKnownFault) {
      EXPECT_TRUE(excused.count(r.object))
          << r.object << " no longer differs; remove its row from kRecoveredDifferences";
    }
  }
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.folder << "/" << c.file;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.folder + "_" + fs::path(info.param.file).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Differential, DifferentialTest, ::testing::ValuesIn(AllFiles()), CaseName);

// Every folder has files; every mark names one of them, once per mode.
TEST(DifferentialTables, NameExistingFiles) {
  std::set<std::string> files, folders;
  for (const auto& c : AllFiles()) {
    EXPECT_TRUE(files.insert(c.file).second) << "two files named " << c.file;
    folders.insert(c.folder);
  }
  EXPECT_EQ(folders, (std::set<std::string>{"comments", "encrypted", "fixtures", "repairs", "signed"}))
      << "a data folder is empty or missing";
  std::set<std::pair<std::string, Mode>> marks;
  for (const auto& k : kKnownFaults) {
    EXPECT_TRUE(files.count(k.file)) << "kKnownFaults: no file " << k.file;
    EXPECT_TRUE(marks.insert({k.file, k.mode}).second) << "kKnownFaults: twice " << k.file << " " << ModeName(k.mode);
  }
  for (const auto& r : kRecoveredDifferences) {
    EXPECT_TRUE(files.count(r.file)) << "kRecoveredDifferences: no file " << r.file;
  }
}

}  // namespace
}  // namespace tessolde
