#include "platform/download.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/curl_api.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

using namespace curlapi;

// Without progress the transfer ends when less than a byte a second arrived for a minute.
constexpr long kStallSeconds = 60;

bool HasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The folder without slashes at either end; a name is one path component.
std::string CleanFolder(const std::string& folder) {
  const size_t first = folder.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return folder.substr(first, folder.find_last_not_of('/') - first + 1);
}

void CheckNames(const std::string& folder, const std::string& name) {
  if (HasControl(folder) || HasControl(name)) throw EElException("A server path must not hold control characters");
  if (name.find('/') != std::string::npos || name == "." || name == "..")
    throw EElException("Not a file name: " + name);
}

std::string BuildUrl(const TDownloadServer& server, const std::string& path) {
  if (server.host.empty() || HasControl(server.host)) throw EElException("The update server is not set");
  if (server.port < 0 || server.port > 65535) throw EElException("Not a port: " + std::to_string(server.port));
  const TCurl& api = Curl();
  const TURLPtr url(api.url());
  if (!url) throw std::bad_alloc();
  const bool ftp = server.protocol == TDownloadProtocol::FTPS;
  const int port = server.port != 0 ? server.port : (ftp ? 21 : 443);
  const std::string portText = std::to_string(port);
  // Each part is set on its own: a host with "@", "/" or ":" is refused instead of being
  // read as an account or a path.
  if (api.urlSet(url.get(), CURLUPART_SCHEME, ftp ? "ftp" : "https", 0) != CURLUE_OK ||
      api.urlSet(url.get(), CURLUPART_HOST, server.host.c_str(), 0) != CURLUE_OK ||
      api.urlSet(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
      api.urlSet(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    throw EElException("Not a server name: " + server.host);
  char* text = nullptr;
  if (api.urlGet(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) throw std::bad_alloc();
  std::string out = text;
  api.freeText(text);
  return out;
}

struct TSink {
  TStream* out = nullptr;
  int64_t written = 0;
  int64_t cap = 0;
  bool tooLarge = false;
  const TDownloadProgress* progress = nullptr;
  int64_t lastDone = -1, lastTotal = -1;
  std::exception_ptr raised;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<TSink*>(user);
  const size_t n = size * count;
  if (static_cast<uint64_t>(sink->written) + n > static_cast<uint64_t>(sink->cap)) {
    sink->tooLarge = true;
    return 0;
  }
  try {
    if (sink->out->Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return 0;
  } catch (...) {
    sink->raised = std::current_exception();
    return 0;
  }
  sink->written += static_cast<int64_t>(n);
  return n;
}

int Progress(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) noexcept {
  auto* sink = static_cast<TSink*>(user);
  if (!sink->progress || !*sink->progress || (done == sink->lastDone && total == sink->lastTotal)) return 0;
  sink->lastDone = done;
  sink->lastTotal = total;
  try {
    (*sink->progress)(done, total);
  } catch (...) {
    sink->raised = std::current_exception();
    return 1;
  }
  return 0;
}

// The server's or libcurl's words, without the account should a server echo it.
std::string Scrub(std::string text, const TDownloadServer& server) {
  for (const std::string* secret : {&server.password, &server.user}) {
    if (secret->empty()) continue;
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3))
      text.replace(at, secret->size(), "***");
  }
  return text;
}

}  // namespace

TDownloadServer::~TDownloadServer() {
  password.resize(password.capacity());
  explicit_bzero(password.data(), password.size());
}

namespace {

// One transfer: the file into sink, or with sink null only the connection and the folder.
void Run(const TDownloadServer& server, const std::string& path, const std::string& what, TSink* sink) {
  const std::string url = BuildUrl(server, path);
  const TCurl& api = Curl();
  const TEasyPtr curl(api.easyInit());
  if (!curl) throw std::bad_alloc();
  CURL* c = curl.get();
  const std::string failed = what + " from " + server.host + " failed: ";
  TTlsVerification tls(c, server.http, failed);
  const bool ftp = server.protocol == TDownloadProtocol::FTPS;
  char errorText[CURL_ERROR_SIZE] = {};
  // What keeps the transfer and its credentials on TLS must take effect, or nothing runs
  // (an older libcurl ignores options it does not know).
  const auto require = [&](CURLcode code, const char* option) {
    if (code != CURLE_OK) throw EDownloadError(EDownloadError::Connect, failed + "libcurl refused " + option);
  };
  api.easySetopt(c, CURLOPT_URL, url.c_str());
  require(api.easySetopt(c, CURLOPT_PROTOCOLS_STR, ftp ? "ftp" : "https"), "CURLOPT_PROTOCOLS_STR");
  require(api.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"), "CURLOPT_REDIR_PROTOCOLS_STR");
  api.easySetopt(c, CURLOPT_FOLLOWLOCATION, ftp ? 0L : 1L);
  api.easySetopt(c, CURLOPT_MAXREDIRS, 3L);
  api.easySetopt(c, CURLOPT_PROXY, "");
  if (ftp) {
    // TLS on the control and the data channel, or no transfer at all; passive mode, and
    // the data connection goes to the server's own address whatever its reply says.
    require(api.easySetopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)), "CURLOPT_USE_SSL");
    api.easySetopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    // Many servers insist that the data channel resume the control channel's session. The
    // cache belongs to this handle alone, so a session resumed here was verified here.
    api.easySetopt(c, CURLOPT_SSL_SESSIONID_CACHE, 1L);
  } else if (!server.user.empty()) {
    api.easySetopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  if (!server.user.empty() || !server.password.empty()) {
    api.easySetopt(c, CURLOPT_USERNAME, server.user.c_str());
    api.easySetopt(c, CURLOPT_PASSWORD, server.password.c_str());
  }
  api.easySetopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  api.easySetopt(c, CURLOPT_VERBOSE, 0L);
  api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(server.http.connectTimeout.count()));
  api.easySetopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(server.http.timeout.count()));
  api.easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easySetopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  api.easySetopt(c, CURLOPT_ERRORBUFFER, errorText);
  if (sink) {
    sink->cap = std::max<int64_t>(server.http.maxSize, 0);
    api.easySetopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(server.http.maxSize));
    api.easySetopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
    api.easySetopt(c, CURLOPT_WRITEDATA, sink);
    api.easySetopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
    api.easySetopt(c, CURLOPT_XFERINFODATA, sink);
    api.easySetopt(c, CURLOPT_NOPROGRESS, 0L);
  } else {
    api.easySetopt(c, CURLOPT_NOBODY, 1L);
  }

  const CURLcode rc = api.easyPerform(c);
  tls.RethrowRaised();
  if (sink && sink->raised) std::rethrow_exception(sink->raised);
  long status = 0;
  api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const std::string reason = Scrub(errorText[0] ? errorText : api.easyStrerror(rc), server);
  using K = EDownloadError;
  if ((sink && sink->tooLarge) || rc == CURLE_FILESIZE_EXCEEDED)
    throw K(K::Transfer,
            what + " from " + server.host + " is larger than " + std::to_string(server.http.maxSize) + " bytes");
  if (rc != CURLE_OK) {
    if (!tls.Failure().empty()) throw K(K::Connect, failed + tls.Failure());
    curl_off_t connected = 0;
    api.easyGetinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
    switch (rc) {
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_LOGIN_DENIED:
      case CURLE_USE_SSL_FAILED:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_WEIRD_SERVER_REPLY:
        throw K(K::Connect, failed + reason);
      case CURLE_REMOTE_ACCESS_DENIED:  // the folder change was refused
        throw K(K::Folder, failed + reason);
      case CURLE_REMOTE_FILE_NOT_FOUND:
      case CURLE_FTP_COULDNT_RETR_FILE:
        throw K(K::NotFound, failed + reason);
      case CURLE_OPERATION_TIMEDOUT:
        throw K(connected == 0 ? K::Connect : K::Transfer, failed + reason);
      default:
        throw K(K::Transfer, failed + reason);
    }
  }
  if (!ftp && (status == 401 || status == 403)) throw K(K::Connect, failed + "HTTP " + std::to_string(status));
  if (!ftp && status == 404) throw K(sink ? K::NotFound : K::Folder, failed + "HTTP 404");
  if (!ftp && sink && status != 200) throw K(K::Transfer, failed + "HTTP " + std::to_string(status));
  // Without a body a folder check must have been answered with success, not an error page
  // or a redirect that was not followed.
  if (!ftp && !sink && (status < 200 || status > 299)) throw K(K::Folder, failed + "HTTP " + std::to_string(status));
}

}  // namespace

void DownloadFile(const TDownloadServer& server, const std::string& folder, const std::string& name, TStream& out,
                  const TDownloadProgress& progress) {
  CheckNames(folder, name);
  const std::string clean = CleanFolder(folder);
  TSink sink;
  sink.out = &out;
  sink.progress = &progress;
  Run(server, "/" + (clean.empty() ? "" : clean + "/") + name, "Download of " + name, &sink);
}

void CheckServerFolder(const TDownloadServer& server, const std::string& folder) {
  CheckNames(folder, "x");
  const std::string clean = CleanFolder(folder);
  Run(server, "/" + (clean.empty() ? "" : clean + "/"), "Access to " + (clean.empty() ? "/" : clean), nullptr);
}

}  // namespace tessolde
