#pragma once
// Line and byte scanning routines over byte arrays (FindCr and the rest of this header),
// and the parser's settings and state that each file keeps. The object parser itself is
// TElPDFFile::Read1Obj and TElPDFFile::ReadObjs (pdf/syntax/file.h).

#include <cstdint>
#include <set>
#include <string_view>
#include <utility>

namespace tessolde {

// The parser's repair switches, set per file (TElPDFFile::SetParserSettings).
struct TPDFParserSettings {
  // The unterminated-string repair tries an object at the first byte of the next line;
  // off, one byte further on.
  bool UnterminatedStringWorkaround = true;
  // LF LF counts as one end of line, as CR LF does (what a caller of FindCrBack passes).
  bool LFLFWorkaround = true;
};

// State shared by every parse nested in one outermost Read1Obj or ReadObjs call on a
// file: the nesting depth (containers, repair trials and /Length loads through the
// loader, which parses again while the outer parse runs) and the /Length references
// being loaded. The file keeps it; a file is used by one thread at a time.
struct TPDFParseSession {
  int32_t active = 0;  // parses of the file running now, nested ones included
  int32_t depth = 0;
  // Once the cap is hit the whole outermost parse fails: repair trials must not absorb
  // it and try again at every position, which would take exponential time.
  bool depthExceeded = false;
  std::set<std::pair<int32_t, int32_t>> lengthRefs;
};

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
// CR LF is one end of line, and so is LF LF when lfLfIsOneEnd is set (a file's
// TPDFParserSettings::LFLFWorkaround). Returns -1 when pos is already negative.
int64_t FindCrBack(std::string_view data, int64_t& pos, bool lfLfIsOneEnd);
// Advances pos while it is inside data and cond holds for its byte.
void SkipWhile(std::string_view data, int64_t& pos, TPDFByteCondition cond);
// Advances pos until cond holds for its byte or data ends.
void SkipUntil(std::string_view data, int64_t& pos, TPDFByteCondition cond);

}  // namespace tessolde
