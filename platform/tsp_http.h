#pragma once
// RFC 3161 time stamps over HTTP(S): a client that asks an authority for a token and
// checks the reply before handing it out, and the checks a verifier needs on a token
// found in a document. libcurl and OpenSSL stay in the source file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tsp_client.h"
#include "platform/validation.h"

namespace tessolde {

// The server end of a TLS connection, as the verifier saw it.
struct TTlsServerInfo {
  std::string host;                   // the host name of the URL (an IP address without brackets)
  std::string peerAddress;            // the address connected to, as text (a proxy's when one is used)
  std::vector<std::string> chainDER;  // the certificates the server sent, leaf first
  std::string verifyError;            // why the verifier refused the chain; empty when it accepted it
};

// How HTTP(S) transfers are made: the chain validator's downloads and the time-stamp client's
// requests share these.
struct THttpSettings {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds timeout{30000};  // the whole exchange
  int64_t maxSize = int64_t{16} << 20;       // replies longer than this are refused while they arrive
  // "http://host:port" or "socks5h://host:port" (also socks4, socks4a, socks5), without user
  // or password. Empty: no proxy, whatever the environment's *_proxy variables say, so that
  // where a request goes depends on the settings alone.
  std::string proxy;
  // Certificates trusted for TLS servers in addition to the system bundle (DER). An anchor
  // need not be a root: a server's own certificate may be pinned this way.
  std::vector<std::string> tlsAnchorsDER;
  // Called once per TLS connection, on the calling thread, with the verifier's verdict on
  // the server's chain and host name (OpenSSL's, against the system bundle and
  // tlsAnchorsDER); its answer decides whether the connection goes on. An exception it
  // raises ends the transfer and reaches the caller as it is. Unset: the verdict stands.
  std::function<bool(const TTlsServerInfo& info, bool verdict)> onServerCertificate;
  // TLS client authentication: the certificate offered when a server asks for one (it
  // needs a private key of its own) and the further certificates of its chain (DER).
  // None: no certificate is offered.
  std::shared_ptr<const TElX509Certificate> clientCertificate;
  std::vector<std::string> clientChainDER;
  // Called, on the calling thread, each time a TLS server asks for a client certificate,
  // whether one is offered or not. An exception it raises ends the transfer.
  std::function<void()> onClientCertificateRequested;
};
// The former name of the settings, when they held only the limits.
using THttpLimits = THttpSettings;

class TElHTTPTSPClient : public TElCustomTSPClient {
 public:
  TElHTTPTSPClient();
  ~TElHTTPTSPClient() override;
  TElHTTPTSPClient(const TElHTTPTSPClient&) = delete;
  TElHTTPTSPClient& operator=(const TElHTTPTSPClient&) = delete;

  // The authority's address: http:// or https:// without user or password. Checked when
  // a request is made, before any connection.
  void SetURL(const std::string& url) { FURL = url; }
  const std::string& URL() const { return FURL; }
  // The policy to ask for, dotted ("1.2.3.4"); empty (the default) leaves the choice to
  // the authority. A reply under another policy is refused.
  void SetPolicyOID(const std::string& oid) { FPolicyOID = oid; }
  const std::string& PolicyOID() const { return FPolicyOID; }
  // Asks the authority to put its certificate into the token (the default): without it
  // a verifier has to find the certificate elsewhere.
  void SetCertReq(bool certReq) { FCertReq = certReq; }
  bool CertReq() const { return FCertReq; }
  // Time to connect (default 10 s) and for the whole exchange (default 30 s).
  void SetConnectTimeout(std::chrono::milliseconds timeout) { FHttp.connectTimeout = timeout; }
  void SetTimeout(std::chrono::milliseconds timeout) { FHttp.timeout = timeout; }
  // Replies longer than this (default 1 MiB) are refused while they arrive.
  void SetMaxReplySize(int64_t bytes) { FHttp.maxSize = bytes; }
  // All the connection settings at once (timeouts, size cap, proxy, TLS anchors and the
  // server-certificate hook); the setters above change single fields of them.
  void SetHttpSettings(const THttpSettings& settings) { FHttp = settings; }
  const THttpSettings& HttpSettings() const { return FHttp; }

  // Certificates the authority's certificate must chain to: PEM with one or more
  // certificates, or one DER certificate. Errors: "Cannot read trust anchors from
  // <path>", "No certificate in <path>".
  void AddTrustAnchorsFromFile(const std::string& path);
  // The anchors as encoded certificates, in place of those given so far.
  void SetTrustAnchors(std::vector<std::string> anchorsDER) { FAnchors = std::move(anchorsDER); }
  // Whether the system's certificate bundle also holds anchors for the token's signer
  // (default true). TLS to an https:// authority is judged under the HTTP settings instead.
  void SetUseSystemTrust(bool use) { FUseSystemTrust = use; }

  // Asks for a token over digest (SHA-1, SHA-256, SHA-384 or SHA-512) with a fresh
  // 8-byte nonce, and returns it once the reply is granted, answers this request
  // (imprint, nonce, policy) and is signed by a certificate for time stamping that
  // chains to an anchor. Each failure has its own EElException text:
  //  "Hash algorithm %d is not supported", "Digest size does not match the hash algorithm",
  //  "Time-stamp URL must start with http:// or https://",
  //  "Time-stamp URL is not valid", "Time-stamp URL must not hold a user name or password",
  //  "Invalid time-stamp policy OID",
  //  the proxy errors of HttpFetch, "Time-stamp request failed: <transfer error>" (among them
  //  "the server certificate of <host> was refused"), an exception of the settings'
  //  onServerCertificate as it was raised,
  //  "Time-stamp reply is larger than <n> bytes",
  //  "Time-stamp authority answered HTTP <code>",
  //  "Time-stamp reply is not readable", "Time-stamp reply holds no token",
  //  "Time-stamp authority refused the request (status <n>: <text>)",
  //  "Time-stamp reply does not match the request (<reason>)",
  //  "Time-stamp reply signature is not valid: <reason>",
  //  "libcurl is not available: <reason>" (it is opened on the first request).
  std::string Timestamp(int32_t hashAlgorithm, std::string_view digest) override;
  // For the authority at URL(): the default before its first token, then its last
  // token's size and some room. Each address has its own, so that a change of authority
  // never reserves by another's tokens.
  int64_t EstimatedTokenSize() const override;

 private:
  std::string FURL;
  std::string FPolicyOID;
  bool FCertReq = true;
  THttpSettings FHttp = [] {
    THttpSettings settings;
    settings.maxSize = int64_t{1} << 20;  // a reply is one token: far less than a download
    return settings;
  }();
  std::vector<std::string> FAnchors;  // DER
  bool FUseSystemTrust = true;
  std::map<std::string, int64_t> FLastTokenSizes;  // by URL
};

// What a token says, for display and for the verifier's reports.
struct TTimestampInfo {
  int64_t genTime = 0;            // seconds since 1970-01-01 UTC
  int32_t hashAlgorithm = 0;      // algorithm:: identifier; algorithm::None for one we do not know
  std::string imprint;            // the digest the token covers
  std::string serialHex;          // upper-case hexadecimal
  std::string tsaCertificateDER;  // the signer's certificate when the token carries it
  std::string policyOID;          // dotted
};

// Reads a token (the DER ContentInfo of its SignedData). False, with info untouched,
// when it is not one.
bool ParseTimestampToken(std::string_view tokenDER, TTimestampInfo& info);

// Whether the token covers digest under hashAlgorithm and is signed by a certificate for
// time stamping (critical extended key usage timeStamping) that chains to one of
// anchorsDER at the present time. On false, error says why.
bool VerifyTimestampToken(std::string_view tokenDER, int32_t hashAlgorithm, std::string_view digest,
                          const std::vector<std::string>& anchorsDER, std::string& error);

// The certificates of a file, DER: every one of a PEM file, or one DER certificate.
// Errors: "Cannot read trust anchors from <path>", "No certificate in <path>".
std::vector<std::string> ReadCertificatesFile(const std::string& path);

// Fetches url over http or https through libcurl: GET when body is empty, else a POST of
// body with contentType. TLS verification stays on (see THttpSettings for what decides it);
// at most 3 redirects, to http or https only; no credentials (a URL holding any is refused).
// The chain validator's fetch function. Errors: "Download URL must start with http:// or
// https://", "Download URL is not valid", "Download URL must not hold a user name or
// password", "Proxy URL must start with http://, socks4://, socks4a://, socks5:// or
// socks5h://", "Proxy URL is not valid", "Proxy URL must not hold a user name or password",
// "Download from URL is larger than N bytes", "Download from URL failed: <reason>" (among
// the reasons: "the server certificate of <host> was refused" when the hook said no),
// "Download from URL answered HTTP <code>", and "libcurl is not available: <reason>".
std::string HttpFetch(const std::string& url, const std::string& body, const std::string& contentType,
                      const THttpSettings& settings = {});

// A fetch function for the chain validator that downloads with HttpFetch under settings.
TFetchFunction HttpFetchFunction(THttpSettings settings);

}  // namespace tessolde
