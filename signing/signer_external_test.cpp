// External and two-phase signing through the signer component, in-process: what the
// external-sign event is handed, which answers are embedded and which refused, and the
// two-phase road with a whole CMS from the remote party. Signed results are judged by
// pdfsig.

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/document/document.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/pades_handler.h"
#include "signing/signature_settings.h"
#include "signing/signer_component.h"
#include "signing/signing_state.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::RunProgram;
using testing::RunResult;
using testing::TempFile;

// Drives the signer component from input bytes to output bytes with certificates made once for the
// whole suite. Ready builds a signer whose certificate has no private key, so a valid result can
// only come from the value the test supplies, through the event or in a reply. SignAsAsked plays
// the external signer, while Raised turns an exception into a code and message that the refusal
// cases compare. Accepted output goes to pdfsig, which is run without certificate validation and
// passes if it reports at least one valid signature; refused runs must leave the output empty.
bool PdfsigAccepts(const std::string& pdf) {
  const TempFile file(".pdf", pdf);
  const RunResult r = RunProgram({"pdfsig", "-nocert", file.Path()});
  return r.out.find("Signature is Valid.") != std::string::npos;
}

// Code 0 with an empty message means that nothing was raised.
struct TRaised {
  int32_t code = 0;
  std::string message;
};

// Runs f and reports how it ended. An EElException keeps its own error code; another standard
// exception gets -1, so a test that expects a specific code cannot be satisfied by it.
template <class F>
TRaised Raised(F&& f) {
  try {
    f();
  } catch (const EElException& e) {
    return {e.ErrorCode(), e.what()};
  } catch (const std::exception& e) {
    return {-1, e.what()};
  }
  return {0, ""};
}

class ExternalSignerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves the certificates null when openssl is missing; SetUp asks for the program again
    // before a test body can use them.
    if (!testing::HaveProgram("openssl")) return;
    pki_ = std::make_unique<testing::TTestPKI>();
    const std::string rootPem = pki_->MakeRoot("root", "External Test Root");
    root_ = std::make_shared<TElX509Certificate>();
    root_->LoadFromBufferAuto(rootPem, "");
    const std::string pem = pki_->MakeSigner("signer", "root", "/O=Tessolde/CN=External Test", "rsa", "4242");
    keyed_ = std::make_shared<TElX509Certificate>();
    // The same certificate is loaded twice: here with its key appended to the PEM text, to play
    // the external signer, and below without it, to configure the component.
    keyed_->LoadFromBufferAuto(pem + pki_->KeyPEM("signer", ""), "");
    bare_ = std::make_shared<TElX509Certificate>();
    bare_->LoadFromBufferAuto(pem, "");
    // Issued by the same root but with a different key and an EC algorithm, so a refusal of this
    // signer is about who signed and not about a missing issuer.
    const std::string otherPem = pki_->MakeSigner("other", "root", "/O=Tessolde/CN=Other Signer", "ec", "4343");
    other_ = std::make_shared<TElX509Certificate>();
    other_->LoadFromBufferAuto(otherPem + pki_->KeyPEM("other", ""), "");
  }
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
  }

  // A component for the certificate without its key, over a one-page document, writing
  // to its output bytes.
  static std::unique_ptr<TsbxPDFSigner> Ready(int32_t method) {
    auto s = std::make_unique<TsbxPDFSigner>();
    // A local wrapper is enough, since the engine keeps its own copy of the certificate.
    const TsbxCertificate cert(bare_);
    s->SetSigningCertificate(&cert);
    // The list is a live view, so this adds to the engine's own trusted certificates. With the
    // root trusted and revocation checking off, the runs need no revocation server.
    s->TrustedCertificates()->Add(TsbxCertificate(root_));
    s->SetRevocationCheck(crcNone);
    s->Signature()->Unwrap().SetLevel(pslBES);
    s->ExternalCrypto().Method = method;
    s->SetInputBytes(testing::MinimalPdf(testing::OnePageBodies()));
    return s;
  }

  // What the key makes of what the event is handed: a PKCS#1 value, or a CMS over the
  // digest.
  static std::string SignAsAsked(const std::string& pars, const std::string& hex) {
    const std::string data = DecodeHexOrEmpty(hex);
    // The absence of Scheme is the only sign that a CMS is wanted. "InputIsHash=1" alone therefore
    // takes this branch, while "InputIsHash=1;Scheme=PKCS1" goes on to the bare value.
    if (pars.find("Scheme=") == std::string::npos) return UpperHex(TCMSSigner(*keyed_).Sign(data));
    const bool hashed = pars.find("InputIsHash=1") != std::string::npos;
    // SignDigest takes a digest, so input announced with InputIsHash=0 is hashed first. SHA-256 is
    // fixed here and agrees with the algorithm name the first test expects the event to receive.
    return UpperHex(keyed_->SignDigest(algorithm::SHA256, hashed ? data : Digest(algorithm::SHA256, data)));
  }

  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::shared_ptr<TElX509Certificate> keyed_, bare_, root_, other_;
};

std::unique_ptr<testing::TTestPKI> ExternalSignerTest::pki_;
std::shared_ptr<TElX509Certificate> ExternalSignerTest::keyed_, ExternalSignerTest::bare_, ExternalSignerTest::root_,
    ExternalSignerTest::other_;

// Checks both sides of the event: that the parameters describe the data handed over, and that an
// answer made by following them gives a signature pdfsig accepts.
TEST_F(ExternalSignerTest, TheEventIsHandedWhatItsMethodSigns) {
  const struct {
    int32_t method;
    bool externalHash;
    const char* pars;
    size_t dataSize;  // 0: the DER signed attributes
  } cases[] = {
      {asmdPKCS1, false, "InputIsHash=1;Scheme=PKCS1", 32},
      {asmdPKCS1, true, "InputIsHash=0;Scheme=PKCS1", 0},
      {asmdPKCS7, false, "InputIsHash=1", 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pars);
    auto s = Ready(c.method);
    s->ExternalCrypto().ExternalHashCalculation = c.externalHash;
    std::string seenHash, seenPars, seenData;
    s->OnExternalSign = [&](TsbxPDFSigner&, const std::string& id, const std::string& hash, const std::string& pars,
                            const std::string& data, std::string& signedData) {
      EXPECT_EQ(id, "");
      seenHash = hash;
      seenPars = pars;
      seenData = DecodeHexOrEmpty(data);
      // Answers from the parameters and data alone, without looking at the case, so a wrong
      // description of the data would also spoil the signature.
      signedData = SignAsAsked(pars, data);
    };
    s->SignExternal();
    EXPECT_EQ(seenHash, "SHA256");
    EXPECT_EQ(seenPars, c.pars);
    // A SHA-256 digest is 32 bytes long. The signed attributes have no fixed length, so they are
    // recognised by their first byte: 0x31 is the DER tag of a SET, the form in which CMS
    // attributes are hashed.
    if (c.dataSize) {
      EXPECT_EQ(seenData.size(), c.dataSize);
    } else {
      EXPECT_EQ(seenData.substr(0, 1), "\x31") << "not the signed attributes";
    }
    EXPECT_TRUE(PdfsigAccepts(s->OutputBytes()));
  }
}

TEST_F(ExternalSignerTest, AnswersThatDoNotVerifyFailTheRunWithoutOutput) {
  // Has the length of a SHA-256 digest, so the signatures made over it are well formed and fail
  // only because the document's digest differs.
  const std::string otherDigest(32, '\x42');
  const struct {
    const char* name;
    int32_t method;
    // Receives the event's parameters and hexadecimal data and returns the text to answer with;
    // inner is the part of the message that must show which check refused it.
    std::function<std::string(const std::string& pars, const std::string& hex)> answer;
    const char* inner;
  } cases[] = {
      {"a throwing signer", asmdPKCS1,
       [](const std::string&, const std::string&) -> std::string { throw EElException("token removed"); },
       "token removed"},
      {"no answer", asmdPKCS1, [](const std::string&, const std::string&) { return std::string(); },
       "The external signer returned no signature value"},
      {"not hexadecimal", asmdPKCS1, [](const std::string&, const std::string&) { return std::string("xyz"); },
       "not hexadecimal"},
      {"a value over another digest", asmdPKCS1,
       [&](const std::string&, const std::string&) {
         // Made with the right key, so only the digest is wrong.
         return UpperHex(keyed_->SignDigest(algorithm::SHA256, otherDigest));
       },
       "does not verify with the signing certificate"},
      {"a CMS over another digest", asmdPKCS7,
       [&](const std::string&, const std::string&) { return UpperHex(TCMSSigner(*keyed_).Sign(otherDigest)); },
       "The external signer's CMS does not verify"},
      {"garbage for a CMS", asmdPKCS7, [](const std::string&, const std::string&) { return std::string("3000"); },
       "The external signer's CMS does not verify"},
      // It verifies over the document, but its signer is not the configured certificate.
      {"a CMS by another certificate", asmdPKCS7,
       [&](const std::string&, const std::string& hex) {
         return UpperHex(TCMSSigner(*other_).Sign(DecodeHexOrEmpty(hex)));
       },
       "The reply's CMS is not signed by the signing certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Ready(c.method);
    s->OnExternalSign = [&](TsbxPDFSigner&, const std::string&, const std::string&, const std::string& pars,
                            const std::string& data, std::string& signedData) { signedData = c.answer(pars, data); };
    const TRaised r = Raised([&] { s->SignExternal(); });
    // Searching backwards from position 0 can match only at the start, so this asks for a message
    // that begins with the text. The cause is then looked for anywhere in it.
    EXPECT_EQ(r.message.rfind("Failed to sign the file", 0), 0u) << r.message;
    EXPECT_NE(r.message.find(c.inner), std::string::npos) << r.message;
    EXPECT_TRUE(s->OutputBytes().empty());
  }
}

TEST_F(ExternalSignerTest, MethodsAndLevelsTheRunsRefuse) {
  {
    // 7 is neither of the two methods the engine supports. The same signer is used for both runs
    // below, so the second also shows that a refused run leaves it able to refuse again with the
    // same code.
    auto s = Ready(7);
    const TRaised r = Raised([&] { s->SignExternal(); });
    EXPECT_EQ(r.code, 0x100002);
    EXPECT_NE(r.message.find("Unsupported async sign method"), std::string::npos) << r.message;
    EXPECT_EQ(Raised([&] { s->SignAsyncBegin(); }).code, 0x100002);
  }
  auto s = Ready(asmdPKCS1);
  // A document time stamp gets its signature from a time-stamp server, so there is no value for an
  // outside signer to supply.
  s->Signature()->Unwrap().SetLevel(pslDocumentTimestamp);
  // Both runs are finished before the first pass of the loop, because the list is built first; a
  // failure in the loop body does not say which of them it concerns.
  for (const TRaised& r : {Raised([&] { s->SignExternal(); }), Raised([&] { s->SignAsyncBegin(); })}) {
    EXPECT_EQ(r.code, 0x190000A);
    EXPECT_NE(r.message.find("The signature type is not supported with DC"), std::string::npos) << r.message;
  }
}

// The remote party returns a whole CMS over the document digest the request names.
TEST_F(ExternalSignerTest, TwoPhasesWithAWholeCMS) {
  auto first = Ready(asmdPKCS7);
  // The caller's own data travels inside the request and is read back from it below, with no
  // separate storage.
  first->ExternalCrypto().Data = "ticket-7";
  first->ExternalCrypto().KeySecret = "state key";
  const std::string request = first->SignAsyncBegin();
  const std::string presigned = first->OutputBytes();
  ASSERT_FALSE(presigned.empty());
  EXPECT_EQ(first->ExtractAsyncData(request), "ticket-7");

  TSigningState state = ReadSigningState(request, "state key");
  EXPECT_TRUE(state.pkcs7);
  // For a CMS the party signs over the document digest itself; the signed attributes are made
  // inside the CMS.
  EXPECT_EQ(state.dataToSign, state.documentDigest);
  state.signatureValue = TCMSSigner(*keyed_).Sign(state.documentDigest);
  // The party does not hold the key: it answers with the request plus its value.
  std::string reply = request;
  // The value is put in as text, just before the closing tag, and the rest of the request stays as
  // the first phase wrote it. The second phase, which holds the same key, must accept this reply.
  reply.insert(reply.find("</SigningState>"),
               "<SignatureValue>" + UpperHex(state.signatureValue) + "</SignatureValue>");

  // No certificate is configured here: the second phase works from the reply, the presigned file
  // and the state key.
  TsbxPDFSigner second;
  second.ExternalCrypto().KeySecret = "state key";
  second.SetInputBytes(presigned);
  second.SignAsyncEnd(reply);
  // The value fills space the first phase reserved. A change in size would shift the bytes the
  // digest was taken over.
  EXPECT_EQ(second.OutputBytes().size(), presigned.size());
  EXPECT_TRUE(PdfsigAccepts(second.OutputBytes()));

  // A second signature's reply, unkeyed, aimed at the first signature's window with a
  // digest and a value that match it: the window is not the newest signature's.
  auto again = Ready(asmdPKCS7);
  // Signs the finished document once more, so the new presigned file holds the filled window of
  // the first signature and an open one for the second.
  again->SetInputBytes(second.OutputBytes());
  again->SignAsyncBegin();
  const std::string presigned2 = again->OutputBytes();
  TSigningState forged = ReadSigningState(request, "state key");
  // The digest covers the whole file except the window. With an offset of 1000 and a length of
  // 500, it takes bytes 0 to 999 and everything from 1500 on.
  forged.documentDigest =
      Digest(algorithm::SHA256, presigned2.substr(0, static_cast<size_t>(forged.windowOffset)) +
                                    presigned2.substr(static_cast<size_t>(forged.windowOffset + forged.windowLength)));
  forged.dataToSign = forged.documentDigest;
  // Signed with the right key over a matching digest, so the position of the window is what
  // remains to be refused.
  forged.signatureValue = TCMSSigner(*keyed_).Sign(forged.documentDigest);
  TsbxPDFSigner aimed;
  aimed.SetInputBytes(presigned2);
  // Written without a key, as aimed has none set either; the refusal must come from comparing the
  // state with the document.
  const TRaised moved = Raised([&] { aimed.SignAsyncEnd(WriteSigningState(forged, "")); });
  EXPECT_NE(moved.message.find("signature window is not the document's /Contents"), std::string::npos) << moved.message;
  EXPECT_TRUE(aimed.OutputBytes().empty());

  // Without the key the state is still checked against the document.
  TsbxPDFSigner wrongFile;
  wrongFile.SetInputBytes(testing::MinimalPdf(testing::OnePageBodies()));
  const TRaised r = Raised([&] { wrongFile.SignAsyncEnd(reply); });
  // This beginning, rather than "Failed to load the asynchronous reply", shows that the reply was
  // read and that completing the document is what failed.
  EXPECT_EQ(r.message.rfind("Failed to sign the file", 0), 0u) << r.message;
  EXPECT_TRUE(wrongFile.OutputBytes().empty());
}

// The second phase and the extraction of the user data fire their points with the
// objects they name, before the document is touched.
TEST_F(ExternalSignerTest, TheSecondPhaseAndTheExtractionFireTheirInterceptionPoints) {
  auto first = Ready(asmdPKCS7);
  first->ExternalCrypto().Data = "ticket-9";
  const std::string request = first->SignAsyncBegin();
  TSigningState state = ReadSigningState(request, "");
  state.signatureValue = TCMSSigner(*keyed_).Sign(state.documentDigest);

  TsbxPDFSigner second;
  std::vector<std::string> seen;
  second.OnSupercoreIntercept = [&seen](TsbxPDFSigner&, int32_t opId, const std::string& id, const std::any& obj) {
    EXPECT_EQ(opId, 0) << id;
    seen.push_back(id);
    // The pointer form of any_cast is not used here: asking for a type other than the one stored
    // throws, so these checks cover the exact pointer type as well as null.
    if (id.ends_with(".SecurityHandler") || id.ends_with(".Handler")) {
      EXPECT_NE(std::any_cast<TElPDFAdvancedPublicKeySecurityHandler*>(obj), nullptr) << id;
    } else if (id.ends_with(".PDFDocument")) {
      EXPECT_NE(std::any_cast<TElPDFDocument*>(obj), nullptr) << id;
    } else {
      EXPECT_NE(std::any_cast<TElDCAsyncState*>(obj), nullptr) << id;
    }
  };
  second.SetInputBytes(first->OutputBytes());
  // Neither signer has a key secret, so the state is written with an empty one to match.
  second.SignAsyncEnd(WriteSigningState(state, ""));
  EXPECT_TRUE(PdfsigAccepts(second.OutputBytes()));
  EXPECT_EQ(second.ExtractAsyncData(request), "ticket-9");
  // Comparing the whole list fixes the order and also fails if a further point fires during the
  // completion or the extraction.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "PDFSigner.BeforeCompleteAsync.SecurityHandler", "PDFSigner.BeforeCompleteAsync.PDFDocument",
                      "PDFSigner.BeforeExtractAsyncData.AsyncState", "PDFSigner.BeforeExtractAsyncData.Handler"}));
}

// The first phase's parameters: the state's authentication is HMAC-SHA-256 only, a key
// algorithm must be the certificate's, and the custom parameters reach the party.
TEST_F(ExternalSignerTest, TheFirstPhaseTakesItsParametersFromExternalCrypto) {
  const struct {
    const char* name;
    std::string hash, keyAlgorithm, custom;
    const char* refusal;  // nullptr: the request is written
  } cases[] = {
      {"defaults", "SHA256", "", "", nullptr},
      {"named key algorithm and parameters", "", "rsa", "profile=qualified", nullptr},
      {"a weaker authentication", "SHA1", "", "", "Hash algorithm not supported"},
      {"another key algorithm", "SHA256", "EC", "", "Unsupported signature type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Ready(asmdPKCS1);
    s->ExternalCrypto().HashAlgorithm = c.hash;
    s->ExternalCrypto().PublicKeyAlgorithm = c.keyAlgorithm;
    s->ExternalCrypto().CustomParams = c.custom;
    s->ExternalCrypto().KeySecret = "state key";
    std::string request;
    // The request is assigned only when the call returns, so it stays empty in the refused cases,
    // which leave the loop body early.
    const TRaised r = Raised([&] { request = s->SignAsyncBegin(); });
    if (c.refusal) {
      EXPECT_NE(r.message.find(c.refusal), std::string::npos) << r.message;
      EXPECT_TRUE(s->OutputBytes().empty());
      continue;
    }
    ASSERT_EQ(r.message, "");
    const TSigningState state = ReadSigningState(request, "state key");
    // The name is kept as the caller gave it: "rsa" stays in lower case, and an empty one stays
    // empty.
    EXPECT_EQ(state.keyAlgorithm, c.keyAlgorithm);
    // Empty custom parameters add no entry at all, so the count is 0 for the defaults and 1 for
    // "profile=qualified".
    EXPECT_EQ(state.parameters.size(), c.custom.empty() ? 0u : 1u);
    if (!c.custom.empty()) {
      EXPECT_EQ(state.parameters.at("neocps"), c.custom);
    }
  }
}

// A whole CMS that verifies over the document is refused unless its signer is the
// certificate the first phase was configured with (and the second's, when it has one).
TEST_F(ExternalSignerTest, TwoPhasesWithAWholeCMSFromAnotherSigner) {
  auto first = Ready(asmdPKCS7);
  const std::string request = first->SignAsyncBegin();
  const std::string presigned = first->OutputBytes();
  const TSigningState state = ReadSigningState(request, "");
  // The request carries the first phase's certificate, which lets a second phase with none
  // configured still tell whose CMS to accept.
  EXPECT_EQ(state.certificate, bare_->DER());
  const struct {
    const char* name;
    // A null configured certificate leaves the second phase without one. In the other case the CMS
    // comes from the right key, so the mismatch with the configured certificate is the only ground
    // for refusal.
    std::shared_ptr<TElX509Certificate> cmsSigner, configured;
    const char* refusal;
  } cases[] = {
      {"signed by another key", other_, nullptr, "The reply's CMS is not signed by the signing certificate"},
      {"run configured with another certificate", keyed_, other_, "names another signing certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's signature value out of the next.
    TSigningState reply = state;
    reply.signatureValue = TCMSSigner(*c.cmsSigner).Sign(state.documentDigest);
    TsbxPDFSigner second;
    if (c.configured) {
      const TsbxCertificate cert(c.configured);
      second.SetSigningCertificate(&cert);
    }
    second.SetInputBytes(presigned);
    const TRaised r = Raised([&] { second.SignAsyncEnd(WriteSigningState(reply, "")); });
    EXPECT_NE(r.message.find(c.refusal), std::string::npos) << r.message;
    EXPECT_TRUE(second.OutputBytes().empty());
  }
}

}  // namespace
}  // namespace tessolde
