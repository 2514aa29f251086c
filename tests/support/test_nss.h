#pragma once
// An NSS certificate database in a private temporary folder, for pdfsig's -nssdir: made
// with certutil, removed afterwards.

#include <string>

namespace tessolde::testing {

class TTestNSS {
 public:
  // An empty database with an empty password.
  TTestNSS();
  ~TTestNSS();
  TTestNSS(const TTestNSS&) = delete;
  TTestNSS& operator=(const TTestNSS&) = delete;

  // Adds a certificate (PEM file) under nickname with certutil's trust flags; "CT,C,C"
  // makes a root a trust anchor for every use.
  void AddCertificate(const std::string& nickname, const std::string& pemPath, const std::string& trust = "CT,C,C");
  // Imports a PKCS#12 file (key, certificate and chain) for signing by pdfsig.
  void ImportPKCS12(const std::string& path, const std::string& password);
  // "sql:FOLDER", as -nssdir and certutil -d take it.
  std::string Dir() const { return "sql:" + FDir; }

 private:
  std::string FDir;
};

}  // namespace tessolde::testing
