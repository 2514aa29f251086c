/*
 * Checks that a signing state survives writing and reading, that a change under a key is noticed,
 * and that malformed text is refused. The tests start from Sample, write it to XML, and for the
 * refusals edit that text with Replace and compare the message ErrorOf returns. The edits rely on
 * the exact spelling and attribute order the writer produces, so a change of its format shows up
 * here first.
 */
#include "signing/signing_state.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolde {
namespace {

// A PKCS1 state with everything but the answer filled in. The digests repeat one byte so that
// their hex is easy to find in the text: 32 bytes of 0x11 become 64 times the digit 1.
TSigningState Sample() {
  TSigningState s;
  s.hashAlgorithm = "SHA256";
  s.windowOffset = 1234;
  // 16384 hex digits, for 8192 bytes, plus the two angle brackets around them.
  s.windowLength = 16386;
  s.documentDigest = std::string(32, '\x11');
  s.signedAttributes = std::string("\x31\x03\x02\x01\x05", 5);
  s.dataToSign = std::string(32, '\x22');
  // The explicit length keeps the zero byte; without it the string would end after 0x30.
  s.certificate = std::string("\x30\x00", 2);
  s.userData = "order 42 \xC3\xB1";
  s.keyAlgorithm = "RSA";
  s.parameters["neocps"] = "profile=a";
  s.keyId = "k1";
  return s;
}

// An empty result means that the state was accepted.
std::string ErrorOf(std::string_view xml, std::string_view key) {
  try {
    ReadSigningState(xml, key);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Only the first occurrence is replaced. Text that is not found fails the test, so a case cannot
// go on unnoticed with an unchanged state.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SigningState, RoundTripsWithAndWithoutKey) {
  for (const std::string key : {"", "secret"}) {
    TSigningState s = Sample();
    s.signatureValue = "value";
    const std::string xml = WriteSigningState(s, key);
    // The MAC element must be there exactly when a key was given.
    EXPECT_EQ(xml.find("<MAC>") != std::string::npos, !key.empty());
    EXPECT_EQ(xml.find("secret"), std::string::npos) << "the key itself is written";
    const TSigningState r = ReadSigningState(xml, key);
    EXPECT_FALSE(r.pkcs7);
    EXPECT_EQ(r.windowOffset, 1234);
    EXPECT_EQ(r.windowLength, 16386);
    EXPECT_EQ(r.documentDigest, s.documentDigest);
    EXPECT_EQ(r.signedAttributes, s.signedAttributes);
    EXPECT_EQ(r.dataToSign, s.dataToSign);
    EXPECT_EQ(r.certificate, s.certificate);
    EXPECT_EQ(r.userData, s.userData);
    EXPECT_EQ(r.keyAlgorithm, "RSA");
    EXPECT_EQ(r.parameters, s.parameters);
    EXPECT_EQ(r.keyId, "k1");
    EXPECT_EQ(r.signatureValue, "value");
  }
}

// Under a key, every field is covered but the party's answer; a state written without a
// key, or under another, is refused.
TEST(SigningState, AChangedFieldIsNotAuthentic) {
  const std::string xml = WriteSigningState(Sample(), "secret");
  const std::string hex32 = std::string(64, '1');
  // The edits keep the text readable, so that the MAC check is what refuses them. The "41" put
  // before existing hex adds one whole byte and keeps the number of digits even; a single digit
  // would end in a malformed error instead.
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"window offset", Replace(xml, "offset=\"1234\"", "offset=\"1232\"")},
      {"window length", Replace(xml, "length=\"16386\"", "length=\"16388\"")},
      {"method", Replace(xml, "method=\"PKCS1\"", "method=\"PKCS7\"")},
      {"hash", Replace(xml, "hash=\"SHA256\"", "hash=\"SHA1\"")},
      {"input is hash", Replace(xml, "inputIsHash=\"1\"", "inputIsHash=\"0\"")},
      {"document digest", Replace(xml, "<DocumentDigest>" + hex32, "<DocumentDigest>" + std::string(64, '3'))},
      {"data to sign", Replace(xml, "<DataToSign>" + std::string(64, '2'), "<DataToSign>" + std::string(64, '4'))},
      {"user data", Replace(xml, "<UserData>", "<UserData>41")},
      {"key id", Replace(xml, "<KeyID>k1", "<KeyID>k2")},
      {"key algorithm", Replace(xml, "<KeyAlgorithm>RSA", "<KeyAlgorithm>EC")},
      {"parameter value", Replace(xml, "name=\"neocps\">", "name=\"neocps\">41")},
      {"parameter name", Replace(xml, "name=\"neocps\"", "name=\"other\"")},
      {"no key when writing", WriteSigningState(Sample(), "")},
      {"another key", WriteSigningState(Sample(), "other")},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.xml, "secret"), "The signing state is not authentic") << c.name;
  // The answer is added to the finished text without the key, as the remote party does it, and the
  // state must still be accepted.
  EXPECT_EQ(ErrorOf(Replace(xml, "</SigningState>", "<SignatureValue>AB</SignatureValue></SigningState>"), "secret"),
            "");
}

TEST(SigningState, MalformedStatesAreRefused) {
  // Written and read without a key, so a refusal comes from the checks of form and not from the
  // MAC.
  const std::string xml = WriteSigningState(Sample(), "");
  // The oversized case only adds blanks after the root element, which XML allows, so the size
  // limit alone refuses it. The extra "A" makes 65 hex digits, which do not form whole bytes.
  const struct {
    const char* name;
    std::string xml;
  } cases[] = {
      {"not XML", "<SigningState"},
      {"another root", Replace(xml, "SigningState version", "State version")},
      {"another version", Replace(xml, "version=\"1\" method", "version=\"2\" method")},
      {"unknown method", Replace(xml, "method=\"PKCS1\"", "method=\"RAW\"")},
      {"flag not 0 or 1", Replace(xml, "pss=\"0\"", "pss=\"yes\"")},
      {"negative offset", Replace(xml, "offset=\"1234\"", "offset=\"-4\"")},
      {"offset not a number", Replace(xml, "offset=\"1234\"", "offset=\"12x\"")},
      {"odd hex", Replace(xml, "<DataToSign>", "<DataToSign>A")},
      {"not hex", Replace(xml, "<DataToSign>", "<DataToSign>ZZ")},
      {"no window", Replace(xml, "<Window", "<Frame")},
      {"no certificate", Replace(xml, "<Certificate>", "<Cert>")},
      {"too large", xml + std::string(size_t{1} << 20, ' ')},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf(c.xml, "");
    // Searching backwards from position 0 can match only at the start, so this compares the
    // prefix. An accepted state gives an empty message and fails here as well.
    EXPECT_EQ(error.rfind("Malformed signing state", 0), 0u) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace tessolde
