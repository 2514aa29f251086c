/*
 * Serves canned files over loopback HTTP, offers addresses that hang or refuse, and fetches from
 * loopback addresses with a small client. Put writes a file into a private folder; Answer, the
 * handler given to the HTTP server, counts the requested name and reads the file back, sharing the
 * counts with Requests under FLock. LoopbackFetch checks the address, connects, sends and reads to
 * the end of the stream, with one deadline over these steps, and raises EElException when one
 * fails.
 */
#include "tests/support/test_web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/errors.h"
#include "tests/support/test_http.h"

namespace tessolde::testing {
namespace {

constexpr size_t kMaxReply = 16 * 1024 * 1024;

// A file name of the served folder: no path.
bool PlainName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

// ---- file server

TTestWeb::TTestWeb() {
  std::string templ = (std::filesystem::temp_directory_path() / "tessolde-web-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  // FDir is set before the server exists, because Answer reads it as soon as a request arrives.
  FServer = std::make_unique<TTestHttp>([this](const THttpRequest& request) { return Answer(request); });
}

TTestWeb::~TTestWeb() {
  // The handler holds a pointer to this object and reads the folder, so the server must be gone
  // before either is.
  FServer.reset();
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

void TTestWeb::Put(const std::string& name, const std::string& data) {
  if (!PlainName(name)) throw std::invalid_argument("TTestWeb::Put: bad name " + name);
  std::ofstream(FDir + "/" + name, std::ios::binary) << data;
}

std::string TTestWeb::Url(const std::string& name) const {
  return FServer->Url() + "/" + name;
}

int TTestWeb::Requests(const std::string& name) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FRequests.find(name);
  return it == FRequests.end() ? 0 : it->second;
}

// Counts before checking, so a name answered with 404 counts too. One leading slash is dropped:
// "/a.crl" is counted as "a.crl".
THttpReply TTestWeb::Answer(const THttpRequest& request) {
  std::string name = request.path;
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  {
    std::lock_guard<std::mutex> lock(FLock);
    ++FRequests[name];
  }
  std::ifstream in(FDir + "/" + name, std::ios::binary);
  if ((request.method != "GET" && request.method != "POST") || !PlainName(name) || !in) return {404, "", ""};
  return {200, "application/octet-stream", std::string(std::istreambuf_iterator<char>(in), {})};
}

// ---- a server that hangs, and one that is not there

TSilentPort::TSilentPort() {
  // The system completes connections to a listening socket without accept, so a client connects,
  // sends and then waits for a reply until its own time-out.
  FListen = ListenLoopback(FPort);
}

TSilentPort::~TSilentPort() {
  close(FListen);
}

std::string TSilentPort::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/" + path;
}

std::string RefusedUrl(const std::string& path) {
  // The port was free a moment ago and nothing here binds it again.
  int port = 0;
  close(ListenLoopback(port));
  return "http://127.0.0.1:" + std::to_string(port) + "/" + path;
}

// ---- the client

std::string LoopbackFetch(const std::string& url, const std::string& body, const std::string& contentType,
                          int timeoutSeconds) {
  const auto fail = [&](const std::string& why) { return EElException("fetch " + url + ": " + why); };
  std::string rest;
  for (const char* prefix : {"http://127.0.0.1:", "http://localhost:"})
    if (url.rfind(prefix, 0) == 0) rest = url.substr(std::char_traits<char>::length(prefix));
  if (rest.empty()) throw fail("only http://127.0.0.1:PORT/ addresses are served here");
  const size_t slash = rest.find('/');
  const std::string portText = rest.substr(0, slash);
  const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
  char* end = nullptr;
  const long port = std::strtol(portText.c_str(), &end, 10);
  if (portText.empty() || *end != '\0' || port <= 0 || port > 65535) throw fail("bad port");

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // Time left to the one deadline. At 0, poll only checks and returns, so slow steps cannot add up
  // beyond the limit.
  const auto remainingMs = [&] {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(left > 0 ? left : 0);
  };
  // Non-blocking, so that connect, send and recv return at once and the waiting is done in poll,
  // which takes the time limit.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw fail("socket failed");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS)
    throw fail("cannot connect");
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, remainingMs()) <= 0) throw fail("timed out connecting");
  // poll reports a finished connection attempt, successful or not; SO_ERROR tells which.
  int soError = 0;
  socklen_t len = sizeof soError;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
  if (soError != 0) throw fail("connection refused");

  std::string request = (body.empty() ? "GET " : "POST ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  if (!body.empty())
    request += "Content-Type: " + contentType + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Connection: close\r\n\r\n" + body;
  for (size_t sent = 0; sent < request.size();) {
    pollfd w{fd, POLLOUT, 0};
    if (poll(&w, 1, remainingMs()) <= 0) throw fail("timed out sending");
    // MSG_NOSIGNAL makes a connection closed by the peer an error here instead of a SIGPIPE that
    // would end the test program. send may take only part of the data, hence the running offset.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) throw fail("send failed");
    if (n > 0) sent += static_cast<size_t>(n);
  }

  std::string reply;
  char buffer[16384];
  for (;;) {
    pollfd r{fd, POLLIN, 0};
    if (poll(&r, 1, remainingMs()) <= 0) throw fail("timed out waiting for the reply");
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0) throw fail("receive failed");
    if (n == 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    if (reply.size() > kMaxReply) throw fail("reply too large");
  }
  const size_t headerEnd = reply.find("\r\n\r\n");
  if (headerEnd == std::string::npos) throw fail("no HTTP header in the reply");
  const std::string head = reply.substr(0, headerEnd);
  const size_t sp = head.find(' ');
  // In "HTTP/1.0 200 OK" sp is 8, and the three characters from 9 on are compared.
  if (head.rfind("HTTP/1.", 0) != 0 || sp == std::string::npos || head.compare(sp + 1, 3, "200") != 0)
    throw fail("status " + head.substr(0, head.find("\r\n")));
  std::map<std::string, std::string> headers;
  if (!ParseHttpHeaders(head, headers)) throw fail("malformed HTTP header in the reply");
  std::string content = reply.substr(headerEnd + 4);
  if (const auto length = headers.find("content-length"); length != headers.end()) {
    char* digitsEnd = nullptr;
    const unsigned long long size = std::strtoull(length->second.c_str(), &digitsEnd, 10);
    // strtoull would accept a sign or leading spaces, so the first character must be a digit.
    if (length->second.empty() || *digitsEnd != '\0' || !std::isdigit(static_cast<unsigned char>(length->second[0])))
      throw fail("bad Content-Length " + length->second);
    // Checked before resize, which would otherwise pad a short body with zero bytes. With
    // Content-Length 10, a body of 8 bytes fails and one of 12 is cut to 10.
    if (size > content.size()) throw fail("reply cut short");
    content.resize(static_cast<size_t>(size));
  }
  return content;
}

}  // namespace tessolde::testing
