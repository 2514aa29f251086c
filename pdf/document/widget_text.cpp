/*
 * Owns the widget's text items in a vector of pointers. The Add forms all end in the one taking a
 * unique_ptr, which alone handles null and works out the index. Growth of the vector moves only
 * the pointers, so an item got from GetTextData stays valid until it is deleted, cleared or
 * replaced by Assign.
 */
#include "pdf/document/widget_text.h"

#include "pdf/base/errors.h"

namespace tessolde {

void TElPDFSignatureWidgetTextList::CheckIndex(int32_t index) const {
  if (index < 0 || index >= Count())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
}

int32_t TElPDFSignatureWidgetTextList::Add() {
  return Add(std::make_unique<TElPDFSignatureWidgetText>());
}

int32_t TElPDFSignatureWidgetTextList::Add(std::unique_ptr<TElPDFSignatureWidgetText> item) {
  if (!item) return -1;
  FTextDataList.push_back(std::move(item));
  return Count() - 1;
}

int32_t TElPDFSignatureWidgetTextList::Add(const std::u16string& text, double x, double y, double fontSize) {
  return Add(text, x, y, fontSize, fontSize);
}

int32_t TElPDFSignatureWidgetTextList::Add(const std::u16string& text, double x, double y, double fontSizeX,
                                           double fontSizeY) {
  auto item = std::make_unique<TElPDFSignatureWidgetText>();
  item->Text = text;
  item->X = x;
  item->Y = y;
  item->FontSizeX = fontSizeX;
  item->FontSizeY = fontSizeY;
  return Add(std::move(item));
}

void TElPDFSignatureWidgetTextList::Delete(int32_t index) {
  CheckIndex(index);
  // Later items move down by one: after deleting index 1 of three, the former item 2 is found at
  // 1.
  FTextDataList.erase(FTextDataList.begin() + index);
}

TElPDFSignatureWidgetText* TElPDFSignatureWidgetTextList::GetTextData(int32_t index) const {
  CheckIndex(index);
  return FTextDataList[static_cast<size_t>(index)].get();
}

void TElPDFSignatureWidgetTextList::Assign(const TElPDFSignatureWidgetTextList& source) {
  // Copied before clearing, so that assigning a list to itself keeps its items.
  std::vector<std::unique_ptr<TElPDFSignatureWidgetText>> copies;
  copies.reserve(source.FTextDataList.size());
  for (const auto& item : source.FTextDataList) copies.push_back(std::make_unique<TElPDFSignatureWidgetText>(*item));
  // The old items are freed only here, so a failed allocation while copying leaves the list as it
  // was.
  FTextDataList = std::move(copies);
}

}  // namespace tessolde
