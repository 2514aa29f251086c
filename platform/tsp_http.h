#pragma once
// RFC 3161 time stamps over HTTP(S): a client that asks an authority for a token and
// checks the reply before handing it out, and the checks a verifier needs on a token
// found in a document. libcurl and OpenSSL stay in the source file.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tsp_client.h"

namespace tessolde {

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
  void SetConnectTimeout(std::chrono::milliseconds timeout) { FConnectTimeout = timeout; }
  void SetTimeout(std::chrono::milliseconds timeout) { FTimeout = timeout; }
  // Replies longer than this (default 1 MiB) are refused while they arrive.
  void SetMaxReplySize(int64_t bytes) { FMaxReplySize = bytes; }

  // Certificates the authority's certificate must chain to: PEM with one or more
  // certificates, or one DER certificate. Errors: "Cannot read trust anchors from
  // <path>", "No certificate in <path>".
  void AddTrustAnchorsFromFile(const std::string& path);
  // Whether the system's certificate bundle also holds anchors for the token's signer
  // (default true). TLS to an https:// authority always uses the system bundle.
  void SetUseSystemTrust(bool use) { FUseSystemTrust = use; }

  // Asks for a token over digest (SHA-1, SHA-256, SHA-384 or SHA-512) with a fresh
  // 8-byte nonce, and returns it once the reply is granted, answers this request
  // (imprint, nonce, policy) and is signed by a certificate for time stamping that
  // chains to an anchor. Each failure has its own EElException text:
  //  "Hash algorithm %d is not supported", "Digest size does not match the hash algorithm",
  //  "Time-stamp URL must start with http:// or https://",
  //  "Time-stamp URL is not valid", "Time-stamp URL must not hold a user name or password",
  //  "Invalid time-stamp policy OID",
  //  "Time-stamp request failed: <transfer error>",
  //  "Time-stamp reply is larger than <n> bytes",
  //  "Time-stamp authority answered HTTP <code>",
  //  "Time-stamp reply is not readable", "Time-stamp reply holds no token",
  //  "Time-stamp authority refused the request (status <n>: <text>)",
  //  "Time-stamp reply does not match the request (<reason>)",
  //  "Time-stamp reply signature is not valid: <reason>",
  //  "libcurl is not available: <reason>" (it is opened on the first request).
  std::string Timestamp(int32_t hashAlgorithm, std::string_view digest) override;
  // The default before the first token; then the last token's size and some room.
  int64_t EstimatedTokenSize() const override;

 private:
  std::string FURL;
  std::string FPolicyOID;
  bool FCertReq = true;
  std::chrono::milliseconds FConnectTimeout{10000};
  std::chrono::milliseconds FTimeout{30000};
  int64_t FMaxReplySize = 1 << 20;
  std::vector<std::string> FAnchors;  // DER
  bool FUseSystemTrust = true;
  int64_t FLastTokenSize = 0;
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

// Limits of a download: connect and total time, and the size of what comes back.
struct THttpLimits {
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds timeout{30000};
  int64_t maxSize = int64_t{16} << 20;
};

// Fetches url over http or https through libcurl: GET when body is empty, else a POST of
// body with contentType. TLS verification stays on; at most 3 redirects, to http or https
// only; no credentials (a URL holding any is refused). The chain validator's fetch
// function. Errors: "Download URL must start with http:// or https://", "Download URL is
// not valid", "Download URL must not hold a user name or password", "Download from URL is
// larger than N bytes", "Download from URL failed: <reason>", "Download from URL answered
// HTTP <code>", and "libcurl is not available: <reason>".
std::string HttpFetch(const std::string& url, const std::string& body, const std::string& contentType,
                      const THttpLimits& limits = {});

}  // namespace tessolde
