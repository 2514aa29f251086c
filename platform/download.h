#pragma once
// Fetching a file from the update server: FTP with TLS on both channels (explicit "AUTH
// TLS", passive mode) or HTTPS, with peer and host verification on. The account is given
// to libcurl apart from the address, so it never appears in a URL, a message or a log.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/errors.h"
#include "platform/tsp_http.h"

namespace tessolde {

class TStream;

enum class TDownloadProtocol { FTPS, HTTPS };

struct TDownloadServer {
  TDownloadProtocol protocol = TDownloadProtocol::FTPS;
  std::string host;  // a name or an address, nothing else
  int port = 0;      // 0: 21 for FTP, 443 for HTTPS
  std::string user;
  std::string password;
  // Time-outs, the size cap of one file and the TLS anchors; the proxy is not used.
  THttpSettings http = [] {
    THttpSettings settings;
    settings.timeout = std::chrono::milliseconds(600000);
    settings.maxSize = int64_t{256} << 20;
    return settings;
  }();

  TDownloadServer() = default;
  TDownloadServer(const TDownloadServer&) = default;
  TDownloadServer(TDownloadServer&&) = default;
  TDownloadServer& operator=(const TDownloadServer&) = default;
  TDownloadServer& operator=(TDownloadServer&&) = default;
  // Every copy wipes its password when it goes.
  ~TDownloadServer();
};

// Why a download failed, so that callers can word it.
class EDownloadError : public EElException {
 public:
  enum TKind {
    Connect,   // no connection, TLS refused, or the account was not accepted
    Folder,    // the server folder cannot be entered
    NotFound,  // no such file in the folder
    Transfer,  // the transfer broke off, was too large or too slow
  };
  EDownloadError(TKind kind, const std::string& message) : EElException(message), FKind(kind) {}
  TKind Kind() const { return FKind; }
  const char* ClassName() const override { return "EDownloadError"; }

 private:
  TKind FKind;
};

// Bytes so far and the whole size; total is 0 while the server has not said it.
using TDownloadProgress = std::function<void(int64_t done, int64_t total)>;

// Downloads folder/name (folder relative to the account's start folder; "" for that
// folder) and writes it to out from its current position. The messages name the host and
// the file, never the account. EDownloadError on failure; out may then hold part of the
// file, which the caller throws away.
void DownloadFile(const TDownloadServer& server, const std::string& folder, const std::string& name, TStream& out,
                  const TDownloadProgress& progress = {});

// Connects, logs in and enters folder, then disconnects (FTP only; over HTTPS there is no
// folder to enter and only the connection is checked). EDownloadError on failure.
void CheckServerFolder(const TDownloadServer& server, const std::string& folder);

}  // namespace tessolde
