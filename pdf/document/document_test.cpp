// Document structure: pages and their inherited boxes, requirements, embedded files,
// linearization, the catalog and /ID, new objects, MDP preparation, and crafted loops.

#include "pdf/document/document.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/base/errors.h"
#include "pdf/base/pdf_date.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/file_attachment.h"
#include "pdf/document/page_info.h"
#include "pdf/document/requirement.h"
#include "pdf/document/signature.h"
#include "pdf/document/test_document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::AddIndirect;
using testing::BuildDocument;
using testing::Parse;

// TESSOLDE_SOURCE_DIR comes as a string literal, so it is wrapped in std::string first; two
// literals cannot be joined with +.
std::string Fixture(const std::string& name) {
  return std::string(TESSOLDE_SOURCE_DIR) + "/tests/data/structure/" + name;
}

// A document opened over a fixture; the source stays open as long as the document.
struct OpenedFixture {
  // The handlers live in the signing layer: an encrypted fixture opens without one.
  explicit OpenedFixture(const std::string& name) : source(Fixture(name), TFileStream::fmOpenRead) {
    // Set before Open, because the choice has to be in place while the file is being read.
    doc.SetActivateSecurityHandlers(false);
    doc.Open(source);
  }
  // Members are built in this order and destroyed in reverse, so the document goes first and does
  // not outlive the stream it was opened on. Keep source above doc.
  TFileStream source;
  TElPDFDocument doc;
};

// The corners stand in the order of a PDF rectangle array, so {10, 20, 500.5, 800} reads like [10
// 20 500.5 800]. As an expected crop box, all zeros means that the page has none.
struct Box {
  double llx, lly, urx, ury;
};

// The checks are EXPECT rather than ASSERT, so one run shows every coordinate that differs. The
// trace adds the page's label to each failure, which would otherwise point just at this helper.
void ExpectPage(const TElPDFPageInfo& p, Box media, Box crop, int32_t rotate, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_DOUBLE_EQ(p.MediaLLX(), media.llx);
  EXPECT_DOUBLE_EQ(p.MediaLLY(), media.lly);
  EXPECT_DOUBLE_EQ(p.MediaURX(), media.urx);
  EXPECT_DOUBLE_EQ(p.MediaURY(), media.ury);
  EXPECT_DOUBLE_EQ(p.CropLLX(), crop.llx);
  EXPECT_DOUBLE_EQ(p.CropLLY(), crop.lly);
  EXPECT_DOUBLE_EQ(p.CropURX(), crop.urx);
  EXPECT_DOUBLE_EQ(p.CropURY(), crop.ury);
  EXPECT_EQ(p.Rotate(), rotate);
}

// The code and message of the error f raises (0 and empty when none).
template <class F>
std::pair<int32_t, std::string> ErrorOf(F&& f) {
  // Only EElException and its descendants are turned into a pair. An exception of another kind
  // leaves the helper and fails the calling test.
  try {
    f();
  } catch (const EElException& e) {
    return {e.ErrorCode(), e.what()};
  }
  return {0, ""};
}

// ---- pages --------------------------------------------------------------------------

TEST(DocumentPages, RotatedPagesWithTheirOwnBoxes) {
  OpenedFixture f("rotated_pages.pdf");
  // ASSERT, because the indexed calls below make no sense with fewer pages.
  ASSERT_EQ(f.doc.PageInfoCount(), 4);
  ExpectPage(*f.doc.PageInfos(0), {0, 0, 612, 792}, {0, 0, 0, 0}, 0, "page 1");
  ExpectPage(*f.doc.PageInfos(1), {0, 0, 595.3, 841.9}, {10, 20, 500.5, 800}, 90, "page 2");
  ExpectPage(*f.doc.PageInfos(2), {0, 0, 842, 595}, {0, 0, 0, 0}, 180, "page 3");
  ExpectPage(*f.doc.PageInfos(3), {-50, -50, 400, 300}, {0, 0, 300, 200}, 270, "page 4");
  EXPECT_TRUE(f.doc.PageInfos(0)->CropBoxEmpty());
  EXPECT_FALSE(f.doc.PageInfos(3)->CropBoxEmpty());
  // Width and height take the integer values of the coordinates.
  EXPECT_EQ(f.doc.PageInfos(1)->Width(), 595);
  // The top edge is 841.9 and gives 842, while 595.3 gave 595: coordinates go to the nearest
  // integer, and truncation would yield 841 here. The page is rotated by 90, yet width and height
  // are not swapped.
  EXPECT_EQ(f.doc.PageInfos(1)->Height(), 842);
  // The box starts at -50, so the width is 400 - (-50) = 450 and the height 300 - (-50) = 350.
  // Taking the upper right corner alone would give 400 and 300.
  EXPECT_EQ(f.doc.PageInfos(3)->Width(), 450);
  EXPECT_EQ(f.doc.PageInfos(3)->Height(), 350);
  EXPECT_DOUBLE_EQ(f.doc.PageInfos(0)->UserUnit(), 1.0);
  EXPECT_NE(f.doc.PageInfos(0)->PageObject(), nullptr);
  // Four pages have the indexes 0 to 3, so 4 is the first one out of range; the message carries
  // the index that was asked for.
  EXPECT_EQ(ErrorOf([&] { f.doc.GetPageInfo(4); }),
            std::make_pair(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, std::string("Index out of bounds (4)")));
}

// A page that sets one attribute itself must still take the others from its ancestors, and two of
// them may come from different levels. A lookup that stopped at the first ancestor holding any
// attribute would fail here.
TEST(DocumentPages, EachAttributeIsInheritedOnItsOwn) {
  OpenedFixture f("inherited_attrs.pdf");
  ASSERT_EQ(f.doc.PageInfoCount(), 3);
  // Own crop box; media box from the root, rotation from the middle node.
  ExpectPage(*f.doc.PageInfos(0), {0, 0, 600, 800}, {100, 100, 400, 500}, 180, "own crop box");
  // Own media box; crop box from the root, rotation from the middle node.
  ExpectPage(*f.doc.PageInfos(1), {0, 0, 700, 900}, {50, 50, 550, 750}, 180, "own media box");
  // Own rotation; both boxes from the root.
  ExpectPage(*f.doc.PageInfos(2), {0, 0, 600, 800}, {50, 50, 550, 750}, 270, "own rotation");
}

TEST(DocumentPages, DeepTreeInDocumentOrder) {
  OpenedFixture f("deep_page_tree.pdf");
  ASSERT_EQ(f.doc.PageInfoCount(), 32);
  // The media box of the root is reached through a reference.
  ExpectPage(*f.doc.PageInfos(8), {0, 0, 500, 700}, {10, 10, 200, 250}, 0, "page 9");
  ExpectPage(*f.doc.PageInfos(1), {0, 0, 300, 400}, {0, 0, 0, 0}, 180, "page 2");
  for (int32_t i = 1; i < 32; ++i) {
    // The parent of a page dictionary is the indirect object that holds it, and that object has
    // the number. The cast gives null for a page written directly into /Kids, which the ASSERT
    // below catches before the numbers are read.
    auto* prev = dynamic_cast<TElPDFIndirect*>(f.doc.PageInfos(i - 1)->PageObject()->Parent());
    auto* cur = dynamic_cast<TElPDFIndirect*>(f.doc.PageInfos(i)->PageObject()->Parent());
    ASSERT_TRUE(prev && cur);
    // Rising object numbers stand in for document order, which works because this fixture numbers
    // its pages that way. It is no rule for PDF files in general.
    EXPECT_LT(prev->ObjNumber(), cur->ObjNumber()) << "pages are numbered in tree order";
  }
}

// A node's /Type may be missing or wrong: a node with /Kids is a node of the tree, one
// with /Contents or /MediaBox a page, as other readers take them; the repair is noted.
TEST(DocumentPages, NodesAreReadByWhatTheyHold) {
  TElPDFDocument doc;
  // The document starts without pages, so the widths collected below come from the nodes added
  // here.
  BuildDocument(doc, 0);
  TElPDFFile& file = *doc.PDFFile();
  TElPDFDictionary* pages =
      doc.GetDocumentCatalog() ? GetDictionaryObjectFromDictionary(doc.GetDocumentCatalog(), "Pages", true) : nullptr;
  ASSERT_NE(pages, nullptr);
  TElPDFArray* kids = GetArrayObjectFromDictionary(pages, "Kids", true);
  // Despite its name this lambda makes tree nodes as well as pages: it parses any dictionary body
  // and stores it as an indirect object. Nested calls build the child first, since the parent's
  // /Kids needs the child's object number.
  const auto page = [&](const std::string& body) { return AddIndirect(doc, Parse<TElPDFDictionary>(file, body)); };
  const auto kidsOf = [](TElPDFRef* ref) { return "/Kids [" + std::to_string(ref->ObjNumber()) + " 0 R]"; };
  // A typeless node with a page below it, and a node typed /Page with a page below it.
  kids->Add(page("<< " + kidsOf(page("<< /Type /Page /MediaBox [0 0 10 20] >>")) + " /Rotate 90 >>"));
  kids->Add(page("<< /Type /Page " + kidsOf(page("<< /Type /Page /MediaBox [0 0 11 20] >>")) + " >>"));
  // Pages without /Type, typed /Pages, of a foreign type; a typeless leaf with nothing.
  TElPDFRef* untyped = page("<< /MediaBox [0 0 1 1] >>");
  kids->Add(untyped);
  // The test creates no object 99. The node counts as a page because of the keys it holds, not
  // because its content can be loaded.
  kids->Add(page("<< /Type /Pages /MediaBox [0 0 2 2] /Contents 99 0 R >>"));
  // Added directly instead of through a reference, to show that a kid need not be an indirect
  // object.
  kids->Add(Parse<TElPDFDictionary>(file, "<< /Type /Odd /MediaBox [0 0 30 40] >>"));
  kids->Add(page("<< /Rotate 90 >>"));
  // An entry that is not a dictionary is passed over without an error, like the leaf above that
  // holds nothing but /Rotate.
  kids->Add(Parse<TElPDFString>(file, "(not a node)"));
  // The kids were changed in memory after the document was built, so the page list has to be read
  // again.
  doc.ExtractPagesInformation();
  std::vector<int32_t> widths;
  for (int32_t i = 0; i < doc.PageInfoCount(); ++i) widths.push_back(doc.PageInfos(i)->Width());
  // 10 and 11 are the pages below the two odd nodes, and 1, 2 and 30 the three mistyped pages. The
  // first page inherits /Rotate 90 from its node and still reports 10, the width of its unrotated
  // box.
  EXPECT_EQ(widths, (std::vector<int32_t>{10, 11, 1, 2, 30}));
  const std::vector<std::string> notes = doc.RepairNotes();
  // All repairs are gathered into one note with a count. The skipped leaf and the string are not
  // part of the 5, and just the start of the note is compared because the object number after it
  // depends on how the document was built.
  ASSERT_EQ(notes.size(), 1u);
  // The typeless node and the node typed /Page, the three pages of another /Type.
  EXPECT_EQ(notes[0].rfind("the page tree has nodes with a missing or wrong /Type (5, the first object ", 0), 0u)
      << notes[0];
}

// ---- loops ------------------------------------------------------------------------------

TEST(DocumentLoops, CraftedLoopsEndTheOpenWithAClearError) {
  struct Case {
    const char* file;
    int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {"page_tree_loop.pdf", SB_PDF_ERROR_INVALID_PAGE_TREE, "Invalid document (Loop in the page tree at object 2 0)"},
      {"parent_loop.pdf", SB_PDF_ERROR_INVALID_PAGE_TREE, "Invalid document (Loop in the /Parent chain at object 4 0)"},
      {"name_tree_loop.pdf", SB_PDF_ERROR_INVALID_NAME_TREE,
       "Invalid document (Loop in the embedded files name tree at object 5 0)"},
  };
  for (const Case& c : cases) {
    // Each case gets its own stream and document, so a failed open leaves nothing behind for the
    // next one.
    TFileStream source(Fixture(c.file), TFileStream::fmOpenRead);
    TElPDFDocument doc;
    try {
      doc.Open(source);
      ADD_FAILURE() << c.file << ": no error";
    } catch (const EElPDFDocumentError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code) << c.file;
      EXPECT_STREQ(e.what(), c.message) << c.file;
    }
    // An open that throws must also leave the document closed, so that a caller who catches the
    // error does not go on with a half-read file.
    EXPECT_FALSE(doc.Opened()) << c.file;
  }
  // The loader refuses an object whose value is a reference, so a file cannot bring a
  // reference loop this far; it still fails cleanly.
  TFileStream source(Fixture("reference_loop.pdf"), TFileStream::fmOpenRead);
  TElPDFDocument doc;
  EXPECT_THROW(doc.Open(source), EElPDFError);
}

// Deep trees load: each node is resolved once for all its pages, so depth costs no cap.
// A node met again below another parent is no loop: a page listed twice is two pages, a
// name-tree node reached twice gives its files once. Only repeats that multiply at every
// level stop, at a bound no real tree reaches.
TEST(DocumentLoops, DeepAndRepeatedTreesAreNoLoops) {
  // The stream is handed back to the caller so that it is still alive while the pages are checked;
  // a stream local to the lambda would be gone on return. The bodies become objects 1, 2, 3 and so
  // on in order, and the references written into them depend on that.
  const auto open = [](const std::vector<std::string>& bodies, TElPDFDocument& doc) {
    auto source = std::make_unique<TMemoryStream>(testing::MinimalPdf(bodies));
    doc.Open(*source);
    return source;
  };
  {
    // 400 levels of /Pages above one page; the media box comes from the top.
    const int depth = 400;
    std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>"};
    for (int i = 0; i < depth; ++i) {
      // The levels are objects 2 to 401 and the page is object 402. At the last level, i = 399,
      // self is 401 and the kid is 2 + 400 = 402.
      const int self = 2 + i;
      const std::string kid = std::to_string(i + 1 < depth ? self + 1 : 2 + depth) + " 0 R";
      const std::string parent = i == 0 ? "/MediaBox [0 0 300 400]" : "/Parent " + std::to_string(self - 1) + " 0 R";
      bodies.push_back("<</Type/Pages/Kids[" + kid + "]/Count 1" + parent + ">>");
    }
    bodies.push_back("<</Type/Page/Parent " + std::to_string(1 + depth) + " 0 R>>");
    TElPDFDocument doc;
    const auto source = open(bodies, doc);
    ASSERT_EQ(doc.PageInfoCount(), 1);
    // This 400 is the upper edge of the box [0 0 300 400] on the top node; that it equals the
    // depth is a coincidence.
    EXPECT_EQ(doc.PageInfos(0)->MediaURY(), 400);
  }
  {
    // 5,000 levels with a page at each: pages x depth would be 12.5 million climbs.
    const int depth = 5000;
    std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>"};
    for (int i = 0; i < depth; ++i) {
      // Levels take the even numbers and their pages the odd ones after them: level 0 is object 2
      // with page 3, level 1 is object 4 with page 5, and the last level is object 10000 with page
      // 10001.
      const int node = 2 + 2 * i;
      const std::string next = i + 1 < depth ? " " + std::to_string(node + 2) + " 0 R" : "";
      const std::string parent = i == 0 ? "/Rotate 90" : "/Parent " + std::to_string(node - 2) + " 0 R";
      // The level's own page stands before the next level in /Kids, so page index i belongs to
      // level i and the last index is the deepest page.
      bodies.push_back("<</Type/Pages/Kids[" + std::to_string(node + 1) + " 0 R" + next + "]" + parent + ">>");
      bodies.push_back("<</Type/Page/Parent " + std::to_string(node) + " 0 R/MediaBox [0 0 10 10]>>");
    }
    TElPDFDocument doc;
    const auto source = open(bodies, doc);
    ASSERT_EQ(doc.PageInfoCount(), depth);
    // The deepest page has to get its rotation from the root, the one node that sets it, across
    // all 5,000 levels.
    EXPECT_EQ(doc.PageInfos(depth - 1)->Rotate(), 90);
  }
  {
    TElPDFDocument doc;
    // One page object is listed twice, and both entries count because a page's place in the tree
    // makes it a page of the document.
    const auto source = open({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R 3 0 R]/Count 2>>",
                              "<</Type/Page/Parent 2 0 R/MediaBox [0 0 10 10]>>"},
                             doc);
    EXPECT_EQ(doc.PageInfoCount(), 2);
  }
  {
    TElPDFDocument doc;
    // Node 5 is listed twice as well, but its single file must appear once, unlike the repeated
    // page above.
    const auto source =
        open({"<</Type/Catalog/Pages 2 0 R/Names <</EmbeddedFiles 4 0 R>> >>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
              "<</Type/Page/Parent 2 0 R/MediaBox [0 0 10 10]>>", "<</Kids[5 0 R 5 0 R]>>", "<</Names[(x) 6 0 R]>>",
              "<</Type/Filespec/F (x)/EF <</F 7 0 R>> >>", "<</Length 1>>stream\nx\nendstream"},
             doc);
    EXPECT_EQ(doc.AttachedFileCount(), 1);
  }
  {
    // Every node lists its child twice: 2^40 pages.
    const int depth = 40;
    // The tree needs just 42 objects: the catalog, nodes 2 to 41 and the page 42. The size of the
    // file therefore says nothing about the work, and the limit has to apply to the visits.
    std::vector<std::string> bodies = {"<</Type/Catalog/Pages 2 0 R>>"};
    for (int i = 0; i < depth; ++i) {
      const std::string kid = std::to_string(3 + i) + " 0 R";
      bodies.push_back("<</Type/Pages/Kids[" + kid + " " + kid + "]>>");
    }
    bodies.push_back("<</Type/Page/MediaBox [0 0 10 10]>>");
    TElPDFDocument doc;
    try {
      const auto source = open(bodies, doc);
      ADD_FAILURE() << "no error";
    } catch (const EElPDFDocumentError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_PAGE_TREE);
      // Part of the message is enough here, so the bound itself can change without breaking the
      // test.
      EXPECT_NE(std::string(e.what()).find("tree nodes to visit"), std::string::npos) << e.what();
    }
  }
}

TEST(DocumentLoops, ReferenceChainThatComesBack) {
  TElPDFDocument doc;
  TElPDFDictionary* catalog = BuildDocument(doc, 0);
  TElPDFFile& file = *doc.PDFFile();
  // Objects 90 and 91 hold references to each other.
  for (int32_t n : {90, 91}) {
    // The pair is put together in memory because no file can bring it in. Object 90 refers to 91
    // and 91 back to 90, so following either one returns to its start.
    auto* ind = file.New<TElPDFIndirect>();
    ind->SetObjNumber(n);
    ind->SetObjLoaded(doc.CreateReference(n == 90 ? 91 : 90, 0));
    file.Add(ind);
  }
  catalog->SetItemByName("Names", doc.CreateReference(90, 0));
  EXPECT_EQ(ErrorOf([&] { doc.GetDocumentNameDictionary(); }),
            std::make_pair(SB_PDF_ERROR_REFERENCE_CYCLE,
                           std::string("Invalid document (Loop in the references from object 90 0)")));
  // This enters the same loop from its other end and through another caller, to show that the
  // check is not tied to one method or one starting object.
  catalog->SetItemByName("Names", doc.CreateReference(91, 0));
  EXPECT_EQ(ErrorOf([&] { doc.ExtractAttachedFilesInformation(); }).first, SB_PDF_ERROR_REFERENCE_CYCLE);
}

// ---- requirements and attachments -------------------------------------------------------

TEST(DocumentRequirements, RequirementsWithTheirHandlersInOrder) {
  OpenedFixture f("requirements.pdf");
  ASSERT_EQ(f.doc.DocumentRequirementCount(), 2);
  const TElPDFRequirement& sig = *f.doc.DocumentRequirements(0);
  EXPECT_EQ(sig.RequirementType(), u"DigSigValidation");
  ASSERT_EQ(sig.HandlerCount(), 2);
  EXPECT_EQ(sig.Handlers(0)->HandlerType(), u"JS");
  EXPECT_EQ(sig.Handlers(0)->ScriptName(), u"check one");
  EXPECT_EQ(sig.Handlers(1)->HandlerType(), u"NoOp");
  EXPECT_EQ(sig.Handlers(1)->ScriptName(), u"\u00e9");
  EXPECT_EQ(f.doc.DocumentRequirements(1)->RequirementType(), u"EnableJavaScripts");
  EXPECT_EQ(f.doc.DocumentRequirements(1)->HandlerCount(), 0);
  // Two handlers have the indexes 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(ErrorOf([&] { sig.Handlers(2); }).first, SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS);
}

TEST(DocumentRequirements, RequirementsOfTheWrongKind) {
  TElPDFDocument doc;
  TElPDFDictionary* catalog = BuildDocument(doc, 1);
  // A single requirement dictionary stands where a list of them belongs. It is refused, not read
  // as a list of one.
  catalog->Add(std::string_view("Requirements"), Parse<TElPDFDictionary>(*doc.PDFFile(), "<< /S /X >>"));
  EXPECT_EQ(ErrorOf([&] { doc.ExtractRequirementsInformation(); }),
            std::make_pair(SB_PDF_ERROR_INVALID_REQUIREMENTS_DICTIONARY,
                           std::string("Invalid document (Invalid requirements dictionary)")));
}

TEST(DocumentAttachments, EmbeddedFilesOfANameTree) {
  OpenedFixture f("attachments.pdf");
  ASSERT_EQ(f.doc.AttachedFileCount(), 3);
  const TElPDFFileAttachment& a = *f.doc.AttachedFiles(0);
  EXPECT_EQ(a.ObjectName(), u"a.txt");
  EXPECT_EQ(a.Filename(), u"a.txt");
  EXPECT_EQ(a.UnicodeFilename(), u"\u00e1.txt");
  EXPECT_EQ(a.Description(), u"first file");
  EXPECT_EQ(a.SubType(), u"text/plain");
  EXPECT_EQ(a.Size(), 5);
  EXPECT_EQ(a.AssociatedFileRelationship(), afrSource);
  EXPECT_EQ(a.AssociatedFileRelationshipName(), u"Source");
  EXPECT_EQ(a.CreationDate(), DecodePDFDate(u"D:20240102030405Z"));
  EXPECT_EQ(a.ModificationDate(), DecodePDFDate(u"D:20240607080910+02'00'"));
  // The two date checks above compare with the decoder's own result, so they would also pass if
  // decoding failed on both sides and gave the empty date. This line rules that out.
  EXPECT_NE(a.CreationDate(), EmptyDateTime);
  // The checksum is held as 16 raw bytes, not as hexadecimal text.
  EXPECT_EQ(a.MD5Checksum(), std::string("\x01\x23\x45\x67\x89\xAB\xCD\xEF\x01\x23\x45\x67\x89\xAB\xCD\xEF", 16));
  ASSERT_NE(a.StreamObj(), nullptr);
  // The text has 5 bytes, in agreement with the size read above.
  EXPECT_EQ(a.StreamObj()->DecompressedStream(), "hello");
  // Reading fills the attachment without marking it as changed; the mark comes from the setters.
  EXPECT_FALSE(a.Modified());

  // /Type /F, an unknown relationship, no /Params.
  const TElPDFFileAttachment& b = *f.doc.AttachedFiles(1);
  EXPECT_EQ(b.ObjectName(), u"b.txt");
  // A relationship name that is not known maps to afrCustom, and the name itself is kept so that
  // it is not lost.
  EXPECT_EQ(b.AssociatedFileRelationship(), afrCustom);
  EXPECT_EQ(b.AssociatedFileRelationshipName(), u"Whatever");
  // -1 stands for an unknown size, which keeps it apart from 0, the size of an empty file.
  EXPECT_EQ(b.Size(), -1);
  EXPECT_EQ(b.CreationDate(), EmptyDateTime);
  EXPECT_EQ(b.ModificationDate(), EmptyDateTime);
  // The first two attachments share one names object; the third, below, has another.
  EXPECT_EQ(b.NamesObj(), a.NamesObj());

  // A key in UTF-16, /EF through a reference, /Params without /Size and a broken date.
  const TElPDFFileAttachment& c = *f.doc.AttachedFiles(2);
  EXPECT_EQ(c.ObjectName(), u"c.txt");
  EXPECT_EQ(c.AssociatedFileRelationship(), afrData);
  EXPECT_EQ(c.SubType(), u"application/octet-stream");
  EXPECT_EQ(c.Size(), -1);
  EXPECT_EQ(c.ModificationDate(), EmptyDateTime);
  EXPECT_NE(c.NamesObj(), a.NamesObj());

  // Reading again lists every attachment once.
  f.doc.ExtractAttachedFilesInformation();
  f.doc.ExtractFileInformation();
  // The count would have grown if a new read added to the old list instead of replacing it.
  EXPECT_EQ(f.doc.AttachedFileCount(), 3);
}

TEST(DocumentAttachments, SettersMarkForRewriting) {
  TElPDFFileAttachment att;
  EXPECT_EQ(att.AssociatedFileRelationship(), afrNone);
  att.SetObjectName(u"x");
  EXPECT_TRUE(att.Modified());
  // An empty name means no relationship, not a custom one. The match is case-sensitive, so
  // "source" is custom while "Source" is known.
  const std::pair<const char16_t*, TSBPDFAssociatedFileRelationship> names[] = {{u"", afrNone},
                                                                                {u"Source", afrSource},
                                                                                {u"Data", afrData},
                                                                                {u"Alternative", afrAlternative},
                                                                                {u"Supplement", afrSupplement},
                                                                                {u"source", afrCustom}};
  for (auto [name, r] : names) EXPECT_EQ(AssociatedFileRelationshipOfName(name), r);
}

// ---- file information -----------------------------------------------------------------

TEST(DocumentFileInformation, Linearization) {
  EXPECT_TRUE(OpenedFixture("linearized_header.pdf").doc.Linearized());
  EXPECT_FALSE(OpenedFixture("linearized_version_2.pdf").doc.Linearized());
  EXPECT_FALSE(OpenedFixture("rotated_pages.pdf").doc.Linearized());
  // A defective linearization dictionary ends the open with an error, whereas the one in
  // linearized_version_2.pdf just makes Linearized false.
  TFileStream source(Fixture("linearized_no_h.pdf"), TFileStream::fmOpenRead);
  TElPDFDocument doc;
  try {
    doc.Open(source);
    ADD_FAILURE() << "no error";
  } catch (const EElPDFDocumentError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_LINEARIZATION_DICTIONARY);
    EXPECT_STREQ(e.what(), "Invalid linearization dictionary");
  }
}

TEST(DocumentFileInformation, NewObjectsFollowTheHighestNumberInUse) {
  OpenedFixture f("size_below_objects.pdf");
  EXPECT_EQ(f.doc.LastObjectNum(), 14);
  // Both start with values that the call must not return, so the checks below prove that it wrote
  // them.
  int32_t objNum = 0;
  int32_t genNum = -1;
  auto* value = f.doc.PDFFile()->New<TElPDFDictionary>();
  TElPDFIndirect* ind = f.doc.CreateIndirectObject(value, objNum, genNum);
  // The highest number in use was 14, so the new object gets 14 + 1 = 15, whatever the trailer of
  // this file says.
  EXPECT_EQ(objNum, 15);
  EXPECT_EQ(genNum, 0);
  EXPECT_EQ(ind->Obj(), value);
  EXPECT_EQ(value->After(), "\n");
  EXPECT_TRUE(ind->XrefAdded());
  EXPECT_EQ(f.doc.PDFFile()->FindObj(15, 0)->Obj(), ind);
  // /Size is one more than the highest object number, so adding object 15 raises it to 16.
  EXPECT_EQ(GetIntObjectFromDictionary(f.doc.PDFFile()->Trailer(), "Size", 0, true), 16);
  EXPECT_EQ(f.doc.LastObjectNum(), 15);
}

TEST(DocumentFileInformation, ObjectCountOnlyReplacesANumber) {
  TElPDFDocument doc;
  BuildDocument(doc, 0);
  TElPDFDictionary* trailer = doc.PDFFile()->Trailer();
  // The three steps cover a missing /Size, which is added, a number, which is replaced, and a
  // value of another kind, which is left as it stands.
  trailer->RemoveItemByName("Size");
  doc.SetObjectCount(7);
  EXPECT_EQ(GetIntObjectFromDictionary(trailer, "Size", 0, true), 7);
  doc.SetObjectCount(9);
  EXPECT_EQ(GetIntObjectFromDictionary(trailer, "Size", 0, true), 9);
  trailer->SetItemByName("Size", Parse<TElPDFName>(*doc.PDFFile(), "/Odd"));
  doc.SetObjectCount(11);
  EXPECT_EQ(GetNameObjectFromDictionary(trailer, "Size", u"", true), u"Odd");
}

TEST(DocumentFileInformation, ReferencesHaveOneSpaceBefore) {
  TElPDFDocument doc;
  TElPDFRef* ref = doc.CreateReference(12, 3);
  // The space is kept apart from the reference text. Without it a reference after a key would run
  // into the name: /Root12 3 R reads as the name Root12.
  EXPECT_EQ(ref->Between(), " ");
  EXPECT_EQ(ref->Data(), "12 3 R");
}

// ---- catalog, dictionaries and /ID ------------------------------------------------------

TEST(DocumentCatalog, CatalogAndInformationOfTheWrongKind) {
  TElPDFDocument doc;
  EXPECT_EQ(doc.GetDocumentCatalog(), nullptr) << "no trailer";
  BuildDocument(doc, 0);
  TElPDFFile& file = *doc.PDFFile();
  // A missing /Info is an ordinary state and gives null; a value of the wrong kind, further down,
  // is an error.
  EXPECT_EQ(doc.GetDocumentInfoDictionary(), nullptr);
  doc.PDFFile()->Trailer()->SetItemByName("Info", AddIndirect(doc, Parse<TElPDFDictionary>(file, "<< /Title (t) >>")));
  EXPECT_NE(doc.GetDocumentInfoDictionary(), nullptr);
  doc.PDFFile()->Trailer()->SetItemByName("Info", Parse<TElPDFReal>(file, "5"));
  EXPECT_EQ(ErrorOf([&] { doc.GetDocumentInfoDictionary(); }),
            std::make_pair(SB_PDF_ERROR_BAD_INFORMATION_DICTIONARY,
                           std::string("Invalid document (Bad information dictionary)")));
  // This comes last because it replaces the real catalog, and nothing that needs one could follow
  // it.
  doc.PDFFile()->Trailer()->SetItemByName("Root", AddIndirect(doc, Parse<TElPDFArray>(file, "[1]")));
  EXPECT_EQ(ErrorOf([&] { doc.GetDocumentCatalog(); }),
            std::make_pair(SB_PDF_ERROR_BAD_DOCUMENT_CATALOG, std::string("Invalid document (Bad document catalog)")));
}

TEST(DocumentCatalog, DocumentIDIsMadeOnceWhenMissing) {
  TElPDFDocument doc;
  BuildDocument(doc, 0);
  TElPDFArray* id = doc.GetDocumentID();
  ASSERT_NE(id, nullptr);
  ASSERT_EQ(id->Count(), 2);
  auto* first = dynamic_cast<TElPDFString*>(id->Items(0));
  auto* second = dynamic_cast<TElPDFString*>(id->Items(1));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Encoding(), seHexadecimal);
  EXPECT_EQ(first->BinaryValue().size(), 16u);
  // A newly made identifier has two equal halves of 16 bytes, since the file has no earlier
  // revision to tell apart.
  EXPECT_EQ(first->BinaryValue(), second->BinaryValue());
  // The second call must return the stored array. A fresh identifier on each call would give one
  // document several identities.
  EXPECT_EQ(doc.GetDocumentID(), id);
  EXPECT_EQ(doc.PDFFile()->Trailer()->GetItemByName(std::string_view("ID")), id);

  doc.PDFFile()->Trailer()->SetItemByName("ID", Parse<TElPDFString>(*doc.PDFFile(), "(x)"));
  EXPECT_EQ(ErrorOf([&] { doc.GetDocumentID(); }),
            std::make_pair(SB_PDF_ERROR_INVALID_DOCUMENT_ID, std::string("Invalid document ID")));

  OpenedFixture encrypted("encrypted_without_id.pdf");
  EXPECT_TRUE(encrypted.doc.Encrypted());
  // No identifier is made up for an encrypted file. The standard security handler can mix the
  // first half into the file key, so an invented value could not match the key in use.
  EXPECT_EQ(encrypted.doc.GetDocumentID(), nullptr);
  EXPECT_EQ(encrypted.doc.AttachedFileCount(), 0);
}

TEST(DocumentCatalog, VersionIsFrozenOnceASignatureWasWritten) {
  TElPDFDocument doc;
  doc.SetDocumentVersion(170);
  EXPECT_EQ(doc.GetDocumentVersion(), 170);
  doc.SignatureEntries().push_back(std::make_unique<TElPDFSignature>(&doc));
  // A signature entry alone does not freeze the version, so this change is accepted; the refusal
  // starts once the signature is marked as calculated.
  doc.SetDocumentVersion(160);
  doc.Signatures(0)->SetCalculated(true);
  EXPECT_EQ(
      ErrorOf([&] { doc.SetDocumentVersion(150); }),
      std::make_pair(SB_PDF_ERROR_CANNOT_MODIFY_VERSION, std::string("Cannot modify version in signed document")));
  // The refused call leaves the last accepted version, 160, in place.
  EXPECT_EQ(doc.GetDocumentVersion(), 160);
}

TEST(DocumentCatalog, TemporaryStreamFromTheEventOrOwnMemory) {
  TElPDFDocument doc;
  TStream* own = doc.CreateTemporaryStream();
  EXPECT_NE(dynamic_cast<TMemoryStream*>(own), nullptr);
  TMemoryStream supplied;
  doc.OnCreateTemporaryStream = [&](TElPDFDocument* sender, TStream*& stream, bool& freeOnFinish) {
    EXPECT_EQ(sender, &doc);
    stream = &supplied;
    // The supplied stream is a local variable of this test, so the document must not delete it.
    freeOnFinish = false;
  };
  EXPECT_EQ(doc.CreateTemporaryStream(), &supplied);
  // A handler that leaves its arguments alone must not bring back the stream supplied by the
  // earlier call.
  doc.OnCreateTemporaryStream = [](TElPDFDocument*, TStream*&, bool&) {};
  EXPECT_NE(doc.CreateTemporaryStream(), &supplied);
}

// ---- modification detection -------------------------------------------------------------

TEST(DocumentMDP, TemplatesPreventMDP) {
  TElPDFDocument doc;
  // Without a catalog there can be no templates, so the answer is yes and not an error.
  EXPECT_TRUE(doc.DocumentSupportsMDP()) << "no catalog";
  TElPDFDictionary* catalog = BuildDocument(doc, 1);
  EXPECT_TRUE(doc.DocumentSupportsMDP());
  TElPDFFile& file = *doc.PDFFile();
  catalog->SetItemByName("Names", Parse<TElPDFDictionary>(file, "<< /Templates << /Names [] >> >>"));
  EXPECT_TRUE(doc.DocumentSupportsMDP());
  // Both the name dictionary and its template list now sit behind references, so the check has to
  // resolve them to see that the list is not empty. The empty list above was no obstacle.
  TElPDFRef* list = AddIndirect(doc, Parse<TElPDFArray>(file, "[(t) 1 0 R]"));
  catalog->SetItemByName(
      "Names", AddIndirect(doc, Parse<TElPDFDictionary>(file, "<< /Templates << /Names " +
                                                                  std::to_string(list->ObjNumber()) + " 0 R >> >>")));
  EXPECT_FALSE(doc.DocumentSupportsMDP());
}

TEST(DocumentMDP, FormResourcesSharedWithAPageAreCopied) {
  TElPDFDocument doc;
  TElPDFDictionary* catalog = BuildDocument(doc, 1);
  TElPDFFile& file = *doc.PDFFile();
  TElPDFRef* resources = AddIndirect(doc, Parse<TElPDFDictionary>(file, "<< /Font << /F1 << /Type /Font >> >> >>"));
  const std::string resNum = std::to_string(resources->ObjNumber());
  TElPDFDictionary* pages = GetDictionaryObjectFromDictionary(catalog, "Pages", true);
  pages->Add(std::string_view("Resources"), resources);  // inherited by the page
  // /DR names the same object as the /Resources of the page tree. While they share it, a font
  // added for the form would change the resources of the page too.
  catalog->Add(std::string_view("AcroForm"),
               AddIndirect(doc, Parse<TElPDFDictionary>(file, "<< /DR " + resNum + " 0 R >>")));
  // /Resources was added after the document was built, so the page information is read again
  // before normalizing.
  doc.ExtractPagesInformation();
  const int32_t before = doc.LastObjectNum();
  doc.NormalizeDocumentForMDP();
  TElPDFDictionary* form = GetDictionaryObjectFromDictionary(catalog, "AcroForm", true);
  auto* dr = dynamic_cast<TElPDFRef*>(form->GetItemByName(std::string_view("DR")));
  ASSERT_NE(dr, nullptr);
  // Exactly one object is added, and it takes the next free number.
  EXPECT_EQ(dr->ObjNumber(), before + 1);
  auto* copy = dynamic_cast<TElPDFDictionary*>(dr->Obj()->Obj());
  ASSERT_NE(copy, nullptr);
  // Both sides are the dictionaries inside the indirect objects; a new reference to the old
  // dictionary would not pass.
  EXPECT_NE(copy, resources->Obj()->Obj());
  EXPECT_NE(GetDictionaryObjectFromDictionary(copy, "Font", false), nullptr);
  EXPECT_EQ(catalog->GetItemByName(std::string_view("Legal")), nullptr) << "attestation not included";

  // Resources no page uses stay shared.
  doc.NormalizeDocumentForMDP();
  // After the first call the copy belongs to the form alone, so a second call finds nothing shared
  // and adds no object.
  EXPECT_EQ(doc.LastObjectNum(), before + 1);
}

TEST(DocumentMDP, LegalAttestationWhenIncluded) {
  TElPDFDocument doc;
  TElPDFDictionary* catalog = BuildDocument(doc, 1);
  // Without this flag no /Legal entry is written, as the test above shows.
  doc.LegalContentAttestation()->SetInclude(true);
  doc.LegalContentAttestation()->SetURIActions(2);
  doc.LegalContentAttestation()->SetAttestation(u"fine");
  doc.NormalizeDocumentForMDP();
  TElPDFDictionary* legal = GetDictionaryObjectFromDictionary(catalog, "Legal", true);
  EXPECT_TRUE(dynamic_cast<TElPDFRef*>(catalog->GetItemByName(std::string_view("Legal"))));
  EXPECT_EQ(GetIntObjectFromDictionary(legal, "URIActions", 0, true), 2);
  // A count that was not set gets no entry at all, rather than an entry of 0.
  EXPECT_EQ(legal->GetItemByName(std::string_view("JavaScriptActions")), nullptr);
  EXPECT_EQ(GetStringObjectFromDictionary(legal, "Attestation", true), "fine");
}

}  // namespace
}  // namespace tessolde
