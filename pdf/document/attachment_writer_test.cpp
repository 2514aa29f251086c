// Writing attachments on saving: the engine's attachment list is filled here directly
// (nothing else adds to it), the document saved, and the result judged by poppler's
// pdfdetach (listed, extracted byte for byte), qpdf --check and the engine's own reader:
// new files in a flat and in a branched name tree, names kept in order with the leaf's
// and its ancestors' /Limits widened, a generated name, removals, and saving with
// nothing to write.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "pdf/base/pdf_date.h"
#include "pdf/document/document.h"
#include "pdf/document/file_attachment.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;
using testing::MinimalPdf;
using testing::RunProgram;
using testing::TempDir;
using testing::TempFile;

// Bytes no text conversion survives: every byte value, a NUL and a lone CR.
std::string BinaryPayload() {
  std::string data;
  // 7 is odd, so i * 7 modulo 256 runs through all 256 values before it repeats, and 512 steps
  // give each of them twice.
  for (int i = 0; i < 512; ++i) data += static_cast<char>((i * 7) & 0xFF);
  // The s suffix keeps the length of the literal; as a plain C string it would end at the NUL.
  return data + "\r\0end"s;
}

// One name fills the object name, which becomes the tree key, and both file names. Tests that need
// them to differ override the setters afterwards, and an empty name makes the writer generate a
// key.
std::unique_ptr<TElPDFFileAttachment> NewAttachment(const std::u16string& name, const std::string& data) {
  auto att = std::make_unique<TElPDFFileAttachment>();
  att->SetObjectName(name);
  att->SetFilename(name);
  att->SetUnicodeFilename(name);
  att->SetDescription(u"test data");
  att->SetSubType(u"application/octet-stream");
  att->SetCreationDate(DecodePDFDate(u"D:20240102030405Z"));
  att->SetDataStream(std::make_unique<TMemoryStream>(data));
  return att;
}

// Opens input, lets change work on the document, saves; returns the saved bytes.
std::string Save(const std::string& input, const std::function<void(TElPDFDocument&)>& change) {
  // Declared before the document, so it is destroyed after it; the saved bytes are read from it
  // once Close has written them.
  TMemoryStream stream(input);
  TElPDFDocument doc;
  doc.Open(stream);
  change(doc);
  doc.Close(true);
  return stream.Bytes();
}

// Returns the names in the order pdfdetach prints them, which the tests compare with the key order
// of the tree.
std::vector<std::string> PdfdetachList(const std::string& bytes) {
  TempFile file(".pdf", bytes);
  const auto run = RunProgram({"pdfdetach", "-list", file.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  std::vector<std::string> names;
  std::smatch m;
  std::string out = run.out;
  // Takes lines of the form "1: payload.bin"; a line without a number, a colon and a blank gives
  // no name.
  const std::regex line(R"((\d+): ([^\n]*)\n)");
  while (std::regex_search(out, m, line)) {
    // The name is copied first, because m points into out, which the next line replaces.
    names.push_back(m[2]);
    out = m.suffix();
  }
  return names;
}

// The number counts from 1 in the order of the list, so a test that expects certain content also
// checks the position of its entry.
std::string PdfdetachSave(const std::string& bytes, int number) {
  TempFile file(".pdf", bytes);
  TempDir dir;
  const std::string out = (dir.Path() / "saved").string();
  const auto run = RunProgram({"pdfdetach", "-save", std::to_string(number), "-o", out, file.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  // Binary mode matters for the payload, whose CR and NUL bytes must come back unchanged.
  std::ifstream in(out, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExpectQpdfClean(const std::string& bytes) {
  TempFile file(".pdf", bytes);
  const auto run = RunProgram({"qpdf", "--check", file.Path()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// The keys of the embedded-files tree as the engine reads them back, in order.
std::vector<std::u16string> ReadBackNames(const std::string& bytes) {
  // Opens the saved bytes as a new document, so the names come from the file and not from the
  // attachment objects the test made. Closing with false leaves that copy unsaved.
  TMemoryStream stream(bytes);
  TElPDFDocument doc;
  doc.Open(stream);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < doc.AttachedFileCount(); ++i) names.push_back(doc.AttachedFiles(i)->ObjectName());
  doc.Close(false);
  return names;
}

class AttachmentWriterTest : public ::testing::Test {
 protected:
  // Runs before each test, as the checks below start both programs.
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("pdfdetach");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
  }
};

TEST_F(AttachmentWriterTest, ANewAttachmentIsListedAndExtractsByteEqual) {
  const std::string data = BinaryPayload();
  // The starting file has no attachments, so the save has to build the whole path itself: the
  // names dictionary, the tree, its /Names array, the file specification and the stream.
  const std::string saved = Save(MinimalPdf(testing::OnePageBodies()), [&](TElPDFDocument& doc) {
    doc.AttachedFileList().push_back(NewAttachment(u"payload.bin", data));
  });
  EXPECT_EQ(PdfdetachList(saved), std::vector<std::string>{"payload.bin"});
  // Equal bytes show that compression and the stream length are right, since the payload holds
  // every byte value.
  EXPECT_EQ(PdfdetachSave(saved, 1), data);
  ExpectQpdfClean(saved);
  EXPECT_EQ(ReadBackNames(saved), std::vector<std::u16string>{u"payload.bin"});
}

TEST_F(AttachmentWriterTest, ANewNameTakesItsPlaceInTheKeyOrderOfAnExistingTree) {
  // Keys are ordered by their bytes: the new key, a Unicode text string, comes after the
  // two single-byte ones, and both old files stay.
  const std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R/Names<</EmbeddedFiles 4 0 R>>>>",
                                           "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>",
                                           "<</Names[(a.txt) 5 0 R (c.txt) 7 0 R]>>",
                                           "<</Type/Filespec/F(a.txt)/EF<</F 6 0 R>>>>",
                                           "<</Length 1>>stream\nA\nendstream",
                                           "<</Type/Filespec/F(c.txt)/EF<</F 8 0 R>>>>",
                                           "<</Length 1>>stream\nC\nendstream"};
  const std::string saved = Save(MinimalPdf(bodies), [&](TElPDFDocument& doc) {
    auto att = NewAttachment(u"b.txt", "B");
    // With an empty Unicode name the writer leaves out /UF, so the file specification carries its
    // name in /F alone.
    att->SetUnicodeFilename(u"");
    doc.AttachedFileList().push_back(std::move(att));
  });
  ExpectQpdfClean(saved);
  // The key for b.txt starts with the byte FE, which is greater than the 63 of c, so it is listed
  // last although b comes before c in the alphabet.
  EXPECT_EQ(PdfdetachList(saved), (std::vector<std::string>{"a.txt", "c.txt", "b.txt"}));
  EXPECT_EQ(PdfdetachSave(saved, 2), "C");
  EXPECT_EQ(PdfdetachSave(saved, 3), "B");
}

TEST_F(AttachmentWriterTest, ABranchedTreeTakesTheNameInTheLastLeafAndWidensItsLimits) {
  const std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R/Names 4 0 R>>",
                                           "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>",
                                           "<</EmbeddedFiles 5 0 R>>",
                                           "<</Kids[6 0 R 7 0 R]>>",
                                           "<</Limits[(a) (b)]/Names[(a) 8 0 R (b) 10 0 R]>>",
                                           "<</Limits[(m) (n)]/Names[(m) 12 0 R (n) 14 0 R]>>",
                                           "<</Type/Filespec/F(a)/EF<</F 9 0 R>>>>",
                                           "<</Length 1>>stream\na\nendstream",
                                           "<</Type/Filespec/F(b)/EF<</F 11 0 R>>>>",
                                           "<</Length 1>>stream\nb\nendstream",
                                           "<</Type/Filespec/F(m)/EF<</F 13 0 R>>>>",
                                           "<</Length 1>>stream\nm\nendstream",
                                           "<</Type/Filespec/F(n)/EF<</F 15 0 R>>>>",
                                           "<</Length 1>>stream\nn\nendstream"};
  std::u16string generated;
  const std::string saved = Save(MinimalPdf(bodies), [&](TElPDFDocument& doc) {
    // Its key is FE FF 00 7A, above the lower limits (a) and (m), so the last kid is chosen and
    // the entry follows (n).
    auto named = NewAttachment(u"z", "z");
    doc.AttachedFileList().push_back(std::move(named));
    auto unnamed = NewAttachment(u"", "?");
    // The helper passed on the empty name as file name too; this gives the file a name while its
    // key is still left to the writer.
    unnamed->SetFilename(u"unnamed.txt");
    doc.AttachedFileList().push_back(std::move(unnamed));
  });
  ExpectQpdfClean(saved);
  const auto names = ReadBackNames(saved);
  // Four files from the input and two added ones.
  ASSERT_EQ(names.size(), 6U);
  // The generated name: the greatest earlier name and one random digit.
  EXPECT_TRUE(std::regex_match(std::string(names[5].begin(), names[5].end()), std::regex("z[0-9]")));
  // Read back in tree order: both old leaves are unchanged in sequence and z follows them, ahead
  // of the generated name.
  EXPECT_EQ(std::vector<std::u16string>(names.begin(), names.begin() + 5),
            (std::vector<std::u16string>{u"a", u"b", u"m", u"n", u"z"}));
  // The leaf (object 7) now reaches the generated name.
  TempFile file(".pdf", saved);
  const auto leaf = RunProgram({"qpdf", "--show-object=7", file.Path()});
  // The lower limit is still (m). The upper one begins with FE FF 00 7A, the letter z, and goes on
  // with the random digit, so only its fixed beginning is compared.
  EXPECT_NE(leaf.out.find("/Limits [ (m) <feff007a"), std::string::npos) << leaf.out;
  EXPECT_EQ(PdfdetachList(saved).size(), 6U);
  // The generated name is the greatest key, which puts its file at number 6.
  EXPECT_EQ(PdfdetachSave(saved, 6), "?");
}

// Keys already written as Unicode text: a new one between the first leaf's keys goes into
// that leaf, and the leaves' ranges stay apart.
TEST_F(AttachmentWriterTest, ANewNameGoesToTheLeafWhoseRangeItFalls) {
  const std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R/Names 4 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>",
      "<</EmbeddedFiles 5 0 R>>",
      "<</Kids[6 0 R 7 0 R]>>",
      "<</Limits[<FEFF0061> <FEFF0063>]/Names[<FEFF0061> 8 0 R <FEFF0063> 10 0 R]>>",
      "<</Limits[<FEFF006D> <FEFF006E>]/Names[<FEFF006D> 12 0 R <FEFF006E> 14 0 R]>>",
      "<</Type/Filespec/F(a)/EF<</F 9 0 R>>>>",
      "<</Length 1>>stream\na\nendstream",
      "<</Type/Filespec/F(c)/EF<</F 11 0 R>>>>",
      "<</Length 1>>stream\nc\nendstream",
      "<</Type/Filespec/F(m)/EF<</F 13 0 R>>>>",
      "<</Length 1>>stream\nm\nendstream",
      "<</Type/Filespec/F(n)/EF<</F 15 0 R>>>>",
      "<</Length 1>>stream\nn\nendstream"};
  // The key FE FF 00 62 is not below the first leaf's lower limit, which ends in 61, but it is
  // below the second's, which ends in 6D. The descent therefore stays with the first leaf.
  const std::string saved = Save(
      MinimalPdf(bodies), [&](TElPDFDocument& doc) { doc.AttachedFileList().push_back(NewAttachment(u"b", "B")); });
  ExpectQpdfClean(saved);
  // In this order b stands between a and c, so the entry was inserted inside the leaf and not
  // appended to it.
  EXPECT_EQ(ReadBackNames(saved), (std::vector<std::u16string>{u"a", u"b", u"c", u"m", u"n"}));
  TempFile file(".pdf", saved);
  const auto first = RunProgram({"qpdf", "--show-object=6", file.Path()});
  EXPECT_NE(first.out.find("<feff0062>"), std::string::npos) << first.out;
  const auto second = RunProgram({"qpdf", "--show-object=7", file.Path()});
  // The second leaf keeps its old limits; widening them to take in b would make the two ranges
  // overlap.
  EXPECT_NE(second.out.find("/Limits [ <feff006d> <feff006e> ]"), std::string::npos) << second.out;
  EXPECT_EQ(PdfdetachList(saved).size(), 5U);
}

TEST_F(AttachmentWriterTest, ARemovedAttachmentLeavesTheTreeAndItsObjectsAreFreed) {
  // a.txt is also an associated file of the document and the file of an annotation.
  const std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R/AF[4 0 R 6 0 R]/Names<</EmbeddedFiles<</Names[(a.txt) 4 0 R (b.txt) 6 0 R]>>>>>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots[8 0 R]>>",
      "<</Type/Filespec/F(a.txt)/EF<</F 5 0 R>>>>",
      "<</Length 1>>stream\nA\nendstream",
      "<</Type/Filespec/F(b.txt)/EF<</F 7 0 R>>>>",
      "<</Length 1>>stream\nB\nendstream",
      "<</Type/Annot/Subtype/FileAttachment/Rect[0 0 10 10]/FS 4 0 R/Contents(a)>>"};
  const std::string saved = Save(MinimalPdf(bodies), [&](TElPDFDocument& doc) {
    // A failed ASSERT leaves only this lambda; the save and the checks after it still run.
    ASSERT_EQ(doc.AttachedFileCount(), 2);
    auto& list = doc.AttachedFileList();
    // The writer frees what it finds in the removed list, so the attachment is moved there first,
    // and the emptied slot is then erased from the list of current ones.
    doc.RemovedAttachedFileList().push_back(std::move(list.front()));
    list.erase(list.begin());
  });
  ExpectQpdfClean(saved);
  EXPECT_EQ(PdfdetachList(saved), std::vector<std::string>{"b.txt"});
  // With a.txt gone, b.txt has moved up to number 1 and keeps its content.
  EXPECT_EQ(PdfdetachSave(saved, 1), "B");
  TempFile file(".pdf", saved);
  // A reference to a freed object reads as null, which is how qpdf shows object 4.
  EXPECT_NE(RunProgram({"qpdf", "--show-object=4", file.Path()}).out.find("null"), std::string::npos);
  // Nothing names the freed objects any more.
  const std::string catalog = RunProgram({"qpdf", "--show-object=1", file.Path()}).out;
  // The array loses the one element that named the removed file and keeps the other.
  EXPECT_NE(catalog.find("/AF [ 6 0 R ]"), std::string::npos) << catalog;
  const std::string annot = RunProgram({"qpdf", "--show-object=8", file.Path()}).out;
  // In a dictionary the whole /FS entry goes, while the annotation itself remains, as the next
  // check shows.
  EXPECT_EQ(annot.find("/FS"), std::string::npos) << annot;
  EXPECT_NE(annot.find("/FileAttachment"), std::string::npos) << annot;
}

TEST_F(AttachmentWriterTest, AttachmentsReadAndUnchangedAreNotWrittenAgain) {
  // A signed file with nothing new is given back byte for byte; a changed description
  // makes a revision.
  const std::string input = MinimalPdf(
      {"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[6 0 R]>>/Names<</EmbeddedFiles<</Names[(a.txt) 4 0 R]>>>>>>",
       "<</Type/Pages/Kids[3 0 R]/Count 1>>", "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots[6 0 R]>>",
       "<</Type/Filespec/F(a.txt)/EF<</F 5 0 R>>>>", "<</Length 1>>stream\nA\nendstream",
       "<</FT/Sig/T(s)/V 7 0 R/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/P 3 0 R>>",
       "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 10 20 30]/Contents<00112233>>>"});
  // Opening and reading the list must not mark the attachment as modified. The comparison is byte
  // for byte because a signature covers exact ranges of the file, and rewriting them would break
  // it.
  EXPECT_EQ(Save(input, [](TElPDFDocument& doc) { ASSERT_EQ(doc.AttachedFileCount(), 1); }), input);
  const std::string changed =
      Save(input, [](TElPDFDocument& doc) { doc.AttachedFiles(0)->SetDescription(u"changed"); });
  // The old file must be the unchanged beginning of the new one, with the changes appended behind
  // it, so signed ranges keep their bytes and positions.
  EXPECT_EQ(changed.compare(0, input.size(), input), 0);
  EXPECT_GT(changed.size(), input.size());
  ExpectQpdfClean(changed);
  // Only the description was changed, so the content must still extract as before.
  EXPECT_EQ(PdfdetachSave(changed, 1), "A");
}

}  // namespace
}  // namespace tessolde
