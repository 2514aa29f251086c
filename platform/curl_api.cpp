#include "platform/curl_api.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <list>
#include <type_traits>
#include <vector>

#include "platform/errors.h"
#include "platform/openssl_ptr.h"

namespace tessolde::curlapi {
namespace {

TCurl OpenCurl() {
  TCurl api;
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = dlerror();
    api.error = why ? why : "libcurl.so.4 cannot be opened";
    return api;
  }
  const auto bind = [&](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (!function && api.error.empty()) api.error = std::string(name) + " is missing from libcurl.so.4";
  };
  bind(api.globalInit, "curl_global_init");
  bind(api.freeText, "curl_free");
  bind(api.url, "curl_url");
  bind(api.urlCleanup, "curl_url_cleanup");
  bind(api.urlSet, "curl_url_set");
  bind(api.urlGet, "curl_url_get");
  bind(api.slistAppend, "curl_slist_append");
  bind(api.slistFreeAll, "curl_slist_free_all");
  bind(api.easyInit, "curl_easy_init");
  bind(api.easyCleanup, "curl_easy_cleanup");
  bind(api.easySetopt, "curl_easy_setopt");
  bind(api.easyPerform, "curl_easy_perform");
  bind(api.easyGetinfo, "curl_easy_getinfo");
  bind(api.easyStrerror, "curl_easy_strerror");
  // The global set-up is not thread-safe: it runs here, under the guard of the static
  // that holds the result.
  if (api.error.empty() && api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) api.error = "its set-up failed";
  // Only a libssl that libcurl already loaded: the SSL_CTX it hands us must be that
  // library's, and our libcrypto must be the one beneath it.
  if (void* ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    api.sslSetCertVerifyCallback =
        reinterpret_cast<decltype(api.sslSetCertVerifyCallback)>(dlsym(ssl, "SSL_CTX_set_cert_verify_callback"));
    api.sslUseCertificate = reinterpret_cast<decltype(api.sslUseCertificate)>(dlsym(ssl, "SSL_CTX_use_certificate"));
    api.sslUsePrivateKey = reinterpret_cast<decltype(api.sslUsePrivateKey)>(dlsym(ssl, "SSL_CTX_use_PrivateKey"));
    api.sslCtxCtrl = reinterpret_cast<decltype(api.sslCtxCtrl)>(dlsym(ssl, "SSL_CTX_ctrl"));
    api.sslSetCertCb = reinterpret_cast<decltype(api.sslSetCertCb)>(dlsym(ssl, "SSL_CTX_set_cert_cb"));
  }
  // The handle is kept on failure too: functions of a half-usable library are never
  // called, and closing it could unload what its initialisers registered.
  return api;
}

}  // namespace

const TCurl& Curl() {
  static const TCurl api = OpenCurl();
  if (!api.error.empty()) throw EElException("libcurl is not available: " + api.error);
  return api;
}

std::string HostOf(const char* url) {
  const TCurl& curl = Curl();
  const TURLPtr parsed(curl.url());
  if (!parsed) throw std::bad_alloc();
  char* value = nullptr;
  std::string host;
  if (url && curl.urlSet(parsed.get(), CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl.urlGet(parsed.get(), CURLUPART_HOST, &value, 0) == CURLUE_OK && value)
    host = value;
  curl.freeText(value);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

namespace {
struct TTlsConnection;
}  // namespace

// What the server-certificate hook of one transfer shares between libcurl's callbacks and
// the code that reports the outcome.
struct TTlsVerification::TState {
  const THttpSettings* settings = nullptr;
  std::vector<TX509Ptr> anchors;
  // The client certificate offered, its key and its chain; null when none is.
  TX509Ptr clientCertificate;
  std::shared_ptr<EVP_PKEY> clientKey;
  std::vector<TX509Ptr> clientChain;
  std::list<TTlsConnection> connections;  // a list: each SSL_CTX keeps a pointer to its own
  std::exception_ptr raised;              // what the settings' callback (or the hook) raised
  std::string failure;                    // why the hook stopped a connection
};

namespace {

bool IsIPAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::string CertificateDER(X509* cert) {
  unsigned char* out = nullptr;
  const int size = i2d_X509(cert, &out);
  if (size <= 0) throw std::bad_alloc();
  std::string der(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  return der;
}

// A certificate from DER; null (the error queue cleared) when it does not read.
TX509Ptr ParseDER(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  TX509Ptr cert(der.size() <= static_cast<size_t>(std::numeric_limits<long>::max())
                    ? d2i_X509(nullptr, &p, static_cast<long>(der.size()))
                    : nullptr);
  if (!cert) ERR_clear_error();
  return cert;
}

struct TTlsConnection {
  TTlsVerification::TState* state = nullptr;
  std::string host, peerAddress;
};

// The certificates the server sent, leaf first (a client's untrusted list holds the leaf too).
std::vector<std::string> SentChain(X509_STORE_CTX* ctx) {
  std::vector<std::string> chain;
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  if (leaf) chain.push_back(CertificateDER(leaf));
  const STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(ctx);
  for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
    X509* cert = sk_X509_value(sent, i);
    if (i == 0 && leaf && X509_cmp(cert, leaf) == 0) continue;
    chain.push_back(CertificateDER(cert));
  }
  return chain;
}

// OpenSSL calls this in place of its own chain verification, once per handshake: it runs
// that verification with the host name added, then lets the settings' callback overrule
// the verdict. C++ exceptions must not cross OpenSSL and libcurl: they are kept and raised
// again once the transfer is over.
int VerifyServer(X509_STORE_CTX* ctx, void* arg) noexcept {
  auto& connection = *static_cast<TTlsConnection*>(arg);
  TTlsVerification::TState& state = *connection.state;
  try {
    TTlsServerInfo info{connection.host, connection.peerAddress, SentChain(ctx), {}};
    X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
    for (const TX509Ptr& anchor : state.anchors)
      if (X509_STORE_add_cert(store, anchor.get()) != 1) ERR_clear_error();  // already there
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const std::string& host = connection.host;
    const bool named =
        !host.empty() && (IsIPAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                                            : X509_VERIFY_PARAM_set1_host(param, host.data(), host.size()) == 1);
    const bool verdict = named && X509_verify_cert(ctx) == 1;
    if (!named)
      info.verifyError = "the host name cannot be checked";
    else if (!verdict)
      info.verifyError = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    ERR_clear_error();
    const auto& decide = state.settings->onServerCertificate;
    if (decide ? decide(info, verdict) : verdict) {
      X509_STORE_CTX_set_error(ctx, X509_V_OK);
      return 1;
    }
    state.failure = decide ? "the server certificate of " + host + " was refused"
                           : "the server certificate of " + host + " is not trusted: " + info.verifyError;
  } catch (...) {
    state.raised = std::current_exception();
  }
  X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

// OpenSSL's call when the server asks for a client certificate (whatever is offered was
// set on the context beforehand): the settings hear of the request.
int ClientCertificateRequested(SSL*, void* arg) noexcept {
  auto& state = *static_cast<TTlsVerification::TState*>(arg);
  try {
    if (state.settings->onClientCertificateRequested) state.settings->onClientCertificateRequested();
    return 1;
  } catch (...) {
    state.raised = std::current_exception();
    return 0;
  }
}

// libcurl's call for each TLS connection it sets up, before the handshake: the host comes
// from the URL being fetched (a redirect's target by then) and the peer from the socket.
CURLcode PrepareTls(CURL* handle, void* sslContext, void* user) noexcept {
  auto* state = static_cast<TTlsVerification::TState*>(user);
  try {
    const TCurl& api = Curl();
    char* url = nullptr;
    char* peer = nullptr;
    api.easyGetinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    api.easyGetinfo(handle, CURLINFO_PRIMARY_IP, &peer);
    TTlsConnection& connection = state->connections.emplace_back();
    connection.state = state;
    connection.host = HostOf(url);
    connection.peerAddress = peer ? peer : "";
    auto* context = static_cast<SSL_CTX*>(sslContext);
    api.sslSetCertVerifyCallback(context, VerifyServer, &connection);
    if (state->clientCertificate) {
      // Each add takes a reference of its own: the state keeps its copies.
      if (api.sslUseCertificate(context, state->clientCertificate.get()) != 1 ||
          api.sslUsePrivateKey(context, state->clientKey.get()) != 1)
        throw EElException("the TLS client certificate cannot be used");
      for (const TX509Ptr& cert : state->clientChain)
        if (api.sslCtxCtrl(context, SSL_CTRL_CHAIN_CERT, 1, cert.get()) != 1)
          throw EElException("the TLS client certificate's chain cannot be used");
      ERR_clear_error();
    }
    api.sslSetCertCb(context, ClientCertificateRequested, state);
    return CURLE_OK;
  } catch (...) {
    state->raised = std::current_exception();
    return CURLE_ABORTED_BY_CALLBACK;
  }
}

}  // namespace

TTlsVerification::TTlsVerification(CURL* handle, const THttpSettings& settings, const std::string& failedText)
    : FState(std::make_unique<TState>()) {
  const TCurl& api = Curl();
  FState->settings = &settings;
  for (const std::string& der : settings.tlsAnchorsDER) {
    TX509Ptr anchor = ParseDER(der);
    if (!anchor) throw EElException(failedText + "a TLS trust anchor is not a readable certificate");
    FState->anchors.push_back(std::move(anchor));
  }
  // Our verification replaces OpenSSL's inside the handshake; libcurl still insists on a
  // verified peer afterwards, so that a hook that was not installed cannot let a connection
  // through.
  if (settings.clientCertificate) {
    FState->clientKey = settings.clientCertificate->OpenSSLPrivateKey();
    if (!FState->clientKey) throw EElException(failedText + "the TLS client certificate has no private key of its own");
    FState->clientCertificate = ParseDER(settings.clientCertificate->DER());
    for (const std::string& der : settings.clientChainDER) FState->clientChain.push_back(ParseDER(der));
    if (!FState->clientCertificate ||
        std::find(FState->clientChain.begin(), FState->clientChain.end(), nullptr) != FState->clientChain.end())
      throw EElException(failedText + "a TLS client certificate is not readable");
  }
  const bool hooked = api.sslSetCertVerifyCallback && api.sslUseCertificate && api.sslUsePrivateKey && api.sslCtxCtrl &&
                      api.sslSetCertCb && api.easySetopt(handle, CURLOPT_SSL_CTX_FUNCTION, PrepareTls) == CURLE_OK &&
                      api.easySetopt(handle, CURLOPT_SSL_CTX_DATA, FState.get()) == CURLE_OK;
  if (!hooked && (settings.onServerCertificate || !FState->anchors.empty() || FState->clientCertificate))
    throw EElException(failedText + "TLS settings need libcurl built with OpenSSL 3");
  api.easySetopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // The callback may accept a server under another name: the host name is then part of the
  // verdict it gets, and libcurl's own check would overrule it.
  api.easySetopt(handle, CURLOPT_SSL_VERIFYHOST, settings.onServerCertificate ? 0L : 2L);
  // A resumed session skips the certificate, and the hook with it.
  api.easySetopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

TTlsVerification::~TTlsVerification() = default;

void TTlsVerification::RethrowRaised() const {
  if (FState->raised) std::rethrow_exception(FState->raised);
}

const std::string& TTlsVerification::Failure() const {
  return FState->failure;
}

}  // namespace tessolde::curlapi
