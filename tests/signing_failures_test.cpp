// Signing against a PKI or an authority that misbehaves, through `pdfdev sign`: a revoked
// signer, OCSP replies that must not be believed, a stale CRL, a time stamp over another
// digest, servers that hang. Each run either fails with the engine's message and leaves
// OUT alone, or, with the switch that lets the failure pass, signs a file that pdfsig and
// openssl accept and names what it let pass on stderr. Every server is a loopback one
// the suite starts and stops; every pdfdev run has a time limit.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/test_ocsp.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"
#include "tests/support/test_web.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::LastSignature;
using testing::ReadLastSignature;
using testing::RunProgram;
using testing::RunResult;
using testing::TTSABehaviour;

constexpr const char* kP12Password = "failures-p12";
// Dates every certificate of the suite lives within.
constexpr const char* kFrom = "20240101000000Z";
constexpr const char* kTo = "20401231000000Z";
// Seconds a download may take where a server hangs. A run's limit lies below what the
// default limits (10 s to connect, 30 s in all, per address) would make a hanging case
// wait, so that a download --timeout does not reach shows as a killed run.
constexpr const char* kShortTimeout = "2";
constexpr int kRunLimit = 45;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// ---------------------------------------------------------------- the servers

// The suite's PKI: an EC root and intermediate, one document signer per way its status
// can be asked, and the servers they name: a real OCSP responder, a file server with
// CRLs and canned OCSP replies (served for every POST), a port that never answers and a
// time-stamp authority under the same root.
class FailureWorld {
 public:
  FailureWorld() : FOcsp(FPki.IndexPath()) {
    FPki.MakeAuthority("root", "", "/CN=Failures Root", Issue(""));
    FPki.MakeAuthority("inter", "root", "/CN=Failures CA", Issue(""));
    FPki.Bundle("chain", {"inter", "root"});
    FOcsp.AddAuthority(FPki.Path("inter.pem"), FPki.Path("inter.key"));
    // Same name as the intermediate, another key: its OCSP signature is a forgery.
    FPki.MakeRoot("impostor", "Failures CA");

    MakeSigner("good", Issue(FOcsp.Url()));
    MakeSigner("revokedByOCSP", Issue(FOcsp.Url()));
    MakeSigner("revokedByCRL", Issue("", FWeb.Url("current.crl")));
    MakeSigner("forged", Issue(FWeb.Url("forged.ocsp")));
    MakeSigner("replayed", Issue(FWeb.Url("replayed.ocsp")));
    MakeSigner("stale", Issue("", FWeb.Url("stale.crl")));
    MakeSigner("hanging", Issue(FSilent.Url("ocsp"), FSilent.Url("crl")));
    for (const char* name : {"revokedByOCSP", "revokedByCRL"}) Revoke(name);
    FWeb.Put("current.crl", FPki.MakeCRL("inter", "20240601000000Z", "20391231000000Z").der);
    FWeb.Put("stale.crl", FPki.MakeCRL("inter", "20240601000000Z", "20250101000000Z").der);
    FWeb.Put("forged.ocsp", FForged = FPki.MakeOCSPResponse("forged", "inter", "impostor"));
    FWeb.Put("replayed.ocsp", FReplayed = ReplyToAnEarlierRequest("replayed"));
    FTsa = std::make_unique<testing::TTestTSA>(FPki.Path("root.pem"), FPki.Path("root.key"));
    FTsa->Start();
  }

  std::string P12(const std::string& signer) const { return FPki.Path(signer + ".p12"); }
  std::string Root() const { return FPki.Path("root.pem"); }
  std::string TsaUrl() const { return FTsa->Url(); }
  std::string SilentUrl(const std::string& path) const { return FSilent.Url(path); }
  void SetTsa(TTSABehaviour behaviour) { FTsa->SetBehaviour(behaviour); }
  int OcspAnswered() const { return FOcsp.Answered(); }
  // The canned replies that must never end up in a document.
  const std::string& Forged() const { return FForged; }
  const std::string& Replayed() const { return FReplayed; }

 private:
  static testing::TPKIIssue Issue(const std::string& ocsp, const std::string& crl = "") {
    testing::TPKIIssue issue;
    issue.key = "ec";
    issue.notBefore = kFrom;
    issue.notAfter = kTo;
    issue.ocspUrl = ocsp;
    issue.crlUrl = crl;
    return issue;
  }

  void MakeSigner(const std::string& name, const testing::TPKIIssue& issue) {
    FPki.MakeDocumentSigner(name, "inter", "/CN=Failures Signer " + name, issue);
    WriteFile(P12(name), FPki.MakePKCS12(name, "chain", kP12Password, false));
  }

  void Revoke(const std::string& name) {
    const RunResult r =
        RunProgram({"openssl", "ca", "-config", FPki.Path("ca.cnf"), "-revoke", FPki.Path(name + ".pem"), "-keyfile",
                    FPki.Path("inter.key"), "-cert", FPki.Path("inter.pem"), "-crl_reason", "keyCompromise"},
                   60);
    if (r.exitCode != 0) throw std::runtime_error("openssl ca -revoke: " + r.Describe());
  }

  // A genuine "good" reply of the intermediate about name, to a request with a nonce of
  // its own: right in every way but the nonce of any later request.
  std::string ReplyToAnEarlierRequest(const std::string& name) {
    const std::string request = FPki.Path(name + ".ocspreq"), reply = FPki.Path(name + ".ocspresp");
    for (const auto& argv : std::vector<std::vector<std::string>>{
             {"openssl", "ocsp", "-issuer", FPki.Path("inter.pem"), "-cert", FPki.Path(name + ".pem"), "-reqout",
              request},
             {"openssl", "ocsp", "-index", FPki.IndexPath(), "-rsigner", FPki.Path("inter.pem"), "-rkey",
              FPki.Path("inter.key"), "-CA", FPki.Path("inter.pem"), "-reqin", request, "-respout", reply, "-ndays",
              "7"}}) {
      const RunResult r = RunProgram(argv, 60);
      if (r.exitCode != 0) throw std::runtime_error("openssl ocsp: " + r.Describe());
    }
    return ReadFile(reply);
  }

  testing::TTestPKI FPki;
  testing::TTestOCSP FOcsp;
  testing::TTestWeb FWeb;
  testing::TSilentPort FSilent;
  std::unique_ptr<testing::TTestTSA> FTsa;  // issued by the root, so made after it
  std::string FForged, FReplayed;
};

// ---------------------------------------------------------------- the cases

// A check the engine is known to fail for a case, and what it does instead. The check
// still runs and prints what it saw; once it passes, the test fails and asks for the
// mark's removal.
struct KnownFault {
  const char* check;
  const char* fault;
};

// One way signing meets a failure. Without switches pdfdev must refuse; with `ignore`
// (when the failure may be let pass) it must sign and print the validation line.
struct FailureCase {
  const char* name;
  const char* signer;                // whose PKCS#12 signs
  std::vector<std::string> options;  // after "--cert FILE --cert-password P --trust ROOT"
  TTSABehaviour tsa;                 // how the authority answers, when the options ask it
  const char* message;               // in "pdfdev: ..." of the refusal
  std::vector<std::string> ignore;   // the switches that let it pass; empty: nothing may
  const char* logged;                // in a "validation: ..." line; empty: no line expected
  std::optional<KnownFault> knownFault = std::nullopt;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) {
  return os << c.name;
}

const std::vector<std::string> kCollect = {"--level", "BES", "--collect-revocation"};
const std::vector<std::string> kIgnoreChain = {"--ignore-chain-errors"};
const std::vector<std::string> kIgnoreTimestamp = {"--ignore-timestamp-failure"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The authority's address is filled in by the test: "TSA" for the suite's, "SILENT" for
// the port that never answers.
const std::vector<FailureCase> kCases = {
    // The signer's chain, validated to collect revocation data.
    {"RevokedByOCSP", "revokedByOCSP", kCollect, TTSABehaviour::Normal,
     "certificate revoked: CN=Failures Signer revokedByOCSP (key compromise", kIgnoreChain,
     "Chain validation of CN=Failures Signer revokedByOCSP failed (ignored): certificate revoked"},
    {"RevokedByCRLWithoutOCSPAtTheLegacyLevel",
     "revokedByCRL",
     {"--level", "Legacy", "--collect-revocation"},
     TTSABehaviour::Normal,
     "certificate revoked: CN=Failures Signer revokedByCRL (key compromise",
     kIgnoreChain,
     "Chain validation of CN=Failures Signer revokedByCRL failed (ignored): certificate revoked"},
    {"OCSPReplySignedByAnImpostor", "forged", kCollect, TTSABehaviour::Normal,
     "/forged.ocsp for CN=Failures Signer forged not used: signature does not verify))", kIgnoreChain,
     "failed (ignored): revocation status of CN=Failures Signer forged not found (OCSP response from "},
    {"OCSPReplyToAnotherNonce", "replayed", kCollect, TTSABehaviour::Normal,
     "/replayed.ocsp for CN=Failures Signer replayed not used: nonce does not match the request's))", kIgnoreChain,
     "failed (ignored): revocation status of CN=Failures Signer replayed not found (OCSP response from "},
    {"StaleCRLWithoutOCSP", "stale", kCollect, TTSABehaviour::Normal,
     "/stale.crl for CN=Failures Signer stale not used: stale (nextUpdate 2025-01-01", kIgnoreChain,
     "failed (ignored): revocation status of CN=Failures Signer stale not found (CRL from "},
    {"OCSPAndCRLServersHang", "hanging", With(kCollect, {"--timeout", kShortTimeout}), TTSABehaviour::Normal,
     "/ocsp failed: Download from http://127.0.0.1:", kIgnoreChain,
     "failed (ignored): revocation status of CN=Failures Signer hanging not found (fetch of "},
    // The chain's failure and the authority's are let pass each by its own switch only.
    {"RevokedWithTheTimeStampSwitchOnly",
     "revokedByOCSP",
     With(kCollect, kIgnoreTimestamp),
     TTSABehaviour::Normal,
     "Chain validation failed (721417/0xB0209)",
     {},
     ""},
    {"TimeStampFailureWithTheChainSwitchOnly",
     "good",
     With({"--level", "BES", "--tsa", "TSA"}, kIgnoreChain),
     TTSABehaviour::OtherDigest,
     "Time-stamp reply does not match the request (message imprint mismatch)",
     {},
     ""},
    // The signature's time stamp.
    {"TimeStampOverAnotherDigest",
     "good",
     {"--level", "BES", "--tsa", "TSA"},
     TTSABehaviour::OtherDigest,
     "Time-stamp reply does not match the request (message imprint mismatch)",
     kIgnoreTimestamp,
     "Signature time stamp left out (ignored): Time-stamp reply does not match the request"},
    {"TimeStampAuthorityHangs",
     "good",
     {"--level", "EPES", "--policy", "1.3.6.1.4.1.55555.1.1,SHA256," + std::string(64, 'b'), "--tsa", "SILENT",
      "--timeout", kShortTimeout},
     TTSABehaviour::Normal,
     "Time-stamp request failed: Operation timed out after 2",
     kIgnoreTimestamp,
     "Signature time stamp left out (ignored): Time-stamp request failed"},
    // The legacy handler leaves the token out too, and has no log to print.
    {"LegacySubfilterTimeStampOverAnotherDigest",
     "good",
     {"--subfilter", "adbe.pkcs7.detached", "--tsa", "TSA"},
     TTSABehaviour::OtherDigest,
     "Time-stamp reply does not match the request (message imprint mismatch)",
     kIgnoreTimestamp,
     ""},
    // A document time stamp is its token: there is nothing to sign without it.
    {"DocumentTimeStampOverAnotherDigest",
     "good",
     With({"--level", "DocumentTimestamp", "--tsa", "TSA"}, With(kIgnoreTimestamp, kIgnoreChain)),
     TTSABehaviour::OtherDigest,
     "Timestamping failed (Time-stamp reply does not match the request (message imprint mismatch))",
     {},
     ""},
};

// Each check of a case against its known fault.
class Outcome {
 public:
  explicit Outcome(const FailureCase& c) : FCase(c) {}
  ~Outcome() {
    if (!FCase.knownFault) return;
    const KnownFault& k = *FCase.knownFault;
    if (!FChecked) return;  // the case stopped before the check
    if (FSeen.empty())
      ADD_FAILURE() << "known fault no longer seen, remove its mark: " << FCase.name << " " << k.check << " ("
                    << k.fault << ")";
    else
      std::cout << "known fault (" << FCase.name << ", " << k.check << "): " << k.fault << "\n"
                << FSeen.substr(0, 2000) << "\n";
  }
  void Expect(const char* check, bool ok, const std::string& detail) {
    if (FCase.knownFault && std::string(FCase.knownFault->check) == check) {
      FChecked = true;
      if (!ok) FSeen += detail;
    } else if (!ok) {
      ADD_FAILURE() << check << ": " << detail;
    }
  }

 private:
  const FailureCase& FCase;
  bool FChecked = false;
  std::string FSeen;
};

// One world per suite, made before its first test and stopped after its last.
class FailureFixture : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    delete world;
    world = nullptr;
  }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("python3");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    // Made by the suite's first test, so that a world that cannot be made fails the
    // tests rather than skipping them.
    if (world == nullptr) {
      try {
        world = new FailureWorld;
      } catch (const std::exception& e) {
        FAIL() << "the servers and PKI of the suite: " << e.what();
      }
    }
  }

  static RunResult Sign(const FailureCase& c, const fs::path& out, const std::vector<std::string>& switches) {
    std::vector<std::string> argv{testing::BuildPath("tools/pdfdev"),
                                  "sign",
                                  testing::SourcePath("tests/data/fixtures/qpdf_classic.pdf"),
                                  out.string(),
                                  "--cert",
                                  world->P12(c.signer),
                                  "--cert-password",
                                  kP12Password,
                                  "--trust",
                                  world->Root()};
    for (const std::string& o : c.options)
      argv.push_back(o == "TSA" ? world->TsaUrl() : o == "SILENT" ? world->SilentUrl("tsa") : o);
    argv.insert(argv.end(), switches.begin(), switches.end());
    world->SetTsa(c.tsa);
    return RunProgram(argv, kRunLimit);
  }

  static FailureWorld* world;
};

FailureWorld* FailureFixture::world = nullptr;

class SigningFailures : public FailureFixture, public ::testing::WithParamInterface<FailureCase> {};
class SigningFailureSwitches : public FailureFixture {};

// Lines of text that start with prefix.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  return lines;
}

TEST_P(SigningFailures, RefusedOrLetPassAsAsked) {
  const FailureCase& c = GetParam();
  Outcome outcome(c);
  testing::TempDir tmp;

  // Refused: exit 1 with the engine's message, OUT neither created nor changed, and no
  // temporary file left beside it.
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "OUT existed" : "no OUT");
    const fs::path out = tmp / "out.pdf";
    fs::remove(out);
    if (existing) WriteFile(out, "old bytes\n");
    const RunResult r = Sign(c, out, {});
    outcome.Expect("refused", r.exitCode == 1, "exit: " + r.Describe());
    outcome.Expect("message", r.err.find("pdfdev: ") != std::string::npos && r.err.find(c.message) != std::string::npos,
                   "stderr lacks \"" + std::string(c.message) + "\":\n" + r.err);
    outcome.Expect("message", LinesStarting(r.err, "validation: ").empty(),
                   "a refusal prints validation lines:\n" + r.err);
    if (existing)
      outcome.Expect("output", ReadFile(out) == "old bytes\n", "OUT changed");
    else
      outcome.Expect("output", !fs::exists(out), "OUT created");
    outcome.Expect("output", tmp.Names() == std::vector<std::string>(existing ? 1 : 0, "out.pdf"),
                   "the folder holds more than OUT: a temporary file was left");
  }
  if (c.ignore.empty()) return;

  // Let pass: a signature peers accept, and one line that says what was let pass.
  const fs::path out = tmp / "signed.pdf";
  const RunResult r = Sign(c, out, c.ignore);
  outcome.Expect("signed", r.exitCode == 0, "exit with " + c.ignore[0] + ": " + r.Describe());
  if (r.exitCode != 0) return;
  const std::vector<std::string> lines = LinesStarting(r.err, "validation: ");
  if (*c.logged) {
    const auto count = std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return line.find(c.logged) != std::string::npos; });
    outcome.Expect("logged", count > 0, "no validation line with \"" + std::string(c.logged) + "\":\n" + r.err);
    outcome.Expect("logged once", count <= 1, std::to_string(count) + " lines for one failure:\n" + r.err);
  } else {
    outcome.Expect("logged", lines.empty(), "validation lines where none was expected:\n" + r.err);
  }

  const std::string pdf = ReadFile(out);
  const LastSignature s = ReadLastSignature(pdf);
  outcome.Expect("signed", s.error.empty(), s.error);
  if (!s.error.empty()) return;
  // A reply that was not believed is not kept as evidence either.
  outcome.Expect("evidence", s.contents.find(world->Forged()) == std::string::npos,
                 "the forged OCSP reply is in the signature");
  outcome.Expect("evidence", s.contents.find(world->Replayed()) == std::string::npos,
                 "the replayed OCSP reply is in the signature");

  WriteFile(tmp / "sig.der", s.contents);
  WriteFile(tmp / "ranges.bin", s.ranges);
  const RunResult cms = RunProgram(
      {"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", (tmp / "sig.der").string(), "-content",
       (tmp / "ranges.bin").string(), "-CAfile", world->Root(), "-purpose", "any", "-out", "/dev/null"},
      60);
  outcome.Expect("openssl", cms.exitCode == 0, "openssl cms -verify: " + cms.Describe());
  // No case lets pass a signature with a working authority: a token there is a bad one.
  const RunResult print = RunProgram(
      {"openssl", "cms", "-cmsout", "-print", "-noout", "-inform", "DER", "-in", (tmp / "sig.der").string()}, 60);
  outcome.Expect("openssl", print.exitCode == 0 && print.out.find("id-smime-aa-timeStampToken") == std::string::npos,
                 "a time stamp is there though the authority failed: " + print.Describe());

  // pdfsig judges the signature's integrity only: asking the signer's responders would
  // hang or be refused, which is this suite's point.
  const RunResult pdfsig = RunProgram({"env", "LC_ALL=C", "pdfsig", "-nocert", out.string()}, 60);
  outcome.Expect("pdfsig", pdfsig.out.find("Signature Validation: Signature is Valid.") != std::string::npos,
                 "pdfsig: " + pdfsig.Describe() + "\n" + pdfsig.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, SigningFailures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FailureCase>& c) { return c.param.name; });

// The harness is sound: the good signer signs with every check on and a time stamp, with
// nothing let pass, and the responder was asked.
TEST_F(SigningFailureSwitches, GoodSignerWithEveryCheckPasses) {
  const FailureCase good{"Good", "good", With(kCollect, {"--tsa", "TSA"}), TTSABehaviour::Normal, "", {}, ""};
  testing::TempDir tmp;
  const int asked = world->OcspAnswered();
  const RunResult r = Sign(good, tmp / "signed.pdf", {"--ignore-chain-errors", "--ignore-timestamp-failure"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  EXPECT_TRUE(LinesStarting(r.err, "validation: ").empty()) << r.err;
  EXPECT_GT(world->OcspAnswered(), asked);
  const LastSignature s = ReadLastSignature(ReadFile(tmp / "signed.pdf"));
  ASSERT_EQ(s.error, "");
  WriteFile(tmp / "sig.der", s.contents);
  const RunResult print = RunProgram(
      {"openssl", "cms", "-cmsout", "-print", "-noout", "-inform", "DER", "-in", (tmp / "sig.der").string()}, 60);
  EXPECT_NE(print.out.find("id-smime-aa-timeStampToken"), std::string::npos) << print.Describe();
}

// Switches that cannot do what they say are refused before anything is written.
TEST_F(SigningFailureSwitches, SwitchesThatCannotApplyAreRefused) {
  const struct {
    const char* what;
    std::vector<std::string> options;
    int exit;
  } rows[] = {
      {"chain switch without a level", {"--subfilter", "adbe.pkcs7.detached", "--ignore-chain-errors"}, 1},
      {"timeout of zero", {"--level", "BES", "--timeout", "0"}, 2},
      {"timeout not a number", {"--level", "BES", "--timeout", "2s"}, 2},
  };
  testing::TempDir tmp;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const FailureCase c{row.what, "good", row.options, TTSABehaviour::Normal, "", {}, ""};
    const RunResult r = Sign(c, tmp / "out.pdf", {});
    EXPECT_EQ(r.exitCode, row.exit) << r.Describe();
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(fs::exists(tmp / "out.pdf"));
  }
}

}  // namespace
}  // namespace tessolde
