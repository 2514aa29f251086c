/*
 * Derives and checks the keys and password entries of the PDF standard security handler, in two
 * families. The legacy functions pad a password to 32 bytes and work with MD5 and RC4; the
 * extended ones, for revisions 5 and 6, work with salted SHA-2 hashes and AES. In both, a caller
 * first prepares the password, then makes or checks an entry, and then obtains the file key.
 * Nothing is kept between calls, and many intermediate secrets are wiped before a function
 * returns.
 */
#include "signing/password_crypto.h"

#include "pdf/base/errors.h"
#include "platform/crypto.h"
#include "platform/errors.h"

namespace tessolde::password_crypto {
namespace {

constexpr char kPaddingBytes[] =
    "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
    "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A";
constexpr size_t kPaddedSize = 32;
// An extended entry is a 32-byte hash, then the 8-byte validation salt, then the 8-byte key salt:
// 32 + 8 + 8 = 48.
constexpr size_t kExtEntrySize = 48;
constexpr size_t kExtHashSize = 32;
constexpr size_t kSaltSize = 8;
constexpr size_t kMaxExtPassword = 127;
const std::string kZeroIV(16, '\0');

[[noreturn]] void RaiseInvalidPasswordInfo() {
  throw EElPDFPasswordSecurityHandlerError(SB_PDF_ERROR_INVALID_PASSWORD_INFO, pdfmsg::InvalidPasswordInfo);
}

// Shifts instead of copying memory, so the result does not depend on the machine's byte order:
// 0x01020304 gives 04 03 02 01.
std::string LittleEndian32(uint32_t value) {
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// Comparison whose time does not depend on where the first difference lies.
bool SameBytes(std::string_view a, std::string_view b) {
  // Different lengths answer at once; only the contents are compared without an early exit.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void CheckKeyBytes(int32_t keyBytes) {
  // The upper bound is the length of an MD5 digest, so taking the first keyBytes of one always
  // yields a full key.
  ElAssert(keyBytes >= 5 && keyBytes <= 16, "standard handler key of 5 to 16 bytes");
}

std::string XorKey(std::string_view key, uint8_t value) {
  std::string out(key);
  for (char& c : out) c = static_cast<char>(static_cast<uint8_t>(c) ^ value);
  return out;
}

std::string RC4(std::string_view key, std::string_view data) {
  TRC4 cipher(key);
  return cipher.Process(data);
}

// Revision 3 and later run 19 more RC4 passes, each under the key XORed with the pass.
std::string RC4Passes(std::string_view key, std::string data, int first, int last) {
  // The direction follows from the bounds, both included: 1 to 19 when an entry is made, 19 down
  // to 0 when one is undone. Pass 0 uses the key unchanged, since XOR with 0 alters nothing.
  const int step = first <= last ? 1 : -1;
  for (int i = first;; i += step) {
    std::string k = XorKey(key, static_cast<uint8_t>(i));
    std::string next = RC4(k, data);
    WipeSecret(k);
    WipeSecret(data);
    data = std::move(next);
    if (i == last) break;
  }
  return data;
}

// The RC4 key /O is made with: from the padded owner password, 50 more MD5 rounds over
// the whole digest from revision 3 on.
std::string LegacyOwnerKey(std::string_view paddedOwnerPassword, int32_t revision, int32_t keyBytes) {
  CheckKeyBytes(keyBytes);
  std::string digest = HashMD5(paddedOwnerPassword);
  if (revision >= 3) {
    for (int i = 0; i < 50; ++i) {
      std::string next = HashMD5(digest);
      WipeSecret(digest);
      digest = std::move(next);
    }
  }
  std::string key = digest.substr(0, static_cast<size_t>(keyBytes));
  WipeSecret(digest);
  return key;
}

// An empty entry stays empty, which is how the user password is hashed; for the owner password
// exactly the first 48 bytes count. A nonempty entry shorter than that is refused rather than
// hashed as it is.
std::string_view UserEntryOrEmpty(std::string_view userEntry) {
  if (userEntry.empty()) return {};
  if (userEntry.size() < kExtEntrySize) RaiseInvalidPasswordInfo();
  return userEntry.substr(0, kExtEntrySize);
}

}  // namespace

// The size is given explicitly because the bytes contain zeros, at which a length search would
// stop.
const std::string_view kPadding(kPaddingBytes, kPaddedSize);

// FSecrets holds pointers, so each string must outlive the guard: declare the guard after the
// strings it wipes.
TWipeOnExit::~TWipeOnExit() {
  for (std::string* s : FSecrets) WipeSecret(*s);
}

// Each UTF-16 unit gives its low byte, and units past the 32nd are ignored. The space is reserved
// first so that bytes does not move while growing and leave an unwiped copy.
std::string PadPassword(std::u16string_view password) {
  std::string bytes;
  bytes.reserve(kPaddedSize);
  for (size_t i = 0; i < password.size() && i < kPaddedSize; ++i)
    bytes.push_back(static_cast<char>(password[i] & 0xFF));
  std::string padded = PadPasswordBytes(bytes);
  WipeSecret(bytes);
  return padded;
}

std::string PadPasswordBytes(std::string_view bytes) {
  // A 5-byte password is followed by the first 27 padding bytes, an empty one becomes the whole
  // padding, and one of 32 bytes or more is cut with nothing appended.
  std::string padded(bytes.substr(0, kPaddedSize));
  padded.append(kPadding.substr(0, kPaddedSize - padded.size()));
  return padded;
}

std::string EncodePassword(std::u16string_view password) {
  std::string utf8;
  // Three bytes per unit are always enough, as a surrogate pair needs four for its two units; the
  // buffer therefore never moves while it holds the secret.
  utf8.reserve(password.size() * 3);
  for (size_t i = 0; i < password.size(); ++i) {
    uint32_t c = password[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < password.size() && password[i + 1] >= 0xDC00 &&
        password[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which the last branch
      // below writes as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (password[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate has no UTF-8 form
    }
    if (c < 0x80) {
      utf8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      utf8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | (c >> 18)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  std::string encoded = EncodePasswordBytes(utf8);
  WipeSecret(utf8);
  return encoded;
}

std::string EncodePasswordBytes(std::string_view bytes) {
  // The limit counts bytes, not characters: 64 two-byte characters make 128 bytes, and the last
  // one loses its second byte.
  return std::string(bytes.substr(0, kMaxExtPassword));
}

std::string LegacyFileKey(std::string_view paddedPassword, const TLegacyKeyInput& input) {
  CheckKeyBytes(input.keyBytes);
  THash md5(algorithm::MD5);
  // The order of these updates is part of the key's definition; a different order gives a key that
  // opens no existing file.
  md5.Update(paddedPassword);
  md5.Update(input.ownerEntry.substr(0, kPaddedSize));
  md5.Update(LittleEndian32(input.permissions));
  md5.Update(input.firstID);
  if (input.revision >= 4 && !input.encryptMetadata) md5.Update("\xFF\xFF\xFF\xFF");
  std::string digest = md5.Finish();
  const size_t n = static_cast<size_t>(input.keyBytes);
  if (input.revision >= 3) {
    // Unlike the owner key's rounds, these hash only the key's own bytes.
    for (int i = 0; i < 50; ++i) {
      std::string next = HashMD5(std::string_view(digest).substr(0, n));
      WipeSecret(digest);
      digest = std::move(next);
    }
  }
  // n is at most 16, so the digest always has enough bytes.
  std::string key = digest.substr(0, n);
  WipeSecret(digest);
  return key;
}

std::string LegacyOwnerEntry(std::string_view paddedOwnerPassword, std::string_view paddedUserPassword,
                             int32_t revision, int32_t keyBytes) {
  std::string key = LegacyOwnerKey(paddedOwnerPassword, revision, keyBytes);
  TWipeOnExit wipe{&key};
  // The pass under the unchanged key; from revision 3 on the next line adds passes 1 to 19, twenty
  // in all.
  std::string entry = RC4(key, paddedUserPassword);
  if (revision >= 3) entry = RC4Passes(key, std::move(entry), 1, 19);
  return entry;
}

std::string LegacyUserPasswordFromOwnerEntry(std::string_view paddedOwnerPassword, std::string_view ownerEntry,
                                             int32_t revision, int32_t keyBytes) {
  std::string key = LegacyOwnerKey(paddedOwnerPassword, revision, keyBytes);
  TWipeOnExit wipe{&key};
  const std::string_view entry = ownerEntry.substr(0, kPaddedSize);
  // RC4 undoes itself under the same key, so revision 2 needs one pass and later ones run
  // LegacyOwnerEntry's twenty from 19 back to 0. The result is the padded user password, usable
  // directly in LegacyFileKey; a wrong owner password raises no error but yields other bytes.
  if (revision == 2) return RC4(key, entry);
  return RC4Passes(key, std::string(entry), 19, 0);
}

std::string LegacyUserEntry(std::string_view fileKey, std::string_view firstID, int32_t revision,
                            std::string_view tail) {
  if (revision == 2) return RC4(fileKey, kPadding);
  THash md5(algorithm::MD5);
  md5.Update(kPadding);
  md5.Update(firstID);
  // The MD5 digest makes 16 bytes of entry. Up to 16 bytes of tail follow, and zeros fill the rest
  // to 32.
  std::string entry = RC4Passes(fileKey, RC4(fileKey, md5.Finish()), 1, 19);
  entry.append(tail.substr(0, 16));
  entry.resize(kPaddedSize, '\0');
  return entry;
}

bool LegacyUserEntryMatches(std::string_view computed, std::string_view stored, int32_t revision) {
  if (computed.size() < kPaddedSize || stored.size() < kPaddedSize) return false;
  // From revision 3 on only the first 16 bytes are computed from the key; the rest is the free
  // tail, so comparing it would reject good entries.
  const size_t defined = revision == 2 ? kPaddedSize : 16;
  return SameBytes(computed.substr(0, defined), stored.substr(0, defined));
}

std::string HashPasswordRev5(std::string_view password, std::string_view salt, std::string_view userEntry) {
  if (salt.size() != kSaltSize) RaiseInvalidPasswordInfo();
  const std::string_view user = UserEntryOrEmpty(userEntry);
  THash sha(algorithm::SHA256);
  sha.Update(password);
  sha.Update(salt);
  sha.Update(user);
  return sha.Finish();
}

std::string HashPasswordRev6(std::string_view password, std::string_view salt, std::string_view userEntry) {
  const std::string_view user = UserEntryOrEmpty(userEntry);
  // user is already cut to 48 bytes or empty, so the cut inside HashPasswordRev5 leaves it as it
  // is. This first k has 32 bytes; later ones have 32, 48 or 64, depending on the digest chosen.
  std::string k = HashPasswordRev5(password, salt, user);
  std::string block;
  std::string repeated;
  std::string encrypted;
  TWipeOnExit wipe{&k, &block, &repeated, &encrypted};
  // At least 64 rounds; then on while the last byte of the round's output exceeds the
  // round count less 32. The byte is below 256, so the loop ends by round 288.
  for (int round = 1;; ++round) {
    WipeSecret(block);
    // The appends rely on WipeSecret leaving the string empty. A 10-byte password with a 32-byte k
    // and a 48-byte user entry gives 90 bytes, repeated to 5760; 64 copies always make a multiple
    // of the 16-byte AES block.
    block.append(password).append(k).append(user);
    WipeSecret(repeated);
    repeated.reserve(block.size() * 64);
    for (int i = 0; i < 64; ++i) repeated.append(block);
    WipeSecret(encrypted);
    // The first 16 bytes of k are the AES key and the next 16 the initialization vector, so k must
    // never be shorter than 32 bytes.
    encrypted =
        AESEncrypt(TAESMode::CBC, std::string_view(k).substr(0, 16), std::string_view(k).substr(16, 16), repeated);
    // The first 16 bytes as a big number modulo 3: 256 is 1 modulo 3, so the byte sum serves.
    unsigned sum = 0;
    for (size_t i = 0; i < 16; ++i) sum += static_cast<uint8_t>(encrypted[i]);
    const int32_t algorithms[] = {algorithm::SHA256, algorithm::SHA384, algorithm::SHA512};
    std::string next = Digest(algorithms[sum % 3], encrypted);
    WipeSecret(k);
    k = std::move(next);
    const int last = static_cast<uint8_t>(encrypted.back());
    // At round 64 a last byte of 32 ends the loop, while 33 leads to round 65.
    if (round >= 64 && last <= round - 32) break;
  }
  // The last digest may be 48 or 64 bytes long, but an entry's hash and an AES-256 key take 32.
  // The copy is made before the guard wipes k.
  return k.substr(0, kExtHashSize);
}

std::string HashPassword(int32_t revision, std::string_view password, std::string_view salt,
                         std::string_view userEntry) {
  if (revision == 5) return HashPasswordRev5(password, salt, userEntry);
  if (revision == 6) return HashPasswordRev6(password, salt, userEntry);
  throw EElPDFPasswordSecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_PASSWORD_HANDLER_REVISION,
                                           FormatMessage(pdfmsg::UnsupportedPasswordHandlerRevision, revision));
}

bool ExtPasswordMatches(int32_t revision, std::string_view password, std::string_view entry,
                        std::string_view userEntry) {
  // Short entries answer false instead of raising, unlike in ExtUnwrapFileKey; an unsupported
  // revision still raises in HashPassword.
  if (entry.size() < kExtEntrySize || (!userEntry.empty() && userEntry.size() < kExtEntrySize)) return false;
  std::string hash = HashPassword(revision, password, entry.substr(kExtHashSize, kSaltSize), userEntry);
  const bool same = SameBytes(hash, entry.substr(0, kExtHashSize));
  WipeSecret(hash);
  return same;
}

std::string ExtUnwrapFileKey(int32_t revision, std::string_view password, std::string_view entry,
                             std::string_view userEntry, std::string_view keyEntry) {
  if (entry.size() < kExtEntrySize || keyEntry.size() != kExtHashSize) RaiseInvalidPasswordInfo();
  // Uses the key salt, bytes 40 to 47, where ExtPasswordMatches uses the validation salt at 32 to
  // 39. The password is not checked here: a wrong one decrypts to a wrong key without an error, so
  // check it with ExtPasswordMatches first.
  std::string hash = HashPassword(revision, password, entry.substr(kExtHashSize + kSaltSize, kSaltSize), userEntry);
  TWipeOnExit wipe{&hash};
  return AESDecrypt(TAESMode::CBC, hash, kZeroIV, keyEntry);
}

TExtEntries ExtMakeEntries(int32_t revision, std::string_view password, std::string_view userEntry,
                           std::string_view fileKey, std::string_view salts) {
  // salts holds both salts, validation first. For the owner password, userEntry is the finished
  // user entry, so the user's entries have to be made before the owner's.
  if (salts.size() != 2 * kSaltSize || fileKey.size() != kExtHashSize) RaiseInvalidPasswordInfo();
  const std::string_view validationSalt = salts.substr(0, kSaltSize);
  const std::string_view keySalt = salts.substr(kSaltSize, kSaltSize);
  TExtEntries out;
  out.entry = HashPassword(revision, password, validationSalt, userEntry);
  out.entry.append(validationSalt).append(keySalt);
  std::string keyHash = HashPassword(revision, password, keySalt, userEntry);
  TWipeOnExit wipe{&keyHash};
  // The file key is two AES blocks long and is encrypted under the hash made with the key salt;
  // ExtUnwrapFileKey reverses exactly this step.
  out.keyEntry = AESEncrypt(TAESMode::CBC, keyHash, kZeroIV, fileKey);
  return out;
}

std::string EncryptPermissions(std::string_view fileKey, uint32_t permissions, bool encryptMetadata,
                               std::string_view filler) {
  if (fileKey.size() != kExtHashSize || filler.size() != 4) RaiseInvalidPasswordInfo();
  // The block is 16 bytes: permissions at 0 to 3, FF at 4 to 7, T or F at 8, adb at 9 to 11 and
  // the filler at 12 to 15. PermissionsMatch reads by these offsets.
  std::string block = LittleEndian32(permissions);
  block.append("\xFF\xFF\xFF\xFF");
  block.push_back(encryptMetadata ? 'T' : 'F');
  block.append("adb").append(filler);
  return AESEncrypt(TAESMode::ECB, fileKey, {}, block);
}

bool PermissionsMatch(std::string_view fileKey, std::string_view perms, uint32_t permissions, bool encryptMetadata,
                      bool hasMetadata) {
  if (perms.size() != 16 || fileKey.size() != kExtHashSize) return false;
  const std::string block = AESDecrypt(TAESMode::ECB, fileKey, {}, perms);
  // Bytes 4 to 7 and the filler are not compared; the fixed letters show whether the block was
  // decrypted with the right key.
  if (block.compare(0, 4, LittleEndian32(permissions)) != 0 || block.compare(9, 3, "adb") != 0) return false;
  if (!encryptMetadata) return block[8] == 'F';
  // With encrypted metadata declared, the T is demanded only if the document has metadata; an F is
  // always demanded when metadata is declared unencrypted.
  return !hasMetadata || block[8] == 'T';
}

}  // namespace tessolde::password_crypto
