#pragma once
// Caller-supplied text items drawn on a signature widget. For now an empty list the
// widget settings own; the items come with the widget text code.

#include <cstdint>

namespace tessolde {

class TElPDFSignatureWidgetTextList {
 public:
  virtual ~TElPDFSignatureWidgetTextList() = default;
  int32_t Count() const { return 0; }
};

}  // namespace tessolde
