#pragma once
// A small PKI that openssl makes at test time in a private folder, removed afterwards:
// self-signed roots and their CRLs.

#include <filesystem>
#include <string>
#include <vector>

namespace tessolde::testing {

class TTestPKI {
 public:
  TTestPKI();
  ~TTestPKI();
  TTestPKI(const TTestPKI&) = delete;
  TTestPKI& operator=(const TTestPKI&) = delete;

  // A self-signed EC root named cn under the key name; its certificate in PEM.
  std::string MakeRoot(const std::string& name, const std::string& cn);
  // The root's certificate in DER.
  std::string CertDER(const std::string& name);
  // The certificate as "openssl x509 -text" prints it: a description, then the PEM block.
  std::string CertWithText(const std::string& name);

  struct TCRL {
    std::string pem, der;  // one CRL in both forms
  };
  // A CRL of root name; thisUpdate and nextUpdate as YYYYMMDDHHMMSSZ.
  TCRL MakeCRL(const std::string& name, const std::string& thisUpdate,
               const std::string& nextUpdate = "20300101000000Z");

  std::string Path(const std::string& file) const { return (FDir / file).string(); }

 private:
  std::string Read(const std::string& file) const;
  static std::string ReadPath(const std::string& path);
  static std::string Run(const std::vector<std::string>& argv);

  std::filesystem::path FDir;
  int FCount = 0;
};

}  // namespace tessolde::testing
