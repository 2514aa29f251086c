// The signer's keys that reach the signature, and the results a run reports, through the
// component as the application uses it: configuration strings and properties in, the
// signed file (read by openssl and pdfsig) and the component's results out.

#include <gtest/gtest.h>

#include <any>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/cms_edit.h"
#include "signing/pades_handler.h"
#include "signing/signer_component.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TempFile;

// The code of what f raised; 0 when it raised nothing or no coded error.
template <class F>
int32_t RaisedCode(F&& f) {
  try {
    f();
  } catch (const CoreException& e) {
    return e.ErrorCode();
  } catch (...) {
    return -1;
  }
  return 0;
}

// A root with an RSA signer under it, made once.
class SignerKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki_ = std::make_unique<testing::TTestPKI>();
    const std::string rootPem = pki_->MakeRoot("root", "Signer Keys Root");
    const std::string pem = pki_->MakeSigner("signer", "root", "/O=Tessolde/CN=Signer Keys", "rsa", "5151");
    signer_ = std::make_shared<TElX509Certificate>();
    signer_->LoadFromBufferAuto(pem + pki_->KeyPEM("signer", ""), "");
    root_ = std::make_shared<TElX509Certificate>();
    root_->LoadFromBufferAuto(rootPem, "");

    // An authority of its own database, for CRLs that list its revoked signer.
    testing::TPKIIssue issue;
    issue.key = "ec";
    pki_->MakeAuthority("ca", "", "/CN=Signer Keys CA", issue);
    pki_->MakeDocumentSigner("good", "ca", "/CN=Signer Keys Good", issue);
    pki_->MakeDocumentSigner("revoked", "ca", "/CN=Signer Keys Revoked", issue);
    pki_->Revoke("revoked", "ca");
    testing::TPKIIssue old = issue;
    old.notBefore = "20200101000000Z";
    old.notAfter = "20210101000000Z";
    pki_->MakeDocumentSigner("expired", "ca", "/CN=Signer Keys Expired", old);
  }
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  }

  // A component that signs a one-page document at level BES with the signer, whose root
  // it trusts, into out.pdf of dir; no revocation source is asked.
  static std::unique_ptr<TsbxPDFSigner> Ready(const TempDir& dir) {
    auto s = std::make_unique<TsbxPDFSigner>();
    const TsbxCertificate cert(signer_);
    s->SetSigningCertificate(&cert);
    s->TrustedCertificates()->Add(TsbxCertificate(root_));
    s->SetRevocationCheck(crcNone);
    s->Signature()->Unwrap().SetLevel(pslBES);
    const fs::path in = dir / "in.pdf";
    std::ofstream(in, std::ios::binary) << testing::MinimalPdf(testing::OnePageBodies());
    s->SetInputFile(in.string());
    s->SetOutputFile((dir / "out.pdf").string());
    return s;
  }

  // The certificate of name with its key.
  static TsbxCertificate WithKey(const std::string& name) {
    auto cert = std::make_shared<TElX509Certificate>();
    cert->LoadFromBufferAuto(testing::ReadFileBytes(pki_->Path(name + ".pem")) + pki_->KeyPEM(name, ""), "");
    return TsbxCertificate(cert);
  }
  // A component that signs with name's key under the authority "ca", which it trusts,
  // and checks revocation in the known CRLs only.
  static std::unique_ptr<TsbxPDFSigner> ReadyUnderCA(const TempDir& dir, const std::string& name) {
    auto s = Ready(dir);
    const TsbxCertificate cert = WithKey(name);
    s->SetSigningCertificate(&cert);
    s->TrustedCertificates()->Clear();
    s->TrustedCertificates()->Add(*TsbxCertificate::FromBytes(pki_->CertDER("ca")));
    s->SetRevocationCheck(crcAnyCRL);
    return s;
  }

  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::shared_ptr<TElX509Certificate> signer_, root_;
};

std::unique_ptr<testing::TTestPKI> SignerKeysTest::pki_;
std::shared_ptr<TElX509Certificate> SignerKeysTest::signer_, SignerKeysTest::root_;

// ---------------------------------------------------------------- SchemeParams

// The RSASSA-PSS parameters of a CMS as openssl prints them, defaults filled in.
struct TPrintedPSS {
  std::string hash = "sha1", mgfHash = "sha1", salt = "14";
};

TPrintedPSS PrintedPSS(const std::string& print) {
  const size_t at = print.find("rsassaPss");
  TPrintedPSS pss;
  if (at == std::string::npos) return {"none", "none", "none"};
  const std::string block = print.substr(at, print.find("signature:", at) - at);
  std::smatch m;
  if (std::regex_search(block, m, std::regex(R"(cont \[ 0 \][\s\S]*?OBJECT\s*:(\w+))"))) pss.hash = m[1];
  if (std::regex_search(block, m, std::regex(R"(:mgf1[\s\S]*?OBJECT\s*:(\w+))"))) pss.mgfHash = m[1];
  if (std::regex_search(block, m, std::regex(R"(cont \[ 2 \][\s\S]*?INTEGER\s*:([0-9A-F]+))"))) pss.salt = m[1];
  return pss;
}

TEST_F(SignerKeysTest, SchemeParamsShapeThePSSSignature) {
  struct TRow {
    const char* schemeParams;
    TPrintedPSS expected;  // salt in hexadecimal, as openssl prints it
  };
  const std::vector<TRow> rows = {
      {"", {"sha256", "sha256", "20"}},
      {"SaltLength=0", {"sha256", "sha256", "00"}},
      {" saltlength = 48 ; HashAlgorithm=SHA512; MGFHashAlgorithm=sha384 ", {"sha512", "sha384", "30"}},
      {"MGFHashAlgorithm=SHA1;", {"sha256", "sha1", "20"}},
      {"HashAlgorithm=SHA1;SaltLength=20", {"sha1", "sha1", "14"}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.schemeParams);
    TempDir dir;
    auto s = Ready(dir);
    s->Config("UsePSS=true");
    s->Config(std::string("SchemeParams=") + row.schemeParams);
    EXPECT_EQ(s->Config("SchemeParams"), row.schemeParams);
    ASSERT_NO_THROW(s->Sign());

    const testing::LastSignature sig = testing::ReadLastSignature(testing::ReadFileBytes(dir / "out.pdf"));
    ASSERT_EQ(sig.error, "");
    const TempFile cms(".der", sig.contents), content(".bin", sig.ranges);
    const RunResult print = RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", cms.Path()});
    ASSERT_EQ(print.exitCode, 0) << print.Describe();
    const TPrintedPSS pss = PrintedPSS(print.out);
    EXPECT_EQ(pss.hash, row.expected.hash);
    EXPECT_EQ(pss.mgfHash, row.expected.mgfHash);
    EXPECT_EQ(pss.salt, row.expected.salt);
    // The signature is made as it says.
    const RunResult verify = RunProgram({"openssl", "cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in",
                                         cms.Path(), "-content", content.Path(), "-out", "/dev/null"});
    EXPECT_EQ(verify.exitCode, 0) << verify.Describe();
  }
}

TEST_F(SignerKeysTest, MalformedSchemeParamsAreRefusedAndChangeNothing) {
  TsbxPDFSigner s;
  s.Config("SchemeParams=SaltLength=32");
  for (const char* bad : {"SaltLength", "SaltLength=x", "SaltLength=-1", "SaltLength=2000", "Salt=3",
                          "HashAlgorithm=MD5", "MGFHashAlgorithm=", "SaltLength=32;Trailer=1"}) {
    SCOPED_TRACE(bad);
    try {
      s.Config(std::string("SchemeParams=") + bad);
      ADD_FAILURE() << "accepted";
    } catch (const CoreException& e) {
      EXPECT_EQ(e.ErrorCode(), 0x100004);
      EXPECT_EQ(std::string(e.what()).rfind("Invalid SchemeParams value: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(s.Config("SchemeParams"), "SaltLength=32");
  }
}

// ---------------------------------------------------------------- validator keys

// The moment now + seconds as openssl's dates read it.
std::string Moment(int64_t seconds) {
  const time_t t = std::time(nullptr) + static_cast<time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

constexpr int64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
constexpr int32_t kChainValidationFailed = 0xB0209;
constexpr int32_t kNoRevocationDataDetail = 1 << 15;  // the platform's bit 19, as the component reports it

TEST_F(SignerKeysTest, GracePeriodAndMinorIssuesReachTheValidator) {
  struct TRow {
    const char* name;
    std::vector<std::string> config;
    int64_t thisUpdate, nextUpdate;  // of the CRL, from now
    bool signs;
  };
  const std::vector<TRow> rows = {
      {"CRL a minute late, no grace", {}, kMinute, 30 * kDay, false},
      {"CRL a minute late, an hour's grace", {"GracePeriod=3600"}, kMinute, 30 * kDay, true},
      {"CRL a day late, an hour's grace", {"GracePeriod=3600"}, kDay, 30 * kDay, false},
      {"CRL two hours out of date", {}, -2 * kDay, -2 * kHour, false},
      {"CRL two hours out of date, minor issues tolerated",
       {"TolerateMinorChainIssues=true"},
       -2 * kDay,
       -2 * kHour,
       true},
      {"CRL three days out of date, minor issues tolerated",
       {"TolerateMinorChainIssues=true"},
       -5 * kDay,
       -3 * kDay,
       false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    auto s = ReadyUnderCA(dir, "good");
    s->KnownCRLs()->Add(pki_->MakeCRL("ca", Moment(row.thisUpdate), Moment(row.nextUpdate)).der);
    for (const std::string& line : row.config) s->Config(line);
    const int32_t code = RaisedCode([&] { s->Sign(); });
    const CPDFSignature& sig = s->Signature()->Unwrap();
    if (row.signs) {
      EXPECT_EQ(code, 0) << sig.ValidationLog();
      EXPECT_EQ(sig.ChainValidationResult(), cvtValid);
      EXPECT_EQ(sig.ChainValidationDetails(), 0);
      EXPECT_TRUE(fs::exists(dir / "out.pdf"));
    } else {
      EXPECT_EQ(code, kChainValidationFailed);
      EXPECT_EQ(sig.ChainValidationResult(), cvtCantBeEstablished);
      EXPECT_EQ(sig.ChainValidationDetails(), kNoRevocationDataDetail);
      EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    }
  }
  // Read back as set.
  TsbxPDFSigner s;
  s.Config("GracePeriod=90");
  s.Config("TolerateMinorChainIssues=yes");
  EXPECT_EQ(s.Config("GracePeriod"), "90");
  EXPECT_EQ(s.Config("TolerateMinorChainIssues"), "true");
}

// ---------------------------------------------------------------- chain results

TEST_F(SignerKeysTest, ChainValidationResultAndDetailsTellWhy) {
  struct TRow {
    const char* signer;
    int32_t result;
    int32_t details;
  };
  const std::vector<TRow> rows = {
      {"good", cvtValid, 0},
      {"self", cvtValidButUntrusted, 1 << 5},  // unknown authority
      {"revoked", cvtInvalid, 1 << 1},
      {"expired", cvtInvalid, 1 << 3},
  };
  pki_->MakeAuthority("self", "", "/CN=Signer Keys Self-Signed");
  const std::string crl = pki_->MakeCRL("ca", Moment(-kHour), Moment(30 * kDay)).der;
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.signer);
    TempDir dir;
    auto s = ReadyUnderCA(dir, row.signer);
    s->KnownCRLs()->Add(crl);
    // Signed anyway: the results are those of the validation the run made.
    s->SetIgnoreChainValidationErrors(true);
    ASSERT_EQ(RaisedCode([&] { s->Sign(); }), 0);
    const CPDFSignature& sig = s->Signature()->Unwrap();
    EXPECT_EQ(sig.ChainValidationResult(), row.result) << sig.ValidationLog();
    EXPECT_EQ(sig.ChainValidationDetails(), row.details) << sig.ValidationLog();
  }
}

// ---------------------------------------------------------------- TLS client chain

TEST_F(SignerKeysTest, TLSClientChainAuthenticatesToTheTimeStampAuthority) {
  TESSOLDE_REQUIRE_PROGRAM("python3");
  testing::TTestTSA tsa;
  tsa.RequireTLSClientCertificates();
  tsa.Start();
  const auto client = std::make_shared<TElX509Certificate>();
  client->LoadFromBufferAuto(testing::ReadFileBytes(tsa.ClientCertPath()) + testing::ReadFileBytes(tsa.ClientKeyPath()),
                             "");

  for (const bool offered : {false, true}) {
    SCOPED_TRACE(offered ? "client certificate offered" : "no client certificate");
    TempDir dir;
    auto s = Ready(dir);
    s->TrustedCertificates()->Add(*TsbxCertificate::FromBytes(testing::ReadFileBytes(tsa.RootPath())));
    s->SetTimestampServer(tsa.Url());
    if (offered) {
      // Set as a whole list, as a caller holding its own list does.
      TsbxCertificateList list(std::make_shared<TElMemoryCertStorage>(), false);
      list.Add(TsbxCertificate(client));
      s->SetTLSClientChain(&list);
      EXPECT_EQ(s->TLSClientChain()->Count(), 1);
    }
    const int queries = tsa.RequestCount();
    std::string failure;
    try {
      s->Sign();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    EXPECT_EQ(s->Config("TLSClientAuthRequested"), "true");
    if (offered) {
      EXPECT_EQ(failure, "");
      const RunResult pdfsig = RunProgram({"pdfsig", "-nocert", (dir / "out.pdf").string()});
      EXPECT_NE(pdfsig.out.find("Signature is Valid."), std::string::npos) << pdfsig.out;
      // The query came through the handshake: the time stamp is the authority's.
      EXPECT_GT(tsa.RequestCount(), queries);
    } else {
      EXPECT_NE(failure.find("Time-stamp request failed"), std::string::npos) << failure;
      EXPECT_EQ(tsa.RequestCount(), queries);
      EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    }
  }
  // Writing null empties the list.
  TsbxPDFSigner s;
  s.TLSClientChain()->Add(TsbxCertificate(client));
  s.SetTLSClientChain(nullptr);
  EXPECT_EQ(s.TLSClientChain()->Count(), 0);
}

// ---------------------------------------------------------------- DeepValidation

TEST_F(SignerKeysTest, DeepValidationReachesTheHandlersOfARun) {
  TESSOLDE_REQUIRE_PROGRAM("python3");
  TElPDFAdvancedPublicKeySecurityHandler fresh;
  fresh.Initialize();
  EXPECT_TRUE(fresh.DeepValidation());
  testing::TTestTSA tsa;
  tsa.Start();
  for (const bool deep : {true, false}) {
    SCOPED_TRACE(deep ? "DeepValidation=true" : "DeepValidation=false");
    TempDir dir;
    auto s = Ready(dir);
    s->Config(std::string("DeepValidation=") + (deep ? "true" : "false"));
    std::vector<bool> seen;  // the signature's handler, then the update's time stamp's
    s->OnSupercoreIntercept = [&](TsbxPDFSigner&, int32_t, const std::string& id, const std::any& obj) {
      if (id == "PDFSigner.BeforeSign.SecurityHandler" || id == "PDFSigner.BeforeSaveDocument.SecurityHandler")
        seen.push_back(std::any_cast<TElPDFAdvancedPublicKeySecurityHandler*>(obj)->DeepValidation());
    };
    ASSERT_NO_THROW(s->Sign());
    s->SetInputFile((dir / "out.pdf").string());
    s->SetOutputFile((dir / "updated.pdf").string());
    s->TrustedCertificates()->Add(*TsbxCertificate::FromBytes(testing::ReadFileBytes(tsa.RootPath())));
    s->SetTimestampServer(tsa.Url());
    ASSERT_NO_THROW(s->Update());
    EXPECT_EQ(seen, std::vector<bool>(2, deep));
  }
}

// ---------------------------------------------------------------- countersignatures

// The first SignerInfo of a SignedData in its ContentInfo (DER); empty when there is none.
std::string FirstSignerInfo(const std::string& cms) {
  const auto info = ReadDer(cms);
  const auto parts = info ? DerChildren(*info) : std::nullopt;
  if (!parts || parts->size() != 2) return {};
  const auto wrapped = DerChildren((*parts)[1]);
  const auto signedData = wrapped && wrapped->size() == 1 ? DerChildren((*wrapped)[0]) : std::nullopt;
  if (!signedData || signedData->empty() || signedData->back().tag != 0x31) return {};
  const auto infos = DerChildren(signedData->back());
  return infos && !infos->empty() ? std::string((*infos)[0].whole) : std::string();
}

// pdf with the /Contents of its last signature holding cms instead, zero-padded in the same
// window: the bytes the signature covers stay as they were.
std::string WithContents(const std::string& pdf, const std::string& cms) {
  std::smatch m, last;
  static const std::regex kRange(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  for (auto it = pdf.cbegin(); std::regex_search(it, pdf.cend(), m, kRange); it = m.suffix().first) last = m;
  const size_t from = std::stoull(last[2]) + 1, to = std::stoull(last[3]) - 1;
  std::string hex = testing::ToHex(cms);
  if (last.empty() || hex.size() > to - from) return {};
  hex.resize(to - from, '0');
  return pdf.substr(0, from) + hex + pdf.substr(to);
}

TEST_F(SignerKeysTest, LTVUpdateCollectsForTheCountersigner) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  testing::TPKIIssue issue;
  issue.key = "ec";
  pki_->MakeAuthority("ca2", "", "/CN=Signer Keys Countersigning CA", issue);
  pki_->MakeDocumentSigner("counter", "ca2", "/CN=Signer Keys Countersigner", issue);
  const std::string crl = pki_->MakeCRL("ca", Moment(-kHour), Moment(30 * kDay)).der;
  const std::string crl2 = pki_->MakeCRL("ca2", Moment(-kHour), Moment(30 * kDay)).der;

  // A BES signature with room to spare, then countersigned: the countersigner's
  // SignerInfo (over the signature value, without signed attributes) and its chain go
  // into the unsigned parts, which the signature does not cover.
  TempDir dir;
  auto s = ReadyUnderCA(dir, "good");
  s->KnownCRLs()->Add(crl);
  s->Config("ExtraSpace=8192");
  ASSERT_NO_THROW(s->Sign());
  const std::string signedPdf = testing::ReadFileBytes(dir / "out.pdf");
  const std::string cms = testing::ReadLastSignature(signedPdf).contents;
  const TsbxCertificate counter = WithKey("counter");
  TCMSSigner counterSigner(counter.Unwrap());
  counterSigner.SetUseSignedAttributes(false);
  TCMSAdditions add;
  add.counterSignatures.push_back(FirstSignerInfo(counterSigner.Sign(Digest(algorithm::SHA256, SignatureValue(cms)))));
  add.certificates = {pki_->CertDER("counter"), pki_->CertDER("ca2")};
  const std::string countersigned = WithContents(signedPdf, AddToCMS(cms, add));
  ASSERT_FALSE(countersigned.empty());
  std::ofstream(dir / "countersigned.pdf", std::ios::binary) << countersigned;
  TCMSVerifier reader;
  reader.Verify(testing::ReadLastSignature(countersigned).contents, std::string_view());
  ASSERT_EQ(reader.CounterSignerCertificates(), std::vector<std::string>{pki_->CertDER("counter")});

  // The update validates both chains and stores what each used that the store lacks
  // (certificates the signature carries stay where they are).
  s->TrustedCertificates()->Add(*TsbxCertificate::FromBytes(pki_->CertDER("ca2")));
  s->KnownCRLs()->Add(crl2);
  s->SetInputFile((dir / "countersigned.pdf").string());
  s->SetOutputFile((dir / "ltv.pdf").string());
  ASSERT_NO_THROW(s->Update()) << s->ValidationLog();
  const RunResult plain =
      RunProgram({"qpdf", "--stream-data=uncompress", (dir / "ltv.pdf").string(), (dir / "plain.pdf").string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.Describe();
  const std::string stored = testing::ReadFileBytes(dir / "plain.pdf");
  EXPECT_NE(stored.find(crl2), std::string::npos) << "the countersigner's CRL is not in /DSS";
  EXPECT_NE(stored.find(crl), std::string::npos) << "the signer's CRL is not in /DSS";

  // The signature itself is untouched.
  const RunResult pdfsig = RunProgram({"pdfsig", "-nocert", (dir / "ltv.pdf").string()});
  EXPECT_NE(pdfsig.out.find("Signature is Valid."), std::string::npos) << pdfsig.out;
}

}  // namespace
}  // namespace tessolde
