#pragma once
// Shared helpers of the test programs: running a peer tool, temporary files, and
// small classic PDF files built from object bodies.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde::testing {

struct RunResult {
  int exitCode = -1;  // -1 when the program could not be started, crashed or was killed
  std::string out;    // standard output
  std::string err;    // standard error
  // "exit N" (or why there is none) and the start of standard error, for messages.
  std::string Describe() const;
};

// Runs a program found on PATH with an argv vector (never a shell); stdin is /dev/null.
// A program that outlives the limit is killed: a hang on crafted input is a failure.
RunResult RunProgram(const std::vector<std::string>& argv, int timeoutSeconds = 120);

// True when the program can be started (for GTEST_SKIP on machines without a peer).
bool HaveProgram(const std::string& name);

// Bytes as lower-case hexadecimal, and back (pairs of digits; anything else is skipped).
std::string ToHex(std::string_view bytes);
std::string FromHex(std::string_view hex);

// What a program started in the background writes into path: waits (at most 10 seconds)
// until the file holds one or more whole lines, and returns its text ("" when it never did).
std::string WaitForLine(const std::string& path);

// True under CI (CI=true): what the project installs must be there, so a test that would
// skip for want of it fails instead.
bool OnCI();

// A file under the temporary folder, created with mkstemps (mode 0600) and removed when
// the object goes out of scope.
class TempFile {
 public:
  explicit TempFile(const std::string& suffix = ".pdf", const std::string& contents = "");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& Path() const { return FPath; }
  void Write(const std::string& contents) const;
  std::string Read() const;

 private:
  std::string FPath;
};

// A private temporary folder, removed with what it holds.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return FPath / name; }
  const std::filesystem::path& Path() const { return FPath; }
  // The names of what the folder holds, sorted.
  std::vector<std::string> Names() const;

 private:
  std::filesystem::path FPath;
};

// A classic PDF with one object per body, numbered from 1, a correct cross-reference
// table and a trailer with /Size, /Root 1 0 R and the extra trailer entries given.
std::string MinimalPdf(const std::vector<std::string>& bodies, const std::string& trailerExtra = "",
                       const std::string& header = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");

// The body of a one-page document: catalog (1), pages (2), page (3).
std::vector<std::string> OnePageBodies();

// A document of n pages in Helvetica; page i shows "<name> pagina <i>".
std::string TextPagesPdf(const std::string& name, int pages);

// The value pdfinfo prints for key ("Producer") in its output, or "<no key: why>" built
// from run when the line is missing.
std::string PdfinfoValue(const RunResult& run, const std::string& key);

// The whole of a file ("" when it cannot be read), and a file made to hold exactly data.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& data);

// The last signature of a PDF: the bytes its /ByteRange covers and its /Contents, cut to
// the DER element it starts with (the padding after it may end the value with zeros);
// error says why there is none.
struct LastSignature {
  std::string ranges, contents, error;
};
LastSignature ReadLastSignature(const std::string& pdf);

// The path of a file in the source tree, and of a program in the build tree.
std::string SourcePath(const std::string& relative);
std::string BuildPath(const std::string& relative);

// A folder made once per build tree and shared by every test process (ctest runs each test
// in a process of its own): a compiled helper, a generated key. The first call in the tree
// runs make over a private folder and publishes it under key; later calls, in any process,
// return it at once. Concurrent first calls may each run make; one result wins, whole.
// Empty when make fails.
std::filesystem::path SharedArtifact(const std::string& key,
                                     const std::function<bool(const std::filesystem::path&)>& make);

}  // namespace tessolde::testing

// In a test body: skips the test when program is missing, and fails it under CI, where
// tools/install-deps.sh installs it.
#define TESSOLDE_REQUIRE_PROGRAM(program)                                                             \
  do {                                                                                                \
    if (!::tessolde::testing::HaveProgram(program)) {                                                 \
      if (::tessolde::testing::OnCI()) FAIL() << program << " is installed by tools/install-deps.sh"; \
      GTEST_SKIP() << program << " not installed";                                                    \
    }                                                                                                 \
  } while (0)
