// SignedData made by our signer (detached or carrying its content) and checked by openssl
// and by our verifier, SignedData made by openssl read by ours, and the BER walker that
// finds a signature's real length inside its zero padding.

#include "platform/cms.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/tsp_http.h"
#include "platform/x509.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"

namespace tessolde {
namespace {

using ::tessolde::testing::FromHex;
using ::tessolde::testing::RunProgram;
using ::tessolde::testing::TempFile;
using ::tessolde::testing::TTestPKI;
using ::tessolde::testing::TTestTSA;

// Each hex row is one object, in most rows followed by bytes that must not be counted. "3080a080
// 040100 0000 0000 0000" measures 11: two 2-byte headers, the 3-byte octet string and two 2-byte
// end markers, with the last two zeros left over as padding. -1 stands for every refusal, so the
// row's label is what tells a truncated object from a malformed one.
TEST(BERObjectLength, MeasuresTheFirstObject) {
  // The two 04 88 / 04 89 rows probe the length field itself. Nine length octets are refused
  // although their value is 1 and that one content byte is there, and eight octets of ff spell
  // 2^64-1, which does not fit the int64_t result and must not wrap round to something small. In
  // the high tag row, 1f 81 01 is a three-byte tag, then length 1 and one byte: 5 in all.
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

// Both inputs are well formed, so depth alone separates them. Forty levels cost 40 * 2 header
// bytes and 40 * 2 end-of-contents bytes, 160 together, and must still be measured. The second has
// 100000 levels with all their end markers present, so its -1 can come from nothing but the
// nesting limit; a walker recursing without one could exhaust the stack here.
TEST(BERObjectLength, DeepIndefiniteNestingIsRefusedNotOverflowed) {
  std::string shallow, deep;
  for (int i = 0; i < 40; ++i) shallow += "\x30\x80";
  shallow += std::string(80, '\0');
  EXPECT_EQ(BERObjectLength(shallow), 160);
  for (int i = 0; i < 100000; ++i) deep += "\x30\x80";
  deep += std::string(200000, '\0');
  EXPECT_EQ(BERObjectLength(deep), -1);
}

// Gives each test a fresh root and two signers issued by it, one RSA and one EC, and wraps the
// openssl command line in helpers that go through temporary files. Tests run a SignedData through
// those helpers and through TCMSVerifier, so that an error shared by our signer and our verifier
// still shows up against openssl.
class CMSLayer : public ::testing::Test {
 protected:
  // The root comes first because Load has it issue both signers. The two serial numbers differ and
  // are two bytes long each; VerifierReportsEachFailure searches for the RSA one by its DER bytes,
  // 02 02 0A 11, and must change along with it.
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
    // The certificate and its unencrypted key are joined into one PEM text, so that a single load
    // gives cert both the public part and the key that TCMSSigner signs with. Calling this again
    // with the same subject and serial but a new name yields a lookalike, which the impostor case
    // relies on.
    const std::string pem = pki->MakeSigner(name, "root", subject, key, serial);
    cert.LoadFromBufferAuto(pem + pki->KeyPEM(name, ""), "");
  }

  // openssl's verdict on a detached signature over content, and its printout.
  testing::RunResult OpenSSLVerify(const std::string& cms, const std::string& content) {
    // The -binary option keeps openssl from turning line ends into CRLF before it hashes; content
    // ends in a bare newline, so without it the digest would differ. With -purpose any the chain
    // is checked without demanding the e-mail signing usage, and the content openssl echoes on
    // success is thrown away.
    TempFile sig(".p7s", cms), data(".bin", content), ca(".pem", rootPEM);
    return RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.Path(), "-content",
                       data.Path(), "-CAfile", ca.Path(), "-purpose", "any", "-out", "/dev/null"});
  }
  std::string OpenSSLPrint(const std::string& cms) {
    TempFile sig(".p7s", cms);
    // Decodes the structure without verifying anything, so it also works on a message whose
    // signature is wrong. Callers search the text for dotted OIDs and field names.
    return RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", sig.Path()}).out;
  }

  // openssl's verdict on a signature that carries its content, and what it printed as
  // that content.
  testing::RunResult OpenSSLVerifyEncapsulated(const std::string& cms) {
    // There is no -content here, which makes openssl take the bytes from inside the message, and
    // no -out, so they arrive on standard output, where the caller compares them with what was
    // signed.
    TempFile sig(".p7s", cms), ca(".pem", rootPEM);
    return RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.Path(), "-CAfile",
                       ca.Path(), "-purpose", "any"});
  }

  // A SignedData that openssl makes with the key name over data; extra options added.
  std::string OpenSSLSign(const std::vector<std::string>& signers, const std::string& data,
                          const std::vector<std::string>& extra) {
    // The result is detached unless extra holds -nodetach, because that is how openssl cms -sign
    // behaves by default. Each name adds its own -signer and -inkey pair, and each pair gives one
    // SignerInfo.
    TempFile in(".bin", data), out(".p7s");
    std::vector<std::string> argv = {"openssl", "cms", "-sign",   "-binary", "-outform",
                                     "DER",     "-in", in.Path(), "-out",    out.Path()};
    for (const auto& name : signers)
      argv.insert(argv.end(), {"-signer", pki->Path(name + ".pem"), "-inkey", pki->Path(name + ".key")});
    argv.insert(argv.end(), extra.begin(), extra.end());
    const auto run = RunProgram(argv);
    // A failed run is recorded but does not stop here, since a function that returns a value
    // cannot use ASSERT; the caller then goes on with whatever the output file holds.
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    return out.Read();
  }

  std::unique_ptr<TTestPKI> pki;
  std::string rootPEM;
  TElX509Certificate root, rsa, ec;
  const std::string content = "The bytes a signature covers.\n";
};

// Replaces the last occurrence of from in data (the signer info comes after the
// certificates, so its copy of a value is the last one).
std::string ReplaceLast(std::string data, const std::string& from, const std::string& to) {
  // The replacement must be as long as the original, because the DER lengths around it are not
  // recomputed. The callers swap 4-byte serials, 11-byte OIDs and 32-byte hashes for others of
  // equal size. When from does not occur, the test is marked failed and data comes back unchanged.
  const size_t at = data.rfind(from);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) data.replace(at, from.size(), to);
  return data;
}

// Object identifiers as content octets, and the DER of one.
const std::string kSigningCertificateV2("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x2F", 11);
const std::string kContentTypeOid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
// Tag and length are part of this one, since SignedAttributeValue takes an OID as content octets
// but returns the attribute's value as a whole DER object.
const std::string kIdDataDER("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 11);

// Writes the short length form alone, one octet up to 127. From 128 on, that octet would read as
// the start of a long form and the object would be garbled, so the check fails the test first.
std::string Der(uint8_t tag, const std::string& content) {
  EXPECT_LT(content.size(), 128u);
  return std::string(1, static_cast<char>(tag)) + static_cast<char>(content.size()) + content;
}

// The signingCertificateV2 value naming cert by its SHA-256 hash (the default algorithm,
// so left out).
std::string SigningCertificateV2(const std::string& certDER) {
  // From the inside out: a 32-byte hash becomes a 34-byte OCTET STRING, then 36 bytes as one
  // certificate identifier, 38 as the list of them and 40 as the whole value, well inside the
  // limit of Der.
  return Der(0x30, Der(0x30, Der(0x30, Der(0x04, Digest(algorithm::SHA256, certDER)))));
}

// Walks key type, hash, signed attributes and signing time through three judges in turn: openssl's
// verdict, openssl's printout and our verifier. The rows without attributes cover the form where
// the signature is made over the content digest directly.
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
    // A hundred zero bytes imitate an oversized signature slot; the walker must find the end of
    // the SignedData exactly where the signer stopped writing.
    EXPECT_EQ(BERObjectLength(cms + std::string(100, '\0')), static_cast<int64_t>(cms.size()));

    const auto run = OpenSSLVerify(cms, content);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    // One added byte has to make openssl refuse. Without this, the success above might merely mean
    // that openssl was not comparing the content at all.
    EXPECT_NE(OpenSSLVerify(cms, content + "x").exitCode, 0);

    const std::string printed = OpenSSLPrint(cms);
    EXPECT_NE(printed.find(c.hashName), std::string::npos) << printed;
    // These three OIDs are contentType, messageDigest and signingTime. The first two must appear
    // together or not at all, depending on whether attributes are used, while the time appears
    // just in the rows that ask for it.
    const bool hasContentType = printed.find("(1.2.840.113549.1.9.3)") != std::string::npos;
    const bool hasDigest = printed.find("(1.2.840.113549.1.9.4)") != std::string::npos;
    const bool hasTime = printed.find("(1.2.840.113549.1.9.5)") != std::string::npos;
    EXPECT_EQ(hasContentType, c.attributes) << printed;
    EXPECT_EQ(hasDigest, c.attributes) << printed;
    EXPECT_EQ(hasTime, c.signingTime) << printed;
    if (c.signingTime) {
      // 1700000000 seconds are 19675 whole days and 80000 seconds, which is 22:13:20. The year
      // lies before 2050, so CMS wants the two-digit UTCTime here and not GeneralizedTime.
      EXPECT_NE(printed.find("UTCTIME:Nov 14 22:13:20 2023 GMT"), std::string::npos) << printed;
    }
    // The root rides along beside the signer, once.
    EXPECT_NE(printed.find("CMS Test Root"), std::string::npos);

    TCMSVerifier verifier;
    EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid);
    EXPECT_EQ(verifier.SignerCertificate(), c.signer->DER());
    EXPECT_EQ(verifier.DigestAlgorithm(), c.hash);
    EXPECT_EQ(verifier.HasSignedAttributes(), c.attributes);
    // Two certificates: the signer's, which is carried without being added, and the root from
    // AddCertificate.
    EXPECT_EQ(verifier.Certificates().size(), 2u);
    if (c.signingTime) {
      // Compares the optional itself with the number, so a missing time fails the test instead of
      // being dereferenced.
      EXPECT_EQ(verifier.SigningTime(), 1700000000);
    }
  }
}

// Signed attributes are on by default, so the callback receives the hash of their DER encoding and
// not the content digest passed to Sign. Both are 32 bytes long, so the size check cannot tell
// them apart; the two verifications at the end do, since a signature over the wrong digest would
// not pass them.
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
  // Exactly one call per message matters for a key held elsewhere, where each signature may cost a
  // prompt or a round trip.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(OpenSSLVerify(cms, content).exitCode, 0);
  TCMSVerifier verifier;
  EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid);
}

// The lookup has to compare the whole OID. The row ending in 020100 is the SHA-256 identifier with
// one more zero byte, which a prefix match would wrongly accept, and an empty OID must give None
// as well.
TEST(HashAlgorithmFromOID, NamesDigestsAndTheirRSASignatures) {
  const struct {
    const char* oidHex;
    int32_t hash;
  } cases[] = {
      {"2b0e03021a", algorithm::SHA1},           {"2a864886f70d010105", algorithm::SHA1},
      {"2b0e03021d", algorithm::SHA1},           {"608648016503040201", algorithm::SHA256},
      {"2a864886f70d01010b", algorithm::SHA256}, {"608648016503040202", algorithm::SHA384},
      {"2a864886f70d01010c", algorithm::SHA384}, {"608648016503040203", algorithm::SHA512},
      {"2a864886f70d01010d", algorithm::SHA512}, {"2a864886f70d0205", algorithm::MD5},
      {"2a864886f70d0202", algorithm::MD2},      {"2b24030201", algorithm::RIPEMD160},
      {"2a8648ce3d040302", algorithm::None},    // ecdsa-with-SHA256 names no digest alone
      {"2a864886f70d010101", algorithm::None},  // rsaEncryption
      {"60864801650304020100", algorithm::None}, {"", algorithm::None},
  };
  for (const auto& c : cases) EXPECT_EQ(HashAlgorithmFromOID(FromHex(c.oidHex)), c.hash) << c.oidHex;
}

// Each message is checked by openssl and by us, first over the content inside it and then, by our
// verifier, as if it were detached. The rows include an empty content, which must count as carried
// and not as absent, since absent content is reported as Malformed.
TEST_F(CMSLayer, EncapsulatedSignatureCarriesItsContent) {
  // Binary content: openssl must hand back every byte as it was signed.
  const std::string binary = std::string("line\r\nnul\0byte\xFF", 15) + std::string(3000, 'z');
  // The binary row is 15 + 3000 = 3015 bytes. The explicit 15 keeps what follows the NUL, which a
  // plain C string would cut off, and the size pushes the content's DER length into the two-octet
  // long form, 82 0B C7.
  const struct {
    const char* name;
    const TElX509Certificate* signer;
    int32_t hash;
    bool attributes;
    std::string data;
  } cases[] = {
      {"rsa sha256", &rsa, algorithm::SHA256, true, content},
      {"ec sha384 binary", &ec, algorithm::SHA384, true, binary},
      {"rsa without signed attributes", &rsa, algorithm::SHA512, false, binary},
      {"ec empty content", &ec, algorithm::SHA256, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCMSSigner signer(*c.signer);
    signer.SetHashAlgorithm(c.hash);
    signer.SetUseSignedAttributes(c.attributes);
    const std::string cms = signer.SignEncapsulated(c.data);

    const auto run = OpenSSLVerifyEncapsulated(cms);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    EXPECT_EQ(run.out, c.data);

    TCMSVerifier verifier;
    EXPECT_EQ(verifier.VerifyEncapsulated(cms), TCMSResult::Valid);
    EXPECT_EQ(verifier.EncapsulatedContent(), c.data);
    EXPECT_EQ(verifier.DigestAlgorithm(), c.hash);
    // The content inside does not stop a check against content given beside it.
    EXPECT_EQ(verifier.Verify(cms, c.data), TCMSResult::Valid);

    // The carried content changed in place (its last byte, or the empty string's tag).
    if (!c.data.empty()) {
      std::string changed = cms;
      // The first match is the carried content itself, and adding its size less one lands on its
      // last byte. Flipping a bit there leaves all lengths intact, so the message still parses and
      // the failure must come from the cryptographic check.
      const size_t at = changed.find(c.data) + c.data.size() - 1;
      changed[at] ^= 0x01;
      // The result depends on which check meets the change first. With attributes, the stored
      // messageDigest no longer equals the hash of the content. Without them there is no stored
      // digest to compare, so the change first shows when the signature itself is verified.
      EXPECT_EQ(verifier.VerifyEncapsulated(changed),
                c.attributes ? TCMSResult::DigestMismatch : TCMSResult::BadSignature);
      EXPECT_NE(OpenSSLVerifyEncapsulated(changed).exitCode, 0);
    }
  }
  // A detached signature has nothing inside to check, yet what it says is read.
  TCMSSigner detached(rsa);
  // A new verifier, so that the empty content, the attribute and the signer entry below cannot be
  // left over from the loop. They also show that Malformed for missing content is reported after
  // the SignerInfo has been read.
  TCMSVerifier verifier;
  EXPECT_EQ(verifier.VerifyEncapsulated(detached.Sign(Digest(algorithm::SHA256, content))), TCMSResult::Malformed);
  EXPECT_EQ(verifier.EncapsulatedContent(), "");
  EXPECT_EQ(verifier.SignedAttributeValue(kContentTypeOid), kIdDataDER);
  ASSERT_EQ(verifier.SignerIds().size(), 1u);
  EXPECT_EQ(verifier.SignerIds()[0].serial, rsa.SerialNumber());
}

// The attribute goes through both signing paths, since Sign and SignEncapsulated must each place
// it in the signed set beside contentType, messageDigest and the time.
TEST_F(CMSLayer, AddedSignedAttributeIsSignedAndReadBack) {
  for (const bool encapsulated : {false, true}) {
    SCOPED_TRACE(encapsulated ? "encapsulated" : "detached");
    TCMSSigner signer(rsa);
    signer.SetSigningTime(1700000000);
    signer.AddSignedAttribute(kSigningCertificateV2, SigningCertificateV2(rsa.DER()));
    const std::string cms =
        encapsulated ? signer.SignEncapsulated(content) : signer.Sign(Digest(algorithm::SHA256, content));
    const std::string printed = OpenSSLPrint(cms);
    EXPECT_NE(printed.find("(1.2.840.113549.1.9.16.2.47)"), std::string::npos) << printed;
    const auto run = encapsulated ? OpenSSLVerifyEncapsulated(cms) : OpenSSLVerify(cms, content);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    // It is under the signature: a changed byte of its value breaks it for both of us.
    const std::string hash = Digest(algorithm::SHA256, rsa.DER());
    // Puts the hash of the EC certificate where that of the RSA one was, 32 bytes for 32. The
    // structure and messageDigest stay correct, so the check gets past the digest comparison and
    // our verifier must answer BadSignature, not DigestMismatch.
    const std::string changed = ReplaceLast(cms, hash, Digest(algorithm::SHA256, ec.DER()));
    EXPECT_NE(encapsulated ? OpenSSLVerifyEncapsulated(changed).exitCode : OpenSSLVerify(changed, content).exitCode, 0);

    TCMSVerifier verifier;
    EXPECT_EQ(encapsulated ? verifier.VerifyEncapsulated(cms) : verifier.Verify(cms, content), TCMSResult::Valid);
    EXPECT_EQ(verifier.SignedAttributeValue(kSigningCertificateV2), SigningCertificateV2(rsa.DER()));
    EXPECT_EQ(verifier.SignedAttributeValue(kContentTypeOid), kIdDataDER);
    EXPECT_EQ(verifier.SigningTime(), 1700000000);
    // An OID that is not among the attributes gives an empty optional, which callers can tell from
    // an attribute whose value is short or unexpected.
    EXPECT_FALSE(verifier.SignedAttributeValue(std::string("\x2A\x03", 2)).has_value());
    EXPECT_EQ(encapsulated ? verifier.VerifyEncapsulated(changed) : verifier.Verify(changed, content),
              TCMSResult::BadSignature);
  }
}

TEST_F(CMSLayer, TimestampTokenRidesAsUnsignedAttribute) {
  // Stands in for a token: any DER the authority returns is carried as it is.
  const std::string token = FromHex("300b06092a864886f70d010702");
  std::string signedValue, stampedValue;
  TCMSSigner signer(ec);
  // The signature is captured as it is made and not computed again for comparison, because ECDSA
  // normally uses a fresh random number and two signatures of one digest differ.
  signer.SetExternalSigner([&](int32_t hash, std::string_view digest) {
    signedValue = ec.SignDigest(hash, digest);
    return signedValue;
  });
  signer.SetTimestamper([&](std::string_view signature) {
    stampedValue = signature;
    return token;
  });
  for (const bool encapsulated : {false, true}) {
    const std::string cms =
        encapsulated ? signer.SignEncapsulated(content) : signer.Sign(Digest(algorithm::SHA256, content));
    EXPECT_EQ(stampedValue, signedValue) << "the token covers the signature value";
    const std::string printed = OpenSSLPrint(cms);
    // The search for the token's OID starts at this heading, so a token wrongly placed among the
    // signed attributes, which are printed earlier, would not satisfy the test.
    const size_t unsignedAt = printed.find("unsignedAttrs:");
    ASSERT_NE(unsignedAt, std::string::npos) << printed;
    EXPECT_NE(printed.find("(1.2.840.113549.1.9.16.2.14)", unsignedAt), std::string::npos) << printed;
    // Unsigned: the signature still verifies with it added after signing.
    const auto run = encapsulated ? OpenSSLVerifyEncapsulated(cms) : OpenSSLVerify(cms, content);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();

    TCMSVerifier verifier;
    EXPECT_EQ(encapsulated ? verifier.VerifyEncapsulated(cms) : verifier.Verify(cms, content), TCMSResult::Valid);
    EXPECT_EQ(verifier.TimestampTokens(), std::vector<std::string>{token});
    // Read before the content is checked: a changed content still shows the token.
    EXPECT_EQ(verifier.Verify(cms, content + "x"), TCMSResult::DigestMismatch);
    EXPECT_EQ(verifier.TimestampTokens(), std::vector<std::string>{token});
  }
  // A signer without a timestamper must leave no trace of the attribute, and the token list is
  // then empty, not a single empty string.
  TCMSVerifier plain;
  EXPECT_EQ(plain.Verify(TCMSSigner(ec).Sign(Digest(algorithm::SHA256, content)), content), TCMSResult::Valid);
  EXPECT_TRUE(plain.TimestampTokens().empty());

  // The lambda has to state its return type: with nothing but a throw it would deduce void, which
  // does not convert to a function returning a string. The exception must pass through Sign, so no
  // message without the wanted token is handed out.
  signer.SetTimestamper([](std::string_view) -> std::string { throw EElException("authority unreachable"); });
  EXPECT_THROW(signer.Sign(Digest(algorithm::SHA256, content)), EElException);
}

// Runs the whole chain with a live test authority: sign, hash the signature value, fetch a token
// over HTTP, embed it, read it back and check it with openssl and with our own verifier.
TEST_F(CMSLayer, TokenOfARealAuthorityCoversTheSignatureValue) {
  TTestTSA tsa;
  tsa.Start();
  TElHTTPTSPClient client;
  client.SetURL(tsa.Url());
  client.AddTrustAnchorsFromFile(tsa.RootPath());
  // Leaves the test authority's root as the trust anchor, so the outcome does not depend on the
  // certificates installed on the machine.
  client.SetUseSystemTrust(false);
  std::string signatureValue;
  TCMSSigner signer(rsa);
  signer.SetTimestamper([&](std::string_view signature) {
    signatureValue = signature;
    // The signature value is hashed here because a time-stamp request carries a digest and not the
    // data. The raw value is kept beside it, as openssl ts hashes that data again for itself
    // below.
    return client.Timestamp(algorithm::SHA256, Digest(algorithm::SHA256, signature));
  });
  const std::string cms = signer.Sign(Digest(algorithm::SHA256, content));
  EXPECT_EQ(OpenSSLVerify(cms, content).exitCode, 0);

  TCMSVerifier verifier;
  EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid);
  ASSERT_EQ(verifier.TimestampTokens().size(), 1u);
  const std::string token = verifier.TimestampTokens()[0];
  // The file holds the bare token taken from the attribute, not an authority's full response with
  // its status, and -token_in tells openssl so.
  TempFile tokenFile(".tst", token), data(".bin", signatureValue);
  const auto run = RunProgram({"openssl", "ts", "-verify", "-data", data.Path(), "-in", tokenFile.Path(), "-token_in",
                               "-CAfile", tsa.RootPath()});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();

  // The token is itself a SignedData carrying its content (the TSTInfo).
  TCMSVerifier tokenVerifier;
  EXPECT_EQ(tokenVerifier.VerifyEncapsulated(token), TCMSResult::Valid);
  // The TSTInfo holds the stamped hash as its message imprint, so finding those 32 bytes in the
  // content ties this token to this signature.
  EXPECT_NE(tokenVerifier.EncapsulatedContent().find(Digest(algorithm::SHA256, signatureValue)), std::string::npos);
  TElX509Certificate tsaCert;
  tsaCert.LoadFromBuffer(tsa.CertPEM());
  EXPECT_TRUE(tokenVerifier.SignerCertificate() == tsaCert.DER());
}

// Covers forms that our signer does not produce: signers named by key identifier, several signers,
// content split into indefinite-length pieces, and a PSS salt of 20 bytes where SHA-512 would
// suggest 64. That last row passes only if the verifier takes the salt length from the message.
TEST_F(CMSLayer, ReadsWhatOpenSSLSigns) {
  const std::string big(20000, 'b');  // streamed: the content comes in constructed pieces
  const struct {
    const char* what;
    std::vector<std::string> signers;
    std::string data;
    std::vector<std::string> options;
    bool encapsulated;
    bool keyId;
    bool pss;
  } cases[] = {
      {"detached, issuer and serial", {"rsa"}, content, {}, false, false, false},
      {"detached, subject key identifier", {"rsa"}, content, {"-keyid"}, false, true, false},
      {"carried, subject key identifier", {"ec"}, content, {"-nodetach", "-keyid"}, true, true, false},
      {"carried in indefinite-length pieces", {"ec"}, big, {"-nodetach", "-stream"}, true, false, false},
      {"two signers by key identifier", {"ec", "rsa"}, content, {"-keyid"}, false, true, false},
      {"RSA-PSS", {"rsa"}, content, {"-keyopt", "rsa_padding_mode:pss"}, false, false, true},
      {"RSA-PSS with SHA-512 and a short salt",
       {"rsa"},
       content,
       {"-md", "sha512", "-keyopt", "rsa_padding_mode:pss", "-keyopt", "rsa_pss_saltlen:20"},
       false,
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cms = OpenSSLSign(c.signers, c.data, c.options);
    TCMSVerifier verifier;
    EXPECT_EQ(c.encapsulated ? verifier.VerifyEncapsulated(cms) : verifier.Verify(cms, c.data), TCMSResult::Valid);
    if (c.encapsulated) {
      EXPECT_EQ(verifier.EncapsulatedContent(), c.data);
    }
    EXPECT_EQ(verifier.UsedPSS(), c.pss);
    // The verifier checks the first SignerInfo alone, so with the signers ec and rsa the
    // certificate found must be the EC one, while SignerIds still lists both in order.
    const TElX509Certificate& first = c.signers[0] == "rsa" ? rsa : ec;
    EXPECT_TRUE(verifier.SignerCertificate() == first.DER());
    ASSERT_EQ(verifier.SignerIds().size(), c.signers.size());
    for (size_t i = 0; i < c.signers.size(); ++i) {
      const TElX509Certificate& cert = c.signers[i] == "rsa" ? rsa : ec;
      const auto& id = verifier.SignerIds()[i];
      // The two ways of naming a signer exclude each other: either the key identifier is filled
      // and issuer and serial are empty, or the reverse.
      if (c.keyId) {
        EXPECT_EQ(id.subjectKeyId, cert.SubjectKeyIdentifier());
        EXPECT_FALSE(id.subjectKeyId.empty());
        EXPECT_TRUE(id.issuerDER.empty() && id.serial.empty());
      } else {
        EXPECT_EQ(id.issuerDER, cert.IssuerDER());
        EXPECT_EQ(id.serial, cert.SerialNumber());
        EXPECT_TRUE(id.subjectKeyId.empty());
      }
    }
    // Also applied to the rows that carry their content: Verify goes by the content it is given,
    // so the intact copy inside must not rescue the wrong one.
    EXPECT_EQ(verifier.Verify(cms, c.data + "x"), TCMSResult::DigestMismatch);
  }

  // Without the certificates, a key identifier finds no signer, yet what was read stays.
  const std::string bare = OpenSSLSign({"rsa"}, content, {"-keyid", "-nocerts"});
  TCMSVerifier verifier;
  EXPECT_EQ(verifier.Verify(bare, content), TCMSResult::SignerNotFound);
  ASSERT_EQ(verifier.SignerIds().size(), 1u);
  EXPECT_EQ(verifier.SignerIds()[0].subjectKeyId, rsa.SubjectKeyIdentifier());
  EXPECT_EQ(verifier.SignedAttributeValue(kContentTypeOid), kIdDataDER);
  EXPECT_EQ(verifier.DigestAlgorithm(), algorithm::SHA256);
}

// Covers both ways into PSS, by request with an ordinary RSA key and by a key restricted to it.
// The SHA-1 row is the special one: SHA-1, MGF1 with SHA-1 and a 20-byte salt are the defaults of
// the parameter structure, so DER leaves all of them out.
TEST_F(CMSLayer, PSSSignaturesVerifyWithOpenSSL) {
  // A key that may only sign PSS: the signer uses it without being asked.
  TempFile key(".key"), cert(".pem");
  const auto made =
      RunProgram({"openssl", "req", "-x509", "-newkey", "rsa-pss", "-pkeyopt", "rsa_keygen_bits:2048", "-nodes",
                  "-keyout", key.Path(), "-out", cert.Path(), "-subj", "/CN=PSS Only", "-days", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.Describe();
  TElX509Certificate pssOnly;
  pssOnly.LoadFromBufferAuto(cert.Read() + key.Read(), "");
  TempFile pssRoot(".pem", cert.Read());

  const struct {
    const char* name;
    const TElX509Certificate* signer;
    int32_t hash;
    bool usePSS;
    bool encapsulated;
  } cases[] = {
      {"sha256", &rsa, algorithm::SHA256, true, false},
      {"sha1 (all parameters default)", &rsa, algorithm::SHA1, true, false},
      {"sha512 carried", &rsa, algorithm::SHA512, true, true},
      {"PSS-only key", &pssOnly, algorithm::SHA256, false, false},
      {"PSS-only key, sha384 carried", &pssOnly, algorithm::SHA384, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TCMSSigner signer(*c.signer);
    signer.SetHashAlgorithm(c.hash);
    signer.SetUsePSS(c.usePSS);
    const std::string cms = c.encapsulated ? signer.SignEncapsulated(content) : signer.Sign(Digest(c.hash, content));
    EXPECT_NE(OpenSSLPrint(cms).find("rsassaPss"), std::string::npos);
    TempFile sig(".p7s", cms), data(".bin", content);
    // The PSS-only certificate is self-signed and not issued by the fixture's root, so it has to
    // serve as its own trust anchor; the other rows chain to root.pem.
    std::vector<std::string> argv = {
        "openssl",  "cms", "-verify",  "-binary",  "-inform",
        "DER",      "-in", sig.Path(), "-CAfile",  c.signer == &rsa ? pki->Path("root.pem") : pssRoot.Path(),
        "-purpose", "any", "-out",     "/dev/null"};
    // A detached message needs its content supplied from outside, while for the carried rows
    // openssl has to use what is inside.
    if (!c.encapsulated) argv.insert(argv.end(), {"-content", data.Path()});
    const auto run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, 0) << run.Describe();

    TCMSVerifier verifier;
    EXPECT_EQ(c.encapsulated ? verifier.VerifyEncapsulated(cms) : verifier.Verify(cms, content), TCMSResult::Valid);
    EXPECT_TRUE(verifier.UsedPSS());
  }
  // PSS asked of an EC key changes nothing: it signs ECDSA.
  TCMSSigner signer(ec);
  signer.SetUsePSS(true);
  TCMSVerifier verifier;
  EXPECT_EQ(verifier.Verify(signer.Sign(Digest(algorithm::SHA256, content)), content), TCMSResult::Valid);
  EXPECT_FALSE(verifier.UsedPSS());
}

// A version 1 certificate has no version field and no extensions: six fields in its
// tbsCertificate. It must name the signer as any other does, both in what we sign and in
// what openssl signs with it.
TEST_F(CMSLayer, VersionOneCertificateIsFoundAsTheSigner) {
  TempFile request(".csr"), v1(".pem");
  const auto asked = RunProgram(
      {"openssl", "req", "-new", "-key", pki->Path("rsa.key"), "-subj", "/CN=Version One", "-out", request.Path()});
  ASSERT_EQ(asked.exitCode, 0) << asked.Describe();
  const auto made = RunProgram({"openssl", "x509", "-req", "-in", request.Path(), "-signkey", pki->Path("rsa.key"),
                                "-days", "2", "-out", v1.Path()});
  ASSERT_EQ(made.exitCode, 0) << made.Describe();
  const auto text = RunProgram({"openssl", "x509", "-in", v1.Path(), "-noout", "-text"});
  // The test means something only with a version 1 certificate, so the form openssl really wrote
  // is confirmed first. The field counts from zero, hence 0x0 for version 1.
  ASSERT_NE(text.out.find("Version: 1 (0x0)"), std::string::npos) << text.out;
  TElX509Certificate cert;
  cert.LoadFromBufferAuto(v1.Read() + pki->KeyPEM("rsa", ""), "");

  TCMSSigner signer(cert);
  const std::string ours = signer.Sign(Digest(algorithm::SHA256, content));
  TempFile sig(".p7s", ours), data(".bin", content);
  // The certificate is signed with its own key, so it is passed as its own trust anchor.
  const auto peer = RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.Path(), "-content",
                                data.Path(), "-CAfile", v1.Path(), "-purpose", "any", "-out", "/dev/null"});
  EXPECT_EQ(peer.exitCode, 0) << peer.Describe();

  TempFile out(".p7s");
  const auto theirs = RunProgram({"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-in", data.Path(), "-out",
                                  out.Path(), "-signer", v1.Path(), "-inkey", pki->Path("rsa.key")});
  ASSERT_EQ(theirs.exitCode, 0) << theirs.Describe();
  // Both messages name the signer by issuer and serial number, which the verifier must pick out of
  // a tbsCertificate whose fields start one place earlier than usual, there being no version field
  // in front.
  for (const std::string& cms : {ours, out.Read()}) {
    TCMSVerifier verifier;
    EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid) << CMSResultText(verifier.Verify(cms, content));
    EXPECT_TRUE(verifier.SignerCertificate() == cert.DER());
  }
}

// Each refusal is set up to have a single cause. The MD5 digest has the right size for MD5, so the
// algorithm itself is what is rejected; then SHA-256 is allowed, but the 20 bytes of a SHA-1
// digest do not match its 32.
TEST_F(CMSLayer, SignerRefusesWhatItCannotMake) {
  TCMSSigner signer(rsa);
  signer.SetHashAlgorithm(algorithm::MD5);
  EXPECT_THROW(signer.Sign(HashMD5(content)), EElException);
  signer.SetHashAlgorithm(algorithm::SHA256);
  EXPECT_THROW(signer.Sign(Digest(algorithm::SHA1, content)), EElException);
}

// The same encoding with indefinite lengths on the outer layers, as some signers write it.
std::string ToIndefiniteOuter(const std::string& der) {
  // ContentInfo SEQUENCE { OID, [0] { SignedData } } re-wrapped with 0x80 lengths.
  const size_t oidStart = der[1] & 0x80 ? 2 + (der[1] & 0x7F) : 2;
  // The outer header is skipped by its own length octet: 30 82 xx xx has 82 & 7F = 2 further
  // octets, so the OID starts at 4. The OID is always 11 bytes here, 06 09 and the nine octets of
  // signedData.
  const std::string oid = der.substr(oidStart, 11);
  const std::string wrapped = der.substr(oidStart + 11);
  const size_t innerStart = wrapped[1] & 0x80 ? 2 + (wrapped[1] & 0x7F) : 2;
  // What remains after the [0] header is the SignedData exactly as it was signed, so the
  // re-wrapping changes no byte under the signature.
  const std::string inner = wrapped.substr(innerStart);
  // The four zeros are two end-of-contents markers, the first closing [0] and the second the outer
  // SEQUENCE.
  return std::string("\x30\x80", 2) + oid + std::string("\xA0\x80", 2) + inner + std::string(4, '\0');
}

// Starts from one good message and alters a single thing per row, so that each failure has its own
// result. The valid variants, with indefinite lengths and with trailing zeros, guard against
// refusing too much.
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
  // The message names and carries the impostor's certificate but is signed with the genuine RSA
  // key. The lookup by issuer and serial succeeds, so it is left to the signature check to notice
  // that the key does not belong to the certificate.
  TCMSSigner swapped(impostor);
  swapped.SetExternalSigner([&](int32_t hash, std::string_view d) { return rsa.SignDigest(hash, d); });

  // A SignedData without signer: openssl's certificate bundle.
  TempFile bundle(".p7b");
  const auto bundled = RunProgram(
      {"openssl", "crl2pkcs7", "-nocrl", "-certfile", pki->Path("rsa.pem"), "-outform", "DER", "-out", bundle.Path()});
  ASSERT_EQ(bundled.exitCode, 0) << bundled.Describe();

  // The serial as a DER INTEGER, tag and length included, which makes a chance match elsewhere
  // unlikely. Raising it to 0A12 in the signer info leaves an identifier that neither carried
  // certificate has.
  const std::string serial = std::string("\x02\x02\x0A\x11", 4);
  const std::string mdOid = std::string("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 11);
  // Differs from mdOid in its last octet, so the attribute stays well formed under another type.
  // The edit also breaks the signature over the attributes, so expecting MissingMessageDigest
  // fixes the order: the attribute is looked for before the signature is verified.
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
      {"no signer at all", bundle.Read(), content, TCMSResult::SignerNotFound},
      {"truncated", good.substr(0, good.size() - 1), content, TCMSResult::Malformed},
      {"truncated to its header", good.substr(0, 4), content, TCMSResult::Malformed},
      {"not ASN.1", "hello", content, TCMSResult::Malformed},
      {"empty", "", content, TCMSResult::Malformed},
  };
  for (const auto& c : cases) {
    TCMSVerifier verifier;
    // The second Verify sits in the failure message and runs just when the comparison fails, to
    // put the result into words.
    EXPECT_EQ(verifier.Verify(c.cms, c.content), c.result)
        << c.what << ": " << CMSResultText(verifier.Verify(c.cms, c.content));
  }
  // What a signer-less value carries is still read.
  TCMSVerifier verifier;
  // The bundle is a SignedData with certificates but an empty signer set, so the result is
  // SignerNotFound while the certificate list must still be filled.
  verifier.Verify(bundle.Read(), content);
  EXPECT_TRUE(verifier.SignerIds().empty());
  ASSERT_EQ(verifier.Certificates().size(), 1u);
  EXPECT_TRUE(verifier.Certificates()[0] == rsa.DER());
  // openssl agrees on the impostor: it is refused, not accepted under the wrong key.
  EXPECT_NE(OpenSSLVerify(swapped.Sign(digest), content).exitCode, 0);
}

// One verifier serves all the calls, so what an earlier input left behind must not let a damaged
// one pass as valid.
TEST_F(CMSLayer, VerifierSurvivesEveryTruncationAndByteFlip) {
  TCMSSigner signer(ec);
  signer.SetSigningTime(1700000000);
  const std::string good = signer.Sign(Digest(algorithm::SHA256, content));
  TCMSVerifier verifier;
  // Covers every proper prefix, from the empty string to the message less its last byte; the full
  // length is left out because it is valid.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_NE(verifier.Verify(good.substr(0, n), content), TCMSResult::Valid) << n;
  for (size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    // The top bit is chosen because it decides how a length octet reads: 20 becomes A0, a long
    // form announcing 32 length octets, and 82 becomes 02, a short length of two. In a tag it
    // changes the class, turning 30 into B0.
    bad[i] = static_cast<char>(bad[i] ^ 0x80);
    verifier.Verify(bad, content);  // any result, never a crash or an exception
  }

  // The other readers: carried content, PSS parameters, unsigned attributes, a signer
  // named by key identifier.
  TCMSSigner pss(rsa);
  pss.SetUsePSS(true);
  pss.SetTimestamper([](std::string_view) { return FromHex("300b06092a864886f70d010702"); });
  const std::string carried = pss.SignEncapsulated(content);
  const std::string byKeyId = OpenSSLSign({"ec"}, content, {"-nodetach", "-keyid"});
  for (const std::string* sample : {&carried, &byKeyId}) {
    // The undamaged samples must verify first; otherwise the loops below might stop at an early
    // error and never reach the readers they are meant to exercise.
    ASSERT_EQ(verifier.VerifyEncapsulated(*sample), TCMSResult::Valid);
    for (size_t n = 0; n < sample->size(); ++n)
      EXPECT_NE(verifier.VerifyEncapsulated(sample->substr(0, n)), TCMSResult::Valid) << n;
    for (size_t i = 0; i < sample->size(); ++i) {
      std::string bad = *sample;
      bad[i] = static_cast<char>(bad[i] ^ 0x80);
      verifier.VerifyEncapsulated(bad);
      // Reading an attribute after a failed check must hold up too, since the verifier keeps
      // whatever it had gathered before it gave up.
      verifier.SignedAttributeValue(kContentTypeOid);
    }
  }
}

}  // namespace
}  // namespace tessolde
