// Saving a file: incremental updates and full rewrites, the cross-reference forms, the
// recorded positions every written object carries, and qpdf's verdict on the results.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- a peer's verdict

struct Verdict {
  int code = -1;
  std::string out;
};

Verdict Qpdf(const std::string& option, const std::string& pdf) {
  const testing::TempFile file(".pdf", pdf);
  const testing::RunResult r = testing::RunProgram({"qpdf", option, file.Path()});
  return {r.exitCode, r.out + r.err};
}

void ExpectQpdfClean(const std::string& pdf, const std::string& what) {
  const Verdict v = Qpdf("--check", pdf);
  EXPECT_EQ(v.code, 0) << what << ": qpdf --check\n" << v.out;
}

int QpdfPages(const std::string& pdf) {
  return std::atoi(Qpdf("--show-npages", pdf).out.c_str());
}

// ---------------------------------------------------------------- files under test

// A file whose internal state a test sets directly, and which finds its objects at
// recorded offsets the way the loader does (number, number, indirect object).
class TTestFile : public TElPDFFile {
 public:
  using TElPDFFile::TElPDFFile;
  std::map<int32_t, int64_t> offsets;

  void SetLastXrefPos(int64_t pos) { fLastXrefPos = pos; }
  void SetXRefStreamsUsed(bool used) { FXRefStreamsUsed = used; }
  void SetXRefStreamObj(TElPDFObject* obj) { FXRefStreamObj = obj; }
  void SetRawVersion(int32_t version) { fVersion = version; }

  TElPDFIndirect* LoadObjByRef(TStream* stream, int32_t objN, int32_t genN) override {
    const auto it = offsets.find(objN);
    if (it == offsets.end()) return nullptr;
    const int64_t saved = stream->Position();
    stream->SetPosition(it->second);
    Read1Obj(stream);
    Read1Obj(stream);
    auto* ind = dynamic_cast<TElPDFIndirect*>(Read1Obj(stream));
    stream->SetPosition(saved);
    if (ind) {
      ind->SetObjNumber(objN);
      ind->SetGenNumber(genN);
    }
    return ind;
  }

  TElPDFObject* Parse(const std::string& text) {
    TMemoryStream s(text);
    return Read1Obj(&s);
  }

  // An object created in memory and marked for the next save.
  TElPDFIndirect* AddObject(int32_t number, TElPDFObject* value, int32_t generation = 0) {
    auto* ind = New<TElPDFIndirect>();
    ind->SetObjNumber(number);
    ind->SetGenNumber(generation);
    Add(ind);
    ind->SetObj(value);
    return ind;
  }
  TElPDFIndirect* AddObject(int32_t number, const std::string& text) { return AddObject(number, Parse(text)); }

  // A reference in the root list to an object the file loads on demand.
  void AddOnDisk(int32_t number, int64_t offset) {
    offsets[number] = offset;
    auto* ref = New<TElPDFRef>();
    ref->SetNumbers(number, 0);
    Root()->Add(ref);
  }
};

const char* const kSampleObjects[] = {
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    // A dictionary inside an array inside a dictionary inside an indirect object.
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R\n"
    "   /Annots [<< /Type /Annot /Subtype /Square /Rect [10 10 50 50] /C [1 0 0] >>] >>",
    nullptr,  // the content stream
    "<< /Producer (sample) /Title (Nested \\(sample\\)) >>",
};
const std::string kContent = "0 0 m 100 100 l S\n";
const std::string kSampleTrailer = "<< /Size 6 /Root 1 0 R /Info 5 0 R >>";

void BuildSample(TTestFile& file) {
  for (int n = 1; n <= 5; ++n) {
    if (kSampleObjects[n - 1]) {
      file.AddObject(n, kSampleObjects[n - 1]);
    } else {
      TElPDFStream* s = CreateStream(&file);
      s->SetStream(kContent);
      file.AddObject(n, s);
    }
  }
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse(kSampleTrailer)));
}

// A whole file made by a full rewrite of the sample, with where its objects and its
// cross-reference section stand.
struct SampleFile {
  std::string bytes;
  std::map<int32_t, int64_t> offsets;
  int64_t xrefPos = 0;
};

SampleFile WriteSample() {
  TMemoryStream stream;
  TTestFile file(&stream);
  BuildSample(file);
  file.SetAssembleType(atReassemble);
  file.Save();
  SampleFile out;
  out.bytes = stream.Bytes();
  for (int n = 1; n <= 5; ++n) out.offsets[n] = file.FindObj(n, 0)->Obj()->Offset();
  out.xrefPos = std::stoll(out.bytes.substr(out.bytes.rfind("startxref\r\n") + 11));
  return out;
}

// Opens bytes the way a loaded file stands: objects on disk, nothing touched yet.
std::unique_ptr<TTestFile> OpenSample(TMemoryStream& stream, const SampleFile& sample) {
  auto file = std::make_unique<TTestFile>(&stream);
  for (const auto& [n, ofs] : sample.offsets) file->AddOnDisk(n, ofs);
  file->SetTrailer(dynamic_cast<TElPDFDictionary*>(file->Parse(kSampleTrailer)));
  file->SetLastXrefPos(sample.xrefPos);
  return file;
}

// ---------------------------------------------------------------- recorded positions

// Every object reached from obj must lie in out at its absolute position: the bytes
// there, over its Size, are its Data. A stream's own position is its dictionary's, so
// the stream is checked through its dictionary and the keyword after it.
void CollectMisplaced(const std::string& out, TElPDFObject* obj, std::vector<std::string>& bad, int& count) {
  if (!obj) return;
  auto* stream = dynamic_cast<TElPDFStream*>(obj);
  if (stream) {
    CollectMisplaced(out, stream->Dict(), bad, count);
    const int64_t keyword = stream->Dict()->AbsoluteOffset() + stream->Dict()->Size() +
                            static_cast<int64_t>(stream->Dict()->After().size());
    if (out.compare(static_cast<size_t>(keyword), 6, "stream") != 0) bad.push_back("stream keyword");
    return;
  }
  if (auto* ind = dynamic_cast<TElPDFIndirect*>(obj)) CollectMisplaced(out, ind->Obj(), bad, count);
  if (auto* arr = dynamic_cast<TElPDFArray*>(obj))
    for (int64_t i = 0; i < arr->Count(); ++i) CollectMisplaced(out, arr->Items(i), bad, count);
  ++count;
  const int64_t pos = obj->AbsoluteOffset();
  const std::string& data = obj->Data();
  if (pos < 0 || obj->Size() != static_cast<int64_t>(data.size()) ||
      out.compare(static_cast<size_t>(pos), data.size(), data) != 0)
    bad.push_back(std::string(obj->ClassName()) + " " + data.substr(0, 40) + " at " + std::to_string(pos));
}

void ExpectEveryObjectInPlace(const std::string& out, const std::vector<TElPDFIndirect*>& objects) {
  std::vector<std::string> bad;
  int count = 0;
  for (TElPDFIndirect* ind : objects) CollectMisplaced(out, ind, bad, count);
  EXPECT_GT(count, 2 * static_cast<int>(objects.size()));  // the values and their children too
  for (const std::string& b : bad) ADD_FAILURE() << "not at its recorded position: " << b;
}

std::string Trailer(const std::string& pdf) {
  const size_t start = pdf.rfind("trailer\r\n");
  return start == std::string::npos ? "" : pdf.substr(start, pdf.rfind("startxref") - start);
}

// The table of the last section: from "xref" to "trailer".
std::string LastTable(const std::string& pdf) {
  size_t start = pdf.rfind("xref\r\n");
  while (start != std::string::npos && start >= 5 && pdf.compare(start - 5, 5, "start") == 0)
    start = pdf.rfind("xref\r\n", start - 1);
  return pdf.substr(start + 6, pdf.rfind("trailer\r\n") - start - 6);
}

std::string Eol(std::string s) {
  std::string out;
  for (char c : s) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

// ---------------------------------------------------------------- full rewrite

TEST(FileWriter, FullRewritePlacesEveryObjectAndPassesQpdf) {
  TMemoryStream stream;
  TTestFile file(&stream);
  BuildSample(file);
  file.SetAssembleType(atReassemble);
  file.Save();
  const std::string& out = stream.Bytes();

  std::vector<TElPDFIndirect*> objects;
  for (int n = 1; n <= 5; ++n) objects.push_back(file.FindObj(n, 0)->Obj());
  ExpectEveryObjectInPlace(out, objects);
  EXPECT_EQ(out.substr(0, 15), "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
  EXPECT_EQ(Eol(LastTable(out).substr(0, 25)), Eol("0 6\r\n0000000000 65535 f\r\n"));
  ExpectQpdfClean(out, "full rewrite");
  EXPECT_EQ(QpdfPages(out), 1);
}

TEST(FileWriter, FullRewriteHeaderFollowsTheVersion) {
  struct Row {
    int32_t version;
    bool xrefStreams;
    const char* header;
  };
  const Row rows[] = {{170, false, "%PDF-1.7\n"},
                      {200, false, "%PDF-2.0\n"},
                      {140, true, "%PDF-1.4\n"},
                      {0, true, "%PDF-1.5\n"},
                      {0, false, "%PDF-1.4\n"}};
  for (const Row& r : rows) {
    TMemoryStream stream;
    TTestFile file(&stream);
    BuildSample(file);
    file.SetRawVersion(r.version);
    file.SetXRefStreamsUsed(r.xrefStreams);
    file.SetAssembleType(atReassemble);
    file.Save();
    EXPECT_EQ(stream.Bytes().substr(0, 9), r.header) << r.version;
  }
}

// Objects 1, 2 and 4 (3 freed): one section from 0 whose gap is a free line.
TEST(FileWriter, FullRewriteTableFillsGapsAndSkipsFreedObjects) {
  TMemoryStream stream;
  TTestFile file(&stream);
  file.AddObject(1, "<< /Type /Catalog /Pages 2 0 R >>");
  file.AddObject(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  file.AddObject(3, "(freed)")->XrefFree();
  file.AddObject(4, "(kept)");
  file.AddObject(3, file.Parse("(other generation)"), 1);
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 5 /Root 1 0 R >>")));
  file.SetAssembleType(atReassemble);
  file.Save();
  const std::string& out = stream.Bytes();
  EXPECT_EQ(out.find("(freed)"), std::string::npos);
  ASSERT_NE(out.find("3 1 obj"), std::string::npos);  // a freed number of another generation
  const std::string table = LastTable(out);
  const auto line = [&](int n) { return table.substr(5 + 20 * static_cast<size_t>(n), 20); };
  EXPECT_EQ(table.substr(0, 5), "0 5\r\n");
  EXPECT_EQ(line(0), "0000000000 65535 f\r\n");
  EXPECT_EQ(line(3).substr(10), " 00001 n\r\n");
  EXPECT_EQ(std::stoll(line(4).substr(0, 10)), file.FindObj(4, 0)->Obj()->Offset());
  EXPECT_EQ(table.size(), 5u + 5 * 20);
}

// A crafted number in the billions does not fill the table with free lines, and object 0
// (the head of the free list) never gets a line of its own.
TEST(FileWriter, FullRewriteTableStaysSmallForCraftedNumbers) {
  TMemoryStream stream;
  TTestFile file(&stream);
  file.AddObject(1, "<< /Type /Catalog /Pages 3 0 R >>");
  file.AddObject(3, "<< /Type /Pages /Kids [] /Count 0 >>");
  file.AddObject(0, file.Parse("(zero)"), 1);
  file.AddObject(2000000000, "(far)");
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 2000000001 /Root 1 0 R >>")));
  file.SetAssembleType(atReassemble);
  file.Save();
  std::string table = LastTable(stream.Bytes());
  for (size_t pos = 0; (pos = table.find(" 00000 n\r\n", pos)) != std::string::npos; pos += 10)
    table.replace(pos - 10, 10, "XXXXXXXXXX");
  EXPECT_EQ(Eol(table), Eol("0 4\r\n0000000000 65535 f\r\nXXXXXXXXXX 00000 n\r\n0000000000 65535 f\r\n"
                            "XXXXXXXXXX 00000 n\r\n2000000000 1\r\nXXXXXXXXXX 00000 n\r\n"));
}

// The trailer of a file read through cross-reference streams is that stream's
// dictionary: a classic trailer written for it drops the stream's keys, and a rewrite
// never names a stream of the old file in /XRefStm.
TEST(FileWriter, FullRewriteTrailerCarriesNoStreamKeys) {
  TMemoryStream stream;
  TTestFile file(&stream);
  BuildSample(file);
  auto* trailer = dynamic_cast<TElPDFDictionary*>(
      file.Parse("<< /Type /XRef /Size 6 /W [1 2 1] /Index [0 6] /Root 1 0 R /Filter /FlateDecode\n"
                 "   /DecodeParms << /Columns 4 /Predictor 12 >> /Length 40 /Info 5 0 R /XRefStm 1234 >>"));
  file.SetTrailer(trailer);
  file.SetXRefStreamObj(file.FindObj(5, 0)->Obj());
  file.SetAssembleType(atReassemble);
  file.Save();
  const std::string written = Trailer(stream.Bytes());
  for (const char* key : {"/Type", "/W", "/Index", "/Filter", "/DecodeParms", "/Length", "/XRefStm"})
    EXPECT_EQ(written.find(key), std::string::npos) << key << " in " << written;
  for (const char* key : {"/Size 6", "/Root 1 0 R", "/Info 5 0 R"})
    EXPECT_NE(written.find(key), std::string::npos) << key << " missing from " << written;
  // The dictionary itself keeps what belongs to the stream it came from.
  EXPECT_NE(trailer->GetItemByName("W"), nullptr);
  ExpectQpdfClean(stream.Bytes(), "rewrite of a stream trailer");
}

TEST(FileWriter, FullRewriteRejectsAnItemThatIsNoReference) {
  struct Row {
    const char* what;
    bool null;
  };
  for (const Row r : {Row{"name", false}, Row{"nil", true}}) {
    TMemoryStream stream(std::string("original bytes"));
    TTestFile file(&stream);
    BuildSample(file);
    // Past the root list's own type check, as a broken caller could.
    TElPDFObject* item = r.null ? nullptr : file.Parse("/Intruder");
    file.Root()->TElPDFArray::Add(item);
    file.SetAssembleType(atReassemble);
    try {
      file.Save();
      ADD_FAILURE() << r.what << ": saved";
    } catch (const EElPDFTypeError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_ROOT_OBJECT_LIST_ITEM_TYPE) << r.what;
      EXPECT_EQ(std::string(e.what()),
                FormatMessage(pdfmsg::InvalidRootObjectListItemType, r.null ? "nil" : "TElPDFName"));
    }
    EXPECT_EQ(stream.Bytes(), "original bytes") << r.what;
  }
}

TEST(FileWriter, CancelledProgressStopsBothModes) {
  for (const auto mode : {atAppendChanges, atReassemble}) {
    for (const int cancelAt : {0, 40}) {
      TMemoryStream stream(std::string("%PDF-1.4\n%%EOF\n"));
      TTestFile file(&stream);
      BuildSample(file);
      file.SetAssembleType(mode);
      file.OnProgress = [&](TElPDFFile*, int percent, bool& cancel) { cancel = percent >= cancelAt; };
      try {
        file.Save();
        ADD_FAILURE() << "saved";
      } catch (const EElPDFError& e) {
        EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INTERRUPTED_BY_USER);
        EXPECT_STREQ(e.what(), pdfmsg::InterruptedByUser);
      }
      // A rewrite replaces the stream only at its very end.
      if (mode == atReassemble || cancelAt == 0) {
        EXPECT_EQ(stream.Bytes(), "%PDF-1.4\n%%EOF\n");
      }
    }
  }
}

// A handler that hands over its own stream and leaves the flag alone keeps the stream,
// even after an earlier save in which the file owned its temporary stream.
TEST(FileWriter, TemporaryStreamOfAHandlerStaysTheHandlers) {
  // A stream that says when it is destroyed.
  struct TWatchedStream : TMemoryStream {
    explicit TWatchedStream(bool& destroyed) : FDestroyed(destroyed) {}
    ~TWatchedStream() override { FDestroyed = true; }
    bool& FDestroyed;
  };
  TMemoryStream stream;
  TTestFile file(&stream);
  BuildSample(file);
  file.SetAssembleType(atReassemble);
  bool firstDestroyed = false;
  file.OnCreateTemporaryStream = [&](TElPDFFile*, TStream*& s, bool& freeOnFinish) {
    s = new TWatchedStream(firstDestroyed);
    freeOnFinish = true;
  };
  file.Save();
  EXPECT_TRUE(firstDestroyed);  // the file owned it and freed it

  bool ownDestroyed = false;
  auto own = std::make_unique<TWatchedStream>(ownDestroyed);
  file.OnCreateTemporaryStream = [&](TElPDFFile* sender, TStream*& s, bool&) {
    EXPECT_EQ(sender, &file);
    s = own.get();
  };
  file.Save();
  EXPECT_FALSE(ownDestroyed);
  EXPECT_EQ(own->Bytes(), stream.Bytes());  // still alive, and it held the new file
}

// After a rewrite, a lazily read stream reads its data from the new file.
TEST(FileWriter, FullRewriteKeepsLazyStreamsReadable) {
  const SampleFile sample = WriteSample();
  TMemoryStream stream(sample.bytes);
  auto file = OpenSample(stream, sample);
  auto* content = dynamic_cast<TElPDFStream*>(file->FindObj(4, 0)->Obj()->Obj());
  ASSERT_NE(content, nullptr);
  ASSERT_FALSE(content->StreamLoaded());
  // Shift every object by growing the header comment.
  file->SetRawVersion(200);
  file->SetNewLine(u"\r\n");
  file->SetAssembleType(atReassemble);
  file->Save();
  EXPECT_NE(content->StreamOffset(), static_cast<int64_t>(sample.bytes.find(kContent)));
  EXPECT_EQ(content->Stream(), kContent);
  EXPECT_EQ(stream.Bytes().substr(static_cast<size_t>(content->StreamOffset()), kContent.size()), kContent);
  ExpectQpdfClean(stream.Bytes(), "rewrite with CR LF");
}

// ---------------------------------------------------------------- incremental update

TEST(FileWriter, IncrementalUpdateKeepsTheInputAndPassesQpdf) {
  const SampleFile sample = WriteSample();
  TMemoryStream stream(sample.bytes);
  auto file = OpenSample(stream, sample);
  // A changed nested value, and the content stream written again from the source.
  TElPDFIndirect* page = file->FindObj(3, 0)->Obj();
  auto* annots = dynamic_cast<TElPDFArray*>(dynamic_cast<TElPDFDictionary*>(page->Obj())->GetItemByName("Annots"));
  auto* annot = dynamic_cast<TElPDFDictionary*>(annots->Items(0));
  annot->AddString("Contents", std::string_view("changed"), seBinary, false);
  page->XrefAdd();
  TElPDFIndirect* content = file->FindObj(4, 0)->Obj();
  content->XrefAdd();
  TElPDFIndirect* info = file->FindObj(5, 0)->Obj();
  dynamic_cast<TElPDFDictionary*>(info->Obj())->AddString("Producer", std::string_view("updated"), seBinary, true);
  info->XrefAdd();
  file->Save();

  const std::string& out = stream.Bytes();
  ASSERT_GT(out.size(), sample.bytes.size());
  EXPECT_EQ(out.compare(0, sample.bytes.size(), sample.bytes), 0) << "the input bytes changed";
  ExpectEveryObjectInPlace(out, {page, content, info});
  EXPECT_NE(Trailer(out).find("/Prev " + std::to_string(sample.xrefPos)), std::string::npos) << Trailer(out);
  EXPECT_EQ(stream.Position(), stream.Size());
  ExpectQpdfClean(out, "incremental update");
  EXPECT_EQ(QpdfPages(out), 1);
  EXPECT_NE(Qpdf("--show-object=4", out).code, 2);
  EXPECT_NE(out.find("/Producer (updated)"), std::string::npos);
}

// Touched objects 12, 13 and 5 and a freed 14: subsections by runs; object 1 brings the
// free head of object 0; nothing touched gives an empty subsection list.
TEST(FileWriter, IncrementalTableSubsections) {
  struct Row {
    std::vector<int32_t> written;
    std::vector<int32_t> freed;
    std::string table;  // with XX standing for each written object's ten-digit offset
  };
  const std::string n = "XXXXXXXXXX 00000 n\r\n";
  const Row rows[] = {
      {{12, 13, 5}, {14}, "5 1\r\n" + n + "12 3\r\n" + n + n + "0000000000 00000 f\r\n"},
      {{1}, {}, "0 2\r\n0000000000 65535 f\r\n" + n},
      {{}, {}, "0 0\r\n"},
  };
  for (const Row& r : rows) {
    TMemoryStream stream(std::string("%PDF-1.4\n%%EOF\n"));
    TTestFile file(&stream);
    file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 20 /Root 1 0 R >>")));
    file.SetLastXrefPos(9);
    for (int32_t obj : r.written) file.AddObject(obj, "null");
    for (int32_t obj : r.freed) file.AddObject(obj, "null")->XrefFree();
    file.Save();
    std::string table = LastTable(stream.Bytes());
    for (size_t pos = 0; (pos = table.find(" 00000 n\r\n", pos)) != std::string::npos; pos += 10)
      table.replace(pos - 10, 10, "XXXXXXXXXX");
    EXPECT_EQ(Eol(table), Eol(r.table));
  }
}

// The bytes between the old end and the first new object.
TEST(FileWriter, IncrementalUpdateStartsOnANewLine) {
  struct Row {
    std::string end;
    std::string newLine;
    std::string expected;
  };
  const Row rows[] = {
      {"%%EOF", "\n", "\r\n"}, {"%%EOF\n", "\n", "\n"}, {"%%EOF\r", "\r\n", "\r\n"}, {"%%EOF", "\r\n", "\r\r\n"}};
  for (const Row& r : rows) {
    const std::string base = "%PDF-1.4\n" + r.end;
    TMemoryStream stream(base);
    TTestFile file(&stream);
    file.SetNewLine(Utf8ToUtf16(r.newLine));
    file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 2 /Root 1 0 R >>")));
    file.AddObject(1, "<< >>");
    file.Save();
    EXPECT_EQ(Eol(stream.Bytes().substr(base.size(), r.expected.size() + 7)), Eol(r.expected + "1 0 obj"))
        << Eol(r.end);
  }
}

TEST(FileWriter, PrevIsReplacedInPlaceAndKeeps64Bits) {
  TMemoryStream stream(std::string("%PDF-1.4\n%%EOF\n"));
  TTestFile file(&stream);
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 2 /Prev 17 /Root 1 0 R >>")));
  file.SetLastXrefPos(int64_t{5} << 32);
  file.AddObject(1, "<< >>");
  file.Save();
  const std::string trailer = Trailer(stream.Bytes());
  EXPECT_NE(trailer.find("/Size 2 /Prev 21474836480"), std::string::npos) << trailer;
  EXPECT_EQ(trailer.find("/Prev", trailer.find("/Prev") + 1), std::string::npos) << trailer;
}

// A full rewrite starts a new history: every /Prev goes (a duplicated one too) and /Size
// covers what is written. A new object takes the first number free in the file.
TEST(FileWriter, FullRewriteStartsANewHistoryAndNewObjectsTakeFreeNumbers) {
  TMemoryStream stream(std::string("%PDF-1.4\n%%EOF\n"));
  TTestFile file(&stream);
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 2 /Prev 17 /Root 1 0 R /Prev 9 >>")));
  file.AddObject(1, "<< >>");
  file.AddObject(7, "(seven)");
  TElPDFIndirect* created = file.NewIndirectObject(file.Parse("(new)"));
  EXPECT_EQ(created->ObjNumber(), 8);
  EXPECT_EQ(file.NextObjectNumber(), 9);
  file.PrepareFullRewrite();
  file.Save();
  const std::string trailer = Trailer(stream.Bytes());
  EXPECT_EQ(trailer.find("/Prev"), std::string::npos) << trailer;
  EXPECT_NE(trailer.find("/Size 9"), std::string::npos) << trailer;
}

// A stream that stands for a file of many gigabytes: its first bytes are not kept.
class THugeStream : public TStream {
 public:
  explicit THugeStream(int64_t start, std::string tail) : FStart(start), FData(std::move(tail)) {}
  int64_t Read(void* buffer, int64_t count) override {
    if (FPos < FStart) return 0;
    FMem.SetPosition(FPos - FStart);
    const int64_t n = FMem.Read(buffer, count);
    FPos += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    FMem.SetPosition(FPos - FStart);
    const int64_t n = FMem.Write(buffer, count);
    FPos += n;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    FPos = (origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size()) + offset;
    return FPos;
  }
  int64_t Size() override { return FStart + FMem.Size(); }
  void SetSize(int64_t size) override { FMem.SetSize(size - FStart); }
  const std::string& Tail() const { return FMem.Bytes(); }

 private:
  int64_t FStart;
  std::string FData;
  TMemoryStream FMem{FData};
  int64_t FPos = 0;
};

TEST(FileWriter, OffsetsBeyond4GiBAreWrittenWhole) {
  const int64_t start = (int64_t{6} << 32) + 5;  // 25769803781
  THugeStream stream(start, "%%EOF\n");
  TTestFile file(&stream);
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 3 /Root 1 0 R >>")));
  file.SetLastXrefPos(start - 1000);
  TElPDFIndirect* obj = file.AddObject(2, "<< /A [1 << /B 2 >>] >>");
  // Ten digits hold offsets up to 9999999999; this one does not fit.
  EXPECT_THROW(file.Save(), EElPDFError);

  const int64_t fits = int64_t{9'000'000'000};
  THugeStream smaller(fits, "%%EOF\n");
  TTestFile file2(&smaller);
  file2.SetTrailer(dynamic_cast<TElPDFDictionary*>(file2.Parse("<< /Size 3 /Root 1 0 R >>")));
  file2.SetLastXrefPos(fits - 1000);
  obj = file2.AddObject(2, "<< /A [1 << /B 2 >>] >>");
  file2.Save();
  EXPECT_EQ(obj->Offset(), fits + 7);
  const std::string& tail = smaller.Tail();
  EXPECT_NE(tail.find("2 1\r\n9000000007 00000 n\r\n"), std::string::npos) << Eol(tail);
  EXPECT_NE(tail.find("/Prev 8999999000"), std::string::npos);
  const int64_t xref = std::stoll(tail.substr(tail.rfind("startxref\r\n") + 11));
  EXPECT_EQ(tail.compare(static_cast<size_t>(xref - fits), 4, "xref"), 0);
  // The nested dictionary sits where its offsets add up to.
  auto* inner = dynamic_cast<TElPDFArray*>(dynamic_cast<TElPDFDictionary*>(obj->Obj())->GetItemByName("A"))->Items(1);
  EXPECT_EQ(tail.substr(static_cast<size_t>(inner->AbsoluteOffset() - fits), 10), "<< /B 2 >>");
}

TEST(FileWriter, TouchedObjectMissingFromTheRootList) {
  TMemoryStream stream(std::string("%PDF-1.4\n%%EOF\n"));
  TTestFile file(&stream);
  file.SetTrailer(dynamic_cast<TElPDFDictionary*>(file.Parse("<< /Size 2 /Root 1 0 R >>")));
  auto* entry = file.New<TElPDFXrefEntry>();
  entry->ObjN = 7;
  entry->Ofs = 1;
  file.Touched().push_back(entry);
  try {
    file.Save();
    ADD_FAILURE() << "saved";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_OBJECT_OR_GENERATION_NUMBER);
    // The fixed text; the object is in the context.
    EXPECT_STREQ(e.what(), "Invalid object or generation number");
    EXPECT_EQ(DescribeError(e), "Invalid object or generation number (in object 7 0)");
  }
}

// ---------------------------------------------------------------- the three section forms

enum class XrefForm { kClassic, kStream, kHybrid };

TEST(FileWriter, ClassicStreamAndHybridUpdatesPassQpdf) {
  const SampleFile sample = WriteSample();
  for (const XrefForm form : {XrefForm::kClassic, XrefForm::kStream, XrefForm::kHybrid}) {
    SCOPED_TRACE(static_cast<int>(form));
    TMemoryStream stream(sample.bytes);
    auto file = OpenSample(stream, sample);
    if (form == XrefForm::kStream) file->SetXRefStreamsUsed(true);
    if (form == XrefForm::kHybrid) file->SetXRefStreamObj(file->FindObj(5, 0)->Obj());
    TElPDFIndirect* info = file->FindObj(5, 0)->Obj();
    dynamic_cast<TElPDFDictionary*>(info->Obj())->AddString("Producer", std::string_view("form"), seBinary, true);
    info->XrefAdd();
    file->AddObject(6, "<< /Note (new) >>");
    file->Trailer()->AddInt("Size", 7, true);
    file->Save();
    const std::string& out = stream.Bytes();
    EXPECT_EQ(out.compare(0, sample.bytes.size(), sample.bytes), 0);
    ExpectQpdfClean(out, "update");
    EXPECT_EQ(QpdfPages(out), 1);
    const Verdict shown = Qpdf("--show-object=5", out);
    EXPECT_NE(shown.out.find("form"), std::string::npos) << shown.out;
    if (form == XrefForm::kHybrid) {
      const std::string trailer = Trailer(out);
      EXPECT_NE(trailer.find("/XRefStm"), std::string::npos) << trailer;
      EXPECT_EQ(Eol(LastTable(out)), "0 0\\r\\n");
      EXPECT_EQ(file->Touched().back()->GenN, 65535);
    }
    if (form == XrefForm::kStream) {
      EXPECT_NE(out.find("/Type /XRef", sample.bytes.size()), std::string::npos);
    }
  }
}

// A trailer /Encrypt that names no dictionary claims an encryption the output cannot
// have: it is left out of every trailer written, a classic one or a cross-reference
// stream's, in a rewrite and in an update. One that names a dictionary stays.
TEST(FileWriter, AMalformedEncryptIsLeftOutOfTheTrailersWritten) {
  const SampleFile sample = WriteSample();
  const struct {
    const char* encrypt;
    bool kept;
  } values[] = {{"[]", false}, {"7", false}, {"4 0 R", false}, {"9 0 R", false}, {"5 0 R", true}};
  enum class Form { kRewrite, kClassic, kStream };
  for (const auto& v : values) {
    for (const Form form : {Form::kRewrite, Form::kClassic, Form::kStream}) {
      SCOPED_TRACE(std::string(v.encrypt) + " " + std::to_string(static_cast<int>(form)));
      const std::string trailer = "<< /Size 6 /Root 1 0 R /Info 5 0 R /Encrypt " + std::string(v.encrypt) + " >>";
      TMemoryStream stream(form == Form::kRewrite ? std::string() : sample.bytes);
      std::unique_ptr<TTestFile> file;
      if (form == Form::kRewrite) {
        file = std::make_unique<TTestFile>(&stream);
        BuildSample(*file);
        file->SetAssembleType(atReassemble);
      } else {
        file = OpenSample(stream, sample);
        file->SetXRefStreamsUsed(form == Form::kStream);
        file->FindObj(5, 0)->Obj()->XrefAdd();
      }
      file->SetTrailer(dynamic_cast<TElPDFDictionary*>(file->Parse(trailer)));
      file->Save();
      const std::string& out = stream.Bytes();
      const std::string written = form == Form::kRewrite ? out : out.substr(sample.bytes.size());
      EXPECT_EQ(written.find("/Encrypt") != std::string::npos, v.kept) << written;
      if (!v.kept) {
        ExpectQpdfClean(out, "written without /Encrypt");
      }
    }
  }
}

// An object rewritten in an update copies its stream data out of the very stream the
// update is appended to.
TEST(FileWriter, LazyStreamCopiedIntoItsOwnSource) {
  SampleFile sample;
  // Data longer than one copy chunk, so the copy and the appending interleave.
  TMemoryStream stream;
  {
    TTestFile file(&stream);
    BuildSample(file);
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i) + " 0 m " + std::to_string(i % 200) + " 5 l S\n";
    dynamic_cast<TElPDFStream*>(file.FindObj(4, 0)->Obj()->Obj())->SetStream(big);
    file.SetAssembleType(atReassemble);
    file.Save();
    for (int n = 1; n <= 5; ++n) sample.offsets[n] = file.FindObj(n, 0)->Obj()->Offset();
    sample.bytes = stream.Bytes();
    sample.xrefPos = std::stoll(sample.bytes.substr(sample.bytes.rfind("startxref\r\n") + 11));
  }
  auto file = OpenSample(stream, sample);
  TElPDFIndirect* content = file->FindObj(4, 0)->Obj();
  auto* s = dynamic_cast<TElPDFStream*>(content->Obj());
  ASSERT_FALSE(s->StreamLoaded());
  const std::string data = s->Stream();
  content->XrefAdd();
  file->Save();
  const std::string& out = stream.Bytes();
  EXPECT_EQ(out.compare(0, sample.bytes.size(), sample.bytes), 0) << "the source was overwritten";
  const size_t copy = out.find(data, sample.bytes.size());
  EXPECT_NE(copy, std::string::npos);
  ExpectQpdfClean(out, "update with a copied stream");
}

// ---------------------------------------------------------------- files from other producers

std::string ReadFixture(const std::string& name) {
  std::ifstream in(testing::SourcePath("tests/data/fixtures/" + name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<TElPDFIndirect*> LoadAll(TElPDFFile& file) {
  std::vector<TElPDFIndirect*> objects;
  for (int64_t i = 0; i < file.Root()->Count(); ++i)
    if (TElPDFIndirect* obj = dynamic_cast<TElPDFRef*>(file.Root()->Items(i))->Obj()) objects.push_back(obj);
  return objects;
}

// A classic table, cross-reference streams with object streams, and a hybrid file, each
// loaded, updated and rewritten: qpdf accepts every result and every object written lies
// at its recorded position.
TEST(FileWriter, LoadedFilesUpdateAndRewrite) {
  for (const char* name : {"qpdf_classic.pdf", "pdflatex.pdf", "hand_hybrid_xrefstm.pdf"}) {
    SCOPED_TRACE(name);
    const std::string input = ReadFixture(name);
    ASSERT_FALSE(input.empty());
    const int pages = QpdfPages(input);
    {
      TMemoryStream stream(input);
      TElPDFFile file(&stream);
      file.Load();
      LoadAll(file);
      auto* info = dynamic_cast<TElPDFRef*>(file.Trailer()->GetItemByName("Info"))->Obj();
      dynamic_cast<TElPDFDictionary*>(info->Obj())
          ->AddString("Producer", std::string_view("writer test"), seBinary, true);
      info->XrefAdd();
      TElPDFIndirect* page = nullptr;
      for (TElPDFIndirect* obj : LoadAll(file)) {
        auto* dict = dynamic_cast<TElPDFDictionary*>(obj->Obj());
        auto* type = dict ? dynamic_cast<TElPDFName*>(dict->GetItemByName("Type")) : nullptr;
        if (type && type->NameBytes() == "Page" && !page) page = obj;
      }
      ASSERT_NE(page, nullptr);
      dynamic_cast<TElPDFDictionary*>(page->Obj())->AddInt("Rotate", 90, true);
      page->XrefAdd();
      file.Save();
      const std::string& out = stream.Bytes();
      EXPECT_EQ(out.compare(0, input.size(), input), 0);
      ExpectEveryObjectInPlace(out, {info, page});
      ExpectQpdfClean(out, "update");
      EXPECT_EQ(QpdfPages(out), pages);
      EXPECT_NE(out.find("/Producer (writer test)", input.size()), std::string::npos);
    }
    {
      TMemoryStream stream(input);
      TElPDFFile file(&stream);
      file.Load();
      std::vector<TElPDFIndirect*> objects = LoadAll(file);
      // Object streams, whose members were all read, are written as those members alone.
      const size_t packed = std::erase_if(objects, [](TElPDFIndirect* obj) {
        auto* s = dynamic_cast<TElPDFStream*>(obj->Obj());
        auto* type = s ? dynamic_cast<TElPDFName*>(s->Dict()->GetItemByName("Type")) : nullptr;
        return type && type->NameBytes() == "ObjStm";
      });
      file.Trailer()->RemoveItemByName("Prev");
      file.SetAssembleType(atReassemble);
      file.Save();
      ExpectEveryObjectInPlace(stream.Bytes(), objects);
      if (packed > 0) {
        EXPECT_EQ(stream.Bytes().find("/ObjStm"), std::string::npos);
      }
      ExpectQpdfClean(stream.Bytes(), "rewrite");
      EXPECT_EQ(QpdfPages(stream.Bytes()), pages);
    }
  }
}

// ---------------------------------------------------------------- safe writing

TEST(SafeFile, ReplacesOnlyOnCommit) {
  char dirTemplate[] = "/tmp/tessolde-safe-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const fs::path dir = dirTemplate;
  const fs::path target = dir / "out.pdf";
  std::ofstream(target, std::ios::binary) << "old";
  fs::permissions(target, fs::perms(0640));
  {
    TSafeFileWriter writer(target.string());
    writer.Stream().WriteBytes("abandoned");
    EXPECT_EQ(fs::path(writer.TempPath()).parent_path(), dir);
  }
  std::ifstream kept(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file remained";

  SafeWriteFile(target.string(), "new");
  std::ifstream replaced(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(replaced), {}), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0640));

  {
    auto scratch = CreateScratchFile(dir.string());
    scratch->WriteBytes("scratch");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tessolde
