// The PAdES handler's checking side over values made here with the platform's message
// signer and a loopback time-stamp authority, so that each value holds exactly what a
// case needs: integrity and chain are reported apart, a document time stamp over other
// bytes stays corrupted, and embedded time stamps are reported only once they check.

#include "signing/pades_verifier.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/text_encoding.h"
#include "platform/tsp_http.h"
#include "platform/x509.h"
#include "signing/pades_handler.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"

namespace tessolde {
namespace {

// The two attribute OIDs differ only in their last octet.
const std::string kOidSigningCertificateV1("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0C", 11);
const std::string kOidSigningCertificateV2("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x2F", 11);

// The zero padding a signature window has after its value.
const std::string kPadding(600, '\0');

// The keys, certificates and time-stamp authority that the tests of the suite share; the fixture
// makes them once and deletes them after the last test.
struct TWorld {
  testing::TTestPKI pki;
  testing::TTestTSA tsa;
  std::unique_ptr<TElX509Certificate> signer, other;
};
TWorld* gWorld = nullptr;

// Each test gets a time-stamp client of its own, pointed at the shared authority, while the
// certificates come from gWorld. Tests make a CMS value or token, hand it to Load and question the
// handler that comes back.
class PAdESVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gWorld stays null when a program is missing, which SetUp has to deal with before a test
    // touches it.
    if (gWorld != nullptr || !testing::HaveProgram("openssl") || !testing::HaveProgram("python3")) return;
    gWorld = new TWorld;
    // The root comes first, since the two signers below are issued under it.
    gWorld->pki.MakeAuthority("root", "", "/CN=Verifier Test Root");
    gWorld->pki.MakeDocumentSigner("signer", "root", "/CN=Verifier Test Signer");
    // A second certificate from the same root, for an attribute that names a certificate other
    // than the one that signed.
    gWorld->pki.MakeDocumentSigner("other", "root", "/CN=Verifier Test Other");
    gWorld->signer = std::make_unique<TElX509Certificate>();
    // Loaded with its key, because TCMSSigner signs with this object.
    gWorld->signer->LoadFromBufferAuto(gWorld->pki.KeyAndChainPEM("signer", {}, ""), "");
    gWorld->other = std::make_unique<TElX509Certificate>();
    gWorld->other->LoadFromBufferAuto(gWorld->pki.KeyAndChainPEM("other", {}, ""), "");
    gWorld->tsa.Start();
  }
  static void TearDownTestSuite() {
    delete gWorld;
    gWorld = nullptr;
  }
  void SetUp() override {
    // The programs are asked for before gWorld is checked, as their absence is the expected reason
    // for it to be null.
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("python3");
    ASSERT_NE(gWorld, nullptr);
    tsp.SetURL(gWorld->tsa.Url());
    tsp.AddTrustAnchorsFromFile(gWorld->tsa.RootPath());
    // Leaves the loopback authority's root as the only anchor, so results do not depend on the
    // machine's certificate store.
    tsp.SetUseSystemTrust(false);
  }

  const TElX509Certificate& Signer() const { return *gWorld->signer; }
  const TElX509Certificate& Other() const { return *gWorld->other; }

  // A handler that read value (padded as a document's window is) under subFilter.
  std::unique_ptr<TElPDFAdvancedPublicKeySecurityHandler> Load(const std::string& subFilter, const std::string& value) {
    // source and file are gone when this returns, so the handler answers later from what it took
    // in LoadCustomSignatureProps.
    TMemoryStream source;
    TElPDFFile file(&source);
    auto* dict = file.New<TElPDFDictionary>();
    dict->AddName("SubFilter", Utf8ToUtf16(subFilter), false);
    // The zeros follow the value inside the same string, so loading has to find where the DER
    // value ends rather than take the whole string.
    dict->AddString("Contents", std::string_view(value + kPadding), seBinary, false);
    auto handler = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
    handler->Initialize();
    // Integrity alone unless a test asks for the chain (the handler's default validates it).
    handler->SetDeepValidation(false);
    handler->LoadCustomSignatureProps(dict, stDocument);
    return handler;
  }

  TElHTTPTSPClient tsp;
};

// SigningCertificateV2 { { ESSCertIDv2 { hash (SHA-256, left out), IssuerSerial } } } of
// cert, or the v1 form with SHA-1.
std::string SigningCertificateValue(const TElX509Certificate& cert, bool v1) {
  // IssuerSerial is SEQUENCE { GeneralNames { [4] issuer }, INTEGER serial }, the form in which
  // SigningCertificateMatches compares the issuer's DER and the serial's content octets.
  const std::string issuerSerial = Tlv(0x30, Tlv(0x30, Tlv(0xA4, cert.IssuerDER())) + Tlv(0x02, cert.SerialNumber()));
  const std::string hash = Digest(v1 ? algorithm::SHA1 : algorithm::SHA256, cert.DER());
  // From the inside out: the certificate identifier, the list of identifiers, the attribute value.
  // No AlgorithmIdentifier is written, so for v2 the reader has to fall back to SHA-256.
  return Tlv(0x30, Tlv(0x30, Tlv(0x30, Tlv(0x04, hash) + issuerSerial)));
}

const std::string kDocument = "the signed byte ranges";

// The handler's answers on the values a CMS signature can take.
TEST_F(PAdESVerifierTest, ValuesAreJudgedByTheirIntegrity) {
  const std::string digest = Digest(algorithm::SHA256, kDocument);
  // In a row whose error is not 0, valid and details are fillers: the loop checks the error code
  // and goes on.
  struct TCase {
    const char* name;
    const char* subFilter;
    std::function<std::string()> make;
    std::string checkedDigest;  // what the ranges hash to
    bool tolerate;              // poTolerateMissingSigningCertificate
    int32_t error;              // the code ValidateHash raises; 0 when it answers
    bool valid;
    TSBCMSAdvancedSignatureValidity details;
  };
  // Signs digest with the signer's key. A null named leaves the signing-certificate attribute out,
  // and v1 then has no effect; passing Other() makes the attribute disagree with the certificate
  // that signed.
  const auto cades = [this, &digest](const TElX509Certificate* named, bool v1) {
    TCMSSigner signer(Signer());
    if (named)
      signer.AddSignedAttribute(v1 ? kOidSigningCertificateV1 : kOidSigningCertificateV2,
                                SigningCertificateValue(*named, v1));
    return signer.Sign(digest);
  };
  const std::string sha1 = Digest(algorithm::SHA1, kDocument);
  const std::string longContent(2048, 'x');
  // A SignedData without signer: it loads, and its check finds no signature.
  const auto bundle = [] {
    // crl2pkcs7 with -nocrl and -certfile writes a SignedData that holds the certificate but no
    // signer.
    testing::TempFile out(".p7b");
    const auto run = testing::RunProgram({"openssl", "crl2pkcs7", "-nocrl", "-certfile", gWorld->pki.Path("signer.pem"),
                                          "-outform", "DER", "-out", out.Path()});
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    return out.Read();
  };
  // The rows hold functions, not values, so each value is made inside the loop under its own
  // SCOPED_TRACE. The lambdas capture locals of this test by reference and must not outlive it.
  const std::vector<TCase> cases = {
      {"CAdES naming its signer (v2)", "ETSI.CAdES.detached", [&] { return cades(&Signer(), false); }, digest, false, 0,
       true, casvValid},
      {"CAdES naming its signer (v1)", "ETSI.CAdES.detached", [&] { return cades(&Signer(), true); }, digest, false, 0,
       true, casvValid},
      {"CAdES over other bytes", "ETSI.CAdES.detached", [&] { return cades(&Signer(), false); },
       Digest(algorithm::SHA256, "other bytes"), false, 0, false, casvSignatureCorrupted},
      {"CAdES without a signing-certificate attribute", "ETSI.CAdES.detached", [&] { return cades(nullptr, false); },
       digest, false, SB_PDF_ERROR_BAD_SIGNING_CERTIFICATE_ATTRIBUTE, false, casvUnknown},
      {"CAdES without it, tolerated", "ETSI.CAdES.detached", [&] { return cades(nullptr, false); }, digest, true, 0,
       true, casvValid},
      {"CAdES naming another certificate", "ETSI.CAdES.detached", [&] { return cades(&Other(), false); }, digest, false,
       SB_PDF_ERROR_BAD_SIGNING_CERTIFICATE_ATTRIBUTE, false, casvUnknown},
      {"basic detached", "adbe.pkcs7.detached", [&] { return cades(nullptr, false); }, digest, false, 0, true,
       casvValid},
      {"legacy carrying the digest", "adbe.pkcs7.sha1",
       [&] {
         // Encapsulated: the value carries the SHA-1 digest as its content, and the same digest is
         // what ValidateHash is given.
         TCMSSigner signer(Signer());
         return signer.SignEncapsulated(sha1);
       },
       sha1, false, 0, true, casvValid},
      // Whatever such a value signs, it is no digest of the document.
      {"legacy carrying 2048 bytes", "adbe.pkcs7.sha1",
       [&] {
         // checkedDigest equals the carried content here, so a bare comparison of the two would
         // succeed; the expected answer is still corrupted, because 2048 bytes cannot be a SHA-1
         // digest.
         TCMSSigner signer(Signer());
         return signer.SignEncapsulated(longContent);
       },
       longContent, false, 0, false, casvSignatureCorrupted},
      {"basic detached without a signer", "adbe.pkcs7.detached", bundle, digest, false,
       SB_PDF_ERROR_SIGNATURE_NOT_FOUND, false, casvUnknown},
      {"CAdES without a signer", "ETSI.CAdES.detached", bundle, digest, false, SB_PDF_ERROR_SIGNATURE_NOT_FOUND, false,
       casvUnknown},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler for each row, so that no option or result of one case reaches the next.
    auto h = Load(c.subFilter, c.make());
    // Set after loading and before ValidateHash, so the tolerance has to take effect at the check
    // and not at the load.
    if (c.tolerate) h->SetPAdESOptions(TSBPAdESOptions{poTolerateMissingSigningCertificate});
    if (c.error != 0) {
      try {
        h->ValidateHash(c.checkedDigest);
        // Reached only when ValidateHash returns; without it, a row that expects an error would
        // pass silently.
        ADD_FAILURE() << "no error";
      } catch (const EElPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), c.error) << e.what();
      }
      continue;
    }
    EXPECT_EQ(h->ValidateHash(c.checkedDigest), c.valid);
    EXPECT_EQ(h->ValidationDetails(), c.details) << h->ValidationMessage();
    // Load switched deep validation off, so the chain must be reported as not looked at, for
    // corrupted values too.
    EXPECT_EQ(h->ChainStatus(), TPAdESChainStatus::Unchecked);
    ASSERT_NE(h->GetSignerCertificate(), nullptr);
    // The signer is expected even when the digest does not match: a corrupted value still tells
    // whose it claims to be.
    EXPECT_EQ(h->GetSignerCertificate()->DER(), Signer().DER());
  }
}

TEST_F(PAdESVerifierTest, ValuesThatDoNotReadAreRefused) {
  // Both refusals come from Load itself; ValidateHash is not reached.
  EXPECT_THROW(Load("ETSI.CAdES.detached", "not a value"), EElPDFError);
  try {
    // Well-formed DER, a SEQUENCE holding the INTEGER 1 (30 03 02 01 01), but no time-stamp token,
    // so it is the content and not the encoding that is refused.
    Load("ETSI.RFC3161", Tlv(0x30, Tlv(0x02, "\x01")));
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_TIMESTAMP_DATA) << e.what();
  }
}

// The chain's outcome never changes the integrity, and the signing side's leave to
// ignore chain errors does not reach it.
TEST_F(PAdESVerifierTest, ChainIsReportedApart) {
  const std::string digest = Digest(algorithm::SHA256, kDocument);
  TCMSSigner signer(Signer());
  signer.AddSignedAttribute(kOidSigningCertificateV2, SigningCertificateValue(Signer(), false));
  // Signed once and loaded anew for each case, so the cases differ only in handler settings and in
  // the digest checked.
  const std::string value = signer.Sign(digest);
  struct TCase {
    const char* name;
    bool deep, chainValid, ignoreErrors;
    std::string checkedDigest;
    bool valid;
    TPAdESChainStatus chain;
    TSBCMSAdvancedSignatureValidity details;
  };
  const std::string otherDigest = Digest(algorithm::SHA256, "other bytes");
  const TCase cases[] = {
      {"not asked", false, false, false, digest, true, TPAdESChainStatus::Unchecked, casvValid},
      {"trusted", true, true, false, digest, true, TPAdESChainStatus::Trusted, casvValid},
      {"untrusted", true, false, false, digest, true, TPAdESChainStatus::Untrusted, casvChainValidationFailed},
      {"untrusted, errors ignored for signing", true, false, true, digest, true, TPAdESChainStatus::Untrusted,
       casvChainValidationFailed},
      {"trusted but corrupted", true, true, false, otherDigest, false, TPAdESChainStatus::Trusted,
       casvSignatureCorrupted},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = Load("ETSI.CAdES.detached", value);
    h->SetDeepValidation(c.deep);
    h->SetIgnoreChainValidationErrors(c.ignoreErrors);
    std::string asked;
    // Replaces the platform's validator with a fixed answer and records which certificate was
    // asked about. It refers to c and asked, so it is valid only within this iteration.
    h->SetChainValidator([&c, &asked](const TPAdESValidationRequest& request) {
      asked = request.certificateDER;
      TPAdESValidationOutcome outcome;
      outcome.valid = c.chainValid;
      if (!c.chainValid) outcome.reason = "no anchor";
      return outcome;
    });
    // An untrusted chain still answers true and shows only in the details. When the digest is
    // wrong, the answer is false and the details name the corruption, even though the chain is
    // trusted.
    EXPECT_EQ(h->ValidateHash(c.checkedDigest), c.valid);
    EXPECT_EQ(h->ChainStatus(), c.chain);
    EXPECT_EQ(h->ValidationDetails(), c.details);
    // An empty asked shows that the validator was not called at all when deep validation was off.
    EXPECT_EQ(asked, c.deep ? Signer().DER() : "");
    EXPECT_EQ(h->ChainMessage(), c.chain == TPAdESChainStatus::Untrusted ? "no anchor" : "");
  }
}

// The platform's validator with the signer's root as the only anchor, and without it.
TEST_F(PAdESVerifierTest, PlatformChainValidation) {
  const std::string digest = Digest(algorithm::SHA256, kDocument);
  TCMSSigner signer(Signer());
  signer.AddSignedAttribute(kOidSigningCertificateV2, SigningCertificateValue(Signer(), false));
  const std::string value = signer.Sign(digest);
  // The value and the handler's other settings are the same in both rounds; only the anchor list
  // differs, so the change of chain status comes from it alone.
  for (const bool anchored : {true, false}) {
    SCOPED_TRACE(anchored ? "anchored" : "no anchor");
    auto h = Load("ETSI.CAdES.detached", value);
    TValidationSettings settings;
    // Without this, the round with no anchor would depend on the roots installed on the machine.
    settings.useSystemTrust = false;
    if (anchored) settings.trustAnchorsDER = {gWorld->pki.CertDER("root")};
    h->SetValidationSettings(settings);
    h->SetDeepValidation(true);
    // True in both rounds: a missing anchor does not touch the integrity.
    EXPECT_TRUE(h->ValidateHash(digest));
    EXPECT_EQ(h->ChainStatus(), anchored ? TPAdESChainStatus::Trusted : TPAdESChainStatus::Untrusted)
        << h->ChainMessage();
  }
}

// A token whose imprint is not the document's digest is corrupted, whatever its own
// signature and its authority's chain say.
TEST_F(PAdESVerifierTest, DocumentTimestampOverOtherBytesStaysCorrupted) {
  // Two algorithms, so that a handler assuming SHA-256 instead of reading the token's own imprint
  // algorithm fails.
  for (const int32_t hash : {algorithm::SHA256, algorithm::SHA512}) {
    SCOPED_TRACE(hash);
    const std::string digest = Digest(hash, kDocument);
    // One token serves both the matching and the mismatched check, so only the digest passed to
    // ValidateHash can change the answer.
    const std::string token = tsp.Timestamp(hash, digest);
    for (const bool match : {true, false}) {
      auto h = Load("ETSI.RFC3161", token);
      EXPECT_EQ(h->PAdESSignatureType(), pastDocumentTimestamp);
      // The ranges are hashed as the imprint was.
      EXPECT_EQ(h->HashAlgorithm(), hash);
      h->SetDeepValidation(true);
      // The chain is accepted in every round, so a false answer below can come only from the
      // imprint.
      h->SetChainValidator([](const TPAdESValidationRequest&) {
        TPAdESValidationOutcome outcome;
        outcome.valid = true;
        return outcome;
      });
      EXPECT_EQ(h->ValidateHash(match ? digest : Digest(hash, "other bytes")), match);
      EXPECT_EQ(h->ValidationDetails(), match ? casvValid : casvSignatureCorrupted) << h->ValidationMessage();
      EXPECT_EQ(h->ChainStatus(), TPAdESChainStatus::Trusted);
      ASSERT_NE(h->GetSignerCertificate(), nullptr);
      TElX509Certificate tsaCert;
      // For a document time stamp the signer is the authority, so its certificate is the one
      // expected.
      tsaCert.LoadFromBuffer(gWorld->tsa.CertPEM());
      EXPECT_EQ(h->GetSignerCertificate()->DER(), tsaCert.DER());
    }
  }
}

// Signature time stamps are kept only when they stamp this signature value and their
// authority's signature holds; the value itself stays valid either way.
TEST_F(PAdESVerifierTest, OnlyCheckedSignatureTimestampsAreReported) {
  const std::string digest = Digest(algorithm::SHA256, kDocument);
  struct TCase {
    const char* name;
    bool overThisValue;
    bool breakToken;
    size_t kept;
  };
  // kept is both the number of tokens reported and, as each value carries one token, the
  // complement of the number rejected.
  const TCase cases[] = {
      {"over this value", true, false, 1},
      {"over another value", false, false, 0},
      {"with a broken authority signature", true, true, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TCMSSigner signer(Signer());
    signer.AddSignedAttribute(kOidSigningCertificateV2, SigningCertificateValue(Signer(), false));
    // Called while Sign runs, with the signature value just made; the returned token is embedded
    // in the CMS value. The "other" branch gives a token that is sound in itself but stamps
    // different bytes.
    signer.SetTimestamper([&](std::string_view signatureValue) {
      std::string token =
          tsp.Timestamp(algorithm::SHA256, Digest(algorithm::SHA256, c.overThisValue ? signatureValue : "other"));
      // The last byte of the token is the last byte of the authority's signature.
      if (c.breakToken) token.back() = static_cast<char>(token.back() ^ 0x01);
      return token;
    });
    const std::string value = signer.Sign(digest);
    // The same value is read under both subfilters, as time stamps must be checked alike for CAdES
    // and basic signatures.
    for (const char* subFilter : {"ETSI.CAdES.detached", "adbe.pkcs7.detached"}) {
      SCOPED_TRACE(subFilter);
      auto h = Load(subFilter, value);
      EXPECT_TRUE(h->ValidateHash(digest));
      EXPECT_EQ(h->Timestamps().size(), c.kept);
      EXPECT_EQ(h->TimestampInfos().size(), c.kept);
      // With one token in the value, kept 1 gives 0 rejected and kept 0 gives 1.
      EXPECT_EQ(h->RejectedTimestampCount(), static_cast<int32_t>(1 - c.kept));
    }
    // The plain public-key handler reports the same tokens.
    TElPDFPublicKeySecurityHandler plain;
    // Built by hand because Load makes only the advanced handler; the dictionary has the same
    // Contents and padding.
    plain.Initialize();
    TMemoryStream source;
    TElPDFFile file(&source);
    auto* dict = file.New<TElPDFDictionary>();
    dict->AddName("SubFilter", u"adbe.pkcs7.detached", false);
    dict->AddString("Contents", std::string_view(value + kPadding), seBinary, false);
    plain.LoadCustomSignatureProps(dict, stDocument);
    // A rejected token must not make the value invalid here either; it is only left out of
    // Timestamps.
    EXPECT_TRUE(plain.ValidateHash(digest));
    EXPECT_EQ(plain.Timestamps().size(), c.kept);
  }
}

}  // namespace
}  // namespace tessolde
