// The user's certificate store over NSS databases that certutil and pk12util make: what
// it lists, and signing with keys that stay in the database.

#include "platform/nss_store.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "tests/support/test_nss.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;

constexpr const char* kP12Password = "p12";

// The stream is a temporary, so the file is flushed and closed when the statement ends and a tool
// started next reads it whole.
void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// ASSERT_EQ leaves only this function, which has to be void for it; the calling test goes on to
// its next line after a failure.
void RunTool(const std::vector<std::string>& argv) {
  const RunResult r = RunProgram(argv, 60);
  ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.Describe() << "\n" << r.out;
}

// In capitals, as the store's fingerprints are compared with it as text. The cast to unsigned char
// is needed because toupper is undefined for a negative char.
std::string Sha256Hex(const std::string& data) {
  THash hash(algorithm::SHA256);
  hash.Update(data);
  std::string hex = testing::ToHex(hash.Finish());
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string Digest(int32_t hashAlgorithm, const std::string& data) {
  THash hash(hashAlgorithm);
  hash.Update(data);
  return hash.Finish();
}

// One RSA and one EC signer under an EC root, each as a PKCS#12 and as a certificate
// loaded with its key from a file (to compare with what the store makes); a database
// with an empty password holding both keys and the root without a key.
class NssStore : public ::testing::Test {
 protected:
  // Runs once for the suite. With a tool missing it makes nothing and the static pointers stay
  // null; SetUp asks for the same three programs before each test, and P12 and the test bodies
  // rely on that.
  static void SetUpTestSuite() {
    if (!testing::HaveProgram("openssl") || !testing::HaveProgram("certutil") || !testing::HaveProgram("pk12util"))
      return;
    pki_ = std::make_unique<testing::TTestPKI>();
    const std::string rootPem = pki_->MakeRoot("root", "Store Root");
    WriteFile(pki_->Path("root-only.pem"), rootPem);
    for (const auto& [name, key, subject] : {std::tuple{"rsa", "rsa", "/O=Tessolde/CN=Zeta RSA Signer"},
                                             std::tuple{"ec", "ec", "/O=Tessolde/CN=Alfa EC Signer"}}) {
      const std::string pem = pki_->MakeSigner(name, "root", subject, key, name == std::string("rsa") ? "71" : "72");
      WriteFile(P12(name), pki_->MakePKCS12(name, "root", kP12Password, false));
      auto cert = std::make_shared<TElX509Certificate>();
      // Certificate and key PEM in one buffer give a certificate that can sign without the
      // database, the reference for what the store's keys produce.
      cert->LoadFromBufferAuto(pem + pki_->KeyPEM(name, ""), "");
      (name == std::string("rsa") ? rsaFile_ : ecFile_) = cert;
    }
    db_ = std::make_unique<testing::TTestNSS>();
    db_->AddCertificate("root", pki_->Path("root-only.pem"));
    // RSA goes in before EC although its subject sorts after it, so the order the tests expect is
    // not the order of import.
    db_->ImportPKCS12(P12("rsa"), kP12Password);
    db_->ImportPKCS12(P12("ec"), kP12Password);
  }
  static void TearDownTestSuite() {
    db_.reset();
    rsaFile_.reset();
    ecFile_.reset();
    pki_.reset();
  }
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("certutil");
    TESSOLDE_REQUIRE_PROGRAM("pk12util");
  }

  static std::string P12(const std::string& name) { return pki_->Path(name + ".p12"); }

  // Shared by the whole suite and left unchanged by the tests: those that need other contents make
  // a database of their own, so a count of 2 holds in whatever order they run.
  static std::unique_ptr<testing::TTestPKI> pki_;
  static std::unique_ptr<testing::TTestNSS> db_;
  static std::shared_ptr<TElX509Certificate> rsaFile_, ecFile_;
};

std::unique_ptr<testing::TTestPKI> NssStore::pki_;
std::unique_ptr<testing::TTestNSS> NssStore::db_;
std::shared_ptr<TElX509Certificate> NssStore::rsaFile_, NssStore::ecFile_;

TEST_F(NssStore, ListsTheCertificatesWithKeysSortedBySubject) {
  TNssStore store;
  store.Open(db_->Dir());
  EXPECT_EQ(store.Database(), db_->Dir());
  EXPECT_FALSE(store.NeedsPassword());
  // The root has no key there: it is not listed. "CN=Alfa..." sorts before "CN=Zeta...".
  ASSERT_EQ(store.Count(), 2);
  // Entry 0 is the EC signer and entry 1 the RSA one; the later tests over this database pick
  // their certificate by these positions.
  const TElX509Certificate* expected[] = {ecFile_.get(), rsaFile_.get()};
  for (int32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TNssStoreEntry& e = store.Entries(i);
    EXPECT_TRUE(*e.Certificate == *expected[i]);
    EXPECT_EQ(e.Subject, expected[i]->SubjectName());
    EXPECT_EQ(e.Issuer, "CN=Store Root");
    EXPECT_EQ(e.Fingerprint, Sha256Hex(expected[i]->DER()));
    EXPECT_TRUE(e.Certificate->HasPrivateKey());
    EXPECT_TRUE(e.Certificate->HasExternalKey());
    // Going through bytes and back gives the same fingerprint in the letter case that ToHex
    // writes, and the lookup must accept that spelling too.
    EXPECT_EQ(store.IndexOfFingerprint(testing::ToHex(testing::FromHex(e.Fingerprint))), i);
  }
  // The name was given as /O=Tessolde/CN=Alfa EC Signer and is listed last part first, so the CN
  // leads the text and settles the sorting.
  EXPECT_EQ(store.Entries(0).Subject, "CN=Alfa EC Signer,O=Tessolde");
  EXPECT_EQ(store.IndexOfFingerprint("00"), -1);
  EXPECT_THROW(store.Entries(2), EElException);

  // The validity end as UTC text, its first ten characters the date.
  const int64_t end = rsaFile_->ValidTo();
  const std::string text = store.Entries(1).ValidTo;
  // A date of 10 characters, a blank and a time of 8 make 19. The date tool then formats the same
  // seconds in UTC as an independent check; the newline added to text is the one that ends its
  // line.
  ASSERT_EQ(text.size(), 19u) << text;
  const RunResult date = RunProgram({"date", "-u", "-d", "@" + std::to_string(end), "+%Y-%m-%d %H:%M:%S"});
  EXPECT_EQ(text + "\n", date.out);
}

TEST_F(NssStore, StoreKeysSignAsFileKeysDo) {
  TNssStore store;
  store.Open(db_->Dir());
  ASSERT_EQ(store.Count(), 2);
  const TElX509Certificate& ec = *store.Entries(0).Certificate;
  const TElX509Certificate& rsa = *store.Entries(1).Certificate;
  for (const int32_t hash : {algorithm::SHA1, algorithm::SHA256, algorithm::SHA384, algorithm::SHA512, algorithm::MD5,
                             algorithm::RIPEMD160}) {
    SCOPED_TRACE(hash);
    const std::string digest = Digest(hash, "signed through the store");
    // PKCS#1 v1.5 is deterministic: the same DigestInfo gives the same bytes.
    EXPECT_EQ(testing::ToHex(rsa.SignDigest(hash, digest)), testing::ToHex(rsaFile_->SignDigest(hash, digest)));
    // ECDSA is not: it must verify, in the DER form a file key gives.
    const std::string ecdsa = ec.SignDigest(hash, digest);
    EXPECT_TRUE(ecFile_->VerifyDigest(hash, digest, ecdsa));
    ASSERT_FALSE(ecdsa.empty());
    // 0x30 is the ASN.1 SEQUENCE tag that opens a DER signature; r and s simply put side by side
    // would have no such header.
    EXPECT_EQ(static_cast<unsigned char>(ecdsa[0]), 0x30);
  }
  EXPECT_THROW(rsa.SignDigest(algorithm::SHA256, "short"), EElException);
}

// The CMS layer signs through the store's key with no change on its side, RSA-PSS too.
TEST_F(NssStore, CMSSignaturesMadeThroughTheStoreVerify) {
  TNssStore store;
  store.Open(db_->Dir());
  ASSERT_EQ(store.Count(), 2);
  struct TCase {
    int32_t index;
    bool pss;
  };
  for (const TCase c : {TCase{0, false}, TCase{1, false}, TCase{1, true}}) {
    SCOPED_TRACE(std::to_string(c.index) + (c.pss ? " pss" : ""));
    const TElX509Certificate& cert = *store.Entries(c.index).Certificate;
    const std::string content = "the content";
    TCMSSigner signer(cert);
    signer.SetUsePSS(c.pss);
    // The signer sees only the digest, so the CMS cannot carry the content; both verifiers get it
    // separately.
    const std::string cms = signer.Sign(Digest(algorithm::SHA256, content));
    TCMSVerifier verifier;
    EXPECT_EQ(verifier.Verify(cms, content), TCMSResult::Valid);
    // A signature made with PKCS#1 v1.5 would verify as well, so the scheme has to be checked on
    // its own.
    EXPECT_EQ(verifier.UsedPSS(), c.pss);
    // And OpenSSL agrees.
    testing::TempFile cmsFile(".der", cms), contentFile(".txt", content);
    // -noverify skips the check of the signer's certificate chain but not that of the signature,
    // and -binary keeps the content from being converted to CRLF line ends before it is digested.
    const RunResult r = RunProgram({"openssl", "cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in",
                                    cmsFile.Path(), "-content", contentFile.Path(), "-out", "/dev/null"});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
  }
}

TEST_F(NssStore, CopiesKeepTheKeyAfterTheStoreCloses) {
  std::unique_ptr<TElX509Certificate> copy;
  {
    TNssStore store;
    store.Open(db_->Dir());
    ASSERT_EQ(store.Count(), 2);
    copy = store.Entries(1).Certificate->Clone();
  }
  ASSERT_TRUE(copy->HasPrivateKey());
  const std::string digest = Digest(algorithm::SHA256, "after close");
  EXPECT_TRUE(rsaFile_->VerifyDigest(algorithm::SHA256, digest, copy->SignDigest(algorithm::SHA256, digest)));
}

TEST_F(NssStore, ReopensAndSeesWhatTheDatabaseHoldsNow) {
  testing::TTestNSS db;
  TNssStore store;
  store.Open(db.Dir());
  EXPECT_EQ(store.Count(), 0);
  db.ImportPKCS12(P12("rsa"), kP12Password);
  // The same store is opened again with no close in between: Open has to read the database anew
  // and replace the entries it had.
  store.Open(db.Dir());
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.IndexOfFingerprint(Sha256Hex(rsaFile_->DER())), 0);
  // Another database in the same process.
  store.Open(db_->Dir());
  // Two, not three: the RSA entry of the database before is gone, though the same certificate is
  // in this one too.
  EXPECT_EQ(store.Count(), 2);
}

TEST_F(NssStore, DatabaseWithAPasswordListsButDoesNotSign) {
  testing::TempDir dir;
  const std::string pw = (dir / "pw").string();
  WriteFile(pw, "the database password\n");
  const std::string db = "sql:" + (dir / "db").string();
  fs::create_directory(dir / "db");
  RunTool({"certutil", "-N", "-d", db, "-f", pw});
  // Two passwords: -W opens the .p12 file, -k names the file with the password of the database the
  // key goes into.
  RunTool({"pk12util", "-i", P12("ec"), "-d", db, "-W", kP12Password, "-k", pw});

  TNssStore store;
  store.Open(db);
  EXPECT_TRUE(store.NeedsPassword());
  ASSERT_EQ(store.Count(), 1);
  const TElX509Certificate& cert = *store.Entries(0).Certificate;
  // The key counts as present although it is locked; only signing needs the password.
  EXPECT_TRUE(cert.HasPrivateKey());
  try {
    cert.SignDigest(algorithm::SHA256, Digest(algorithm::SHA256, "x"));
    ADD_FAILURE() << "signed without the password";
  } catch (const EElException& e) {
    EXPECT_STREQ(e.what(), "requiere certificado");
  }
}

TEST_F(NssStore, MissingAndBrokenDatabases) {
  testing::TempDir dir;
  TNssStore store;
  // No database yet: an empty store, not an error.
  store.Open((dir / "absent").string());
  EXPECT_EQ(store.Count(), 0);
  EXPECT_EQ(store.Database(), "sql:" + (dir / "absent").string());
  // A folder with something that is no database.
  fs::create_directory(dir / "broken");
  // cert9.db and key4.db are the file names of an NSS sql: database, so by its names this folder
  // is one, unlike the absent folder above.
  WriteFile((dir / "broken" / "cert9.db").string(), "not a database");
  WriteFile((dir / "broken" / "key4.db").string(), "not a database");
  try {
    store.Open((dir / "broken").string());
    ADD_FAILURE() << "opened a broken database";
  } catch (const EElException& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open the certificate database " + (dir / "broken").string() + ": "),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(store.Count(), 0);
  // The name left by the earlier successful Open must be cleared as well, so that a failed Open
  // does not pass for the database before it.
  EXPECT_EQ(store.Database(), "");
  // With position 0, rfind can match only at the very start, so this tests the prefix.
  EXPECT_EQ(TNssStore::DefaultDatabase().rfind("sql:", 0), 0u);
  EXPECT_NE(TNssStore::DefaultDatabase().find("/.pki/nssdb"), std::string::npos);
}

}  // namespace
}  // namespace tessolde
