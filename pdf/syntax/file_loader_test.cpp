// Loading files: header versions, the end-of-file search, classic sections and their
// chain, rebuilding by a scan, objects loaded on demand, object streams, hybrid files.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "pdf/syntax/xref_list.h"
#include "pdf/syntax/xref_stream.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

using namespace std::string_literals;

constexpr const char* kHeader = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";

// Builds small PDF files as bytes and remembers where each object starts.
class PdfBuilder {
 public:
  explicit PdfBuilder(std::string header = kHeader) : FOut(std::move(header)) {}

  PdfBuilder& Obj(int n, const std::string& body, int gen = 0) {
    FOffsets[{n, gen}] = Pos();
    FOut += std::to_string(n) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
    return *this;
  }
  PdfBuilder& Raw(const std::string& bytes) {
    FOut += bytes;
    return *this;
  }
  int64_t Pos() const { return static_cast<int64_t>(FOut.size()); }
  int64_t Offset(int n, int gen = 0) const { return FOffsets.at({n, gen}); }

  // A classic section listing objs (ascending), one subsection per run of consecutive
  // numbers, the free head entry before a run that starts at 1; eol after each entry.
  PdfBuilder& Table(const std::vector<int>& objs, const std::string& trailer, const std::string& eol = "\r\n") {
    const int64_t x = Pos();
    FOut += "xref\n";
    for (size_t i = 0; i < objs.size();) {
      size_t j = i + 1;
      while (j < objs.size() && objs[j] == objs[j - 1] + 1) ++j;
      const bool head = objs[i] == 1;
      FOut += std::to_string(head ? 0 : objs[i]) + " " + std::to_string(j - i + (head ? 1 : 0)) + "\n";
      if (head) FOut += "0000000000 65535 f" + eol;
      for (size_t k = i; k < j; ++k) {
        char line[32];
        std::snprintf(line, sizeof line, "%010lld 00000 n", static_cast<long long>(Offset(objs[k])));
        FOut += line + eol;
      }
      i = j;
    }
    FOut += "trailer\n" + trailer + "\nstartxref\n" + std::to_string(x) + "\n%%EOF\n";
    FLastXref = x;
    return *this;
  }
  int64_t LastXref() const { return FLastXref; }
  const std::string& Bytes() const { return FOut; }

 private:
  std::string FOut;
  std::map<std::pair<int, int>, int64_t> FOffsets;
  int64_t FLastXref = 0;
};

// Exposes the protected steps for the tests.
class TestFile : public TElPDFFile {
 public:
  using TElPDFFile::RebuildXRef;
  using TElPDFFile::TElPDFFile;
};

// A loaded file over its own copy of the bytes.
struct Loaded {
  explicit Loaded(std::string bytes) : source(std::move(bytes)) {}
  TMemoryStream source;
  TestFile file{&source};

  TElPDFObject* Value(int n, int gen = 0) {
    TElPDFRef* ref = file.FindObj(n, gen);
    TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    return ind ? ind->Obj() : nullptr;
  }
  std::string ValueData(int n, int gen = 0) {
    TElPDFObject* v = Value(n, gen);
    return v ? v->Data() : "<none>";
  }
  int64_t Int(int n) {
    auto* r = dynamic_cast<TElPDFReal*>(Value(n));
    return r ? r->IntValue() : -999;
  }
  int64_t TrailerInt(std::string_view key) { return GetIntObjectFromDictionary(file.Trailer(), key, -1, false); }
};

// The usual two-object file: catalog 1 and a number 2 with the given value.
PdfBuilder SimpleFile(const std::string& value = "42", const std::string& eol = "\r\n") {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, value);
  b.Table({1, 2}, "<< /Size 3 /Root 1 0 R >>", eol);
  return b;
}

TEST(FileLoader, HeaderVersions) {
  struct Case {
    std::string header;
    int32_t version;
    bool prompt;
  } cases[] = {
      {"%PDF-1.7\n%\xE2\xE3\xCF\xD3\n", 170, false},
      {"%PDF-2.0\n%\xE2\xE3\xCF\xD3\n", 200, false},
      {"%PDF-1.4\r\n%\xE2\xE3\xCF\xD3\r\n", 140, false},
      {"%PDF-1.10\n%\xE2\xE3\xCF\xD3\n", 110, false},
      {"%PDF-1.\n%\xE2\xE3\xCF\xD3\n", 100, false},
      {"%PDF-1.x\n%\xE2\xE3\xCF\xD3\n", 0, true},
      {"%PDF-2\n%\xE2\xE3\xCF\xD3\n", 200, false},
      {"%PDF-1.7\n%abcd\n", 170, true},      // marker line of ASCII letters
      {"%PDF-1.7\n%\xE2\xE3\n", 170, true},  // marker too short
      {"%PDF-1.7\n", 170, true},             // no marker line
      {"%!PS-Adobe\n%\xE2\xE3\xCF\xD3\n", 0, true},
  };
  for (const Case& c : cases) {
    PdfBuilder b(c.header);
    b.Obj(1, "<< /Type /Catalog >>").Table({1}, "<< /Size 2 /Root 1 0 R >>");
    Loaded l(b.Bytes());
    l.file.Load();
    EXPECT_EQ(l.file.Version(), c.version) << c.header;
    EXPECT_EQ(l.file.PromptReassemble(), c.prompt) << c.header;
    EXPECT_FALSE(l.file.XRefRebuilded()) << c.header;
  }
}

TEST(FileLoader, ClassicFileLoadsLazily) {
  PdfBuilder b = SimpleFile();
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.PromptReassemble());
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_EQ(l.file.LastXrefPos(), b.LastXref());
  ASSERT_EQ(l.file.Root()->Count(), 2);
  auto* ref = dynamic_cast<TElPDFRef*>(l.file.Root()->Items(1));
  ASSERT_NE(ref, nullptr);
  EXPECT_FALSE(ref->Loaded());
  EXPECT_EQ(l.Int(2), 42);
  EXPECT_TRUE(ref->Loaded());
  EXPECT_EQ(ref->Obj()->ObjNumber(), 2);
  EXPECT_EQ(ref->Obj()->Parent(), ref);
  EXPECT_EQ(l.file.GetLastObjectNum(), 2);
  EXPECT_EQ(l.file.GetRootObjectIndex(ref->Obj()), 1);
  EXPECT_EQ(l.file.GetRootObjectIndex(ref), 1);
  EXPECT_FALSE(l.file.IsEncrypted());
  // The free head entry is listed but gets no root reference.
  ASSERT_NE(l.file.GetXRefEntry(0, 65535), nullptr);
  EXPECT_EQ(l.file.GetXRefEntry(0, 65535)->Ofs, 0);
}

TEST(FileLoader, EndOfFileMarkerForms) {
  const std::string body = SimpleFile().Bytes();
  const size_t eof = body.rfind("%%EOF\n");
  const std::string head = body.substr(0, eof);
  const int64_t x = SimpleFile().LastXref();
  const std::string lines = "startxref\n" + std::to_string(x) + "\n";
  const std::string upToOffset = head.substr(0, head.rfind("startxref"));
  const std::string cases[] = {
      head + "%%EOF\r\n",
      head + "%%EOF\n\n\n\r\n",
      head + "%%EOF",
      head + "%%EO\n",
      head + "%%\n",
      head + "%%EOF\n" + std::string(3000, 'x') + "\n" + std::string(500, 'y'),  // marker far from the end
      upToOffset + "startxref " + std::to_string(x) + "\n%%EOF\n",               // keyword and offset on one line
      upToOffset + lines + "\n\n%%EOF\n",
  };
  for (const std::string& c : cases) {
    Loaded l(c);
    l.file.Load();
    EXPECT_EQ(l.file.LastXrefPos(), x) << c.substr(c.size() - 20);
    EXPECT_FALSE(l.file.XRefRebuilded()) << c.substr(c.size() - 20);
    EXPECT_EQ(l.Int(2), 42);
  }
}

TEST(FileLoader, SearchForEOFOffset) {
  Loaded l("%PDF-1.4\n1 0 obj 5 endobj\n%%EOF\nmore\n%%EOF  \r\ntail");
  const std::string& s = l.source.Bytes();
  const auto last = static_cast<int64_t>(s.rfind("%%EOF") + 5);
  const auto first = static_cast<int64_t>(s.find("%%EOF") + 5);
  l.source.SetPosition(3);
  EXPECT_EQ(l.file.SearchForEOFOffset(&l.source, l.source.Size()), last);
  EXPECT_EQ(l.source.Position(), 3);
  EXPECT_EQ(l.file.SearchForEOFOffset(&l.source, last - 2), first);
  EXPECT_EQ(l.file.SearchForEOFOffset(&l.source, first - 1), l.source.Size());  // none before
}

TEST(FileLoader, TwoUpdatesNewestWins) {
  PdfBuilder b = SimpleFile("1");
  const int64_t firstXref = b.LastXref();
  b.Obj(2, "2").Obj(3, "(new)");
  b.Table({2, 3}, "<< /Size 4 /Root 1 0 R /Prev " + std::to_string(firstXref) + " /Mark (second) >>");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_FALSE(l.file.PromptReassemble());
  EXPECT_EQ(l.Int(2), 2);
  EXPECT_EQ(l.ValueData(3), "(new)");
  EXPECT_EQ(l.TrailerInt("Size"), 4);
  EXPECT_EQ(l.file.GetXRefEntry(2, 0)->Ofs, b.Offset(2));
}

// Whatever stands around the newest end-of-file marker, the newest revision is read: a
// form feed or a comment after it, a stray byte before it, or no marker at all.
TEST(FileLoader, NewestRevisionWinsWhateverSurroundsItsMarker) {
  PdfBuilder b = SimpleFile("1");
  const int64_t firstXref = b.LastXref();
  b.Obj(2, "2");
  b.Table({2}, "<< /Size 3 /Root 1 0 R /Prev " + std::to_string(firstXref) + " >>");
  const std::string whole = b.Bytes();
  const std::string head = whole.substr(0, whole.rfind("%%EOF"));
  for (const std::string& tail : {"%%EOF\f"s, "%%EOF\n% written by hand\n"s, "x%%EOF\n"s, ""s, "%%EOF\x00\x00"s,
                                  "%%EOF\n" + std::string(2000, ' ') + "\n"}) {
    Loaded l(head + tail);
    l.file.Load();
    EXPECT_FALSE(l.file.XRefRebuilded()) << testing::PrintToString(tail);
    EXPECT_EQ(l.Int(2), 2) << testing::PrintToString(tail);
  }
  // With the newest offset wrong, the scan says so and still finds the newest objects.
  Loaded l(head.substr(0, head.rfind("startxref")) + "startxref\n7\n%%EOF\n");
  l.file.Load();
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_EQ(l.Int(2), 2);
}

// An older section's entry for a number the newer one already lists, in another
// generation, stays out: neither an older generation nor a freed object comes back.
TEST(FileLoader, OneGenerationPerNumberAcrossSections) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(old)").Obj(3, "(deleted later)");
  b.Table({1, 2, 3}, "<< /Size 4 /Root 1 0 R >>");
  const int64_t first = b.LastXref();
  b.Obj(2, "(new)", 1);
  const int64_t x = b.Pos();
  char e2[32];
  std::snprintf(e2, sizeof e2, "%010lld 00001 n\r\n", static_cast<long long>(b.Offset(2, 1)));
  b.Raw("xref\n2 2\n"s + e2 + "0000000000 00001 f\r\ntrailer\n<< /Size 4 /Root 1 0 R /Prev " + std::to_string(first) +
        " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_EQ(l.ValueData(2, 1), "(new)");
  EXPECT_EQ(l.file.GetXRefEntry(2, 0), nullptr);
  EXPECT_EQ(l.file.GetXRefEntry(3, 0), nullptr);
  EXPECT_EQ(l.file.Root()->Count(), 2);  // objects 1 and 2 1
}

TEST(FileLoader, PrevCycleRebuilds) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "7");
  // The section names itself as its predecessor.
  const std::string bytes = b.Bytes();
  const int64_t x = b.Pos();
  char e1[32], e2[32];
  std::snprintf(e1, sizeof e1, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(1)));
  std::snprintf(e2, sizeof e2, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(2)));
  b.Raw("xref\n0 3\n0000000000 65535 f\r\n"s + e1 + e2 + "trailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(x) +
        " >>\nstartxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_TRUE(l.file.PromptReassemble());
  EXPECT_EQ(l.Int(2), 7);
}

// Bytes before the header (a mail or transfer prefix) are passed over: the version is
// read and the objects are found by a scan, since the offsets no longer fit.
TEST(FileLoader, TextBeforeTheHeaderIsPassedOver) {
  for (const std::string& prefix :
       std::vector<std::string>{"garbage line\r\n", std::string(700, 'x') + "\n", "(not closed\n"}) {
    Loaded l(prefix + SimpleFile("42").Bytes());
    l.file.Load();
    EXPECT_EQ(l.file.Version(), 170) << prefix;
    EXPECT_TRUE(l.file.PromptReassemble()) << prefix;
    EXPECT_EQ(l.Int(2), 42) << prefix;
  }
}

TEST(FileLoader, EntryLineEnds) {
  // An entry is 18 bytes and a two-byte line end (CR LF, SP LF or SP CR, all of them the
  // standard's own forms and written by common producers): those need no rewrite, which
  // would cost an already signed file its signatures. Other line ends ask for one.
  struct Case {
    std::string eol;
    bool prompt;
  } cases[] = {{"\r\n", false}, {" \n", false}, {" \r", false}, {"\n", true}, {"\r", true}, {" \r\n", true}};
  for (const Case& c : cases) {
    Loaded l(SimpleFile("42", c.eol).Bytes());
    l.file.Load();
    EXPECT_FALSE(l.file.XRefRebuilded()) << testing::PrintToString(c.eol);
    EXPECT_EQ(l.file.PromptReassemble(), c.prompt) << testing::PrintToString(c.eol);
    EXPECT_EQ(l.Int(2), 42);
  }
}

TEST(FileLoader, BlankLineAmongEntriesKeepsTheMark) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "5");
  const int64_t x = b.Pos();
  char e1[32], e2[32];
  std::snprintf(e1, sizeof e1, "%010lld 00000 n", static_cast<long long>(b.Offset(1)));
  std::snprintf(e2, sizeof e2, "%010lld 00000 n", static_cast<long long>(b.Offset(2)));
  // The first entry sets the reassemble mark (a lone LF); the blank line must not clear it.
  b.Raw("xref\n0 3\n0000000000 65535 f\r\n"s + e1 + "\n\n" + e2 + "\r\ntrailer\n<< /Size 3 /Root 1 0 R >>\n" +
        "startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_TRUE(l.file.PromptReassemble());
  EXPECT_EQ(l.file.GetXRefEntry(2, 0)->Ofs, b.Offset(2));
  EXPECT_EQ(l.Int(2), 5);
}

TEST(FileLoader, DamagedNewestTableRebuildsInsteadOfServingAnOlderRevision) {
  const std::string badLines[] = {
      "abc\n",                             // subsection header without a space
      "2 x\n",                             // count that does not convert
      "2 1\n00000000zz 00000 n\r\n",       // offset that does not convert
      "2 1\n0000000010 0000x n\r\n",       // generation that does not convert
      "2 1\n0000000010 00000 n junk\r\n",  // not 18 bytes
  };
  for (const std::string& bad : badLines) {
    PdfBuilder b = SimpleFile("1");
    const int64_t firstXref = b.LastXref();
    b.Obj(2, "2");
    const int64_t x = b.Pos();
    b.Raw("xref\n" + bad + "trailer\n<< /Size 3 /Root 1 0 R /Prev " + std::to_string(firstXref) + " >>\nstartxref\n" +
          std::to_string(x) + "\n%%EOF\n");
    Loaded l(b.Bytes());
    l.file.Load();
    EXPECT_TRUE(l.file.XRefRebuilded()) << bad;
    EXPECT_TRUE(l.file.PromptReassemble()) << bad;
    EXPECT_EQ(l.Int(2), 2) << bad;  // the newer object, not the one of the first revision
  }
}

// An update that brings a new catalog and page tree, whose trailer is then damaged so
// that it gives no /Root: the newest catalog of the file serves, not the older trailer's,
// which would read the document as it was before the update.
TEST(FileLoader, NewestTrailerWithoutRootTakesTheNewestCatalog) {
  struct Row {
    const char* trailer;
    std::pair<int32_t, int32_t> found;
  } rows[] = {
      {"<< /Size 7 /Root 5 0 R /Prev %PREV% >>", {-1, 0}},
      // The stray word is passed over: the trailer names the newest catalog itself.
      {"<< xSize 7 /Root 5 0 R /Prev %PREV% >>", {-1, 0}},
      {"<< xSize 7 /Rxot 5 0 R /Prev %PREV% ]", {5, 0}},
      {"<< /Size 7 /Rxot 5 0 R /Prev %PREV% >>", {5, 0}},  // it is read, without /Root
  };
  for (const Row& r : rows) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.Obj(3, "<< /Type /Page /Parent 2 0 R >>").Table({1, 2, 3}, "<< /Size 4 /Root 1 0 R >>");
    const int64_t prev = b.LastXref();
    b.Obj(4, "<< /Type /Page /Parent 6 0 R >>").Obj(5, "<< /Type /Catalog /Pages 6 0 R >>");
    b.Obj(6, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
    std::string trailer = r.trailer;
    trailer.replace(trailer.find("%PREV%"), 6, std::to_string(prev));
    b.Table({4, 5, 6}, trailer);
    Loaded l(b.Bytes());
    l.file.Load();
    auto* root = dynamic_cast<TElPDFRef*>(l.file.Trailer()->GetItemByName("Root"));
    ASSERT_NE(root, nullptr) << r.trailer;
    EXPECT_EQ(root->ObjNumber(), 5) << r.trailer;
    EXPECT_EQ(l.file.CatalogFoundByScan(), r.found) << r.trailer;
  }
}

TEST(FileLoader, PrevThatIsNoIntegerStillReadsItsSection) {
  PdfBuilder b = SimpleFile("1");
  b.Obj(3, "3");
  b.Table({3}, "<< /Size 4 /Root 1 0 R /Prev 9 0 R >>");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_EQ(l.Int(3), 3);
  EXPECT_EQ(l.Value(2), nullptr);  // the older section is not reached
}

TEST(FileLoader, WrongOffsetRebuildsOnLoadAndRestoresThePosition) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, "(two)").Obj(3, "(three)");
  const int64_t x = b.Pos();
  char e[3][32];
  // Object 2 points at object 3 and object 3 into the middle of a line.
  std::snprintf(e[0], 32, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(1)));
  std::snprintf(e[1], 32, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(3)));
  std::snprintf(e[2], 32, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(3) + 3));
  b.Raw("xref\n0 4\n0000000000 65535 f\r\n"s + e[0] + e[1] + e[2] + "trailer\n<< /Size 4 /Root 1 0 R >>\n" +
        "startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.XRefRebuilded());
  l.source.SetPosition(17);
  TElPDFIndirect* two = l.file.LoadObjByRef(&l.source, 2, 0);
  EXPECT_EQ(l.source.Position(), 17);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->Obj()->Data(), "(two)");
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_TRUE(l.file.PromptReassemble());
  EXPECT_EQ(l.file.GetXRefEntry(3, 0)->Ofs, b.Offset(3));
  EXPECT_EQ(l.ValueData(3), "(three)");
  EXPECT_EQ(l.source.Position(), 17);

  // After the one rebuild, a failure propagates, and the position is still restored.
  l.file.XRefs()->AddXRef(4, 0, b.Offset(2), false, false);
  l.source.SetPosition(5);
  EXPECT_THROW(l.file.LoadObjByRef(&l.source, 4, 0), EElPDFParseError);
  EXPECT_EQ(l.source.Position(), 5);
}

TEST(FileLoader, NoCrossReferenceTableAtAll) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(a)").Obj(2, "(b)", 1).Obj(2, "(c)");
  b.Raw("trailer\n<< /Size 3 /Root 1 0 R >>\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_TRUE(l.file.PromptReassemble());
  EXPECT_EQ(l.TrailerInt("Size"), 3);
  // A later occurrence replaces an earlier one, of any generation: a file holds one
  // object per number, and a stale generation beside it would be written back as live.
  EXPECT_EQ(l.ValueData(2), "(c)");
  EXPECT_EQ(l.ValueData(2, 1), "<none>");
  EXPECT_EQ(l.file.Root()->Count(), 2);
}

// Damage costs the damaged object only: the scan passes over it and reads on, and the
// trailer is the newest one it met.
TEST(FileLoader, ScanPassesOverDamageAndReadsOn) {
  PdfBuilder b = SimpleFile("1");
  b.Obj(3, "(three)");
  b.Raw("4 0 obj\n<< /A ) >>\nendobj\n");  // damage
  b.Obj(5, "(five)");
  b.Raw("trailer\n<< /Size 6 /Root 1 0 R /Mark 2 >>\nstartxref\n999999\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_EQ(l.Int(2), 1);
  EXPECT_EQ(l.ValueData(3), "(three)");
  EXPECT_EQ(l.ValueData(5), "(five)");
  EXPECT_EQ(l.TrailerInt("Mark"), 2);
  // The damaged object keeps its entry and is read passing over what cannot be read.
  ASSERT_NE(l.file.GetXRefEntry(4, 0), nullptr);
  EXPECT_EQ(l.ValueData(4), "<< >>");
  EXPECT_EQ(l.file.SalvagedObjects(), (std::vector<std::pair<int32_t, int32_t>>{{4, 0}}));
  EXPECT_EQ(l.ValueData(5), "(five)");
}

TEST(FileLoader, DamagedObjectWithoutAnEarlierRevisionLoadsTheRest) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Raw("2 0 obj\n5\nstream\nab\nendstream\nendobj\n");
  b.Raw("trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n999999\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_EQ(l.ValueData(1), "<< /Type /Catalog >>");
  EXPECT_THROW(l.Value(2), EElPDFParseError);  // a stream after no dictionary: nothing to salvage
}

// With a sound table, one damaged object is no reason to rebuild: every other object
// still loads from the table.
TEST(FileLoader, DamagedObjectInAnExactFileCostsNoOtherObject) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "5\nstream\nab\nendstream").Obj(3, "(three)");
  b.Table({1, 2, 3}, "<< /Size 4 /Root 1 0 R >>");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_THROW(l.Value(2), EElPDFParseError);
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_EQ(l.ValueData(3), "(three)");
}

// An object that fails to parse is read again passing over what cannot be read, as other
// readers read it: a token that is no token, a value without its key, an "R" without
// its numbers, a stray end marker. Only the objects that needed it are listed.
TEST(FileLoader, DamagedObjectsAreReadPassingOverTheDamage) {
  struct Row {
    const char* body;
    const char* read;
  } rows[] = {
      {"<< /Kids [3 0 H] /Count 1 >>", "<< /Kids [3 0 R ] /Count 1 >>"},  // a misspelled R
      {"<< /Type /Pages /Count 1 90 >>", "<< /Type /Pages /Count 1 >>"},
      {"<< /A 1 0 ] /B 2 >>", "<< /A 1 /B 2 >>"},
      {"<< /K [1 R 2] >>", "<< /K [1 2] >>"},
      {"<< /K [1 2 >>", "<< /K [1 2 ]>>"},
      {"<< /A (x) `` /B 2 >>", "<< /A (x) /B 2 >>"},
  };
  for (const Row& r : rows) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog >>").Obj(2, r.body).Obj(3, "(three)");
    b.Table({1, 2, 3}, "<< /Size 4 /Root 1 0 R >>");
    Loaded l(b.Bytes());
    l.file.Load();
    TElPDFObject* v = l.Value(2);
    ASSERT_NE(v, nullptr) << r.body;
    EXPECT_EQ(v->Data(), r.read) << r.body;
    EXPECT_EQ(l.file.SalvagedObjects(), (std::vector<std::pair<int32_t, int32_t>>{{2, 0}})) << r.body;
    EXPECT_EQ(l.ValueData(3), "(three)");
    EXPECT_TRUE(l.file.PromptReassemble());
  }
}

// An unclosed /Filter array closes at the dictionary's end and takes in the entries
// after it: a filter array holding anything but names is dropped, with /DecodeParms,
// and the object named; one of names only stays.
TEST(FileLoader, SalvagedFilterArrayOfMoreThanNamesIsDropped) {
  struct Row {
    const char* dict;
    bool dropped;
  } rows[] = {
      {"<< /Filter [ /ASCII85Decode /FlateDecode U /Length 3 /DecodeParms [null null] >>", true},
      {"<< /Filter [ /ASCIIHexDecode U >>", false},
  };
  for (const Row& r : rows) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog >>").Obj(2, r.dict + "\nstream\nabc\nendstream"s);
    b.Table({1, 2}, "<< /Size 3 /Root 1 0 R >>");
    Loaded l(b.Bytes());
    l.file.Load();
    auto* stream = dynamic_cast<TElPDFStream*>(l.Value(2));
    ASSERT_NE(stream, nullptr) << r.dict;
    EXPECT_EQ(stream->Dict()->GetItemByName("Filter") == nullptr, r.dropped) << r.dict;
    EXPECT_EQ(stream->Dict()->GetItemByName("DecodeParms"), nullptr) << r.dict;
    EXPECT_EQ(l.file.DroppedFilters(), (r.dropped ? std::vector<std::pair<int32_t, int32_t>>{{2, 0}}
                                                  : std::vector<std::pair<int32_t, int32_t>>{}))
        << r.dict;
  }
}

// A scan that finds nothing leaves the entries it was meant to repair as they were.
TEST(FileLoader, FailedRebuildKeepsTheEntries) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(two)");
  b.Table({1, 2}, "<< /Size 4 /Root 1 0 R >>");
  Loaded l(b.Bytes());
  l.file.Load();
  const int64_t count = l.file.XRefs()->Count();
  EXPECT_FALSE(l.file.RebuildXRef(&l.source, 10));  // no object starts before byte 10
  EXPECT_EQ(l.file.XRefs()->Count(), count);
  EXPECT_EQ(l.ValueData(2), "(two)");
}

// A stream that counts the bytes read from it: the work of a load, whatever the machine.
class TCountingStream : public TMemoryStream {
 public:
  using TMemoryStream::TMemoryStream;
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = TMemoryStream::Read(buffer, count);
    FRead += std::max<int64_t>(n, 0);
    return n;
  }
  int64_t BytesRead() const { return FRead; }

 private:
  int64_t FRead = 0;
};

// Sections chained by /Prev with no "startxref" after their trailers: each one is read
// up to the next section, not on to the end of the file.
TEST(FileLoader, SectionChainWithoutStartxrefLoadsInLinearWork) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(two)");
  int64_t prev = -1;
  char e1[32], e2[32];
  std::snprintf(e1, sizeof e1, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(1)));
  std::snprintf(e2, sizeof e2, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(2)));
  for (int i = 0; i < 2000; ++i) {
    const int64_t x = b.Pos();
    b.Raw("xref\n0 3\n0000000000 65535 f\r\n"s + e1 + e2 + "trailer\n<< /Size 3 /Root 1 0 R" +
          (prev >= 0 ? " /Prev " + std::to_string(prev) : "") + " >>\n");
    prev = x;
  }
  b.Raw("startxref\n" + std::to_string(prev) + "\n%%EOF\n");
  TCountingStream source(b.Bytes());
  TElPDFFile file(&source);
  file.Load();
  EXPECT_FALSE(file.XRefRebuilded());
  ASSERT_NE(file.FindObj(2, 0), nullptr);
  EXPECT_EQ(file.FindObj(2, 0)->Obj()->Obj()->Data(), "(two)");
  EXPECT_LE(source.BytesRead(), 20 * source.Size());
}

// Object headers one after another, with no value, "endobj" or trailer: each is an
// empty object, and the scan over them reads each byte a few times and keeps none of
// them in memory, however many there are.
TEST(FileLoader, FloodOfBareObjectHeadersScansInLinearWorkAndMemory) {
  std::string bytes = "%PDF-1.4\n";
  for (int i = 0; i < 20000; ++i) bytes += "1 0 obj\n";
  TCountingStream source(bytes);
  TElPDFFile file(&source);
  EXPECT_THROW(file.Load(), EElPDFParseError);  // no trailer names a catalog
  EXPECT_TRUE(file.XRefRebuilded());
  EXPECT_LE(source.BytesRead(), 20 * source.Size());
  EXPECT_LT(file.OwnedCount(), size_t{100});
}

// A header right after another one: the first object is empty, the number read as its
// value is the second one's, and both load.
TEST(FileLoader, HeaderAfterHeaderIsAnEmptyObject) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Raw("2 0 obj\n3 0 obj\n(three)\nendobj\n");
  b.Raw("trailer\n<< /Size 4 /Root 1 0 R >>\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  ASSERT_NE(l.Value(2), nullptr);
  EXPECT_NE(dynamic_cast<TElPDFNull*>(l.Value(2)), nullptr);
  EXPECT_EQ(l.ValueData(3), "(three)");
}

TEST(FileLoader, DuplicateOffsetsKeepOnlyTheMatchingObject) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(two)");
  const int64_t x = b.Pos();
  char e[3][32];
  std::snprintf(e[0], 32, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(1)));
  std::snprintf(e[1], 32, "%010lld 00000 n\r\n", static_cast<long long>(b.Offset(2)));
  b.Raw("xref\n0 4\n0000000000 65535 f\r\n"s + e[0] + e[1] + e[1] + "trailer\n<< /Size 4 /Root 1 0 R >>\n" +
        "startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_NE(l.file.FindObj(2, 0), nullptr);
  EXPECT_EQ(l.file.FindObj(3, 0), nullptr);
  EXPECT_NE(l.file.GetXRefEntry(3, 0), nullptr);
  EXPECT_EQ(l.ValueData(2), "(two)");
}

// A trailer without /Root in a file that holds no catalog either (one there would serve).
TEST(FileLoader, NoTrailerRootFails) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Pages >>").Table({1}, "<< /Size 2 >>");
  Loaded l(b.Bytes());
  try {
    l.file.Load();
    FAIL() << "loaded";
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_BAD_TRAILER);
  }
}

TEST(FileLoader, ProgressAndCancel) {
  Loaded l(SimpleFile().Bytes());
  std::vector<int> seen;
  l.file.OnProgress = [&](TElPDFFile* sender, int percent, bool& cancel) {
    EXPECT_EQ(sender, &l.file);
    seen.push_back(percent);
    cancel = percent > 0;
  };
  try {
    l.file.Load();
    FAIL() << "not cancelled";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INTERRUPTED_BY_USER);
    EXPECT_STREQ(e.what(), "Operation was interrupted by user");
  }
  EXPECT_EQ(seen.front(), 0);
}

TEST(FileLoader, ClearAndLoadAgain) {
  Loaded l(SimpleFile().Bytes());
  l.file.Load();
  EXPECT_EQ(l.Int(2), 42);
  l.file.SetVersion(150);
  EXPECT_TRUE(l.file.PromptReassemble());
  l.file.SetNewLine(u"\r\n");
  l.file.Clear(false);
  EXPECT_EQ(l.file.Root()->Count(), 0);
  EXPECT_EQ(l.file.Trailer(), nullptr);
  EXPECT_EQ(l.file.Version(), 0);
  EXPECT_FALSE(l.file.PromptReassemble());
  EXPECT_EQ(l.file.NewLineBytes(), "\n");
  l.file.Load();
  EXPECT_EQ(l.Int(2), 42);
  l.file.Clear(true);
  EXPECT_EQ(l.file.XRefs()->Count(), 0);
  l.file.Load();
  EXPECT_EQ(l.Int(2), 42);
}

// Only a dictionary encrypts. Any other /Encrypt is malformed (and left out of what is
// written), except a reference to an object that cannot be read: that is damage, which
// the caller judges.
TEST(FileLoader, EncryptedTrailer) {
  const struct {
    const char* encrypt;
    bool encrypted, malformed;
  } cases[] = {
      {"/Encrypt 2 0 R", true, false},
      {"/Encrypt << /Filter /Standard >>", true, false},
      {"", false, false},
      {"/Encrypt 9 0 R", false, true},  // a reference that does not resolve
      {"/Encrypt []", false, true},
      {"/Encrypt 7", false, true},
      {"/Encrypt null", false, true},
      {"/Encrypt 3 0 R", false, true},   // a number
      {"/Encrypt 4 0 R", false, true},   // a stream
      {"/Encrypt 5 0 R", false, false},  // an object that cannot be read: not malformed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encrypt);
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog >>").Obj(2, "<< /Filter /Standard >>").Obj(3, "42");
    b.Obj(4, "<< /Length 2 >>\nstream\nab\nendstream").Obj(5, "5\nstream\nab\nendstream");
    b.Table({1, 2, 3, 4, 5}, "<< /Size 6 /Root 1 0 R " + std::string(c.encrypt) + " >>");
    Loaded l(b.Bytes());
    l.file.Load();
    EXPECT_EQ(l.file.MalformedEncrypt(), c.malformed);
    // Whether an unreadable object encrypts is not asked: reading it is the error.
    if (std::string_view(c.encrypt) != "/Encrypt 5 0 R") {
      EXPECT_EQ(l.file.IsEncrypted(), c.encrypted);
    }
  }
}

// ---- cross-reference streams and object streams --------------------------------------------

// An uncompressed cross-reference stream object with widths [1 w2 1].
std::string XRefStreamObject(int n, const std::vector<std::array<uint64_t, 3>>& rows, const std::string& extra,
                             int w2 = 2) {
  TXRefStreamWidths w{1, w2, 1};
  std::string data;
  for (const auto& r : rows) AppendXRefStreamEntry(data, w, r[0], r[1], r[2]);
  return std::to_string(n) + " 0 obj\n<< /Type /XRef /W [1 " + std::to_string(w2) + " 1] /Length " +
         std::to_string(data.size()) + " " + extra + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

// Objects 10, 11 and 12 in object stream 5.
std::string ObjectStream5(const std::string& dictExtra = "") {
  const std::string header = "10 0 11 6 12 15 ";
  const std::string packed = DeflateData(header + "(ten) (eleven) [12]");
  return "5 0 obj\n<< /Type /ObjStm /N 3 /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
         std::to_string(packed.size()) + dictExtra + " >>\nstream\n" + packed + "\nendstream\nendobj\n";
}

TEST(FileLoader, CrossReferenceStreamWithObjectStream) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>");
  const int64_t o5 = b.Pos();
  b.Raw(ObjectStream5());
  const int64_t x = b.Pos();
  b.Raw(XRefStreamObject(6,
                         {{0, 0, 255},
                          {1, static_cast<uint64_t>(b.Offset(1)), 0},
                          {1, static_cast<uint64_t>(o5), 0},
                          {1, static_cast<uint64_t>(x), 0},
                          {2, 5, 0},
                          {2, 5, 1},
                          {2, 5, 2}},
                         "/Size 13 /Index [0 2 5 2 10 3] /Root 1 0 R"));
  b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_TRUE(l.file.XRefStreamsUsed());
  EXPECT_TRUE(l.file.ContainsObjectStreams());
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_FALSE(l.file.PromptReassemble());
  EXPECT_EQ(l.TrailerInt("Size"), 13);

  TElPDFRef* eleven = l.file.FindObj(11, 0);
  ASSERT_NE(eleven, nullptr);
  TElPDFIndirect* ind = eleven->Obj();
  ASSERT_NE(ind, nullptr);
  EXPECT_EQ(ind->ObjNumber(), 11);
  EXPECT_EQ(ind->GenNumber(), 0);
  EXPECT_TRUE(ind->Compressed());
  EXPECT_EQ(ind->StreamObjNumber(), 5);
  EXPECT_EQ(ind->StreamObjIndex(), 1);
  EXPECT_EQ(ind->Obj()->Data(), "(eleven)");

  // The stream is parsed once; its other members come from the same arrays.
  auto* objStream = dynamic_cast<TElPDFStream*>(l.Value(5));
  ASSERT_NE(objStream, nullptr);
  ASSERT_EQ(objStream->Objs().size(), 3u);
  EXPECT_EQ(l.ValueData(12), "[12]");
  EXPECT_EQ(objStream->Objs()[2], l.file.FindObj(12, 0)->Obj());
  EXPECT_EQ(objStream->ObjOffsets(), (std::vector<int64_t>{0, 6, 15}));

  l.file.SetSkipObjLoadingFromObjStream(true);
  EXPECT_EQ(l.file.LoadObjByRef(&l.source, 10, 0), nullptr);
}

TEST(FileLoader, CrossReferenceStreamFoundByTheScan) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>");
  const int64_t o5 = b.Pos();
  b.Raw(ObjectStream5());
  b.Obj(20, "(twenty)");  // a higher number before the stream object
  const int64_t x = b.Pos();
  b.Raw(XRefStreamObject(6,
                         {{1, static_cast<uint64_t>(b.Offset(1)), 0},
                          {1, static_cast<uint64_t>(o5), 0},
                          {1, static_cast<uint64_t>(x), 0},
                          {2, 5, 0},
                          {2, 5, 1},
                          {2, 5, 2},
                          {1, static_cast<uint64_t>(b.Offset(20)), 0}},
                         "/Size 21 /Index [1 1 5 2 10 3 20 1] /Root 1 0 R"));
  // A comment between the stream object and the keyword; a wrong offset after it.
  b.Raw("% written by hand\nstartxref\n3\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_TRUE(l.file.XRefStreamsUsed());
  EXPECT_EQ(l.TrailerInt("Size"), 21);
  EXPECT_EQ(l.file.GetXRefEntry(6, 0), nullptr);  // the stream's own entry is dropped
  ASSERT_NE(l.file.GetXRefEntry(20, 0), nullptr);
  EXPECT_EQ(l.ValueData(20), "(twenty)");
  EXPECT_EQ(l.ValueData(10), "(ten)");
  EXPECT_EQ(l.file.GetXRefEntry(11, 0)->EntryType(), etObjStream);
}

TEST(FileLoader, ScanCopesWithStartxrefAfterAnObjectThatIsNoStream) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(two)");
  b.Raw("startxref\n3\n%%EOF\ntrailer\n<< /Size 3 /Root 1 0 R >>\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_TRUE(l.file.XRefRebuilded());
  EXPECT_FALSE(l.file.XRefStreamsUsed());
  EXPECT_EQ(l.ValueData(2), "(two)");
}

TEST(FileLoader, ObjectStreamsThatContainThemselvesFailCleanly) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /A 7 0 R /B 8 0 R >>");
  const int64_t x = b.Pos();
  // 7 is said to lie in object stream 7; 8 in 9 and 9 in 8.
  b.Raw(XRefStreamObject(
      3,
      {{1, static_cast<uint64_t>(b.Offset(1)), 0}, {1, static_cast<uint64_t>(x), 0}, {2, 7, 0}, {2, 9, 0}, {2, 8, 0}},
      "/Size 10 /Index [1 1 3 1 7 3] /Root 1 0 R"));
  b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_EQ(l.file.LoadObjByRef(&l.source, 7, 0), nullptr);
  EXPECT_EQ(l.file.LoadObjByRef(&l.source, 8, 0), nullptr);
  EXPECT_EQ(l.Value(9), nullptr);
}

// A trailer that does not parse is read passing over the damage, and the entries are
// rebuilt from the objects, as other readers do; the repair is noted for the user.
TEST(FileLoader, TrailerThatDoesNotParseIsSalvaged) {
  for (const char* trailer : {"<< /Size 3 /Root 1 0 R junk /Info 2 0 R >>", "<< /Size 3 /Root 1 0 R /Info ) 2 0 R",
                              "<< /Size 3 /Root 1 0 R /Info 2 0 R ]"}) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog >>").Obj(2, "<< /Producer (x) >>").Table({1, 2}, trailer);
    Loaded l(b.Bytes());
    l.file.Load();
    EXPECT_TRUE(l.file.TrailerSalvaged()) << trailer;
    EXPECT_TRUE(l.file.XRefRebuilded()) << trailer;
    EXPECT_TRUE(l.file.LoadedWithRepairs()) << trailer;
    auto* root = dynamic_cast<TElPDFRef*>(l.file.Trailer()->GetItemByName("Root"));
    auto* info = dynamic_cast<TElPDFRef*>(l.file.Trailer()->GetItemByName("Info"));
    ASSERT_TRUE(root && info) << trailer;
    EXPECT_EQ(root->ObjNumber(), 1);
    EXPECT_EQ(info->ObjNumber(), 2);
    ASSERT_EQ(l.file.RepairNotes().size(), 1u) << trailer;
    EXPECT_EQ(l.file.RepairNotes()[0], "the trailer at offset " + std::to_string(b.Bytes().find("<< /Size 3")) +
                                           " is damaged; read passing over what cannot be read, and the "
                                           "cross-references rebuilt");
  }
}

// No trailer survives: the last catalog and the last document information of the file
// serve in one made for them, and the note says so. An encrypted file gets none: its
// /ID is lost with its trailer.
TEST(FileLoader, NoTrailerAtAllTakesTheLastCatalog) {
  PdfBuilder b;
  b.Obj(9, "<< /Type /Catalog /Pages 10 0 R >>").Obj(11, "<< /Producer (older) >>");
  b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(8, "<< /Title (newer) /Producer (newer) >>");
  b.Obj(12, "<< /Title (an outline item) /Parent 3 0 R >>");  // no document information
  b.Raw("startxref\n" + std::to_string(b.Offset(8)) + "\n%%EOF\n");
  {
    Loaded l(b.Bytes());
    l.file.Load();
    auto* root = dynamic_cast<TElPDFRef*>(l.file.Trailer()->GetItemByName("Root"));
    auto* info = dynamic_cast<TElPDFRef*>(l.file.Trailer()->GetItemByName("Info"));
    ASSERT_TRUE(root && info);
    EXPECT_EQ(root->ObjNumber(), 1);
    EXPECT_EQ(info->ObjNumber(), 8);
    EXPECT_EQ(l.TrailerInt("Size"), 13);
    EXPECT_EQ(l.file.RepairNotes(),
              std::vector<std::string>{"no trailer survives; the last catalog of the file, object 1 0, serves, with "
                                       "the last document information, object 8 0"});
  }
  b.Obj(13, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
  b.Raw("startxref\n" + std::to_string(b.Offset(8)) + "\n%%EOF\n");
  Loaded encrypted(b.Bytes());
  try {
    encrypted.file.Load();
    FAIL() << "an encrypted file without its trailer loaded";
  } catch (const EElPDFParseError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_BAD_TRAILER);
  }
}

// Stream dictionaries other readers read: a bare word as a value (read as a string), a
// stray word before "stream", a /Length that is no integer (the end is searched for).
TEST(FileLoader, DamagedStreamDictionariesAreRead) {
  struct Row {
    const char* object;
    const char* note;
  } rows[] = {
      {"<< /Length 5 /Producer hand >>\nstream\nhello\nendstream", "the word \"hand\" at offset"},
      {"<< /Length 5 >> x y\nstream\nhello\nendstream", "follows stray words after its dictionary"},
      {"<< /Length 5.5 >>\nstream\nhello\nendstream", "has a /Length that is no integer"},
      {"<< /Length (5) >>\nstream\nhello\nendstream", "has a /Length that is no integer"},
  };
  for (const Row& r : rows) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog >>").Obj(2, r.object).Table({1, 2}, "<< /Size 3 /Root 1 0 R >>");
    Loaded l(b.Bytes());
    l.file.Load();
    auto* stream = dynamic_cast<TElPDFStream*>(l.Value(2));
    ASSERT_NE(stream, nullptr) << r.object;
    EXPECT_EQ(stream->Stream(), "hello") << r.object;
    EXPECT_TRUE(l.file.LoadedWithRepairs()) << r.object;
    ASSERT_EQ(l.file.RepairNotes().size(), 1u) << r.object;
    EXPECT_NE(l.file.RepairNotes()[0].find(r.note), std::string::npos) << l.file.RepairNotes()[0];
    if (auto* word = stream->Dict()->GetItemByName("Producer")) {
      EXPECT_EQ(word->Data(), "(hand)");
    }
  }
}

// A cross-reference stream that puts objects into an object that is no object stream:
// they are looked for in the file, where their own "n g obj" stands.
TEST(FileLoader, EntryIntoAnObjectThatIsNoObjectStream) {
  for (const char* container : {"<< /Type /Page >>", "<< /Length 3 >>\nstream\nabc\nendstream",
                                "<< /Type /XObject /Length 3 >>\nstream\nabc\nendstream"}) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog /Pages 2 0 R >>").Obj(2, container);
    const int64_t x = b.Pos();
    b.Raw(XRefStreamObject(3, {{2, 2, 0}, {1, static_cast<uint64_t>(b.Offset(2)), 0}, {1, static_cast<uint64_t>(x), 0}},
                           "/Size 4 /Index [1 3] /Root 1 0 R"));
    b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
    Loaded l(b.Bytes());
    l.file.Load();
    EXPECT_EQ(l.ValueData(1), "<< /Type /Catalog /Pages 2 0 R >>") << container;
    EXPECT_TRUE(l.file.LoadedWithRepairs()) << container;
    EXPECT_EQ(l.file.RepairNotes(),
              std::vector<std::string>{"object 2 0 is named as an object stream but is none; the objects said to lie "
                                       "in it were read from their own objects in the file"})
        << container;
  }
}

TEST(FileLoader, ObjectStreamHeaderChecks) {
  struct Case {
    std::string members;
    std::string dict;
  } cases[] = {
      {"10 0 (x)", "/N 5 /First 5"},     // more objects than the data can hold
      {"10 0 (x)", "/N 1 /First 50"},    // /First beyond the data
      {"10 40 (x)", "/N 1 /First 5"},    // member offset beyond the data
      {"10 -1 (x)", "/N 1 /First 5"},    // negative offset
      {"10 x (x)", "/N 1 /First 5"},     // header that is no number pair
      {"10 0 endobj", "/N 1 /First 5"},  // member that is an end marker
      {"10 0 (x)", "/N 1 /First 5 /Type /XRef"},
      // Structural numbers that are reals are refused, not rounded.
      {"10 0 (x)", "/N 1.0 /First 5"},
      {"10 0 (x)", "/N 1 /First 5.0"},
      {"10 0.0 (x)", "/N 1 /First 7"},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.Obj(1, "<< /Type /Catalog >>");
    std::string dict = c.dict.find("/Type") == std::string::npos ? "/Type /ObjStm " + c.dict : c.dict;
    b.Obj(5,
          "<< " + dict + " /Length " + std::to_string(c.members.size()) + " >>\nstream\n" + c.members + "\nendstream");
    const int64_t x = b.Pos();
    b.Raw(XRefStreamObject(6,
                           {{1, static_cast<uint64_t>(b.Offset(1)), 0},
                            {1, static_cast<uint64_t>(b.Offset(5)), 0},
                            {1, static_cast<uint64_t>(x), 0},
                            {2, 5, 0}},
                           "/Size 11 /Index [1 1 5 2 10 1] /Root 1 0 R"));
    b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
    Loaded l(b.Bytes());
    l.file.Load();
    try {
      l.file.LoadObjByRef(&l.source, 10, 0);
      ADD_FAILURE() << c.members << " " << c.dict;
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_OBJECT_STREAM) << c.members << " " << c.dict << e.what();
    }
  }
}

// Object streams decode within one budget per file; a stream that does not fit is not
// inflated past what is left, and keeps no memory. A stream whose members were all read
// holds nothing: the first one's buffer goes to the second, then each takes a 64 MiB
// buffer, and the sixth finds the 256 MiB budget spent.
TEST(FileLoader, ObjectStreamBudgetFreesWhatItRefuses) {
  constexpr int kStreams = 6;
  constexpr size_t kDecoded = size_t{48} << 20;
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>");
  // Every stream holds object 100: asking for 101 to 105 decodes their streams all the same.
  std::string data = "100 0 (x)";
  data.resize(kDecoded, ' ');
  const std::string packed = DeflateData(data);
  for (int i = 0; i < kStreams; ++i)
    b.Obj(5 + i, "<< /Type /ObjStm /N 1 /First 6 /Filter /FlateDecode /Length " + std::to_string(packed.size()) +
                     " >>\nstream\n" + packed + "\nendstream");
  const int64_t x = b.Pos();
  std::vector<std::array<uint64_t, 3>> rows = {{1, static_cast<uint64_t>(b.Offset(1)), 0}};
  for (int i = 0; i < kStreams; ++i) rows.push_back({1, static_cast<uint64_t>(b.Offset(5 + i)), 0});
  rows.push_back({1, static_cast<uint64_t>(x), 0});
  for (int i = 0; i < kStreams; ++i) rows.push_back({2, static_cast<uint64_t>(5 + i), 0});
  b.Raw(XRefStreamObject(11, rows, "/Size 106 /Index [1 1 5 7 100 6] /Root 1 0 R", 4));
  b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_EQ(l.ValueData(100), "(x)");
  for (int i = 1; i < kStreams - 1; ++i) EXPECT_EQ(l.Value(100 + i), nullptr) << i;
  EXPECT_THROW(l.Value(100 + kStreams - 1), EElPDFError);
  auto* refused = dynamic_cast<TElPDFStream*>(l.Value(5 + kStreams - 1));
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->DecompressedCache().capacity(), std::string().capacity());
}

TEST(FileLoader, ObjectStreamMembersAreParsedWhenAskedFor) {
  // Many members, one of them damaged: asking for another parses only that one.
  constexpr int members = 20000;
  std::string header, body;
  for (int i = 0; i < members; ++i) {
    header += std::to_string(100 + i) + " " + std::to_string(body.size()) + " ";
    body += i == 7 ? ") " : "(m" + std::to_string(i) + ") ";
  }
  const std::string packed = DeflateData(header + body);
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>");
  b.Obj(5, "<< /Type /ObjStm /N " + std::to_string(members) + " /First " + std::to_string(header.size()) +
               " /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n" + packed +
               "\nendstream");
  const int64_t x = b.Pos();
  b.Raw(XRefStreamObject(6,
                         {{1, static_cast<uint64_t>(b.Offset(1)), 0},
                          {1, static_cast<uint64_t>(b.Offset(5)), 0},
                          {1, static_cast<uint64_t>(x), 0},
                          {2, 5, 3},
                          {2, 5, 7}},
                         "/Size 108 /Index [1 1 5 2 103 1 107 1] /Root 1 0 R"));
  b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_EQ(l.ValueData(103), "(m3)");
  auto* objStream = dynamic_cast<TElPDFStream*>(l.Value(5));
  ASSERT_NE(objStream, nullptr);
  ASSERT_EQ(objStream->Objs().size(), static_cast<size_t>(members));
  EXPECT_EQ(std::count(objStream->Objs().begin(), objStream->Objs().end(), nullptr), members - 1);
  EXPECT_THROW(l.file.LoadObjByRef(&l.source, 107, 0), EElPDFError);
  EXPECT_EQ(l.ValueData(103), "(m3)");
}

// Members padded with a megabyte of blanks at every place a parser keeps whitespace, and
// with a megabyte-long comment (all of it deflates to a few kilobytes): the runs are read
// collapsed, short runs byte for byte, and the values as written. A full rewrite writes
// the members, not the padding, nor the object stream they came from.
TEST(FileLoader, PaddedObjectStreamMembersAreRewrittenCollapsed) {
  const std::string pad(size_t{1} << 20, ' ');
  const std::string comment = "%" + std::string(size_t{1} << 20, '-') + "\n";
  const std::string padded = pad + "<<" + pad + "/A" + pad + "1 /B [1" + pad + "2 (x)\r\n" + pad + "]" + comment + pad +
                             "/C /N" + pad + ">>" + pad;
  const std::string plain = "[1  2\t3]\n";
  const std::string header = "10 0 11 " + std::to_string(padded.size()) + " ";
  const std::string packed = DeflateData(header + padded + plain);
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog /Padded [10 0 R 11 0 R] >>");
  b.Obj(5, "<< /Type /ObjStm /N 2 /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
               std::to_string(packed.size()) + " >>\nstream\n" + packed + "\nendstream");
  const int64_t x = b.Pos();
  b.Raw(XRefStreamObject(6,
                         {{1, static_cast<uint64_t>(b.Offset(1)), 0},
                          {1, static_cast<uint64_t>(b.Offset(5)), 0},
                          {1, static_cast<uint64_t>(x), 0},
                          {2, 5, 0},
                          {2, 5, 1}},
                         "/Size 12 /Index [1 1 5 2 10 2] /Root 1 0 R", 4));
  b.Raw("startxref\n" + std::to_string(x) + "\n%%EOF\n");
  Loaded l(b.Bytes());
  l.file.Load();
  auto* objStream = dynamic_cast<TElPDFStream*>(l.Value(5));
  ASSERT_NE(objStream, nullptr);

  auto* dict = dynamic_cast<TElPDFDictionary*>(l.Value(10));
  ASSERT_NE(dict, nullptr);
  EXPECT_LT(dict->Data().size(), 64u) << dict->Data().substr(0, 300);
  EXPECT_EQ(dict->Data().find("  "), std::string::npos) << dict->Data();
  EXPECT_NE(dict->Data().find("(x)\r\n]"), std::string::npos) << "a run with a line break keeps its first one";
  EXPECT_EQ(GetIntObjectFromDictionary(dict, "A", -1, false), 1);
  auto* array = dynamic_cast<TElPDFArray*>(dict->GetItemByName("B"));
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(array->Count(), 3);
  EXPECT_EQ(array->Items(1)->Data(), "2");
  EXPECT_EQ(array->Items(2)->Data(), "(x)");
  EXPECT_EQ(dict->GetItemByName("C")->Data(), "/N");
  // Decoded data are kept while a member is still to be read, and no longer.
  EXPECT_FALSE(objStream->DecompressedCache().empty());
  EXPECT_EQ(l.ValueData(11), "[1  2\t3]");
  EXPECT_TRUE(objStream->DecompressedCache().empty());

  l.file.PrepareFullRewrite();
  l.file.Save();
  const std::string out = l.source.Bytes();
  EXPECT_LT(out.size(), 1024u);
  EXPECT_EQ(out.find("/ObjStm"), std::string::npos) << out;
  Loaded again(out);
  again.file.Load();
  EXPECT_EQ(again.ValueData(10), dict->Data());
  EXPECT_EQ(again.ValueData(11), "[1  2\t3]");
}

TEST(FileLoader, HybridFileReadsTheStreamAfterItsTable) {
  PdfBuilder b;
  b.Obj(1, "<< /Type /Catalog >>").Obj(2, "(table)");
  const int64_t o5 = b.Pos();
  b.Raw(ObjectStream5());
  const int64_t xs = b.Pos();
  // The stream says 2 lies in the object stream too; the table's word wins.
  b.Raw(XRefStreamObject(7, {{2, 5, 0}, {1, static_cast<uint64_t>(o5), 0}, {2, 5, 0}, {2, 5, 1}, {2, 5, 2}},
                         "/Size 13 /Index [2 1 5 1 10 3]"));
  b.Table({1, 2}, "<< /Size 13 /Root 1 0 R /XRefStm " + std::to_string(xs) + " >>");
  Loaded l(b.Bytes());
  l.file.Load();
  EXPECT_FALSE(l.file.XRefRebuilded());
  EXPECT_FALSE(l.file.XRefStreamsUsed());
  EXPECT_TRUE(l.file.ContainsObjectStreams());
  EXPECT_EQ(l.ValueData(2), "(table)");
  EXPECT_EQ(l.ValueData(11), "(eleven)");
  EXPECT_EQ(l.file.XRefStreamObj(), nullptr);  // the stream object has no entry of its own here
}

// ---- fixtures of real producers -----------------------------------------------------------

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FileLoader, ProducerFixturesLoadAndResolve) {
  const std::filesystem::path dir = std::filesystem::path(TESSOLDE_SOURCE_DIR) / "tests/data/fixtures";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no fixtures";
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".pdf" || name.starts_with("damaged_")) continue;
    Loaded l(ReadFile(entry.path()));
    l.file.Load();
    EXPECT_GT(l.file.Root()->Count(), 0) << name;
    for (int64_t i = 0; i < l.file.Root()->Count(); ++i) {
      auto* ref = dynamic_cast<TElPDFRef*>(l.file.Root()->Items(i));
      ASSERT_NE(ref, nullptr);
      // Compressed objects of an encrypted file need decryption first: they fail clearly.
      const TElPDFXrefEntry* e = l.file.GetXRefEntry(ref->ObjNumber(), ref->GenNumber());
      if (l.file.IsEncrypted() && e && e->EntryType() == etObjStream) {
        EXPECT_THROW(ref->Obj(), EElPDFError) << name << " object " << ref->ObjNumber();
        continue;
      }
      EXPECT_NE(ref->Obj(), nullptr) << name << " object " << ref->ObjNumber();
    }
    ++loaded;
  }
  EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace tessolde
