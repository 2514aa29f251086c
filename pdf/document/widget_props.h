#pragma once
// The widget settings of one signature: annotation flags, texts, sizes, fonts,
// background and the pages the widget is placed on.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/pdf_date.h"
#include "pdf/document/signature_types.h"

namespace tessolde {

class TElPDFSignature;
class TElPDFSignatureWidgetProps;
class TElPDFCustomFont;
class TElPDFCustomFontObject;
class TElPDFImage;
class TElPDFSignatureWidgetTextList;

// Bytes a widget font shows for a text (the caller's single-byte conversion).
using TSBPDFConvertStringToAnsiEvent =
    std::function<std::string(TElPDFSignatureWidgetProps* sender, const std::u16string& text)>;
// The glyph name of a code point, empty when unknown.
using TSBPDFLookupGlyphNameEvent = std::function<std::string(TElPDFSignatureWidgetProps* sender, char32_t codePoint)>;
// The glyph width of a code point in 1/1000 of the font size.
using TSBPDFLookupGlyphWidthEvent =
    std::function<void(TElPDFSignatureWidgetProps* sender, char32_t codePoint, int32_t& width)>;

class TElPDFSignatureWidgetProps {
 public:
  // Sizes the page list from the signature's document (empty without one).
  explicit TElPDFSignatureWidgetProps(TElPDFSignature* owner);
  ~TElPDFSignatureWidgetProps();
  TElPDFSignatureWidgetProps(const TElPDFSignatureWidgetProps&) = delete;
  TElPDFSignatureWidgetProps& operator=(const TElPDFSignatureWidgetProps&) = delete;

  TElPDFSignature* Owner() const { return FOwner; }

  // ---- pages ----
  // EElPDFError "Index out of bounds (%d)" outside 0..count-1.
  bool PagesToPlaceOn(int32_t index) const;
  void SetPagesToPlaceOn(int32_t index, bool value);
  int32_t PagesToPlaceOnCount() const { return static_cast<int32_t>(FPagesToPlaceOn.size()); }
  // True when every page is marked (also for an empty list).
  bool ShowOnAllPages() const;
  // True marks every page; False keeps only the first marked page (page 0 when none was).
  void SetShowOnAllPages(bool value);
  bool ShowOnMoreThanOnePage() const;

  // ---- fonts and images (owned) ----
  // A CID font switches the strings to their Unicode form.
  void AddFont(std::unique_ptr<TElPDFCustomFont> font);
  int32_t AddFontObject(std::unique_ptr<TElPDFCustomFontObject> obj);
  int32_t AddImage(std::unique_ptr<TElPDFImage> image);
  void ClearFonts();
  void ClearFontObjects();
  void ClearImages();
  int32_t FontCount() const { return static_cast<int32_t>(FFontList.size()); }
  TElPDFCustomFont* Fonts(int32_t index) const { return FFontList.at(static_cast<size_t>(index)).get(); }
  int32_t FontObjectCount() const { return static_cast<int32_t>(FFontObjectList.size()); }
  TElPDFCustomFontObject* FontObjects(int32_t index) const {
    return FFontObjectList.at(static_cast<size_t>(index)).get();
  }
  int32_t ImageCount() const { return static_cast<int32_t>(FImageList.size()); }
  TElPDFImage* Images(int32_t index) const { return FImageList.at(static_cast<size_t>(index)).get(); }
  TElPDFImage* Background() const { return FBackground.get(); }
  TElPDFSignatureWidgetTextList* CustomText() const { return FCustomText.get(); }

  // ---- rotation ----
  int32_t Rotate() const { return FRotate; }
  // Reduced modulo 360; anything but 0, 90, 180 or 270 raises EElPDFError
  // "The number of degrees must be a multiple of 90." and keeps the old value.
  void SetRotate(int32_t degrees);

  // ---- plain settings ----
  bool Print = true;
  bool NoZoom = false;
  bool NoRotate = false;
  bool NoView = false;
  bool ReadOnly = false;
  bool Locked = true;
  bool ToggleNoView = false;
  bool LockedContents = false;
  bool ShowTimestamp = true;
  std::u16string Header;
  std::u16string SignerInfo;
  std::u16string AlgorithmInfo;
  bool AutoAdjustEncoding = true;
  bool AutoText = true;
  bool AutoFontSize = true;
  bool AutoSize = true;
  bool AutoPos = true;
  bool AutoStretchBackground = true;
  int32_t Width = 70;
  int32_t Height = 70;
  int32_t OffsetX = 0;
  int32_t OffsetY = 0;
  double TitleFontSize = 8.77;
  double TimestampFontSize = 4.89;
  double SectionTitleFontSize = 7;
  double SectionTextFontSize = 5;
  TSBPDFWidgetBackgroundStyle BackgroundStyle = pbsDefault;
  double StretchX = 66;
  double StretchY = 66;
  std::u16string SignerCaption = u"Signer:";
  std::u16string AlgorithmCaption = u"Public key:";
  std::u16string DateCaptionFormat;
  std::string CustomAppearance;
  bool IgnoreExistingAppearance = false;
  bool SaveStringsInUnicodeEncoding = false;
  bool HideDefaultText = false;
  bool CompressWidgetData = false;
  std::u16string CustomBackgroundContentStream;
  bool ShowVisualStatus = false;
  std::u16string CustomVisualStatusMatrix;
  TDateTime SigningTime = EmptyDateTime;
  bool UseLegacyVisualStyle = true;
  TSBPDFConvertStringToAnsiEvent OnConvertStringToAnsi;
  TSBPDFLookupGlyphNameEvent OnLookupGlyphName;
  TSBPDFLookupGlyphWidthEvent OnLookupGlyphWidth;

 private:
  void CheckPageIndex(int32_t index) const;

  TElPDFSignature* FOwner;
  int32_t FRotate = 0;
  std::unique_ptr<TElPDFImage> FBackground;
  std::unique_ptr<TElPDFSignatureWidgetTextList> FCustomText;
  std::vector<std::unique_ptr<TElPDFCustomFont>> FFontList;
  std::vector<std::unique_ptr<TElPDFCustomFontObject>> FFontObjectList;
  std::vector<std::unique_ptr<TElPDFImage>> FImageList;
  std::vector<bool> FPagesToPlaceOn;
};

}  // namespace tessolde
