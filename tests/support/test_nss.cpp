/*
 * Sets up a throwaway NSS database by running certutil and pk12util on a temporary folder, and
 * turns a failing tool into an exception.
 */
#include "tests/support/test_nss.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde::testing {
namespace {

// The message quotes argv[1], so a command needs at least one argument.
void Run(const std::vector<std::string>& argv) {
  const RunResult r = RunProgram(argv, 60);
  if (r.exitCode != 0) throw std::runtime_error(argv[0] + " " + argv[1] + ": " + r.Describe() + "\n" + r.out);
}

}  // namespace

TTestNSS::TTestNSS() {
  // mkdtemp replaces the X's in place, so templ holds the real folder name afterwards.
  std::string templ = (std::filesystem::temp_directory_path() / "tessolde-nss-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  Run({"certutil", "-N", "-d", Dir(), "--empty-password"});
}

TTestNSS::~TTestNSS() {
  // With an error code remove_all reports failure there instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

void TTestNSS::AddCertificate(const std::string& nickname, const std::string& pemPath, const std::string& trust) {
  Run({"certutil", "-A", "-d", Dir(), "-n", nickname, "-t", trust, "-a", "-i", pemPath});
}

void TTestNSS::ImportPKCS12(const std::string& path, const std::string& password) {
  Run({"pk12util", "-i", path, "-d", Dir(), "-W", password, "-K", ""});
}

}  // namespace tessolde::testing
