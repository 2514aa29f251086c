// Certificates, the memory storage, CRLs and name attributes over a small PKI that
// openssl makes at test time.

#include "platform/x509.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

using ::tessolde::testing::TTestPKI;

class X509Layer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HaveProgram("openssl")) {
      if (testing::OnCI()) FAIL() << "openssl is installed by tools/install-deps.sh";
      GTEST_SKIP() << "openssl not installed";
    }
    pki = std::make_unique<TTestPKI>();
    rootA = pki->MakeRoot("a", "Test Root A");
    rootB = pki->MakeRoot("b", "Test Root B");
  }

  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EElException& e) {
      return e.what();
    }
    return "(no error)";
  }

  std::unique_ptr<TTestPKI> pki;
  std::string rootA, rootB;  // PEM
};

TEST_F(X509Layer, CertificateLoadsEveryFormToTheSameEncoding) {
  const std::string der = pki->CertDER("a");
  const struct {
    const char* what;
    std::string data;
  } rows[] = {
      {"DER", der},
      {"PEM", rootA},
      {"PEM after its text description", pki->CertWithText("a")},
      {"DER padded with zeros", der + std::string(7, '\0')},
      {"PEM of the first of two blocks", rootA + rootB},
  };
  for (const auto& r : rows) {
    TElX509Certificate cert;
    EXPECT_TRUE(cert.Empty());
    cert.LoadFromBuffer(r.data);
    EXPECT_FALSE(cert.Empty()) << r.what;
    EXPECT_EQ(cert.DER(), der) << r.what;
  }
}

TEST_F(X509Layer, CertificateRefusesWhatIsNoCertificate) {
  const std::string der = pki->CertDER("a");
  const std::string crl = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z").pem;
  const struct {
    const char* what;
    std::string data;
  } rows[] = {
      {"nothing", ""},
      {"text", "no certificate here"},
      {"truncated DER", der.substr(0, der.size() / 2)},
      {"DER with a damaged length", std::string("\x30\x84\xff\xff\xff\xff", 6) + der.substr(4)},
      {"PEM block without its end", rootA.substr(0, rootA.size() / 2)},
      {"a CRL", crl},
  };
  TElX509Certificate cert;
  cert.LoadFromBuffer(rootB);
  for (const auto& r : rows) {
    EXPECT_EQ(ErrorOf([&] { cert.LoadFromBuffer(r.data); }), "Invalid certificate data") << r.what;
    EXPECT_EQ(cert.DER(), pki->CertDER("b")) << r.what << ": what it held is kept";
  }
}

TEST_F(X509Layer, CertificateCloneIsIndependentAndEqual) {
  TElX509Certificate a, b;
  a.LoadFromBuffer(rootA);
  b.LoadFromBuffer(rootB);
  auto copy = a.Clone();
  EXPECT_TRUE(*copy == a);
  EXPECT_FALSE(a == b);
  a.LoadFromBuffer(rootB);
  EXPECT_EQ(copy->DER(), pki->CertDER("a"));
  EXPECT_TRUE(TElX509Certificate().Clone()->Empty());
}

TEST_F(X509Layer, StorageKeepsEachEncodingOnce) {
  TElX509Certificate pem, der, other;
  pem.LoadFromBuffer(rootA);
  der.LoadFromBuffer(pki->CertDER("a"));
  other.LoadFromBuffer(rootB);

  TElMemoryCertStorage storage;
  EXPECT_EQ(storage.Add(pem), 0);
  EXPECT_EQ(storage.Add(other), 1);
  EXPECT_EQ(storage.Add(der), 0) << "the same certificate read from DER";
  EXPECT_EQ(storage.Add(der.Clone()), 0);
  EXPECT_EQ(storage.Count(), 2);
  EXPECT_NE(storage.Certificates(0), &pem) << "a copy is stored";
  EXPECT_TRUE(*storage.Certificates(1) == other);

  // Removal forgets the encoding, so that the certificate can come back.
  storage.Remove(0);
  EXPECT_EQ(storage.Count(), 1);
  EXPECT_TRUE(*storage.Certificates(0) == other);
  EXPECT_EQ(storage.Add(pem), 1);
  storage.Clear();
  EXPECT_EQ(storage.Count(), 0);
  EXPECT_EQ(storage.Add(pem), 0);

  EXPECT_EQ(ErrorOf([&] { storage.Add(TElX509Certificate()); }), "Certificate is empty");
  EXPECT_EQ(ErrorOf([&] { storage.Add(std::unique_ptr<TElX509Certificate>()); }), "Certificate is empty");
  for (const int32_t bad : {-1, 1, 100}) {
    const std::string text = "Index out of bounds (" + std::to_string(bad) + ")";
    EXPECT_EQ(ErrorOf([&] { storage.Certificates(bad); }), text);
    EXPECT_EQ(ErrorOf([&] { storage.Remove(bad); }), text);
  }
  EXPECT_EQ(storage.Count(), 1);
}

TEST_F(X509Layer, StorageExportsCopiesOfWhatTheOtherLacks) {
  TElX509Certificate a, b;
  a.LoadFromBuffer(rootA);
  b.LoadFromBuffer(rootB);
  TElMemoryCertStorage source, dest;
  source.Add(a);
  source.Add(b);
  dest.Add(b);

  source.ExportTo(dest);
  ASSERT_EQ(dest.Count(), 2);
  EXPECT_TRUE(*dest.Certificates(0) == b) << "what dest had stays where it was";
  EXPECT_TRUE(*dest.Certificates(1) == a);
  source.ExportTo(dest);
  source.ExportTo(source);
  EXPECT_EQ(dest.Count(), 2);
  EXPECT_EQ(source.Count(), 2);

  source.Clear();
  EXPECT_EQ(dest.Certificates(1)->DER(), pki->CertDER("a")) << "the copies do not depend on the source";
  EXPECT_EQ(dest.Add(a), 1) << "exported certificates are known to dest's de-duplication";
}

TEST_F(X509Layer, CRLLoadsDERAndPEMAndSavesDER) {
  const auto made = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z");
  const std::string& der = made.der;
  TElCertificateRevocationList fromDER, fromPEM;
  fromDER.LoadFromBuffer(der);
  fromPEM.LoadFromBuffer(made.pem);
  EXPECT_EQ(fromDER.SaveToBuffer(), der);
  EXPECT_EQ(fromPEM.SaveToBuffer(), der);
  EXPECT_EQ(fromDER.ThisUpdate(), 1704067200);  // 2024-01-01T00:00:00Z
  EXPECT_EQ(fromPEM.ThisUpdate(), 1704067200);
  EXPECT_EQ(fromDER.IssuerDER(), fromPEM.IssuerDER());
  EXPECT_NE(fromDER.IssuerDER().find("Test Root A"), std::string::npos);

  TElCertificateRevocationList padded;
  padded.LoadFromBuffer(der + std::string(5, '\0'));
  EXPECT_EQ(padded.SaveToBuffer(), der) << "padding after the DER is not part of the CRL";
}

TEST_F(X509Layer, CRLRefusesGarbageAndKeepsWhatItHeld) {
  const std::string der = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z").der;
  const struct {
    const char* what;
    std::string data;
  } rows[] = {
      {"nothing", ""},
      {"a SEQUENCE tag and garbage", "\x30garbage"},
      {"a PEM block of no base64", "-----BEGIN X509 CRL-----\nnot base64!\n-----END X509 CRL-----\n"},
      {"truncated DER", der.substr(0, der.size() - 10)},
      {"a certificate", rootA},
      {"a certificate in DER", pki->CertDER("a")},
  };
  TElCertificateRevocationList crl;
  EXPECT_EQ(ErrorOf([&] { crl.SaveToBuffer(); }), "CRL is empty");
  EXPECT_EQ(crl.ThisUpdate(), 0);
  EXPECT_EQ(crl.IssuerDER(), "");
  crl.LoadFromBuffer(der);
  for (const auto& r : rows) {
    EXPECT_EQ(ErrorOf([&] { crl.LoadFromBuffer(r.data); }), "Invalid CRL data") << r.what;
    EXPECT_EQ(crl.SaveToBuffer(), der) << r.what;
  }
}

TEST_F(X509Layer, SameCRLByContentOrByIssuerAndThisUpdate) {
  pki->MakeRoot("a-upper", "TEST ROOT A");
  const auto made = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z");
  TElCertificateRevocationList base;
  base.LoadFromBuffer(made.der);
  const struct {
    const char* what;
    std::string crl;  // empty: an empty CRL object
    bool sameContent;
    bool sameList;
  } rows[] = {
      {"the same CRL in PEM", made.pem, true, true},
      {"the same time signed again", pki->MakeCRL("a", "20240101000000Z", "20240201000000Z").der, false, true},
      {"a reissue with another nextUpdate", pki->MakeCRL("a", "20240101000000Z", "20240301000000Z").der, false, true},
      {"another thisUpdate", pki->MakeCRL("a", "20240101000001Z", "20240201000000Z").der, false, false},
      {"another issuer", pki->MakeCRL("b", "20240101000000Z", "20240201000000Z").der, false, false},
      {"the issuer in other letter case", pki->MakeCRL("a-upper", "20240101000000Z", "20240201000000Z").der, false,
       true},
      {"an empty object", "", false, false},
  };
  for (const auto& r : rows) {
    TElCertificateRevocationList other;
    if (!r.crl.empty()) other.LoadFromBuffer(r.crl);
    EXPECT_EQ(base.SameCRL(other, true), r.sameContent) << r.what;
    EXPECT_EQ(base.SameCRL(other, false), r.sameList) << r.what;
    EXPECT_EQ(other.SameCRL(base, false), r.sameList) << r.what << " (the other way round)";
  }
  TElCertificateRevocationList empty1, empty2;
  EXPECT_TRUE(empty1.SameCRL(empty2, true));
  EXPECT_TRUE(empty1.SameCRL(empty2, false));
}

TEST_F(X509Layer, CRLAssignCopiesAndFactoryMakesEmptyObjects) {
  const std::string der = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z").der;
  auto made = CRLObjectFactory().CreateDefaultCRLObject();
  auto other = CRLObjectFactory().CreateDefaultCRLObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->Empty());
  EXPECT_NE(made.get(), other.get());

  TElCertificateRevocationList source;
  source.LoadFromBuffer(der);
  made->Assign(source);
  source.LoadFromBuffer(pki->MakeCRL("b", "20240101000000Z", "20240201000000Z").der);
  EXPECT_EQ(made->SaveToBuffer(), der) << "the copy does not follow its source";
  made->Assign(*made);
  EXPECT_EQ(made->SaveToBuffer(), der);
  made->Assign(*other);
  EXPECT_TRUE(made->Empty()) << "assigning an empty CRL empties";
}

TEST(RelativeDistinguishedName, KeepsOrderedTypedValues) {
  const std::string cn("\x55\x04\x03", 3), o("\x55\x04\x0a", 3);
  TElRelativeDistinguishedName rdn;
  EXPECT_EQ(rdn.Add(cn, "Alice", 0x0C), 0);
  EXPECT_EQ(rdn.Add(o, std::string("Org\0x", 5)), 1);
  EXPECT_EQ(rdn.Add(cn, "Bob", 0x13), 2) << "the same type may come again";
  ASSERT_EQ(rdn.Count(), 3);
  EXPECT_EQ(rdn.OIDs(1), o);
  EXPECT_EQ(rdn.Values(1), std::string("Org\0x", 5));
  EXPECT_EQ(rdn.Tags(1), 0);
  EXPECT_EQ(rdn.Values(2), "Bob");
  EXPECT_EQ(rdn.Tags(2), 0x13);

  TElRelativeDistinguishedName copy;
  copy.Add(o, "replaced");
  copy.Assign(rdn);
  rdn.Clear();
  EXPECT_EQ(rdn.Count(), 0);
  ASSERT_EQ(copy.Count(), 3) << "Assign replaces, and the copy stays when the source goes";
  EXPECT_EQ(copy.Values(0), "Alice");
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 3);

  for (const int32_t bad : {-1, 3}) {
    try {
      copy.OIDs(bad);
      ADD_FAILURE() << bad;
    } catch (const EElException& e) {
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(bad) + ")");
    }
    EXPECT_THROW(copy.Values(bad), EElException);
    EXPECT_THROW(copy.Tags(bad), EElException);
  }
}

}  // namespace
}  // namespace tessolde
