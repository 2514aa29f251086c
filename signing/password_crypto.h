#pragma once
// The key derivations of the standard password scheme, kept apart from any document so
// that each one can be checked on its own against files that another program encrypted.
//
// Revisions 2 to 4 derive the file key from MD5 and RC4 over a padded password; revisions
// 5 and 6 keep a random 32-byte file key wrapped under a salted SHA-2 hash of the password.
// Every function wipes the intermediate values it made; the caller wipes what it gets.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde::password_crypto {

// Wipes the named strings when the scope ends, however it ends (an error included).
class TWipeOnExit {
 public:
  TWipeOnExit(std::initializer_list<std::string*> secrets) : FSecrets(secrets.begin(), secrets.end()) {}
  ~TWipeOnExit();
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  std::vector<std::string*> FSecrets;  // a copy: the list's own array ends with the constructor call
};

// The 32 bytes that fill up a short password (revisions 2 to 4).
extern const std::string_view kPadding;

// Revisions 2 to 4: the low byte of each UTF-16 code unit, cut to 32 bytes and filled up
// from kPadding.
std::string PadPassword(std::u16string_view password);
std::string PadPasswordBytes(std::string_view bytes);
// Revisions 5 and 6: UTF-8, cut to its first 127 bytes.
std::string EncodePassword(std::u16string_view password);
std::string EncodePasswordBytes(std::string_view bytes);

// What the revision 2 to 4 file key depends on besides the password.
struct TLegacyKeyInput {
  int32_t revision = 3;
  int32_t keyBytes = 16;        // 5 to 16
  std::string_view ownerEntry;  // /O, 32 bytes
  uint32_t permissions = 0;     // /P
  std::string_view firstID;     // the first /ID string; empty when there is none
  bool encryptMetadata = true;
};

// The file key of a padded password (32 bytes).
std::string LegacyFileKey(std::string_view paddedPassword, const TLegacyKeyInput& input);
// /O: the user password, padded, under a key made from the padded owner password.
std::string LegacyOwnerEntry(std::string_view paddedOwnerPassword, std::string_view paddedUserPassword,
                             int32_t revision, int32_t keyBytes);
// The padded user password that /O holds, opened with a padded owner password.
std::string LegacyUserPasswordFromOwnerEntry(std::string_view paddedOwnerPassword, std::string_view ownerEntry,
                                             int32_t revision, int32_t keyBytes);
// /U of a file key. From revision 3 on only the first 16 bytes are defined; tail (16 bytes,
// random when written) fills the rest.
std::string LegacyUserEntry(std::string_view fileKey, std::string_view firstID, int32_t revision,
                            std::string_view tail);
// Whether a /U computed by LegacyUserEntry matches a stored one: both at least 32 bytes
// and equal in the part the revision defines (all 32 bytes at revision 2, else 16).
bool LegacyUserEntryMatches(std::string_view computed, std::string_view stored, int32_t revision);

// The 32-byte password hash of revision 5 or 6 over the password bytes (EncodePassword),
// an 8-byte salt and, for the owner, the 48-byte /U (empty for the user). "Invalid
// password info" when the salt is not 8 bytes or a given /U is not 48.
std::string HashPasswordRev5(std::string_view password, std::string_view salt, std::string_view userEntry);
std::string HashPasswordRev6(std::string_view password, std::string_view salt, std::string_view userEntry);
std::string HashPassword(int32_t revision, std::string_view password, std::string_view salt,
                         std::string_view userEntry);

// Revisions 5 and 6: whether password opens the 48-byte entry (/U, or /O with the 48-byte
// /U as userEntry).
bool ExtPasswordMatches(int32_t revision, std::string_view password, std::string_view entry,
                        std::string_view userEntry);
// The file key wrapped in keyEntry (/UE or /OE, 32 bytes), unwrapped with the password
// that opens entry.
std::string ExtUnwrapFileKey(int32_t revision, std::string_view password, std::string_view entry,
                             std::string_view userEntry, std::string_view keyEntry);

// A new entry pair for a password: the 48-byte entry (hash, validation salt, key salt) and
// the 32-byte wrapped file key. The salts are the caller's (16 random bytes).
struct TExtEntries {
  std::string entry;
  std::string keyEntry;
};
TExtEntries ExtMakeEntries(int32_t revision, std::string_view password, std::string_view userEntry,
                           std::string_view fileKey, std::string_view salts);

// /Perms: P, FF FF FF FF, "T" or "F", "adb" and 4 bytes of the caller's (random) filler,
// encrypted under the 32-byte file key.
std::string EncryptPermissions(std::string_view fileKey, uint32_t permissions, bool encryptMetadata,
                               std::string_view filler);
// Whether /Perms (16 bytes) decrypts under the file key to this P and metadata flag. The
// flag byte is only checked as "T" when the document has a metadata stream to protect.
bool PermissionsMatch(std::string_view fileKey, std::string_view perms, uint32_t permissions, bool encryptMetadata,
                      bool hasMetadata);

}  // namespace tessolde::password_crypto
