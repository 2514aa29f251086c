// Dropping the fields of removed signatures on saving. The engine's removal list is
// filled here directly (nothing else adds to it). A signed form with a certification
// (/Perms /DocMDP), a field whose two kids each hold a signature, and a structure tree
// that points at a field: after each kind of removal qpdf --check passes and no
// reference in the file names an object that is gone.

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/removed_signature.h"
#include "pdf/document/signature.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::MinimalPdf;
using testing::RunProgram;
using testing::TempFile;
using testing::TError;

std::string SigBody(const std::string& contents) {
  return "<</Type/Sig/Filter/Adobe.PPKLite/SubFilter/adbe.pkcs7.detached/ByteRange[0 10 20 30]/Contents<" + contents +
         ">>>";
}

// 5: a certification field with appearance 7 and value 6, which /Perms names; 8: a
// field whose kids 9 and 10 hold values 11 and 12; 13-14: a structure tree whose
// /OBJR points at field 5.
std::string SignedForm() {
  return MinimalPdf({
      "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[5 0 R 8 0 R]/SigFlags 3>>/Perms<</DocMDP 6 0 R>>"
      "/StructTreeRoot 13 0 R>>",
      "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots[5 0 R 9 0 R 10 0 R]>>",
      "<<>>",
      "<</FT/Sig/T(cert)/V 6 0 R/Type/Annot/Subtype/Widget/Rect[0 0 10 10]/P 3 0 R/F 132/AP<</N 7 0 R>>"
      "/StructParent 0>>",
      SigBody("00112233"),
      "<</Type/XObject/Subtype/Form/BBox[0 0 10 10]/Length 0>>stream\n\nendstream",
      "<</FT/Sig/T(pair)/Kids[9 0 R 10 0 R]>>",
      "<</Parent 8 0 R/T(one)/V 11 0 R/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/P 3 0 R>>",
      "<</Parent 8 0 R/T(two)/V 12 0 R/Type/Annot/Subtype/Widget/Rect[0 0 0 0]/P 3 0 R>>",
      SigBody("44556677"),
      SigBody("8899AABB"),
      "<</Type/StructTreeRoot/K 14 0 R>>",
      "<</Type/StructElem/S/Form/P 13 0 R/K[<</Type/OBJR/Obj 5 0 R>>]>>",
  });
}

// Moves the signatures the reader found whose values are among values (every one when
// values is empty) into the removal list.
void Remove(TElPDFDocument& doc, TSBPDFSignatureRemoveOption option, const std::set<int32_t>& values = {}) {
  auto& entries = doc.SignatureEntries();
  for (auto& sig : entries) {
    const auto* ind = PDFCast<TElPDFIndirect>(sig->PDFObject()->Parent());
    if (!values.empty() && !(ind && values.contains(ind->ObjNumber()))) continue;
    auto removal = std::make_unique<TElPDFRemovedSignatureInfo>();
    removal->FSignature = std::move(sig);
    removal->FRemoveOption = option;
    doc.RemovedSignatureList().push_back(std::move(removal));
  }
  std::erase(entries, nullptr);
}

struct TQpdfView {
  int checkExit;
  std::string checkOutput;
  std::set<std::string> objects;     // "N G R" of every object in the file
  std::set<std::string> references;  // every "N G R" a value holds
};

TQpdfView Inspect(const std::string& bytes) {
  TempFile file(".pdf", bytes);
  TQpdfView view;
  const auto check = RunProgram({"qpdf", "--check", file.Path()});
  view.checkExit = check.exitCode;
  view.checkOutput = check.out + check.err;
  const std::string json = RunProgram({"qpdf", "--json=2", "--json-key=qpdf", file.Path()}).out;
  const std::regex key(R"re("obj:(\d+ \d+ R)")re");
  const std::regex ref(R"re("(\d+ \d+ R)")re");
  for (auto it = std::sregex_iterator(json.begin(), json.end(), key); it != std::sregex_iterator(); ++it)
    view.objects.insert((*it)[1]);
  for (auto it = std::sregex_iterator(json.begin(), json.end(), ref); it != std::sregex_iterator(); ++it)
    view.references.insert((*it)[1]);
  return view;
}

std::string Saved(TSBPDFSignatureRemoveOption option, int32_t* signatures = nullptr) {
  TMemoryStream stream(SignedForm());
  TElPDFDocument doc;
  doc.Open(stream);
  if (signatures) *signatures = doc.SignatureCount();
  Remove(doc, option);
  doc.Close(true);
  return stream.Bytes();
}

TEST(SignatureRemoval, EveryKindOfRemovalLeavesNoDanglingReference) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  struct TCase {
    TSBPDFSignatureRemoveOption option;
    bool fieldKept;
    bool appearanceKept;
  };
  for (const TCase& c :
       {TCase{sroFull, false, false}, TCase{sroKeepField, true, false}, TCase{sroKeepAppearance, true, true}}) {
    SCOPED_TRACE(static_cast<int>(c.option));
    int32_t found = 0;
    const std::string saved = Saved(c.option, &found);
    EXPECT_EQ(found, 3) << "the certification and both kids of the pair";
    const TQpdfView view = Inspect(saved);
    EXPECT_EQ(view.checkExit, 0) << view.checkOutput;
    for (const std::string& r : view.references) EXPECT_TRUE(view.objects.contains(r)) << "dangling " << r;
    // The values are gone with their signatures, the fields as asked.
    for (const char* value : {"6 0 R", "11 0 R", "12 0 R"}) EXPECT_FALSE(view.objects.contains(value)) << value;
    EXPECT_EQ(view.objects.contains("5 0 R"), c.fieldKept);
    EXPECT_EQ(view.objects.contains("7 0 R"), c.appearanceKept);
    EXPECT_TRUE(view.objects.contains("8 0 R"));

    TMemoryStream reread(saved);
    TElPDFDocument doc;
    doc.Open(reread);
    EXPECT_EQ(doc.SignatureCount(), 0);
  }
}

// Removing kids of the pair, as the reader lists them, leaves the other signatures.
TEST(SignatureRemoval, WhileASignatureStaysTheRemovalIsAnUpdate) {
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  const struct {
    const char* what;
    std::set<int32_t> values;
    std::vector<const char*> gone, kept;
    std::vector<std::u16string> left;  // full names of the signatures read again
  } cases[] = {
      {"both kids", {11, 12}, {"9 0 R", "10 0 R", "11 0 R", "12 0 R"}, {"5 0 R", "6 0 R", "7 0 R", "8 0 R"}, {u"cert"}},
      {"one kid", {11}, {"9 0 R", "11 0 R"}, {"5 0 R", "6 0 R", "8 0 R", "10 0 R", "12 0 R"}, {u"cert", u"pair.two"}},
  };
  const std::string input = SignedForm();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream stream(input);
    {
      TElPDFDocument doc;
      doc.Open(stream);
      ASSERT_EQ(doc.SignatureCount(), 3);
      Remove(doc, sroFull, c.values);
      ASSERT_EQ(doc.RemovedSignatureList().size(), c.values.size());
      doc.Close(true);
    }
    const std::string saved = stream.Bytes();
    EXPECT_EQ(saved.compare(0, input.size(), input), 0) << "the signed revision is kept as it was";
    const TQpdfView view = Inspect(saved);
    EXPECT_EQ(view.checkExit, 0) << view.checkOutput;
    for (const std::string& r : view.references) EXPECT_TRUE(view.objects.contains(r)) << "dangling " << r;
    for (const char* gone : c.gone) EXPECT_FALSE(view.objects.contains(gone)) << gone;
    for (const char* kept : c.kept) EXPECT_TRUE(view.objects.contains(kept)) << kept;

    TMemoryStream reread(saved);
    TElPDFDocument doc;
    doc.Open(reread);
    std::vector<std::u16string> left;
    for (int32_t i = 0; i < doc.SignatureCount(); ++i) left.push_back(doc.Signatures(i)->FullSignatureName());
    EXPECT_EQ(left, c.left);
  }
}

TEST(SignatureRemoval, NothingToRemoveWritesNoRevision) {
  const std::string input = SignedForm();
  TMemoryStream stream(input);
  TElPDFDocument doc;
  doc.Open(stream);
  doc.Close(true);
  EXPECT_EQ(stream.Bytes(), input);
}

TEST(SignatureRemoval, AFieldTreeTooDeepToWalkIsRefused) {
  std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>",
                                     "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                     "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>"};
  for (int n = 4; n < 5000; ++n) bodies.push_back("<</T(f)/Kids[" + std::to_string(n + 1) + " 0 R]>>");
  bodies.push_back("<</T(leaf)>>");
  TMemoryStream stream(MinimalPdf(bodies));
  TElPDFDocument doc;
  doc.Open(stream);
  auto removal = std::make_unique<TElPDFRemovedSignatureInfo>();
  removal->FSignature = std::make_unique<TElPDFSignature>(&doc);
  doc.RemovedSignatureList().push_back(std::move(removal));
  EXPECT_EQ(ErrorOf([&] { doc.Close(true); }).code, 0xB0049);
}

TEST(SignatureRemoval, AFormThatIsNoDictionaryIsRefused) {
  TMemoryStream stream(
      MinimalPdf({"<</Type/Catalog/Pages 2 0 R/AcroForm 4 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>", "[]"}));
  TElPDFDocument doc;
  doc.Open(stream);
  auto removal = std::make_unique<TElPDFRemovedSignatureInfo>();
  removal->FSignature = std::make_unique<TElPDFSignature>(&doc);
  doc.RemovedSignatureList().push_back(std::move(removal));
  EXPECT_EQ(ErrorOf([&] { doc.Close(true); }), (TError{0xB0049, "Invalid AcroForm entry", "EElPDFDocumentError"}));
}

}  // namespace
}  // namespace tessolde
