/*
 * Checks an image's settings against its data and writes it into an open document as an image
 * XObject. AddToDocument drives the work: Validate examines the image and its mask image before
 * the document changes, the mask image is written through the same method, and BuildStream makes
 * the dictionary and data of the new object. The mask goes first because the image's /Mask entry
 * needs its object number. SetImageType resets colour space and bits, so callers choose the type
 * before adjusting those. JpegSize stands apart and reads the pixel size from JPEG bytes.
 */
#include "pdf/document/image.h"

#include <string>
#include <string_view>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"

namespace tessolde {

namespace {

bool IsMask(TSBPDFImageType type) {
  return type == pitMask || type == pitMaskInverted;
}

// Components per sample of a colour space; 0 for none.
int32_t ComponentCount(TSBPDFColorSpaceType space) {
  switch (space) {
    case pcstGray:
      return 1;
    case pcstRGB:
      return 3;
    case pcstCMYK:
      return 4;
    default:
      return 0;
  }
}

std::u16string ColorSpaceName(TSBPDFColorSpaceType space) {
  switch (space) {
    case pcstGray:
      return u"DeviceGray";
    case pcstRGB:
      return u"DeviceRGB";
    case pcstCMYK:
      return u"DeviceCMYK";
    default:
      return {};
  }
}

[[noreturn]] void RaiseInvalidData(const std::string& why) {
  throw EElPDFError(SB_PDF_ERROR_INVALID_IMAGE_DATA, FormatMessage(pdfmsg::InvalidImageData, why.c_str()));
}

// Raw samples fill whole rows, each rounded up to a byte; readers reject (or pad with
// garbage) data of another length, so a mismatch is refused here instead.
void CheckSampleLength(const std::string& data, int32_t width, int32_t height, int32_t components, int32_t bits) {
  // Nine 1-bit pixels give (9 + 7) / 8 = 2 bytes a row. Validate has refused a width below 1 and
  // raw samples without a colour space by now, so rowBytes is at least 1 and can divide.
  const int64_t rowBytes = (static_cast<int64_t>(width) * components * bits + 7) / 8;
  const int64_t given = static_cast<int64_t>(data.size());
  // Division instead of rowBytes * height, which may pass 63 bits.
  if (given % rowBytes == 0 && given / rowBytes == height) return;
  RaiseInvalidData(FormatMessage("%lld bytes given, %d rows of %lld bytes expected", static_cast<long long>(given),
                                 height, static_cast<long long>(rowBytes)));
}

}  // namespace

TElPDFImage::TElPDFImage() = default;
TElPDFImage::~TElPDFImage() = default;

void TElPDFImage::SetImageType(TSBPDFImageType value) {
  FImageType = value;
  FColorSpaceType = (value == pitJPEG || value == pitCustom) ? pcstRGB : pcstNone;
  if (value == pitJPEG2000)
    FBitsPerComponent = 0;
  else if (IsMask(value))
    FBitsPerComponent = 1;
  else
    FBitsPerComponent = 8;
}

TElPDFImage* TElPDFImage::GetMaskImage() {
  if (!FMaskImage) FMaskImage = std::make_unique<TElPDFImage>();
  return FMaskImage.get();
}

void TElPDFImage::Validate(bool mask) const {
  if (FImageType < pitJPEG2000 || FImageType > pitCustom)
    throw EElPDFError(SB_PDF_ERROR_UNSUPPORTED_IMAGE_TYPE, pdfmsg::UnsupportedImageType);
  const bool hasMask = HasMaskData();
  // A mask image must be a stencil, and a stencil may carry neither a mask image nor colour keys.
  // This also bounds the recursion below: a mask image with mask data of its own is refused here.
  if ((mask && !IsMask(FImageType)) || ((hasMask || !FMaskColorComponents.empty()) && IsMask(FImageType)))
    throw EElPDFError(SB_PDF_ERROR_UNSUPPORTED_MASK_IMAGE_TYPE, pdfmsg::UnsupportedMaskImageType);
  if (FColorSpaceType < pcstNone || FColorSpaceType > pcstCMYK)
    throw EElPDFError(SB_PDF_ERROR_UNSUPPORTED_COLOR_SPACE_TYPE, pdfmsg::UnsupportedColorSpaceType);
  if (FWidth <= 0 || FHeight <= 0)
    throw EElPDFError(SB_PDF_ERROR_INVALID_IMAGE_SIZE, FormatMessage(pdfmsg::InvalidImageSize, FWidth, FHeight));
  if (FData.empty()) RaiseInvalidData("no data");

  if (IsMask(FImageType)) {
    // A stencil mask is one bit per pixel and has no colour space of its own.
    if (FBitsPerComponent != 0 && FBitsPerComponent != 1)
      RaiseInvalidData(FormatMessage("a mask has 1 bit per component, not %d", FBitsPerComponent));
    // The stored bit count may be 0 here, so the length check is given 1 outright.
    CheckSampleLength(FData, FWidth, FHeight, 1, 1);
  } else if (FImageType == pitCustom) {
    const int32_t bits = FBitsPerComponent;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16)
      RaiseInvalidData(FormatMessage("%d bits per component", bits));
    if (FColorSpaceType == pcstNone) RaiseInvalidData("raw samples need a colour space");
    CheckSampleLength(FData, FWidth, FHeight, ComponentCount(FColorSpaceType), bits);
  } else if (FImageType == pitJPEG && FColorSpaceType == pcstNone) {
    RaiseInvalidData("a JPEG image needs a colour space");
  }
  if (!FMaskColorComponents.empty() && FMaskColorComponents.size() % 2 != 0)
    RaiseInvalidData("colour-key ranges come in pairs");
  if (hasMask) FMaskImage->Validate(true);
}

TElPDFStream* TElPDFImage::BuildStream(TElPDFDocument& document, TElPDFIndirect* maskObject) const {
  TElPDFStream* stream = CreateStream(document.PDFFile());
  TElPDFDictionary* dict = stream->Dict();
  AddNameObjectToDictionary(dict, "Type", u"XObject");
  AddNameObjectToDictionary(dict, "Subtype", u"Image");
  AddIntObjectToDictionary(dict, "Width", FWidth);
  AddIntObjectToDictionary(dict, "Height", FHeight);
  if (FImageType == pitJPEG2000) AddNameObjectToDictionary(dict, "Filter", u"JPXDecode");
  if (FImageType == pitJPEG) {
    AddNameObjectToDictionary(dict, "Filter", u"DCTDecode");
    // Written only for 0 or less, while the shared line below writes only above 0, so a JPEG gets
    // the entry once.
    if (FBitsPerComponent <= 0) AddIntObjectToDictionary(dict, "BitsPerComponent", 8);
  }
  // Readers refuse a stencil mask that names a colour space.
  if (!IsMask(FImageType) && FColorSpaceType != pcstNone)
    AddNameObjectToDictionary(dict, "ColorSpace", ColorSpaceName(FColorSpaceType));
  if (FBitsPerComponent > 0) AddIntObjectToDictionary(dict, "BitsPerComponent", FBitsPerComponent);
  if (FInterpolate) AddBooleanObjectToDictionary(dict, "Interpolate", true);
  if (IsMask(FImageType)) {
    AddBooleanObjectToDictionary(dict, "ImageMask", true);
    auto* decode = document.PDFFile()->New<TElPDFArray>();
    // [0 1] paints where a sample is 0 and leaves the page alone where it is 1; [1 0] swaps the
    // two.
    AddIntObjectToArray(decode, FImageType == pitMask ? 0 : 1);
    AddIntObjectToArray(decode, FImageType == pitMask ? 1 : 0);
    dict->Add(std::string_view("Decode"), decode);
  }
  // A mask image takes precedence over colour-key ranges, since both would use the /Mask key.
  if (maskObject) {
    AddReferenceToDictionary(dict, "Mask", document.CreateReference(maskObject->ObjNumber(), maskObject->GenNumber()));
  } else if (!FMaskColorComponents.empty()) {
    auto* ranges = document.PDFFile()->New<TElPDFArray>();
    for (int32_t value : FMaskColorComponents) AddIntObjectToArray(ranges, value);
    dict->Add(std::string_view("Mask"), ranges);
  }
  stream->SetStream(FData);
  // JPEG and JPEG 2000 bytes are already encoded and keep the filter named above; raw samples are
  // compressed here.
  if (FImageType == pitCustom || IsMask(FImageType)) CompressStream(stream, false);
  return stream;
}

// Walks the segments from the start marker to the first frame header. A false result leaves width
// and height untouched, except for a frame with a zero side, whose values have been stored by
// then.
bool JpegSize(std::string_view bytes, int32_t& width, int32_t& height) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (byte(at) != 0xFF) return false;
    const unsigned char marker = byte(at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // The big-endian length counts its own two bytes but not the marker. A segment at 2 with
    // length 00 10 therefore ends at 2 + 2 + 16 = 20, where the next one starts.
    const size_t length = (static_cast<size_t>(byte(at + 2)) << 8) | byte(at + 3);
    // Start-of-frame markers, except the DHT, JPG and DAC ones that share the range.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length (2 bytes), precision (1), height (2) and width (2) make 7; with the 2 marker bytes
      // before them, 9 must be present.
      if (length < 7 || at + 9 > bytes.size()) return false;
      height = (byte(at + 5) << 8) | byte(at + 6);
      width = (byte(at + 7) << 8) | byte(at + 8);
      return width > 0 && height > 0;
    }
    // A shorter length could not even cover its own field.
    if (length < 2) return false;
    at += 2 + length;
  }
  return false;
}

TElPDFIndirect* TElPDFImage::AddToDocument(TElPDFDocument& document) {
  if (!document.Opened()) throw EElPDFError(SB_PDF_ERROR_DOCUMENT_NOT_OPENED, pdfmsg::DocumentNotOpened);
  // Covers the mask image too, so a bad mask is found before either object is added.
  Validate(false);
  TElPDFIndirect* maskObject = HasMaskData() ? FMaskImage->AddToDocument(document) : nullptr;
  TElPDFStream* stream = BuildStream(document, maskObject);
  int32_t objNum = 0;
  int32_t genNum = 0;
  TElPDFIndirect* object = document.CreateIndirectObject(stream, objNum, genNum);
  FObjNum = objNum;
  FGenNum = genNum;
  return object;
}

}  // namespace tessolde
