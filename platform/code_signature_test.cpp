/*
 * Drives VerifyProgram and TVerifiedProgram::Start against real files, with certificates from a
 * test PKI and signatures made by the openssl command. The fixture writes a small shell script as
 * the program and pins one certificate. The tests sign files through SignWith, pass the signature
 * bytes to VerifyProgram, and expect either a script that leaves its output behind or an
 * EElException. A signature covers the bytes on disk at the moment of signing, so the tests sign
 * first and rewrite the program afterwards.
 */
#include "platform/code_signature.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/errors.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The stream is a temporary, so the file is flushed and closed when
// the statement ends and the next step can read or run it.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Signs path detached with the certificate and key of name, as a publisher would.
std::string SignWith(testing::TTestPKI& pki, const std::string& name, const std::string& path) {
  // Signing the same path again overwrites this file, so callers work with the returned bytes.
  const std::string out = path + ".sig";
  // Without -binary openssl would turn line ends into CRLF before hashing, and the signature would
  // not cover the exact bytes.
  const auto run =
      testing::RunProgram({"openssl", "cms", "-sign", "-binary", "-in", path, "-signer", pki.Path(name + ".pem"),
                           "-inkey", pki.Path(name + ".key"), "-outform", "DER", "-out", out},
                          60);
  if (run.exitCode != 0) throw std::runtime_error(run.Describe());
  return ReadAll(out);
}

class CodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    pki.MakeRoot("root", "Publisher Root");
    pki.MakeSigner("publisher", "root", "/O=Tessolde/CN=Tessolde Publisher", "ec", "0x51");
    // The same subject as "publisher": a check by name alone would accept it, so only the
    // comparison with the pinned certificate can refuse it.
    pki.MakeSigner("other", "root", "/O=Tessolde/CN=Tessolde Publisher", "ec", "0x52");
    pki.MakeDocumentSigner("nocode", "root", "/CN=Tessolde Publisher");
    program = (dir / "updater").string();
    // The script records $0 and its first two arguments, which shows the path the interpreter
    // opened and whether "one arg" stayed one argument.
    WriteAll(program, "#!/bin/sh\necho \"$0|$1|$2\" > \"" + (dir / "started").string() + "\"\n");
    publisher = {pki.CertDER("publisher"), "Tessolde Publisher"};
  }

  testing::TTestPKI pki;
  testing::TempDir dir;
  std::string program;
  TPublisher publisher;
};

TEST_F(CodeSignature, ASignedProgramRunsFromTheCheckedCopy) {
  const std::string signature = SignWith(pki, "publisher", program);
  TVerifiedProgram verified = VerifyProgram(program, signature, publisher);
  // The copy is sealed: the checked bytes cannot be changed any more.
  EXPECT_LT(write(verified.Fd(), "x", 1), 0);
  // Changing the file on disk afterwards does not change what runs.
  WriteAll(program, "#!/bin/sh\necho swapped > \"" + (dir / "started").string() + "\"\n");
  // For a script the kernel puts the opened path in place of argv[0], so "updater" does not show
  // up in the output.
  verified.Start({"updater", "one arg", "two"});
  // A script's interpreter reads it through /dev/fd/N: the memory file, not the path.
  EXPECT_THAT(testing::WaitForLine((dir / "started").string()),
              ::testing::MatchesRegex("/dev/fd/[0-9]+\\|one arg\\|two\n"));
}

TEST_F(CodeSignature, RefusesWhatThePublisherDidNotSign) {
  // All signatures are made before the loop, which overwrites the program.
  const std::string good = SignWith(pki, "publisher", program);
  const std::string otherKey = SignWith(pki, "other", program);
  const std::string noCodeSigning = SignWith(pki, "nocode", program);
  const std::string original = ReadAll(program);
  const std::string otherProgram = (dir / "other").string();
  WriteAll(otherProgram, "#!/bin/sh\nexit 0\n");
  const std::string swapped = SignWith(pki, "publisher", otherProgram);
  // One row for each refusal; reason is a part of the message that tells it from the other
  // refusals. The row without code signing pins "nocode" itself, so that certificate and name
  // match and only the missing usage is left to object to.
  struct TCase {
    const char* what;
    std::string content;  // the program's bytes
    std::string signature;
    TPublisher publisher;
    const char* reason;
  } cases[] = {
      {"unsigned", original, "", publisher, "not signed"},
      {"garbage signature", original, "not a signature", publisher, "not valid"},
      {"truncated", original.substr(0, original.size() - 5), good, publisher, "not valid"},
      {"swapped", original, swapped, publisher, "not valid"},
      {"another key, same name", original, otherKey, publisher, "another certificate"},
      {"certificate without code signing",
       original,
       noCodeSigning,
       {pki.CertDER("nocode"), "Tessolde Publisher"},
       "code signing"},
      {"another publisher name", original, good, {pki.CertDER("publisher"), "Someone Else"}, "Someone Else"},
      {"no publisher configured", original, good, {"", ""}, "no publisher"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each row, since the truncated one leaves a file five bytes shorter.
    WriteAll(program, c.content);
    try {
      VerifyProgram(program, c.signature, c.publisher);
      ADD_FAILURE() << "accepted";
    } catch (const EElException& e) {
      EXPECT_NE(std::string(e.what()).find("updater: "), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST_F(CodeSignature, NeitherALinkNorAnOversizedFileIsRead) {
  const std::string signature = SignWith(pki, "publisher", program);
  const fs::path link = dir / "link";
  fs::create_symlink(program, link);
  EXPECT_THROW(VerifyProgram(link.string(), signature, publisher), EElException);
  // The first line of the script with its newline already fills the 10 bytes, so the file is over
  // the limit although its signature is good.
  EXPECT_THROW(VerifyProgram(program, signature, publisher, 10), EElException);
  EXPECT_THROW(VerifyProgram((dir / "missing").string(), signature, publisher), EElException);
}

}  // namespace
}  // namespace tessolde
