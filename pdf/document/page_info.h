#pragma once
// The description of one page as the structure reader finds it: its boxes, its
// rotation and its dictionary.

#include <cstdint>

namespace tessolde {

class TElPDFDictionary;

class TElPDFPageInfo {
 public:
  // Rounded |URX - LLX| and |URY - LLY| of the media box.
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The /Rotate in force for the page, as the file states it.
  int32_t Rotate() const { return FRotate; }
  double CropLLX() const { return FCropLLX; }
  double CropLLY() const { return FCropLLY; }
  double CropURX() const { return FCropURX; }
  double CropURY() const { return FCropURY; }
  double MediaLLX() const { return FMediaLLX; }
  double MediaLLY() const { return FMediaLLY; }
  double MediaURX() const { return FMediaURX; }
  double MediaURY() const { return FMediaURY; }
  double UserUnit() const { return FUserUnit; }
  TElPDFDictionary* PageObject() const { return FPageObj; }
  // No crop box was found: all four coordinates are 0.
  bool CropBoxEmpty() const { return FCropLLX == 0 && FCropLLY == 0 && FCropURX == 0 && FCropURY == 0; }

 private:
  friend class TElPDFDocument;

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int32_t FRotate = 0;
  double FCropLLX = 0;
  double FCropLLY = 0;
  double FCropURX = 0;
  double FCropURY = 0;
  double FMediaLLX = 0;
  double FMediaLLY = 0;
  double FMediaURX = 0;
  double FMediaURY = 0;
  double FUserUnit = 1.0;
  TElPDFDictionary* FPageObj = nullptr;
};

}  // namespace tessolde
