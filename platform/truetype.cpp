/*
 * Reads a font's name, metrics and character map from memory with FreeType and scales the sizes to
 * thousandths of the em. The face is opened and vetted first, so that the later steps can count on
 * scalable outlines, a nonzero em and a selected Unicode map. Small holder types release
 * FreeType's objects on every way out, including a raised error.
 */
#include "platform/truetype.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <cmath>
#include <memory>

#include "platform/errors.h"

namespace tessolde {
namespace {

[[noreturn]] void NotAFont(const std::string& why) {
  throw EElException("Not a TrueType font: " + why);
}

struct TLibrary {
  FT_Library library = nullptr;
  TLibrary() {
    if (FT_Init_FreeType(&library) != 0) NotAFont("FreeType could not start");
  }
  ~TLibrary() { FT_Done_FreeType(library); }
};

struct TFace {
  FT_Face face = nullptr;
  ~TFace() {
    if (face) FT_Done_Face(face);
  }
};

}  // namespace

TTrueTypeMetrics ReadTrueTypeMetrics(std::string_view program) {
  // Declared before face so that it is destroyed after it: FT_Done_FreeType also frees the
  // library's faces, and face would then be released twice.
  TLibrary lib;
  TFace face;
  // FreeType reads from the caller's bytes, which outlive the face.
  if (FT_New_Memory_Face(lib.library, reinterpret_cast<const FT_Byte*>(program.data()),
                         static_cast<FT_Long>(program.size()), 0, &face.face) != 0)
    NotAFont("FreeType cannot read it");
  FT_Face f = face.face;
  if (!FT_IS_SFNT(f) || !FT_IS_SCALABLE(f) || f->units_per_EM == 0) NotAFont("no scalable outline font");
  if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) != 0) NotAFont("no Unicode character map");
  const double em = f->units_per_EM;
  // With 2048 units to the em, 1229 units give 600.1, rounded to 600.
  const auto scale = [em](FT_Pos units) {
    return static_cast<int32_t>(std::lround(static_cast<double>(units) * 1000.0 / em));
  };

  TTrueTypeMetrics m;
  if (const char* name = FT_Get_Postscript_Name(f)) m.postScriptName = name;
  m.bboxX1 = scale(f->bbox.xMin);
  m.bboxY1 = scale(f->bbox.yMin);
  m.bboxX2 = scale(f->bbox.xMax);
  m.bboxY2 = scale(f->bbox.yMax);
  m.ascent = scale(f->ascender);
  m.descent = scale(f->descender);
  // Kept unless the OS/2 table is of version 2 or later and has a positive cap height.
  m.capHeight = m.ascent;
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2)))
    if (os2->version >= 2 && os2->sCapHeight > 0) m.capHeight = scale(os2->sCapHeight);
  // The angle is 16.16 fixed point: -786432 / 65536 = -12 degrees.
  if (const auto* post = static_cast<const TT_Postscript*>(FT_Get_Sfnt_Table(f, FT_SFNT_POST)))
    m.italicAngle = static_cast<double>(post->italicAngle) / 65536.0;
  m.fixedPitch = FT_IS_FIXED_WIDTH(f);
  m.bold = (f->style_flags & FT_STYLE_FLAG_BOLD) != 0;

  const auto advance = [&](FT_UInt glyph) {
    FT_Fixed units = 0;
    return FT_Get_Advance(f, glyph, FT_LOAD_NO_SCALE, &units) == 0 ? scale(units) : 0;
  };
  m.missingWidth = advance(0);
  FT_UInt glyph = 0;
  // Codes come in ascending order, so the break below loses no lower code.
  for (FT_ULong code = FT_Get_First_Char(f, &glyph); glyph != 0; code = FT_Get_Next_Char(f, code, &glyph)) {
    if (code >= 0xFFFF) break;  // the map has two bytes per code, and 0xFFFF is no character
    m.glyphs.push_back({static_cast<uint32_t>(code), glyph, advance(glyph)});
  }
  if (m.glyphs.empty()) NotAFont("no character has a glyph");
  return m;
}

}  // namespace tessolde
