// The document checks as data: a document signed here with the public-key handler, checked
// whole, with a byte of its signed ranges changed, and against anchors; and the LTV
// update's refusal of a document without signatures. pdfdev's verify and ltv print these
// (tests/ runs them through the command line).

#include "signing/document_verifier.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/ltv_update.h"
#include "signing/publickey_handler.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::TempFile;

class DocumentVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    RegisterPublicKeySecurityHandler();
    pki.MakeRoot("root", "Verifier Root");
    const std::string pem = pki.MakeSigner("signer", "root", "/CN=Verifier Signer", "ec", "7");
    cert.LoadFromBufferAuto(pem + pki.KeyPEM("signer", ""), "");
    storage.Add(cert.Clone());
  }

  // A one-page document with one detached PKCS#7 signature in the field "Firma1".
  std::string Signed() {
    TMemoryStream stream;
    stream.WriteBytes(testing::MinimalPdf(testing::OnePageBodies()));
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    TElPDFPublicKeySecurityHandler handler;
    handler.Initialize();
    handler.SetCertStorage(&storage);
    handler.SetCustomName("Adobe.PPKLite");
    handler.SetSignatureType(pstPKCS7SHA1);
    handler.SetDetached(true);
    handler.SetHashAlgorithm(algorithm::SHA256);
    TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
    sig->SetHandler(&handler);
    doc.Close(true);
    return stream.Bytes();
  }

  testing::TTestPKI pki;
  TElX509Certificate cert;
  TElMemoryCertStorage storage;
};

TEST_F(DocumentVerifierTest, EachSignatureIsJudgedAsData) {
  const TempFile file(".pdf", Signed());
  const std::vector<TSignatureVerdict> verdicts = VerifyDocument(file.Path(), u"", {});
  ASSERT_EQ(verdicts.size(), 1u);
  const TSignatureVerdict& v = verdicts.front();
  EXPECT_FALSE(v.field.empty());
  EXPECT_EQ(v.subfilter, "adbe.pkcs7.detached");
  EXPECT_TRUE(v.valid);
  EXPECT_EQ(v.chain, TPAdESChainStatus::Unchecked);
  EXPECT_TRUE(v.timestamp.empty());
  EXPECT_TRUE(v.why.empty()) << ::testing::PrintToString(v.why);

  // With the root as the only anchor the chain is checked too (the signer names no
  // source of its status).
  TDocumentCheckOptions anchors;
  anchors.trustAnchorsDER = {pki.CertDER("root")};
  anchors.timeoutSeconds = 5;
  TElPDFDocument kept;
  const std::vector<TSignatureVerdict> checked = VerifyDocument(file.Path(), u"", anchors, &kept);
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_TRUE(checked.front().valid);
  EXPECT_EQ(checked.front().chain, TPAdESChainStatus::Trusted) << ::testing::PrintToString(checked.front().why);
  EXPECT_FALSE(kept.Opened());
}

TEST_F(DocumentVerifierTest, AChangedByteMakesTheIntegrityInvalid) {
  std::string bytes = Signed();
  // The page's media box, inside the first signed range.
  const size_t at = bytes.find("MediaBox");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'm';
  const TempFile file(".pdf", bytes);
  const std::vector<TSignatureVerdict> verdicts = VerifyDocument(file.Path(), u"", {});
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_FALSE(verdicts.front().valid);
  EXPECT_FALSE(verdicts.front().why.empty());
}

TEST_F(DocumentVerifierTest, AnUnsignedDocumentHasNoVerdictAndNothingToExtend) {
  const TempFile file(".pdf", testing::MinimalPdf(testing::OnePageBodies()));
  EXPECT_TRUE(VerifyDocument(file.Path(), u"", {}).empty());
  const TempFile out(".pdf");
  TLtvOptions options;
  options.trustAnchorsDER = {pki.CertDER("root")};
  EXPECT_EQ(testing::ErrorOf([&] { UpdateForLtv(file.Path(), out.Path(), u"", options); }).message,
            file.Path() + " has no signatures to extend");
}

TEST(ChainStatusText, NamesEachStatus) {
  EXPECT_STREQ(ChainStatusText(TPAdESChainStatus::Trusted), "trusted");
  EXPECT_STREQ(ChainStatusText(TPAdESChainStatus::Untrusted), "untrusted");
  EXPECT_STREQ(ChainStatusText(TPAdESChainStatus::Unchecked), "unchecked");
}

}  // namespace
}  // namespace tessolde
