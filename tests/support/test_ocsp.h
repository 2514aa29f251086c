#pragma once
// A loopback OCSP responder for a test PKI: an HTTP server on 127.0.0.1, on a port the
// system picks, that answers each request with "openssl ocsp -index .. -reqin ..
// -respout ..", signed by the authority that issued the certificate asked about.
// ("openssl ocsp -port" would listen on every address, and signs for one authority.)

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tessolde::testing {

class TTestHttp;
struct THttpRequest;
struct THttpReply;

class TTestOCSP {
 public:
  // Binds and starts serving; index is the "openssl ca" database of the certificates.
  explicit TTestOCSP(std::string index);
  // Stops serving and removes the responder's files.
  ~TTestOCSP();
  TTestOCSP(const TTestOCSP&) = delete;
  TTestOCSP& operator=(const TTestOCSP&) = delete;

  // "http://127.0.0.1:PORT": known before any certificate names it.
  std::string Url() const;
  // An authority (PEM files) whose certificates the responder answers for, signing with
  // the authority's own key.
  void AddAuthority(const std::string& certPath, const std::string& keyPath);
  // How many requests got a response with a status, for checks that a peer asked.
  int Answered() const { return FAnswered; }

 private:
  struct TAuthority {
    std::string cert, key;
  };
  // One request: POST with the DER request as body, or GET with it base64-encoded (and
  // maybe percent-encoded) as the path.
  THttpReply Answer(const THttpRequest& request);
  // The DER response to a DER request; empty when no authority can answer it.
  std::string Respond(const std::string& request);

  std::string FIndex, FDir;
  std::atomic<int> FAnswered{0};
  std::atomic<int> FCount{0};
  std::mutex FLock;
  std::vector<TAuthority> FAuthorities;
  std::unique_ptr<TTestHttp> FServer;
};

}  // namespace tessolde::testing
