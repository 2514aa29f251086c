// The signer's keys that reach the signature, and the results a run reports, through the
// component as the application uses it: configuration strings and properties in, the
// signed file (read by openssl and pdfsig) and the component's results out.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/signer_component.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TempFile;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

    const testing::LastSignature sig = testing::ReadLastSignature(ReadFile(dir / "out.pdf"));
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

}  // namespace
}  // namespace tessolde
