// The standard password handler over files that qpdf encrypted at test time: which
// password opens which revision, whether the key decrypts what qpdf decrypts, how
// malformed or tampered dictionaries fail, and whether qpdf opens what we encrypt.

#include "signing/password_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/dict_helpers.h"
#include "platform/crypto.h"
#include "signing/test_encrypted_files.h"
#include "tests/support/test_errors.h"

namespace tessolde {
namespace {

using testing::kContent;
using testing::kTitle;
using testing::QpdfEncrypt;
using testing::TQpdfFile;
using testing::TTestDocument;

using ::tessolde::testing::ErrorOf;
using ::tessolde::testing::TError;

// Create() returns the base type, so the pointer is released and wrapped again as the derived
// type, and ownership moves with it. static_cast does no check at run time: the helper relies on
// Class() creating exactly this handler.
std::unique_ptr<TElPDFPasswordSecurityHandler> NewHandler() {
  std::unique_ptr<TElPDFSecurityHandler> created = TElPDFPasswordSecurityHandler::Class().Create();
  return std::unique_ptr<TElPDFPasswordSecurityHandler>(static_cast<TElPDFPasswordSecurityHandler*>(created.release()));
}

// A handler attached to doc with the given passwords.
std::unique_ptr<TElPDFPasswordSecurityHandler> Open(TTestDocument& doc, std::u16string user, std::u16string owner) {
  auto handler = NewHandler();
  // Attaching comes first because it reads the /Encrypt dictionary, and its errors leave through
  // this call. A test that expects a load error therefore calls the load or Attach itself inside
  // ErrorOf. The passwords can follow later, since they are tried against entries already loaded.
  // The document is declared before the handler in the tests, so it outlives it.
  doc.Attach(*handler);
  handler->SetUserPassword(user);
  handler->SetOwnerPassword(owner);
  return handler;
}

// One way of encrypting with qpdf and what the handler must report for it. The name becomes part
// of a test name, so it has to be unique and made of letters, digits and underscores.
struct SchemeCase {
  const char* name;
  std::vector<std::string> scheme;  // qpdf's arguments
  int32_t revision;
  size_t keyBytes;
};

// Key sizes are the scheme's bits divided by 8: 40 gives 5, 128 gives 16, 256 gives 32. Revision 4
// stands here with RC4 and with AES because its crypt filter picks the cipher. The clear-metadata
// rows matter because that flag enters the revision 4 key and is covered by /Perms at revision 6.
const SchemeCase kSchemes[] = {
    {"rc4_40", {"40"}, 2, 5},
    {"rc4_128", {"128", "--use-aes=n"}, 3, 16},
    {"rc4_128_crypt_filter", {"128", "--use-aes=n", "--force-V4"}, 4, 16},
    {"aes128", {"128", "--use-aes=y"}, 4, 16},
    {"aes128_clear_metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, 4, 16},
    {"aes256_r5", {"256", "--force-R5"}, 5, 32},
    {"aes256_r6", {"256"}, 6, 32},
    {"aes256_r6_clear_metadata", {"256", "--cleartext-metadata"}, 6, 32},
};

// The fixture holds no state. Each TEST_P below runs once per row of kSchemes, so a new row is
// picked up by both tests without further code.
class OpensQpdfFile : public ::testing::TestWithParam<SchemeCase> {};

// Each password opens each revision, and the key decrypts a string and a stream to what
// qpdf shows for them.
TEST_P(OpensQpdfFile, UserOwnerAndWrongPassword) {
  const SchemeCase& c = GetParam();
  const std::string bytes = QpdfEncrypt("user-pw", "owner-pw", c.scheme);
  ASSERT_FALSE(bytes.empty());
  const TQpdfFile qpdf(bytes);

  TTestDocument doc(bytes);
  auto user = Open(doc, u"user-pw", u"");
  EXPECT_EQ(user->RevisionNumber(), c.revision);
  EXPECT_TRUE(user->IsUserPasswordValid());
  EXPECT_FALSE(user->IsOwnerPasswordValid());
  // This key is kept as the reference for the owner password below.
  const std::string key = user->GenerateEncryptionKey();
  EXPECT_EQ(key.size(), c.keyBytes);

  user->DecryptObject(doc.Title());
  EXPECT_EQ(doc.Title()->BinaryValue(), kTitle);
  // qpdf prints a string object in parentheses. Searching for that form checks that the expected
  // title really is what qpdf reads, so the handler is not merely compared with a constant of the
  // tests.
  EXPECT_NE(qpdf.Object("user-pw", doc.InfoNumber()).find(std::string("(") + kTitle + ")"), std::string::npos);
  user->DecryptObject(doc.Contents());
  const std::string expected = qpdf.RawStream("user-pw", doc.ContentsNumber());
  ASSERT_FALSE(expected.empty());
  // Both sides are turned into hex so that a mismatch in binary data gives a readable failure
  // message.
  EXPECT_EQ(testing::ToHex(doc.Contents()->Stream()), testing::ToHex(expected));

  // A fresh document is parsed for each handler because DecryptObject changes the objects in
  // place: the title and stream of the first document are already plain text.
  TTestDocument ownerDoc(bytes);
  auto owner = Open(ownerDoc, u"", u"owner-pw");
  EXPECT_FALSE(owner->IsUserPasswordValid());
  EXPECT_TRUE(owner->IsOwnerPasswordValid());
  // The file key belongs to the document, not to a password. Up to revision 4 the owner password
  // leads to the user password through /O, and from revision 5 it unwraps the key from /OE; both
  // ways must end at the same bytes.
  EXPECT_EQ(owner->GenerateEncryptionKey(), key);

  TTestDocument wrongDoc(bytes);
  // Both strings are real passwords of this file, but in swapped roles. Each is tested in its own
  // role, so this pair has to fail just like unknown passwords.
  auto wrong = Open(wrongDoc, u"owner-pw", u"user-pw");
  EXPECT_FALSE(wrong->IsUserPasswordValid());
  EXPECT_FALSE(wrong->IsOwnerPasswordValid());
  const TError e = ErrorOf([&] { wrong->GenerateEncryptionKey(); });
  EXPECT_EQ(e.className, "EElPDFPasswordSecurityHandlerError");
  EXPECT_EQ(e.code, SB_PDF_ERROR_INVALID_PASSWORD);
  EXPECT_EQ(e.message, "Invalid password");  // the fixed text only: no password in it
}

// An empty password is a password like any other, not a sign that none was given. Such a file must
// open with nothing typed in, whereas in the test above the same empty user password has to be
// refused.
TEST_P(OpensQpdfFile, EmptyUserPassword) {
  const SchemeCase& c = GetParam();
  const std::string bytes = QpdfEncrypt("", "owner-pw", c.scheme);
  ASSERT_FALSE(bytes.empty());
  TTestDocument doc(bytes);
  auto handler = Open(doc, u"", u"");
  EXPECT_TRUE(handler->IsUserPasswordValid());
  handler->DecryptObject(doc.Title());
  EXPECT_EQ(doc.Title()->BinaryValue(), kTitle);

  TTestDocument ownerDoc(bytes);
  EXPECT_TRUE(Open(ownerDoc, u"", u"owner-pw")->IsOwnerPasswordValid());
}

// The lambda replaces the default numeric suffix with the row's name, giving names such as
// Schemes/OpensQpdfFile.EmptyUserPassword/rc4_40.
INSTANTIATE_TEST_SUITE_P(Schemes, OpensQpdfFile, ::testing::ValuesIn(kSchemes),
                         [](const ::testing::TestParamInfo<SchemeCase>& c) { return c.param.name; });

// How passwords become bytes: the first 32 characters' low bytes up to revision 4, the
// first 127 UTF-8 bytes from revision 5.
TEST(PasswordHandler, PasswordBytesAsQpdfWritesThem) {
  // The password as UTF-8 text for qpdf's command line, and the UTF-16 password that must open the
  // result. The two may differ where the tail is cut off.
  struct Case {
    const char* name;
    std::vector<std::string> scheme;
    std::string written;
    std::u16string opens;
  };
  // At revision 4 the 40 written letters and the 37 given ones (32 plus "other") are both cut to
  // the same 32. At revision 6 the 132 given ones are cut to the 127 written. U+00E4 becomes the
  // single byte E4 at revision 4 but the two bytes C3 A4 at revision 6, so the Latin password is
  // checked under both rules.
  const Case cases[] = {
      {"long_r4", {"128", "--use-aes=y"}, std::string(40, 'a'), std::u16string(32, u'a') + u"other"},
      {"latin_r4", {"128", "--use-aes=y"}, "p\xC3\xA4ssw\xC3\xB6rd", u"p\u00E4ssw\u00F6rd"},
      {"latin_r6", {"256"}, "p\xC3\xA4ssw\xC3\xB6rd", u"p\u00E4ssw\u00F6rd"},
      {"long_r6", {"256"}, std::string(127, 'a'), std::u16string(127, u'a') + u"other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = QpdfEncrypt(c.written, "owner-pw", c.scheme);
    ASSERT_FALSE(bytes.empty());
    TTestDocument doc(bytes);
    auto handler = Open(doc, c.opens, u"");
    EXPECT_TRUE(handler->IsUserPasswordValid());
    handler->DecryptObject(doc.Title());
    EXPECT_EQ(doc.Title()->BinaryValue(), kTitle);
  }
}

// ---- malformed dictionaries ----

std::string Hex(size_t bytes) {
  // Two digits make one byte, so Hex(2) gives <7777>, a PDF hex string of two bytes 0x77. The
  // argument counts bytes, not digits, which lets the cases state entry lengths directly.
  return "<" + std::string(bytes * 2, '7') + ">";
}

// Filler with the right lengths for revisions 2 to 4. It passes the checks on form, so a case
// built on it fails for the one entry it changes.
const std::string kLegacyEntries = "/O" + Hex(32) + "/U" + Hex(32);
// The same for revisions 5 and 6, where /O and /U are 48 bytes because two 8-byte salts follow the
// 32-byte hash.
const std::string kExtEntries =
    "/O" + Hex(48) + "/U" + Hex(48) + "/OE" + Hex(32) + "/UE" + Hex(32) + "/Perms" + Hex(16);

// Puts the given entries into an otherwise complete document. The text goes right behind the
// filter name, so it has to start with a slash. The /ID is a regular array of two strings, which
// keeps the handling of irregular IDs out of these cases.
std::string Document(const std::string& encrypt) {
  return testing::PlainDocument(
      "/Info 5 0 R/ID[<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>]"
      "/Encrypt<</Filter/Standard" +
      encrypt + ">>");
}

TEST(PasswordHandler, MalformedDictionariesOpenNothing) {
  const std::string invalid = "Invalid security handler information";
  struct Case {
    const char* name;
    std::string entries;
    std::string error;
  };
  // Several values sit just past a limit. 4294967299 is 2^32 + 3 and would pass as revision 3 if
  // cut to 32 bits; 4294967296 would become 0. A /Length of 41 is no whole number of bytes, 32 is
  // below the 40-bit minimum and 256 above the 128 bits of RC4. 3.0 is refused although it equals
  // 3, because a real is the wrong type. Revisions 1 and 7 are well-formed integers, so their
  // message names the number.
  const Case cases[] = {
      {"no /O", "/V 2/R 3/Length 128/P -4/U" + Hex(32), invalid},
      {"no /U", "/V 2/R 3/Length 128/P -4/O" + Hex(32), invalid},
      {"no /P", "/V 2/R 3/Length 128" + kLegacyEntries, invalid},
      {"no /R", "/V 2/Length 128/P -4" + kLegacyEntries, invalid},
      {"no /V", "/R 3/Length 128/P -4" + kLegacyEntries, invalid},
      {"/R a name", "/V 2/R/Three/Length 128/P -4" + kLegacyEntries, invalid},
      {"/R a real", "/V 2/R 3.0/Length 128/P -4" + kLegacyEntries, invalid},
      {"/R 1", "/V 1/R 1/P -4" + kLegacyEntries, "Unsupported revision: 1"},
      {"/R 7", "/V 5/R 7/P -4" + kExtEntries, "Unsupported revision: 7"},
      {"/R past 32 bits", "/V 2/R 4294967299/Length 128/P -4" + kLegacyEntries, invalid},
      {"/O a number", "/V 2/R 3/Length 128/P -4/O 5/U" + Hex(32), invalid},
      {"/O empty", "/V 2/R 3/Length 128/P -4/O<>/U" + Hex(32), invalid},
      {"/U empty", "/V 2/R 3/Length 128/P -4/O" + Hex(32) + "/U()", invalid},
      {"/P a name", "/V 2/R 3/Length 128/P/All" + kLegacyEntries, invalid},
      {"/P past 32 bits", "/V 2/R 3/Length 128/P 4294967296" + kLegacyEntries, invalid},
      {"/V 0", "/V 0/R 3/Length 128/P -4" + kLegacyEntries, invalid},
      {"/V 6", "/V 6/R 6/P -4" + kExtEntries, invalid},
      {"/Length 41", "/V 2/R 3/Length 41/P -4" + kLegacyEntries, invalid},
      {"/Length 256 for RC4", "/V 2/R 3/Length 256/P -4" + kLegacyEntries, invalid},
      {"/Length 32", "/V 2/R 3/Length 32/P -4" + kLegacyEntries, invalid},
      {"/Length a name", "/V 2/R 3/Length/Long/P -4" + kLegacyEntries, invalid},
      {"/V 5 with /R 4", "/V 5/R 4/P -4" + kLegacyEntries, invalid},
      {"/V 4 with /R 6", "/V 4/R 6/P -4" + kExtEntries, invalid},
      {"/EncryptMetadata a number", "/V 4/R 4/P -4/EncryptMetadata 1" + kLegacyEntries, invalid},
      // Revisions 5 and 6 have no bytes to give back to a short entry: refused, saying why.
      {"R6 /O 47 bytes",
       "/V 5/R 6/P -4/O" + Hex(47) + "/U" + Hex(48) + "/OE" + Hex(32) + "/UE" + Hex(32) + "/Perms" + Hex(16),
       invalid + " (/O holds 47 bytes; revision 6 needs 48)"},
      {"R5 /U 32 bytes",
       "/V 5/R 5/P -4/O" + Hex(48) + "/U" + Hex(32) + "/OE" + Hex(32) + "/UE" + Hex(32) + "/Perms" + Hex(16),
       invalid + " (/U holds 32 bytes; revision 5 needs 48)"},
      {"R6 /OE 31 bytes",
       "/V 5/R 6/P -4/O" + Hex(48) + "/U" + Hex(48) + "/OE" + Hex(31) + "/UE" + Hex(32) + "/Perms" + Hex(16), invalid},
      {"R6 /UE 31 bytes",
       "/V 5/R 6/P -4/O" + Hex(48) + "/U" + Hex(48) + "/OE" + Hex(32) + "/UE" + Hex(31) + "/Perms" + Hex(16), invalid},
      {"R6 /Perms 15 bytes",
       "/V 5/R 6/P -4/O" + Hex(48) + "/U" + Hex(48) + "/OE" + Hex(32) + "/UE" + Hex(32) + "/Perms" + Hex(15), invalid},
      {"R5 /Perms 17 bytes",
       "/V 5/R 5/P -4/O" + Hex(48) + "/U" + Hex(48) + "/OE" + Hex(32) + "/UE" + Hex(32) + "/Perms" + Hex(17), invalid},
      {"R6 no /Perms", "/V 5/R 6/P -4/O" + Hex(48) + "/U" + Hex(48) + "/OE" + Hex(32) + "/UE" + Hex(32), invalid},
      {"R5 no /OE", "/V 5/R 5/P -4/O" + Hex(48) + "/U" + Hex(48) + "/UE" + Hex(32) + "/Perms" + Hex(16), invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTestDocument doc(Document(c.entries));
    // Shows that the file itself was parsed, so the error below comes from the handler's checks
    // and not from the PDF syntax.
    ASSERT_NE(doc.Encrypt(), nullptr);
    auto handler = NewHandler();
    handler->SetDocument(&doc.Document());
    handler->SetUserPassword(u"user-pw");
    // The load is called directly instead of through Open, so that ErrorOf catches the error of
    // exactly this step.
    const TError e = ErrorOf([&] { handler->LoadCustomEncryptionProps(doc.Encrypt()); });
    EXPECT_EQ(e.className, "EElPDFPasswordSecurityHandlerError");
    EXPECT_EQ(e.message, c.error);
    // Nothing loaded: no password opens anything and no key comes out.
    EXPECT_FALSE(handler->IsUserPasswordValid());
    EXPECT_FALSE(handler->IsOwnerPasswordValid());
    // The message is the plain one for every row, also where the load had reported an unsupported
    // revision or a short entry: the details belong to the failed load, and afterwards the handler
    // simply has no entries.
    EXPECT_EQ(ErrorOf([&] { handler->GenerateEncryptionKey(); }).message, invalid);
  }

  // Well-formed entries that no password matches: a clean "Invalid password".
  for (const std::string& entries : {"/V 2/R 3/Length 128/P -4" + kLegacyEntries, "/V 5/R 6/P -4" + kExtEntries}) {
    TTestDocument doc(Document(entries));
    auto handler = Open(doc, u"", u"");
    EXPECT_FALSE(handler->IsUserPasswordValid());
    EXPECT_FALSE(handler->IsOwnerPasswordValid());
    EXPECT_EQ(ErrorOf([&] { handler->GenerateEncryptionKey(); }).message, "Invalid password");
  }
}

// Files that qpdf opens with their password though their /ID is not an array of two
// strings, or their /O and /U lost their trailing zero bytes: opened too, the key
// decrypting what the writer encrypted, and the repair noted for whoever saves them.
TEST(PasswordHandler, IrregularIDAndShortEntriesOpenAsOtherReadersOpenThem) {
  // qpdf's file with its /ID cut to the first string: the key was made with that string,
  // which poppler takes and qpdf does not.
  std::string oneItem = QpdfEncrypt("user-pw", "owner-pw", {"128", "--use-aes=y"});
  ASSERT_FALSE(oneItem.empty());
  // The search runs from the end of the file to find the last /ID, and the cut leaves the offsets
  // of everything before it unchanged.
  const size_t id = oneItem.rfind("/ID [");
  ASSERT_NE(id, std::string::npos);
  const size_t second = oneItem.find("><", id);
  ASSERT_NE(second, std::string::npos);
  // In "/ID [<aa><bb>]" second is 8, the ">" that ends the first string, and "]" is at 13.
  // Removing 13 - 8 - 1 = 4 characters from position 9 leaves "/ID [<aa>]".
  oneItem.replace(second + 1, oneItem.find(']', second) - second - 1, "");
  const auto fixture = [](const std::string& name) {
    TFileStream file(testing::SourcePath("tests/data/repairs/" + name), TFileStream::fmOpenRead);
    // The string gets its full size first, because the read writes into existing storage and does
    // not grow it.
    std::string bytes(static_cast<size_t>(file.Size()), '\0');
    file.ReadBuffer(bytes.data(), file.Size());
    return bytes;
  };
  // Shared by two files: a lone string is tried as the ID before the empty one, while two numbers
  // offer no string to try. Both end at the empty ID and so at the same note.
  const std::string emptyID =
      "its /ID is not an array of two strings: the password opens it with an empty ID as the first ID, and the /ID "
      "is kept as it is";
  // A null title skips the decryption check for files where no title is compared. The note is
  // matched as exact text, so rewording it in the handler means changing it here too.
  const struct {
    const char* what;
    std::string bytes;
    std::u16string owner;
    const char* title;
    std::string note;
  } cases[] = {
      {"/ID a lone string", fixture("encrypted_id_string.pdf"), u"owner", "Repaired /ID", emptyID},
      {"/ID two numbers", fixture("encrypted_id_numbers.pdf"), u"owner", "Repaired /ID", emptyID},
      {"/ID of one string", oneItem, u"owner-pw", kTitle,
       "its /ID is not an array of two strings: the password opens it with the string it has as the first ID, and "
       "the /ID is kept as it is"},
      {"short /O and /U, RC4", fixture("short_o_u_rc4.pdf"), u"owner279", nullptr,
       "/O and /U of its encryption dictionary hold 31 and 16 bytes, not 32: read with the missing trailing bytes as "
       "zeros, and kept as they are"},
      {"short /O and /U, AES", fixture("short_o_u_aes.pdf"), u"owner279", nullptr,
       "/O and /U of its encryption dictionary hold 31 and 16 bytes, not 32: read with the missing trailing bytes as "
       "zeros, and kept as they are"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TTestDocument doc(c.bytes);
    auto handler = Open(doc, u"", c.owner);
    EXPECT_TRUE(handler->IsOwnerPasswordValid());
    const std::string key = handler->GenerateEncryptionKey();
    EXPECT_EQ(key.size(), 16u);
    if (c.title) {
      ASSERT_NE(doc.Title(), nullptr);
      handler->DecryptObject(doc.Title());
      EXPECT_EQ(doc.Title()->BinaryValue(), c.title);
    }
    // The whole list is compared. By now the password check and the key derivation have both gone
    // through the repair, so this also requires that the note is recorded once and not once per
    // call.
    EXPECT_EQ(doc.Document().RepairNotes(), std::vector<std::string>{c.note});
    // A wrong password still opens nothing.
    TTestDocument wrongDoc(c.bytes);
    auto wrong = Open(wrongDoc, u"wrong", u"wrong");
    EXPECT_EQ(ErrorOf([&] { wrong->GenerateEncryptionKey(); }).message, "Invalid password");
  }
}

TEST(PasswordHandler, CipherInfoAndKeyLength) {
  // Crypt filters below /V 4 are unexpected.
  {
    TTestDocument doc(Document("/V 2/R 3/Length 128/P -4" + kLegacyEntries));
    auto handler = Open(doc, u"", u"");
    // The refusal depends on /V alone, so any dictionary can stand in for the crypt filters, here
    // /Encrypt itself.
    const TError e = ErrorOf([&] { handler->LoadCustomCipherInfo(doc.Encrypt(), "StdCF", "StdCF"); });
    EXPECT_EQ(e.code, SB_PDF_ERROR_UNEXPECTED_CIPHER_INFO);
    EXPECT_EQ(e.message, "Unexpected cipher info");
  }
  // An RC4 crypt filter whose key is no whole number of bytes in 5..16.
  {
    const std::string bytes = QpdfEncrypt("user-pw", "owner-pw", {"128", "--use-aes=n", "--force-V4"});
    TTestDocument doc(bytes);
    TElPDFDictionary* stdCF = DictionaryEntry(DictionaryEntry(doc.Encrypt(), "CF"), "StdCF");
    ASSERT_NE(stdCF, nullptr);
    // 44 is unusable however it is read: as bits it makes 5.5 bytes, and as bytes it exceeds 16.
    // The file has to be RC4 in a crypt filter, since AES-128 has a fixed key size that no length
    // entry changes.
    stdCF->AddInt("Length", 44, true);
    auto handler = NewHandler();
    EXPECT_EQ(ErrorOf([&] { doc.Attach(*handler); }).message, "Invalid security handler information");
  }
  // AES-128 keys are 16 bytes whatever the top-level /Length says, or when it is missing.
  for (const char* length : {"", "40"}) {
    SCOPED_TRACE(std::string("/Length ") + length);
    const std::string bytes = QpdfEncrypt("user-pw", "owner-pw", {"128", "--use-aes=y"});
    TTestDocument doc(bytes);
    // The empty text stands for removing the entry. The other case, 40, would give a key of 5
    // bytes if it were followed, and nothing would decrypt.
    if (*length)
      doc.Encrypt()->AddInt("Length", std::stoi(length), true);
    else
      doc.Encrypt()->RemoveItemByName("Length");
    auto handler = Open(doc, u"user-pw", u"");
    EXPECT_EQ(handler->GenerateEncryptionKey().size(), 16u);
    handler->DecryptObject(doc.Title());
    EXPECT_EQ(doc.Title()->BinaryValue(), kTitle);
  }
}

// /Perms binds /P and the metadata flag to the key of revisions 5 and 6: a change to
// either is refused on every attempt, never served from a cached key.
TEST(PasswordHandler, TamperedPermissionsAreRefusedEveryTime) {
  for (const char* revision : {"--force-R5", ""}) {
    SCOPED_TRACE(revision);
    std::vector<std::string> scheme{"256"};
    // Plain 256 gives revision 6. The empty text must not be passed on, as qpdf would receive it
    // as an argument of its own.
    if (*revision) scheme.push_back(revision);
    const std::string bytes = QpdfEncrypt("user-pw", "owner-pw", scheme);
    ASSERT_FALSE(bytes.empty());
    TTestDocument doc(bytes);
    // -1 sets all 32 bits of /P, while the encrypted /Perms still holds the value qpdf wrote. The
    // passwords themselves still match, hence the permissions error below and not "Invalid
    // password".
    doc.Encrypt()->AddInt("P", -1, true);  // grant everything
    // The user password takes the key from /UE and the owner password from /OE, so the check is
    // needed on both paths. std::pair is spelled out so that the literals decay to pointers and
    // both elements have the same type.
    for (const auto& [user, owner] : {std::pair{u"user-pw", u""}, std::pair{u"", u"owner-pw"}}) {
      auto handler = Open(doc, user, owner);
      // The second attempt uses the same handler. If the key were stored before the /Perms check,
      // the first call would fail and the second would hand the key out.
      for (int attempt = 0; attempt < 2; ++attempt) {
        const TError e = ErrorOf([&] { handler->GenerateEncryptionKey(); });
        EXPECT_EQ(e.code, SB_PDF_ERROR_PERMISSIONS_VERIFICATION_FAILED);
        EXPECT_EQ(e.message, "Failed to verify permissions");
      }
    }
  }
}

// ---- new encryption ----

TEST(PasswordHandler, NewEncryptionRefusesRC4) {
  struct Case {
    int32_t stream;
    int32_t string;
    int32_t keyBits;
    int32_t offending;
  };
  // The last column is the algorithm the message must name. AES-128 streams with RC4 strings are
  // refused because of the strings. AES-256 with AES-128 is refused although each is supported
  // alone, since stream and string algorithm must agree, and again the string algorithm is named.
  const Case cases[] = {
      {algorithm::RC4, algorithm::RC4, 128, algorithm::RC4},
      {algorithm::RC4, algorithm::RC4, 40, algorithm::RC4},
      {algorithm::AES128, algorithm::RC4, 128, algorithm::RC4},
      {algorithm::AES256, algorithm::AES128, 256, algorithm::AES128},
      {algorithm::None, algorithm::None, 0, algorithm::None},
  };
  for (const Case& c : cases) {
    TTestDocument doc(testing::PlainDocument());
    auto handler = NewHandler();
    handler->SetDocument(&doc.Document());
    handler->SetStreamEncryptionAlgorithm(c.stream);
    handler->SetStringEncryptionAlgorithm(c.string);
    handler->SetStreamEncryptionKeyBits(c.keyBits);
    handler->SetUserPassword(u"user-pw");
    const TError e = ErrorOf([&] { handler->InitializeEncryption(doc.PDFFile()); });
    EXPECT_EQ(e.code, SB_PDF_ERROR_UNSUPPORTED_ENCRYPTION_ALGORITHM);
    EXPECT_EQ(e.message, "Unsupported algorithm: " + std::to_string(c.offending));
    // Nothing to write and no key without a prepared encryption.
    EXPECT_EQ(ErrorOf([&] { handler->GenerateEncryptionKey(); }).message, "Invalid security handler information");
  }
}

// The entries we write for a new encryption open in qpdf with either password, and qpdf
// decrypts the objects we encrypted with the key.
TEST(PasswordHandler, NewEncryptionOpensInQpdf) {
  // The expected revision and extension level (-1 for none) of each algorithm, and the end of the
  // crypt filter entry that the test writes itself. Its /Length counts bytes, 16 or 32.
  struct Case {
    int32_t algorithm;
    int32_t revision;
    int32_t extensionLevel;
    const char* cryptFilter;
  };
  for (const Case& c :
       {Case{algorithm::AES128, 4, -1, "/AESV2/Length 16"}, Case{algorithm::AES256, 6, 8, "/AESV3/Length 32"}}) {
    SCOPED_TRACE(c.revision);
    // The same ID goes into the source document and into the file built below. The revision 4 key
    // is derived from the first ID string, so a different one in the output would make the
    // passwords fail.
    const std::string id = "<00112233445566778899aabbccddeeff>";
    TTestDocument doc(testing::PlainDocument("/Info 5 0 R/ID[" + id + id + "]"));
    auto handler = NewHandler();
    handler->SetDocument(&doc.Document());
    handler->SetStreamEncryptionAlgorithm(c.algorithm);
    handler->SetStringEncryptionAlgorithm(c.algorithm);
    handler->SetUserPassword(u"user-pw");
    handler->SetOwnerPassword(u"owner-pw");
    // Printing at high resolution takes both print bits.
    handler->Permissions().SetLowQualityPrint(true);
    handler->Permissions().SetHighQualityPrint(true);
    // Algorithms, passwords and permission flags are in place before this call. The print checks
    // at the end depend on the flags having reached /P.
    handler->InitializeEncryption(doc.PDFFile());
    EXPECT_EQ(handler->RevisionNumber(), c.revision);
    EXPECT_EQ(handler->GetEncryptionAdobeExtensionLevel(), c.extensionLevel);

    TElPDFDictionary* encrypt = doc.PDFFile()->New<TElPDFDictionary>();
    handler->SaveCustomEncryptionProps(encrypt);
    // Saving clears the dictionary first, so /Filter has to be added afterwards or it would be
    // lost.
    encrypt->AddName("Filter", u"Standard", true);
    // For AES-256 the file key is random. It must be the one wrapped in the entries just saved,
    // otherwise the objects encrypted next could not be read with them.
    const std::string key = handler->GenerateEncryptionKey();
    handler->EncryptObject(doc.Title());
    handler->EncryptObject(doc.Contents());
    encrypt->setRender(true);

    std::vector<std::string> bodies = testing::OnePageBodies();
    // The body at index 2 becomes object 3, so the ones appended next are 4 (contents), 5 (info)
    // and 6 (/Encrypt). With AES-128 the object number is part of each object's key, so contents
    // and title must keep the numbers they had when they were encrypted.
    bodies[2] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>";
    const std::string data = doc.Contents()->Stream();
    // /Length is taken from the encrypted bytes, which are longer than the plain content by the
    // 16-byte initialization vector and the padding.
    bodies.push_back("<</Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream");
    // Written in hex, because encrypted bytes may contain parentheses or backslashes that would
    // break a literal string.
    bodies.push_back("<</Title<" + testing::ToHex(doc.Title()->BinaryValue()) + ">>>");
    std::string encryptText = encrypt->Data();
    // The handler's SaveCustomCipherInfo writes nothing, so the crypt filters are added as text in
    // front of the final ">>". For "<</R 4>>", 8 characters long, the insertion point is 6. The
    // ">>>>" at the end closes StdCF and CF; the dictionary's own ">>" stays behind them.
    encryptText.insert(
        encryptText.size() - 2,
        std::string("/StmF/StdCF/StrF/StdCF/CF<</StdCF<</AuthEvent/DocOpen/CFM") + c.cryptFilter + ">>>>");
    bodies.push_back(encryptText);
    const TQpdfFile qpdf(testing::MinimalPdf(bodies, "/Info 5 0 R/ID[" + id + id + "]/Encrypt 6 0 R"));

    const testing::RunResult check = qpdf.Run("user-pw", {"--check"});
    EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
    EXPECT_NE(qpdf.Object("user-pw", 5).find(std::string("(") + kTitle + ")"), std::string::npos);
    // The title was read with the user password and the stream is read with the owner password, so
    // each is shown to decrypt and not just to be accepted.
    EXPECT_EQ(qpdf.RawStream("owner-pw", 4), kContent);
    const testing::RunResult owner = qpdf.Run("owner-pw", {"--show-encryption"});
    EXPECT_NE(owner.out.find("Supplied password is owner password"), std::string::npos) << owner.out;
    EXPECT_NE(owner.out.find("print high resolution: allowed"), std::string::npos) << owner.out;
    // This flag was not set above, so it must be written as denied.
    EXPECT_NE(owner.out.find("modify anything: not allowed"), std::string::npos) << owner.out;
    // qpdf exits with 2 on errors, which includes a wrong password.
    EXPECT_EQ(qpdf.Run("wrong", {"--show-object=5"}).exitCode, 2);

    // Our own reading of what we wrote gives the same key to both passwords.
    TTestDocument reread(qpdf.Bytes());
    EXPECT_EQ(Open(reread, u"user-pw", u"")->GenerateEncryptionKey(), key);
    EXPECT_EQ(Open(reread, u"", u"owner-pw")->GenerateEncryptionKey(), key);
  }
}

// ---- the class and the rest of the contract ----

TEST(PasswordHandler, ClassAndRegistry) {
  const TElPDFSecurityHandlerClass& c = TElPDFPasswordSecurityHandler::Class();
  EXPECT_EQ(c.GetName(), "Standard");
  EXPECT_TRUE(c.IsEncryptionHandler());
  EXPECT_FALSE(c.IsSignatureHandler());
  EXPECT_FALSE(c.IsEncryptionFormatSupported("Standard"));
  EXPECT_FALSE(c.IsSignatureFormatSupported("adbe.pkcs7.detached"));

  RegisterPasswordSecurityHandler();
  RegisterPasswordSecurityHandler();  // a second registration changes nothing
  std::unique_ptr<TElPDFSecurityHandler> created = GetEncryptionSecurityHandler("Standard", "");
  ASSERT_NE(created, nullptr);
  // Comparing addresses shows that the registry returned a handler of this very class object, not
  // of another one that shares the name.
  EXPECT_EQ(&created->HandlerClass(), &c);
  EXPECT_EQ(created->GetDescription(), u"Adobe password-based encryption");
  auto* handler = static_cast<TElPDFPasswordSecurityHandler*>(created.get());
  EXPECT_EQ(handler->RevisionNumber(), 3);
  EXPECT_EQ(handler->Algorithm(), 2);
  EXPECT_EQ(handler->Length(), 128);
  EXPECT_EQ(handler->PermissionsValue(), 0u);
  EXPECT_TRUE(handler->EncryptMetadata());
  // The registry is shared by the whole process, so the class is taken out again to keep it from
  // affecting other tests.
  UnregisterSecurityHandler(c);
}

TEST(PasswordHandler, BlockOperationsAreNotOffered) {
  auto handler = NewHandler();
  const TError e = ErrorOf([&] { handler->BeginEncryption(nullptr); });
  EXPECT_EQ(e.code, SB_PDF_ERROR_NOT_IMPLEMENTED);
  EXPECT_EQ(e.message, "Not implemented");
  std::string out;
  EXPECT_FALSE(handler->EncryptBlock("data", out));
  EXPECT_FALSE(handler->EndEncryption(out));
  // Unlike BeginEncryption, which raises an error, this does nothing with its argument, so a null
  // object is accepted.
  handler->BeginDecryption(nullptr);
  EXPECT_FALSE(handler->DecryptBlock("data", out));
  EXPECT_FALSE(handler->EndDecryption(out));
  EXPECT_TRUE(out.empty());
}

TEST(PasswordHandler, ResetForgetsPasswordsAndKey) {
  const std::string bytes = QpdfEncrypt("user-pw", "owner-pw", {"256"});
  ASSERT_FALSE(bytes.empty());
  TTestDocument doc(bytes);
  auto handler = Open(doc, u"user-pw", u"owner-pw");
  // The key is produced before the reset so that a cached one exists and the last check can show
  // it is gone.
  ASSERT_EQ(handler->GenerateEncryptionKey().size(), 32u);
  handler->Reset();
  EXPECT_TRUE(handler->UserPassword().empty());
  EXPECT_TRUE(handler->OwnerPassword().empty());
  EXPECT_EQ(handler->RevisionNumber(), 3);
  // The message is not "Invalid password": the entries were dropped as well, so there is nothing
  // left to try a password on.
  EXPECT_EQ(ErrorOf([&] { handler->GenerateEncryptionKey(); }).message, "Invalid security handler information");
}

}  // namespace
}  // namespace tessolde
