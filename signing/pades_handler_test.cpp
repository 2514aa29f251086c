// The PAdES handler's signing side, checked by peers: openssl verifies the CMS values and
// prints their exact attribute sets, pdfsig checks the signed documents, openssl ts the
// document time stamps. Chain validation is replaced by a fixed answer where the test is
// about what the handler does with the collected data.

#include "signing/pades_handler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/io_stream.h"
#include "platform/tsp_http.h"
#include "platform/x509.h"
#include "signing/cms_edit.h"
#include "signing/publickey_handler.h"
#include "signing/test_encrypted_files.h"
#include "tests/support/test_ocsp.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_tsa.h"
#include "tests/support/test_web.h"

namespace tessolde {
namespace {

using testing::RunProgram;
using testing::TempFile;

// ---- what a signed document holds ----

struct TSignedValue {
  // Tests parse and verify this field, because openssl should get exactly one CMS element.
  // LastSignature cuts it by the element's own length rather than by trimming zeros, since a value
  // may itself end in zero bytes.
  std::string contents;      // the value, without the window's zero padding
  std::string ranges;        // the signed bytes
  std::string lastRevision;  // the bytes the signing update added
  // Needed wherever the padding counts: the /VRI key is a digest over the whole /Contents value,
  // and the tests of the reserved size compare this length.
  std::string window;        // the whole /Contents value, padding included
};

// Incremental updates are appended, so the last /ByteRange in the file belongs to the newest
// signature. A document without one gives an empty struct, which then fails the caller's openssl
// check instead of crashing here.
TSignedValue LastSignature(const std::string& pdf) {
  TSignedValue out;
  const size_t at = pdf.rfind("/ByteRange");
  if (at == std::string::npos) return out;
  // Four decimal offsets fit in the 64 characters after the bracket. Extraction stops by itself at
  // the closing bracket or at padding spaces.
  std::istringstream in(pdf.substr(pdf.find('[', at) + 1, 64));
  int64_t a = 0, b = 0, c = 0, d = 0;
  in >> a >> b >> c >> d;
  // The two ranges surround the /Contents string. With 0 840 9034 600 the signed bytes are 0 to
  // 839 and 9034 to 9633, and the gap between them is the hexadecimal value with its delimiters.
  out.ranges = pdf.substr(static_cast<size_t>(a), static_cast<size_t>(b)) +
               pdf.substr(static_cast<size_t>(c), static_cast<size_t>(d));
  // The gap includes the angle brackets, so the digits start one past b and are two fewer than c -
  // b. With b = 840 and c = 9034 the gap is 8194 characters, which leaves 8192 digits or 4096
  // bytes. Using b as a file offset relies on the first range starting at 0.
  const std::string hex = pdf.substr(static_cast<size_t>(b) + 1, static_cast<size_t>(c - b) - 2);
  std::string bytes;
  // Two digits make one byte. The bound i + 1 leaves out a trailing single digit, and a pair that
  // does not begin with a hex digit makes std::stoi throw, which fails the test.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  // The length of the outermost element tells value from padding, for definite and indefinite
  // encodings alike. When no length can be read, contents keeps all bytes so that a failing
  // verification still has something to show.
  const int64_t length = BERObjectLength(bytes);
  out.contents = length > 0 ? bytes.substr(0, static_cast<size_t>(length)) : bytes;
  out.window = bytes;
  const size_t last = pdf.rfind("startxref");
  // The last startxref closes the signing update and the one before it closes the revision that
  // was signed, so the text between them is what signing added, plus the tail of the older
  // trailer. The test for 0 keeps last - 1 from wrapping round to npos. A file with a single
  // startxref is returned whole.
  const size_t before = last == std::string::npos || last == 0 ? std::string::npos : pdf.rfind("startxref", last - 1);
  out.lastRevision = pdf.substr(before == std::string::npos ? 0 : before);
  return out;
}

// Gives openssl's text dump of the CMS structure, which AttributeOIDs then searches. The exit code
// is not looked at: a value openssl cannot parse shows up as missing attributes in the caller's
// comparison.
std::string CMSPrint(const std::string& cms) {
  TempFile sig(".p7s", cms);
  return RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", sig.Path()}, 60).out;
}

// The OIDs of the attributes openssl prints between from and to.
std::multiset<std::string> AttributeOIDs(const std::string& print, const std::string& from, const std::string& to) {
  // A multiset, so that an attribute written twice differs from the expected set instead of
  // collapsing into one entry.
  std::multiset<std::string> out;
  const size_t begin = print.find(from);
  if (begin == std::string::npos) return out;
  // The search for the end starts at begin, so an earlier occurrence of the same words, in the
  // dump of a certificate for instance, does not cut the section short. An empty to reads on to
  // the end, which suits the unsigned attributes because they come last in a signer's entry.
  const size_t end = to.empty() ? std::string::npos : print.find(to, begin);
  const std::string part = print.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  // Matches lines such as "object: contentType (1.2.840.113549.1.9.3)" and captures the dotted
  // number. The name is skipped, so the result does not depend on which OIDs openssl has names
  // for.
  static const std::regex object(R"(object: [^\n(]*\(([0-9.]+)\))");
  for (auto it = std::sregex_iterator(part.begin(), part.end(), object); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

// Empty when openssl verifies cms over content with root as the only anchor.
std::string OpensslVerify(const std::string& cms, const std::string& content, const std::string& rootPath) {
  // Returning the failure text rather than a bool lets callers compare with an empty string, and
  // the test log then shows openssl's own explanation. The temporary files must outlive the run,
  // so both are named locals.
  TempFile sig(".p7s", cms);
  TempFile data(".bin", content);
  // The option -binary stops openssl from converting line ends in the content, which would change
  // the digest of a PDF. With -purpose any the signer's certificate is not held to the S/MIME
  // purpose that cms -verify checks by default.
  const auto r = RunProgram({"openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", sig.Path(), "-content",
                             data.Path(), "-CAfile", rootPath, "-purpose", "any", "-out", "/dev/null"},
                            60);
  return r.exitCode == 0 ? "" : r.Describe() + r.out + r.err;
}

// Empty when openssl ts accepts token as a time stamp over data from the test authority.
std::string OpensslTsVerify(const std::string& data, const std::string& token, const std::string& rootPath) {
  TempFile dataFile(".bin", data);
  TempFile tokenFile(".tsr", token);
  // The option -token_in says that the input is a bare time-stamp token. Without it openssl
  // expects a whole time-stamp response with its status around the token.
  const auto r = RunProgram(
      {"openssl", "ts", "-verify", "-data", dataFile.Path(), "-in", tokenFile.Path(), "-token_in", "-CAfile", rootPath},
      60);
  return r.exitCode == 0 ? "" : r.Describe() + r.out + r.err;
}

// Certificates and CRLs of a SignedData as openssl lists them.
std::pair<int, int> CertsAndCRLs(const std::string& cms) {
  TempFile sig(".p7s", cms);
  // With -print_certs openssl writes every certificate and every CRL of the set as a PEM block, so
  // counting the block headers counts the items. Duplicates in the set are counted as often as
  // they occur, which the test of the union relies on.
  const auto r = RunProgram({"openssl", "pkcs7", "-inform", "DER", "-in", sig.Path(), "-print_certs"}, 60);
  int certs = 0, crls = 0;
  for (size_t at = r.out.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
       at = r.out.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++certs;
  for (size_t at = r.out.find("-----BEGIN X509 CRL-----"); at != std::string::npos;
       at = r.out.find("-----BEGIN X509 CRL-----", at + 1))
    ++crls;
  return {certs, crls};
}

// These are in the dotted form that AttributeOIDs captures, so expected and printed sets compare
// as plain strings.
constexpr const char* kContentType = "1.2.840.113549.1.9.3";
constexpr const char* kMessageDigest = "1.2.840.113549.1.9.4";
constexpr const char* kSigningTime = "1.2.840.113549.1.9.5";
constexpr const char* kSigningCertV1 = "1.2.840.113549.1.9.16.2.12";
constexpr const char* kSigningCertV2 = "1.2.840.113549.1.9.16.2.47";
constexpr const char* kPolicy = "1.2.840.113549.1.9.16.2.15";
constexpr const char* kAdbeArchive = "1.2.840.113583.1.1.8";
constexpr const char* kRevocationValues = "1.2.840.113549.1.9.16.2.24";
constexpr const char* kTimestampToken = "1.2.840.113549.1.9.16.2.14";

// ---- the shared PKI: made once for the suite ----

struct TWorld {
  testing::TTestPKI pki;
  // Created late in the suite's set-up, once the PKI files exist, and destroyed with the world,
  // which ends the authority for the suite.
  std::unique_ptr<testing::TTestTSA> tsa;
  std::string rootPath;
  // crlSmall is the intermediate's list from before the index was filled, crlLarge the root's list
  // with ten thousand more entries. The OCSP response is about the rsa2048 signer.
  std::string crlSmall, crlLarge, ocsp;
  // UseFixedValidator compares requests with this to tell a question about the time-stamp
  // authority from one about the signer.
  std::string tsaCertDER;
};

// Null means that the set-up did not run to its end for want of openssl, and SetUp checks this
// before each test. A plain pointer leaves the time of destruction to TearDownTestSuite.
TWorld* gWorld = nullptr;

class PAdESHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order matters: the public-key handler has to be registered first, because the first
    // class registered answers the subfilters both can serve. RegistrationAnswersBySubFilter
    // checks exactly that.
    RegisterPublicKeySecurityHandler();
    RegisterPAdESSecurityHandler();
    // Registration comes before this return, so it also happens where openssl is missing. The
    // tests themselves are then held back in SetUp.
    if (gWorld != nullptr || !testing::HaveProgram("openssl")) return;
    gWorld = new TWorld;
    auto& pki = gWorld->pki;
    // Issuers have to exist before what they issue: root, then intermediate, then the signers and
    // the OCSP responder.
    pki.MakeAuthority("root", "", "/CN=PAdES Test Root");
    pki.MakeAuthority("inter", "root", "/CN=PAdES Test Intermediate");
    testing::TPKIIssue rsa4096;
    rsa4096.key = "rsa:4096";
    testing::TPKIIssue ec;
    ec.key = "ec";
    pki.MakeDocumentSigner("rsa2048", "inter", "/C=DE/O=Example Signers/CN=RSA 2048 Signer");
    pki.MakeDocumentSigner("rsa4096", "inter", "/C=DE/O=Example Signers/CN=RSA 4096 Signer", rsa4096);
    pki.MakeDocumentSigner("ec", "inter", "/C=DE/O=Example Signers/CN=EC Signer", ec);
    pki.MakeIssued("responder", "inter", "PAdES Test Responder", true);
    gWorld->rootPath = pki.Path("root.pem");
    // The response is signed with the responder's certificate, which is why that one is issued
    // first. Signing tests treat these bytes as opaque, and the LTV tests look for them unchanged
    // in the file.
    gWorld->ocsp = pki.MakeOCSPResponse("rsa2048", "inter", "responder");
    // Made before the index is filled below. Taken afterwards, it would list the ten thousand
    // serials too and would no longer be small.
    gWorld->crlSmall = pki.MakeCRL("inter", "20260101000000Z").der;
    // A CRL of ten thousand revoked serials, as a busy authority publishes one.
    {
      // The inner block ends the stream's life before MakeCRL is called, so every line has reached
      // the file by the time openssl reads the index.
      std::ofstream index(pki.IndexPath(), std::ios::app);
      char line[128];
      for (int i = 0; i < 10000; ++i) {
        // A line of openssl's tab-separated index: state, expiry, revocation time, serial, file
        // name and subject. The counter fills six hex digits, so 255 gives the serial 7F0000FF,
        // and no two lines share a serial. The longest line has 64 characters and fits the buffer.
        std::snprintf(line, sizeof line, "R\t300101000000Z\t250101000000Z\t7F%06X\tunknown\t/CN=Revoked %d\n", i, i);
        index << line;
      }
    }
    gWorld->crlLarge = pki.MakeCRL("root", "20260101000000Z").der;
    gWorld->tsa = std::make_unique<testing::TTestTSA>();
    gWorld->tsa->Start();
    // The certificate arrives as PEM while validation requests carry DER. Parsing it once here
    // gives UseFixedValidator the form it has to compare with.
    TElX509Certificate tsaCert;
    tsaCert.LoadFromBuffer(gWorld->tsa->CertPEM());
    gWorld->tsaCertDER = tsaCert.DER();
  }

  // The authority's server and the PKI's folder go with the suite.
  static void TearDownTestSuite() {
    delete gWorld;
    // PAdESEstimateTest is a suite of its own on the same fixture. With the pointer reset, its
    // set-up builds a new world instead of using a deleted one.
    gWorld = nullptr;
  }

  // The client is a member, so each test starts with a fresh one pointed at the shared authority.
  // System trust is switched off so that a token is accepted on the strength of the test root
  // alone.
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    ASSERT_NE(gWorld, nullptr);
    tsp.SetURL(gWorld->tsa->Url());
    tsp.AddTrustAnchorsFromFile(gWorld->tsa->RootPath());
    tsp.SetUseSystemTrust(false);
  }

  testing::TTestPKI& pki() { return gWorld->pki; }

  // The signer of the storage, inter and root.
  std::vector<std::string> SignerChain() {
    // Relies on UseSigner having run, as it puts the signer at index 0. The issuers come from the
    // PKI, not from the storage, so the result has three certificates even when the storage holds
    // the signer alone.
    return {storage.Certificates(0)->DER(), pki().CertDER("inter"), pki().CertDER("root")};
  }

  // name's certificate with its key, then chainLength - 1 issuers (inter, root).
  void UseSigner(const std::string& name, int chainLength = 3) {
    // Loops call this again for each key, and signing takes the certificate at the front as the
    // signer, so the old content has to go first.
    storage.Clear();
    auto cert = std::make_unique<TElX509Certificate>();
    cert->LoadFromBufferAuto(pki().KeyAndChainPEM(name, {}, ""), "");
    storage.Add(std::move(cert));
    const char* chain[] = {"inter", "root"};
    // A chainLength of 1 adds nothing, 2 adds inter, 3 adds inter and root. The list has two
    // names, so 3 is the largest length allowed.
    for (int i = 0; i + 1 < chainLength; ++i) {
      TElX509Certificate issuer;
      issuer.LoadFromBuffer(pki().CertDER(chain[i]));
      storage.Add(issuer);
    }
  }

  TElPDFAdvancedPublicKeySecurityHandler& NewHandler(TSBPAdESSignatureType level) {
    // A deque keeps references to its elements valid when it grows at the end. Tests hold several
    // handlers at once, and with a vector the earlier references would dangle after the next call.
    auto& h = handlers.emplace_back();
    h.Initialize();
    h.SetCertStorage(&storage);
    h.SetHashAlgorithm(algorithm::SHA256);
    h.SetPAdESSignatureType(level);
    // The platform's chain validator is not asked unless a test wants collection.
    h.SetAutoCollectRevocationInfo(false);
    return h;
  }

  // Signs input with handler in one incremental update; the new document.
  static std::string SignDocument(TElPDFAdvancedPublicKeySecurityHandler& handler,
                                  const std::string& input = testing::PlainDocument()) {
    TMemoryStream stream;
    stream.WriteBytes(input);
    // Writing leaves the position at the end of the stream, and the document has to be read from
    // its start.
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    handler.SetDocument(&doc);
    // Adding the signature and giving it a handler only prepares the work. The estimate, the
    // digest and the CMS value are made when the document is closed with saving, so errors from
    // signing come out of Close.
    TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
    sig->SetHandler(&handler);
    doc.Close(true);
    // The document is a local, while the handler lives on in the fixture's deque, so the pointer
    // to it must not stay behind.
    handler.SetDocument(nullptr);
    return stream.Bytes();
  }

  static void ExpectPdfsigValid(const std::string& pdf) {
    // pdfsig is an optional peer: without it the check is skipped and the openssl checks carry the
    // test. The text is searched for the signature's own verdict, because the test root is not an
    // anchor pdfsig knows and its verdict on the certificate is a separate line.
    if (!testing::HaveProgram("pdfsig")) return;
    TempFile file(".pdf", pdf);
    const auto run = RunProgram({"pdfsig", file.Path()});
    EXPECT_NE(run.out.find("Signature is Valid."), std::string::npos) << run.out << run.err;
  }

  // pdfsig finds the signature valid and qpdf the file sound.
  static void ExpectPeersAccept(const std::string& pdf) {
    ExpectPdfsigValid(pdf);
    if (!testing::HaveProgram("qpdf")) return;
    TempFile file(".pdf", pdf);
    const auto check = RunProgram({"qpdf", "--check", file.Path()});
    // qpdf returns 0 only when it has neither errors nor warnings, so a repaired cross-reference
    // table in the update would fail here as well.
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  }

  // A validator that answers "valid" with the chain and the given revocation data; for
  // the time-stamp authority's certificate, with tsaCRL instead.
  void UseFixedValidator(TElPDFAdvancedPublicKeySecurityHandler& h, const std::string& crl, const std::string& ocsp,
                         const std::string& tsaCRL = "") {
    const std::vector<std::string> chain = SignerChain();
    const std::string tsaCert = gWorld->tsaCertDER;
    // Everything is captured by value. The handler calls this later, when the parameters and
    // locals of UseFixedValidator are gone, and the storage may hold another signer by then.
    h.SetChainValidator([chain, crl, ocsp, tsaCRL, tsaCert](const TPAdESValidationRequest& request) {
      TPAdESValidationOutcome outcome;
      outcome.valid = true;
      // With a time-stamp client the handler may also ask about the authority's certificate. That
      // answer must not contain the signer's chain, or data of the wrong party would be counted as
      // collected for the token.
      if (request.certificateDER == tsaCert) {
        outcome.certificatesDER = {tsaCert};
        if (!tsaCRL.empty()) outcome.crlsDER = {tsaCRL};
        return outcome;
      }
      outcome.certificatesDER = chain;
      // An empty string stands for "none". Passing it on would put an empty item into the outcome
      // rather than no item.
      if (!crl.empty()) outcome.crlsDER = {crl};
      if (!ocsp.empty()) outcome.ocspResponsesDER = {ocsp};
      return outcome;
    });
    // NewHandler switches collection off, so without this line the validator just installed would
    // not be consulted.
    h.SetAutoCollectRevocationInfo(true);
  }

  static void AddCustomRevocation(TElPDFAdvancedPublicKeySecurityHandler& h, const std::string& crl,
                                  const std::string& ocsp) {
    // AddCRL returns the index of the new entry and GetCRL turns it into the object to load. The
    // accessor gives a reference to the handler's own store, so the separate calls work on the
    // same data.
    if (!crl.empty()) h.CustomRevocationInfo().GetCRL(h.CustomRevocationInfo().AddCRL())->LoadFromBuffer(crl);
    if (!ocsp.empty()) h.CustomRevocationInfo().SetOCSPResponse(h.CustomRevocationInfo().AddOCSPResponse(), ocsp);
  }

  TElMemoryCertStorage storage;
  TElHTTPTSPClient tsp;
  // Declared after the storage and the client the handlers point to, so the handlers are destroyed
  // before either of them.
  std::deque<TElPDFAdvancedPublicKeySecurityHandler> handlers;
};

// ---- levels and their attribute sets ----

TEST_F(PAdESHandlerTest, LevelsWriteExactlyTheirSignedAttributes) {
  struct TCase {
    const char* name;
    TSBPAdESSignatureType level;
    bool policy;
    bool v1;
    const char* subFilter;
    std::multiset<std::string> attributes;
  };
  // Each row states the complete set of signed attributes, and the comparison is exact, so an
  // attribute too many fails just like a missing one. The policy and the older certificate
  // attribute each change a single member of the basic set.
  const TCase cases[] = {
      {"Legacy",
       pastBasic,
       false,
       false,
       "/SubFilter\\s*/adbe\\.pkcs7\\.detached",
       {kContentType, kMessageDigest, kSigningCertV2}},
      {"BES",
       pastEnhanced,
       false,
       false,
       "/SubFilter\\s*/ETSI\\.CAdES\\.detached",
       {kContentType, kMessageDigest, kSigningCertV2}},
      {"EPES",
       pastEnhanced,
       true,
       false,
       "/SubFilter\\s*/ETSI\\.CAdES\\.detached",
       {kContentType, kMessageDigest, kSigningCertV2, kPolicy}},
      {"BES with signing-certificate v1",
       pastEnhanced,
       false,
       true,
       "/SubFilter\\s*/ETSI\\.CAdES\\.detached",
       {kContentType, kMessageDigest, kSigningCertV1}},
  };
  // An RSA and an elliptic-curve key, because the signature algorithm must not influence which
  // attributes are written.
  for (const char* key : {"rsa2048", "ec"}) {
    UseSigner(key);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + key);
      auto& h = NewHandler(c.level);
      if (c.policy) {
        TPAdESSignaturePolicy policy;
        policy.oid = "1.3.6.1.4.1.99999.1.2";
        policy.hashAlgorithm = algorithm::SHA256;
        policy.hash = Digest(algorithm::SHA256, "policy text");
        policy.uri = "https://example.com/policy";
        h.SetSignaturePolicy(policy);
      }
      if (c.v1) h.SetPAdESOptions(TSBPAdESOptions{poCompressDSS, poUseSigningCertificateV1});
      const std::string pdf = SignDocument(h);
      const TSignedValue v = LastSignature(pdf);
      // Searching only the last revision makes sure that the entry comes from the signing update.
      // The pattern allows any white space between key and name, since both spellings are valid
      // PDF.
      EXPECT_TRUE(std::regex_search(v.lastRevision, std::regex(c.subFilter))) << c.subFilter;
      EXPECT_EQ(OpensslVerify(v.contents, v.ranges, gWorld->rootPath), "");
      const std::string print = CMSPrint(v.contents);
      EXPECT_EQ(AttributeOIDs(print, "signedAttrs:", "signatureAlgorithm:"), c.attributes) << print;
      // Already implied by the comparison above, but stated on its own because no level, the
      // legacy one included, may write a signing time among the signed attributes.
      EXPECT_EQ(AttributeOIDs(print, "signedAttrs:", "signatureAlgorithm:").count(kSigningTime), 0u);
      // The certificate hash the attribute carries is the signer's, in the version's hash.
      const std::string signerDER = storage.Certificates(0)->DER();
      // The older attribute is bound to SHA-1, the newer one uses SHA-256 here. The digest stands
      // in the encoding as raw bytes, so a plain search finds it without parsing the attribute.
      EXPECT_NE(v.contents.find(Digest(c.v1 ? algorithm::SHA1 : algorithm::SHA256, signerDER)), std::string::npos);
      ExpectPdfsigValid(pdf);
    }
  }
}

// A CAdES value's certificate set is the chain, the collected and the custom
// certificates, each once; a legacy value's is the certificate storage alone.
TEST_F(PAdESHandlerTest, CertificateSetIsTheUnionWithoutDuplicates) {
  // The storage holds the signer alone, so every further certificate in the value must have come
  // from the validator or from the custom data.
  UseSigner("rsa2048", 1);
  // The CAdES row expects signer, inter, root and responder. The signer comes from the storage and
  // the validator, inter from the validator and the custom data, and each is counted once, which
  // gives 4. The legacy row expects the one certificate of the storage.
  for (const auto& [level, certificates] : {std::pair{pastEnhanced, 4}, std::pair{pastBasic, 1}}) {
    SCOPED_TRACE(level);
    auto& h = NewHandler(level);
    UseFixedValidator(h, "", "");  // "collects" the signer, inter and root
    TElX509Certificate inter, responder;
    inter.LoadFromBuffer(pki().CertDER("inter"));
    responder.LoadFromBuffer(pki().CertDER("responder"));
    h.CustomRevocationInfo().Certificates().Add(inter);      // also collected
    h.CustomRevocationInfo().Certificates().Add(responder);  // only here
    // Estimate and value come from the same handler with the same data, so the reserved window has
    // to hold what SignHash then produces, duplicates or not.
    const int64_t estimate = h.GetEstimatedSignatureSize(false);
    const std::string value = h.SignHash(Digest(algorithm::SHA256, "x"));
    EXPECT_GE(estimate, static_cast<int64_t>(value.size()));
    EXPECT_EQ(CertsAndCRLs(value), std::make_pair(certificates, 0));
    // The legacy value carries its signer but not the intermediate: openssl gets it apart.
    EXPECT_EQ(OpensslVerify(value, "x", pki().Bundle("root-and-inter", {"root", "inter"})), "");
  }
}

// Where revocation data goes, by level and by the adbe switch.
TEST_F(PAdESHandlerTest, RevocationDataByLevel) {
  struct TCase {
    const char* name;
    TSBPAdESSignatureType level;
    bool adbe;
    bool collected;  // through the validator, else supplied by the caller
    int crlsInSet;
    bool revocationValues, archive;
  };
  // Every row supplies a CRL and an OCSP response, so a zero or a false means that the level left
  // the data out of that place, not that there was none to write.
  const TCase cases[] = {
      {"Legacy, custom", pastBasic, true, false, 0, false, true},
      {"Legacy, adbe switch off still archives", pastBasic, false, false, 0, false, true},
      {"BES, custom", pastEnhanced, true, false, 1, true, true},
      {"BES, collected", pastEnhanced, true, true, 1, true, true},
      {"BES without the adbe attribute", pastEnhanced, false, true, 1, true, false},
  };
  UseSigner("rsa2048");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& h = NewHandler(c.level);
    h.SetIncludeRevocationInfoToAdbeAttribute(c.adbe);
    if (c.collected)
      UseFixedValidator(h, gWorld->crlSmall, gWorld->ocsp);
    else
      AddCustomRevocation(h, gWorld->crlSmall, gWorld->ocsp);
    const std::string pdf = SignDocument(h);
    const TSignedValue v = LastSignature(pdf);
    EXPECT_EQ(OpensslVerify(v.contents, v.ranges, gWorld->rootPath), "");
    const std::string print = CMSPrint(v.contents);
    EXPECT_EQ(CertsAndCRLs(v.contents).second, c.crlsInSet);
    // The revocation values are looked for among the unsigned attributes and the archive among the
    // signed ones. The archive is covered by the signature, so its data has to be collected before
    // the signature value is made.
    EXPECT_EQ(AttributeOIDs(print, "unsignedAttrs:", "").count(kRevocationValues), c.revocationValues ? 1u : 0u)
        << print;
    EXPECT_EQ(AttributeOIDs(print, "signedAttrs:", "signatureAlgorithm:").count(kAdbeArchive), c.archive ? 1u : 0u);
    ExpectPdfsigValid(pdf);
  }
}

// ---- collection through chain validation ----

TEST_F(PAdESHandlerTest, ChainValidationFailureStopsSigningUnlessIgnored) {
  UseSigner("rsa2048");
  auto& h = NewHandler(pastEnhanced);
  h.SetAutoCollectRevocationInfo(true);
  // The outcome is returned without setting valid, so the handler sees a failure with a reason.
  // The fixed error message does not contain that reason; it shows up in the log once failures are
  // tolerated.
  h.SetChainValidator([](const TPAdESValidationRequest&) {
    TPAdESValidationOutcome outcome;
    outcome.reason = "certificate revoked";
    return outcome;
  });
  try {
    h.SignHash(Digest(algorithm::SHA256, "x"));
    ADD_FAILURE() << "signed";
  } catch (const EElPDFAdvancedPublicKeySecurityHandlerError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_CHAIN_VALIDATION_FAILED);
    EXPECT_STREQ(e.what(), "Chain validation failed");
  }
  // The log records failures that signing went past. One that stopped signing is reported by the
  // exception alone.
  EXPECT_TRUE(h.ValidationLog().empty());

  // The same handler is used again, which also shows that a refused attempt leaves it fit for
  // another one. The single log entry expected below must then come from the second call.
  h.SetIgnoreChainValidationErrors(true);
  const std::string value = h.SignHash(Digest(algorithm::SHA256, "x"));
  EXPECT_EQ(OpensslVerify(value, "x", gWorld->rootPath), "");
  ASSERT_EQ(h.ValidationLog().size(), 1u);
  EXPECT_NE(h.ValidationLog()[0].find("certificate revoked"), std::string::npos) << h.ValidationLog()[0];
}

// psesBasic collects nothing while signing: only the caller's data goes in.
TEST_F(PAdESHandlerTest, BasicStrategyDoesNotCollect) {
  UseSigner("rsa2048");
  auto& h = NewHandler(pastEnhanced);
  int asked = 0;
  h.SetAutoCollectRevocationInfo(true);
  // It would answer "valid", so if it were asked, signing would still succeed and only the counter
  // would tell.
  h.SetChainValidator([&asked](const TPAdESValidationRequest&) {
    ++asked;
    return TPAdESValidationOutcome{true, "", {}, {}, {}};
  });
  // Collection is switched on above, yet the strategy takes precedence. The OCSP response handed
  // over by the caller still has to arrive, hence one revocation-values attribute and no CRL.
  h.SetSignatureSizeEstimationStrategy(psesBasic);
  AddCustomRevocation(h, "", gWorld->ocsp);
  const std::string value = h.SignHash(Digest(algorithm::SHA256, "x"));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(CertsAndCRLs(value).second, 0);
  EXPECT_EQ(AttributeOIDs(CMSPrint(value), "unsignedAttrs:", "").count(kRevocationValues), 1u);
}

// The platform's validator, with a responder on the loopback: what it used goes into the
// signature; a chain it cannot anchor stops signing; offline with errors ignored, the
// signature carries the certificates only and the log says why.
TEST_F(PAdESHandlerTest, CollectsThroughThePlatformValidator) {
  // A separate PKI, because the certificates here must name the responder's address and those of
  // the shared world do not.
  testing::TTestPKI own;
  // Reads the index of this PKI, so it is declared after it and ends before the folder goes. It
  // also has to exist before anything is issued, since its address is written into the
  // certificates.
  testing::TTestOCSP responder(own.IndexPath());
  testing::TPKIIssue online;
  online.ocspUrl = responder.Url();
  own.MakeAuthority("root", "", "/CN=Collecting Root");
  own.MakeAuthority("inter", "root", "/CN=Collecting CA", online);
  own.MakeDocumentSigner("signer", "inter", "/CN=Collecting Signer", online);
  // Two authorities are needed: the root answers for the intermediate and the intermediate for the
  // signer. Their keys exist only after MakeAuthority, so this cannot move up.
  responder.AddAuthority(own.Path("root.pem"), own.Path("root.key"));
  responder.AddAuthority(own.Path("inter.pem"), own.Path("inter.key"));
  storage.Clear();
  auto signer = std::make_unique<TElX509Certificate>();
  signer->LoadFromBufferAuto(own.KeyAndChainPEM("signer", {}, ""), "");
  storage.Add(std::move(signer));
  TElX509Certificate inter;
  inter.LoadFromBuffer(own.CertDER("inter"));
  // The root is left out of the storage on purpose. The validator has to find it among the trust
  // anchors, and the row without an anchor then has nowhere to end its chain.
  storage.Add(inter);

  TValidationSettings settings;
  settings.trustAnchorsDER = {own.CertDER("root")};
  settings.useSystemTrust = false;
  // Replaces network access with requests to the local machine, so the result does not depend on
  // anything outside the test.
  settings.fetch = [](const std::string& url, const std::string& body, const std::string& type) {
    return testing::LoopbackFetch(url, body, type, 5);
  };
  struct TCase {
    const char* name;
    bool anchored, offline, ignore;
    bool signs;
    bool ocspCollected;
  };
  const TCase cases[] = {
      {"online", true, false, false, true, true},
      {"no anchor", false, false, false, false, false},
      {"offline, errors ignored", true, true, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& h = NewHandler(pastEnhanced);
    h.SetAutoCollectRevocationInfo(true);
    TValidationSettings mine = settings;
    // Works on a copy, so a row that removes the anchor does not take it away from the rows after
    // it.
    if (!c.anchored) mine.trustAnchorsDER.clear();
    h.SetValidationSettings(mine);
    h.SetOfflineMode(c.offline);
    h.SetIgnoreChainValidationErrors(c.ignore);
    if (!c.signs) {
      try {
        // The default strategy validates while estimating, so a chain that cannot be anchored is
        // reported before a window is reserved or anything is signed.
        h.GetEstimatedSignatureSize(false);
        ADD_FAILURE() << "no error";
      } catch (const EElPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_CHAIN_VALIDATION_FAILED) << e.what();
      }
      continue;
    }
    const int64_t estimate = h.GetEstimatedSignatureSize(false);
    const std::string value = h.SignHash(Digest(algorithm::SHA256, "x"));
    EXPECT_GE(estimate, static_cast<int64_t>(value.size()));
    EXPECT_EQ(OpensslVerify(value, "x", own.Path("root.pem")), "");
    // The signer and the intermediate are collected even when no revocation data could be fetched,
    // so this bound holds for the offline row too.
    EXPECT_GE(h.CollectedRevocationInfo().Certificates().Count(), 2);
    EXPECT_EQ(h.CollectedRevocationInfo().GetOCSPResponseCount() > 0, c.ocspCollected);
    EXPECT_EQ(AttributeOIDs(CMSPrint(value), "unsignedAttrs:", "").count(kRevocationValues), c.ocspCollected ? 1u : 0u);
    // In this table errors are ignored only in the row where validation really fails, so the flag
    // also tells whether a log entry is expected.
    EXPECT_EQ(h.ValidationLog().empty(), !c.ignore);
  }

  // The prepared event may change the settings of the run (here it supplies the anchor
  // they lack); the finished event sees each outcome.
  auto& h = NewHandler(pastEnhanced);
  h.SetAutoCollectRevocationInfo(true);
  TValidationSettings unanchored = settings;
  unanchored.trustAnchorsDER.clear();
  h.SetValidationSettings(unanchored);
  std::vector<std::string> events;
  // The settings come by reference and are used after the handler returns. The run starts without
  // an anchor, so signing can succeed only if this change takes effect.
  h.OnCertValidatorPrepared = [&](TElPDFAdvancedPublicKeySecurityHandler&, TValidationSettings& s,
                                  const TElX509Certificate&) {
    s.trustAnchorsDER = {own.CertDER("root")};
    events.push_back("prepared");
  };
  h.OnCertValidatorFinished = [&](TElPDFAdvancedPublicKeySecurityHandler&, const TElX509Certificate&,
                                  const TPAdESValidationOutcome& outcome) {
    events.push_back(outcome.valid ? "valid" : "invalid: " + outcome.reason);
  };
  const std::string value = h.SignHash(Digest(algorithm::SHA256, "x"));
  EXPECT_EQ(OpensslVerify(value, "x", own.Path("root.pem")), "");
  // One pair of events, because without a time-stamp client the signer's certificate is the only
  // one validated, and the second event follows the first.
  EXPECT_EQ(events, (std::vector<std::string>{"prepared", "valid"}));
}

// ---- time stamps ----

TEST_F(PAdESHandlerTest, SignatureTimestampAndItsFailure) {
  UseSigner("ec");
  auto& h = NewHandler(pastEnhanced);
  h.SetTSPClient(&tsp);
  const std::string pdf = SignDocument(h);
  const TSignedValue v = LastSignature(pdf);
  EXPECT_EQ(OpensslVerify(v.contents, v.ranges, gWorld->rootPath), "");
  EXPECT_EQ(AttributeOIDs(CMSPrint(v.contents), "unsignedAttrs:", "").count(kTimestampToken), 1u);
  ExpectPdfsigValid(pdf);

  // From here on the shared authority answers with an error, until it is set back further down.
  gWorld->tsa->SetBehaviour(testing::TTSABehaviour::HTTPError);
  auto& failing = NewHandler(pastEnhanced);
  failing.SetTSPClient(&tsp);
  // A fixed size keeps the estimate from contacting the authority, so the failure has to come from
  // the signing step itself.
  failing.SetSignatureSizeEstimationStrategy(psesPredefinedSize);
  failing.SetPredefinedSignatureSize(20000);
  const std::string input = testing::PlainDocument();
  EXPECT_THROW(SignDocument(failing, input), EElException);
  EXPECT_TRUE(failing.ValidationLog().empty());

  auto& tolerant = NewHandler(pastEnhanced);
  tolerant.SetTSPClient(&tsp);
  tolerant.SetIgnoreTimestampFailure(true);
  tolerant.SetSignatureSizeEstimationStrategy(psesPredefinedSize);
  tolerant.SetPredefinedSignatureSize(20000);
  const TSignedValue t = LastSignature(SignDocument(tolerant, input));
  // Put back before the expectations, because the authority is shared by the suite and later tests
  // need it to answer normally even if a check here fails.
  gWorld->tsa->SetBehaviour(testing::TTSABehaviour::Normal);
  EXPECT_EQ(OpensslVerify(t.contents, t.ranges, gWorld->rootPath), "");
  // The time stamp is an unsigned attribute added after the signature value, so leaving it out
  // gives a complete signature that verifies like any other.
  EXPECT_EQ(AttributeOIDs(CMSPrint(t.contents), "unsignedAttrs:", "").count(kTimestampToken), 0u);
  ASSERT_EQ(tolerant.ValidationLog().size(), 1u);
  EXPECT_NE(tolerant.ValidationLog()[0].find("HTTP 500"), std::string::npos) << tolerant.ValidationLog()[0];
}

TEST_F(PAdESHandlerTest, DocumentTimestampIsTheTokenOverTheRanges) {
  UseSigner("rsa2048");
  auto& h = NewHandler(pastDocumentTimestamp);
  h.SetTSPClient(&tsp);
  const std::string pdf = SignDocument(h);
  const TSignedValue v = LastSignature(pdf);
  EXPECT_TRUE(std::regex_search(v.lastRevision, std::regex(R"(/SubFilter\s*/ETSI\.RFC3161)")));
  EXPECT_TRUE(std::regex_search(v.lastRevision, std::regex(R"(/Type\s*/DocTimeStamp)")));
  // For a document time stamp /Contents is the token itself, not a CMS signature with a token
  // inside. That is why openssl ts gets contents as the token and the signed ranges as its data.
  EXPECT_EQ(OpensslTsVerify(v.ranges, v.contents, gWorld->tsa->RootPath()), "");
  std::u16string name, details, algorithmText;
  EXPECT_FALSE(h.GetSignatureInfo(name, details, algorithmText));

  // This handler never receives a client, and without one there is no source for a token. The
  // error has its own code, so callers can tell it from an authority that failed.
  auto& none = NewHandler(pastDocumentTimestamp);
  try {
    none.SignHash(Digest(algorithm::SHA256, "x"));
    ADD_FAILURE() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_NO_TSP_CLIENT);
  }
}

// A client whose token is valid but covers another digest is not believed.
TEST_F(PAdESHandlerTest, DocumentTimestampOverAnotherDigestIsRefused) {
  // Ignores the digest it is asked to stamp and hands out the token it was built with.
  class TStaleClient : public TElCustomTSPClient {
   public:
    explicit TStaleClient(std::string token) : FToken(std::move(token)) {}
    std::string Timestamp(int32_t, std::string_view) override { return FToken; }

   private:
    std::string FToken;
  };
  // A real token from the test authority over the digest of "other". Its signature and chain are
  // in order, so only a comparison of the stamped digest with the requested one, that of "x", can
  // reveal the mismatch.
  TStaleClient stale(tsp.Timestamp(algorithm::SHA256, Digest(algorithm::SHA256, "other")));
  auto& h = NewHandler(pastDocumentTimestamp);
  h.SetTSPClient(&stale);
  try {
    h.SignHash(Digest(algorithm::SHA256, "x"));
    ADD_FAILURE() << "accepted";
  } catch (const EElPDFAdvancedPublicKeySecurityHandlerError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_TIMESTAMPING_FAILED);
  }
}

// ---- a time stamp for a loaded signature ----

// A signature made without a time stamp gets one over its signature value: openssl ts
// accepts the token for those bytes, and the value still verifies over the document.
// Legacy values are loaded by the public-key handler, CAdES ones by this one.
TEST_F(PAdESHandlerTest, LoadedSignatureIsTimestamped) {
  UseSigner("rsa2048");
  for (const auto& [name, level, indefinite] :
       {std::tuple{"Legacy", pastBasic, false}, std::tuple{"BES", pastEnhanced, false},
        std::tuple{"BES with indefinite lengths", pastEnhanced, true}}) {
    SCOPED_TRACE(name);
    auto& h = NewHandler(level);
    if (indefinite) {
      // Starts from the handler's current options and adds one, so the others keep their defaults.
      TSBPAdESOptions options = h.PAdESOptions();
      options.Include(poUseUndefBEREncoding);
      h.SetPAdESOptions(options);
    }
    const std::string pdf = SignDocument(h);
    const TSignedValue v = LastSignature(pdf);
    TMemoryStream stream;
    stream.WriteBytes(pdf);
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    ASSERT_EQ(doc.SignatureCount(), 1);
    // The cast goes to the base class because the loaded handler may be either of the two, and
    // AddSignatureTimestamp is reached through that class in both cases.
    auto* loaded = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.Signatures(0)->Handler());
    ASSERT_NE(loaded, nullptr);
    loaded->SetTSPClient(&tsp);
    // Returns the extended CMS value without writing it to the document, so the document can be
    // closed without saving. The checks below work on the returned bytes.
    const std::string stamped = loaded->AddSignatureTimestamp();
    doc.Close(false);

    // The token goes among the unsigned attributes, which the signature does not cover. The
    // original ranges must therefore still verify with the new value.
    EXPECT_EQ(OpensslVerify(stamped, v.ranges, gWorld->rootPath), "");
    const std::string print = CMSPrint(stamped);
    EXPECT_EQ(AttributeOIDs(print, "unsignedAttrs:", "").count(kTimestampToken), 1u) << print;
    TCMSVerifier reader;
    // Used to get at the tokens. The callback that supplies message digests returns nothing, and
    // the result is not looked at, since openssl has just verified the signature.
    reader.Verify(stamped, [](int32_t) { return std::string(); });
    ASSERT_EQ(reader.TimestampTokens().size(), 1u);
    const std::string signatureValue = SignatureValue(stamped);
    // The value may have been written with indefinite lengths, so it is converted before its
    // signature is extracted. If the conversion fails, the empty fallback cannot equal a real
    // signature value.
    EXPECT_EQ(signatureValue, SignatureValue(DefiniteLengths(v.contents).value_or(""))) << "the value was re-signed";
    // The token is made over the signature value alone, not over the document or the whole CMS
    // structure, so exactly those bytes are the data to check.
    EXPECT_EQ(OpensslTsVerify(signatureValue, reader.TimestampTokens()[0], gWorld->tsa->RootPath()), "");
  }
}

TEST_F(PAdESHandlerTest, TimestampOfALoadedSignatureErrors) {
  UseSigner("rsa2048");
  const std::string value = LastSignature(SignDocument(NewHandler(pastEnhanced))).contents;
  struct TCase {
    const char* name;
    const char* subFilter;  // null: nothing is loaded
    std::string contents;
    bool client;
    testing::TTSABehaviour authority;
    int32_t code;
    const char* message;
  };
  // The PKCS#1 row is a well-formed octet string of two bytes: a valid element, but no CMS value.
  // In the next row the length bytes "zz" claim 0x7A7A, or 31354, bytes that do not follow, so no
  // element can be read. The last row has a good value and a client, so only the authority can
  // cause its error.
  const TCase cases[] = {
      {"no TSP client", "ETSI.CAdES.detached", value, false, testing::TTSABehaviour::Normal, SB_PDF_ERROR_NO_TSP_CLIENT,
       "TSP client component not found"},
      {"nothing loaded", nullptr, "", true, testing::TTSABehaviour::Normal, SB_PDF_ERROR_INVALID_PKCS7_DATA,
       "Invalid PKCS#7 data"},
      {"a PKCS#1 value", "adbe.x509.rsa_sha1", std::string("\x04\x02\x01\x02", 4), true, testing::TTSABehaviour::Normal,
       SB_PDF_ERROR_INVALID_PKCS7_DATA, "Invalid PKCS#7 data"},
      {"bytes that are no element", "adbe.pkcs7.s9", "\x30\x82zz", true, testing::TTSABehaviour::Normal,
       SB_PDF_ERROR_INVALID_PKCS7_DATA, "Invalid PKCS#7 data"},
      {"the authority fails", "ETSI.CAdES.detached", value, true, testing::TTSABehaviour::HTTPError,
       SB_PDF_ERROR_PKCS7_SIGNING_FAILED, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only an owner for the dictionary, with no stream behind it. It is declared before the
    // handler, so the dictionary outlives the handler that loaded from it.
    TElPDFFile file(nullptr);
    TElPDFDictionary* dict = file.New<TElPDFDictionary>();
    AddStringObjectToDictionary(dict, "Contents", c.contents, seHexadecimal);
    AddNameObjectToDictionary(dict, "SubFilter", Utf8ToUtf16(c.subFilter ? c.subFilter : ""));
    std::unique_ptr<TElPDFPublicKeySecurityHandler> h;
    // Each value gets the handler class that serves its subfilter. Both inherit
    // AddSignatureTimestamp, so the expected errors are the same.
    if (c.subFilter && std::string_view(c.subFilter) == "ETSI.CAdES.detached")
      h = std::make_unique<TElPDFAdvancedPublicKeySecurityHandler>();
    else
      h = std::make_unique<TElPDFPublicKeySecurityHandler>();
    h->Initialize();
    // Skipping this call is what makes the "nothing loaded" case, as the handler then has no value
    // to extend.
    if (c.subFilter) h->LoadCustomSignatureProps(dict, stDocument);
    if (c.client) h->SetTSPClient(&tsp);
    gWorld->tsa->SetBehaviour(c.authority);
    try {
      h->AddSignatureTimestamp();
      ADD_FAILURE() << "no error";
    } catch (const EElPDFPublicKeySecurityHandlerError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      } else {
        // The text depends on the underlying failure here, so the exception's class is checked:
        // the PKCS7 error type separates a failed operation from the plain errors of the other
        // rows.
        EXPECT_NE(dynamic_cast<const EElPDFPublicKeySecurityHandlerPKCS7Error*>(&e), nullptr) << e.what();
      }
    }
    gWorld->tsa->SetBehaviour(testing::TTSABehaviour::Normal);
  }
}

// ---- external signing ----

TEST_F(PAdESHandlerTest, RemoteSigning) {
  UseSigner("rsa2048");
  // The storage holds the certificates only: the key is elsewhere.
  TElMemoryCertStorage publicOnly;
  for (int32_t i = 0; i < storage.Count(); ++i) {
    TElX509Certificate c;
    c.LoadFromBuffer(storage.Certificates(i)->DER());
    publicOnly.Add(c);
  }
  // The full storage plays the remote party and keeps the private key. The handler sees only
  // publicOnly, so a signature that verifies must have come through the callback.
  const TElX509Certificate* key = storage.Certificates(0);

  // The party signs a digest, or hashes the signed attributes (a SET) itself.
  for (const bool partyHashes : {false, true}) {
    SCOPED_TRACE(partyHashes ? "the party hashes" : "the party gets a digest");
    auto& h = NewHandler(pastEnhanced);
    h.SetCertStorage(&publicOnly);
    h.SetRemoteSigningMode(true);
    h.RemoteSigningParams().CertificateIndex = 0;
    h.RemoteSigningParams().ExternalHashCalculation = partyHashes;
    int calls = 0;
    h.OnRemoteSign = [&](TElPDFAdvancedPublicKeySecurityHandler&, const std::string& data, std::string& signature) {
      ++calls;
      EXPECT_EQ(partyHashes, !data.empty() && static_cast<unsigned char>(data[0]) == 0x31);
      // Both ways end in a signature over the SHA-256 digest of the signed attributes. They differ
      // only in which side computes that digest.
      signature = key->SignDigest(algorithm::SHA256, partyHashes ? Digest(algorithm::SHA256, data) : data);
    };
    const std::string pdf = SignDocument(h);
    const TSignedValue v = LastSignature(pdf);
    // Signing a document includes estimating its size. One call shows that the estimate does not
    // bother the remote party, which may ask its user to confirm every signature.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(OpensslVerify(v.contents, v.ranges, gWorld->rootPath), "");
    ExpectPdfsigValid(pdf);
  }

  // An empty answer is an error, never a value.
  for (TSBRemoteSignatureType type : {rstPKCS1, rstCMS}) {
    SCOPED_TRACE(type);
    auto& empty = NewHandler(pastEnhanced);
    empty.SetCertStorage(&publicOnly);
    empty.SetRemoteSigningMode(true);
    empty.RemoteSigningParams().SignatureType = type;
    // Leaves the signature string as it was handed over, that is, empty.
    empty.OnRemoteSign = [](TElPDFAdvancedPublicKeySecurityHandler&, const std::string&, std::string&) {};
    try {
      empty.SignHash(Digest(algorithm::SHA256, "x"));
      ADD_FAILURE() << "signed";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_EMPTY_REMOTE_SIGNATURE);
    }
    TMemoryStream stream;
    stream.WriteBytes(testing::PlainDocument());
    stream.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(stream);
    // The same handler behind a document: the error must also come out of Close, so that a caller
    // does not take the file for a signed one.
    doc.Signatures(doc.AddSignature())->SetHandler(&empty);
    EXPECT_THROW(doc.Close(true), EElException);
  }
}

// ---- the catalog's /Extensions ----

TEST_F(PAdESHandlerTest, ExtensionsEntriesReachTheUpdate) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  // Body 0 is object 1, the catalog. The one-page document has three objects, so the first extra
  // body becomes object 4, which the indirect case refers to.
  const auto withCatalog = [](const std::string& catalog, const std::vector<std::string>& more = {}) {
    std::vector<std::string> bodies = testing::OnePageBodies();
    bodies[0] = catalog;
    for (const auto& b : more) bodies.push_back(b);
    return testing::MinimalPdf(bodies);
  };
  const std::string plain = withCatalog("<</Type/Catalog/Pages 2 0 R>>");
  const std::string directAdbe =
      withCatalog("<</Type/Catalog/Pages 2 0 R/Extensions<</ADBE<</BaseVersion/1.7/ExtensionLevel 3>>>>>>");
  // /Extensions in an object of its own: that object is the one to rewrite.
  const std::string indirect =
      withCatalog("<</Type/Catalog/Pages 2 0 R/Extensions 4 0 R>>", {"<</ADBE<</BaseVersion/1.7/ExtensionLevel 3>>>>"});
  struct TCase {
    const char* name;
    const std::string* input;
    TSBPAdESExtensionIdentifierMode mode;
    const char* esic;  // "" when absent
    const char* adbe;
  };
  // Expected entries are written as base version and level. The directAdbe document starts with
  // level 3: peimADBE turns it into 8, while the modes that respect an existing entry leave 3 in
  // place. The indirect rows expect the same results as the direct ones.
  const TCase cases[] = {
      {"none", &plain, peimNoExtensionIdentifier, "", ""},
      {"ESIC", &plain, peimESIC, "/1.7 2", ""},
      {"ADBE", &plain, peimADBE, "", "/1.7 8"},
      {"ADBE replaces a level", &directAdbe, peimADBE, "", "/1.7 8"},
      {"ADBE if not present keeps it", &directAdbe, peimADBEIfNotPresent, "", "/1.7 3"},
      {"both, ADBE kept", &directAdbe, peimBoth, "/1.7 2", "/1.7 3"},
      {"both on an indirect /Extensions", &indirect, peimBoth, "/1.7 2", "/1.7 3"},
      {"ADBE on an indirect /Extensions", &indirect, peimADBE, "", "/1.7 8"},
  };
  UseSigner("rsa2048");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& h = NewHandler(pastBasic);
    h.SetExtensionIdentifierMode(c.mode);
    const std::string pdf = SignDocument(h, *c.input);
    // Signing may only append. The input has to be a prefix of the result, or signatures already
    // in a document would break.
    EXPECT_EQ(pdf.compare(0, c.input->size(), *c.input), 0);
    TempFile file(".pdf", pdf);
    const auto check = RunProgram({"qpdf", "--check", file.Path()});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    const auto show = [&](const char* name) {
      // qpdf resolves the update, so its JSON shows the objects as a reader would see them,
      // wherever the /Extensions dictionary is stored. An entry with /1.7 and 8 comes back as
      // "/1.7 8", and an absent one as an empty string, which is how the table writes it.
      const auto base = RunProgram({"qpdf", "--json=2", "--json-key=qpdf", file.Path()});
      // The catalog's extension entry, "/BaseVersion level" flattened.
      const std::regex entry(std::string("\"/") + name +
                             R"(\":\s*\{\s*\"/BaseVersion\":\s*\"(/[0-9.]+)\",\s*\"/ExtensionLevel\":\s*([0-9]+))");
      std::smatch m;
      if (!std::regex_search(base.out, m, entry)) return std::string();
      return m[1].str() + " " + m[2].str();
    };
    EXPECT_EQ(show("ESIC"), c.esic);
    EXPECT_EQ(show("ADBE"), c.adbe);
    ExpectPdfsigValid(pdf);
  }
}

// ---- the estimate ----

// estimate >= real over keys, chains, time stamps, revocation data and strategies; each
// cell is printed for the record.
// One case per signer key and chain length (and the legacy level), each over every
// time-stamp, revocation and strategy combination: ctest spreads the cases, and each pays
// the suite's set-up once.
struct TEstimateCase {
  // Becomes the last part of the test's name, so it may contain only letters, digits and
  // underscores.
  const char* name;
  TSBPAdESSignatureType level;
  const char* key;
  int chain;
};

// Inherits the fixture with its set-up and helpers. The parameter supplies the signer, and the
// combinations that share a signer are run in loops inside the one test.
class PAdESEstimateTest : public PAdESHandlerTest, public ::testing::WithParamInterface<TEstimateCase> {};

TEST_P(PAdESEstimateTest, EstimateIsNeverBelowTheValue) {
  struct TRev {
    const char* name;
    bool custom, collected, large;
  };
  // The collected row also gives the authority's certificate the large CRL. This matters when a
  // time-stamp client is set, because the token then grows by far more than the signature around
  // it.
  const TRev revs[] = {
      {"none", false, false, false},
      {"custom CRL+OCSP", true, false, false},
      {"collected CRL+OCSP (+TSA large CRL)", false, true, false},
      {"custom 10k-entry CRL", false, false, true},
  };
  const std::pair<const char*, TSBPAdESSignatureSizeEstimationStrategy> strategies[] = {
      {"basic", psesBasic}, {"smart", psesSmart}, {"smart+trial", psesSmartAndTrialTimestamp}};
  const TEstimateCase& c = GetParam();
  // Two settings for the authority, four for revocation data and three strategies make 24
  // combinations per signer, or 240 over the ten instantiated cases.
  for (bool withTSA : {false, true})
    for (const auto& rev : revs)
      for (const auto& strategy : strategies) {
        UseSigner(c.key, c.chain);
        // A new handler for every combination, so nothing collected or measured in an earlier
        // round can make a later estimate look better than it is.
        auto& h = NewHandler(c.level);
        h.SetSignatureSizeEstimationStrategy(strategy.second);
        if (withTSA) h.SetTSPClient(&tsp);
        if (rev.custom) AddCustomRevocation(h, gWorld->crlSmall, gWorld->ocsp);
        if (rev.large) AddCustomRevocation(h, gWorld->crlLarge, "");
        if (rev.collected) {
          UseFixedValidator(h, gWorld->crlSmall, gWorld->ocsp, gWorld->crlLarge);
          h.SetCollectRevInfoForTimestamps(true);
        }
        // Comes before SignHash, as in a real document, where the window is reserved before the
        // value exists. A value larger than its window cannot be stored, so the estimate may be
        // too high but not too low.
        const int64_t estimate = h.GetEstimatedSignatureSize(false);
        const std::string value = h.SignHash(Digest(algorithm::SHA256, "content"));
        const auto real = static_cast<int64_t>(value.size());
        std::cout << (c.level == pastBasic ? "Legacy " : "BES    ") << c.key << " chain " << c.chain << " TSA "
                  << (withTSA ? "on " : "off") << " rev " << rev.name << " / " << strategy.first << ": estimate "
                  << estimate << " real " << real << "\n";
        EXPECT_GE(estimate, real) << c.key << " chain " << c.chain << " " << rev.name << " " << strategy.first;
      }
}

INSTANTIATE_TEST_SUITE_P(Signers, PAdESEstimateTest,
                         ::testing::Values(TEstimateCase{"rsa2048_1", pastEnhanced, "rsa2048", 1},
                                           TEstimateCase{"rsa2048_2", pastEnhanced, "rsa2048", 2},
                                           TEstimateCase{"rsa2048_3", pastEnhanced, "rsa2048", 3},
                                           TEstimateCase{"rsa4096_1", pastEnhanced, "rsa4096", 1},
                                           TEstimateCase{"rsa4096_2", pastEnhanced, "rsa4096", 2},
                                           TEstimateCase{"rsa4096_3", pastEnhanced, "rsa4096", 3},
                                           TEstimateCase{"ec_1", pastEnhanced, "ec", 1},
                                           TEstimateCase{"ec_2", pastEnhanced, "ec", 2},
                                           TEstimateCase{"ec_3", pastEnhanced, "ec", 3},
                                           TEstimateCase{"Legacy_rsa2048_3", pastBasic, "rsa2048", 3}),
                         [](const ::testing::TestParamInfo<TEstimateCase>& c) { return c.param.name; });

TEST_F(PAdESHandlerTest, DocumentTimestampEstimateCountsTheAuthorityRevocationData) {
  UseSigner("rsa2048");
  for (bool collect : {false, true})
    for (auto strategy : {psesBasic, psesSmart, psesSmartAndTrialTimestamp}) {
      auto& h = NewHandler(pastDocumentTimestamp);
      h.SetTSPClient(&tsp);
      h.SetSignatureSizeEstimationStrategy(strategy);
      if (collect) {
        // Empty strings for the signer's data and the large CRL for the authority: whatever the
        // estimate has to add comes from the token's own revocation data.
        UseFixedValidator(h, "", "", gWorld->crlLarge);
        h.SetCollectRevInfoForTimestamps(true);
      }
      const int64_t estimate = h.GetEstimatedSignatureSize(false);
      const std::string token = h.SignHash(Digest(algorithm::SHA256, "content"));
      std::cout << "DocTimeStamp TSA revocation " << (collect ? "on " : "off") << " strategy " << strategy
                << ": estimate " << estimate << " real " << token.size() << "\n";
      EXPECT_GE(estimate, static_cast<int64_t>(token.size()));
      if (collect) {
        // The token carries the authority's CRL and still verifies.
        EXPECT_EQ(CertsAndCRLs(token).second, 1);
        // The CRLs of a SignedData are outside what its signer signs, so adding one to a finished
        // token leaves its signature valid.
        EXPECT_EQ(OpensslTsVerify("content", token, gWorld->tsa->RootPath()), "");
      }
    }
}

// psesBasic reserves its fixed figure for a document time stamp too, without asking the
// authority; an authority known for larger tokens gets their size.
TEST_F(PAdESHandlerTest, BasicEstimateOfADocumentTimestamp) {
  // Throws when asked for a token, so an estimate that contacts its client fails at once. The size
  // it announces is larger than both fixed figures.
  class TLargeTokens : public TElCustomTSPClient {
   public:
    std::string Timestamp(int32_t, std::string_view) override { throw EElException("not to be asked"); }
    int64_t EstimatedTokenSize() const override { return 40000; }
  } large;
  struct TCase {
    const char* name;
    bool adbe;
    TElCustomTSPClient* client;
    int64_t expected;
  };
  // The fixed figure depends on the adbe switch: 32764 with it and 16384 without. The last row has
  // the switch off and a client that announces 40000, and the larger of the two numbers is
  // expected.
  const TCase cases[] = {{"with the adbe attribute", true, &tsp, 32764},
                         {"without the adbe attribute", false, &tsp, 16384},
                         {"larger tokens", false, &large, 40000}};
  UseSigner("rsa2048");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& h = NewHandler(pastDocumentTimestamp);
    h.SetSignatureSizeEstimationStrategy(psesBasic);
    h.SetIncludeRevocationInfoToAdbeAttribute(c.adbe);
    h.SetTSPClient(c.client);
    // Read before the estimate and compared after it, because other tests have already used the
    // shared authority and its count does not start at zero here.
    const int requests = gWorld->tsa->RequestCount();
    EXPECT_EQ(h.GetEstimatedSignatureSize(false), c.expected);
    EXPECT_EQ(gWorld->tsa->RequestCount(), requests);
  }
  auto& h = NewHandler(pastDocumentTimestamp);
  h.SetSignatureSizeEstimationStrategy(psesBasic);
  h.SetTSPClient(&tsp);
  const TSignedValue v = LastSignature(SignDocument(h));
  // The window is counted in bytes after hex decoding, so it compares directly with the estimate.
  // The adbe switch was not touched here, and its default leads to the larger figure.
  EXPECT_GE(v.window.size(), 32764u);
  EXPECT_EQ(OpensslTsVerify(v.ranges, v.contents, gWorld->tsa->RootPath()), "");
}

TEST_F(PAdESHandlerTest, PredefinedSizeIsTheWindow) {
  UseSigner("rsa2048");
  auto& h = NewHandler(pastEnhanced);
  h.SetSignatureSizeEstimationStrategy(psesPredefinedSize);
  // A predefined size is taken literally, zero included, with no minimum put in its place.
  h.SetPredefinedSignatureSize(0);
  EXPECT_EQ(h.GetEstimatedSignatureSize(false), 0);
  // A window too small for the value: the document is not signed.
  try {
    SignDocument(h);
    ADD_FAILURE() << "signed";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_SIGNATURE_SIZE_TOO_LARGE);
  }
  auto& fits = NewHandler(pastEnhanced);
  fits.SetSignatureSizeEstimationStrategy(psesPredefinedSize);
  // Large enough for this signer with a chain of three and no revocation data or time stamp.
  fits.SetPredefinedSignatureSize(9000);
  const TSignedValue v = LastSignature(SignDocument(fits));
  EXPECT_EQ(OpensslVerify(v.contents, v.ranges, gWorld->rootPath), "");
}

// ---- contract and registration ----

TEST_F(PAdESHandlerTest, ContractErrors) {
  UseSigner("rsa2048");
  auto& h = NewHandler(pastEnhanced);
  // The advanced handler does not produce this type. The refusal is expected although no document
  // is passed, so it has to come before the document is used.
  h.SetSignatureType(pstX509RSASHA1);
  try {
    h.PreInitializeSigning(nullptr);
    ADD_FAILURE() << "accepted";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_BAD_SIGNATURE_TYPE);
  }
  // Loading the signer's certificate from DER gives the same certificate without its private key,
  // so the storage is not empty and still cannot sign.
  TElMemoryCertStorage keyless;
  TElX509Certificate cert;
  cert.LoadFromBuffer(storage.Certificates(0)->DER());
  keyless.Add(cert);
  auto& nokey = NewHandler(pastEnhanced);
  nokey.SetCertStorage(&keyless);
  // Both entry points have to report the missing key with the same code, so a caller learns of it
  // while estimating and not only at the end.
  for (const auto& call : std::vector<std::function<void()>>{[&] { nokey.SignHash(Digest(algorithm::SHA256, "x")); },
                                                             [&] { nokey.GetEstimatedSignatureSize(false); }}) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_NO_SIGNING_CERTIFICATE);
    }
  }
  // Both start as true, so the check afterwards shows that the call clears them even when it
  // throws.
  bool valueChanged = true, documentChanged = true;
  EXPECT_THROW(h.UpdateSignature(valueChanged, documentChanged), EElPDFError);
  EXPECT_FALSE(valueChanged || documentChanged);
}

TEST_F(PAdESHandlerTest, RegistrationAnswersBySubFilter) {
  RegisterPAdESSecurityHandler();  // twice: nothing
  // Classes are compared by the address of their class object, so these expectations prove which
  // registration answered and not merely that one did.
  const auto* pades = &TElPDFAdvancedPublicKeySecurityHandler::Class();
  const auto* pk = &TElPDFPublicKeySecurityHandler::Class();
  EXPECT_EQ(FindSecurityHandlerClass("ReveV.DozudeZevodazu.PAdES", false, true), pades);
  EXPECT_EQ(FindSecurityHandlerClassBySubFilter("ETSI.CAdES.detached", false, true), pades);
  EXPECT_EQ(FindSecurityHandlerClassBySubFilter("ETSI.RFC3161", false, true), pades);
  // Registered first, the public-key handler answers the subfilters both serve.
  EXPECT_EQ(FindSecurityHandlerClassBySubFilter("adbe.pkcs7.detached", false, true), pk);
  EXPECT_EQ(FindSecurityHandlerClassBySubFilter("adbe.pkcs7.sha1", false, true), pk);
  EXPECT_EQ(FindSecurityHandlerClassBySubFilter("adbe.x509.rsa_sha1", false, true), pk);
  // Subfilter names are compared with regard to case, as PDF names are.
  EXPECT_FALSE(TElPDFAdvancedPublicKeySecurityHandler::IsSignatureFormatSupported("etsi.cades.detached"));
}

// ---- the LTV update ----

// The document security store as our reader sees it: per array of /DSS the object
// numbers it references, per /VRI key and array the same, and each item's decoded bytes
// and filter.
struct TStoreView {
  // Object numbers rather than contents, so a test can tell an item that was reused from one
  // written again with the same bytes.
  std::map<std::string, std::vector<int32_t>> store;
  std::map<std::string, std::map<std::string, std::vector<int32_t>>> vri;
  std::map<int32_t, std::string> bytes, filter;
};

TStoreView ReadStore(const std::string& pdf) {
  TStoreView view;
  TMemoryStream stream;
  stream.WriteBytes(pdf);
  stream.SetPosition(0);
  TElPDFDocument doc;
  doc.Open(stream);
  // The document need not have a store. The lookup then gives null and the view stays empty.
  TElPDFDictionary* dss = GetDictionaryObjectFromDictionary(doc.GetDocumentCatalog(), "DSS", false);
  const auto refs = [&](TElPDFArray* array) {
    std::vector<int32_t> out;
    // A null array yields an empty list, so callers can pass on a lookup that found nothing.
    for (int64_t i = 0; array != nullptr && i < array->Count(); ++i) {
      auto* ref = PDFCast<TElPDFRef>(array->Items(i));
      if (ref == nullptr) continue;
      // Recorded before the object is examined. A reference to something other than a stream stays
      // visible in the list, but has no entry under bytes.
      out.push_back(ref->ObjNumber());
      auto* item = PDFCast<TElPDFStream>(ref->Obj()->Obj());
      if (item == nullptr) continue;
      TDecodeRequest request;
      view.bytes[ref->ObjNumber()] = item->Decode(std::move(request)).data;
      view.filter[ref->ObjNumber()] = Utf16ToUtf8(GetNameObjectFromDictionary(item->Dict(), "Filter", u"", false));
    }
    return out;
  };
  if (dss != nullptr) {
    // A key is entered only if its array exists, which lets a test use count to tell an absent
    // array from an empty one.
    for (const char* key : {"Certs", "OCSPs", "CRLs"})
      if (TElPDFArray* array = GetArrayObjectFromDictionary(dss, key, false)) view.store[key] = refs(array);
    if (TElPDFDictionary* vri = GetDictionaryObjectFromDictionary(dss, "VRI", false))
      for (int64_t i = 0; i < vri->Count(); ++i) {
        TElPDFDictionary* entry = GetDictionaryObjectFromDictionary(vri, vri->Names(i), false);
        // Every key of the entry is taken over. One whose value is not an array appears with an
        // empty list.
        for (int64_t k = 0; entry != nullptr && k < entry->Count(); ++k)
          view.vri[vri->Names(i)][entry->Names(k)] = refs(GetArrayObjectFromDictionary(entry, entry->Names(k), false));
      }
  }
  doc.Close(false);
  return view;
}

// Extends the one signature of pdf with a validator answering the chain, crl and ocsp;
// the new document, whether the handler reported a change, and what it was asked.
struct TExtended {
  std::string pdf;
  bool changed = false;
  // Holds the request of the last validator call, by which the tests see which revocation data the
  // handler already knew.
  TPAdESValidationRequest request;
};

TExtended Extend(const std::string& pdf, const std::vector<std::string>& chain, const std::string& crl,
                 const std::string& ocsp, TSBPAdESOptions options) {
  TExtended out;
  TMemoryStream stream;
  stream.WriteBytes(pdf);
  stream.SetPosition(0);
  TElPDFDocument doc;
  doc.Open(stream);
  EXPECT_EQ(doc.SignatureCount(), 1);
  TElPDFSignature* sig = doc.Signatures(0);
  auto* h = dynamic_cast<TElPDFAdvancedPublicKeySecurityHandler*>(sig->Handler());
  EXPECT_NE(h, nullptr) << "the PAdES handler does not answer the signature";
  // Without the advanced handler there is nothing to update. The expectation above has already
  // failed the test, and returning avoids a null dereference.
  if (h == nullptr) return out;
  h->SetPAdESOptions(options);
  // Capturing by reference is enough here, since the validator runs inside Update, while the
  // parameters and out still exist.
  h->SetChainValidator([&](const TPAdESValidationRequest& request) {
    out.request = request;
    TPAdESValidationOutcome outcome;
    outcome.valid = true;
    outcome.certificatesDER = chain;
    // An empty crl goes in as one empty item. LtvUpdateDropsVriArraysOfKindsNoLongerUsed passes
    // one for "no CRL used" and relies on the handler not storing it.
    outcome.crlsDER = {crl};
    outcome.ocspResponsesDER = {ocsp};
    return outcome;
  });
  sig->Update();
  // Read between the two calls: Update decides whether there is something to write, and closing
  // the document ends access to the flag. Without a change, Close has to leave the stream as it
  // was.
  out.changed = doc.DocChangedBySecHandler();
  doc.Close(true);
  out.pdf = stream.Bytes();
  return out;
}

// A CAdES signature extended step by step: first without /VRI, then with it, then with
// nothing new, then with a fresh OCSP response. Each step is an appended update (or no
// change at all); what the store held stays, responses are stored as received, and the
// signature's /VRI arrays are only added to.
TEST_F(PAdESHandlerTest, LtvUpdateAppendsToTheStoreAndKeepsVriArrays) {
  UseSigner("rsa2048");
  auto& signer = NewHandler(pastEnhanced);
  const std::string signedPdf = SignDocument(signer);
  const std::vector<std::string> chain = SignerChain();
  const std::string& crl = gWorld->crlSmall;
  const std::string& ocspA = gWorld->ocsp;
  // A response about a different certificate, used only because its bytes differ. The fixed
  // validator returns whatever it is given, so it passes for a newer answer.
  const std::string ocspB = pki().MakeOCSPResponse("rsa4096", "inter", "responder");
  ASSERT_NE(ocspA, ocspB);
  const TSBPAdESOptions raw{}, vri{poCreateVRIDictionaries}, vriCompressed{poCreateVRIDictionaries, poCompressDSS};
  // The /VRI key is the SHA-1 digest of the whole /Contents value in upper-case hex, padding
  // included, hence window and not contents. Each byte gives two digits, high half first: 0xA7
  // becomes A and 7.
  const std::string key = [&] {
    std::string hex;
    for (const char ch : Digest(algorithm::SHA1, LastSignature(signedPdf).window)) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      const auto c = static_cast<uint8_t>(ch);
      hex += kDigits[c >> 4];
      hex += kDigits[c & 15];
    }
    return hex;
  }();

  // The old file must be a strict prefix of the new one, since changing a single earlier byte
  // would invalidate the signature.
  const auto appended = [](const std::string& before, const std::string& after) {
    return after.size() > before.size() && after.compare(0, before.size(), before) == 0;
  };

  // Uncompressed and without /VRI: the response's bytes as received are in the file.
  const TExtended first = Extend(signedPdf, chain, crl, ocspA, raw);
  EXPECT_TRUE(first.changed);
  EXPECT_TRUE(appended(signedPdf, first.pdf));
  // The search starts behind the signed document, so only a copy written by the update counts. It
  // works because this step stores its streams uncompressed.
  EXPECT_NE(first.pdf.find(ocspA, signedPdf.size()), std::string::npos) << "the OCSP response was re-encoded";
  TStoreView view = ReadStore(first.pdf);
  ASSERT_EQ(view.store["OCSPs"].size(), 1u);
  ASSERT_EQ(view.store["CRLs"].size(), 1u);
  EXPECT_EQ(view.bytes[view.store["OCSPs"][0]], ocspA);
  EXPECT_EQ(view.filter[view.store["OCSPs"][0]], "");
  EXPECT_EQ(view.store.count("Certs"), 0u) << "the signature carries the chain already";
  EXPECT_TRUE(view.vri.empty());
  // Kept to show in the later steps that the same objects are referenced again instead of being
  // stored anew.
  const int32_t refA = view.store["OCSPs"][0], refCRL = view.store["CRLs"][0];

  // With /VRI: nothing new to store, but the entry references what served the signature.
  const TExtended second = Extend(first.pdf, chain, crl, ocspA, vri);
  EXPECT_TRUE(second.changed);
  EXPECT_TRUE(appended(first.pdf, second.pdf));
  EXPECT_EQ(second.request.knownOCSPResponsesDER, std::vector<std::string>{ocspA}) << "the store is not known";
  view = ReadStore(second.pdf);
  // The response was in the store already, so the array still has its one reference. What changed
  // in this step is the /VRI entry.
  EXPECT_EQ(view.store["OCSPs"], std::vector<int32_t>{refA});
  ASSERT_EQ(view.vri.count(key), 1u) << "the /VRI key is not the SHA-1 of /Contents";
  EXPECT_EQ(view.vri[key]["OCSP"], std::vector<int32_t>{refA});
  EXPECT_EQ(view.vri[key]["CRL"], std::vector<int32_t>{refCRL});

  // Nothing to add: no change at all.
  const TExtended third = Extend(second.pdf, chain, crl, ocspA, vri);
  EXPECT_FALSE(third.changed);
  EXPECT_EQ(third.pdf, second.pdf);

  // A fresh response is added to the store and to the entry's existing array.
  const TExtended fourth = Extend(second.pdf, chain, crl, ocspB, vriCompressed);
  EXPECT_TRUE(fourth.changed);
  EXPECT_TRUE(appended(second.pdf, fourth.pdf));
  view = ReadStore(fourth.pdf);
  ASSERT_EQ(view.store["OCSPs"].size(), 2u);
  EXPECT_EQ(view.store["OCSPs"][0], refA);
  const int32_t refB = view.store["OCSPs"][1];
  EXPECT_EQ(view.bytes[refB], ocspB);
  EXPECT_EQ(view.filter[refB], "FlateDecode");
  // The older reference stays in front and the new one is appended. The signature's CRL array,
  // which had nothing to gain, keeps its single reference.
  EXPECT_EQ(view.vri[key]["OCSP"], (std::vector<int32_t>{refA, refB}));
  EXPECT_EQ(view.vri[key]["CRL"], std::vector<int32_t>{refCRL}) << "an existing array changed or grew a duplicate";
  ExpectPeersAccept(fourth.pdf);
}

// The /VRI entry names what served the latest validation: an update that writes
// something drops the array of a kind it did not use; one that has nothing to write
// leaves the document alone.
TEST_F(PAdESHandlerTest, LtvUpdateDropsVriArraysOfKindsNoLongerUsed) {
  UseSigner("rsa2048");
  const std::string signedPdf = SignDocument(NewHandler(pastEnhanced));
  const std::vector<std::string> chain = SignerChain();
  const std::string& ocspA = gWorld->ocsp;
  const std::string ocspB = pki().MakeOCSPResponse("rsa4096", "inter", "responder");
  const TSBPAdESOptions vri{poCreateVRIDictionaries};
  const std::string key = UpperHex(Digest(algorithm::SHA1, LastSignature(signedPdf).window));

  const TExtended first = Extend(signedPdf, chain, gWorld->crlSmall, ocspA, vri);
  TStoreView view = ReadStore(first.pdf);
  ASSERT_EQ(view.vri[key].count("CRL"), 1u);
  ASSERT_EQ(view.vri[key].count("OCSP"), 1u);
  // Compared after the second update: the signature's entry may lose its CRL array, but the store
  // goes on holding the list, which other signatures might need.
  const std::vector<int32_t> storedCRLs = view.store["CRLs"];

  // Nothing new to store and every reference in place: no update, the stale /CRL stays.
  const TExtended idle = Extend(first.pdf, chain, "", ocspA, vri);
  EXPECT_FALSE(idle.changed);
  EXPECT_EQ(idle.pdf, first.pdf);

  // A fresh response is written; the validation used no CRL, so the entry's /CRL goes.
  const TExtended second = Extend(first.pdf, chain, "", ocspB, vri);
  EXPECT_TRUE(second.changed);
  view = ReadStore(second.pdf);
  EXPECT_EQ(view.vri[key].count("CRL"), 0u);
  // The kind that was used again keeps its older reference and gains the new one, in contrast to
  // the CRL array dropped in the same update.
  EXPECT_EQ(view.vri[key]["OCSP"].size(), 2u);
  EXPECT_EQ(view.store["CRLs"], storedCRLs) << "the store itself only grows";
  ExpectPeersAccept(second.pdf);
}

// With poIncludeAllRevInfoToDSS the store gets everything the validation used, the chain
// the signature carries too; an item it holds already is not stored a second time.
TEST_F(PAdESHandlerTest, LtvUpdateIncludeAllStoresWhatTheSignatureCarries) {
  UseSigner("rsa2048");
  auto& signer = NewHandler(pastEnhanced);
  // Puts the CRL and the response into the signature itself. By default the update need not store
  // such items again, and the option tested here overrides that.
  AddCustomRevocation(signer, gWorld->crlSmall, gWorld->ocsp);
  const std::string signedPdf = SignDocument(signer);
  const std::vector<std::string> chain = SignerChain();
  const TSBPAdESOptions all{poIncludeAllRevInfoToDSS, poCreateVRIDictionaries};
  const std::string key = UpperHex(Digest(algorithm::SHA1, LastSignature(signedPdf).window));

  const TExtended first = Extend(signedPdf, chain, gWorld->crlSmall, gWorld->ocsp, all);
  EXPECT_TRUE(first.changed);
  TStoreView view = ReadStore(first.pdf);
  // Signer, inter and root, although the signature's own certificate set has all three.
  ASSERT_EQ(view.store["Certs"].size(), 3u);
  ASSERT_EQ(view.store["CRLs"].size(), 1u);
  ASSERT_EQ(view.store["OCSPs"].size(), 1u);
  std::vector<std::string> stored;
  for (int32_t ref : view.store["Certs"]) stored.push_back(view.bytes[ref]);
  EXPECT_EQ(stored, chain);
  EXPECT_EQ(view.bytes[view.store["CRLs"][0]], gWorld->crlSmall);
  // The entry refers to the same objects as the store, so the certificates are in the file once
  // and are referenced from two places.
  EXPECT_EQ(view.vri[key]["Cert"], view.store["Certs"]);

  // Again, with the same answers: every item is in the store already.
  const TExtended again = Extend(first.pdf, chain, gWorld->crlSmall, gWorld->ocsp, all);
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(again.pdf, first.pdf);
  ExpectPdfsigValid(first.pdf);
}

// What a signature carries (the CRLs of its SignedData, its revocation-values attribute,
// its adbe archive) is known to the validator of the LTV update, which can then do
// without the network.
TEST_F(PAdESHandlerTest, LtvUpdateKnowsWhatTheSignatureCarries) {
  struct TCase {
    const char* name;
    TSBPAdESSignatureType level;
    bool adbe;
  };
  // The rows separate the places revocation data can be read from: the CRL set and the unsigned
  // attribute, these together with the archive, and the archive alone. A gap in reading any one
  // group shows up in its own row.
  const TCase cases[] = {
      {"CAdES places only", pastEnhanced, false},
      {"CAdES places and the archive", pastEnhanced, true},
      {"the archive only", pastBasic, true},
  };
  UseSigner("rsa2048");
  const std::vector<std::string> chain = SignerChain();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& h = NewHandler(c.level);
    h.SetIncludeRevocationInfoToAdbeAttribute(c.adbe);
    AddCustomRevocation(h, gWorld->crlSmall, gWorld->ocsp);
    const std::string pdf = SignDocument(h);
    const TExtended extended = Extend(pdf, chain, gWorld->crlSmall, gWorld->ocsp, {});
    // Exactly one item is expected, also in the row where the same CRL is carried in several
    // places, so what is read from them has to be merged without duplicates.
    EXPECT_EQ(extended.request.knownCRLsDER, std::vector<std::string>{gWorld->crlSmall});
    EXPECT_EQ(extended.request.knownOCSPResponsesDER, std::vector<std::string>{gWorld->ocsp});
  }
}

// With poUseUndefBEREncoding the value's outer layers have indefinite lengths; peers
// still read it, and so does the LTV update, carried revocation data included.
TEST_F(PAdESHandlerTest, IndefiniteLengthEncoding) {
  UseSigner("rsa2048");
  const std::vector<std::string> chain = SignerChain();
  for (TSBPAdESSignatureType level : {pastEnhanced, pastBasic}) {
    SCOPED_TRACE(level);
    auto& h = NewHandler(level);
    TSBPAdESOptions options = h.PAdESOptions();
    options.Include(poUseUndefBEREncoding);
    h.SetPAdESOptions(options);
    AddCustomRevocation(h, gWorld->crlSmall, gWorld->ocsp);
    const std::string pdf = SignDocument(h);
    const TExtended extended = Extend(pdf, chain, gWorld->crlSmall, gWorld->ocsp, {});
    EXPECT_TRUE(extended.changed);
    // The carried response has to be found inside an encoding whose outer lengths are not stated,
    // and its bytes must come out unchanged.
    EXPECT_EQ(extended.request.knownOCSPResponsesDER, std::vector<std::string>{gWorld->ocsp});
    const TSignedValue v = LastSignature(pdf);
    ASSERT_GE(v.contents.size(), 4u);
    // 0x30 is the tag of a SEQUENCE, and the length byte 0x80 says that the length is indefinite.
    EXPECT_EQ(v.contents.substr(0, 2), std::string("\x30\x80", 2));
    // An indefinite element ends with two zero bytes. Six of them close three nested layers: the
    // outer structure, the explicit tag around its content, and the signed data. They belong to
    // the value, so stripping trailing zeros as padding would damage it.
    EXPECT_EQ(v.contents.substr(v.contents.size() - 6), std::string(6, '\0'));
    EXPECT_EQ(OpensslVerify(v.contents, v.ranges, gWorld->rootPath), "");
    ExpectPdfsigValid(pdf);
  }
}

}  // namespace
}  // namespace tessolde
