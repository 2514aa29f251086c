// Detached SignedData made by our signer and checked by openssl and by our verifier, and
// the BER walker that finds a signature's real length inside its zero padding.

#include "platform/cms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using ::tessolde::testing::FromHex;
using ::tessolde::testing::RunProgram;
using ::tessolde::testing::TempFile;
using ::tessolde::testing::TTestPKI;

TEST(BERObjectLength, MeasuresTheFirstObject) {
  const struct {
    const char* what;
    std::string hex;
    int64_t length;
  } cases[] = {
      {"short form", "040301020300000000", 5},
      {"long form one byte", "0481" + std::string("80") + std::string(256, 'a') + "0000", 131},
      {"long form two bytes", "04820100" + std::string(512, 'b'), 260},
      {"empty content", "0500", 2},
      {"indefinite", "30800201050000", 7},
      {"indefinite nested in indefinite",
       "3080a08004010000000000"
       "0000",
       11},
      {"indefinite holding definite and padding",
       "308030030201010000"
       "000000",
       9},
      {"high tag number", "1f81010100", 5},
      {"truncated content", "040501020304", -1},
      {"truncated length", "0482", -1},
      {"long length beyond data", "04840000ffff00", -1},
      {"length field of nine bytes", "0489000000000000000001ff", -1},
      {"length wider than 64 bits", "0488ffffffffffffffff", -1},
      {"indefinite without end", "3080020105", -1},
      {"indefinite on a primitive", "04800000", -1},
      {"end-of-contents alone", "0000", -1},
      {"nothing", "", -1},
      {"one byte", "30", -1},
      {"reserved length byte", "04ff", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(BERObjectLength(FromHex(c.hex)), c.length) << c.what;
}

TEST(BERObjectLength, DeepIndefiniteNestingIsRefusedNotOverflowed) {
  std::string shallow, deep;
  for (int i = 0; i < 40; ++i) shallow += "\x30\x80";
  shallow += std::string(80, '\0');
  EXPECT_EQ(BERObjectLength(shallow), 160);
  for (int i = 0; i < 100000; ++i) deep += "\x30\x80";
  deep += std::string(200000, '\0');
  EXPECT_EQ(BERObjectLength(deep), -1);
}

class CMSLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    pki = std::make_unique<TTestPKI>();
    rootPEM = pki->MakeRoot("root", "CMS Test Root");
    root.LoadFromBuffer(rootPEM);
    Load(rsa, "rsa", "/CN=RSA Signer", "rsa", "0x0A11");
    Load(ec, "ec", "/CN=EC Signer", "ec", "0x0E22");
  }

  // A signer of root with its key (made before the key is read).
  void Load(TElX509Certificate& cert, const std::string& name, const std::string& subject, const std::string& key,
            const std::string& serial) {
    const std::string pem = pki->MakeSigner(name, "root", subject, key, serial);
    cert.LoadFromBufferAuto(pem + pki->KeyPEM(name, ""), "");
  }

  // openssl's verdict on a detached signature over content, and its printout.
  testing::RunResult OpenSSLVerify(const std::string& cms, const std::string& content) {
    TempFile sig(".p7s", cms), data(".bin", content), ca(".pem", rootPEM);
    return RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.Path(), "-content",
                       data.Path(), "-CAfile", ca.Path(), "-purpose", "any", "-out", "/dev/null"});
  }
  std::string OpenSSLPrint(const std::string& cms) {
    TempFile sig(".p7s", cms);
    return RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", sig.Path()}).out;
  }

  std::unique_ptr<TTestPKI> pki;
  std::string rootPEM;
  TElX509Certificate root, rsa, ec;
  const std::string content = "The bytes a signature covers.\n";
};

TEST_F(CMSLayer, OpenSSLVerifiesEveryKeyHashAndAttributeForm) {
  const struct {
    const char* name;
    const TElX509Certificate* signer;
    int32_t hash;
    const char* hashName;
    bool attributes;
    bool signingTime;
  } cases[] = {
      {"rsa sha256", &rsa, algorithm::SHA256, "sha256", true, false},
      {"rsa sha1 legacy", &rsa, algorithm::SHA1, "sha1", false, false},
      {"rsa sha512 with time", &rsa, algorithm::SHA512, "sha512", true, true},
      {"ec sha256", &ec, algorithm::SHA256, "sha256", true, false},
      {"ec sha384 with time", &ec, algorithm::SHA384, "sha384", true, true},
      {"ec sha1 legacy", &ec, algorithm::SHA1, "sha1", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCMSSigner signer(*c.signer);
    signer.SetHashAlgorithm(c.hash);
    signer.SetUseSignedAttributes(c.attributes);
    if (c.signingTime) signer.SetSigningTime(1700000000);  // 2023-11-14 22:13:20 UTC
    signer.AddCertificate(root);
    const std::string cms = signer.Sign(Digest(c.hash, content));
    EXPECT_EQ(BERObjectLength(cms + std::string(100, '\0')), static_cast<int64_t>(cms.size()));

    const auto run = OpenSSLVerify(cms, content);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_NE(OpenSSLVerify(cms, content + "x").exitCode, 0);

    const std::string printed = OpenSSLPrint(cms);
    EXPECT_NE(printed.find(c.hashName), std::string::npos) << printed;
    const bool hasContentType = printed.find("(1.2.840.113549.1.9.3)") != std::string::npos;
    const bool hasDigest = printed.find("(1.2.840.113549.1.9.4)") != std::string::npos;
    const bool hasTime = printed.find("(1.2.840.113549.1.9.5)") != std::string::npos;
    EXPECT_EQ(hasContentType, c.attributes) << printed;
    EXPECT_EQ(hasDigest, c.attributes) << printed;
    EXPECT_EQ(hasTime, c.signingTime) << printed;
    if (c.signingTime) {
      EXPECT_NE(printed.find("UTCTIME:Nov 14 22:13:20 2023 GMT"), std::string::npos) << printed;
    }
    // The root rides along beside the signer, once.
    EXPECT_NE(printed.find("CMS Test Root"), std::string::npos);

    TCMSVerifier verifier;
    EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid);
    EXPECT_EQ(verifier.SignerCertificate(), c.signer->DER());
    EXPECT_EQ(verifier.DigestAlgorithm(), c.hash);
    EXPECT_EQ(verifier.HasSignedAttributes(), c.attributes);
    EXPECT_EQ(verifier.Certificates().size(), 2u);
    if (c.signingTime) {
      EXPECT_EQ(verifier.SigningTime(), 1700000000);
    }
  }
}

TEST_F(CMSLayer, ExternalSignerSignsTheAttributeDigest) {
  TCMSSigner signer(ec);
  int calls = 0;
  signer.SetExternalSigner([&](int32_t hash, std::string_view digest) {
    ++calls;
    EXPECT_EQ(hash, algorithm::SHA256);
    EXPECT_EQ(digest.size(), 32u);
    return ec.SignDigest(hash, digest);  // stands in for a key held elsewhere
  });
  const std::string cms = signer.Sign(Digest(algorithm::SHA256, content));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(OpenSSLVerify(cms, content).exitCode, 0);
  TCMSVerifier verifier;
  EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid);
}

TEST_F(CMSLayer, SignerRefusesWhatItCannotMake) {
  TCMSSigner signer(rsa);
  signer.SetHashAlgorithm(algorithm::MD5);
  EXPECT_THROW(signer.Sign(HashMD5(content)), EElException);
  signer.SetHashAlgorithm(algorithm::SHA256);
  EXPECT_THROW(signer.Sign(Digest(algorithm::SHA1, content)), EElException);
}

// Replaces the last occurrence of from in data (the signer info comes after the
// certificates, so its copy of a value is the last one).
std::string ReplaceLast(std::string data, const std::string& from, const std::string& to) {
  const size_t at = data.rfind(from);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) data.replace(at, from.size(), to);
  return data;
}

// The same encoding with indefinite lengths on the outer layers, as some signers write it.
std::string ToIndefiniteOuter(const std::string& der) {
  // ContentInfo SEQUENCE { OID, [0] { SignedData } } re-wrapped with 0x80 lengths.
  const size_t oidStart = der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2;
  const std::string oid = der.substr(oidStart, 11);
  const std::string wrapped = der.substr(oidStart + 11);
  const size_t innerStart = wrapped[1] & 0x80 ? 2 + (wrapped[1] & 0x7F) : 2;
  const std::string inner = wrapped.substr(innerStart);
  return std::string("\x30\x80", 2) + oid + std::string("\xA0\x80", 2) + inner + std::string(4, '\0');
}

TEST_F(CMSLayer, VerifierReportsEachFailure) {
  TCMSSigner signer(rsa);
  signer.AddCertificate(root);
  const std::string digest = Digest(algorithm::SHA256, content);
  const std::string good = signer.Sign(digest);

  std::string flipped = good;
  flipped[flipped.size() - 5] ^= 0x01;  // inside the signature value, the last field

  // A certificate with the signer's issuer and serial but another key.
  TElX509Certificate impostor;
  Load(impostor, "impostor", "/CN=RSA Signer", "rsa", "0x0A11");
  TCMSSigner swapped(impostor);
  swapped.SetExternalSigner([&](int32_t hash, std::string_view d) { return rsa.SignDigest(hash, d); });

  const std::string serial = std::string("\x02\x02\x0A\x11", 4);
  const std::string mdOid = std::string("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 11);
  const std::string otherOid = std::string("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x07", 11);

  const struct {
    const char* what;
    std::string cms;
    std::string content;
    TCMSResult result;
  } cases[] = {
      {"valid", good, content, TCMSResult::Valid},
      {"valid with indefinite lengths", ToIndefiniteOuter(good), content, TCMSResult::Valid},
      {"valid with padding after it", good + std::string(64, '\0'), content, TCMSResult::Valid},
      {"content changed", good, content + " ", TCMSResult::DigestMismatch},
      {"signature byte flipped", flipped, content, TCMSResult::BadSignature},
      {"messageDigest missing", ReplaceLast(good, mdOid, otherOid), content, TCMSResult::MissingMessageDigest},
      {"certificate swapped", swapped.Sign(digest), content, TCMSResult::BadSignature},
      {"signer serial unknown", ReplaceLast(good, serial, std::string("\x02\x02\x0A\x12", 4)), content,
       TCMSResult::SignerNotFound},
      {"truncated", good.substr(0, good.size() - 1), content, TCMSResult::Malformed},
      {"truncated to its header", good.substr(0, 4), content, TCMSResult::Malformed},
      {"not ASN.1", "hello", content, TCMSResult::Malformed},
      {"empty", "", content, TCMSResult::Malformed},
  };
  for (const auto& c : cases) {
    TCMSVerifier verifier;
    EXPECT_EQ(verifier.Verify(c.cms, c.content), c.result)
        << c.what << ": " << CMSResultText(verifier.Verify(c.cms, c.content));
  }
  // openssl agrees on the impostor: it is refused, not accepted under the wrong key.
  EXPECT_NE(OpenSSLVerify(swapped.Sign(digest), content).exitCode, 0);
}

TEST_F(CMSLayer, VerifierSurvivesEveryTruncationAndByteFlip) {
  TCMSSigner signer(ec);
  signer.SetSigningTime(1700000000);
  const std::string good = signer.Sign(Digest(algorithm::SHA256, content));
  TCMSVerifier verifier;
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(verifier.Verify(good.substr(0, n), content), TCMSResult::Valid) << n;
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] ^= 0x80;
    verifier.Verify(bad, content);  // any result, never a crash or an exception
  }
}

}  // namespace
}  // namespace tessolde
