// Reading the signatures, empty signature fields and document security store of an
// opened document: which fields count, the records they give, the order of the
// signatures, how byte ranges cover the file, writing an updated value back in place,
// crafted field trees (loops, shared kids, deep chains), and new signature entries.
// Every file is built here in memory; no registered security handler takes part (a
// stand-in hands back the updated signature value).

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/base/pdf_date.h"
#include "pdf/codec/flate.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/document/signature_info.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/revocation_info.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;
using testing::ErrorOf;
using testing::MinimalPdf;
using testing::TError;
using Names = std::vector<std::u16string>;

// ---- building the files -------------------------------------------------------------

// A two-page document: the catalog (1) with /AcroForm /Fields and catalogExtra, the
// page tree (2), pages 3 and 4 with the /Annots given, then objects from 5 on.
struct Doc {
  // Reference text pasted between the brackets of /Fields, such as "5 0 R 6 0 R". Left empty, the
  // form is still there with an empty array, which the tests use for fields that only a page or
  // /Perms leads to.
  std::string fields = "";
  // The entry at index i becomes object 5 + i, so the references written in the tests depend on
  // the order here: with three entries, "/V 7 0 R" reaches the last one.
  std::vector<std::string> objects = {};
  // Raw entries placed just before the catalog's closing brackets, such as /Perms or /DSS.
  std::string catalogExtra = "";
  // Object 3 is the first page, which the records call page 0, and object 4 the second, page 1. An
  // empty string leaves /Annots out instead of writing an empty array.
  std::string annots3 = "";
  std::string annots4 = "";

  std::string Bytes() const {
    const auto page = [](const std::string& annots) {
      return "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]" + (annots.empty() ? ""s : "/Annots[" + annots + "]") +
             ">>";
    };
    // The position in this list gives the object number, and the texts name each other by number
    // (/Pages 2 0 R, /Kids[3 0 R 4 0 R]), so these four must stay first and in this order.
    std::vector<std::string> bodies = {
        "<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[" + fields + "]>>" + catalogExtra + ">>",
        "<</Type/Pages/Kids[3 0 R 4 0 R]/Count 2>>", page(annots3), page(annots4)};
    bodies.insert(bodies.end(), objects.begin(), objects.end());
    return MinimalPdf(bodies);
  }
};

// A signature dictionary; a part set to "" leaves that entry out.
struct Sig {
  // Each part holds the key together with its value, so that "" removes both and a case can
  // replace one entry without touching the others.
  std::string filter = "/Filter/Adobe.PPKLite";
  std::string subFilter = "/SubFilter/adbe.pkcs7.detached";
  // Four numbers make two ranges, offset 0 with length 10 and offset 20 with length 30. They fit
  // no file built here. Listing a signature does not need them to, as coverage is asked for
  // separately through ByteRangeCoverage.
  std::string byteRange = "/ByteRange[0 10 20 30]";
  // Sixteen hex digits hold 8 bytes, and with the two angle brackets the token takes 18 bytes in
  // the file. The coverage cases count on that 18, as in a string from 100 up to 118.
  std::string contents = "/Contents<0011223344556677>";
  std::string extra = "";

  std::string Body() const { return "<</Type/Sig" + filter + subFilter + byteRange + contents + extra + ">>"; }
};

// /Length counts the data alone: the line breaks after "stream" and before "endstream" are outside
// it. Extra dictionary entries come before /Length, so dict must not hold a /Length of its own.
std::string Stream(const std::string& data, const std::string& dict = "") {
  return "<<" + dict + "/Length " + std::to_string(data.size()) + ">>\nstream\n" + data + "\nendstream";
}

// A document opened from bytes with signature handlers off. The working copy is ours,
// so that a test can see every byte written into it.
struct Opened {
  // The order matters: handlers are switched off first, so that configure can switch them on
  // again, and both the settings and the stream hook are in place before Open runs. The hook
  // captures this, so an Opened must stay where it was built; the one test that needs to pass it
  // around holds it in a unique_ptr. An error from Open leaves through the constructor.
  explicit Opened(const std::string& pdf, const std::function<void(TElPDFDocument&)>& configure = {}) : source(pdf) {
    doc.SetActivateSecurityHandlers(false);
    if (configure) configure(doc);
    doc.OnCreateTemporaryStream = [this](TElPDFDocument*, TStream*& stream, bool& freeOnFinish) {
      stream = &work;
      // The stream is a member of this object and not on the heap, so the document must not free
      // it.
      freeOnFinish = false;
    };
    doc.Open(source);
  }
  // The names come in the document's own order, unsorted, because the order tests compare exactly
  // that.
  Names SignatureNames() const {
    Names names;
    for (int32_t i = 0; i < doc.SignatureCount(); ++i) names.push_back(doc.Signatures(i)->SignatureName);
    return names;
  }
  TElPDFSignature* Named(std::u16string_view name) const {
    for (int32_t i = 0; i < doc.SignatureCount(); ++i)
      if (doc.Signatures(i)->SignatureName == name) return doc.Signatures(i);
    return nullptr;
  }
  // Gives the object itself behind number n, generation 0, or nullptr when there is none. Tests
  // compare the pointer with what a record returns, which proves that it is the same object and
  // not an equal one.
  TElPDFObject* Object(int32_t n) const {
    TElPDFRef* ref = doc.PDFFile()->FindObj(n, 0);
    return ref && ref->Obj() ? ref->Obj()->Obj() : nullptr;
  }

  // The two streams are declared before the document, so the document is destroyed first, while
  // the streams it works on still exist.
  TMemoryStream source;
  TMemoryStream work;
  TElPDFDocument doc;
};

// Opens without the working-stream hook of Opened and turns an exception into a value. A document
// that opens without error gives TError{}, so "opens quietly" can be checked with a plain
// comparison.
TError OpenError(const std::string& pdf) {
  TMemoryStream source(pdf);
  TElPDFDocument doc;
  doc.SetActivateSecurityHandlers(false);
  return ErrorOf([&] { doc.Open(source); });
}

// One error stands for every refusal to write a value back, so the update cases tell refusals
// apart by their setup and not by the message.
const TError kRefreshRefused = {SB_PDF_ERROR_INTERNAL_ERROR, "Internal error ElPDFDocument.RefreshUpdatedSignatures",
                                "EElPDFDocumentError"};
const TError kMoreThanOne = {SB_PDF_ERROR_CANNOT_ADD_MORE_THAN_ONE_SIGNATURE, "Cannot add more than one signature",
                             "EElPDFDocumentError"};

// Runs f on a thread with a 1 MiB stack: a walk that recursed once per level of a
// 10,000-deep tree would overflow there, where the main thread's 8 MiB might hide it.
void OnSmallStack(const std::function<void()>& f) {
  // Carries data both ways: the function to run goes in, an exception comes out. It lives on the
  // caller's stack, which is enough because the caller joins the thread before it returns.
  struct TArg {
    const std::function<void()>* f;
    std::exception_ptr error;
  } arg{&f, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size_t{1} << 20);
  pthread_t thread;
  // The thread function must be a plain function pointer, so the lambda captures nothing and gets
  // what it needs through the void pointer.
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* a = static_cast<TArg*>(p);
        try {
          (*a->f)();
        } catch (...) {
          // An exception leaving a thread's start function would end the whole test program, so it
          // is stored here and thrown again by the caller.
          a->error = std::current_exception();
        }
        return nullptr;
      },
      &arg);
  pthread_attr_destroy(&attr);
  // On failure the assertion returns from this helper, which keeps pthread_join away from a thread
  // that was never started. The calling test goes on, so it has to check for itself that f ran.
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
  // Thrown again on the calling thread, where the test framework can report it as a failure of the
  // test that is running.
  if (arg.error) std::rethrow_exception(arg.error);
}

// Hands back a fixed value as the updated signature.
class TValueHandler : public TElPDFSecurityHandler {
 public:
  TValueHandler() = default;
  // The value is the raw bytes of the signature, not hex text. The conversion to digits happens
  // when the document writes it back.
  TValueHandler(TElPDFDocument* doc, std::string value) : FValue(std::move(value)) { SetDocument(doc); }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    // Built at the first call and kept until the program ends, so the reference returned stays
    // valid after the handler itself is gone.
    static const TSecurityHandlerClassOf<TValueHandler> handlerClass;
    return handlerClass;
  }
  // Reporting a changed value makes Update keep it as UpdatedSigValue, which
  // RefreshUpdatedSignatures writes later. Reporting an unchanged document says that nothing but
  // this value is new.
  std::string UpdateSignature(bool& valueChanged, bool& documentChanged) override {
    valueChanged = true;
    documentChanged = false;
    return FValue;
  }

 private:
  std::string FValue;
};

// ---- which fields count -------------------------------------------------------------

TEST(SignatureReaderFields, FieldTypeIsSigInAnyCase) {
  // Letter case is ignored, but the whole name has to match and it has to be a name: /Signature is
  // not taken for its first three letters, and the string (Sig) does not count although it has the
  // same letters.
  const struct {
    const char* ft;
    bool found;
  } cases[] = {
      {"/FT/Sig", true},  {"/FT/SIG", true}, {"/FT/sIG", true},   {"/FT/Tx", false},
      {"/FT/Btn", false}, {"", false},       {"/FT(Sig)", false}, {"/FT/Signature", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ft);
    const std::string ft = c.ft;
    // Both fields carry the same /FT, one with a value and one without, so a single file checks
    // the signed and the empty list together. The signature dictionary is the third entry, object
    // 7, where /V points.
    Opened f(Doc{.fields = "5 0 R 6 0 R",
                 .objects = {"<<" + ft + "/T(Signed)/V 7 0 R>>", "<<" + ft + "/T(Empty)>>", Sig{}.Body()}}
                 .Bytes());
    EXPECT_EQ(f.doc.SignatureCount(), c.found ? 1 : 0);
    EXPECT_EQ(f.doc.EmptySignatureFieldCount(), c.found ? 1 : 0);
    // The used names cover signed and empty fields alike. A field of another type adds no name,
    // even if it has a /V.
    EXPECT_EQ(f.doc.UsedSignatureNames(), c.found ? (Names{u"Signed", u"Empty"}) : Names{});
  }
}

// A field can be met by several ways: twice in /Fields, as a kid, through a page, or through two
// widgets. Records are counted per field object and per signature dictionary, not per meeting. In
// the case with one shared dictionary, S and T both point at object 6: that gives one signature,
// and the second field is not listed as empty either, because it does have a value.
TEST(SignatureReaderFields, EachFieldAndEachSignatureGivesOneRecord) {
  const std::string widget = "/Type/Annot/Subtype/Widget/P 3 0 R/Rect[0 0 10 10]";
  const struct {
    const char* what;
    Doc doc;
    int32_t signatures, empty;
  } cases[] = {
      {"two widgets of one signed field, both on the page",
       {.fields = "5 0 R",
        .objects = {"<</FT/Sig/T(S)/V 6 0 R/Kids[7 0 R 8 0 R]>>", Sig{}.Body(), "<<" + widget + "/Parent 5 0 R>>",
                    "<<" + widget + "/Parent 5 0 R>>"},
        .annots3 = "7 0 R 8 0 R"},
       1,
       0},
      {"fields in /Fields and in the page's /Annots",
       {.fields = "5 0 R 7 0 R",
        .objects = {"<</FT/Sig/T(S)/V 6 0 R" + widget + ">>", Sig{}.Body(), "<</FT/Sig/T(E)" + widget + ">>"},
        .annots3 = "5 0 R 7 0 R"},
       1,
       1},
      {"a field listed twice in /Fields",
       {.fields = "5 0 R 5 0 R 7 0 R 7 0 R", .objects = {"<</FT/Sig/T(S)/V 6 0 R>>", Sig{}.Body(), "<</FT/Sig/T(E)>>"}},
       1,
       1},
      {"two fields whose /V is one dictionary",
       {.fields = "5 0 R 7 0 R", .objects = {"<</FT/Sig/T(S)/V 6 0 R>>", Sig{}.Body(), "<</FT/Sig/T(T)/V 6 0 R>>"}},
       1,
       0},
      {"a kid of a listed field that a page lists too",
       {.fields = "5 0 R",
        .objects = {"<</T(P)/Kids[6 0 R 8 0 R]>>", "<</FT/Sig/T(S)/Parent 5 0 R/V 7 0 R" + widget + ">>", Sig{}.Body(),
                    "<</FT/Sig/T(E)/Parent 5 0 R" + widget + ">>"},
        .annots4 = "6 0 R 8 0 R"},
       1,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(c.doc.Bytes());
    EXPECT_EQ(f.doc.SignatureCount(), c.signatures);
    EXPECT_EQ(f.doc.EmptySignatureFieldCount(), c.empty);
  }
}

// A field with such a value is not empty, so it is not offered for signing, and it is not signed
// either. Its name still counts as used. Only a reference that leads to a dictionary can make a
// signature: a direct dictionary fails even with sound content, and so does a stream that calls
// itself /Type/Sig.
TEST(SignatureReaderFields, AValueThatIsNoSignatureDictionaryMakesNeitherRecord) {
  const struct {
    const char* what;
    std::string v;
    std::string object6;
  } cases[] = {
      {"a direct dictionary", "/V" + Sig{}.Body(), "null"},
      {"a name", "/V/Signed", "null"},
      {"a reference to a number", "/V 6 0 R", "42"},
      {"a reference to a stream", "/V 6 0 R", Stream("abc", "/Type/Sig")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Object 6 is written in every case, as null where nothing refers to it, so the files differ
    // only in the value under test.
    Opened f(Doc{.fields = "5 0 R", .objects = {"<</FT/Sig/T(S)" + c.v + ">>", c.object6}}.Bytes());
    EXPECT_EQ(f.doc.SignatureCount(), 0);
    EXPECT_EQ(f.doc.EmptySignatureFieldCount(), 0);
    EXPECT_EQ(f.doc.UsedSignatureNames(), Names{u"S"});
  }
}

// /V null, or a reference to no object, is no value: the field is an empty one, as pdfsig
// lists it unsigned.
TEST(SignatureReaderFields, AValueOfNullIsNoValue) {
  // The file ends at object 5, so 60 0 R refers to nothing. The PDF standard treats such a
  // reference as null, and both spellings must therefore give the same result.
  for (const std::string& v : {"/V null"s, "/V 60 0 R"s}) {
    SCOPED_TRACE(v);
    Opened f(Doc{.fields = "5 0 R", .objects = {"<</FT/Sig/T(E)" + v + ">>"}}.Bytes());
    EXPECT_EQ(f.doc.SignatureCount(), 0);
    EXPECT_EQ(f.doc.EmptySignatureFieldCount(), 1);
  }
}

// The field names pdfsig lists, sorted.
Names PdfsigFieldNames(const std::string& pdf) {
  const testing::TempFile file(".pdf", pdf);
  // The C locale keeps the labels in English, since the parsing below looks for one fixed label.
  // -nocert leaves out the certificate check, which has no bearing on the field names.
  const testing::RunResult r = testing::RunProgram({"env", "LC_ALL=C", "pdfsig", "-nocert", file.Path()});
  Names names;
  static constexpr std::string_view kLabel = "- Signature Field Name: ";
  // Moving on by one character after each hit is enough, because the label cannot start again
  // inside itself.
  for (size_t at = r.out.find(kLabel); at != std::string::npos; at = r.out.find(kLabel, at + 1)) {
    const size_t start = at + kLabel.size();
    // The name runs to the end of its line. If the output stops without a line break, find gives
    // npos, and the very large count that results makes substr take the rest of the text.
    const std::string name = r.out.substr(start, r.out.find('\n', start) - start);
    // Widens byte by byte, which is right for ASCII. The names in the cases compared with pdfsig
    // are all ASCII.
    names.emplace_back(name.begin(), name.end());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// /FT is inherited: a kid holding a value under a signature parent is a signed field of
// its own, however many siblings it has, and is named as pdfsig names it.
TEST(SignatureReaderFields, SignedKidsTakeTheTypeOfTheirParent) {
  // In the first case object 7 has no /T, so its full name is just that of its parent, "pair",
  // beside "pair.one" and "pair.three". In the second, /FT stands two levels above the kids. In
  // the third, the parent is in neither /Fields nor /Annots and is reached through the kids'
  // /Parent. In the last, the inherited type is /Tx, so a kid with a sound signature dictionary
  // gives nothing.
  const std::string widget = "/Type/Annot/Subtype/Widget/P 3 0 R/Rect[0 0 10 10]";
  const struct {
    const char* what;
    Doc doc;
    Names signatures;  // full names, sorted
    Names empty;
  } cases[] = {
      {"three signed kids, one of them without a name",
       {.fields = "5 0 R",
        .objects = {"<</FT/Sig/T(pair)/Kids[6 0 R 7 0 R 8 0 R]>>", "<</Parent 5 0 R/T(one)/V 9 0 R" + widget + ">>",
                    "<</Parent 5 0 R/V 10 0 R" + widget + ">>", "<</Parent 5 0 R/T(three)/V 11 0 R" + widget + ">>",
                    Sig{}.Body(), Sig{.contents = "/Contents<8899>"}.Body(), Sig{.contents = "/Contents<AABB>"}.Body()},
        .annots3 = "6 0 R 7 0 R 8 0 R"},
       {u"pair", u"pair.one", u"pair.three"},
       {}},
      {"the type two levels up, and an unsigned kid",
       {.fields = "5 0 R",
        .objects = {"<</FT/Sig/T(g)/Kids[6 0 R]>>", "<</T(p)/Parent 5 0 R/Kids[7 0 R 8 0 R]>>",
                    "<</T(k)/Parent 6 0 R/V 9 0 R>>", "<</T(e)/Parent 6 0 R" + widget + ">>", Sig{}.Body()}},
       {u"g.p.k"},
       {u"g.p.e"}},
      {"kids reached only from the page",
       {.fields = "",
        .objects = {"<</FT/Sig/T(pair)/Kids[6 0 R 7 0 R]>>", "<</Parent 5 0 R/T(one)/V 8 0 R" + widget + ">>",
                    "<</Parent 5 0 R/T(two)/V 9 0 R" + widget + ">>", Sig{}.Body(),
                    Sig{.contents = "/Contents<8899>"}.Body()},
        .annots3 = "6 0 R 7 0 R"},
       {u"pair.one", u"pair.two"},
       {}},
      {"kids of a text field",
       {.fields = "5 0 R", .objects = {"<</FT/Tx/T(t)/Kids[6 0 R]>>", "<</Parent 5 0 R/T(k)/V 7 0 R>>", Sig{}.Body()}},
       {},
       {}},
  };
  // The comparison with pdfsig is an extra check where the program is installed. The expectations
  // written in the table are checked either way.
  const bool pdfsig = testing::HaveProgram("pdfsig");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(c.doc.Bytes());
    Names signatures, empty;
    for (int32_t i = 0; i < f.doc.SignatureCount(); ++i) signatures.push_back(f.doc.Signatures(i)->FullSignatureName());
    for (int32_t i = 0; i < f.doc.EmptySignatureFieldCount(); ++i)
      empty.push_back(f.doc.EmptySignatureFields(i)->FullFieldName());
    // Signatures come in the order of their dictionaries in the file, so they are sorted to match
    // the table. The empty fields need no sorting, as no case has more than one.
    std::sort(signatures.begin(), signatures.end());
    EXPECT_EQ(signatures, c.signatures);
    EXPECT_EQ(empty, c.empty);
    // pdfsig lists signed and unsigned fields alike.
    Names all = signatures;
    // Joined and sorted again, because pdfsig's list does not keep signed and unsigned fields
    // apart.
    all.insert(all.end(), empty.begin(), empty.end());
    std::sort(all.begin(), all.end());
    if (pdfsig) {
      EXPECT_EQ(PdfsigFieldNames(c.doc.Bytes()), all);
    }
  }
}

// One bad signature must not stop the document from opening or hide the good one beside it.
// /ByteRange needs an even count of numbers: 3 fail, 6 make three ranges, and 0 make none and
// still pass, while a missing /ByteRange fails. /Cert is required for adbe.x509.rsa_sha1, but the
// other cases do without it.
TEST(SignatureReaderFields, ADamagedSignatureIsLeftOutQuietly) {
  const struct {
    const char* what;
    std::string sig;
    bool listed;
  } cases[] = {
      {"three /ByteRange numbers", Sig{.byteRange = "/ByteRange[0 10 20]"}.Body(), false},
      {"a /ByteRange item that is no number", Sig{.byteRange = "/ByteRange[0 10 /x 30]"}.Body(), false},
      {"no /ByteRange", Sig{.byteRange = ""}.Body(), false},
      {"/ByteRange a string", Sig{.byteRange = "/ByteRange(0 10 20 30)"}.Body(), false},
      {"/Contents a name", Sig{.contents = "/Contents/Value"}.Body(), false},
      {"no /Contents", Sig{.contents = ""}.Body(), false},
      {"no /Filter", Sig{.filter = ""}.Body(), false},
      {"a /Reference item that is no dictionary", Sig{.extra = "/Reference[5]"}.Body(), false},
      {"a FieldMDP reference without parameters", Sig{.extra = "/Reference[<</TransformMethod/FieldMDP>>]"}.Body(),
       false},
      {"adbe.x509.rsa_sha1 without /Cert", Sig{.subFilter = "/SubFilter/adbe.x509.rsa_sha1"}.Body(), false},
      {"adbe.x509.rsa_sha1 with /Cert",
       Sig{.subFilter = "/SubFilter/adbe.x509.rsa_sha1", .extra = "/Cert<3082>"}.Body(), true},
      {"/Contents through a reference", Sig{.contents = "/Contents 8 0 R"}.Body(), true},
      {"six /ByteRange numbers", Sig{.byteRange = "/ByteRange[0 10 20 5 30 5]"}.Body(), true},
      {"an empty /ByteRange", Sig{.byteRange = "/ByteRange[]"}.Body(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Objects: 5 is the field under test and 6 its dictionary, 7 the good field and 9 its
    // dictionary. Object 8 is the bare string that the case "/Contents 8 0 R" refers to, unused in
    // the other cases.
    const Doc doc{.fields = "5 0 R 7 0 R",
                  .objects = {"<</FT/Sig/T(Damaged)/V 6 0 R>>", c.sig, "<</FT/Sig/T(Good)/V 9 0 R>>", "<00112233>",
                              Sig{}.Body()}};
    // Opened once without a working stream of our own, to show that no error is raised, and then
    // again below to look at the records.
    EXPECT_EQ(OpenError(doc.Bytes()), TError{});
    Opened f(doc.Bytes());
    EXPECT_EQ(f.SignatureNames(), c.listed ? (Names{u"Damaged", u"Good"}) : Names{u"Good"});
    // A damaged signature still occupies its field, so the name "Damaged" is in use even where no
    // record is listed.
    EXPECT_EQ(f.doc.UsedSignatureNames(), (Names{u"Damaged", u"Good"}));
  }
}

TEST(SignatureReaderFields, WithoutThePagesOnlyTheFormIsSearched) {
  // Every field here also carries widget entries, which lets a page list it among its annotations.
  const std::string widget = "/Type/Annot/Subtype/Widget/P 3 0 R/Rect[0 0 10 10]";
  // Reachable only through page 1's /Annots: a merged field and widget, and a parent
  // annotation with /Kids.
  const Doc doc{.fields = "",
                .objects = {"<</FT/Sig/T(S)/V 7 0 R" + widget + ">>", "<</FT/Sig/T(E)" + widget + ">>", Sig{}.Body(),
                            "<</T(P)/Kids[9 0 R]>>", "<</FT/Sig/T(K)/Parent 8 0 R" + widget + ">>",
                            "<</Type/Annot/Subtype/Link/Rect[0 0 1 1]>>"},
                .annots3 = "5 0 R 6 0 R 8 0 R 10 0 R"};
  for (bool fromPages : {true, false}) {
    SCOPED_TRACE(fromPages ? "pages searched" : "pages not searched");
    // The flag is set through configure, so it is in force before the file is read.
    Opened f(doc.Bytes(), [&](TElPDFDocument& d) { d.SetExtractSignaturesFromPages(fromPages); });
    EXPECT_EQ(f.SignatureNames(), fromPages ? Names{u"S"} : Names{});
    // The two empty fields are E, listed by the page directly, and K, reached as a kid of
    // annotation 8. The link annotation (10) gives nothing. Without the pages, /Fields is empty
    // and so is the result.
    EXPECT_EQ(f.doc.EmptySignatureFieldCount(), fromPages ? 2 : 0);
  }
}

// ---- what a record holds --------------------------------------------------------------

TEST(SignatureReaderRecords, WhatASignatureRecordHolds) {
  const std::string pdf = Doc{
      .fields = "5 0 R",
      .objects = {
          "<</FT/Sig/T(Author)/V 6 0 R>>",
          Sig{.byteRange = "/ByteRange[0 100 200 50]",
              .extra = "/Name<FEFF005A006F00EB>/Reason(Approval)/Location(Lab)/ContactInfo(desk)"
                       "/M(D:20240301123000Z)/Test.Data<CAFE>"}
              .Body()}}.Bytes();
  // With handlers looked up and none registered for the filter, the record is still listed.
  for (bool handlers : {false, true}) {
    Opened f(pdf, [&](TElPDFDocument& d) {
      // The name of the custom entry has to be known before the document is opened, since the
      // entry is read along with the rest of the dictionary. With this name, /Test.Data<CAFE> ends
      // up in CustomData as two raw bytes.
      d.SetSignatureCustomDataName(u"Test.Data");
      d.SetActivateSecurityHandlers(handlers);
    });
    ASSERT_EQ(f.doc.SignatureCount(), 1);
    const TElPDFSignature* sig = f.doc.Signatures(0);
    EXPECT_TRUE(sig->Calculated());
    // A signed record points at the signature dictionary (6), not at its field (5). A new record
    // made by AddSignature into an empty field points at the field instead.
    EXPECT_EQ(sig->PDFObject(), f.Object(6));
    EXPECT_EQ(sig->SignatureName, u"Author");
    EXPECT_EQ(sig->FullSignatureName(), u"Author");
    ASSERT_NE(sig->ContentsObj(), nullptr);
    // The s suffix is needed because the value starts with a zero byte: taken as a plain C string
    // it would be empty.
    EXPECT_EQ(sig->ContentsObj()->BinaryValue(), "\x00\x11\x22\x33\x44\x55\x66\x77"s);
    ASSERT_EQ(sig->ByteRangeCount(), 2);
    EXPECT_EQ(sig->ByteRanges(0).StartOffset(), 0);
    EXPECT_EQ(sig->ByteRanges(0).Count(), 100);
    EXPECT_EQ(sig->ByteRanges(1).StartOffset(), 200);
    EXPECT_EQ(sig->ByteRanges(1).Count(), 50);
    EXPECT_EQ(sig->AuthorName, u"Zo\u00EB");
    EXPECT_EQ(sig->Reason, u"Approval");
    EXPECT_EQ(sig->Location, u"Lab");
    EXPECT_EQ(sig->ContactInfo, u"desk");
    TDateTime when = 0;
    // The Z in /M marks UTC, and the record holds 12:30 as written, with no shift to local time.
    ASSERT_TRUE(TryEncodeDateTime({2024, 3, 1, 12, 30, 0, 0}, when));
    EXPECT_DOUBLE_EQ(sig->SigningTime, when);
    EXPECT_EQ(sig->CustomData, "\xCA\xFE");
    EXPECT_EQ(sig->SignatureType, stDocument);
    EXPECT_EQ(sig->Handler(), nullptr);
    // No widget: invisible and on no page.
    EXPECT_TRUE(sig->Invisible);
    EXPECT_EQ(sig->Page(), -1);
  }
}

TEST(SignatureReaderRecords, TheUsageRightsSignature) {
  // No field refers to this signature; it is found through /UR3 in the catalog's /Perms. It
  // therefore has no /T to take a name from and gets one made from a fixed prefix and a number.
  Opened f(Doc{.fields = "",
               .objects = {Sig{.extra = "/Reference[<</TransformMethod/UR3>>]"}.Body()},
               .catalogExtra = "/Perms<</UR3 5 0 R>>"}
               .Bytes());
  ASSERT_EQ(f.doc.SignatureCount(), 1);
  const TElPDFSignature* sig = f.doc.Signatures(0);
  const std::u16string prefix = u"UsageRightsSignature-";
  // Checked with an assertion, so that the test stops here and does not cut the number out of a
  // name that is too short.
  ASSERT_EQ(sig->SignatureName.compare(0, prefix.size(), prefix), 0);
  const std::u16string number = sig->SignatureName.substr(prefix.size());
  EXPECT_GE(number.size(), 1u);
  EXPECT_LE(number.size(), 9u);  // below 1000000000
  // The number differs from run to run or may do so, so the test checks its form: one to nine
  // decimal digits.
  for (char16_t c : number) EXPECT_TRUE(c >= u'0' && c <= u'9');
  EXPECT_TRUE(sig->Calculated());
  EXPECT_EQ(sig->PDFObject(), f.Object(5));
  EXPECT_EQ(sig->SignatureType, stUsageRights);
}

TEST(SignatureReaderRecords, FullNamesFollowTheParents) {
  const struct {
    const char* what;
    std::vector<std::string> parents;  // objects 5, 6, ...; each the parent of the next
    std::u16string fullName;
  } cases[] = {
      {"two named parents", {"<</T(Root)>>", "<</T(Form)/Parent 5 0 R>>"}, u"Root.Form.Sig1"},
      {"an unnamed parent between", {"<</T(Root)>>", "<</Parent 5 0 R>>"}, u"Root.Sig1"},
      {"an empty /T between", {"<</T(Root)>>", "<</T()/Parent 5 0 R>>"}, u"Root.Sig1"},
      {"a parent named in UTF-16", {"<</T<FEFF005200E9>>>"}, u"R\u00E9.Sig1"},
      {"no parent", {}, u"Sig1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The parents take the objects from 5 on. With two of them the signed field is 7, its parent
    // 6, the empty field 8 and the signature dictionary 9. With none the three are 5, 6 and 7.
    const int32_t signedField = 5 + static_cast<int32_t>(c.parents.size());
    const std::string parent = c.parents.empty() ? ""s : "/Parent " + std::to_string(signedField - 1) + " 0 R";
    Doc doc{.objects = c.parents};
    // The signed and the empty field share name and parent, so the same expected name tests both
    // kinds of record.
    doc.objects.push_back("<</FT/Sig/T(Sig1)" + parent + "/V " + std::to_string(signedField + 2) + " 0 R>>");
    doc.objects.push_back("<</FT/Sig/T(Sig1)" + parent + ">>");
    doc.objects.push_back(Sig{}.Body());
    doc.fields = std::to_string(signedField) + " 0 R " + std::to_string(signedField + 1) + " 0 R";
    Opened f(doc.Bytes());
    ASSERT_EQ(f.doc.SignatureCount(), 1);
    EXPECT_EQ(f.doc.Signatures(0)->SignatureName, u"Sig1");
    // The full name joins the names from the top down with dots. A level without /T, or with an
    // empty one, is skipped and leaves no double dot: "Root.Sig1".
    EXPECT_EQ(f.doc.Signatures(0)->FullSignatureName(), c.fullName);
    ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 1);
    EXPECT_EQ(f.doc.EmptySignatureFields(0)->FieldName(), u"Sig1");
    EXPECT_EQ(f.doc.EmptySignatureFields(0)->FullFieldName(), c.fullName);
  }
}

TEST(SignatureReaderRecords, ReferencesGiveTheTypeAndWhatMayChange) {
  using Changes = TSBPDFSignatureAllowedChanges;
  const Changes none;
  // DocMDP /P turns into a set: 1 allows nothing, 2 filling in forms, 3 also comments. Missing
  // parameters count as 2.
  const Changes fill = {sacFillInForms};
  const Changes fillAndComment = {sacFillInForms, sacComment};
  // /Data refers to the catalog, object 1, which must come back as the explicit element. /Action
  // and /Fields come back as the lock of the signature.
  const std::string fieldMDP =
      "<</TransformMethod/FieldMDP/TransformParams<</Action/Include/Fields[(A)(B)]>>/Data 1 0 R>>";
  const struct {
    const char* what;
    std::string references;
    std::string lock;  // the field's /Lock entry
    TSBPDFSignatureType type;
    Changes allowed;
    // True when FieldMDP stands without DocMDP. With both in the array, DocMDP decides the type
    // and the allowed changes, and the signature is no longer treated as an explicit element,
    // whatever the order of the two.
    bool explicitElement;
    // Comes from the field's /Lock and not from the references. Where /Lock or its /P is missing
    // it stays at filling in and commenting; /P 1 clears it and /P 2 leaves filling in.
    Changes lockAllowed;
  } cases[] = {
      {"no reference", "", "", stDocument, none, false, fillAndComment},
      {"DocMDP /P 1", "/Reference[<</TransformMethod/DocMDP/TransformParams<</P 1>>>>]", "", stMDP, none, false,
       fillAndComment},
      {"DocMDP /P 2", "/Reference[<</TransformMethod/DocMDP/TransformParams<</P 2>>>>]", "", stMDP, fill, false,
       fillAndComment},
      {"DocMDP /P 3", "/Reference[<</TransformMethod/DocMDP/TransformParams<</P 3>>>>]", "", stMDP, fillAndComment,
       false, fillAndComment},
      {"DocMDP without parameters", "/Reference[<</TransformMethod/DocMDP>>]", "", stMDP, fill, false, fillAndComment},
      {"DocMDP through a reference", "/Reference[8 0 R]", "", stMDP, fill, false, fillAndComment},
      {"FieldMDP only, the field locks nothing more", "/Reference[" + fieldMDP + "]", "", stDocument, none, true,
       fillAndComment},
      {"FieldMDP only, /Lock /P 1", "/Reference[" + fieldMDP + "]", "/Lock<</P 1>>", stDocument, none, true, none},
      {"FieldMDP only, /Lock without /P", "/Reference[" + fieldMDP + "]", "/Lock<<>>", stDocument, none, true,
       fillAndComment},
      {"FieldMDP only, /Lock /P 2", "/Reference[" + fieldMDP + "]", "/Lock<</P 2>>", stDocument, none, true, fill},
      {"FieldMDP and DocMDP", "/Reference[" + fieldMDP + "<</TransformMethod/DocMDP/TransformParams<</P 3>>>>]", "",
       stMDP, fillAndComment, false, fillAndComment},
      {"UR3", "/Reference[<</TransformMethod/UR3>>]", "", stUsageRights, none, false, fillAndComment},
      {"UR", "/Reference[<</TransformMethod/UR>>]", "", stUsageRights, none, false, fillAndComment},
      {"Identity", "/Reference[<</TransformMethod/Identity>>]", "", stObject, none, false, fillAndComment},
      {"an unknown transform", "/Reference[<</TransformMethod/Other>>]", "", stUnknown, none, false, fillAndComment},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Object 7 is a null that keeps the places fixed, so that the shared reference dictionary is
    // object 8, as the case "through a reference" expects.
    Opened f(Doc{.fields = "5 0 R",
                 .objects = {"<</FT/Sig/T(S)/V 6 0 R" + c.lock + ">>", Sig{.extra = c.references}.Body(), "null",
                             "<</TransformMethod/DocMDP/TransformParams<</P 2>>>>"}}
                 .Bytes());
    ASSERT_EQ(f.doc.SignatureCount(), 1);
    const TElPDFSignature* sig = f.doc.Signatures(0);
    EXPECT_EQ(sig->SignatureType, c.type);
    EXPECT_EQ(sig->AllowedChanges, c.allowed);
    EXPECT_EQ(sig->ExplicitElementSignature, c.explicitElement);
    EXPECT_EQ(sig->LockAllowedChanges, c.lockAllowed);
    // The explicit element and the lock's action and fields are checked only where a FieldMDP
    // reference set them.
    if (c.explicitElement) {
      EXPECT_EQ(sig->ExplicitElement(), f.Object(1));
      EXPECT_EQ(sig->LockAction, fmaInclude);
      EXPECT_EQ(sig->LockFields(), (Names{u"A", u"B"}));
    }
  }
}

TEST(SignatureReaderRecords, SeedValuesAndLockOfAnEmptyField) {
  // The first field has every seed value entry filled in, with a few items that must be passed
  // over. The second has unknown or missing ones, to show what is left when an entry says nothing
  // usable.
  Opened f(Doc{.fields = "5 0 R 7 0 R",
               .objects = {"<</FT/Sig/T(Sealed)/TM(map)/TU<FEFF00C9>/Ff 7/SV 6 0 R"
                           "/Lock<</Type/SigFieldLock/Action/Include/Fields[(A)<FEFF0042>]/P 2>>"
                           "/Type/Annot/Subtype/Widget/P 4 0 R/Rect[10 20 110 70]/AP<<>>>>",
                           "<</Type/SV/Ff 5/Filter/Adobe.PPKLite"
                           "/SubFilter[/adbe.pkcs7.detached 7 /ETSI.CAdES.detached]"
                           "/DigestMethod[/SHA256/MD5/RIPEMD160/SHA1/SHA512]"
                           "/Reasons[(Approved)<FEFF00520065007600690073003F>]"
                           "/TimeStamp<</URL(http://127.0.0.1/tsa)/Ff 1>>"
                           "/LegalAttestation[/JavaScriptActions]/AddRevInfo true>>",
                           "<</FT/Sig/T(Plain)/Lock<</Action/Other/P 9>>/SV<</TimeStamp<</URL(x)/Ff 0>>>>>>"}}
               .Bytes());
  ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 2);
  const TElPDFSignatureInfo* sealed = f.doc.EmptySignatureFields(0);
  EXPECT_EQ(sealed->FieldName(), u"Sealed");
  EXPECT_EQ(sealed->MappingName(), u"map");
  EXPECT_EQ(sealed->AlternateName(), u"\u00C9");
  EXPECT_EQ(sealed->AnnotObject(), f.Object(5));
  // /Ff 7 is 1 + 2 + 4, the three lowest bits: read-only, required and no export.
  EXPECT_EQ(sealed->FieldFlags(), (TSBPDFFieldFlags{ffReadOnly, ffRequired, ffNoExport}));
  // /Ff 5 of the seed values is 1 + 4, so the filter and the version are binding. The sub-filter,
  // whose bit is 2, is a wish only, though its list is read all the same.
  EXPECT_EQ(sealed->RequiredConstraints(), (TSBSVDConstraints{svdcFilter, svdcV}));
  EXPECT_EQ(sealed->RequiredFilter(), u"Adobe.PPKLite");
  // The number 7 between the two names is skipped, and the names after it are still read.
  EXPECT_EQ(sealed->RequiredSubfilters(), (Names{u"adbe.pkcs7.detached", u"ETSI.CAdES.detached"}));
  // /MD5 stands second in the file and is missing here, while the other four keep their order.
  EXPECT_EQ(sealed->RequiredDigestAlgorithms(),
            (std::vector<int32_t>{algorithm::SHA256, algorithm::RIPEMD160, algorithm::SHA1, algorithm::SHA512}));
  EXPECT_EQ(sealed->RequiredReasons(), (Names{u"Approved", u"Revis?"}));
  EXPECT_EQ(sealed->TSPURL(), u"http://127.0.0.1/tsa");
  // The 1 in /TimeStamp's /Ff makes the time stamp required. The plain field has 0 there, so its
  // URL is kept but nothing is demanded.
  EXPECT_TRUE(sealed->TimestampRequired());
  EXPECT_EQ(sealed->LegalAttestations(), Names{u"JavaScriptActions"});
  EXPECT_TRUE(sealed->AddRevInfo());
  EXPECT_EQ(sealed->RequiredLockAction(), fmaInclude);
  EXPECT_EQ(sealed->RequiredLockFields(), (Names{u"A", u"B"}));
  // /P 2 in /Lock allows filling in forms and nothing else.
  EXPECT_EQ(sealed->RequiredAllowedChanges(), TSBPDFSignatureAllowedChanges{sacFillInForms});
  // /P names object 4, the second page, and pages are counted from 0.
  EXPECT_EQ(sealed->Page(), 1);
  EXPECT_FALSE(sealed->Invisible());
  EXPECT_EQ(sealed->OffsetX(), 10);
  EXPECT_EQ(sealed->OffsetY(), 20);
  // The rectangle gives two corners, and the sizes are their differences: 110 - 10 = 100 wide and
  // 70 - 20 = 50 high.
  EXPECT_EQ(sealed->Width(), 100);
  EXPECT_EQ(sealed->Height(), 50);

  const TElPDFSignatureInfo* plain = f.doc.EmptySignatureFields(1);
  EXPECT_EQ(plain->FieldFlags(), TSBPDFFieldFlags{});
  EXPECT_EQ(plain->RequiredConstraints(), TSBSVDConstraints{});
  EXPECT_EQ(plain->TSPURL(), u"x");
  EXPECT_FALSE(plain->TimestampRequired());
  EXPECT_FALSE(plain->AddRevInfo());
  // /Action/Other is no known action, and /P 9 is outside 1 to 3: the first gives the unknown
  // action, the second an empty set of changes, and neither is an error.
  EXPECT_EQ(plain->RequiredLockAction(), fmaUnknown);
  EXPECT_EQ(plain->RequiredAllowedChanges(), TSBPDFSignatureAllowedChanges{});
  // No widget: the initial place.
  EXPECT_EQ(plain->Page(), 0);
  // A signed record without a widget behaves differently: it is invisible and on page -1.
  EXPECT_FALSE(plain->Invisible());
  EXPECT_EQ(plain->Width(), 0);
}

// ---- the widget: page and rectangle ---------------------------------------------------

TEST(SignatureReaderWidgets, PageAndRectangleOfTheWidget) {
  const struct {
    const char* what;
    bool kid;            // the widget is a kid of the field, not merged with it
    std::string widget;  // its entries besides /Rect and /AP
    int annotsPage;      // 3 or 4 when that page's /Annots lists the widget
    int32_t signedPage;  // -1: none
    int32_t emptyPage;
  } cases[] = {
      {"merged, /P page 2", false, "/Type/Annot/Subtype/Widget/P 4 0 R", 0, 1, 1},
      {"merged, no /P, in page 2's /Annots", false, "/Type/Annot/Subtype/Widget", 4, 1, 1},
      {"merged, /P page 1 though page 2 lists it", false, "/Type/Annot/Subtype/Widget/P 3 0 R", 4, 0, 0},
      {"merged, /P not a page, page 2 lists it", false, "/Type/Annot/Subtype/Widget/P 1 0 R", 4, 1, 1},
      {"merged, on no page", false, "/Type/Annot/Subtype/Widget", 0, -1, 0},
      {"kid, /P page 2", true, "/Type/Annot/Subtype/Widget/P 4 0 R", 0, 1, 1},
      {"kid, no /P, in page 2's /Annots", true, "/Type/Annot/Subtype/Widget", 4, 1, 1},
      {"kid known by /Subtype only", true, "/Subtype/Widget/P 4 0 R", 0, 1, 1},
      {"kid known by /Type only", true, "/Type/Annot/P 4 0 R", 0, 1, 1},
  };
  // /P decides when it names a page, even if another page lists the widget. When it is missing or
  // names something else, the pages' /Annots are searched. A kid passes as a widget with either
  // /Type/Annot or /Subtype/Widget. The signed and the empty record agree except where no page is
  // found: -1 for the signed one, 0 for the empty one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string props = c.widget + "/Rect[10 20 110 70]/AP<<>>";
    // Signed field 5 with its dictionary 6 and kid widget 7; empty field 8 with kid 9.
    Doc doc{.fields = "5 0 R 8 0 R"};
    // Both layouts keep the fields at 5 and 8 and the dictionary at 6. In the merged layout nulls
    // fill 7 and 9, where the kid widgets would stand, so the references need no change.
    if (c.kid) {
      doc.objects = {"<</FT/Sig/T(S)/V 6 0 R/Kids[7 0 R]>>", Sig{}.Body(), "<<" + props + "/Parent 5 0 R>>",
                     "<</FT/Sig/T(E)/Kids[9 0 R]>>", "<<" + props + "/Parent 8 0 R>>"};
    } else {
      doc.objects = {"<</FT/Sig/T(S)/V 6 0 R" + props + ">>", Sig{}.Body(), "null", "<</FT/Sig/T(E)" + props + ">>",
                     "null"};
    }
    // A page lists the widget itself, which is the kid in one layout and the field in the other.
    const std::string listed = c.kid ? "7 0 R 9 0 R" : "5 0 R 8 0 R";
    if (c.annotsPage == 3) doc.annots3 = listed;
    if (c.annotsPage == 4) doc.annots4 = listed;
    Opened f(doc.Bytes());

    ASSERT_EQ(f.doc.SignatureCount(), 1);
    const TElPDFSignature* sig = f.doc.Signatures(0);
    EXPECT_EQ(sig->Page(), c.signedPage);
    EXPECT_FALSE(sig->Invisible);
    const TElPDFSignatureWidgetProps* w = sig->WidgetProps();
    // The two automatic flags go off once a rectangle has been read from the widget, so the
    // position below comes from the file.
    EXPECT_FALSE(w->AutoPos);
    EXPECT_FALSE(w->AutoSize);
    EXPECT_EQ(w->OffsetX, 10);
    EXPECT_EQ(w->OffsetY, 20);
    EXPECT_EQ(w->Width, 100);
    EXPECT_EQ(w->Height, 50);

    ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 1);
    const TElPDFSignatureInfo* empty = f.doc.EmptySignatureFields(0);
    EXPECT_EQ(empty->Page(), c.emptyPage);
    EXPECT_FALSE(empty->Invisible());
    EXPECT_EQ(empty->OffsetX(), 10);
    EXPECT_EQ(empty->OffsetY(), 20);
    EXPECT_EQ(empty->Width(), 100);
    EXPECT_EQ(empty->Height(), 50);
  }
}

// A widget is visible when it has a width, a height and an /AP dictionary; lacking one of them
// makes it invisible. A rectangle that cannot be read is another matter: it is not taken, the
// sizes stay 0, and the record is still visible. Real numbers end up as whole ones: 200.6 gives y
// 201, and the height is 49.
TEST(SignatureReaderWidgets, RectangleAndAppearanceDecideVisibility) {
  const struct {
    const char* what;
    std::string entries;
    bool invisible;
    int32_t x, y, width, height;  // all 0: /Rect not taken
  } cases[] = {
      {"a rectangle with an appearance", "/Rect[100 200 300 250]/AP<<>>", false, 100, 200, 200, 50},
      {"zero width", "/Rect[100 200 100 250]/AP<<>>", true, 100, 200, 0, 50},
      {"zero height", "/Rect[100 200 300 200]/AP<<>>", true, 100, 200, 200, 0},
      {"no appearance", "/Rect[100 200 300 250]", true, 100, 200, 200, 50},
      {"an appearance that is no dictionary", "/Rect[100 200 300 250]/AP 1", true, 100, 200, 200, 50},
      {"real numbers", "/Rect[100.4 200.6 300.2 250]/AP<<>>", false, 100, 201, 200, 49},
      {"three numbers", "/Rect[100 200 300]/AP<<>>", false, 0, 0, 0, 0},
      {"a name among the numbers", "/Rect[100 200 /w 250]/AP<<>>", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same entries go into the signed and the empty field, so both kinds of record must reach
    // the same decision.
    const std::string widget = "/Type/Annot/Subtype/Widget/P 3 0 R" + c.entries;
    Opened f(Doc{.fields = "5 0 R 7 0 R",
                 .objects = {"<</FT/Sig/T(S)/V 6 0 R" + widget + ">>", Sig{}.Body(), "<</FT/Sig/T(E)" + widget + ">>"}}
                 .Bytes());
    ASSERT_EQ(f.doc.SignatureCount(), 1);
    const TElPDFSignature* sig = f.doc.Signatures(0);
    EXPECT_EQ(sig->Invisible, c.invisible);
    // Both sizes are 0 only in the cases whose rectangle is not taken. Zero width comes with
    // height 50 and zero height with width 200, so those two are still compared here.
    if (c.width || c.height) {
      EXPECT_EQ(sig->WidgetProps()->OffsetX, c.x);
      EXPECT_EQ(sig->WidgetProps()->OffsetY, c.y);
      EXPECT_EQ(sig->WidgetProps()->Width, c.width);
      EXPECT_EQ(sig->WidgetProps()->Height, c.height);
    } else {
      EXPECT_TRUE(sig->WidgetProps()->AutoPos);  // nothing taken from the widget
    }
    ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 1);
    const TElPDFSignatureInfo* empty = f.doc.EmptySignatureFields(0);
    EXPECT_EQ(empty->Invisible(), c.invisible);
    // For an unreadable rectangle this expects zeros, as the empty field's record has no automatic
    // placement to ask about.
    EXPECT_EQ(empty->OffsetX(), c.x);
    EXPECT_EQ(empty->OffsetY(), c.y);
    EXPECT_EQ(empty->Width(), c.width);
    EXPECT_EQ(empty->Height(), c.height);
  }
}

// ---- crafted field trees ------------------------------------------------------------------

// Other readers read a form whose fields loop: the loop ends its branch, the document
// opens, and the repair is noted for whoever saves it.
TEST(SignatureReaderWalks, ALoopInKidsEndsItsBranch) {
  const struct {
    const char* what;
    Doc doc;
    // The object that the walk meets a second time on its own branch. In the third case the way is
    // 5, 6, 7 and back to 6, so the note names 6, not the field where the walk began.
    int32_t at;  // the object named in the note
    int32_t emptyFields;
  } cases[] = {
      {"a field that is its own kid", {.fields = "5 0 R", .objects = {"<</T(P)/Kids[5 0 R]>>"}}, 5, 0},
      {"two fields, each the other's kid",
       {.fields = "5 0 R", .objects = {"<</T(P)/Kids[6 0 R]>>", "<</T(Q)/Kids[5 0 R]>>"}},
       5,
       0},
      {"a loop below the top, beside an empty signature field",
       {.fields = "5 0 R",
        .objects = {"<</T(P)/Kids[6 0 R]>>", "<</T(Q)/Kids[7 0 R 8 0 R]>>", "<</T(R)/Kids[6 0 R]>>",
                    "<</FT/Sig/T(E)/Parent 6 0 R>>"}},
       6,
       1},
      {"a loop reached from a page's /Annots",
       {.fields = "", .objects = {"<</T(P)/Kids[6 0 R]>>", "<</T(Q)/Kids[5 0 R]>>"}, .annots3 = "5 0 R"},
       5,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Building this must not throw: a loop is something to read around, not an error that refuses
    // the document.
    Opened f(c.doc.Bytes());
    // In the third case object 8 is a later kid of object 6 than the looping 7. That it is found
    // shows that a loop ends its own branch and leaves the siblings to be read.
    EXPECT_EQ(f.doc.EmptySignatureFieldCount(), c.emptyFields);
    const std::vector<std::string> notes = f.doc.RepairNotes();
    // Exactly one note, so a loop is reported once, however the fields are reached.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "the form's fields loop through /Kids at object " + std::to_string(c.at) +
                            " 0: read up to the loop, and kept as they are");
  }
}

TEST(SignatureReaderWalks, ALoopInParentEndsTheName) {
  const struct {
    const char* what;
    std::string field;  // object 5, listed in /Fields
    std::vector<std::string> more;
    std::u16string fullName;
    bool loops;  // a note is made
  } cases[] = {
      {"a signed field",
       "<</FT/Sig/T(S)/Parent 6 0 R/V 8 0 R>>",
       {"<</T(P)/Parent 7 0 R>>", "<</T(Q)/Parent 6 0 R>>", Sig{}.Body()},
       u"Q.P.S",
       true},
      {"an empty field",
       "<</FT/Sig/T(S)/Parent 6 0 R>>",
       {"<</T(P)/Parent 7 0 R>>", "<</T(Q)/Parent 6 0 R>>"},
       u"Q.P.S",
       true},
      {"a parent whose parent is the field", "<</FT/Sig/T(S)/Parent 6 0 R>>", {"<</T(P)/Parent 5 0 R>>"}, u"P.S", true},
      // A node that is its own parent ends the chain.
      {"a field that is its own parent", "<</FT/Sig/T(S)/Parent 5 0 R>>", {}, u"S", false},
      {"a parent that is its own parent", "<</FT/Sig/T(S)/Parent 6 0 R>>", {"<</T(P)/Parent 6 0 R>>"}, u"P.S", false},
  };
  // The chain is followed upwards until a node comes back. From S it goes to P (6), then Q (7),
  // whose parent is P again, so the name ends as "Q.P.S". A node that names itself as parent is
  // treated as the top: its name is used, nothing counts as repaired, and no note is made.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Doc doc{.fields = "5 0 R", .objects = {c.field}};
    doc.objects.insert(doc.objects.end(), c.more.begin(), c.more.end());
    Opened f(doc.Bytes());
    // The first case is the one with a signed field. The others have an empty field, and the name
    // must be built in the same way for both.
    if (f.doc.SignatureCount() == 1) {
      EXPECT_EQ(f.doc.Signatures(0)->FullSignatureName(), c.fullName);
    } else {
      ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 1);
      EXPECT_EQ(f.doc.EmptySignatureFields(0)->FullFieldName(), c.fullName);
    }
    // The note names object 5, the field whose name was being built, in every looping case, even
    // where the loop itself runs between objects 6 and 7.
    const std::vector<std::string> loopNote = {
        "a form field's /Parent chain loops at object 5 0: its name stops at the loop, and the fields are kept as "
        "they are"};
    EXPECT_EQ(f.doc.RepairNotes(), c.loops ? loopNote : std::vector<std::string>{});
  }
}

TEST(SignatureReaderWalks, AFieldSharedByTwoParentsIsReadOnce) {
  // Objects 7 and 8 are kids of both 5 and 6, and 6 also has 5 as a kid. The walk takes 5 first
  // and reaches its kids there, so meeting them again under 6 must add no records.
  Opened f(Doc{.fields = "5 0 R 6 0 R",
               .objects = {"<</T(P)/Kids[7 0 R 8 0 R]>>", "<</T(Q)/Kids[7 0 R 8 0 R 5 0 R]>>",
                           "<</FT/Sig/T(S)/Parent 5 0 R/V 9 0 R>>", "<</FT/Sig/T(E)/Parent 6 0 R>>", Sig{}.Body()}}
               .Bytes());
  EXPECT_EQ(f.SignatureNames(), Names{u"S"});
  // The name follows the field's own /Parent and not the way the walk came. S names P as its
  // parent, while E names Q although P's /Kids lead to it first.
  EXPECT_EQ(f.doc.Signatures(0)->FullSignatureName(), u"P.S");
  ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 1);
  EXPECT_EQ(f.doc.EmptySignatureFields(0)->FullFieldName(), u"Q.E");
  EXPECT_EQ(f.doc.UsedSignatureNames(), (Names{u"S", u"E"}));
}

TEST(SignatureReaderWalks, AFieldTreeTenThousandDeep) {
  constexpr int kDepth = 10000;
  // Nodes 5 .. 5+kDepth-1, each the only kid of the one before; under the last a signed
  // field, an empty one, and a widget whose /V is the usage-rights signature, so that
  // finding that signature's field walks the whole tree too.
  const int first = 5;
  // With a depth of 10000 the last node is object 10004. The three leaves follow as 10005 to 10007
  // and the two dictionaries as 10008 and 10009.
  const int last = first + kDepth - 1;
  // These numbers must match the order in which the objects are added below, since nothing else
  // ties a reference to its object.
  const int signedLeaf = last + 1, emptyLeaf = last + 2, rightsLeaf = last + 3, sigDict = last + 4,
            rightsDict = last + 5;
  const auto ref = [](int n) { return std::to_string(n) + " 0 R"; };
  Doc doc{.fields = ref(first), .catalogExtra = "/Perms<</UR3 " + ref(rightsDict) + ">>"};
  // Builds the expected start of the full names along with the tree: "f0.f1." and so on down to
  // "f9999.".
  std::u16string prefix;
  for (int n = first; n <= last; ++n) {
    const std::string name = "f" + std::to_string(n - first);
    prefix += std::u16string(name.begin(), name.end()) + u".";
    // An inner node has the next node as its kid; the last one has the three leaves.
    const std::string kids = n < last ? ref(n + 1) : ref(signedLeaf) + " " + ref(emptyLeaf) + " " + ref(rightsLeaf);
    // The first node gets no /Parent, which is where the names must end.
    doc.objects.push_back("<</T(" + name + ")" + (n > first ? "/Parent " + ref(n - 1) : ""s) + "/Kids[" + kids + "]>>");
  }
  doc.objects.push_back("<</FT/Sig/T(signed)/Parent " + ref(last) + "/V " + ref(sigDict) + ">>");
  doc.objects.push_back("<</FT/Sig/T(empty)/Parent " + ref(last) + ">>");
  doc.objects.push_back("<</FT/Sig/T(rights)/Parent " + ref(last) + "/V " + ref(rightsDict) +
                        "/Type/Annot/Subtype/Widget/P 4 0 R/Rect[1 2 31 42]/AP<<>>>>");
  // The two dictionaries come last and in this order, which puts them at sigDict and rightsDict
  // and also makes the plain signature the earlier one in the file.
  doc.objects.push_back(Sig{}.Body());
  doc.objects.push_back(Sig{.extra = "/Reference[<</TransformMethod/UR3>>]"}.Body());
  const std::string pdf = doc.Bytes();

  // Held by pointer so that it can be built on the small thread and still be there after that
  // thread has ended.
  std::unique_ptr<Opened> f;
  // Only the opening, with its walks over the tree, runs on the small stack. The file was built
  // before, and the names are compared afterwards on the main thread.
  OnSmallStack([&] { f = std::make_unique<Opened>(pdf); });
  // Still null if the thread could not be started, in which case nothing below may be touched.
  ASSERT_TRUE(f);
  ASSERT_EQ(f->doc.SignatureCount(), 2);
  // In file order: the signed field's dictionary comes first.
  const TElPDFSignature* signedSig = f->doc.Signatures(0);
  EXPECT_EQ(signedSig->SignatureName, u"signed");
  EXPECT_EQ(signedSig->FullSignatureName(), prefix + u"signed");
  const TElPDFSignature* rights = f->doc.Signatures(1);
  EXPECT_EQ(rights->SignatureType, stUsageRights);
  EXPECT_EQ(rights->PDFObject(), f->Object(rightsDict));
  // Its field, found at the bottom of the tree, places it.
  EXPECT_EQ(rights->Page(), 1);
  // From the rectangle [1 2 31 42]: 31 - 1 = 30.
  EXPECT_EQ(rights->WidgetProps()->Width, 30);
  ASSERT_EQ(f->doc.EmptySignatureFieldCount(), 1);
  EXPECT_EQ(f->doc.EmptySignatureFields(0)->FullFieldName(), prefix + u"empty");
  // The names of the fields, in the order of the leaves. The third is here as a field name,
  // although its signature is listed as a usage-rights one.
  EXPECT_EQ(f->doc.UsedSignatureNames(), (Names{u"signed", u"empty", u"rights"}));
}

// ---- order of the signatures -------------------------------------------------------------

TEST(SignatureReaderOrder, SignaturesComeInTheOrderOfTheirDictionariesInTheFile) {
  // Field A is listed first, but B's dictionary (7) stands before A's (8).
  Opened f(Doc{.fields = "5 0 R 6 0 R",
               .objects = {"<</FT/Sig/T(A)/V 8 0 R>>", "<</FT/Sig/T(B)/V 7 0 R>>", Sig{}.Body(), Sig{}.Body()}}
               .Bytes());
  // Sorted by where the signature dictionary stands, not by where the field is listed.
  EXPECT_EQ(f.SignatureNames(), (Names{u"B", u"A"}));

  // Offsets as a file past 4 GiB gives them; each pair is misordered when only the low
  // 32 bits of their difference are looked at.
  TElPDFObject* a = f.Object(8);
  // The document is read again below without being opened again, so these two objects stay the
  // same and the offsets set on them are the ones compared.
  TElPDFObject* b = f.Object(7);
  const struct {
    const char* what;
    // Example: 0x20 - 0x100000010 is negative, so A comes first, but its low 32 bits are 0x10,
    // which would say that A comes later. For 4 GiB exactly the low bits are 0, which would make
    // the two equal.
    int64_t a, b;
    Names order;
  } cases[] = {
      {"4 GiB apart", 0x20, 0x100000010, {u"A", u"B"}},
      {"2 GiB apart", 0x80000010, 0x10, {u"B", u"A"}},
      {"both past 4 GiB", 0x300000000, 0x200000005, {u"B", u"A"}},
      {"exactly 4 GiB apart", 0x100000040, 0x40, {u"B", u"A"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    a->SetOrigOffset(c.a);
    b->SetOrigOffset(c.b);
    // Reads the signatures again from the objects in memory, so the offsets just set take effect
    // without a file of that size.
    f.doc.ExtractFileSignatureInformation();
    EXPECT_EQ(f.SignatureNames(), c.order);
  }

  // A new entry stays after the signatures read again.
  const int32_t added = f.doc.AddSignature();
  // Named after it was added, so that it can be told from the two signatures that come from the
  // file.
  f.doc.Signatures(added)->SignatureName = u"new";
  f.doc.ExtractFileSignatureInformation();
  EXPECT_EQ(f.SignatureNames(), (Names{u"B", u"A", u"new"}));
  // Still marked as not read from a signed value: reading again replaces the signatures from the
  // file and keeps the pending entry as it was.
  EXPECT_FALSE(f.doc.Signatures(2)->Calculated());
}

// ---- byte ranges against the file ----------------------------------------------------------

TEST(SignatureByteRanges, CoverageOfTheFile) {
  using enum TByteRangeCoverage;
  using Ranges = std::vector<std::pair<int64_t, int64_t>>;
  // Whole coverage needs ranges that start at 0, go forward without overlap, and leave one gap
  // that is exactly the /Contents string with its delimiters. With the string at 100: 0 to 100,
  // then 118 with 182 more bytes, which ends at 300. Ending earlier is partial; breaking another
  // of these rules is invalid. Ranges that touch, such as 60 + 40 = 100, leave no gap of their
  // own.
  constexpr int64_t kFile = 300;
  // /Contents stands at 100 with 18 bytes, up to 118, unless a case says otherwise.
  const struct {
    const char* what;
    Ranges ranges;
    TByteRangeCoverage expected;
    // Where the string starts. Near INT64_MAX, adding the 18 bytes would overflow, and at -18 the
    // string would end at 0; both must be found invalid and not wrap round to a match.
    int64_t contentsAt = 100;
    std::string contents = "<0011223344556677>";
  } cases[] = {
      {"to the end", {{0, 100}, {118, 182}}, kWhole},
      {"short of the end", {{0, 100}, {118, 100}}, kPartial},
      {"a literal string as the gap", {{0, 100}, {106, 194}}, kWhole, 100, "(abcd)"},
      {"the gap elsewhere, where the string is", {{0, 250}, {268, 32}}, kWhole, 250},
      {"three ranges meeting", {{0, 60}, {60, 40}, {118, 182}}, kWhole},
      {"negative offset", {{-1, 101}, {118, 182}}, kInvalid},
      {"negative length", {{0, 100}, {118, -1}}, kInvalid},
      {"length overflows", {{0, 100}, {118, INT64_MAX}}, kInvalid},
      {"offset overflows", {{0, 100}, {INT64_MAX, 1}}, kInvalid},
      {"past the end", {{0, 100}, {118, 183}}, kInvalid},
      {"overlapping", {{0, 119}, {118, 182}}, kInvalid},
      {"going back", {{0, 100}, {118, 182}, {0, 10}}, kInvalid},
      {"not from 0", {{1, 99}, {118, 182}}, kInvalid},
      {"two gaps", {{0, 50}, {60, 40}, {118, 182}}, kInvalid},
      {"a gap short of the string", {{0, 100}, {117, 183}}, kInvalid},
      {"a gap past the string", {{0, 100}, {119, 181}}, kInvalid},
      {"a gap starting early", {{0, 99}, {118, 182}}, kInvalid},
      {"a gap of the right size elsewhere", {{0, 150}, {168, 132}}, kInvalid},
      {"no gap", {{0, 300}}, kInvalid},
      {"one range after the string", {{118, 182}}, kInvalid},
      {"one range before the string", {{0, 100}}, kInvalid},
      {"no range", {}, kInvalid},
      {"the string at an offset that overflows", {{0, 100}, {118, 182}}, kInvalid, INT64_MAX - 5},
      {"the string at a negative offset", {{0, 100}, {118, 182}}, kInvalid, -18},
  };
  // No file is opened. The document only serves to make the string objects and to own the context,
  // and the file size is handed in as a number.
  TElPDFDocument doc;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TElPDFSignature sig(&doc);
    auto* contents = doc.PDFFile()->New<TElPDFString>();
    // The whole token with its delimiters, because the gap has to match these too: "(abcd)" takes
    // 6 bytes, so the second range starts at 106.
    contents->SetData(c.contents);
    contents->SetOrigOffset(c.contentsAt);
    sig.SetContentsObj(contents);
    for (const auto& [start, count] : c.ranges) sig.AddByteRange(start, count);
    EXPECT_EQ(sig.ByteRangeCoverage(kFile), c.expected);
  }
  TElPDFSignature noContents(&doc);
  noContents.AddByteRange(0, 100);
  noContents.AddByteRange(118, 182);
  // The ranges are those of the sound case, so the missing string alone makes the result invalid.
  EXPECT_EQ(noContents.ByteRangeCoverage(kFile), kInvalid);
}

// A signed file whose /ByteRange leaves out exactly its /Contents string; at is where
// that string starts.
std::string CoveredPdf(size_t& at) {
  // Has exactly the length of the text written over it later, with ten digits for each of the last
  // three numbers. The replacement therefore moves no byte, and the offsets measured before it
  // stay right.
  const std::string placeholder = "[0 0000000000 0000000000 0000000000]";
  std::string pdf = Doc{
      .fields = "5 0 R",
      .objects = {
          "<</FT/Sig/T(S)/V 6 0 R>>",
          Sig{.byteRange = "/ByteRange" + placeholder, .contents = "/Contents<" + std::string(64, '0') + ">"}
              .Body()}}.Bytes();
  // "/Contents<" has ten characters, so adding 9 lands on the opening bracket, which belongs to
  // the gap.
  at = pdf.find("/Contents<") + 9;
  // One past the closing bracket. The gap is 66 bytes long: 64 digits and two brackets.
  const size_t end = pdf.find('>', at) + 1;
  char ranges[64];
  // The second number is the length of the first range, which starts at 0 and so equals at. The
  // last one is what remains after the string up to the end of the file. The text has 36
  // characters and fits the buffer.
  std::snprintf(ranges, sizeof ranges, "[0 %010zu %010zu %010zu]", at, end, pdf.size() - end);
  pdf.replace(pdf.find(placeholder), placeholder.size(), ranges);
  return pdf;
}

TEST(SignatureByteRanges, CoverageOfARealFileAndItsUpdate) {
  size_t at = 0;
  // The update case adds bytes after the signed ones and leaves those untouched, so the ranges
  // stay correct but no longer reach the end.
  const std::string pdf = CoveredPdf(at);
  const struct {
    const char* what;
    std::string bytes;
    TByteRangeCoverage expected;
  } cases[] = {
      {"as signed", pdf, TByteRangeCoverage::kWhole},
      {"with an update after it", pdf + "% a later update\n%%EOF\n", TByteRangeCoverage::kPartial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(c.bytes);
    ASSERT_EQ(f.doc.SignatureCount(), 1);
    const TElPDFSignature* sig = f.doc.Signatures(0);
    // The offset recorded while reading must be that of the opening bracket, otherwise the gap
    // could not be matched with the string.
    EXPECT_EQ(sig->ContentsObj()->OrigOffset(), static_cast<int64_t>(at));
    // Measured against the present size of the stream, which is what turns the same ranges from
    // whole into partial.
    EXPECT_EQ(sig->ByteRangeCoverage(f.doc.Stream()->Size()), c.expected);
  }
}

// ---- writing an updated value back ----------------------------------------------------------

std::string SignedPdf(const std::string& contentsToken) {
  // /ByteRange keeps its default, which does not fit this file. Writing a value back looks at the
  // /Contents string and not at the ranges.
  return Doc{.fields = "5 0 R",
             .objects = {"<</FT/Sig/T(S)/V 6 0 R>>", Sig{.contents = "/Contents" + contentsToken}.Body()}}
      .Bytes();
}

TEST(SignatureUpdate, TheNewValueIsWrittenOverItsOwnStringOnly) {
  // Eight zero bytes as hex, 18 characters with the brackets, which is room for a value of up to 8
  // bytes.
  const std::string zeros = "<" + std::string(16, '0') + ">";
  using Change = std::function<void(Opened&, TElPDFString*)>;
  // The value goes out as upper-case hex and is filled up with zeros to the length of the old
  // string: AB01 and twelve zeros make 16 digits. Before that, the place in the working copy must
  // still hold the very string that was read, written as hex without spaces and long enough for
  // the value. If one of these fails, nothing may be written.
  const struct {
    const char* what;
    std::string token;  // /Contents as the file holds it
    std::string value;
    Change change;        // done after the update, before the value is written
    std::string written;  // empty: refused, nothing written
  } cases[] = {
      {"padded with zeros, upper case", zeros, "\xAB\x01", nullptr, "<AB01000000000000>"},
      {"filling the string", zeros, "\x01\x23\x45\x67\x89\xAB\xCD\xEF", nullptr, "<0123456789ABCDEF>"},
      {"over lower-case digits", "<abcdef0123456789>", "\x7F", nullptr, "<7F00000000000000>"},
      {"longer than the string", zeros, "\x01\x02\x03", [](Opened&, TElPDFString* s) { s->SetData("<0102>"); }, ""},
      {"the bytes there are no longer the string", zeros, "\x01",
       [](Opened& f, TElPDFString* s) { f.work.Bytes()[static_cast<size_t>(s->OrigOffset()) + 3] = '9'; }, ""},
      {"the string moved", zeros, "\x01", [](Opened&, TElPDFString* s) { s->SetOrigOffset(s->OrigOffset() + 1); }, ""},
      {"the string past the end", zeros, "\x01",
       [](Opened& f, TElPDFString* s) { s->SetOrigOffset(f.work.Size() - 4); }, ""},
      {"the string at a negative offset", zeros, "\x01", [](Opened&, TElPDFString* s) { s->SetOrigOffset(-1); }, ""},
      {"the string at the largest offset", zeros, "\x01", [](Opened&, TElPDFString* s) { s->SetOrigOffset(INT64_MAX); },
       ""},
      {"digits with spaces between", "<00 11 22 33 44 55 66 77>", "\x01", nullptr, ""},
      {"a literal string", "(abcdefgh)", "\x01", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(SignedPdf(c.token));
    ASSERT_EQ(f.doc.SignatureCount(), 1);
    TElPDFSignature* sig = f.doc.Signatures(0);
    TValueHandler handler(&f.doc, c.value);
    sig->SetHandler(&handler);
    // Asks the handler for the value and keeps it; the file is not touched yet. This leaves room
    // to disturb the string before RefreshUpdatedSignatures runs.
    sig->Update();
    ASSERT_EQ(sig->UpdatedSigValue(), c.value);
    TElPDFString* contents = sig->ContentsObj();
    // Noted before the change, as several cases move the recorded offset.
    const auto at = static_cast<size_t>(contents->OrigOffset());
    const std::string original = f.work.Bytes();
    // Makes sure that the working copy holds the token at this place. Without it, a refusal below
    // could have some other cause than the one under test.
    ASSERT_EQ(original.substr(at, c.token.size()), c.token);
    if (c.change) c.change(f, contents);
    // Taken after the change, because one case edits the working copy itself. A refusal must leave
    // the bytes as they were at this point.
    const std::string before = f.work.Bytes();

    const TError error = ErrorOf([&] { f.doc.RefreshUpdatedSignatures(); });
    if (c.written.empty()) {
      EXPECT_EQ(error, kRefreshRefused);
      EXPECT_EQ(f.work.Bytes(), before);
    } else {
      EXPECT_EQ(error, TError{});
      // The whole copy is compared with the original in which just the token is replaced, so a
      // single byte written elsewhere would show.
      std::string expected = original;
      expected.replace(at, c.written.size(), c.written);
      EXPECT_EQ(f.work.Bytes(), expected);
    }
  }
}

// Catalog (1), pages (2), page (3), signed field (4) and its signature dictionary (5) in
// an uncompressed object stream (6), then the cross-reference stream (7). line comes
// right after the header.
std::string ObjectStreamSignedPdf(const std::string& line) {
  // The position gives the number: the first text is object 1 and the last, the signature
  // dictionary, is object 5. A stream cannot stand inside an object stream, so 6 and 7 are written
  // outside.
  const std::vector<std::string> members = {"<</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>>",
                                            "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                            "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>",
                                            "<</FT/Sig/T(S)/V 5 0 R>>", Sig{.byteRange = "/ByteRange[0 1 2 3]"}.Body()};
  std::string header, objects;
  for (size_t i = 0; i < members.size(); ++i) {
    // The header lists pairs of object number and offset. The offset counts from /First, the end
    // of the header, so the size is taken before the text is added: object 1 is at 0.
    header += std::to_string(i + 1) + " " + std::to_string(objects.size()) + " ";
    objects += members[i] + "\n";
  }
  std::string pdf = "%PDF-1.7\n" + line;
  // Measured after the header and the extra line, so the cross-reference offsets stay right
  // whatever line is passed in.
  const size_t objStmAt = pdf.size();
  pdf +=
      "6 0 obj\n" + Stream(header + objects, "/Type/ObjStm/N 5/First " + std::to_string(header.size())) + "\nendobj\n";
  const size_t xrefAt = pdf.size();
  // W [1 4 2]: type, offset or object stream, generation or index.
  std::string rows;
  // Appends one entry of 1 + 4 + 2 = 7 bytes with the highest byte first, as cross-reference
  // streams require.
  const auto row = [&rows](int type, size_t field2, int field3) {
    rows += static_cast<char>(type);
    for (int shift = 24; shift >= 0; shift -= 8) rows += static_cast<char>((field2 >> shift) & 0xFF);
    rows += static_cast<char>((field3 >> 8) & 0xFF);
    rows += static_cast<char>(field3 & 0xFF);
  };
  // Object 0 is the head of the free list, with generation 65535.
  row(0, 0, 0xFFFF);
  // Objects 1 to 5 are of type 2: they stand in object stream 6 at index 0 to 4, and have no
  // offset in the file.
  for (int i = 0; i < 5; ++i) row(2, 6, i);
  row(1, objStmAt, 0);
  // The cross-reference stream has an entry for itself. That makes eight rows, 0 to 7, which is
  // the /Size given below.
  row(1, xrefAt, 0);
  pdf += "7 0 obj\n" + Stream(rows, "/Type/XRef/Size 8/W[1 4 2]/Root 1 0 R") + "\nendobj\nstartxref\n" +
         std::to_string(xrefAt) + "\n%%EOF\n";
  return pdf;
}

TEST(SignatureUpdate, AStringInsideAnObjectStreamIsNotWritten) {
  const std::string token = "<0011223344556677>";
  int64_t at = 0;
  {
    // A first file without the extra line tells which offset the string gets. It counts within the
    // object stream, so a line added at the top of the file does not change it; an assertion below
    // checks this on the second file.
    Opened probe(ObjectStreamSignedPdf(""));
    ASSERT_EQ(probe.doc.SignatureCount(), 1);
    at = probe.doc.Signatures(0)->ContentsObj()->OrigOffset();
  }
  // The header line and the percent sign take 10 bytes, so a smaller offset could not be reached
  // and the padding below would be negative.
  ASSERT_GT(at, 10);
  // The same bytes stand at that offset of the file itself, in a comment: writing there
  // would damage the file while the signature's own bytes stay as they were.
  const std::string decoy = "%" + std::string(static_cast<size_t>(at) - 10, ' ') + token + "\n";
  Opened f(ObjectStreamSignedPdf(decoy));
  ASSERT_EQ(f.doc.SignatureCount(), 1);
  TElPDFSignature* sig = f.doc.Signatures(0);
  ASSERT_EQ(sig->ContentsObj()->OrigOffset(), at);
  // Shows that the trap is set: a check that compared only the bytes at this offset would find the
  // token and let the write through.
  ASSERT_EQ(f.work.Bytes().substr(static_cast<size_t>(at), token.size()), token);
  TValueHandler handler(&f.doc, "\x01");
  sig->SetHandler(&handler);
  sig->Update();
  const std::string before = f.work.Bytes();
  // Refused because the string lives inside an object stream, although offset and bytes both seem
  // to match.
  EXPECT_EQ(ErrorOf([&] { f.doc.RefreshUpdatedSignatures(); }), kRefreshRefused);
  EXPECT_EQ(f.work.Bytes(), before);
}

// ---- the document security store --------------------------------------------------------------

// Raises the process-wide inflate cap for a scope, so that only the store's own cap binds.
class TInflateCapScope {
 public:
  // Takes the old value first and sets the new one after that. Scopes can be nested as long as
  // they end in reverse order.
  explicit TInflateCapScope(int64_t cap) : FSaved(FlateSettings::MaxInflateSize.load()) {
    FlateSettings::MaxInflateSize = cap;
  }
  // Runs also when an assertion leaves the test early, so the raised cap does not reach later
  // tests in the same process.
  ~TInflateCapScope() { FlateSettings::MaxInflateSize = FSaved; }
  // A copy would put the saved value back a second time, possibly after another scope has set its
  // own.
  TInflateCapScope(const TInflateCapScope&) = delete;
  TInflateCapScope& operator=(const TInflateCapScope&) = delete;

 private:
  int64_t FSaved;
};

TEST(SignatureReaderDSS, AnItemInflatingPastItsCapIsLeftOut) {
  // 64 MiB, or 67,108,864 bytes. The process-wide cap is raised to 1 GiB, so it cannot be what
  // stops the larger item.
  constexpr int64_t kCap = int64_t{64} << 20;
  const TInflateCapScope scope(int64_t{1} << 30);
  // The pair sits on both sides of the limit: exactly 64 MiB is still read, one byte more is not.
  const std::string atCap = DeflateData(std::string(static_cast<size_t>(kCap), 'x'));
  const std::string overCap = DeflateData(std::string(static_cast<size_t>(kCap) + 1, 'x'));
  // A run of one letter compresses very well, which is the point: a file of under 1 MiB can ask
  // for 64 times as much memory or more.
  ASSERT_LT(overCap.size(), 1u << 20);  // a small stream
  const std::string flate = "/Filter/FlateDecode";
  // Object 5 and object 10 inflate past the cap, 6 just reaches it, and 7 to 9 are short texts
  // that are not compressed.
  Opened f(Doc{.fields = "",
               .objects = {Stream(overCap, flate), Stream(atCap, flate), Stream("response"), Stream("no CRL"),
                           Stream("no certificate"), Stream(overCap, flate)},
               .catalogExtra = "/DSS<</OCSPs[5 0 R 6 0 R 7 0 R]/CRLs[8 0 R 10 0 R]/Certs[9 0 R 10 0 R]>>"}
               .Bytes());
  const TElPDFPublicKeyRevocationInfo* info = f.doc.DSSRevocationInfo();
  // The item that is too large comes first in /OCSPs, so the two after it move up to index 0 and
  // 1. They are kept as bytes without being parsed, since neither holds a real response.
  ASSERT_EQ(info->GetOCSPResponseCount(), 2);
  EXPECT_EQ(info->GetOCSPResponse(0).size(), static_cast<size_t>(kCap));
  EXPECT_EQ(info->GetOCSPResponse(1), "response");
  // Object 8 is no CRL and object 10 is too large; both are left out without an error, and the
  // same goes for the certificates below.
  EXPECT_EQ(info->GetCRLCount(), 0);
  EXPECT_EQ(info->Certificates().Count(), 0);
}

// ---- new signature entries -----------------------------------------------------------------

TEST(SignatureReaderAdd, ASignatureIntoAnEmptyField) {
  const std::string widget = "/Type/Annot/Subtype/Widget/Rect[0 0 10 10]";
  const std::string pdf =
      Doc{.fields = "5 0 R 6 0 R",
          .objects = {"<</FT/Sig/T(First)/P 3 0 R" + widget + ">>",
                      "<</FT/Sig/T(Second)/P 4 0 R" + widget + "/Lock<</Action/Exclude/Fields[(A)(B)]/P 2>>>>"}}
          .Bytes();
  Opened f(pdf);
  ASSERT_EQ(f.doc.EmptySignatureFieldCount(), 2);
  // With two empty fields the valid indices are 0 and 1. Another index gives -1 and adds nothing,
  // and it raises no error, unlike the accessors tested at the end.
  for (int32_t index : {5, 2, -1}) EXPECT_EQ(f.doc.AddSignature(index), -1) << index;
  EXPECT_EQ(f.doc.SignatureCount(), 0);

  // The argument is an index among the empty fields; the result is an index among the signatures,
  // here 0 as the list was empty.
  ASSERT_EQ(f.doc.AddSignature(1), 0);
  const TElPDFSignature* sig = f.doc.Signatures(0);
  EXPECT_FALSE(sig->Calculated());
  // There is no signature dictionary yet, so the record points at the existing field, whose
  // properties are to be kept.
  EXPECT_EQ(sig->PDFObject(), f.doc.EmptySignatureFields(1)->AnnotObject());
  EXPECT_TRUE(sig->PreserveFieldInfo());
  EXPECT_FALSE(sig->Invisible);
  EXPECT_EQ(sig->SignatureName, u"Second");
  // Page, name and lock are taken over from the field: /P 4 0 R is page 1, and /Lock's /P 2 allows
  // filling in forms.
  EXPECT_EQ(sig->Page(), 1);
  EXPECT_EQ(sig->LockAction, fmaExclude);
  EXPECT_EQ(sig->LockFields(), (Names{u"A", u"B"}));
  EXPECT_EQ(sig->LockAllowedChanges, TSBPDFSignatureAllowedChanges{sacFillInForms});
  // A new entry already has a signing time, without the caller setting one.
  EXPECT_NE(sig->SigningTime, EmptyDateTime);

  // One new signature at a time.
  EXPECT_EQ(ErrorOf([&] { f.doc.AddSignature(0); }), kMoreThanOne);
  // The refused call must leave no half-made record behind.
  EXPECT_EQ(f.doc.SignatureCount(), 1);
  // The same limit holds when the first entry was made without a field. That takes a second
  // document, as the first already has its one pending signature.
  Opened g(pdf);
  EXPECT_EQ(g.doc.AddSignature(), 0);
  EXPECT_EQ(ErrorOf([&] { g.doc.AddSignature(0); }), kMoreThanOne);
  EXPECT_EQ(g.doc.SignatureCount(), 1);

  // The message carries the index asked for: with one signature, 1 is the first index past the
  // end.
  const TError outOfBounds = {SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, "Index out of bounds (1)", "EElPDFError"};
  EXPECT_EQ(ErrorOf([&] { g.doc.Signatures(1); }), outOfBounds);
  EXPECT_EQ(ErrorOf([&] { g.doc.EmptySignatureFields(-1); }),
            (TError{SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, "Index out of bounds (-1)", "EElPDFError"}));
}

TEST(SignatureReaderAdd, DocumentsThatCannotTakeASignature) {
  // The page bodies take objects 1 to 3, so the encryption dictionary added next is object 4, as
  // the trailer entry says.
  std::vector<std::string> bodies = testing::OnePageBodies();
  bodies.push_back("<</Filter/NoSuchScheme/V 1/R 2/O<00>/U<00>/P -4>>");
  Opened encrypted(MinimalPdf(bodies, "/Encrypt 4 0 R/ID[<00><00>]"));
  // The document opens although its encryption scheme is unknown, and it counts as encrypted.
  // Without this, the refusal below could not be put down to encryption.
  ASSERT_TRUE(encrypted.doc.Encrypted());
  EXPECT_EQ(ErrorOf([&] { encrypted.doc.AddSignature(); }),
            (TError{SB_PDF_ERROR_CANNOT_SIGN_ENCRYPTED, "Cannot sign encrypted document", "EElPDFDocumentError"}));
  EXPECT_EQ(encrypted.doc.SignatureCount(), 0);

  Opened updated(MinimalPdf(testing::OnePageBodies()));
  // Sets the state directly, in place of a real update, so that this check stands alone.
  updated.doc.SetSignatureUpdatePerformed(true);
  EXPECT_EQ(ErrorOf([&] { updated.doc.AddSignature(); }),
            (TError{SB_PDF_ERROR_MODIFIED_AFTER_UPDATE, "Cannot modify document after signature update",
                    "EElPDFSignatureError"}));
  // As with the encrypted document, a refusal adds no entry.
  EXPECT_EQ(updated.doc.SignatureCount(), 0);
}

// ---- the files themselves ----------------------------------------------------------------

TEST(SignatureReaderFixtures, AreSoundForQpdf) {
  // On the build server a missing program is a failure, so the check cannot drop out unnoticed
  // there. Elsewhere the test is skipped.
  if (!testing::HaveProgram("qpdf")) {
    if (testing::OnCI()) FAIL() << "qpdf is installed by tools/install-deps.sh";
    GTEST_SKIP() << "qpdf not installed";
  }
  size_t at = 0;
  // One file from each of the signed-file builders, so that a mistake in their offsets shows here
  // and not as a puzzling result in another test.
  const std::string files[] = {SignedPdf("<0011223344556677>"), CoveredPdf(at),
                               ObjectStreamSignedPdf("% a comment line\n")};
  for (const std::string& pdf : files) {
    const testing::TempFile file(".pdf", pdf);
    const testing::RunResult r = testing::RunProgram({"qpdf", "--check", file.Path()});
    EXPECT_EQ(r.exitCode, 0) << r.Describe() << r.out;
    // The exit code alone is not relied on: qpdf can repair a file and say so in a warning, and
    // these files must need no repair.
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace tessolde
