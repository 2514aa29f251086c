#pragma once
// Caller-supplied text items drawn on a signature widget on top of its standard text,
// and the list that owns them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessolde {

class TElPDFSignatureWidgetText {
 public:
  std::u16string Text;
  // Raw content-stream text drawn as it is.
  std::string CustomData;
  // The font's name in the appearance's font resources.
  std::string FontResourceName = "T1_0";
  double FontSizeX = 0;
  double FontSizeY = 0;
  double X = 0;
  double Y = 0;
};

class TElPDFSignatureWidgetTextList {
 public:
  TElPDFSignatureWidgetTextList() = default;
  virtual ~TElPDFSignatureWidgetTextList() = default;
  TElPDFSignatureWidgetTextList(const TElPDFSignatureWidgetTextList&) = delete;
  TElPDFSignatureWidgetTextList& operator=(const TElPDFSignatureWidgetTextList&) = delete;

  // Each returns the new item's index.
  int32_t Add();
  // The list takes the item; null adds nothing and gives -1.
  int32_t Add(std::unique_ptr<TElPDFSignatureWidgetText> item);
  int32_t Add(const std::u16string& text, double x, double y, double fontSize);
  int32_t Add(const std::u16string& text, double x, double y, double fontSizeX, double fontSizeY);
  // Both raise EElPDFError "Index out of bounds (%d)" outside 0..Count-1.
  void Delete(int32_t index);
  TElPDFSignatureWidgetText* GetTextData(int32_t index) const;
  TElPDFSignatureWidgetText* TextData(int32_t index) const { return GetTextData(index); }
  int32_t Count() const { return static_cast<int32_t>(FTextDataList.size()); }
  void Clear() { FTextDataList.clear(); }
  // Replaces the items with copies of source's (source may be this list).
  void Assign(const TElPDFSignatureWidgetTextList& source);

 private:
  void CheckIndex(int32_t index) const;

  std::vector<std::unique_ptr<TElPDFSignatureWidgetText>> FTextDataList;
};

}  // namespace tessolde
