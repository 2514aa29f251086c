// Faults while a signed document is written: the output grows past the file-size limit
// of the process, the destination folder is read-only, an event handler throws in the
// middle of a run. Whether the document is signed in place or into another existing
// file, the run must say that it failed, the files there must keep every byte, and no
// temporary file may be left in the folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <any>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/pades_handler.h"
#include "signing/signer_component.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

constexpr const char* kP12Password = "write-faults";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// One page with a content stream of about 20 KB, so that an output limit can fall
// within the copy of the input as well as within the update after it.
std::string Document() {
  std::string content;
  while (content.size() < 20000) content += "BT /F1 12 Tf 72 712 Td (Filler line of the page) Tj ET\n";
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[2] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>";
  bodies.push_back("<</Length " + std::to_string(content.size()) + ">>\nstream\n" + content + "endstream");
  return testing::MinimalPdf(bodies);
}

// Where the signed document goes.
struct TPlace {
  const char* name;
  bool inPlace;  // the output is the input; else another file that holds an earlier output
};
const TPlace kPlaces[] = {{"in place", true}, {"into an existing output", false}};

// A folder docs/ with in.pdf and, unless signing in place, out.pdf; what it held at the
// start is compared with what it holds at the end.
class TScene {
 public:
  TScene(const TempDir& root, const TPlace& place) : FDocs(root / "docs") {
    fs::create_directory(FDocs);
    WriteFile(In(), Document());
    if (!place.inPlace) WriteFile(FDocs / "out.pdf", "%PDF-1.4\n% an earlier output, kept unless a run succeeds\n");
    FOut = place.inPlace ? In() : (FDocs / "out.pdf").string();
    FBefore = Snapshot();
  }
  std::string In() const { return (FDocs / "in.pdf").string(); }
  const std::string& Out() const { return FOut; }
  const fs::path& Folder() const { return FDocs; }
  size_t InputSize() const { return FBefore.at("in.pdf").size(); }

  // Every file as it was, and no other file.
  void ExpectUntouched() const {
    const std::map<std::string, std::string> now = Snapshot();
    for (const auto& [name, bytes] : now) {
      const auto was = FBefore.find(name);
      if (was == FBefore.end())
        ADD_FAILURE() << "left in the folder: " << name << " (" << bytes.size() << " bytes)";
      else
        EXPECT_TRUE(bytes == was->second)
            << name << " changed: " << was->second.size() << " -> " << bytes.size() << " bytes";
    }
    for (const auto& [name, bytes] : FBefore)
      if (!now.count(name)) ADD_FAILURE() << "gone from the folder: " << name;
  }

 private:
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(FDocs)) files[e.path().filename().string()] = ReadFile(e.path());
    return files;
  }

  fs::path FDocs;
  std::string FOut;
  std::map<std::string, std::string> FBefore;
};

class SignerWriteFaultsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl")) return;
    pki_ = std::make_unique<testing::TTestPKI>();
    const std::string rootPem = pki_->MakeRoot("root", "Write Faults Root");
    const std::string pem = pki_->MakeSigner("signer", "root", "/O=Tessolde/CN=Write Faults", "rsa", "5151");
    // Readable by anyone: a run under another user reads it too.
    keys_ = std::make_unique<TempDir>();
    fs::permissions(keys_->Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    WriteFile(P12(), pki_->MakePKCS12("signer", "root", kP12Password, false));
    fs::permissions(P12(),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    signer_ = std::make_shared<TElX509Certificate>();
    signer_->LoadFromBufferAuto(pem + pki_->KeyPEM("signer", ""), "");
    root_ = std::make_shared<TElX509Certificate>();
    root_->LoadFromBufferAuto(rootPem, "");
  }
  static void TearDownTestSuite() {
    keys_.reset();
    pki_.reset();
  }
  void SetUp() override { TESSOLDE_REQUIRE_PROGRAM("openssl"); }

  static std::string P12() { return (*keys_ / "signer.p12").string(); }

  // pdfdev's sign at level BES, as the application signs, from in to out.
  static std::vector<std::string> SignArgv(const std::string& in, const std::string& out) {
    return {testing::BuildPath("tools/pdfdev"),
            "sign",
            in,
            out,
            "--cert",
            P12(),
            "--cert-password",
            kP12Password,
            "--level",
            "BES"};
  }

  // A component that signs at level BES with the signer, whose root it trusts.
  static std::unique_ptr<TsbxPDFSigner> Ready() {
    auto s = std::make_unique<TsbxPDFSigner>();
    const TsbxCertificate cert(signer_);
    s->SetSigningCertificate(&cert);
    s->TrustedCertificates()->Add(TsbxCertificate(root_));
    s->SetRevocationCheck(crcNone);
    s->Signature()->Unwrap().SetLevel(pslBES);
    return s;
  }

  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::unique_ptr<TempDir> keys_;
  static std::shared_ptr<TElX509Certificate> signer_, root_;
};

std::unique_ptr<testing::TTestPKI> SignerWriteFaultsTest::pki_;
std::unique_ptr<TempDir> SignerWriteFaultsTest::keys_;
std::shared_ptr<TElX509Certificate> SignerWriteFaultsTest::signer_, SignerWriteFaultsTest::root_;

// ---------------------------------------------------------------- the file-size limit

// SIGXFSZ ignored while it lives: a child inherits the disposition, so that a write past
// its limit fails with EFBIG instead of ending the process.
class TIgnoreFileSizeSignal {
 public:
  TIgnoreFileSizeSignal() { FPrevious = ::signal(SIGXFSZ, SIG_IGN); }
  ~TIgnoreFileSizeSignal() { ::signal(SIGXFSZ, FPrevious); }
  TIgnoreFileSizeSignal(const TIgnoreFileSizeSignal&) = delete;
  TIgnoreFileSizeSignal& operator=(const TIgnoreFileSizeSignal&) = delete;

 private:
  sighandler_t FPrevious;
};

TEST_F(SignerWriteFaultsTest, OutputBeyondTheFileSizeLimit) {
  TESSOLDE_REQUIRE_PROGRAM("prlimit");
  // Without a limit the runs sign: the limit alone makes them fail below. The size of
  // what they write sets the limits.
  uintmax_t inputSize = 0, outputSize = 0;
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(std::string("no limit, ") + place.name);
    TempDir root;
    const TScene scene(root, place);
    const RunResult r = RunProgram(SignArgv(scene.In(), scene.Out()), 60);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    inputSize = scene.InputSize();
    outputSize = fs::file_size(scene.Out());
    ASSERT_GT(outputSize, inputSize);
  }
  struct TLimit {
    const char* name;
    uintmax_t bytes;
  };
  const TLimit limits[] = {
      {"below the input's size", inputSize / 2},
      {"one byte short of the output", outputSize - 1},
  };
  for (const TLimit& limit : limits) {
    for (const TPlace& place : kPlaces) {
      SCOPED_TRACE(std::string(limit.name) + ", " + place.name);
      TempDir root;
      const TScene scene(root, place);
      std::vector<std::string> argv{"prlimit", "--fsize=" + std::to_string(limit.bytes), "--"};
      for (std::string& a : SignArgv(scene.In(), scene.Out())) argv.push_back(std::move(a));
      RunResult r;
      {
        const TIgnoreFileSizeSignal ignore;
        r = RunProgram(argv, 60);
      }
      EXPECT_EQ(r.exitCode, 1) << r.Describe();  // a failure pdfdev reports, not a signal
      EXPECT_NE(r.err.find("Failed to sign the file"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
      scene.ExpectUntouched();
    }
  }
}

// ---------------------------------------------------------------- a read-only folder

TEST_F(SignerWriteFaultsTest, ReadOnlyDestinationFolder) {
  // Root writes into any folder: the run drops to nobody when the suite runs as root.
  std::vector<std::string> prefix;
  if (::geteuid() == 0) {
    if (!testing::HaveProgram("setpriv")) GTEST_SKIP() << "running as root and setpriv (util-linux) is missing";
    prefix = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  }
  const auto readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto traversable = readable | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  for (const TPlace& place : kPlaces) {
    SCOPED_TRACE(place.name);
    TempDir root;
    fs::permissions(root.Path(), traversable | fs::perms::owner_write);
    const TScene scene(root, place);
    for (const auto& e : fs::directory_iterator(scene.Folder()))
      fs::permissions(e.path(), readable | fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    fs::permissions(scene.Folder(), traversable);

    std::vector<std::string> argv = prefix;
    for (std::string& a : SignArgv(scene.In(), scene.Out())) argv.push_back(std::move(a));
    const RunResult r = RunProgram(argv, 60);
    fs::permissions(scene.Folder(), traversable | fs::perms::owner_write);

    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find("Failed to create a temporary file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    scene.ExpectUntouched();
  }
}

// ---------------------------------------------------------------- a handler that throws

TEST_F(SignerWriteFaultsTest, HandlerThatThrowsDuringTheRun) {
  struct TCase {
    const char* name;
    const char* at;                  // the interception point where the handler acts
    bool throughTheSecurityHandler;  // it hooks the security handler's OnBeforeSign instead of throwing
    const char* message;
  };
  const TCase cases[] = {
      {"after the document was opened", "PDFSigner.AfterOpenDocument.PDFDocument", false,
       "Failed to load the file\r\n[Exception] the handler refused"},
      {"before the signature is made", "PDFSigner.BeforeSign.SecurityHandler", false,
       "Operation failed\r\n[Exception] the handler refused"},
      {"while the document is signed", "PDFSigner.BeforeSign.SecurityHandler", true,
       "Failed to sign the file\r\n[Exception] the handler refused"},
      {"while the chain is validated", "PDFSigner.BeforCertValidatorFinished.Certificate", false,
       "Failed to sign the file\r\n[Exception] the handler refused"},
  };
  for (const TCase& c : cases) {
    for (const TPlace& place : kPlaces) {
      SCOPED_TRACE(std::string(c.name) + ", " + place.name);
      TempDir root;
      const TScene scene(root, place);
      const auto signer = Ready();
      signer->SetInputFile(scene.In());
      signer->SetOutputFile(scene.Out());
      signer->OnSupercoreIntercept = [&c](TsbxPDFSigner&, int32_t, const std::string& id, const std::any& obj) {
        if (id != c.at) return;
        if (!c.throughTheSecurityHandler) throw std::runtime_error("the handler refused");
        std::any_cast<TElPDFAdvancedPublicKeySecurityHandler*>(obj)->OnBeforeSign =
            [](TElPDFAdvancedPublicKeySecurityHandler&, TCMSSigner&) {
              throw std::runtime_error("the handler refused");
            };
      };
      std::string message = "(nothing raised)";
      try {
        signer->Sign();
      } catch (const CoreException& e) {
        message = e.what();
      } catch (const std::exception& e) {
        message = std::string("(not a CoreException) ") + e.what();
      }
      EXPECT_EQ(message, c.message);
      // Checked while the component lives: nothing of the run may wait for its end.
      scene.ExpectUntouched();
      EXPECT_EQ(signer->Config("PageInfoCount"), "0");

      // The same component signs once the handler lets it.
      signer->OnSupercoreIntercept = nullptr;
      signer->Sign();
      EXPECT_GT(fs::file_size(scene.Out()), scene.InputSize());
      const auto files = std::distance(fs::directory_iterator(scene.Folder()), fs::directory_iterator());
      EXPECT_EQ(files, place.inPlace ? 1 : 2);
    }
  }
}

}  // namespace
}  // namespace tessolde
