#include "tests/support/test_ocsp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace tessolde::testing {
namespace {

constexpr size_t kMaxRequest = 64 * 1024;  // an OCSP request is a few hundred bytes

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string Base64Decode(const std::string& s) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char c : s) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) continue;  // padding and line breaks
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

bool SendAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TTestOCSP::TTestOCSP(std::string index) : FIndex(std::move(index)) {
  std::string templ = (std::filesystem::temp_directory_path() / "tessolde-ocsp-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListen < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(FListen, 16) != 0 ||
      getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(FListen);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  FPort = ntohs(addr.sin_port);
  FThread = std::thread([this] { Serve(); });
}

TTestOCSP::~TTestOCSP() {
  FStop = true;
  if (FThread.joinable()) FThread.join();
  close(FListen);
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

std::string TTestOCSP::Url() const {
  return "http://127.0.0.1:" + std::to_string(FPort);
}

void TTestOCSP::AddAuthority(const std::string& certPath, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(FLock);
  FAuthorities.push_back({certPath, keyPath});
}

void TTestOCSP::Serve() {
  while (!FStop) {
    pollfd p{FListen, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    try {
      Answer(fd);
    } catch (const std::exception&) {
      // A request that cannot be answered closes its connection; the server goes on.
    }
    close(fd);
  }
}

// One request per connection: POST with the DER request as body, or GET with it
// base64-encoded (and maybe percent-encoded) as the path.
void TTestOCSP::Answer(int fd) {
  std::string data;
  size_t headerEnd = std::string::npos;
  char buffer[4096];
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < kMaxRequest) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    data.append(buffer, static_cast<size_t>(n));
  }
  if (headerEnd == std::string::npos) return;
  const std::string head = data.substr(0, headerEnd);
  std::string body = data.substr(headerEnd + 4);
  const size_t sp1 = head.find(' ');
  const size_t sp2 = head.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  const std::string method = head.substr(0, sp1);
  const std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string request;
  if (method == "POST") {
    size_t length = 0;
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    if (length > kMaxRequest) return;
    while (body.size() < length) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      body.append(buffer, static_cast<size_t>(n));
    }
    request = body.substr(0, length);
  } else if (method == "GET") {
    if (const size_t start = path.find_first_not_of('/'); start != std::string::npos)
      request = Base64Decode(PercentDecode(path.substr(start)));
  }
  const std::string response = request.empty() ? "" : Respond(request);
  if (response.empty()) {
    SendAll(fd, "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  ++FAnswered;
  SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\nContent-Length: " +
                  std::to_string(response.size()) + "\r\nConnection: close\r\n\r\n" + response);
}

std::string TTestOCSP::Respond(const std::string& request) {
  const std::string base = FDir + "/r" + std::to_string(++FCount);
  std::ofstream(base + ".req", std::ios::binary) << request;
  std::vector<TAuthority> authorities;
  {
    std::lock_guard<std::mutex> lock(FLock);
    authorities = FAuthorities;
  }
  // The request does not say which authority it is for in a form that is easy to read
  // here: each authority is asked in turn, and an answer "unknown" (not its certificate)
  // passes to the next.
  std::string last;
  for (const auto& a : authorities) {
    const RunResult r =
        RunProgram({"openssl", "ocsp", "-index", FIndex, "-CA", a.cert, "-rsigner", a.cert, "-rkey", a.key, "-reqin",
                    base + ".req", "-respout", base + ".der", "-ndays", "1", "-resp_text"},
                   30);
    if (r.exitCode != 0) continue;
    last = ReadWhole(base + ".der");
    if (r.out.find("Cert Status: unknown") == std::string::npos) break;
  }
  return last;
}

}  // namespace tessolde::testing
