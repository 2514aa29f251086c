// Images written as image XObjects: the dictionary each kind gets, the checks that keep
// an unreadable image out of the document, and a page drawing them read by real readers.

#include "pdf/document/image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "platform/io_stream.h"
#include "tests/support/test_errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::MinimalPdf;
using testing::OnePageBodies;
using testing::RunProgram;
using testing::TempDir;
using testing::TempFile;
using testing::TError;

// The dictionary as one line: single blanks, none just inside brackets.
std::string Squeezed(const std::string& bytes) {
  // Runs of blanks and line ends become one blank, which is dropped after '[' and before ']' or
  // '>'. So "[ 0 1 ]" becomes "[0 1]" and "<< /A 1 >>" becomes "<< /A 1>>": the blank after "<<"
  // stays, which is why the expected texts below begin with "<< ".
  std::string out;
  for (char c : bytes) {
    if (c == ' ' || c == '\r' || c == '\n') {
      if (!out.empty() && out.back() != ' ' && out.back() != '[') out += ' ';
      continue;
    }
    if ((c == ']' || c == '>') && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  return out;
}

TElPDFStream* StreamOf(TElPDFIndirect* object) {
  // Null when the object holds something other than a stream, which the dictionary test asserts
  // against before using the result.
  return PDFCast<TElPDFStream>(object->Obj());
}

// A document opened over a one-page file held in memory.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(MinimalPdf(OnePageBodies())); }
  void Open(const std::string& bytes) {
    stream.WriteBytes(bytes);
    // Back to the start, so that the document is read from its first byte.
    stream.SetPosition(0);
    doc.Open(stream);
  }

  // Declared before doc and therefore destroyed after it: the document is opened over this stream
  // and must not outlive it.
  TMemoryStream stream;
  TElPDFDocument doc;
};

// An image of type with its defaults, then adjusted.
std::function<void(TElPDFImage&)> Typed(TSBPDFImageType type, int32_t width, int32_t height, std::string data,
                                        std::function<void(TElPDFImage&)> more = {}) {
  // Captures by copy, because the returned function runs after the arguments of Typed are gone.
  return [=](TElPDFImage& image) {
    // The type comes first, since setting it overwrites colour space and bits. The extra
    // adjustments come last for the same reason: they may replace those defaults.
    image.SetImageType(type);
    image.SetWidth(width);
    image.SetHeight(height);
    image.SetData(data);
    if (more) more(image);
  };
}

// Tiny JPEG headers, byte by byte: what JpegSize reads from each.
TEST(JpegSizeTest, ReadsTheFirstFrameHeader) {
  const std::string soi = "\xFF\xD8";
  // The explicit size keeps the zero bytes, at which a plain literal would be cut. The length
  // field 00 10 is 16, and the two marker bytes bring the segment to 18.
  const std::string app0 = std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  // The table marker C4 lies inside the C0 to CF range of frame markers, so reading past this
  // segment shows that it is not taken for a frame. Its length of 4 plus the marker makes 6 bytes.
  const std::string dht = std::string("\xFF\xC4\x00\x04\x00\x00", 6);
  // A frame header of 3 components: precision 8, then height and width.
  const auto frame = [](char marker, int h, int w) {
    std::string f = {'\xFF',
                     marker,
                     0,
                     17,
                     8,
                     static_cast<char>(h >> 8),
                     static_cast<char>(h & 0xFF),
                     static_cast<char>(w >> 8),
                     static_cast<char>(w & 0xFF),
                     3};
    // Nine filler bytes stand in the place of three component entries of three bytes. With the ten
    // above they make 19: the marker's 2 and the declared length of 17.
    return f + std::string(9, '\x11');
  };
  struct Case {
    const char* what;
    std::string bytes;
    bool read;
    int32_t width, height;
  };
  // The progressive sizes differ in all four bytes, so a swap of bytes or of width and height
  // would show: 0x0102 is 258 high and 0x0304 is 772 wide. In the fill-byte case the walk steps
  // over two single FF bytes before it meets the table. The frame cut to 7 bytes fails the check
  // for 9, while the cut segment declares 16 bytes and so sends the position past the end, which
  // stops the loop.
  const Case cases[] = {
      {"baseline", soi + app0 + frame('\xC0', 48, 64), true, 64, 48},
      {"progressive", soi + app0 + frame('\xC2', 0x0102, 0x0304), true, 0x0304, 0x0102},
      {"fill bytes and a table first", soi + "\xFF\xFF" + dht + frame('\xC1', 1, 1), true, 1, 1},
      {"truncated in the frame header", soi + app0 + frame('\xC0', 48, 64).substr(0, 7), false, 0, 0},
      {"truncated in a segment", soi + app0.substr(0, 10), false, 0, 0},
      {"no frame header", soi + app0 + dht + "\xFF\xD9", false, 0, 0},
      {"zero high", soi + frame('\xC0', 0, 64), false, 0, 0},
      {"not a JPEG start", "\x89PNG\r\n\x1A\n" + frame('\xC0', 48, 64), false, 0, 0},
      {"empty", "", false, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t width = 0, height = 0;
    EXPECT_EQ(JpegSize(c.bytes, width, height), c.read) << c.what;
    // The sizes mean something only on success; a frame of height zero, for one, has already
    // stored its values when it is refused.
    if (c.read) {
      EXPECT_EQ(width, c.width) << c.what;
      EXPECT_EQ(height, c.height) << c.what;
    }
  }
}

TEST_F(ImageTest, SetImageTypeSetsColourSpaceAndBits) {
  struct Case {
    TSBPDFImageType type;
    TSBPDFColorSpaceType space;
    int32_t bits;
  };
  const Case cases[] = {{pitJPEG2000, pcstNone, 0},
                        {pitJPEG, pcstRGB, 8},
                        {pitMask, pcstNone, 1},
                        {pitMaskInverted, pcstNone, 1},
                        {pitCustom, pcstRGB, 8}};
  // One image passes through the whole list, starting from CMYK and 16 bits, values no type sets
  // by default. A type that left either of them alone would therefore fail its row.
  TElPDFImage image;
  image.SetColorSpaceType(pcstCMYK);
  image.SetBitsPerComponent(16);
  for (const Case& c : cases) {
    image.SetImageType(c.type);
    EXPECT_EQ(image.ImageType(), c.type);
    EXPECT_EQ(image.ColorSpaceType(), c.space) << c.type;
    EXPECT_EQ(image.BitsPerComponent(), c.bits) << c.type;
  }
}

TEST_F(ImageTest, MaskImageIsCreatedOnceOnFirstUse) {
  TElPDFImage image;
  EXPECT_FALSE(image.HasMaskData());
  TElPDFImage* mask = image.MaskImage();
  ASSERT_NE(mask, nullptr);
  // The second call must hand back the same object, or settings made through the first pointer
  // would be lost.
  EXPECT_EQ(image.GetMaskImage(), mask);
  EXPECT_EQ(mask->ImageType(), pitJPEG2000);
  EXPECT_TRUE(mask->Data().empty());
  // Asking for the mask image creates it, but only data makes it count; otherwise reading the
  // property would be enough to add a mask to the file.
  EXPECT_FALSE(image.HasMaskData());
  mask->SetData("x");
  EXPECT_TRUE(image.HasMaskData());
}

TEST_F(ImageTest, WritesTheDictionaryAndDataOfEachKind) {
  // Not decodable on purpose: for a JPEG, AddToDocument checks that there is data but does not
  // parse it, and the bytes must come out unchanged.
  const std::string jpeg = "\xFF\xD8 not really a jpeg \xFF\xD9";
  struct Case {
    const char* what;
    std::function<void(TElPDFImage&)> setup;
    std::string dict;  // without /Length and the closing brackets
    bool compressed;
  };
  const std::string head = "<< /Type /XObject /Subtype /Image ";
  // The data lengths follow the row rule. The mask 9 wide needs (9 + 7) / 8 = 2 bytes a row, 4 for
  // two rows; the 1-bit grey image 3 wide needs 1 byte a row, 2 in all. The entries in each
  // expected text stand in the order in which BuildStream adds them, with the filter of compressed
  // data last.
  const Case cases[] = {
      {"JPEG: bits written once", Typed(pitJPEG, 5, 3, jpeg),
       head + "/Width 5 /Height 3 /Filter /DCTDecode /ColorSpace /DeviceRGB /BitsPerComponent 8", false},
      {"JPEG with its bits reset still says 8",
       Typed(pitJPEG, 5, 3, jpeg,
             [](TElPDFImage& i) {
               // With no bit count set, the 8 is written together with the filter, ahead of the
               // colour space. That is why the two entries change places compared with the case
               // before.
               i.SetBitsPerComponent(0);
               i.SetColorSpaceType(pcstGray);
             }),
       head + "/Width 5 /Height 3 /Filter /DCTDecode /BitsPerComponent 8 /ColorSpace /DeviceGray", false},
      {"JPEG 2000 names neither bits nor colour space", Typed(pitJPEG2000, 1, 1, "jp2"),
       head + "/Width 1 /Height 1 /Filter /JPXDecode", false},
      {"mask", Typed(pitMask, 9, 2, std::string("\xAA\x80\x55\x00", 4)),
       head + "/Width 9 /Height 2 /BitsPerComponent 1 /ImageMask true /Decode [0 1] /Filter /FlateDecode", true},
      {"inverted mask", Typed(pitMaskInverted, 8, 1, "\x0F"),
       head + "/Width 8 /Height 1 /BitsPerComponent 1 /ImageMask true /Decode [1 0] /Filter /FlateDecode", true},
      {"mask given a colour space still names none",
       Typed(pitMask, 8, 1, "\x0F",
             [](TElPDFImage& i) {
               i.SetColorSpaceType(pcstRGB);
               // Zero passes the check for masks just as 1 does, but then no /BitsPerComponent is
               // written, as the expected text shows.
               i.SetBitsPerComponent(0);
             }),
       head + "/Width 8 /Height 1 /ImageMask true /Decode [0 1] /Filter /FlateDecode", true},
      {"raw grey samples, interpolated",
       Typed(pitCustom, 2, 2, "abcd",
             [](TElPDFImage& i) {
               // One component of 8 bits makes 2 bytes a row, so the four letters fill two rows
               // exactly. The RGB default would ask for 12.
               i.SetColorSpaceType(pcstGray);
               i.SetInterpolate(true);
             }),
       head + "/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Interpolate true /Filter /FlateDecode",
       true},
      {"raw 1-bit grey rows rounded up to a byte",
       Typed(pitCustom, 3, 2, "\xE0\x40",
             [](TElPDFImage& i) {
               i.SetColorSpaceType(pcstGray);
               i.SetBitsPerComponent(1);
             }),
       head + "/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode", true},
      {"raw 16-bit CMYK with colour-key ranges",
       Typed(pitCustom, 1, 1, std::string(8, 'z'),
             [](TElPDFImage& i) {
               i.SetColorSpaceType(pcstCMYK);
               // One pixel of 4 components at 16 bits is 64 bits, hence the 8 bytes of data. The
               // eight range values are a minimum and a maximum for each of the 4 components.
               i.SetBitsPerComponent(16);
               i.SetMaskColorComponents({0, 10, 0, 10, 0, 10, 0, 10});
             }),
       head + "/Width 1 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 16 /Mask [0 10 0 10 0 10 0 10] "
              "/Filter /FlateDecode",
       true},
  };
  for (const Case& c : cases) {
    TElPDFImage image;
    c.setup(image);
    // The document is shared by the cases and grows with each, so numbers are compared with the
    // count just before the write and not with fixed values.
    const int32_t before = doc.LastObjectNum();
    TElPDFIndirect* object = image.AddToDocument(doc);
    ASSERT_NE(object, nullptr) << c.what;
    EXPECT_EQ(object->ObjNumber(), before + 1) << c.what;
    EXPECT_EQ(image.ObjNum(), object->ObjNumber()) << c.what;
    EXPECT_EQ(image.GenNum(), 0) << c.what;
    TElPDFStream* stream = StreamOf(object);
    ASSERT_NE(stream, nullptr) << c.what;
    // The length is cut out because for compressed data it depends on the compressor's output,
    // which is not what this test is about.
    const std::string dict = std::regex_replace(Squeezed(stream->Dict()->Data()), std::regex(" ?/Length \\d+"), "");
    EXPECT_EQ(dict, c.dict + ">>") << c.what;
    const std::string raw = stream->Stream();
    // Compressed samples are compared after inflating them; encoded image data must be stored byte
    // for byte.
    if (c.compressed) {
      EXPECT_EQ(InflateData(raw), image.Data()) << c.what;
    } else {
      EXPECT_EQ(raw, image.Data()) << c.what;
    }
  }
}

TEST_F(ImageTest, MaskImageIsWrittenFirstAndReferenced) {
  TElPDFImage image;
  Typed(pitJPEG, 8, 2, "\xFF\xD8jpeg\xFF\xD9")(image);
  // Eight 1-bit pixels fill one byte, so two rows take these two bytes.
  Typed(pitMask, 8, 2, "\xF0\x0F")(*image.MaskImage());
  // The mask must take the next number and the image the one after: the image's dictionary can
  // name the mask only once the mask has its number.
  const int32_t before = doc.LastObjectNum();
  TElPDFIndirect* object = image.AddToDocument(doc);
  EXPECT_EQ(doc.LastObjectNum(), before + 2);
  EXPECT_EQ(image.MaskImage()->ObjNum(), before + 1);
  EXPECT_EQ(image.ObjNum(), before + 2);
  EXPECT_NE(Squeezed(StreamOf(object)->Dict()->Data()).find("/Mask " + std::to_string(before + 1) + " 0 R"),
            std::string::npos);

  // Each write makes new objects.
  image.AddToDocument(doc);
  // The mask is written again as well, not shared with the first write, so the numbers move on by
  // two and the image remembers only the latest pair.
  EXPECT_EQ(image.MaskImage()->ObjNum(), before + 3);
  EXPECT_EQ(image.ObjNum(), before + 4);
}

TEST_F(ImageTest, AMaskImageWithoutDataIsLeftOutAndColourKeysUsedInstead) {
  TElPDFImage image;
  // Three bytes are one RGB pixel at 8 bits, and the six values are its three ranges.
  Typed(pitCustom, 1, 1, "rgb", [](TElPDFImage& i) { i.SetMaskColorComponents({1, 2, 3, 4, 5, 6}); })(image);
  image.MaskImage()->SetImageType(pitJPEG);  // of the wrong type, but empty: not written
  const int32_t before = doc.LastObjectNum();
  TElPDFIndirect* object = image.AddToDocument(doc);
  // Just one object is added: a mask image without data is neither checked nor written, which
  // leaves the /Mask key to the colour-key ranges.
  EXPECT_EQ(doc.LastObjectNum(), before + 1);
  EXPECT_NE(Squeezed(StreamOf(object)->Dict()->Data()).find("/Mask [1 2 3 4 5 6]"), std::string::npos);
}

TEST_F(ImageTest, RefusedImagesAddNoObject) {
  struct Case {
    const char* what;
    std::function<void(TElPDFImage&)> setup;
    TError error;
  };
  // Each row expects the error's code, full message and class. Validate stops at its first
  // objection, so a row must pass the earlier checks to reach its own. Type 5 and colour space 4
  // lie one past the last named value. A 2 x 2 RGB image needs 2 rows of 2 * 3 = 6 bytes, 12 in
  // all, so 11 and 13 bytes test both sides. The mask 9 wide needs 2 bytes a row, so its 2 bytes
  // fill only one of two rows.
  const Case cases[] = {
      {"image type out of range",
       Typed(pitCustom, 1, 1, "rgb", [](TElPDFImage& i) { i.SetImageType(static_cast<TSBPDFImageType>(5)); }),
       {0xB0055, "Unsupported image type", "EElPDFError"}},
      {"colour space out of range",
       Typed(pitJPEG, 1, 1, "jpeg", [](TElPDFImage& i) { i.SetColorSpaceType(static_cast<TSBPDFColorSpaceType>(4)); }),
       {0xB0057, "Unsupported color space type", "EElPDFError"}},
      {"mask image of a non-mask type",
       Typed(pitJPEG, 1, 1, "jpeg", [](TElPDFImage& i) { Typed(pitJPEG, 1, 1, "jpeg")(*i.MaskImage()); }),
       {0xB0056, "Unsupported mask image type", "EElPDFError"}},
      {"mask image on a mask",
       Typed(pitMask, 8, 1, "m", [](TElPDFImage& i) { Typed(pitMask, 8, 1, "m")(*i.MaskImage()); }),
       {0xB0056, "Unsupported mask image type", "EElPDFError"}},
      {"colour keys on a mask",
       Typed(pitMaskInverted, 8, 1, "m",
             [](TElPDFImage& i) {
               // An even count, so the list itself is well formed and the refusal comes from
               // putting colour keys on a stencil mask.
               i.SetMaskColorComponents({0, 1});
             }),
       {0xB0056, "Unsupported mask image type", "EElPDFError"}},
      {"zero width", Typed(pitJPEG, 0, 3, "jpeg"), {0xB0059, "Invalid image size (0 x 3)", "EElPDFError"}},
      {"negative height", Typed(pitCustom, 2, -1, "rgb"), {0xB0059, "Invalid image size (2 x -1)", "EElPDFError"}},
      {"no data", Typed(pitJPEG, 1, 1, ""), {0xB005A, "Invalid image data (no data)", "EElPDFError"}},
      {"raw samples one byte short",
       Typed(pitCustom, 2, 2, std::string(11, 'x')),
       {0xB005A, "Invalid image data (11 bytes given, 2 rows of 6 bytes expected)", "EElPDFError"}},
      {"raw samples one byte long",
       Typed(pitCustom, 2, 2, std::string(13, 'x')),
       {0xB005A, "Invalid image data (13 bytes given, 2 rows of 6 bytes expected)", "EElPDFError"}},
      {"mask rows not rounded up",
       Typed(pitMask, 9, 2, "ab"),
       {0xB005A, "Invalid image data (2 bytes given, 2 rows of 2 bytes expected)", "EElPDFError"}},
      {"mask of 8 bits",
       Typed(pitMask, 1, 1, "a", [](TElPDFImage& i) { i.SetBitsPerComponent(8); }),
       {0xB005A, "Invalid image data (a mask has 1 bit per component, not 8)", "EElPDFError"}},
      {"raw samples of 3 bits",
       Typed(pitCustom, 1, 1, "ab", [](TElPDFImage& i) { i.SetBitsPerComponent(3); }),
       {0xB005A, "Invalid image data (3 bits per component)", "EElPDFError"}},
      {"raw samples without colour space",
       Typed(pitCustom, 1, 1, "a", [](TElPDFImage& i) { i.SetColorSpaceType(pcstNone); }),
       {0xB005A, "Invalid image data (raw samples need a colour space)", "EElPDFError"}},
      {"JPEG without colour space",
       Typed(pitJPEG, 1, 1, "jpeg", [](TElPDFImage& i) { i.SetColorSpaceType(pcstNone); }),
       {0xB005A, "Invalid image data (a JPEG image needs a colour space)", "EElPDFError"}},
      {"odd colour-key list",
       Typed(pitJPEG, 1, 1, "jpeg",
             [](TElPDFImage& i) {
               // Three values leave the last minimum without a maximum.
               i.SetMaskColorComponents({0, 1, 2});
             }),
       {0xB005A, "Invalid image data (colour-key ranges come in pairs)", "EElPDFError"}},
      // The image itself is sound: its mask must not be written alone either.
      {"mask image of the wrong length",
       Typed(pitJPEG, 8, 2, "jpeg", [](TElPDFImage& i) { Typed(pitMask, 8, 2, "m")(*i.MaskImage()); }),
       {0xB005A, "Invalid image data (1 bytes given, 2 rows of 1 bytes expected)", "EElPDFError"}},
  };
  for (const Case& c : cases) {
    TElPDFImage image;
    c.setup(image);
    const int32_t before = doc.LastObjectNum();
    EXPECT_EQ(ErrorOf([&] { image.AddToDocument(doc); }), c.error) << c.what;
    // The row with the bad mask image matters most here: the mask is written before the image, so
    // an unchanged count shows that both were checked before the first write.
    EXPECT_EQ(doc.LastObjectNum(), before) << c.what;
    // Still the initial 0, because the number is stored only after the object has been created.
    EXPECT_EQ(image.ObjNum(), 0) << c.what;
  }
}

TEST(ImageClosedDocumentTest, WritingIntoAClosedDocumentIsRefused) {
  TElPDFDocument doc;
  TElPDFImage image;
  // The image would pass the checks of its own, so only the state of the document can cause the
  // error. AddToDocument looks at that before it validates the image.
  Typed(pitJPEG, 1, 1, "jpeg")(image);
  EXPECT_EQ(ErrorOf([&] { image.AddToDocument(doc); }), (TError{0xB0047, "Document is not opened", "EElPDFError"}));
}

// A 5 x 3 JPEG made by a real encoder, from a page of that size in points.
std::string MakeJpeg(const TempDir& dir) {
  TempFile page(".pdf", MinimalPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                                    "<</Type/Page/Parent 2 0 R/MediaBox[0 0 5 3]>>"}));
  // A path without extension: pdftoppm adds ".jpg" itself, and with -singlefile no page number,
  // which gives the name opened below.
  const std::string root = (dir / "tiny").string();
  const auto run =
      RunProgram({"pdftoppm", "-jpeg", "-singlefile", "-scale-to-x", "5", "-scale-to-y", "3", page.Path(), root});
  EXPECT_EQ(run.exitCode, 0) << run.Describe();
  std::string bytes;
  // If the program wrote no file, the result stays empty and the caller's size check fails the
  // test.
  if (FILE* f = std::fopen((root + ".jpg").c_str(), "rb")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

TEST_F(ImageTest, PeersReadAPageDrawingTheWrittenImages) {
  TESSOLDE_REQUIRE_PROGRAM("pdftoppm");
  TESSOLDE_REQUIRE_PROGRAM("pdfimages");
  TESSOLDE_REQUIRE_PROGRAM("qpdf");
  TempDir dir;
  const std::string jpeg = MakeJpeg(dir);
  // Stops here when the encoder gave nothing usable, since an empty image would be refused later
  // with a less telling error.
  ASSERT_GT(jpeg.size(), 100u);

  // The page names the objects the images will become: 5 the JPEG, 6 the mask, 7 the
  // raw image that uses it.
  const std::string content = "q 50 0 0 30 10 10 cm /Im1 Do Q q 40 0 0 20 10 60 cm /Im2 Do Q";
  TElPDFDocument out;
  TMemoryStream bytes;
  // Four bodies take the numbers 1 to 4, so the next objects written get 5, 6 and 7, which the
  // resources already name.
  bytes.WriteBytes(
      MinimalPdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                  "<</Type/Page/Parent 2 0 R/MediaBox[0 0 100 100]/Resources<</XObject<</Im1 5 0 R/Im2 7 0 R>>>>"
                  "/Contents 4 0 R>>",
                  "<</Length " + std::to_string(content.size()) + ">>stream\n" + content + "\nendstream"}));
  bytes.SetPosition(0);
  out.Open(bytes);

  TElPDFImage photo;
  Typed(pitJPEG, 5, 3, jpeg)(photo);
  photo.AddToDocument(out);
  // 4 x 2 red pixels; the mask paints the left half of each row.
  TElPDFImage raw;
  std::string red;
  // Eight pixels of three bytes make 24, which is 2 rows of 4 * 3 = 12.
  for (int i = 0; i < 8; ++i) red += std::string("\xFF\x00\x00", 3);
  Typed(pitCustom, 4, 2, red)(raw);
  // 0x3F is 0011 1111. The first four bits cover the row: the two zeros paint the left pixels and
  // the two ones hide the right ones. The last four bits are padding.
  Typed(pitMask, 4, 2, std::string("\x3F\x3F", 2))(*raw.MaskImage());
  raw.MaskImage()->SetColorSpaceType(pcstRGB);  // must not reach the file
  raw.AddToDocument(out);
  // The page refers to these numbers, so a shift would leave it drawing the wrong objects and make
  // the readers' results below meaningless.
  ASSERT_EQ(photo.ObjNum(), 5);
  ASSERT_EQ(raw.MaskImage()->ObjNum(), 6);
  ASSERT_EQ(raw.ObjNum(), 7);
  out.Close(true);

  // The programs need a file on disk, so the bytes are copied from the stream the document was
  // opened over, after Close has finished with it.
  TempFile file(".pdf", bytes.Bytes());
  const auto check = RunProgram({"qpdf", "--check", file.Path()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;

  const auto list = RunProgram({"pdfimages", "-list", file.Path()});
  ASSERT_EQ(list.exitCode, 0) << list.Describe();
  EXPECT_EQ(list.err, "");
  // page num type width height color comp bpc enc interp object ID ...
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    // Reading stops after twelve words, as the columns after the object ID are not compared.
    for (std::string w; words >> w && row.size() < 12;) row.push_back(w);
    // The page number in the first column tells the image lines from the heading and the line of
    // dashes. The columns kept are type, width, height, colour, components, bits, encoding and
    // object number; the running number, the interpolation flag and the ID are left out.
    if (row.size() == 12 && row[0] == "1")
      rows.push_back({row[2], row[3], row[4], row[5], row[6], row[7], row[8], row[10]});
  }
  const std::vector<std::vector<std::string>> expected = {
      {"image", "5", "3", "rgb", "3", "8", "jpeg", "5"},
      {"image", "4", "2", "rgb", "3", "8", "image", "7"},
      {"mask", "4", "2", "-", "1", "1", "image", "7"},  // listed under the image using it
  };
  EXPECT_EQ(rows, expected) << list.out;

  // At 72 dots per inch a point is one pixel, so the page renders at 100 x 100. The exit code and
  // an empty error output are what counts; the pixels are not compared.
  const auto render = RunProgram({"pdftoppm", "-r", "72", "-png", file.Path(), (dir / "page").string()});
  EXPECT_EQ(render.exitCode, 0) << render.Describe();
  EXPECT_EQ(render.err, "");
}

}  // namespace
}  // namespace tessolde
