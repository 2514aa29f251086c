#pragma once
// The standard password security handler (/Filter /Standard, revisions 2 to 6). It reads
// the standard /Encrypt dictionary, tells whether the user or the owner password opens the
// document, and hands the file key to the base class, which encrypts and decrypts the
// strings and streams itself. It can also compute the password entries of a new
// /Encrypt dictionary; new encryption is AES only, while files in the old RC4 schemes
// stay readable and updatable.
//
// Secrets (passwords, file key, intermediate values) are wiped as soon as they are no
// longer needed and when the handler goes; no error text carries one.

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/document/permissions.h"
#include "pdf/security/security_handler.h"
#include "signing/password_crypto.h"

namespace tessolde {
class TElPDFDocument;
}

namespace tessolde {

class TElPDFPasswordSecurityHandler : public TElPDFSecurityHandler {
 public:
  TElPDFPasswordSecurityHandler() = default;
  ~TElPDFPasswordSecurityHandler() override;

  // ---- class-level answers ----
  static const TElPDFSecurityHandlerClass& Class();
  const TElPDFSecurityHandlerClass& HandlerClass() const override;
  static std::string GetName() { return "Standard"; }
  static bool IsSignatureHandler() { return false; }
  static bool IsEncryptionHandler() { return true; }
  // Found by its name only.
  static bool IsSignatureFormatSupported(std::string_view) { return false; }
  static bool IsEncryptionFormatSupported(std::string_view) { return false; }
  std::u16string GetDescription() const override { return u"Adobe password-based encryption"; }

  // ---- the contract ----
  // Reads /R, /O, /U, /P, /Length, /V (and /OE, /UE, /Perms for revisions 5 and 6, and
  // /EncryptMetadata for /V 4 and 5). "Invalid security handler information" for a
  // missing, mistyped or malformed entry, "Unsupported revision: %d" for an /R outside 2
  // to 6; a failed read leaves no entries loaded.
  void LoadCustomEncryptionProps(TElPDFDictionary* encrypt) override;
  // "Unexpected cipher info" below /V 4; "Invalid security handler information" when the
  // crypt filters' key length is unusable.
  void LoadCustomCipherInfo(TElPDFDictionary* cf, std::string_view stmF, std::string_view strF) override;
  void LoadCustomDocumentInfo(TElPDFFile* file) override;
  // Clears the dictionary and writes the entries computed from the passwords (and /P, fixed
  // when a password was last set); they replace the loaded ones. Needs loaded entries or a
  // prepared encryption, else "Invalid security handler information".
  void SaveCustomEncryptionProps(TElPDFDictionary* encrypt) override;
  void SaveCustomCipherInfo(TElPDFDictionary*, TSBPDFEncryptionSubject, std::string&) override {}
  // 8 for AES-256 at revision 6, 3 at revision 5, else -1.
  int32_t GetEncryptionAdobeExtensionLevel() override;
  // Prepares a new encryption from the stream and string algorithms: AES-128 (revision 4)
  // or AES-256 (revision 6). RC4 and anything else is refused with "Unsupported
  // algorithm: %d"; loaded entries are dropped.
  void InitializeEncryption(TElPDFFile* file) override;
  // The file key (a copy; the caller wipes it). Loaded entries: "Invalid password" when
  // neither password opens them; revisions 5 and 6: "Failed to verify permissions" when
  // /Perms does not match. Only a key that passed every check is kept for later calls.
  // A prepared encryption: the key of the passwords (revision 4) or a random one (6).
  // Neither: "Invalid security handler information".
  std::string GenerateEncryptionKey() override;
  // Every method this handler knows the base class does itself.
  void BeginEncryption(TElPDFObject* obj) override;
  bool EncryptBlock(std::string_view, std::string&) override { return false; }
  bool EndEncryption(std::string&) override { return false; }
  void BeginDecryption(TElPDFObject*) override {}
  bool DecryptBlock(std::string_view, std::string&) override { return false; }
  bool EndDecryption(std::string&) override { return false; }
  void Initialize() override;
  // Revision 3, /V 2, /Length 128, /P 0 with every permission off, no passwords, no
  // entries, metadata encrypted.
  void Reset() override;

  // ---- passwords ----
  // Whether the current passwords open the loaded entries; false when none are loaded.
  // A cached key stays valid when a password changes: it is the document's key.
  bool IsUserPasswordValid();
  bool IsOwnerPasswordValid();
  const std::u16string& UserPassword() const { return FUserPassword; }
  void SetUserPassword(std::u16string_view password);
  const std::u16string& OwnerPassword() const { return FOwnerPassword; }
  void SetOwnerPassword(std::u16string_view password);

  // ---- properties ----
  // The permission flags: read from /P when loading, written to /P for a new encryption.
  TElPDFPermissions& Permissions() { return FPerms; }
  const TElPDFPermissions& Permissions() const { return FPerms; }
  int32_t RevisionNumber() const { return FRevNumber; }
  // The raw /P value and the /V and /Length this handler read or will write.
  uint32_t PermissionsValue() const { return FPermissions; }
  int32_t Algorithm() const { return FAlgorithm; }
  int32_t Length() const { return FLength; }

 private:
  bool IsExtRevision() const { return FRevNumber == 5 || FRevNumber == 6; }
  // Bytes of the revision 2 to 4 file key.
  int32_t KeyBytes() const;
  // The first /ID string of the bound document; "Security handler is not bound to PDF
  // document" without a document.
  std::string FirstDocumentID() const;
  // The first /ID strings the key of the loaded file may have been made with, in the order
  // to try: the first string of an /ID that is an array of two strings; for any other
  // /ID, its first string or a lone string when it has one, then the empty string (what
  // other readers take for a missing or malformed /ID). irregular: the /ID was no such
  // array.
  std::vector<std::string> LoadedDocumentIDs(bool& irregular) const;
  bool HasMetadataStream() const;
  // The inputs of the legacy file key with the given /O and first /ID string; the input
  // refers to both, which must outlive it.
  password_crypto::TLegacyKeyInput LegacyKeyInput(const std::string& ownerEntry, const std::string& firstID) const;
  // Revisions 2 to 4: the file key of a padded user password when it opens the loaded
  // /U, else empty.
  std::string LegacyKeyIfUserPassword(std::string_view paddedUserPassword);
  // The /O the key is derived from: the loaded one, else the one of a new encryption.
  const std::string& LegacyOwnerEntryInUse();
  // Revisions 5 and 6: the file key behind a password that opens entry, checked against
  // /Perms; empty when the password does not open it.
  std::string ExtKeyIfPassword(std::string_view password, const std::string& entry, const std::string& userEntry,
                               const std::string& keyEntry);
  // A new encryption: forgets what followed from the previous passwords.
  void RecalculatePasswordInfos();
  void WipeEntries();
  void WipeAll();

  int32_t FRevNumber = 3;
  std::string FOwnerUserPasswordInfo;               // /O
  std::string FUserPasswordInfo;                    // /U
  std::string FOwnerUserPasswordInfoEncryptionKey;  // /OE
  std::string FUserPasswordInfoEncryptionKey;       // /UE
  std::string FEncryptionKey;                       // empty until a key passed its checks
  std::string FPermissionsEncrypted;                // /Perms
  std::string FGenOwnerUserPasswordInfo;            // /O of a new encryption, revisions 2 to 4
  // Where the entries come from: none yet (or a failed read), read or written, or to be
  // computed for a new encryption.
  enum class TEntries { kNone, kLoaded, kNew };
  TEntries FEntries = TEntries::kNone;
  uint32_t FPermissions = 0;        // /P
  int32_t FLength = 128;            // /Length, bits
  int32_t FCryptFilterKeyBits = 0;  // /V 4: the crypt filters' key length as last read; 0 without
  int32_t FAlgorithm = 2;           // /V
  TElPDFPermissions FPerms;
  std::u16string FUserPassword;
  std::u16string FOwnerPassword;
  TElPDFFile* FPDFFile = nullptr;
};

// Registers the handler class; nothing when a "Standard" handler is already registered.
void RegisterPasswordSecurityHandler();

// Gives the document's handler, when it is a password handler, password as both the user
// and the owner password: the key derivation tries the user password first.
void GiveDocumentPassword(TElPDFDocument& doc, std::u16string_view password);

}  // namespace tessolde
