#pragma once
// A small PKI that openssl makes at test time in a private folder, removed afterwards:
// self-signed roots, certificates they issue, their CRLs and OCSP responses.

#include <filesystem>
#include <string>
#include <vector>

namespace tessolde::testing {

// How TTestPKI::MakeAuthority and MakeDocumentSigner issue a certificate.
struct TPKIIssue {
  std::string key = "rsa:2048";  // "rsa:BITS" or "ec" (P-256)
  std::string ocspUrl;           // written as the authority-information-access OCSP URL when set
  std::string caIssuersUrl;      // written as the authority-information-access caIssuers URL when set
  std::string crlUrl;            // written as the CRL distribution point when set
  std::string notBefore;         // YYYYMMDDHHMMSSZ; empty: now
  std::string notAfter;          // YYYYMMDDHHMMSSZ; empty: 30 days on
};

class TTestPKI {
 public:
  TTestPKI();
  ~TTestPKI();
  TTestPKI(const TTestPKI&) = delete;
  TTestPKI& operator=(const TTestPKI&) = delete;

  // A self-signed EC root named cn under the key name; its certificate in PEM.
  std::string MakeRoot(const std::string& name, const std::string& cn);
  // A certificate for cn, EC key, issued by the root issuer and kept under the key name;
  // its PEM. With ocspSigning it carries the OCSP-signing key usage, to act as the
  // issuer's responder. Every issued certificate is recorded as valid in the database
  // the responder reads, so it answers "good" for it.
  std::string MakeIssued(const std::string& name, const std::string& issuer, const std::string& cn,
                         bool ocspSigning = false);
  // A signing certificate under the key name, issued by the root issuer: subject as
  // openssl's "/C=../O=../CN=.." (UTF-8), key "rsa" (2048 bits) or "ec" (P-256), serial
  // as "-set_serial" takes it. It carries the key usages digitalSignature and
  // nonRepudiation and the extended key usages emailProtection and codeSigning. Its PEM.
  std::string MakeSigner(const std::string& name, const std::string& issuer, const std::string& subject,
                         const std::string& keyType, const std::string& serial);
  // A self-signed DSA (2048-bit) certificate for subject ("/CN=.."), with its key after it in
  // one PEM file name + ".pem"; its path.
  std::string MakeSelfSignedDsa(const std::string& name, const std::string& subject);
  // The private key of name as PEM (PKCS#8, or the key's own form with traditional),
  // encrypted with AES-256 when password is not empty.
  std::string KeyPEM(const std::string& name, const std::string& password, bool traditional = false);
  // The private key of name as DER PKCS#8, encrypted when password is not empty.
  std::string KeyDER(const std::string& name, const std::string& password);
  // A PKCS#12 with the certificate and key of name and the certificate of issuer, as
  // "openssl pkcs12 -export" makes it; with legacy, in the old RC2-40/3DES form; extra
  // arguments are added to the command line.
  std::string MakePKCS12(const std::string& name, const std::string& issuer, const std::string& password, bool legacy,
                         const std::vector<std::string>& extra = {});
  // Whether openssl verifies signature as the signature of name's key over digest made
  // with hash ("sha256", ...).
  bool VerifiesDigest(const std::string& name, const std::string& hash, const std::string& digest,
                      const std::string& signature);
  // A certificate's encoding in DER (a root's or an issued one's).
  std::string CertDER(const std::string& name);
  // The certificate as "openssl x509 -text" prints it: a description, then the PEM block.
  std::string CertWithText(const std::string& name);

  struct TCRL {
    std::string pem, der;  // one CRL in both forms
  };
  // A CRL of root name; thisUpdate and nextUpdate as YYYYMMDDHHMMSSZ.
  TCRL MakeCRL(const std::string& name, const std::string& thisUpdate,
               const std::string& nextUpdate = "20300101000000Z");

  // The DER OCSP response that responder (issued by issuer with ocspSigning) gives on
  // the status of certificate name; made offline, nothing listens.
  std::string MakeOCSPResponse(const std::string& name, const std::string& issuer, const std::string& responder);

  // ---- A chain of RSA or EC authorities with full control of extensions and dates.

  using TIssue = TPKIIssue;
  // A certification authority under the key name: self-signed when issuer is empty, else
  // issued by the authority issuer. Subject as openssl's "/CN=..". Its PEM.
  std::string MakeAuthority(const std::string& name, const std::string& issuer, const std::string& subject,
                            const TIssue& options = {});
  // A document signer issued by the authority issuer: key usages digitalSignature and
  // nonRepudiation, extended key usage emailProtection. Its PEM.
  std::string MakeDocumentSigner(const std::string& name, const std::string& issuer, const std::string& subject,
                                 const TIssue& options = {});
  // Marks the certificate of name (issued by the authority issuer through MakeAuthority or
  // MakeDocumentSigner) revoked for key compromise in the responder's database: the
  // responder answers "revoked" for it from then on.
  void Revoke(const std::string& name, const std::string& issuer);
  // Concatenates the certificates of names into name.pem (a chain file that the other
  // calls take as an issuer, e.g. MakePKCS12's certfile); returns its path.
  std::string Bundle(const std::string& name, const std::vector<std::string>& names);
  // The key (encrypted with AES-256 when password is not empty), then the certificates
  // of name and of chain, in one PEM text.
  std::string KeyAndChainPEM(const std::string& name, const std::vector<std::string>& chain,
                             const std::string& password);
  // The certificate database an OCSP responder reads ("openssl ca" form): every
  // certificate issued here is listed as valid.
  std::string IndexPath() const { return Path("index.txt"); }

  std::string Path(const std::string& file) const { return (FDir / file).string(); }

 private:
  std::string Read(const std::string& file) const;
  static std::string ReadPath(const std::string& path);
  static std::string Run(const std::vector<std::string>& argv);
  // Writes a fresh private key of keyType ("rsa:BITS" or "dsa") as name's key, the "-key"
  // arguments of "openssl req" to use it.
  std::vector<std::string> NewKey(const std::string& name, const std::string& keyType);
  void IssueWithCA(const std::string& name, const std::string& issuer, const std::string& subject,
                   const TIssue& options, const std::string& extensions);

  std::filesystem::path FDir;
  int FCount = 0;
  int FSerial = 0x1000;
};

}  // namespace tessolde::testing
