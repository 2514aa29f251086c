/*
 * Decides whether a certificate was valid at a given moment: it builds a chain to a trust anchor
 * with OpenSSL, then looks for the revocation status of each certificate below the anchor.
 * Validate keeps the moment, log and result of one call in a TRun, whose methods try OCSP and
 * CRLs. Known data is tried before Fetch is asked for more, and fetched replies, failed addresses
 * and fetched issuers stay in the validator for later calls. The checking functions return the
 * problem as text, where empty means usable. Memory failures are thrown; a bad certificate or
 * chain is reported in the result.
 */
#include "platform/validation.h"

#include <openssl/err.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <new>
#include <utility>

#include "platform/errors.h"
#include "platform/openssl_ptr.h"

namespace tessolde {
namespace {

// A responder's clock may run a little ahead of ours.
constexpr int64_t kOCSPClockTolerance = 5 * 60;
// Bounds the rounds of issuer retrieval: each round adds at least one certificate, and
// no real chain is longer.
constexpr int kMaxIssuerRounds = 8;

// OpenSSL's error queue must not leak into whoever asks next.
struct TErrorQueueGuard {
  // Runs on every way out of Validate, exceptions included, so parse attempts that were expected
  // to fail leave nothing behind.
  ~TErrorQueueGuard() { ERR_clear_error(); }
};

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Null when the bytes do not parse. d2i_X509 moves the pointer it is given past what it read, so
// it gets a local one.
TX509Ptr ParseCertificate(const std::string& der) {
  const unsigned char* p = Bytes(der);
  return TX509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// With a null out, i2d_X509 allocates the buffer itself, and it must go back through OPENSSL_free.
// A failure gives an empty string, which AppendOnce ignores.
std::string EncodeCertificate(X509* cert) {
  unsigned char* out = nullptr;
  const int n = i2d_X509(cert, &out);
  if (n <= 0) return {};
  std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

// Keeps the order of first use. The empty test lets UseOCSP pass signerDER unconditionally,
// although it is empty when the issuer signed the response itself.
void AppendOnce(std::vector<std::string>& list, const std::string& der) {
  if (!der.empty() && std::find(list.begin(), list.end(), der) == list.end()) list.push_back(der);
}

std::string NameText(const X509_NAME* name) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) throw std::bad_alloc();
  // Dropping ESC_MSB leaves letters outside ASCII readable as UTF-8: ñ stays as it is instead of
  // becoming \C3\B1.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // data points into the BIO's own memory, so the text is copied before BIO_free.
  const long n = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<size_t>(n > 0 ? n : 0));
  BIO_free(bio);
  return text;
}

std::string SubjectOf(X509* cert) {
  return NameText(X509_get_subject_name(cert));
}

// -1, 0, 1 as time compares with moment; -2 when time cannot be read.
int CompareTime(const ASN1_TIME* time, int64_t moment) {
  // ASN1_TIME_to_tm takes a null time as the current time, so null has to be caught first.
  if (!time) return -2;
  std::tm tm{};
  if (ASN1_TIME_to_tm(time, &tm) != 1) return -2;
  // timegm reads the fields as UTC, as certificate times are; mktime would shift them by the local
  // time zone.
  const int64_t t = static_cast<int64_t>(timegm(&tm));
  return t < moment ? -1 : (t > moment ? 1 : 0);
}

// An unreadable time gives 0, the epoch. A revocation date that cannot be read therefore counts as
// long past, and the certificate as revoked.
int64_t TimeValue(const ASN1_TIME* time) {
  std::tm tm{};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

std::string TimeText(int64_t t) {
  const time_t value = static_cast<time_t>(t);
  std::tm tm{};
  gmtime_r(&value, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return text;
}

bool IsFetchableUrl(const std::string& url) {
  std::string lower = url.substr(0, 8);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// A null list gives no URIs. The strings are built with their stated length because ASN.1 strings
// need not end at a zero byte.
std::vector<std::string> UrisOf(const GENERAL_NAMES* names) {
  std::vector<std::string> uris;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
    uris.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                      static_cast<size_t>(ASN1_STRING_length(uri)));
  }
  return uris;
}

// The URIs of the authority information access entries of one method (OCSP or caIssuers).
std::vector<std::string> AccessUris(X509* cert, int method) {
  std::vector<std::string> uris;
  // The decoded extension is a new object that this function must free. It is null when the
  // certificate has no such extension, in which case the loop does not run and the free does
  // nothing.
  auto* info = static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(cert, NID_info_access, nullptr, nullptr));
  for (int i = 0; info && i < sk_ACCESS_DESCRIPTION_num(info); ++i) {
    const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(info, i);
    if (OBJ_obj2nid(ad->method) != method || ad->location->type != GEN_URI) continue;
    const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
    uris.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                      static_cast<size_t>(ASN1_STRING_length(uri)));
  }
  AUTHORITY_INFO_ACCESS_free(info);
  return uris;
}

std::vector<std::string> DistributionPointUris(X509* cert) {
  std::vector<std::string> uris;
  auto* points =
      static_cast<STACK_OF(DIST_POINT)*>(X509_get_ext_d2i(cert, NID_crl_distribution_points, nullptr, nullptr));
  for (int i = 0; points && i < sk_DIST_POINT_num(points); ++i) {
    // A distpoint of type 0 is a full name, a list of general names that can hold addresses. The
    // other form is a name relative to the issuer's and has no address to fetch.
    const DIST_POINT* point = sk_DIST_POINT_value(points, i);
    // Partitioned lists (reasons) and lists from another issuer are not complete lists
    // for this certificate.
    if (!point->distpoint || point->distpoint->type != 0 || point->reasons || point->CRLissuer) continue;
    for (auto& uri : UrisOf(point->distpoint->name.fullname)) uris.push_back(std::move(uri));
  }
  // Frees the points along with the stack; the URIs were copied out as strings.
  sk_DIST_POINT_pop_free(points, DIST_POINT_free);
  return uris;
}

// Certificates from a caIssuers reply: one DER certificate, a certs-only PKCS#7, or PEM.
std::vector<std::string> CertificatesFromReply(const std::string& body) {
  std::vector<std::string> out;
  // The forms are tried from the strictest to the loosest: the two DER structures first, then a
  // scan for PEM blocks, which skips text it does not know.
  if (TX509Ptr cert = ParseCertificate(body)) {
    out.push_back(EncodeCertificate(cert.get()));
    return out;
  }
  const unsigned char* p = Bytes(body);
  if (PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(body.size()))) {
    if (PKCS7_type_is_signed(p7) && p7->d.sign) {
      // certs is borrowed from p7, so each certificate is encoded before PKCS7_free. A PKCS#7
      // without certificates returns an empty list, which Validate logs.
      STACK_OF(X509)* certs = p7->d.sign->cert;
      for (int i = 0; certs && i < sk_X509_num(certs); ++i) out.push_back(EncodeCertificate(sk_X509_value(certs, i)));
    }
    PKCS7_free(p7);
    return out;
  }
  // The length is an int here, and a negative one would make OpenSSL look for a terminating zero,
  // so it is capped at 1 << 30. The BIO reads body in place, which must therefore outlive it.
  BIO* bio = BIO_new_mem_buf(body.data(), static_cast<int>(std::min<size_t>(body.size(), 1 << 30)));
  if (!bio) throw std::bad_alloc();
  // The loop ends when no further block is found. That leaves an error in OpenSSL's queue, which
  // Validate's guard clears.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    out.push_back(EncodeCertificate(cert));
    X509_free(cert);
  }
  BIO_free(bio);
  return out;
}

// Reads DER only; for anything else CheckByCRL gets null.
TCRLPtr ParseCRL(const std::string& data) {
  const unsigned char* p = Bytes(data);
  if (X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(data.size()))) return TCRLPtr(crl);
  return nullptr;
}

// Codes without a name keep their number, so 7 becomes "reason 7".
std::string ReasonName(long code) {
  switch (code) {
    case 0:
      return "unspecified";
    case 1:
      return "key compromise";
    case 2:
      return "CA compromise";
    case 3:
      return "affiliation changed";
    case 4:
      return "superseded";
    case 5:
      return "cessation of operation";
    case 6:
      return "certificate hold";
    case 8:
      return "remove from CRL";
    case 9:
      return "privilege withdrawn";
    case 10:
      return "AA compromise";
    default:
      return "reason " + std::to_string(code);
  }
}

// Compares content, not pointers, so a copy made with X509_dup still matches its source.
bool SameCertificate(X509* a, X509* b) {
  return X509_cmp(a, b) == 0;
}

// The subject of the first certificate of chain that blocked lists; empty when none is.
std::string FirstBlocked(const std::vector<std::string>& chain, const std::vector<std::string>& blocked) {
  std::vector<TX509Ptr> listed;
  for (const auto& der : blocked)
    if (TX509Ptr cert = ParseCertificate(der)) listed.push_back(std::move(cert));
  if (listed.empty()) return {};
  // Goes up from the leaf, so when several certificates of the chain are listed, the one nearest
  // the leaf is named.
  for (const auto& der : chain) {
    const TX509Ptr cert = ParseCertificate(der);
    if (!cert) continue;
    for (const TX509Ptr& b : listed)
      if (SameCertificate(cert.get(), b.get())) return SubjectOf(cert.get());
  }
  return {};
}

}  // namespace

namespace {

// What one revocation source said about one certificate.
enum class TStatus { NotFound, Good, Revoked };
// The default, NotFound, is what an empty {} means as a return value: no source answered, so the
// next kind may be tried. A Good answer can carry a detail too, when the revocation came after the
// moment.
struct TStatusAnswer {
  TStatus status = TStatus::NotFound;
  std::string detail;  // the revocation reason and time
};

// Whether revocation data whose nextUpdate is next may still be used at moment: never
// when it has passed, unless the settings tolerate minor issues and it passed only
// lately (note then says so).
bool StaleBeyondTolerance(int64_t next, int64_t moment, const TValidationSettings& settings, std::string& note) {
  // Data whose nextUpdate equals the moment still counts as fresh. Past that, both the setting and
  // the kMinorStaleness limit must allow it.
  if (next >= moment) return false;
  if (!settings.tolerateMinorIssues || moment - next > kMinorStaleness) return true;
  note = "out of date since " + TimeText(next) + " (tolerated)";
  return false;
}

// Why a CRL cannot tell the status of cert at moment; empty when it can (note then says
// what was tolerated, if anything).
std::string CRLProblem(X509_CRL* crl, X509* cert, X509* issuer, int64_t moment, const TValidationSettings& settings,
                       std::string& note) {
  // CheckByCRL compares this exact text to pass quietly over known lists of other authorities, so
  // the two must change together.
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(cert)) != 0) return "issued by another authority";
  if (X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
    return "issuer name differs from the issuing certificate";
  // A certificate without the key usage extension is not restricted, so the missing bit counts
  // only when the extension is there.
  if ((X509_get_extension_flags(issuer) & EXFLAG_KUSAGE) && !(X509_get_key_usage(issuer) & KU_CRL_SIGN))
    return "issuer may not sign CRLs";
  // The key is borrowed from issuer and must not be freed.
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  if (!key || X509_CRL_verify(crl, key) != 1) return "signature does not verify with the issuer's key";
  // A delta list holds only the changes since a base list, so a certificate's absence from it
  // would not mean that it is good.
  if (X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0) return "a delta CRL";
  // With a grace period of 3600, a list issued 1800 seconds after the moment compares as 1 here
  // but as -1 against moment + 3600, so it is accepted; one issued 4000 seconds after is refused.
  const int thisUpdate = CompareTime(X509_CRL_get0_lastUpdate(crl), moment);
  if (thisUpdate == -2) return "thisUpdate unreadable";
  // Issued within the grace period after the moment, it still tells the status then.
  if (thisUpdate > 0 && CompareTime(X509_CRL_get0_lastUpdate(crl), moment + settings.gracePeriod) > 0)
    return "issued after the validation moment";
  // nextUpdate is optional in a CRL; without it there is no date to measure staleness by.
  if (const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl)) {
    const int nextUpdate = CompareTime(next, moment);
    if (nextUpdate == -2) return "nextUpdate unreadable";
    if (nextUpdate < 0 && StaleBeyondTolerance(TimeValue(next), moment, settings, note))
      return "stale (nextUpdate " + TimeText(TimeValue(next)) + ")";
  }
  return {};
}

// Call this only after CRLProblem returned empty: it reads the entries without testing who issued
// the list or when.
TStatusAnswer StatusInCRL(X509_CRL* crl, X509* cert, int64_t moment) {
  // On a match this points to the entry inside crl, so it is not freed here.
  X509_REVOKED* revoked = nullptr;
  const int found = X509_CRL_get0_by_cert(crl, &revoked, cert);
  // 2: listed as "remove from CRL", which means no longer on hold.
  if (found != 1 || !revoked) return {TStatus::Good, {}};
  const int64_t when = TimeValue(X509_REVOKED_get0_revocationDate(revoked));
  // Only a strictly later date is excused. With moment 1000, a revocation at 1500 leaves the
  // certificate good, and one at 1000 makes it revoked.
  if (when > moment) return {TStatus::Good, "revoked only after the validation moment, at " + TimeText(when)};
  // An entry without a reason extension keeps 0, which ReasonName gives as "unspecified".
  long code = 0;
  if (auto* reason =
          static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(revoked, NID_crl_reason, nullptr, nullptr))) {
    code = ASN1_ENUMERATED_get(reason);
    ASN1_ENUMERATED_free(reason);
  }
  return {TStatus::Revoked, ReasonName(code) + ", " + TimeText(when)};
}

// The single response of basic that is about cert (whatever hash its certID uses).
OCSP_SINGLERESP* FindSingle(OCSP_BASICRESP* basic, X509* cert, X509* issuer) {
  // A certID holds hashes of the issuer's name and key plus the serial number. The responder may
  // hash with another algorithm than the request did, so our own id is made anew with the
  // algorithm of each entry before comparing.
  for (int i = 0; i < OCSP_resp_count(basic); ++i) {
    OCSP_SINGLERESP* single = OCSP_resp_get0(basic, i);
    const OCSP_CERTID* id = OCSP_SINGLERESP_get0_id(single);
    ASN1_OBJECT* hashOid = nullptr;
    // The cast is needed because the OpenSSL getter takes a non-const pointer, though it only
    // reads the id.
    if (OCSP_id_get0_info(nullptr, &hashOid, nullptr, nullptr, const_cast<OCSP_CERTID*>(id)) != 1) continue;
    const EVP_MD* md = EVP_get_digestbyobj(hashOid);
    if (!md) continue;
    TOCSPCertIdPtr mine(OCSP_cert_to_id(md, cert, issuer));
    // The entry belongs to basic and is valid only as long as basic is.
    if (mine && OCSP_id_cmp(mine.get(), id) == 0) return single;
  }
  return nullptr;
}

// Why the responder that signed basic may not speak for issuer; empty when it may. The
// signer found is returned in signer (not owned).
std::string ResponderProblem(OCSP_BASICRESP* basic, X509* issuer, int64_t moment, X509** signer) {
  *signer = nullptr;
  // A responder that signs with the issuer's own key may leave that certificate out of the
  // response, so the issuer is offered as an extra place to look for the signer.
  TCertStackPtr extra(sk_X509_new_null());
  X509* issuerCopy = X509_dup(issuer);
  // A successful push hands the copy to the stack. After a failed one it is still ours, which is
  // why it is freed before the throw.
  if (!extra || !issuerCopy || !sk_X509_push(extra.get(), issuerCopy)) {
    X509_free(issuerCopy);
    throw std::bad_alloc();
  }
  if (OCSP_resp_get0_signer(basic, signer, extra.get()) != 1 || !*signer) return "signer certificate not found";
  // Two signers are accepted: the issuer itself, or a delegate that the issuer certified directly.
  // The tests inside are for the delegate.
  if (!SameCertificate(*signer, issuer)) {
    // X509_check_issued compares names and identifiers but no signature, so X509_verify must
    // follow: without it a certificate merely naming the issuer would pass.
    if (X509_check_issued(issuer, *signer) != X509_V_OK) return "signer is neither the issuer nor issued by it";
    EVP_PKEY* issuerKey = X509_get0_pubkey(issuer);
    if (!issuerKey || X509_verify(*signer, issuerKey) != 1) return "signer certificate not signed by the issuer";
    // Delegation has to be explicit. When the extension is absent OpenSSL reports every usage bit
    // as set, so its presence is tested first.
    if (!(X509_get_extension_flags(*signer) & EXFLAG_XKUSAGE) ||
        !(X509_get_extended_key_usage(*signer) & XKU_OCSP_SIGN))
      return "signer lacks the OCSP signing key usage";
    if (CompareTime(X509_get0_notBefore(*signer), moment) > 0 || CompareTime(X509_get0_notAfter(*signer), moment) < 0)
      return "signer certificate not valid at the validation moment";
  }
  // The signature alone: who may sign was decided above.
  TCertStackPtr certs(sk_X509_new_null());
  TStorePtr store(X509_STORE_new());
  X509* signerCopy = X509_dup(*signer);
  if (!certs || !store || !signerCopy || !sk_X509_push(certs.get(), signerCopy)) {
    X509_free(signerCopy);
    throw std::bad_alloc();
  }
  // NOVERIFY skips building a chain for the signer, which is why an empty store will do. NOINTERN
  // ignores the certificates inside the response, so the signature is checked against exactly the
  // signer accepted above.
  if (OCSP_basic_verify(basic, certs.get(), store.get(), OCSP_NOVERIFY | OCSP_NOINTERN) != 1)
    return "signature does not verify";
  // signer may point into extra, which goes now: hand back the one inside the response or
  // the caller's issuer instead.
  if (SameCertificate(*signer, issuer)) {
    *signer = issuer;
  } else {
    const STACK_OF(X509)* inside = OCSP_resp_get0_certs(basic);
    // extra held nothing but the issuer, so a delegate came from the response's own certificates,
    // and those live as long as basic does.
    X509* found = nullptr;
    for (int i = 0; inside && i < sk_X509_num(inside); ++i)
      if (SameCertificate(sk_X509_value(inside, i), *signer)) found = sk_X509_value(inside, i);
    *signer = found;
  }
  return {};
}

// The early returns of CheckOCSPResponse fill the fields by position, as {text, {}, {}, {}}, so a
// change in their order must be made there too.
struct TOCSPCheck {
  std::string problem;  // empty when the response can be used
  TStatusAnswer answer;
  std::string signerDER;  // the delegated responder's certificate, when one signed
  std::string note;       // a minor issue tolerated
};

// Checks a full OCSPResponse about cert; request is the one sent (for its nonce), or
// nullptr for a response that was already known.
TOCSPCheck CheckOCSPResponse(const std::string& der, X509* cert, X509* issuer, int64_t moment, OCSP_REQUEST* request,
                             const TValidationSettings& settings) {
  TOCSPCheck check;
  const unsigned char* p = Bytes(der);
  TOCSPResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &p, static_cast<long>(der.size())));
  if (!response) return {"not an OCSP response", {}, {}, {}};
  // The status is outside the signed part, and a responder that reports an error sends no basic
  // response with it.
  const int status = OCSP_response_status(response.get());
  if (status != OCSP_RESPONSE_STATUS_SUCCESSFUL)
    return {std::string("responder status ") + OCSP_response_status_str(status), {}, {}, {}};
  // get1 returns an object of our own. single and the times read below point into it, so it has to
  // last to the end of the function.
  TOCSPBasicPtr basic(OCSP_response_get1_basic(response.get()));
  if (!basic) return {"no basic response", {}, {}, {}};
  // Done before the signature check, so that a known response about another certificate is turned
  // away early, with a text that CheckByOCSP recognises and does not log.
  OCSP_SINGLERESP* single = FindSingle(basic.get(), cert, issuer);
  if (!single) return {"not about this certificate", {}, {}, {}};
  X509* signer = nullptr;
  if (std::string problem = ResponderProblem(basic.get(), issuer, moment, &signer); !problem.empty())
    return {problem, {}, {}, {}};
  // The issuer is already part of the chain; only a delegate's certificate has to be kept
  // separately.
  if (signer && signer != issuer) check.signerDER = EncodeCertificate(signer);
  if (request) {
    // 0 means that both sides have a nonce and they differ, -1 that only the request has one. An
    // equal pair gives 1 and passes.
    const int nonce = OCSP_check_nonce(request, basic.get());
    if (nonce == 0) return {"nonce does not match the request's", {}, {}, {}};
    if (nonce == -1) return {"nonce of the request not echoed", {}, {}, {}};
  }
  // -1 stands for no reason given and is turned into 0, "unspecified", before ReasonName sees it.
  int reason = -1;
  ASN1_GENERALIZEDTIME *revokedAt = nullptr, *thisUpdate = nullptr, *nextUpdate = nullptr;
  const int certStatus = OCSP_single_get0_status(single, &reason, &revokedAt, &thisUpdate, &nextUpdate);
  // With no grace period, the 300 seconds of clock tolerance accept a response dated 200 seconds
  // after the moment and refuse one dated 400 seconds after.
  const int thisCmp = CompareTime(thisUpdate, moment + kOCSPClockTolerance + settings.gracePeriod);
  if (thisCmp == -2) return {"thisUpdate unreadable", {}, {}, {}};
  if (thisCmp > 0) return {"produced after the validation moment", {}, {}, {}};
  if (nextUpdate) {
    const int nextCmp = CompareTime(nextUpdate, moment);
    if (nextCmp == -2) return {"nextUpdate unreadable", {}, {}, {}};
    if (nextCmp < 0 && StaleBeyondTolerance(TimeValue(nextUpdate), moment, settings, check.note))
      return {"stale (nextUpdate " + TimeText(TimeValue(nextUpdate)) + ")", {}, {}, {}};
  }
  switch (certStatus) {
    case V_OCSP_CERTSTATUS_GOOD:
      check.answer.status = TStatus::Good;
      break;
    case V_OCSP_CERTSTATUS_REVOKED: {
      const int64_t when = TimeValue(revokedAt);
      // The same rule as in StatusInCRL, so both sources give the same verdict for the same
      // revocation date.
      if (when > moment) {
        check.answer = {TStatus::Good, "revoked only after the validation moment, at " + TimeText(when)};
      } else {
        check.answer = {TStatus::Revoked, ReasonName(reason < 0 ? 0 : reason) + ", " + TimeText(when)};
      }
      break;
    }
    // An unknown status is returned as a problem and not as an answer, so that CheckByOCSP goes on
    // to the next address and Validate can still turn to CRLs.
    default:
      return {"responder does not know the certificate", {}, {}, {}};
  }
  return check;
}

// Under tolerateMinorIssues: an authority certificate (basicConstraints CA) whose key
// usage lacks keyCertSign is let pass and noted in the vector the context's app data
// points to; every other verdict stands. Called by OpenSSL: nothing may escape.
int TolerateMinorIssues(int ok, X509_STORE_CTX* ctx) noexcept {
  // OpenSSL also calls back for certificates that pass; those go through unchanged.
  if (ok) return ok;
  const int error = X509_STORE_CTX_get_error(ctx);
  X509* cert = X509_STORE_CTX_get_current_cert(ctx);
  // The missing usage can show up under either of these two codes. INVALID_CA has other causes as
  // well, so the flags are tested next.
  if (!cert || (error != X509_V_ERR_INVALID_CA && error != X509_V_ERR_KEYUSAGE_NO_CERTSIGN)) return ok;
  const uint32_t flags = X509_get_extension_flags(cert);
  // Lets pass only a certificate that is marked as an authority, has the key usage extension and
  // lacks keyCertSign in it. With one of these not so, the error has another cause and stands.
  if (!(flags & EXFLAG_CA) || !(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(cert) & KU_KEY_CERT_SIGN)) return ok;
  try {
    if (auto* notes = static_cast<std::vector<std::string>*>(X509_STORE_CTX_get_app_data(ctx)))
      notes->push_back("authority " + SubjectOf(cert) + " lacks the keyCertSign key usage (tolerated)");
  } catch (...) {
    // Returning 0 rejects the chain: a tolerated fault that could not be noted is not tolerated.
    return 0;
  }
  // Returning 1 lets the verification go on, but the error code would stay in the context without
  // this reset.
  X509_STORE_CTX_set_error(ctx, X509_V_OK);
  return 1;
}

// The validityreason:: bits of a failed chain verification.
uint32_t ChainReasons(int code) {
  using namespace validityreason;
  // Several OpenSSL codes share one bit. The two self-signed codes count as an unknown authority
  // here, and Validate tells them apart through result.selfSigned.
  switch (code) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return Expired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return NotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
      return UnknownCA;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return InvalidSignature;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_PURPOSE:
      return CAUnauthorized;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
      return NoKeyUsage;
    case X509_V_ERR_EE_KEY_TOO_SMALL:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_CA_MD_TOO_WEAK:
      return WeakAlgorithm;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return BadData;
    // Keeps the result from having no reason at all when the code is not listed.
    default:
      return Failure;
  }
}

}  // namespace

// The state of one Validate call.
struct TElX509ChainValidator::TRun {
  // Gives access to the settings, known data and Fetch of the validator, which must outlive the
  // run.
  TElX509ChainValidator& self;
  // Set once by Validate, so the chain and all revocation data are judged at the same time even if
  // fetching takes long.
  int64_t moment = 0;
  TValidationResult result;

  void Log(const std::string& line) { result.log.push_back(line); }
  TStatusAnswer CheckByOCSP(X509* cert, X509* issuer);
  TStatusAnswer CheckByCRL(X509* cert, X509* issuer);
  TStatusAnswer UseOCSP(const std::string& der, const TOCSPCheck& check, const std::string& source,
                        const std::string& name);
};

// Needs a check whose problem is empty: its status is then Good or Revoked, the two the log line
// tells apart. The response and a delegate's certificate go into the result, which thus holds the
// data the verdict rests on.
TStatusAnswer TElX509ChainValidator::TRun::UseOCSP(const std::string& der, const TOCSPCheck& check,
                                                   const std::string& source, const std::string& name) {
  Log("OCSP response from " + source + " used for " + name + ": " +
      (check.answer.status == TStatus::Revoked ? "revoked" : "good") +
      (check.answer.detail.empty() ? "" : " (" + check.answer.detail + ")") +
      (check.note.empty() ? "" : ", " + check.note));
  AppendOnce(result.ocspResponsesDER, der);
  AppendOnce(result.certificatesDER, check.signerDER);
  return check.answer;
}

// The first usable answer ends the search, whether good or revoked. NotFound comes back only when
// no known response and no address in the certificate gave one.
TStatusAnswer TElX509ChainValidator::TRun::CheckByOCSP(X509* cert, X509* issuer) {
  const std::string name = SubjectOf(cert);
  for (const auto& der : self.FKnownOCSPResponses) {
    // No request is passed because a known response belongs to an earlier exchange, so there is no
    // nonce to compare.
    const TOCSPCheck check = CheckOCSPResponse(der, cert, issuer, moment, nullptr, self.FSettings);
    if (check.problem.empty()) return UseOCSP(der, check, "the known responses", name);
    // Known responses are mostly about other certificates: only a real fault is worth a line.
    if (check.problem != "not about this certificate" && check.problem != "not an OCSP response")
      Log("known OCSP response for " + name + " not used: " + check.problem);
  }
  for (const auto& url : AccessUris(cert, NID_ad_OCSP)) {
    TOCSPRequestPtr request(OCSP_REQUEST_new());
    // A null digest selects SHA-1 for the id. FindSingle accepts an answer that uses another hash.
    OCSP_CERTID* id = OCSP_cert_to_id(nullptr, cert, issuer);
    if (!request || !id) {
      OCSP_CERTID_free(id);
      throw std::bad_alloc();
    }
    // On success the request owns id. Up to then it is ours, so both failure paths free it, and
    // nothing may free it afterwards.
    if (!OCSP_request_add0_id(request.get(), id)) {
      OCSP_CERTID_free(id);
      throw std::bad_alloc();
    }
    // A null value with length -1 makes OpenSSL generate a random nonce of its default length.
    if (self.FSettings.ocspNonce && OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1) throw std::bad_alloc();
    unsigned char* out = nullptr;
    const int n = i2d_OCSP_REQUEST(request.get(), &out);
    if (n <= 0) throw std::bad_alloc();
    const std::string body(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
    // The body is part of Fetch's cache key. A random nonce makes each request new, while without
    // one the same question gets the stored reply.
    const std::string* reply = self.Fetch(*this, url, body, "application/ocsp-request");
    if (!reply) continue;
    // Without a nonce in the request there is nothing to echo, so the nonce check is left out.
    const TOCSPCheck check = CheckOCSPResponse(*reply, cert, issuer, moment,
                                               self.FSettings.ocspNonce ? request.get() : nullptr, self.FSettings);
    if (check.problem.empty()) return UseOCSP(*reply, check, url, name);
    Log("OCSP response from " + url + " for " + name + " not used: " + check.problem);
  }
  return {};
}

TStatusAnswer TElX509ChainValidator::TRun::CheckByCRL(X509* cert, X509* issuer) {
  const std::string name = SubjectOf(cert);
  std::string note;
  // Shared by known and fetched lists. It reads note by reference, so note must describe the list
  // being used: each loop clears it before CRLProblem, or a remark on a rejected list would be
  // logged for the next one.
  const auto use = [&](const std::string& der, X509_CRL* crl, const std::string& source) {
    TStatusAnswer answer = StatusInCRL(crl, cert, moment);
    Log("CRL from " + source + " used for " + name + ": " + (answer.status == TStatus::Revoked ? "revoked" : "good") +
        (answer.detail.empty() ? "" : " (" + answer.detail + ")") + (note.empty() ? "" : ", " + note));
    AppendOnce(result.crlsDER, der);
    return answer;
  };
  for (const auto& der : self.FKnownCRLs) {
    TCRLPtr crl = ParseCRL(der);
    if (!crl) continue;
    note.clear();
    const std::string problem = CRLProblem(crl.get(), cert, issuer, moment, self.FSettings, note);
    if (problem.empty()) return use(der, crl.get(), "the known CRLs");
    if (problem != "issued by another authority") Log("known CRL for " + name + " not used: " + problem);
  }
  for (const auto& url : DistributionPointUris(cert)) {
    // The empty body makes the cache key depend on the address alone, so one download of a list
    // serves each certificate that points to it.
    const std::string* reply = self.Fetch(*this, url, {}, {});
    if (!reply) continue;
    TCRLPtr crl = ParseCRL(*reply);
    note.clear();
    // A reply that does not parse gets its own text here, which also keeps the null crl away from
    // CRLProblem.
    const std::string problem =
        crl ? CRLProblem(crl.get(), cert, issuer, moment, self.FSettings, note) : "not a DER CRL";
    if (problem.empty()) return use(*reply, crl.get(), url);
    Log("CRL from " + url + " for " + name + " not used: " + problem);
  }
  return {};
}

TElX509ChainValidator::TElX509ChainValidator(TValidationSettings settings) : FSettings(std::move(settings)) {
  // Reads FSettings, not settings, which has been moved from. Going through the Add methods drops
  // duplicates from these lists as well.
  AddKnownCertificates(FSettings.knownCertificatesDER);
  AddKnownCRLs(FSettings.knownCRLsDER);
  AddKnownOCSPResponses(FSettings.knownOCSPResponsesDER);
}
TElX509ChainValidator::~TElX509ChainValidator() = default;

// One set remembers all three kinds of known data. The letter in front keeps them apart, so the
// same bytes given as a certificate and as a CRL are stored in both lists.
void TElX509ChainValidator::AddKnownCertificates(const std::vector<std::string>& der) {
  for (const auto& d : der)
    if (FKnownSet.insert("C" + d).second) FKnownCertificates.push_back(d);
}

void TElX509ChainValidator::AddKnownCRLs(const std::vector<std::string>& der) {
  for (const auto& d : der)
    if (FKnownSet.insert("L" + d).second) FKnownCRLs.push_back(d);
}

void TElX509ChainValidator::AddKnownOCSPResponses(const std::vector<std::string>& der) {
  for (const auto& d : der)
    if (FKnownSet.insert("O" + d).second) FKnownOCSPResponses.push_back(d);
}

// Returns the reply as held in FCache, so callers must not free it, or null after logging why. An
// empty reply is still a reply and gives a non-null pointer.
const std::string* TElX509ChainValidator::Fetch(TRun& run, const std::string& url, const std::string& body,
                                                const std::string& contentType) {
  if (!IsFetchableUrl(url)) {
    run.Log("skipped " + url + ": only http and https addresses are fetched");
    return nullptr;
  }
  if (FSettings.offline || !FSettings.fetch) {
    run.Log("not fetched " + url + ": offline");
    return nullptr;
  }
  // Failures are remembered by address alone, unlike replies. A responder that is down is thus
  // tried once, not again for each certificate that names it.
  if (FFailedUrls.count(url)) {
    run.Log("not fetched " + url + ": it failed before");
    return nullptr;
  }
  const auto key = std::make_pair(url, body);
  if (const auto it = FCache.find(key); it != FCache.end()) return &it->second.body;
  try {
    TFetched fetched{true, FSettings.fetch(url, body, contentType)};
    run.Log("fetched " + url + " (" + std::to_string(fetched.body.size()) + " bytes)");
    return &FCache.emplace(key, std::move(fetched)).first->second.body;
  } catch (const std::bad_alloc&) {
    // Running out of memory is no fault of the address, so it is not marked as failed. This
    // handler has to come first, because bad_alloc is itself a std::exception.
    throw;
  } catch (const std::exception& e) {
    run.Log("fetch of " + url + " failed: " + e.what());
    FFailedUrls.insert(url);
    return nullptr;
  }
}

// Goes from chain to blocked list to revocation, and the first decisive failure returns. Only an
// empty certificate object and failures such as lack of memory throw; what is wrong with the
// certificate is told in the result.
TValidationResult TElX509ChainValidator::Validate(const TElX509Certificate& cert) {
  if (cert.Empty()) throw EElException("Certificate is empty");
  TErrorQueueGuard guard;
  TRun run{*this, 0, {}};
  // An atTime of 0 stands for the present.
  run.moment = FSettings.atTime != 0 ? FSettings.atTime : static_cast<int64_t>(std::time(nullptr));
  TValidationResult& result = run.result;
  TX509Ptr leaf = ParseCertificate(cert.DER());
  if (!leaf) {
    result.validity = TChainValidity::Invalid;
    result.reason = "certificate does not parse";
    result.reasons = validityreason::BadData;
    return result;
  }
  run.Log("validating " + SubjectOf(leaf.get()) + " at " + TimeText(run.moment));

  // ---- the chain
  TStorePtr store(X509_STORE_new());
  if (!store) throw std::bad_alloc();
  for (const auto& der : FSettings.trustAnchorsDER) {
    TX509Ptr anchor = ParseCertificate(der);
    if (!anchor) {
      run.Log("skipped a trust anchor that does not parse");
      continue;
    }
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) ERR_clear_error();  // a duplicate
  }
  // A failure here is only logged, as the anchors from the settings may be enough on their own.
  if (FSettings.useSystemTrust && X509_STORE_set_default_paths(store.get()) != 1) {
    run.Log("system trust store unavailable");
    ERR_clear_error();
  }
  // An anchor need not be a root: a trust list may name an intermediate authority.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);

  std::vector<std::string> chain, tolerated;
  std::string chainError;
  int chainCode = X509_V_OK;
  // Each round verifies from the start with all certificates gathered so far. A missing issuer is
  // fetched and the loop repeats; it ends on success, on another error, or when nothing new turns
  // up.
  for (int round = 0;; ++round) {
    TCertStackPtr untrusted(sk_X509_new_null());
    if (!untrusted) throw std::bad_alloc();
    // These certificates only help to build the path; trust comes from the store. Fetched issuers
    // stay in the validator, so a later call finds them without the network.
    for (const auto* list : {&FKnownCertificates, &FFetchedCertificates})
      for (const auto& der : *list)
        if (TX509Ptr c = ParseCertificate(der)) sk_X509_push(untrusted.get(), c.release());
    TStoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) throw std::bad_alloc();
    // No particular use, such as a TLS server, is demanded of the certificate.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
    // Makes OpenSSL judge validity periods at the chosen moment instead of the present.
    X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(run.moment));
    // Notes from an earlier round belong to a chain that was given up.
    tolerated.clear();
    if (FSettings.tolerateMinorIssues) {
      X509_STORE_CTX_set_app_data(ctx.get(), &tolerated);
      X509_STORE_CTX_set_verify_cb(ctx.get(), TolerateMinorIssues);
    }
    const bool ok = X509_verify_cert(ctx.get()) == 1;
    // Taken on failure too, because the blocked check below needs the part that was built. The
    // certificates are encoded since the context ends with the round.
    chain.clear();
    if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx.get()))
      for (int i = 0; i < sk_X509_num(built); ++i) chain.push_back(EncodeCertificate(sk_X509_value(built, i)));
    if (ok) {
      chainError.clear();
      break;
    }
    const int code = X509_STORE_CTX_get_error(ctx.get());
    chainCode = code;
    // chainError also serves as the failure flag after the loop, so it must not stay empty when
    // OpenSSL gives no code.
    chainError = code != X509_V_OK ? X509_verify_cert_error_string(code) : "certificate chain does not verify";
    // Only a missing issuer can be cured by fetching. Rounds 0 to 7 may fetch and round 8 only
    // verifies, which makes at most eight retrievals and nine verifications.
    if ((code != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY && code != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) ||
        round >= kMaxIssuerRounds)
      break;
    // The issuer of the last certificate found is missing: ask where that certificate says
    // its issuer is published.
    X509* orphan = X509_STORE_CTX_get_current_cert(ctx.get());
    if (!orphan) break;
    bool added = false;
    for (const auto& url : AccessUris(orphan, NID_ad_ca_issuers)) {
      const std::string* body = Fetch(run, url, {}, {});
      if (!body) continue;
      const auto certs = CertificatesFromReply(*body);
      if (certs.empty()) run.Log("no certificate in the reply of " + url);
      for (const auto& der : certs) {
        // A certificate already held does not count as progress; otherwise the same reply would
        // keep the loop going until the limit.
        if (std::find(FFetchedCertificates.begin(), FFetchedCertificates.end(), der) != FFetchedCertificates.end())
          continue;
        FFetchedCertificates.push_back(der);
        added = true;
      }
      // One address that brought something new is enough to try the chain again; the others are
      // alternatives.
      if (added) break;
    }
    // Nothing new was found, so another round would fail in the same way.
    if (!added) break;
  }
  result.chainDER = chain;
  // A blocked certificate outweighs whatever else is wrong with the chain, even one that
  // could not be built past the certificate itself.
  const std::string blocked =
      FirstBlocked(chain.empty() ? std::vector<std::string>{cert.DER()} : chain, FSettings.blockedCertificatesDER);
  if (!blocked.empty()) {
    result.validity = TChainValidity::Invalid;
    result.reason = "certificate " + blocked + " is blocked";
    result.reasons = validityreason::Blocked;
    run.Log(result.reason);
    return result;
  }
  if (!chainError.empty()) {
    result.validity = TChainValidity::Invalid;
    result.reason = "certificate chain: " + chainError;
    result.reasons = ChainReasons(chainCode);
    result.selfSigned =
        chainCode == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || chainCode == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
    run.Log("chain rejected: " + chainError);
    return result;
  }
  // Logged only now, for an accepted chain; the tolerated faults of a rejected one do not matter.
  for (const std::string& note : tolerated) run.Log(note);
  for (const auto& der : chain) AppendOnce(result.certificatesDER, der);
  run.Log("chain of " + std::to_string(chain.size()) + " certificates up to a trust anchor");
  if (!FSettings.checkRevocation) {
    result.validity = TChainValidity::Valid;
    run.Log("revocation not checked");
    return result;
  }

  // ---- revocation of every certificate but the anchor
  std::vector<TX509Ptr> parsed;
  for (const auto& der : chain) parsed.push_back(ParseCertificate(der));
  std::string missing, whyMissing;
  bool missingHadSource = false;
  // Each certificate is followed by its issuer, so the last one, the anchor, has none to ask
  // about. A chain of leaf, intermediate and root gives rounds for 0 and 1; a leaf that is itself
  // an anchor gives none and is valid.
  for (size_t i = 0; i + 1 < parsed.size(); ++i) {
    X509* subject = parsed[i].get();
    X509* issuer = parsed[i + 1].get();
    const std::string name = SubjectOf(subject);
    // Marks where this certificate's log lines begin, so that the reason built below quotes no
    // lines about another one.
    const size_t logFrom = result.log.size();
    TStatusAnswer answer;
    if (FSettings.useOCSP) answer = run.CheckByOCSP(subject, issuer);
    // CRLs are asked only when OCSP gave no answer; a good answer from OCSP is final.
    if (answer.status == TStatus::NotFound && FSettings.useCRL) answer = run.CheckByCRL(subject, issuer);
    // Returns even if a certificate lower in the chain had no status: a proven revocation
    // outweighs an unknown one.
    if (answer.status == TStatus::Revoked) {
      result.validity = TChainValidity::Invalid;
      result.reason = "certificate revoked: " + name + " (" + answer.detail + ")";
      result.reasons = validityreason::Revoked;
      run.Log(result.reason);
      return result;
    }
    if (answer.status == TStatus::NotFound) {
      run.Log("revocation status of " + name + " not found");
      // A missing status counts for the leaf, and for higher certificates only under
      // forceCompleteChain. The first one found is reported.
      if ((i == 0 || FSettings.forceCompleteChain) && missing.empty()) {
        missing = name;
        // A source the certificate names gave no answer: that is a failure, whatever the
        // log lines below say of it.
        missingHadSource = (FSettings.useOCSP && !AccessUris(subject, NID_ad_OCSP).empty()) ||
                           (FSettings.useCRL && !DistributionPointUris(subject).empty());
        // What each source gave instead, so that the reason says why.
        for (size_t k = logFrom; k + 1 < result.log.size(); ++k) {
          // The last log line, the "not found" just written, is left out by the loop's bound. The
          // lines are picked by the wording that Fetch, CheckByOCSP and CheckByCRL give them, so a
          // change of those texts has to be made here too.
          const std::string& line = result.log[k];
          if (line.find(" not used: ") == std::string::npos && line.rfind("fetch of ", 0) != 0 &&
              line.rfind("not fetched ", 0) != 0 && line.rfind("skipped ", 0) != 0)
            continue;
          whyMissing += (whyMissing.empty() ? "" : "; ") + line;
        }
      }
    }
  }
  // Reached only when nothing was revoked. A missing status makes the result Unknown and not
  // Invalid, since nothing speaks against the certificate.
  if (!missing.empty()) {
    result.validity = TChainValidity::Unknown;
    result.revocationSourceFailed = missingHadSource || !whyMissing.empty();
    result.reasons = validityreason::NoRevocationData;
    result.reason =
        "revocation status of " + missing + " not found" + (whyMissing.empty() ? "" : " (" + whyMissing + ")");
  } else {
    result.validity = TChainValidity::Valid;
  }
  return result;
}

}  // namespace tessolde
