#pragma once
// What a widget needs to know of a TrueType font program, read with FreeType: its name,
// box and vertical metrics, and for each Unicode character of the basic plane its glyph
// and advance width. Sizes are in thousandths of the em, as PDF font metrics are.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

struct TTrueTypeGlyph {
  uint32_t code = 0;   // Unicode, below 0x10000
  uint32_t glyph = 0;  // never 0
  int32_t width = 0;
};

struct TTrueTypeMetrics {
  std::string postScriptName;
  int32_t bboxX1 = 0, bboxY1 = 0, bboxX2 = 0, bboxY2 = 0;
  int32_t ascent = 0, descent = 0, capHeight = 0;
  double italicAngle = 0;
  bool fixedPitch = false;
  bool bold = false;
  int32_t missingWidth = 0;            // the advance of glyph 0
  std::vector<TTrueTypeGlyph> glyphs;  // by code
};

// Reads the metrics of the first face of a TrueType or OpenType program. Errors
// (EElException): "Not a TrueType font: <reason>", and a font without a Unicode map.
TTrueTypeMetrics ReadTrueTypeMetrics(std::string_view program);

}  // namespace tessolde
