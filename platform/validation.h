#pragma once
// Certificate chain validation that collects the revocation data it relies on: the chain
// is built at a moment from trusted anchors and untrusted material, missing issuers,
// OCSP responses and CRLs are fetched through a function the caller gives, and everything
// actually used is reported, so that a signature can carry it for later validation.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/x509.h"

namespace tessolde {

// Fetches url (GET when body is empty, else POST with the content type) and returns the
// body; raises EElException on any failure. The validator never fetches otherwise.
using TFetchFunction =
    std::function<std::string(const std::string& url, const std::string& body, const std::string& contentType)>;

struct TValidationSettings {
  std::vector<std::string> trustAnchorsDER;  // trusted, in addition to the system bundle when useSystemTrust
  bool useSystemTrust = true;
  int64_t atTime = 0;    // seconds since 1970 UTC; 0 = now
  bool offline = false;  // no fetching: only what is known
  bool forceCompleteChain =
      false;  // revocation status of every certificate up to (not including) the anchor must be found
  bool checkRevocation = true;
  bool useOCSP = true, useCRL = true;  // OCSP first, then CRL
  bool ocspNonce = true;
  TFetchFunction fetch;  // empty: offline behaviour
  // Untrusted material known from the start, as AddKnownCertificates, AddKnownCRLs and
  // AddKnownOCSPResponses add it.
  std::vector<std::string> knownCertificatesDER, knownCRLsDER, knownOCSPResponsesDER;
  // Revocation data produced up to this many seconds after the validation moment still
  // counts (a CRL's thisUpdate, an OCSP response's thisUpdate).
  int64_t gracePeriod = 0;
  // Minor issues do not fail the chain, and each is logged: an authority certificate
  // (basicConstraints CA) whose key usage lacks keyCertSign, and revocation data out of
  // date (nextUpdate passed) by up to kMinorStaleness seconds.
  bool tolerateMinorIssues = false;
  // Certificates never relied on: a chain that holds one (the certificate itself, an issuer
  // or the anchor) is Invalid, "certificate <subject> is blocked". Encodings that do not
  // parse are passed over.
  std::vector<std::string> blockedCertificatesDER;
};

// Unknown: the chain is fine but a revocation status that was needed was not found.
enum class TChainValidity { Valid, Invalid, Unknown };

// How long past its nextUpdate revocation data may be used under tolerateMinorIssues.
constexpr int64_t kMinorStaleness = 24 * 60 * 60;

// Why a chain is not valid, as bits of TValidationResult::reasons.
namespace validityreason {
constexpr uint32_t BadData = 1u << 0;            // a certificate does not parse
constexpr uint32_t Revoked = 1u << 1;            // a certificate of the chain is revoked
constexpr uint32_t NotYetValid = 1u << 2;        // before a certificate's notBefore
constexpr uint32_t Expired = 1u << 3;            // after a certificate's notAfter
constexpr uint32_t InvalidSignature = 1u << 4;   // a certificate's signature does not verify
constexpr uint32_t UnknownCA = 1u << 5;          // no path to a trust anchor
constexpr uint32_t CAUnauthorized = 1u << 6;     // an issuer may not issue (no CA, path length)
constexpr uint32_t CRLNotVerified = 1u << 7;     // a CRL source answered with nothing usable
constexpr uint32_t OCSPNotVerified = 1u << 8;    // an OCSP source answered with nothing usable
constexpr uint32_t NoKeyUsage = 1u << 10;        // a key usage the chain needs is missing
constexpr uint32_t Blocked = 1u << 11;           // a certificate of the chain is blocked
constexpr uint32_t Failure = 1u << 12;           // any other failure
constexpr uint32_t WeakAlgorithm = 1u << 14;     // a key or digest too weak
constexpr uint32_t NoRevocationData = 1u << 19;  // a revocation status that was needed was not found
}  // namespace validityreason

struct TValidationResult {
  TChainValidity validity = TChainValidity::Unknown;
  std::string reason;    // why not Valid (English text)
  uint32_t reasons = 0;  // validityreason:: bits; 0 when Valid
  // Invalid only: the certificate (or the top of its chain) is self-signed and no anchor
  // trusts it.
  bool selfSigned = false;
  std::vector<std::string> chainDER;          // the certificate, its issuers..., the anchor
  std::vector<std::string> certificatesDER;   // every certificate used (chain incl. fetched intermediates, OCSP
                                              // responder certs)
  std::vector<std::string> crlsDER;           // CRLs used, as received (never re-encoded)
  std::vector<std::string> ocspResponsesDER;  // full DER OCSPResponse values used, as received
  std::vector<std::string> log;               // one line per step, readable
  // Unknown only: a source of the missing status was named or known and gave nothing
  // usable (a failed fetch, a response that does not check). False when there was
  // nothing to ask.
  bool revocationSourceFailed = false;
};

// Known material is kept across calls, and so is what was fetched: a URL is asked at
// most once per validator (once per request body for OCSP), and one that failed is not
// asked again.
class TElX509ChainValidator {
 public:
  explicit TElX509ChainValidator(TValidationSettings settings);
  ~TElX509ChainValidator();
  TElX509ChainValidator(const TElX509ChainValidator&) = delete;
  TElX509ChainValidator& operator=(const TElX509ChainValidator&) = delete;

  // Untrusted material: certificates (intermediates, never anchors), CRLs and OCSP
  // responses already known (from a document's /DSS, a CMS, the caller). Encodings that
  // do not parse are kept and skipped when used.
  void AddKnownCertificates(const std::vector<std::string>& der);
  void AddKnownCRLs(const std::vector<std::string>& der);
  void AddKnownOCSPResponses(const std::vector<std::string>& der);
  // Never raises for what certificates or fetched data hold; an empty certificate is a
  // programming error ("Certificate is empty").
  TValidationResult Validate(const TElX509Certificate& cert);

 private:
  struct TRun;
  struct TFetched {
    bool ok = false;
    std::string body;
  };
  // The body fetched from url, or nothing (logged in run) when it cannot be had.
  const std::string* Fetch(TRun& run, const std::string& url, const std::string& body, const std::string& contentType);

  TValidationSettings FSettings;
  std::vector<std::string> FKnownCertificates, FKnownCRLs, FKnownOCSPResponses;
  std::set<std::string> FKnownSet;  // every known encoding, for de-duplication
  std::vector<std::string> FFetchedCertificates;
  std::map<std::pair<std::string, std::string>, TFetched> FCache;  // (url, request body)
  std::set<std::string> FFailedUrls;
};

}  // namespace tessolde
