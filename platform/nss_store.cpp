#include "platform/nss_store.h"

#include <cert.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>
// This header lacks the C linkage block the others have.
extern "C" {
#include <utilpars.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/civil_date.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/user_dirs.h"

namespace tessolde {
namespace {

const char* const kPasswordNeeded = "requiere certificado";

std::string NssErrorText() {
  const PRErrorCode code = PR_GetError();
  const char* name = PR_ErrorToName(code);
  const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
  std::string out = name ? name : "error " + std::to_string(code);
  if (text && *text) out += std::string(" (") + text + ")";
  return out;
}

// NSS asks for a token's password through this; giving none means the store never
// prompts, on a terminal or elsewhere.
char* NoPassword(PK11SlotInfo*, PRBool, void*) {
  return nullptr;
}

// The process's NSS: no database of its own (each store adds its database as a slot),
// read-only; shut down when the last user is gone.
class TNssSession {
 public:
  TNssSession() {
    FContext = NSS_InitContext(
        "", "", "", "", nullptr,
        NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    if (!FContext) throw EElException("Cannot start the certificate store: " + NssErrorText());
    PK11_SetPasswordFunc(NoPassword);
  }
  ~TNssSession() { NSS_ShutdownContext(FContext); }
  TNssSession(const TNssSession&) = delete;
  TNssSession& operator=(const TNssSession&) = delete;

 private:
  NSSInitContext* FContext;
};

// Initialised once; the static keeps it for the whole run, and whatever outlives the
// static (a certificate in another static) keeps it up until it goes too.
std::shared_ptr<TNssSession> Session() {
  static std::shared_ptr<TNssSession> session = std::make_shared<TNssSession>();
  return session;
}

std::string StripScheme(const std::string& database) {
  for (const char* scheme : {"sql:", "dbm:", "extern:", "rdb:"}) {
    const std::string_view s(scheme);
    if (database.compare(0, s.size(), s) == 0) return database.substr(s.size());
  }
  return database;
}

std::string UtcText(int64_t unixTime) {
  const int64_t days = unixTime >= 0 ? unixTime / 86400 : -((-unixTime + 86399) / 86400);
  const int64_t seconds = unixTime - days * 86400;
  int year = 0, month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string UpperHex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

SECItem Item(std::string_view data) {
  return {siBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
          static_cast<unsigned int>(data.size())};
}

// A DER INTEGER from big-endian unsigned bytes.
std::string DerUnsignedInteger(std::string_view bytes) {
  size_t start = 0;
  while (start + 1 < bytes.size() && bytes[start] == 0) ++start;
  std::string content(bytes.substr(start));
  if (content.empty() || (static_cast<unsigned char>(content[0]) & 0x80)) content.insert(content.begin(), '\0');
  return std::string(1, '\x02') + static_cast<char>(content.size()) + content;
}

// PKCS#11 gives ECDSA signatures as r and s of equal length run together; CMS carries
// the DER pair, as TElX509Certificate::SignDigest returns it.
std::string EcdsaToDer(std::string_view raw) {
  if (raw.empty() || raw.size() % 2 != 0 || raw.size() > 2 * 66) throw EElException("Signing failed");
  const std::string pair =
      DerUnsignedInteger(raw.substr(0, raw.size() / 2)) + DerUnsignedInteger(raw.substr(raw.size() / 2));
  return std::string(1, '\x30') + static_cast<char>(pair.size()) + pair;
}

[[noreturn]] void HashNotSupported(int32_t hashAlgorithm) {
  throw EElException("Hash algorithm " + std::to_string(hashAlgorithm) + " is not supported");
}

// RSASSA-PSS as TElX509Certificate signs it: MGF1 with the same hash, salt as long as
// the digest.
CK_RSA_PKCS_PSS_PARAMS PssParameters(int32_t hashAlgorithm, size_t digestSize) {
  switch (hashAlgorithm) {
    case algorithm::SHA1:
      return {CKM_SHA_1, CKG_MGF1_SHA1, digestSize};
    case algorithm::SHA256:
      return {CKM_SHA256, CKG_MGF1_SHA256, digestSize};
    case algorithm::SHA384:
      return {CKM_SHA384, CKG_MGF1_SHA384, digestSize};
    case algorithm::SHA512:
      return {CKM_SHA512, CKG_MGF1_SHA512, digestSize};
    default:
      HashNotSupported(hashAlgorithm);
  }
}

// The PKCS#1 v1.5 DigestInfo of digest: the DER before the digest is fixed per hash.
std::string DigestInfo(int32_t hashAlgorithm, std::string_view digest) {
  std::string_view prefix;
  switch (hashAlgorithm) {
    case algorithm::SHA1:
      prefix = {"\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00\x04\x14", 15};
      break;
    case algorithm::SHA256:
      prefix = {"\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20", 19};
      break;
    case algorithm::SHA384:
      prefix = {"\x30\x41\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x02\x05\x00\x04\x30", 19};
      break;
    case algorithm::SHA512:
      prefix = {"\x30\x51\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x03\x05\x00\x04\x40", 19};
      break;
    case algorithm::MD5:
      prefix = {"\x30\x20\x30\x0C\x06\x08\x2A\x86\x48\x86\xF7\x0D\x02\x05\x05\x00\x04\x10", 18};
      break;
    case algorithm::RIPEMD160:
      prefix = {"\x30\x21\x30\x09\x06\x05\x2B\x24\x03\x02\x01\x05\x00\x04\x14", 15};
      break;
    default:
      HashNotSupported(hashAlgorithm);
  }
  return std::string(prefix) + std::string(digest);
}

struct TPrivateKeyDeleter {
  void operator()(SECKEYPrivateKey* key) const { SECKEY_DestroyPrivateKey(key); }
};
using TPrivateKeyPtr = std::unique_ptr<SECKEYPrivateKey, TPrivateKeyDeleter>;

}  // namespace

// One database, opened read-only as a slot of the process's NSS.
class TNssDatabase {
 public:
  explicit TNssDatabase(const std::string& database) : session(Session()) {
    static int opened = 0;
    const std::string folder = StripScheme(database);
    // Quoted as NSS module parameters want it: a quote or backslash in the path is escaped.
    char* quoted = NSSUTIL_Quote(("sql:" + folder).c_str(), '\'');
    if (!quoted) throw std::bad_alloc();
    const std::string parameters = std::string("configdir=") + quoted + " tokenDescription='tessolde store " +
                                   std::to_string(++opened) + "' flags=readOnly";
    PORT_Free(quoted);
    slot = SECMOD_OpenUserDB(parameters.c_str());
    if (!slot || !PK11_IsPresent(slot)) {
      const std::string reason = NssErrorText();
      Release();
      throw EElException("Cannot open the certificate database " + folder + ": " + reason);
    }
  }
  ~TNssDatabase() { Release(); }
  TNssDatabase(const TNssDatabase&) = delete;
  TNssDatabase& operator=(const TNssDatabase&) = delete;

  void Release() {
    if (!slot) return;
    SECMOD_CloseUserDB(slot);
    PK11_FreeSlot(slot);
    slot = nullptr;
  }

  bool NeedsPassword() const { return PK11_NeedLogin(slot) && !PK11_IsLoggedIn(slot, nullptr); }

  std::shared_ptr<TNssSession> session;  // outlives the slot
  PK11SlotInfo* slot = nullptr;
};

namespace {

// A certificate of an open database; its key is found when it signs, so that a database
// with a password lists its entries without asking.
class TNssKey {
 public:
  TNssKey(std::shared_ptr<TNssDatabase> database, CERTCertificate* cert)
      : FDatabase(std::move(database)), FCert(CERT_DupCertificate(cert)) {}
  ~TNssKey() { CERT_DestroyCertificate(FCert); }
  TNssKey(const TNssKey&) = delete;
  TNssKey& operator=(const TNssKey&) = delete;

  std::string Sign(int32_t hashAlgorithm, std::string_view digest, bool pss) const {
    PK11SlotInfo* slot = FDatabase->slot;
    if (FDatabase->NeedsPassword()) throw EElException(kPasswordNeeded);
    TPrivateKeyPtr key(PK11_FindPrivateKeyFromCert(slot, FCert, nullptr));
    if (!key) {
      if (FDatabase->NeedsPassword()) throw EElException(kPasswordNeeded);
      throw EElException("The certificate's private key is not in the certificate database: " + NssErrorText());
    }
    switch (SECKEY_GetPrivateKeyType(key.get())) {
      case rsaKey:
        if (pss) return RsaPss(key.get(), hashAlgorithm, digest);
        return Raw(key.get(), CKM_RSA_PKCS, nullptr, DigestInfo(hashAlgorithm, digest));
      case rsaPssKey:
        return RsaPss(key.get(), hashAlgorithm, digest);
      case ecKey:
        return EcdsaToDer(Raw(key.get(), CKM_ECDSA, nullptr, digest));
      default:
        throw EElException("Key algorithm is not supported for signing");
    }
  }

 private:
  static std::string RsaPss(SECKEYPrivateKey* key, int32_t hashAlgorithm, std::string_view digest) {
    CK_RSA_PKCS_PSS_PARAMS parameters = PssParameters(hashAlgorithm, digest.size());
    SECItem item = {siBuffer, reinterpret_cast<unsigned char*>(&parameters), sizeof parameters};
    return Raw(key, CKM_RSA_PKCS_PSS, &item, digest);
  }

  static std::string Raw(SECKEYPrivateKey* key, CK_MECHANISM_TYPE mechanism, SECItem* parameters,
                         std::string_view data) {
    const int length = PK11_SignatureLen(key);
    if (length <= 0) throw EElException("Signing failed: " + NssErrorText());
    std::string signature(static_cast<size_t>(length), '\0');
    SECItem out = Item(signature);
    const SECItem in = Item(data);
    if (PK11_SignWithMechanism(key, mechanism, parameters, &out, &in) != SECSuccess)
      throw EElException("Signing failed: " + NssErrorText());
    signature.resize(out.len);
    return signature;
  }

  std::shared_ptr<TNssDatabase> FDatabase;
  CERTCertificate* FCert;
};

}  // namespace

TNssStore::TNssStore() = default;

TNssStore::~TNssStore() {
  Close();
}

std::string TNssStore::DefaultDatabase() {
  return "sql:" + (std::filesystem::path(HomeDir()) / ".pki" / "nssdb").string();
}

void TNssStore::Open(const std::string& database) {
  Close();
  const std::string folder = StripScheme(database.empty() ? DefaultDatabase() : database);
  const std::string opening = "sql:" + folder;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    FDatabase = opening;
    return;
  }
  auto opened = std::make_shared<TNssDatabase>(opening);
  std::vector<TNssStoreEntry> entries;
  CERTCertList* list = PK11_ListCertsInSlot(opened->slot);
  if (!list) {
    // An empty database lists nothing at all.
    if (PR_GetError() != SEC_ERROR_NO_MEMORY) {
      FOpened = std::move(opened);
      FDatabase = opening;
      return;
    }
    throw std::bad_alloc();
  }
  try {
    // The list ends where the next node is its head again (CERT_LIST_END, without its C cast).
    for (CERTCertListNode* node = CERT_LIST_HEAD(list); static_cast<void*>(node) != static_cast<void*>(&list->list);
         node = CERT_LIST_NEXT(node)) {
      // "User" certificates are those with a key in the database; NSS knows them by the
      // public key object beside the private one, which needs no password to see.
      if (!CERT_IsUserCert(node->cert)) continue;
      TNssStoreEntry entry;
      entry.Certificate = std::make_shared<TElX509Certificate>();
      entry.Certificate->LoadFromBuffer(
          std::string_view(reinterpret_cast<const char*>(node->cert->derCert.data), node->cert->derCert.len));
      const auto key = std::make_shared<const TNssKey>(opened, node->cert);
      entry.Certificate->SetExternalKey([key](int32_t hashAlgorithm, std::string_view digest, bool pss) {
        return key->Sign(hashAlgorithm, digest, pss);
      });
      entry.Subject = entry.Certificate->SubjectName();
      entry.Issuer = entry.Certificate->IssuerName();
      entry.ValidTo = UtcText(entry.Certificate->ValidTo());
      THash sha256(algorithm::SHA256);
      sha256.Update(entry.Certificate->DER());
      entry.Fingerprint = UpperHex(sha256.Finish());
      if (std::none_of(entries.begin(), entries.end(),
                       [&](const TNssStoreEntry& e) { return e.Fingerprint == entry.Fingerprint; }))
        entries.push_back(std::move(entry));
    }
  } catch (...) {
    CERT_DestroyCertList(list);
    throw;
  }
  CERT_DestroyCertList(list);
  std::sort(entries.begin(), entries.end(), [](const TNssStoreEntry& a, const TNssStoreEntry& b) {
    return std::tie(a.Subject, a.ValidTo, a.Fingerprint) < std::tie(b.Subject, b.ValidTo, b.Fingerprint);
  });
  FOpened = std::move(opened);
  FDatabase = opening;
  FEntries = std::move(entries);
}

void TNssStore::Close() {
  FEntries.clear();
  FOpened.reset();
  FDatabase.clear();
}

bool TNssStore::NeedsPassword() const {
  return FOpened && FOpened->NeedsPassword();
}

const TNssStoreEntry& TNssStore::Entries(int32_t index) const {
  if (index < 0 || index >= Count()) throw EElException("Index out of bounds (" + std::to_string(index) + ")");
  return FEntries[static_cast<size_t>(index)];
}

int32_t TNssStore::IndexOfFingerprint(const std::string& fingerprint) const {
  const std::string wanted = Upper(fingerprint);
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].Fingerprint == wanted) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace tessolde
