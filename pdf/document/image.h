#pragma once
// An image a signature widget draws (its background or an extra picture), written into
// the document as an image XObject, with an optional stencil mask of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TElPDFDocument;
class TElPDFIndirect;
class TElPDFStream;

// How Data is to be read: encoded JPEG 2000 or JPEG file bytes, or raw samples (a 1-bit
// stencil mask, inverted or not, or samples of ColorSpaceType at BitsPerComponent).
// Both have a fixed type: a value from outside the named ones (a setting read from a
// file) is one to refuse, not undefined behaviour.
enum TSBPDFImageType : int32_t { pitJPEG2000 = 0, pitJPEG = 1, pitMask = 2, pitMaskInverted = 3, pitCustom = 4 };
enum TSBPDFColorSpaceType : int32_t { pcstNone = 0, pcstGray = 1, pcstRGB = 2, pcstCMYK = 3 };

// The pixel size of a baseline or progressive JPEG file (its first frame header): what
// an image of type pitJPEG takes as Width and Height. False when bytes hold no JPEG start
// or no frame header before they end, or the frame is zero wide or high.
bool JpegSize(std::string_view bytes, int32_t& width, int32_t& height);

class TElPDFImage {
 public:
  TElPDFImage();
  virtual ~TElPDFImage();
  TElPDFImage(const TElPDFImage&) = delete;
  TElPDFImage& operator=(const TElPDFImage&) = delete;

  TSBPDFImageType ImageType() const { return FImageType; }
  // Also sets the colour space (RGB for JPEG and custom samples, else none) and the
  // bits per component (0 for JPEG 2000, 1 for masks, 8 otherwise).
  void SetImageType(TSBPDFImageType value);

  const std::string& Data() const { return FData; }
  void SetData(std::string value) { FData = std::move(value); }
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t value) { FWidth = value; }
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t value) { FHeight = value; }
  // The mask image, created empty on first use.
  TElPDFImage* MaskImage() { return GetMaskImage(); }
  TElPDFImage* GetMaskImage();
  // True once the mask image exists and holds data (what writes a /Mask reference).
  bool HasMaskData() const { return FMaskImage && !FMaskImage->Data().empty(); }
  int32_t BitsPerComponent() const { return FBitsPerComponent; }
  void SetBitsPerComponent(int32_t value) { FBitsPerComponent = value; }
  TSBPDFColorSpaceType ColorSpaceType() const { return FColorSpaceType; }
  void SetColorSpaceType(TSBPDFColorSpaceType value) { FColorSpaceType = value; }
  bool Interpolate() const { return FInterpolate; }
  void SetInterpolate(bool value) { FInterpolate = value; }
  // The name under which the image enters the appearance's XObject resources.
  const std::string& ResourceName() const { return FResourceName; }
  void SetResourceName(std::string value) { FResourceName = std::move(value); }
  // Colour-key mask ranges (min max per component), written as /Mask when no mask image
  // holds data.
  const std::vector<int32_t>& MaskColorComponents() const { return FMaskColorComponents; }
  void SetMaskColorComponents(std::vector<int32_t> value) { FMaskColorComponents = std::move(value); }

  // The numbers of the indirect object written last; 0 before the first write.
  int32_t ObjNum() const { return FObjNum; }
  int32_t GenNum() const { return FGenNum; }

  // Writes the image (and first its mask image, when that holds data) as new indirect
  // objects of document and returns the image's object. Every check runs before
  // anything is added: on an EElPDFError the document holds no new object.
  TElPDFIndirect* AddToDocument(TElPDFDocument& document);

 private:
  // Raises the EElPDFError that forbids writing this image, if any; mask says it is
  // written as another image's /Mask.
  void Validate(bool mask) const;
  TElPDFStream* BuildStream(TElPDFDocument& document, TElPDFIndirect* maskObject) const;

  TSBPDFImageType FImageType = pitJPEG2000;
  std::string FData;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::unique_ptr<TElPDFImage> FMaskImage;
  std::string FResourceName;
  std::vector<int32_t> FMaskColorComponents;
  int32_t FBitsPerComponent = 0;
  TSBPDFColorSpaceType FColorSpaceType = pcstNone;
  bool FInterpolate = false;
  int32_t FObjNum = 0;
  int32_t FGenNum = 0;
};

}  // namespace tessolde
