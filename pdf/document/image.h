#pragma once
// An image a signature widget draws. For now an empty record the widget settings own;
// its data and its image XObject come with the widget image code.

namespace tessolde {

class TElPDFImage {
 public:
  virtual ~TElPDFImage() = default;
};

}  // namespace tessolde
