// Signature records: widget page lists, rotation, fonts, reference entries, byte
// ranges and the checks of an existing signature.

#include "pdf/document/signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/document.h"
#include "pdf/document/fonts.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/test_document.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/security_handler.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

using testing::BuildDocument;

// Builds small documents in memory and checks how a signature record reacts: how page marks move,
// which inputs raise which error code, and when byte ranges count as covering a signed revision.
// Marks and SetMarks turn the widget's per-page flags into plain vectors, so a test can state
// before and after in one line, and CodeOf turns a thrown error into a number. SignedFile and
// OpenSignature supply a file of exactly 1500 bytes with a pretend signature window, and
// FixedHandler supplies a constant value for Update. The later tests depend on that layout, so its
// offsets and the expected ranges must change together.
std::vector<bool> Marks(const TElPDFSignature& sig) {
  std::vector<bool> marks;
  for (int32_t i = 0; i < sig.WidgetProps()->PagesToPlaceOnCount(); ++i)
    marks.push_back(sig.WidgetProps()->PagesToPlaceOn(i));
  return marks;
}

// Writes from index 0 for as many entries as the vector has, so a vector of full page count also
// overwrites the mark that a new signature puts on page 0. A longer one would raise the index
// error.
void SetMarks(TElPDFSignature& sig, const std::vector<bool>& marks) {
  for (size_t i = 0; i < marks.size(); ++i) sig.WidgetProps()->SetPagesToPlaceOn(static_cast<int32_t>(i), marks[i]);
}

// Returns the code of the thrown library error, or 0 when the call returns normally, so 0 in an
// expectation means success. Exceptions of other types are not caught and fail the test that made
// the call.
template <class F>
int32_t CodeOf(F&& f) {
  try {
    f();
  } catch (const EElException& e) {
    return e.ErrorCode();
  }
  return 0;
}

TEST(SignatureRecord, NewSignatureMarksTheFirstPageOfItsDocument) {
  // Zero pages is the edge case: there is nothing to mark, Page() gives -1, and ShowOnAllPages()
  // is still true because no page is left unmarked. With one page the single mark covers all; with
  // three it doesn't.
  for (int pages : {0, 1, 3}) {
    TElPDFDocument doc;
    BuildDocument(doc, pages);
    TElPDFSignature sig(&doc);
    std::vector<bool> expected(static_cast<size_t>(pages), false);
    if (pages > 0) expected[0] = true;
    EXPECT_EQ(Marks(sig), expected) << pages;
    EXPECT_EQ(sig.Page(), pages > 0 ? 0 : -1);
    EXPECT_EQ(sig.WidgetProps()->ShowOnAllPages(), pages <= 1);
  }
  TElPDFSignature orphan(nullptr);
  EXPECT_EQ(orphan.WidgetProps()->PagesToPlaceOnCount(), 0);
  EXPECT_EQ(orphan.Page(), -1);
}

// Page() is the index of the first mark, and SetPage moves that mark while leaving later ones
// alone. From {false, true, true}, SetPage(0) clears index 1 and sets index 0, giving {true,
// false, true}. Setting the page that is already first changes nothing, even with a second mark
// present, and -1 removes the mark.
TEST(SignatureRecord, PageAndShowOnAllPagesMoveTheMarks) {
  using Marks3 = std::vector<bool>;
  struct Case {
    const char* what;
    Marks3 before;
    void (*change)(TElPDFSignature&);
    Marks3 after;
    int32_t page;
  };
  const Case cases[] = {
      {"page 2", {true, false, false}, [](TElPDFSignature& s) { s.SetPage(2); }, {false, false, true}, 2},
      {"page -1", {true, false, false}, [](TElPDFSignature& s) { s.SetPage(-1); }, {false, false, false}, -1},
      {"same page", {true, true, false}, [](TElPDFSignature& s) { s.SetPage(0); }, {true, true, false}, 0},
      {"page moves only the first mark",
       {false, true, true},
       [](TElPDFSignature& s) { s.SetPage(0); },
       {true, false, true},
       0},
      {"mark a page with none marked",
       {false, false, false},
       [](TElPDFSignature& s) { s.SetPage(1); },
       {false, true, false},
       1},
      {"all pages",
       {false, true, false},
       [](TElPDFSignature& s) { s.WidgetProps()->SetShowOnAllPages(true); },
       {true, true, true},
       0},
      {"one page keeps the first mark",
       {false, true, true},
       [](TElPDFSignature& s) { s.WidgetProps()->SetShowOnAllPages(false); },
       {false, true, false},
       1},
      {"one page with none marked",
       {false, false, false},
       [](TElPDFSignature& s) { s.WidgetProps()->SetShowOnAllPages(false); },
       {true, false, false},
       0},
  };
  TElPDFDocument doc;
  BuildDocument(doc, 3);
  for (const Case& c : cases) {
    // A new signature for each case keeps marks from leaking between cases; the document can be
    // shared because the marks live in the signature's widget properties.
    TElPDFSignature sig(&doc);
    SetMarks(sig, c.before);
    c.change(sig);
    EXPECT_EQ(Marks(sig), c.after) << c.what;
    EXPECT_EQ(sig.Page(), c.page) << c.what;
  }
}

// Starts from the one mark a new signature has on page 0. Marking page 2 makes two of three, which
// is more than one but not all; marking page 1 completes the set.
TEST(SignatureRecord, CountsOfMarkedPages) {
  TElPDFDocument doc;
  BuildDocument(doc, 3);
  TElPDFSignature sig(&doc);
  TElPDFSignatureWidgetProps& w = *sig.WidgetProps();
  EXPECT_FALSE(w.ShowOnMoreThanOnePage());
  w.SetPagesToPlaceOn(2, true);
  EXPECT_TRUE(w.ShowOnMoreThanOnePage());
  EXPECT_FALSE(w.ShowOnAllPages());
  w.SetPagesToPlaceOn(1, true);
  EXPECT_TRUE(w.ShowOnAllPages());
}

TEST(SignatureRecord, PageOutsideTheDocumentChangesNothing) {
  TElPDFDocument doc;
  BuildDocument(doc, 3);
  TElPDFSignature sig(&doc);
  // The valid indexes are 0 to 2, so 3 is the first one past the end. The message carries the
  // rejected index, and the checks below show that the old mark survives the failed call.
  try {
    sig.SetPage(3);
    FAIL() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
    EXPECT_STREQ(e.what(), "Index out of bounds (3)");
  }
  EXPECT_EQ(Marks(sig), (std::vector<bool>{true, false, false}));
  EXPECT_EQ(sig.Page(), 0);
  // For SetPage, -1 means no page, but the per-page accessors treat it as out of bounds, just like
  // 3.
  for (int32_t bad : {-1, 3}) {
    EXPECT_EQ(CodeOf([&] { sig.WidgetProps()->PagesToPlaceOn(bad); }), SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
    EXPECT_EQ(CodeOf([&] { sig.WidgetProps()->SetPagesToPlaceOn(bad, true); }), SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
  }
}

// Accepted angles are reduced to 0, 90, 180 or 270. For example, -450 leaves -90 after whole turns
// are taken off, and adding 360 gives 270; 450 leaves 90.
TEST(SignatureRecord, RotationIsAMultipleOf90BelowOneTurn) {
  const std::pair<int32_t, int32_t> accepted[] = {{0, 0},   {90, 90},    {-90, 270}, {450, 90},
                                                  {360, 0}, {-450, 270}, {180, 180}};
  TElPDFSignature sig(nullptr);
  TElPDFSignatureWidgetProps& w = *sig.WidgetProps();
  for (auto [in, stored] : accepted) {
    w.SetRotate(in);
    EXPECT_EQ(w.Rotate(), stored) << in;
  }
  // Sets a known non-zero angle first, so that a rejected value which was stored anyway, or reset
  // the field to 0, would show up. The value 1000 is refused because 1000 = 11 * 90 + 10.
  w.SetRotate(90);
  for (int32_t bad : {45, -1, 91, 1000}) {
    try {
      w.SetRotate(bad);
      ADD_FAILURE() << bad;
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_PARAMATER);
      EXPECT_STREQ(e.what(), "The number of degrees must be a multiple of 90.");
    }
    EXPECT_EQ(w.Rotate(), 90);
  }
}

// The plain font comes first to show that it leaves both encoding flags alone; the CID font then
// flips them together. AddFontObject returns the index of the new object, which is why the two
// calls give 0 and 1.
TEST(SignatureRecord, ACidFontSwitchesTheWidgetToUnicodeStrings) {
  TElPDFSignature sig(nullptr);
  TElPDFSignatureWidgetProps& w = *sig.WidgetProps();
  w.AddFont(std::make_unique<TElPDFCustomFont>());
  EXPECT_FALSE(w.SaveStringsInUnicodeEncoding);
  EXPECT_TRUE(w.AutoAdjustEncoding);
  w.AddFont(std::make_unique<TElPDFCIDFont>());
  EXPECT_TRUE(w.SaveStringsInUnicodeEncoding);
  EXPECT_FALSE(w.AutoAdjustEncoding);
  EXPECT_EQ(w.FontCount(), 2);
  EXPECT_EQ(w.AddFontObject(std::make_unique<TElPDFCustomFontObject>()), 0);
  EXPECT_EQ(w.AddFontObject(std::make_unique<TElPDFCustomFontObject>()), 1);
  w.ClearFonts();
  w.ClearFontObjects();
  EXPECT_EQ(w.FontCount(), 0);
  EXPECT_EQ(w.FontObjectCount(), 0);
}

// Pins the values a caller gets without setting anything. Signature output depends on them: the
// lock permits both form filling and comments by default, while the certification's AllowedChanges
// starts empty, which the writer turns into 3 and 1.
TEST(SignatureRecord, Defaults) {
  TElPDFSignature sig(nullptr);
  EXPECT_EQ(sig.SignatureType, stDocument);
  EXPECT_EQ(sig.MDPHashAlgorithm, dmMD5);
  EXPECT_EQ(sig.CustomDataEncoding, seHexadecimal);
  EXPECT_EQ(sig.LockAction, fmaUnknown);
  EXPECT_TRUE(sig.LockAllowedChanges.Contains(sacFillInForms));
  EXPECT_TRUE(sig.LockAllowedChanges.Contains(sacComment));
  EXPECT_TRUE(sig.AllowedChanges.Empty());
  EXPECT_TRUE(sig.BuildProperties()->IsEmpty());
  const TElPDFSignatureWidgetProps& w = *sig.WidgetProps();
  EXPECT_TRUE(w.Print && w.Locked && w.ShowTimestamp && w.AutoSize && w.AutoPos && w.UseLegacyVisualStyle);
  EXPECT_FALSE(w.NoView || w.ReadOnly || w.LockedContents || w.HideDefaultText);
  EXPECT_EQ(w.Width, 70);
  EXPECT_EQ(w.Height, 70);
  EXPECT_DOUBLE_EQ(w.TitleFontSize, 8.77);
  EXPECT_DOUBLE_EQ(w.StretchX, 66);
  EXPECT_EQ(w.SignerCaption, u"Signer:");
  EXPECT_EQ(w.AlgorithmCaption, u"Public key:");
  EXPECT_NE(w.Background(), nullptr);
  EXPECT_NE(w.CustomText(), nullptr);
}

// AddEntry returns a pointer that must be the very object later found by index, so callers can
// fill an entry after adding it. Indexes 2 and -1 lie just outside a list of two.
TEST(SignatureRecord, EntriesAndByteRanges) {
  TElPDFSignature sig(nullptr);
  TElPDFSigRefEntry* first = sig.AddEntry();
  TElPDFSigRefEntry* second = sig.AddEntry();
  EXPECT_EQ(sig.SigRefEntryCount(), 2);
  EXPECT_EQ(sig.SigRefEntries(0), first);
  EXPECT_EQ(sig.SigRefEntries(1), second);
  EXPECT_EQ(CodeOf([&] { sig.SigRefEntries(2); }), SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
  EXPECT_EQ(CodeOf([&] { sig.SigRefEntries(-1); }), SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
  sig.ClearSigRefEntries();
  EXPECT_EQ(sig.SigRefEntryCount(), 0);

  EXPECT_EQ(sig.AddByteRange(0, 1000), 0);
  // Offsets beyond 4 GiB are kept whole.
  EXPECT_EQ(sig.AddByteRange(int64_t{5} << 32, 300), 1);
  // The offset is 5 * 2^32 = 21474836480. Its low 32 bits are all zero, so storage in a 32-bit
  // field would turn it into 0 and be caught here.
  EXPECT_EQ(sig.ByteRanges(1).StartOffset(), int64_t{5} << 32);
  sig.ClearByteRanges();
  EXPECT_EQ(sig.ByteRangeCount(), 0);
}

// A handler whose Update result is fixed: it returns "new" and reports both the value and the
// document as changed. That lets the tests follow the two flags into the document without any
// cryptography.
class FixedHandler : public TElPDFSecurityHandler {
 public:
  FixedHandler() = default;
  explicit FixedHandler(TElPDFDocument* doc) { FDocument = doc; }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    // A function-local static, so repeated calls return a reference to the same class object,
    // which stays valid until the program ends.
    static const TSecurityHandlerClassOf<FixedHandler> kClass;
    return kClass;
  }
  std::string UpdateSignature(bool& valueChanged, bool& documentChanged) override {
    valueChanged = true;
    documentChanged = true;
    return "new";
  }
};

// Assigning a handler that has a document moves the signature to that document, here from a to b.
// Clearing the handler doesn't move it back.
TEST(SignatureRecord, HandlerBringsItsDocument) {
  TElPDFDocument a;
  TElPDFDocument b;
  TElPDFSignature sig(&a);
  FixedHandler handler(&b);
  sig.SetHandler(&handler);
  EXPECT_EQ(sig.Document(), &b);
  sig.SetHandler(nullptr);
  EXPECT_EQ(sig.Document(), &b);
}

// Separates two failures that come before any look at byte ranges: a signature with no document at
// all, and one whose document exists but was never opened.
TEST(SignatureRecord, ChecksOfAnExistingSignatureWithoutAnOpenDocument) {
  TElPDFSignature orphan(nullptr);
  EXPECT_EQ(CodeOf([&] { orphan.CoverageEndsAt(); }), SB_PDF_ERROR_NO_DOCUMENT);
  EXPECT_EQ(CodeOf([&] { orphan.Update(); }), SB_PDF_ERROR_NO_DOCUMENT);
  TElPDFDocument closed;
  TElPDFSignature sig(&closed);
  EXPECT_EQ(CodeOf([&] { sig.CoverageEndsAt(); }), SB_PDF_ERROR_DOCUMENT_NOT_OPENED);
  try {
    sig.Update();
  } catch (const EElPDFSignatureError& e) {
    EXPECT_STREQ(e.what(), "Document is not opened");
  }
}

// A 1500-byte file whose signature "Contents" would stand at 1000 with 200 bytes, so
// that the ranges [0 1000] and [1200 300] cover it whole; more bytes may follow.
std::string SignedFile(const std::string& appended) {
  std::string pdf = "%PDF-1.7\n";
  const size_t catalogAt = pdf.size();
  pdf += "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  const size_t pagesAt = pdf.size();
  pdf += "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  // Builds the cross-reference table, trailer and end marker for a table at the given offset. An
  // entry is 20 bytes, so two entries take 40 characters plus the terminator and fit the
  // 64-character buffer.
  auto tail = [&](size_t xrefAt) {
    char entries[64];
    std::snprintf(entries, sizeof entries, "%010zu 00000 n\r\n%010zu 00000 n\r\n", catalogAt, pagesAt);
    return "xref\n0 3\n0000000000 65535 f\r\n" + std::string(entries) +
           "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  };
  // The tail is measured with a four-digit placeholder offset. The real one also has four digits,
  // so the measured size holds for the final tail too.
  const size_t tailSize = tail(1000).size();
  // One comment line fills the gap. The header and objects take 110 bytes and the tail 124, so
  // 1500 - 110 - 124 - 2 = 1264 fill characters put the table at 1376; the 2 stands for the
  // percent sign and the newline. Offsets 1000 to 1199 fall inside this comment, so no real object
  // is disturbed.
  pdf += "%" + std::string(1500 - pdf.size() - tailSize - 2, 'x') + "\n";
  pdf += tail(pdf.size());
  EXPECT_EQ(pdf.size(), 1500u);
  return pdf + appended;
}

// Members are built in the order source, doc, sig and destroyed in reverse. The signature
// therefore goes before the document it points to, and the document before the stream it was
// opened on; reordering the fields would break that.
struct OpenSignature {
  explicit OpenSignature(const std::string& bytes) : source(bytes), sig(&doc) {
    doc.Open(source);
    auto* contents = doc.PDFFile()->New<TElPDFString>();
    // The token is 198 digits plus two angle brackets, 200 bytes in all. Its position is set by
    // hand to 1000, since the file itself holds only comment text there.
    contents->SetData("<" + std::string(198, '0') + ">");
    contents->SetOrigOffset(1000);
    contents->SetWritePosition(0, 200);
    sig.SetContentsObj(contents);
  }
  TMemoryStream source;
  TElPDFDocument doc;
  TElPDFSignature sig;
};

// Coverage needs exactly two ranges: the first from 0 up to Contents, the second from right after
// it through the revision's end marker. With Contents at 1000 and 200 bytes long, 1200 + 300 gives
// 1500, and bytes appended later don't alter that. A second range of 250 stops at 1450, before the
// end marker. A wrong number of ranges gives a different code from ranges that leave a gap.
TEST(SignatureRecord, CoverageEndsWhereTheSignedRevisionEnds) {
  struct Case {
    const char* what;
    std::string appended;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int32_t code;  // 0: covers, ending at 1500
  };
  const Case cases[] = {
      {"whole file", "", {{0, 1000}, {1200, 300}}, 0},
      {"a later revision follows", "% later revision\n%%EOF\n", {{0, 1000}, {1200, 300}}, 0},
      {"end marker outside the ranges",
       "% later revision\n%%EOF\n",
       {{0, 1000}, {1200, 250}},
       SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"first range not from 0", "", {{1, 999}, {1200, 300}}, SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"first range short of Contents", "", {{0, 999}, {1200, 300}}, SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"gap after Contents", "", {{0, 1000}, {1201, 299}}, SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"negative length", "", {{0, 1000}, {1200, -5}}, SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"offset sum overflows", "", {{0, 1000}, {1200, INT64_MAX}}, SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"second range past the end of the file",
       "",
       {{0, 1000}, {1200, 9999}},
       SB_PDF_ERROR_BYTE_RANGE_NOT_WHOLE_DOCUMENT},
      {"one range", "", {{0, 1500}}, SB_PDF_ERROR_INVALID_SIGNATURE_BYTE_RANGE},
      {"three ranges", "", {{0, 1000}, {1200, 100}, {1300, 200}}, SB_PDF_ERROR_INVALID_SIGNATURE_BYTE_RANGE},
  };
  for (const Case& c : cases) {
    OpenSignature s(SignedFile(c.appended));
    for (auto [start, count] : c.ranges) s.sig.AddByteRange(start, count);
    // The check has to read the file to find the end marker, so the stream position is compared
    // before and after, for failing cases as well as passing ones.
    const int64_t position = s.source.Position();
    if (c.code == 0) {
      EXPECT_EQ(s.sig.CoverageEndsAt(), 1500) << c.what;
    } else {
      EXPECT_EQ(CodeOf([&] { s.sig.CoverageEndsAt(); }), c.code) << c.what;
    }
    EXPECT_EQ(s.source.Position(), position) << c.what;
  }
  OpenSignature noContents(SignedFile(""));
  noContents.sig.SetContentsObj(nullptr);
  EXPECT_EQ(CodeOf([&] { noContents.sig.CoverageEndsAt(); }), SB_PDF_ERROR_INVALID_SIGNATURE_CONTENTS);
}

TEST(SignatureRecord, UpdateStoresTheHandlersValueOnce) {
  OpenSignature s(SignedFile(""));
  s.sig.AddByteRange(0, 1000);
  s.sig.AddByteRange(1200, 300);
  // The ranges are already valid here, so the missing handler is the only thing left to complain
  // about.
  EXPECT_EQ(CodeOf([&] { s.sig.Update(); }), SB_PDF_ERROR_NO_SECURITY_HANDLER);
  FixedHandler handler(&s.doc);
  s.sig.SetHandler(&handler);
  s.sig.Update();
  EXPECT_EQ(s.sig.UpdatedSigValue(), "new");
  EXPECT_TRUE(s.doc.SignatureUpdatePerformed());
  EXPECT_TRUE(s.doc.DocChangedBySecHandler());
  // The first Update left its mark on the document, so a second one is refused even with the same
  // handler and ranges.
  EXPECT_EQ(CodeOf([&] { s.sig.Update(); }), SB_PDF_ERROR_MODIFIED_AFTER_UPDATE);

  OpenSignature small(SignedFile(""));
  small.sig.AddByteRange(0, 1000);
  small.sig.AddByteRange(1200, 300);
  // Shrinks the window to two bytes, one less than the three bytes of "new". Update must refuse
  // before it marks the document as updated, as the last check confirms.
  small.sig.ContentsObj()->SetData("<0102>");
  FixedHandler other(&small.doc);
  small.sig.SetHandler(&other);
  EXPECT_EQ(CodeOf([&] { small.sig.Update(); }), SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_TIMESTAMP);
  EXPECT_FALSE(small.doc.SignatureUpdatePerformed());
}

}  // namespace
}  // namespace tessolde
