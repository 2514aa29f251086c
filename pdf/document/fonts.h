#pragma once
// Font objects a signature widget can carry. For now only the class roots the widget
// settings own; the font data and their PDF forms come with the font layer.

#include <cstdint>

namespace tessolde {

class TElPDFCustomFontObject {
 public:
  virtual ~TElPDFCustomFontObject() = default;
};

class TElPDFCustomFont {
 public:
  virtual ~TElPDFCustomFont() = default;
};

// A CID-keyed descendant font: its text is written as two-byte codes.
class TElPDFCIDFont : public TElPDFCustomFont {};

}  // namespace tessolde
