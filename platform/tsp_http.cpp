/*
 * Obtains RFC 3161 time-stamp tokens over HTTP, reads and verifies tokens already at hand, and
 * offers a general download on the same transfer code. A request goes from digest validation
 * through DER encoding and a POST to the decoding of the reply, where the status is read first,
 * then the token is matched to the request, and last its signature and chain are verified. The
 * size of an accepted token is kept per URL for the next estimate. OpenSSL's error queue is shared
 * by all calls on a thread, so it is emptied around parsing and verification.
 */
#include "platform/tsp_http.h"

// Types and constants only: libcurl itself is opened on first use (see TCurl).
#include <curl/curl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/curl_api.h"
#include "platform/errors.h"
#include "platform/openssl_digest.h"
#include "platform/openssl_ptr.h"

namespace tessolde {
namespace {

using namespace curlapi;

// A reply's status text comes from the authority: messages carry a bounded, printable
// form of it.
constexpr size_t kMaxStatusText = 200;
// Room beside a token for the signature that carries it.
constexpr int64_t kTokenSizeMargin = 512;

// Used both for requesting and for verifying, so the two accept the same four algorithms. The size
// is compared in raw bytes: a SHA-256 digest must have 32, and its 64-character hex form is
// refused.
const EVP_MD* TimestampDigest(int32_t hashAlgorithm, std::string_view digest) {
  const bool allowed = hashAlgorithm == algorithm::SHA1 || hashAlgorithm == algorithm::SHA256 ||
                       hashAlgorithm == algorithm::SHA384 || hashAlgorithm == algorithm::SHA512;
  // An algorithm off the list and a null from OpenSSLDigest end in the same error.
  const EVP_MD* md = allowed ? OpenSSLDigest(hashAlgorithm) : nullptr;
  if (!md) throw EElException("Hash algorithm " + std::to_string(hashAlgorithm) + " is not supported");
  if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md)))
    throw EElException("Digest size does not match the hash algorithm");
  return md;
}

// What OpenSSL's error queue says, oldest first; the queue is emptied.
std::string OpenSSLReason() {
  std::string out;
  const char* data = nullptr;
  int flags = 0;
  // Each call removes the entry it returns, and 0 means the queue is empty.
  while (const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    const char* reason = ERR_reason_error_string(e);
    std::string item = reason ? reason : "error " + std::to_string(ERR_GET_REASON(e));
    // The extra data is text only when its flag says so; without the flag it must not be read as a
    // string.
    if ((flags & ERR_TXT_STRING) && data && *data) item += " (" + std::string(data) + ")";
    out += (out.empty() ? "" : "; ") + item;
  }
  return out.empty() ? "unknown reason" : out;
}

// Control bytes and DEL become spaces, so the text cannot break a message into lines. Bytes from
// 0x80 up pass unchanged, which keeps UTF-8 text readable. The limit counts bytes, not characters.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, kMaxStatusText)) {
    const auto u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7F) ? ' ' : c;
  }
  return out;
}

// The URL is refused before libcurl sees it: only the web protocols, and no credentials
// that could end up in a message or a log.
void CheckURL(const std::string& url, const std::string& label = "Time-stamp URL") {
  const auto startsWith = [&](std::string_view prefix) {
    if (url.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://"))
    throw EElException(label + " must start with http:// or https://");
  // Reached only with an accepted scheme, so a wrong one is refused without needing libcurl.
  const TCurl& curl = Curl();
  const TURLPtr parsed(curl.url());
  if (!parsed) throw std::bad_alloc();
  if (curl.urlSet(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    throw EElException(label + " is not valid");
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* value = nullptr;
    const CURLUcode rc = curl.urlGet(parsed.get(), part, &value, 0);
    // Freed before the test, since raising would otherwise leak the text.
    curl.freeText(value);
    if (rc == CURLUE_OK) throw EElException(label + " must not hold a user name or password");
  }
}

// Builds a version 1 request. certReq asks the authority to put its signing certificate into the
// token, which is where SignatureVerifies finds it, as that function supplies no signer
// certificates of its own.
TTSRequestPtr MakeRequest(const EVP_MD* md, std::string_view digest, const std::string& policyOID, bool certReq) {
  TTSRequestPtr req(TS_REQ_new());
  const TTSImprintPtr imprint(TS_MSG_IMPRINT_new());
  const TAlgorPtr algo(X509_ALGOR_new());
  // Eight random bytes make a 64-bit nonce. The token must repeat it, which is how Timestamp tells
  // an answer to this request from an older token over the same digest.
  const std::string nonceBytes = RandomBytes(8);
  const TBigNumPtr nonceValue(BN_bin2bn(reinterpret_cast<const unsigned char*>(nonceBytes.data()),
                                        static_cast<int>(nonceBytes.size()), nullptr));
  // One test covers all the allocations; the smart pointers free those that succeeded.
  if (!req || !imprint || !algo || !nonceValue) throw std::bad_alloc();
  const TIntegerPtr nonce(BN_to_ASN1_INTEGER(nonceValue.get(), nullptr));
  // Parameters NULL, as most authorities write them back.
  if (!nonce || X509_ALGOR_set0(algo.get(), OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1)
    throw std::bad_alloc();
  // A copy that can be written to, because the setter takes a non-const pointer.
  std::string message(digest);
  // The setters copy what they are given.
  if (TS_MSG_IMPRINT_set_algo(imprint.get(), algo.get()) != 1 ||
      TS_MSG_IMPRINT_set_msg(imprint.get(), reinterpret_cast<unsigned char*>(message.data()),
                             static_cast<int>(message.size())) != 1 ||
      TS_REQ_set_version(req.get(), 1) != 1 || TS_REQ_set_msg_imprint(req.get(), imprint.get()) != 1 ||
      TS_REQ_set_nonce(req.get(), nonce.get()) != 1 || TS_REQ_set_cert_req(req.get(), certReq ? 1 : 0) != 1)
    throw std::bad_alloc();
  if (!policyOID.empty()) {
    const TObjectPtr policy(OBJ_txt2obj(policyOID.c_str(), 1));
    if (!policy) {
      // Left in the queue, this error would turn up in the text of a later OpenSSLReason.
      ERR_clear_error();
      throw EElException("Invalid time-stamp policy OID");
    }
    if (TS_REQ_set_policy_id(req.get(), policy.get()) != 1) throw std::bad_alloc();
  }
  return req;
}

// Because out starts as null, i2d_TS_REQ allocates the buffer itself; the bytes are copied to a
// string and the buffer goes back through OPENSSL_free.
std::string RequestDER(TS_REQ* req) {
  unsigned char* out = nullptr;
  const int size = i2d_TS_REQ(req, &out);
  if (size <= 0) throw EElException("Time-stamp request could not be encoded");
  std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  return der;
}

// Passed to AppendReply as its user pointer. tooLarge tells a transfer stopped for its size from
// one that broke, as libcurl reports only a write error for the first. body never grows beyond
// cap.
struct TReplyBuffer {
  std::string body;
  int64_t cap = 0;
  bool tooLarge = false;
};

size_t AppendReply(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<TReplyBuffer*>(user);
  const size_t n = size * count;
  // With a cap of 100 and 90 bytes held, 10 more fit and 11 do not. Subtracting from cap cannot
  // wrap, because body never exceeds it, whereas adding n to the size held could.
  if (n > static_cast<uint64_t>(reply->cap) - reply->body.size()) {
    reply->tooLarge = true;
    return 0;  // libcurl ends the transfer
  }
  reply->body.append(data, n);
  return n;
}

// The texts of a transfer's failures: the time-stamp client's, or a download's.
struct TTransferTexts {
  std::string tooLarge;  // followed by the cap and " bytes"
  std::string failed;    // followed by libcurl's reason
  std::string status;    // followed by the HTTP status code
};

// A proxy is refused before libcurl sees it, as URLs are. An https:// proxy is not taken:
// its own handshake would go through the server-certificate hook under the name of the
// server behind it.
void CheckProxy(const std::string& proxy) {
  // An empty setting is valid and means a direct connection.
  if (proxy.empty()) return;
  // Without a colon the whole string is taken as the scheme.
  std::string lower = proxy.substr(0, proxy.find(':'));
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool known =
      lower == "http" || lower == "socks4" || lower == "socks4a" || lower == "socks5" || lower == "socks5h";
  // A bare "http" has a known scheme, but the compare at position 4 finds no "://" and refuses it.
  // That position is at most the string's length, so compare stays in range.
  if (!known || proxy.compare(lower.size(), 3, "://") != 0)
    throw EElException("Proxy URL must start with http://, socks4://, socks4a://, socks5:// or socks5h://");
  const TCurl& curl = Curl();
  const TURLPtr parsed(curl.url());
  if (!parsed) throw std::bad_alloc();
  // The flag is needed because the URL parser may not count the socks schemes as protocols it
  // supports.
  if (curl.urlSet(parsed.get(), CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    throw EElException("Proxy URL is not valid");
  // As in CheckURL, CURLUE_OK means that the part is present.
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    char* value = nullptr;
    const CURLUcode rc = curl.urlGet(parsed.get(), part, &value, 0);
    curl.freeText(value);
    if (rc == CURLUE_OK) throw EElException("Proxy URL must not hold a user name or password");
  }
}

// GET when request is empty, else POST with the headers given.
std::string Transfer(const std::string& url, const std::string& request, const std::vector<std::string>& headerLines,
                     const THttpSettings& settings, const TTransferTexts& texts) {
  // The URL is not checked here: callers run CheckURL on it first. The proxy is checked here for
  // all of them.
  CheckProxy(settings.proxy);
  const TCurl& api = Curl();
  const TEasyPtr curl(api.easyInit());
  if (!curl) throw std::bad_alloc();
  // Set up before the transfer and consulted after it. Declared after curl, so it is destroyed
  // before the handle it was given.
  TTlsVerification tls(curl.get(), settings, texts.failed);
  TSListPtr headers;
  for (const std::string& h : headerLines) {
    // On failure the old list is left intact and still belongs to headers, which frees it when the
    // error is raised.
    curl_slist* more = api.slistAppend(headers.get(), h.c_str());
    if (!more) throw std::bad_alloc();
    // For a list that is not empty, more is the same pointer that headers holds. Without the
    // release, reset would free the very list it is about to keep.
    headers.release();
    headers.reset(more);
  }
  TReplyBuffer reply;
  // A negative limit counts as 0, since AppendReply casts the cap to unsigned and would read -1 as
  // a huge allowance.
  reply.cap = std::max<int64_t>(settings.maxSize, 0);
  // Zeroed, so that an empty string after the transfer means libcurl gave no details and
  // easyStrerror is used.
  char errorText[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  // Called through a pointer, the setter has no type-checking macro: each value is cast
  // to the exact type libcurl reads for its option (long, curl_off_t or a pointer).
  api.easySetopt(c, CURLOPT_URL, url.c_str());
  api.easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are limited as well, because CheckURL saw only the first URL and a reply could
  // otherwise lead to another protocol.
  api.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // Three redirects are followed; a fourth fails the transfer.
  api.easySetopt(c, CURLOPT_MAXREDIRS, 3L);
  // A redirected query stays a POST, whatever the status code.
  api.easySetopt(c, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
  // An empty proxy turns the environment's proxies off.
  api.easySetopt(c, CURLOPT_PROXY, settings.proxy.c_str());
  // Keeps credentials from a user's .netrc file out of the request.
  api.easySetopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  api.easySetopt(c, CURLOPT_VERBOSE, 0L);
  // Without this libcurl may use signals for name lookup timeouts, which is a hazard in a program
  // with threads.
  api.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easySetopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()));
  api.easySetopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  // Stops a reply whose announced length is over the limit before its body arrives; AppendReply
  // catches the replies that announce none.
  api.easySetopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings.maxSize));
  // libcurl keeps the pointer and makes no copy, so the list must live until easyPerform returns.
  api.easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (!request.empty()) {
    // The body is not copied either, so request must outlive the transfer. Its size is set
    // explicitly because DER can hold zero bytes, at which libcurl would otherwise stop.
    api.easySetopt(c, CURLOPT_POSTFIELDS, request.data());
    api.easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size()));
  }
  api.easySetopt(c, CURLOPT_WRITEFUNCTION, AppendReply);
  api.easySetopt(c, CURLOPT_WRITEDATA, &reply);
  api.easySetopt(c, CURLOPT_ERRORBUFFER, errorText);

  const CURLcode rc = api.easyPerform(c);
  // The order of these tests chooses the message: first whatever tls raises again, then the size
  // limit, then the reason tls holds, and libcurl's own text last. Testing rc first would report a
  // reply that is too large as a plain write error.
  tls.RethrowRaised();
  if (reply.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
    throw EElException(texts.tooLarge + std::to_string(settings.maxSize) + " bytes");
  if (rc != CURLE_OK && !tls.Failure().empty()) throw EElException(texts.failed + tls.Failure());
  if (rc != CURLE_OK) throw EElException(texts.failed + (errorText[0] ? errorText : api.easyStrerror(rc)));
  long code = 0;
  // After redirects this is the code of the last response. Only 200 is accepted, so even a 204
  // raises.
  api.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) throw EElException(texts.status + std::to_string(code));
  // A member of a local is not moved on return by itself; without std::move the body would be
  // copied.
  return std::move(reply.body);
}

// The empty "Expect:" removes the 100-continue header that libcurl adds to larger posts, which can
// cost a wait when a server does not answer it.
std::string Post(const std::string& url, const std::string& request, const THttpSettings& settings) {
  return Transfer(
      url, request, {"Content-Type: application/timestamp-query", "Accept: application/timestamp-reply", "Expect:"},
      settings,
      {"Time-stamp reply is larger than ", "Time-stamp request failed: ", "Time-stamp authority answered HTTP "});
}

// Joins the authority's lines and the names of its failure bits, for instance "unknown policy;
// failure: unacceptedPolicy". Both parts are optional in a reply, and the result is empty when
// neither is there.
std::string StatusText(const TS_STATUS_INFO* info) {
  // Bit positions of PKIFailureInfo. A set bit outside this table gets no name here, though
  // Timestamp still passes on bits up to 30 as a number.
  static constexpr struct {
    int bit;
    const char* name;
  } kFailures[] = {{0, "badAlg"},
                   {2, "badRequest"},
                   {5, "badDataFormat"},
                   {14, "timeNotAvailable"},
                   {15, "unacceptedPolicy"},
                   {16, "unacceptedExtension"},
                   {17, "addInfoNotAvailable"},
                   {25, "systemFailure"}};
  std::string text;
  if (const auto* lines = TS_STATUS_INFO_get0_text(info)) {
    for (int i = 0; i < sk_ASN1_UTF8STRING_num(lines); ++i) {
      const ASN1_UTF8STRING* line = sk_ASN1_UTF8STRING_value(lines, i);
      text += (text.empty() ? "" : "; ") + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(line)),
                                                       static_cast<size_t>(ASN1_STRING_length(line)));
    }
  }
  // Cleaned and cut before the names are added, so that a long text cannot push them out.
  text = Printable(text);
  if (const ASN1_BIT_STRING* failure = TS_STATUS_INFO_get0_failure_info(info)) {
    std::string names;
    for (const auto& f : kFailures)
      if (ASN1_BIT_STRING_get_bit(failure, f.bit)) names += (names.empty() ? "" : ", ") + std::string(f.name);
    if (!names.empty()) text += (text.empty() ? "" : "; ") + std::string("failure: ") + names;
  }
  return text;
}

// The token's own bytes inside a TimeStampResp (SEQUENCE { status, token }), so that the
// caller gets what the authority signed rather than a re-encoding. Empty when the reply
// is not laid out that way.
std::string_view TokenBytes(std::string_view reply) {
  if (reply.size() < 2 || static_cast<uint8_t>(reply[0]) != 0x30) return {};
  const auto first = static_cast<uint8_t>(reply[1]);
  // A first length byte up to 0x7F is the length itself and 0x80 marks the indefinite form, so the
  // header takes two bytes. From 0x81 the low bits count the length bytes that follow: 0x82 gives
  // 2 + 2 = 4.
  const size_t header = first <= 0x80 ? 2 : 2 + (first & 0x7F);
  if (header > reply.size()) return {};
  std::string_view rest = reply.substr(header);
  // The status is the first element; skipping it whole leaves rest at the token.
  const int64_t statusLength = BERObjectLength(rest);
  if (statusLength <= 0) return {};
  rest.remove_prefix(static_cast<size_t>(statusLength));
  const int64_t tokenLength = BERObjectLength(rest);
  if (tokenLength <= 0) return {};
  // Cut to the token's own length, which leaves out what may follow it, such as the end marker of
  // an indefinite-length SEQUENCE.
  return rest.substr(0, static_cast<size_t>(tokenLength));
}

// Used when TokenBytes comes back empty: encodes the parsed token again, with the buffer handled
// as in RequestDER.
std::string TokenDER(PKCS7* token) {
  unsigned char* out = nullptr;
  const int size = i2d_PKCS7(token, &out);
  if (size <= 0) throw EElException("Time-stamp reply is not readable");
  std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  return der;
}

TPKCS7Ptr ReadToken(std::string_view der) {
  // Checked before the cast to the long that d2i_PKCS7 takes. A null result, here or from the
  // parser, means no token; callers then clear the error queue.
  if (der.size() > static_cast<size_t>(std::numeric_limits<long>::max())) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return TPKCS7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

// The signature, the signer's certificate (time stamping only) and its chain to one of
// the anchors, at the present time.
bool SignatureVerifies(PKCS7* token, const std::vector<std::string>& anchorsDER, bool systemTrust, std::string& error) {
  // OpenSSLReason reports the whole queue, so older entries would be given as the cause of this
  // failure.
  ERR_clear_error();
  TStorePtr store(X509_STORE_new());
  if (!store) throw std::bad_alloc();
  for (const std::string& der : anchorsDER) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    // A single unreadable anchor fails the whole check instead of being passed over.
    const TX509Ptr anchor(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // The store takes its own reference.
    if (!anchor || X509_STORE_add_cert(store.get(), anchor.get()) != 1) {
      error = "a trust anchor is not a readable certificate";
      ERR_clear_error();
      return false;
    }
  }
  // Adds OpenSSL's default certificate locations to the given anchors. Without them and without
  // anchors the store is empty and no chain can be completed.
  if (systemTrust) X509_STORE_set_default_paths(store.get());
  const TTSVerifyCtxPtr ctx(TS_VERIFY_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // The digest is not among these checks: Timestamp compares it through a context made from its
  // request, and VerifyTimestampToken does so itself before calling.
  TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_SIGNER);
  // OpenSSL 3.0's context owns the store from here on and frees it with itself.
  TS_VERIFY_CTX_set_store(ctx.get(), store.release());
  if (TS_RESP_verify_token(ctx.get(), token) == 1) return true;
  error = OpenSSLReason();
  return false;
}

// Finds the identifier by trying each candidate's digest method. The list is wider than that of
// TimestampDigest, so a token over MD5 can be described although it cannot be requested. An
// algorithm not found gives None.
int32_t AlgorithmOfNid(int nid) {
  for (const int32_t a : {algorithm::SHA1, algorithm::SHA256, algorithm::SHA384, algorithm::SHA512, algorithm::MD5,
                          algorithm::RIPEMD160}) {
    const EVP_MD* md = OpenSSLDigest(a);
    if (md && EVP_MD_get_type(md) == nid) return a;
  }
  return algorithm::None;
}

std::string DottedOID(const ASN1_OBJECT* oid) {
  if (!oid) return {};
  const int length = OBJ_obj2txt(nullptr, 0, oid, 1);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  OBJ_obj2txt(text.data(), length + 1, oid, 1);
  text.resize(static_cast<size_t>(length));
  return text;
}

// Goes through a big number because a serial may be 20 bytes long, too many for an integer type.
// Digits come in pairs and in upper case, so 10 becomes 0A. A failed conversion gives an empty
// string.
std::string SerialHex(const ASN1_INTEGER* serial) {
  const TBigNumPtr value(ASN1_INTEGER_to_BN(serial, nullptr));
  if (!value) return {};
  char* hex = BN_bn2hex(value.get());
  if (!hex) return {};
  std::string out(hex);
  OPENSSL_free(hex);
  return out;
}

// Gives the signer's certificate only when the token has exactly one signer and carries its
// certificate; otherwise the result is empty. The signature itself is not checked.
std::string SignerDER(PKCS7* token) {
  STACK_OF(X509)* signers = PKCS7_get0_signers(token, nullptr, 0);
  std::string der;
  if (signers && sk_X509_num(signers) == 1) {
    unsigned char* out = nullptr;
    const int size = i2d_X509(sk_X509_value(signers, 0), &out);
    if (size > 0) der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
    OPENSSL_free(out);
  }
  sk_X509_free(signers);  // the certificates belong to the token
  // A token without its signer's certificate is an accepted case here, so the error it queues is
  // dropped.
  ERR_clear_error();
  return der;
}

}  // namespace

TElHTTPTSPClient::TElHTTPTSPClient() = default;
TElHTTPTSPClient::~TElHTTPTSPClient() = default;

// Accepts PEM text with one or more certificates, or a single DER certificate, and returns each as
// DER. The list is never empty: finding none raises.
std::vector<std::string> ReadCertificatesFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EElException("Cannot read trust anchors from " + path);
  const std::string data(std::istreambuf_iterator<char>(in), {});
  std::vector<std::string> found;
  // The marker may stand anywhere, so a PEM file can begin with explanatory text.
  if (data.find("-----BEGIN") != std::string::npos) {
    // OpenSSL's memory buffer takes an int length: a larger file would be read in part.
    if (data.size() > static_cast<size_t>(INT_MAX)) throw EElException("Trust anchor file too large: " + path);
    const TBIOPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    if (!bio) throw std::bad_alloc();
    while (const TX509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      unsigned char* out = nullptr;
      const int size = i2d_X509(cert.get(), &out);
      if (size > 0) found.emplace_back(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
      OPENSSL_free(out);
    }
  } else {
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    // d2i_X509 moves p past the certificate, so the distance from the start is its encoded length,
    // and bytes after it are not kept.
    if (TX509Ptr cert{d2i_X509(nullptr, &p, static_cast<long>(data.size()))})
      found.emplace_back(data.data(), static_cast<size_t>(reinterpret_cast<const char*>(p) - data.data()));
  }
  // Reading PEM up to its end queues an error even when every certificate was read.
  ERR_clear_error();
  if (found.empty()) throw EElException("No certificate in " + path);
  return found;
}

void TElHTTPTSPClient::AddTrustAnchorsFromFile(const std::string& path) {
  // Read in full before FAnchors is touched, so a file that raises adds nothing. Repeated calls
  // add to the anchors already there.
  const std::vector<std::string> found = ReadCertificatesFile(path);
  FAnchors.insert(FAnchors.end(), found.begin(), found.end());
}

// Bad input raises before anything is sent: first the digest, then the URL, then the policy OID in
// MakeRequest. The stored token size changes only when everything has succeeded.
std::string TElHTTPTSPClient::Timestamp(int32_t hashAlgorithm, std::string_view digest) {
  const EVP_MD* md = TimestampDigest(hashAlgorithm, digest);
  CheckURL(FURL);
  const TTSRequestPtr req = MakeRequest(md, digest, FPolicyOID, FCertReq);
  const std::string reply = Post(FURL, RequestDER(req.get()), FHttp);

  const auto* p = reinterpret_cast<const unsigned char*>(reply.data());
  const TTSResponsePtr resp(d2i_TS_RESP(nullptr, &p, static_cast<long>(reply.size())));
  if (!resp) {
    ERR_clear_error();
    throw EElException("Time-stamp reply is not readable");
  }
  // Read before the token, since a refusal normally carries none and would otherwise be reported
  // as a reply without a token.
  const TS_STATUS_INFO* status = TS_RESP_get_status_info(resp.get());
  const long granted = ASN1_INTEGER_get(TS_STATUS_INFO_get0_status(status));
  if (granted != 0 && granted != 1) {  // granted, grantedWithMods
    const std::string text = StatusText(status);
    // Bit n of the reply becomes 1 << n: unacceptedPolicy, bit 15, gives 32768. Ending at bit 30
    // keeps the shift out of the sign bit.
    int32_t failureInfo = 0;
    if (const ASN1_BIT_STRING* failure = TS_STATUS_INFO_get0_failure_info(status))
      for (int bit = 0; bit < 31; ++bit)
        if (ASN1_BIT_STRING_get_bit(failure, bit)) failureInfo |= int32_t{1} << bit;
    throw ETSPRefusedError("Time-stamp authority refused the request (status " + std::to_string(granted) +
                               (text.empty() ? "" : ": " + text) + ")",
                           static_cast<int32_t>(granted), failureInfo);
  }
  // Belongs to resp, so it is not freed here and must not be used after resp is gone.
  PKCS7* token = TS_RESP_get_token(resp.get());
  if (!token) throw EElException("Time-stamp reply holds no token");

  // That the reply answers this request is checked apart from its signature, so that
  // each failure says what it is.
  ERR_clear_error();
  // Takes the expected digest, nonce and policy from the request. The flags set next leave the
  // signature to SignatureVerifies and compare the policy only when one was asked for.
  const TTSVerifyCtxPtr match(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
  if (!match) throw std::bad_alloc();
  TS_VERIFY_CTX_set_flags(match.get(),
                          TS_VFY_VERSION | TS_VFY_IMPRINT | TS_VFY_NONCE | (FPolicyOID.empty() ? 0 : TS_VFY_POLICY));
  if (TS_RESP_verify_token(match.get(), token) != 1)
    throw EElException("Time-stamp reply does not match the request (" + OpenSSLReason() + ")");

  std::string error;
  if (!SignatureVerifies(token, FAnchors, FUseSystemTrust, error))
    throw EElException("Time-stamp reply signature is not valid: " + error);

  // A view into reply, hence the copy into der before returning.
  const std::string_view own = TokenBytes(reply);
  std::string der = own.empty() ? TokenDER(token) : std::string(own);
  FLastTokenSizes[FURL] = static_cast<int64_t>(der.size());
  return der;
}

int64_t TElHTTPTSPClient::EstimatedTokenSize() const {
  // The last token from the current URL plus the margin: after one of 6000 bytes the estimate is
  // 6512. Until a request to that URL has succeeded, the base class's figure applies.
  const auto last = FLastTokenSizes.find(FURL);
  return last != FLastTokenSizes.end() ? last->second + kTokenSizeMargin : TElCustomTSPClient::EstimatedTokenSize();
}

// Describes a token without verifying it, so the fields are only claims until VerifyTimestampToken
// accepts the same bytes. info is filled from a local at the end and stays untouched when the
// result is false.
bool ParseTimestampToken(std::string_view tokenDER, TTimestampInfo& info) {
  const TPKCS7Ptr token = ReadToken(tokenDER);
  // Also null for a readable PKCS7 structure that does not wrap time-stamp information.
  const TTSTInfoPtr tst(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  if (!tst) {
    ERR_clear_error();
    return false;
  }
  TTimestampInfo out;
  struct tm tm {};
  if (ASN1_TIME_to_tm(TS_TST_INFO_get_time(tst.get()), &tm) != 1) {
    ERR_clear_error();
    return false;
  }
  // The token's time is in UTC, hence timegm; mktime would shift it by the local zone. Fractions
  // of a second are dropped, as tm has no field for them.
  out.genTime = static_cast<int64_t>(timegm(&tm));
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
  const ASN1_OBJECT* algo = nullptr;
  X509_ALGOR_get0(&algo, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
  out.hashAlgorithm = AlgorithmOfNid(OBJ_obj2nid(algo));
  const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
  out.imprint.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(message)),
                     static_cast<size_t>(ASN1_STRING_length(message)));
  out.serialHex = SerialHex(TS_TST_INFO_get_serial(tst.get()));
  out.policyOID = DottedOID(TS_TST_INFO_get_policy_id(tst.get()));
  out.tsaCertificateDER = SignerDER(token.get());
  info = std::move(out);
  return true;
}

// Reports bad input through the result and error instead of raising. The digest's form, the
// token's structure and the digest it covers are checked before the costlier signature and chain.
// Trust comes from anchorsDER alone, as the system's store is switched off in the last call.
bool VerifyTimestampToken(std::string_view tokenDER, int32_t hashAlgorithm, std::string_view digest,
                          const std::vector<std::string>& anchorsDER, std::string& error) {
  error.clear();
  const EVP_MD* md = nullptr;
  try {
    md = TimestampDigest(hashAlgorithm, digest);
  } catch (const EElException& e) {
    error = e.what();
    return false;
  }
  const TPKCS7Ptr token = ReadToken(tokenDER);
  const TTSTInfoPtr tst(token ? PKCS7_to_TS_TST_INFO(token.get()) : nullptr);
  if (!tst) {
    ERR_clear_error();
    error = "not a time-stamp token";
    return false;
  }
  TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get());
  const ASN1_OBJECT* algo = nullptr;
  X509_ALGOR_get0(&algo, nullptr, nullptr, TS_MSG_IMPRINT_get_algo(imprint));
  const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
  const std::string_view covered(reinterpret_cast<const char*>(ASN1_STRING_get0_data(message)),
                                 static_cast<size_t>(ASN1_STRING_length(message)));
  // The algorithm is compared as well as the bytes, because length does not tell algorithms apart:
  // SHA-256 and SHA3-256 both give 32 bytes.
  if (OBJ_obj2nid(algo) != EVP_MD_get_type(md) || covered != digest) {
    error = "the token covers another digest";
    return false;
  }
  return SignatureVerifies(token.get(), anchorsDER, false, error);
}

// With an empty body this is a GET and contentType is ignored; otherwise the body is posted.
// CheckURL must come first, because the messages passed to Transfer quote the URL.
std::string HttpFetch(const std::string& url, const std::string& body, const std::string& contentType,
                      const THttpSettings& settings) {
  CheckURL(url, "Download URL");
  std::vector<std::string> headers{"Expect:"};
  if (!body.empty()) headers.push_back("Content-Type: " + contentType);
  return Transfer(url, body, headers, settings,
                  {"Download from " + url + " is larger than ",
                   "Download from " + url + " failed: ", "Download from " + url + " answered HTTP "});
}

TFetchFunction HttpFetchFunction(THttpSettings settings) {
  // The closure owns its settings, so the function can be kept and called after the caller's are
  // gone.
  return [settings = std::move(settings)](const std::string& url, const std::string& body,
                                          const std::string& contentType) {
    return HttpFetch(url, body, contentType, settings);
  };
}

}  // namespace tessolde
