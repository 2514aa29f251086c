// The chain validator against a PKI that openssl makes at test time, a loopback OCSP
// responder over "openssl ocsp" and a loopback file server for issuer certificates, CRLs
// and canned replies; openssl judges the CRLs and OCSP responses the validator used.

#include "platform/validation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/x509.h"
#include "tests/support/test_ocsp.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_web.h"

namespace tessolde {
namespace {

using ::tessolde::testing::LoopbackFetch;
using ::tessolde::testing::RefusedUrl;
using ::tessolde::testing::RunProgram;
using ::tessolde::testing::TempFile;
using ::tessolde::testing::TPKIIssue;
using ::tessolde::testing::TSilentPort;
using ::tessolde::testing::TTestOCSP;
using ::tessolde::testing::TTestPKI;
using ::tessolde::testing::TTestWeb;

// Every certificate lives from 2019 to 2045, so that earlier moments can be validated.
constexpr const char* kFrom = "20190101000000Z";
constexpr const char* kTo = "20450101000000Z";
// Midnight UTC at the start of that day. It lies inside the 2019 to 2045 life of the authorities
// and inside the 2020 to 2021 life of the signer in the expiry test, so the whole chain is in date
// at this moment.
constexpr int64_t k2020 = 1590969600;  // 2020-06-01

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Ends each entry with a newline, so a searched text without a newline can only match inside one
// entry, never across two.
std::string Joined(const std::vector<std::string>& log) {
  std::string text;
  for (const auto& line : log) text += line + "\n";
  return text;
}

bool LogHas(const TValidationResult& r, const std::string& text) {
  return Joined(r.log).find(text) != std::string::npos;
}

// Used in failure messages. A value outside the three enumerators falls past the switch to "?", so
// the message still prints.
const char* Name(TChainValidity v) {
  switch (v) {
    case TChainValidity::Valid:
      return "Valid";
    case TChainValidity::Invalid:
      return "Invalid";
    case TChainValidity::Unknown:
      return "Unknown";
  }
  return "?";
}

// Holds a three-level chain, root to inter to signer, with the two loopback servers that its
// certificates point at. GoogleTest builds a new fixture for each test, so revocations, served
// files and request counts do not carry over between tests. Within one test they do, which matters
// in the loops that issue "signer" again.
class ChainValidator : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    // The order is fixed by what each step needs: the responder reads the index of the PKI, and
    // the intermediate has the addresses of both servers written into it, so they must exist
    // before it is issued.
    pki = std::make_unique<TTestPKI>();
    ocsp = std::make_unique<TTestOCSP>(pki->IndexPath());
    web = std::make_unique<TTestWeb>();
    pki->MakeAuthority("root", "", "/CN=Validation Test Root", Issue(""));
    pki->MakeAuthority("inter", "root", "/CN=Validation Test CA",
                       Issue(ocsp->Url(), web->Url("root.der"), web->Url("root.crl")));
    // Both authorities are registered because each answers for what it issued: root for the status
    // of inter, inter for the status of signer.
    ocsp->AddAuthority(pki->Path("root.pem"), pki->Path("root.key"));
    ocsp->AddAuthority(pki->Path("inter.pem"), pki->Path("inter.key"));
    // Only the intermediate's certificate is served from the start. root.crl and inter.crl are
    // named in certificates but not put on the server here, so a test that wants a CRL to be
    // fetched has to put it there first.
    web->Put("inter.der", pki->CertDER("inter"));
    rootDER = pki->CertDER("root");
  }

  // Mind the argument order: status responder, issuer certificate, CRL, then the validity period.
  // Leaving out the last two gives the long default life.
  static TPKIIssue Issue(const std::string& ocspUrl, const std::string& caIssuers = "", const std::string& crl = "",
                         const std::string& from = kFrom, const std::string& to = kTo) {
    TPKIIssue issue;
    issue.key = "ec";
    issue.notBefore = from;
    issue.notAfter = to;
    issue.ocspUrl = ocspUrl;
    issue.caIssuersUrl = caIssuers;
    issue.crlUrl = crl;
    return issue;
  }

  // The document signer, issued by "inter", asking signerOcsp for its status, inter.der
  // for its issuer and inter.crl for its CRL (both on the file server).
  std::unique_ptr<TElX509Certificate> MakeSigner(const std::string& signerOcsp, const std::string& from = kFrom,
                                                 const std::string& to = kTo) {
    // Reissues under the same name on each call, so signer.pem on disk is the latest one. Helpers
    // that read that file, such as Revoke and OpensslCRLVerdict, act on the signer made last, not
    // on an earlier object still held by the test.
    pki->MakeDocumentSigner("signer", "inter", "/CN=Validation Signer",
                            Issue(signerOcsp, web->Url("inter.der"), web->Url("inter.crl"), from, to));
    auto cert = std::make_unique<TElX509Certificate>();
    cert->LoadFromBuffer(pki->CertDER("signer"));
    return cert;
  }

  // Baseline that the tests adjust. Trust rests on the test root alone, with the system store
  // switched off, so a Valid result can only come from a chain ending in rootDER.
  TValidationSettings Settings() const {
    TValidationSettings s;
    s.trustAnchorsDER = {rootDER};
    s.useSystemTrust = false;
    // Captures nothing, so copies of the settings can outlive the fixture method that made them.
    s.fetch = [](const std::string& url, const std::string& body, const std::string& type) {
      return LoopbackFetch(url, body, type, 3);
    };
    return s;
  }

  // Marks the certificate as revoked in the database of the test authority. A CRL has to be made
  // after this call to list it; one made earlier stays as it was.
  void Revoke(const std::string& name, const std::string& issuer, const std::string& reason) {
    const auto r =
        RunProgram({"openssl", "ca", "-config", pki->Path("ca.cnf"), "-revoke", pki->Path(name + ".pem"), "-keyfile",
                    pki->Path(issuer + ".key"), "-cert", pki->Path(issuer + ".pem"), "-crl_reason", reason},
                   60);
    // A fatal assertion leaves only this helper. The calling test is marked as failed but goes on
    // with its next statement.
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  }

  // openssl's verdict on the chain of signer with a CRL of inter (and none needed for root).
  std::string OpensslCRLVerdict(const std::string& crlPem) {
    // The temporary file must stay in scope until openssl has finished reading it. With -crl_check
    // openssl looks up revocation for the end certificate only; -crl_check_all would also demand a
    // CRL from root.
    TempFile crl(".pem", crlPem);
    const auto r = RunProgram({"openssl", "verify", "-crl_check", "-CAfile", pki->Path("root.pem"), "-untrusted",
                               pki->Path("inter.pem"), "-CRLfile", crl.Path(), pki->Path("signer.pem")},
                              60);
    // Both streams are joined because openssl prints the OK line to standard output and
    // verification errors to standard error, and callers look for either.
    return r.out + r.err;
  }

  // Members are destroyed in reverse order of declaration, so the servers go before the PKI whose
  // index the responder was given. Keep pki first.
  std::unique_ptr<TTestPKI> pki;
  std::unique_ptr<TTestOCSP> ocsp;
  std::unique_ptr<TTestWeb> web;
  std::string rootDER;
};

TEST_F(ChainValidator, GoodChainWithOCSPFetchesTheIntermediateAndReportsWhatItUsed) {
  const auto signer = MakeSigner(ocsp->Url());
  TValidationSettings settings = Settings();
  // Makes the status of the intermediate compulsory as well, which is why two OCSP responses are
  // expected below instead of one.
  settings.forceCompleteChain = true;
  // Served although it should stay unused: the zero request count further down then shows that a
  // good OCSP answer made the CRL unnecessary, not that the CRL was unavailable.
  web->Put("root.crl", pki->MakeCRL("root", "20240101000000Z").der);
  TElX509ChainValidator validator(settings);
  const TValidationResult r = validator.Validate(*signer);
  ASSERT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
  const std::string interDER = pki->CertDER("inter");
  // Leaf first, anchor last. The comparison is exact, so order and the presence of the root both
  // count.
  EXPECT_EQ(r.chainDER, (std::vector<std::string>{signer->DER(), interDER, rootDER}));
  EXPECT_EQ(r.certificatesDER, r.chainDER);  // the responders are the issuers themselves
  ASSERT_EQ(r.ocspResponsesDER.size(), 2u);  // signer and intermediate
  EXPECT_TRUE(r.crlsDER.empty());
  EXPECT_EQ(web->Requests("inter.der"), 1);
  EXPECT_EQ(web->Requests("root.crl"), 0);

  // openssl accepts the signer's response as it was received, nonce included.
  TempFile response(".der", r.ocspResponsesDER[0]);
  // The signer's response comes first in the list, hence index 0. Given -issuer and -cert, openssl
  // builds a request of its own; without -no_nonce that request would hold a new random nonce,
  // which could not match the one in the stored response.
  const auto judge = RunProgram(
      {"openssl", "ocsp", "-respin", response.Path(), "-issuer", pki->Path("inter.pem"), "-cert",
       pki->Path("signer.pem"), "-CAfile", pki->Path("root.pem"), "-verify_other", pki->Path("inter.pem"), "-no_nonce"},
      60);
  EXPECT_EQ(judge.exitCode, 0) << judge.Describe();
  // The certificate status is in the printed text, so it is checked apart from the exit code.
  EXPECT_NE(judge.out.find(": good"), std::string::npos) << judge.out;

  // The issuer certificate is fetched once per validator.
  EXPECT_EQ(validator.Validate(*signer).validity, TChainValidity::Valid);
  EXPECT_EQ(web->Requests("inter.der"), 1);
}

TEST_F(ChainValidator, IssuerFromCaIssuersInEveryForm) {
  const auto signer = MakeSigner(ocsp->Url());
  TempFile p7(".p7c");
  // With -nocrl and one -certfile the result is a PKCS#7 structure that carries certificates but
  // neither signed content nor a CRL.
  const auto r = RunProgram(
      {"openssl", "crl2pkcs7", "-nocrl", "-certfile", pki->Path("inter.pem"), "-outform", "DER", "-out", p7.Path()},
      60);
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  const std::string interPEM = pki->CertWithText("inter");
  const struct {
    const char* what;
    std::string body;
  } cases[] = {{"DER", pki->CertDER("inter")}, {"PKCS#7 certs-only", p7.Read()}, {"PEM", interPEM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The address written in the signer stays the same while the body behind it changes. Each case
    // therefore needs a new validator: one that had already fetched the issuer would reuse the
    // first form and never parse the others.
    web->Put("inter.der", c.body);
    TValidationSettings settings = Settings();
    // Leaves the chain as the only thing judged, so a failure here points at reading the issuer
    // certificate and not at its status.
    settings.checkRevocation = false;
    const TValidationResult v = TElX509ChainValidator(settings).Validate(*signer);
    EXPECT_EQ(v.validity, TChainValidity::Valid) << v.reason << "\n" << Joined(v.log);
    EXPECT_TRUE(Contains(v.certificatesDER, pki->CertDER("inter")));
  }

  // Offline, the missing issuer stays missing.
  TValidationSettings offline = Settings();
  offline.offline = true;
  const TValidationResult v = TElX509ChainValidator(offline).Validate(*signer);
  // A missing issuer gives Invalid, since no chain can be built. Missing revocation data for a
  // chain that was built gives Unknown in the other tests.
  EXPECT_EQ(v.validity, TChainValidity::Invalid);
  EXPECT_NE(v.reason.find("issuer"), std::string::npos) << v.reason;
}

TEST_F(ChainValidator, OCSPUnavailableFallsBackToTheCRL) {
  // One CRL serves all cases: it belongs to inter and none of the signers reissued in the loop is
  // revoked, so it stays right for each of them.
  const TTestPKI::TCRL crl = pki->MakeCRL("inter", "20240101000000Z");
  const struct {
    const char* what;
    std::string url;
    const char* logged;
  } cases[] = {
      {"connection refused", RefusedUrl("ocsp"), "failed"},
      {"HTTP 404", web->Url("no-such-responder"), "404"},
      {"not an http address", "ldap://127.0.0.1/ocsp", "only http and https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The responder address is part of the certificate, so each kind of failure needs a signer of
    // its own.
    const auto signer = MakeSigner(c.url);
    web->Put("inter.crl", crl.der);
    TElX509ChainValidator validator(Settings());
    const TValidationResult r = validator.Validate(*signer);
    ASSERT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
    EXPECT_EQ(r.crlsDER, std::vector<std::string>{crl.der});  // as served, byte for byte
    // The fallback must leave a trace: the log has to say why OCSP gave nothing, with a different
    // text for each kind of failure.
    EXPECT_TRUE(LogHas(r, c.logged)) << Joined(r.log);
    // A second validation with the same validator reuses the CRL it fetched.
    const int asked = web->Requests("inter.crl");
    // Compared with the count taken just before, because the server's counter keeps growing over
    // the cases.
    EXPECT_EQ(validator.Validate(*signer).validity, TChainValidity::Valid);
    EXPECT_EQ(web->Requests("inter.crl"), asked);
  }
  // Runs after the loop, so openssl judges the signer of the last case. It checks the same CRL
  // independently of the validator.
  EXPECT_NE(OpensslCRLVerdict(crl.pem).find(": OK"), std::string::npos) << OpensslCRLVerdict(crl.pem);
}

TEST_F(ChainValidator, RevokedSignerIsInvalidByOCSPAndByCRL) {
  for (const bool byOCSP : {true, false}) {
    SCOPED_TRACE(byOCSP ? "OCSP" : "CRL");
    // The second round issues a new signer, which is not yet revoked, and gives it a dead
    // responder so that the CRL has to decide.
    const auto signer = MakeSigner(byOCSP ? ocsp->Url() : RefusedUrl("ocsp"));
    Revoke("signer", "inter", "keyCompromise");
    // Made after the revocation so that it lists the signer. It is served in both rounds, yet in
    // the OCSP round it must not appear in the result.
    const TTestPKI::TCRL crl = pki->MakeCRL("inter", "20240101000000Z");
    web->Put("inter.crl", crl.der);
    const TValidationResult r = TElX509ChainValidator(Settings()).Validate(*signer);
    EXPECT_EQ(r.validity, TChainValidity::Invalid) << Joined(r.log);
    EXPECT_NE(r.reason.find("certificate revoked"), std::string::npos) << r.reason;
    EXPECT_NE(r.reason.find("key compromise"), std::string::npos) << r.reason;
    // Only the source that decided is reported: one response and no CRL in the first round, no
    // response and one CRL in the second.
    EXPECT_EQ(r.ocspResponsesDER.size(), byOCSP ? 1u : 0u);
    EXPECT_EQ(r.crlsDER.size(), byOCSP ? 0u : 1u);
    EXPECT_NE(OpensslCRLVerdict(crl.pem).find("certificate revoked"), std::string::npos);
  }
}

// Known responses that must not be believed, beside one that must.
TEST_F(ChainValidator, OnlyTheIssuerOrItsDelegatedResponderMaySpeak) {
  const auto signer = MakeSigner(ocsp->Url());
  pki->MakeAuthority("other", "", "/CN=Other Root", Issue(""));
  // The last argument decides whether the certificate may sign OCSP responses: "plain", made with
  // false, is rejected for lacking that usage. This one has the usage but comes from an unrelated
  // authority, so the two conditions are tested apart.
  pki->MakeIssued("otherResponder", "other", "Other Responder", true);
  pki->MakeRoot("impostor", "Validation Test CA");  // the issuer's name, another key
  pki->MakeIssued("plain", "inter", "Plain Certificate", false);
  pki->MakeDocumentSigner("peer", "inter", "/CN=Another Signer", Issue(""));  // EKU emailProtection only
  pki->MakeIssued("responder", "inter", "Delegated Responder", true);
  // A response counts when inter signed it, or when the signer's certificate was issued by inter
  // and also carries the OCSP signing usage. The first four rows each break one of these
  // conditions; the last two meet them.
  const struct {
    const char* responder;
    TChainValidity expected;
    const char* logged;
  } cases[] = {
      {"otherResponder", TChainValidity::Unknown, "neither the issuer nor issued by it"},
      {"impostor", TChainValidity::Unknown, "not used"},
      {"plain", TChainValidity::Unknown, "lacks the OCSP signing key usage"},
      {"peer", TChainValidity::Unknown, "lacks the OCSP signing key usage"},
      {"responder", TChainValidity::Valid, ""},
      {"inter", TChainValidity::Valid, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.responder);
    const std::string response = pki->MakeOCSPResponse("signer", "inter", c.responder);
    TValidationSettings settings = Settings();
    // Online, the live responder would answer and turn the rejected cases into Valid. Offline, the
    // known response is the only source of status.
    settings.offline = true;
    TElX509ChainValidator validator(settings);
    // Offline the issuer cannot be fetched, and without it the result would be Invalid before any
    // response was looked at.
    validator.AddKnownCertificates({pki->CertDER("inter")});
    validator.AddKnownOCSPResponses({response});
    const TValidationResult r = validator.Validate(*signer);
    EXPECT_EQ(r.validity, c.expected) << Name(r.validity) << " " << r.reason << "\n" << Joined(r.log);
    EXPECT_TRUE(LogHas(r, c.logged)) << Joined(r.log);
    // Evidence is returned only if it was relied on, so a rejected response must be absent from
    // the result.
    EXPECT_EQ(Contains(r.ocspResponsesDER, response), c.expected == TChainValidity::Valid);
    // An accepted response brings its signer's certificate along. For "responder" that is a
    // certificate outside the chain; for "inter" it is already part of it.
    EXPECT_EQ(Contains(r.certificatesDER, pki->CertDER(c.responder)), c.expected == TChainValidity::Valid);
  }

  // Online, a forged known response is passed over and the responder asked.
  TElX509ChainValidator online(Settings());
  const std::string forged = pki->MakeOCSPResponse("signer", "inter", "impostor");
  online.AddKnownOCSPResponses({forged});
  const TValidationResult r = online.Validate(*signer);
  EXPECT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
  EXPECT_FALSE(Contains(r.ocspResponsesDER, forged));
  EXPECT_TRUE(LogHas(r, "not used")) << Joined(r.log);
}

TEST_F(ChainValidator, AResponderMustEchoTheNonce) {
  // Points the signer at a fixed file instead of a responder. The file server returns the same
  // bytes whatever nonce the request held, which makes a wrong or absent nonce repeatable.
  const auto signer = MakeSigner(web->Url("canned.ocsp"));
  const std::string withoutNonce = pki->MakeOCSPResponse("signer", "inter", "inter");
  // A genuine, well-signed answer to another request with its own nonce.
  TempFile request(".req"), other(".der");
  // The order matters: the first command writes a request with a nonce of its own, the second
  // reads that request and answers it from the index, both without a network.
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"openssl", "ocsp", "-issuer", pki->Path("inter.pem"), "-cert", pki->Path("signer.pem"), "-reqout",
            request.Path()},
           {"openssl", "ocsp", "-index", pki->IndexPath(), "-rsigner", pki->Path("inter.pem"), "-rkey",
            pki->Path("inter.key"), "-CA", pki->Path("inter.pem"), "-reqin", request.Path(), "-respout", other.Path(),
            "-ndays", "1"}}) {
    const auto run = RunProgram(argv, 60);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
  }
  const struct {
    const char* what;
    std::string canned;
    bool nonce;
    TChainValidity expected;
    const char* logged;
  } cases[] = {
      {"nonce not echoed", withoutNonce, true, TChainValidity::Unknown, "nonce of the request not echoed"},
      {"another request's nonce", other.Read(), true, TChainValidity::Unknown, "nonce does not match"},
      {"no nonce asked", withoutNonce, false, TChainValidity::Valid, ": good"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    web->Put("canned.ocsp", c.canned);
    TValidationSettings settings = Settings();
    // The same response without a nonce is refused when one was sent and accepted when none was,
    // so the rule depends on the request and not on the response alone.
    settings.ocspNonce = c.nonce;
    // inter.crl is not served in this test, so a refused response leaves no other source and the
    // result is Unknown.
    const TValidationResult r = TElX509ChainValidator(settings).Validate(*signer);
    EXPECT_EQ(r.validity, c.expected) << Name(r.validity) << " " << r.reason << "\n" << Joined(r.log);
    EXPECT_TRUE(LogHas(r, c.logged)) << Joined(r.log);
    EXPECT_EQ(Contains(r.ocspResponsesDER, c.canned), c.expected == TChainValidity::Valid);
  }
}

TEST_F(ChainValidator, OnlyACurrentCRLOfTheIssuerIsUsed) {
  const auto signer = MakeSigner(RefusedUrl("ocsp"));
  pki->MakeRoot("impostor", "Validation Test CA");  // the issuer's name, another key
  pki->MakeAuthority("other", "", "/CN=Other Root", Issue(""));
  // The impostor and the other authority fail at different points. The impostor's CRL carries the
  // expected issuer name and gets as far as the signature check; the other one has a different
  // issuer name and is logged as not found.
  const struct {
    const char* what;
    std::string crl;
    TChainValidity expected;
    const char* logged;
  } cases[] = {
      {"current", pki->MakeCRL("inter", "20240101000000Z").der, TChainValidity::Valid, "used for"},
      {"stale", pki->MakeCRL("inter", "20240101000000Z", "20250101000000Z").der, TChainValidity::Unknown, "stale"},
      {"issued after the moment", pki->MakeCRL("inter", "20390101000000Z", "20400101000000Z").der,
       TChainValidity::Unknown, "issued after the validation moment"},
      {"signed by another key", pki->MakeCRL("impostor", "20240101000000Z").der, TChainValidity::Unknown,
       "signature does not verify"},
      {"of another authority", pki->MakeCRL("other", "20240101000000Z").der, TChainValidity::Unknown, "not found"},
  };
  // Each CRL is tried by both routes. The known round is offline, so only the list handed over can
  // be used; the fetched round leaves it to the file server. The verdict and the log text must be
  // the same.
  for (const bool known : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (known ? ", known" : ", fetched"));
      TValidationSettings settings = Settings();
      settings.offline = known;
      TElX509ChainValidator validator(settings);
      // Supplied in both rounds so that the chain always builds and only the CRL decides.
      validator.AddKnownCertificates({pki->CertDER("inter")});
      if (known)
        validator.AddKnownCRLs({c.crl});
      else
        web->Put("inter.crl", c.crl);
      const TValidationResult r = validator.Validate(*signer);
      EXPECT_EQ(r.validity, c.expected) << Name(r.validity) << " " << r.reason << "\n" << Joined(r.log);
      EXPECT_TRUE(LogHas(r, c.logged)) << Joined(r.log);
      EXPECT_EQ(Contains(r.crlsDER, c.crl), c.expected == TChainValidity::Valid);
    }
  }
}

TEST_F(ChainValidator, AHangingServerTimesOutToUnknown) {
  TSilentPort silent;
  // Issued directly because MakeSigner always puts the CRL on the file server. Here both status
  // addresses must hang, while the issuer certificate still comes from the working server so that
  // the chain can be built.
  pki->MakeDocumentSigner("signer", "inter", "/CN=Validation Signer",
                          Issue(silent.Url("ocsp"), web->Url("inter.der"), silent.Url("crl")));
  TElX509Certificate signer;
  signer.LoadFromBuffer(pki->CertDER("signer"));
  TValidationSettings settings = Settings();
  // Passes 1 where Settings passes 3, which shortens the wait on two addresses that never answer.
  settings.fetch = [](const std::string& url, const std::string& body, const std::string& type) {
    return LoopbackFetch(url, body, type, 1);
  };
  TElX509ChainValidator validator(settings);
  const TValidationResult r = validator.Validate(signer);
  EXPECT_EQ(r.validity, TChainValidity::Unknown) << r.reason << "\n" << Joined(r.log);
  // The reason has to name the certificate whose status could not be found.
  EXPECT_NE(r.reason.find("Validation Signer"), std::string::npos) << r.reason;
  EXPECT_TRUE(LogHas(r, "timed out")) << Joined(r.log);
  // A server that failed is not waited for again.
  const TValidationResult again = validator.Validate(signer);
  EXPECT_EQ(again.validity, TChainValidity::Unknown);
  EXPECT_TRUE(LogHas(again, "failed before")) << Joined(again.log);
  EXPECT_FALSE(LogHas(again, "timed out")) << Joined(again.log);
}

TEST_F(ChainValidator, OfflineUsesOnlyKnownMaterial) {
  const auto signer = MakeSigner(ocsp->Url());
  const std::string response = pki->MakeOCSPResponse("signer", "inter", "inter");
  const TTestPKI::TCRL rootCRL = pki->MakeCRL("root", "20240101000000Z");
  TValidationSettings settings = Settings();
  settings.offline = true;
  // Both kinds of material are now needed: the OCSP response covers the signer and the root's CRL
  // covers the intermediate.
  settings.forceCompleteChain = true;

  TElX509ChainValidator validator(settings);
  // Data that does not parse is passed over, not raised.
  validator.AddKnownCertificates({"not a certificate", pki->CertDER("inter")});
  validator.AddKnownOCSPResponses({"not a response", response});
  validator.AddKnownCRLs({"not a CRL", rootCRL.der});
  const TValidationResult r = validator.Validate(*signer);
  ASSERT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
  EXPECT_EQ(r.ocspResponsesDER, std::vector<std::string>{response});
  EXPECT_EQ(r.crlsDER, std::vector<std::string>{rootCRL.der});
  // The responder and the file server are both running and reachable, so the zero counts show that
  // offline mode really asked nobody.
  EXPECT_EQ(ocsp->Answered(), 0);
  EXPECT_EQ(web->Requests("inter.der") + web->Requests("root.crl"), 0);

  // Without the intermediate's CRL its status is missing: Unknown only when the whole
  // chain must be covered.
  for (const bool complete : {true, false}) {
    // Only this setting changes between the rounds. The signer's status is known in both, so the
    // gap left by the intermediate counts only when the whole chain must be covered.
    settings.forceCompleteChain = complete;
    TElX509ChainValidator partial(settings);
    partial.AddKnownCertificates({pki->CertDER("inter")});
    partial.AddKnownOCSPResponses({response});
    const TValidationResult p = partial.Validate(*signer);
    EXPECT_EQ(p.validity, complete ? TChainValidity::Unknown : TChainValidity::Valid)
        << complete << " " << p.reason << "\n"
        << Joined(p.log);
    if (complete) {
      EXPECT_NE(p.reason.find("Validation Test CA"), std::string::npos) << p.reason;
    }
  }
}

TEST_F(ChainValidator, KnownMaterialFromTheSettingsIsUsedOffline) {
  const auto signer = MakeSigner(ocsp->Url());
  const std::string response = pki->MakeOCSPResponse("signer", "inter", "inter");
  const TTestPKI::TCRL rootCRL = pki->MakeCRL("root", "20240101000000Z");
  TValidationSettings settings = Settings();
  settings.offline = true;
  settings.forceCompleteChain = true;
  // Material given in the settings must work like material added by the Add methods, which are not
  // called here. The unparsable CRL beside the good one must again be passed over.
  settings.knownCertificatesDER = {pki->CertDER("inter")};
  settings.knownOCSPResponsesDER = {response};
  settings.knownCRLsDER = {"not a CRL", rootCRL.der};
  const TValidationResult r = TElX509ChainValidator(settings).Validate(*signer);
  ASSERT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
  EXPECT_EQ(r.chainDER.size(), 3u);
  EXPECT_EQ(r.ocspResponsesDER, std::vector<std::string>{response});
  EXPECT_EQ(r.crlsDER, std::vector<std::string>{rootCRL.der});
  EXPECT_EQ(ocsp->Answered(), 0);
  EXPECT_EQ(web->Requests("inter.der") + web->Requests("root.crl"), 0);
}

TEST_F(ChainValidator, ChainHoldingABlockedCertificateIsInvalid) {
  const auto signer = MakeSigner(ocsp->Url());
  pki->MakeAuthority("other", "", "/CN=Other Root", Issue(""));
  const struct {
    const char* what;
    std::vector<std::string> blocked;
    std::string reason;  // empty: Valid
  } cases[] = {
      {"the certificate", {pki->CertDER("signer")}, "certificate CN=Validation Signer is blocked"},
      {"the intermediate", {pki->CertDER("inter")}, "certificate CN=Validation Test CA is blocked"},
      {"the anchor", {rootDER}, "certificate CN=Validation Test Root is blocked"},
      {"an unrelated root and junk", {"not a certificate", pki->CertDER("other")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter runs on over the cases, so each compares with its own starting value. The last
    // case does ask the responder, which makes an absolute count useless.
    const int answeredBefore = ocsp->Answered();
    TValidationSettings settings = Settings();
    // A match at any level refuses the chain, whether leaf, intermediate or the trust anchor
    // itself, although the anchor is explicitly trusted in the same settings.
    settings.blockedCertificatesDER = c.blocked;
    const TValidationResult r = TElX509ChainValidator(settings).Validate(*signer);
    if (c.reason.empty()) {
      EXPECT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
      continue;
    }
    EXPECT_EQ(r.validity, TChainValidity::Invalid);
    EXPECT_EQ(r.reason, c.reason);
    // Nothing is asked about a chain that is refused anyway.
    EXPECT_EQ(ocsp->Answered(), answeredBefore);
    EXPECT_TRUE(r.ocspResponsesDER.empty());
  }

  // A blocked certificate whose chain cannot be built is still reported as blocked.
  TValidationSettings untrusted = Settings();
  // With a foreign anchor the chain cannot be completed, and that alone would give Invalid. The
  // exact reason text shows that the block takes precedence over the trust failure.
  untrusted.trustAnchorsDER = {pki->CertDER("other")};
  untrusted.blockedCertificatesDER = {pki->CertDER("signer")};
  EXPECT_EQ(TElX509ChainValidator(untrusted).Validate(*signer).reason, "certificate CN=Validation Signer is blocked");
}

TEST_F(ChainValidator, UntrustedRootIsInvalid) {
  const auto signer = MakeSigner(ocsp->Url());
  pki->MakeAuthority("other", "", "/CN=Other Root", Issue(""));
  const struct {
    const char* what;
    std::vector<std::string> anchors;
    // Selects the second source of trust: with no anchors given and the system store on, the test
    // root is still unknown and must be refused.
    bool system;
  } cases[] = {{"another root", {pki->CertDER("other")}, false}, {"system bundle only", {}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TValidationSettings settings = Settings();
    settings.trustAnchorsDER = c.anchors;
    settings.useSystemTrust = c.system;
    const TValidationResult r = TElX509ChainValidator(settings).Validate(*signer);
    EXPECT_EQ(r.validity, TChainValidity::Invalid);
    EXPECT_NE(r.reason.find("certificate chain"), std::string::npos) << r.reason;
    // Status is not gathered for a chain that does not reach a trusted root.
    EXPECT_TRUE(r.ocspResponsesDER.empty());
  }
}

TEST_F(ChainValidator, ExpiredNowButValidAtAnEarlierMoment) {
  // Only the signer is short-lived; both authorities keep the long default period, so expiry can
  // come from the leaf alone.
  const auto signer = MakeSigner(ocsp->Url(), "20200101000000Z", "20210101000000Z");
  const TValidationResult now = TElX509ChainValidator(Settings()).Validate(*signer);
  EXPECT_EQ(now.validity, TChainValidity::Invalid);
  EXPECT_NE(now.reason.find("expired"), std::string::npos) << now.reason;

  TValidationSettings then = Settings();
  then.atTime = k2020;
  // Revocation is left out first, to show that the chain by itself holds at the earlier moment. It
  // is switched on again below, where it becomes the only difference.
  then.checkRevocation = false;
  const TValidationResult r = TElX509ChainValidator(then).Validate(*signer);
  EXPECT_EQ(r.validity, TChainValidity::Valid) << r.reason << "\n" << Joined(r.log);
  EXPECT_EQ(r.chainDER.size(), 3u);

  // A response produced today says nothing about 2020.
  then.checkRevocation = true;
  const TValidationResult fresh = TElX509ChainValidator(then).Validate(*signer);
  // Unknown, not Invalid: the chain is sound at that moment, but the live answer is too recent to
  // count and no CRL is served in its place.
  EXPECT_EQ(fresh.validity, TChainValidity::Unknown) << Joined(fresh.log);
  EXPECT_TRUE(LogHas(fresh, "produced after the validation moment")) << Joined(fresh.log);
}

TEST_F(ChainValidator, AnEmptyCertificateIsAProgrammingError) {
  TElX509Certificate empty;
  // A certificate with nothing loaded raises an exception instead of coming back as an Invalid
  // result, so callers must load it before validating.
  EXPECT_THROW(TElX509ChainValidator(Settings()).Validate(empty), EElException);
}

// An authority whose key usage lacks keyCertSign fails the chain, unless minor issues
// are tolerated: then the chain holds and the log says what was let pass.
TEST_F(ChainValidator, AuthorityWithoutKeyCertSignIsAMinorIssue) {
  // The fatal assertion needs a function returning void and leaves only the lambda, so after a
  // failed command the test body continues.
  const auto run = [](const std::vector<std::string>& argv) {
    const auto r = RunProgram(argv, 60);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
  };
  // Serves as a file name prefix, not a file: with the names in the loop it gives names ending in
  // looseloose and looseleaf.
  const std::string p = pki->Path("loose");
  for (const char* name : {"loose", "leaf"})
    run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
         p + name + ".key", "-out", p + name + ".csr", "-subj", std::string("/CN=Loose ") + name});
  {
    // Marked as an authority but allowed only to sign data, so the path is well formed except for
    // the missing right to sign certificates.
    TempFile ext(".ext", "basicConstraints=critical,CA:true\nkeyUsage=critical,digitalSignature\n");
    run({"openssl", "x509", "-req", "-in", p + "loose.csr", "-CA", pki->Path("root.pem"), "-CAkey",
         pki->Path("root.key"), "-set_serial", "7001", "-days", "30", "-extfile", ext.Path(), "-out", p + "loose.pem"});
  }
  {
    TempFile ext(".ext", "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n");
    // Signed with the key of the loose authority, which openssl permits here; the objection has to
    // come from the validator.
    run({"openssl", "x509", "-req", "-in", p + "leaf.csr", "-CA", p + "loose.pem", "-CAkey", p + "loose.key",
         "-set_serial", "7002", "-days", "30", "-extfile", ext.Path(), "-out", p + "leaf.pem"});
  }
  TElX509Certificate intermediate, leaf;
  intermediate.LoadFromFileAuto(p + "loose.pem", "");
  leaf.LoadFromFileAuto(p + "leaf.pem", "");
  for (const bool tolerate : {false, true}) {
    SCOPED_TRACE(tolerate ? "tolerated" : "not tolerated");
    TValidationSettings settings = Settings();
    settings.checkRevocation = false;
    settings.tolerateMinorIssues = tolerate;
    // Neither certificate is given an issuer address in its extensions, so the intermediate has to
    // be supplied by hand.
    settings.knownCertificatesDER = {intermediate.DER()};
    const TValidationResult r = TElX509ChainValidator(settings).Validate(leaf);
    EXPECT_EQ(r.validity, tolerate ? TChainValidity::Valid : TChainValidity::Invalid) << r.reason;
    // Compared for equality, so the untolerated chain must report this reason and no other, and
    // the tolerated one none at all.
    EXPECT_EQ(r.reasons, tolerate ? 0u : validityreason::CAUnauthorized) << r.reason;
    // Checks both directions: the line must appear when the issue is tolerated and must be absent
    // when it is not.
    EXPECT_EQ(LogHas(r, "authority CN=Loose loose lacks the keyCertSign key usage (tolerated)"), tolerate)
        << Joined(r.log);
  }
}

}  // namespace
}  // namespace tessolde
