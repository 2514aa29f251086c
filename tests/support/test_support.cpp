/*
 * Gives tests their tools: running programs under a time limit, temporary files and folders that
 * remove themselves, a cache of costly artifacts, and small PDFs built by hand. RunProgram
 * collects output in TempFile objects and returns a RunResult, which Describe and PdfinfoValue
 * turn into readable failure text. SharedArtifact builds in a private folder and publishes it by
 * rename, so that several processes can share a build tree. The PDF builders end in MinimalPdf,
 * and ReadLastSignature goes the other way, taking the signed bytes and the signature out of a
 * finished PDF.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace tessolde::testing {
namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string RunResult::Describe() const {
  return (exitCode >= 0 ? "exit " + std::to_string(exitCode) : std::string("not started, crashed or killed")) +
         "\nstderr: " + err.substr(0, 2000);
}

// Output goes to files and not pipes: the parent only polls for the exit, and a child that filled
// a pipe nobody reads would block until the timeout.
RunResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds) {
  RunResult r;
  if (argv.empty()) return r;
  TempFile out(".out"), err(".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as input, a program that prompts on stdin sees end of file instead of waiting
  // for an answer.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the spawn call; the closing null
  // marks the end of the list.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    // An interrupted wait is tried again; any other failure gives up.
    if (w < 0 && errno != EINTR) return r;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends soon, and it reaps the child, which
      // would otherwise stay a zombie.
      waitpid(pid, &status, 0);
      r.err = "timed out after " + std::to_string(timeoutSeconds) + " s: " + argv[0];
      return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = out.Read();
  r.err = err.Read();
  return r;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    // A plain char may be signed, and a byte such as 0xAB would then give a negative index;
    // unsigned, it yields "ab".
    const auto b = static_cast<unsigned char>(ch);
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string FromHex(std::string_view hex) {
  std::string out;
  // An odd last digit is dropped: "30820" gives the two bytes 30 82. std::stoi throws on a pair
  // such as "zz".
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Polls for about 10 seconds (500 times 20 ms) until the text ends in a line break, the sign that
// the line is complete. On timeout it returns what is there, perhaps nothing.
std::string WaitForLine(const std::string& path) {
  std::string text;
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(path, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (!text.empty() && text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return text;
}

bool OnCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

TempFile::TempFile(const std::string& suffix, const std::string& contents) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessolde-test-XXXXXX" + suffix;
  // mkstemps needs the suffix length to find the X characters in front of it. It creates the file,
  // which is then closed and reopened by path.
  const int fd = mkstemps(templ.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  close(fd);
  FPath = templ;
  if (!contents.empty()) Write(contents);
}

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessolde-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot create a temporary folder");
  FPath = templ;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(FPath, ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(FPath)) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TempFile::~TempFile() {
  unlink(FPath.c_str());
}

void TempFile::Write(const std::string& contents) const {
  std::ofstream out(FPath, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string TempFile::Read() const {
  return ReadWhole(FPath);
}

// bodies[i] becomes object i + 1, and the trailer names object 1 as the root, so the catalog must
// come first.
std::string MinimalPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra,
                       const std::string& header) {
  std::string pdf = header;
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  // The count is one more than the bodies because entry 0, the head of the free list, is included.
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f\r\n";
  for (size_t off : offsets) {
    char line[24];
    // A cross-reference entry must be exactly 20 bytes: 10 digits, space, 5 digits, space, "n", CR
    // and LF. Offset 15 gives "0000000015 00000 n".
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", off);
    pdf += line;
  }
  pdf += "trailer\n<</Size " + std::to_string(bodies.size() + 1) + "/Root 1 0 R" + trailerExtra + ">>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::vector<std::string> OnePageBodies() {
  return {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
          "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>"};
}

std::string TextPagesPdf(const std::string& name, int pages) {
  std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>", "",
                                     "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>"};
  std::string kids;
  for (int i = 1; i <= pages; ++i) {
    // Objects 1 to 3 are catalog, page tree and font, so page 1 is object 4 with content 5, and
    // page 2 is 6 with 7. The push order below must match these numbers.
    const int page = 2 + 2 * i, content = page + 1;
    kids += std::to_string(page) + " 0 R ";
    const std::string text = "BT /F1 24 Tf 72 700 Td (" + name + " pagina " + std::to_string(i) + ") Tj ET";
    bodies.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Resources<</Font<</F1 3 0 R>>>>/Contents " +
                     std::to_string(content) + " 0 R>>");
    bodies.push_back("<</Length " + std::to_string(text.size()) + ">>\nstream\n" + text + "\nendstream");
  }
  bodies[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
  return MinimalPdf(bodies);
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::filesystem::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string SourcePath(const std::string& relative) {
  return std::string(TESSOLDE_SOURCE_DIR) + "/" + relative;
}

std::string BuildPath(const std::string& relative) {
  const char* dir = std::getenv("TESSOLDE_BUILD_DIR");
  return std::string(dir && *dir ? dir : TESSOLDE_BUILD_DIR_DEFAULT) + "/" + relative;
}

std::filesystem::path SharedArtifact(const std::string& key,
                                     const std::function<bool(const std::filesystem::path&)>& make) {
  namespace fs = std::filesystem;
  const fs::path root = BuildPath("test-cache");
  const fs::path final = root / key;
  std::error_code ec;
  // A folder under the final name is complete, since only the rename below puts it there, after
  // make has succeeded.
  if (fs::is_directory(final, ec)) return final;
  fs::create_directories(root, ec);
  // The work folder sits beside the final one, because rename cannot cross file systems.
  std::string templ = (root / (key + ".tmp-XXXXXX")).string();
  if (!mkdtemp(templ.data())) return {};
  const fs::path work = templ;
  if (!make(work)) {
    fs::remove_all(work, ec);
    return {};
  }
  // rename() of a folder fails when another process published first: take its copy.
  if (std::rename(work.c_str(), final.c_str()) != 0) fs::remove_all(work, ec);
  return fs::is_directory(final, ec) ? final : fs::path();
}

// For key "Pages", the line "Pages:   3" gives "3". A missing key returns the run's description,
// so a failed comparison shows what went wrong.
std::string PdfinfoValue(const RunResult& run, const std::string& key) {
  std::istringstream lines(run.out);
  const std::string prefix = key + ":";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) {
      const size_t start = line.find_first_not_of(' ', prefix.size());
      return start == std::string::npos ? "" : line.substr(start);
    }
  }
  return "<no " + key + ": " + run.Describe() + ">";
}

LastSignature ReadLastSignature(const std::string& pdf) {
  static const std::regex kRange(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  LastSignature s;
  std::smatch m, last;
  // Later revisions of a PDF are appended, so the last match belongs to the newest signature.
  for (auto it = pdf.cbegin(); std::regex_search(it, pdf.cend(), m, kRange); it = m.suffix().first) last = m;
  if (last.empty()) return {"", "", "no /ByteRange"};
  const size_t a = std::stoull(last[1]), b = std::stoull(last[2]), c = std::stoull(last[3]), d = std::stoull(last[4]);
  // For [0 100 300 50] the file must be 350 bytes, with "<" at 100 and ">" at 299; the 198 hex
  // digits between them are the signature.
  if (a != 0 || c <= b + 1 || c + d != pdf.size() || pdf[b] != '<' || pdf[c - 1] != '>')
    return {"", "", "the byte range does not frame a /Contents string at the end of the file"};
  s.ranges = pdf.substr(0, b) + pdf.substr(c, d);
  const std::string contents = FromHex(pdf.substr(b + 1, c - b - 2));
  if (contents.size() < 2 || contents[0] != 0x30) return {"", "", "/Contents does not start with a DER sequence"};
  size_t length = static_cast<unsigned char>(contents[1]), header = 2;
  // Below 0x80 the byte is the length itself. Otherwise its low bits count the length bytes that
  // follow: 82 01 0A means 266, with a header of 4 bytes.
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || contents.size() < 2 + bytes) return {"", "", "/Contents has a bad DER length"};
    length = 0;
    for (size_t k = 0; k < bytes; ++k) length = (length << 8) | static_cast<unsigned char>(contents[2 + k]);
    header += bytes;
  }
  // The header is known to fit here, so the subtraction cannot wrap. Cutting at header + length
  // removes the padding after the signature.
  if (contents.size() - header < length) return {"", "", "/Contents is shorter than its DER length"};
  s.contents = contents.substr(0, header + length);
  return s;
}

}  // namespace tessolde::testing
