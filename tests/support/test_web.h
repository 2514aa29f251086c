#pragma once
// Loopback HTTP for tests: a small file server on 127.0.0.1 (CRLs, issuer certificates,
// canned replies), a port that accepts connections and never answers, and a plain
// HTTP/1.0 client limited to 127.0.0.1 that stands in for the production fetcher.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace tessolde::testing {

class TTestHttp;
struct THttpRequest;
struct THttpReply;

// Serves the files of a private temporary folder at http://127.0.0.1:PORT/NAME. GET
// returns the file; POST returns it too, whatever the body (a canned reply, e.g. an OCSP
// response that does not fit the request). Anything else, or a missing file, is 404.
class TTestWeb {
 public:
  TTestWeb();
  // Stops serving and removes the folder.
  ~TTestWeb();
  TTestWeb(const TTestWeb&) = delete;
  TTestWeb& operator=(const TTestWeb&) = delete;

  // Writes (or replaces) the file served under name (no '/').
  void Put(const std::string& name, const std::string& data);
  std::string Url(const std::string& name) const;
  // How many requests asked for name, answered or not.
  int Requests(const std::string& name) const;

 private:
  THttpReply Answer(const THttpRequest& request);

  std::string FDir;
  mutable std::mutex FLock;
  std::map<std::string, int> FRequests;
  std::unique_ptr<TTestHttp> FServer;
};

// A port on 127.0.0.1 that takes connections into its backlog and never reads or answers
// them: a server that hangs.
class TSilentPort {
 public:
  TSilentPort();
  ~TSilentPort();
  TSilentPort(const TSilentPort&) = delete;
  TSilentPort& operator=(const TSilentPort&) = delete;
  std::string Url(const std::string& path = "") const;

 private:
  int FListen = -1;
  int FPort = 0;
};

// A port on 127.0.0.1 on which nothing listens (connections are refused).
std::string RefusedUrl(const std::string& path = "");

// GET (empty body) or POST (body with contentType) over HTTP/1.0 to http://127.0.0.1:PORT/..
// (or localhost). Raises EElException for another address, a connection or time-out
// failure (timeoutSeconds for the whole exchange), a status other than 200, or a reply
// over 16 MiB.
std::string LoopbackFetch(const std::string& url, const std::string& body, const std::string& contentType,
                          int timeoutSeconds = 10);

}  // namespace tessolde::testing
