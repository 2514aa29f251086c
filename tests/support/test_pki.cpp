/*
 * Drives the openssl command line to make keys, certificates, CRLs, OCSP responses and PKCS#12
 * bundles in one temporary folder that lives as long as the object. Names tie the steps together:
 * making a certificate "x" leaves x.key and x.pem there, and later calls look up subject, issuer
 * or responder by name, so an issuer must exist before what it signs. MakeIssued and IssueWithCA
 * also enter the certificate in index.txt, the shared database that OCSP responses, CRLs and
 * revocation work from. A failing openssl command throws through Run, while VerifiesDigest and the
 * key pool judge the exit code themselves.
 */
#include "tests/support/test_pki.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>

#include "tests/support/test_support.h"

namespace tessolde::testing {

namespace fs = std::filesystem;

TTestPKI::TTestPKI() {
  std::string templ = (fs::temp_directory_path() / "tessolde-pki-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters in templ itself, so FDir can be taken
  // from templ only after the call.
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  FDir = templ;
  // The database has to exist, even empty, before openssl opens it. ca.cnf below serves MakeCRL;
  // issuing needs more settings, which IssueWithCA puts in issue.cnf.
  std::ofstream(Path("index.txt")).flush();
  std::ofstream(Path("ca.cnf")) << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << Path("index.txt")
                                << "\ndefault_md = sha256\n";
}

namespace {

// Key generation is most of what a PKI costs (an RSA 4096 or DSA key takes seconds), and
// every test process makes its own PKI. Keys therefore come from a pool made once per build
// tree: the n-th key of a kind that a process asks for is the pool's n-th, so that keys are
// distinct within a process (a "foreign" certificate never shares a key with the one it
// stands beside) and are made only once across processes.
std::string PooledKey(const std::string& keyType) {
  if (keyType != "dsa" && keyType.rfind("rsa:", 0) != 0)
    throw std::runtime_error("no pooled key of type " + keyType + " (\"rsa:BITS\" or \"dsa\")");
  // Both are static, so the count runs across all TTestPKI objects of the process: two PKIs side
  // by side never get the same pooled key.
  static std::mutex lock;
  static std::map<std::string, int> taken;
  int index = 0;
  {
    // The lock covers only handing out the index, so threads can generate keys with different
    // indexes in parallel. A new key type starts at 0 because operator[] creates a zero count.
    std::lock_guard<std::mutex> guard(lock);
    index = taken[keyType]++;
  }
  std::string folder = keyType;
  for (char& c : folder)
    if (c == ':') c = '-';
  // The second "rsa:2048" key a process asks for is the folder pki-key-rsa-2048-1. The callback
  // runs only when that folder is not there yet, and returning false discards what it wrote.
  const fs::path dir = SharedArtifact("pki-key-" + folder + "-" + std::to_string(index), [&](const fs::path& work) {
    const std::string out = (work / "key.pem").string();
    std::vector<std::string> argv;
    if (keyType == "dsa") {
      // A DSA key is generated from domain parameters, so these are made first, in a file of their
      // own. Both steps get 120 seconds, twice what Run allows, because finding the primes can be
      // slow.
      const std::string param = (work / "param.pem").string();
      if (RunProgram({"openssl", "genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                      "-out", param},
                     120)
              .exitCode != 0)
        return false;
      argv = {"openssl", "genpkey", "-paramfile", param, "-out", out};
    } else {
      // substr(4) drops "rsa:", so "rsa:4096" passes rsa_keygen_bits:4096.
      argv = {"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + keyType.substr(4),
              "-out",    out};
    }
    return RunProgram(argv, 120).exitCode == 0;
  });
  if (dir.empty()) throw std::runtime_error("cannot make a " + keyType + " key");
  std::ifstream in(dir / "key.pem", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

// Copies the pooled key into this PKI's folder, so later calls find name.key just as they do for
// an EC key that openssl wrote there itself.
std::vector<std::string> TTestPKI::NewKey(const std::string& name, const std::string& keyType) {
  std::ofstream(Path(name + ".key"), std::ios::binary) << PooledKey(keyType);
  return {"-key", Path(name + ".key")};
}

TTestPKI::~TTestPKI() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(FDir, ignored);
}

std::string TTestPKI::MakeRoot(const std::string& name, const std::string& cn) {
  // -nodes leaves the key unencrypted; the later commands that sign with it pass no password.
  Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       Path(name + ".key"), "-out", Path(name + ".pem"), "-subj", "/CN=" + cn, "-days", "30"});
  return Read(name + ".pem");
}

// Makes a key and request, signs it with the issuer's key, then adds the database line by hand,
// since "openssl x509 -req" does not touch index.txt.
std::string TTestPKI::MakeIssued(const std::string& name, const std::string& issuer, const std::string& cn,
                                 bool ocspSigning) {
  // -set_serial reads this as decimal: the first certificate gets 4097, which openssl prints as
  // 1001 in hexadecimal.
  const std::string serial = std::to_string(++FSerial);
  Run({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
       Path(name + ".key"), "-out", Path(name + ".csr"), "-subj", "/CN=" + cn});
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before openssl reads it.
  std::ofstream(Path(name + ".ext")) << "basicConstraints=CA:FALSE\n"
                                     << (ocspSigning ? "extendedKeyUsage=OCSPSigning\n" : "");
  Run({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(issuer + ".pem"), "-CAkey",
       Path(issuer + ".key"), "-set_serial", serial, "-days", "30", "-extfile", Path(name + ".ext"), "-out",
       Path(name + ".pem")});
  // The database keeps serials in hexadecimal; the expiry written there is not checked.
  const std::string hex = Run({"openssl", "x509", "-in", Path(name + ".pem"), "-noout", "-serial"});
  // The output looks like "serial=1001" and a line break: eq is 6 and the last character kept is
  // at 10, so substr(7, 4) gives "1001".
  const size_t eq = hex.find('=');
  // Tab-separated fields: V for valid, expiry, an empty revocation date, serial, file name and
  // subject. Append mode keeps the entries of earlier certificates.
  std::ofstream(Path("index.txt"), std::ios::app)
      << "V\t300101000000Z\t\t" << hex.substr(eq + 1, hex.find_last_not_of("\r\n") - eq) << "\tunknown\t/CN=" << cn
      << "\n";
  return Read(name + ".pem");
}

// The caller picks the serial and nothing is written to index.txt, so the OCSP responder has no
// entry for such a certificate. Use MakeDocumentSigner where its status matters.
std::string TTestPKI::MakeSigner(const std::string& name, const std::string& issuer, const std::string& subject,
                                 const std::string& keyType, const std::string& serial) {
  std::vector<std::string> req = {"openssl",           "req",   "-new", "-utf8", "-nodes", "-out",
                                  Path(name + ".csr"), "-subj", subject};
  // An RSA key comes from the pool through "-key"; any keyType other than "rsa" makes openssl
  // generate a P-256 key while it writes the request.
  const std::vector<std::string> key =
      keyType == "rsa" ? NewKey(name, "rsa:2048")
                       : std::vector<std::string>{
                             "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout", Path(name + ".key")};
  req.insert(req.end(), key.begin(), key.end());
  Run(req);
  std::ofstream(Path(name + ".ext")) << "basicConstraints=CA:FALSE\n"
                                     << "keyUsage=critical,digitalSignature,nonRepudiation\n"
                                     << "extendedKeyUsage=emailProtection,codeSigning\n";
  Run({"openssl", "x509", "-req", "-in", Path(name + ".csr"), "-CA", Path(issuer + ".pem"), "-CAkey",
       Path(issuer + ".key"), "-set_serial", serial, "-days", "30", "-extfile", Path(name + ".ext"), "-out",
       Path(name + ".pem")});
  return Read(name + ".pem");
}

// The certificate goes to name.crt first, because name.pem is then put together from it and the
// key.
std::string TTestPKI::MakeSelfSignedDsa(const std::string& name, const std::string& subject) {
  NewKey(name, "dsa");
  Run({"openssl", "req", "-x509", "-new", "-key", Path(name + ".key"), "-subj", subject, "-days", "30", "-out",
       Path(name + ".crt")});
  std::ofstream(Path(name + ".pem"), std::ios::binary)
      << ReadPath(Path(name + ".crt")) << ReadPath(Path(name + ".key"));
  return Path(name + ".pem");
}

std::string TTestPKI::KeyPEM(const std::string& name, const std::string& password, bool traditional) {
  // The counter gives each export its own file, so exporting one key twice, say plain and
  // encrypted, does not overwrite the first result.
  const std::string out = Path("key" + std::to_string(++FCount) + ".pem");
  std::vector<std::string> argv = {"openssl", "pkey", "-in", Path(name + ".key"), "-out", out};
  if (traditional) argv.push_back("-traditional");
  if (!password.empty()) argv.insert(argv.end(), {"-aes256", "-passout", "pass:" + password});
  Run(argv);
  return ReadPath(out);
}

std::string TTestPKI::KeyDER(const std::string& name, const std::string& password) {
  const std::string out = Path("key" + std::to_string(++FCount) + ".der");
  std::vector<std::string> argv = {"openssl",  "pkcs8", "-topk8", "-in", Path(name + ".key"),
                                   "-outform", "DER",   "-out",   out};
  // "pkcs8 -topk8" encrypts unless told otherwise, so an empty password has to be turned into
  // -nocrypt.
  if (password.empty())
    argv.push_back("-nocrypt");
  else
    argv.insert(argv.end(), {"-v2", "aes-256-cbc", "-passout", "pass:" + password});
  Run(argv);
  return ReadPath(out);
}

// An empty password is still passed on as "pass:", unlike in KeyPEM and KeyDER, where it means no
// encryption. The issuer may be a Bundle, whose certificates then all go in.
std::string TTestPKI::MakePKCS12(const std::string& name, const std::string& issuer, const std::string& password,
                                 bool legacy, const std::vector<std::string>& extra) {
  const std::string out = Path("bundle" + std::to_string(++FCount) + ".p12");
  std::vector<std::string> argv = {"openssl",
                                   "pkcs12",
                                   "-export",
                                   "-in",
                                   Path(name + ".pem"),
                                   "-inkey",
                                   Path(name + ".key"),
                                   "-certfile",
                                   Path(issuer + ".pem"),
                                   "-passout",
                                   "pass:" + password,
                                   "-out",
                                   out};
  if (legacy) argv.push_back("-legacy");
  argv.insert(argv.end(), extra.begin(), extra.end());
  Run(argv);
  return ReadPath(out);
}

// A wrong signature is an answer here and not an error, so this calls RunProgram directly instead
// of Run, which would throw. The digest is taken as already hashed; the option only tells openssl
// which hash made it.
bool TTestPKI::VerifiesDigest(const std::string& name, const std::string& hash, const std::string& digest,
                              const std::string& signature) {
  const std::string base = Path("verify" + std::to_string(++FCount));
  std::ofstream(base + ".dgst", std::ios::binary) << digest;
  std::ofstream(base + ".sig", std::ios::binary) << signature;
  const auto r = RunProgram({"openssl", "pkeyutl", "-verify", "-certin", "-inkey", Path(name + ".pem"), "-in",
                             base + ".dgst", "-sigfile", base + ".sig", "-pkeyopt", "digest:" + hash},
                            60);
  return r.exitCode == 0;
}

// Writes a request for the certificate, then lets openssl answer it from index.txt as it stands
// now: call Revoke before this to get "revoked". The response is valid for 7 days.
std::string TTestPKI::MakeOCSPResponse(const std::string& name, const std::string& issuer,
                                       const std::string& responder) {
  const std::string out = Path("ocsp" + std::to_string(++FCount));
  Run({"openssl", "ocsp", "-issuer", Path(issuer + ".pem"), "-cert", Path(name + ".pem"), "-no_nonce", "-reqout",
       out + ".req"});
  Run({"openssl", "ocsp", "-index", Path("index.txt"), "-rsigner", Path(responder + ".pem"), "-rkey",
       Path(responder + ".key"), "-CA", Path(issuer + ".pem"), "-reqin", out + ".req", "-respout", out + ".der",
       "-ndays", "7"});
  return ReadPath(out + ".der");
}

std::string TTestPKI::CertDER(const std::string& name) {
  Run({"openssl", "x509", "-in", Path(name + ".pem"), "-outform", "DER", "-out", Path(name + ".der")});
  return Read(name + ".der");
}

std::string TTestPKI::CertWithText(const std::string& name) {
  return Run({"openssl", "x509", "-in", Path(name + ".pem"), "-text"});
}

// The CRL lists the revoked entries of index.txt, which all issuers of this PKI share. "openssl
// ca" writes PEM, so the DER form is converted from that same CRL.
TTestPKI::TCRL TTestPKI::MakeCRL(const std::string& name, const std::string& thisUpdate,
                                 const std::string& nextUpdate) {
  const std::string out = Path("crl" + std::to_string(++FCount));
  Run({"openssl", "ca", "-gencrl", "-batch", "-config", Path("ca.cnf"), "-keyfile", Path(name + ".key"), "-cert",
       Path(name + ".pem"), "-crl_lastupdate", thisUpdate, "-crl_nextupdate", nextUpdate, "-out", out + ".pem"});
  Run({"openssl", "crl", "-in", out + ".pem", "-outform", "DER", "-out", out + ".der"});
  return {ReadPath(out + ".pem"), ReadPath(out + ".der")};
}

// Makes the request, writes the extension, configuration and serial files, then has "openssl ca"
// sign and record the certificate. The issue.cnf left behind is what Revoke later runs with.
void TTestPKI::IssueWithCA(const std::string& name, const std::string& issuer, const std::string& subject,
                           const TIssue& options, const std::string& extensions) {
  std::vector<std::string> req = {"openssl",           "req",   "-new", "-utf8", "-nodes", "-out",
                                  Path(name + ".csr"), "-subj", subject};
  if (options.key == "ec") {
    req.insert(req.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-keyout", Path(name + ".key")});
  } else {
    const auto key = NewKey(name, options.key);
    req.insert(req.end(), key.begin(), key.end());
  }
  Run(req);
  // With both URLs set, A and B, this becomes "OCSP;URI:A,caIssuers;URI:B"; with one, there is no
  // comma.
  std::string access;
  if (!options.ocspUrl.empty()) access += "OCSP;URI:" + options.ocspUrl;
  if (!options.caIssuersUrl.empty()) access += (access.empty() ? "" : ",") + ("caIssuers;URI:" + options.caIssuersUrl);
  std::ofstream ext(Path(name + ".ext"));
  ext << extensions;
  if (!access.empty()) ext << "authorityInfoAccess=" << access << "\n";
  if (!options.crlUrl.empty()) ext << "crlDistributionPoints=URI:" << options.crlUrl << "\n";
  // This stream is a named variable and would stay open until the function returns, so it is
  // closed here for openssl to find the whole text.
  ext.close();
  // "openssl ca" rather than "openssl x509 -req": it takes any validity period (an
  // expired certificate included) and lists what it issues in the responder's database.
  // Serials come from the same counter as MakeIssued's, so they never collide.
  std::ofstream(Path("issue.cnf")) << "[ca]\ndefault_ca = issue\n[issue]\ndatabase = " << Path("index.txt")
                                   << "\nnew_certs_dir = " << FDir.string() << "\nserial = " << Path("serial")
                                   << "\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                                   << "copy_extensions = none\n[any]\ncommonName = optional\n";
  char serial[32];
  std::snprintf(serial, sizeof serial, "%X", ++FSerial);
  // openssl reads the serial as whole bytes, so an odd number of digits gets a leading zero: 1001
  // stays as it is, 10000 becomes 010000.
  std::ofstream(Path("serial")) << (std::strlen(serial) % 2 ? "0" : "") << serial << "\n";
  // The policy names only commonName; -preserveDN keeps the other parts of the subject, such as O
  // or C, which would otherwise be dropped. -batch stops openssl from asking for confirmation.
  std::vector<std::string> ca = {"openssl",
                                 "ca",
                                 "-batch",
                                 "-config",
                                 Path("issue.cnf"),
                                 "-notext",
                                 "-preserveDN",
                                 "-utf8",
                                 "-in",
                                 Path(name + ".csr"),
                                 "-out",
                                 Path(name + ".pem"),
                                 "-extfile",
                                 Path(name + ".ext")};
  if (issuer.empty())
    ca.insert(ca.end(), {"-selfsign", "-keyfile", Path(name + ".key")});
  else
    ca.insert(ca.end(), {"-cert", Path(issuer + ".pem"), "-keyfile", Path(issuer + ".key")});
  if (!options.notBefore.empty()) ca.insert(ca.end(), {"-startdate", options.notBefore});
  if (!options.notAfter.empty())
    ca.insert(ca.end(), {"-enddate", options.notAfter});
  else
    ca.insert(ca.end(), {"-days", "30"});
  Run(ca);
}

// Needs an earlier IssueWithCA call, which writes issue.cnf. Responses and CRLs made before this
// keep their old content.
void TTestPKI::Revoke(const std::string& name, const std::string& issuer) {
  Run({"openssl", "ca", "-batch", "-config", Path("issue.cnf"), "-revoke", Path(name + ".pem"), "-cert",
       Path(issuer + ".pem"), "-keyfile", Path(issuer + ".key"), "-crl_reason", "keyCompromise"});
}

std::string TTestPKI::MakeAuthority(const std::string& name, const std::string& issuer, const std::string& subject,
                                    const TIssue& options) {
  IssueWithCA(name, issuer, subject, options,
              "basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n"
              "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
  return Read(name + ".pem");
}

std::string TTestPKI::MakeDocumentSigner(const std::string& name, const std::string& issuer, const std::string& subject,
                                         const TIssue& options) {
  IssueWithCA(name, issuer, subject, options,
              "basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
              "extendedKeyUsage=emailProtection\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n");
  return Read(name + ".pem");
}

std::string TTestPKI::Bundle(const std::string& name, const std::vector<std::string>& names) {
  // Opening the output empties name.pem before the first Read, so name must not be among names.
  std::ofstream out(Path(name + ".pem"), std::ios::binary);
  for (const auto& n : names) out << Read(n + ".pem");
  return Path(name + ".pem");
}

std::string TTestPKI::KeyAndChainPEM(const std::string& name, const std::vector<std::string>& chain,
                                     const std::string& password) {
  std::string pem = KeyPEM(name, password) + Read(name + ".pem");
  for (const auto& c : chain) pem += Read(c + ".pem");
  return pem;
}

std::string TTestPKI::Read(const std::string& file) const {
  return ReadPath(Path(file));
}

// A file that cannot be opened gives an empty string, not an exception. Binary mode keeps DER
// bytes as they are.
std::string TTestPKI::ReadPath(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// argv needs at least two entries, as argv[1], the openssl subcommand, begins the error message.
std::string TTestPKI::Run(const std::vector<std::string>& argv) {
  const auto r = RunProgram(argv, 60);
  if (r.exitCode != 0) throw std::runtime_error(argv[1] + ": " + r.Describe());
  return r.out;
}

}  // namespace tessolde::testing
