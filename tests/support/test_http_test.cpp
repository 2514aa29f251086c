/*
 * Drives the loopback server through real sockets and checks both what reaches the handler and
 * what comes back on the wire. Requests are written as raw bytes, so that malformed heads, split
 * input and silent clients can be produced. The usual path is Exchange: connect, send the pieces,
 * read until the server closes. A TSeen declared before the server records the requests on the
 * server's thread, and its lock guards the list against the test's thread.
 */
#include "tests/support/test_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessolde::testing {
namespace {

// A blocking client that writes raw bytes; reads give up after a few seconds, so that a
// server that never answers fails the test instead of hanging it.
class TRawClient {
 public:
  explicit TRawClient(int port) : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The limit holds for each single call, not for a whole reply, so a server that trickles bytes
    // can take longer than 10 seconds.
    timeval limit{10, 0};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // A constructor that throws leaves no object to destroy, so the destructor would not close
      // the socket.
      close(FFd);
      throw std::runtime_error("cannot connect");
    }
  }
  ~TRawClient() { close(FFd); }

  void Send(const std::string& data) const {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t n = send(FFd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      // A server that refuses a request may close before taking all of it, as with a head over the
      // cap; sending then ends quietly and the reply is left to Read. MSG_NOSIGNAL makes such a
      // write return an error instead of raising SIGPIPE.
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  // What arrives until it holds until, or (until empty) to the end of the stream.
  std::string Read(const std::string& until = "") const {
    std::string data;
    char buffer[4096];
    // The search covers all data so far, so a marker split over two receives is still found.
    // Close, error and timeout alike end the loop with what has arrived.
    while (until.empty() || data.find(until) == std::string::npos) {
      const ssize_t n = recv(FFd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
    }
    return data;
  }

 private:
  int FFd;
};

// Pieces sent one after the other, with a pause between them so that the server reads
// them apart; then the whole reply.
std::string Exchange(int port, const std::vector<std::string>& pieces) {
  const TRawClient client(port);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    client.Send(pieces[i]);
  }
  return client.Read();
}

// The requests a server handed to its handler.
struct TSeen {
  std::mutex lock;
  std::vector<THttpRequest> requests;

  // The handler holds its own copy of reply but only a pointer to this object, which must
  // therefore outlive the server.
  TTestHttp::THandler Recorder(THttpReply reply = {200, "text/plain", "ok"}) {
    return [this, reply](const THttpRequest& request) {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(request);
      return reply;
    };
  }
};

TEST(TestHttp, HandsTheRequestAsSentToTheHandler) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string method, path, header, headerValue, body;
  };
  // The length is given because the data starts with a zero byte, where a C string would end.
  const std::string binary("\0\r\n\r\n\x01", 6);
  const Case cases[] = {
      {"HTTP/1.0 GET, path not decoded", {"GET /a%2Fb?x=1 HTTP/1.0\r\n\r\n"}, "GET", "/a%2Fb?x=1", "", "", ""},
      {"head split inside its blank line", {"GET /x HTTP/1.1\r\nHost: h\r\n\r", "\n"}, "GET", "/x", "host", "h", ""},
      {"header name folded to lower case, value trimmed, body in two pieces",
       {"POST /ocsp HTTP/1.1\r\nContent-TYPE: \t application/ocsp-request \r\nContent-Length: 11\r\n\r\nhello",
        " world"},
       "POST",
       "/ocsp",
       "content-type",
       "application/ocsp-request",
       "hello world"},
      {"bytes past Content-Length dropped",
       {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcdef"},
       "POST",
       "/",
       "",
       "",
       "abc"},
      {"binary body holding a blank line",
       {"PUT /b HTTP/1.1\r\nContent-Length: 6\r\n\r\n" + binary},
       "PUT",
       "/b",
       "",
       "",
       binary},
  };
  TSeen seen;
  TTestHttp server(seen.Recorder());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = Exchange(server.Port(), c.pieces);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.0 200 OK");
    std::lock_guard<std::mutex> hold(seen.lock);
    // Exchange returns once the reply has ended, after the handler ran, and the list is cleared
    // after each case, so one request is expected here.
    ASSERT_EQ(seen.requests.size(), 1u);
    const THttpRequest& r = seen.requests.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    if (!c.header.empty()) {
      EXPECT_EQ(r.headers.count(c.header) ? r.headers.at(c.header) : "<none>", c.headerValue);
    }
    EXPECT_EQ(r.body, c.body);
    seen.requests.clear();
  }
}

// What the server cannot read is answered without the handler, and the server goes on to
// the next client. The cap counts head and body together.
TEST(TestHttp, AnswersWhatItCannotReadItself) {
  constexpr size_t kCap = 256;
  const std::string capHead = "POST / HTTP/1.1\r\nContent-Length: 200\r\n\r\n";
  // capHead is 40 bytes, the last 7 being "200" and two line ends. Putting 256 - 40 = 216 there,
  // also three digits, keeps the head at 40 bytes, so head and body make exactly 256; overCap
  // declares 217 and makes 257. A kCap that leaves a remainder of other than three digits would
  // break this sum.
  const std::string atCap = capHead.substr(0, capHead.size() - 7) + std::to_string(kCap - capHead.size()) + "\r\n\r\n";
  const std::string overCap =
      capHead.substr(0, capHead.size() - 7) + std::to_string(kCap - capHead.size() + 1) + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", 400},
      {"other version", "GET / HTTP/2.0\r\n\r\n", 400},
      {"empty path", "GET  HTTP/1.1\r\n\r\n", 400},
      {"header line without a colon", "GET / HTTP/1.1\r\nno colon\r\n\r\n", 400},
      {"blank in a header name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", 400},
      {"folded header line", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"Content-Length not a number", "POST / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
      {"negative Content-Length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
      {"chunked body", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 501},
      {"head over the cap, never ended", "GET / HTTP/1.1\r\nX: " + std::string(4 * kCap, 'a'), 413},
      {"huge Content-Length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"Content-Length over the cap", "POST / HTTP/1.1\r\nContent-Length: 100000\r\n\r\n", 413},
      {"head and body one byte over the cap", overCap + std::string(kCap, 'b'), 413},
      {"head and body at the cap", atCap + std::string(kCap - atCap.size(), 'b'), 200},
  };
  TSeen seen;
  TTestHttp server(seen.Recorder(), kCap);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = Exchange(server.Port(), {c.request});
    // "HTTP/1.0 " is 9 characters, so the search finds the blank after the status, and the text
    // compared is "HTTP/1.0 413", say, without the reason phrase.
    EXPECT_EQ(reply.substr(0, reply.find(' ', 9)), "HTTP/1.0 " + std::to_string(c.status));
    std::lock_guard<std::mutex> hold(seen.lock);
    EXPECT_EQ(seen.requests.size(), c.status == 200 ? 1u : 0u);
    seen.requests.clear();
  }
}

TEST(TestHttp, WritesTheHandlersReply) {
  struct Case {
    const char* name;
    TTestHttp::THandler handler;
    std::string expected;
  };
  const Case cases[] = {
      {"status, type and body",
       [](const THttpRequest&) {
         return THttpReply{200, "text/plain", "abc"};
       },
       "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc"},
      {"no type",
       [](const THttpRequest&) {
         return THttpReply{404, "", ""};
       },
       "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
      {"a handler that throws", [](const THttpRequest&) -> THttpReply { throw std::runtime_error("no answer"); },
       "HTTP/1.0 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: "
       "close\r\n\r\nno answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestHttp server(c.handler);
    // The whole reply is compared, so the order of the header lines counts too. For the handler
    // that throws, the body is the exception's text, "no answer", 9 bytes long.
    EXPECT_EQ(Exchange(server.Port(), {"GET / HTTP/1.1\r\n\r\n"}), c.expected);
  }
}

// A client that waits for leave to send its body is told to go on.
TEST(TestHttp, LetsAWaitingClientSendItsBody) {
  TSeen seen;
  TTestHttp server(seen.Recorder());
  const TRawClient client(server.Port());
  client.Send("POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  // The body is still unsent here, so the final reply cannot arrive together with the interim one
  // and be swallowed by this read.
  EXPECT_EQ(client.Read("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  client.Send("body");
  EXPECT_EQ(client.Read().substr(0, 15), "HTTP/1.0 200 OK");
  std::lock_guard<std::mutex> hold(seen.lock);
  ASSERT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(seen.requests[0].body, "body");
}

// The server waits several seconds for a slow client; its destruction does not, and it
// closes the connection.
TEST(TestHttp, StopsWhileAClientIsSilent) {
  TSeen seen;
  auto server = std::make_unique<TTestHttp>(seen.Recorder());
  const TRawClient client(server->Port());
  // The blank line that ends the head is left out, so the server has to keep waiting for more.
  client.Send("GET / HTTP/1.1\r\nHost: h\r\n");
  // Gives the server time to accept the connection and start reading, so that its destruction
  // meets a client in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto stopped = std::async(std::launch::async, [&server] { server.reset(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  // After a failed expectation the destructor may still be running; the checks below need it
  // finished, the last one because it reads the list without the lock.
  stopped.wait();
  EXPECT_EQ(client.Read(), "");
  EXPECT_TRUE(seen.requests.empty());
}

}  // namespace
}  // namespace tessolde::testing
