// The signer engine through its component, in-process: the texts and codes of every
// failure a caller can meet, the configuration keys, and what one signing run keeps for
// the next and what it must not. Signed results are judged by pdfsig and qpdf, document
// time stamps by openssl ts.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/pades_handler.h"
#include "signing/signer_component.h"
#include "signing/test_encrypted_files.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::TempFile;

// ---------------------------------------------------------------- files and documents

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string DataFile(const std::string& relative) {
  return testing::SourcePath("tests/data/" + relative);
}

// A document of pages US-letter pages whose /Info /Title is title.
std::string Document(int pages, const std::string& title) {
  std::vector<std::string> bodies{"<</Type/Catalog/Pages 2 0 R>>", ""};
  std::string kids;
  for (int i = 0; i < pages; ++i) {
    kids += std::to_string(3 + i) + " 0 R ";
    bodies.push_back("<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>");
  }
  bodies[1] = "<</Type/Pages/Kids[" + kids + "]/Count " + std::to_string(pages) + ">>";
  bodies.push_back("<</Title(" + title + ")>>");
  return testing::MinimalPdf(bodies, "/Info " + std::to_string(3 + pages) + " 0 R");
}

// pdfsig's verdict on a file: how many signatures it lists and how many it finds valid
// (the signature's bytes and digest; the certificate's trust is not asked).
struct TPdfsig {
  int listed = 0, valid = 0;
  std::string out;
};

TPdfsig Pdfsig(const std::string& path) {
  const RunResult r = RunProgram({"pdfsig", "-nocert", path});
  TPdfsig v;
  v.out = r.Describe() + "\n" + r.out;
  for (size_t at = 0; (at = r.out.find("Signature #", at)) != std::string::npos; ++at) ++v.listed;
  for (size_t at = 0; (at = r.out.find("Signature is Valid.", at)) != std::string::npos; ++at) ++v.valid;
  return v;
}

TPdfsig PdfsigOfBytes(const std::string& bytes) {
  const TempFile file(".pdf", bytes);
  return Pdfsig(file.Path());
}

// The pages (from 1) qpdf places each widget of the signature fields of a file on, by
// field name, in qpdf's order; "value" tells a signed field from an empty one.
struct TSigField {
  std::string name;
  int page = 0;
  bool signedValue = false;
};

std::vector<TSigField> SignatureFields(const std::string& path) {
  const RunResult r = RunProgram({"qpdf", "--json=2", "--json-key=acroform", path});
  std::vector<TSigField> fields;
  // One field object per widget, its keys in alphabetical order.
  static const std::regex kField(
      R"re("fieldtype": "/Sig",\s*"fullname": "([^"]*)"[\s\S]*?"pageposfrom1": (\d+),[\s\S]*?"value": (null|[^\n]*))re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), kField), end; it != end; ++it)
    fields.push_back({(*it)[1], std::stoi((*it)[2]), (*it)[3] != "null"});
  return fields;
}

// ---------------------------------------------------------------- what a call raised

struct TRaised {
  std::string kind;  // "CoreException", "EsbxPDFSigner", "other" or empty when nothing was raised
  int32_t code = 0;
  std::string message;
  std::shared_ptr<const CoreException> reason;  // of an EsbxPDFSigner
};

template <class F>
TRaised Raised(F&& f) {
  try {
    f();
  } catch (const EsbxPDFSigner& e) {
    return {"EsbxPDFSigner", e.Code, e.what(), e.Reason()};
  } catch (const CoreException& e) {
    return {"CoreException", e.ErrorCode(), e.what(), nullptr};
  } catch (const std::exception& e) {
    return {"other", 0, e.what(), nullptr};
  }
  return {};
}

// ---------------------------------------------------------------- the suite

// A root and a signer under it, made once; each test makes its own components.
class SignerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki_ = std::make_unique<testing::TTestPKI>();
    const std::string rootPem = pki_->MakeRoot("root", "Signer Test Root");
    const std::string pem = pki_->MakeSigner("signer", "root", "/O=Tessolde/CN=Signer Test", "rsa", "4242");
    pki_->MakeSigner("stranger", "root", "/O=Tessolde/CN=Stranger", "rsa", "4243");
    signer_ = std::make_shared<TElX509Certificate>();
    signer_->LoadFromBufferAuto(pem + pki_->KeyPEM("signer", ""), "");
    bare_ = std::make_shared<TElX509Certificate>();
    bare_->LoadFromBufferAuto(pem, "");
    root_ = std::make_shared<TElX509Certificate>();
    root_->LoadFromBufferAuto(rootPem, "");
  }
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
  }

  // A component that signs at level BES with the signer, whose root it trusts; the test
  // certificates name no revocation source, so none is asked.
  static std::unique_ptr<TsbxPDFSigner> Ready() {
    auto s = std::make_unique<TsbxPDFSigner>();
    const TsbxCertificate cert(signer_);
    s->SetSigningCertificate(&cert);
    s->TrustedCertificates()->Add(TsbxCertificate(root_));
    s->SetRevocationCheck(crcNone);
    s->Signature()->Unwrap().SetLevel(pslBES);
    return s;
  }

  // A document encrypted for the stranger's certificate only: its one recipient string
  // is an envelope openssl makes. Nothing in it is read before the key is found.
  static std::string CertificateEncrypted() {
    const TempFile seed(".bin", std::string("0123456789abcdefghij") + std::string("\xFC\xFF\xFF\xFF", 4));
    const TempFile envelope(".der");
    const RunResult r = RunProgram({"openssl", "cms", "-encrypt", "-binary", "-outform", "DER", "-aes128", "-in",
                                    seed.Path(), "-out", envelope.Path(), pki_->Path("stranger.pem")});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    std::vector<std::string> bodies = testing::OnePageBodies();
    bodies.push_back("<</Filter/Adobe.PubSec/SubFilter/adbe.pkcs7.s4/V 2/Length 128/Recipients[<" +
                     testing::ToHex(envelope.Read()) + ">]>>");
    return testing::MinimalPdf(bodies, "/Encrypt 4 0 R/ID[<0123456789ABCDEF><0123456789ABCDEF>]");
  }

  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::shared_ptr<TElX509Certificate> signer_, bare_, root_;
};

std::unique_ptr<testing::TTestPKI> SignerTest::pki_;
std::shared_ptr<TElX509Certificate> SignerTest::signer_, SignerTest::bare_, SignerTest::root_;

// ---------------------------------------------------------------- failure texts

// One component, its folder with in.pdf (one page), out.pdf as the output (absent), and
// what its events saw.
struct TFailureRun {
  std::unique_ptr<TsbxPDFSigner> signer;
  TempDir dir;
  TMemoryStream stream;
  int decryptionInfoNeeded = 0;
  std::vector<bool> recipientsFound;
  std::string In() const { return (dir / "in.pdf").string(); }
  std::string Out() const { return (dir / "out.pdf").string(); }
};

struct TExpected {
  std::string kind;
  int32_t code;  // kCodeOfInner: the inner error's, as the message's suffix gives it in decimal
  std::string message;
};

constexpr int32_t kCodeOfInner = -1;

int32_t SuffixCode(const std::string& message) {
  static const std::regex kSuffix(R"(\((\d+)/0x[0-9A-F]+\)$)");
  std::smatch m;
  return std::regex_search(message, m, kSuffix) ? std::stoi(m[1]) : -2;
}

struct TFailureCase {
  const char* name;
  std::function<void(TFailureRun&)> setUp;  // changes the ready component
  std::function<void(TFailureRun&)> act;    // null: Sign
  TExpected expected;
  bool pattern = false;  // expected.message is a regular expression
  std::function<void(TFailureRun&)> after = nullptr;
};

std::function<void(TFailureRun&)> Configure(const std::string& line) {
  return [line](TFailureRun& r) { r.signer->Config(line); };
}

std::function<void(TFailureRun&)> Level(int32_t level, std::function<void(CPDFSignature&)> more = nullptr) {
  return [level, more](TFailureRun& r) {
    CPDFSignature& sig = r.signer->Signature()->Unwrap();
    sig.SetLevel(level);
    if (more) more(sig);
  };
}

TEST_F(SignerTest, EveryFailureHasItsTextAndCode) {
  TESSOLDE_REQUIRE_PROGRAM("python3");
  // An authority that answers every query with a refusal (badAlg).
  testing::TTestTSA tsa;
  tsa.SetBehaviour(testing::TTSABehaviour::Reject);
  tsa.Start();
  const std::string wrapped = "[CoreException] ";
  const auto oneCustomText = Configure("CustomTextCount=1");
  const std::vector<TFailureCase> cases = {
      // Checks before anything is opened.
      {"no signing certificate",
       [](TFailureRun& r) { r.signer->SetSigningCertificate(nullptr); },
       nullptr,
       {"CoreException", 0x100002, "No signing certificate is provided (1048578/0x00100002)"}},
      {"certificate without its key",
       [](TFailureRun& r) {
         const TsbxCertificate bare(bare_);
         r.signer->SetSigningCertificate(&bare);
       },
       nullptr,
       {"CoreException", 0x100005, "The certificate does not have an associated private key (1048581/0x00100005)"}},
      {"no input",
       [](TFailureRun& r) { r.signer->SetInputFile(""); },
       nullptr,
       {"CoreException", 0x100002,
        "Neither input filename nor an input stream have been provided (1048578/0x00100002)"}},
      {"input file and input stream",
       [](TFailureRun& r) { r.signer->SetInputStream(&r.stream); },
       nullptr,
       {"CoreException", 0x100002,
        "Either input filename or input stream should be specified, but not both (1048578/0x00100002)"}},
      {"input file missing",
       [](TFailureRun& r) { r.signer->SetInputFile((r.dir / "missing.pdf").string()); },
       nullptr,
       {"CoreException", 0x1900001, "The input file does not exist (26214401/0x01900001)"}},
      {"input file is a folder",
       [](TFailureRun& r) { r.signer->SetInputFile(r.dir.Path().string()); },
       nullptr,
       {"CoreException", 0x1900001, "The input file does not exist (26214401/0x01900001)"}},
      {"output file and output stream, an output file there before",
       [](TFailureRun& r) {
         WriteFile(r.Out(), "the previous output");
         r.signer->SetOutputStream(&r.stream);
       },
       nullptr,
       {"CoreException", 0x100002,
        "Either output filename or output stream should be specified, but not both (1048578/0x00100002)"},
       false,
       [](TFailureRun& r) { EXPECT_EQ(r.stream.Size(), 0); }},
      // Level checks, raised while the handler is prepared: wrapped without a prefix.
      {"document time stamp without a server (no certificate needed)",
       [](TFailureRun& r) {
         r.signer->SetSigningCertificate(nullptr);
         r.signer->Signature()->Unwrap().SetLevel(pslDocumentTimestamp);
       },
       nullptr,
       {"CoreException", 0x100002, wrapped + "No timestamp server specified (1048578/0x00100002)"}},
      {"EPES without a policy",
       Level(pslEPES),
       nullptr,
       {"CoreException", 0x100002, wrapped + "PolicyID is required to create an EPES signature (1048578/0x00100002)"}},
      {"EPES without a policy hash algorithm",
       Level(pslEPES,
             [](CPDFSignature& s) {
               s.SetPolicyID("1.2.3.4");
               s.SetPolicyHashAlgorithm("");
               s.SetPolicyHash("0A1B");
             }),
       nullptr,
       {"CoreException", 0x100002,
        wrapped + "PolicyHashAlgorithm is required to create an EPES signature (1048578/0x00100002)"}},
      {"EPES without a policy hash",
       Level(pslEPES,
             [](CPDFSignature& s) {
               s.SetPolicyID("1.2.3.4");
               s.SetPolicyHashAlgorithm("SHA256");
             }),
       nullptr,
       {"CoreException", 0x100002,
        wrapped + "PolicyHash is required to create an EPES signature (1048578/0x00100002)"}},
      {"LTV naming a policy without its hash",
       [](TFailureRun& r) {
         r.signer->Signature()->Unwrap().SetLevel(pslLTV);
         r.signer->SetTimestampServer("http://127.0.0.1:9/tsa");
         r.signer->Signature()->Unwrap().SetPolicyID("1.2.3.4");
         r.signer->Signature()->Unwrap().SetPolicyHashAlgorithm("SHA256");
       },
       nullptr,
       {"CoreException", 0x100002,
        wrapped + "PolicyHash is required to create an EPES signature (1048578/0x00100002)"}},
      {"LTV with deep validation off",
       [](TFailureRun& r) {
         r.signer->Signature()->Unwrap().SetLevel(pslLTV);
         r.signer->SetTimestampServer("http://127.0.0.1:9/tsa");
         r.signer->Config("DeepValidation=false");
       },
       nullptr,
       {"CoreException", 0x100002,
        wrapped + "DeepValidation must be switched on when creating LTV signatures (1048578/0x00100002)"}},
      {"LTV without a server",
       Level(pslLTV),
       nullptr,
       {"CoreException", 0x100002, wrapped + "No timestamp server specified (1048578/0x00100002)"}},
      // Opening and signing.
      {"input that is no PDF",
       [](TFailureRun& r) { WriteFile(r.In(), "%PDF-1.7\nnothing here\n"); },
       nullptr,
       {"CoreException", kCodeOfInner, R"(Failed to load the file\r\n\[EElPDF\w+\] [^\r\n]+ \(\d+/0x[0-9A-F]{5}\))"},
       true},
      {"chain that does not validate",
       [](TFailureRun& r) { r.signer->TrustedCertificates()->Clear(); },
       nullptr,
       {"CoreException", 721417,
        "Failed to sign the file\r\n[EElPDFAdvancedPublicKeySecurityHandlerError] Chain validation failed "
        "(721417/0xB0209)"},
       false,
       [](TFailureRun& r) {
         // Why is told where the user reads it.
         EXPECT_EQ(r.signer->Signature()->Unwrap().ChainValidationResult(), cvtInvalid);
         EXPECT_NE(r.signer->ValidationLog().find("not valid (certificate chain: "), std::string::npos)
             << r.signer->ValidationLog();
       }},
      {"document time stamp the authority refuses",
       [&tsa](TFailureRun& r) {
         r.signer->Signature()->Unwrap().SetLevel(pslDocumentTimestamp);
         r.signer->SetTimestampServer(tsa.Url());
       },
       nullptr,
       {"CoreException", 721413,
        "Failed to sign the file\r\n[EElPDFAdvancedPublicKeySecurityHandlerError] Timestamping failed (failure info is "
        "1) (721413/0xB0205)"}},
      {"wrong password",
       [](TFailureRun& r) {
         WriteFile(r.In(), ReadFile(DataFile("encrypted/aes_128_classic_user.pdf")));
         r.signer->SetPassword("wrong");
       },
       nullptr,
       {"CoreException", 0x1900005, wrapped + "Invalid password (26214405/0x01900005)"},
       false,
       [](TFailureRun& r) { EXPECT_EQ(r.decryptionInfoNeeded, 1); }},
      {"certificate-encrypted input and no key for it",
       [](TFailureRun& r) {
         WriteFile(r.In(), CertificateEncrypted());
         const TsbxCertificate mine(signer_);
         r.signer->SetDecryptionCertificate(&mine);
       },
       nullptr,
       {"CoreException", 0x1900006, wrapped + "Failed to decrypt the file (26214406/0x01900006)"},
       false,
       [](TFailureRun& r) {
         EXPECT_EQ(r.recipientsFound, std::vector<bool>{false});
         EXPECT_EQ(r.decryptionInfoNeeded, 1);
       }},
      // Configuration: a method, so the engine's error arrives as it is.
      {"estimation strategy 4",
       nullptr,
       Configure("SignatureSizeEstimationStrategy=4"),
       {"CoreException", 0x100004, "Unsupported signature size estimation strategy (1048580/0x00100004)"}},
      {"estimation strategy -1",
       nullptr,
       Configure("SignatureSizeEstimationStrategy=-1"),
       {"CoreException", 0x100004, "Unsupported signature size estimation strategy (1048580/0x00100004)"}},
      {"unknown name read",
       nullptr,
       Configure("Foo"),
       {"CoreException", 0x100004, "Unknown config property name: Foo"}},
      {"unknown name written",
       nullptr,
       Configure(" Foo =1"),
       {"CoreException", 0x100004, "Unknown config property name: Foo"}},
      {"read-only TLS result written",
       nullptr,
       Configure("TLSChainValidationResult=0"),
       {"CoreException", 0x100004, "Unknown config property name: TLSChainValidationResult"}},
      {"custom text beyond the count",
       nullptr,
       Configure("CustomText[5]"),
       {"CoreException", 0x100004, "Property index out of bound (1048580/0x00100004)"}},
      {"custom text at a negative index",
       oneCustomText,
       Configure("CustomTextX[-1]=3"),
       {"CoreException", 0x100004, "Property index out of bound (1048580/0x00100004)"}},
      {"custom text property unknown",
       oneCustomText,
       Configure("CustomTextColour[0]"),
       {"CoreException", 0x100004, "Invalid property name (1048580/0x00100004)"}},
      {"custom text without a closing bracket",
       oneCustomText,
       Configure("CustomTextX[0"),
       {"CoreException", 0x100004, "Invalid property name (1048580/0x00100004)"}},
      {"custom text with brackets reversed",
       oneCustomText,
       Configure("CustomTextX]0["),
       {"CoreException", 0x100004, "Invalid property name (1048580/0x00100004)"}},
      {"custom text with an index that is no number",
       oneCustomText,
       Configure("CustomTextX[a]"),
       {"CoreException", 0x100004, "Invalid property name (1048580/0x00100004)"}},
      {"option list with an empty item",
       nullptr,
       Configure("AssemblyOptions=,AdjustTimesToUTC"),
       {"CoreException", 0x100004, "Invalid value"}},
      // Property accessors turn the engine's error into the component's, code 0.
      {"claimed signing time that is no time",
       nullptr,
       [](TFailureRun& r) {
         r.signer->SetClaimedSigningTime("2024-01-31 10:20:30");
         r.signer->SetClaimedSigningTime("yesterday");
       },
       {"EsbxPDFSigner", 0, "Cannot convert \"yesterday\" to date/time"},
       false,
       [](TFailureRun& r) {
         EXPECT_EQ(r.signer->ClaimedSigningTime(), "2024-01-31 10:20:30");
         EXPECT_EQ(r.signer->Signature()->Unwrap().ClaimedSigningTime(), "2024-01-31 10:20:30");
       }},
      {"signature settings set to nothing",
       nullptr,
       [](TFailureRun& r) { r.signer->SetSignature(nullptr); },
       {"EsbxPDFSigner", 0, "Invalid object type"}},
  };

  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFailureRun run;
    WriteFile(run.In(), Document(1, "Failure"));
    run.signer = Ready();
    run.signer->SetInputFile(run.In());
    run.signer->SetOutputFile(run.Out());
    run.signer->OnDecryptionInfoNeeded = [&run](TsbxPDFSigner&, bool&) { ++run.decryptionInfoNeeded; };
    run.signer->OnRecipientFound = [&run](TsbxPDFSigner&, const std::string&, const std::string&, const std::string&,
                                          bool found) { run.recipientsFound.push_back(found); };
    if (c.setUp) c.setUp(run);
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : run.dir.Names()) before.emplace_back(name, ReadFile(run.dir / name));

    const TRaised raised = Raised([&] { c.act ? c.act(run) : run.signer->Sign(); });

    EXPECT_EQ(raised.kind, c.expected.kind);
    EXPECT_EQ(raised.code, c.expected.code == kCodeOfInner ? SuffixCode(raised.message) : c.expected.code);
    EXPECT_NE(raised.code, -2) << raised.message;
    if (c.pattern)
      EXPECT_TRUE(std::regex_match(raised.message, std::regex(c.expected.message))) << raised.message;
    else
      EXPECT_EQ(raised.message, c.expected.message);
    if (raised.kind == "EsbxPDFSigner") {
      // The engine's error travels along as the reason, with its own code.
      ASSERT_NE(raised.reason, nullptr);
      EXPECT_STREQ(raised.reason->ClassName(), "CoreException");
      EXPECT_EQ(raised.reason->what(), raised.message);
    }
    // Nothing written, nothing left behind: the folder holds what it held, unchanged.
    std::vector<std::pair<std::string, std::string>> now;
    for (const std::string& name : run.dir.Names()) now.emplace_back(name, ReadFile(run.dir / name));
    EXPECT_EQ(now, before);
    if (c.after) c.after(run);
  }
}

// The same component signs once the cause of a failure is gone: a failed run leaves no
// document, stream or setting of its own behind.
TEST_F(SignerTest, AFailedRunLeavesTheEngineReadyForTheNext) {
  TempDir dir;
  WriteFile(dir / "in.pdf", Document(2, "Again"));
  const auto signer = Ready();
  signer->TrustedCertificates()->Clear();
  signer->SetInputFile((dir / "in.pdf").string());
  signer->SetOutputFile((dir / "out.pdf").string());
  EXPECT_EQ(Raised([&] { signer->Sign(); }).code, 721417);
  EXPECT_EQ(signer->Config("PageInfoCount"), "0");

  signer->TrustedCertificates()->Add(TsbxCertificate(root_));
  ASSERT_EQ(Raised([&] { signer->Sign(); }).message, "");
  const TPdfsig v = Pdfsig((dir / "out.pdf").string());
  EXPECT_EQ(v.listed, 1) << v.out;
  EXPECT_EQ(v.valid, 1) << v.out;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.pdf", "out.pdf"}));
}

// ---------------------------------------------------------------- configuration

TEST_F(SignerTest, ConfigurationStrings) {
  TsbxPDFSigner s;
  // Writing returns nothing, reading the value text; names in any letter case, blanks
  // around the name ignored, the value taken as it stands after "=".
  EXPECT_EQ(s.Config("DeepValidation"), "true");
  EXPECT_EQ(s.Config("DeepValidation=false"), "");
  EXPECT_EQ(s.Config("  deepvalidation  "), "false");
  EXPECT_EQ(s.Config(" DeepValidation =TRUE"), "");
  EXPECT_EQ(s.Config("DeepValidation"), "true");
  EXPECT_EQ(s.Config("DeepValidation=perhaps"), "");  // unreadable: kept
  EXPECT_EQ(s.Config("DeepValidation"), "true");
  EXPECT_EQ(s.Config("UsePSS=yes"), "");
  EXPECT_EQ(s.Config("UsePSS"), "true");
  EXPECT_EQ(s.Config("UsePSS=perhaps"), "");  // unreadable counts as false here
  EXPECT_EQ(s.Config("UsePSS"), "false");
  EXPECT_EQ(s.Config(" EmptyFullFieldName = Sig 1"), "");
  EXPECT_EQ(s.Config("EmptyFullFieldName"), " Sig 1");
  EXPECT_EQ(s.Config("PolicyExplicitText=a=b"), "");
  EXPECT_EQ(s.Config("PolicyExplicitText"), "a=b");
  EXPECT_EQ(s.Config("PolicyUNNumbers=1, 2,3"), "");
  EXPECT_EQ(s.Config("PolicyUNNumbers"), "1,2,3");
  EXPECT_EQ(s.Config("PolicyUNNumbers=1,x"), "");
  EXPECT_EQ(s.Config("PolicyUNNumbers"), "");

  // The three names of one switch.
  s.Config("IncludeKnownRevInfoToSignature=1");
  EXPECT_EQ(s.Config("IncludeRevocationInfo"), "true");
  EXPECT_EQ(s.Config("IncludeKnownRevocationInfoToSignature"), "true");

  // The strategy reads 0 to 3; anything else is refused and the value stays.
  EXPECT_EQ(s.Config("SignatureSizeEstimationStrategy"), "1");
  s.Config("SignatureSizeEstimationStrategy=3");
  EXPECT_EQ(Raised([&] { s.Config("SignatureSizeEstimationStrategy=4"); }).code, 0x100004);
  EXPECT_EQ(s.Config("SignatureSizeEstimationStrategy"), "3");
  EXPECT_EQ(s.Engine().SignatureSizeEstimationStrategy(), 3);

  // What the decryption layer reports before any input, and the open document's keys
  // outside a run.
  EXPECT_EQ(s.Config("HardenedKeyGeneration"), "True");
  EXPECT_EQ(s.Config("RC4KeyBits"), "128");
  EXPECT_EQ(s.Config("EncryptionHandlerName"), "");
  EXPECT_EQ(s.Config("PageInfoCount"), "0");
  EXPECT_EQ(s.Config("EmptySignatureFieldCount"), "0");
  EXPECT_EQ(s.Config("PageInfoWidth[0]"), "");
  EXPECT_EQ(s.Config("EmptySignatureFieldName[3]"), "");
  s.Config("TempPath=/nowhere/at all");
  EXPECT_EQ(s.Config("TEMPPATH"), "/nowhere/at all");
  EXPECT_EQ(s.Config("ForceCompleteChainValidation"), "false");
  EXPECT_EQ(s.Config("AssemblyOptions"), "AcrobatFriendlyAcroForm");
  s.Config("AssemblyOptions= adjusttimestoutc , AcrobatFriendlyAcroForm");
  EXPECT_EQ(s.Config("AssemblyOptions"), "AcrobatFriendlyAcroForm,AdjustTimesToUTC");
  s.Config("AssemblyOptions=NONE");
  EXPECT_EQ(s.Config("AssemblyOptions"), "");
}

TEST_F(SignerTest, CustomTextsGrowAndShrinkThroughTheirCount) {
  TsbxPDFSigner s;
  const auto real = [&s](const std::string& key) { return std::strtod(s.Config(key).c_str(), nullptr); };
  EXPECT_EQ(s.Config("CustomTextCount"), "0");
  s.Config("CustomTextCount=3");
  EXPECT_EQ(s.Config("CustomTextCount"), "3");
  for (const char* i : {"0", "2"}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.Config(std::string("CustomText[") + i + "]"), "");
    EXPECT_EQ(real(std::string("CustomTextX[") + i + "]"), 1.0);
    EXPECT_EQ(real(std::string("CustomTextY[") + i + "]"), 1.0);
    EXPECT_EQ(real(std::string("CustomTextFontSizeX[") + i + "]"), 7.0);
    EXPECT_EQ(real(std::string("CustomTextFontY[") + i + "]"), 7.0);
  }
  s.Config("CustomText[0]=First");
  s.Config("CustomTextText[1]=Second");
  s.Config("CustomTextX[1]=12.5");
  s.Config("CustomTextFontX[1]=nothing");  // unreadable reals become 0
  s.Config("CustomTextResourceName[1]=F9");
  s.Config("CustomTextData[1]=payload");
  EXPECT_EQ(s.Config("CustomTextText[0]"), "First");
  EXPECT_EQ(real("CustomTextX[1]"), 12.5);
  EXPECT_EQ(real("CustomTextFontSizeX[1]"), 0.0);
  EXPECT_EQ(s.Config("CustomTextFontResourceName[1]"), "F9");
  EXPECT_EQ(s.Config("CustomTextCustomData[1]"), "payload");
  {
    // Configuration text keeps "." under a comma-decimal locale, both ways.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
      s.Config("CustomTextY[1]=7.25");
      EXPECT_EQ(s.Config("CustomTextY[1]"), "7.25");
      std::setlocale(LC_NUMERIC, saved.c_str());
    }
  }
  // The texts are the signature settings' own.
  EXPECT_EQ(s.Signature()->Unwrap().NativeSignature()->WidgetProps()->CustomText()->Count(), 3);

  s.Config("CustomTextCount=2");
  EXPECT_EQ(s.Config("CustomTextCount"), "2");
  EXPECT_EQ(s.Config("CustomText[1]"), "Second");
  EXPECT_EQ(Raised([&] { s.Config("CustomText[2]"); }).message, "Property index out of bound (1048580/0x00100004)");
  // A count no widget needs is refused before anything is made, and the texts stay.
  EXPECT_EQ(Raised([&] { s.Config("CustomTextCount=2000000000"); }).message, "Invalid value");
  EXPECT_EQ(s.Config("CustomTextCount"), "2");
  s.Config("CustomTextCount=many");  // unreadable counts as 0
  EXPECT_EQ(s.Config("CustomTextCount"), "0");
}

TEST_F(SignerTest, TransparentColourRules) {
  TsbxPDFSigner s;
  const auto colour = [&s] {
    return s.Config("TransparentColor") + " " + s.Config("TransparentColorX") + " " + s.Config("TransparentColorY") +
           " " + s.Config("TransparentColorDelta");
  };
  struct TStep {
    const char* line;
    const char* after;  // colour, X, Y, delta
  };
  const TStep steps[] = {
      {nullptr, "-1 -1 -1 0"},
      {"TransparentColorX=5", "-1 5 0 0"},          // the other coordinate leaves -1 for 0
      {"TransparentColorY=8", "-1 5 8 0"},          // and is not touched when it is set
      {"TransparentColorY=-3", "-1 -1 -1 0"},       // a negative one clears both
      {"TransparentColorY=4", "-1 0 4 0"},          //
      {"TransparentColor=255", "255 -1 -1 0"},      // a colour clears the point
      {"TransparentColorX=2", "255 2 0 0"},         //
      {"TransparentColor=-1", "-1 2 0 0"},          // -1 leaves the point alone
      {"TransparentColor=red", "-1 2 0 0"},         // unreadable counts as -1
      {"TransparentColorX=left", "-1 -1 -1 0"},     // unreadable counts as -1
      {"TransparentColorDelta=9", "-1 -1 -1 9"},    //
      {"TransparentColorDelta=-4", "-1 -1 -1 0"},   // negative becomes 0
      {"TransparentColorDelta=7", "-1 -1 -1 7"},    //
      {"TransparentColorDelta=wide", "-1 -1 -1 0"}  // unreadable counts as 0
  };
  for (const TStep& step : steps) {
    if (step.line) s.Config(step.line);
    EXPECT_EQ(colour(), step.after) << (step.line ? step.line : "new component");
  }
}

// ---------------------------------------------------------------- runs

// The same component signs two documents: each output holds its own document and one
// signature, which pdfsig finds valid; nothing of the first reaches the second.
TEST_F(SignerTest, TwoRunsInARowAreIndependent) {
  TempDir dir;
  WriteFile(dir / "a.pdf", Document(1, "First document"));
  WriteFile(dir / "b.pdf", Document(3, "Second document"));
  const auto signer = Ready();
  signer->Signature()->Unwrap().SetReason("Approved");
  int loaded = 0;
  signer->OnNotification = [&loaded](TsbxPDFSigner&, const std::string& id, const std::string& param) {
    EXPECT_EQ(id, "DocumentLoaded");
    EXPECT_EQ(param, "");
    ++loaded;
  };
  for (const char* name : {"a", "b"}) {
    signer->SetInputFile((dir / (std::string(name) + ".pdf")).string());
    signer->SetOutputFile((dir / (std::string(name) + "-signed.pdf")).string());
    signer->Sign();
  }
  EXPECT_EQ(loaded, 2);
  for (const char* name : {"a", "b"}) {
    SCOPED_TRACE(name);
    const std::string input = ReadFile(dir / (std::string(name) + ".pdf"));
    const std::string output = ReadFile(dir / (std::string(name) + "-signed.pdf"));
    EXPECT_EQ(output.substr(0, input.size()), input);  // an incremental update
    const TPdfsig v = Pdfsig((dir / (std::string(name) + "-signed.pdf")).string());
    EXPECT_EQ(v.listed, 1) << v.out;
    EXPECT_EQ(v.valid, 1) << v.out;
    const RunResult check = RunProgram({"qpdf", "--check", (dir / (std::string(name) + "-signed.pdf")).string()});
    EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
  }
  const std::string second = ReadFile(dir / "b-signed.pdf");
  EXPECT_EQ(second.find("First document"), std::string::npos);
  EXPECT_EQ(RunProgram({"qpdf", "--show-npages", (dir / "b-signed.pdf").string()}).out, "3\n");
  EXPECT_EQ(signer->OutputBytes(), "");  // an output file was written, not bytes
  EXPECT_EQ(signer->EmptyFieldIndex(), -1);
}

// ---------------------------------------------------------------- time-stamp room

// Whether the file's /Contents carry the filler certificate a padded authority adds.
bool CarriesFiller(const std::string& pdf) {
  std::string hex = testing::ToHex("Test TSA Filler");
  std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
  return pdf.find(hex) != std::string::npos;
}

// openssl's verdict on the file's last signature as a document time stamp over the
// bytes its ranges cover, trusting rootPath.
RunResult VerifyLastTimeStamp(const std::string& pdf, const std::string& rootPath) {
  const size_t at = pdf.rfind("/ByteRange");
  if (at == std::string::npos) return RunResult{};
  std::istringstream in(pdf.substr(pdf.find('[', at) + 1, 80));
  size_t r[4] = {};
  in >> r[0] >> r[1] >> r[2] >> r[3];
  if (!in || r[1] >= r[2] || r[2] + r[3] > pdf.size()) return RunResult{};
  const std::string window = testing::FromHex(pdf.substr(r[1] + 1, r[2] - r[1] - 2));
  const auto token = ReadDer(window);
  const TempFile covered(".bin", pdf.substr(r[0], r[1]) + pdf.substr(r[2], r[3]));
  const TempFile stamp(".der", token ? std::string(token->whole) : window);
  return RunProgram(
      {"openssl", "ts", "-verify", "-data", covered.Path(), "-in", stamp.Path(), "-token_in", "-CAfile", rootPath});
}

// The same component signs with an authority of small tokens, then with one whose tokens
// are larger: the second server's room is its own (the default on first use), not the
// first server's last token, so it signs at the first attempt.
TEST_F(SignerTest, TimeStampRoomFollowsTheServer) {
  TESSOLDE_REQUIRE_PROGRAM("python3");
  testing::TTestTSA small(pki_->Path("root.pem"), pki_->Path("root.key"));
  testing::TTestTSA large(pki_->Path("root.pem"), pki_->Path("root.key"));
  small.Start();
  large.Start();
  large.SetBehaviour(testing::TTSABehaviour::Padded, "3");
  TempDir dir;
  WriteFile(dir / "in.pdf", Document(1, "Two authorities"));
  const auto signer = Ready();
  signer->SetInputFile((dir / "in.pdf").string());
  for (testing::TTestTSA* tsa : {&small, &large}) {
    const std::string out = (dir / (tsa == &small ? "small.pdf" : "large.pdf")).string();
    signer->SetTimestampServer(tsa->Url());
    signer->SetOutputFile(out);
    ASSERT_EQ(Raised([&] { signer->Sign(); }).message, "") << tsa->Log();
    EXPECT_EQ(tsa->RequestCount(), 1);
    const TPdfsig v = Pdfsig(out);
    EXPECT_EQ(v.listed, 1) << v.out;
    EXPECT_EQ(v.valid, 1) << v.out;
    EXPECT_EQ(CarriesFiller(ReadFile(out)), tsa == &large);
  }
}

// An authority whose tokens grow past the room reserved for them: the run signs once
// more, reserving by the token it just received, and asks the server once per attempt.
// The update run's document time stamp does the same. When the second token outgrows
// its room too, the run fails with the window's error and the file stays as it was.
TEST_F(SignerTest, TokenThatOutgrowsItsRoomSignsOnceMore) {
  TESSOLDE_REQUIRE_PROGRAM("python3");
  testing::TTestTSA tsa(pki_->Path("root.pem"), pki_->Path("root.key"));
  tsa.Start();
  TempDir dir;
  WriteFile(dir / "in.pdf", Document(1, "Growing tokens"));
  const auto signer = Ready();
  signer->SetInputFile((dir / "in.pdf").string());
  signer->SetOutputFile((dir / "out.pdf").string());
  signer->SetTimestampServer(tsa.Url());
  ASSERT_EQ(Raised([&] { signer->Sign(); }).message, "") << tsa.Log();  // the room is now a small token's
  ASSERT_EQ(tsa.RequestCount(), 1);

  tsa.SetBehaviour(testing::TTSABehaviour::Padded, "2");
  ASSERT_EQ(Raised([&] { signer->Sign(); }).message, "") << tsa.Log();
  EXPECT_EQ(tsa.RequestCount(), 3);
  const std::string input = ReadFile(dir / "in.pdf");
  const std::string output = ReadFile(dir / "out.pdf");
  EXPECT_EQ(output.substr(0, input.size()), input);
  EXPECT_TRUE(CarriesFiller(output));
  const TPdfsig v = Pdfsig((dir / "out.pdf").string());
  EXPECT_EQ(v.listed, 1) << v.out;
  EXPECT_EQ(v.valid, 1) << v.out;
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.pdf", "out.pdf"}));

  // The update run's document time stamp alike.
  tsa.SetBehaviour(testing::TTSABehaviour::Padded, "4");
  signer->SetInputFile((dir / "out.pdf").string());
  signer->SetOutputFile((dir / "updated.pdf").string());
  ASSERT_EQ(Raised([&] { signer->Update(); }).message, "") << tsa.Log();
  EXPECT_EQ(tsa.RequestCount(), 5);
  const TPdfsig u = Pdfsig((dir / "updated.pdf").string());
  EXPECT_EQ(u.listed, 2) << u.out;
  EXPECT_EQ(u.valid, 1) << u.out;  // pdfsig judges the signature, not the time stamp
  const std::string updated = ReadFile(dir / "updated.pdf");
  EXPECT_TRUE(CarriesFiller(updated.substr(output.size())));
  const RunResult stamp = VerifyLastTimeStamp(updated, pki_->Path("root.pem"));
  EXPECT_EQ(stamp.exitCode, 0) << stamp.Describe() << stamp.out;
  ASSERT_EQ(std::remove((dir / "updated.pdf").c_str()), 0);

  // Six filler copies outgrow the room of four, and the retry's seven outgrow that of six;
  // the file signed in place stays whole.
  tsa.SetBehaviour(testing::TTSABehaviour::Growing, "6");
  signer->SetOutputFile((dir / "out.pdf").string());
  const TRaised raised = Raised([&] { signer->Sign(); });
  EXPECT_EQ(raised.code, SB_PDF_ERROR_SIGNATURE_SIZE_TOO_LARGE) << raised.message;
  EXPECT_NE(raised.message.find("Signature is too large to fit in the allocated window"), std::string::npos)
      << raised.message;
  EXPECT_EQ(tsa.RequestCount(), 7);
  EXPECT_EQ(ReadFile(dir / "out.pdf"), output);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.pdf", "out.pdf"}));
}

// ---------------------------------------------------------------- known revocation data

// The value in the file's last /Contents window, without its padding.
std::string LastContents(const std::string& pdf) {
  const size_t at = pdf.rfind("/ByteRange");
  if (at == std::string::npos) return {};
  std::istringstream in(pdf.substr(pdf.find('[', at) + 1, 80));
  size_t r[4] = {};
  in >> r[0] >> r[1] >> r[2] >> r[3];
  if (!in || r[1] >= r[2] || r[2] > pdf.size()) return {};
  const std::string window = testing::FromHex(pdf.substr(r[1] + 1, r[2] - r[1] - 2));
  const auto value = ReadDer(window);
  return value ? std::string(value->whole) : window;
}

// Known CRLs and OCSP responses written as lists: the engine keeps a copy of them, the
// live view shows it, and with IncludeKnownRevocationInfoToSignature they go into the
// signature (the CRL into the CMS set, the response into the revocation values); written
// null, the engine's lists are empty and the next signature carries neither.
TEST_F(SignerTest, KnownCRLsAndOCSPsAreWrittenAsCopies) {
  const std::string crl = pki_->MakeCRL("root", "20260101000000Z").der;
  pki_->MakeIssued("known-responder", "root", "Signer Test Responder", true);
  const std::string ocsp = pki_->MakeOCSPResponse("signer", "root", "known-responder");
  TempDir dir;
  WriteFile(dir / "in.pdf", Document(1, "Known revocation data"));
  const auto signer = Ready();
  EXPECT_EQ(signer->Config("IncludeKnownRevocationInfoToSignature=true"), "");
  signer->SetInputFile((dir / "in.pdf").string());

  const auto crlView = signer->KnownCRLs();
  TsbxCRLList crls(std::make_shared<TEncodedList>());
  crls.Add(crl);
  TsbxOCSPResponseList responses(std::make_shared<TEncodedList>());
  responses.Add(ocsp);
  signer->SetKnownCRLs(&crls);
  signer->SetKnownOCSPs(&responses);
  crls.Add("added to the caller's list afterwards");
  EXPECT_EQ(signer->KnownCRLs(), crlView) << "the live view was replaced";
  ASSERT_EQ(crlView->Count(), 1);
  EXPECT_EQ(crlView->Item(0), crl);
  ASSERT_EQ(signer->KnownOCSPs()->Count(), 1);
  signer->SetKnownCRLs(crlView.get());  // itself: unchanged
  EXPECT_EQ(crlView->Count(), 1);

  struct TCarried {
    int crls = 0;
    bool responses = false;
  };
  const auto signAndRead = [&](const std::string& name) {
    const std::string out = (dir / name).string();
    signer->SetOutputFile(out);
    signer->Sign();
    const TPdfsig v = Pdfsig(out);
    EXPECT_EQ(v.valid, 1) << v.out;
    const TempFile value(".p7s", LastContents(ReadFile(out)));
    const RunResult listed = RunProgram({"openssl", "pkcs7", "-inform", "DER", "-in", value.Path(), "-print_certs"});
    const RunResult printed =
        RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", value.Path()});
    EXPECT_EQ(listed.exitCode, 0) << listed.Describe() << listed.err;
    TCarried carried;
    for (size_t at = 0; (at = listed.out.find("-----BEGIN X509 CRL-----", at)) != std::string::npos; ++at)
      ++carried.crls;
    carried.responses = printed.out.find("(1.2.840.113549.1.9.16.2.24)") != std::string::npos;
    return carried;
  };
  const TCarried with = signAndRead("with.pdf");
  EXPECT_EQ(with.crls, 1);
  EXPECT_TRUE(with.responses);

  signer->SetKnownCRLs(nullptr);
  signer->SetKnownOCSPs(nullptr);
  EXPECT_EQ(crlView->Count(), 0);
  EXPECT_EQ(signer->KnownOCSPs()->Count(), 0);
  const TCarried without = signAndRead("without.pdf");
  EXPECT_EQ(without.crls, 0);
  EXPECT_FALSE(without.responses);
}

TEST_F(SignerTest, BytesAndStreamsInAndOut) {
  const std::string first = Document(1, "From bytes");
  const std::string second = Document(2, "From a stream");

  // Bytes in, bytes out; the bytes set stay as they were.
  {
    const auto signer = Ready();
    signer->SetInputBytes(first);
    signer->Sign();
    const std::string out = signer->OutputBytes();
    EXPECT_EQ(out.substr(0, first.size()), first);
    EXPECT_EQ(signer->InputBytes(), first);
    const TPdfsig v = PdfsigOfBytes(out);
    EXPECT_EQ(v.valid, 1) << v.out;
  }
  // A stream and bytes: the stream is read, and its position given back.
  {
    const auto signer = Ready();
    TMemoryStream in(second);
    in.SetPosition(17);
    signer->SetInputBytes(first);
    signer->SetInputStream(&in);
    signer->Sign();
    EXPECT_EQ(in.Position(), 17);
    EXPECT_EQ(in.Bytes(), second);
    const std::string out = signer->OutputBytes();
    EXPECT_EQ(out.substr(0, second.size()), second);
    const TPdfsig v = PdfsigOfBytes(out);
    EXPECT_EQ(v.valid, 1) << v.out;
  }
  // An output stream receives the result; no bytes are kept.
  {
    const auto signer = Ready();
    TMemoryStream out;
    signer->SetInputBytes(first);
    signer->SetOutputStream(&out);
    signer->Sign();
    EXPECT_EQ(signer->OutputBytes(), "");
    EXPECT_EQ(out.Bytes().substr(0, first.size()), first);
    const TPdfsig v = PdfsigOfBytes(out.Bytes());
    EXPECT_EQ(v.valid, 1) << v.out;
  }
}

// Passwords: tried as owner password, then as user password; the event may supply one.
TEST_F(SignerTest, PasswordsAndTheEventThatAsksForOne) {
  struct TCase {
    const char* name;
    const char* password;
    std::vector<const char*> answers;  // what the handler sets at each call (null: clears cancel only)
    int calls;                         // expected calls of the event
  };
  const std::vector<TCase> cases = {
      {"user password", "user", {}, 0},
      {"owner password", "owner", {}, 0},
      {"the handler gives it and leaves cancel set", "wrong", {"user"}, 1},
      {"the handler asks to be asked again, then gives it", "", {nullptr, "owner"}, 2},
  };
  const std::string input = ReadFile(DataFile("encrypted/aes_128_classic_user.pdf"));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto signer = Ready();
    signer->SetInputBytes(input);
    signer->SetPassword(c.password);
    int calls = 0;
    signer->OnDecryptionInfoNeeded = [&](TsbxPDFSigner& s, bool& cancel) {
      EXPECT_TRUE(cancel);
      ASSERT_LT(static_cast<size_t>(calls), c.answers.size());
      if (c.answers[static_cast<size_t>(calls)])
        s.SetPassword(c.answers[static_cast<size_t>(calls)]);
      else
        cancel = false;
      ++calls;
    };
    EXPECT_EQ(Raised([&] { signer->Sign(); }).message, "");
    EXPECT_EQ(calls, c.calls);
    EXPECT_TRUE(signer->Encrypted());
    EXPECT_EQ(signer->EncryptionAlgorithm(), "AES128");
    const TempFile out(".pdf", signer->OutputBytes());
    const RunResult check = RunProgram({"qpdf", "--password=user", "--check", out.Path()});
    EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
  }
}

// What the decryption layer reports follows each input: an encrypted one with some
// rights withheld, then a plain one, which grants everything again. A certificate the
// caller set stays after a password-encrypted input.
TEST_F(SignerTest, EncryptionReportFollowsEachInput) {
  const std::string restricted =
      testing::QpdfEncrypt("", "owner", {"128", "--use-aes=y", "--print=none", "--modify=none"});
  ASSERT_FALSE(restricted.empty());
  const auto signer = Ready();
  const TsbxCertificate decryption(signer_);
  signer->SetDecryptionCertificate(&decryption);
  int asked = 0;
  signer->OnDecryptionInfoNeeded = [&asked](TsbxPDFSigner&, bool&) { ++asked; };
  const auto permissions = signer->Permissions();
  const auto all = [&] {
    const CPDFPermissions& p = permissions->Unwrap();
    return std::vector<bool>{p.Annotations(), p.Assemble(),    p.Modify(),          p.Extract(),
                             p.ExtractAcc(),  p.FillInForms(), p.LowQualityPrint(), p.HighQualityPrint()};
  };

  signer->SetInputBytes(restricted);
  signer->Sign();
  EXPECT_EQ(asked, 0);  // the empty user password opens it
  EXPECT_TRUE(signer->Encrypted());
  EXPECT_FALSE(permissions->Unwrap().LowQualityPrint());
  EXPECT_FALSE(permissions->Unwrap().HighQualityPrint());
  EXPECT_FALSE(permissions->Unwrap().Modify());
  EXPECT_TRUE(permissions->Unwrap().Extract());
  ASSERT_NE(signer->DecryptionCertificate(), nullptr);
  EXPECT_EQ(signer->DecryptionCertificate()->Unwrap().DER(), signer_->DER());
  EXPECT_EQ(PdfsigOfBytes(signer->OutputBytes()).valid, 1);

  signer->SetInputBytes(Document(1, "Plain"));
  signer->Sign();
  EXPECT_FALSE(signer->Encrypted());
  EXPECT_EQ(signer->Permissions(), permissions);  // the same live wrapper
  EXPECT_EQ(all(), std::vector<bool>(8, true));
  EXPECT_EQ(signer->Config("HardenedKeyGeneration"), "True");
}

// An empty field named by its full name is found in each document anew: the name does
// not become an index that the next document would be signed at.
TEST_F(SignerTest, EmptyFullFieldNameIsLookedUpPerDocument) {
  TempDir dir;
  const std::string withField = DataFile("signed/empty_field_page2.pdf");
  WriteFile(dir / "plain.pdf", Document(1, "No fields"));
  const auto signer = Ready();
  const auto sign = [&](const std::string& in, const std::string& out) {
    signer->SetInputFile(in);
    signer->SetOutputFile((dir / out).string());
    signer->Sign();
    return SignatureFields((dir / out).string());
  };

  signer->Config("EmptyFullFieldName=approvals.manager");
  const std::vector<TSigField> intoField = sign(withField, "into-field.pdf");
  ASSERT_EQ(intoField.size(), 1u);
  EXPECT_EQ(intoField[0].name, "approvals.manager");
  EXPECT_EQ(intoField[0].page, 2);
  EXPECT_TRUE(intoField[0].signedValue);
  EXPECT_EQ(signer->EmptyFieldIndex(), -1);

  // The next document has no such field: a new one.
  const std::vector<TSigField> plain = sign((dir / "plain.pdf").string(), "plain-signed.pdf");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_TRUE(plain[0].signedValue);
  EXPECT_EQ(Pdfsig((dir / "plain-signed.pdf").string()).valid, 1);

  // Names are compared exactly; a name that matches nothing adds a field.
  for (const char* name : {"Approvals.Manager", "approvals.nobody"}) {
    SCOPED_TRACE(name);
    signer->Config(std::string("EmptyFullFieldName=") + name);
    const std::vector<TSigField> fields = sign(withField, "new-field.pdf");
    ASSERT_EQ(fields.size(), 2u);
    int signedCount = 0;
    for (const TSigField& f : fields) signedCount += f.signedValue ? 1 : 0;
    EXPECT_EQ(signedCount, 1);
  }
}

// A page list reaching far beyond the document is cut to its pages.
TEST_F(SignerTest, PageListBeyondTheDocumentIsClamped) {
  TempDir dir;
  WriteFile(dir / "in.pdf", Document(3, "Three pages"));
  const auto signer = Ready();
  CPDFSignature& sig = signer->Signature()->Unwrap();
  sig.SetInvisible(false);
  sig.SetPagesToPlaceOn("0-2147483647");
  signer->SetInputFile((dir / "in.pdf").string());
  signer->SetOutputFile((dir / "out.pdf").string());
  ASSERT_EQ(Raised([&] { signer->Sign(); }).message, "");
  std::vector<int> pages;
  for (const TSigField& f : SignatureFields((dir / "out.pdf").string())) pages.push_back(f.page);
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(pages, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(Pdfsig((dir / "out.pdf").string()).valid, 1);
}

// The page as the poppler renderer draws it, coarse and grey.
std::string Rendered(const std::string& pdf) {
  const TempDir dir;
  const std::string prefix = (dir / "page").string();
  const RunResult r = RunProgram({"pdftoppm", "-r", "24", "-gray", "-singlefile", pdf, prefix});
  EXPECT_EQ(r.exitCode, 0) << r.Describe();
  return ReadFile(prefix + ".pgm");
}

// Nobody installs the widget builder: the engine draws the visible signature itself, and
// the signed page looks different from the unsigned one.
TEST_F(SignerTest, VisibleSignatureIsDrawnWithoutTheCallerInstallingABuilder) {
  TESSOLDE_REQUIRE_PROGRAM("pdftoppm");
  struct TRestore {
    TWidgetAppearanceBuilder previous = SetWidgetAppearanceBuilder(nullptr);
    ~TRestore() { SetWidgetAppearanceBuilder(previous); }
  } restore;
  TempDir dir;
  WriteFile(dir / "in.pdf", Document(1, "Drawn"));
  const auto signer = Ready();
  signer->Signature()->Unwrap().SetInvisible(false);
  signer->SetInputFile((dir / "in.pdf").string());
  signer->SetOutputFile((dir / "out.pdf").string());
  ASSERT_EQ(Raised([&] { signer->Sign(); }).message, "");
  EXPECT_EQ(Pdfsig((dir / "out.pdf").string()).valid, 1);
  EXPECT_NE(Rendered((dir / "out.pdf").string()), Rendered((dir / "in.pdf").string()));
}

// The events of one run in order, with the objects they name; the open document's keys
// answer while the run is on and fall silent after it.
TEST_F(SignerTest, EventsOfARunAndTheDocumentKeysWhileItRuns) {
  const auto signer = Ready();
  signer->SetInputBytes(Document(5, "Five pages"));
  std::vector<std::string> seen;
  std::vector<std::string> keys;
  signer->OnNotification = [&seen](TsbxPDFSigner&, const std::string& id, const std::string&) {
    seen.push_back("notification " + id);
  };
  signer->OnSupercoreIntercept = [&](TsbxPDFSigner& s, int32_t opId, const std::string& id, const std::any& obj) {
    EXPECT_EQ(opId, 0) << id;
    seen.push_back(id);
    if (id.ends_with(".PDFDocument")) {
      EXPECT_NE(std::any_cast<TElPDFDocument*>(obj), nullptr) << id;
    } else if (id == "PDFSigner.BeforeSign.PdfSignature") {
      EXPECT_NE(std::any_cast<TElPDFSignature*>(obj), nullptr);
    } else if (id == "PDFSigner.BeforeSign.SecurityHandler") {
      EXPECT_NE(std::any_cast<TElPDFAdvancedPublicKeySecurityHandler*>(obj), nullptr);
    }
    if (id != "PDFSigner.BeforeSign.PDFDocument") return;
    for (const char* key : {"PageInfoCount", "PageInfoWidth[4]", "PageInfoHeight[0]", "PageInfoRotate[2]",
                            "EmptySignatureFieldCount", "PageInfoWidth[5]", "PageInfoColour[0]"}) {
      const TRaised r = Raised([&] { keys.push_back(key + ("=" + s.Config(key))); });
      if (!r.kind.empty()) keys.push_back(key + (" raised " + r.message));
    }
  };
  signer->Sign();

  const std::vector<std::string> expectedStart = {
      "PDFSigner.BeforeOpenDocument.PDFDocument",
      "PDFSigner.AfterOpenDocument.PDFDocument",
      "notification DocumentLoaded",
      "PDFSigner.BeforeSign.PdfSignature",
      "PDFSigner.BeforeSign.SecurityHandler",
      "PDFSigner.BeforeSign.PDFDocument",
  };
  ASSERT_GE(seen.size(), expectedStart.size());
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 6), expectedStart);
  // The signer's chain is validated while the document is signed, after these.
  const std::vector<std::string> validation(seen.begin() + 6, seen.end());
  const std::vector<std::string> oneValidation = {
      "PDFSigner.AfterCertValidatorPrepared.CertValidator", "PDFSigner.AfterCertValidatorPrepared.Certificate",
      "PDFSigner.BeforCertValidatorFinished.CertValidator", "PDFSigner.BeforCertValidatorFinished.Certificate"};
  ASSERT_FALSE(validation.empty());
  ASSERT_EQ(validation.size() % 4, 0u);
  for (size_t i = 0; i < validation.size(); i += 4)
    EXPECT_EQ(std::vector<std::string>(validation.begin() + static_cast<long>(i),
                                       validation.begin() + static_cast<long>(i) + 4),
              oneValidation);

  EXPECT_EQ(keys, (std::vector<std::string>{"PageInfoCount=5", "PageInfoWidth[4]=612", "PageInfoHeight[0]=792",
                                            "PageInfoRotate[2]=0", "EmptySignatureFieldCount=0",
                                            "PageInfoWidth[5] raised Property index out of bound (1048580/0x00100004)",
                                            "PageInfoColour[0] raised Invalid property name (1048580/0x00100004)"}));
  EXPECT_EQ(signer->Config("PageInfoCount"), "0");
  EXPECT_EQ(signer->Config("PageInfoWidth[4]"), "");
  EXPECT_EQ(PdfsigOfBytes(signer->OutputBytes()).valid, 1);
}

// Wrappers: repeated reads give the same wrapper; settings written are copied, not
// shared; and a wrapper kept after the component is gone still works.
TEST_F(SignerTest, WrappersShareWhatTheyWrapAndOutliveTheComponent) {
  auto signer = std::make_unique<TsbxPDFSigner>();
  const auto signature = signer->Signature();
  EXPECT_EQ(signer->Signature(), signature);
  EXPECT_FALSE(signature->OwnsObject());

  TsbxPDFSignature mine;  // owns a new settings object
  mine->SetReason("From the caller");
  signer->SetSignature(&mine);
  mine->SetReason("Changed afterwards");
  EXPECT_EQ(signer->Signature()->Unwrap().Reason(), "From the caller");
  const auto copy = signer->Signature()->Clone();
  EXPECT_TRUE(copy->OwnsObject());
  EXPECT_EQ(copy->Unwrap().Reason(), "From the caller");
  (*copy)->SetReason("Only the copy");
  EXPECT_EQ(signer->Signature()->Unwrap().Reason(), "From the caller");

  const auto kept = signer->Signature();
  const auto permissions = signer->Permissions();
  const auto chain = signer->SigningChain();
  chain->Add(TsbxCertificate(root_));
  EXPECT_EQ(signer->Engine().SigningChain()->Count(), 1);
  signer.reset();

  (*kept)->SetReason("After the component");
  EXPECT_EQ(kept->Unwrap().Reason(), "After the component");
  EXPECT_TRUE(permissions->Unwrap().Modify());
  EXPECT_EQ(chain->Count(), 1);
  EXPECT_EQ(chain->Item(0)->Unwrap().DER(), root_->DER());
}

}  // namespace
}  // namespace tessolde
