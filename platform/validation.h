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
  // Certificates never relied on: a chain that holds one (the certificate itself, an issuer
  // or the anchor) is Invalid, "certificate <subject> is blocked". Encodings that do not
  // parse are passed over.
  std::vector<std::string> blockedCertificatesDER;
};

// Unknown: the chain is fine but a revocation status that was needed was not found.
enum class TChainValidity { Valid, Invalid, Unknown };

struct TValidationResult {
  TChainValidity validity = TChainValidity::Unknown;
  std::string reason;                         // why not Valid (English text)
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
