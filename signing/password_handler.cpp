#include "signing/password_handler.h"

#include <algorithm>
#include <limits>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/references.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "signing/password_crypto.h"

namespace tessolde {
namespace {

namespace pc = password_crypto;
using pc::TWipeOnExit;

constexpr size_t kLegacyEntrySize = 32;
constexpr size_t kExtEntrySize = 48;
constexpr size_t kExtKeyEntrySize = 32;
constexpr size_t kPermsSize = 16;
constexpr size_t kExtKeySize = 32;

[[noreturn]] void Raise(int32_t code, const std::string& message) {
  throw EElPDFPasswordSecurityHandlerError(code, message);
}

[[noreturn]] void RaiseInvalidInformation() {
  Raise(SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION, pdfmsg::InvalidSecurityHandlerInformation);
}

[[noreturn]] void RaiseUnsupportedRevision(int64_t revision) {
  Raise(SB_PDF_ERROR_UNSUPPORTED_PASSWORD_HANDLER_REVISION,
        FormatMessage(pdfmsg::UnsupportedPasswordHandlerRevision, static_cast<int>(revision)));
}

[[noreturn]] void RaiseUnsupportedAlgorithm(int32_t algorithmId) {
  Raise(SB_PDF_ERROR_UNSUPPORTED_ENCRYPTION_ALGORITHM, FormatMessage(pdfmsg::UnsupportedAlgorithm, algorithmId));
}

void WipeText(std::u16string& text) {
  volatile char16_t* p = text.data();
  for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// An entry that is there (not null, not a dangling reference), with one reference followed.
TElPDFObject* PresentEntry(const TElPDFDictionary* dict, std::string_view key) {
  TElPDFObject* value = FollowOnce(dict->GetItemByName(key));
  return value != nullptr && PDFCast<TElPDFNull>(value) == nullptr ? value : nullptr;
}

// An optional integer: the default when absent, the silent error when of another kind, so
// that a /Length of the wrong kind is not read as the default key length.
int64_t OptionalExactInt(const TElPDFDictionary* dict, std::string_view key, int64_t defaultValue) {
  return GetExactIntFromDictionary(dict, key, defaultValue, PresentEntry(dict, key) != nullptr);
}

bool OptionalBoolean(const TElPDFDictionary* dict, std::string_view key, bool defaultValue) {
  TElPDFObject* value = PresentEntry(dict, key);
  if (value == nullptr) return defaultValue;
  auto* boolean = PDFCast<TElPDFBoolean>(value);
  if (boolean == nullptr) throw EElPDFSilentError();
  return boolean->Bool();
}

// Key lengths of the RC4 and AES-128 schemes: a whole number of bytes from 5 to 16.
bool IsLegacyKeyBits(int64_t bits) {
  return bits >= 40 && bits <= 128 && bits % 8 == 0;
}

// An entry cut to its defined size; too short is malformed.
std::string Sized(const std::string& value, size_t minimum, size_t keep) {
  if (value.size() < minimum) RaiseInvalidInformation();
  return value.substr(0, keep);
}

// Revisions 5 and 6 hash and salts lie at fixed places of a 48-byte entry: a shorter one
// has lost bytes nothing can give back.
std::string ExtEntry(const std::string& value, const char* key, int64_t revision) {
  if (value.size() < kExtEntrySize)
    Raise(SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION,
          FormatMessage("%s (/%s holds %d bytes; revision %d needs 48)", pdfmsg::InvalidSecurityHandlerInformation, key,
                        static_cast<int>(value.size()), static_cast<int>(revision)));
  return value.substr(0, kExtEntrySize);
}

// Revisions 2 to 4: /O and /U are 32 bytes. Writers that keep strings NUL-terminated
// leave out the trailing zero bytes; they are given back, so that the key is made from
// the entry that was meant. An empty entry has nothing to give back.
std::string LegacyEntry(const std::string& value) {
  if (value.empty()) RaiseInvalidInformation();
  std::string entry = value.substr(0, kLegacyEntrySize);
  entry.resize(kLegacyEntrySize, '\0');
  return entry;
}

}  // namespace

TElPDFPasswordSecurityHandler::~TElPDFPasswordSecurityHandler() {
  WipeAll();
}

const TElPDFSecurityHandlerClass& TElPDFPasswordSecurityHandler::Class() {
  static const TSecurityHandlerClassOf<TElPDFPasswordSecurityHandler> handlerClass;
  return handlerClass;
}

const TElPDFSecurityHandlerClass& TElPDFPasswordSecurityHandler::HandlerClass() const {
  return Class();
}

void TElPDFPasswordSecurityHandler::Initialize() {
  TElPDFSecurityHandler::Initialize();
  Reset();
}

void TElPDFPasswordSecurityHandler::Reset() {
  TElPDFSecurityHandler::Reset();
  WipeAll();
  FRevNumber = 3;
  FAlgorithm = 2;
  FLength = 128;
  FPermissions = 0;
  FPerms.DisableAll();
  SetEncryptMetadata(true);
}

void TElPDFPasswordSecurityHandler::WipeEntries() {
  for (std::string* s :
       {&FOwnerUserPasswordInfo, &FUserPasswordInfo, &FOwnerUserPasswordInfoEncryptionKey,
        &FUserPasswordInfoEncryptionKey, &FEncryptionKey, &FPermissionsEncrypted, &FGenOwnerUserPasswordInfo})
    WipeSecret(*s);
  FEntries = TEntries::kNone;
}

void TElPDFPasswordSecurityHandler::WipeAll() {
  WipeEntries();
  WipeText(FUserPassword);
  WipeText(FOwnerPassword);
}

// ---- reading ----

void TElPDFPasswordSecurityHandler::LoadCustomEncryptionProps(TElPDFDictionary* encrypt) {
  WipeEntries();
  int64_t revision = 0, permissions = 0, length = 40, version = 0;
  bool encryptMetadata = true;
  std::string owner, user, ownerKey, userKey, perms;
  TWipeOnExit wipe{&owner, &user, &ownerKey, &userKey, &perms};
  try {
    if (encrypt == nullptr) throw EElPDFSilentError();
    revision = GetExactIntFromDictionary(encrypt, "R", 0, true);
    owner = GetStringObjectFromDictionary(encrypt, "O", true);
    user = GetStringObjectFromDictionary(encrypt, "U", true);
    permissions = GetIntObjectFromDictionary(encrypt, "P", 0, true);
    length = OptionalExactInt(encrypt, "Length", 40);
    version = OptionalExactInt(encrypt, "V", 0);
    if (revision == 5 || revision == 6) {
      ownerKey = GetStringObjectFromDictionary(encrypt, "OE", true);
      userKey = GetStringObjectFromDictionary(encrypt, "UE", true);
      perms = GetStringObjectFromDictionary(encrypt, "Perms", true);
    }
    if (version == 4 || version == 5) encryptMetadata = OptionalBoolean(encrypt, "EncryptMetadata", true);
  } catch (...) {
    RethrowIfFatal();
    RaiseInvalidInformation();
  }
  if (revision < 2 || revision > 6) {
    if (revision < std::numeric_limits<int32_t>::min() || revision > std::numeric_limits<int32_t>::max())
      RaiseInvalidInformation();
    RaiseUnsupportedRevision(revision);
  }
  // /P is a 32-bit field that writers put either signed or unsigned.
  if (permissions < std::numeric_limits<int32_t>::min() || permissions > std::numeric_limits<uint32_t>::max())
    RaiseInvalidInformation();
  if (version < 1 || version > 5) RaiseInvalidInformation();
  // AES-256 and the revisions 5 and 6 go together: any other pairing would run a key of
  // one scheme through the cipher of the other.
  if ((version == 5) != (revision >= 5)) RaiseInvalidInformation();
  // A key length RC4 cannot take would decrypt every object to garbage without a word.
  if ((version == 2 || version == 3) && !IsLegacyKeyBits(length)) RaiseInvalidInformation();

  std::string o, u, oe, ue;
  if (revision <= 4) {
    o = LegacyEntry(owner);
    u = LegacyEntry(user);
    if ((owner.size() < kLegacyEntrySize || user.size() < kLegacyEntrySize) && FDocument)
      FDocument->NoteRepair("short password entries",
                            FormatMessage("/O and /U of its encryption dictionary hold %d and %d bytes, not 32: read "
                                          "with the missing trailing bytes as zeros, and kept as they are",
                                          static_cast<int>(std::min<size_t>(owner.size(), 1024)),
                                          static_cast<int>(std::min<size_t>(user.size(), 1024))));
  } else {
    o = ExtEntry(owner, "O", revision);
    u = ExtEntry(user, "U", revision);
    oe = Sized(ownerKey, kExtKeyEntrySize, kExtKeyEntrySize);
    ue = Sized(userKey, kExtKeyEntrySize, kExtKeyEntrySize);
    if (perms.size() != kPermsSize) RaiseInvalidInformation();
  }

  FRevNumber = static_cast<int32_t>(revision);
  FOwnerUserPasswordInfo = std::move(o);
  FUserPasswordInfo = std::move(u);
  FOwnerUserPasswordInfoEncryptionKey = std::move(oe);
  FUserPasswordInfoEncryptionKey = std::move(ue);
  FPermissionsEncrypted = perms;
  FPermissions = static_cast<uint32_t>(permissions);
  FLength = static_cast<int32_t>(length);
  FAlgorithm = static_cast<int32_t>(version);
  SetEncryptMetadata(encryptMetadata);
  FPerms.Load(FPermissions, FRevNumber, false);
  FCryptFilterKeyBits = 0;
  FEntries = TEntries::kLoaded;
}

void TElPDFPasswordSecurityHandler::LoadCustomCipherInfo(TElPDFDictionary* /*cf*/, std::string_view /*stmF*/,
                                                         std::string_view /*strF*/) {
  if (FAlgorithm < 4) Raise(SB_PDF_ERROR_UNEXPECTED_CIPHER_INFO, pdfmsg::UnexpectedCipherInfo);
  // The base class does RC4 and AES; any other crypt method (an unknown /CFM, or /None
  // asking for the handler's own cipher) needs block operations this handler lacks.
  const auto unsupported = [](TSBPDFSecurityHandlerEncryptionMethod method, bool identity) {
    return !identity && (method == emUnknown || method == emNone);
  };
  if (unsupported(FStreamEncryptionMethod, FStreamIdentity) || unsupported(FStringEncryptionMethod, FStringIdentity))
    RaiseInvalidInformation();
  if (FAlgorithm != 4 || CipherKeyBits() <= 0) return;
  if (!IsLegacyKeyBits(CipherKeyBits())) RaiseInvalidInformation();
  // Kept here: the base's value belongs to the last dictionary read, while this one
  // must not outlive the entries it goes with.
  FCryptFilterKeyBits = CipherKeyBits();
}

void TElPDFPasswordSecurityHandler::LoadCustomDocumentInfo(TElPDFFile* file) {
  FPDFFile = file;
}

// ---- key derivation ----

int32_t TElPDFPasswordSecurityHandler::KeyBytes() const {
  if (FRevNumber == 2 || FAlgorithm == 1) return 5;
  int64_t bits = FLength;
  // /V 4 keys are as long as the crypt filters say.
  if (FAlgorithm == 4 && FCryptFilterKeyBits > 0) bits = FCryptFilterKeyBits;
  if (!IsLegacyKeyBits(bits)) RaiseInvalidInformation();
  return static_cast<int32_t>(bits / 8);
}

std::string TElPDFPasswordSecurityHandler::FirstDocumentID() const {
  if (FDocument == nullptr) Raise(SB_PDF_ERROR_SECURITY_HANDLER_NOT_ATTACHED, pdfmsg::SecurityHandlerNotAttached);
  TElPDFArray* id = FDocument->GetDocumentID();
  if (id == nullptr || id->Count() < 1) return {};
  auto* first = PDFCast<TElPDFString>(FollowOnce(id->Items(0)));
  return first != nullptr ? first->BinaryValue() : std::string();
}

bool TElPDFPasswordSecurityHandler::HasMetadataStream() const {
  return Metadata() != nullptr;
}

const std::string& TElPDFPasswordSecurityHandler::LegacyOwnerEntryInUse() {
  if (FEntries == TEntries::kLoaded) return FOwnerUserPasswordInfo;
  if (FGenOwnerUserPasswordInfo.empty()) {
    std::string owner = pc::PadPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword);
    std::string user = pc::PadPassword(FUserPassword);
    TWipeOnExit wipe{&owner, &user};
    FGenOwnerUserPasswordInfo = pc::LegacyOwnerEntry(owner, user, FRevNumber, KeyBytes());
  }
  return FGenOwnerUserPasswordInfo;
}

pc::TLegacyKeyInput TElPDFPasswordSecurityHandler::LegacyKeyInput(const std::string& ownerEntry,
                                                                  const std::string& firstID) const {
  pc::TLegacyKeyInput input;
  input.revision = FRevNumber;
  input.keyBytes = KeyBytes();
  input.ownerEntry = ownerEntry;
  input.permissions = FPermissions;
  input.firstID = firstID;
  input.encryptMetadata = EncryptMetadata();
  return input;
}

std::vector<std::string> TElPDFPasswordSecurityHandler::LoadedDocumentIDs(bool& irregular) const {
  if (FDocument == nullptr) Raise(SB_PDF_ERROR_SECURITY_HANDLER_NOT_ATTACHED, pdfmsg::SecurityHandlerNotAttached);
  TElPDFDictionary* trailer = FDocument->PDFFile() ? FDocument->PDFFile()->Trailer() : nullptr;
  TElPDFObject* id = trailer ? FollowReferences(trailer->GetItemByName("ID")) : nullptr;
  auto* array = AsArray(id);
  if (array && PDFCast<TElPDFDictionary>(array)) array = nullptr;
  const auto item = [&](int64_t i) { return PDFCast<TElPDFString>(FollowOnce(array->Items(i))); };
  irregular = !(array && array->Count() == 2 && item(0) && item(1));
  // A missing /ID of an encrypted file is as old as the format: no repair.
  if (id == nullptr || PDFCast<TElPDFNull>(id)) irregular = false;
  if (!irregular) return {array && item(0) ? item(0)->BinaryValue() : std::string()};
  std::vector<std::string> ids;
  if (array && array->Count() > 0 && item(0)) ids.push_back(item(0)->BinaryValue());
  if (auto* lone = PDFCast<TElPDFString>(id)) ids.push_back(lone->BinaryValue());
  ids.emplace_back();
  return ids;
}

std::string TElPDFPasswordSecurityHandler::LegacyKeyIfUserPassword(std::string_view paddedUserPassword) {
  bool irregular = false;
  const std::vector<std::string> ids = LoadedDocumentIDs(irregular);
  for (const std::string& id : ids) {
    const pc::TLegacyKeyInput input = LegacyKeyInput(FOwnerUserPasswordInfo, id);
    std::string key = pc::LegacyFileKey(paddedUserPassword, input);
    const std::string computed = pc::LegacyUserEntry(key, input.firstID, FRevNumber, std::string(16, '\0'));
    if (!pc::LegacyUserEntryMatches(computed, FUserPasswordInfo, FRevNumber)) {
      WipeSecret(key);
      continue;
    }
    if (irregular && FDocument)
      FDocument->NoteRepair("document id", std::string("its /ID is not an array of two strings: the password opens it "
                                                       "with ") +
                                               (id.empty() ? "an empty ID" : "the string it has") +
                                               " as the first ID, and the /ID is kept as it is");
    return key;
  }
  return {};
}

std::string TElPDFPasswordSecurityHandler::ExtKeyIfPassword(std::string_view password, const std::string& entry,
                                                            const std::string& userEntry, const std::string& keyEntry) {
  if (!pc::ExtPasswordMatches(FRevNumber, password, entry, userEntry)) return {};
  std::string key = pc::ExtUnwrapFileKey(FRevNumber, password, entry, userEntry, keyEntry);
  // The check runs on every derivation and before anything is kept: /Perms is what ties
  // /P and /EncryptMetadata to the key.
  if (!pc::PermissionsMatch(key, FPermissionsEncrypted, FPermissions, EncryptMetadata(), HasMetadataStream())) {
    WipeSecret(key);
    Raise(SB_PDF_ERROR_PERMISSIONS_VERIFICATION_FAILED, pdfmsg::PermissionsVerificationFailed);
  }
  return key;
}

bool TElPDFPasswordSecurityHandler::IsUserPasswordValid() {
  if (FRevNumber < 2 || FRevNumber > 6) RaiseUnsupportedRevision(FRevNumber);
  if (FEntries != TEntries::kLoaded) return false;
  if (IsExtRevision()) {
    std::string password = pc::EncodePassword(FUserPassword);
    TWipeOnExit wipe{&password};
    return pc::ExtPasswordMatches(FRevNumber, password, FUserPasswordInfo, {});
  }
  std::string padded = pc::PadPassword(FUserPassword);
  std::string key = LegacyKeyIfUserPassword(padded);
  TWipeOnExit wipe{&padded, &key};
  return !key.empty();
}

bool TElPDFPasswordSecurityHandler::IsOwnerPasswordValid() {
  if (FRevNumber < 2 || FRevNumber > 6) RaiseUnsupportedRevision(FRevNumber);
  if (FEntries != TEntries::kLoaded) return false;
  if (IsExtRevision()) {
    std::string password = pc::EncodePassword(FOwnerPassword);
    TWipeOnExit wipe{&password};
    return pc::ExtPasswordMatches(FRevNumber, password, FOwnerUserPasswordInfo, FUserPasswordInfo);
  }
  // A file written with an empty owner password made /O from the user password.
  std::string padded = pc::PadPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword);
  std::string user;
  std::string key;
  TWipeOnExit wipe{&padded, &user, &key};
  user = pc::LegacyUserPasswordFromOwnerEntry(padded, FOwnerUserPasswordInfo, FRevNumber, KeyBytes());
  key = LegacyKeyIfUserPassword(user);
  return !key.empty();
}

std::string TElPDFPasswordSecurityHandler::GenerateEncryptionKey() {
  if (FRevNumber < 2 || FRevNumber > 6) RaiseUnsupportedRevision(FRevNumber);
  if (!FEncryptionKey.empty()) return FEncryptionKey;
  // Without entries there is nothing a password could be checked against.
  if (FEntries == TEntries::kNone) RaiseInvalidInformation();
  std::string key;
  if (FEntries == TEntries::kNew) {
    // A new encryption: the key follows from the passwords (revisions 2 to 4) or is drawn.
    if (IsExtRevision()) {
      key = RandomBytes(kExtKeySize);
    } else {
      std::string padded = pc::PadPassword(FUserPassword);
      TWipeOnExit wipe{&padded};
      const std::string id = FirstDocumentID();
      key = pc::LegacyFileKey(padded, LegacyKeyInput(LegacyOwnerEntryInUse(), id));
    }
  } else if (IsExtRevision()) {
    std::string user = pc::EncodePassword(FUserPassword);
    std::string owner = pc::EncodePassword(FOwnerPassword);
    TWipeOnExit wipe{&user, &owner};
    key = ExtKeyIfPassword(user, FUserPasswordInfo, {}, FUserPasswordInfoEncryptionKey);
    if (key.empty())
      key = ExtKeyIfPassword(owner, FOwnerUserPasswordInfo, FUserPasswordInfo, FOwnerUserPasswordInfoEncryptionKey);
  } else {
    std::string padded = pc::PadPassword(FUserPassword);
    std::string paddedOwner;
    std::string recovered;
    TWipeOnExit wipe{&padded, &paddedOwner, &recovered};
    key = LegacyKeyIfUserPassword(padded);
    if (key.empty()) {
      paddedOwner = pc::PadPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword);
      recovered = pc::LegacyUserPasswordFromOwnerEntry(paddedOwner, FOwnerUserPasswordInfo, FRevNumber, KeyBytes());
      key = LegacyKeyIfUserPassword(recovered);
    }
  }
  if (key.empty()) Raise(SB_PDF_ERROR_INVALID_PASSWORD, pdfmsg::InvalidPassword);
  FEncryptionKey = std::move(key);
  return FEncryptionKey;
}

// ---- new encryption ----

void TElPDFPasswordSecurityHandler::RecalculatePasswordInfos() {
  // A drawn key stays: the entries written later wrap it under whatever the passwords are.
  if (!IsExtRevision()) WipeSecret(FEncryptionKey);
  WipeSecret(FGenOwnerUserPasswordInfo);
  // The revision 4 key also needs the document's /ID, and the revision 6 key is drawn:
  // both are made when first asked for.
  FPermissions = static_cast<uint32_t>(FPerms.Save(FRevNumber, false));
}

void TElPDFPasswordSecurityHandler::SetUserPassword(std::u16string_view password) {
  std::u16string copy(password);  // password may view the current value
  WipeText(FUserPassword);
  FUserPassword.swap(copy);
  if (FEntries == TEntries::kNew) RecalculatePasswordInfos();
}

void TElPDFPasswordSecurityHandler::SetOwnerPassword(std::u16string_view password) {
  std::u16string copy(password);
  WipeText(FOwnerPassword);
  FOwnerPassword.swap(copy);
  if (FEntries == TEntries::kNew) RecalculatePasswordInfos();
}

int32_t TElPDFPasswordSecurityHandler::GetEncryptionAdobeExtensionLevel() {
  if (StreamEncryptionAlgorithm() != algorithm::AES256) return -1;
  return FRevNumber == 6 ? 8 : 3;
}

void TElPDFPasswordSecurityHandler::InitializeEncryption(TElPDFFile* file) {
  // New documents get AES only: RC4, and with it every 40-bit key, is kept for reading
  // and updating old files.
  const int32_t streamAlgorithm = StreamEncryptionAlgorithm();
  if (streamAlgorithm != algorithm::AES128 && streamAlgorithm != algorithm::AES256)
    RaiseUnsupportedAlgorithm(streamAlgorithm);
  if (StringEncryptionAlgorithm() != streamAlgorithm) RaiseUnsupportedAlgorithm(StringEncryptionAlgorithm());
  // Chosen before the base asks for the extension level, which depends on it. AES-256
  // gets revision 6: the single SHA-256 of revision 5 makes passwords cheap to guess.
  FRevNumber = streamAlgorithm == algorithm::AES128 ? 4 : 6;
  TElPDFSecurityHandler::InitializeEncryption(file);
  FPDFFile = file;
  FAlgorithm = FilterV();
  FLength = FilterLength();
  FCryptFilterKeyBits = 0;
  if (FAlgorithm != (FRevNumber == 4 ? 4 : 5)) RaiseUnsupportedAlgorithm(streamAlgorithm);
  // Entries of a loaded dictionary belong to the old encryption.
  WipeEntries();
  FEntries = TEntries::kNew;
  std::u16string user = FUserPassword;
  std::u16string owner = FOwnerPassword;
  SetUserPassword(user);
  SetOwnerPassword(owner);
  WipeText(user);
  WipeText(owner);
}

void TElPDFPasswordSecurityHandler::SaveCustomEncryptionProps(TElPDFDictionary* encrypt) {
  // Without a prepared encryption nothing has chosen the scheme: RC4 entries would slip
  // past InitializeEncryption's refusal.
  if (FEntries == TEntries::kNone || encrypt == nullptr) RaiseInvalidInformation();
  std::string key, o, u, oe, ue, perms;
  TWipeOnExit wipeKey{&key};
  if (IsExtRevision()) {
    // The file key stays; only the entries that wrap it are new.
    key = GenerateEncryptionKey();
    std::string user = pc::EncodePassword(FUserPassword);
    std::string owner = pc::EncodePassword(FOwnerPassword);
    TWipeOnExit wipe{&user, &owner};
    pc::TExtEntries userEntries = pc::ExtMakeEntries(FRevNumber, user, {}, key, RandomBytes(16));
    pc::TExtEntries ownerEntries = pc::ExtMakeEntries(FRevNumber, owner, userEntries.entry, key, RandomBytes(16));
    u = std::move(userEntries.entry);
    ue = std::move(userEntries.keyEntry);
    o = std::move(ownerEntries.entry);
    oe = std::move(ownerEntries.keyEntry);
    perms = pc::EncryptPermissions(key, FPermissions, EncryptMetadata(), RandomBytes(4));
  } else {
    // New passwords make a new /O and with it a new key.
    std::string paddedOwner = pc::PadPassword(FOwnerPassword.empty() ? FUserPassword : FOwnerPassword);
    std::string paddedUser = pc::PadPassword(FUserPassword);
    TWipeOnExit wipe{&paddedOwner, &paddedUser};
    o = pc::LegacyOwnerEntry(paddedOwner, paddedUser, FRevNumber, KeyBytes());
    const std::string id = FirstDocumentID();
    const pc::TLegacyKeyInput input = LegacyKeyInput(o, id);
    key = pc::LegacyFileKey(paddedUser, input);
    u = pc::LegacyUserEntry(key, input.firstID, FRevNumber, RandomBytes(16));
  }

  encrypt->Clear();
  AddIntObjectToDictionary(encrypt, "R", FRevNumber);
  if (IsExtRevision()) {
    AddStringObjectToDictionary(encrypt, "U", u, seBinary);
    AddStringObjectToDictionary(encrypt, "UE", ue, seBinary);
    AddStringObjectToDictionary(encrypt, "O", o, seBinary);
    AddStringObjectToDictionary(encrypt, "OE", oe, seBinary);
    AddStringObjectToDictionary(encrypt, "Perms", perms, seBinary);
  } else {
    AddStringObjectToDictionary(encrypt, "O", o, seBinary);
    AddStringObjectToDictionary(encrypt, "U", u, seBinary);
  }
  AddIntObjectToDictionary(encrypt, "P", static_cast<int32_t>(FPermissions));
  AddIntObjectToDictionary(encrypt, "Length", FLength);
  AddIntObjectToDictionary(encrypt, "V", FAlgorithm);
  if (FAlgorithm == 4 || FAlgorithm == 5) AddBooleanObjectToDictionary(encrypt, "EncryptMetadata", EncryptMetadata());

  WipeEntries();
  FOwnerUserPasswordInfo = std::move(o);
  FUserPasswordInfo = std::move(u);
  FOwnerUserPasswordInfoEncryptionKey = std::move(oe);
  FUserPasswordInfoEncryptionKey = std::move(ue);
  FPermissionsEncrypted = std::move(perms);
  FEncryptionKey = key;
  FEntries = TEntries::kLoaded;
}

void TElPDFPasswordSecurityHandler::BeginEncryption(TElPDFObject* /*obj*/) {
  Raise(SB_PDF_ERROR_NOT_IMPLEMENTED, pdfmsg::NotImplemented);
}

void RegisterPasswordSecurityHandler() {
  const TElPDFSecurityHandlerClass& handlerClass = TElPDFPasswordSecurityHandler::Class();
  if (FindSecurityHandlerClass(handlerClass.GetName(), true, true) != nullptr) return;
  try {
    RegisterSecurityHandler(handlerClass);
  } catch (const EElPDFError& e) {
    // Another thread registered one between the look-up and here.
    if (e.ErrorCode() != SB_PDF_ERROR_SECURITY_HANDLER_ALREADY_REGISTERED) throw;
  }
}

void GiveDocumentPassword(TElPDFDocument& doc, std::u16string_view password) {
  if (auto* handler = dynamic_cast<TElPDFPasswordSecurityHandler*>(doc.EncryptionHandler())) {
    handler->SetUserPassword(password);
    handler->SetOwnerPassword(password);
  }
}

}  // namespace tessolde
