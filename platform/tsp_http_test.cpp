// The RFC 3161 client against a real authority on 127.0.0.1 (openssl ts behind a small
// HTTP front), with openssl's own verifier as the second opinion on the tokens.

#include "platform/tsp_http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "tests/support/test_http.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"
#include "tests/support/test_web.h"

namespace tessolde {
namespace {

using namespace std::chrono_literals;
using ::tessolde::testing::TempFile;
using ::tessolde::testing::ToHex;
using ::tessolde::testing::TTestTSA;
using ::tessolde::testing::TTSABehaviour;

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EElException& e) {
    return e.what();
  }
  return "(no error)";
}

std::string DERof(const std::string& pem) {
  TElX509Certificate cert;
  cert.LoadFromBuffer(pem);
  return cert.DER();
}

class TimestampClient : public ::testing::Test {
 protected:
  // One authority for the suite (and a second one under another root): making their
  // certificates and starting their servers is the slow part.
  static void SetUpTestSuite() {
    if (!::tessolde::testing::HaveProgram("openssl")) return;
    tsa = new TTestTSA();
    tsa->Start();
    other = new TTestTSA();
    other->Start();
  }
  static void TearDownTestSuite() {
    delete tsa;
    delete other;
    tsa = other = nullptr;
  }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    ASSERT_NE(tsa, nullptr);
    tsa->SetBehaviour(TTSABehaviour::Normal);
    other->SetBehaviour(TTSABehaviour::Normal);
  }

  // A client that trusts only the given root (the suite's authority's by default).
  static std::unique_ptr<TElHTTPTSPClient> Client(const std::string& rootPath = "") {
    auto client = std::make_unique<TElHTTPTSPClient>();
    client->SetURL(tsa->Url());
    client->AddTrustAnchorsFromFile(rootPath.empty() ? tsa->RootPath() : rootPath);
    client->SetUseSystemTrust(false);
    client->SetTimeout(10s);
    return client;
  }

  // openssl's verdict on token over digest, trusting root.
  static ::tessolde::testing::RunResult OpenSSLVerify(const std::string& token, const std::string& digest,
                                                      const std::string& rootPath) {
    TempFile file(".tst", token);
    return ::tessolde::testing::RunProgram(
        {"openssl", "ts", "-verify", "-digest", ToHex(digest), "-in", file.Path(), "-token_in", "-CAfile", rootPath},
        60);
  }

  static TTestTSA* tsa;
  static TTestTSA* other;
};

TTestTSA* TimestampClient::tsa = nullptr;
TTestTSA* TimestampClient::other = nullptr;

TEST_F(TimestampClient, TokenForEachHashVerifiesAndParses) {
  const std::string rootDER = DERof(tsa->RootPEM());
  const std::string tsaDER = DERof(tsa->CertPEM());
  const struct {
    int32_t algorithm;
    const char* content;
  } rows[] = {
      {algorithm::SHA1, "one"}, {algorithm::SHA256, "two"}, {algorithm::SHA384, "three"}, {algorithm::SHA512, "four"}};
  auto client = Client();
  EXPECT_EQ(client->EstimatedTokenSize(), 8192);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.algorithm);
    const std::string digest = Digest(row.algorithm, row.content);
    const int64_t before = std::time(nullptr);
    std::string token;
    ASSERT_NO_THROW(token = client->Timestamp(row.algorithm, digest)) << tsa->Log();
    const int64_t after = std::time(nullptr);
    EXPECT_EQ(client->EstimatedTokenSize(), static_cast<int64_t>(token.size()) + 512);

    std::string error;
    EXPECT_TRUE(VerifyTimestampToken(token, row.algorithm, digest, {rootDER}, error)) << error;
    const auto peer = OpenSSLVerify(token, digest, tsa->RootPath());
    EXPECT_EQ(peer.exitCode, 0) << peer.Describe();
    EXPECT_NE(peer.out.find("Verification: OK"), std::string::npos) << peer.out;

    TTimestampInfo info;
    ASSERT_TRUE(ParseTimestampToken(token, info));
    EXPECT_EQ(info.hashAlgorithm, row.algorithm);
    EXPECT_EQ(info.imprint, digest);
    // The authority states its accuracy as one second.
    EXPECT_GE(info.genTime, before - 1);
    EXPECT_LE(info.genTime, after + 1);
    EXPECT_EQ(info.policyOID, TTestTSA::kDefaultPolicy);
    EXPECT_EQ(info.tsaCertificateDER, tsaDER);
    EXPECT_FALSE(info.serialHex.empty());
    EXPECT_EQ(info.serialHex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << info.serialHex;
  }
}

TEST_F(TimestampClient, EachTokenHasItsOwnSerial) {
  auto client = Client();
  const std::string digest = Digest(algorithm::SHA256, "same content");
  TTimestampInfo first, second;
  ASSERT_TRUE(ParseTimestampToken(client->Timestamp(algorithm::SHA256, digest), first));
  ASSERT_TRUE(ParseTimestampToken(client->Timestamp(algorithm::SHA256, digest), second));
  EXPECT_NE(first.serialHex, second.serialHex);
}

TEST_F(TimestampClient, PolicyIsAskedForAndChecked) {
  const std::string digest = Digest(algorithm::SHA256, "policy");
  auto client = Client();
  client->SetPolicyOID(TTestTSA::kOtherPolicy);
  TTimestampInfo info;
  ASSERT_TRUE(ParseTimestampToken(client->Timestamp(algorithm::SHA256, digest), info));
  EXPECT_EQ(info.policyOID, TTestTSA::kOtherPolicy);

  client->SetPolicyOID("1.2.3.4.99");
  EXPECT_EQ(ErrorOf([&] { client->Timestamp(algorithm::SHA256, digest); }),
            "Time-stamp authority refused the request (status 2: Requested policy is not supported.; failure: "
            "unacceptedPolicy)");
  client->SetPolicyOID("policy one");
  EXPECT_EQ(ErrorOf([&] { client->Timestamp(algorithm::SHA256, digest); }), "Invalid time-stamp policy OID");
}

TEST_F(TimestampClient, MisbehavingAuthorityGivesItsOwnError) {
  const std::string digest = Digest(algorithm::SHA256, "misbehaviour");
  const struct {
    TTSABehaviour behaviour;
    std::string argument;
    std::string expected;  // the start of the message
  } rows[] = {
      {TTSABehaviour::OtherDigest, "", "Time-stamp reply does not match the request (message imprint mismatch)"},
      // The query before is the one of the row above: same digest, another nonce.
      {TTSABehaviour::Replay, "", "Time-stamp reply does not match the request (nonce mismatch)"},
      {TTSABehaviour::Reject, "",
       "Time-stamp authority refused the request (status 2: Message digest algorithm is not supported.; failure: "
       "badAlg)"},
      {TTSABehaviour::Garbage, "", "Time-stamp reply is not readable"},
      {TTSABehaviour::HTTPError, "", "Time-stamp authority answered HTTP 500"},
      {TTSABehaviour::Slow, "5", "Time-stamp request failed: Operation timed out"},
      {TTSABehaviour::Redirect, "file:///etc/hostname", "Time-stamp request failed: Protocol \"file\" not supported"},
      {TTSABehaviour::Redirect, tsa->Url(), "Time-stamp request failed: Maximum (3) redirects followed"},
  };
  auto client = Client();
  client->SetTimeout(1s);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.expected);
    tsa->SetBehaviour(row.behaviour, row.argument);
    const std::string error = ErrorOf([&] { client->Timestamp(algorithm::SHA256, digest); });
    EXPECT_EQ(error.substr(0, row.expected.size()), row.expected) << error;
  }
  // Nothing was handed out, so the estimate stays the default.
  EXPECT_EQ(client->EstimatedTokenSize(), 8192);
}

TEST_F(TimestampClient, RedirectToAnotherAuthorityIsFollowed) {
  tsa->SetBehaviour(TTSABehaviour::Redirect, other->Url());
  TempFile roots(".pem", tsa->RootPEM() + other->RootPEM());
  auto client = Client(roots.Path());
  const std::string digest = Digest(algorithm::SHA256, "redirected");
  TTimestampInfo info;
  ASSERT_TRUE(ParseTimestampToken(client->Timestamp(algorithm::SHA256, digest), info)) << other->Log();
  EXPECT_EQ(info.tsaCertificateDER, DERof(other->CertPEM()));
}

// Each address keeps its own estimate: after an authority with small tokens, another one
// starts from the default, and going back finds the first one's size again.
TEST_F(TimestampClient, EstimateFollowsTheAuthority) {
  TempFile roots(".pem", tsa->RootPEM() + other->RootPEM());
  auto client = Client(roots.Path());
  const std::string digest = Digest(algorithm::SHA256, "estimate");
  const auto small = static_cast<int64_t>(client->Timestamp(algorithm::SHA256, digest).size());
  EXPECT_EQ(client->EstimatedTokenSize(), small + 512);

  other->SetBehaviour(TTSABehaviour::Padded, "2");
  client->SetURL(other->Url());
  EXPECT_EQ(client->EstimatedTokenSize(), 8192);
  std::string large;
  ASSERT_NO_THROW(large = client->Timestamp(algorithm::SHA256, digest)) << other->Log();
  EXPECT_GT(static_cast<int64_t>(large.size()), small + 2048);
  EXPECT_EQ(client->EstimatedTokenSize(), static_cast<int64_t>(large.size()) + 512);

  client->SetURL(tsa->Url());
  EXPECT_EQ(client->EstimatedTokenSize(), small + 512);
}

TEST_F(TimestampClient, ReplyLargerThanTheCapIsRefused) {
  auto client = Client();
  client->SetMaxReplySize(100);
  EXPECT_EQ(ErrorOf([&] { client->Timestamp(algorithm::SHA256, Digest(algorithm::SHA256, "x")); }),
            "Time-stamp reply is larger than 100 bytes");
}

TEST_F(TimestampClient, BadRequestIsRefusedBeforeAnyConnection) {
  const std::string digest = Digest(algorithm::SHA256, "refused");
  const std::string hostPort = tsa->Url().substr(std::string("http://").size());
  const struct {
    std::string url;
    int32_t algorithm;
    std::string digest;
    std::string expected;
  } rows[] = {
      {"ftp://" + hostPort, algorithm::SHA256, digest, "Time-stamp URL must start with http:// or https://"},
      {"file:///etc/hostname", algorithm::SHA256, digest, "Time-stamp URL must start with http:// or https://"},
      {hostPort, algorithm::SHA256, digest, "Time-stamp URL must start with http:// or https://"},
      {"", algorithm::SHA256, digest, "Time-stamp URL must start with http:// or https://"},
      {"http://", algorithm::SHA256, digest, "Time-stamp URL is not valid"},
      {"http://user:secret@" + hostPort, algorithm::SHA256, digest,
       "Time-stamp URL must not hold a user name or password"},
      {"HTTP://user@" + hostPort, algorithm::SHA256, digest, "Time-stamp URL must not hold a user name or password"},
      {tsa->Url(), algorithm::MD5, Digest(algorithm::MD5, "x"), "Hash algorithm 28930 is not supported"},
      {tsa->Url(), algorithm::SHA256, Digest(algorithm::SHA1, "x"), "Digest size does not match the hash algorithm"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    auto client = Client();
    client->SetURL(row.url);
    const int before = tsa->RequestCount();
    EXPECT_EQ(ErrorOf([&] { client->Timestamp(row.algorithm, row.digest); }), row.expected);
    EXPECT_EQ(tsa->RequestCount(), before) << "the authority was asked";
  }
}

TEST_F(TimestampClient, UntrustedAuthorityIsRefused) {
  const std::string digest = Digest(algorithm::SHA256, "untrusted");
  auto client = Client(other->RootPath());
  const std::string error = ErrorOf([&] { client->Timestamp(algorithm::SHA256, digest); });
  EXPECT_EQ(error.rfind("Time-stamp reply signature is not valid: ", 0), 0u) << error;
  EXPECT_NE(error.find("unable to get local issuer certificate"), std::string::npos) << error;

  // The same token, fetched with the right anchor, fails openssl's check and ours under
  // the other root.
  const std::string token = Client()->Timestamp(algorithm::SHA256, digest);
  EXPECT_NE(OpenSSLVerify(token, digest, other->RootPath()).exitCode, 0);
  std::string verifyError;
  EXPECT_FALSE(VerifyTimestampToken(token, algorithm::SHA256, digest, {DERof(other->RootPEM())}, verifyError));
  EXPECT_NE(verifyError.find("unable to get local issuer certificate"), std::string::npos) << verifyError;
}

// The same time-stamp content signed by a certificate of the same root that is not for
// time stamping (its extended key usages are emailProtection and codeSigning).
TEST_F(TimestampClient, SignerWithoutTimeStampingUsageIsRefused) {
  ::tessolde::testing::TTestPKI pki;
  pki.MakeRoot("root", "Shared Root");
  pki.MakeSigner("signer", "root", "/CN=Not a TSA", "ec", "0x55");
  TTestTSA shared(pki.Path("root.pem"), pki.Path("root.key"));
  shared.Start();
  TElHTTPTSPClient client;
  client.SetURL(shared.Url());
  client.AddTrustAnchorsFromFile(pki.Path("root.pem"));
  client.SetUseSystemTrust(false);
  const std::string digest = Digest(algorithm::SHA256, "usage");
  const std::string token = client.Timestamp(algorithm::SHA256, digest);
  const std::vector<std::string> anchors = {pki.CertDER("root")};
  std::string error;
  ASSERT_TRUE(VerifyTimestampToken(token, algorithm::SHA256, digest, anchors, error)) << error;

  TempFile tokenFile(".tst", token), content(".der"), forged(".der");
  const auto run = [](const std::vector<std::string>& argv) {
    const auto r = ::tessolde::testing::RunProgram(argv, 60);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  };
  run({"openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", tokenFile.Path(), "-out", content.Path()});
  run({"openssl",
       "cms",
       "-sign",
       "-binary",
       "-nodetach",
       "-nosmimecap",
       "-econtent_type",
       "1.2.840.113549.1.9.16.1.4",
       "-md",
       "sha256",
       "-in",
       content.Path(),
       "-signer",
       pki.Path("signer.pem"),
       "-inkey",
       pki.Path("signer.key"),
       "-outform",
       "DER",
       "-out",
       forged.Path()});
  EXPECT_FALSE(VerifyTimestampToken(forged.Read(), algorithm::SHA256, digest, anchors, error));
  EXPECT_NE(error.find("unsuitable certificate purpose"), std::string::npos) << error;
}

TEST_F(TimestampClient, VerifyingATokenChecksWhatItCovers) {
  const std::string digest = Digest(algorithm::SHA256, "covered");
  const std::string token = Client()->Timestamp(algorithm::SHA256, digest);
  const std::vector<std::string> anchors = {DERof(tsa->RootPEM())};
  std::string flipped = digest;
  flipped[0] ^= 1;
  const struct {
    const char* what;
    std::string token;
    int32_t algorithm;
    std::string digest;
    std::string expected;  // empty: verifies
  } rows[] = {
      {"as made", token, algorithm::SHA256, digest, ""},
      {"another digest", token, algorithm::SHA256, flipped, "the token covers another digest"},
      {"another hash", token, algorithm::SHA384, Digest(algorithm::SHA384, "covered"),
       "the token covers another digest"},
      {"not a token", "not a token", algorithm::SHA256, digest, "not a time-stamp token"},
      {"truncated", token.substr(0, token.size() / 2), algorithm::SHA256, digest, "not a time-stamp token"},
      {"unsupported hash", token, algorithm::MD5, Digest(algorithm::MD5, "x"), "Hash algorithm 28930 is not supported"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::string error;
    EXPECT_EQ(VerifyTimestampToken(row.token, row.algorithm, row.digest, anchors, error), row.expected.empty());
    EXPECT_EQ(error, row.expected);
  }
  // A damaged signature: the last bytes of a token are its signature value.
  std::string damaged = token;
  damaged[damaged.size() - 5] ^= 0x10;
  std::string error;
  EXPECT_FALSE(VerifyTimestampToken(damaged, algorithm::SHA256, digest, anchors, error));
  EXPECT_FALSE(error.empty());

  TTimestampInfo info;
  info.serialHex = "untouched";
  EXPECT_FALSE(ParseTimestampToken("not a token", info));
  EXPECT_FALSE(ParseTimestampToken(token.substr(0, 40), info));
  EXPECT_EQ(info.serialHex, "untouched");
}

TEST_F(TimestampClient, TrustAnchorsLoadFromPemBundleOrDer) {
  const std::string digest = Digest(algorithm::SHA256, "anchors");
  TempFile bundle(".pem", "some text before\n" + other->RootPEM() + tsa->RootPEM());
  TempFile der(".der", DERof(tsa->RootPEM()));
  for (const std::string& path : {bundle.Path(), der.Path()}) {
    SCOPED_TRACE(path);
    EXPECT_NO_THROW(Client(path)->Timestamp(algorithm::SHA256, digest));
  }
  TempFile empty(".pem", "no certificate here\n");
  TElHTTPTSPClient client;
  EXPECT_EQ(ErrorOf([&] { client.AddTrustAnchorsFromFile(empty.Path()); }), "No certificate in " + empty.Path());
  EXPECT_EQ(ErrorOf([&] { client.AddTrustAnchorsFromFile("/nonexistent/roots.pem"); }),
            "Cannot read trust anchors from /nonexistent/roots.pem");
}

}  // namespace
}  // namespace tessolde

namespace tessolde {
namespace {

// Downloads for the chain validator: GET and POST, and each refusal and failure with its
// own text.
TEST(HttpFetch, DownloadsAndRefusals) {
  testing::TTestWeb web;
  const std::string crl(3000, '\x30');
  web.Put("root.crl", crl);
  EXPECT_EQ(HttpFetch(web.Url("root.crl"), "", ""), crl);
  EXPECT_EQ(HttpFetch(web.Url("root.crl"), "query", "application/ocsp-request"), crl);
  EXPECT_EQ(web.Requests("root.crl"), 2);

  testing::TSilentPort silent;
  const std::string hangs = silent.Url("x.crl");
  const std::string refused = testing::RefusedUrl("x.crl");
  THttpLimits quick;
  quick.timeout = 1s;
  struct TCase {
    std::string url;
    THttpLimits limits;
    std::string error;  // the start of the message
  };
  THttpLimits small;
  small.maxSize = 100;
  const auto through = [](const std::string& proxy) {
    THttpSettings settings;
    settings.proxy = proxy;
    return settings;
  };
  THttpSettings badAnchor;
  badAnchor.tlsAnchorsDER = {"not a certificate"};
  const TCase cases[] = {
      {web.Url("missing.crl"), {}, "Download from " + web.Url("missing.crl") + " answered HTTP 404"},
      {web.Url("root.crl"), small, "Download from " + web.Url("root.crl") + " is larger than 100 bytes"},
      {hangs, quick, "Download from " + hangs + " failed: "},
      {refused, {}, "Download from " + refused + " failed: "},
      {"ldap://127.0.0.1/cn=root", {}, "Download URL must start with http:// or https://"},
      {"file:///etc/passwd", {}, "Download URL must start with http:// or https://"},
      {"http://user:secret@127.0.0.1/x.crl", {}, "Download URL must not hold a user name or password"},
      {web.Url("root.crl"), through("https://127.0.0.1:1"),
       "Proxy URL must start with http://, socks4://, socks4a://, socks5:// or socks5h://"},
      {web.Url("root.crl"), through("127.0.0.1:1"), "Proxy URL must start with http://"},
      {web.Url("root.crl"), through("http://user:secret@127.0.0.1:1"),
       "Proxy URL must not hold a user name or password"},
      {web.Url("root.crl"), through(testing::RefusedUrl()), "Download from " + web.Url("root.crl") + " failed: "},
      {web.Url("root.crl"), badAnchor,
       "Download from " + web.Url("root.crl") + " failed: a TLS trust anchor is not a readable certificate"},
  };
  for (const auto& c : cases) {
    std::string message;
    try {
      HttpFetch(c.url, "", "", c.limits);
    } catch (const EElException& e) {
      message = e.what();
    }
    EXPECT_EQ(message.substr(0, c.error.size()), c.error) << c.url;
    EXPECT_EQ(message.find("secret"), std::string::npos);
  }
}

// A proxy in the settings carries the request; without one, the environment's proxy is not
// used either.
TEST(HttpFetch, ProxyComesFromTheSettingsOnly) {
  testing::TTestWeb web;
  web.Put("direct.crl", "direct");
  std::vector<std::string> proxied;
  testing::TTestHttp proxy([&](const testing::THttpRequest& request) {
    proxied.push_back(request.path);
    return testing::THttpReply{200, "application/pkix-crl", "through the proxy"};
  });
  const std::string nowhere = testing::RefusedUrl("far.crl");
  THttpSettings settings;
  settings.proxy = proxy.Url();
  EXPECT_EQ(HttpFetch(nowhere, "", "", settings), "through the proxy");
  EXPECT_EQ(proxied, std::vector<std::string>{nowhere});

  const char* saved = std::getenv("http_proxy");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("http_proxy", proxy.Url().c_str(), 1);
  std::string direct;
  EXPECT_NO_THROW(direct = HttpFetch(web.Url("direct.crl"), "", ""));
  if (previous)
    setenv("http_proxy", previous->c_str(), 1);
  else
    unsetenv("http_proxy");
  EXPECT_EQ(direct, "direct");
  EXPECT_EQ(proxied.size(), 1u);
}

// The server-certificate hook against a real TLS server: a leaf for 127.0.0.1 under an
// intermediate under a root that no system bundle holds.
class TlsServerCertificate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!::tessolde::testing::HaveProgram("openssl")) return;
    pki = new testing::TTestPKI();
    testing::TPKIIssue ec;
    ec.key = "ec";
    pki->MakeAuthority("root", "", "/CN=Loopback TLS Root", ec);
    pki->MakeAuthority("ca", "root", "/CN=Loopback TLS CA", ec);
    std::ofstream(pki->Path("server.ext"))
        << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
        << "subjectAltName=IP:127.0.0.1\n";
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
              pki->Path("server.key"), "-out", pki->Path("server.csr"), "-subj", "/CN=127.0.0.1"},
             {"openssl", "x509", "-req", "-in", pki->Path("server.csr"), "-CA", pki->Path("ca.pem"), "-CAkey",
              pki->Path("ca.key"), "-set_serial", "4242", "-days", "2", "-extfile", pki->Path("server.ext"), "-out",
              pki->Path("server.pem")},
         }) {
      const auto run = testing::RunProgram(argv, 60);
      if (run.exitCode != 0) throw std::runtime_error(run.Describe());
    }
    server = new testing::TTestHttps(pki->Path("server.pem"), pki->Path("server.key"), pki->Path("ca.pem"));
  }
  static void TearDownTestSuite() {
    delete server;
    delete pki;
    server = nullptr;
    pki = nullptr;
  }
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    ASSERT_NE(server, nullptr);
  }

  struct TSeen {
    int calls = 0;
    TTlsServerInfo info;
    bool verdict = false;
  };
  // Settings whose hook records what it is given and answers with answer.
  static THttpSettings Recording(TSeen& seen, bool answer) {
    THttpSettings settings;
    settings.timeout = 10s;
    settings.onServerCertificate = [&seen, answer](const TTlsServerInfo& info, bool verdict) {
      ++seen.calls;
      seen.info = info;
      seen.verdict = verdict;
      return answer;
    };
    return settings;
  }

  static testing::TTestPKI* pki;
  static testing::TTestHttps* server;
};

testing::TTestPKI* TlsServerCertificate::pki = nullptr;
testing::TTestHttps* TlsServerCertificate::server = nullptr;

TEST_F(TlsServerCertificate, VerdictAndAnswer) {
  const std::string rootDER = pki->CertDER("root");
  const std::string caDER = pki->CertDER("ca");
  const std::string leafDER = pki->CertDER("server");
  enum class THook { None, Accept, Refuse };
  const struct {
    const char* name;
    std::string host;
    std::vector<std::string> anchors;
    THook hook;
    bool verdict;         // what the hook is told
    std::string failure;  // after "failed: "; empty when the download succeeds
  } rows[] = {
      {"untrusted",
       "127.0.0.1",
       {},
       THook::None,
       false,
       "the server certificate of 127.0.0.1 is not trusted: unable to get local issuer certificate"},
      {"untrusted, accepted", "127.0.0.1", {}, THook::Accept, false, ""},
      {"trusted root", "127.0.0.1", {rootDER}, THook::None, true, ""},
      {"trusted root, accepted", "127.0.0.1", {rootDER}, THook::Accept, true, ""},
      {"trusted root, refused",
       "127.0.0.1",
       {rootDER},
       THook::Refuse,
       true,
       "the server certificate of 127.0.0.1 was refused"},
      {"pinned leaf", "127.0.0.1", {leafDER}, THook::Accept, true, ""},
      {"another name",
       "localhost",
       {rootDER},
       THook::None,
       false,
       "the server certificate of localhost is not trusted: hostname mismatch"},
      {"another name, accepted", "localhost", {rootDER}, THook::Accept, false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TSeen seen;
    THttpSettings settings = Recording(seen, row.hook == THook::Accept);
    if (row.hook == THook::None) settings.onServerCertificate = nullptr;
    settings.tlsAnchorsDER = row.anchors;
    const std::string url = server->Url(row.host) + "/";
    std::string page, error;
    try {
      page = HttpFetch(url, "", "", settings);
    } catch (const EElException& e) {
      error = e.what();
    }
    if (row.failure.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_NE(page.find("<HTML>"), std::string::npos) << page.substr(0, 200);
    } else {
      EXPECT_EQ(error, "Download from " + url + " failed: " + row.failure);
    }
    if (row.hook == THook::None) continue;
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.verdict, row.verdict);
    EXPECT_EQ(seen.info.host, row.host);
    EXPECT_EQ(seen.info.peerAddress, "127.0.0.1");
    EXPECT_EQ(seen.info.chainDER, (std::vector<std::string>{leafDER, caDER}));
    EXPECT_EQ(seen.info.verifyError.empty(), row.verdict) << seen.info.verifyError;
  }
}

TEST_F(TlsServerCertificate, HookThatThrowsEndsTheTransferWithItsError) {
  struct THookError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  THttpSettings settings;
  settings.onServerCertificate = [](const TTlsServerInfo&, bool) -> bool { throw THookError("asked the user: no"); };
  try {
    HttpFetch(server->Url() + "/", "", "", settings);
    ADD_FAILURE() << "the download went on";
  } catch (const THookError& e) {
    EXPECT_STREQ(e.what(), "asked the user: no");
  }
}

// The time-stamp client takes the same settings, and the hook judges the server a redirect
// leads to under that server's name.
TEST_F(TlsServerCertificate, TimestampClientUsesTheSettings) {
  testing::TTestTSA tsa;
  tsa.Start();
  tsa.SetBehaviour(testing::TTSABehaviour::Redirect, server->Url("localhost") + "/tsa");
  TElHTTPTSPClient client;
  client.SetURL(tsa.Url());
  TSeen seen;
  client.SetHttpSettings(Recording(seen, false));
  client.SetTimeout(5s);  // a single field changes, the hook stays
  EXPECT_EQ(ErrorOf([&] { client.Timestamp(algorithm::SHA256, Digest(algorithm::SHA256, "x")); }),
            "Time-stamp request failed: the server certificate of localhost was refused");
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.info.host, "localhost");
  EXPECT_FALSE(seen.verdict);
  EXPECT_EQ(client.HttpSettings().timeout, 5s);
}

}  // namespace
}  // namespace tessolde
