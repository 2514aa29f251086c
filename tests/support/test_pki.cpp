#include "tests/support/test_pki.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace tessolde::testing {

namespace fs = std::filesystem;

TTestPKI::TTestPKI() {
  std::string templ = (fs::temp_directory_path() / "tessolde-pki-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  std::ofstream(Path("index.txt")).flush();
  std::ofstream(Path("ca.cnf")) << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << Path("index.txt")
                                << "\ndefault_md = sha256\n";
}

TTestPKI::~TTestPKI() {
  std::error_code ignored;
  fs::remove_all(FDir, ignored);
}

std::string TTestPKI::MakeRoot(const std::string& name, const std::string& cn) {
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       Path(name + ".key"), "-out", Path(name + ".pem"), "-subj", "/CN=" + cn, "-days", "30"});
  return Read(name + ".pem");
}

std::string TTestPKI::CertDER(const std::string& name) {
  Run({"openssl", "x509", "-in", Path(name + ".pem"), "-outform", "DER", "-out", Path(name + ".der")});
  return Read(name + ".der");
}

std::string TTestPKI::CertWithText(const std::string& name) {
  return Run({"openssl", "x509", "-in", Path(name + ".pem"), "-text"});
}

TTestPKI::TCRL TTestPKI::MakeCRL(const std::string& name, const std::string& thisUpdate,
                                 const std::string& nextUpdate) {
  const std::string out = Path("crl" + std::to_string(++FCount));
  Run({"openssl", "ca", "-gencrl", "-batch", "-config", Path("ca.cnf"), "-keyfile", Path(name + ".key"), "-cert",
       Path(name + ".pem"), "-crl_lastupdate", thisUpdate, "-crl_nextupdate", nextUpdate, "-out", out + ".pem"});
  Run({"openssl", "crl", "-in", out + ".pem", "-outform", "DER", "-out", out + ".der"});
  return {ReadPath(out + ".pem"), ReadPath(out + ".der")};
}

std::string TTestPKI::Read(const std::string& file) const {
  return ReadPath(Path(file));
}

std::string TTestPKI::ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string TTestPKI::Run(const std::vector<std::string>& argv) {
  const auto r = RunProgram(argv, 60);
  if (r.exitCode != 0) throw std::runtime_error(argv[1] + ": " + r.Describe());
  return r.out;
}

}  // namespace tessolde::testing
