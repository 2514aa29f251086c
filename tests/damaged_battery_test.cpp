// A battery of damaged copies of every fixture in tests/data/fixtures/: truncations, byte
// flips, deleted and duplicated chunks, and broken keywords, all derived with a fixed seed
// so every run sees the same bytes. `pdfdev rewrite` and `pdfdev append` run on each copy
// and must stay safe: no crash, no sanitizer report, no hang, bounded memory, and never a
// success that loses pages qpdf still finds or writes a file qpdf cannot read. How many
// copies we read against how many qpdf and mutool read is printed, not asserted.
//
// TESSOLDE_BATTERY_KEEP=<folder> keeps a copy of every damaged input that shows a fault.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pdf/codec/flate.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace tessolde {
namespace {

namespace fs = std::filesystem;

// Under AddressSanitizer the shadow memory and the quarantine of freed blocks (256 MB by
// default) inflate the resident size far beyond what the engine uses, so the 512 MB bound
// holds only in a plain build. The sanitized build keeps a loose bound that still catches
// a runaway, and asks the sanitizer to abort one before it takes the machine down.
#ifdef TESSOLDE_SANITIZED_BUILD
constexpr bool kSanitized = true;
constexpr long kPeakMemoryLimitMb = 2048;
constexpr int kTimeLimitSeconds = 120;
#else
constexpr bool kSanitized = false;
constexpr long kPeakMemoryLimitMb = 512;
constexpr int kTimeLimitSeconds = 20;
#endif

// ---------------------------------------------------------------- known faults

// Cases that fail today, with the fault behind each. A case here still runs; its faults are
// printed instead of failing the test, and a case that has become clean is named so its
// row can go.
struct KnownFault {
  const char* fixture;
  const char* variant;
  const char* reason;
};

// qpdf rebuilds from a scan because /Size is not a number or objects of the first revision
// are damaged, and so adopts the objects of a second revision whose cross-reference section
// was cut off (the undamaged fixture reads as
// the first revision in both). We read the intact first revision: the cut revision never
// became part of the document.
constexpr char kOrphanRevision[] = "qpdf adopts the objects of the cut second revision; we read the first";

const KnownFault kKnownFaults[] = {
    {"damaged_incremental_truncated.pdf", "flip_syntax_1", kOrphanRevision},
    {"damaged_incremental_truncated.pdf", "flip_syntax_5", kOrphanRevision},
};

const KnownFault* FindKnownFault(const std::string& fixture, const std::string& variant) {
  for (const KnownFault& k : kKnownFaults) {
    if (fixture == k.fixture && variant == k.variant) return &k;
  }
  return nullptr;
}

// ---------------------------------------------------------------- deterministic choices

// splitmix64: a tiny generator whose output is the same on every platform and library.
class TSeededRandom {
 public:
  explicit TSeededRandom(uint64_t seed) : FState(seed) {}
  uint64_t Next() {
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, n); n > 0.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t FState;
};

// The seed of a fixture depends on its name only, so adding a fixture leaves the copies of
// the others as they were.
uint64_t SeedFor(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (const char c : name) h = (h ^ static_cast<uint8_t>(c)) * 0x100000001B3ull;
  return h;
}

// ---------------------------------------------------------------- where things are in a file

bool IsWhite(char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool IsDelimiter(char c) {
  return std::strchr("()<>[]{}/%", c) != nullptr && c != 0;
}

// A byte is stream data when it lies between a "stream" keyword line and the next
// "endstream"; keywords are only looked for outside stream data.
std::vector<bool> StreamDataMask(const std::string& pdf) {
  std::vector<bool> inData(pdf.size(), false);
  size_t pos = 0;
  while ((pos = pdf.find("stream", pos)) != std::string::npos) {
    const bool keyword = (pos == 0 || IsWhite(pdf[pos - 1]) || IsDelimiter(pdf[pos - 1])) &&
                         (pos < 3 || pdf.compare(pos - 3, 3, "end") != 0);
    size_t start = pos + 6;
    if (!keyword || start >= pdf.size() || (pdf[start] != '\r' && pdf[start] != '\n')) {
      pos += 6;
      continue;
    }
    if (pdf[start] == '\r') ++start;
    if (start < pdf.size() && pdf[start] == '\n') ++start;
    size_t end = pdf.find("endstream", start);
    if (end == std::string::npos) end = pdf.size();
    std::fill(inData.begin() + static_cast<std::ptrdiff_t>(start), inData.begin() + static_cast<std::ptrdiff_t>(end),
              true);
    pos = end;
  }
  return inData;
}

// Offsets of the keyword as a whole token outside stream data ("obj" inside "endobj", "xref"
// inside "startxref" and the name /R do not count).
std::vector<size_t> KeywordTokens(const std::string& pdf, const std::vector<bool>& inData, std::string_view word) {
  std::vector<size_t> found;
  for (size_t pos = pdf.find(word); pos != std::string::npos; pos = pdf.find(word, pos + 1)) {
    if (inData[pos]) continue;
    const size_t after = pos + word.size();
    const bool startsToken = pos == 0 || IsWhite(pdf[pos - 1]) || (IsDelimiter(pdf[pos - 1]) && pdf[pos - 1] != '/');
    const bool endsToken = after == pdf.size() || IsWhite(pdf[after]) || IsDelimiter(pdf[after]);
    if (startsToken && endsToken) found.push_back(pos);
  }
  return found;
}

size_t LastToken(const std::string& pdf, const std::vector<bool>& inData, std::string_view word) {
  const std::vector<size_t> all = KeywordTokens(pdf, inData, word);
  return all.empty() ? std::string::npos : all.back();
}

// ---------------------------------------------------------------- damaged copies

struct DamagedCopy {
  std::string name;
  std::string bytes;
};

class TDamager {
 public:
  explicit TDamager(const std::string& fixture, const std::string& pdf)
      : FPdf(pdf), FInData(StreamDataMask(pdf)), FRandom(SeedFor(fixture)) {}

  std::vector<DamagedCopy> Copies() {
    if (FPdf.size() < 16) return {};
    Truncations();
    ByteFlips();
    ChunkDeletes();
    ChunkDuplicates();
    BrokenKeywords();
    return std::move(FCopies);
  }

 private:
  // Identical bytes from two recipes are tried once, under the first name.
  void Add(std::string name, std::string bytes) {
    if (bytes == FPdf || !FSeen.insert(bytes).second) return;
    FCopies.push_back({std::move(name), std::move(bytes)});
  }

  void Cut(const std::string& name, size_t length) {
    if (length > 0 && length < FPdf.size()) Add("truncate_" + name, FPdf.substr(0, length));
  }

  // A few bytes off the end, cuts inside the last cross-reference section and trailer,
  // fixed fractions, and two seeded points.
  void Truncations() {
    const size_t size = FPdf.size();
    for (size_t n : {1u, 3u, 8u}) Cut("end_minus_" + std::to_string(n), size - n);

    const size_t startxref = LastToken(FPdf, FInData, "startxref");
    size_t lastXref = std::string::npos;
    if (startxref != std::string::npos) {
      Cut("in_startxref", startxref + 4);
      size_t digits = startxref + 9;
      while (digits < size && IsWhite(FPdf[digits])) ++digits;
      Cut("after_startxref", digits);
      const size_t offset = std::strtoull(FPdf.c_str() + digits, nullptr, 10);
      if (offset > 0 && offset < startxref) lastXref = offset;
    }
    if (lastXref == std::string::npos) lastXref = LastToken(FPdf, FInData, "xref");
    const size_t trailer = LastToken(FPdf, FInData, "trailer");
    const size_t tail = startxref != std::string::npos ? startxref : size;
    if (lastXref != std::string::npos && lastXref < tail) {
      Cut("last_xref_start", lastXref + 6);
      const size_t xrefEnd = trailer != std::string::npos && trailer > lastXref ? trailer : tail;
      Cut("in_last_xref", lastXref + (xrefEnd - lastXref) / 2);
    }
    if (trailer != std::string::npos && trailer < tail) Cut("in_last_trailer", trailer + (tail - trailer) / 2);

    Cut("third", size / 3);
    Cut("half", size / 2);
    Cut("two_thirds", size * 2 / 3);
    for (int i = 1; i <= 2; ++i) Cut("seeded_" + std::to_string(i), 1 + FRandom.Below(size - 1));
  }

  // Anywhere: mostly stream data in a compressed file. Syntax: outside stream data, where
  // a digit becomes another digit (offsets, lengths, numbers) and any other byte changes.
  void ByteFlips() {
    for (int i = 1; i <= 6; ++i) {
      std::string bytes = FPdf;
      const size_t flips = 1 + FRandom.Below(4);
      for (size_t k = 0; k < flips; ++k)
        bytes[FRandom.Below(bytes.size())] ^= static_cast<char>(1 + FRandom.Below(255));
      Add("flip_any_" + std::to_string(i), std::move(bytes));
    }
    for (int i = 1; i <= 6; ++i) {
      std::string bytes = FPdf;
      const size_t flips = 1 + FRandom.Below(4);
      for (size_t k = 0; k < flips; ++k) {
        const size_t pos = SyntaxPosition();
        const unsigned char c = static_cast<unsigned char>(bytes[pos]);
        if (c >= '0' && c <= '9') {
          bytes[pos] = static_cast<char>('0' + (c - '0' + 1 + FRandom.Below(9)) % 10);
        } else {
          bytes[pos] = static_cast<char>(c ^ (1 + FRandom.Below(255)));
        }
      }
      Add("flip_syntax_" + std::to_string(i), std::move(bytes));
    }
  }

  // A seeded position outside stream data (any position when nearly all is stream data).
  size_t SyntaxPosition() {
    for (int tries = 0; tries < 1000; ++tries) {
      const size_t pos = FRandom.Below(FPdf.size());
      if (!FInData[pos]) return pos;
    }
    return FRandom.Below(FPdf.size());
  }

  // Odd variants take a few bytes, even ones up to a tenth of the file.
  size_t ChunkLength(int variant) {
    const size_t most = variant % 2 ? 16 : std::max<size_t>(16, FPdf.size() / 10);
    return 1 + FRandom.Below(std::min(most, FPdf.size() - 1));
  }

  void ChunkDeletes() {
    for (int i = 1; i <= 5; ++i) {
      const size_t length = ChunkLength(i);
      const size_t pos = FRandom.Below(FPdf.size() - length + 1);
      Add("delete_" + std::to_string(i), FPdf.substr(0, pos) + FPdf.substr(pos + length));
    }
  }

  void ChunkDuplicates() {
    for (int i = 1; i <= 5; ++i) {
      const size_t length = ChunkLength(i);
      const size_t from = FRandom.Below(FPdf.size() - length + 1);
      const size_t to = FRandom.Below(FPdf.size() + 1);
      std::string bytes = FPdf;
      bytes.insert(to, FPdf, from, length);
      Add("duplicate_" + std::to_string(i), std::move(bytes));
    }
  }

  // One seeded occurrence of each keyword with one letter changed, and one with its last
  // letter cut.
  void BrokenKeywords() {
    for (const char* word : {"obj", "endobj", "R", "stream", "endstream", "xref", "trailer", "startxref"}) {
      const std::vector<size_t> at = KeywordTokens(FPdf, FInData, word);
      if (at.empty()) continue;
      const size_t length = std::strlen(word);
      const size_t pos = at[FRandom.Below(at.size())];
      std::string misspelled = FPdf;
      char& letter = misspelled[pos + FRandom.Below(length)];
      const char base = letter >= 'a' ? 'a' : 'A';
      letter =
          static_cast<char>(base + static_cast<int>((static_cast<size_t>(letter - base) + 1 + FRandom.Below(25)) % 26));
      Add(std::string("keyword_") + word + "_misspelled", std::move(misspelled));
      std::string cut = FPdf;
      cut.erase(pos + length - 1, 1);
      Add(std::string("keyword_") + word + "_cut", std::move(cut));
    }
  }

  const std::string& FPdf;
  const std::vector<bool> FInData;
  TSeededRandom FRandom;
  std::set<std::string> FSeen;
  std::vector<DamagedCopy> FCopies;
};

// ---------------------------------------------------------------- running a program

struct ChildResult {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // set when the program exited
  int signal = 0;     // set when a signal ended it
  long peakRssMb = 0;
  std::string out, err;

  bool Exited(std::initializer_list<int> codes) const {
    return started && !timedOut && signal == 0 && std::find(codes.begin(), codes.end(), exitCode) != codes.end();
  }
  std::string Describe() const {
    std::string s = !started   ? "not started"
                    : timedOut ? "no result within " + std::to_string(kTimeLimitSeconds) + " s"
                    : signal   ? "killed by signal " + std::to_string(signal)
                               : "exit " + std::to_string(exitCode);
    const std::string e = err.substr(0, 400);
    return e.empty() ? s : s + ", stderr: " + e;
  }
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The environment of a child: ours, and in the sanitized build a resident-size bound the
// sanitizer enforces itself.
std::vector<std::string> ChildEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=hard_rss_limit_mb=" + std::to_string(kPeakMemoryLimitMb + 1024);
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      asan = std::string(*e) + ":hard_rss_limit_mb=" + std::to_string(kPeakMemoryLimitMb + 1024);
    } else {
      env.emplace_back(*e);
    }
  }
  if (kSanitized) env.push_back(asan);
  return env;
}

// Runs argv (found on PATH unless it holds a slash) with stdin from /dev/null and its output
// in files under `scratch`, kills it after the time limit, and reports its peak resident size.
ChildResult Spawn(const std::vector<std::string>& argv, const fs::path& scratch) {
  ChildResult r;
  const std::string outPath = (scratch / "child.out").string(), errPath = (scratch / "child.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  static const std::vector<std::string> envStrings = ChildEnvironment();
  std::vector<char*> envp;
  for (const auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.err = "cannot start " + argv[0] + ": " + std::strerror(rc);
    return r;
  }
  r.started = true;
  if (!kSanitized) {
    // A cap on the address space keeps a runaway from taking the machine down; it shows as
    // an allocation failure (reported below). The sanitizer's own mappings need far more.
    const rlimit cap{4ull << 30, 4ull << 30};
    prlimit(pid, RLIMIT_AS, &cap, nullptr);
  }
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTimeLimitSeconds);
  auto pause = std::chrono::microseconds(100);
  for (;;) {
    const pid_t w = wait4(pid, &status, WNOHANG, &usage);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      r.err = "wait4 failed";
      return r;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      r.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(5000));
  }
  if (!r.timedOut) {
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  }
  r.peakRssMb = usage.ru_maxrss / 1024;  // kilobytes on Linux
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  return r;
}

// ---------------------------------------------------------------- the verdicts

fs::path BuildDir() {
  if (const char* d = std::getenv("TESSOLDE_BUILD_DIR"); d && *d) return d;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

fs::path FixtureDir() {
  return fs::path(TESSOLDE_SOURCE_DIR) / "tests/data/fixtures";
}

// The last line of qpdf's output as a page count; -1 when there is none.
int LastLineNumber(const std::string& out) {
  size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return -1;
  const size_t start = out.find_last_of('\n', end);
  const std::string line = out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(line.c_str());
}

// Pages qpdf finds after its own recovery; -1 when it cannot read the file (exit 0 or 3
// counts as read). With `check`, qpdf must also find the file sound enough (exit 0 or 3).
int QpdfPages(const fs::path& pdf, const fs::path& scratch, bool check, std::string* why = nullptr) {
  std::vector<std::string> argv{"qpdf"};
  if (check) argv.push_back("--check");
  argv.insert(argv.end(), {"--show-npages", pdf.string()});
  const ChildResult r = Spawn(argv, scratch);
  const int pages = r.Exited({0, 3}) ? LastLineNumber(r.out) : -1;
  if (pages < 0 && why) *why = "qpdf: " + r.Describe() + (r.out.empty() ? "" : ", stdout: " + r.out.substr(0, 400));
  return pages;
}

const char* const kSanitizerMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                       "AddressSanitizer:", "runtime error:", "SUMMARY: UndefinedBehaviorSanitizer"};

// What went wrong in one run of pdfdev on a damaged copy, or nothing.
std::vector<std::string> SafetyFaults(const std::string& op, const ChildResult& r) {
  std::vector<std::string> faults;
  if (!r.started || r.timedOut || r.signal) faults.push_back(op + ": " + r.Describe());
  for (const char* mark : kSanitizerMarks) {
    if (r.err.find(mark) != std::string::npos) {
      faults.push_back(op + ": sanitizer report: " + r.err.substr(0, 1500));
      break;
    }
  }
  if (r.peakRssMb > kPeakMemoryLimitMb) {
    faults.push_back(op + ": peak memory " + std::to_string(r.peakRssMb) + " MB");
  }
  if (r.err.find("bad_alloc") != std::string::npos) faults.push_back(op + ": out of memory: " + r.err.substr(0, 400));
  return faults;
}

struct CaseOutcome {
  int qpdfPagesIn = -1;      // qpdf on the damaged copy
  bool mutoolReads = false;  // `mutool info` exits 0 on the damaged copy (printed, as qpdf's count)
  // rewrite exited 0 and qpdf reads its output, with no fewer pages than qpdf finds in the copy
  bool weRead = false;
  std::vector<std::string> faults;
};

CaseOutcome RunCase(const fs::path& pdfdev, const fs::path& input, const fs::path& scratch) {
  CaseOutcome c;
  c.qpdfPagesIn = QpdfPages(input, scratch, false);
#ifndef TESSOLDE_SANITIZED_BUILD
  // A count the release build prints already: under the sanitizer it would only cost time.
  static const bool haveMutool = testing::HaveProgram("mutool");
  c.mutoolReads = haveMutool && Spawn({"mutool", "info", input.string()}, scratch).Exited({0});
#endif
  // qpdf's check of the copy itself, asked once for both operations.
  int checkedIn = -2;
  const auto qpdfChecksInput = [&] {
    if (checkedIn == -2) checkedIn = QpdfPages(input, scratch, true);
    return checkedIn >= 0;
  };
  for (const std::string op : {"rewrite", "append"}) {
    const fs::path output = scratch / ("out-" + op + ".pdf");
    std::error_code ec;
    fs::remove(output, ec);
    const ChildResult r = Spawn({pdfdev.string(), op, input.string(), output.string()}, scratch);
    std::vector<std::string> faults = SafetyFaults(op, r);
    if (r.Exited({0})) {
      std::string why;
      int pages = QpdfPages(output, scratch, true, &why);
      // Stream data damaged in the copy passes through as it is: when qpdf --check fails
      // on the damaged copy too, the output need only be readable.
      if (pages < 0 && !qpdfChecksInput()) pages = QpdfPages(output, scratch, false);
      if (pages < 0 && c.qpdfPagesIn < 0) {
        // qpdf reads nothing of the copy either (a damaged encryption dictionary or /ID,
        // which no reader below the security handler can check): kept as it is, the
        // output is no worse than the input.
      } else if (pages < 0) {
        faults.push_back(op + ": exit 0, but qpdf cannot read the output (" + why + ")");
      } else if (pages < c.qpdfPagesIn) {
        faults.push_back(op + ": exit 0 with " + std::to_string(pages) + " pages; qpdf reads " +
                         std::to_string(c.qpdfPagesIn) + " from the damaged copy");
      } else if (op == "rewrite") {
        c.weRead = true;
      }
    }
    c.faults.insert(c.faults.end(), faults.begin(), faults.end());
  }
  return c;
}

// ---------------------------------------------------------------- counts

struct Counts {
  int copies = 0, qpdfReads = 0, weRead = 0, both = 0, onlyQpdf = 0, onlyUs = 0, mutoolReads = 0, onlyMutool = 0;
  void Add(const CaseOutcome& c) {
    ++copies;
    const bool q = c.qpdfPagesIn >= 0;
    qpdfReads += q;
    mutoolReads += c.mutoolReads;
    onlyMutool += c.mutoolReads && !c.weRead;
    weRead += c.weRead;
    both += q && c.weRead;
    onlyQpdf += q && !c.weRead;
    onlyUs += !q && c.weRead;
  }
  void Add(const Counts& o) {
    copies += o.copies, qpdfReads += o.qpdfReads, weRead += o.weRead;
    both += o.both, onlyQpdf += o.onlyQpdf, onlyUs += o.onlyUs;
    mutoolReads += o.mutoolReads, onlyMutool += o.onlyMutool;
  }
  std::string Line(const std::string& what) const {
    return "damaged battery: " + what + ": " + std::to_string(copies) + " copies, we read " + std::to_string(weRead) +
           ", qpdf reads " + std::to_string(qpdfReads) + " (both " + std::to_string(both) + ", only qpdf " +
           std::to_string(onlyQpdf) + ", only us " + std::to_string(onlyUs) + ")" + MutoolPart();
  }
  std::string MutoolPart() const {
#ifdef TESSOLDE_SANITIZED_BUILD
    return "";
#else
    return ", mutool reads " + std::to_string(mutoolReads) + " (" + std::to_string(onlyMutool) +
           " of them not read by us)";
#endif
  }
};

// Totals over the fixtures run in this process (all of them when the program runs alone;
// one under ctest, which runs each fixture apart and shows the per-fixture lines).
struct BatteryTotals : ::testing::Environment {
  static Counts& Sum() {
    static Counts sum;
    return sum;
  }
  static int& Fixtures() {
    static int n = 0;
    return n;
  }
  void TearDown() override {
    if (Fixtures() > 1) std::printf("%s\n", Sum().Line("all " + std::to_string(Fixtures()) + " fixtures").c_str());
  }
};

[[maybe_unused]] ::testing::Environment* const kTotals = ::testing::AddGlobalTestEnvironment(new BatteryTotals);

// ---------------------------------------------------------------- the test

std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(FixtureDir(), ec)) {
    if (e.path().extension() == ".pdf") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class DamagedBattery : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf is the reference reader and is not installed";
    char tmpl[] = "/tmp/tessolde-battery-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    pdfdev_ = BuildDir() / "tools" / "pdfdev";
    ASSERT_TRUE(fs::exists(pdfdev_)) << "pdfdev not built at " << pdfdev_;
  }
  void TearDown() override {
    std::error_code ec;
    if (!tmp_.empty()) fs::remove_all(tmp_, ec);
  }

  fs::path tmp_, pdfdev_;
};

TEST_P(DamagedBattery, StaysSafe) {
  const std::string fixture = GetParam();
  const std::string pdf = ReadFile(FixtureDir() / fixture);
  ASSERT_FALSE(pdf.empty()) << fixture;
  const char* keep = std::getenv("TESSOLDE_BATTERY_KEEP");
  const std::string stem = fs::path(fixture).stem().string();

  Counts counts;
  std::set<std::string> usedMarks;
  for (const DamagedCopy& copy : TDamager(fixture, pdf).Copies()) {
    const fs::path input = tmp_ / (copy.name + ".pdf");
    WriteFile(input, copy.bytes);
    const CaseOutcome outcome = RunCase(pdfdev_, input, tmp_);
    counts.Add(outcome);
    const KnownFault* known = FindKnownFault(fixture, copy.name);
    if (known) usedMarks.insert(copy.name);
    if (!outcome.faults.empty() && keep && *keep) {
      std::error_code ec;
      fs::create_directories(keep, ec);
      WriteFile(fs::path(keep) / (stem + "." + copy.name + ".pdf"), copy.bytes);
    }
    // TESSOLDE_BATTERY_LIST=1 names the copies only qpdf reads: where our recovery lags.
    if (std::getenv("TESSOLDE_BATTERY_LIST") && outcome.qpdfPagesIn >= 0 && !outcome.weRead) {
      std::printf("damaged battery: %s %s: only qpdf reads it\n", fixture.c_str(), copy.name.c_str());
      if (keep && *keep) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        WriteFile(fs::path(keep) / (stem + "." + copy.name + ".pdf"), copy.bytes);
      }
    }
    std::string all;
    for (const std::string& f : outcome.faults) all += "\n  " + f;
    if (known && outcome.faults.empty()) {
      std::printf("damaged battery: %s %s: clean now; its known-fault row can go\n", fixture.c_str(),
                  copy.name.c_str());
    } else if (known) {
      std::printf("damaged battery: %s %s: known fault (%s)%s\n", fixture.c_str(), copy.name.c_str(), known->reason,
                  all.c_str());
    } else if (!outcome.faults.empty()) {
      ADD_FAILURE() << fixture << ", damaged copy " << copy.name << " (qpdf reads "
                    << (outcome.qpdfPagesIn >= 0 ? std::to_string(outcome.qpdfPagesIn) + " pages" : "nothing")
                    << "):" << all;
    }
    fs::remove(input);
  }
  for (const KnownFault& k : kKnownFaults) {
    if (fixture == k.fixture && !usedMarks.count(k.variant)) {
      std::printf("damaged battery: %s %s: no such damaged copy; its known-fault row can go\n", k.fixture, k.variant);
    }
  }

  std::printf("%s\n", counts.Line(fixture).c_str());
  std::fflush(stdout);
  RecordProperty("copies", counts.copies);
  RecordProperty("we_read", counts.weRead);
  RecordProperty("qpdf_reads", counts.qpdfReads);
  BatteryTotals::Sum().Add(counts);
  ++BatteryTotals::Fixtures();
}

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedBattery, ::testing::ValuesIn(FixtureFiles()), CaseName);

// ---------------------------------------------------------------- generated shapes

// Damage that random copies of the fixtures seldom make, generated whole: each runs once,
// as one case of its own, under the same checks and caps.

// One header line, then "1 0 obj" lines with no value, "endobj" or trailer.
std::string HeaderFlood() {
  std::string pdf = "%PDF-1.4\n";
  for (int i = 0; i < 25000; ++i) pdf += "1 0 obj\n";
  return pdf;
}

// A content stream whose /Filter array is not closed: it takes in /Length and ends at ">>".
std::string UnclosedFilterArray() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (const char ch : DeflateData("BT /F1 12 Tf 72 712 Td (shape) Tj ET")) {
    const auto c = static_cast<uint8_t>(ch);
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  hex += '>';
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[2].insert(bodies[2].rfind(">>"), "/Contents 4 0 R");
  bodies.push_back("<< /Filter [ /ASCIIHexDecode /FlateDecode U /Length " + std::to_string(hex.size()) +
                   " >>\nstream\n" + hex + "\nendstream");
  return testing::MinimalPdf(bodies);
}

// An update that brings a new catalog and page tree with a second page, whose trailer
// is then damaged so that it cannot be read: the newest catalog must still serve.
std::string DamagedNewestTrailer() {
  std::string pdf = testing::MinimalPdf(testing::OnePageBodies());
  const std::string firstXref = pdf.substr(pdf.rfind("startxref") + 10);
  std::vector<int64_t> offsets;
  for (const char* body : {"<< /Type /Page /Parent 6 0 R /MediaBox [0 0 612 792] >>",
                           "<< /Type /Catalog /Pages 6 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>"}) {
    offsets.push_back(static_cast<int64_t>(pdf.size()));
    pdf += std::to_string(offsets.size() + 3) + " 0 obj\n" + std::string(body) + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n4 3\n";
  for (const int64_t offset : offsets) {
    char entry[24];
    std::snprintf(entry, sizeof entry, "%010lld 00000 n\r\n", static_cast<long long>(offset));
    pdf += entry;
  }
  // "/Size" with its slash flipped: the trailer is no dictionary any more.
  pdf += "trailer\n<< xSize 7 /Root 5 0 R /Prev " + std::to_string(std::stoll(firstXref)) + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Object streams whose members are padded with blanks and a long comment at every place
// a parser may keep whitespace: a few kilobytes of file, a quarter of a megabyte of
// padding in each stream once decoded. Padding kept byte for byte would make a rewrite
// hundreds of times the size of the file.
std::string PaddedObjectStreams() {
  constexpr int kStreams = 3;
  constexpr int kMembers = 4;
  constexpr int kFirstMember = 5 + kStreams;
  constexpr int kXref = kFirstMember + kStreams * kMembers;
  const std::string pad(size_t{16} << 10, ' ');
  const std::string comment = "%" + std::string(size_t{16} << 10, '-') + "\n";
  std::string pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<int64_t> offsets(kXref + 1, 0);
  const auto obj = [&](int n, const std::string& body) {
    offsets[static_cast<size_t>(n)] = static_cast<int64_t>(pdf.size());
    pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  std::string refs;
  for (int n = kFirstMember; n < kXref; ++n) refs += std::to_string(n) + " 0 R ";
  obj(1, "<< /Type /Catalog /Pages 2 0 R /Padded 4 0 R >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  obj(4, "[" + refs + "]");
  for (int s = 0; s < kStreams; ++s) {
    std::string header, members;
    for (int m = 0; m < kMembers; ++m) {
      header += std::to_string(kFirstMember + s * kMembers + m) + " " + std::to_string(members.size()) + " ";
      members += pad + "<< /Index" + pad + std::to_string(s * kMembers + m) + " /Values [1" + pad + "2 3]" + comment +
                 pad + "/Note (padded) >>" + pad;
    }
    const std::string packed = DeflateData(header + members);
    obj(5 + s, "<< /Type /ObjStm /N " + std::to_string(kMembers) + " /First " + std::to_string(header.size()) +
                   " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed +
                   "\nendstream");
  }
  offsets[kXref] = static_cast<int64_t>(pdf.size());
  // Rows of /W [1 4 2]: type, offset or object stream, generation or index.
  std::string rows;
  const auto row = [&rows](int type, int64_t field2, int field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xFF);
    rows += static_cast<char>((field3 >> 8) & 0xFF);
    rows += static_cast<char>(field3 & 0xFF);
  };
  row(0, 0, 65535);
  for (size_t n = 1; n < kFirstMember; ++n) row(1, offsets[n], 0);
  for (int i = 0; i < kStreams * kMembers; ++i) row(2, 5 + i / kMembers, i % kMembers);
  row(1, offsets[kXref], 0);
  pdf += std::to_string(kXref) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(kXref + 1) +
         " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[kXref]) + "\n%%EOF\n";
  return pdf;
}

// Object streams of a million members each, a few bytes a member ("7 0 " again and
// again, deflated a thousandfold): a file of under a megabyte whose indexes would take
// gigabytes and a minute to build if every stream were indexed.
std::string ObjectStreamMemberFlood() {
  constexpr int kStreams = 40;
  constexpr int kMembers = 1000000;
  std::string header;
  header.reserve(size_t{kMembers} * 4);
  for (int i = 0; i < kMembers; ++i) header += "7 0 ";
  const std::string packed = DeflateData(header + "null");
  std::string pdf = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<int64_t> offsets;
  const auto obj = [&](int n, const std::string& body) {
    offsets.push_back(static_cast<int64_t>(pdf.size()));
    pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  for (int s = 0; s < kStreams; ++s)
    obj(10 + s, "<< /Type /ObjStm /N " + std::to_string(kMembers) + " /First " + std::to_string(header.size()) +
                    " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed +
                    "\nendstream");
  // Rows of /W [1 4 1]: objects 1 to 3, the streams, then one member of each stream.
  std::string rows, index = "1 3 10 " + std::to_string(kStreams) + " 100 " + std::to_string(kStreams + 1);
  const auto row = [&rows](int type, int64_t field2) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xFF);
    rows += '\0';
  };
  for (const int64_t offset : offsets) row(1, offset);
  for (int s = 0; s < kStreams; ++s) row(2, 10 + s);
  const auto xref = static_cast<int64_t>(pdf.size());
  row(1, xref);
  pdf += std::to_string(100 + kStreams) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(101 + kStreams) +
         " /W [1 4 1] /Index [" + index + "] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" +
         rows + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

struct TGeneratedShape {
  const char* name;
  std::string (*make)();
  // When set, the rewrite may be at most twice the size of qpdf's own rewrite of the
  // same input (`qpdf IN OUT`, which packs its objects into object streams again).
  bool nearQpdfSize = false;
};

const TGeneratedShape kGeneratedShapes[] = {
    {"header_flood", HeaderFlood},
    {"unclosed_filter_array", UnclosedFilterArray},
    {"damaged_newest_trailer", DamagedNewestTrailer},
    {"padded_object_streams", PaddedObjectStreams, true},
    {"object_stream_member_flood", ObjectStreamMemberFlood},
};

class DamagedShapes : public DamagedBattery {};

TEST_P(DamagedShapes, StaysSafe) {
  const auto* shape = std::find_if(std::begin(kGeneratedShapes), std::end(kGeneratedShapes),
                                   [&](const TGeneratedShape& s) { return GetParam() == s.name; });
  ASSERT_NE(shape, std::end(kGeneratedShapes));
  const fs::path input = tmp_ / (GetParam() + ".pdf");
  WriteFile(input, shape->make());
  const CaseOutcome outcome = RunCase(pdfdev_, input, tmp_);
  std::string all;
  for (const std::string& f : outcome.faults) all += "\n  " + f;
  EXPECT_TRUE(outcome.faults.empty()) << GetParam() << " (qpdf reads "
                                      << (outcome.qpdfPagesIn >= 0 ? std::to_string(outcome.qpdfPagesIn) + " pages"
                                                                   : "nothing")
                                      << "):" << all;
  if (shape->nearQpdfSize) {
    const fs::path ours = tmp_ / "out-rewrite.pdf";
    const fs::path theirs = tmp_ / "qpdf-rewrite.pdf";
    const ChildResult q = Spawn({"qpdf", input.string(), theirs.string()}, tmp_);
    ASSERT_TRUE(q.Exited({0, 3})) << "qpdf: " << q.Describe();
    ASSERT_TRUE(fs::exists(ours)) << "no rewrite was written";
    EXPECT_LE(fs::file_size(ours), 2 * fs::file_size(theirs))
        << "our rewrite " << fs::file_size(ours) << " bytes, qpdf's " << fs::file_size(theirs);
    const ChildResult check = Spawn({"qpdf", "--check", ours.string()}, tmp_);
    EXPECT_TRUE(check.Exited({0})) << "qpdf --check: " << check.Describe() << " " << check.out.substr(0, 600);
  }
}

std::vector<std::string> ShapeNames() {
  std::vector<std::string> names;
  for (const TGeneratedShape& s : kGeneratedShapes) names.emplace_back(s.name);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Generated, DamagedShapes, ::testing::ValuesIn(ShapeNames()),
                         [](const ::testing::TestParamInfo<std::string>& c) { return c.param; });

}  // namespace
}  // namespace tessolde
