// Writing new signatures through a handler that "signs" with the digest itself, so that
// every byte the writer places can be checked: the revision layout, the byte range, the
// value window, the form and widget entries, and what a failure leaves behind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>
#include <functional>
#include <regex>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/security_handler.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::MinimalPdf;
using testing::OnePageBodies;
using testing::RunProgram;
using testing::TempFile;
using testing::TError;

// Signs with the SHA-256 digest of the byte ranges as the signature value.
class TDigestSigner : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "Test.DigestSigner"; }
  static bool IsSignatureHandler() { return true; }
  static const TElPDFSecurityHandlerClass& Class() {
    static const TSecurityHandlerClassOf<TDigestSigner> kClass;
    return kClass;
  }
  const TElPDFSecurityHandlerClass& HandlerClass() const override { return Class(); }

  void SaveCustomSignatureProps(TElPDFDictionary* dict) override { dict->AddName("SubFilter", u"test.digest", false); }
  int64_t GetEstimatedSignatureSize(bool) override { return window; }
  void BeginHashCalculation() override { hashed.clear(); }
  bool HashBlock(std::string_view data) override {
    hashed.append(data);
    return true;
  }
  std::string EndHashCalculation() override { return Digest(algorithm::SHA256, hashed); }
  std::string SignHash(std::string_view digest) override { return value.empty() ? std::string(digest) : value; }

  int64_t window = 64;
  std::string value;  // when set, returned instead of the digest
  std::string hashed;
};

// The stream holds bytes, positioned at their start.
void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.WriteBytes(bytes);
  stream.SetPosition(0);
}

struct TSigned {
  std::string bytes;
  std::vector<int64_t> range;  // of the last signature dictionary
  std::string contents;        // its hex digits
};

TSigned ParseLastSignature(const std::string& bytes) {
  TSigned out{bytes, {}, {}};
  const size_t at = bytes.rfind("/ByteRange [");
  if (at == std::string::npos) return out;
  std::smatch m;
  const std::string tail = bytes.substr(at);
  if (std::regex_search(tail, m, std::regex(R"(\[0 (\d+) (\d+) (\d+)\])")))
    out.range = {0, std::stoll(m[1]), std::stoll(m[2]), std::stoll(m[3])};
  if (out.range.size() == 4) {
    const auto c1 = static_cast<size_t>(out.range[1]);
    const auto c2 = static_cast<size_t>(out.range[2]);
    out.contents = bytes.substr(c1 + 1, c2 - c1 - 2);
  }
  return out;
}

// Runs of whitespace as one blank, none just inside brackets: the writer's line ends
// between items do not matter to what is checked.
std::string Squeezed(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const bool space = c == ' ' || c == '\r' || c == '\n';
    if (space) {
      if (!out.empty() && out.back() != ' ' && out.back() != '[') out += ' ';
      continue;
    }
    if (c == ']' && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  return out;
}

// Draws a frame of the widget's size. The real builder lives above the document; the
// writer only needs one that leaves its mark.
void DrawFrame(TElPDFDocument& doc, TElPDFSignature&, TElPDFDictionary* widget, int64_t width, int64_t height) {
  TElPDFFile* file = doc.PDFFile();
  TElPDFStream* form = CreateStream(file);
  AddNameObjectToDictionary(form->Dict(), "Type", u"XObject");
  AddNameObjectToDictionary(form->Dict(), "Subtype", u"Form");
  AddRectangleObjectToDictionary(form->Dict(), "BBox", 0, 0, width, height);
  form->Dict()->setRender(true);
  form->SetStream("0 0 " + std::to_string(width) + " " + std::to_string(height) + " re S");
  int32_t objNum = 0;
  int32_t genNum = 0;
  doc.CreateIndirectObject(form, objNum, genNum);
  auto* ap = file->New<TElPDFDictionary>();
  ap->setRender(true);
  ap->Add(std::string_view("N"), doc.CreateReference(objNum, genNum));
  widget->RemoveItemByName("AP");
  widget->Add(std::string_view("AP"), ap);
}

// The builder the writer calls, for the life of the object; the one before comes back.
class TBuilderScope {
 public:
  explicit TBuilderScope(TWidgetAppearanceBuilder builder) : FPrevious(SetWidgetAppearanceBuilder(builder)) {}
  ~TBuilderScope() { SetWidgetAppearanceBuilder(FPrevious); }
  TBuilderScope(const TBuilderScope&) = delete;
  TBuilderScope& operator=(const TBuilderScope&) = delete;

 private:
  TWidgetAppearanceBuilder FPrevious;
};

class SignatureWriterTest : public ::testing::Test {
 protected:
  TBuilderScope builder{&DrawFrame};

  // A document opened over a stream of its own that holds input.
  struct TOpenedCopy {
    explicit TOpenedCopy(const std::string& input) {
      Fill(stream, input);
      doc.Open(stream);
    }
    TMemoryStream stream;
    TElPDFDocument doc;
  };

  // Opens input, adds count signatures (set up by setup), closes with saving.
  std::string Sign(const std::string& input, int count, const std::function<void(TElPDFSignature&)>& setup = {}) {
    TMemoryStream stream;
    Fill(stream, input);
    TElPDFDocument doc;
    doc.Open(stream);
    for (int i = 0; i < count; ++i) {
      TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
      sig->SetHandler(&handlers.emplace_back());
      sig->Invisible = true;
      if (setup) setup(*sig);
    }
    doc.Close(true);
    return stream.Bytes();
  }

  void ExpectQpdfCheck(const std::string& bytes) {
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
    TempFile file(".pdf");
    file.Write(bytes);
    const auto run = RunProgram({"qpdf", "--check", file.Path()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }

  std::string QpdfObject(const std::string& bytes, const std::string& query) {
    TempFile file(".pdf");
    file.Write(bytes);
    return RunProgram({"qpdf", "--show-object=" + query, file.Path()}).out;
  }

  std::deque<TDigestSigner> handlers;
};

TEST_F(SignatureWriterTest, AnInvisibleSignatureIsAnUpdateWhoseRangesHashToItsValue) {
  const std::string input = MinimalPdf(OnePageBodies());
  const TSigned out = ParseLastSignature(Sign(input, 1));
  ASSERT_EQ(out.range.size(), 4u);
  // The input is the exact prefix: the signature is an incremental update.
  EXPECT_EQ(out.bytes.compare(0, input.size(), input), 0);
  EXPECT_EQ(out.range[2] + out.range[3], static_cast<int64_t>(out.bytes.size()));
  EXPECT_EQ(out.bytes[static_cast<size_t>(out.range[1])], '<');
  EXPECT_EQ(out.bytes[static_cast<size_t>(out.range[2]) - 1], '>');
  const std::string covered =
      out.bytes.substr(0, static_cast<size_t>(out.range[1])) + out.bytes.substr(static_cast<size_t>(out.range[2]));
  const std::string digest = Digest(algorithm::SHA256, covered);
  // The value, then zero digits to the end of the 64-byte window.
  EXPECT_EQ(out.contents, UpperHex(digest) + std::string(128 - 64, '0'));
  // The placeholder was exactly 46 bytes: the final text is padded to that.
  const size_t br = out.bytes.rfind("/ByteRange ");
  EXPECT_EQ(out.bytes.substr(br + 11, 46).size(), 46u);
  EXPECT_EQ(out.bytes.substr(br + 11 + 46, 2), "\r\n");
  ExpectQpdfCheck(out.bytes);

  // A form was made: fields, flags, default appearance and resources.
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  const std::string catalog = QpdfObject(out.bytes, "1");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(catalog, m, std::regex(R"(/AcroForm (\d+) 0 R)"))) << catalog;
  const std::string form = QpdfObject(out.bytes, m[1]);
  EXPECT_NE(form.find("/SigFlags 3"), std::string::npos) << form;
  EXPECT_NE(form.find("/DA (/Helv 0 Tf 0 g )"), std::string::npos) << form;
  EXPECT_NE(form.find("/Helv"), std::string::npos) << form;
  EXPECT_NE(form.find("/ZaDb"), std::string::npos) << form;
}

TEST_F(SignatureWriterTest, SignatureDictionaryEntries) {
  const std::string input = MinimalPdf(OnePageBodies());
  const std::string bytes = Sign(input, 1, [](TElPDFSignature& sig) {
    sig.Reason = u"Approved (with \\ care) )(";
    sig.Location = u"Zürich";
    sig.SigningTime = 25569.0 + 1700000000.0 / 86400.0;  // 2023-11-14 22:13:20 UTC
  });
  const std::string dict = Squeezed(bytes.substr(bytes.rfind(" obj", bytes.rfind("/Type /Sig"))));
  EXPECT_NE(dict.find("/Filter /Test.DigestSigner"), std::string::npos) << dict;
  EXPECT_NE(dict.find("/SubFilter /test.digest"), std::string::npos);
  EXPECT_NE(dict.find("/Name (Not specified)"), std::string::npos);
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TempFile file(".pdf");
  file.Write(bytes);
  // What qpdf reads back: the texts unchanged through the string escaping, a UTC time.
  const auto json = RunProgram({"qpdf", "--json=2", "--json-key=qpdf", file.Path()}).out;
  for (const char* expected : {R"("/T": "u:Signature1")", R"("/Reason": "u:Approved (with \\ care) )(")",
                               "\"/Location\": \"u:Z\xC3\xBCrich\"", R"("/M": "u:D:20231114221320Z")"})
    EXPECT_NE(json.find(expected), std::string::npos) << expected;
  ExpectQpdfCheck(bytes);
}

TEST_F(SignatureWriterTest, TwoSignaturesAreTwoRevisionsWithTheirOwnNames) {
  const std::string input = MinimalPdf(OnePageBodies());
  const std::string bytes = Sign(input, 2);
  EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
  // Two appended revisions, each with its own end marker.
  size_t eofs = 0;
  for (size_t at = bytes.find("%%EOF"); at != std::string::npos; at = bytes.find("%%EOF", at + 1)) ++eofs;
  EXPECT_EQ(eofs, 3u);
  const TSigned second = ParseLastSignature(bytes);
  ASSERT_EQ(second.range.size(), 4u);
  EXPECT_EQ(second.range[2] + second.range[3], static_cast<int64_t>(bytes.size()));
  // The first signature covers its own revision only.
  const size_t firstRange = bytes.find("/ByteRange [");
  std::smatch m;
  const std::string tail = bytes.substr(firstRange);
  ASSERT_TRUE(std::regex_search(tail, m, std::regex(R"(\[0 (\d+) (\d+) (\d+)\])")));
  const int64_t firstEnd = std::stoll(m[2]) + std::stoll(m[3]);
  EXPECT_LT(firstEnd, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(bytes.substr(static_cast<size_t>(firstEnd) - 7, 7), "%%EOF\r\n");
  EXPECT_NE(bytes.find("(Signature1)"), std::string::npos);
  EXPECT_NE(bytes.find("(Signature2)"), std::string::npos);
  ExpectQpdfCheck(bytes);
}

TEST_F(SignatureWriterTest, RecordsOfOneCloseOutliveTheReloadsBetweenItsRevisions) {
  // One signature already there, two made in one close: the file is read again after
  // each revision, and every record the caller holds must stay its own.
  TMemoryStream stream;
  Fill(stream, Sign(MinimalPdf(OnePageBodies()), 1));
  TElPDFDocument doc;
  doc.Open(stream);
  ASSERT_EQ(doc.SignatureCount(), 1);
  TElPDFSignature* existing = doc.Signatures(0);
  TDigestSigner first;
  TDigestSigner second;
  TElPDFSignature* made1 = doc.Signatures(doc.AddSignature());
  made1->SetHandler(&first);
  made1->Invisible = true;
  TElPDFSignature* made2 = doc.Signatures(doc.AddSignature());
  made2->SetHandler(&second);
  made2->Invisible = true;
  doc.Close(true);

  ASSERT_EQ(doc.SignatureCount(), 3);
  EXPECT_EQ(doc.Signatures(0), existing);
  EXPECT_EQ(doc.Signatures(1), made1);
  EXPECT_EQ(doc.Signatures(2), made2);
  EXPECT_TRUE(made1->Calculated());
  EXPECT_EQ(made1->Handler(), &first);
  ASSERT_EQ(made1->ByteRangeCount(), 2);
  // Pointed at the objects of the last read: its /Contents holds the value now.
  ASSERT_NE(made1->ContentsObj(), nullptr);
  EXPECT_EQ(made1->ContentsObj()->BinaryValue().substr(0, 32), Digest(algorithm::SHA256, first.hashed));
  ExpectQpdfCheck(stream.Bytes());
}

// The handler the reader makes for a signature of TDigestSigner, counting those alive.
class TCountedSigner : public TDigestSigner {
 public:
  static const TElPDFSecurityHandlerClass& Class() {
    static const TSecurityHandlerClassOf<TCountedSigner> kClass;
    return kClass;
  }
  const TElPDFSecurityHandlerClass& HandlerClass() const override { return Class(); }
  TCountedSigner() { ++alive; }
  ~TCountedSigner() override { --alive; }
  static inline int alive = 0;
};

TEST_F(SignatureWriterTest, HandlersMadeForReadSignaturesAreReplacedNotPiledUp) {
  const std::string signedTwice = Sign(MinimalPdf(OnePageBodies()), 2);
  RegisterSecurityHandler(TCountedSigner::Class());
  struct TUnregister {
    ~TUnregister() { UnregisterSecurityHandler(TCountedSigner::Class()); }
  } unregister;
  TMemoryStream stream;
  Fill(stream, signedTwice);
  {
    TElPDFDocument doc;
    doc.Open(stream);
    ASSERT_EQ(doc.SignatureCount(), 2);
    EXPECT_EQ(TCountedSigner::alive, 2);
    doc.ExtractFileSignatureInformation();  // a re-read
    EXPECT_EQ(TCountedSigner::alive, 2);
    stream.SetPosition(0);
    doc.Open(stream);  // the reset before it
    EXPECT_EQ(TCountedSigner::alive, 2);
  }
  EXPECT_EQ(TCountedSigner::alive, 0);

  // Left to the caller, they survive both, and the caller frees them.
  std::vector<std::unique_ptr<TElPDFSecurityHandler>> callers;
  {
    TElPDFDocument doc;
    doc.SetOwnActivatedSecurityHandlers(false);
    stream.SetPosition(0);
    doc.Open(stream);
    for (int32_t i = 0; i < doc.SignatureCount(); ++i) callers.emplace_back(doc.Signatures(i)->Handler());
    doc.ExtractFileSignatureInformation();
    for (int32_t i = 0; i < doc.SignatureCount(); ++i) callers.emplace_back(doc.Signatures(i)->Handler());
    stream.SetPosition(0);
    doc.Open(stream);
    for (int32_t i = 0; i < doc.SignatureCount(); ++i) callers.emplace_back(doc.Signatures(i)->Handler());
  }
  EXPECT_EQ(TCountedSigner::alive, 6);
  callers.clear();
  EXPECT_EQ(TCountedSigner::alive, 0);
}

TEST_F(SignatureWriterTest, VisibleWidgetIsPlacedFromThePageCorner) {
  struct TCase {
    std::string mediaBox;
    std::string rect;
  };
  const TCase cases[] = {
      {"[0 0 595 842]", "/Rect [470 727 540 797]"},
      // A box that does not start at the origin: its upper-right corner counts.
      {"[100 200 695 1042]", "/Rect [570 927 640 997]"},
  };
  for (const auto& c : cases) {
    auto bodies = OnePageBodies();
    bodies[2] = "<< /Type /Page /Parent 2 0 R /MediaBox " + c.mediaBox + " >>";
    const std::string bytes = Sign(MinimalPdf(bodies), 1, [](TElPDFSignature& sig) { sig.Invisible = false; });
    EXPECT_NE(Squeezed(bytes).find(c.rect), std::string::npos) << c.mediaBox;
    EXPECT_NE(bytes.find("/Annots ["), std::string::npos);
    EXPECT_NE(bytes.find("/Subtype /Form"), std::string::npos) << "an appearance stream";
    ExpectQpdfCheck(bytes);
  }
}

TEST_F(SignatureWriterTest, RotatedWidgetSwapsItsSides) {
  const std::string bytes = Sign(MinimalPdf(OnePageBodies()), 1, [](TElPDFSignature& sig) {
    sig.Invisible = false;
    TElPDFSignatureWidgetProps* p = sig.WidgetProps();
    p->AutoSize = false;
    p->AutoPos = false;
    p->Width = 200;
    p->Height = 50;
    p->OffsetX = 10;
    p->OffsetY = 20;
    p->SetRotate(90);
  });
  EXPECT_NE(Squeezed(bytes).find("/Rect [10 20 60 220]"), std::string::npos);
}

TEST_F(SignatureWriterTest, TooLargeValueLeavesTheCallersStreamAlone) {
  const std::string input = MinimalPdf(OnePageBodies());
  struct TCase {
    size_t valueSize;
    bool fits;
  };
  for (const TCase c : {TCase{64, true}, TCase{65, false}}) {
    TMemoryStream stream;
    Fill(stream, input);
    TElPDFDocument doc;
    doc.Open(stream);
    TDigestSigner handler;
    handler.value = std::string(c.valueSize, '\x5A');
    TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
    sig->SetHandler(&handler);
    if (c.fits) {
      doc.Close(true);
      EXPECT_EQ(ParseLastSignature(stream.Bytes()).contents,
                std::string(128, 'A').replace(0, 128, UpperHex(handler.value)));
    } else {
      EXPECT_EQ(ErrorOf([&] { doc.Close(true); }).code, SB_PDF_ERROR_SIGNATURE_SIZE_TOO_LARGE);
      EXPECT_TRUE(doc.Opened());
      EXPECT_EQ(stream.Bytes(), input);
    }
  }
}

TEST_F(SignatureWriterTest, ClosingWithoutSignaturesRewritesAndWithoutSavingLeavesAlone) {
  const std::string input = MinimalPdf(OnePageBodies());
  TMemoryStream stream;
  Fill(stream, input);
  {
    TElPDFDocument doc;
    doc.Open(stream);
    doc.Close(false);
    EXPECT_EQ(stream.Bytes(), input);
    EXPECT_FALSE(doc.Opened());
  }
  TElPDFDocument doc;
  stream.SetPosition(0);
  doc.Open(stream);
  doc.Close(true);
  EXPECT_NE(stream.Bytes(), input);
  ExpectQpdfCheck(stream.Bytes());
}

TEST_F(SignatureWriterTest, FieldNamesSkipThoseTaken) {
  auto bodies = OnePageBodies();
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R 5 0 R] >> >>";
  bodies.push_back("<< /FT /Sig /T (Signature1) >>");
  bodies.push_back("<< /FT /Sig /T (Signature2) >>");
  const std::string bytes = Sign(MinimalPdf(bodies), 1);
  EXPECT_NE(bytes.find("(Signature3)"), std::string::npos);
  ExpectQpdfCheck(bytes);
}

TEST_F(SignatureWriterTest, MissingHandlerAndBadForm) {
  const std::string input = MinimalPdf(OnePageBodies());
  {
    TMemoryStream stream;
    Fill(stream, input);
    TElPDFDocument doc;
    doc.Open(stream);
    doc.AddSignature();
    EXPECT_EQ(ErrorOf([&] { doc.Close(true); }).code, SB_PDF_ERROR_NO_SIGNATURE_HANDLER);
  }
  auto bodies = OnePageBodies();
  bodies[0] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields 7 >> >>";
  TMemoryStream stream;
  Fill(stream, MinimalPdf(bodies));
  TElPDFDocument doc;
  doc.Open(stream);
  TDigestSigner handler;
  doc.Signatures(doc.AddSignature())->SetHandler(&handler);
  EXPECT_EQ(ErrorOf([&] { doc.Close(true); }).code, SB_PDF_ERROR_INVALID_ACRO_FORM_ENTRY);
}

TEST_F(SignatureWriterTest, PagesSharingAnnotsGetTheirOwnArray) {
  const std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>",
                                           "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>",
                                           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots 5 0 R>>",
                                           "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots 5 0 R>>",
                                           "[6 0 R]",
                                           "<</Type/Annot/Subtype/Text/Rect[0 0 10 10]/Contents(note)>>"};
  const std::string bytes = Sign(MinimalPdf(bodies), 1, [](TElPDFSignature& sig) { sig.Invisible = false; });
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TempFile file(".pdf");
  file.Write(bytes);
  // The /Annots array of a page as qpdf reads it, a reference followed.
  const auto annots = [&](const std::string& page) {
    std::string obj = QpdfObject(bytes, page);
    std::smatch m;
    if (std::regex_search(obj, m, std::regex(R"(/Annots (\d+) 0 R)"))) return QpdfObject(bytes, m[1]);
    const size_t at = obj.find("/Annots [");
    return at == std::string::npos ? std::string() : obj.substr(at, obj.find(']', at) - at + 1);
  };
  // Page 1 lists the note and the widget, page 2 only the note.
  const std::string first = annots("3");
  const std::string second = annots("4");
  EXPECT_NE(first.find("6 0 R"), std::string::npos) << first;
  EXPECT_NE(second.find("6 0 R"), std::string::npos) << second;
  const auto refs = [](const std::string& text) {
    static const std::regex kRef(R"(\d+ 0 R)");
    return std::distance(std::sregex_iterator(text.begin(), text.end(), kRef), std::sregex_iterator());
  };
  EXPECT_EQ(refs(first), 2) << first;
  EXPECT_EQ(refs(second), 1) << second;
  ExpectQpdfCheck(bytes);
}

TEST_F(SignatureWriterTest, AnEmptyFieldIsFilledInPlace) {
  const std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots[4 0 R]>>",
      "<</FT/Sig/T(approval)/Type/Annot/Subtype/Widget/Rect[10 10 110 60]/P 3 0 R/F 4>>"};
  const std::string input = MinimalPdf(bodies);
  TMemoryStream stream;
  Fill(stream, input);
  TElPDFDocument doc;
  doc.Open(stream);
  ASSERT_EQ(doc.EmptySignatureFieldCount(), 1);
  TDigestSigner handler;
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature(0));
  sig->SetHandler(&handler);
  doc.Close(true);
  const std::string& bytes = stream.Bytes();
  EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
  // The field keeps its number, name and rectangle, and gets its value.
  const std::string update = Squeezed(bytes.substr(input.size()));
  EXPECT_NE(update.find("4 0 obj"), std::string::npos) << update;
  EXPECT_NE(update.find("/T (approval)"), std::string::npos) << update;
  EXPECT_NE(update.find("/V "), std::string::npos) << update;
  EXPECT_EQ(update.find("Signature1"), std::string::npos) << update;
  ExpectQpdfCheck(bytes);
}

TEST_F(SignatureWriterTest, AWidgetOnAllPagesIsListedOnEach) {
  const std::vector<std::string> bodies = {
      "<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R]/Count 3>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>", "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>",
      "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>"};
  for (const bool invisible : {true, false}) {
    const std::string bytes = Sign(MinimalPdf(bodies), 1, [&](TElPDFSignature& sig) {
      sig.Invisible = invisible;
      sig.WidgetProps()->SetShowOnAllPages(true);
    });
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
    for (const char* page : {"3", "4", "5"}) {
      const std::string obj = Squeezed(QpdfObject(bytes, page));
      EXPECT_TRUE(std::regex_search(obj, std::regex(R"(/Annots \[\d+ 0 R\])")))
          << obj << (invisible ? " invisible" : " visible");
    }
    ExpectQpdfCheck(bytes);
  }
}

// With local times asked for, the UTC signing time is turned into local time and written
// with that time's offset, so that both name the same moment.
TEST_F(SignatureWriterTest, LocalSigningTimeCarriesItsOffset) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  TMemoryStream stream;
  Fill(stream, MinimalPdf(OnePageBodies()));
  TElPDFDocument doc;
  doc.Open(stream);
  doc.SetAssemblyOptions({aoAcrobatFriendlyAcroForm, aoAdjustTimesToUTC});
  TDigestSigner handler;
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
  sig->SetHandler(&handler);
  sig->SigningTime = 25569.0 + 1700000000.0 / 86400.0;  // 2023-11-14 22:13:20 UTC
  doc.Close(true);
  if (saved)
    setenv("TZ", restore.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_NE(stream.Bytes().find("/M (D:20231114231320+01'00')"), std::string::npos);
}

// An invisible widget still has a normal appearance (an empty form), and a file that
// only lacks the binary marker line is updated, not rewritten.
TEST_F(SignatureWriterTest, InvisibleWidgetHasAnEmptyAppearanceAndPlainFilesAreUpdated) {
  const std::string input = MinimalPdf(OnePageBodies(), "", "%PDF-1.4\n");
  const std::string bytes = Sign(input, 1);
  EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
  const std::string update = Squeezed(bytes.substr(input.size()));
  EXPECT_TRUE(std::regex_search(update, std::regex(R"(/AP << ?/N \d+ 0 R)"))) << update;
  EXPECT_NE(update.find("/BBox [0 0 0 0]"), std::string::npos) << update;
  ExpectQpdfCheck(bytes);
}

// An invisible signature needs no page; a visible one on a document without pages is
// refused before anything is written, rather than made invisible unasked.
TEST_F(SignatureWriterTest, DocumentWithoutPagesTakesOnlyAnInvisibleSignature) {
  const std::string input = MinimalPdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  const std::string bytes = Sign(input, 1);
  EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
  EXPECT_EQ(ParseLastSignature(bytes).range.size(), 4u);
  ExpectQpdfCheck(bytes);

  TMemoryStream stream;
  Fill(stream, input);
  TElPDFDocument doc;
  doc.Open(stream);
  TDigestSigner handler;
  TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
  sig->SetHandler(&handler);
  sig->Invisible = false;
  EXPECT_EQ(
      ErrorOf([&] { doc.Close(true); }),
      (TError{SB_PDF_ERROR_INVALID_PARAMATER, "No page to place the visible signature on", "EElPDFSignatureError"}));
  EXPECT_EQ(stream.Bytes(), input);
}

// A widget that would have to be drawn with no builder installed is refused before the
// handler is asked for anything; one that needs no drawing is made as before.
TEST_F(SignatureWriterTest, WidgetWithoutBuilderIsRefusedBeforeWriting) {
  const TBuilderScope none(nullptr);
  auto bodies = OnePageBodies();
  bodies[0] = "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>";
  bodies.push_back("<</FT/Sig/T(Empty)/Type/Annot/Subtype/Widget/Rect[10 10 90 40]/P 3 0 R/AP<</N 5 0 R>>>>");
  bodies.push_back("<</Type/XObject/Subtype/Form/BBox[0 0 80 30]/Length 1>>stream\nn\nendstream");
  const std::string input = MinimalPdf(bodies);
  struct TCase {
    const char* name;
    bool invisible;
    bool intoField;         // into the empty field, which has an appearance of its own
    bool ignoreAppearance;  // ...that the signature is to replace
    bool refused;
  };
  const TCase cases[] = {
      {"visible, new field", false, false, false, true},
      {"visible, replacing the field's appearance", false, true, true, true},
      {"visible, keeping the field's appearance", false, true, false, false},
      {"invisible", true, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOpenedCopy opened(input);
    TMemoryStream& stream = opened.stream;
    TElPDFDocument& doc = opened.doc;
    TDigestSigner handler;
    TElPDFSignature* sig = doc.Signatures(c.intoField ? doc.AddSignature(0) : doc.AddSignature());
    sig->SetHandler(&handler);
    sig->Invisible = c.invisible;
    sig->WidgetProps()->IgnoreExistingAppearance = c.ignoreAppearance;
    if (c.refused) {
      EXPECT_EQ(ErrorOf([&] { doc.Close(true); }),
                (TError{SB_PDF_ERROR_UNSUPPORTED_FEATURE, "No appearance builder for the visible signature",
                        "EElPDFSignatureError"}));
      EXPECT_EQ(stream.Bytes(), input);
      EXPECT_TRUE(handler.hashed.empty()) << "nothing was signed";
      EXPECT_TRUE(doc.Opened());
    } else {
      doc.Close(true);
      const std::string bytes = stream.Bytes();
      EXPECT_EQ(bytes.compare(0, input.size(), input), 0);
      EXPECT_EQ(ParseLastSignature(bytes).range.size(), 4u);
      ExpectQpdfCheck(bytes);
    }
  }
}

// A certification must be the first signature; a signature made after one gets a widget
// that does not break it (locked, and invisible while the compatibility setting is on),
// and the certification names every other annotation so that later changes show.
TEST_F(SignatureWriterTest, CertificationComesFirstAndShapesWhatFollows) {
  auto bodies = OnePageBodies();
  bodies[2] = "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]/Annots[4 0 R]>>";
  bodies.push_back("<</Type/Annot/Subtype/Text/Rect[0 0 1 1]/Contents(note)>>");
  const std::string input = MinimalPdf(bodies);
  // The last object written that holds text.
  const auto objectWith = [](const std::string& bytes, const std::string& text) {
    const size_t at = bytes.rfind(text);
    if (at == std::string::npos) return std::string();
    const size_t start = bytes.rfind(" obj", at);
    return Squeezed(bytes.substr(start, bytes.find("endobj", at) - start));
  };
  struct TCase {
    const char* name;
    TSBPDFSignatureType first;
    TSBPDFSignatureType second;
    bool invisible;
    bool compatibility;
    int32_t error;      // 0: made
    const char* flags;  // of the second widget
  };
  const TCase cases[] = {
      {"invisible after, compatible", stMDP, stDocument, true, true, 0, "/F 128"},
      {"visible after, compatible", stMDP, stDocument, false, true, SB_PDF_ERROR_ADOBE8_COMPATIBILITY_WARNING, ""},
      {"visible after, not compatible", stMDP, stDocument, false, false, 0, "/F 132"},
      {"certification second", stDocument, stMDP, true, true, SB_PDF_ERROR_MDP_SIGNATURE_NOT_FIRST, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOpenedCopy opened(input);
    TMemoryStream& stream = opened.stream;
    TElPDFDocument& doc = opened.doc;
    doc.SetAdobe8Compatibility(c.compatibility);
    TDigestSigner handlers[2];
    for (int i = 0; i < 2; ++i) {
      TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
      sig->SetHandler(&handlers[i]);
      sig->SignatureType = i == 0 ? c.first : c.second;
      sig->Invisible = i == 0 || c.invisible;
    }
    if (c.error != 0) {
      EXPECT_EQ(ErrorOf([&] { doc.Close(true); }).code, c.error);
      EXPECT_EQ(stream.Bytes(), input);
      continue;
    }
    doc.Close(true);
    const std::string bytes = stream.Bytes();
    // The second signature's field, which is its own widget.
    const std::string widget = objectWith(bytes, "(Signature2)");
    EXPECT_NE(widget.find(c.flags), std::string::npos) << widget;
    EXPECT_EQ(widget.find("/NM"), std::string::npos) << widget;
    const std::string note = objectWith(bytes, "(note)");
    EXPECT_TRUE(std::regex_search(note, std::regex(R"(/NM \(\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}\))")))
        << note;
    ExpectQpdfCheck(bytes);
  }
}

TEST(PatchSignatureWindowTest, ChecksTheWindowBeforeWriting) {
  const std::string file = "abc<0000000000>xyz";
  struct TCase {
    int64_t offset, length;
    std::string value;
    int32_t error;  // 0: written
    std::string expect;
  };
  const TCase cases[] = {
      {3, 12, "\xAB", 0, "abc<AB00000000>xyz"},
      {3, 12, std::string(5, '\x11'), 0, "abc<1111111111>xyz"},
      {3, 12, std::string(6, '\x11'), SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_SIGNATURE, file},
      {2, 12, "\x01", SB_PDF_ERROR_BAD_ASYNC_STATE, file},   // not at "<"
      {3, 11, "\x01", SB_PDF_ERROR_BAD_ASYNC_STATE, file},   // not ending at ">"
      {3, 100, "\x01", SB_PDF_ERROR_BAD_ASYNC_STATE, file},  // past the end
      {-1, 12, "\x01", SB_PDF_ERROR_BAD_ASYNC_STATE, file},
      {INT64_MAX - 2, INT64_MAX, "\x01", SB_PDF_ERROR_BAD_ASYNC_STATE, file},  // sum overflows
      {0, 18, "\x01", SB_PDF_ERROR_BAD_ASYNC_STATE, file},
  };
  for (const auto& c : cases) {
    TMemoryStream stream;
    stream.WriteBytes(file);
    const int32_t error = ErrorOf([&] { PatchSignatureWindow(stream, c.offset, c.length, c.value); }).code;
    EXPECT_EQ(error, c.error) << c.offset << " " << c.length;
    EXPECT_EQ(stream.Bytes(), c.expect);
    EXPECT_EQ(stream.Size(), static_cast<int64_t>(file.size()));
  }
}

}  // namespace
}  // namespace tessolde
