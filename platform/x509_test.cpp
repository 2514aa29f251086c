// Certificates (their fields, their keys and what comes with them), the memory storage,
// CRLs and name attributes over a small PKI that openssl makes at test time.

#include "platform/x509.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

using ::tessolde::testing::TempFile;
using ::tessolde::testing::TTestPKI;

// Checks that the certificate, storage and CRL classes agree with the openssl program, which makes
// the keys, certificates and CRLs and often gives a second verdict on the result. This fixture
// builds a fresh PKI with two roots for each test, and SigningCertificates extends it with an RSA
// and an EC signer issued by root a. Most tests are tables: a row holds an input and its expected
// outcome, and a loop applies the same checks to each. Failures are compared as exact message text
// through ErrorOf, so rewording an exception in the platform code breaks tests here.
class X509Layer : public ::testing::Test {
 protected:
  // The program check comes first because everything after it runs openssl. When it ends this
  // method early, pki stays null, so a derived SetUp has to look at the test's state before it
  // uses pki.
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    pki = std::make_unique<TTestPKI>();
    rootA = pki->MakeRoot("a", "Test Root A");
    rootB = pki->MakeRoot("b", "Test Root B");
  }

  // Turns an expected exception into a string that can be compared. Only EElException is caught;
  // any other type passes through and fails the test, which is intended, since callers rely on
  // that one type.
  static std::string ErrorOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const EElException& e) {
      return e.what();
    }
    // Returned when f did not throw. It equals none of the expected messages, so a missing
    // exception shows up as a plain mismatch, and tests that expect success compare against this
    // very text.
    return "(no error)";
  }

  // Owned per test: the next test gets a new PKI, so names such as "a" or "rsa" can be reused
  // without clashing.
  std::unique_ptr<TTestPKI> pki;
  std::string rootA, rootB;  // PEM
};

// Five wrappings of root a must yield byte-identical DER() results. The last two rows pin down
// where reading stops: seven zero bytes after the DER and a whole second PEM block must both leave
// no trace in the stored encoding.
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
    // A new object for each row, so that a load that silently did nothing could not pass on the
    // encoding left by the row before.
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
  // The damaged row replaces the first four bytes with a SEQUENCE header whose length field is
  // four octets of FF, claiming 4294967295 bytes of content. The reader has to reject that against
  // the real size. The CRL row is well-formed PEM, but of the wrong kind.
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
  // The object starts with root b while the damaged inputs derive from root a, so a load that
  // stored part of its input before failing would change DER() and be noticed.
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
  // Reloading the source after cloning shows that the copy has its own state: if both shared one
  // data block, copy would now report root b.
  a.LoadFromBuffer(rootB);
  EXPECT_EQ(copy->DER(), pki->CertDER("a"));
  // Cloning an empty certificate gives an empty object, neither null nor an exception, so callers
  // may dereference the result without asking first.
  EXPECT_TRUE(TElX509Certificate().Clone()->Empty());
}

// Follows one storage through adding, duplicates, removal and clearing. Indexes are the
// interesting part: they come from the position in the list, so they shift on removal, while the
// set of encodings must change in step with the list.
TEST_F(X509Layer, StorageKeepsEachEncodingOnce) {
  TElX509Certificate pem, der, other;
  pem.LoadFromBuffer(rootA);
  der.LoadFromBuffer(pki->CertDER("a"));
  other.LoadFromBuffer(rootB);

  TElMemoryCertStorage storage;
  EXPECT_EQ(storage.Add(pem), 0);
  EXPECT_EQ(storage.Add(other), 1);
  EXPECT_EQ(storage.Add(der), 0) << "the same certificate read from DER";
  // The overload that takes ownership follows the same rule: the object handed over is not stored,
  // and the index returned is that of the equal certificate already there.
  EXPECT_EQ(storage.Add(der.Clone()), 0);
  EXPECT_EQ(storage.Count(), 2);
  EXPECT_NE(storage.Certificates(0), &pem) << "a copy is stored";
  EXPECT_TRUE(*storage.Certificates(1) == other);

  // Removal forgets the encoding, so that the certificate can come back.
  storage.Remove(0);
  // With entry 0 gone, the other certificate moves from index 1 to index 0, so indexes kept from
  // before a Remove no longer name the same certificate.
  EXPECT_EQ(storage.Count(), 1);
  EXPECT_TRUE(*storage.Certificates(0) == other);
  // The certificate comes back at the end, at index 1, not at its old place. Had Remove left its
  // encoding in the set, Add would have treated it as a duplicate and stored nothing.
  EXPECT_EQ(storage.Add(pem), 1);
  // Clear has to empty the encoding set along with the list; otherwise the Add below would find an
  // encoding with no certificate behind it.
  storage.Clear();
  EXPECT_EQ(storage.Count(), 0);
  EXPECT_EQ(storage.Add(pem), 0);

  EXPECT_EQ(ErrorOf([&] { storage.Add(TElX509Certificate()); }), "Certificate is empty");
  // A null pointer is reported just like an empty certificate, so the owning overload must test
  // the pointer before it looks at the object.
  EXPECT_EQ(ErrorOf([&] { storage.Add(std::unique_ptr<TElX509Certificate>()); }), "Certificate is empty");
  // One certificate is stored here, so 1 is the first index past the end. The value -1 checks that
  // a negative index is refused and not turned into a huge unsigned one.
  for (const int32_t bad : {-1, 1, 100}) {
    const std::string text = "Index out of bounds (" + std::to_string(bad) + ")";
    EXPECT_EQ(ErrorOf([&] { storage.Certificates(bad); }), text);
    EXPECT_EQ(ErrorOf([&] { storage.Remove(bad); }), text);
  }
  // The refused calls must leave the storage as it was, with the single certificate added after
  // Clear.
  EXPECT_EQ(storage.Count(), 1);
}

TEST_F(X509Layer, StorageExportsCopiesOfWhatTheOtherLacks) {
  TElX509Certificate a, b;
  a.LoadFromBuffer(rootA);
  b.LoadFromBuffer(rootB);
  TElMemoryCertStorage source, dest;
  source.Add(a);
  source.Add(b);
  // dest already holds b, the second entry of source, so the export has to skip one certificate
  // and append the other. The result is b, a and not the order of source.
  dest.Add(b);

  source.ExportTo(dest);
  ASSERT_EQ(dest.Count(), 2);
  EXPECT_TRUE(*dest.Certificates(0) == b) << "what dest had stays where it was";
  EXPECT_TRUE(*dest.Certificates(1) == a);
  source.ExportTo(dest);
  // Exporting a storage into itself must end and change nothing. Each certificate is already
  // present, so the list does not grow while it is being walked.
  source.ExportTo(source);
  EXPECT_EQ(dest.Count(), 2);
  EXPECT_EQ(source.Count(), 2);

  // Destroys the source's certificates, so that dest would be left with dangling pointers if the
  // export had shared objects instead of cloning them.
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
  // Compared byte for byte: saving returns the encoding that was read, which keeps the CRL's
  // signature valid, and the PEM input must come down to the same bytes.
  EXPECT_EQ(fromDER.SaveToBuffer(), der);
  EXPECT_EQ(fromPEM.SaveToBuffer(), der);
  // 2024-01-01 is day 19723 after 1970-01-01, and 19723 * 86400 = 1704067200. A conversion that
  // applied the local time zone would miss this by the zone's offset.
  EXPECT_EQ(fromDER.ThisUpdate(), 1704067200);  // 2024-01-01T00:00:00Z
  EXPECT_EQ(fromPEM.ThisUpdate(), 1704067200);
  EXPECT_EQ(fromDER.IssuerDER(), fromPEM.IssuerDER());
  // The name's characters stand unchanged inside its encoding, so a substring search is enough to
  // show that the issuer is the right root.
  EXPECT_NE(fromDER.IssuerDER().find("Test Root A"), std::string::npos);

  TElCertificateRevocationList padded;
  padded.LoadFromBuffer(der + std::string(5, '\0'));
  EXPECT_EQ(padded.SaveToBuffer(), der) << "padding after the DER is not part of the CRL";
}

TEST_F(X509Layer, CRLRefusesGarbageAndKeepsWhatItHeld) {
  const std::string der = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z").der;
  // In the second row the byte after the tag is the letter g, 0x67, which DER reads as a length of
  // 103 while six bytes follow. The last two rows are valid certificates, so refusing them depends
  // on the kind of object and not on damage.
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
  // An empty object throws only when asked for its encoding; the two getters below answer with
  // neutral values, so code that compares or sorts CRLs can call them without a check.
  EXPECT_EQ(ErrorOf([&] { crl.SaveToBuffer(); }), "CRL is empty");
  EXPECT_EQ(crl.ThisUpdate(), 0);
  EXPECT_EQ(crl.IssuerDER(), "");
  // From here the object holds a good CRL, and the loop saves it again after each failed load to
  // prove that a new list replaces the old one only once it has parsed.
  crl.LoadFromBuffer(der);
  for (const auto& r : rows) {
    EXPECT_EQ(ErrorOf([&] { crl.LoadFromBuffer(r.data); }), "Invalid CRL data") << r.what;
    EXPECT_EQ(crl.SaveToBuffer(), der) << r.what;
  }
}

TEST_F(X509Layer, SameCRLByContentOrByIssuerAndThisUpdate) {
  // A separate root whose name differs from root a's only in letter case. The encoded names
  // differ, yet a row below expects the same list, so SameCRL must compare issuers in canonical
  // form and not byte by byte.
  pki->MakeRoot("a-upper", "TEST ROOT A");
  const auto made = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z");
  TElCertificateRevocationList base;
  base.LoadFromBuffer(made.der);
  // The two flags are separate because the comparison modes are: a re-signed or reissued list
  // keeps its issuer and thisUpdate but not its bytes. One second more in thisUpdate, 000001Z
  // against 000000Z, is enough to make it another list.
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
    // Rows with no data leave the object unloaded, which tests an empty CRL against a loaded one;
    // loading an empty string would throw instead.
    if (!r.crl.empty()) other.LoadFromBuffer(r.crl);
    EXPECT_EQ(base.SameCRL(other, true), r.sameContent) << r.what;
    EXPECT_EQ(base.SameCRL(other, false), r.sameList) << r.what;
    // The relation has to be symmetric. The reversed call matters most for the empty object, where
    // the side without data is the one doing the comparing.
    EXPECT_EQ(other.SameCRL(base, false), r.sameList) << r.what << " (the other way round)";
  }
  TElCertificateRevocationList empty1, empty2;
  // Two empty objects count as equal in both modes, so the emptiness check must come before any
  // access to issuer, date or encoding.
  EXPECT_TRUE(empty1.SameCRL(empty2, true));
  EXPECT_TRUE(empty1.SameCRL(empty2, false));
}

TEST_F(X509Layer, CRLAssignCopiesAndFactoryMakesEmptyObjects) {
  const std::string der = pki->MakeCRL("a", "20240101000000Z", "20240201000000Z").der;
  auto made = CRLObjectFactory().CreateDefaultCRLObject();
  auto other = CRLObjectFactory().CreateDefaultCRLObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->Empty());
  // The factory hands out a new object on each call. A shared instance would make the assignments
  // below change both variables.
  EXPECT_NE(made.get(), other.get());

  TElCertificateRevocationList source;
  source.LoadFromBuffer(der);
  made->Assign(source);
  // Loading another list into the source afterwards tells a real copy from a shared one: made must
  // still save the bytes of root a's CRL.
  source.LoadFromBuffer(pki->MakeCRL("b", "20240101000000Z", "20240201000000Z").der);
  EXPECT_EQ(made->SaveToBuffer(), der) << "the copy does not follow its source";
  // Self-assignment must keep the content. An implementation that drops its own data before
  // reading the source would end up empty here.
  made->Assign(*made);
  EXPECT_EQ(made->SaveToBuffer(), der);
  made->Assign(*other);
  EXPECT_TRUE(made->Empty()) << "assigning an empty CRL empties";
}

// A plain TEST without the fixture: nothing here needs openssl, so it also runs where that program
// is missing. For the same reason ErrorOf, a fixture member, is not available below.
TEST(RelativeDistinguishedName, KeepsOrderedTypedValues) {
  const std::string cn("\x55\x04\x03", 3), o("\x55\x04\x0a", 3);
  TElRelativeDistinguishedName rdn;
  EXPECT_EQ(rdn.Add(cn, "Alice", 0x0C), 0);
  // The explicit length of 5 keeps the NUL and the x after it; from a bare literal the string
  // would end after "Org". The tag is left out to check that it is stored as 0.
  EXPECT_EQ(rdn.Add(o, std::string("Org\0x", 5)), 1);
  EXPECT_EQ(rdn.Add(cn, "Bob", 0x13), 2) << "the same type may come again";
  ASSERT_EQ(rdn.Count(), 3);
  EXPECT_EQ(rdn.OIDs(1), o);
  EXPECT_EQ(rdn.Values(1), std::string("Org\0x", 5));
  EXPECT_EQ(rdn.Tags(1), 0);
  EXPECT_EQ(rdn.Values(2), "Bob");
  EXPECT_EQ(rdn.Tags(2), 0x13);

  TElRelativeDistinguishedName copy;
  // Gives the target an attribute of its own, so that an Assign that appended would show a count
  // of 4 instead of 3.
  copy.Add(o, "replaced");
  copy.Assign(rdn);
  rdn.Clear();
  EXPECT_EQ(rdn.Count(), 0);
  ASSERT_EQ(copy.Count(), 3) << "Assign replaces, and the copy stays when the source goes";
  EXPECT_EQ(copy.Values(0), "Alice");
  // Self-assignment again: clearing the list before copying would leave nothing to copy.
  copy.Assign(copy);
  EXPECT_EQ(copy.Count(), 3);

  // With three attributes, 3 is the first invalid index. The three accessors are checked one by
  // one, because each must refuse a bad index on its own account.
  for (const int32_t bad : {-1, 3}) {
    try {
      copy.OIDs(bad);
      // Reached only when the accessor returned normally, so a missing exception is reported and
      // does not pass unnoticed.
      ADD_FAILURE() << bad;
    } catch (const EElException& e) {
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(bad) + ")");
    }
    EXPECT_THROW(copy.Values(bad), EElException);
    EXPECT_THROW(copy.Tags(bad), EElException);
  }
}

// ---- signing certificates and their keys

class SigningCertificates : public X509Layer {
 protected:
  void SetUp() override {
    X509Layer::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that method. Without this line
    // the code below would go on and dereference a null pki.
    if (IsSkipped() || HasFatalFailure()) return;
    // The serial has nine octets, so its value does not fit in 64 bits, which forces the decimal
    // conversion to use big-number arithmetic. The signers can be made only now, as root a has to
    // exist to issue them.
    signers[0] = {"rsa", pki->MakeSigner("rsa", "a", kRSASubject, "rsa", "0x0123456789ABCDEF01"), TKeyAlgorithm::RSA,
                  2048};
    signers[1] = {"ec", pki->MakeSigner("ec", "a", "/CN=EC Signer", "ec", "7"), TKeyAlgorithm::EC, 256};
  }

  // The organisation holds letters outside ASCII, so that the name functions are tested on
  // multi-byte UTF-8 and not just on text that survives any conversion.
  static constexpr const char* kRSASubject = "/C=DE/O=Tëst Örg/CN=RSA Signer";
  struct TSigner {
    std::string name, pem;
    TKeyAlgorithm algorithm = TKeyAlgorithm::Other;
    int32_t bits = 0;
  };
  TSigner signers[2];

  // The stream is a temporary, destroyed at the end of its statement, so the data is written out
  // before the path reaches a reader such as openssl. Writing to a name again replaces the earlier
  // file, which the loops below use.
  std::string Write(const std::string& file, const std::string& data) {
    std::ofstream(pki->Path(file), std::ios::binary) << data;
    return pki->Path(file);
  }

  // A digest signed by the certificate's key verifies with openssl.
  void ExpectSigns(const TElX509Certificate& cert, const std::string& name, const std::string& what) {
    // ASSERT in a helper leaves only the helper, not the calling test. It stops here because
    // SignDigest would otherwise throw for lack of a key and hide which case failed.
    ASSERT_TRUE(cert.HasPrivateKey()) << what;
    const std::string digest = Digest(algorithm::SHA256, "signed " + what);
    // Verification goes through openssl and the signer called name, not through VerifyDigest, so a
    // mistake shared by our signing and verifying code cannot cancel itself out.
    EXPECT_TRUE(pki->VerifiesDigest(name, "sha256", digest, cert.SignDigest(algorithm::SHA256, digest))) << what;
  }
};

TEST_F(SigningCertificates, CertificateDescribesItself) {
  TElX509Certificate root, rsa, ec;
  root.LoadFromBuffer(rootA);
  rsa.LoadFromBuffer(signers[0].pem);
  ec.LoadFromBuffer(signers[1].pem);

  // The subject was given as C, O, CN and comes out reversed, as RFC 2253 puts the last encoded
  // attribute first. SubjectAttributes keeps the encoded order instead.
  EXPECT_EQ(rsa.SubjectName(), "CN=RSA Signer,O=Tëst Örg,C=DE");
  EXPECT_EQ(rsa.IssuerName(), "CN=Test Root A");
  EXPECT_EQ(rsa.IssuerDER(), root.SubjectDER());
  EXPECT_EQ(root.IssuerDER(), root.SubjectDER());
  EXPECT_EQ(rsa.SerialNumber(), std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01", 9));
  EXPECT_EQ(rsa.SerialNumberDecimal(), "20988295479420645121");
  // Two digits per octet: the leading zero of the first octet, 0x01, stays, so the text always has
  // an even number of digits here, 18 for nine octets.
  EXPECT_EQ(rsa.SerialNumberHex(), "0123456789ABCDEF01");
  EXPECT_EQ(ec.SerialNumber(), "\x07");
  EXPECT_EQ(ec.SerialNumberDecimal(), "7");
  EXPECT_EQ(rsa.ValidTo() - rsa.ValidFrom(), 30 * 86400);
  // The start of validity depends on when the test runs, so it is compared with the current time
  // within an hour. The tolerance still exposes most time zone mistakes, which are off by an hour
  // or more.
  EXPECT_LT(std::abs(rsa.ValidFrom() - static_cast<int64_t>(time(nullptr))), 3600);

  EXPECT_EQ(rsa.KeyAlgorithm(), TKeyAlgorithm::RSA);
  EXPECT_EQ(rsa.KeySize(), 2048);
  EXPECT_EQ(ec.KeyAlgorithm(), TKeyAlgorithm::EC);
  EXPECT_EQ(ec.KeySize(), 256);

  // The order is that of the extension: 3.4 comes before 3.3, so a sorted result would fail.
  EXPECT_EQ(rsa.ExtendedKeyUsages(), (std::vector<std::string>{"1.3.6.1.5.5.7.3.4", "1.3.6.1.5.5.7.3.3"}));
  // Bits 0 and 1 are set, giving 1 | 2 = 3. Root a has no such extension and must yield no value
  // at all, which differs from a value of 0, a key allowed nothing.
  EXPECT_EQ(rsa.KeyUsage(), keyusage::DigitalSignature | keyusage::NonRepudiation);
  EXPECT_TRUE(root.ExtendedKeyUsages().empty());
  EXPECT_FALSE(root.KeyUsage().has_value());

  // A second root under the same name but with its own key: the name alone does not
  // make it the issuer.
  TElX509Certificate impostor, other;
  // Matches the issuer name of the rsa certificate exactly, so the IsIssuedBy check below can fail
  // only on the signature. Comparing names alone would accept this root.
  impostor.LoadFromBuffer(pki->MakeRoot("c", "Test Root A"));
  other.LoadFromBuffer(rootB);
  EXPECT_TRUE(root.SelfIssued() && root.SelfSigned());
  EXPECT_FALSE(rsa.SelfIssued() || rsa.SelfSigned());
  EXPECT_TRUE(rsa.IsIssuedBy(root));
  EXPECT_TRUE(ec.IsIssuedBy(root));
  EXPECT_FALSE(rsa.IsIssuedBy(impostor)) << "same name, other key";
  EXPECT_FALSE(rsa.IsIssuedBy(other));
  EXPECT_FALSE(root.IsIssuedBy(rsa));

  const TElX509Certificate empty;
  // The last entry passes the empty certificate as the argument, not as the object, since
  // IsIssuedBy needs both sides loaded.
  for (const auto& f : std::vector<std::function<void()>>{[&] { empty.SubjectName(); }, [&] { empty.SerialNumber(); },
                                                          [&] { empty.KeySize(); }, [&] { rsa.IsIssuedBy(empty); }})
    EXPECT_EQ(ErrorOf(f), "Certificate is empty");
}

TEST_F(SigningCertificates, LoadsCertificateAndKeyFromEveryForm) {
  for (const auto& s : signers) {
    const std::string der = pki->CertDER(s.name);
    const std::string rootDER = pki->CertDER("a");
    const struct {
      std::string what;
      // Loading is a function because the forms differ in the number of calls and in whether data
      // comes from memory or a file. The lambdas capture by reference, which holds as the table
      // lives and dies within one turn of the loop.
      std::function<void(TElX509Certificate&)> load;
      bool chain;  // the root comes along as a CA certificate
    } rows[] = {
        {"PKCS#12", [&](auto& c) { c.LoadFromBufferAuto(pki->MakePKCS12(s.name, "a", "secret", false), "secret"); },
         true},
        {"old PKCS#12 (RC2-40, 3DES)",
         [&](auto& c) { c.LoadFromBufferAuto(pki->MakePKCS12(s.name, "a", "secret", true), "secret"); }, true},
        {"PKCS#12 file with an empty password",
         [&](auto& c) { c.LoadFromFileAuto(Write("empty.p12", pki->MakePKCS12(s.name, "a", "", false)), ""); }, true},
        {"PKCS#12 without MAC, empty password",
         [&](auto& c) { c.LoadFromBufferAuto(pki->MakePKCS12(s.name, "a", "", false, {"-nomac"}), ""); }, true},
        {"PEM: certificate and encrypted key in one file",
         [&](auto& c) { c.LoadFromFileAuto(Write("one.pem", s.pem + pki->KeyPEM(s.name, "secret")), "secret"); },
         false},
        {"PEM: root, encrypted key in its own form, certificate",
         [&](auto& c) { c.LoadFromBufferAuto(rootA + pki->KeyPEM(s.name, "secret", true) + s.pem, "secret"); }, true},
        {"PEM: certificate and plain key in two files",
         [&](auto& c) {
           c.LoadFromFileAuto(Write("cert.pem", s.pem), "ignored");
           // The key file is not encrypted, so the password given has to be disregarded and not
           // treated as wrong.
           c.LoadKeyFromFileAuto(Write("key.pem", pki->KeyPEM(s.name, "")), "ignored");
         },
         false},
        {"DER certificate and DER key",
         [&](auto& c) {
           c.LoadFromBufferAuto(der, "");
           c.LoadKeyFromBufferAuto(pki->KeyDER(s.name, ""), "");
         },
         false},
        {"DER certificate and encrypted DER key",
         [&](auto& c) {
           c.LoadFromBufferAuto(der, "");
           // A password outside ASCII must reach the decryption as the same UTF-8 bytes that the
           // key was encrypted with; any recoding on the way would make it a wrong password.
           c.LoadKeyFromBufferAuto(pki->KeyDER(s.name, "pässword"), "pässword");
         },
         false},
    };
    for (const auto& r : rows) {
      const std::string what = s.name + ": " + r.what;
      TElX509Certificate cert;
      ASSERT_EQ(ErrorOf([&] { r.load(cert); }), "(no error)") << what;
      // This matters most in the row where the root stands first in the PEM text: the certificate
      // has to be picked by its match with the key, not by position.
      EXPECT_EQ(cert.DER(), der) << what;
      EXPECT_EQ(cert.KeyAlgorithm(), s.algorithm) << what;
      EXPECT_EQ(cert.KeySize(), s.bits) << what;
      ExpectSigns(cert, s.name, what);
      const auto& ca = cert.CACertificates();
      // Exactly one CA certificate is expected where the root came along, which also shows that
      // the signer's own certificate is not listed among them. ASSERT guards the access to index 0
      // below.
      ASSERT_EQ(ca.Count(), r.chain ? 1 : 0) << what;
      if (r.chain) {
        EXPECT_EQ(ca.Certificates(0)->DER(), rootDER) << what;
      }
    }
  }
}

TEST_F(SigningCertificates, CertificateWithoutKeyLoadsAlone) {
  TElX509Certificate cert;
  cert.LoadFromBufferAuto(pki->CertDER("rsa"), "");
  EXPECT_FALSE(cert.HasPrivateKey());
  // The object is reused on purpose: each load replaces what the previous one left, from RSA to
  // EC, and must not bring up a key that was never supplied.
  cert.LoadFromBufferAuto(signers[1].pem, "");
  EXPECT_FALSE(cert.HasPrivateKey());
  // A PKCS#12 made without keys: its first certificate is the certificate.
  cert.LoadFromBufferAuto(pki->MakePKCS12("ec", "a", "secret", false, {"-nokeys"}), "secret");
  EXPECT_FALSE(cert.HasPrivateKey());
  EXPECT_EQ(cert.DER(), pki->CertDER("ec"));
  // 32 bytes is the right size for SHA-256, so the missing key is the only thing left to complain
  // about.
  EXPECT_EQ(ErrorOf([&] { cert.SignDigest(algorithm::SHA256, std::string(32, 'x')); }),
            "Certificate has no private key");
}

TEST_F(SigningCertificates, SignsDigestsOfEachHash) {
  const struct {
    int32_t algorithm;
    const char* name;
  } hashes[] = {{algorithm::SHA1, "sha1"},
                {algorithm::SHA256, "sha256"},
                {algorithm::SHA384, "sha384"},
                {algorithm::SHA512, "sha512"}};
  for (const auto& s : signers) {
    TElX509Certificate cert;
    cert.LoadFromBufferAuto(pki->MakePKCS12(s.name, "a", "pw", false), "pw");
    for (const auto& h : hashes) {
      const std::string digest = Digest(h.algorithm, "content");
      const std::string signature = cert.SignDigest(h.algorithm, digest);
      if (s.algorithm == TKeyAlgorithm::RSA) {
        // An RSA signature is as long as the modulus: 2048 / 8 = 256 bytes. ECDSA values are DER
        // pairs whose length varies, so no size is checked for them.
        EXPECT_EQ(signature.size(), 256u);
      }
      EXPECT_TRUE(pki->VerifiesDigest(s.name, h.name, digest, signature)) << s.name << " " << h.name;
      EXPECT_FALSE(pki->VerifiesDigest(s.name, h.name, Digest(h.algorithm, "other"), signature))
          << s.name << " " << h.name << ": another digest";
    }
    // 20 bytes is a SHA-1 digest passed off as SHA-256, which needs 32. Signing it would produce a
    // value that no verifier accepts.
    EXPECT_EQ(ErrorOf([&] { cert.SignDigest(algorithm::SHA256, std::string(20, 'x')); }),
              "Digest size does not match the hash algorithm");
    // 16 bytes is the correct size for MD2, so the message can only be about the algorithm.
    EXPECT_EQ(ErrorOf([&] { cert.SignDigest(algorithm::MD2, std::string(16, 'x')); }),
              "Hash algorithm " + std::to_string(algorithm::MD2) + " is not supported");
  }
}

TEST_F(SigningCertificates, ChecksAndRecoversSignaturesOpenSSLMade) {
  const struct {
    int32_t algorithm;
    const char* name;
    const char* digestInfoPrefix;  // DER DigestInfo before the digest
  } hashes[] = {{algorithm::SHA1, "sha1", "3021300906052b0e03021a05000414"},
                {algorithm::SHA256, "sha256", "3031300d060960864801650304020105000420"},
                {algorithm::SHA512, "sha512", "3051300d060960864801650304020305000440"}};
  for (const auto& s : signers) {
    TElX509Certificate cert;  // the public part only
    cert.LoadFromBuffer(s.pem);
    for (const auto& h : hashes) {
      SCOPED_TRACE(s.name + std::string(" ") + h.name);
      const std::string digest = Digest(h.algorithm, "content");
      const std::string digestFile = Write("digest.bin", digest);
      // pkeyutl signs its input as a finished digest and does not hash it again, which is why the
      // file holds the digest and the digest option only names the hash.
      const auto signedByOpenSSL =
          testing::RunProgram({"openssl", "pkeyutl", "-sign", "-inkey", pki->Path(s.name + ".key"), "-in", digestFile,
                               "-pkeyopt", std::string("digest:") + h.name});
      ASSERT_EQ(signedByOpenSSL.exitCode, 0) << signedByOpenSSL.Describe();
      const std::string signature = signedByOpenSSL.out;
      std::string flipped = signature;
      // Flips one bit in the middle and keeps the length. For RSA this changes the number; for
      // ECDSA it may hit a value or the DER structure between r and s, and verification must
      // return false either way.
      flipped[flipped.size() / 2] ^= 0x01;

      EXPECT_TRUE(cert.VerifyDigest(h.algorithm, digest, signature));
      EXPECT_FALSE(cert.VerifyDigest(h.algorithm, Digest(h.algorithm, "other"), signature));
      EXPECT_FALSE(cert.VerifyDigest(h.algorithm, digest, flipped));
      // From here on the inputs are malformed, not merely wrong: a short signature, an empty one,
      // a short digest and hashes that are not supported. VerifyDigest has to answer false to
      // each, where SignDigest would throw.
      EXPECT_FALSE(cert.VerifyDigest(h.algorithm, digest, signature.substr(1)));
      EXPECT_FALSE(cert.VerifyDigest(h.algorithm, digest, ""));
      EXPECT_FALSE(cert.VerifyDigest(h.algorithm, digest.substr(1), signature));
      EXPECT_FALSE(cert.VerifyDigest(algorithm::MD2, std::string(16, 'x'), signature));
      EXPECT_FALSE(cert.VerifyDigest(algorithm::None, digest, signature));

      if (s.algorithm == TKeyAlgorithm::RSA) {
        const std::string recovered = cert.RSAPublicRecover(signature);
        // What comes out is the complete DigestInfo, the prefix for the hash followed by the
        // digest, so a caller can learn the hash from the signature itself.
        EXPECT_EQ(testing::ToHex(recovered), h.digestInfoPrefix + testing::ToHex(digest));
        const auto byOpenSSL = testing::RunProgram({"openssl", "pkeyutl", "-verifyrecover", "-certin", "-inkey",
                                                    pki->Path(s.name + ".pem"), "-in", Write("sig.bin", signature)});
        EXPECT_EQ(recovered, byOpenSSL.out);
        EXPECT_EQ(cert.RSAPublicRecover(flipped), "") << "padding no longer checks out";
      } else {
        EXPECT_EQ(cert.RSAPublicRecover(signature), "");
      }
    }
    EXPECT_EQ(cert.RSAPublicRecover(""), "");
    // 600 bytes is more than the 256 of the modulus, so the operation must refuse the input by
    // size and not write past a buffer made for the key.
    EXPECT_EQ(cert.RSAPublicRecover(std::string(600, '\xFF')), "");
  }
  const TElX509Certificate empty;
  // Unlike the descriptive getters, these two do not throw on an empty certificate; they report
  // failure through their normal result.
  EXPECT_FALSE(empty.VerifyDigest(algorithm::SHA256, std::string(32, 'x'), "sig"));
  EXPECT_EQ(empty.RSAPublicRecover("sig"), "");
}

TEST_F(SigningCertificates, SignsPSSThatOpenSSLVerifies) {
  TElX509Certificate rsa;
  rsa.LoadFromBufferAuto(signers[0].pem + pki->KeyPEM("rsa", ""), "");
  for (const auto& [hash, name] : {std::pair{algorithm::SHA256, "sha256"}, std::pair{algorithm::SHA512, "sha512"}}) {
    SCOPED_TRACE(name);
    const std::string digest = Digest(hash, "content");
    // PSS signatures are salted, so there is no fixed value to compare with. openssl checks it
    // with the parameters spelled out, among them a salt as long as the digest, 32 bytes for
    // SHA-256 and 64 for SHA-512.
    const std::string signature = rsa.SignDigest(hash, digest, true);
    const auto run = testing::RunProgram(
        {"openssl", "pkeyutl", "-verify", "-certin", "-inkey", pki->Path("rsa.pem"), "-in", Write("d.bin", digest),
         "-sigfile", Write("s.bin", signature), "-pkeyopt", std::string("digest:") + name, "-pkeyopt",
         "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:digest", "-pkeyopt", std::string("rsa_mgf1_md:") + name});
    EXPECT_EQ(run.exitCode, 0) << run.Describe();
    // The pss argument is left at false. Accepting the signature here would mean that the padding
    // scheme is not really checked.
    EXPECT_FALSE(rsa.VerifyDigest(hash, digest, signature)) << "not a PKCS#1 v1.5 signature";
    EXPECT_FALSE(pki->VerifiesDigest("rsa", name, digest, signature));
  }
}

TEST_F(SigningCertificates, SubjectAttributesAndKeyIdentifier) {
  TElX509Certificate rsa;
  rsa.LoadFromBuffer(signers[0].pem);
  EXPECT_EQ(rsa.SubjectAttributes(), (std::vector<std::pair<std::string, std::string>>{
                                         {"2.5.4.6", "DE"}, {"2.5.4.10", "Tëst Örg"}, {"2.5.4.3", "RSA Signer"}}));
  const auto printed =
      testing::RunProgram({"openssl", "x509", "-in", pki->Path("rsa.pem"), "-noout", "-ext", "subjectKeyIdentifier"});
  ASSERT_EQ(printed.exitCode, 0) << printed.Describe();
  const std::string keyId = rsa.SubjectKeyIdentifier();
  EXPECT_EQ(keyId.size(), 20u);
  std::string expected;  // "AB:CD:..." on the line after the extension's name
  // Starts after the first line, since the heading contains letters such as c and e that would
  // pass as hex digits. Lower case is used to match what ToHex returns. The cast is needed because
  // isxdigit is undefined for negative char values.
  for (const char c : printed.out.substr(printed.out.find('\n') + 1))
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
  EXPECT_EQ(testing::ToHex(keyId), expected);

  // Attributes of other string types, in their encoded order (not sorted), and no key
  // identifier.
  const auto made =
      testing::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                           "-keyout", pki->Path("plain.key"), "-out", pki->Path("plain.pem"), "-subj",
                           "/O=Zeta/emailAddress=signer@example.org/CN=Ünï Çödé/serialNumber=42", "-utf8", "-days", "2",
                           "-addext", "subjectKeyIdentifier=none"});
  ASSERT_EQ(made.exitCode, 0) << made.Describe();
  TElX509Certificate plain;
  plain.LoadFromFileAuto(pki->Path("plain.pem"), "");
  // The four attributes are neither sorted nor reversed, and they use different string types in
  // the certificate; the results are expected as UTF-8 throughout.
  EXPECT_EQ(plain.SubjectAttributes(),
            (std::vector<std::pair<std::string, std::string>>{{"2.5.4.10", "Zeta"},
                                                              {"1.2.840.113549.1.9.1", "signer@example.org"},
                                                              {"2.5.4.3", "Ünï Çödé"},
                                                              {"2.5.4.5", "42"}}));
  EXPECT_EQ(plain.SubjectKeyIdentifier(), "");
  const TElX509Certificate empty;
  EXPECT_EQ(ErrorOf([&] { empty.SubjectAttributes(); }), "Certificate is empty");
}

// ---- chains

TEST_F(X509Layer, ChainVerifiesOnlyUpToTheGivenAnchors) {
  // The authorities are valid from 2019 to 2040, so in the cases below only the signer's own dates
  // can decide a time check. The signers are made after their issuers, since each needs its
  // issuer's key.
  TTestPKI::TIssue longLived, current, expired;
  longLived.notBefore = "20190101000000Z";
  longLived.notAfter = "20400101000000Z";
  current.key = expired.key = "ec";
  expired.notBefore = "20200101000000Z";
  expired.notAfter = "20210101000000Z";
  pki->MakeAuthority("ca", "", "/CN=Chain Root", longLived);
  pki->MakeAuthority("inter", "ca", "/CN=Chain Intermediate", longLived);
  pki->MakeDocumentSigner("leaf", "inter", "/CN=Current Signer", current);
  pki->MakeDocumentSigner("old", "inter", "/CN=Old Signer", expired);
  const std::string ca = pki->CertDER("ca"), inter = pki->CertDER("inter"), other = pki->CertDER("b");
  TElX509Certificate leaf, old;
  leaf.LoadFromBuffer(pki->CertDER("leaf"));
  old.LoadFromBuffer(pki->CertDER("old"));
  // 18414 days * 86400 = 1590969600. The moment lies inside the old signer's year, 2020 to 2021,
  // and inside the authorities' validity, but before the current signer was issued.
  constexpr int64_t k2020 = 1590969600;  // 2020-06-01

  // The error texts are OpenSSL's own and are compared in full. The two cases with the root
  // missing from the anchors differ on purpose: a root among the untrusted certificates completes
  // the path but gives it no trust.
  const struct {
    const char* what;
    const TElX509Certificate* cert;
    std::vector<std::string> untrusted, anchors;
    int64_t at;
    const char* error;  // empty when the chain verifies
  } cases[] = {
      {"through the intermediate", &leaf, {inter}, {ca}, 0, ""},
      {"intermediate as the anchor", &leaf, {}, {inter}, 0, ""},
      {"the certificate itself as the anchor", &leaf, {}, {leaf.DER()}, 0, ""},
      {"intermediate missing", &leaf, {}, {ca}, 0, "unable to get local issuer certificate"},
      {"root offered only as untrusted", &leaf, {inter, ca}, {}, 0, "self-signed certificate in certificate chain"},
      {"another root as the anchor", &leaf, {inter}, {other}, 0, "unable to get local issuer certificate"},
      {"expired now", &old, {inter}, {ca}, 0, "certificate has expired"},
      {"expired, at a time it was valid", &old, {inter}, {ca}, k2020, ""},
      {"not yet valid at that time", &leaf, {inter}, {ca}, k2020, "certificate is not yet valid"},
      {"junk among both lists is skipped", &leaf, {"junk", inter}, {"", ca}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts with leftover text, so that a successful check has to clear the string and not just
    // leave it untouched.
    std::string error = "left over";
    // An empty error text stands for success: its first character is the terminating NUL, so
    // !*c.error is true.
    EXPECT_EQ(VerifyCertificateChain(*c.cert, c.untrusted, c.anchors, c.at, error), !*c.error);
    EXPECT_EQ(error, c.error);

    // openssl's own verdict on the same lists (bar the junk).
    const auto pemOf = [&](const std::vector<std::string>& ders) {
      std::string pem;
      for (const auto& d : ders) {
        // Leaves out the entries that are not certificates, such as the empty string and "junk",
        // as a DER certificate starts with the SEQUENCE tag 0x30. openssl would fail on them,
        // while our function skips them.
        if (d.empty() || d[0] != 0x30) continue;
        TempFile der(".der", d);
        pem += testing::RunProgram({"openssl", "x509", "-inform", "DER", "-in", der.Path()}).out;
      }
      return pem;
    };
    TempFile target(".der", c.cert->DER()), untrusted(".pem", pemOf(c.untrusted)), anchors(".pem", pemOf(c.anchors));
    // By default openssl wants the chain to end in a self-signed root. -partial_chain lets it stop
    // at any given anchor, which is needed for the cases that anchor at the intermediate or at the
    // signer itself.
    std::vector<std::string> argv = {"openssl", "verify", "-partial_chain", "-CAfile", anchors.Path()};
    if (!c.untrusted.empty()) argv.insert(argv.end(), {"-untrusted", untrusted.Path()});
    // A time of 0 means now for our function, while openssl would take it as 1970, so the option
    // is left out in that case.
    if (c.at) argv.insert(argv.end(), {"-attime", std::to_string(c.at)});
    TempFile targetPEM(".pem", pemOf({c.cert->DER()}));
    argv.push_back(targetPEM.Path());
    EXPECT_EQ(testing::RunProgram(argv).exitCode == 0, !*c.error);
  }
  const TElX509Certificate empty;
  std::string error;
  // An empty certificate is reported through the return value and error, not as an exception,
  // unlike the members of the class.
  EXPECT_FALSE(VerifyCertificateChain(empty, {}, {ca}, 0, error));
  EXPECT_EQ(error, "Certificate is empty");
}

TEST_F(SigningCertificates, WrongPasswordsAndGarbageGiveFixedErrors) {
  const std::string p12 = pki->MakePKCS12("rsa", "a", "right one", false);
  const std::string legacy = pki->MakePKCS12("ec", "a", "right one", true);
  const std::string noMac = pki->MakePKCS12("ec", "a", "right one", false, {"-nomac"});
  const std::string encryptedPEM = signers[0].pem + pki->KeyPEM("rsa", "right one");
  const std::string traditionalPEM = signers[0].pem + pki->KeyPEM("rsa", "right one", true);
  const std::string encryptedDER = pki->KeyDER("ec", "right one");
  const std::string plainKey = pki->KeyPEM("ec", "");
  const std::string rsaDER = pki->CertDER("rsa");
  const std::string ecDER = pki->CertDER("ec");
  const auto certThen = [](const std::string& certificate, const std::string& key, const std::string& password) {
    // Captures by value, which copies the strings themselves. Some rows pass temporaries, such as
    // a shortened key, and references to them would dangle by the time the loop calls the
    // function.
    return [=](TElX509Certificate& c) {
      c.LoadFromBufferAuto(certificate, "");
      c.LoadKeyFromBufferAuto(key, password);
    };
  };
  const auto bundle = [](const std::string& data, const std::string& password) {
    return [=](TElX509Certificate& c) { c.LoadFromBufferAuto(data, password); };
  };
  const struct {
    const char* what;
    std::function<void(TElX509Certificate&)> load;
    const char* error;
  } rows[] = {
      {"PKCS#12, wrong password", bundle(p12, "wrong one"), "Invalid password"},
      {"PKCS#12, empty password", bundle(p12, ""), "Invalid password"},
      {"PKCS#12, password with a longer tail", bundle(p12, "right one!"), "Invalid password"},
      {"old PKCS#12, wrong password", bundle(legacy, "Right one"), "Invalid password"},
      {"PKCS#12 without MAC, its password", bundle(noMac, "right one"),
       "PKCS#12 data without integrity check is not supported"},
      {"PKCS#12 without MAC, wrong password", bundle(noMac, "wrong one"),
       "PKCS#12 data without integrity check is not supported"},
      {"PEM with encrypted key, wrong password", bundle(encryptedPEM, "wrong one"), "Invalid password"},
      {"PEM with encrypted key, empty password", bundle(encryptedPEM, ""), "Invalid password"},
      {"PEM with encrypted key in its own form, wrong password", bundle(traditionalPEM, "wrong one"),
       "Invalid password"},
      {"encrypted DER key, wrong password", certThen(ecDER, encryptedDER, "wrong one"), "Invalid password"},
      {"nothing", bundle("", "x"), "Invalid certificate data"},
      {"text", bundle("no certificate here", "x"), "Invalid certificate data"},
      {"PEM key without certificate", bundle(plainKey, "x"), "Invalid certificate data"},
      {"truncated PKCS#12", bundle(p12.substr(0, p12.size() / 2), "right one"), "Invalid certificate data"},
      {"PEM certificate with another's key", bundle(signers[0].pem + plainKey, ""),
       "Private key does not match the certificate"},
      {"DER certificate with another's key", certThen(rsaDER, plainKey, ""),
       "Private key does not match the certificate"},
      {"key that is text", certThen(ecDER, "no key here", ""), "Invalid private key data"},
      {"truncated DER key", certThen(ecDER, pki->KeyDER("ec", "").substr(0, 40), ""), "Invalid private key data"},
      {"a certificate for a key", certThen(ecDER, ecDER, ""), "Invalid private key data"},
  };
  for (const auto& r : rows) {
    TElX509Certificate cert;
    // Something is loaded beforehand so that a failing load works on an object with content. Only
    // the absence of a key is checked afterwards, because in the two-step rows the certificate
    // load succeeds and replaces root b.
    cert.LoadFromBuffer(rootB);
    const std::string error = ErrorOf([&] { r.load(cert); });
    EXPECT_EQ(error, r.error) << r.what;
    // The passwords used for encryption and most wrong guesses end in "one" or contain it, and
    // none of the expected messages does, so this search would catch a password quoted in an
    // error.
    EXPECT_EQ(error.find("one"), std::string::npos) << r.what << ": no password in the message";
    EXPECT_FALSE(cert.HasPrivateKey()) << r.what;
  }
  TElX509Certificate empty;
  EXPECT_EQ(ErrorOf([&] { empty.LoadKeyFromBufferAuto(plainKey, ""); }), "Certificate is empty");
  // rfind with position 0 looks only at the start, so this tests a prefix. The rest of the message
  // may vary and is not compared.
  EXPECT_EQ(ErrorOf([&] { empty.LoadFromFileAuto(pki->Path("missing.p12"), ""); }).rfind("Cannot read file", 0), 0u);
}

TEST_F(SigningCertificates, CopiesSignWithTheSameKey) {
  TElX509Certificate cert;
  cert.LoadFromBufferAuto(pki->MakePKCS12("ec", "a", "pw", true), "pw");
  auto copy = cert.Clone();
  EXPECT_EQ(copy->CACertificates().Count(), 1);
  // The source lets go of its key here, and the copy must still be able to sign: the key is shared
  // by ownership and lives as long as any holder.
  cert.LoadFromBuffer(rootB);
  EXPECT_FALSE(cert.HasPrivateKey()) << "loading a bare certificate drops the key";
  ExpectSigns(*copy, "ec", "a copy outliving its source");

  TElMemoryCertStorage storage;
  // The storage clones what it is given, so this is a copy of a copy, and the key has to survive
  // both steps.
  storage.Add(*copy);
  ExpectSigns(*storage.Certificates(0), "ec", "a stored copy");
}

// A key held elsewhere gets SignDigest's arguments once they are checked, and its copies
// share it; loading a key of our own replaces it.
TEST_F(SigningCertificates, ExternalKeySignsForTheCertificate) {
  struct TCall {
    int32_t hash;
    // Stored as an owned string, because the string_view passed to the callback may not outlive
    // the call.
    std::string digest;
    bool pss;
  };
  // Shared, because the callback is copied into both certificates and into clones. Their calls are
  // all recorded in this one list, which makes the counts below meaningful.
  auto calls = std::make_shared<std::vector<TCall>>();
  auto external = [calls](int32_t hash, std::string_view digest, bool pss) {
    calls->push_back({hash, std::string(digest), pss});
    return std::string("signature");
  };
  TElX509Certificate rsa, ec;
  rsa.LoadFromBuffer(signers[0].pem);
  ec.LoadFromBuffer(signers[1].pem);
  EXPECT_FALSE(rsa.HasPrivateKey());
  rsa.SetExternalKey(external);
  ec.SetExternalKey(external);
  EXPECT_TRUE(rsa.HasPrivateKey());
  EXPECT_TRUE(rsa.HasExternalKey());

  const std::string digest = Digest(algorithm::SHA384, "held elsewhere");
  // The text is no real signature, so getting it back unchanged shows that the holder's result is
  // passed on without being checked or re-encoded.
  EXPECT_EQ(rsa.SignDigest(algorithm::SHA384, digest, true), "signature");
  EXPECT_EQ(ec.Clone()->SignDigest(algorithm::SHA384, digest, true), "signature");
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0].hash, algorithm::SHA384);
  EXPECT_EQ((*calls)[0].digest, digest);
  EXPECT_TRUE((*calls)[0].pss);
  EXPECT_FALSE((*calls)[1].pss) << "ECDSA knows no PSS";

  // Refused before the holder is asked.
  EXPECT_EQ(ErrorOf([&] { rsa.SignDigest(algorithm::SHA256, "short"); }),
            "Digest size does not match the hash algorithm");
  EXPECT_EQ(ErrorOf([&] { rsa.SignDigest(algorithm::MD2, std::string(16, 'x')); }).rfind("Hash algorithm", 0), 0u);
  // Still two calls: the size and algorithm checks ran before the callback, so the holder of a key
  // need not repeat them.
  EXPECT_EQ(calls->size(), 2u);
  // An external key only signs.
  EXPECT_FALSE(rsa.RSAPrivateDecrypt(std::string(256, 'x')).has_value());

  rsa.LoadKeyFromBufferAuto(pki->KeyPEM("rsa", ""), "");
  EXPECT_FALSE(rsa.HasExternalKey());
  ExpectSigns(rsa, "rsa", "a key of its own after an external one");
  // The count has not moved, so the signature just verified came from the newly loaded key and not
  // from the callback.
  EXPECT_EQ(calls->size(), 2u);
}

}  // namespace
}  // namespace tessolde
