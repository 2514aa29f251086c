// End-to-end signing: `pdfdev sign` over documents of other producers, each output judged
// by peers — qpdf --check for the structure, openssl for the signature's bytes, pdfsig
// (through an NSS database that trusts the test root, with a loopback OCSP responder up
// for the certificates' status) for validity and trust — and by `pdfdev verify`.
//
// Every fixture and every password-encrypted file is signed at each level of the signer
// component (Legacy, BES, EPES, LTV, DocumentTimestamp); fixtures PDFBox encrypts to a
// certificate meet each level too, judged through PDFBox (which opens them with the
// recipient's key) and openssl. LTV outputs must carry the revocation data the chain's
// OCSP responder and CRL distribution point gave while signing.
//
// Each test process makes its own PKI (an RSA root, an intermediate under it, document
// signers under the intermediate), responder, CRL server and NSS database on first use.

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/der.h"
#include "tests/support/test_nss.h"
#include "tests/support/test_ocsp.h"
#include "tests/support/test_pdfbox.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"
#include "tests/support/test_web.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RunProgram;
using testing::RunResult;

constexpr const char* kP12Password = "p12-pass";

// ---------------------------------------------------------------- known faults

// Engine faults this test finds today, by input file (or signer case; "CIPHER/FILE" for a
// certificate-encrypted input), subfilter (the level for a level's case) and check
// ("sign", "qpdf", "prefix", "ranges", "openssl", "attributes", "timestamp", "revocation", "pdfsig",
// "verify", "widget", "invisible-widget", "pdfbox", "encryption", "pdfbox-sigs"); file and
// subfilter are shell patterns, and a mark must fail for every case it matches. A marked
// check still runs and prints what it saw; once it passes, the test fails and asks for
// the mark's removal.
struct KnownFault {
  const char* file;
  const char* subfilter;  // or level
  const char* check;
  const char* fault;
};

const std::vector<KnownFault> kKnownFaults = {};

const KnownFault* FindKnownFault(const std::string& file, const std::string& subfilter, const std::string& check) {
  for (const auto& k : kKnownFaults) {
    if (fnmatch(k.file, file.c_str(), 0) == 0 && fnmatch(k.subfilter, subfilter.c_str(), 0) == 0 && check == k.check)
      return &k;
  }
  return nullptr;
}

// Records one check's outcome against the known faults of a case.
class Verdicts {
 public:
  Verdicts(std::string file, std::string subfilter) : FFile(std::move(file)), FSubfilter(std::move(subfilter)) {}
  // False when the check failed (marked or not), for callers that cannot go on.
  bool Expect(const std::string& check, bool ok, const std::string& detail) {
    const KnownFault* k = FindKnownFault(FFile, FSubfilter, check);
    if (k && ok) {
      ADD_FAILURE() << "known fault no longer seen, remove its mark: " << FFile << " " << FSubfilter << " " << check
                    << " (" << k->fault << ")";
    } else if (k) {
      std::cout << "known fault (" << check << "): " << k->fault << "\n  " << detail.substr(0, 1500) << "\n";
    } else if (!ok) {
      ADD_FAILURE() << check << ": " << detail;
    }
    return ok;
  }

 private:
  std::string FFile, FSubfilter;
};

// ---------------------------------------------------------------- files

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
}

fs::path DataDir() {
  return fs::path(TESSOLDE_SOURCE_DIR) / "tests/data";
}

// The PDF files of a folder under tests/data, by name.
std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(DataDir() / folder, ec)) {
    if (e.path().extension() == ".pdf") files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

using testing::TempDir;

// ---------------------------------------------------------------- the PKI and its peers

// The test PKI with its OCSP responder and an NSS database trusting its root, made once
// per process on first use. Signers are made when first asked for.
class World {
 public:
  static World& Get() {
    static World world;
    return world;
  }

  const std::string& RootPem() const { return FRootPem; }
  std::string NssDir() const { return FNss.Dir(); }
  testing::TTestPKI& Pki() { return FPki; }
  testing::TTestOCSP& Ocsp() { return FOcsp; }
  // A time-stamp authority the root issues, so that every peer trusting the root trusts
  // its tokens; started on first use.
  testing::TTestTSA& Tsa() {
    if (!FTsa) {
      FTsa = std::make_unique<testing::TTestTSA>(FPki.Path("root.pem"), FPki.Path("root.key"));
      FTsa->Start();
    }
    return *FTsa;
  }

  // The PKCS#12 file (password kP12Password, with the chain) of a document signer:
  // "rsa2048", "rsa4096", "ec", "other" (a second RSA key), "expired" (valid in 2020),
  // "ltv" (naming the responder and the intermediate's CRL) or "ltv-crl" (naming only
  // the CRL), the last two for signatures that collect their revocation data; any other
  // kind is an RSA 2048 signer naming the responder ("rsatwin", whose certificate has
  // the size of rsa2048's; "revoked-..." for signers a test revokes).
  std::string Signer(const std::string& kind) {
    if (auto it = FSigners.find(kind); it != FSigners.end()) return it->second;
    MakeSigner(kind);
    const std::string p12 = FPki.Path(kind + ".p12");
    WriteFile(p12, FPki.MakePKCS12(kind, "chain", kP12Password, false));
    return FSigners[kind] = p12;
  }

  // Makes the certificate and key of kind, without a PKCS#12.
  void MakeSigner(const std::string& kind) {
    if (FMade.count(kind)) return;
    testing::TTestPKI::TIssue issue;
    if (kind != "ltv-crl") issue.ocspUrl = FOcsp.Url();
    if (kind.rfind("ltv", 0) == 0) issue.crlUrl = CrlUrl();
    if (kind == "rsa4096") issue.key = "rsa:4096";
    if (kind == "ec") issue.key = "ec";
    if (kind == "expired") {
      issue.notBefore = "20200101000000Z";
      issue.notAfter = "20210101000000Z";
    }
    FPki.MakeDocumentSigner(kind, "inter", "/CN=Tessolde E2E Signer " + kind + "/O=Tessolde Tests", issue);
    FMade.insert(kind);
  }

  // Where the intermediate's CRL (valid from an hour ago for a week, revoking nothing) is
  // served; published on first use.
  std::string CrlUrl() {
    if (!FWeb) {
      FWeb = std::make_unique<testing::TTestWeb>();
      const auto stamp = [](std::time_t t) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        char text[16];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
        return std::string(text);
      };
      const std::time_t now = std::time(nullptr);
      FWeb->Put("inter.crl", FPki.MakeCRL("inter", stamp(now - 3600), stamp(now + 7 * 86400)).der);
    }
    return FWeb->Url("inter.crl");
  }

 private:
  World() : FOcsp(FPki.IndexPath()) {
    testing::TTestPKI::TIssue root;
    root.notBefore = "20240101000000Z";
    root.notAfter = "20361231000000Z";
    FPki.MakeAuthority("root", "", "/CN=Tessolde E2E Root/O=Tessolde Tests", root);
    testing::TTestPKI::TIssue inter = root;
    inter.ocspUrl = FOcsp.Url();
    FPki.MakeAuthority("inter", "root", "/CN=Tessolde E2E Intermediate/O=Tessolde Tests", inter);
    FPki.Bundle("chain", {"inter", "root"});
    FOcsp.AddAuthority(FPki.Path("root.pem"), FPki.Path("root.key"));
    FOcsp.AddAuthority(FPki.Path("inter.pem"), FPki.Path("inter.key"));
    FRootPem = FPki.Path("root.pem");
    FNss.AddCertificate("Tessolde E2E Root", FRootPem, "CT,C,C");
  }

  testing::TTestPKI FPki;
  testing::TTestOCSP FOcsp;
  testing::TTestNSS FNss;
  std::unique_ptr<testing::TTestTSA> FTsa;
  std::unique_ptr<testing::TTestWeb> FWeb;
  std::string FRootPem;
  std::map<std::string, std::string> FSigners;
  std::set<std::string> FMade;
};

// ---------------------------------------------------------------- pdfdev

RunResult Pdfdev(const std::vector<std::string>& args) {
  std::vector<std::string> argv{testing::BuildPath("tools/pdfdev")};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, 120);
}

struct SignRequest {
  std::string subfilter = "adbe.pkcs7.detached";  // empty: no --subfilter
  std::string cert;                               // empty: the rsa2048 signer's PKCS#12
  std::vector<std::string> certArgs = {"--cert-password", kP12Password};
  std::string password;  // the document's
  bool visible = false;
  std::vector<std::string> extra;
};

RunResult Sign(const fs::path& in, const fs::path& out, const SignRequest& r) {
  std::vector<std::string> args{"sign", in.string(), out.string(), "--cert",
                                r.cert.empty() ? World::Get().Signer("rsa2048") : r.cert};
  args.insert(args.end(), r.certArgs.begin(), r.certArgs.end());
  if (!r.password.empty()) args.insert(args.end(), {"--password", r.password});
  if (!r.subfilter.empty()) args.insert(args.end(), {"--subfilter", r.subfilter});
  if (r.visible) args.insert(args.end(), {"--visible", "50,50,200,80", "--page", "1"});
  args.insert(args.end(), r.extra.begin(), r.extra.end());
  return Pdfdev(args);
}

struct OurVerdict {
  std::string field, subfilter, integrity, chain;
  std::string timestamp;  // "valid", "invalid", or empty when the value carries none
  std::string why;        // the text in parentheses at the end, if any
};

struct OurVerify {
  RunResult run;
  std::vector<OurVerdict> signatures;
  std::vector<std::string> badLines;  // lines that do not read as the format says
};

OurVerify Verify(const fs::path& file, const std::string& password = "") {
  std::vector<std::string> args{"verify", "--trust", World::Get().RootPem()};
  if (!password.empty()) args.insert(args.end(), {"--password", password});
  args.push_back(file.string());
  OurVerify v{Pdfdev(args), {}, {}};
  static const std::regex kLine(
      R"re(signature (\d+): field "(.*)" subfilter (\S+) integrity (valid|invalid) chain (trusted|untrusted|unchecked)(?: timestamp (valid|invalid))?(?: \((.*)\))?)re");
  std::istringstream lines(v.run.out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, kLine) && std::stoul(m[1]) == v.signatures.size() + 1)
      v.signatures.push_back({m[2], m[3], m[4], m[5], m[6], m[7]});
    else
      v.badLines.push_back(line);
  }
  return v;
}

// ---------------------------------------------------------------- the signature's bytes

struct SignatureBytes {
  int64_t range[4] = {0, 0, 0, 0};
  size_t dictAt = 0;     // where "/ByteRange" stands
  std::string contents;  // /Contents decoded from hex, padding included
  std::string ranges;    // the bytes the ranges cover, in order
  std::string error;     // why the ranges cannot be read; empty when they can
};

// Every /ByteRange of the file in order, with the /Contents hex string that must fill the
// gap between its two ranges.
std::vector<SignatureBytes> ReadSignatures(const std::string& pdf) {
  std::vector<SignatureBytes> out;
  for (size_t at = pdf.find("/ByteRange"); at != std::string::npos; at = pdf.find("/ByteRange", at + 1)) {
    SignatureBytes s;
    s.dictAt = at;
    size_t i = at + 10;
    const auto skipSpace = [&] {
      while (i < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[i]))) ++i;
    };
    skipSpace();
    bool ok = i < pdf.size() && pdf[i++] == '[';
    for (int k = 0; ok && k < 4; ++k) {
      skipSpace();
      const size_t start = i;
      while (i < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[i]))) ++i;
      ok = i > start && i - start < 16;
      if (ok) s.range[k] = std::stoll(pdf.substr(start, i - start));
    }
    skipSpace();
    ok = ok && i < pdf.size() && pdf[i] == ']';
    const auto size = static_cast<int64_t>(pdf.size());
    const int64_t* r = s.range;
    // Past the range check, each number is an index into the file.
    const auto index = [r](int n) { return static_cast<size_t>(r[n]); };
    if (!ok) {
      s.error = "no [a b c d] after /ByteRange at " + std::to_string(at);
    } else if (r[0] != 0 || r[1] <= 0 || r[2] <= r[1] + 1 || r[3] < 0 || r[2] + r[3] > size) {
      s.error = "ranges out of the file";
    } else if (pdf[index(1)] != '<' || pdf[index(2) - 1] != '>') {
      s.error = "the gap between the ranges is not a hex string";
    } else {
      std::string hex;
      for (size_t k = index(1) + 1; k < index(2) - 1; ++k) {
        if (std::isxdigit(static_cast<unsigned char>(pdf[k]))) hex += pdf[k];
      }
      if (hex.size() % 2) hex += '0';
      s.contents = testing::FromHex(hex);
      s.ranges = pdf.substr(0, index(1)) + pdf.substr(index(2), index(3));
    }
    out.push_back(std::move(s));
  }
  return out;
}

// The number of the object whose body holds offset at: the nearest "N G obj" before it.
std::optional<int> ObjectAround(const std::string& pdf, size_t at) {
  for (size_t o = pdf.rfind("obj", at); o != std::string::npos && o > 0; o = pdf.rfind("obj", o - 1)) {
    if (o >= 3 && pdf.compare(o - 3, 3, "end") == 0) return std::nullopt;
    static const std::regex kHeader(R"((\d+)\s+(\d+)\s+$)");
    const size_t from = o > 24 ? o - 24 : 0;
    std::smatch m;
    const std::string before = pdf.substr(from, o - from);
    if (std::regex_search(before, m, kHeader)) return std::stoi(m[1]);
  }
  return std::nullopt;
}

// The header size and value length of the DER element at the start of der, when it
// has tag and fits in der.
std::optional<std::pair<size_t, size_t>> DerElement(const std::string& der, unsigned char tag) {
  if (der.size() < 2 || static_cast<unsigned char>(der[0]) != tag) return std::nullopt;
  size_t len = static_cast<unsigned char>(der[1]), at = 2;
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    if (n == 0 || n > 4 || der.size() < 2 + n) return std::nullopt;
    len = 0;
    for (size_t k = 0; k < n; ++k) len = (len << 8) | static_cast<unsigned char>(der[2 + k]);
    at = 2 + n;
  }
  if (der.size() - at < len) return std::nullopt;
  return std::make_pair(at, len);
}

// The DER SEQUENCE at the start of a /Contents window, without the zero padding after it
// (cutting the zeros off instead would also cut a value's own last zero bytes).
std::string WithoutPadding(const std::string& window) {
  const auto e = DerElement(window, 0x30);
  return e ? window.substr(0, e->first + e->second) : window;
}

// The value of a DER OCTET STRING; empty when der is not one.
std::string OctetStringValue(const std::string& der) {
  const auto e = DerElement(der, 0x04);
  return e ? der.substr(e->first, e->second) : "";
}

// ---------------------------------------------------------------- peers' verdicts

std::vector<std::string> WithPassword(std::vector<std::string> argv, const std::string& flag,
                                      const std::string& password) {
  if (!password.empty()) argv.insert(argv.begin() + 1, flag + password);
  return argv;
}

json QpdfJson(const fs::path& file, const std::string& password, const std::vector<std::string>& keys) {
  std::vector<std::string> argv{"qpdf", "--json=2"};
  for (const auto& k : keys) argv.push_back("--json-key=" + k);
  if (!password.empty()) argv.push_back("--password=" + password);
  argv.push_back(file.string());
  const RunResult r = RunProgram(argv, 60);
  if (r.exitCode != 0 && r.exitCode != 3) return json();
  return json::parse(r.out, nullptr, false);
}

// The objects of qpdf's JSON ("obj:N G R" -> {"value": ...}), empty when there are none.
json QpdfObjects(const json& j) {
  if (j.is_discarded() || !j.contains("qpdf") || !j["qpdf"].is_array() || j["qpdf"].size() < 2) return json::object();
  return j["qpdf"][1];
}

json ObjectValue(const json& objects, const std::string& ref) {
  return objects.value("obj:" + ref, json::object()).value("value", json());
}

// The DER certificate of an adbe.x509.rsa_sha1 signature dictionary (/Cert, a string or
// the first of an array), as qpdf reads it (decrypted when the file is encrypted).
std::string CertOfSignature(const fs::path& file, const std::string& password, int object) {
  const json dict = ObjectValue(QpdfObjects(QpdfJson(file, password, {"qpdf"})), std::to_string(object) + " 0 R");
  json cert = dict.is_object() ? dict.value("/Cert", json()) : json();
  if (cert.is_array() && !cert.empty()) cert = cert[0];
  if (!cert.is_string()) return "";
  const std::string s = cert.get<std::string>();
  return s.rfind("b:", 0) == 0 ? testing::FromHex(s.substr(2)) : "";
}

// Whether openssl accepts one signature over the ranges it covers, with the root as the
// only trust anchor; extra goes to "openssl cms -verify". The message says why not.
struct PeerVerdict {
  bool valid = false;
  std::string detail;
};

PeerVerdict OpensslVerdict(const TempDir& tmp, const fs::path& file, const std::string& password,
                           const std::string& subfilter, const SignatureBytes& s,
                           const std::vector<std::string>& extra = {}) {
  const std::string cms = (tmp / "sig.der").string(), ranges = (tmp / "ranges.bin").string();
  WriteFile(cms, s.contents);
  WriteFile(ranges, s.ranges);
  const std::string root = World::Get().RootPem();
  if (subfilter == "ETSI.RFC3161") {
    WriteFile(cms, WithoutPadding(s.contents));
    const RunResult r = RunProgram(
        {"openssl", "ts", "-verify", "-data", ranges, "-in", cms, "-token_in", "-CAfile", root, "-untrusted", root},
        60);
    return {r.exitCode == 0, "openssl ts -verify: " + r.Describe() + "\n" + r.out};
  }
  if (subfilter == "adbe.pkcs7.detached" || subfilter == "ETSI.CAdES.detached") {
    std::vector<std::string> argv{"openssl",  "cms",  "-verify", "-binary", "-inform",  "DER", "-in",  cms,
                                  "-content", ranges, "-CAfile", root,      "-purpose", "any", "-out", "/dev/null"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult r = RunProgram(argv, 60);
    return {r.exitCode == 0, "openssl cms -verify: " + r.Describe()};
  }
  if (subfilter == "adbe.pkcs7.sha1") {
    const std::string content = (tmp / "content.bin").string();
    std::vector<std::string> argv{"openssl", "cms", "-verify",  "-inform", "DER",  "-in",  cms,
                                  "-CAfile", root,  "-purpose", "any",     "-out", content};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const RunResult r = RunProgram(argv, 60);
    if (r.exitCode != 0) return {false, "openssl cms -verify: " + r.Describe()};
    const RunResult digest = RunProgram({"openssl", "dgst", "-sha1", "-binary", ranges}, 60);
    const std::string signedContent = ReadFile(content);
    return {signedContent == digest.out, "the signed content " + testing::ToHex(signedContent) +
                                             " is not the SHA-1 of the ranges " + testing::ToHex(digest.out)};
  }
  if (subfilter == "adbe.x509.rsa_sha1") {
    const auto object = ObjectAround(ReadFile(file), s.dictAt);
    if (!object) return {false, "no object header before the signature dictionary"};
    const std::string cert = CertOfSignature(file, password, *object);
    if (cert.empty()) return {false, "no binary /Cert in object " + std::to_string(*object)};
    const std::string certPath = (tmp / "cert.der").string(), keyPath = (tmp / "pub.pem").string();
    const std::string value = (tmp / "value.bin").string();
    WriteFile(certPath, cert);
    WriteFile(value, OctetStringValue(s.contents));
    const RunResult key = RunProgram({"openssl", "x509", "-inform", "DER", "-in", certPath, "-pubkey", "-noout"}, 60);
    if (key.exitCode != 0) return {false, "/Cert is not a certificate: " + key.Describe()};
    WriteFile(keyPath, key.out);
    const RunResult r = RunProgram({"openssl", "dgst", "-sha1", "-verify", keyPath, "-signature", value, ranges}, 60);
    return {r.exitCode == 0, "openssl dgst -verify: " + r.Describe() + "\n" + r.out};
  }
  return {false, "no peer check for " + subfilter};
}

struct PdfsigSignature {
  std::string validation, certificate, hash, type;  // the text after "Signature Validation: ", ...
};

struct Pdfsig {
  RunResult run;
  std::vector<PdfsigSignature> signatures;
};

// pdfsig's view of every signature field, signed or not; without checkCertificates it
// judges only the signatures' integrity.
Pdfsig RunPdfsig(const fs::path& file, const std::string& ownerPassword = "", bool checkCertificates = true) {
  Pdfsig p;
  std::vector<std::string> argv{"env", "LC_ALL=C", "pdfsig", "-nssdir", World::Get().NssDir()};
  if (!checkCertificates) argv.push_back("-nocert");
  if (!ownerPassword.empty()) argv.insert(argv.end(), {"-opw", ownerPassword});
  argv.push_back(file.string());
  p.run = RunProgram(argv, 60);
  std::istringstream lines(p.run.out);
  const auto after = [](const std::string& line, const std::string& key) -> std::optional<std::string> {
    const size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    return line.substr(at + key.size());
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Signature #", 0) == 0) p.signatures.emplace_back();
    if (p.signatures.empty()) continue;
    if (auto v = after(line, "- Signature Validation: ")) p.signatures.back().validation = *v;
    if (auto v = after(line, "- Certificate Validation: ")) p.signatures.back().certificate = *v;
    if (auto v = after(line, "- Signing Hash Algorithm: ")) p.signatures.back().hash = *v;
    if (auto v = after(line, "- Signature Type: ")) p.signatures.back().type = *v;
  }
  return p;
}

// ---------------------------------------------------------------- the checks of one output

struct Expect {
  std::string subfilter = "adbe.pkcs7.detached";
  std::string password;         // to open the output (the owner's for pdfsig)
  bool keepsInput = true;       // the input's bytes are the output's prefix
  int signatures = 1;           // in the output
  int pdfsigTrusted = -1;       // how many signatures, from the first, pdfsig must trust; -1: all
  std::optional<bool> visible;  // check the new widget's place when set
  bool qpdfWarnings = false;    // qpdf --check may exit 3 (warnings) as it does for the input
  // For a CMS value of the PAdES kinds: its signer's signed attributes by openssl's short
  // names (in any order), and whether a signature time-stamp token is attached.
  std::optional<std::vector<std::string>> signedAttributes;
  bool timestamped = false;
  // For a signature that collected revocation data, the kind of signer whose status it
  // must hold: "ltv" (an OCSP response or a CRL) or "ltv-crl" (a CRL); empty: not checked.
  std::string revocationOf;
};

// The attributes openssl prints for the signer, by their short names (the dotted
// identifier for one openssl has no name for), in order.
std::vector<std::string> SignedAttributes(const std::string& print) {
  std::vector<std::string> names;
  const size_t start = print.find("signedAttrs:");
  // The signer's own attributes end where its signature algorithm starts (a time-stamp
  // token's attributes come later, among the unsigned ones).
  const size_t end = print.find("signatureAlgorithm:", start);
  if (start == std::string::npos) return names;
  std::istringstream lines(print.substr(start, end - start));
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("object: ");
    if (at == std::string::npos) continue;
    std::string name = line.substr(at + 8);
    if (name.rfind("undefined (", 0) == 0)
      name = name.substr(11, name.find(')') - 11);
    else
      name = name.substr(0, name.find(' '));
    names.push_back(name);
  }
  return names;
}

// ---------------------------------------------------------------- revocation data in a CMS value

constexpr const char* kRevocationValuesOid = "1.2.840.113549.1.9.16.2.24";
constexpr const char* kAdobeRevocationOid = "1.2.840.113583.1.1.8";
constexpr const char* kTimeStampTokenOid = "1.2.840.113549.1.9.16.2.14";

// What a CMS SignedData of one signer carries beyond its signature: the CRLs of its crls
// field, and what the signer's revocation-values attribute (unsigned) and revocation
// archive attribute (signed) hold, each as the DER of one CRL or OCSP response; the
// signer's signature value and its signature time-stamp token.
struct CmsView {
  std::vector<std::string> cmsCrls, valuesCrls, valuesOcsp, archiveCrls, archiveOcsp;
  bool values = false, archive = false;  // whether the attributes are there
  std::string signature, timeStampToken;
  std::string error;  // why the structure does not read
};

std::vector<TDer> Children(const TDer& d) {
  return DerChildren(d).value_or(std::vector<TDer>{});
}

// The elements of a [n] EXPLICIT SEQUENCE OF, as both attributes tag their lists.
std::vector<std::string> TaggedList(const std::vector<TDer>& fields, uint8_t tag) {
  std::vector<std::string> items;
  for (const TDer& f : fields) {
    if (f.tag != tag) continue;
    for (const TDer& list : Children(f))
      for (const TDer& item : Children(list)) items.emplace_back(item.whole);
  }
  return items;
}

CmsView ReadCms(const std::string& cms) {
  CmsView r;
  const auto info = ReadDer(cms);
  const auto top = info ? Children(*info) : std::vector<TDer>{};
  const auto wrapped = top.size() == 2 ? Children(top[1]) : std::vector<TDer>{};
  const auto signedData = wrapped.size() == 1 ? Children(wrapped[0]) : std::vector<TDer>{};
  if (signedData.empty() || signedData.back().tag != 0x31) {
    r.error = "no SignedData with signer infos";
    return r;
  }
  for (const TDer& f : signedData)
    if (f.tag == 0xA1)
      for (const TDer& crl : Children(f)) r.cmsCrls.emplace_back(crl.whole);
  const auto signers = Children(signedData.back());
  if (signers.size() != 1) {
    r.error = std::to_string(signers.size()) + " signer infos";
    return r;
  }
  for (const TDer& attrs : Children(signers[0])) {
    if (attrs.tag == 0x04 && r.signature.empty()) r.signature = attrs.content;
    if (attrs.tag != 0xA0 && attrs.tag != 0xA1) continue;
    for (const TDer& attr : Children(attrs)) {
      const auto parts = Children(attr);
      if (parts.size() != 2 || parts[0].tag != 0x06) continue;
      const std::string oid = DottedFromOid(parts[0].content);
      const auto values = Children(parts[1]);
      if (values.size() != 1) continue;
      const auto fields = Children(values[0]);
      if (oid == kRevocationValuesOid && attrs.tag == 0xA1) {
        r.values = true;
        r.valuesCrls = TaggedList(fields, 0xA0);
        r.valuesOcsp = TaggedList(fields, 0xA1);
      } else if (oid == kTimeStampTokenOid && attrs.tag == 0xA1) {
        r.timeStampToken = values[0].whole;
      } else if (oid == kAdobeRevocationOid && attrs.tag == 0xA0) {
        r.archive = true;
        r.archiveCrls = TaggedList(fields, 0xA0);
        r.archiveOcsp = TaggedList(fields, 0xA1);
      }
    }
  }
  return r;
}

// A whole OCSPResponse (status successful) around a BasicOCSPResponse, as openssl reads it.
std::string OcspResponseOf(const std::string& basic) {
  const std::string basicType = Tlv(0x06, OidFromDotted("1.3.6.1.5.5.7.48.1.1"));
  return Tlv(0x30, Tlv(0x0A, std::string(1, '\0')) + Tlv(0xA0, Tlv(0x30, basicType + Tlv(0x04, basic))));
}

// openssl's judgement of one CRL: its issuer's name ("" when openssl cannot read it).
std::string CrlIssuer(const TempDir& tmp, const std::string& der) {
  WriteFile(tmp / "crl.der", der);
  const RunResult r =
      RunProgram({"openssl", "crl", "-inform", "DER", "-in", (tmp / "crl.der").string(), "-noout", "-issuer"}, 60);
  return r.exitCode == 0 ? r.out : "";
}

// openssl's judgement of one OCSP response, verified against the test root: the
// problem (empty when none), and whether it says "good" for the certificate of serial.
struct OcspVerdict {
  std::string problem;
  bool goodForSerial = false;
};

OcspVerdict JudgeOcsp(const TempDir& tmp, const std::string& response, const std::string& serial) {
  WriteFile(tmp / "ocsp.der", response);
  const RunResult r = RunProgram({"openssl", "ocsp", "-respin", (tmp / "ocsp.der").string(), "-resp_text", "-CAfile",
                                  World::Get().RootPem(), "-verify_other", World::Get().Pki().Path("chain.pem")},
                                 60);
  if (r.exitCode != 0 || r.err.find("Response verify OK") == std::string::npos)
    return {"openssl ocsp does not verify it: " + r.Describe() + "\n" + r.out.substr(0, 1500)};
  std::string text = r.out;
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  const size_t at = text.find("SERIAL NUMBER: " + serial + "\n");
  return {"", at != std::string::npos && text.find("CERT STATUS: GOOD", at) != std::string::npos};
}

// The serial number of the PKI's certificate name, in upper-case hex as openssl prints it.
std::string SerialOf(const std::string& name) {
  const RunResult r =
      RunProgram({"openssl", "x509", "-in", World::Get().Pki().Path(name + ".pem"), "-noout", "-serial"}, 60);
  std::string serial = r.out.substr(r.out.find('=') + 1);
  serial = serial.substr(0, serial.find('\n'));
  std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::toupper(c); });
  return serial;
}

// What is wrong with the revocation data of a CMS value made by the signer kind (see
// Expect::revocationOf): each CRL and OCSP response must read (and a response verify) for
// openssl, the signer's status must be there — a CRL of its issuer among the CMS's CRLs,
// or a "good" response on it among the revocation values — and the revocation archive
// attribute must hold some of it. Empty when nothing is.
std::string RevocationProblem(const TempDir& tmp, const std::string& cms, const std::string& kind) {
  const CmsView r = ReadCms(cms);
  if (!r.error.empty()) return r.error;
  std::ostringstream seen;
  seen << "CMS CRLs " << r.cmsCrls.size() << "; revocation values " << (r.values ? "" : "absent ") << "(CRLs "
       << r.valuesCrls.size() << ", OCSP " << r.valuesOcsp.size() << "); revocation archive "
       << (r.archive ? "" : "absent ") << "(CRLs " << r.archiveCrls.size() << ", OCSP " << r.archiveOcsp.size() << ")";
  const std::string serial = SerialOf(kind);

  bool byCrl = false, byOcsp = false;
  for (const auto* list : {&r.cmsCrls, &r.valuesCrls, &r.archiveCrls})
    for (const std::string& crl : *list) {
      const std::string issuer = CrlIssuer(tmp, crl);
      if (issuer.empty()) return "openssl cannot read a CRL; " + seen.str();
      byCrl = byCrl || (list == &r.cmsCrls && issuer.find("Tessolde E2E Intermediate") != std::string::npos);
    }
  std::vector<std::string> responses;
  for (const std::string& basic : r.valuesOcsp) responses.push_back(OcspResponseOf(basic));
  responses.insert(responses.end(), r.archiveOcsp.begin(), r.archiveOcsp.end());
  for (size_t k = 0; k < responses.size(); ++k) {
    const OcspVerdict verdict = JudgeOcsp(tmp, responses[k], serial);
    if (!verdict.problem.empty()) return "OCSP response: " + verdict.problem + "\n" + seen.str();
    byOcsp = byOcsp || (k < r.valuesOcsp.size() && verdict.goodForSerial);
  }
  if (kind == "ltv-crl" && !byCrl)
    return "no CRL of the intermediate in the CMS, for a signer naming only it; " + seen.str();
  if (!byCrl && !byOcsp)
    return "neither a CRL of the intermediate in the CMS nor a good OCSP response on the signer (serial " + serial +
           ") in the revocation values; " + seen.str();
  if (!r.archive || r.archiveCrls.size() + r.archiveOcsp.size() == 0)
    return "the revocation archive attribute holds nothing; " + seen.str();
  return "";
}

// The new widget as qpdf's form view sees it (only widgets on a page's /Annots are
// seen): on page 1 at [50 50 250 130] with a normal appearance when visible, of no area
// when not. An appearance dictionary, when there is one, has its required /N.
std::string WidgetProblem(const fs::path& file, const std::string& password, int sigObject, bool visible) {
  const json j = QpdfJson(file, password, {"acroform", "qpdf"});
  if (j.is_discarded() || !j.contains("acroform")) return "qpdf gives no form";
  const json objects = QpdfObjects(j);
  const std::string ref = std::to_string(sigObject) + " 0 R";
  for (const auto& f : j["acroform"].value("fields", json::array())) {
    if (f.value("value", json()) != ref) continue;
    const std::string widget = f["annotation"].value("object", "");
    const json dict = ObjectValue(objects, widget);
    if (!dict.is_object()) return "qpdf gives no widget " + widget;
    json ap = dict.value("/AP", json());
    if (ap.is_string()) ap = ObjectValue(objects, ap.get<std::string>());
    if (!ap.is_null() && !(ap.is_object() && ap.contains("/N")))
      return "widget " + widget + " has an appearance dictionary without /N: " + dict.dump();
    if (visible && ap.is_null()) return "the visible widget has no appearance: " + dict.dump();
    const json rect = dict.value("/Rect", json());
    if (!rect.is_array() || rect.size() != 4 ||
        !std::all_of(rect.begin(), rect.end(), [](const json& n) { return n.is_number(); }))
      return "widget " + widget + " has no /Rect of four numbers: " + dict.dump();
    const double x0 = std::min(rect[0].get<double>(), rect[2].get<double>());
    const double y0 = std::min(rect[1].get<double>(), rect[3].get<double>());
    const double w = std::fabs(rect[2].get<double>() - rect[0].get<double>());
    const double h = std::fabs(rect[3].get<double>() - rect[1].get<double>());
    if (!visible) return w * h == 0 ? "" : "an invisible signature's widget has the area of " + rect.dump();
    if (std::fabs(x0 - 50) > 0.01 || std::fabs(y0 - 50) > 0.01 || std::fabs(w - 200) > 0.01 || std::fabs(h - 80) > 0.01)
      return "widget /Rect " + rect.dump() + ", not [50 50 250 130]";
    if (f.value("pageposfrom1", 0) != 1) return "widget not on page 1: " + f.dump();
    return "";
  }
  return "qpdf sees no form field with the signature " + ref + " as its value (is the widget in no page's /Annots?)";
}

// The signature value's checks: openssl over the ranges, and for the PAdES kinds what its
// attributes and revocation data hold.
void CheckValue(Verdicts& v, const TempDir& tmp, const fs::path& out, const Expect& e, const SignatureBytes& last) {
  const PeerVerdict peer = OpensslVerdict(tmp, out, e.password, e.subfilter, last);
  v.Expect("openssl", peer.valid, peer.detail);

  if (e.signedAttributes) {
    WriteFile(tmp / "value.der", WithoutPadding(last.contents));
    const RunResult print = RunProgram(
        {"openssl", "cms", "-cmsout", "-print", "-noout", "-inform", "DER", "-in", (tmp / "value.der").string()}, 60);
    std::vector<std::string> expected = *e.signedAttributes, got = SignedAttributes(print.out);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    const bool timestamped = print.out.find("id-smime-aa-timeStampToken") != std::string::npos;
    v.Expect("attributes", print.exitCode == 0 && got == expected && timestamped == e.timestamped,
             "openssl cms -cmsout -print: " + print.Describe() + "\n" + print.out.substr(0, 3000));
  }

  // The signature time stamp is the authority's token over this signature value.
  if (e.timestamped) {
    const CmsView cms = ReadCms(WithoutPadding(last.contents));
    WriteFile(tmp / "signature.bin", cms.signature);
    WriteFile(tmp / "token.der", cms.timeStampToken);
    const RunResult r = RunProgram({"openssl", "ts", "-verify", "-data", (tmp / "signature.bin").string(), "-in",
                                    (tmp / "token.der").string(), "-token_in", "-CAfile", World::Get().RootPem()},
                                   60);
    v.Expect("timestamp", cms.error.empty() && !cms.timeStampToken.empty() && r.exitCode == 0,
             "openssl ts -verify over the signature value: " + cms.error + r.Describe() + "\n" + r.out);
  }

  if (!e.revocationOf.empty()) {
    const std::string problem = RevocationProblem(tmp, WithoutPadding(last.contents), e.revocationOf);
    v.Expect("revocation", problem.empty(), problem);
  }
}

// Runs every peer over out, the signed copy of in.
void CheckSigned(Verdicts& v, const TempDir& tmp, const fs::path& in, const fs::path& out, const RunResult& sign,
                 const Expect& e) {
  const std::string data = ReadFile(out);
  const std::string expectedLine = out.string() + ": signed, " + std::to_string(data.size()) + " bytes\n";
  v.Expect("sign", sign.out == expectedLine, "stdout \"" + sign.out + "\", wanted \"" + expectedLine + "\"");

  const RunResult check = RunProgram(WithPassword({"qpdf", "--check", out.string()}, "--password=", e.password), 60);
  v.Expect("qpdf", check.exitCode == 0 || (e.qpdfWarnings && check.exitCode == 3),
           "qpdf --check: " + check.Describe() + "\n" + check.out.substr(0, 2000));

  if (e.keepsInput) {
    const std::string before = ReadFile(in);
    v.Expect("prefix", data.size() > before.size() && data.compare(0, before.size(), before) == 0,
             "the input's bytes are not the output's prefix");
  }

  const auto sigs = ReadSignatures(data);
  if (!v.Expect("ranges", !sigs.empty() && sigs.back().error.empty(),
                sigs.empty() ? "no /ByteRange in the output" : sigs.back().error))
    return;
  const SignatureBytes& last = sigs.back();
  v.Expect("ranges", last.range[2] + last.range[3] == static_cast<int64_t>(data.size()),
           "the last signature does not reach the end of the file");

  CheckValue(v, tmp, out, e, last);

  // pdfsig does not know adbe.x509.rsa_sha1, nor check document time stamps.
  if (e.subfilter != "adbe.x509.rsa_sha1" && e.subfilter != "ETSI.RFC3161") {
    const Pdfsig p = RunPdfsig(out, e.password);
    bool ok = static_cast<int>(p.signatures.size()) == e.signatures;
    for (size_t k = 0; k < p.signatures.size(); ++k) {
      ok = ok && p.signatures[k].validation == "Signature is Valid.";
      if (e.subfilter == "adbe.pkcs7.detached" || e.subfilter == "ETSI.CAdES.detached")
        ok = ok && p.signatures[k].hash == "SHA-256";
      if (e.pdfsigTrusted < 0 || static_cast<int>(k) < e.pdfsigTrusted)
        ok = ok && p.signatures[k].certificate == "Certificate is Trusted.";
    }
    ok = ok && !p.signatures.empty() && p.signatures.back().type == e.subfilter;
    v.Expect("pdfsig", ok, "pdfsig says:\n" + p.run.out + p.run.err.substr(0, 500));
  }

  // pdfdev verify judges every kind as the peers above did (pdfsig, and openssl over the
  // value and over its signature time stamp): each signature sound and its chain trusted.
  // The sanitized build leaves this cross-check of every output to the release build: it
  // doubled the matrix's time there, and the verifier's own tables still run under it.
#ifndef TESSOLDE_SANITIZED_BUILD
  {
    const OurVerify ours = Verify(out, e.password);
    bool ok =
        ours.run.exitCode == 0 && ours.badLines.empty() && static_cast<int>(ours.signatures.size()) == e.signatures;
    for (const auto& s : ours.signatures) ok = ok && s.integrity == "valid" && s.chain == "trusted";
    if (ok) ok = ours.signatures.back().subfilter == e.subfilter;
    const std::string& stamp = ours.signatures.back().timestamp;
    if (ok) ok = stamp != "invalid" && (!e.timestamped || stamp == "valid");
    v.Expect("verify", ok, "pdfdev verify: " + ours.run.Describe() + "\n" + ours.run.out);
  }
#endif

  if (e.visible) {
    const auto object = ObjectAround(data, last.dictAt);
    const std::string problem = object ? WidgetProblem(out, e.password, *object, *e.visible)
                                       : "no object header before the signature dictionary";
    v.Expect(*e.visible ? "widget" : "invisible-widget", problem.empty(), problem);
  }
}

// ---------------------------------------------------------------- the matrix

struct Input {
  std::string folder;
  std::string file;
  bool loadsWithoutRepair;
  std::string password = "";  // the one signing opens the file with
};

// Inputs of every cross-reference form and producer kind, and one that needs repair: the
// legacy subfilters meet these; the PAdES levels meet every fixture.
const Input kInputs[] = {
    {"fixtures", "gs_ps2pdf.pdf", true},
    {"fixtures", "pdflatex.pdf", true},  // object streams, cross-reference stream
    {"fixtures", "qpdf_linearized.pdf", true},
    {"fixtures", "qpdf_rotated_pages.pdf", true},
    {"fixtures", "hand_incremental.pdf", true},
    {"fixtures", "hand_hybrid_xrefstm.pdf", true},
    {"fixtures", "qpdf_encrypted_aes256.pdf", true},  // empty user password
    {"fixtures", "damaged_wrong_xref_offsets.pdf", false},
};

const char* const kSubfilters[] = {"adbe.pkcs7.detached", "adbe.pkcs7.sha1", "adbe.x509.rsa_sha1"};

// A case signs either with a subfilter of the legacy handler or at a level of the PAdES
// handler, with or without a signature time stamp.
struct MatrixCase {
  Input input;
  std::string subfilter;
  bool visible;
  std::string level;  // empty: the legacy handler
  bool tsa = false;
};

const char* const kLevels[] = {"Legacy", "BES", "EPES"};

// Fixtures too damaged to load: signing them must fail, and write nothing.
const std::map<std::string, std::string> kUnsignable = {
    {"damaged_objstm_corrupt.pdf", "Decompression error"},
    {"damaged_objstm_no_xref_stream.pdf", "Bad document trailer"},
    // Read now (the catalog a scan finds serves), but the cut leaves a stream without its
    // end, which the signer's rewrite will not drop without a word.
    {"damaged_truncated_two_thirds.pdf", "Invalid stream data"},
};

std::string SubfilterOf(const std::string& level) {
  if (level == "Legacy") return "adbe.pkcs7.detached";
  return level == "DocumentTimestamp" ? "ETSI.RFC3161" : "ETSI.CAdES.detached";
}

// Every fixture and every password-encrypted file meets every level. LTV and the document
// time stamp need the authority; the other levels are signed without it.
std::vector<MatrixCase> MatrixCases() {
  std::vector<MatrixCase> cases;
  for (const auto& in : kInputs)
    for (const char* sub : kSubfilters)
      for (const bool visible : {false, true}) cases.push_back({in, sub, visible, "", false});
  for (const std::string& file : FilesOf("fixtures")) {
    // Whether a damaged file keeps its bytes depends on the damage: not checked for them.
    const Input in{"fixtures", file, file.rfind("damaged_", 0) != 0};
    // Time-stamped ones are visible, so that both widget kinds meet each level.
    for (const char* level : kLevels)
      for (const bool tsa : {false, true}) cases.push_back({in, SubfilterOf(level), tsa, level, tsa});
    cases.push_back({in, SubfilterOf("LTV"), false, "LTV", true});
    cases.push_back({in, SubfilterOf("DocumentTimestamp"), false, "DocumentTimestamp", true});
  }
  // Files with a user password are opened with it, the others with the owner password.
  // BES and LTV draw a widget, whose appearance stream is encrypted too.
  for (const std::string& file : FilesOf("encrypted")) {
    const Input in{"encrypted", file, true, file.find("_user") != std::string::npos ? "user" : "owner"};
    for (const char* level : {"Legacy", "BES", "EPES", "LTV", "DocumentTimestamp"}) {
      const std::string l = level;
      cases.push_back({in, SubfilterOf(l), l == "BES" || l == "LTV", l, l == "LTV" || l == "DocumentTimestamp"});
    }
  }
  return cases;
}

void PrintTo(const MatrixCase& c, std::ostream* os) {
  *os << c.input.file << " " << (c.level.empty() ? c.subfilter : c.level) << (c.tsa ? " time-stamped" : "")
      << (c.visible ? " visible" : " invisible");
}

std::string Identifier(std::string s) {
  for (char& ch : s) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return s;
}

std::string MatrixName(const ::testing::TestParamInfo<MatrixCase>& info) {
  const auto& c = info.param;
  return Identifier(fs::path(c.input.file).stem().string() + "_" +
                    (c.level.empty() ? c.subfilter.substr(5) : c.level + (c.tsa ? "_tsa" : "")) +
                    (c.visible ? "_visible" : "_invisible"));
}

// Every peer these tests run, in a test body.
#define REQUIRE_SIGNING_PEERS()           \
  do {                                    \
    TESSOLDE_REQUIRE_PROGRAM("openssl");  \
    TESSOLDE_REQUIRE_PROGRAM("qpdf");     \
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");   \
    TESSOLDE_REQUIRE_PROGRAM("certutil"); \
    TESSOLDE_REQUIRE_PROGRAM("pk12util"); \
  } while (0)

// The signing options of a level and what its signature value must hold: a policy for
// EPES; for LTV a signer whose certificate names where its status is found, and the
// revocation data collected while signing; a time stamp with the authority.
void SetUpLevel(const std::string& level, bool tsa, SignRequest& request, Expect& e) {
  request.subfilter.clear();
  request.extra.insert(request.extra.end(), {"--level", level});
  e.subfilter = SubfilterOf(level);
  e.signedAttributes = {"contentType", "messageDigest", "id-smime-aa-signingCertificateV2"};
  if (level == "EPES") {
    request.extra.insert(request.extra.end(), {"--policy", "1.3.6.1.4.1.55555.1.1,SHA256," + std::string(64, 'a')});
    e.signedAttributes->push_back("id-smime-aa-ets-sigPolicyId");
  }
  if (level == "LTV") {
    request.cert = World::Get().Signer("ltv");
    e.signedAttributes->push_back(kAdobeRevocationOid);
    e.revocationOf = "ltv";
  }
  if (level == "DocumentTimestamp") e.signedAttributes.reset();
  if (tsa) {
    request.extra.insert(request.extra.end(), {"--tsa", World::Get().Tsa().Url(), "--trust", World::Get().RootPem()});
    e.timestamped = level != "DocumentTimestamp";
  }
}

class SignMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(SignMatrixTest, PeersAcceptTheSignedCopy) {
  REQUIRE_SIGNING_PEERS();
  const MatrixCase& c = GetParam();
  TempDir tmp;
  const fs::path in = DataDir() / c.input.folder / c.input.file;
  const fs::path out = tmp / "signed.pdf";
  Verdicts v(c.input.file, c.level.empty() ? c.subfilter : c.level);

  SignRequest request;
  request.subfilter = c.level.empty() ? c.subfilter : "";
  request.visible = c.visible;
  request.password = c.input.password;
  Expect e;
  if (!c.level.empty()) SetUpLevel(c.level, c.tsa, request, e);
  // Checked with the owner password: it opens every encrypted file.
  if (!c.input.password.empty()) e.password = "owner";
  if (c.tsa && c.level.empty()) {
    request.extra.insert(request.extra.end(), {"--tsa", World::Get().Tsa().Url(), "--trust", World::Get().RootPem()});
    e.timestamped = true;
  }
  const RunResult sign = Sign(in, out, request);
  if (auto unsignable = kUnsignable.find(c.input.file); unsignable != kUnsignable.end()) {
    EXPECT_EQ(sign.exitCode, 1) << sign.Describe();
    EXPECT_NE(sign.err.find(unsignable->second), std::string::npos) << sign.Describe();
    EXPECT_FALSE(fs::exists(out)) << "a refused signature left its output";
    return;
  }
  if (!v.Expect("sign", sign.exitCode == 0 && fs::exists(out), "pdfdev sign: " + sign.Describe())) return;

  e.subfilter = c.subfilter;
  e.keepsInput = c.input.loadsWithoutRepair;
  e.visible = c.visible;
  // A damaged input may carry what qpdf warns about (exit 3) into the signed copy.
  if (c.input.file.rfind("damaged_", 0) == 0)
    e.qpdfWarnings = RunProgram({"qpdf", "--check", in.string()}, 60).exitCode == 3;
  CheckSigned(v, tmp, in, out, sign, e);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SignMatrixTest, ::testing::ValuesIn(MatrixCases()), MatrixName);

// A signer whose certificate names no responder: LTV must collect the intermediate's CRL
// from the distribution point, into the CMS.
TEST(SigningE2E, LtvSignerNamingOnlyACrl) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path out = tmp / "signed.pdf";
  SignRequest request;
  Expect e;
  SetUpLevel("LTV", true, request, e);
  request.cert = World::Get().Signer("ltv-crl");
  e.revocationOf = "ltv-crl";
  const RunResult sign = Sign(in, out, request);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
  Verdicts v("qpdf_classic.pdf", "ltv-crl");
  CheckSigned(v, tmp, in, out, sign, e);
}

// ---------------------------------------------------------------- encrypted inputs

class SignEncryptedTest : public ::testing::TestWithParam<std::string> {};

// Files with a user password are opened with it, the others with the owner password;
// either way the signature must verify for pdfsig and openssl.
TEST_P(SignEncryptedTest, SignedWithThePassword) {
  REQUIRE_SIGNING_PEERS();
  const std::string& file = GetParam();
  TempDir tmp;
  const fs::path in = DataDir() / "encrypted" / file;
  const fs::path out = tmp / "signed.pdf";
  Verdicts v(file, "adbe.pkcs7.detached");
  SignRequest request;
  request.password = file.find("_user") != std::string::npos ? "user" : "owner";
  // The strings the signature adds are encrypted like the document's own; the reason
  // must read back through qpdf's decryption.
  const std::string reason = "Approved (ok) \\ \u00fc\u20ac";
  request.extra = {"--reason", reason};
  const RunResult sign = Sign(in, out, request);
  if (!v.Expect("sign", sign.exitCode == 0 && fs::exists(out), "pdfdev sign: " + sign.Describe())) return;
  Expect e;
  e.password = "owner";
  CheckSigned(v, tmp, in, out, sign, e);

  const auto sigs = ReadSignatures(ReadFile(out));
  const auto object = sigs.empty() ? std::nullopt : ObjectAround(ReadFile(out), sigs.back().dictAt);
  ASSERT_TRUE(object) << "no signature dictionary";
  const json dict = ObjectValue(QpdfObjects(QpdfJson(out, "owner", {"qpdf"})), std::to_string(*object) + " 0 R");
  EXPECT_EQ(dict.is_object() ? dict.value("/Reason", json()) : json(), json("u:" + reason)) << dict.dump();
}

INSTANTIATE_TEST_SUITE_P(Encrypted, SignEncryptedTest, ::testing::ValuesIn(FilesOf("encrypted")),
                         [](const ::testing::TestParamInfo<std::string>& c) {
                           return Identifier(fs::path(c.param).stem().string());
                         });

// ---------------------------------------------------------------- certificate-encrypted inputs

// Fixtures PDFBox encrypts to the rsa2048 signer's certificate under each cipher it writes,
// each signed at every level with that signer's key as the recipient's (the signing
// certificate is the level's own). qpdf and poppler cannot open them: PDFBox opens the
// signed copy with the recipient's key, reads every object, finds the encryption as it
// was, and gives the signature's /ByteRange and /Contents, over which openssl judges the
// value.
struct CertEncryptedCase {
  const char* fixture;
  const char* cipher;  // PdfBoxCrypt's
  std::string level;
};

std::vector<CertEncryptedCase> CertEncryptedCases() {
  std::vector<CertEncryptedCase> cases;
  for (const auto& [fixture, cipher] : std::vector<std::pair<const char*, const char*>>{
           {"qpdf_classic.pdf", "aes128"}, {"pdflatex.pdf", "aes256"}, {"qpdf_rotated_pages.pdf", "rc4-128"}})
    for (const char* level : {"Legacy", "BES", "EPES", "LTV", "DocumentTimestamp"})
      cases.push_back({fixture, cipher, level});
  return cases;
}

void PrintTo(const CertEncryptedCase& c, std::ostream* os) {
  *os << c.fixture << " " << c.cipher << " " << c.level;
}

// One signature as PDFBox reads it from "sigs".
struct PdfBoxSignature {
  std::string subfilter;
  int64_t range[4] = {0, 0, 0, 0};
  std::string contents;
};

std::vector<PdfBoxSignature> PdfBoxSignatures(const std::string& out) {
  // Read by hand: std::regex recurses once per character and overflows the stack on a
  // value of some kilobytes.
  std::vector<PdfBoxSignature> sigs;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string word, hex;
    PdfBoxSignature s;
    if (!(fields >> word) || word != "Signature") continue;
    if (!(fields >> s.subfilter >> s.range[0] >> s.range[1] >> s.range[2] >> s.range[3] >> hex)) continue;
    if (hex.size() < 2 || hex.front() != '<' || hex.back() != '>') continue;
    s.contents = testing::FromHex(hex.substr(1, hex.size() - 2));
    sigs.push_back(std::move(s));
  }
  return sigs;
}

class SignCertEncryptedTest : public ::testing::TestWithParam<CertEncryptedCase> {};

TEST_P(SignCertEncryptedTest, PdfBoxReadsTheSignedCopy) {
  REQUIRE_SIGNING_PEERS();
  TESSOLDE_REQUIRE_PDFBOX();
  const CertEncryptedCase& c = GetParam();
  TempDir tmp;
  World& w = World::Get();
  const std::string recipientP12 = w.Signer("rsa2048");
  const std::vector<std::string> key{"--key", w.Pki().Path("rsa2048.key"), "--cert", w.Pki().Path("rsa2048.pem")};
  const fs::path in = tmp / "encrypted.pdf", out = tmp / "signed.pdf";
  const RunResult encrypt = testing::PdfBox({"encrypt", (DataDir() / "fixtures" / c.fixture).string(), in.string(),
                                             "--cipher", c.cipher, "--cert", w.Pki().Path("rsa2048.pem")});
  ASSERT_EQ(encrypt.exitCode, 0) << encrypt.Describe();
  const auto withKey = [&](std::vector<std::string> args) {
    args.insert(args.end(), key.begin(), key.end());
    return testing::PdfBox(args);
  };
  // What PDFBox says of the input's encryption; the signed copy must say the same.
  const RunResult before = withKey({"sigs", in.string()});
  ASSERT_EQ(before.exitCode, 0) << before.Describe();
  ASSERT_EQ(before.out.find("Not encrypted"), std::string::npos) << before.out;
  ASSERT_EQ(before.out.find("Signature "), std::string::npos) << before.out;

  SignRequest request;
  Expect e;
  SetUpLevel(c.level, c.level == "LTV" || c.level == "DocumentTimestamp", request, e);
  request.visible = c.level == "BES" || c.level == "LTV";
  request.extra.insert(request.extra.end(), {"--decrypt-cert", recipientP12, "--decrypt-cert-password", kP12Password});
  Verdicts v(std::string(c.cipher) + "/" + c.fixture, c.level);
  const RunResult sign = Sign(in, out, request);
  if (!v.Expect("sign", sign.exitCode == 0 && fs::exists(out), "pdfdev sign: " + sign.Describe())) return;
  const std::string data = ReadFile(out), input = ReadFile(in);
  const std::string expectedLine = out.string() + ": signed, " + std::to_string(data.size()) + " bytes\n";
  v.Expect("sign", sign.out == expectedLine, "stdout \"" + sign.out + "\", wanted \"" + expectedLine + "\"");
  v.Expect("prefix", data.size() > input.size() && data.compare(0, input.size(), input) == 0,
           "the input's bytes are not the output's prefix");

  // PDFBox reads every object with the recipient's key, finds the encryption as it was, and
  // names the same ranges and value as our reading of the bytes.
  const RunResult sigs = withKey({"sigs", out.string()});
  v.Expect("pdfbox", sigs.exitCode == 0, "PDFBox sigs: " + sigs.Describe());
  const std::string encryption = sigs.out.substr(0, sigs.out.find("Signature "));
  v.Expect("encryption", encryption == before.out,
           "PDFBox on the input:\n" + before.out + "on the signed copy:\n" + encryption);
  const auto ours = ReadSignatures(data);
  if (!v.Expect("ranges", ours.size() == 1 && ours[0].error.empty(),
                ours.empty() ? "no /ByteRange in the output" : ours.back().error))
    return;
  SignatureBytes last = ours[0];
  v.Expect("ranges", last.range[2] + last.range[3] == static_cast<int64_t>(data.size()),
           "the signature does not reach the end of the file");
  const auto theirs = PdfBoxSignatures(sigs.out);
  const bool same = theirs.size() == 1 && theirs[0].subfilter == e.subfilter &&
                    std::equal(std::begin(last.range), std::end(last.range), std::begin(theirs[0].range)) &&
                    theirs[0].contents == last.contents;
  if (!v.Expect("pdfbox-sigs", same, "PDFBox sigs: " + sigs.Describe() + "\n" + sigs.out.substr(0, 1000))) return;
  last.contents = theirs[0].contents;
  CheckValue(v, tmp, out, e, last);
}

INSTANTIATE_TEST_SUITE_P(CertEncrypted, SignCertEncryptedTest, ::testing::ValuesIn(CertEncryptedCases()),
                         [](const ::testing::TestParamInfo<CertEncryptedCase>& c) {
                           return Identifier(fs::path(c.param.fixture).stem().string() + "_" + c.param.cipher + "_" +
                                             c.param.level);
                         });

// ---------------------------------------------------------------- files others signed

// pdfsig's integrity verdict on each signed field, in its order ("" fields are unsigned).
std::vector<std::string> PdfsigIntegrity(const Pdfsig& p) {
  std::vector<std::string> verdicts;
  for (const auto& s : p.signatures) {
    if (!s.validation.empty()) verdicts.push_back(s.validation);
  }
  return verdicts;
}

class SignSignedTest : public ::testing::TestWithParam<std::string> {};

// Signing a file that pdfsig or openssl signed before leaves every earlier signature as
// pdfsig judged it, and our verify judges each as pdfsig does.
TEST_P(SignSignedTest, EarlierSignaturesKeepTheirVerdict) {
  REQUIRE_SIGNING_PEERS();
  const std::string& file = GetParam();
  TempDir tmp;
  const fs::path in = DataDir() / "signed" / file;
  const fs::path out = tmp / "signed.pdf";
  const std::string password = file.rfind("encrypted", 0) == 0 ? "owner" : "";
  Verdicts v(file, "adbe.pkcs7.detached");
  const std::vector<std::string> before = PdfsigIntegrity(RunPdfsig(in, password, false));

  SignRequest request;
  request.password = password;
  const RunResult sign = Sign(in, out, request);
  if (!v.Expect("sign", sign.exitCode == 0 && fs::exists(out), "pdfdev sign: " + sign.Describe())) return;
  const RunResult check = RunProgram(WithPassword({"qpdf", "--check", out.string()}, "--password=", password), 60);
  v.Expect("qpdf", check.exitCode == 0, "qpdf --check: " + check.Describe() + "\n" + check.out.substr(0, 2000));
  const std::string original = ReadFile(in), data = ReadFile(out);
  v.Expect("prefix", data.size() > original.size() && data.compare(0, original.size(), original) == 0,
           "the input's bytes are not the output's prefix");

  const Pdfsig p = RunPdfsig(out, password, false);
  std::vector<std::string> after = PdfsigIntegrity(p);
  std::vector<std::string> expected = before;
  expected.push_back("Signature is Valid.");
  v.Expect("pdfsig", after == expected, "pdfsig says:\n" + p.run.out);

  const OurVerify ours = Verify(out, password);
  bool same = ours.signatures.size() == after.size() && ours.badLines.empty();
  for (size_t k = 0; same && k < after.size(); ++k)
    same = (ours.signatures[k].integrity == "valid") == (after[k] == "Signature is Valid.");
  v.Expect("verify", same, "pdfdev verify: " + ours.run.Describe() + "\n" + ours.run.out + "pdfsig:\n" + p.run.out);
}

INSTANTIATE_TEST_SUITE_P(Signed, SignSignedTest, ::testing::ValuesIn(FilesOf("signed")),
                         [](const ::testing::TestParamInfo<std::string>& c) {
                           return Identifier(fs::path(c.param).stem().string());
                         });

// ---------------------------------------------------------------- signers and their forms

struct SignerCase {
  const char* name;
  const char* kind;  // World::Signer's
  const char* subfilter;
  const char* form;  // "p12", "p12-legacy", "pem", "pem-encrypted", "p12-password-file"
};

const SignerCase kSignerCases[] = {
    {"Rsa4096Detached", "rsa4096", "adbe.pkcs7.detached", "p12"},
    {"Rsa4096X509", "rsa4096", "adbe.x509.rsa_sha1", "p12"},
    {"EcDetached", "ec", "adbe.pkcs7.detached", "p12"},
    {"EcSha1", "ec", "adbe.pkcs7.sha1", "p12"},
    {"LegacyPkcs12", "rsa2048", "adbe.pkcs7.detached", "p12-legacy"},
    {"Pkcs12PasswordFile", "rsa2048", "adbe.pkcs7.detached", "p12-password-file"},
    {"PemKeyAndChain", "rsa2048", "adbe.pkcs7.detached", "pem"},
    {"PemEncryptedKey", "ec", "adbe.pkcs7.detached", "pem-encrypted"},
};

void PrintTo(const SignerCase& c, std::ostream* os) {
  *os << c.kind << " " << c.subfilter << " " << c.form;
}

class SignerTest : public ::testing::TestWithParam<SignerCase> {};

TEST_P(SignerTest, PeersAcceptTheSignature) {
  REQUIRE_SIGNING_PEERS();
  const SignerCase& c = GetParam();
  TempDir tmp;
  World& w = World::Get();
  const std::string form = c.form;
  SignRequest request;
  request.subfilter = c.subfilter;
  if (form == "p12") {
    request.cert = w.Signer(c.kind);
  } else if (form == "p12-legacy") {
    w.MakeSigner(c.kind);
    request.cert = (tmp / "legacy.p12").string();
    WriteFile(request.cert, w.Pki().MakePKCS12(c.kind, "chain", kP12Password, true));
  } else if (form == "p12-password-file") {
    request.cert = w.Signer(c.kind);
    WriteFile(tmp / "pass.txt", std::string(kP12Password) + "\n");
    request.certArgs = {"--cert-password-file", (tmp / "pass.txt").string()};
  } else {
    w.MakeSigner(c.kind);
    const bool encrypted = form == "pem-encrypted";
    request.cert = (tmp / "signer.pem").string();
    WriteFile(request.cert, w.Pki().KeyAndChainPEM(c.kind, {"inter", "root"}, encrypted ? kP12Password : ""));
    request.certArgs =
        encrypted ? std::vector<std::string>{"--cert-password", kP12Password} : std::vector<std::string>{};
  }
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path out = tmp / "signed.pdf";
  Verdicts v(c.name, c.subfilter);
  const RunResult sign = Sign(in, out, request);
  if (!v.Expect("sign", sign.exitCode == 0 && fs::exists(out), "pdfdev sign: " + sign.Describe())) return;
  Expect e;
  e.subfilter = c.subfilter;
  CheckSigned(v, tmp, in, out, sign, e);
}

INSTANTIATE_TEST_SUITE_P(Signers, SignerTest, ::testing::ValuesIn(kSignerCases),
                         [](const ::testing::TestParamInfo<SignerCase>& c) { return c.param.name; });

// ---------------------------------------------------------------- more than one signature

TEST(SigningE2E, SecondSignatureKeepsTheFirstValid) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path once = tmp / "once.pdf", twice = tmp / "twice.pdf";
  SignRequest first;
  first.subfilter = "";  // the default: adbe.pkcs7.detached with SHA-256
  ASSERT_EQ(Sign(in, once, first).exitCode, 0);
  SignRequest second;
  second.cert = World::Get().Signer("ec");
  second.visible = true;
  const RunResult sign = Sign(once, twice, second);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();

  Verdicts v("qpdf_classic.pdf", "twice");
  Expect e;
  e.signatures = 2;
  // pdfsig 22.12 calls the certificate of a later signature "Unknown issue" when its
  // signer differs from an earlier one's, though it trusts each alone (the responder
  // answers "good" to each of its queries); its trust in the second signer is checked
  // where that signer signs alone.
  e.pdfsigTrusted = 1;
  e.visible = true;
  CheckSigned(v, tmp, once, twice, sign, e);

  // The first signature still covers exactly the first signed file, and openssl agrees.
  const auto sigs = ReadSignatures(ReadFile(twice));
  ASSERT_EQ(sigs.size(), 2u);
  ASSERT_EQ(sigs[0].error, "");
  EXPECT_EQ(sigs[0].range[2] + sigs[0].range[3], static_cast<int64_t>(fs::file_size(once)));
  const PeerVerdict earlier = OpensslVerdict(tmp, twice, "", "adbe.pkcs7.detached", sigs[0]);
  EXPECT_TRUE(earlier.valid) << earlier.detail;
  const OurVerify ours = Verify(twice);
  ASSERT_EQ(ours.signatures.size(), 2u) << ours.run.out;
  EXPECT_NE(ours.signatures[0].field, ours.signatures[1].field) << "two signatures in one field";
  EXPECT_EQ(ours.signatures[0].subfilter, "adbe.pkcs7.detached") << "the default subfilter";
}

// ---------------------------------------------------------------- an expired signer

TEST(SigningE2E, ExpiredSignerKeepsIntegrityButNotTrust) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path out = tmp / "signed.pdf";
  SignRequest request;
  request.cert = World::Get().Signer("expired");
  const RunResult sign = Sign(in, out, request);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();

  const auto sigs = ReadSignatures(ReadFile(out));
  ASSERT_EQ(sigs.size(), 1u);
  ASSERT_EQ(sigs[0].error, "");
  // openssl: sound apart from the dates, refused with them.
  const PeerVerdict timeless = OpensslVerdict(tmp, out, "", "adbe.pkcs7.detached", sigs[0], {"-no_check_time"});
  EXPECT_TRUE(timeless.valid) << timeless.detail;
  const PeerVerdict now = OpensslVerdict(tmp, out, "", "adbe.pkcs7.detached", sigs[0]);
  EXPECT_FALSE(now.valid) << "openssl accepts an expired signer";

  const Pdfsig p = RunPdfsig(out);
  ASSERT_EQ(p.signatures.size(), 1u) << p.run.out;
  EXPECT_EQ(p.signatures[0].validation, "Signature is Valid.") << p.run.out;
  EXPECT_EQ(p.signatures[0].certificate, "Certificate has Expired") << p.run.out;

  const OurVerify ours = Verify(out);
  EXPECT_EQ(ours.run.exitCode, 0) << ours.run.Describe();
  ASSERT_EQ(ours.signatures.size(), 1u) << ours.run.out;
  EXPECT_EQ(ours.signatures[0].integrity, "valid");
  EXPECT_EQ(ours.signatures[0].chain, "untrusted");
}

// ---------------------------------------------------------------- a time stamp

// With --tsa the signature carries the authority's token as an unsigned attribute, and
// peers still accept it.
TEST(SigningE2E, TimeStampedSignature) {
  REQUIRE_SIGNING_PEERS();
  TESSOLDE_REQUIRE_PROGRAM("python3");
  TempDir tmp;
  testing::TTestTSA tsa;
  tsa.Start();
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path out = tmp / "signed.pdf";
  SignRequest request;
  request.extra = {"--tsa", tsa.Url(), "--trust", tsa.RootPath()};
  const RunResult sign = Sign(in, out, request);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe() << "\nauthority's log:\n" << tsa.Log();
  EXPECT_GT(tsa.RequestCount(), 0);

  Verdicts v("qpdf_classic.pdf", "tsa");
  CheckSigned(v, tmp, in, out, sign, Expect{});
  const auto sigs = ReadSignatures(ReadFile(out));
  ASSERT_FALSE(sigs.empty());
  WriteFile(tmp / "sig.der", sigs.back().contents);
  const RunResult print = RunProgram(
      {"openssl", "cms", "-cmsout", "-print", "-noout", "-inform", "DER", "-in", (tmp / "sig.der").string()});
  ASSERT_EQ(print.exitCode, 0) << print.Describe();
  EXPECT_NE(print.out.find("id-smime-aa-timeStampToken"), std::string::npos) << print.out.substr(0, 4000);
  const OurVerify ours = Verify(out);
  ASSERT_EQ(ours.signatures.size(), 1u) << ours.run.out;
  EXPECT_EQ(ours.signatures[0].timestamp, "valid") << ours.run.out;
}

// ---------------------------------------------------------------- the LTV update

// What a file's document security store holds, as qpdf reads it: the references of each
// /DSS array and, per /VRI key, of each of its arrays.
struct DssView {
  std::map<std::string, std::vector<std::string>> store;                           // "/Certs" -> refs
  std::map<std::string, std::map<std::string, std::vector<std::string>>> entries;  // key -> "/OCSP" -> refs
};

DssView ReadDss(const fs::path& file) {
  DssView view;
  const json objects = QpdfObjects(QpdfJson(file, "", {"qpdf"}));
  const json trailer = objects.value("trailer", json::object()).value("value", json::object());
  const auto resolve = [&](const json& v) { return v.is_string() ? ObjectValue(objects, v.get<std::string>()) : v; };
  const json catalog = resolve(trailer.value("/Root", json()));
  if (!catalog.is_object() || !catalog.contains("/DSS")) return view;
  const json dss = resolve(catalog["/DSS"]);
  const auto refs = [&](const json& array) {
    std::vector<std::string> out;
    for (const auto& r : resolve(array)) out.push_back(r.get<std::string>());
    return out;
  };
  for (const char* key : {"/Certs", "/OCSPs", "/CRLs"})
    if (dss.contains(key)) view.store[key] = refs(dss[key]);
  if (!dss.contains("/VRI")) return view;
  const json vri = resolve(dss["/VRI"]);
  for (const auto& [key, value] : vri.items()) {
    const json entry = resolve(value);
    for (const auto& [kind, array] : entry.items()) view.entries[key][kind] = refs(array);
  }
  return view;
}

class LtvTest : public ::testing::TestWithParam<std::string> {};

// Signed at a level (or with the plain handler's adbe.pkcs7.detached), then extended twice
// by `pdfdev ltv`: each update is appended, peers still accept the signature, the store
// holds the chain's OCSP responses as openssl reads them, the signature's /VRI key is the
// SHA-1 of its /Contents, and a second update keeps what the first wrote.
TEST_P(LtvTest, UpdateExtendsTheSignature) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  const fs::path in = DataDir() / "fixtures/pdflatex.pdf";
  const fs::path bes = tmp / "signed.pdf", ltv = tmp / "ltv.pdf", again = tmp / "ltv2.pdf";
  SignRequest request;
  if (!GetParam().empty()) {
    request.subfilter.clear();
    request.extra = {"--level", GetParam()};
  }
  const RunResult sign = Sign(in, bes, request);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();

  // The first update has the whole chain to add; a second one adds only what the first
  // did not hold (the responder's answers may still be fresh: then nothing).
  const auto extend = [&](const fs::path& from, const fs::path& to, bool first) {
    const RunResult r =
        Pdfdev({"ltv", from.string(), to.string(), "--trust", World::Get().RootPem(), "--timeout", "20"});
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_NE(r.out.find(to.string() + ": " + (first ? "1" : "")), std::string::npos) << r.out;
    const std::string before = ReadFile(from), after = ReadFile(to);
    EXPECT_GE(after.size(), before.size() + (first ? 1 : 0));
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the update is not appended to " << from;
    const RunResult check = RunProgram({"qpdf", "--check", to.string()});
    EXPECT_EQ(check.exitCode, 0) << check.Describe() << check.out;
    const Pdfsig p = RunPdfsig(to);
    ASSERT_EQ(p.signatures.size(), 1u) << p.run.out;
    EXPECT_EQ(p.signatures[0].validation, "Signature is Valid.") << p.run.out;
  };
  extend(bes, ltv, true);

  // Our reader sees the collected material.
  const RunResult sigs = Pdfdev({"sigs", ltv.string()});
  ASSERT_EQ(sigs.exitCode, 0) << sigs.Describe();
  std::smatch m;
  static const std::regex kDss(R"(dss: (\d+) certificates, (\d+) CRLs, (\d+) OCSP responses)");
  ASSERT_TRUE(std::regex_search(sigs.out, m, kDss)) << sigs.out;
  EXPECT_GT(std::stoi(m[3]), 0) << sigs.out;

  const DssView first = ReadDss(ltv);
  ASSERT_TRUE(first.store.count("/OCSPs"));
  ASSERT_FALSE(first.store.at("/OCSPs").empty());
  const auto signatures = ReadSignatures(ReadFile(ltv));
  ASSERT_EQ(signatures.size(), 1u);
  WriteFile(tmp / "contents.bin", signatures[0].contents);
  const RunResult sha1 = RunProgram({"openssl", "dgst", "-sha1", "-binary", (tmp / "contents.bin").string()});
  std::string key = testing::ToHex(sha1.out);
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::toupper(c); });
  ASSERT_EQ(first.entries.size(), 1u);
  ASSERT_TRUE(first.entries.count("/" + key)) << "the /VRI key is not the SHA-1 of /Contents " << key;
  const auto& entry = first.entries.at("/" + key);
  ASSERT_TRUE(entry.count("/OCSP"));
  for (const auto& ref : entry.at("/OCSP"))
    EXPECT_NE(std::find(first.store.at("/OCSPs").begin(), first.store.at("/OCSPs").end(), ref),
              first.store.at("/OCSPs").end())
        << ref << " of /VRI is not in /DSS /OCSPs";

  // Each stored OCSP response is a whole OCSPResponse as a responder sent it.
  for (const auto& ref : first.store.at("/OCSPs")) {
    SCOPED_TRACE(ref);
    const RunResult data =
        RunProgram({"qpdf", "--show-object=" + ref.substr(0, ref.find(' ')), "--filtered-stream-data", ltv.string()});
    ASSERT_EQ(data.exitCode, 0) << data.Describe();
    WriteFile(tmp / "ocsp.der", data.out);
    const RunResult parse =
        RunProgram({"openssl", "ocsp", "-respin", (tmp / "ocsp.der").string(), "-resp_text", "-noverify"});
    EXPECT_EQ(parse.exitCode, 0) << parse.Describe();
    EXPECT_NE(parse.out.find("OCSP Response Status: successful"), std::string::npos) << parse.out;
  }

  // A second update keeps the first's store and /VRI arrays.
  extend(ltv, again, false);

  const DssView second = ReadDss(again);
  for (const auto& [kind, refs] : first.store) {
    SCOPED_TRACE(kind);
    ASSERT_TRUE(second.store.count(kind));
    for (const auto& ref : refs)
      EXPECT_NE(std::find(second.store.at(kind).begin(), second.store.at(kind).end(), ref), second.store.at(kind).end())
          << ref << " left the store";
  }
  ASSERT_TRUE(second.entries.count("/" + key));
  for (const auto& [kind, refs] : entry) {
    SCOPED_TRACE(kind);
    const auto& now = second.entries.at("/" + key);
    ASSERT_TRUE(now.count(kind)) << "the second update dropped the signature's " << kind;
    for (const auto& ref : refs)
      EXPECT_NE(std::find(now.at(kind).begin(), now.at(kind).end(), ref), now.at(kind).end())
          << ref << " left the signature's " << kind;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LtvTest, ::testing::Values("BES", ""),
                         [](const ::testing::TestParamInfo<std::string>& c) {
                           return c.param.empty() ? std::string("PlainDetached") : c.param;
                         });

// An LTV update that cannot be made says why, exits non-zero and creates no OUT.
TEST(SigningE2E, LtvRefusalsLeaveTheOutputAlone) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  const std::string unsigned_ = (DataDir() / "fixtures/qpdf_classic.pdf").string();
  const fs::path signedPath = tmp / "signed.pdf";
  ASSERT_EQ(Sign(unsigned_, signedPath, {}).exitCode, 0);
  struct Row {
    const char* what;
    std::vector<std::string> args;  // after "ltv IN OUT"
    std::string input;
  };
  const std::vector<Row> rows = {
      {"no --trust", {}, signedPath.string()},
      {"no signature in IN", {"--trust", World::Get().RootPem()}, unsigned_},
      {"anchors file missing", {"--trust", (tmp / "none.pem").string()}, signedPath.string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path out = tmp / "out.pdf";
    std::vector<std::string> args{"ltv", row.input, out.string()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult r = Pdfdev(args);
    EXPECT_GT(r.exitCode, 0) << r.Describe();
    EXPECT_FALSE(r.err.empty()) << "a refusal must say why";
    EXPECT_FALSE(fs::exists(out)) << "OUT created";
  }
}

// ---------------------------------------------------------------- tampering

// Replaces n bytes at offset at with the same number of bytes.
std::string Patch(std::string data, size_t at, const std::string& bytes) {
  data.replace(at, bytes.size(), bytes);
  return data;
}

// Each change to a signed file, judged by openssl over the changed file's own ranges and
// by our verify: both must give the same verdict, and the verdict is pinned.
TEST(SigningE2E, TamperedFilesOpensslAndVerifyAgree) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path signedPath = tmp / "signed.pdf", otherPath = tmp / "other.pdf";
  ASSERT_EQ(Sign(in, signedPath, {}).exitCode, 0);
  SignRequest other;
  other.cert = World::Get().Signer("other");
  ASSERT_EQ(Sign(in, otherPath, other).exitCode, 0);
  const std::string good = ReadFile(signedPath);
  const auto sigs = ReadSignatures(good);
  ASSERT_EQ(sigs.size(), 1u);
  ASSERT_EQ(sigs[0].error, "");
  const SignatureBytes& s = sigs[0];
  const auto b = static_cast<size_t>(s.range[1]), c = static_cast<size_t>(s.range[2]);
  const auto otherSigs = ReadSignatures(ReadFile(otherPath));
  ASSERT_EQ(otherSigs.size(), 1u);

  // The hex text of /Contents, and where the padding after the CMS structure starts.
  const std::string hex = testing::ToHex(s.contents);
  const auto cms = DerElement(s.contents, 0x30);
  ASSERT_TRUE(cms) << "/Contents does not start with a DER SEQUENCE";
  const size_t used = 2 * (cms->first + cms->second);
  ASSERT_LT(used + 2, hex.size()) << "no padding in /Contents";
  ASSERT_EQ(hex.find_first_not_of('0', used), std::string::npos) << "the padding is not zeros";
  const std::string otherHex = testing::ToHex(otherSigs[0].contents);
  const std::string swapped = otherHex.size() <= hex.size() ? otherHex + std::string(hex.size() - otherHex.size(), '0')
                                                            : otherHex.substr(0, hex.size());
  std::string changedRange = good.substr(s.dictAt, 80);
  {
    // The last length one smaller, the text kept as long.
    const std::string c1 = std::to_string(s.range[2]);
    const std::string d = std::to_string(s.range[3]), d1 = std::to_string(s.range[3] - 1);
    const size_t at = changedRange.find(d, changedRange.find(c1) + c1.size());
    ASSERT_NE(at, std::string::npos);
    changedRange.replace(at, d.size(), d1 + std::string(d.size() - d1.size(), ' '));
  }

  struct Row {
    const char* what;
    std::string data;
    bool valid;  // what openssl says
  };
  const std::vector<Row> rows = {
      {"unchanged", good, true},
      // A byte of the header's binary comment, inside the first range.
      {"a byte inside the ranges", Patch(good, good.find('\n') + 2, "#"), false},
      // The DER ends before the padding; both readers ignore what follows it.
      {"a byte of /Contents' zero padding", Patch(good, b + 1 + used + 2, "1"), true},
      {"/ByteRange's last length", Patch(good, s.dictAt, changedRange), false},
      {"/Contents cut to half its signature",
       Patch(good, b + 1, hex.substr(0, used / 4 * 2) + std::string(hex.size() - used / 4 * 2, '0')), false},
      {"/Contents of a signature by another key", Patch(good, b + 1, swapped), false},
  };
  ASSERT_EQ(good[c - 1], '>');
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.data.size(), good.size());
    const fs::path file = tmp / "tampered.pdf";
    WriteFile(file, row.data);
    const auto read = ReadSignatures(row.data);
    ASSERT_EQ(read.size(), 1u);
    const PeerVerdict peer = read[0].error.empty() ? OpensslVerdict(tmp, file, "", "adbe.pkcs7.detached", read[0])
                                                   : PeerVerdict{false, read[0].error};
    EXPECT_EQ(peer.valid, row.valid) << peer.detail;
    const OurVerify ours = Verify(file);
    ASSERT_GE(ours.run.exitCode, 0) << ours.run.Describe();
    ASSERT_EQ(ours.signatures.size(), 1u) << ours.run.Describe() << "\n" << ours.run.out;
    EXPECT_EQ(ours.signatures[0].integrity, peer.valid ? "valid" : "invalid") << ours.run.out;
    EXPECT_EQ(ours.run.exitCode, peer.valid ? 0 : 1) << ours.run.Describe();
  }
}

// ---------------------------------------------------------------- tampered PAdES values

// pdf with the /Contents window of s holding value, padded with zeros (the window keeps
// its size).
std::string WithValue(const std::string& pdf, const SignatureBytes& s, const std::string& value) {
  const std::string hex = testing::ToHex(value);
  const auto b = static_cast<size_t>(s.range[1]), c = static_cast<size_t>(s.range[2]);
  const size_t window = c - b - 2;
  EXPECT_LE(hex.size(), window) << "the value does not fit the window";
  return Patch(pdf, b + 1, hex.substr(0, window) + std::string(window - std::min(window, hex.size()), '0'));
}

// Changes to an ETSI.CAdES.detached signature and to a document time stamp, each judged
// by openssl (cms -verify, ts -verify over the changed file's ranges), by pdfsig for the
// CMS value (it does not check document time stamps), and by pdfdev verify: all agree on
// each value's integrity, and the verdict is pinned.
TEST(SigningE2E, TamperedPAdESFilesPeersAndVerifyAgree) {
  REQUIRE_SIGNING_PEERS();
  TESSOLDE_REQUIRE_PROGRAM("python3");
  TempDir tmp;
  World& w = World::Get();
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf", other = DataDir() / "fixtures/pdflatex.pdf";
  const auto signAt = [&](const fs::path& from, const std::string& level, const std::string& cert,
                          const std::string& name) {
    SignRequest request;
    Expect e;
    SetUpLevel(level, level == "DocumentTimestamp", request, e);
    request.cert = cert;
    const fs::path out = tmp / name;
    const RunResult sign = Sign(from, out, request);
    EXPECT_EQ(sign.exitCode, 0) << sign.Describe();
    const auto sigs = ReadSignatures(ReadFile(out));
    EXPECT_EQ(sigs.size(), 1u);
    return std::make_pair(ReadFile(out), sigs.empty() ? SignatureBytes{} : sigs[0]);
  };
  const auto [bes, besSig] = signAt(in, "BES", "", "bes.pdf");
  // A second signer whose certificate has the same size, to swap one for the other.
  const auto [twin, twinSig] = signAt(in, "BES", w.Signer("rsatwin"), "twin.pdf");
  const auto [stamp, stampSig] = signAt(in, "DocumentTimestamp", "", "stamp.pdf");
  const auto [otherStamp, otherStampSig] = signAt(other, "DocumentTimestamp", "", "other-stamp.pdf");
  ASSERT_EQ(besSig.error, "");
  ASSERT_EQ(stampSig.error, "");
  ASSERT_EQ(otherStampSig.error, "");

  std::string swapped = WithoutPadding(besSig.contents);
  {
    const std::string mine = w.Pki().CertDER("rsa2048"), theirs = w.Pki().CertDER("rsatwin");
    ASSERT_EQ(mine.size(), theirs.size()) << "the twin certificate differs in size";
    const size_t at = swapped.find(mine);
    ASSERT_NE(at, std::string::npos) << "the signer's certificate is not in the value";
    swapped.replace(at, mine.size(), theirs);
  }
  // Where each window's zero padding starts, as a position in the file (its hex text).
  const size_t besPadding = static_cast<size_t>(besSig.range[1]) + 1 + 2 * WithoutPadding(besSig.contents).size();
  const size_t stampPadding = static_cast<size_t>(stampSig.range[1]) + 1 + 2 * WithoutPadding(stampSig.contents).size();
  // The last hex digit of a value: a bit of its signature, outside the signed ranges.
  const auto flipLast = [](const std::string& pdf, size_t padding) {
    return Patch(pdf, padding - 1, pdf[padding - 1] == '0' ? "1" : "0");
  };

  struct Row {
    const char* what;
    bool timestamp;  // a document time stamp (else the CAdES signature)
    std::string data;
    bool valid;
  };
  std::vector<Row> rows = {
      {"CAdES unchanged", false, bes, true},
      {"CAdES: a byte inside the ranges", false, Patch(bes, bes.find('\n') + 2, "#"), false},
      {"CAdES: the last digit of its signature value", false, flipLast(bes, besPadding), false},
      {"CAdES: the signer's certificate swapped for another of the same size", false, WithValue(bes, besSig, swapped),
       false},
      // Sound only when both signings wrote the same bytes around their values (the
      // same second in the dictionary's time).
      {"CAdES: the value of another signing of the same input", false,
       WithValue(bes, besSig, WithoutPadding(twinSig.contents)), twinSig.ranges == besSig.ranges},
      {"time stamp unchanged", true, stamp, true},
      {"time stamp: a byte inside the ranges", true, Patch(stamp, stamp.find('\n') + 2, "#"), false},
      {"time stamp: the last digit of its signature value", true, flipLast(stamp, stampPadding), false},
      // A sound token of the same authority whose imprint is another document's digest.
      {"time stamp: the token of another document (wrong imprint)", true,
       WithValue(stamp, stampSig, WithoutPadding(otherStampSig.contents)), false},
  };
  // The window's zero padding, where the estimate left any, is read by no one.
  if (besPadding + 1 < static_cast<size_t>(besSig.range[2]) - 1)
    rows.push_back({"CAdES: a byte of the zero padding", false, Patch(bes, besPadding + 1, "1"), true});
  if (stampPadding + 1 < static_cast<size_t>(stampSig.range[2]) - 1)
    rows.push_back({"time stamp: a byte of the zero padding", true, Patch(stamp, stampPadding + 1, "1"), true});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path file = tmp / "tampered.pdf";
    WriteFile(file, row.data);
    const auto read = ReadSignatures(row.data);
    ASSERT_EQ(read.size(), 1u);
    ASSERT_EQ(read[0].error, "");
    const std::string subfilter = row.timestamp ? "ETSI.RFC3161" : "ETSI.CAdES.detached";
    const PeerVerdict peer = OpensslVerdict(tmp, file, "", subfilter, read[0]);
    EXPECT_EQ(peer.valid, row.valid) << peer.detail;
    if (!row.timestamp) {
      const Pdfsig p = RunPdfsig(file, "", false);
      ASSERT_EQ(p.signatures.size(), 1u) << p.run.out;
      EXPECT_EQ(p.signatures[0].validation == "Signature is Valid.", row.valid) << p.run.out;
    }
    const OurVerify ours = Verify(file);
    ASSERT_EQ(ours.signatures.size(), 1u) << ours.run.Describe() << "\n" << ours.run.out;
    EXPECT_EQ(ours.signatures[0].subfilter, subfilter);
    EXPECT_EQ(ours.signatures[0].integrity, row.valid ? "valid" : "invalid") << ours.run.out;
    EXPECT_EQ(ours.run.exitCode, row.valid ? 0 : 1) << ours.run.Describe();
  }
}

// A signer revoked after signing: the value stays sound for every reader, and the chain
// is refused by pdfsig and by pdfdev verify alike, both asking the loopback responder.
TEST(SigningE2E, RevokedSignerKeepsIntegrityButNotTrust) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  World& w = World::Get();
  const fs::path in = DataDir() / "fixtures/qpdf_classic.pdf";
  const fs::path out = tmp / "signed.pdf";
  for (const char* level : {"BES", "Legacy"}) {
    SCOPED_TRACE(level);
    SignRequest request;
    Expect e;
    SetUpLevel(level, false, request, e);
    request.cert = w.Signer(std::string("revoked-") + level);
    const RunResult sign = Sign(in, out, request);
    ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
    const OurVerify before = Verify(out);
    ASSERT_EQ(before.signatures.size(), 1u) << before.run.out;
    EXPECT_EQ(before.signatures[0].chain, "trusted") << before.run.out;

    w.Pki().Revoke(std::string("revoked-") + level, "inter");
    const int asked = w.Ocsp().Answered();
    const auto sigs = ReadSignatures(ReadFile(out));
    ASSERT_EQ(sigs.size(), 1u);
    const PeerVerdict peer = OpensslVerdict(tmp, out, "", e.subfilter, sigs[0]);
    EXPECT_TRUE(peer.valid) << peer.detail;
    const Pdfsig p = RunPdfsig(out);
    ASSERT_EQ(p.signatures.size(), 1u) << p.run.out;
    EXPECT_EQ(p.signatures[0].validation, "Signature is Valid.") << p.run.out;
    EXPECT_EQ(p.signatures[0].certificate, "Certificate has been Revoked.") << p.run.out;

    const OurVerify ours = Verify(out);
    EXPECT_EQ(ours.run.exitCode, 0) << ours.run.Describe();
    ASSERT_EQ(ours.signatures.size(), 1u) << ours.run.out;
    EXPECT_EQ(ours.signatures[0].integrity, "valid");
    EXPECT_EQ(ours.signatures[0].chain, "untrusted") << ours.run.out;
    EXPECT_NE(ours.signatures[0].why.find("revoked"), std::string::npos) << ours.run.out;
    EXPECT_GT(w.Ocsp().Answered(), asked) << "nobody asked the responder";
  }
}

// ---------------------------------------------------------------- refusals

// A signing that cannot be done says why, exits non-zero and leaves OUT as it was:
// absent, or with its old bytes.
TEST(SigningE2E, RefusalsLeaveTheOutputAlone) {
  REQUIRE_SIGNING_PEERS();
  TempDir tmp;
  World& w = World::Get();
  const std::string classic = (DataDir() / "fixtures/qpdf_classic.pdf").string();
  const std::string encrypted = (DataDir() / "encrypted/aes_256_classic_user.pdf").string();
  const std::string p12 = w.Signer("rsa2048"), ec = w.Signer("ec");
  WriteFile(tmp / "notpdf.pdf", "not a PDF at all\n");
  struct Row {
    const char* what;
    std::vector<std::string> args;  // after "sign IN OUT"
    std::string input = "";         // empty: qpdf_classic.pdf
  };
  const std::vector<Row> rows = {
      {"wrong certificate password", {"--cert", p12, "--cert-password", "wrong"}},
      {"no --cert", {"--cert-password", kP12Password}},
      {"certificate file missing", {"--cert", (tmp / "none.p12").string(), "--cert-password", kP12Password}},
      {"certificate file not a certificate", {"--cert", classic, "--cert-password", kP12Password}},
      {"unknown subfilter", {"--cert", p12, "--cert-password", kP12Password, "--subfilter", "ETSI.Nope"}},
      {"EC key for adbe.x509.rsa_sha1",
       {"--cert", ec, "--cert-password", kP12Password, "--subfilter", "adbe.x509.rsa_sha1"}},
      {"page out of range",
       {"--cert", p12, "--cert-password", kP12Password, "--visible", "50,50,200,80", "--page", "99"}},
      {"rectangle of three numbers",
       {"--cert", p12, "--cert-password", kP12Password, "--visible", "50,50,200", "--page", "1"}},
      {"wrong document password", {"--cert", p12, "--cert-password", kP12Password, "--password", "wrong"}, encrypted},
      {"input not a PDF", {"--cert", p12, "--cert-password", kP12Password}, (tmp / "notpdf.pdf").string()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const bool existing : {false, true}) {
      const fs::path out = tmp / "out.pdf";
      fs::remove(out);
      if (existing) WriteFile(out, "old bytes\n");
      std::vector<std::string> args{"sign", row.input.empty() ? classic : row.input, out.string()};
      args.insert(args.end(), row.args.begin(), row.args.end());
      const RunResult r = Pdfdev(args);
      EXPECT_GT(r.exitCode, 0) << "(" << (existing ? "OUT existed" : "no OUT") << ") " << r.Describe();
      EXPECT_FALSE(r.err.empty()) << "a refusal must say why";
      if (existing)
        EXPECT_EQ(ReadFile(out), "old bytes\n") << "OUT changed";
      else
        EXPECT_FALSE(fs::exists(out)) << "OUT created";
    }
  }
}

// ---------------------------------------------------------------- the harness itself

// The PKI, the responder and the NSS database are sound on their own: openssl's OCSP
// client gets "good" from both authorities, and pdfsig trusts its own signature made
// with the same signer. A failure here is the harness's, not the engine's.
TEST(SigningHarness, PeersTrustTheTestPki) {
  REQUIRE_SIGNING_PEERS();
  World& w = World::Get();
  w.Signer("rsa2048");
  auto& pki = w.Pki();
  for (const auto& [issuer, cert] :
       std::vector<std::pair<std::string, std::string>>{{"inter", "rsa2048"}, {"root", "inter"}}) {
    SCOPED_TRACE(cert);
    const RunResult r = RunProgram({"openssl", "ocsp", "-issuer", pki.Path(issuer + ".pem"), "-cert",
                                    pki.Path(cert + ".pem"), "-url", w.Ocsp().Url(), "-CAfile", w.RootPem()},
                                   60);
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_NE(r.out.find(": good"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Response verify OK"), std::string::npos) << r.err;
  }

  // pdfsig signs through a database of its own holding the key, and verifies through the
  // shared one that holds only the root.
  TempDir tmp;
  testing::TTestNSS keys;
  WriteFile(tmp / "harness.p12", pki.MakePKCS12("rsa2048", "chain", kP12Password, false, {"-name", "harness"}));
  keys.ImportPKCS12((tmp / "harness.p12").string(), kP12Password);
  const fs::path out = tmp / "pdfsig.pdf";
  const RunResult sign = RunProgram({"pdfsig", "-nssdir", keys.Dir(), "-nick", "harness", "-add-signature",
                                     (DataDir() / "fixtures/qpdf_classic.pdf").string(), out.string()},
                                    120);
  ASSERT_EQ(sign.exitCode, 0) << sign.Describe();
  const int before = w.Ocsp().Answered();
  const Pdfsig p = RunPdfsig(out);
  ASSERT_EQ(p.signatures.size(), 1u) << p.run.out;
  EXPECT_EQ(p.signatures[0].validation, "Signature is Valid.") << p.run.out;
  EXPECT_EQ(p.signatures[0].certificate, "Certificate is Trusted.") << p.run.out;
  EXPECT_GT(w.Ocsp().Answered(), before) << "pdfsig did not ask the responder";
  // How the tests read ranges and /Contents, and ask openssl, holds for pdfsig's file.
  const auto sigs = ReadSignatures(ReadFile(out));
  ASSERT_EQ(sigs.size(), 1u);
  ASSERT_EQ(sigs[0].error, "");
  const PeerVerdict peer = OpensslVerdict(tmp, out, "", "adbe.pkcs7.detached", sigs[0]);
  EXPECT_TRUE(peer.valid) << peer.detail;
}

}  // namespace
}  // namespace tessolde
