/*
 * Runs a time-stamp server for tests as a child process and makes its keys and certificates by
 * calling openssl. The object and the server share one private folder: certificates, configuration
 * and mode go in, and the port, the list of requests and the server's output are read back.
 * Construction makes the folder and certificates; Start launches the script and waits for its port
 * file, after which Url works until Stop. RequireTLSClientCertificates belongs before Start, while
 * SetBehaviour may come at any time.
 */
#include "tests/support/test_tsa.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace tessolde::testing {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Run(const std::vector<std::string>& argv) {
  const auto r = RunProgram(argv, 60);
  if (r.exitCode != 0) throw std::runtime_error("openssl " + argv[1] + ": " + r.Describe());
}

// Serials of the authority certificates: apart from each other and from TTestPKI's.
std::atomic<int> gSerial{0x75A0000};

}  // namespace

// mkdtemp replaces the X characters inside templ itself, so the path is read from templ
// afterwards. FDir has to be set before the first Path call, and the root pair must exist before
// MakeCertificate signs with it.
TTestTSA::TTestTSA() {
  std::string templ = (fs::temp_directory_path() / "tessolde-tsa-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  FRootCert = Path("root.pem");
  FRootKey = Path("root.key");
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", FRootKey,
       "-out", FRootCert, "-subj", "/CN=Test TSA Root", "-days", "30"});
  MakeCertificate();
}

TTestTSA::TTestTSA(const std::string& rootCertPath, const std::string& rootKeyPath)
    : FRootCert(rootCertPath), FRootKey(rootKeyPath) {
  std::string templ = (fs::temp_directory_path() / "tessolde-tsa-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  MakeCertificate();
}

// The server goes first because it works in the folder being removed. The error_code overload
// reports a failed removal without throwing out of the destructor.
TTestTSA::~TTestTSA() {
  Stop();
  std::error_code ignored;
  fs::remove_all(FDir, ignored);
}

void TTestTSA::MakeCertificate() {
  Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       Path("tsa.key"), "-out", Path("tsa.csr"), "-subj", "/CN=Test TSA"});
  // openssl ts signs only with a certificate whose sole extended key usage is a critical
  // timeStamping.
  std::ofstream(Path("tsa.ext")) << "basicConstraints=CA:FALSE\n"
                                 << "keyUsage=critical,digitalSignature\n"
                                 << "extendedKeyUsage=critical,timeStamping\n";
  // The increment is atomic and comes before use, so certificates made in this process, even by
  // different objects or threads, get different serials.
  Run({"openssl", "x509", "-req", "-in", Path("tsa.csr"), "-CA", FRootCert, "-CAkey", FRootKey, "-set_serial",
       std::to_string(++gSerial), "-days", "30", "-extfile", Path("tsa.ext"), "-out", Path("tsa.pem")});
  WriteConfig();
}

void TTestTSA::MakeIssued(const std::string& name, const std::string& extensions) {
  Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       Path(name + ".key"), "-out", Path(name + ".csr"), "-subj", "/CN=Test TSA " + name});
  std::ofstream(Path(name + ".ext")) << extensions;
  Run({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-CA", FRootCert, "-CAkey", FRootKey, "-set_serial",
       std::to_string(++gSerial), "-days", "30", "-extfile", Path(name + ".ext"), "-out", Path(name + ".pem")});
}

// Start turns FTLS into server arguments and Url turns it into the scheme, and the two must agree,
// so call this while the server is stopped.
void TTestTSA::RequireTLSClientCertificates() {
  MakeIssued("server", "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  MakeIssued("client", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=clientAuth\n");
  FTLS = true;
}

void TTestTSA::WriteConfig() const {
  std::ofstream(Path("serial")) << "01\n";
  const auto section = [&](const std::string& name, const std::string& digests) {
    return "[" + name + "]\nserial = " + Path("serial") +
           "\ncrypto_device = builtin\nsigner_cert = " + Path("tsa.pem") + "\nsigner_key = " + Path("tsa.key") +
           "\nsigner_digest = sha256\n"
           "default_policy = " +
           kDefaultPolicy + "\nother_policies = " + kOtherPolicy + "\ndigests = " + digests +
           "\naccuracy = secs:1\nordering = yes\ntsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n";
  };
  // The rejecting section accepts only a digest no query of ours uses.
  std::ofstream(Path("tsa.cnf")) << "[tsa]\ndefault_tsa = tsa_config\n"
                                 << section("tsa_config", "sha1, sha256, sha384, sha512")
                                 << section("tsa_reject", "md5");
}

void TTestTSA::SetBehaviour(TTSABehaviour behaviour, const std::string& argument) {
  // Indexed by the enum value, so the order must match TTSABehaviour: Slow is 6 and picks "slow",
  // and with argument "2" the line is "slow 2".
  static constexpr const char* kModes[] = {"normal",     "other-digest", "replay",   "reject", "garbage",
                                           "http-error", "slow",         "redirect", "padded", "growing"};
  const std::string line = std::string(kModes[static_cast<int>(behaviour)]) + " " + argument + "\n";
  // Replaced in one step: the server may read it at any moment.
  std::ofstream(Path("mode.tmp")) << line;
  fs::rename(Path("mode.tmp"), Path("mode"));
}

void TTestTSA::Start() {
  if (FPid > 0) return;
  std::error_code ignored;
  // A port file left by an earlier run would end the wait below at once, with the old port.
  fs::remove(Path("port"), ignored);
  // Debian's interpreter: the script needs nothing beyond its standard library.
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  const std::string script = SourcePath("tests/support/test_tsa.py");
  const std::string folder = FDir.string();
  const std::string log = Path("server.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added: descriptor 1 must already be the log when 2 is copied
  // from it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> words = {python, script, folder};
  if (FTLS) words.insert(words.end(), {"--tls", Path("server.pem"), Path("server.key"), FRootCert});
  // args points into the strings of words, so words must not change from here until the spawn.
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + python);
  FPid = pid;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(Path("port"))) {
    int status = 0;
    // A server that ended is reaped by this call, so FPid is cleared to keep Stop from signalling
    // a process ID that is no longer ours.
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      throw std::runtime_error("the time-stamp server ended at start:\n" + Log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      throw std::runtime_error("the time-stamp server did not start listening:\n" + Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  FPort = std::stoi(ReadFile(Path("port")));
}

// Asks with SIGTERM, polls for about 5 seconds, then forces the end with SIGKILL and a blocking
// wait, so the child is reaped either way. Clearing FPid lets Start run again, and FPort 0 makes
// Url throw.
void TTestTSA::Stop() {
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(FPid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  FPid = -1;
  FPort = 0;
}

std::string TTestTSA::Url() const {
  if (FPort == 0) throw std::logic_error("the time-stamp server is not running");
  return std::string(FTLS ? "https" : "http") + "://127.0.0.1:" + std::to_string(FPort) + "/tsa";
}

std::string TTestTSA::RootPEM() const {
  return ReadFile(FRootCert);
}

std::string TTestTSA::CertPEM() const {
  return ReadFile(CertPath());
}

// Counts line ends in the server's file. ReadFile gives an empty string for a file that cannot be
// opened, so the count is 0 before the first query.
int TTestTSA::RequestCount() const {
  const std::string lines = ReadFile(Path("requests"));
  return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
}

std::string TTestTSA::Log() const {
  return ReadFile(Path("server.log"));
}

}  // namespace tessolde::testing
