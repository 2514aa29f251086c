// The key derivations of the standard scheme, each checked on its own against the entries
// of files that qpdf encrypted.

#include "signing/password_crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/dict_helpers.h"
#include "signing/test_encrypted_files.h"

namespace tessolde {
namespace {

namespace pc = password_crypto;
using testing::FromHex;
using testing::QpdfEncrypt;
using testing::TTestDocument;

std::string Entry(TTestDocument& doc, const char* key) {
  return GetStringObjectFromDictionary(doc.Encrypt(), key, true);
}

// Gives an empty string when there is no /ID array or its first item is not a string, which is the
// value TLegacyKeyInput::firstID expects for a document without an ID.
std::string FirstID(TTestDocument& doc) {
  TElPDFArray* id = doc.GetDocumentID();
  auto* first = id ? PDFCast<TElPDFString>(id->Items(0)) : nullptr;
  return first ? first->BinaryValue() : std::string();
}

// /P may be stored signed or unsigned. The cast brings both to the same 32 bits: -3904 and
// 4294963392 each become 0xFFFFF0C0.
uint32_t P(TTestDocument& doc) {
  return static_cast<uint32_t>(GetIntObjectFromDictionary(doc.Encrypt(), "P", 0, true));
}

TEST(PasswordBytes, PaddingAndEncoding) {
  const std::string pad(pc::kPadding);
  ASSERT_EQ(pad.size(), 32u);
  EXPECT_EQ(pc::PadPassword(u""), pad);
  // Three password bytes leave room for 29 bytes, taken from the start of the padding and not from
  // its matching offset.
  EXPECT_EQ(pc::PadPassword(u"abc"), "abc" + pad.substr(0, 29));
  // Past 32 characters nothing counts; a character above U+00FF gives its low byte.
  EXPECT_EQ(pc::PadPassword(u"0123456789abcdef0123456789ABCDEFxyz"), "0123456789abcdef0123456789ABCDEF");
  // U+0141 is cut to 0x41 and U+00E4 to 0xE4. Each code unit gives one byte, so 30 bytes of
  // padding follow.
  EXPECT_EQ(pc::PadPassword(u"\u0141\u00E4"), std::string("\x41\xE4") + pad.substr(0, 30));

  EXPECT_EQ(pc::EncodePassword(u"p\u00E4ss"), "p\xC3\xA4ss");
  // The second character is a surrogate pair in UTF-16. Its halves have to be joined before
  // encoding to give one 4-byte sequence.
  EXPECT_EQ(pc::EncodePassword(u"\u20AC\U0001F511"), "\xE2\x82\xAC\xF0\x9F\x94\x91");
  // A lone surrogate has no UTF-8 form, so U+FFFD takes its place and no error is raised.
  EXPECT_EQ(pc::EncodePassword(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // Cut to 127 bytes, even inside a character.
  EXPECT_EQ(pc::EncodePassword(std::u16string(130, u'a')), std::string(127, 'a'));
  // 126 letters and a two-byte character make 128 bytes, so the cut keeps the lead byte 0xC3 and
  // drops the byte after it.
  EXPECT_EQ(pc::EncodePassword(std::u16string(126, u'a') + u"\u00E4").size(), 127u);
}

// Revisions 2 to 4: /O depends on the passwords only, so ours must equal qpdf's byte for
// byte; the file key must reproduce /U, and /O must give back the padded user password.
struct LegacyCase {
  // Becomes the suffix of the generated test name, so it may hold only letters, digits and
  // underscores.
  const char* name;
  std::vector<std::string> scheme;
  // The /R that the scheme is expected to produce. The test asserts it against the file before
  // deriving anything with it.
  int32_t revision;
  int32_t keyBytes;
  // Has to agree with the options in scheme: at revision 4 a wrong flag gives another file key,
  // and /U would not match.
  bool encryptMetadata;
};

class LegacyDerivation : public ::testing::TestWithParam<LegacyCase> {};

TEST_P(LegacyDerivation, ReproducesQpdfEntries) {
  const LegacyCase& c = GetParam();
  // The pairs cover two different passwords, an empty user password, and an empty owner password
  // that makes /O fall back to the user password.
  for (const auto& [user, owner] :
       std::vector<std::pair<std::string, std::string>>{{"user-pw", "owner-pw"}, {"", "owner-pw"}, {"same", ""}}) {
    SCOPED_TRACE("user '" + user + "', owner '" + owner + "'");
    const std::string bytes = QpdfEncrypt(user, owner, c.scheme);
    ASSERT_FALSE(bytes.empty());
    TTestDocument doc(bytes);
    ASSERT_EQ(GetIntObjectFromDictionary(doc.Encrypt(), "R", 0, true), c.revision);
    const std::string o = Entry(doc, "O");
    const std::string u = Entry(doc, "U");
    const std::string paddedUser = pc::PadPasswordBytes(user);
    // qpdf, like us, makes /O from the user password when the owner password is empty.
    const std::string paddedOwner = pc::PadPasswordBytes(owner.empty() ? user : owner);

    EXPECT_EQ(testing::ToHex(pc::LegacyOwnerEntry(paddedOwner, paddedUser, c.revision, c.keyBytes)), testing::ToHex(o));
    EXPECT_EQ(pc::LegacyUserPasswordFromOwnerEntry(paddedOwner, o, c.revision, c.keyBytes), paddedUser);

    pc::TLegacyKeyInput input;
    input.revision = c.revision;
    input.keyBytes = c.keyBytes;
    input.ownerEntry = o;
    input.permissions = P(doc);
    // Kept in a local because TLegacyKeyInput holds only views: ownerEntry and firstID must
    // outlive each use of input. Assigning FirstID(doc) straight to the field would leave it
    // dangling.
    const std::string id = FirstID(doc);
    input.firstID = id;
    input.encryptMetadata = c.encryptMetadata;
    const std::string key = pc::LegacyFileKey(paddedUser, input);
    EXPECT_EQ(key.size(), static_cast<size_t>(c.keyBytes));
    EXPECT_TRUE(
        pc::LegacyUserEntryMatches(pc::LegacyUserEntry(key, id, c.revision, std::string(16, '\0')), u, c.revision));
    // Only the password changes here; /O, /P and the ID stay those of the file. The mismatch
    // therefore comes from the password alone.
    const std::string wrong = pc::LegacyFileKey(pc::PadPasswordBytes(user + "x"), input);
    EXPECT_FALSE(
        pc::LegacyUserEntryMatches(pc::LegacyUserEntry(wrong, id, c.revision, std::string(16, '\0')), u, c.revision));
    // The metadata flag takes part in the key from revision 4 on.
    input.encryptMetadata = !c.encryptMetadata;
    // Compares two truth values: at revisions 2 and 3 the flipped flag must leave the key equal,
    // and at revision 4 it must change it.
    EXPECT_EQ(pc::LegacyFileKey(paddedUser, input) == key, c.revision < 4);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, LegacyDerivation,
    ::testing::Values(LegacyCase{"rc4_40", {"40"}, 2, 5, true},
                      LegacyCase{"rc4_128", {"128", "--use-aes=n"}, 3, 16, true},
                      LegacyCase{"rc4_128_v4", {"128", "--use-aes=n", "--force-V4"}, 4, 16, true},
                      LegacyCase{"aes128", {"128", "--use-aes=y"}, 4, 16, true},
                      LegacyCase{
                          "aes128_clear_metadata", {"128", "--use-aes=y", "--cleartext-metadata"}, 4, 16, false}),
    [](const ::testing::TestParamInfo<LegacyCase>& c) { return c.param.name; });

TEST(LegacyDerivation, UserEntryComparesTheDefinedBytes) {
  const std::string a(32, 'a');
  std::string tailDiffers = a;
  // Index 20 lies past the 16 bytes that revision 3 defines but within the 32 of revision 2, so
  // the same pair matches in one case and not in the other.
  tailDiffers[20] = 'b';
  EXPECT_TRUE(pc::LegacyUserEntryMatches(a, tailDiffers, 3));
  EXPECT_FALSE(pc::LegacyUserEntryMatches(a, tailDiffers, 2));  // revision 2 defines all 32
  // The first 16 bytes are equal, but a stored entry under 32 bytes is refused whatever it holds.
  EXPECT_FALSE(pc::LegacyUserEntryMatches(a, a.substr(0, 31), 3));
  EXPECT_FALSE(pc::LegacyUserEntryMatches(a, "", 3));  // an empty /U opens nothing
}

// Revisions 5 and 6: both passwords open their entries, unwrap the same key, and the key
// opens /Perms.
struct ExtCase {
  const char* name;
  std::vector<std::string> scheme;
  int32_t revision;
  bool encryptMetadata;
};

class ExtDerivation : public ::testing::TestWithParam<ExtCase> {};

TEST_P(ExtDerivation, OpensQpdfEntries) {
  const ExtCase& c = GetParam();
  const std::string bytes = QpdfEncrypt("user-pw", "owner-pw", c.scheme);
  ASSERT_FALSE(bytes.empty());
  TTestDocument doc(bytes);
  ASSERT_EQ(GetIntObjectFromDictionary(doc.Encrypt(), "R", 0, true), c.revision);
  const std::string o = Entry(doc, "O"), u = Entry(doc, "U"), oe = Entry(doc, "OE"), ue = Entry(doc, "UE");
  const std::string perms = Entry(doc, "Perms");

  EXPECT_TRUE(pc::ExtPasswordMatches(c.revision, "user-pw", u, ""));
  // The owner hash also covers the 48-byte /U, so u has to be passed along; the user check passes
  // an empty string instead.
  EXPECT_TRUE(pc::ExtPasswordMatches(c.revision, "owner-pw", o, u));
  EXPECT_FALSE(pc::ExtPasswordMatches(c.revision, "owner-pw", u, ""));
  EXPECT_FALSE(pc::ExtPasswordMatches(c.revision, "user-pw", o, u));
  // Entries one byte short give a plain false here, unlike the hash functions, which raise an
  // error for a /U of the wrong size.
  EXPECT_FALSE(pc::ExtPasswordMatches(c.revision, "user-pw", u.substr(0, 47), ""));
  EXPECT_FALSE(pc::ExtPasswordMatches(c.revision, "owner-pw", o, u.substr(0, 47)));

  const std::string key = pc::ExtUnwrapFileKey(c.revision, "user-pw", u, "", ue);
  ASSERT_EQ(key.size(), 32u);
  // The random file key is wrapped once per password, so /OE and /UE must unwrap to the same 32
  // bytes.
  EXPECT_EQ(pc::ExtUnwrapFileKey(c.revision, "owner-pw", o, u, oe), key);
  EXPECT_TRUE(pc::PermissionsMatch(key, perms, P(doc), c.encryptMetadata, true));
  // One flipped bit in P is enough to fail the check, which ties the stored permissions to the
  // file key.
  EXPECT_FALSE(pc::PermissionsMatch(key, perms, P(doc) ^ 0x800, c.encryptMetadata, true));
  EXPECT_FALSE(pc::PermissionsMatch(key, perms, P(doc), !c.encryptMetadata, true));
  EXPECT_FALSE(pc::PermissionsMatch(key, perms.substr(0, 15), P(doc), c.encryptMetadata, true));

  // New entries for the same key open the same way.
  const std::string salts = FromHex("00112233445566778899aabbccddeeff");
  const pc::TExtEntries user = pc::ExtMakeEntries(c.revision, "new-user", "", key, salts);
  // The user entry has to be made first, because the owner entry is hashed over it. Replacing the
  // user entry later would make this owner entry useless.
  const pc::TExtEntries owner = pc::ExtMakeEntries(c.revision, "new-owner", user.entry, key, salts);
  // A 32-byte hash and two 8-byte salts make 48.
  EXPECT_EQ(user.entry.size(), 48u);
  EXPECT_EQ(user.keyEntry.size(), 32u);
  EXPECT_TRUE(pc::ExtPasswordMatches(c.revision, "new-user", user.entry, ""));
  EXPECT_EQ(pc::ExtUnwrapFileKey(c.revision, "new-user", user.entry, "", user.keyEntry), key);
  EXPECT_EQ(pc::ExtUnwrapFileKey(c.revision, "new-owner", owner.entry, user.entry, owner.keyEntry), key);
  const std::string newPerms = pc::EncryptPermissions(key, 0xFFFFF0C4, false, "abcd");
  EXPECT_TRUE(pc::PermissionsMatch(key, newPerms, 0xFFFFF0C4, false, true));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ExtDerivation,
                         ::testing::Values(ExtCase{"r5", {"256", "--force-R5"}, 5, true},
                                           ExtCase{"r6", {"256"}, 6, true},
                                           ExtCase{"r6_clear_metadata", {"256", "--cleartext-metadata"}, 6, false}),
                         [](const ::testing::TestParamInfo<ExtCase>& c) { return c.param.name; });

TEST(ExtDerivation, MetadataFlagIsCheckedOnlyWhereItProtectsSomething) {
  const std::string key(32, 'k');
  const std::string withT = pc::EncryptPermissions(key, 7, true, "0000");
  const std::string withF = pc::EncryptPermissions(key, 7, false, "0000");
  EXPECT_TRUE(pc::PermissionsMatch(key, withT, 7, true, true));
  EXPECT_FALSE(pc::PermissionsMatch(key, withF, 7, true, true));
  EXPECT_TRUE(pc::PermissionsMatch(key, withF, 7, true, false));  // no metadata stream
  // The leniency goes one way: a stored "T" still fails against an expected false, even without a
  // metadata stream.
  EXPECT_FALSE(pc::PermissionsMatch(key, withT, 7, false, false));
}

TEST(ExtDerivation, MalformedInputsAreInvalidPasswordInfo) {
  const std::string entry(48, 'e');
  // Turns the outcome into text so that a call that fails to throw shows up as "no error".
  // Exceptions of another type pass through and fail the test.
  const auto code = [](auto&& f) {
    try {
      f();
    } catch (const EElPDFPasswordSecurityHandlerError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(code([] { pc::HashPasswordRev6("p", "short", ""); }), "Invalid password info");
  EXPECT_EQ(code([] { pc::HashPasswordRev5("p", "12345678", std::string(47, 'u')); }), "Invalid password info");
  EXPECT_EQ(code([&] { pc::ExtUnwrapFileKey(6, "p", entry, "", std::string(31, 'k')); }), "Invalid password info");
  // 40 bytes hold the hash and the validation salt but not the key salt. The wrapped key has its
  // proper 32 bytes, so the entry alone is at fault.
  EXPECT_EQ(code([&] { pc::ExtUnwrapFileKey(6, "p", entry.substr(0, 40), "", std::string(32, 'k')); }),
            "Invalid password info");
  // Revision 4 has no SHA-2 password hash. The salt is well formed, so the error names the
  // revision and not the password info.
  EXPECT_EQ(code([] { pc::HashPassword(4, "p", "12345678", ""); }), "Unsupported revision: 4");
}

}  // namespace
}  // namespace tessolde
