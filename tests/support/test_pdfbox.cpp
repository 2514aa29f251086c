#include "tests/support/test_pdfbox.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

namespace tessolde::testing {
namespace {

// Debian's unversioned links to each library's jar; PDFBox's own manifest names only
// fontbox, and its CMS code needs the three Bouncy Castle jars.
constexpr const char* kJars[] = {"pdfbox2.jar", "fontbox2.jar", "commons-logging.jar",
                                 "bcprov.jar",  "bcpkix.jar",   "bcutil.jar"};
constexpr const char* kJarDir = "/usr/share/java/";

}  // namespace

std::string PdfBoxClassPath() {
  std::string path;
  for (const char* jar : kJars) {
    const std::string file = std::string(kJarDir) + jar;
    if (access(file.c_str(), R_OK) != 0) return "";
    if (!path.empty()) path += ':';
    path += file;
  }
  return path;
}

bool HavePdfBox() {
  return HaveProgram("java") && !PdfBoxClassPath().empty();
}

namespace {

// The program compiled once per build tree, or empty when javac fails: the single-file
// launcher compiles it again on every run, and javac in every test process costs more
// than the runs. The folder's name follows the source, so an edit compiles anew.
const std::string& CompiledClasses() {
  static const std::string classes = [] {
    if (!HaveProgram("javac")) return std::string();
    const std::string source = SourcePath("tests/support/PdfBoxCrypt.java");
    std::ifstream in(source, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char key[64];
    std::snprintf(key, sizeof key, "pdfbox-classes-%016zx", std::hash<std::string>{}(text));
    const auto dir = SharedArtifact(key, [&](const std::filesystem::path& work) {
      return RunProgram({"javac", "-d", work.string(), "-cp", PdfBoxClassPath(), source}).exitCode == 0;
    });
    return dir.string();
  }();
  return classes;
}

}  // namespace

RunResult PdfBox(const std::vector<std::string>& args, int timeoutSeconds) {
  const std::string& classes = CompiledClasses();
  // Short runs: the first compiler tier only and one garbage-collector thread, which halves
  // the processor time a run costs without changing what it does.
  std::vector<std::string> argv{"java", "-XX:TieredStopAtLevel=1", "-XX:+UseSerialGC", "-Xshare:auto", "-cp"};
  if (classes.empty())
    argv.insert(argv.end(), {PdfBoxClassPath(), SourcePath("tests/support/PdfBoxCrypt.java")});
  else
    argv.insert(argv.end(), {classes + ":" + PdfBoxClassPath(), "PdfBoxCrypt"});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, timeoutSeconds);
}

std::vector<RunResult> PdfBoxBatch(const std::vector<std::vector<std::string>>& commands, int timeoutSeconds) {
  std::string list;
  for (const auto& command : commands) {
    for (size_t i = 0; i < command.size(); ++i) list += (i ? "\t" : "") + command[i];
    list += '\n';
  }
  TempFile file(".txt", list);
  const RunResult run = PdfBox({"batch", file.Path()}, timeoutSeconds);
  std::vector<RunResult> results(commands.size());
  for (RunResult& r : results) r.err = run.err;
  std::istringstream in(run.out);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    size_t index = 0;
    int status = 0;
    if (std::sscanf(line.c_str(), "@@@ %zu %d", &index, &status) == 2 && index < results.size()) {
      results[index].exitCode = status;
      results[index].out = std::move(out);
      out.clear();
    } else {
      out += line + '\n';
    }
  }
  return results;
}

std::vector<std::string> PdfBoxDumpLines(const std::string& dump, bool withNumbers) {
  std::vector<std::string> lines;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    if (!withNumbers) {
      // "K N G rest": drop " N G".
      const size_t first = line.find(' ');
      const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
      const size_t third = second == std::string::npos ? second : line.find(' ', second + 1);
      if (third != std::string::npos) line = line.substr(0, first) + line.substr(third);
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace tessolde::testing
