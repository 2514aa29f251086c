#pragma once
// libcurl for the transfers of this library (time stamps, downloads): the library opened
// on first use, and the verification of TLS servers that every transfer shares. Internal to
// platform/: libcurl's header goes no further.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "platform/tsp_http.h"

namespace tessolde::curlapi {

// libcurl and the dozens of libraries it pulls in (HTTP/2, SSH, LDAP, Kerberos, ...) cost
// every run of the program several milliseconds in the dynamic loader, yet only a
// time-stamp request or a download needs them: the library is opened on the first one,
// and stays.
// The members are named apart from libcurl's functions, which its header may turn into
// type-checking macros.
struct TCurl {
  decltype(&::curl_global_init) globalInit = nullptr;
  decltype(&::curl_free) freeText = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) urlCleanup = nullptr;
  decltype(&::curl_url_set) urlSet = nullptr;
  decltype(&::curl_url_get) urlGet = nullptr;
  decltype(&::curl_slist_append) slistAppend = nullptr;
  decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
  decltype(&::curl_easy_init) easyInit = nullptr;
  decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&::curl_easy_setopt) easySetopt = nullptr;
  decltype(&::curl_easy_perform) easyPerform = nullptr;
  decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&::curl_easy_strerror) easyStrerror = nullptr;
  // From the libssl libcurl brought in, when it is OpenSSL 3's: the hook that lets us see
  // and judge each server's certificate. Null when libcurl uses another TLS library.
  decltype(&::SSL_CTX_set_cert_verify_callback) sslSetCertVerifyCallback = nullptr;
  // The same library's calls that offer a client certificate and tell when one is asked for.
  decltype(&::SSL_CTX_use_certificate) sslUseCertificate = nullptr;
  decltype(&::SSL_CTX_use_PrivateKey) sslUsePrivateKey = nullptr;
  decltype(&::SSL_CTX_ctrl) sslCtxCtrl = nullptr;
  decltype(&::SSL_CTX_set_cert_cb) sslSetCertCb = nullptr;
  std::string error;  // why the library cannot be used; empty when it can
};

// libcurl's functions, loaded once per process from whichever thread asks first.
// EElException "libcurl is not available: <reason>" when it cannot be used.
const TCurl& Curl();

// Only a handle libcurl made is freed, so the library is loaded by then.
template <typename T, auto Member>
struct TCurlFree {
  void operator()(T* p) const { (Curl().*Member)(p); }
};
using TURLPtr = std::unique_ptr<CURLU, TCurlFree<CURLU, &TCurl::urlCleanup>>;
using TEasyPtr = std::unique_ptr<CURL, TCurlFree<CURL, &TCurl::easyCleanup>>;
using TSListPtr = std::unique_ptr<curl_slist, TCurlFree<curl_slist, &TCurl::slistFreeAll>>;

// The host part of url, brackets of an IPv6 address removed; empty when there is none.
std::string HostOf(const char* url);

// Server verification for one transfer: OpenSSL's chain and host-name check against the
// system bundle and the settings' anchors, then the settings' onServerCertificate, for each
// TLS connection the handle makes (an FTPS data channel too). libcurl's own verification of
// peer and host stays on behind it. The settings' client certificate is offered to a server
// that asks for one. Keep the object until the transfer is over.
class TTlsVerification {
 public:
  // failedText prefixes the errors raised here: an anchor that is no certificate, or TLS
  // settings that libcurl without OpenSSL 3 cannot honour.
  TTlsVerification(CURL* handle, const THttpSettings& settings, const std::string& failedText);
  ~TTlsVerification();
  TTlsVerification(const TTlsVerification&) = delete;
  TTlsVerification& operator=(const TTlsVerification&) = delete;

  // Raises again what the settings' callback raised during the transfer.
  void RethrowRaised() const;
  // Why the hook stopped a connection; empty when it did not.
  const std::string& Failure() const;

  struct TState;  // shared with libcurl's and OpenSSL's callbacks

 private:
  std::unique_ptr<TState> FState;
};

}  // namespace tessolde::curlapi
