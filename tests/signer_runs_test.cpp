// The signer's runs whose value is made elsewhere, and its update run, each driven
// through pdfdev in processes of their own and judged by peers:
//   - external signing: a signer program that signs through openssl; pdfsig must accept
//     the signature, and a signer that fails, answers nothing or signs something else
//     must leave no output;
//   - two-phase signing: the first phase and the second in two pdfdev processes, the
//     remote party (openssl) in between; pdfsig must accept the result and forged
//     replies must be refused;
//   - the update run: a signed document gains /DSS and a document time stamp; the first
//     signature stays valid for pdfsig and the time stamp verifies with openssl ts.
//
// One PKI per process (root, intermediate, signer naming the loopback OCSP responder), an
// NSS database trusting the root for pdfsig, and a time-stamp authority under the root.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/der.h"
#include "tests/support/test_nss.h"
#include "tests/support/test_ocsp.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

class World {
 public:
  static World& Get() {
    static World world;
    return world;
  }
  testing::TTestPKI& Pki() { return FPki; }
  const std::string& RootPem() const { return FRootPem; }
  std::string NssDir() const { return FNss.Dir(); }
  // The signer's certificate with the chain, no key.
  const std::string& CertChain() const { return FCertChain; }
  const std::string& KeyPath() const { return FKeyPath; }
  const std::string& P12() const { return FP12; }
  testing::TTestTSA& Tsa() {
    if (!FTsa) {
      FTsa = std::make_unique<testing::TTestTSA>(FPki.Path("root.pem"), FPki.Path("root.key"));
      FTsa->Start();
    }
    return *FTsa;
  }

 private:
  World() : FOcsp(FPki.IndexPath()) {
    testing::TTestPKI::TIssue root;
    root.notBefore = "20240101000000Z";
    root.notAfter = "20361231000000Z";
    FPki.MakeAuthority("root", "", "/CN=Tessolde Runs Root/O=Tessolde Tests", root);
    testing::TTestPKI::TIssue inter = root;
    inter.ocspUrl = FOcsp.Url();
    FPki.MakeAuthority("inter", "root", "/CN=Tessolde Runs Intermediate/O=Tessolde Tests", inter);
    FPki.Bundle("chain", {"inter", "root"});
    testing::TTestPKI::TIssue signer;
    signer.ocspUrl = FOcsp.Url();
    FPki.MakeDocumentSigner("signer", "inter", "/CN=Tessolde Runs Signer/O=Tessolde Tests", signer);
    FOcsp.AddAuthority(FPki.Path("root.pem"), FPki.Path("root.key"));
    FOcsp.AddAuthority(FPki.Path("inter.pem"), FPki.Path("inter.key"));
    FRootPem = FPki.Path("root.pem");
    FNss.AddCertificate("Tessolde Runs Root", FRootPem, "CT,C,C");
    FCertChain = FPki.Bundle("signer-chain", {"signer", "inter", "root"});
    FKeyPath = FPki.Path("signer-key.pem");
    WriteFile(FKeyPath, FPki.KeyPEM("signer", ""));
    FP12 = FPki.Path("signer.p12");
    WriteFile(FP12, FPki.MakePKCS12("signer", "chain", "p12", false));
  }

  testing::TTestPKI FPki;
  testing::TTestOCSP FOcsp;
  testing::TTestNSS FNss;
  std::unique_ptr<testing::TTestTSA> FTsa;
  std::string FRootPem, FCertChain, FKeyPath, FP12;
};

RunResult Pdfdev(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::BuildPath("tools/pdfdev")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, 120);
}

std::string OnePagePdf() {
  return testing::MinimalPdf(testing::OnePageBodies());
}

// pdfsig's "Signature Validation" and "Certificate Validation" lines, one pair per
// signature, and whether the signatures are time stamps.
struct PdfsigView {
  RunResult run;
  std::vector<std::string> validation, certificate;
};

PdfsigView Pdfsig(const fs::path& file) {
  PdfsigView v;
  v.run = RunProgram({"env", "LC_ALL=C", "pdfsig", "-nssdir", World::Get().NssDir(), file.string()}, 60);
  std::istringstream lines(v.run.out);
  for (std::string line; std::getline(lines, line);) {
    if (const size_t at = line.find("- Signature Validation: "); at != std::string::npos)
      v.validation.push_back(line.substr(at + 24));
    if (const size_t at = line.find("- Certificate Validation: "); at != std::string::npos)
      v.certificate.push_back(line.substr(at + 26));
  }
  return v;
}

// The last signature's /Contents (without its zero padding) and the bytes its ranges
// cover.
struct LastSignature {
  std::string value, covered;
  int64_t windowOffset = 0, windowLength = 0;
};

LastSignature ReadLastSignature(const std::string& pdf) {
  LastSignature s;
  const size_t at = pdf.rfind("/ByteRange");
  if (at == std::string::npos) return s;
  std::istringstream in(pdf.substr(pdf.find('[', at) + 1, 80));
  int64_t r[4] = {};
  in >> r[0] >> r[1] >> r[2] >> r[3];
  s.covered =
      pdf.substr(0, static_cast<size_t>(r[1])) + pdf.substr(static_cast<size_t>(r[2]), static_cast<size_t>(r[3]));
  s.windowOffset = r[1];
  s.windowLength = r[2] - r[1];
  const std::string hex = pdf.substr(static_cast<size_t>(r[1] + 1), static_cast<size_t>(r[2] - r[1] - 2));
  const std::string bytes = testing::FromHex(hex);
  const auto der = ReadDer(bytes);
  s.value = der ? std::string(der->whole) : bytes;
  return s;
}

// ---------------------------------------------------------------- the test signer

// A signer program: signs what it is given with openssl under the signer's key. With
// InputIsHash=1 the data is a digest (pkeyutl adds the DigestInfo), else the data itself
// is hashed (dgst). mode: "good", "fail" (exits 1), "empty" (prints nothing), "other"
// (signs other data of the same size).
fs::path WriteSigner(const TempDir& tmp, const std::string& mode) {
  const fs::path path = tmp / ("signer-" + mode + ".py");
  WriteFile(path,
            "#!/usr/bin/python3\n"
            "import subprocess, sys\n"
            "mode = '" +
                mode +
                "'\n"
                "key = '" +
                World::Get().KeyPath() +
                "'\n"
                "hash, pars, data = sys.argv[1].lower(), sys.argv[2], bytes.fromhex(sys.argv[3])\n"
                "if mode == 'fail': sys.exit(1)\n"
                "if mode == 'empty': sys.exit(0)\n"
                "if mode == 'other': data = bytes(len(data))\n"
                "if 'InputIsHash=1' in pars:\n"
                "    cmd = ['openssl', 'pkeyutl', '-sign', '-inkey', key, '-pkeyopt', 'digest:' + hash]\n"
                "else:\n"
                "    cmd = ['openssl', 'dgst', '-' + hash, '-sign', key]\n"
                "out = subprocess.run(cmd, input=data, capture_output=True, check=True).stdout\n"
                "print(out.hex())\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// The remote party of a two-phase signature: signs the request's DataToSign with openssl
// (data, when given, in its place) and answers with the request plus SignatureValue.
std::string Answer(const TempDir& tmp, const std::string& request, const std::string& data = "") {
  const size_t open = request.find("<DataToSign>");
  const size_t close = request.find("</DataToSign>");
  if (open == std::string::npos || close == std::string::npos) return request;
  const std::string toSign = data.empty() ? testing::FromHex(request.substr(open + 12, close - open - 12)) : data;
  WriteFile(tmp / "tosign.bin", toSign);
  const RunResult sign =
      RunProgram({"openssl", "pkeyutl", "-sign", "-inkey", World::Get().KeyPath(), "-pkeyopt", "digest:sha256", "-in",
                  (tmp / "tosign.bin").string(), "-out", (tmp / "value.bin").string()},
                 60);
  EXPECT_EQ(sign.exitCode, 0) << sign.Describe();
  std::string hex = testing::ToHex(ReadFile(tmp / "value.bin"));
  std::string reply = request;
  reply.insert(reply.find("</SigningState>"), "  <SignatureValue>" + hex + "</SignatureValue>\n");
  return reply;
}

#define REQUIRE_PEERS()                 \
  TESSOLDE_REQUIRE_PROGRAM("pdfsig");   \
  TESSOLDE_REQUIRE_PROGRAM("openssl");  \
  TESSOLDE_REQUIRE_PROGRAM("certutil"); \
  TESSOLDE_REQUIRE_PROGRAM("python3")

// ---------------------------------------------------------------- external signing

TEST(ExternalSigning, ASignerProgramSignsThroughOpenSSLAndPdfsigAcceptsIt) {
  REQUIRE_PEERS();
  TempDir tmp;
  WriteFile(tmp / "in.pdf", OnePagePdf());
  // Both ways the signer may be handed the signed attributes: as their digest, or whole.
  for (const bool externalHash : {false, true}) {
    SCOPED_TRACE(externalHash ? "the signer hashes" : "the signer gets the digest");
    const fs::path out = tmp / (externalHash ? "hashed.pdf" : "digest.pdf");
    std::vector<std::string> args{
        "sign-external", (tmp / "in.pdf").string(),        out.string(), "--cert", World::Get().CertChain(),
        "--signer",      WriteSigner(tmp, "good").string()};
    if (externalHash) args.push_back("--external-hash");
    const RunResult run = Pdfdev(args);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const PdfsigView v = Pdfsig(out);
    ASSERT_EQ(v.validation.size(), 1u) << v.run.out;
    EXPECT_EQ(v.validation[0], "Signature is Valid.") << v.run.out;
    EXPECT_EQ(v.certificate[0], "Certificate is Trusted.") << v.run.out;
  }
}

TEST(ExternalSigning, AFailingOrWrongSignerLeavesNoOutput) {
  REQUIRE_PEERS();
  TempDir tmp;
  WriteFile(tmp / "in.pdf", OnePagePdf());
  const struct {
    const char* mode;
    const char* message;
  } cases[] = {
      {"fail", "the signer program ended with status 1"},
      {"empty", "The external signer returned no signature value"},
      {"other", "does not verify with the signing certificate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const fs::path out = tmp / (std::string(c.mode) + ".pdf");
    const RunResult run = Pdfdev({"sign-external", (tmp / "in.pdf").string(), out.string(), "--cert",
                                  World::Get().CertChain(), "--signer", WriteSigner(tmp, c.mode).string()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("Failed to sign the file"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out)) << "a failed run wrote its output";
  }
}

// ---------------------------------------------------------------- two phases

struct TwoPhase {
  fs::path presigned, request;
  std::string requestText;
};

TwoPhase FirstPhase(const TempDir& tmp, const std::vector<std::string>& extra = {}) {
  TwoPhase p{tmp / "presigned.pdf", tmp / "request.xml", ""};
  WriteFile(tmp / "in.pdf", OnePagePdf());
  std::vector<std::string> args{
      "sign-async-begin", (tmp / "in.pdf").string(), p.presigned.string(), "--cert",  World::Get().CertChain(),
      "--request",        p.request.string(),        "--user-data",        "order 42"};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult run = Pdfdev(args);
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  p.requestText = ReadFile(p.request);
  return p;
}

RunResult SecondPhase(const TempDir& tmp, const fs::path& in, const std::string& reply, const fs::path& out,
                      const std::vector<std::string>& extra = {}) {
  WriteFile(tmp / "reply.xml", reply);
  std::vector<std::string> args{"sign-async-end", in.string(), out.string(), "--reply", (tmp / "reply.xml").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  return Pdfdev(args);
}

TEST(TwoPhaseSigning, TwoProcessesAndARemotePartyMakeASignaturePdfsigAccepts) {
  REQUIRE_PEERS();
  TempDir tmp;
  const std::string tsa = World::Get().Tsa().Url();
  const TwoPhase first = FirstPhase(tmp, {"--tsa", tsa});
  ASSERT_NE(first.requestText.find("<SigningState"), std::string::npos) << first.requestText;
  const std::string reply = Answer(tmp, first.requestText);

  const RunResult data = Pdfdev({"async-data", "--reply", (tmp / "request.xml").string()});
  EXPECT_EQ(data.out, "order 42\n") << data.Describe();

  const fs::path out = tmp / "signed.pdf";
  const RunResult run =
      SecondPhase(tmp, first.presigned, reply, out, {"--tsa", tsa, "--trust", World::Get().RootPem()});
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  const PdfsigView v = Pdfsig(out);
  ASSERT_EQ(v.validation.size(), 1u) << v.run.out;
  EXPECT_EQ(v.validation[0], "Signature is Valid.") << v.run.out;
  EXPECT_EQ(v.certificate[0], "Certificate is Trusted.") << v.run.out;
  // The second phase changed the window only.
  const std::string before = ReadFile(first.presigned), after = ReadFile(out);
  const LastSignature s = ReadLastSignature(after);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(before.substr(0, static_cast<size_t>(s.windowOffset)),
            after.substr(0, static_cast<size_t>(s.windowOffset)));
  EXPECT_EQ(before.substr(static_cast<size_t>(s.windowOffset + s.windowLength)),
            after.substr(static_cast<size_t>(s.windowOffset + s.windowLength)));
}

TEST(TwoPhaseSigning, ForgedRepliesAreRefusedBeforeAnythingIsWritten) {
  REQUIRE_PEERS();
  TempDir tmp;
  WriteFile(tmp / "key.txt", "a shared state key\n");
  const std::vector<std::string> keyed{"--state-key-file", (tmp / "key.txt").string()};
  const TwoPhase first = FirstPhase(tmp, keyed);
  ASSERT_NE(first.requestText.find("<MAC>"), std::string::npos);
  const std::string good = Answer(tmp, first.requestText);

  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  const size_t windowAt = good.find("offset=\"") + 8;
  const std::string offset = good.substr(windowAt, good.find('"', windowAt) - windowAt);
  const std::string movedWindow =
      replace(good, "offset=\"" + offset + "\"", "offset=\"" + std::to_string(std::stoll(offset) - 2) + "\"");
  const std::string otherDigest = Answer(tmp, first.requestText, std::string(32, '\x5A'));
  std::string withoutMac = good;
  const size_t macAt = withoutMac.find("<MAC>");
  ASSERT_NE(macAt, std::string::npos);
  withoutMac.erase(macAt, withoutMac.find("</MAC>") + 6 - macAt);
  fs::path otherFile = tmp / "other.pdf";
  WriteFile(otherFile, ReadFile(first.presigned) + "% appended\n");

  const struct {
    const char* name;
    std::string reply;
    std::vector<std::string> args;
    fs::path in;
    const char* message;
  } cases[] = {
      {"a moved window, keyed", movedWindow, keyed, first.presigned, "The signing state is not authentic"},
      {"a moved window, unkeyed", movedWindow, {}, first.presigned, "signature window"},
      {"a value for another digest", otherDigest, keyed, first.presigned, "does not verify with the signing"},
      {"no value", first.requestText, keyed, first.presigned, "The reply holds no signature value"},
      // Bytes appended after the newest signature: its byte range no longer ends the file.
      {"another document", good, keyed, otherFile, "signature window"},
      {"no MAC where a key is set", withoutMac, keyed, first.presigned, "not authentic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = tmp / "forged.pdf";
    const RunResult run = SecondPhase(tmp, c.in, c.reply, out, c.args);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
  }
  // The genuine reply still completes the document.
  const RunResult run = SecondPhase(tmp, first.presigned, good, tmp / "signed.pdf", keyed);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  EXPECT_EQ(Pdfsig(tmp / "signed.pdf").validation, std::vector<std::string>{"Signature is Valid."});
}

// The remote party of a whole CMS: openssl signs the bytes the pre-signed document's
// newest byte range covers (the party holds the document) and the answer is the request
// plus that CMS.
std::string AnswerWithCMS(const TempDir& tmp, const std::string& request, const fs::path& presigned) {
  WriteFile(tmp / "covered.bin", ReadLastSignature(ReadFile(presigned)).covered);
  const RunResult sign = RunProgram({"openssl", "cms", "-sign", "-binary", "-in", (tmp / "covered.bin").string(),
                                     "-signer", World::Get().Pki().Path("signer.pem"), "-inkey", World::Get().KeyPath(),
                                     "-certfile", World::Get().Pki().Path("chain.pem"), "-md", "sha256", "-nosmimecap",
                                     "-outform", "DER", "-out", (tmp / "value.bin").string()},
                                    60);
  EXPECT_EQ(sign.exitCode, 0) << sign.Describe();
  std::string reply = request;
  reply.insert(reply.find("</SigningState>"),
               "  <SignatureValue>" + testing::ToHex(ReadFile(tmp / "value.bin")) + "</SignatureValue>\n");
  return reply;
}

// Both methods, each phase in a pdfdev process of its own: the party's PKCS#1 value
// (openssl pkeyutl) or its whole CMS (openssl cms -sign) completes a signature that
// pdfsig and openssl cms -verify accept, and the user data comes back from the request.
TEST(TwoPhaseSigning, OpenSSLAsTheRemotePartyForEitherMethod) {
  REQUIRE_PEERS();
  for (const std::string method : {"pkcs1", "pkcs7"}) {
    SCOPED_TRACE(method);
    TempDir tmp;
    const TwoPhase first = FirstPhase(tmp, {"--method", method});
    const std::string reply =
        method == "pkcs1" ? Answer(tmp, first.requestText) : AnswerWithCMS(tmp, first.requestText, first.presigned);
    WriteFile(tmp / "answered.xml", reply);
    const RunResult data = Pdfdev({"async-data", "--reply", (tmp / "answered.xml").string()});
    EXPECT_EQ(data.out, "order 42\n") << data.Describe();

    const fs::path out = tmp / "signed.pdf";
    const RunResult run = SecondPhase(tmp, first.presigned, reply, out);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    const PdfsigView v = Pdfsig(out);
    ASSERT_EQ(v.validation.size(), 1u) << v.run.out;
    EXPECT_EQ(v.validation[0], "Signature is Valid.") << v.run.out;

    const LastSignature s = ReadLastSignature(ReadFile(out));
    WriteFile(tmp / "value.der", s.value);
    WriteFile(tmp / "content.bin", s.covered);
    const RunResult verify =
        RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (tmp / "value.der").string(),
                    "-content", (tmp / "content.bin").string(), "-CAfile", World::Get().RootPem(), "-purpose", "any",
                    "-out", (tmp / "verified.bin").string()},
                   60);
    EXPECT_EQ(verify.exitCode, 0) << verify.Describe();
    EXPECT_NE(verify.err.find("Verification successful"), std::string::npos) << verify.Describe();
  }
}

// ---------------------------------------------------------------- TrueType

TEST(TrueTypeWidget, DejaVuSansShowsSpanishGreekAndCyrillicText) {
  REQUIRE_PEERS();
  TESSOLDE_REQUIRE_PROGRAM("pdftotext");
  TESSOLDE_REQUIRE_PROGRAM("pdffonts");
  TESSOLDE_REQUIRE_PROGRAM("pdfinfo");
  const std::string fontDir = "/usr/share/fonts/truetype/dejavu";
  if (!fs::exists(fontDir + "/DejaVuSans.ttf")) {
    if (testing::OnCI()) FAIL() << "fonts-dejavu-core is installed by tools/install-deps.sh";
    GTEST_SKIP() << "DejaVu Sans not installed";
  }
  TempDir tmp;
  const std::string spanish = "Firma electrónica: año, señal, pingüino";
  const std::string greek = "Ελληνική υπογραφή";
  const std::string cyrillic = "Электронная подпись";
  // A 1.2 document is raised to 1.6 for the font; a 1.4 one keeps its version.
  for (const auto& [header, version] :
       {std::pair<std::string, std::string>{"%PDF-1.2\n", "1.6"}, {"%PDF-1.4\n", "1.4"}}) {
    SCOPED_TRACE(header);
    WriteFile(tmp / "in.pdf", testing::MinimalPdf(testing::OnePageBodies(), "", header));
    const fs::path out = tmp / "signed.pdf";
    const RunResult run =
        Pdfdev({"sign", (tmp / "in.pdf").string(), out.string(), "--cert", World::Get().P12(), "--cert-password", "p12",
                "--level", "BES", "--visible", "40,40,400,150", "--header", spanish, "--signer-info",
                greek + "\n" + cyrillic, "--config", "FontDir=" + fontDir, "--config", "FontName=DejaVuSans"});
    ASSERT_EQ(run.exitCode, 0) << run.Describe();

    const RunResult text = RunProgram({"pdftotext", out.string(), "-"}, 60);
    ASSERT_EQ(text.exitCode, 0) << text.Describe();
    for (const std::string& wanted : {spanish, greek, cyrillic})
      EXPECT_NE(text.out.find(wanted), std::string::npos) << wanted << " not in:\n" << text.out;

    const RunResult fonts = RunProgram({"pdffonts", out.string()}, 60);
    bool embedded = false;
    std::istringstream lines(fonts.out);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
      if (w.size() >= 6 && w[0] == "DejaVuSans") embedded = w[w.size() - 5] == "yes";
    }
    EXPECT_TRUE(embedded) << fonts.out;
    EXPECT_EQ(Pdfsig(out).validation, std::vector<std::string>{"Signature is Valid."});

    const RunResult info = RunProgram({"pdfinfo", out.string()}, 60);
    EXPECT_EQ(testing::PdfinfoValue(info, "PDF version"), version);
  }
}

// ---------------------------------------------------------------- the update run

// The update of signed, which a signer of kind made: /DSS (with the responder's answers
// when dss) and a document time stamp, appended; pdfsig keeps finding the first
// signature valid and openssl verifies the time stamp over the bytes it covers.
void CheckUpdate(const TempDir& tmp, const fs::path& signedPdf, bool dss, const std::vector<std::string>& extra) {
  const fs::path updated = tmp / "updated.pdf";
  std::vector<std::string> args{"update",  signedPdf.string(),    updated.string(), "--tsa", World::Get().Tsa().Url(),
                                "--trust", World::Get().RootPem()};
  args.insert(args.end(), extra.begin(), extra.end());
  const RunResult run = Pdfdev(args);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();

  const std::string before = ReadFile(signedPdf), after = ReadFile(updated);
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the update rewrote the signed revision";
  const std::string added = after.substr(before.size());
  if (dss) {
    EXPECT_NE(added.find("/DSS"), std::string::npos);
    EXPECT_NE(added.find("/OCSPs"), std::string::npos) << "the responder's answer is not in the store";
  }
  EXPECT_NE(added.find("ETSI.RFC3161"), std::string::npos);
  EXPECT_NE(added.find("/DocTimeStamp"), std::string::npos);

  const PdfsigView v = Pdfsig(updated);
  ASSERT_GE(v.validation.size(), 1u) << v.run.out;
  EXPECT_EQ(v.validation[0], "Signature is Valid.") << v.run.out;
  if (dss) {
    EXPECT_EQ(v.certificate[0], "Certificate is Trusted.") << v.run.out;
  }

  const LastSignature stamp = ReadLastSignature(after);
  WriteFile(tmp / "covered.bin", stamp.covered);
  WriteFile(tmp / "token.der", stamp.value);
  const RunResult ts = RunProgram({"openssl", "ts", "-verify", "-data", (tmp / "covered.bin").string(), "-in",
                                   (tmp / "token.der").string(), "-token_in", "-CAfile", World::Get().RootPem()},
                                  60);
  EXPECT_EQ(ts.exitCode, 0) << ts.Describe() << ts.out;
}

TEST(UpdateRun, AddsTheSecurityStoreAndADocumentTimeStamp) {
  REQUIRE_PEERS();
  TESSOLDE_REQUIRE_PROGRAM("pk12util");
  TempDir tmp;
  WriteFile(tmp / "in.pdf", OnePagePdf());
  {
    SCOPED_TRACE("signed by pdfdev");
    const fs::path signedPdf = tmp / "ours.pdf";
    const RunResult run = Pdfdev({"sign", (tmp / "in.pdf").string(), signedPdf.string(), "--cert", World::Get().P12(),
                                  "--cert-password", "p12", "--level", "BES"});
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    CheckUpdate(tmp, signedPdf, true, {});

    // Without a time-stamp server only the store is added.
    const fs::path dssOnly = tmp / "dss-only.pdf";
    const RunResult update =
        Pdfdev({"update", signedPdf.string(), dssOnly.string(), "--trust", World::Get().RootPem()});
    ASSERT_EQ(update.exitCode, 0) << update.Describe();
    const std::string added = ReadFile(dssOnly).substr(ReadFile(signedPdf).size());
    EXPECT_NE(added.find("/DSS"), std::string::npos);
    EXPECT_EQ(added.find("/DocTimeStamp"), std::string::npos);
    EXPECT_EQ(Pdfsig(dssOnly).validation, std::vector<std::string>{"Signature is Valid."});
  }
  {
    SCOPED_TRACE("a fixture signed by pdfsig");
    testing::TTestNSS keys;
    WriteFile(tmp / "harness.p12",
              World::Get().Pki().MakePKCS12("signer", "chain", "p12", false, {"-name", "harness"}));
    keys.ImportPKCS12((tmp / "harness.p12").string(), "p12");
    const fs::path signedPdf = tmp / "pdfsig.pdf";
    const RunResult sign = RunProgram({"pdfsig", "-nssdir", keys.Dir(), "-nick", "harness", "-add-signature",
                                       testing::SourcePath("tests/data/fixtures/qpdf_classic.pdf"), signedPdf.string()},
                                      120);
    ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
    CheckUpdate(tmp, signedPdf, true, {});
  }
  {
    // The checked-in fixture's root is gone: its chain cannot be validated, and only the
    // time stamp is added when that is let pass.
    SCOPED_TRACE("signed_once.pdf, whose chain is unknown");
    CheckUpdate(tmp, testing::SourcePath("tests/data/signed/signed_once.pdf"), false,
                {"--config", "IgnoreChainValidationErrors=true"});
  }
}

TEST(UpdateRun, FieldIndexesOutsideTheSignaturesAreRefused) {
  TempDir tmp;
  WriteFile(tmp / "in.pdf", OnePagePdf());
  for (const char* field : {"0", "-1"}) {
    SCOPED_TRACE(field);
    const RunResult run = Pdfdev({"update", (tmp / "in.pdf").string(), (tmp / "out.pdf").string(), "--field", field});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("The file is not signed (26214408/0x01900008)"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(tmp / "out.pdf"));
  }
}

}  // namespace
}  // namespace tessolde
