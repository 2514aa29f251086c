// The public-key signature handler: the class answers, the /Contents estimate, the
// /SubFilter and /Cert entries, values that openssl verifies for each format, the
// revocation archive, time stamps, and reading a value back and checking it against the
// digest of the signed bytes.

#include "signing/publickey_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/object.h"
#include "platform/crypto.h"
#include "platform/tsp_client.h"
#include "platform/x509.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using ::tessolde::testing::ErrorOf;
using ::tessolde::testing::RunProgram;
using ::tessolde::testing::TempFile;
using ::tessolde::testing::TError;
using ::tessolde::testing::TTestPKI;

// An expected error names its code, its text and the class that raises it, so a change to any of
// the three has to be made here as well.
const TError kNoSigningCertificate{SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, "No signing certificate found",
                                   "EElPDFPublicKeySecurityHandlerError"};
const TError kUnsupportedDigest{SB_PDF_ERROR_UNSUPPORTED_DIGEST_ALGORITHM, "Hash algorithm not supported",
                                "EElPDFPublicKeySecurityHandlerError"};
const TError kUnsupportedFeature{SB_PDF_ERROR_UNSUPPORTED_FEATURE, "Unsupported feature",
                                 "EElPDFPublicKeySecurityHandlerError"};

// The hashed input of nearly all tests. TSigning::Digest cuts it after ten characters, so it must
// not become shorter than that: substr throws when its start lies past the end.
const std::string kContent = "the signed byte ranges of a small document\n";

// The handler with its protected helpers reachable.
class TTestHandler : public TElPDFPublicKeySecurityHandler {
 public:
  using TElPDFPublicKeySecurityHandler::DecodeRevocationInfo;
};

// Returns the derived type, through which DecodeRevocationInfo can be called. Initialize runs
// before a test sets any property, so a test's settings come after whatever Initialize does to the
// fields.
std::unique_ptr<TTestHandler> NewHandler() {
  auto handler = std::make_unique<TTestHandler>();
  handler->Initialize();
  return handler;
}

// One PKI for the whole program: an EC root, an EC intermediate under it, an RSA 2048
// signer under the intermediate, an EC signer under the root, a self-signed RSA 1024
// certificate, and two certificates that name each other as issuer.
class PKI {
 public:
  // The static is built on the first call, so openssl makes the keys and certificates once and
  // later tests share them. If the constructor throws, the static counts as not built and the next
  // call tries again.
  static PKI& Get() {
    static PKI pki;
    return pki;
  }
  TTestPKI pki;

  // The certificate of name, with its private key when withKey.
  std::unique_ptr<TElX509Certificate> Cert(const std::string& name, bool withKey) {
    auto cert = std::make_unique<TElX509Certificate>();
    cert->LoadFromBufferAuto(Read(name + ".pem"), "");
    if (withKey) cert->LoadKeyFromBufferAuto(Read(name + ".key"), "");
    return cert;
  }
  std::string Read(const std::string& file) const {
    // A file that cannot be opened reads as an empty string, not as an error here; the loader that
    // gets the string has to reject it.
    std::ifstream in(pki.Path(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string DER(const std::string& name) { return pki.CertDER(name); }

 private:
  PKI() {
    // Issuers come before what they issue: inter is signed with root's key, rsa with inter's and
    // ec with root's. Tests rely on these subjects, on the RSA size of 2048 bits and on who issued
    // whom.
    pki.MakeRoot("root", "Test Root");
    pki.MakeIssued("inter", "root", "Test Intermediate");
    pki.MakeSigner("rsa", "inter", "/C=DE/O=Acme GmbH/CN=Alice Signer/emailAddress=alice@example.com", "rsa", "11");
    pki.MakeSigner("ec", "root", "/O=Only Org/L=Berlin/ST=Brandenburg/OU=Unit", "ec", "12");
    // A 1024-bit key makes signatures of 128 bytes, just past the 127 that a one-byte DER length
    // can express. That gives the estimate test a header size other than the one for 2048 bits.
    Openssl({"req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout", pki.Path("small.key"), "-out",
             pki.Path("small.pem"), "-subj", "/CN=Small", "-days", "30"});
    // loopA is issued by loopB0 (subject B); loopB carries B's key and subject but is issued
    // by loopA: A -> B -> A.
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             pki.Path("loopB.key"), "-out", pki.Path("loopB0.pem"), "-subj", "/CN=Loop B", "-days", "30"});
    Openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             pki.Path("loopA.key"), "-out", pki.Path("loopA.csr"), "-subj", "/CN=Loop A"});
    Openssl({"x509", "-req", "-in", pki.Path("loopA.csr"), "-CA", pki.Path("loopB0.pem"), "-CAkey",
             pki.Path("loopB.key"), "-set_serial", "21", "-days", "30", "-out", pki.Path("loopA.pem")});
    // Reusing loopB.key closes the loop. loopA was signed with this key under the subject Loop B,
    // so a new certificate with the same subject and key still counts as loopA's issuer, although
    // loopB0 was the one named when loopA was made.
    Openssl({"req", "-new", "-key", pki.Path("loopB.key"), "-out", pki.Path("loopB.csr"), "-subj", "/CN=Loop B"});
    Openssl({"x509", "-req", "-in", pki.Path("loopB.csr"), "-CA", pki.Path("loopA.pem"), "-CAkey",
             pki.Path("loopA.key"), "-set_serial", "22", "-days", "30", "-out", pki.Path("loopB.pem")});
  }
  // The program name is put in front here, so callers pass arguments alone. A failing command
  // throws out of the PKI constructor and so out of Get, which stops the test at the cause and not
  // later at a missing file.
  static void Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    const auto r = RunProgram(args, 60);
    if (r.exitCode != 0) throw std::runtime_error("openssl failed: " + r.Describe());
  }
};

// A storage of copies of the named certificates; those in withKey carry their keys.
std::unique_ptr<TElMemoryCertStorage> Storage(const std::vector<std::string>& names,
                                              const std::vector<std::string>& withKey) {
  // The storage keeps the order of names, which matters because the handler takes the first
  // certificate with a private key. A name that stands in withKey but not in names adds nothing.
  auto storage = std::make_unique<TElMemoryCertStorage>();
  for (const auto& name : names)
    storage->Add(PKI::Get().Cert(name, std::find(withKey.begin(), withKey.end(), name) != withKey.end()));
  return storage;
}

// A handler set up to sign with the named signer and chain.
struct TSigning {
  // The handler keeps a plain pointer to the storage and does not own it. Members are destroyed in
  // reverse order, so declaring storage first keeps it alive until the handler is gone. The signer
  // must be among names, or no certificate gets a key.
  std::unique_ptr<TElMemoryCertStorage> storage;
  std::unique_ptr<TTestHandler> handler = NewHandler();
  TSigning(const std::vector<std::string>& names, const std::string& signer) : storage(Storage(names, {signer})) {
    handler->SetCertStorage(storage.get());
  }
  // The digest the handler makes over kContent, as the engine drives it.
  std::string Digest() {
    // Set the signature type, Detached and the hash algorithm before calling this, because
    // BeginHashCalculation picks the digest from them. The content goes in as two blocks, so a
    // handler that kept just the last block would give another digest than Load, which passes it
    // whole.
    handler->InitializeSigning(nullptr);
    handler->BeginHashCalculation();
    handler->HashBlock(kContent.substr(0, 10));
    handler->HashBlock(kContent.substr(10));
    return handler->EndHashCalculation();
  }
};

TEST(PublicKeyHandler, ClassAnswersAndDefaults) {
  const TElPDFSecurityHandlerClass& c = TElPDFPublicKeySecurityHandler::Class();
  EXPECT_EQ(c.GetName(), "ReveV.DozudeZevodazu");
  EXPECT_TRUE(c.IsSignatureHandler());
  EXPECT_TRUE(c.IsEncryptionHandler());
  struct Case {
    const char* subFilter;
    bool signature, encryption;
  };
  // The last four rows fall outside both lists: the match is case-sensitive, s6 follows the
  // supported s3 to s5 but is not one of them, and an empty name matches nothing.
  for (const Case& k : std::vector<Case>{{"adbe.x509.rsa_sha1", true, false},
                                         {"adbe.pkcs7.detached", true, false},
                                         {"adbe.pkcs7.sha1", true, false},
                                         {"adbe.pkcs7.s3", false, true},
                                         {"adbe.pkcs7.s4", false, true},
                                         {"adbe.pkcs7.s5", false, true},
                                         {"ADBE.PKCS7.DETACHED", false, false},
                                         {"adbe.pkcs7.s6", false, false},
                                         {"ETSI.CAdES.detached", false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(c.IsSignatureFormatSupported(k.subFilter), k.signature) << k.subFilter;
    EXPECT_EQ(c.IsEncryptionFormatSupported(k.subFilter), k.encryption) << k.subFilter;
  }

  // This handler comes from the class object and not from NewHandler, so the defaults below are
  // those it has before the test calls anything on it.
  std::unique_ptr<TElPDFSecurityHandler> created = c.Create();
  // The addresses are compared, not the contents: Class and HandlerClass have to give the same
  // object, and the registry lookups at the end of the test must return it too.
  EXPECT_EQ(&created->HandlerClass(), &c);
  EXPECT_TRUE(created->IsPublicKeyHandler());
  EXPECT_EQ(created->GetDescription(), u"Adobe PKCS#7 encryption");
  auto* handler = dynamic_cast<TElPDFPublicKeySecurityHandler*>(created.get());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->SignatureType(), pstX509RSASHA1);
  EXPECT_EQ(handler->HashAlgorithm(), algorithm::SHA1);
  EXPECT_TRUE(handler->Detached());
  EXPECT_FALSE(handler->UsePSS());
  EXPECT_FALSE(handler->IgnoreTimestampFailure());
  EXPECT_EQ(handler->CertStorage(), nullptr);
  EXPECT_EQ(handler->TSPClient(), nullptr);
  EXPECT_EQ(handler->LastValidationResult(), 0);
  EXPECT_EQ(handler->GetSignerCertificate(), nullptr);

  // Registration acts on the whole program and is not undone here, so tests that run later in the
  // same process find the handler registered.
  RegisterPublicKeySecurityHandler();
  RegisterPublicKeySecurityHandler();  // a second call is no error
  EXPECT_EQ(FindSecurityHandlerClassBySubFilter("adbe.pkcs7.detached", false, true), &c);
  EXPECT_EQ(FindSecurityHandlerClass("ReveV.DozudeZevodazu", false, true), &c);
}

TEST(PublicKeyHandler, PKCS1EstimateIsTheOctetStringOfTheKeySize) {
  TSigning big({"rsa", "inter"}, "rsa");
  EXPECT_EQ(big.handler->GetEstimatedSignatureSize(false), 261);  // 257 bytes, 4 header bytes
  // The asynchronous size does not follow the key: it is an OCTET STRING of a fixed 257 bytes. It
  // equals the synchronous estimate here because 2048 / 8 + 1 is also 257.
  EXPECT_EQ(big.handler->GetEstimatedSignatureSize(true), 261);
  TSigning small({"small"}, "small");
  // 1024 / 8 + 1 = 129 needs the long length form with one length byte (04 81 81), so 3 + 129 =
  // 132. For 257 bytes the length takes two bytes (04 82 01 01), so 4 + 257 = 261.
  EXPECT_EQ(small.handler->GetEstimatedSignatureSize(false), 132);  // 129 bytes, 3 header bytes
  // The real values fit.
  EXPECT_LE(static_cast<int64_t>(big.handler->SignHash(big.Digest()).size()), 261);
  // The estimate counts one byte more than the signature has: the real value is 04 81 80 and 128
  // bytes, 131 in all.
  EXPECT_LE(static_cast<int64_t>(small.handler->SignHash(small.Digest()).size()), 132);
}

TEST(PublicKeyHandler, SigningNeedsACertificateWithItsKey) {
  for (auto type : {pstX509RSASHA1, pstPKCS7SHA1}) {
    auto handler = NewHandler();
    handler->SetSignatureType(type);
    // 20 bytes is the length of a SHA-1 digest, the handler's default algorithm, so the missing
    // certificate is what the calls below have to complain about.
    const std::string digest(20, '\x01');
    EXPECT_EQ(ErrorOf([&] { handler->SignHash(digest); }), kNoSigningCertificate);
    EXPECT_EQ(ErrorOf([&] { handler->GetEstimatedSignatureSize(false); }), kNoSigningCertificate);
    // The second state to refuse: certificates are there, but none has a private key. It must give
    // the same error as having no storage, for signing as well as for the estimate, in both
    // signature types.
    auto keyless = Storage({"rsa", "inter"}, {});
    handler->SetCertStorage(keyless.get());
    EXPECT_EQ(ErrorOf([&] { handler->SignHash(digest); }), kNoSigningCertificate);
    EXPECT_EQ(ErrorOf([&] { handler->GetEstimatedSignatureSize(false); }), kNoSigningCertificate);
  }
}

TEST(PublicKeyHandler, MD2AndGOSTAreNotSupported) {
  for (auto type : {pstX509RSASHA1, pstPKCS7SHA1})
    for (int32_t hash : {algorithm::MD2, algorithm::GOST3411}) {
      // The signer has its key, so the certificate check passes and the algorithm is what gets
      // refused.
      TSigning s({"rsa"}, "rsa");
      s.handler->SetSignatureType(type);
      s.handler->SetHashAlgorithm(hash);
      EXPECT_EQ(ErrorOf([&] { s.handler->SignHash(std::string(16, '\x02')); }), kUnsupportedDigest);
      // Hashing has to refuse the algorithm by itself, before there is a digest to sign. Detached
      // keeps its default of true, which matters for PKCS#7: a value that is not detached is
      // hashed with SHA-1 whatever HashAlgorithm says.
      EXPECT_EQ(ErrorOf([&] { s.Digest(); }), kUnsupportedDigest);
    }
}

// ---- /SubFilter and /Cert ----

struct TDictionary {
  // The dictionary is created by file and nothing here deletes it. The file must stay declared
  // above dict, because the initializer of dict calls it.
  TElPDFFile file{nullptr};
  TElPDFDictionary* dict = file.New<TElPDFDictionary>();
  std::string SubFilter() const { return Utf16ToUtf8(GetNameObjectFromDictionary(dict, "SubFilter", u"", false)); }
  // The /Cert strings; one entry for a single string.
  std::vector<std::string> Certs() const {
    // Both forms of the entry end up in one list in written order, so a test can compare a single
    // string and an array in the same way. Without /Cert the list is empty.
    std::vector<std::string> out;
    TElPDFObject* cert = dict->GetItemByName("Cert");
    if (auto* s = PDFCast<TElPDFString>(cert)) out.push_back(s->BinaryValue());
    if (auto* a = PDFCast<TElPDFArray>(cert)) {
      EXPECT_TRUE(a->Render());
      for (int64_t i = 0; i < a->Count(); ++i) out.push_back(PDFCast<TElPDFString>(a->Items(i))->BinaryValue());
    }
    return out;
  }
};

TEST(PublicKeyHandler, SubFilterFollowsTypeAndDetached) {
  struct Case {
    TSBPDFPublicKeySignatureType type;
    bool detached;
    const char* subFilter;
  };
  // Detached chooses between the two PKCS#7 names. The PKCS#1 row keeps Detached at true and still
  // gets its own name, so the type is looked at before the flag.
  for (const Case& c : {Case{pstPKCS7SHA1, true, "adbe.pkcs7.detached"}, Case{pstPKCS7SHA1, false, "adbe.pkcs7.sha1"},
                        Case{pstX509RSASHA1, true, "adbe.x509.rsa_sha1"}}) {
    TSigning s({"rsa"}, "rsa");
    s.handler->SetSignatureType(c.type);
    s.handler->SetDetached(c.detached);
    TDictionary d;
    s.handler->SaveCustomSignatureProps(d.dict);
    EXPECT_EQ(d.SubFilter(), c.subFilter);
    // Only the PKCS#1 format carries its certificates in the dictionary.
    EXPECT_EQ(d.dict->GetItemByName("Cert") != nullptr, c.type == pstX509RSASHA1) << c.subFilter;
  }
}

TEST(PublicKeyHandler, CertEntryOfPKCS1Signatures) {
  PKI& p = PKI::Get();
  struct Case {
    const char* name;
    std::vector<std::string> storage, withKey;
    std::vector<std::string> expected;  // certificate names; empty: no /Cert
  };
  // In the chain case the storage runs root, inter, rsa. The walk starts at rsa because it has the
  // key, finds inter as its issuer, then root, and stops there. In unrelated_left_out no root is
  // stored, so the walk ends at inter for want of an issuer.
  const std::vector<Case> cases = {
      {"single", {"rsa"}, {"rsa"}, {"rsa"}},
      // One certificate is written even without its key.
      {"single_without_key", {"rsa"}, {}, {"rsa"}},
      // Signer first, then issuers as found, whatever the storage's order; the self-issued
      // root ends the walk.
      {"chain", {"root", "inter", "rsa"}, {"rsa"}, {"rsa", "inter", "root"}},
      // Certificates that do not issue the signer are left out.
      {"unrelated_left_out", {"ec", "rsa", "small", "inter"}, {"rsa"}, {"rsa", "inter"}},
      // A self-signed signer is its own issuer: not a loop.
      {"self_issued_signer", {"small", "rsa"}, {"small"}, {"small"}},
      {"several_without_key", {"rsa", "inter"}, {}, {}},
  };
  for (const Case& c : cases) {
    auto storage = Storage(c.storage, c.withKey);
    auto handler = NewHandler();
    // The signature type is left at its default, the PKCS#1 format, which is the one that writes
    // /Cert.
    handler->SetCertStorage(storage.get());
    TDictionary d;
    handler->SaveCustomSignatureProps(d.dict);
    // The expected names are turned into DER and compared as a list, so the order of the
    // certificates is checked along with their contents.
    std::vector<std::string> expected;
    for (const auto& name : c.expected) expected.push_back(p.DER(name));
    EXPECT_EQ(d.Certs(), expected) << c.name;
    EXPECT_EQ(d.SubFilter(), "adbe.x509.rsa_sha1") << c.name;
  }
}

TEST(PublicKeyHandler, CertEntryErrors) {
  auto handler = NewHandler();
  TDictionary d;
  EXPECT_EQ(ErrorOf([&] { handler->SaveCustomSignatureProps(d.dict); }), kNoSigningCertificate);
  TElMemoryCertStorage empty;
  // An empty storage must give the same error as no storage at all.
  handler->SetCertStorage(&empty);
  EXPECT_EQ(ErrorOf([&] { handler->SaveCustomSignatureProps(d.dict); }), kNoSigningCertificate);

  auto loop = Storage({"loopA", "loopB"}, {"loopA"});
  // These two checks make sure the loop is real. If either failed, the walk would end without
  // meeting a certificate twice, and the error expected below would have no cause.
  ASSERT_TRUE(loop->Certificates(0)->IsIssuedBy(*loop->Certificates(1)));
  ASSERT_TRUE(loop->Certificates(1)->IsIssuedBy(*loop->Certificates(0)));
  handler->SetCertStorage(loop.get());
  // The walk starts at loopA, which has the key, goes to its issuer loopB and from there to loopA
  // again. Neither is self-issued, so without the check for a repeated certificate it would not
  // end.
  EXPECT_EQ(ErrorOf([&] { handler->SaveCustomSignatureProps(d.dict); }),
            (TError{SB_PDF_ERROR_INVALID_SIGNING_CERTIFICATE_CHAIN, "Invalid signing certificate chain",
                    "EElPDFPublicKeySecurityHandlerError"}));
}

// A signature dictionary as a document holds it: what SaveCustomSignatureProps wrote and
// /Contents padded with zeros to the reserved size.
struct TSignedDictionary : TDictionary {
  TSignedDictionary(TTestHandler& signer, const std::string& value, size_t reserved = 8192) {
    // The signer writes /SubFilter, and /Cert for PKCS#1, from its current settings, so they must
    // still be those the value was made with.
    signer.SaveCustomSignatureProps(dict);
    std::string padded = value;
    // Taking the larger size means a long value is never cut. A PKCS#1 value of 260 bytes gets
    // 7932 zeros behind it, and the reader has to find the value's end from its own length bytes.
    padded.resize(std::max(reserved, value.size()), '\0');
    AddStringObjectToDictionary(dict, "Contents", padded, seHexadecimal);
  }
};

// A new handler that loaded dict and computed the digest of content.
std::unique_ptr<TTestHandler> Load(TElPDFDictionary* dict, std::string& digest, const std::string& content = kContent) {
  // The reader gets no certificate storage, so what it checks with must come from the dictionary
  // or the value. Loading precedes hashing because the loaded value decides the digest algorithm:
  // a value signed with SHA-384 makes BeginHashCalculation start SHA-384. The returned handler is
  // ready for ValidateHash with digest.
  auto reader = NewHandler();
  reader->LoadCustomSignatureProps(dict, stDocument);
  reader->InitializeVerifying(nullptr);
  reader->BeginHashCalculation();
  reader->HashBlock(content);
  digest = reader->EndHashCalculation();
  return reader;
}

// ---- values that openssl verifies ----

// openssl's verdict on a PKCS#7 value (with the content file when detached): empty when
// it verifies, else openssl's output. out receives the content it verified.
std::string OpensslVerifyCMS(const std::string& cms, const std::string* detachedContent, std::string* out = nullptr) {
  // The value and the content travel as files because openssl runs as a separate program. Success
  // gives an empty string, so a test that compares with "" shows openssl's own message when it
  // fails.
  TempFile sig(".p7s", cms);
  TempFile content(".bin", detachedContent ? *detachedContent : "");
  TempFile output(".out");
  // -noverify: the chain is the validator's business; the signature and the content
  // digest are what the handler answers for.
  std::vector<std::string> argv = {"openssl", "cms", "-verify",  "-noverify", "-binary",    "-inform",
                                   "DER",     "-in", sig.Path(), "-out",      output.Path()};
  // A detached value does not hold the bytes it signs, so openssl must be given them. Without this
  // option it looks for the content inside the value, as the adbe.pkcs7.sha1 test needs.
  if (detachedContent) argv.insert(argv.end(), {"-content", content.Path()});
  const auto r = RunProgram(argv, 60);
  if (out) *out = output.Read();
  return r.exitCode == 0 ? "" : r.Describe() + r.out;
}

// openssl prints the attributes it knows by name and others as dotted numbers. Tests therefore
// search for id-smime-aa-timeStampToken in one place and for 1.2.840.113583.1.1.8 in another.
std::string CMSPrint(const std::string& cms) {
  TempFile sig(".p7s", cms);
  return RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", sig.Path()}, 60).out;
}

TEST(PublicKeyHandler, PKCS1ValueVerifiesWithOpenssl) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  for (auto [hash, name] : std::vector<std::pair<int32_t, std::string>>{
           {algorithm::SHA1, "sha1"}, {algorithm::SHA256, "sha256"}, {algorithm::SHA512, "sha512"}}) {
    TSigning s({"rsa", "inter"}, "rsa");
    s.handler->SetHashAlgorithm(hash);
    const std::string digest = s.Digest();
    // Digest with two arguments is the library's one-shot function, an independent result to hold
    // against the handler's three hashing calls.
    EXPECT_EQ(digest, Digest(hash, kContent)) << name;
    const std::string value = s.handler->SignHash(digest);
    // DER OCTET STRING of the 256-byte signature.
    ASSERT_EQ(value.size(), 260u) << name;
    // The length bytes 82 01 00 say that two bytes follow and that they mean 256, so header and
    // signature make 4 + 256 = 260. The next check cuts these four bytes off, since openssl
    // expects the bare signature.
    EXPECT_EQ(value.substr(0, 4), std::string("\x04\x82\x01\x00", 4)) << name;
    EXPECT_TRUE(PKI::Get().pki.VerifiesDigest("rsa", name, digest, value.substr(4))) << name;
  }
  // Only an RSA key makes this format.
  TSigning ec({"ec"}, "ec");
  // This error belongs to the base class EElPDFSecurityHandlerError, unlike the constants at the
  // top of the file, so it is spelled out here.
  EXPECT_EQ(
      ErrorOf([&] { ec.handler->SignHash(ec.Digest()); }),
      (TError{SB_PDF_ERROR_UNSUPPORTED_SIGNATURE_TYPE, "Unsupported signature type", "EElPDFSecurityHandlerError"}));
}

TEST(PublicKeyHandler, DetachedValueVerifiesWithOpenssl) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  struct Case {
    const char* signer;
    bool pss;
  };
  // PSS is a padding scheme of RSA, so the EC signer has one row and the RSA signer two.
  for (const Case& c : {Case{"rsa", false}, Case{"rsa", true}, Case{"ec", false}}) {
    SCOPED_TRACE(std::string(c.signer) + (c.pss ? " pss" : ""));
    // Four certificates are stored but one has a key. That one signs, wherever it stands, and the
    // others travel along in the value.
    TSigning s({"root", "inter", "rsa", "ec"}, c.signer);
    s.handler->SetSignatureType(pstPKCS7SHA1);
    s.handler->SetHashAlgorithm(algorithm::SHA256);
    s.handler->SetUsePSS(c.pss);
    // The digest is taken after the setters, because the hash algorithm has to be chosen before
    // hashing begins.
    const std::string digest = s.Digest();
    EXPECT_EQ(digest, Digest(algorithm::SHA256, kContent));
    const std::string value = s.handler->SignHash(digest);
    EXPECT_EQ(OpensslVerifyCMS(value, &kContent), "");
    EXPECT_EQ(CMSPrint(value).find("rsassaPss") != std::string::npos, c.pss);
    // The value over another content does not verify.
    const std::string other = kContent + "x";
    EXPECT_NE(OpensslVerifyCMS(value, &other), "");
    // The estimate is a real value's size plus the fixed margins.
    const int64_t estimate = s.handler->GetEstimatedSignatureSize(false);
    EXPECT_GE(estimate, static_cast<int64_t>(value.size()) + 256);
    // The check is a range and not one number: a DER-coded ECDSA signature can differ by a few
    // bytes from one signing to the next, even over the same digest.
    EXPECT_LE(estimate, static_cast<int64_t>(value.size()) + 256 + 32);

    // The reader learns whether PSS was used.
    TSignedDictionary d(*s.handler, value);
    std::string readDigest;
    auto reader = Load(d.dict, readDigest);
    EXPECT_TRUE(reader->ValidateHash(readDigest));
    // ValidateHash is what sets UsePSS on the reader, so this check has to follow it; before that
    // the flag has its default of false.
    EXPECT_EQ(reader->UsePSS(), c.pss);
  }
}

// A detached value whose signed attributes lack messageDigest but whose signature over
// them is good: the content is bound to nothing, so it is no valid signature.
TEST(PublicKeyHandler, ValueWithoutMessageDigestIsInvalid) {
  TSigning s({"rsa"}, "rsa");
  s.handler->SetSignatureType(pstPKCS7SHA1);
  s.handler->SetHashAlgorithm(algorithm::SHA256);
  const std::string digest = s.Digest();
  const std::string value = s.handler->SignHash(digest);

  // The attributes are contentType then messageDigest (DER order). With renameDigest the
  // second type becomes an unknown attribute; either way the set is signed again with the
  // same key.
  const auto resigned = [&](std::string cms, bool renameDigest) {
    // The start of the first signed attribute: a SEQUENCE of 24 bytes (0x18) that opens with the
    // contentType OID. The OID takes 11 bytes with its header, and the SET with the content type
    // the other 13.
    const std::string contentType("\x30\x18\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 13);
    const size_t first = cms.find(contentType);
    EXPECT_NE(first, std::string::npos);
    // The two bytes before the first attribute are the tag A0 of the signed attributes and their
    // length. Reading the length from one byte works below 128 bytes: with a 32-byte digest the
    // two attributes take 26 + 49 = 75.
    EXPECT_EQ(static_cast<uint8_t>(cms[first - 2]), 0xA0);
    const size_t setLength = static_cast<uint8_t>(cms[first - 1]);
    const std::string messageDigestOid("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
    const size_t oid = cms.find(messageDigestOid, first);
    EXPECT_LT(oid, first + setLength);
    // The last of the OID's nine bytes changes from 04 to 3F. The length stays the same, so none
    // of the enclosing DER lengths needs a new value.
    if (renameDigest) cms[oid + 8] = '\x3F';
    std::string signedSet = cms.substr(first - 2, setLength + 2);
    // CMS stores the signed attributes under the tag A0 but signs them as a plain SET, tag 31.
    // Hashing the stored bytes unchanged would give a signature that does not verify.
    signedSet[0] = '\x31';
    const auto key = PKI::Get().Cert("rsa", true);
    const std::string signature = key->SignDigest(algorithm::SHA256, Digest(algorithm::SHA256, signedSet));
    EXPECT_EQ(signature.size(), 256u);
    // Replacing the last 256 bytes works because the signer has a 2048-bit RSA key and no TSP
    // client is set, so no unsigned attributes follow the signature. The new signature is equally
    // long, which keeps the DER lengths right.
    cms.replace(cms.size() - 256, 256, signature);  // the signature value ends the message
    return cms;
  };
  struct Case {
    bool renameDigest;
    bool valid;
    int32_t result;
  };
  // The first row signs the untouched attributes again and must stay valid. It shows that the new
  // signature itself is good, so the failure in the second row comes from the missing
  // messageDigest.
  for (const Case& c :
       {Case{false, true, pkvalidation::Valid}, Case{true, false, pkvalidation::MissingMessageDigest}}) {
    TSignedDictionary d(*s.handler, resigned(value, c.renameDigest));
    std::string readDigest;
    auto reader = Load(d.dict, readDigest);
    EXPECT_EQ(reader->ValidateHash(readDigest), c.valid);
    EXPECT_EQ(reader->LastValidationResult(), c.result);
  }
}

TEST(PublicKeyHandler, SHA1ValueEmbedsTheSHA1DigestWhateverTheSignerHashesWith) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TSigning s({"root", "inter", "rsa"}, "rsa");
  s.handler->SetSignatureType(pstPKCS7SHA1);
  s.handler->SetDetached(false);
  s.handler->SetHashAlgorithm(algorithm::SHA256);
  const std::string digest = s.Digest();
  // HashAlgorithm is SHA-256, yet the byte ranges are hashed with SHA-1, because Detached is false
  // and this format embeds a SHA-1 digest.
  EXPECT_EQ(digest, Digest(algorithm::SHA1, kContent));
  const std::string value = s.handler->SignHash(digest);
  std::string content;
  // No content file is passed, since the signed content sits inside the value. openssl hands it
  // back, and it must be the 20-byte digest itself.
  EXPECT_EQ(OpensslVerifyCMS(value, nullptr, &content), "");
  EXPECT_EQ(content, digest);
  // SHA-256 still appears: it is the algorithm the message signer uses over the embedded digest.
  EXPECT_NE(CMSPrint(value).find("sha256"), std::string::npos);
  EXPECT_GE(s.handler->GetEstimatedSignatureSize(false), static_cast<int64_t>(value.size()));
}

// ---- revocation values ----

TEST(PublicKeyHandler, RevocationArchiveIsSignedOnlyWhenThereIsSomething) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TSigning s({"root", "inter", "rsa"}, "rsa");
  s.handler->SetSignatureType(pstPKCS7SHA1);
  const std::string digest = s.Digest();
  // Measured before any revocation value is added, to have a figure the later estimate can be
  // compared with.
  const int64_t bare = s.handler->GetEstimatedSignatureSize(false);
  EXPECT_EQ(CMSPrint(s.handler->SignHash(digest)).find("1.2.840.113583.1.1.8"), std::string::npos);

  // 0x03E4 is 996, the count of filler bytes, and the 4 header bytes bring the response to 1000.
  // It has the outer form of a DER SEQUENCE but no real OCSP content.
  const std::string response = "\x30\x82\x03\xE4" + std::string(996, 'r');  // 1000 bytes
  TElPDFPublicKeyRevocationInfo& info = s.handler->RevocationInfo();
  info.SetOCSPResponse(info.AddOCSPResponse(), response);
  // The reserve grows by the 1000 bytes of the response and 40 more. The last check of the test
  // confirms that a real value with the archive in it fits.
  EXPECT_EQ(s.handler->GetEstimatedSignatureSize(false), bare + 1040);

  const std::string value = s.handler->SignHash(digest);
  EXPECT_NE(CMSPrint(value).find("1.2.840.113583.1.1.8"), std::string::npos);
  EXPECT_EQ(OpensslVerifyCMS(value, &kContent), "");
  EXPECT_GE(s.handler->GetEstimatedSignatureSize(false), static_cast<int64_t>(value.size()));
}

// ---- time stamps ----

class TFakeTSPClient : public TElCustomTSPClient {
 public:
  std::string Timestamp(int32_t hashAlgorithm, std::string_view digest) override {
    // Each call is recorded before it may fail, so the lists also count requests that ended in an
    // error.
    hashes.push_back(hashAlgorithm);
    digests.emplace_back(digest);
    // The text of this exception has to reach the caller through ErrorInfo, which the time-stamp
    // test looks for.
    if (fail) throw EElException("authority unreachable", 77);
    return token;
  }
  int64_t EstimatedTokenSize() const override { return 5000; }
  bool fail = false;
  // Any DER object does for the handler: it carries the token, it does not read it.
  std::string token = std::string("\x30\x06\x02\x01\x05\x04\x01\x07", 8);
  std::vector<int32_t> hashes;
  std::vector<std::string> digests;
};

TEST(PublicKeyHandler, TimestampFromTheTSPClient) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  TSigning s({"root", "inter", "rsa"}, "rsa");
  s.handler->SetSignatureType(pstPKCS7SHA1);
  s.handler->SetHashAlgorithm(algorithm::SHA384);
  const std::string digest = s.Digest();
  const int64_t bare = s.handler->GetEstimatedSignatureSize(false);
  TFakeTSPClient tsa;
  s.handler->SetTSPClient(&tsa);
  // The reserve is what the client announces, not what it later delivers: the token here has 8
  // bytes, but 5000 are added.
  EXPECT_EQ(s.handler->GetEstimatedSignatureSize(false), bare + 5000);

  const std::string stamped = s.handler->SignHash(digest);
  // Exactly one request, made by SignHash. The estimate above was taken with the client already
  // set, so this also shows that estimating does not contact the authority.
  ASSERT_EQ(tsa.hashes, std::vector<int32_t>{algorithm::SHA384});
  // 48 bytes is the length of a SHA-384 digest: the stamp uses the handler's HashAlgorithm.
  EXPECT_EQ(tsa.digests[0].size(), 48u);
  EXPECT_NE(CMSPrint(stamped).find("id-smime-aa-timeStampToken"), std::string::npos);
  // Still valid, because the token is an unsigned attribute: the signature does not cover it, so
  // it can be added once the signature exists.
  EXPECT_EQ(OpensslVerifyCMS(stamped, &kContent), "");

  // A failing authority fails the signing unless told to be ignored.
  tsa.fail = true;
  // The exception is caught by its own class because ErrorInfo belongs to that class. A different
  // exception type would leave the block and fail the test.
  try {
    s.handler->SignHash(digest);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFPublicKeySecurityHandlerPKCS7Error& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_PKCS7_SIGNING_FAILED);
    EXPECT_NE(e.ErrorInfo().find("authority unreachable"), std::string::npos) << e.ErrorInfo();
  }
  s.handler->SetIgnoreTimestampFailure(true);
  // The authority still fails here. The same call now returns a complete value that merely lacks
  // the token.
  const std::string unstamped = s.handler->SignHash(digest);
  EXPECT_EQ(CMSPrint(unstamped).find("id-smime-aa-timeStampToken"), std::string::npos);
  EXPECT_EQ(OpensslVerifyCMS(unstamped, &kContent), "");
}

TEST(PublicKeyHandler, PKCS7ErrorMessage) {
  struct Case {
    int32_t code;
    std::string info, message;
  };
  // Without a text the colon disappears, but the space before the closing parenthesis stays. A
  // negative code keeps its sign.
  for (const Case& c :
       {Case{7, "boom", "Signing failed (error 7 : boom)"}, Case{-3, "", "Signing failed (error -3 )"}}) {
    const EElPDFPublicKeySecurityHandlerPKCS7Error e(c.code, c.info);
    EXPECT_EQ(e.what(), c.message);
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_PKCS7_SIGNING_FAILED);
    EXPECT_EQ(e.SupplErrorCode(), c.code);
    EXPECT_EQ(e.ErrorInfo(), c.info);
    EXPECT_STREQ(e.ClassName(), "EElPDFPublicKeySecurityHandlerPKCS7Error");
  }
}

// ---- reading and checking ----

TEST(PublicKeyHandler, RoundTripOfEachFormat) {
  struct Case {
    const char* name;
    TSBPDFPublicKeySignatureType type;
    bool detached;
    int32_t hash;
    const char* signer;
    int32_t wrongDigestResult;
  };
  // The last column is what LastValidationResult holds after a wrong digest. It is 0 for the
  // PKCS#1 rows because that code is set by PKCS#7 checks alone; there the answer of ValidateHash
  // is the sole sign of failure.
  const Case cases[] = {
      {"rsa_sha1_sha1", pstX509RSASHA1, true, algorithm::SHA1, "rsa", 0},
      {"rsa_sha1_sha256", pstX509RSASHA1, true, algorithm::SHA256, "rsa", 0},
      {"detached_rsa_sha384", pstPKCS7SHA1, true, algorithm::SHA384, "rsa", pkvalidation::DigestMismatch},
      {"detached_ec_sha256", pstPKCS7SHA1, true, algorithm::SHA256, "ec", pkvalidation::DigestMismatch},
      {"sha1_rsa_sha256", pstPKCS7SHA1, false, algorithm::SHA256, "rsa", pkvalidation::DigestMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSigning s({"root", "inter", c.signer}, c.signer);
    s.handler->SetSignatureType(c.type);
    s.handler->SetDetached(c.detached);
    s.handler->SetHashAlgorithm(c.hash);
    const std::string value = s.handler->SignHash(s.Digest());
    TSignedDictionary d(*s.handler, value);

    std::string digest;
    auto reader = Load(d.dict, digest);
    EXPECT_EQ(reader->SignatureType(), c.type);
    EXPECT_EQ(reader->Detached(), c.detached);
    // The reader was told no algorithm. For PKCS#1 it comes from the DigestInfo inside the
    // signature, for PKCS#7 from the signer's digest algorithm. In the row sha1_rsa_sha256 this is
    // SHA-256, while the digest checked next is SHA-1.
    EXPECT_EQ(reader->HashAlgorithm(), c.hash);
    EXPECT_EQ(digest, Digest(c.detached ? c.hash : algorithm::SHA1, kContent));
    EXPECT_TRUE(reader->ValidateHash(digest));
    EXPECT_EQ(reader->LastValidationResult(), 0);
    ASSERT_NE(reader->GetSignerCertificate(), nullptr);
    EXPECT_EQ(reader->GetSignerCertificate()->DER(), PKI::Get().DER(c.signer));

    std::string tampered = digest;
    // Flipping one bit keeps the length right, so the check has to fail on the value of the
    // digest. It also runs on the same reader, which shows that ValidateHash can be called again
    // after a success.
    tampered[0] ^= 1;
    EXPECT_FALSE(reader->ValidateHash(tampered));
    EXPECT_EQ(reader->LastValidationResult(), c.wrongDigestResult);
    // The digest of other bytes does not verify either.
    std::string otherDigest;
    auto other = Load(d.dict, otherDigest, kContent + " ");
    EXPECT_FALSE(other->ValidateHash(otherDigest));
  }
}

TEST(PublicKeyHandler, ReadingFindsRevocationValuesButNoUncheckedTimestamp) {
  PKI& p = PKI::Get();
  TSigning s({"root", "inter", "rsa"}, "rsa");
  s.handler->SetSignatureType(pstPKCS7SHA1);
  TElPDFPublicKeyRevocationInfo& info = s.handler->RevocationInfo();
  const auto crl = p.pki.MakeCRL("root", "20250101000000Z");
  info.GetCRL(info.AddCRL())->LoadFromBuffer(crl.der);
  // The length 5 is given because the last byte is zero; a plain literal would end before it.
  info.SetOCSPResponse(info.AddOCSPResponse(), std::string("\x30\x03\x0A\x01\x00", 5));
  // The first argument holds the content octets of an OID without tag and length: 0x2A is 40 * 1 +
  // 2, so 2A 03 stands for 1.2.3.
  info.OtherInfo().Add(std::string("\x2A\x03", 2), "other value");
  TFakeTSPClient tsa;
  s.handler->SetTSPClient(&tsa);
  TSignedDictionary d(*s.handler, s.handler->SignHash(s.Digest()));

  std::string digest;
  auto reader = Load(d.dict, digest);
  // ValidateHash is the step that fills RevocationInfo and Timestamps, so the checks below make
  // sense only after it has run, and the assertion stops the test if it fails.
  ASSERT_TRUE(reader->ValidateHash(digest));
  const TElPDFPublicKeyRevocationInfo& found = reader->RevocationInfo();
  ASSERT_EQ(found.GetCRLCount(), 1);
  EXPECT_EQ(found.GetCRL(0)->SaveToBuffer(), crl.der);
  ASSERT_EQ(found.GetOCSPResponseCount(), 1);
  EXPECT_EQ(found.GetOCSPResponse(0), std::string("\x30\x03\x0A\x01\x00", 5));
  ASSERT_EQ(found.OtherInfo().Count(), 1);
  EXPECT_EQ(found.OtherInfo().OIDs(0), std::string("\x2A\x03", 2));
  EXPECT_EQ(found.OtherInfo().Values(0), "other value");
  // The fake authority's token stamps nothing: it is carried but not reported (tokens
  // that check are, see the verifier's tests).
  EXPECT_TRUE(reader->Timestamps().empty());
  // All three stored certificates are carried in the value, not just the signer's.
  EXPECT_EQ(reader->Certificates().Count(), 3);
}

TEST(PublicKeyHandler, DecodeRevocationInfoSkipsWhatItCannotUse) {
  PKI& p = PKI::Get();
  const std::string crl = p.pki.MakeCRL("root", "20250101000000Z").der;
  // Well-formed DER, a SEQUENCE with the INTEGER 1, but no CRL. It stands before the good CRL in
  // the archive, so skipping it must neither end the list nor leave an empty entry.
  const std::string badCRL("\x30\x03\x02\x01\x01", 5);
  const std::string ocsp("\x30\x00", 2);
  // A SEQUENCE of 7 bytes: 4 for the OID 1.2.3 with its header and 3 for an OCTET STRING that
  // holds the letter v.
  const std::string otherPair = std::string("\x30\x07\x06\x02\x2A\x03\x04\x01", 8) + "v";
  const std::string notAPair("\x30\x03\x02\x01\x01", 5);
  // Builds one DER element from a tag and its content. Two length bytes reach to 65535, so longer
  // content would get a wrong length.
  const auto tlv = [](char tag, const std::string& content) {
    // Short and two-byte long lengths are enough here.
    std::string len = content.size() < 128 ? std::string(1, static_cast<char>(content.size()))
                                           : std::string("\x82", 1) + static_cast<char>(content.size() >> 8) +
                                                 static_cast<char>(content.size() & 0xFF);
    return std::string(1, tag) + len + content;
  };
  // The parts are [0] with a bad and a good CRL, [1] with one OCSP response, [2] with a pair and
  // something else, an unknown [3], and a second [1] of the wrong shape. One usable entry of each
  // kind remains, hence the three counts of 1 below.
  const std::string archive =
      tlv('\x30', tlv('\xA0', tlv('\x30', badCRL + crl)) + tlv('\xA1', tlv('\x30', ocsp)) +
                      tlv('\xA2', tlv('\x30', otherPair + notAPair)) + tlv('\xA3', tlv('\x30', ocsp)) +
                      tlv('\xA1', ocsp + ocsp));  // [1] with two children: another shape
  auto handler = NewHandler();
  handler->DecodeRevocationInfo(archive);
  const TElPDFPublicKeyRevocationInfo& info = handler->RevocationInfo();
  ASSERT_EQ(info.GetCRLCount(), 1);
  EXPECT_EQ(info.GetCRL(0)->SaveToBuffer(), crl);
  ASSERT_EQ(info.GetOCSPResponseCount(), 1);
  EXPECT_EQ(info.GetOCSPResponse(0), ocsp);
  ASSERT_EQ(info.OtherInfo().Count(), 1);
  EXPECT_EQ(info.OtherInfo().Values(0), "v");

  // Three ways to be no archive: nothing at all, a SET where a SEQUENCE belongs, and a SEQUENCE
  // that announces 5 bytes but has 1. Each must leave the handler empty without an error.
  for (const std::string& junk : {std::string(), std::string("\x31\x00", 2), std::string("\x30\x05\x01", 3)}) {
    auto h = NewHandler();
    h->DecodeRevocationInfo(junk);
    EXPECT_TRUE(h->RevocationInfo().IsEmpty());
  }
}

// The hash algorithm of a PKCS#1 value is read from the DigestInfo its signature
// carries; only the usual short DER form with NULL parameters is accepted, and hashing
// falls back to SHA-1 otherwise.
TEST(PublicKeyHandler, PKCS1HashAlgorithmFromTheDigestInfo) {
  TESSOLDE_REQUIRE_PROGRAM("openssl");
  PKI& p = PKI::Get();
  const std::string sha256Oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
  const std::string md5Oid("\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x05", 10);
  const std::string null("\x05\x00", 2);
  const std::string d256 = Digest(algorithm::SHA256, kContent);
  const std::string d5 = Digest(algorithm::MD5, kContent);
  // Writes a single length byte, which is right for content under 128 bytes. The longest here is a
  // whole SHA-256 DigestInfo: 15 bytes of algorithm and 34 of digest make 49.
  const auto seq = [](const std::string& content) {
    return "\x30" + std::string(1, static_cast<char>(content.size())) + content;
  };
  const auto octets = [](const std::string& content) {
    return "\x04" + std::string(1, static_cast<char>(content.size())) + content;
  };
  struct Case {
    const char* name;
    std::string digestInfo;
    int32_t hash;  // as read
    bool valid;    // the check over the digest the handler then makes
  };
  // In long_form_length the bytes 81 31 encode the same 49 as a plain 31 would. The content is
  // unchanged, but the form is not the short one, so no algorithm is read. The digest made then is
  // SHA-1 and cannot match the SHA-256 one inside, so the check fails.
  const std::vector<Case> cases = {
      {"sha256", seq(seq(sha256Oid + null) + octets(d256)), algorithm::SHA256, true},
      {"md5", seq(seq(md5Oid + null) + octets(d5)), algorithm::MD5, true},
      {"no_null_parameters", seq(seq(sha256Oid) + octets(d256)), algorithm::None, false},
      {"long_form_length", "\x30\x81\x31" + seq(sha256Oid + null) + octets(d256), algorithm::None, false},
      {"not_a_digest_info", std::string(40, 'x'), algorithm::None, false},
  };
  for (const Case& c : cases) {
    TempFile in(".bin", c.digestInfo);
    TempFile out(".sig");
    // Raw RSA with PKCS#1 type 1 padding over exactly these bytes.
    const auto run = RunProgram(
        {"openssl", "pkeyutl", "-sign", "-inkey", p.pki.Path("rsa.key"), "-in", in.Path(), "-out", out.Path()}, 60);
    ASSERT_EQ(run.exitCode, 0) << run.Describe();
    TDictionary d;
    // The dictionary is put together by hand, because SignHash would write a regular DigestInfo
    // each time. The 4-byte header announces the 256 signature bytes, and the 100 zeros play the
    // padding of the reserved space.
    AddStringObjectToDictionary(
        d.dict, "Contents", std::string("\x04\x82\x01\x00", 4) + out.Read() + std::string(100, '\0'), seHexadecimal);
    AddNameObjectToDictionary(d.dict, "SubFilter", u"adbe.x509.rsa_sha1");
    // Reading the algorithm already needs this certificate: the DigestInfo is recovered from the
    // signature with its public key.
    AddStringObjectToDictionary(d.dict, "Cert", p.DER("rsa"), seHexadecimal);
    std::string digest;
    auto reader = Load(d.dict, digest);
    // Load has already started the hashing, and that step replaces an unknown algorithm with
    // SHA-1. This is why None never shows here, while the next test, which looks straight after
    // loading, does see it.
    EXPECT_EQ(reader->HashAlgorithm(), c.hash == algorithm::None ? algorithm::SHA1 : c.hash) << c.name;
    EXPECT_EQ(digest, Digest(c.hash == algorithm::None ? algorithm::SHA1 : c.hash, kContent)) << c.name;
    EXPECT_EQ(reader->ValidateHash(digest), c.valid) << c.name;
  }
}

TEST(PublicKeyHandler, CertArrayLoadsOnlyItsStrings) {
  PKI& p = PKI::Get();
  TDictionary d;
  AddStringObjectToDictionary(d.dict, "Contents", std::string(300, '\0'), seHexadecimal);
  AddNameObjectToDictionary(d.dict, "SubFilter", u"adbe.x509.rsa_sha1");
  TElPDFArray* certs = d.file.New<TElPDFArray>();
  // One certificate is stored as a hexadecimal string, the other as a binary one, with a number
  // between them. Both forms must load, in array order, and the number must be passed over without
  // an error.
  AddStringObjectToArray(certs, p.DER("rsa"), seHexadecimal);
  AddIntObjectToArray(certs, 5);
  AddStringObjectToArray(certs, p.DER("inter"), seBinary);
  d.dict->Add("Cert", certs);
  auto handler = NewHandler();
  handler->LoadCustomSignatureProps(d.dict, stDocument);
  ASSERT_EQ(handler->Certificates().Count(), 2);
  EXPECT_EQ(handler->Certificates().Certificates(0)->DER(), p.DER("rsa"));
  EXPECT_EQ(handler->Certificates().Certificates(1)->DER(), p.DER("inter"));
  // The pointers are compared: for PKCS#1 the signer is the handler's own first /Cert entry, not a
  // copy.
  EXPECT_EQ(handler->GetSignerCertificate(), handler->Certificates().Certificates(0));
  // Zeros are no PKCS#1 value: its algorithm is unknown, hashing falls back to SHA-1, and
  // the check answers false.
  EXPECT_EQ(handler->HashAlgorithm(), algorithm::None);
  // These steps are written out, not left to Load, so that the algorithm could be looked at
  // between loading and hashing.
  handler->InitializeVerifying(nullptr);
  handler->BeginHashCalculation();
  handler->HashBlock(kContent);
  const std::string digest = handler->EndHashCalculation();
  EXPECT_EQ(digest, Digest(algorithm::SHA1, kContent));
  EXPECT_FALSE(handler->ValidateHash(digest));
}

// A SignedData without a signer (openssl's certificate bundle) is a signature nobody
// made: it loads, with its certificates and SHA-1, and verifies as invalid.
TEST(PublicKeyHandler, SignedDataWithoutSignerLoadsAndIsInvalid) {
  PKI& p = PKI::Get();
  TempFile bundle(".p7b");
  const auto run = RunProgram(
      {"openssl", "crl2pkcs7", "-nocrl", "-certfile", p.pki.Path("rsa.pem"), "-outform", "DER", "-out", bundle.Path()},
      60);
  ASSERT_EQ(run.exitCode, 0) << run.Describe();
  for (const char* subFilter : {"adbe.pkcs7.detached", "adbe.pkcs7.sha1"}) {
    SCOPED_TRACE(subFilter);
    TDictionary d;
    AddStringObjectToDictionary(d.dict, "Contents", bundle.Read() + std::string(100, '\0'), seHexadecimal);
    AddNameObjectToDictionary(d.dict, "SubFilter", Utf8ToUtf16(subFilter));
    std::string digest;
    auto reader = Load(d.dict, digest);
    EXPECT_EQ(reader->HashAlgorithm(), algorithm::SHA1);
    ASSERT_EQ(reader->Certificates().Count(), 1);
    EXPECT_EQ(reader->Certificates().Certificates(0)->DER(), p.DER("rsa"));
    EXPECT_TRUE(reader->CertIDs().empty());
    EXPECT_FALSE(reader->ValidateHash(digest));
    // A certificate is carried, but no signer identifier refers to it, so it is not taken for the
    // signer. The outcome is a result code and a false answer, where a PKCS#1 value without any
    // certificate raises an error.
    EXPECT_EQ(reader->LastValidationResult(), pkvalidation::SignerNotFound);
    EXPECT_EQ(reader->GetSignerCertificate(), nullptr);
  }
}

TEST(PublicKeyHandler, ReadingErrors) {
  const TError invalidInfo{SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION, "Invalid security handler information",
                           "EElPDFPublicKeySecurityHandlerError"};
  struct Case {
    const char* name;
    const char* subFilter;
    std::string contents;  // empty: no /Contents
    std::string cert;      // /Cert string when not empty
  };
  // In pkcs7_not_signed_data the bytes are good DER, a SEQUENCE with an INTEGER, so it is the
  // content type that fails. In bad_cert the /Contents is a proper OCTET STRING, which leaves the
  // certificate as the one cause. All four must end in the same error.
  const std::vector<Case> cases = {
      {"no_contents", "adbe.pkcs7.detached", "", ""},
      {"pkcs7_not_der", "adbe.pkcs7.detached", std::string(64, '\0'), ""},
      {"pkcs7_not_signed_data", "adbe.pkcs7.sha1", std::string("\x30\x03\x02\x01\x01", 5), ""},
      {"bad_cert", "adbe.x509.rsa_sha1", std::string("\x04\x01\x00", 3), "not a certificate"},
  };
  for (const Case& c : cases) {
    TDictionary d;
    if (!c.contents.empty()) AddStringObjectToDictionary(d.dict, "Contents", c.contents, seHexadecimal);
    AddNameObjectToDictionary(d.dict, "SubFilter", Utf8ToUtf16(c.subFilter));
    if (!c.cert.empty()) AddStringObjectToDictionary(d.dict, "Cert", c.cert, seHexadecimal);
    auto handler = NewHandler();
    EXPECT_EQ(ErrorOf([&] { handler->LoadCustomSignatureProps(d.dict, stDocument); }), invalidInfo) << c.name;
  }

  // PKCS#1 without a certificate to check with; an unknown format answers false.
  TDictionary d;
  // The value has no /Cert. Loading accepts that, and the error comes when ValidateHash needs a
  // key to check with.
  AddStringObjectToDictionary(d.dict, "Contents", std::string("\x04\x02\x01\x02", 4), seHexadecimal);
  AddNameObjectToDictionary(d.dict, "SubFilter", u"adbe.x509.rsa_sha1");
  auto handler = NewHandler();
  handler->LoadCustomSignatureProps(d.dict, stDocument);
  EXPECT_EQ(ErrorOf([&] { handler->ValidateHash(std::string(20, '\0')); }),
            (TError{SB_PDF_ERROR_NO_SIGNER_CERTIFICATE, "Signer certificate not found",
                    "EElPDFPublicKeySecurityHandlerError"}));
  TDictionary unknown;
  // The letter x is no DER element, yet loading succeeds: with a /SubFilter the handler does not
  // know, the value is kept and not parsed.
  AddStringObjectToDictionary(unknown.dict, "Contents", "x", seHexadecimal);
  AddNameObjectToDictionary(unknown.dict, "SubFilter", u"ETSI.CAdES.detached");
  auto other = NewHandler();
  other->LoadCustomSignatureProps(unknown.dict, stDocument);
  EXPECT_EQ(other->Subfilter(), "ETSI.CAdES.detached");
  EXPECT_FALSE(other->ValidateHash(std::string(20, '\0')));
}

TEST(PublicKeyHandler, OperationsNotAvailable) {
  auto handler = NewHandler();
  EXPECT_EQ(
      ErrorOf([&] { handler->AddSignatureTimestamp(); }),
      (TError{SB_PDF_ERROR_NO_TSP_CLIENT, "TSP client component not found", "EElPDFPublicKeySecurityHandlerError"}));
  TFakeTSPClient tsa;
  handler->SetTSPClient(&tsa);
  // With a client set the next obstacle shows: no signature is loaded, so there is no PKCS#7 value
  // to stamp. The missing client is thus reported before the missing value.
  EXPECT_EQ(ErrorOf([&] { handler->AddSignatureTimestamp(); }),
            (TError{SB_PDF_ERROR_INVALID_PKCS7_DATA, "Invalid PKCS#7 data", "EElPDFPublicKeySecurityHandlerError"}));
  // Both start as true so that the checks can tell whether the call cleared them, which it must do
  // before it throws.
  bool valueChanged = true, documentChanged = true;
  EXPECT_EQ(ErrorOf([&] { handler->UpdateSignature(valueChanged, documentChanged); }), kUnsupportedFeature);
  EXPECT_FALSE(valueChanged);
  EXPECT_FALSE(documentChanged);
  // The asynchronous estimate needs no certificate: the remote party's whole CMS gets
  // the least room.
  handler->SetSignatureType(pstPKCS7SHA1);
  // No certificate storage is set, which makes the synchronous estimate fail. Here the result is
  // the lower limit itself.
  EXPECT_EQ(handler->GetEstimatedSignatureSize(true), 16384);
}

// ---- widget texts ----

TEST(PublicKeyHandler, SignatureInfoNamesSubjectAndKeyAlgorithm) {
  struct Case {
    const char* name;
    std::vector<std::string> storage, withKey;
    std::u16string signer, details, algorithm;
  };
  // The common name leads the details and the rest follow in subject order. Attributes without a
  // short label here, such as L and ST, appear under their dotted OID. In the ec case the first
  // stored certificate has no key, so the second one supplies the texts.
  const std::vector<Case> cases = {
      {"rsa",
       {"root", "rsa"},
       {"rsa"},
       u"Alice Signer",
       u"CN=Alice Signer\r\nC=DE\r\nO=Acme GmbH\r\nE=alice@example.com",
       u"RSA/2048 bits"},
      // Without a common name the organization names the signer; other attributes fill
      // the details up to four lines.
      {"ec",
       {"rsa", "ec"},
       {"ec"},
       u"Only Org",
       u"O=Only Org\r\n2.5.4.7=Berlin\r\n2.5.4.8=Brandenburg\r\n2.5.4.11=Unit",
       u"ECDSA/256 bits"},
      // No certificate with a key: the first one.
      {"first_without_key", {"small", "rsa"}, {}, u"Small", u"CN=Small", u"RSA/1024 bits"},
      {"none", {}, {}, u"Unknown Signer", u"Unknown Signer", u"Unknown Algorithm"},
  };
  for (const Case& c : cases) {
    auto storage = Storage(c.storage, c.withKey);
    auto handler = NewHandler();
    handler->SetCertStorage(storage.get());
    std::u16string signer, details, algorithmText;
    // True is expected even for an empty storage, which yields the Unknown texts, so a caller
    // cannot tell from the return value whether a certificate was found.
    EXPECT_TRUE(handler->GetSignatureInfo(signer, details, algorithmText));
    EXPECT_EQ(Utf16ToUtf8(signer), Utf16ToUtf8(c.signer)) << c.name;
    EXPECT_EQ(Utf16ToUtf8(details), Utf16ToUtf8(c.details)) << c.name;
    EXPECT_EQ(Utf16ToUtf8(algorithmText), Utf16ToUtf8(c.algorithm)) << c.name;
  }
}

}  // namespace
}  // namespace tessolde
