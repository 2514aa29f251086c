/*
 * Gives tests two kinds of loopback server: an HTTP one on a thread of this process, and child
 * programs started and stopped by pid. The HTTP thread accepts one connection at a time, reads one
 * request, passes it to the handler, sends the reply and closes. An eventfd, written by the
 * destructor and never read, stays readable and so ends every later wait of that thread, on the
 * listener or on a client. For a child, SpawnServer polls the program's output for its port, and
 * StopServer ends and reaps it.
 */
#include "tests/support/test_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tessolde::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A client has this long to send its whole request, and then to take the reply.
constexpr auto kExchangeLimit = std::chrono::seconds(5);

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The early return covers empty and all-blank text, where there is no last character to measure
// to. For " a b " first is 1 and the last non-blank is 3, so substr(1, 3) gives "a b".
std::string_view TrimBlanks(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 413:
      return "Content Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    default:
      return "Status";
  }
}

// One client's socket (non-blocking), each wait on it also ended by the server's stop.
class TConnection {
 public:
  TConnection(int fd, int wake) : FFd(fd), FWake(wake) {}

  // Appends what arrives; false at the end of the stream, on an error, at the deadline, or
  // when the server stops.
  bool Receive(std::string& data, Clock::time_point deadline) const {
    char buffer[16384];
    for (;;) {
      if (!Wait(POLLIN, deadline)) return false;
      const ssize_t n = recv(FFd, buffer, sizeof buffer, 0);
      if (n > 0) {
        data.append(buffer, static_cast<size_t>(n));
        return true;
      }
      // Zero is the client's orderly end, and errno counts only for a negative result. EAGAIN can
      // follow a successful poll, so it goes back to waiting under the same deadline.
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
  }

  bool Send(std::string_view data, Clock::time_point deadline) const {
    while (!data.empty()) {
      if (!Wait(POLLOUT, deadline)) return false;
      // MSG_NOSIGNAL turns a client that has closed its end into an EPIPE error; the default
      // SIGPIPE would end the whole test process.
      const ssize_t n = send(FFd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) data.remove_prefix(static_cast<size_t>(n));
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    return true;
  }

 private:
  bool Wait(short events, Clock::time_point deadline) const {
    for (;;) {
      // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a zero that reads as a
      // passed deadline. Computed anew after each EINTR, so that signals do not prolong the wait.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{FFd, events, 0}, {FWake, POLLIN, 0}};
      const int n = poll(p, 2, static_cast<int>(left));
      if (n < 0 && errno == EINTR) continue;
      // A stop wins even when the client is ready too. An error or hang-up on the client's socket
      // counts as ready, which leaves it to recv or send to report.
      return n > 0 && p[1].revents == 0;
    }
  }

  int FFd, FWake;
};

// The request line and header fields.
bool ParseHead(std::string_view head, THttpRequest& request) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const size_t sp1 = line.find(' ');
  const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return false;
  request.method = line.substr(0, sp1);
  request.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (request.method.empty() || request.path.empty() || (version != "HTTP/1.0" && version != "HTTP/1.1")) return false;
  return ParseHttpHeaders(head, request.headers);
}

// Reads one request: 0 once read, the status to answer with when it cannot be, or -1 when
// the client is gone (or silent, or the server stops) before it is read.
int ReadRequest(const TConnection& client, size_t maxRequest, THttpRequest& request) {
  const auto deadline = Clock::now() + kExchangeLimit;
  std::string data;
  size_t headEnd = 0;
  // Looks again only from three bytes before the old end, since the four-byte terminator may be
  // split between reads: with 10 bytes ending in "\r\n\r", the next search starts at 7.
  for (size_t from = 0; (headEnd = data.find("\r\n\r\n", from)) == std::string::npos;) {
    if (data.size() > maxRequest) return 413;
    from = data.size() < 3 ? 0 : data.size() - 3;
    if (!client.Receive(data, deadline)) return -1;
  }
  const size_t bodyStart = headEnd + 4;
  // The head counts towards the cap as well. This check also keeps maxRequest - bodyStart below
  // from wrapping around: with a cap of 100 and a head of 40, a body of up to 60 passes.
  if (bodyStart > maxRequest) return 413;
  if (!ParseHead(std::string_view(data).substr(0, headEnd), request)) return 400;
  // Only a body measured by Content-Length is read here; a chunked one would be taken for an empty
  // body.
  if (request.headers.count("transfer-encoding")) return 501;
  size_t length = 0;
  if (const auto it = request.headers.find("content-length"); it != request.headers.end()) {
    const std::string& text = it->second;
    // Twelve digits (a terabyte) pass any cap; the bound keeps the conversion from overflowing.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return 400;
    length = std::stoull(text);
  }
  if (length > maxRequest - bodyStart) return 413;
  data.erase(0, bodyStart);
  const auto expect = request.headers.find("expect");
  // A client that sent this header may hold its body back until the interim reply, so without it
  // both sides would wait. Skipped when the body has already arrived with the head.
  if (data.size() < length && expect != request.headers.end() && Lower(expect->second) == "100-continue" &&
      !client.Send("HTTP/1.1 100 Continue\r\n\r\n", deadline))
    return -1;
  while (data.size() < length)
    if (!client.Receive(data, deadline)) return -1;
  // Drops bytes past the declared length; the connection closes after one reply, so nothing would
  // read them.
  data.resize(length);
  request.body = std::move(data);
  return 0;
}

}  // namespace

// The port is left at zero in the address, so the system picks a free one and getsockname reads it
// back. The caller owns the returned descriptor.
int ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Skips the first line, then stores names in lower case, a repeated name replacing the earlier
// value. The head must stop before the blank line that ends it, as an empty line has no colon and
// is refused. On false, the fields read so far stay in the map.
bool ParseHttpHeaders(std::string_view head, std::map<std::string, std::string>& headers) {
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const size_t start = at + 2;
    at = head.find("\r\n", start);
    const std::string_view line = head.substr(start, at == std::string_view::npos ? at : at - start);
    const size_t colon = line.find(':');
    // A name is a token: no blank in it or before the colon (nor a folded line).
    if (colon == std::string_view::npos || colon == 0 || line.substr(0, colon).find_first_of(" \t") != line.npos)
      return false;
    headers[Lower(line.substr(0, colon))] = TrimBlanks(line.substr(colon + 1));
  }
  return true;
}

TTestHttp::TTestHttp(THandler handler, size_t maxRequest) : FHandler(std::move(handler)), FMaxRequest(maxRequest) {
  FListen = ListenLoopback(FPort);
  FWake = eventfd(0, EFD_CLOEXEC);
  if (FWake < 0) {
    // A constructor that throws gets no destructor call, so the listener is closed here. The
    // thread starts last, once both descriptors it polls exist.
    close(FListen);
    throw std::runtime_error("eventfd failed");
  }
  FThread = std::thread([this] { Serve(); });
}

TTestHttp::~TTestHttp() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(FWake, &one, sizeof one);
  // Joined before the descriptors are closed, because the thread may still be using them.
  FThread.join();
  close(FWake);
  close(FListen);
}

std::string TTestHttp::Url() const {
  return "http://127.0.0.1:" + std::to_string(FPort);
}

void TTestHttp::Serve() {
  for (;;) {
    pollfd p[2] = {{FListen, POLLIN, 0}, {FWake, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    if ((p[0].revents & POLLIN) == 0) continue;
    // Accepted sockets do not inherit the non-blocking mode on Linux, and TConnection needs it: a
    // blocking recv or send could outlast the deadline and the stop.
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    Answer(fd);
    close(fd);
  }
}

void TTestHttp::Answer(int fd) const {
  const TConnection client(fd, FWake);
  THttpRequest request;
  const int unread = ReadRequest(client, FMaxRequest, request);
  if (unread < 0) return;
  // Starts as the refusal: a status such as 413 goes out with an empty body, and the handler is
  // asked only when the request was read whole.
  THttpReply reply{unread, "", ""};
  if (unread == 0) {
    try {
      // Runs on the server's thread, so state the handler shares with the test needs its own
      // synchronisation.
      reply = FHandler(request);
    } catch (const std::exception& e) {
      reply = {500, "text/plain", e.what()};
    }
  }
  std::string out = "HTTP/1.0 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  if (!reply.contentType.empty()) out += "Content-Type: " + reply.contentType + "\r\n";
  out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
  // Gets a fresh limit, so time spent reading or in the handler does not shorten it. A failed send
  // needs no handling, as the caller closes the socket either way.
  client.Send(out, Clock::now() + kExchangeLimit);
}

int SpawnServer(const std::vector<std::string>& argv, const std::string& marker, const std::string& workDir, int& pid) {
  // The server's output goes to an unlinked file rather than a pipe, so that what it prints
  // later never blocks it nor, once the pipe were closed, kills it.
  char path[] = "/tmp/tessolde-server-XXXXXX";
  const int log = mkostemp(path, O_CLOEXEC);
  if (log < 0) throw std::runtime_error("mkostemp failed");
  unlink(path);
  // posix_spawnp takes writable strings, hence the copy; it must not grow once args points into
  // it.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The duplicates at 1 and 2 stay open across exec, while log itself is closed there by
  // O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, log, 1);
  posix_spawn_file_actions_adddup2(&actions, log, 2);
  // Relative paths among the arguments are then resolved by the child from workDir, not from the
  // test's own folder.
  if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    close(log);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  int port = 0;
  std::string text;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    char buffer[4096];
    // The child writes through the same file offset, which a plain read would move; pread leaves
    // it alone. Each pass rereads the start, so the marker has to appear within the first 4096
    // bytes.
    const ssize_t n = pread(log, buffer, sizeof buffer, 0);
    text.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t at = text.find(marker);
    // Waits for the end of the line as well: a half-written "PORT 80" of "PORT 8021" would
    // otherwise give port 80.
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      port = std::atoi(text.c_str() + at + marker.size());
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // The child has exited and been reaped, so its pid may be reused; -1 keeps StopServer from
      // signalling another process.
      pid = -1;
      break;
    }
    if (Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close(log);
  // Reached with zero after an early exit, the deadline or a marker not followed by a number. A
  // child still running is ended here, since the caller's constructor fails and its destructor
  // will not do it.
  if (port <= 0) {
    StopServer(pid);
    throw std::runtime_error(argv[0] + " did not start: " + text);
  }
  return port;
}

// Returns once the child is reaped, so no zombie stays behind. Resetting pid makes a second call
// do nothing, which lets a test call Stop before the destructor does.
void StopServer(int& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  pid = -1;
}

// With docRoot, -WWW serves files from the working directory, which is why docRoot is also passed
// as the child's folder; without it, -www answers with a status page.
TTestHttps::TTestHttps(const std::string& certPath, const std::string& keyPath, const std::string& chainPath,
                       const std::string& docRoot) {
  // The port is read from the server's first line, "ACCEPT 127.0.0.1:PORT".
  std::vector<std::string> argv = {"openssl",     "s_server", "-accept",
                                   "127.0.0.1:0", "-cert",    certPath,
                                   "-key",        keyPath,    docRoot.empty() ? "-www" : "-WWW",
                                   "-no_dhe"};
  if (!chainPath.empty()) argv.insert(argv.end(), {"-cert_chain", chainPath});
  FPort = SpawnServer(argv, "ACCEPT 127.0.0.1:", docRoot, FPid);
}

TTestHttps::~TTestHttps() {
  Stop();
}

void TTestHttps::Stop() {
  StopServer(FPid);
}

std::string TTestHttps::Url(const std::string& host) const {
  return "https://" + host + ":" + std::to_string(FPort);
}

}  // namespace tessolde::testing
