/*
 * Answers OCSP requests by handing each one to the openssl command line through files in a
 * temporary folder. The HTTP server's thread calls Answer, which extracts the DER request from a
 * POST body or a GET path, and Respond then tries the authorities in the order they were added. An
 * empty string stands for failure along the whole path and ends as status 400.
 */
#include "tests/support/test_ocsp.h"

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/test_http.h"
#include "tests/support/test_support.h"

namespace tessolde::testing {
namespace {

constexpr size_t kMaxRequest = 64 * 1024;  // an OCSP request is a few hundred bytes

// A file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A '%' without two hex digits after it is kept as it is; "%2B" becomes '+', which the base64
    // alphabet needs.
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
    // Old bits move out at the top; only the low count bits are still pending. "QUI=" gives 16,
    // 20, 8: after U 12 bits are held and 'A' goes out, after I 10 and 'B' goes out, and the 2
    // left over are dropped.
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

TTestOCSP::TTestOCSP(std::string index) : FIndex(std::move(index)) {
  std::string templ = (std::filesystem::temp_directory_path() / "tessolde-ocsp-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  // Created last, since a request may call Answer at once and that needs FDir.
  FServer = std::make_unique<TTestHttp>([this](const THttpRequest& request) { return Answer(request); }, kMaxRequest);
}

TTestOCSP::~TTestOCSP() {
  // The server goes first: a running handler still uses the folder.
  FServer.reset();
  std::error_code ignored;
  std::filesystem::remove_all(FDir, ignored);
}

std::string TTestOCSP::Url() const {
  return FServer->Url();
}

void TTestOCSP::AddAuthority(const std::string& certPath, const std::string& keyPath) {
  std::lock_guard<std::mutex> lock(FLock);
  FAuthorities.push_back({certPath, keyPath});
}

THttpReply TTestOCSP::Answer(const THttpRequest& http) {
  std::string request;
  if (http.method == "POST") {
    request = http.body;
  } else if (http.method == "GET") {
    if (const size_t start = http.path.find_first_not_of('/'); start != std::string::npos)
      request = Base64Decode(PercentDecode(http.path.substr(start)));
  }
  std::string response = request.empty() ? "" : Respond(request);
  if (response.empty()) return {400, "", ""};
  ++FAnswered;
  return {200, "application/ocsp-response", std::move(response)};
}

std::string TTestOCSP::Respond(const std::string& request) {
  const std::string base = FDir + "/r" + std::to_string(++FCount);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(base + ".req", std::ios::binary) << request;
  std::vector<TAuthority> authorities;
  {
    // Works on a copy, so that AddAuthority need not wait while openssl runs, up to 30 seconds for
    // each authority.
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
    // A failed run keeps the previous answer in last, so an earlier "unknown" is still returned
    // when no later authority does better.
    if (r.exitCode != 0) continue;
    last = ReadWhole(base + ".der");
    if (r.out.find("Cert Status: unknown") == std::string::npos) break;
  }
  return last;
}

}  // namespace tessolde::testing
