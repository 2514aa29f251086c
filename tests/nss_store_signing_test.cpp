// Signing a document with a certificate of the user's certificate store: the signer
// component, unchanged, signs through the key that stays in the NSS database, and pdfsig
// finds the signature valid. A database that needs a password signs nothing.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/nss_store.h"
#include "signing/signer_component.h"
#include "tests/support/test_nss.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

// Runs the signer component against real NSS databases and checks the result from outside with
// pdfsig. The suite makes one PKI and exports its RSA and EC signers as PKCS#12 files, which each
// test imports into a database of its own. TNssStore opens that database, and Signer() turns one
// of its entries into a component that needs only Sign(). The PKI is shared by the suite, while
// the input and output files belong to one test.
constexpr const char* kP12Password = "p12";

void WriteFile(const fs::path& p, const std::string& data) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // another program reads it.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// The component as the window sets it for a store entry: level BES, chain errors ignored.
std::unique_ptr<TsbxPDFSigner> Signer(const TNssStoreEntry& entry, const std::string& in, const std::string& out) {
  auto s = std::make_unique<TsbxPDFSigner>();
  const TsbxCertificate cert(entry.Certificate);
  s->SetSigningCertificate(&cert);
  s->SetIgnoreChainValidationErrors(true);
  s->SetRevocationCheck(crcNone);
  s->Signature()->Unwrap().SetLevel(pslBES);
  s->SetInputFile(in);
  s->SetOutputFile(out);
  return s;
}

class NssStoreSigning : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves pki_ null when a tool is absent; SetUp() checks the same tools before a test body
    // uses it.
    if (!testing::HaveProgram("openssl") || !testing::HaveProgram("certutil") || !testing::HaveProgram("pk12util"))
      return;
    pki_ = std::make_unique<testing::TTestPKI>();
    pki_->MakeRoot("root", "Store Signing Root");
    pki_->MakeSigner("rsa", "root", "/O=Tessolde/CN=Store RSA", "rsa", "81");
    pki_->MakeSigner("ec", "root", "/O=Tessolde/CN=Store EC", "ec", "82");
    for (const char* name : {"rsa", "ec"})
      WriteFile(pki_->Path(std::string(name) + ".p12"), pki_->MakePKCS12(name, "root", kP12Password, false));
  }
  static void TearDownTestSuite() { pki_.reset(); }
  void SetUp() override {
    for (const char* program : {"openssl", "certutil", "pk12util", "pdfsig"}) TESSOLDE_REQUIRE_PROGRAM(program);
    WriteFile(In(), testing::MinimalPdf(testing::OnePageBodies()));
  }

  std::string In() const { return (dir_ / "in.pdf").string(); }
  std::string Out() const { return (dir_ / "out.pdf").string(); }

  static std::unique_ptr<testing::TTestPKI> pki_;
  TempDir dir_;
};

std::unique_ptr<testing::TTestPKI> NssStoreSigning::pki_;

TEST_F(NssStoreSigning, SignsThroughTheDatabaseKeyAndPdfsigAgrees) {
  testing::TTestNSS db;
  db.ImportPKCS12(pki_->Path("rsa.p12"), kP12Password);
  db.ImportPKCS12(pki_->Path("ec.p12"), kP12Password);
  TNssStore store;
  store.Open(db.Dir());
  // Guards the loop too: with an empty store it would pass without signing anything.
  ASSERT_EQ(store.Count(), 2);
  for (int32_t i = 0; i < store.Count(); ++i) {
    const TNssStoreEntry& entry = store.Entries(i);
    SCOPED_TRACE(entry.Subject);
    // Both rounds write to the same path, so a file left by the first must not be checked in the
    // second.
    fs::remove(Out());
    Signer(entry, In(), Out())->Sign();
    // The C locale keeps pdfsig's messages in the English matched below; -nocert leaves out
    // certificate validation, so only the signature is judged.
    const RunResult sig = RunProgram({"env", "LC_ALL=C", "pdfsig", "-nocert", Out()}, 60);
    EXPECT_NE(sig.out.find("- Signature Validation: Signature is Valid."), std::string::npos) << sig.out << sig.err;
    // Takes the subject to start with "CN=": in "CN=Store RSA,O=Tessolde" the comma is at 12, so 9
    // characters from 3 give "Store RSA".
    const std::string cn = entry.Subject.substr(3, entry.Subject.find(',') - 3);
    EXPECT_NE(sig.out.find("- Signer Certificate Common Name: " + cn), std::string::npos) << sig.out;
  }
}

TEST_F(NssStoreSigning, DatabaseWithAPasswordGivesTheErrorAndNoOutput) {
  TempDir dbDir;
  const std::string pw = (dbDir / "pw").string();
  WriteFile(pw, "database password\n");
  const std::string db = "sql:" + (dbDir / "db").string();
  // certutil -N needs the directory to exist.
  fs::create_directory(dbDir / "db");
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{"certutil", "-N", "-d", db, "-f", pw},
        std::vector<std::string>{"pk12util", "-i", pki_->Path("rsa.p12"), "-d", db, "-W", kP12Password, "-k", pw}}) {
    const RunResult r = RunProgram(argv, 60);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.Describe();
  }
  TNssStore store;
  store.Open(db);
  // The entry is listed though no password was given; only signing needs the private key.
  ASSERT_EQ(store.Count(), 1);
  // Built outside the try, so an exception from the setup cannot pass for the expected one.
  auto signer = Signer(store.Entries(0), In(), Out());
  try {
    signer->Sign();
    ADD_FAILURE() << "signed without the database password";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("requiere certificado"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(Out()));
}

}  // namespace
}  // namespace tessolde
