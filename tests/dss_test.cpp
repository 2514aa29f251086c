// The document security store (/DSS) as an opened document reads it. A small PKI made by
// openssl at test time supplies certificates, CRLs and OCSP responses; the document keeps
// them in streams, plain and Flate-compressed, beside entries the reader must leave out:
// a direct object, a reference to a non-stream, an unresolvable reference, damaged
// certificates and CRLs, and a compression bomb. What comes back must be the bytes that
// went in, in order, and openssl must read every item.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/codec/flate.h"
#include "pdf/document/document.h"
#include "pdf/security/revocation_info.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/password_handler.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::BuildPath;
using testing::HaveProgram;
using testing::MinimalPdf;
using testing::OnCI;
using testing::RunProgram;
using testing::RunResult;
using testing::TempFile;
using testing::TTestPKI;

// ---------------------------------------------------------------- building the files

std::string Stream(const std::string& data, const std::string& dictExtra = "") {
  return "<</Length " + std::to_string(data.size()) + dictExtra + ">>\nstream\n" + data + "\nendstream";
}

std::string FlateStream(const std::string& data) {
  return Stream(DeflateData(data), "/Filter/FlateDecode");
}

std::string HexString(const std::string& bytes) {
  return "<" + testing::ToHex(bytes) + ">";
}

// Writes bits the way deflate packs them: from the low bit of each byte up.
class TBitWriter {
 public:
  void Bits(uint32_t value, int count) {  // value's low bits, least significant first
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(uint32_t code, int length) {  // a Huffman code, most significant bit first
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  bool Aligned() const { return FUsed == 0; }
  std::string Take() {
    if (FUsed) FOut.push_back(static_cast<char>(FByte));
    FByte = 0;
    FUsed = 0;
    return std::move(FOut);
  }

 private:
  void Bit(uint32_t bit) {
    FByte |= bit << FUsed;
    if (++FUsed == 8) {
      FOut.push_back(static_cast<char>(FByte));
      FByte = 0;
      FUsed = 0;
    }
  }
  std::string FOut;
  uint32_t FByte = 0;
  int FUsed = 0;
};

// A zlib stream of about `bytes` zero bytes, written directly rather than compressed (a
// compressor would take seconds): one block of the fixed code, a literal zero, then
// copies of 258 bytes at distance 1, 13 bits each. Eight copies fill 13 whole bytes, so
// the body is one 13-byte pattern repeated.
std::string ZerosZlib(int64_t bytes) {
  constexpr uint32_t kLiteralZero = 0x30;  // 8 bits
  constexpr uint32_t kLength258 = 0xC5;    // code 285, 8 bits, no extra bits
  constexpr uint32_t kDistance1 = 0;       // code 0, 5 bits, no extra bits
  const auto copy = [](TBitWriter& w) {
    w.Code(kLength258, 8);
    w.Code(kDistance1, 5);
  };
  TBitWriter head;
  head.Bits(1, 1);  // last block
  head.Bits(1, 2);  // fixed code
  head.Code(kLiteralZero, 8);
  copy(head);  // 3 + 8 + 13 bits: the pattern starts on a byte boundary
  std::string out = "\x78\x01" + head.Take();
  TBitWriter period;
  for (int i = 0; i < 8; ++i) copy(period);
  const std::string pattern = period.Take();
  const int64_t periods = bytes / (258 * 8);
  out.reserve(out.size() + static_cast<size_t>(periods) * pattern.size() + 8);
  for (int64_t i = 0; i < periods; ++i) out += pattern;
  TBitWriter tail;
  tail.Code(0, 7);  // end of block
  out += tail.Take();
  // Adler-32 of n zero bytes: the low sum stays 1, the high sum is n.
  const int64_t total = 1 + 258 * (1 + 8 * periods);
  const uint32_t adler = (static_cast<uint32_t>(total % 65521) << 16) | 1;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
  return out;
}

// Four gigabytes of zeros behind two FlateDecode filters: a few tens of kilobytes in the
// file, tens of megabytes after the first inflate, and past any cap after the second.
std::string BombStream() {
  constexpr int64_t kZeros = int64_t{4} << 30;
  return Stream(DeflateData(ZerosZlib(kZeros)), "/Filter[/FlateDecode/FlateDecode]");
}

// Appends a revision: the objects given (number, body), a cross-reference section for
// them and a trailer with /Prev.
std::string AppendRevision(const std::string& base, const std::vector<std::pair<int, std::string>>& objects, int size) {
  const size_t prevPos = base.rfind("startxref\n");
  const std::string prev = base.substr(prevPos + 10, base.find('\n', prevPos + 10) - (prevPos + 10));
  std::string pdf = base;
  std::string xref = "xref\n";
  for (const auto& [num, body] : objects) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n\r\n", pdf.size());
    xref += std::to_string(num) + " 1\n" + line;
    pdf += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xrefPos = pdf.size();
  pdf += xref + "trailer\n<</Size " + std::to_string(size) + "/Root 1 0 R/Prev " + prev + ">>\nstartxref\n" +
         std::to_string(xrefPos) + "\n%%EOF\n";
  return pdf;
}

// ---------------------------------------------------------------- the material

// What one PKI gives: three certificates that belong in a store and one that is only
// ever put where the reader must not look, two CRLs of the root, two OCSP responses.
struct TMaterial {
  std::string root, signer, responder, stray;
  std::string crlEarly, crlLate;
  std::string ocspSigner, ocspResponder;
};

// The PKI costs a dozen openssl runs: made once for the suite.
const TMaterial& Material() {
  static const TMaterial material = [] {
    TTestPKI pki;
    TMaterial m;
    pki.MakeRoot("root", "DSS Test Root");
    pki.MakeIssued("signer", "root", "DSS Test Signer");
    pki.MakeIssued("responder", "root", "DSS Test OCSP Responder", true);
    pki.MakeIssued("stray", "root", "DSS Test Stray");
    m.root = pki.CertDER("root");
    m.signer = pki.CertDER("signer");
    m.responder = pki.CertDER("responder");
    m.stray = pki.CertDER("stray");
    m.crlEarly = pki.MakeCRL("root", "20240101000000Z").der;
    m.crlLate = pki.MakeCRL("root", "20250101000000Z").der;
    m.ocspSigner = pki.MakeOCSPResponse("signer", "root", "responder");
    m.ocspResponder = pki.MakeOCSPResponse("responder", "root", "responder");
    return m;
  }();
  return material;
}

// The items the reader returns, as bytes.
struct TItems {
  std::vector<std::string> certs, crls, ocsps;
};

TItems ItemsOf(const TElPDFPublicKeyRevocationInfo& info) {
  TItems items;
  for (int32_t i = 0; i < info.Certificates().Count(); ++i)
    items.certs.push_back(info.Certificates().Certificates(i)->DER());
  for (int32_t i = 0; i < info.GetCRLCount(); ++i) items.crls.push_back(info.GetCRL(i)->SaveToBuffer());
  for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i) items.ocsps.push_back(info.GetOCSPResponse(i));
  return items;
}

// Which item of the material a byte string is, for messages.
std::string Label(const std::string& bytes) {
  const TMaterial& m = Material();
  const std::pair<const std::string*, const char*> known[] = {{&m.root, "root"},
                                                              {&m.signer, "signer"},
                                                              {&m.responder, "responder"},
                                                              {&m.stray, "stray"},
                                                              {&m.crlEarly, "crlEarly"},
                                                              {&m.crlLate, "crlLate"},
                                                              {&m.ocspSigner, "ocspSigner"},
                                                              {&m.ocspResponder, "ocspResponder"}};
  for (const auto& [item, name] : known)
    if (*item == bytes) return name;
  return "unknown item of " + std::to_string(bytes.size()) + " bytes";
}

std::vector<std::string> Labels(const std::vector<std::string>& items) {
  std::vector<std::string> labels;
  for (const auto& item : items) labels.push_back(Label(item));
  return labels;
}

// The store of the main file, and what a reader must make of it.
const std::vector<std::string> kExpectedCerts = {"root", "signer", "responder"};
const std::vector<std::string> kExpectedCRLs = {"crlEarly", "crlLate"};
const std::vector<std::string> kExpectedOCSPs = {"ocspSigner", "ocspResponder"};

// Objects 1-3 a one-page document, 4 the store, then its items. Left out by the reader:
// a certificate as a direct string, a reference to a string, an unresolvable reference,
// a stream that is no certificate, a repeated certificate (kept once), a stream that is
// no CRL and a truncated CRL, and the bomb among the responses.
std::string StoreDocument() {
  const TMaterial& m = Material();
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[0] = "<</Type/Catalog/Pages 2 0 R/DSS 4 0 R>>";
  bodies.push_back("<</Type/DSS/Certs[5 0 R 6 0 R " + HexString(m.stray) +
                   " 7 0 R 8 0 R 99 0 R 9 0 R 5 0 R]/CRLs[10 0 R 11 0 R 12 0 R 13 0 R]/OCSPs[14 0 R 15 0 R 16 0 R]>>");
  bodies.push_back(Stream(m.root));                                     // 5
  bodies.push_back(FlateStream(m.signer));                              // 6
  bodies.push_back(HexString(m.stray));                                 // 7
  bodies.push_back(Stream("-----BEGIN NOTHING-----"));                  // 8
  bodies.push_back(FlateStream(m.responder));                           // 9
  bodies.push_back(FlateStream(m.crlEarly));                            // 10
  bodies.push_back(Stream("not a CRL"));                                // 11
  bodies.push_back(Stream(m.crlLate.substr(0, m.crlLate.size() / 2)));  // 12
  bodies.push_back(Stream(m.crlLate));                                  // 13
  bodies.push_back(FlateStream(m.ocspSigner));                          // 14
  bodies.push_back(BombStream());                                       // 15
  bodies.push_back(Stream(m.ocspResponder));                            // 16
  return MinimalPdf(bodies);
}

const std::string& StoreDocumentBytes() {
  static const std::string bytes = StoreDocument();
  return bytes;
}

// Opens bytes as a caller of the engine does; an encrypted file with the empty password.
void OpenDocument(TElPDFDocument& doc, const std::string& bytes) {
  RegisterPasswordSecurityHandler();
  const auto givePassword = [](TElPDFDocument* d) {
    if (auto* handler = dynamic_cast<TElPDFPasswordSecurityHandler*>(d->EncryptionHandler())) {
      handler->SetUserPassword(u"");
      handler->SetOwnerPassword(u"");
    }
  };
  doc.OnDecryptionInfoNeeded = givePassword;
  TMemoryStream source(bytes);
  doc.Open(source);
  if (doc.Encrypted() && !doc.Decrypted()) {
    givePassword(&doc);
    doc.Decrypt();
  }
}

TItems ReadStore(const std::string& bytes) {
  TElPDFDocument doc;
  OpenDocument(doc, bytes);
  return ItemsOf(*doc.DSSRevocationInfo());
}

void ExpectStoreOfMainFile(const TItems& items) {
  EXPECT_EQ(Labels(items.certs), kExpectedCerts);
  EXPECT_EQ(Labels(items.crls), kExpectedCRLs);
  EXPECT_EQ(Labels(items.ocsps), kExpectedOCSPs);
}

std::string PdfdevPath() {
  return BuildPath("tools/pdfdev");
}

// The line of `pdfdev sigs` that starts with prefix, or "<none>".
std::string LineStartingWith(const std::string& text, const std::string& prefix) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "<none>";
}

// ---------------------------------------------------------------- the tests

TEST(DSSTest, ReadsTheStoredItemsInOrderAndLeavesOutWhatIsNoItem) {
  ExpectStoreOfMainFile(ReadStore(StoreDocumentBytes()));
}

// The bomb inflates to 4 GiB; the reader must give up at the inflate cap (64 MiB), drop
// that one response and keep reading. Peak memory is the process's own high-water mark:
// what earlier tests reached can only hide growth, never invent it.
TEST(DSSTest, CompressionBombStopsAtTheInflateCap) {
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[0] = "<</Type/Catalog/Pages 2 0 R/DSS<</OCSPs[4 0 R 5 0 R]>>>>";
  bodies.push_back(BombStream());
  bodies.push_back(Stream(Material().ocspSigner));
  const std::string pdf = MinimalPdf(bodies);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  TItems items;
  ASSERT_NO_THROW(items = ReadStore(pdf));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(Labels(items.ocsps), std::vector<std::string>{"ocspSigner"});
  const long grewMb = (after.ru_maxrss - before.ru_maxrss) / 1024;
  EXPECT_LT(grewMb, 1024) << "reading the store raised peak memory by " << grewMb << " MB";
}

// Each item written to a file must be what openssl reads as that kind (openssl made the
// material, so it is there).
TEST(DSSTest, OpensslReadsEveryItem) {
  const TItems items = ReadStore(StoreDocumentBytes());
  ExpectStoreOfMainFile(items);
  const auto check = [](const std::vector<std::string>& list, const std::vector<std::string>& argvHead) {
    for (const std::string& item : list) {
      TempFile file(".der", item);
      std::vector<std::string> argv = argvHead;
      argv.push_back(file.Path());
      const RunResult r = RunProgram(argv, 60);
      EXPECT_EQ(r.exitCode, 0) << Label(item) << ": " << r.Describe();
    }
  };
  check(items.certs, {"openssl", "x509", "-inform", "DER", "-noout", "-in"});
  check(items.crls, {"openssl", "crl", "-inform", "DER", "-noout", "-in"});
  check(items.ocsps, {"openssl", "ocsp", "-noverify", "-resp_text", "-respin"});
}

// `pdfdev sigs` prints the counts of the store, and no line for a document without one.
TEST(DSSTest, PdfdevSigsPrintsTheStoreLine) {
  std::vector<std::string> noStore = testing::OnePageBodies();
  std::vector<std::string> emptyStore = testing::OnePageBodies();
  emptyStore[0] = "<</Type/Catalog/Pages 2 0 R/DSS<<>>>>";
  struct TCase {
    const char* name;
    std::string pdf;
    const char* line;
  };
  const TCase cases[] = {
      {"store", StoreDocumentBytes(), "dss: 3 certificates, 2 CRLs, 2 OCSP responses"},
      {"empty store", MinimalPdf(emptyStore), "dss: 0 certificates, 0 CRLs, 0 OCSP responses"},
      {"no store", MinimalPdf(noStore), "<none>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile file(".pdf", c.pdf);
    const RunResult r = RunProgram({PdfdevPath(), "sigs", file.Path()}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(LineStartingWith(r.out, "dss:"), c.line) << r.out;
  }
}

// An incremental update that brings a new store: the newest revision's store is read,
// whether the update replaces the catalog or the store object itself.
TEST(DSSTest, ReadsTheStoreOfTheNewestRevision) {
  const TMaterial& m = Material();
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies[0] = "<</Type/Catalog/Pages 2 0 R/DSS 4 0 R>>";
  bodies.push_back("<</Certs[5 0 R]/CRLs[6 0 R]/OCSPs[7 0 R]>>");
  bodies.push_back(Stream(m.root));
  bodies.push_back(Stream(m.crlEarly));
  bodies.push_back(Stream(m.ocspSigner));
  const std::string base = MinimalPdf(bodies);
  ASSERT_EQ(Labels(ReadStore(base).certs), std::vector<std::string>{"root"});

  const std::vector<std::pair<int, std::string>> newItems = {
      {8, FlateStream(m.signer)}, {9, Stream(m.crlLate)}, {10, FlateStream(m.ocspResponder)}};
  struct TCase {
    const char* name;
    std::pair<int, std::string> changed;
  };
  const TCase cases[] = {
      {"new catalog with a direct store",
       {1, "<</Type/Catalog/Pages 2 0 R/DSS<</Certs[5 0 R 8 0 R]/CRLs[9 0 R]/OCSPs[10 0 R 7 0 R]>>>>"}},
      {"store object replaced", {4, "<</Certs[5 0 R 8 0 R]/CRLs[9 0 R]/OCSPs[10 0 R 7 0 R]>>"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, std::string>> objects = newItems;
    objects.push_back(c.changed);
    const TItems items = ReadStore(AppendRevision(base, objects, 11));
    EXPECT_EQ(Labels(items.certs), (std::vector<std::string>{"root", "signer"}));
    EXPECT_EQ(Labels(items.crls), std::vector<std::string>{"crlLate"});
    EXPECT_EQ(Labels(items.ocsps), (std::vector<std::string>{"ocspResponder", "ocspSigner"}));
  }
}

// The store file rewritten by qpdf: with the store dictionary inside an object stream, and
// encrypted (AES-256, empty user password) so that the items are read from decrypted
// streams; `pdfdev sigs` tries the empty password by itself. qpdf keeps the streams as
// they are encoded: left to itself it would inflate the bomb to recompress it, which
// takes half a minute.
TEST(DSSTest, ReadsTheStoreOfQpdfRewrites) {
  if (!HaveProgram("qpdf")) {
    if (OnCI()) FAIL() << "qpdf is installed by tools/install-deps.sh";
    GTEST_SKIP() << "qpdf is not installed";
  }
  struct TCase {
    const char* name;
    std::vector<std::string> options;
    const char* mark;  // what shows the rewrite took place
  };
  const TCase cases[] = {
      {"object streams", {"--object-streams=generate"}, "/ObjStm"},
      {"encrypted", {"--encrypt", "", "owner", "256", "--"}, "/Encrypt"},
  };
  TempFile plain(".pdf", StoreDocumentBytes());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile rewritten(".pdf");
    std::vector<std::string> argv{"qpdf", "--stream-data=preserve"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {plain.Path(), rewritten.Path()});
    const RunResult q = RunProgram(argv, 120);
    ASSERT_TRUE(q.exitCode == 0 || q.exitCode == 3) << q.Describe();
    const std::string bytes = rewritten.Read();
    ASSERT_NE(bytes.find(c.mark), std::string::npos);
    ExpectStoreOfMainFile(ReadStore(bytes));
    const RunResult r = RunProgram({PdfdevPath(), "sigs", rewritten.Path()}, 120);
    ASSERT_EQ(r.exitCode, 0) << r.Describe();
    EXPECT_EQ(LineStartingWith(r.out, "dss:"), "dss: 3 certificates, 2 CRLs, 2 OCSP responses") << r.out;
  }
}

}  // namespace
}  // namespace tessolde
