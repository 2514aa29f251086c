/*
 * Keeps the page marks, fonts, images and rotation of one signature's widget. The page marks are a
 * vector of flags whose length is set in the constructor, so the page methods change flags but
 * never the length that the index check relies on. Fonts, font objects and images are moved into
 * lists that own them, and the indexes returned for font objects and images stay valid until the
 * matching clear.
 */
#include "pdf/document/widget_props.h"

#include <algorithm>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/fonts.h"
#include "pdf/document/image.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_text.h"

namespace tessolde {

TElPDFSignatureWidgetProps::TElPDFSignatureWidgetProps(TElPDFSignature* owner)
    : FOwner(owner),
      FBackground(std::make_unique<TElPDFImage>()),
      FCustomText(std::make_unique<TElPDFSignatureWidgetTextList>()) {
  // The page count is taken once, so pages the document gains later get no flag here.
  const TElPDFDocument* document = owner ? owner->Document() : nullptr;
  FPagesToPlaceOn.assign(document ? static_cast<size_t>(document->GetPageInfoCount()) : 0, false);
}

TElPDFSignatureWidgetProps::~TElPDFSignatureWidgetProps() = default;

void TElPDFSignatureWidgetProps::CheckPageIndex(int32_t index) const {
  if (index < 0 || index >= PagesToPlaceOnCount())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
}

bool TElPDFSignatureWidgetProps::PagesToPlaceOn(int32_t index) const {
  CheckPageIndex(index);
  return FPagesToPlaceOn[static_cast<size_t>(index)];
}

void TElPDFSignatureWidgetProps::SetPagesToPlaceOn(int32_t index, bool value) {
  CheckPageIndex(index);
  FPagesToPlaceOn[static_cast<size_t>(index)] = value;
}

bool TElPDFSignatureWidgetProps::ShowOnAllPages() const {
  return std::all_of(FPagesToPlaceOn.begin(), FPagesToPlaceOn.end(), [](bool b) { return b; });
}

void TElPDFSignatureWidgetProps::SetShowOnAllPages(bool value) {
  if (value) {
    std::fill(FPagesToPlaceOn.begin(), FPagesToPlaceOn.end(), true);
    return;
  }
  // Marks {0,1,0,1} become {0,1,0,0}. With no mark set, page 0 is marked, so a non-empty list
  // keeps exactly one page.
  auto first = std::find(FPagesToPlaceOn.begin(), FPagesToPlaceOn.end(), true);
  if (first == FPagesToPlaceOn.end()) {
    if (!FPagesToPlaceOn.empty()) FPagesToPlaceOn[0] = true;
    return;
  }
  std::fill(first + 1, FPagesToPlaceOn.end(), false);
}

bool TElPDFSignatureWidgetProps::ShowOnMoreThanOnePage() const {
  return std::count(FPagesToPlaceOn.begin(), FPagesToPlaceOn.end(), true) >= 2;
}

void TElPDFSignatureWidgetProps::AddFont(std::unique_ptr<TElPDFCustomFont> font) {
  // The cast gives null for a null font too, which is then stored without touching the flags.
  if (dynamic_cast<TElPDFCIDFont*>(font.get())) {
    SaveStringsInUnicodeEncoding = true;
    AutoAdjustEncoding = false;
  }
  FFontList.push_back(std::move(font));
}

int32_t TElPDFSignatureWidgetProps::AddFontObject(std::unique_ptr<TElPDFCustomFontObject> obj) {
  FFontObjectList.push_back(std::move(obj));
  return FontObjectCount() - 1;
}

int32_t TElPDFSignatureWidgetProps::AddImage(std::unique_ptr<TElPDFImage> image) {
  FImageList.push_back(std::move(image));
  return ImageCount() - 1;
}

// Frees the fonts, so pointers taken from Fonts() must not be used afterwards.
void TElPDFSignatureWidgetProps::ClearFonts() {
  FFontList.clear();
}

void TElPDFSignatureWidgetProps::ClearFontObjects() {
  FFontObjectList.clear();
}

void TElPDFSignatureWidgetProps::ClearImages() {
  FImageList.clear();
}

void TElPDFSignatureWidgetProps::SetRotate(int32_t degrees) {
  // The C++ remainder keeps the sign, hence the added 360: -90 gives 270, and 450 gives 90.
  const int32_t r = ((degrees % 360) + 360) % 360;
  if (r % 90 != 0) throw EElPDFError(SB_PDF_ERROR_INVALID_PARAMATER, pdfmsg::DegreesNotMultipleOf90);
  FRotate = r;
}

}  // namespace tessolde
