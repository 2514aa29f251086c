#pragma once
// A real time-stamp authority on 127.0.0.1 for tests: a small HTTP front over
// `openssl ts -reply` (tests/support/test_tsa.py), with its certificate made by openssl
// in a private folder that goes with the object. It can be told to misbehave.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tessolde::testing {

// How the authority answers the next queries.
enum class TTSABehaviour {
  Normal,       // a granted reply to the query
  OtherDigest,  // a granted, well-signed reply to a query over another digest
  Replay,       // a granted, well-signed reply to the query received before this one
  Reject,       // status rejection (badAlg), as openssl gives it for a digest it does not accept
  Garbage,      // HTTP 200 with bytes that are no reply
  HTTPError,    // HTTP 500
  Slow,         // a normal reply after argument seconds (default 5)
  Redirect,     // HTTP 307 to the URL in argument
  // A normal reply whose token also carries argument (default 1) copies of a filler
  // certificate of about 1.4 KB: tokens larger than the usual ones by that much each.
  Padded,
  // As Padded, and each reply carries one copy more than the one before.
  Growing,
};

class TTestTSA {
 public:
  // An authority under a root of its own.
  TTestTSA();
  // An authority whose certificate the given root (PEM certificate and key files, as a
  // TTestPKI keeps them: pki.Path("name.pem"), pki.Path("name.key")) issues.
  TTestTSA(const std::string& rootCertPath, const std::string& rootKeyPath);
  ~TTestTSA();
  TTestTSA(const TTestTSA&) = delete;
  TTestTSA& operator=(const TTestTSA&) = delete;

  // Serves over TLS from the next Start on, and accepts only clients that show a
  // certificate its root issued: the server's certificate (for IP 127.0.0.1) and a
  // client's (ClientCertPath, ClientKeyPath) are made by that root.
  void RequireTLSClientCertificates();
  std::string ClientCertPath() const { return Path("client.pem"); }
  std::string ClientKeyPath() const { return Path("client.key"); }

  // Starts the server and waits until it listens; std::runtime_error when it does not.
  void Start();
  // Ends the server and waits for it; also done by the destructor.
  void Stop();
  // The query address, "http://127.0.0.1:<port>/tsa" (https with TLS); valid after Start.
  std::string Url() const;
  // May be changed while the server runs: each query reads it afresh.
  void SetBehaviour(TTSABehaviour behaviour, const std::string& argument = "");

  const std::string& RootPath() const { return FRootCert; }
  std::string RootPEM() const;
  std::string CertPath() const { return Path("tsa.pem"); }
  std::string CertPEM() const;
  // The policies the authority knows: the one it uses by default and one more it grants
  // when asked.
  static constexpr const char* kDefaultPolicy = "1.2.3.4.1";
  static constexpr const char* kOtherPolicy = "1.2.3.4.5";
  // How many queries the server has received since it was made.
  int RequestCount() const;
  // What the server printed (its request log and errors), for failure messages.
  std::string Log() const;

 private:
  void MakeCertificate();
  // A certificate of the root for name ("server", "client") with the extensions given.
  void MakeIssued(const std::string& name, const std::string& extensions);
  void WriteConfig() const;
  std::string Path(const std::string& file) const { return (FDir / file).string(); }

  std::filesystem::path FDir;
  std::string FRootCert, FRootKey;
  bool FTLS = false;
  pid_t FPid = -1;
  int FPort = 0;
};

}  // namespace tessolde::testing
