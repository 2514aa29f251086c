#pragma once
// The loopback HTTP server under the test helpers that answer over HTTP (a file server,
// an OCSP responder): 127.0.0.1 on a port the system picks, one request per connection,
// answered by a callback and closed.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessolde::testing {

struct THttpRequest {
  std::string method;                          // as sent: "GET", "POST", ..
  std::string path;                            // as sent, not decoded: "/name?query"
  std::map<std::string, std::string> headers;  // names in lower case; a repeated one keeps its last value
  std::string body;                            // Content-Length bytes; empty without it
};

struct THttpReply {
  int status = 200;
  std::string contentType;  // no Content-Type line when empty
  std::string body;
};

// Serves on a thread of its own, one connection at a time: reads one HTTP/1.0 or 1.1
// request (at most maxRequest bytes, head and body together), answers it with what the
// handler returns, and closes. A request it cannot read gets 400 (malformed), 413 (too
// large) or 501 (chunked body) without reaching the handler; a handler that throws gives
// 500. A client that stays silent is dropped after a few seconds, or at once when the
// server is destroyed.
class TTestHttp {
 public:
  using THandler = std::function<THttpReply(const THttpRequest&)>;

  // Binds and starts serving; the handler runs on the server's thread.
  explicit TTestHttp(THandler handler, size_t maxRequest = 1024 * 1024);
  // Stops serving: waits for a handler that runs, not for a client.
  ~TTestHttp();
  TTestHttp(const TTestHttp&) = delete;
  TTestHttp& operator=(const TTestHttp&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:PORT", without a final '/'.
  std::string Url() const;

 private:
  void Serve();
  void Answer(int fd) const;

  THandler FHandler;
  size_t FMaxRequest;
  int FListen = -1;
  int FWake = -1;  // an eventfd, readable once the server is to stop
  int FPort = 0;
  std::thread FThread;
};

// An HTTPS server on 127.0.0.1 for tests of TLS clients: `openssl s_server -www`, which
// answers every GET with a status page, on a port the system picks; with docRoot,
// `-WWW`, which serves the files below that folder instead. It presents the PEM
// certificate and key given, followed by the certificates of chainPath when one is given.
// The process is ended with the object.
class TTestHttps {
 public:
  // Starts the server and waits until it listens; std::runtime_error when it does not.
  TTestHttps(const std::string& certPath, const std::string& keyPath, const std::string& chainPath = "",
             const std::string& docRoot = "");
  ~TTestHttps();
  TTestHttps(const TTestHttps&) = delete;
  TTestHttps& operator=(const TTestHttps&) = delete;

  int Port() const { return FPort; }
  // "https://host:PORT" without a final '/'; the server listens on 127.0.0.1 whatever the
  // name ("localhost" reaches it too).
  std::string Url(const std::string& host = "127.0.0.1") const;

 private:
  void Stop();

  int FPid = -1;
  int FPort = 0;
};

// Starts a server program (argv[0] searched on PATH; in workDir when given) with its
// output going to an unlinked file, and waits until that output holds marker followed by
// a port number and a line end. Returns the port, with the process in pid;
// std::runtime_error when the server does not get there within 20 seconds.
int SpawnServer(const std::vector<std::string>& argv, const std::string& marker, const std::string& workDir, int& pid);
// Ends a server that SpawnServer started and waits for it; pid becomes -1.
void StopServer(int& pid);

// A socket bound to 127.0.0.1 on a port the system picks, listening; its port in port.
// std::runtime_error when that fails.
int ListenLoopback(int& port);

// The header fields of an HTTP head (the lines after the first), names in lower case and
// values without surrounding blanks; false when a line is not "name: value".
bool ParseHttpHeaders(std::string_view head, std::map<std::string, std::string>& headers);

}  // namespace tessolde::testing
