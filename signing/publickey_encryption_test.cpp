// The recipient groups of the public-key handler: how a recipient info's issuer name is
// matched, and a new encryption made through the handler API (seed, envelopes, the
// dictionary per SubFilter) that our own reader opens with each recipient's key.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/io_stream.h"
#include "platform/text_encoding.h"
#include "platform/x509.h"
#include "signing/certificate_encryption.h"
#include "signing/publickey_handler.h"
#include "signing/test_encrypted_files.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_pki.h"

namespace tessolde {
namespace {

const std::string kCN("\x55\x04\x03", 3);
const std::string kO("\x55\x04\x0A", 3);
const std::string kC("\x55\x04\x06", 3);

struct TAttr {
  std::string oid;
  std::string value;
  uint8_t tag = 0x0C;  // UTF8String
};

// A DER Name with one attribute per RDN, in the given order.
std::string Name(const std::vector<TAttr>& attrs) {
  std::string rdns;
  for (const TAttr& a : attrs) rdns += Tlv(0x31, Tlv(0x30, Tlv(0x06, a.oid) + Tlv(a.tag, a.value)));
  return Tlv(0x30, rdns);
}

// A recipient info's issuer name against a certificate's: only as many of the recipient
// info's attributes as the certificate's name has are looked up, in any order.
TEST(PublicKeyRecipientGroupTest, ComparesIssuerNamesAsRecipientInfosNeed) {
  const TAttr cn{kCN, "Root"}, o{kO, "Tessolde"}, c{kC, "DE", 0x13};
  struct TCase {
    const char* name;
    std::string recipientInfo, certificate;
    bool match;
  };
  const std::vector<TCase> cases = {
      {"same attributes, same order", Name({c, o, cn}), Name({c, o, cn}), true},
      {"same attributes, another order", Name({cn, c, o}), Name({c, o, cn}), true},
      {"one attribute more, last", Name({c, o, cn}), Name({c, o}), true},
      {"one attribute more, first", Name({cn, c, o}), Name({c, o}), false},
      {"the certificate's name has more", Name({o}), Name({c, o, cn}), true},
      {"another value", Name({c, TAttr{kO, "Other"}, cn}), Name({c, o, cn}), false},
      {"the same text under another string tag", Name({c, TAttr{kO, "Tessolde", 0x13}, cn}), Name({c, o, cn}), false},
      {"an empty name", Name({}), Name({c, o, cn}), false},
      {"not a name", std::string("\x04\x01\x00", 3), Name({c, o, cn}), false},
  };
  for (const TCase& t : cases)
    EXPECT_EQ(TElPDFPublicKeyRecipientGroup::CompareRDNARBug(t.recipientInfo, t.certificate), t.match) << t.name;
}

// ---- a new encryption ----

using testing::ErrorOf;
using testing::TError;

// Three RSA recipients and one with an EC key, made once.
class Recipients {
 public:
  static Recipients& Get() {
    static Recipients r;
    return r;
  }
  // The certificate of name, with its key when withKey.
  std::unique_ptr<TElX509Certificate> Cert(const std::string& name, bool withKey = false) {
    auto cert = std::make_unique<TElX509Certificate>();
    cert->LoadFromBufferAuto(Read(name + ".pem"), "");
    if (withKey) cert->LoadKeyFromBufferAuto(Read(name + ".key"), "");
    return cert;
  }

 private:
  Recipients() {
    pki.MakeRoot("root", "Recipients Root");
    pki.MakeSigner("alice", "root", "/O=Tessolde/CN=alice", "rsa", "101");
    pki.MakeSigner("bob", "root", "/O=Tessolde/CN=bob", "rsa", "102");
    pki.MakeSigner("carol", "root", "/O=Tessolde/CN=carol", "rsa", "103");
    pki.MakeSigner("erin", "root", "/O=Tessolde/CN=erin", "ec", "104");
  }
  std::string Read(const std::string& file) const {
    std::ifstream in(pki.Path(file), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  testing::TTestPKI pki;
};

// A plain one-page document in memory, encrypted by EncryptDocument and saved.
struct TEncrypted {
  TMemoryStream source;
  TElPDFDocument doc;
  TElPDFPublicKeySecurityHandler handler;
  explicit TEncrypted(std::string bytes = testing::PlainDocument()) : source(std::move(bytes)) {
    handler.Initialize();
    handler.SetCustomName("Adobe.PubSec");
    doc.PDFFile()->SetStream(&source);
    doc.PDFFile()->Load();
  }
  void SetAlgorithm(int32_t algorithm) {
    handler.SetStreamEncryptionAlgorithm(algorithm);
    handler.SetStringEncryptionAlgorithm(algorithm);
  }
  TElPDFPublicKeyRecipientGroup& Group(const std::vector<std::string>& names, int32_t envelopeCipher) {
    TElPDFPublicKeyRecipientGroup& group = handler.AddRecipientGroup();
    for (const std::string& name : names) group.AddRecipient(*Recipients::Get().Cert(name));
    group.SetKeyEncryptionAlgorithm(envelopeCipher);
    return group;
  }
  // Encrypts and saves; the bytes written.
  std::string Save() {
    EncryptDocument(doc, handler);
    doc.PDFFile()->Save();
    return source.Bytes();
  }
};

// What our reader makes of bytes opened with name's key: the handler's key, the opened
// group's permissions and the decrypted /Title; the error when it does not open.
struct TOpened {
  std::string key;
  int32_t permissions = 0;
  std::string title;
  TError error;
};

TOpened OpenAs(const std::string& bytes, const std::string& name) {
  RegisterPublicKeySecurityHandler();
  TOpened opened;
  TMemoryStream source(bytes);
  TElPDFDocument doc;
  doc.PDFFile()->SetStream(&source);
  doc.PDFFile()->Load();
  doc.ExtractSecurityInformation(true);
  auto* handler = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.EncryptionHandler());
  if (handler == nullptr) {
    opened.error.message = "no public-key handler";
    return opened;
  }
  TElMemoryCertStorage storage;
  storage.Add(Recipients::Get().Cert(name, true));
  handler->SetCertStorage(&storage);
  opened.error = ErrorOf([&] { doc.Decrypt(); });
  if (!opened.error.message.empty()) return opened;
  opened.key = handler->GenerateEncryptionKey();
  opened.permissions = handler->OpenedPermissions()->Save(3, true);
  TElPDFDictionary* info = DictionaryEntry(doc.PDFFile()->Trailer(), "Info");
  auto* title = info ? PDFCast<TElPDFString>(info->GetItemByName("Title")) : nullptr;
  opened.title = title ? title->BinaryValue() : "";
  return opened;
}

TElPDFPermissions PermissionsOf(bool print, bool extract, bool forms, bool assemble) {
  TElPDFPermissions p;
  p.SetLowQualityPrint(print);
  p.SetHighQualityPrint(print);
  p.SetExtract(extract);
  p.SetFillInForms(forms);
  p.SetAssemble(assemble);
  return p;
}

// The SubFilter follows the file cipher: RC4 keeps the recipients in /Encrypt (s4), AES
// and metadata left in the clear need a crypt filter (s5). Each recipient of each group
// opens the result with the key the writer used and finds its own group's permissions;
// a certificate of neither group opens nothing.
TEST(PublicKeyEncryptionTest, EachSubFilterOpensForEveryRecipientWithItsGroupsPermissions) {
  struct TCase {
    const char* name;
    int32_t algorithm;
    bool metadataInClear;
    const char* subFilter;
    int v;
    int length;
    const char* cfm;  // "" without crypt filters
  };
  const TCase cases[] = {
      {"RC4", algorithm::RC4, false, "adbe.pkcs7.s4", 2, 128, ""},
      {"AES-128", algorithm::AES128, false, "adbe.pkcs7.s5", 4, 128, "AESV2"},
      {"AES-256", algorithm::AES256, false, "adbe.pkcs7.s5", 5, 256, "AESV3"},
      // Without a metadata stream the metadata are encrypted whatever was asked: still s4.
      {"RC4, metadata in the clear but none", algorithm::RC4, true, "adbe.pkcs7.s4", 2, 128, ""},
  };
  const TElPDFPermissions first = PermissionsOf(true, true, false, false);
  const TElPDFPermissions second = PermissionsOf(false, false, true, true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEncrypted enc;
    enc.SetAlgorithm(c.algorithm);
    enc.handler.SetEncryptMetadata(!c.metadataInClear);
    enc.Group({"alice"}, algorithm::AES128).Permissions() = first;
    enc.Group({"bob", "carol"}, algorithm::TripleDES).Permissions() = second;
    const std::string bytes = enc.Save();
    const std::string key = enc.handler.GenerateEncryptionKey();
    EXPECT_EQ(key.size(), static_cast<size_t>(c.length / 8));
    EXPECT_EQ(bytes.find(testing::kTitle), std::string::npos) << "the title is in the clear";

    TElPDFDictionary* encrypt = DictionaryEntry(enc.doc.PDFFile()->Trailer(), "Encrypt");
    ASSERT_NE(encrypt, nullptr);
    EXPECT_EQ(GetNameObjectFromDictionary(encrypt, "Filter", u"", false), u"Adobe.PubSec");
    EXPECT_EQ(Utf16ToUtf8(GetNameObjectFromDictionary(encrypt, "SubFilter", u"", false)), c.subFilter);
    EXPECT_EQ(GetIntObjectFromDictionary(encrypt, "V", 0, false), c.v);
    EXPECT_EQ(GetIntObjectFromDictionary(encrypt, "Length", 0, false), c.length);
    TElPDFDictionary* cf = DictionaryEntry(encrypt, "CF");
    TElPDFDictionary* filter = cf ? DictionaryEntry(cf, "DefaultCryptFilter") : nullptr;
    // The envelopes stand where the SubFilter has them, and nowhere else.
    TElPDFArray* recipients = ArrayEntry(std::string(c.cfm).empty() ? encrypt : filter, "Recipients");
    ASSERT_NE(recipients, nullptr);
    EXPECT_EQ(recipients->Count(), 2);
    if (std::string(c.cfm).empty()) {
      EXPECT_EQ(cf, nullptr);
    } else {
      ASSERT_NE(filter, nullptr);
      EXPECT_EQ(encrypt->GetItemByName("Recipients"), nullptr);
      EXPECT_EQ(Utf16ToUtf8(GetNameObjectFromDictionary(filter, "CFM", u"", false)), c.cfm);
      EXPECT_EQ(GetNameObjectFromDictionary(encrypt, "StmF", u"", false), u"DefaultCryptFilter");
      EXPECT_EQ(GetNameObjectFromDictionary(encrypt, "StrF", u"", false), u"DefaultCryptFilter");
    }

    for (const auto& [name, permissions] : {std::pair{"alice", &first}, {"bob", &second}, {"carol", &second}}) {
      SCOPED_TRACE(name);
      const TOpened opened = OpenAs(bytes, name);
      EXPECT_EQ(opened.error, TError{}) << opened.error;
      EXPECT_EQ(opened.key, key);
      EXPECT_EQ(opened.permissions, permissions->Save(3, true));
      EXPECT_EQ(opened.title, testing::kTitle);
    }
    EXPECT_EQ(OpenAs(bytes, "erin").error.message, "No decryption key found");
  }
}

// A metadata stream left in the clear needs a crypt filter even under RC4: s5, V4 with
// the V2 method, and FF FF FF FF in the key digest (the reader derives the same key).
TEST(PublicKeyEncryptionTest, MetadataInTheClearTakesS5WithRC4) {
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[0] = "<</Type/Catalog/Pages 2 0 R/Metadata 4 0 R>>";
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  bodies.push_back("<</Type/Metadata/Subtype/XML/Length " + std::to_string(xmp.size()) + ">>\nstream\n" + xmp +
                   "\nendstream");
  TEncrypted enc(testing::MinimalPdf(bodies));
  enc.SetAlgorithm(algorithm::RC4);
  enc.handler.SetEncryptMetadata(false);
  enc.Group({"alice"}, algorithm::AES256);
  const std::string bytes = enc.Save();
  EXPECT_EQ(enc.handler.SubfilterInt(), 5);
  EXPECT_NE(bytes.find(xmp), std::string::npos) << "the metadata were encrypted";
  TElPDFDictionary* encrypt = DictionaryEntry(enc.doc.PDFFile()->Trailer(), "Encrypt");
  TElPDFDictionary* filter = DictionaryEntry(DictionaryEntry(encrypt, "CF"), "DefaultCryptFilter");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(GetNameObjectFromDictionary(filter, "CFM", u"", false), u"V2");
  EXPECT_FALSE(GetBooleanObjectFromDictionary(filter, "EncryptMetadata", true, false));
  const TOpened opened = OpenAs(bytes, "alice");
  EXPECT_EQ(opened.error, TError{}) << opened.error;
  EXPECT_EQ(opened.key, enc.handler.GenerateEncryptionKey());
}

// The errors of preparing and writing a new encryption.
TEST(PublicKeyEncryptionTest, PreparingErrors) {
  const std::string kClass = "EElPDFPublicKeySecurityHandlerError";
  struct TCase {
    const char* name;
    std::function<void(TEncrypted&)> setUp;
    TError error;
  };
  const std::vector<TCase> cases = {
      {"no group",
       [](TEncrypted&) {},
       {SB_PDF_ERROR_NO_ENCRYPTION_CERTIFICATE, "No proper certificate for encryption found", kClass}},
      {"groups without certificates",
       [](TEncrypted& e) {
         e.handler.AddRecipientGroup();
         e.Group({"alice"}, algorithm::AES128).ClearRecipients();
       },
       {SB_PDF_ERROR_NO_ENCRYPTION_CERTIFICATE, "No proper certificate for encryption found", kClass}},
      {"a hash as the envelope cipher",
       [](TEncrypted& e) { e.Group({"alice"}, algorithm::SHA256); },
       {SB_PDF_ERROR_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM, "Unsupported key encryption algorithm: 28932", kClass}},
      {"an EC recipient",
       [](TEncrypted& e) {
         e.Group({"alice", "erin"}, algorithm::AES128);
       },
       {SB_PDF_ERROR_ENCRYPTION_FAILED, "Encryption failed (error 3)", kClass}},
      {"a group without a certificate beside one with",
       [](TEncrypted& e) {
         e.Group({"alice"}, algorithm::AES128);
         e.handler.AddRecipientGroup();
       },
       {SB_PDF_ERROR_ENCRYPTION_FAILED, "Encryption failed (error 2)", kClass}},
      {"streams and strings differ",
       [](TEncrypted& e) {
         e.Group({"alice"}, algorithm::AES128);
         e.handler.SetStringEncryptionAlgorithm(algorithm::AES128);
       },
       {SB_PDF_ERROR_UNSUPPORTED_FEATURE, "Unsupported feature", kClass}},
      {"a file cipher of neither kind",
       [](TEncrypted& e) {
         e.Group({"alice"}, algorithm::AES128);
         e.SetAlgorithm(algorithm::TripleDES);
       },
       {SB_PDF_ERROR_UNSUPPORTED_ENCRYPTION_ALGORITHM, "Unsupported algorithm: 28675", kClass}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TEncrypted enc;
    c.setUp(enc);
    enc.handler.SetDocument(&enc.doc);
    EXPECT_EQ(ErrorOf([&] { enc.handler.InitializeEncryption(enc.doc.PDFFile()); }), c.error);
    // A failed preparation leaves no key to encrypt with.
    EXPECT_NE(ErrorOf([&] { enc.handler.GenerateEncryptionKey(); }).code, 0);
  }

  // Nothing to write before an encryption is prepared.
  TEncrypted enc;
  TElPDFDictionary* dict = enc.doc.PDFFile()->New<TElPDFDictionary>();
  EXPECT_EQ(ErrorOf([&] { enc.handler.SaveCustomEncryptionProps(dict); }),
            (TError{SB_PDF_ERROR_INTERNAL_ERROR,
                    "Internal error ElPDFPublicKeySecurityHandler.SaveCustomEncryptionProps.1", kClass}));
}

// An encrypted document is not encrypted a second time over its first encryption.
TEST(PublicKeyEncryptionTest, EncryptedInputIsRefused) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  const std::string encrypted = testing::QpdfEncrypt("user", "owner", {"256"});
  ASSERT_FALSE(encrypted.empty());
  TEncrypted enc(encrypted);
  enc.Group({"alice"}, algorithm::AES128);
  EXPECT_EQ(ErrorOf([&] { EncryptDocument(enc.doc, enc.handler); }).message, "the document is encrypted already");
}

// A new group seals with 3DES unless told otherwise, and its certificates go with
// ClearRecipients.
TEST(PublicKeyEncryptionTest, GroupDefaults) {
  TElPDFPublicKeyRecipientGroup group;
  EXPECT_EQ(group.KeyEncryptionAlgorithm(), algorithm::TripleDES);
  EXPECT_EQ(group.Permissions().Save(3, true), TElPDFPermissions().Save(3, true));
  EXPECT_EQ(group.RecipientInfoCount(), 0);
  EXPECT_FALSE(group.RecipientCertificatePresent(nullptr));
  group.AddRecipient(*Recipients::Get().Cert("alice"));
  group.AddRecipient(*Recipients::Get().Cert("bob"));
  EXPECT_EQ(group.RecipientCount(), 2);
  EXPECT_EQ(group.Recipients(1).SubjectName(), Recipients::Get().Cert("bob")->SubjectName());
  group.ClearRecipients();
  EXPECT_EQ(group.RecipientCount(), 0);
  EXPECT_EQ(ErrorOf([&] { group.Recipients(0); }).code, SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
}

}  // namespace
}  // namespace tessolde
