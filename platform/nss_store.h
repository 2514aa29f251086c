#pragma once
// The user's certificate store: an NSS certificate database (the one Linux desktops and
// browsers share), read-only. Each certificate that has its private key there comes as a
// TElX509Certificate whose key stays in the database: signing goes through NSS. NSS
// itself stays in the source file.
//
// Window thread only: NSS is initialised once per process, on the first Open, and shut
// down when the last store and the last of its certificates are gone.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/x509.h"

namespace tessolde {

class TNssDatabase;  // an open database, in the source file

// One certificate of the store, with the texts the store list shows.
struct TNssStoreEntry {
  // Carries the database's key as its external key; copies (Clone) share it.
  std::shared_ptr<TElX509Certificate> Certificate;
  std::string Subject;      // as TElX509Certificate::SubjectName gives it
  std::string Issuer;       // as TElX509Certificate::IssuerName gives it
  std::string ValidTo;      // the end of the validity period, UTC: "YYYY-MM-DD HH:MM:SS"
  std::string Fingerprint;  // SHA-256 of the encoding, upper-case hexadecimal, no separators
};

class TNssStore {
 public:
  TNssStore();
  ~TNssStore();
  TNssStore(const TNssStore&) = delete;
  TNssStore& operator=(const TNssStore&) = delete;

  // "sql:" and the folder .pki/nssdb of the user's home.
  static std::string DefaultDatabase();

  // Opens database read-only ("sql:FOLDER", or a folder, which means the same; empty: the
  // default) and lists the certificates that have a private key in it, sorted by subject,
  // then validity end, then fingerprint. What was open before is closed first. A folder
  // that does not exist is an empty store: a user who never made a database has no
  // certificates. Nothing is asked for a database that needs a password: its entries are
  // listed, and signing with them raises EElException "requiere certificado". A database
  // NSS cannot open raises EElException "Cannot open the certificate database FOLDER:
  // REASON".
  void Open(const std::string& database = "");
  // Drops the list; certificates handed out keep their keys usable until they go.
  void Close();

  // The database given to Open, as opened ("sql:FOLDER"); empty before.
  const std::string& Database() const { return FDatabase; }
  // Whether the database asks for a password before its keys can be used.
  bool NeedsPassword() const;
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  // Index outside the list: EElException "Index out of bounds (%d)".
  const TNssStoreEntry& Entries(int32_t index) const;
  // The index of the entry with this fingerprint (any letter case), or -1.
  int32_t IndexOfFingerprint(const std::string& fingerprint) const;

 private:
  std::shared_ptr<TNssDatabase> FOpened;
  std::string FDatabase;
  std::vector<TNssStoreEntry> FEntries;
};

}  // namespace tessolde
