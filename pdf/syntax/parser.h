#pragma once
// The parser's settings and state that each file keeps. The object parser itself is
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

}  // namespace tessolde
