// Signing whole documents through the engine with the public-key handler: several
// signatures in one close, on plain and on encrypted documents (updated under their own
// scheme), each checked by pdfsig and by our own verification.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/password_handler.h"
#include "signing/publickey_handler.h"
#include "signing/signing_state.h"
#include "signing/test_encrypted_files.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::QpdfEncrypt;
using testing::RunProgram;
using testing::TempFile;

class DocumentSigningTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterPasswordSecurityHandler();
    RegisterPublicKeySecurityHandler();
  }

  void SetUp() override {
    pki.MakeRoot("root", "Signing Test Root");
    const std::string pem = pki.MakeSigner("signer", "root", "/CN=Document Signer", "rsa", "4097");
    cert.LoadFromBufferAuto(pem + pki.KeyPEM("signer", ""), "");
    storage.Add(cert.Clone());
  }

  // Opens bytes (decrypting in dmSign with password), adds count PKCS#7 signatures and
  // closes with saving; the result.
  std::string SignTwice(const std::string& bytes, const std::u16string& password, int count = 2) {
    TMemoryStream stream;
    stream.WriteBytes(bytes);
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.SetDecryptionMode(dmSign);
    doc.Open(stream);
    if (doc.Encrypted()) {
      GiveDocumentPassword(doc, password);
      doc.Decrypt();
    }
    for (int i = 0; i < count; ++i) {
      auto& handler = handlers.emplace_back();
      handler.Initialize();
      handler.SetCertStorage(&storage);
      handler.SetSignatureType(pstPKCS7SHA1);
      handler.SetHashAlgorithm(algorithm::SHA256);
      TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
      sig->SetHandler(&handler);
      sig->Reason = u"Reason " + std::u16string(1, static_cast<char16_t>(u'A' + i));
    }
    doc.Close(true);
    return stream.Bytes();
  }

  // Every signature's integrity as our handler sees it, read back from bytes.
  std::vector<bool> Verify(const std::string& bytes, const std::u16string& password) {
    TMemoryStream stream;
    stream.WriteBytes(bytes);
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    if (doc.Encrypted()) {
      GiveDocumentPassword(doc, password);
      doc.Decrypt();
    }
    std::vector<bool> result;
    for (int32_t i = 0; i < doc.SignatureCount(); ++i) {
      TElPDFSignature& sig = *doc.Signatures(i);
      auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(sig.Handler());
      if (!pk) {
        result.push_back(false);
        continue;
      }
      pk->InitializeVerifying(doc.PDFFile());
      pk->BeginHashCalculation();
      for (int32_t r = 0; r < sig.ByteRangeCount(); ++r)
        pk->HashBlock(std::string_view(bytes).substr(static_cast<size_t>(sig.ByteRanges(r).StartOffset()),
                                                     static_cast<size_t>(sig.ByteRanges(r).Count())));
      result.push_back(pk->ValidateHash(pk->EndHashCalculation()));
    }
    return result;
  }

  void ExpectPdfsigValid(const std::string& bytes, const std::string& password, int count) {
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TempFile file(".pdf", bytes);
    std::vector<std::string> argv{"pdfsig"};
    if (!password.empty()) argv.insert(argv.end(), {"-opw", password});
    argv.push_back(file.Path());
    const auto run = RunProgram(argv);
    size_t valid = 0;
    for (size_t at = run.out.find("Signature is Valid."); at != std::string::npos;
         at = run.out.find("Signature is Valid.", at + 1))
      ++valid;
    EXPECT_EQ(valid, static_cast<size_t>(count)) << run.out << run.err;
  }

  testing::TTestPKI pki;
  TElX509Certificate cert;
  TElMemoryCertStorage storage;
  std::deque<TElPDFPublicKeySecurityHandler> handlers;
};

TEST_F(DocumentSigningTest, TwoSignaturesInOneClose) {
  const std::string input = testing::PlainDocument();
  const std::string out = SignTwice(input, u"");
  EXPECT_EQ(out.compare(0, input.size(), input), 0);
  EXPECT_EQ(Verify(out, u""), (std::vector<bool>{true, true}));
  ExpectPdfsigValid(out, "", 2);
}

// Both phases of a distributed signature through the document with the public-key
// handler: the key is the remote party's (the handlers hold the certificate only), its
// answer completes a value that we and pdfsig accept.
TEST_F(DocumentSigningTest, TwoPhasesWithThePublicKeyHandler) {
  TElX509Certificate bare;
  bare.LoadFromBuffer(cert.DER());
  TElMemoryCertStorage remote;
  remote.Add(bare.Clone());
  const struct {
    const char* name;
    TSBPDFPublicKeySignatureType type;
    TSBDCAsyncSignMethod method;
  } cases[] = {
      {"PKCS#7, the party signs the attributes", pstPKCS7SHA1, asmPKCS1},
      {"PKCS#7, the party makes the CMS", pstPKCS7SHA1, asmPKCS7},
      {"x509.rsa_sha1", pstX509RSASHA1, asmPKCS1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto setUp = [&](TElPDFPublicKeySecurityHandler& handler) {
      handler.Initialize();
      handler.SetCertStorage(&remote);
      handler.SetSignatureType(c.type);
      handler.SetHashAlgorithm(algorithm::SHA256);
    };
    TMemoryStream stream;
    stream.WriteBytes(testing::PlainDocument());
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    TElPDFPublicKeySecurityHandler first;
    setUp(first);
    doc.Signatures(doc.AddSignature())->SetHandler(&first);
    TElDCParameters pars;
    pars.AsyncSignMethod = c.method;
    const std::unique_ptr<TElDCAsyncState> state = doc.InitiateAsyncOperation(&pars, "user data");
    ASSERT_NE(state, nullptr);

    auto& answer = dynamic_cast<TSigningState&>(*state);
    answer.signatureValue =
        answer.pkcs7 ? TCMSSigner(cert).Sign(answer.dataToSign) : cert.SignDigest(algorithm::SHA256, answer.dataToSign);
    TElPDFPublicKeySecurityHandler second;
    setUp(second);
    TMemoryStream completed(stream.Bytes());
    TElPDFDocument::CompleteAsyncOperation(completed, answer, &second);
    EXPECT_EQ(TElPDFDocument::ExtractAdditionalDataFromAsyncState(&second, answer), "user data");
    EXPECT_EQ(Verify(completed.Bytes(), u""), std::vector<bool>{true});
    if (c.type == pstPKCS7SHA1) ExpectPdfsigValid(completed.Bytes(), "", 1);
  }
}

// Each revision of an encrypted document is encrypted under its scheme; the file is read
// and decrypted again between the two, and the second signature is prepared on what was
// read then.
TEST_F(DocumentSigningTest, TwoSignaturesOnAnEncryptedDocument) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  struct TCase {
    const char* name;
    std::vector<std::string> scheme;
  };
  const TCase cases[] = {
      {"aes-256", {"256"}},
      {"aes-128", {"128", "--use-aes=y"}},
      {"rc4-40", {"40"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = QpdfEncrypt("user", "owner", c.scheme);
    ASSERT_FALSE(input.empty());
    const std::string out = SignTwice(input, u"owner");
    EXPECT_EQ(out.compare(0, input.size(), input), 0);
    EXPECT_EQ(Verify(out, u"owner"), (std::vector<bool>{true, true}));
    ExpectPdfsigValid(out, "owner", 2);
    // The added objects are encrypted: no reason text in the clear.
    EXPECT_EQ(out.find("Reason A"), std::string::npos);
    TempFile file(".pdf", out);
    const auto check = RunProgram({"qpdf", "--password=owner", "--check", file.Path()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const auto reason = RunProgram({"qpdf", "--password=owner", "--json=2", "--json-key=qpdf", file.Path()});
    EXPECT_NE(reason.out.find("u:Reason B"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessolde
