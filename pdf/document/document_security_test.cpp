// Loading an encrypted document, finding its handler through the registry, and the walk
// that decrypts it: the three decryption modes, object streams, progress and cancel,
// the errors, the handlers the document owns, and re-encrypting changed objects. The
// files are built here under a test scheme: a handler registered as /XorTest whose crypt
// method XORs every byte with 0x5A, so that a byte decrypted twice shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/security/security_handler.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;
using testing::MinimalPdf;
using testing::ToHex;

// The tests build small PDF files in memory, open them through TElPDFDocument and compare the
// objects' bytes before and after decryption. XOR is its own inverse, so this one function
// encrypts the fixtures, does the handler's work in both directions and gives the expected
// encrypted values. The handler notes each object whose processing begins, and the tests read
// those lists to learn what was handled and how often. The handler class has to be registered
// before a document is opened, because opening looks it up by the names in /Encrypt.
std::string Xor(std::string_view in) {
  std::string out;
  for (char c : in) out += static_cast<char>(c ^ 0x5A);
  return out;
}

class TXorHandler : public TElPDFSecurityHandler {
 public:
  // Equal to the /Filter value in kEncrypt, which is how the registry finds the class. The
  // /SubFilter accepted below is a second way in: a dictionary with /Filter/Other and
  // /SubFilter/xor.test still ends at this handler.
  static std::string GetName() { return "XorTest"; }
  static bool IsEncryptionHandler() { return true; }
  static bool IsEncryptionFormatSupported(std::string_view subFilter) { return subFilter == "xor.test"; }
  // The class object is a function static, so registering and unregistering refer to the same
  // instance, and it is still there for a handler that outlives the registration.
  static const TElPDFSecurityHandlerClass& Class() {
    static const TSecurityHandlerClassOf<TXorHandler> handlerClass;
    return handlerClass;
  }
  // Counts only when a test has pointed destroyed at a counter. That counter must outlive the
  // handler, which may be freed by the document or at the end of a scope.
  ~TXorHandler() override {
    if (destroyed) ++*destroyed;
  }
  const TElPDFSecurityHandlerClass& HandlerClass() const override { return Class(); }
  // Noted when processing begins, before any byte changes. The lists own nothing: their pointers
  // serve as identities to compare with objects of the document that is open.
  void BeginDecryption(TElPDFObject* obj) override { decrypted.push_back(obj); }
  bool DecryptBlock(std::string_view in, std::string& out) override {
    // The result is appended to what out already holds. Each byte is handled alone, with no
    // padding and no state between calls, so the length stays the same and the data may be split
    // into blocks anywhere.
    out += Xor(in);
    return true;
  }
  bool EndDecryption(std::string&) override { return true; }
  void BeginEncryption(TElPDFObject* obj) override { encrypted.push_back(obj); }
  bool EncryptBlock(std::string_view in, std::string& out) override {
    out += Xor(in);
    return true;
  }
  bool EndEncryption(std::string&) override { return true; }

  std::vector<TElPDFObject*> decrypted;  // in the order handed over
  std::vector<TElPDFObject*> encrypted;
  int* destroyed = nullptr;
};

// A handler that signs and does not encrypt.
class TSigningHandler : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "XorTest.Signing"; }
  // Decrypt asks the handler's class whether it is an encryption handler, so this one is refused
  // there even when it has been set as the document's handler.
  static bool IsSignatureHandler() { return true; }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    static const TSecurityHandlerClassOf<TSigningHandler> handlerClass;
    return handlerClass;
  }
};

// Both /StmF and /StrF name the crypt filter in /CF, so strings and streams alike are encrypted.
// /O is a string inside the /Encrypt dictionary itself, there to show that decryption leaves it
// alone.
constexpr const char* kEncrypt =
    "<</Filter/XorTest/V 4/Length 128/CF<</XorCF<</CFM/XorCFM>>>>/StmF/XorCF/StrF/XorCF/O<0102>>>";
constexpr const char* kContent = "BT /F1 12 Tf 72 720 Td (Hello) Tj ET";

// A string of plain text as the file holds it: encrypted under the test scheme, or not.
std::string Str(std::string_view text, bool encrypted) {
  // Hex digits let an encrypted string hold any byte, parentheses and backslashes included,
  // without escapes. For example "one" is 6F 6E 65 and is written as 35 34 3F when encrypted.
  return "<" + ToHex(encrypted ? Xor(text) : std::string(text)) + ">";
}
// /Length is counted from the bytes really written. What dict holds goes in front of it as it
// stands, so it must be complete name and value pairs.
std::string StreamObject(std::string_view data, bool encrypted, const std::string& dict = "") {
  const std::string bytes = encrypted ? Xor(data) : std::string(data);
  return "<<" + dict + "/Length " + std::to_string(bytes.size()) + ">>\nstream\n" + bytes + "\nendstream";
}

// Catalog (1), pages (2), page (3) with its content stream (4), /Encrypt (5), a
// dictionary both the catalog and the page refer to (6), /Info (7), and what extra
// gives after them.
std::string ClassicPdf(bool encrypted, const std::string& encrypt = kEncrypt,
                       const std::vector<std::string>& extra = {}) {
  // A body's place in this list decides its object number: the first is object 1, and extra starts
  // at object 8. The plain form therefore keeps a null as object 5, or the references to 6 and 7
  // would point at the wrong objects.
  std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R/Shared 6 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Shared 6 0 R>>",
      StreamObject(kContent, encrypted),
      encrypted ? encrypt : "null",
      "<</Title " + Str("Shared title", encrypted) + "/Names[" + Str("one", encrypted) + Str("two", encrypted) + "]>>",
      "<</Title " + Str("Info title", encrypted) + ">>",
  };
  bodies.insert(bodies.end(), extra.begin(), extra.end());
  return MinimalPdf(bodies, (encrypted ? "/Encrypt 5 0 R"s : ""s) + "/Info 7 0 R/ID[<0011><2233>]");
}

// Catalog (1), pages (2) and page (3) inside the object stream 6; the content stream (4),
// /Encrypt (5) and /Info (7) outside; a cross-reference stream (8).
std::string ObjectStreamPdf(bool encrypted) {
  // The members are written in plain text in both forms, /Lang included. In the encrypted form
  // they are covered only by the encryption of the whole object stream.
  const std::vector<std::string> members = {
      "<</Type/Catalog/Pages 2 0 R/Lang(en-US)>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R>>",
  };
  std::string header, objects;
  for (size_t i = 0; i < members.size(); ++i) {
    // Each pair is an object number and the member's offset from /First. The first member takes 41
    // bytes and a newline, the second 35 and a newline, so the header reads "1 0 2 42 3 78 " and
    // /First is 14.
    header += std::to_string(i + 1) + " " + std::to_string(objects.size()) + " ";
    objects += members[i] + "\n";
  }
  std::string pdf = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::map<int, size_t> offsets;
  const auto obj = [&](int n, const std::string& body) {
    // The offset is taken before the object is appended, so it points at the object's number, as
    // the cross-reference rows need.
    offsets[n] = pdf.size();
    pdf += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj(4, StreamObject(kContent, encrypted));
  obj(5, encrypted ? kEncrypt : "null");
  // Header and members are encrypted together as one stream. /First counts plain bytes and still
  // fits, since XOR keeps every byte in its place.
  obj(6, StreamObject(header + objects, encrypted, "/Type/ObjStm/N 3/First " + std::to_string(header.size())));
  obj(7, "<</Title " + Str("Info title", encrypted) + ">>");
  offsets[8] = pdf.size();

  // W [1 4 2]: type, offset or object stream, generation or index.
  std::string rows;
  // Writes one row of seven bytes, high byte first. Member 2 of the object stream, row(2, 6, 1),
  // becomes 02 00 00 00 06 00 01. The nine rows for objects 0 to 8 make 63 bytes.
  const auto row = [&rows](int type, uint32_t field2, uint16_t field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xFF);
    rows += static_cast<char>(field3 >> 8);
    rows += static_cast<char>(field3 & 0xFF);
  };
  // Object 0 heads the list of free entries and by convention has generation 65535. The rows must
  // follow in object order, because without an /Index they are numbered from 0.
  row(0, 0, 0xFFFF);
  for (uint16_t i = 0; i < 3; ++i) row(2, 6, i);
  for (int n = 4; n <= 8; ++n) row(1, static_cast<uint32_t>(offsets[n]), 0);
  // The cross-reference stream stays plain in the encrypted form too: a reader needs it to find
  // /Encrypt in the first place. Its dictionary also serves as the trailer.
  pdf += "8 0 obj\n<</Type/XRef/Size 9/W[1 4 2]/Root 1 0 R" + (encrypted ? "/Encrypt 5 0 R"s : ""s) +
         "/Info 7 0 R/ID[<0011><2233>]/Length " + std::to_string(rows.size()) + ">>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(offsets[8]) + "\n%%EOF\n";
  return pdf;
}

using ::tessolde::testing::ErrorOf;
using ::tessolde::testing::TError;

// The test scheme is registered for each test and taken out again.
class DocumentSecurity : public ::testing::Test {
 protected:
  void SetUp() override { RegisterSecurityHandler(TXorHandler::Class()); }
  // The document is a member and is destroyed after this runs, so a handler it made may still
  // exist once the class is out of the registry.
  void TearDown() override { UnregisterSecurityHandler(TXorHandler::Class()); }

  // The mode has to be set before opening, as SetDecryptionMode throws on an opened document. A
  // test that opens several files in turn must therefore close each one first. The source stream
  // is a member so that it lasts as long as the document uses it.
  void Open(const std::string& pdf, TSBPDFDecryptionMode mode = dmFull) {
    source = std::make_unique<TMemoryStream>(pdf);
    doc.SetDecryptionMode(mode);
    doc.Open(*source);
  }
  // Null when the document has no handler or one of another class. The handler belongs to the
  // document here, so the pointer must be fetched again after another file is opened.
  TXorHandler* Handler() const { return dynamic_cast<TXorHandler*>(doc.EncryptionHandler()); }
  TElPDFIndirect* Indirect(int32_t n) const {
    TElPDFRef* ref = doc.PDFFile()->FindObj(n, 0);
    return ref ? ref->Obj() : nullptr;
  }
  TElPDFDictionary* DictOf(int32_t n) const {
    TElPDFIndirect* ind = Indirect(n);
    return ind ? PDFCast<TElPDFDictionary>(ind->Obj()) : nullptr;
  }
  std::string StringOf(int32_t n, std::string_view key) const {
    return GetStringObjectFromDictionary(DictOf(n), key, false);
  }
  // There is no check for a missing object, unlike in DictOf, so the number must be that of an
  // object the file really has.
  TElPDFStream* StreamOf(int32_t n) const { return PDFCast<TElPDFStream>(Indirect(n)->Obj()); }
  // Every string and stream the document walk reaches, with how often.
  std::map<TElPDFObject*, int> Walk(bool excludeObjStmMembers, int64_t start = 0,
                                    const std::vector<TElPDFObject*>* extra = nullptr) {
    std::map<TElPDFObject*, int> seen;
    // The callback must return true, or the walk throws an internal error. Nothing is decrypted by
    // it, so a walk can be made before Decrypt to see what is there. With excludeObjStmMembers
    // true, the walk also clears the file's OnDecryptStream hook when it has gathered its objects.
    doc.EnumerateStringsAndStreams(
        [&](TElPDFObject* obj) {
          ++seen[obj];
          return true;
        },
        true, true, excludeObjStmMembers, start, extra, false);
    return seen;
  }

  std::unique_ptr<TMemoryStream> source;
  TElPDFDocument doc;
};

TEST_F(DocumentSecurity, FixturesAreSoundForQpdf) {
  if (!testing::HaveProgram("qpdf")) {
    // On the build server a missing tool counts as a failure, so this check cannot quietly stop
    // running there; elsewhere it is skipped.
    if (testing::OnCI()) FAIL() << "qpdf is installed by tools/install-deps.sh";
    GTEST_SKIP() << "qpdf not installed";
  }
  // The plain forms of the files built here; the encrypted ones differ only in bytes
  // qpdf cannot decrypt.
  for (const std::string& pdf : {ClassicPdf(false), ObjectStreamPdf(false)}) {
    const testing::TempFile file(".pdf", pdf);
    const testing::RunResult r = testing::RunProgram({"qpdf", "--check", file.Path()});
    EXPECT_EQ(r.exitCode, 0) << r.Describe() << r.out;
    // Warnings fail the test as well: a fixture that needs repairs would send the load down
    // another path than the one under test.
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  }
}

TEST_F(DocumentSecurity, EncryptedDocumentWithoutObjectStreams) {
  int events = 0;
  doc.OnDecryptionInfoNeeded = [&](TElPDFDocument*) { ++events; };
  Open(ClassicPdf(true));
  // Pages and the handler are there before decryption; the event is the caller's to fire.
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(doc.Encrypted());
  EXPECT_FALSE(doc.Decrypted());
  EXPECT_EQ(doc.PageInfoCount(), 1);
  ASSERT_NE(Handler(), nullptr);
  EXPECT_EQ(Handler()->FilterV(), 4);
  EXPECT_EQ(Handler()->Document(), &doc);
  // The handler is known, but the strings are untouched until Decrypt: for a file without object
  // streams the load stops after reading the pages and the security information.
  EXPECT_EQ(StringOf(7, "Title"), Xor("Info title"));

  doc.Decrypt();
  EXPECT_FALSE(doc.Encrypted());
  EXPECT_TRUE(doc.Decrypted());
  // This is the length of the file's root list when Decrypt ran, not the number of strings and
  // streams handed to the handler.
  EXPECT_EQ(doc.DecryptedObjectsCount(), doc.PDFFile()->Root()->Count());
  EXPECT_EQ(StringOf(6, "Title"), "Shared title");
  EXPECT_EQ(StringOf(7, "Title"), "Info title");
  TElPDFArray* names = GetArrayObjectFromDictionary(DictOf(6), "Names", true);
  EXPECT_EQ(PDFCast<TElPDFString>(names->Items(0))->BinaryValue(), "one");
  EXPECT_EQ(PDFCast<TElPDFString>(names->Items(1))->BinaryValue(), "two");
  EXPECT_EQ(StreamOf(4)->Stream(), kContent);
  // The /Encrypt dictionary's own strings and the /ID stay as they are.
  EXPECT_EQ(StringOf(5, "O"), "\x01\x02");
  TElPDFArray* id = GetArrayObjectFromDictionary(doc.PDFFile()->Trailer(), "ID", true);
  // The s suffix keeps the zero byte: as a plain literal the expected value would end before its
  // first character.
  EXPECT_EQ(PDFCast<TElPDFString>(id->Items(0))->BinaryValue(), "\x00\x11"s);

  // An object referred to from two places is decrypted once.
  std::set<TElPDFObject*> unique(Handler()->decrypted.begin(), Handler()->decrypted.end());
  EXPECT_EQ(unique.size(), Handler()->decrypted.size());
  // The walk also finds /O, as a sixth object, and passes it on to DecryptObject. It is missing
  // here because its processing never begins.
  EXPECT_EQ(Handler()->decrypted.size(), 5u);  // four strings and the content stream
}

TEST_F(DocumentSecurity, ModesDecideWhatStaysEncrypted) {
  const struct {
    TSBPDFDecryptionMode mode;
    bool streamsAtOnce;
    bool encryptStays;  // /Encrypt in the trailer, its object not freed
    bool markedChanged;
  } cases[] = {
      {dmFull, true, false, true},
      {dmOnDemand, false, false, true},
      {dmSign, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    Open(ClassicPdf(true), c.mode);
    doc.Decrypt();
    EXPECT_EQ(StringOf(6, "Title"), "Shared title");
    EXPECT_EQ(StringOf(7, "Title"), "Info title");
    // This must be worked out before the stream's data are read below: in the modes that leave
    // streams for later, that read is what brings the stream to the handler.
    const bool streamDone =
        std::find(Handler()->decrypted.begin(), Handler()->decrypted.end(), StreamOf(4)) != Handler()->decrypted.end();
    EXPECT_EQ(streamDone, c.streamsAtOnce);
    // Read now: at once or through the file's hook, the data come decrypted, each time.
    EXPECT_EQ(StreamOf(4)->Stream(), kContent);
    // The second read is there for the stream hook: if reading decrypted stored data again, XOR
    // would turn the text back into its encrypted bytes.
    EXPECT_EQ(StreamOf(4)->Stream(), kContent);

    EXPECT_EQ(doc.PDFFile()->Trailer()->GetItemByName("Encrypt") != nullptr, c.encryptStays);
    const TElPDFXrefEntry* encrypt = doc.PDFFile()->FindTouched(5, 0);
    // A freed object has a touched entry with offset 0. Having no touched entry counts as not
    // freed, which is the expected result in dmSign.
    EXPECT_EQ(encrypt != nullptr && encrypt->Ofs == 0, !c.encryptStays) << "the /Encrypt object freed";
    // An object holding a decrypted value, directly (the content stream) or deep inside
    // (the dictionaries' strings), is marked for the next save, so that no update keeps
    // its encrypted bytes; dmSign marks nothing.
    EXPECT_EQ(Indirect(4)->XrefAdded(), c.markedChanged);
    EXPECT_EQ(Indirect(6)->XrefAdded(), c.markedChanged);
    EXPECT_EQ(Indirect(7)->XrefAdded(), c.markedChanged);
    // The flags speak of the objects in memory, so they are the same in all three modes, even in
    // dmSign, where /Encrypt stays in the trailer.
    EXPECT_FALSE(doc.Encrypted());
    EXPECT_TRUE(doc.Decrypted());
    doc.Close(false);
  }
}

TEST_F(DocumentSecurity, TheWalkHandsEachObjectOverOnce) {
  Open(ClassicPdf(true));
  // The /ID strings are not among the results: the walk starts from the root list of indirect
  // objects and does not visit the trailer.
  std::map<TElPDFObject*, int> seen = Walk(false);
  // Object 6 is referred to by the catalog and the page.
  EXPECT_EQ(seen.size(), 6u);  // five strings (the /Encrypt /O among them) and one stream
  for (const auto& [obj, count] : seen) EXPECT_EQ(count, 1) << obj->ClassName();

  // A direct string held by two containers.
  TElPDFArray* names = GetArrayObjectFromDictionary(DictOf(6), "Names", true);
  TElPDFObject* shared = names->Items(0);
  // This adds a second holder and no new string, so the total stays at six. The walk keeps a set
  // of the objects it has queued and skips one it meets again.
  DictOf(7)->Add(std::string_view("Alias"), shared);
  seen = Walk(false);
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[shared], 1);

  // Extra objects join the walk once, past the start index.
  TElPDFRef* six = doc.PDFFile()->FindObj(6, 0);
  const std::vector<TElPDFObject*> extra = {six, DictOf(6), DictOf(7)};
  // Starting at the end of the root list leaves only the extra objects. The reference to object 6
  // is resolved to the same dictionary as the second entry, which is then dropped as a duplicate.
  seen = Walk(false, doc.PDFFile()->Root()->Count(), &extra);
  EXPECT_EQ(seen.size(), 4u);  // Title, one, two; Title of 7 (Alias is "one")
  for (const auto& [obj, count] : seen) EXPECT_EQ(count, 1) << obj->ClassName();
}

TEST_F(DocumentSecurity, CancelStopsTheWalkAndKeepsWhatWasDone) {
  // The walk reports on one scale: below 45 while it lists the root objects, 45 to 84 while it
  // opens containers, and from 84 while it calls back. With six objects found, the last phase
  // reports 84, 86, 89, 92, 94 and 97.
  const struct {
    const char* what;
    int cancelAtPercent;  // the first report at or above it cancels; -1: after two objects
    size_t decrypted;
    int lastReportMin, lastReportMax;  // the report that cancelled
  } cases[] = {
      {"over the objects", 0, 0, 0, 0},
      {"while unwinding", 45, 0, 45, 84},
      {"after two objects", -1, 2, 84, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Open(ClassicPdf(true));
    std::vector<std::pair<TElPDFString*, std::string>> strings;
    // The bytes are copied before the progress handler is set, since this walk reports progress
    // too and would be cancelled itself.
    for (const auto& [obj, count] : Walk(false))
      if (auto* s = PDFCast<TElPDFString>(obj)) strings.emplace_back(s, s->BinaryValue());
    std::vector<int> reports;
    doc.OnProgress = [&](TElPDFDocument*, int percent, bool& cancel) {
      reports.push_back(percent);
      cancel = c.cancelAtPercent >= 0 ? percent >= c.cancelAtPercent : Handler()->decrypted.size() >= 2;
    };
    EXPECT_EQ(ErrorOf([&] { doc.Decrypt(); }),
              (TError{0xB0005, "Operation was interrupted by user", "EElPDFDocumentError"}));
    // The handler refers to variables of this round and would also cancel the next load, which
    // reports through the same event.
    doc.OnProgress = nullptr;
    ASSERT_FALSE(reports.empty());
    EXPECT_GE(reports.back(), c.lastReportMin);
    EXPECT_LE(reports.back(), c.lastReportMax);
    EXPECT_EQ(Handler()->decrypted.size(), c.decrypted);
    for (const auto& [s, before] : strings) {
      const bool done =
          std::find(Handler()->decrypted.begin(), Handler()->decrypted.end(), s) != Handler()->decrypted.end();
      // Strings handled before the cancel stay decrypted and the others keep their bytes: the walk
      // undoes nothing when it throws.
      EXPECT_EQ(s->BinaryValue(), done ? Xor(before) : before);
    }
    // Decrypt changes the flags and removes /Encrypt only after the whole walk has returned, so an
    // interrupted run leaves both as they were.
    EXPECT_TRUE(doc.Encrypted());
    EXPECT_NE(doc.PDFFile()->Trailer()->GetItemByName("Encrypt"), nullptr);
    doc.Close(false);
  }

  // Uncancelled, the reports rise from 0 to the last object's.
  Open(ClassicPdf(true));
  std::vector<int> reports;
  doc.OnProgress = [&](TElPDFDocument*, int percent, bool&) { reports.push_back(percent); };
  doc.Decrypt();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), 0);
  // The list of containers grows while it is worked through, so the share done can fall from one
  // step to the next. The walk reports the highest share so far, and that keeps the reports in
  // order.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_LE(reports.back(), 100);
  EXPECT_GE(reports.back(), 84);
}

TEST_F(DocumentSecurity, ObjectStreamsAreDecryptedDuringTheLoad) {
  const TSBPDFDecryptionMode modes[] = {dmFull, dmOnDemand, dmSign};
  for (const TSBPDFDecryptionMode mode : modes) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    TElPDFDocument d;
    int events = 0;
    // The event comes inside Open, after the handler is found and before Decrypt runs, so this is
    // where a caller can still prepare the handler.
    d.OnDecryptionInfoNeeded = [&](TElPDFDocument* sender) {
      ++events;
      EXPECT_EQ(sender, &d);
      EXPECT_NE(sender->EncryptionHandler(), nullptr) << "the handler is known";
      EXPECT_TRUE(sender->Encrypted());
      EXPECT_EQ(sender->PageInfoCount(), 0) << "the pages lie in the encrypted object stream";
    };
    d.SetDecryptionMode(mode);
    TMemoryStream bytes(ObjectStreamPdf(true));
    d.Open(bytes);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(d.Decrypted());
    EXPECT_EQ(d.PageInfoCount(), 1) << "pages read once decrypted";
    EXPECT_EQ(d.PDFFile()->Trailer()->GetItemByName("Encrypt") != nullptr, mode == dmSign);
    // The members' strings are plain once the stream is: never decrypted on their own.
    TElPDFDictionary* catalog = d.GetDocumentCatalog();
    ASSERT_NE(catalog, nullptr);
    // Decrypted once more on its own, "en-US" would come out as the bytes 3F 34 77 0F 09.
    EXPECT_EQ(GetStringObjectFromDictionary(catalog, "Lang", false), "en-US");
    EXPECT_EQ(GetStringObjectFromDictionary(d.GetDocumentInfoDictionary(), "Title", false), "Info title");
    auto* content = PDFCast<TElPDFStream>(d.PDFFile()->FindObj(4, 0)->Obj()->Obj());
    EXPECT_EQ(content->Stream(), kContent);
  }
}

TEST_F(DocumentSecurity, StringsInsideObjectStreamsAreLeftOutOfTheWalk) {
  Open(ObjectStreamPdf(true));
  auto* lang = PDFCast<TElPDFString>(doc.GetDocumentCatalog()->GetItemByName("Lang"));
  ASSERT_NE(lang, nullptr);
  EXPECT_EQ(std::count(Handler()->decrypted.begin(), Handler()->decrypted.end(), lang), 0);
  // Objects 1 to 3 are left out by the type of their cross-reference entries. They are not reached
  // in another way either, because the walk does not follow references it finds inside containers.
  std::map<TElPDFObject*, int> seen = Walk(true);
  EXPECT_EQ(seen.count(lang), 0u);
  EXPECT_EQ(seen.count(StreamOf(6)), 1u) << "the object stream itself is walked";
  // Members included, the catalog's string is there.
  seen = Walk(false);
  EXPECT_EQ(seen.count(lang), 1u);
}

TEST_F(DocumentSecurity, DecryptRefusals) {
  const TError notEncrypted{0xB010E, "Document is not encrypted", "EElPDFDocumentError"};
  const TError noHandler{0xB0102, "Security handler not found", "EElPDFDocumentError"};
  {
    SCOPED_TRACE("a plain document");
    TElPDFDocument d;
    TMemoryStream bytes(ClassicPdf(false));
    d.Open(bytes);
    EXPECT_FALSE(d.Encrypted());
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(); }), notEncrypted);
    EXPECT_TRUE(d.GetSignatureContentsObj().empty());
  }
  {
    SCOPED_TRACE("handlers not activated");
    TElPDFDocument d;
    d.SetActivateSecurityHandlers(false);
    TMemoryStream bytes(ClassicPdf(true));
    d.Open(bytes);
    EXPECT_TRUE(d.Encrypted());
    EXPECT_EQ(d.EncryptionHandler(), nullptr);
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(); }), noHandler);
  }
  {
    SCOPED_TRACE("/Encrypt without /Filter");
    TElPDFDocument d;
    // Reading the required /Filter fails and the error is swallowed, after the document has
    // already been marked as encrypted. Opening therefore succeeds and the refusal comes from
    // Decrypt.
    TMemoryStream bytes(ClassicPdf(true, "<</V 4/O<0102>>>"));
    d.Open(bytes);
    EXPECT_TRUE(d.Encrypted());
    EXPECT_EQ(d.EncryptionHandler(), nullptr);
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(); }), noHandler);
  }
  {
    SCOPED_TRACE("a handler that does not encrypt");
    TElPDFDocument d;
    d.SetActivateSecurityHandlers(false);
    TMemoryStream bytes(ClassicPdf(true));
    d.Open(bytes);
    TSigningHandler signing;
    d.SetHandler(&signing);
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(); }), noHandler);
    // The handler on the stack is destroyed before the document, which was declared earlier, so
    // the document must let go of it first.
    d.SetHandler(nullptr);
  }
  {
    SCOPED_TRACE("after a signature update");
    TElPDFDocument d;
    TMemoryStream bytes(ClassicPdf(true));
    d.Open(bytes);
    d.SetSignatureUpdatePerformed(true);
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(); }),
              (TError{0xB0117, "Cannot modify document after signature update", "EElPDFSignatureError"}));
  }
  {
    SCOPED_TRACE("no registered handler for /Filter");
    TElPDFDocument d;
    TMemoryStream bytes(ClassicPdf(true, "<</Filter/NoSuchHandler/V 2/Length 128>>"));
    // The registry's own error leaves Open unchanged, so its class is EElPDFError, while Decrypt
    // reports the same code as EElPDFDocumentError.
    EXPECT_EQ(ErrorOf([&] { d.Open(bytes); }), (TError{0xB0102, "Security handler not found", "EElPDFError"}));
    EXPECT_FALSE(d.Opened());
  }
  {
    SCOPED_TRACE("object streams and no handler");
    TElPDFDocument d;
    d.SetActivateSecurityHandlers(false);
    TMemoryStream bytes(ObjectStreamPdf(true));
    // With object streams the load itself calls Decrypt, so a missing handler makes Open fail. The
    // same setting lets a file without object streams open.
    EXPECT_EQ(ErrorOf([&] { d.Open(bytes); }), noHandler);
    EXPECT_FALSE(d.Opened());
  }
}

TEST_F(DocumentSecurity, DecryptionModeIsFixedWhileOpened) {
  doc.SetDecryptionMode(dmSign);
  Open(ClassicPdf(true), dmSign);
  EXPECT_EQ(ErrorOf([&] { doc.SetDecryptionMode(dmFull); }),
            (TError{0xB0054, "Cannot change DecryptionMode property for opened document", "EElPDFDocumentError"}));
  EXPECT_EQ(doc.DecryptionMode(), dmSign);
  doc.Close(false);
  doc.SetDecryptionMode(dmFull);
  EXPECT_EQ(doc.DecryptionMode(), dmFull);
}

TEST_F(DocumentSecurity, HandlerFromTheEncryptDictionary) {
  // Without /CF, /V 1 means 40 bits whatever /Length says, and a missing /Length also gives 40.
  // With /CF, the method named by the crypt filter decides: AESV2 gives 128 bits and AESV3 gives
  // 256.
  const struct {
    const char* encrypt;
    int32_t v;
    int32_t streamAlgorithm;
    int32_t keyBits;
  } cases[] = {
      {"<</Filter/XorTest/V 1/Length 128>>", 1, algorithm::RC4, 40},
      {"<</Filter/XorTest/V 2/Length 128>>", 2, algorithm::RC4, 128},
      {"<</Filter/XorTest/V 2>>", 2, algorithm::RC4, 40},
      {"<</Filter/XorTest/V 4/Length 128/CF<</StdCF<</CFM/AESV2>>>>/StmF/StdCF/StrF/StdCF>>", 4, algorithm::AES128,
       128},
      {"<</Filter/XorTest/V 4/Length 128/CF 8 0 R/StmF/StdCF/StrF/StdCF>>", 4, algorithm::AES256, 256},
      // No class has that name; the SubFilter finds one.
      {"<</Filter/Other/SubFilter/xor.test/V 2/Length 64>>", 2, algorithm::RC4, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    TElPDFDocument d;
    // The extra body becomes object 8, which only the case with /CF 8 0 R refers to; the other
    // cases ignore it.
    TMemoryStream bytes(ClassicPdf(true, c.encrypt, {"<</StdCF<</CFM/AESV3>>>>"}));
    d.Open(bytes);
    auto* handler = dynamic_cast<TXorHandler*>(d.EncryptionHandler());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->FilterV(), c.v);
    EXPECT_EQ(handler->StreamEncryptionAlgorithm(), c.streamAlgorithm);
    EXPECT_EQ(handler->StringEncryptionAlgorithm(), c.streamAlgorithm);
    EXPECT_EQ(handler->StreamEncryptionKeyBits(), c.keyBits);
    EXPECT_EQ(handler->StringEncryptionKeyBits(), c.keyBits);
  }
}

TEST_F(DocumentSecurity, OnlyHandlersTheDocumentMadeAreFreed) {
  int destroyed = 0;
  {
    SCOPED_TRACE("made by the document");
    TElPDFDocument d;
    TMemoryStream bytes(ClassicPdf(true));
    d.Open(bytes);
    auto* made = dynamic_cast<TXorHandler*>(d.EncryptionHandler());
    ASSERT_NE(made, nullptr);
    made->destroyed = &destroyed;
    // The handler came from the registry and is in the document's own list, so clearing destroys
    // it at once and does not wait for the document's end.
    d.ClearSecurityInformation();
    EXPECT_EQ(d.EncryptionHandler(), nullptr);
    EXPECT_EQ(destroyed, 1);
  }

  destroyed = 0;
  {
    SCOPED_TRACE("the caller's");
    // Declared outside the inner scope so that it outlives the document, and any destruction
    // counted before the outer scope ends would be the document's doing.
    TXorHandler own;
    own.destroyed = &destroyed;
    {
      TElPDFDocument d;
      d.SetActivateSecurityHandlers(false);
      TMemoryStream bytes(ClassicPdf(true));
      d.Open(bytes);
      TElPDFDictionary* encrypt = DictionaryEntry(d.PDFFile()->Trailer(), "Encrypt");
      d.ExtractEncryptionInformation(encrypt, &own);
      ASSERT_EQ(d.EncryptionHandler(), &own);
      EXPECT_EQ(own.Document(), &d);

      // Read again with clearFirst: the caller's handler is let go, not freed, and a
      // new one comes from the registry.
      d.SetActivateSecurityHandlers(true);
      d.ExtractSecurityInformation(true);
      EXPECT_NE(d.EncryptionHandler(), nullptr);
      EXPECT_NE(d.EncryptionHandler(), &own);
      EXPECT_EQ(destroyed, 0);

      // The caller's handler becomes the current one again. The one just made from the registry
      // stays in the document's list and is freed with it; its counter is not set, so it does not
      // disturb the count.
      d.ExtractEncryptionInformation(encrypt, &own);
      ASSERT_EQ(d.EncryptionHandler(), &own);
      d.Decrypt();
      EXPECT_EQ(own.decrypted.size(), 5u);
      EXPECT_EQ(GetStringObjectFromDictionary(d.GetDocumentInfoDictionary(), "Title", false), "Info title");
      d.ClearSecurityInformation();
      EXPECT_EQ(d.EncryptionHandler(), nullptr);
      EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 0) << "the document's end leaves the caller's handler alone";
  }
  EXPECT_EQ(destroyed, 1);
}

TEST_F(DocumentSecurity, ChangedObjectsAreEncryptedForAnUpdateInSignMode) {
  Open(ClassicPdf(true), dmSign);
  doc.Decrypt();
  EXPECT_EQ(StringOf(6, "Title"), "Shared title");
  EXPECT_EQ(StringOf(7, "Title"), "Info title");

  // A changed object and a new one; object 6 stays as it is.
  DictOf(7)->AddString("Title", std::string_view("New title"), seBinary, true);
  // The mark is what brings the object into the encrypting walk: it visits loaded objects marked
  // as added. In dmSign decryption sets no marks, so objects that were only decrypted stay out.
  Indirect(7)->XrefAdd();
  TElPDFDictionary* added = doc.PDFFile()->New<TElPDFDictionary>();
  added->AddString("Text", std::string_view("Added text"), seBinary, false);
  int32_t objNum = 0, genNum = 0;
  doc.CreateIndirectObject(added, objNum, genNum);
  Handler()->encrypted.clear();

  doc.EncryptChangedObjects();
  EXPECT_EQ(StringOf(7, "Title"), Xor("New title"));
  EXPECT_EQ(GetStringObjectFromDictionary(added, "Text", false), Xor("Added text"));
  // The object stays plain in memory, which does no harm: an update does not write it, and the
  // file keeps its encrypted bytes.
  EXPECT_EQ(StringOf(6, "Title"), "Shared title");
  EXPECT_EQ(Handler()->encrypted.size(), 2u);
  EXPECT_FALSE(Indirect(6)->XrefAdded());

  // Outside dmSign the document is saved decrypted: nothing is encrypted.
  doc.Close(false);
  Open(ClassicPdf(true), dmFull);
  doc.Decrypt();
  Indirect(7)->XrefAdd();
  doc.EncryptChangedObjects();
  // The second document has a handler of its own, so its list starts empty. Object 7 is marked as
  // changed, yet EncryptChangedObjects returns before any walk because the mode is not dmSign.
  EXPECT_TRUE(Handler()->encrypted.empty());
  EXPECT_EQ(StringOf(7, "Title"), "Info title");
}

TEST_F(DocumentSecurity, SignatureValuesAreNeverDecrypted) {
  const std::vector<std::string> extra = {
      // 8: a signature with a reference digest, 9: a document time stamp, 10: a
      // signature known by its entries, 11: an annotation whose /Contents is text.
      "<</Type/Sig/Filter/Adobe.PPKLite/Contents<0a0b>/ByteRange[0 1 2 3]/Reason " + Str("Because", true) +
          "/Reference[<</DigestValue<0c0d>/TransformMethod/DocMDP>>]>>",
      "<</Type/DocTimeStamp/Contents<0e0f>/ByteRange[0 1 2 3]>>",
      "<</SubFilter/adbe.pkcs7.detached/ByteRange[0 1 2 3]/Contents<1011>>>",
      "<</Type/Annot/Subtype/Text/Contents " + Str("A note", true) + ">>",
  };
  // Usage rights in the catalog's /Perms.
  std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R/Shared 6 0 R/Perms<</UR3<</Type/Sig/Contents<1213>>>>>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Contents 4 0 R/Shared 6 0 R>>",
      StreamObject(kContent, true),
      kEncrypt,
      "<</Title " + Str("Shared title", true) + ">>",
      "<</Title " + Str("Info title", true) + ">>"};
  bodies.insert(bodies.end(), extra.begin(), extra.end());
  Open(MinimalPdf(bodies, "/Encrypt 5 0 R/Info 7 0 R"));

  // A multiset leaves the order out of the comparison, as the digests are gathered after all
  // /Contents values, and would still show a value returned twice.
  std::multiset<std::string> values;
  // This is asked before Decrypt because the method returns an empty list for a file that is not
  // encrypted.
  for (TElPDFString* s : doc.GetSignatureContentsObj()) values.insert(s->BinaryValue());
  EXPECT_EQ(values, (std::multiset<std::string>{"\x0a\x0b", "\x0c\x0d", "\x0e\x0f", "\x10\x11", "\x12\x13"}));

  doc.Decrypt();
  // A decrypted value would show as 50 51 here, since 0A and 0B are XORed with 5A.
  EXPECT_EQ(StringOf(8, "Contents"), "\x0a\x0b");
  EXPECT_EQ(StringOf(9, "Contents"), "\x0e\x0f");
  EXPECT_EQ(StringOf(10, "Contents"), "\x10\x11");
  // The exception holds for single strings and not for the whole signature dictionary: /Reason
  // beside the untouched /Contents is decrypted as usual.
  EXPECT_EQ(StringOf(8, "Reason"), "Because");
  EXPECT_EQ(StringOf(11, "Contents"), "A note");
  TElPDFArray* refs = GetArrayObjectFromDictionary(DictOf(8), "Reference", true);
  EXPECT_EQ(GetStringObjectFromDictionary(PDFCast<TElPDFDictionary>(refs->Items(0)), "DigestValue", false), "\x0c\x0d");
  TElPDFDictionary* perms = GetDictionaryObjectFromDictionary(DictOf(1), "Perms", true);
  EXPECT_EQ(GetStringObjectFromDictionary(GetDictionaryObjectFromDictionary(perms, "UR3", true), "Contents", false),
            "\x12\x13");
}

}  // namespace
}  // namespace tessolde
