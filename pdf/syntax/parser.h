#pragma once
// Line and byte scanning routines over byte arrays (FindCr and the rest of this header),
// and the parser's repair switches. The object parser itself is TElPDFFile::Read1Obj
// and TElPDFFile::ReadObjs (pdf/file.h).

#include <cstdint>
#include <string_view>

namespace tessolde {

// Process-wide repair switches (True by default). The first makes the unterminated
// string repair try an object at the first byte of the next line; the second lets
// FindCrBack take LF LF as one end of line.
extern bool G_PDFUnterminatedStringWorkaround;
extern bool G_PDFLFLFWorkaround;

// Deepest nesting one parse accepts (containers, repair trials, /Length loads);
// deeper input raises "Bad object". Other readers accept 500 levels of containers; the
// parse recurses once per level, well within a thread's stack.
constexpr int32_t kPDFMaxParseDepth = 500;

using TPDFByteCondition = bool (*)(uint8_t);

// From pos, finds the next end of line (LF, CR, or CR LF as one): returns the index of
// the last byte before it (pos - 1 for an empty line) and moves pos past it; -1 (pos
// unchanged) when no end of line follows.
int64_t FindCr(std::string_view data, int64_t& pos);
// The same, where a space also ends the line.
int64_t FindCrOrSp(std::string_view data, int64_t& pos);
// Scans back from pos to the previous end of line: returns the start of the line that
// holds pos and moves pos to the byte before that end of line (-1 when there is none).
// CR LF is one end of line, and so is LF LF while G_PDFLFLFWorkaround is set. Returns -1
// when pos is already negative.
int64_t FindCrBack(std::string_view data, int64_t& pos);
// Advances pos while it is inside data and cond holds for its byte.
void SkipWhile(std::string_view data, int64_t& pos, TPDFByteCondition cond);
// Advances pos until cond holds for its byte or data ends.
void SkipUntil(std::string_view data, int64_t& pos, TPDFByteCondition cond);

}  // namespace tessolde
