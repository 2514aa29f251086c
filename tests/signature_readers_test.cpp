// `pdfdev sigs` over every signed document of tests/data/signed/ (made by
// tests/data/make_signed.sh), against two peers: pdfsig for the field names, the
// signature count, the /SubFilter, the signed ranges, whole or partial coverage and the
// signing time; qpdf's form JSON for each field's page and the signature dictionaries'
// /Filter, /SubFilter, /ByteRange, /Reason and /Location.
//
// Every file is a case of its own, so a new signed file joins without a code change.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunResult;

// ---------------------------------------------------------------- known faults

// Engine faults this test finds today, by file and by what is compared ("fields",
// "subfilter", "filter", "byterange", "coverage", "time", "page", "reason", "location",
// "dss", "listing"). A marked case still runs and prints what differs; once the fault is
// gone it fails, asking for its mark's removal.
struct KnownFault {
  const char* file;
  const char* item;
  const char* fault;
};

// None at present.
const std::vector<KnownFault> kKnownFaults = {};

const KnownFault* FindKnownFault(const std::string& file, const std::string& item) {
  for (const auto& k : kKnownFaults) {
    if (file == k.file && item == k.item) return &k;
  }
  return nullptr;
}

// ---------------------------------------------------------------- the files

fs::path SignedDir() {
  return fs::path(testing::SourcePath("tests/data/signed"));
}

std::vector<std::string> SignedFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(SignedDir(), ec)) {
    if (e.path().extension() == ".pdf") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The encrypted fixtures open with their owner password.
std::string PasswordFor(const std::string& file) {
  return file.rfind("encrypted", 0) == 0 ? "owner" : "";
}

bool IsInteger(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

int64_t ToInteger(std::string_view s) {
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

std::string Join(const std::vector<int64_t>& numbers) {
  std::string s;
  for (const int64_t n : numbers) s += (s.empty() ? "" : " ") + std::to_string(n);
  return s;
}

// ---------------------------------------------------------------- our listing

struct ListedSignature {
  std::string field, filter, subfilter, page, time, coverage, reason, location;
  std::vector<int64_t> byteRange;
};

struct ListedEmpty {
  std::string field, page;
};

struct Listing {
  std::vector<ListedSignature> signatures;
  std::vector<ListedEmpty> empties;
  std::optional<std::string> dss;   // the text after "dss: "
  std::vector<std::string> errors;  // lines that do not read as the format says
};

struct Word {
  std::string text;
  bool quoted = false;
};

// The words of a line; a double-quoted string (with \" and \\) is one word, unescaped.
// Any other backslash, or an unterminated string, gives nothing.
std::optional<std::vector<Word>> SplitWords(std::string_view line) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      ++i;
      continue;
    }
    Word w;
    if (line[i] == '"') {
      w.quoted = true;
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        if (line[i] == '\\') {
          if (++i >= line.size() || (line[i] != '"' && line[i] != '\\')) return std::nullopt;
        }
        w.text += line[i];
      }
      ++i;
      if (i < line.size() && line[i] != ' ') return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ' ') w.text += line[i++];
    }
    words.push_back(std::move(w));
  }
  return words;
}

// "signature N: field "F" filter F subfilter S byterange A B C D page P time T coverage C
// reason "R" location "L"", every key in this order, N counting from 1.
std::optional<ListedSignature> ParseSignature(const std::vector<Word>& w) {
  static const std::vector<std::string> kKeys = {"field", "filter",   "subfilter", "byterange", "page",
                                                 "time",  "coverage", "reason",    "location"};
  ListedSignature s;
  size_t i = 2;
  for (const auto& key : kKeys) {
    if (i >= w.size() || w[i].quoted || w[i].text != key) return std::nullopt;
    ++i;
    if (key == "byterange") {
      for (; i < w.size() && !w[i].quoted && IsInteger(w[i].text); ++i) s.byteRange.push_back(ToInteger(w[i].text));
      continue;
    }
    if (i >= w.size()) return std::nullopt;
    const bool quoted = key == "field" || key == "reason" || key == "location";
    if (w[i].quoted != quoted) return std::nullopt;
    std::string value = w[i++].text;
    if (key == "time" && value != "none") {
      if (i >= w.size()) return std::nullopt;
      value += " " + w[i++].text;
    }
    if (key == "field") s.field = value;
    if (key == "filter") s.filter = value;
    if (key == "subfilter") s.subfilter = value;
    if (key == "page") s.page = value;
    if (key == "time") s.time = value;
    if (key == "coverage") s.coverage = value;
    if (key == "reason") s.reason = value;
    if (key == "location") s.location = value;
  }
  if (i != w.size()) return std::nullopt;
  return s;
}

Listing ParseListing(const std::string& out) {
  Listing l;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const auto words = SplitWords(line);
    const auto bad = [&] { l.errors.push_back(line); };
    if (line.rfind("dss: ", 0) == 0) {
      if (l.dss) bad();
      l.dss = line.substr(5);
      continue;
    }
    if (!words || words->size() < 2) {
      bad();
      continue;
    }
    const std::string& kind = (*words)[0].text;
    const size_t n = kind == "signature" ? l.signatures.size() + 1 : l.empties.size() + 1;
    if ((*words)[1].text != std::to_string(n) + ":") {
      bad();
      continue;
    }
    if (kind == "signature") {
      if (auto s = ParseSignature(*words)) {
        l.signatures.push_back(std::move(*s));
      } else {
        bad();
      }
    } else if (kind == "empty" && words->size() == 6 && (*words)[2].text == "field" && (*words)[3].quoted &&
               (*words)[4].text == "page" && !(*words)[5].quoted) {
      l.empties.push_back({(*words)[3].text, (*words)[5].text});
    } else {
      bad();
    }
  }
  return l;
}

// ---------------------------------------------------------------- pdfsig's view

struct PdfsigField {
  std::string field;
  bool isSigned = true;  // false: "The signature form field is not signed."
  std::string type;      // "Signature Type", the /SubFilter
  std::vector<int64_t> byteRange;
  std::string coverage;  // "whole" or "partial"
  std::string time;      // as we print it: YYYY-MM-DD HH:MM:SS in UTC
};

// "Dec 17 2026 11:27:41" (pdfsig's strftime under TZ=UTC, LC_ALL=C) as "2026-12-17 11:27:41".
std::string PdfsigTime(const std::string& text) {
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  std::istringstream in(text);
  std::string month, day, year, clock;
  in >> month >> day >> year >> clock;
  const size_t m = month.size() == 3 ? kMonths.find(month) : std::string::npos;
  if (m == std::string::npos || m % 3 != 0 || day.size() != 2 || year.size() != 4 || clock.size() != 8) {
    return "<unread: " + text + ">";
  }
  const int monthNumber = static_cast<int>(m / 3) + 1;
  return year + "-" + (monthNumber < 10 ? "0" : "") + std::to_string(monthNumber) + "-" + day + " " + clock;
}

// "[0 - 994], [9188 - 17987]" as /ByteRange numbers: 0 994 9188 8799.
std::vector<int64_t> PdfsigRanges(const std::string& text) {
  std::vector<int64_t> numbers;
  std::istringstream in(text);
  for (std::string token; in >> token;) {
    token.erase(std::remove_if(token.begin(), token.end(), [](char c) { return c == '[' || c == ']' || c == ','; }),
                token.end());
    if (IsInteger(token)) numbers.push_back(ToInteger(token));
  }
  std::vector<int64_t> byteRange;
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) {
    byteRange.push_back(numbers[i]);
    byteRange.push_back(numbers[i + 1] - numbers[i]);
  }
  return byteRange;
}

std::vector<PdfsigField> ParsePdfsig(const std::string& out) {
  std::vector<PdfsigField> fields;
  std::istringstream lines(out);
  const auto value = [](const std::string& line, const std::string& label) -> std::optional<std::string> {
    const size_t at = line.find("- " + label + ": ");
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + label.size() + 4);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Signature #", 0) == 0) {
      fields.emplace_back();
      continue;
    }
    if (fields.empty()) continue;
    PdfsigField& f = fields.back();
    if (auto v = value(line, "Signature Field Name")) f.field = *v;
    if (auto v = value(line, "Signature Type")) f.type = *v;
    if (auto v = value(line, "Signed Ranges")) f.byteRange = PdfsigRanges(*v);
    if (auto v = value(line, "Signing Time")) f.time = PdfsigTime(*v);
    if (line.find("- Total document signed") != std::string::npos) f.coverage = "whole";
    if (line.find("- Not total document signed") != std::string::npos) f.coverage = "partial";
    if (line.find("The signature form field is not signed.") != std::string::npos) f.isSigned = false;
  }
  return fields;
}

// ---------------------------------------------------------------- qpdf's view

struct QpdfField {
  std::string page = "none";  // qpdf's pageposfrom1
  json value;                 // the field's /V dictionary, or null
};

struct QpdfView {
  std::vector<std::pair<std::string, QpdfField>> sigFields;  // by full name, in qpdf's order
  bool hasDss = false;

  const QpdfField* Find(const std::string& name) const {
    for (const auto& [n, f] : sigFields) {
      if (n == name) return &f;
    }
    return nullptr;
  }
};

// qpdf lists a form field once per widget annotation it finds on the pages, so a field
// whose widget is on no page is not listed: its page is "none".
QpdfView ReadQpdf(const json& doc) {
  QpdfView v;
  const json& objects = doc["qpdf"][1];
  const auto resolve = [&](const json& x) -> json {
    if (x.is_string() && objects.contains("obj:" + x.get<std::string>())) {
      return objects["obj:" + x.get<std::string>()].value("value", json());
    }
    return x;
  };
  for (const auto& f : doc["acroform"]["fields"]) {
    if (f.value("fieldtype", "") != "/Sig") continue;
    const std::string name = f.value("fullname", "");
    if (v.Find(name)) continue;  // a later widget of the same field
    QpdfField q;
    if (f.contains("pageposfrom1") && f["pageposfrom1"].is_number())
      q.page = std::to_string(f["pageposfrom1"].get<int>());
    q.value = resolve(f.value("value", json()));
    v.sigFields.emplace_back(name, std::move(q));
  }
  const json root = resolve(objects["trailer"]["value"].value("/Root", json()));
  v.hasDss = root.is_object() && root.contains("/DSS");
  return v;
}

// A string or name of a qpdf JSON dictionary as text: "u:" strings are text, "b:" strings
// hexadecimal bytes, names lose their slash; "" when absent.
std::string QpdfText(const json& dict, const char* key) {
  if (!dict.is_object() || !dict.contains(key) || !dict[key].is_string()) return "";
  const std::string s = dict[key].get<std::string>();
  if (s.rfind("u:", 0) == 0) return s.substr(2);
  if (s.rfind("b:", 0) == 0) return testing::FromHex(s.substr(2));
  if (s.rfind("/", 0) == 0) return s.substr(1);
  return s;
}

std::vector<int64_t> QpdfNumbers(const json& dict, const char* key) {
  std::vector<int64_t> numbers;
  if (!dict.is_object() || !dict.contains(key) || !dict[key].is_array()) return numbers;
  for (const auto& n : dict[key]) numbers.push_back(n.is_number_integer() ? n.get<int64_t>() : -1);
  return numbers;
}

// ---------------------------------------------------------------- comparison

struct Difference {
  std::string item;
  std::string what;
};

class Comparison {
 public:
  Comparison(const Listing& ours, const std::vector<PdfsigField>& pdfsig, const QpdfView& qpdf)
      : ours_(ours), pdfsig_(pdfsig), qpdf_(qpdf) {}

  std::vector<Difference> Run() {
    for (const auto& line : ours_.errors) Add("listing", "a line out of format: " + line);
    CompareFields();
    for (size_t i = 0; i < ours_.signatures.size() && i < signedByPdfsig_.size(); ++i) {
      CompareSignature(i, ours_.signatures[i], *signedByPdfsig_[i]);
    }
    for (size_t i = 0; i < ours_.empties.size(); ++i) {
      const ListedEmpty& e = ours_.empties[i];
      Expect("page", "empty " + std::to_string(i + 1), PageOf(e.field), e.page);
    }
    if (ours_.dss.has_value() != qpdf_.hasDss) {
      Add("dss", qpdf_.hasDss ? "the catalog has /DSS; no dss line" : "a dss line, but the catalog has no /DSS");
    }
    return std::move(diffs_);
  }

 private:
  void Add(const std::string& item, const std::string& what) { diffs_.push_back({item, what}); }

  void Expect(const std::string& item, const std::string& where, const std::string& peer, const std::string& ours) {
    if (peer != ours) Add(item, where + ": the peer says \"" + peer + "\", we say \"" + ours + "\"");
  }

  std::string PageOf(const std::string& field) const {
    const QpdfField* q = qpdf_.Find(field);
    return q ? q->page : "none";
  }

  // The fields pdfsig lists, signed ones as our signatures and unsigned ones as our empty
  // fields, each in pdfsig's order.
  void CompareFields() {
    std::vector<std::string> peerSigned, peerEmpty, oursSigned, oursEmpty;
    for (const auto& f : pdfsig_) {
      (f.isSigned ? peerSigned : peerEmpty).push_back(f.field);
      if (f.isSigned) signedByPdfsig_.push_back(&f);
    }
    for (const auto& s : ours_.signatures) oursSigned.push_back(s.field);
    for (const auto& e : ours_.empties) oursEmpty.push_back(e.field);
    const auto show = [](const std::vector<std::string>& names) {
      std::string s;
      for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
      return "[" + s + "]";
    };
    if (peerSigned != oursSigned) Add("fields", "signatures: pdfsig " + show(peerSigned) + ", we " + show(oursSigned));
    if (peerEmpty != oursEmpty) Add("fields", "empty fields: pdfsig " + show(peerEmpty) + ", we " + show(oursEmpty));
  }

  void CompareSignature(size_t i, const ListedSignature& s, const PdfsigField& peer) {
    const std::string where = "signature " + std::to_string(i + 1) + " (" + s.field + ")";
    const QpdfField* q = qpdf_.Find(s.field);
    const json sig = q ? q->value : json();
    Expect("subfilter", where + ", pdfsig", peer.type, s.subfilter);
    Expect("byterange", where + ", pdfsig", Join(peer.byteRange), Join(s.byteRange));
    Expect("coverage", where + ", pdfsig", peer.coverage, s.coverage);
    // pdfsig shows the CMS signing-time attribute where the signature has one, else /M;
    // in these files both name the same instant.
    Expect("time", where + ", pdfsig", peer.time, s.time);
    Expect("page", where + ", qpdf", PageOf(s.field), s.page);
    // A field on no page is not in qpdf's list, and neither is its dictionary.
    if (!q) return;
    Expect("filter", where + ", qpdf", QpdfText(sig, "/Filter"), s.filter);
    Expect("subfilter", where + ", qpdf", QpdfText(sig, "/SubFilter"), s.subfilter);
    Expect("byterange", where + ", qpdf", Join(QpdfNumbers(sig, "/ByteRange")), Join(s.byteRange));
    Expect("reason", where + ", qpdf", QpdfText(sig, "/Reason"), s.reason);
    Expect("location", where + ", qpdf", QpdfText(sig, "/Location"), s.location);
  }

  const Listing& ours_;
  const std::vector<PdfsigField>& pdfsig_;
  const QpdfView& qpdf_;
  std::vector<const PdfsigField*> signedByPdfsig_;
  std::vector<Difference> diffs_;
};

// What make_signed.sh built into the files, beyond what the peers can say: the page of a
// field on a rotated page or of one whose widget is on no page, the full name of a field
// under a parent, the coverage after a later update, text that needs escaping.
struct Expected {
  const char* file;
  const char* line;  // "signature N" or "empty N"
  const char* key;
  const char* value;
};

const Expected kExpected[] = {
    {"empty_field_page2.pdf", "empty 1", "field", "approvals.manager"},
    {"empty_field_page2.pdf", "empty 1", "page", "2"},
    {"rotated_page_signed.pdf", "signature 1", "field", "Approval"},
    {"rotated_page_signed.pdf", "signature 1", "page", "2"},
    {"signed_once.pdf", "signature 1", "coverage", "whole"},
    {"signed_once.pdf", "signature 1", "reason", "First approval"},
    {"signed_twice.pdf", "signature 1", "coverage", "partial"},
    {"signed_twice.pdf", "signature 2", "coverage", "whole"},
    {"signed_twice.pdf", "signature 2", "reason", "Second \"look\" \\ done"},
    {"encrypted_signed.pdf", "signature 1", "reason", "Encrypted"},
    {"hand_two_signatures.pdf", "signature 1", "subfilter", "ETSI.CAdES.detached"},
    {"hand_two_signatures.pdf", "signature 1", "reason", "Checked (twice), \"ok\""},
    {"hand_two_signatures.pdf", "signature 1", "location", "Z\xC3\xBCrich lab"},
    {"hand_two_signatures.pdf", "signature 2", "field", "Orphan"},
    {"hand_two_signatures.pdf", "signature 2", "page", "none"},
    {"hand_two_signatures.pdf", "signature 2", "time", "2024-01-01 04:00:00"},
};

std::optional<std::string> ListedValue(const Listing& l, const std::string& line, const std::string& key) {
  std::istringstream in(line);
  std::string kind;
  size_t n = 0;
  in >> kind >> n;
  if (kind == "empty" && n >= 1 && n <= l.empties.size()) {
    const ListedEmpty& e = l.empties[n - 1];
    if (key == "field") return e.field;
    if (key == "page") return e.page;
  }
  if (kind == "signature" && n >= 1 && n <= l.signatures.size()) {
    const ListedSignature& s = l.signatures[n - 1];
    if (key == "field") return s.field;
    if (key == "page") return s.page;
    if (key == "subfilter") return s.subfilter;
    if (key == "time") return s.time;
    if (key == "coverage") return s.coverage;
    if (key == "reason") return s.reason;
    if (key == "location") return s.location;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- the test

bool HavePeers() {
  return testing::HaveProgram("pdfsig") && testing::HaveProgram("qpdf");
}

RunResult Sigs(const std::vector<std::string>& options, const fs::path& file) {
  std::vector<std::string> argv{testing::BuildPath("tools/pdfdev"), "sigs"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file.string());
  return testing::RunProgram(argv, 60);
}

class SignatureListingTest : public ::testing::TestWithParam<std::string> {};

TEST_P(SignatureListingTest, AgreesWithPdfsigAndQpdf) {
  if (!HavePeers()) {
    if (testing::OnCI()) FAIL() << "pdfsig and qpdf are installed by tools/install-deps.sh";
    GTEST_SKIP() << "pdfsig or qpdf is not installed";
  }
  const std::string file = GetParam();
  const fs::path input = SignedDir() / file;
  const std::string password = PasswordFor(file);

  const RunResult ours =
      Sigs(password.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--password", password}, input);
  // pdfsig prints local time with the locale's month names; -nocert keeps it from
  // validating certificates (and from the network).
  std::vector<std::string> pdfsigArgv{"env", "TZ=UTC", "LC_ALL=C", "pdfsig", "-nocert"};
  if (!password.empty()) pdfsigArgv.insert(pdfsigArgv.end(), {"-opw", password});
  pdfsigArgv.push_back(input.string());
  const RunResult pdfsig = testing::RunProgram(pdfsigArgv, 60);
  std::vector<std::string> qpdfArgv{"qpdf", "--json=2", "--json-key=acroform", "--json-key=qpdf"};
  if (!password.empty()) qpdfArgv.push_back("--password=" + password);
  qpdfArgv.push_back(input.string());
  const RunResult qpdf = testing::RunProgram(qpdfArgv, 60);

  ASSERT_EQ(pdfsig.exitCode, 0) << "pdfsig: " << pdfsig.Describe();
  ASSERT_EQ(qpdf.exitCode, 0) << "qpdf: " << qpdf.Describe();
  const std::vector<PdfsigField> peerFields = ParsePdfsig(pdfsig.out);
  ASSERT_FALSE(peerFields.empty()) << "every file here has a signature field; pdfsig says:\n" << pdfsig.out;
  const json qpdfDoc = json::parse(qpdf.out, nullptr, false);
  ASSERT_TRUE(qpdfDoc.is_object() && qpdfDoc.contains("acroform") && qpdfDoc.contains("qpdf"))
      << "qpdf wrote no form JSON";

  std::vector<Difference> diffs;
  Listing listing;
  if (ours.exitCode != 0) {
    diffs.push_back({"listing", "pdfdev sigs: " + ours.Describe()});
  } else {
    listing = ParseListing(ours.out);
    diffs = Comparison(listing, peerFields, ReadQpdf(qpdfDoc)).Run();
    for (const auto& e : kExpected) {
      if (file != e.file) continue;
      const auto got = ListedValue(listing, e.line, e.key);
      if (got != std::optional<std::string>(e.value)) {
        diffs.push_back({e.key, std::string(e.line) + " " + e.key + ": made as \"" + e.value + "\", we say \"" +
                                    got.value_or("<no such line>") + "\""});
      }
    }
  }

  std::set<std::string> faulty;
  for (const auto& d : diffs) {
    if (const KnownFault* k = FindKnownFault(file, d.item)) {
      std::cout << "[ known    ] " << file << " " << d.item << ": " << k->fault << "\n             " << d.what << "\n";
      faulty.insert(d.item);
      continue;
    }
    ADD_FAILURE() << d.item << ": " << d.what;
  }
  for (const auto& k : kKnownFaults) {
    if (file == k.file && !faulty.count(k.item)) {
      ADD_FAILURE() << "the known fault is gone; remove its mark from kKnownFaults: " << k.item << ": " << k.fault;
    }
  }
  if (HasFailure()) std::cout << "pdfdev sigs said:\n" << ours.out << "pdfsig said:\n" << pdfsig.out;
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Signed, SignatureListingTest, ::testing::ValuesIn(SignedFiles()), CaseName);

// Every expected value and every mark names a file of the folder.
TEST(SignatureListingTables, NameExistingFiles) {
  const std::vector<std::string> files = SignedFiles();
  const std::set<std::string> names(files.begin(), files.end());
  EXPECT_FALSE(names.empty()) << "no files in " << SignedDir();
  for (const auto& e : kExpected) EXPECT_TRUE(names.count(e.file)) << "kExpected: no file " << e.file;
  for (const auto& k : kKnownFaults) EXPECT_TRUE(names.count(k.file)) << "kKnownFaults: no file " << k.file;
}

// How the passwords of an encrypted signed file are taken, and what an unreadable input does.
TEST(SignatureListingErrors, PasswordsAndUnreadableInput) {
  const fs::path encrypted = SignedDir() / "encrypted_signed.pdf";
  testing::TempFile ownerFile(".txt", "owner");
  testing::TempFile wrongFile(".txt", "wrong");
  testing::TempFile notPdf(".pdf", "this is not a PDF file\n");
  struct Row {
    const char* name;
    std::vector<std::string> options;
    fs::path input;
    int exitCode;
  };
  const Row rows[] = {
      {"owner password", {"--password", "owner"}, encrypted, 0},
      {"user password", {"--password", "user"}, encrypted, 0},
      {"owner password from a file", {"--password-file", ownerFile.Path()}, encrypted, 0},
      {"wrong password", {"--password", "wrong"}, encrypted, 1},
      {"wrong password from a file", {"--password-file", wrongFile.Path()}, encrypted, 1},
      {"no password, where the user password is not empty", {}, encrypted, 1},
      {"not a PDF file", {}, fs::path(notPdf.Path()), 1},
      {"no such file", {}, SignedDir() / "no_such_file.pdf", 1},
  };
  std::string listed;  // what the first row lists; every row that opens the file lists the same
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const RunResult r = Sigs(row.options, row.input);
    ASSERT_EQ(r.exitCode, row.exitCode) << r.Describe();
    if (row.exitCode != 0) {
      EXPECT_EQ(r.err.rfind("pdfdev: ", 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");
      continue;
    }
    if (listed.empty()) listed = r.out;
    EXPECT_EQ(r.out, listed);
    EXPECT_NE(r.out.find("signature 1: field \"Signature1\""), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tessolde
