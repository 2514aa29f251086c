// Loading a file: header, cross-reference sections, rebuilding by a scan, the root list,
// and objects loaded on demand (also out of object streams).

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/chars.h"
#include "pdf/base/errors.h"
#include "pdf/codec/decode.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/repair_index.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "pdf/syntax/xref_list.h"
#include "platform/io_stream.h"

namespace tessolde {

namespace {

// Nested object loads (/Length references, object streams inside object streams) stop here.
constexpr size_t kMaxLoadDepth = 64;
// Lines longer than this near the end of a file are no end-of-file marker or offset line.
constexpr int64_t kMaxTailLine = 256;

std::string Trimmed(std::string_view text) {
  std::string s(text);
  TrimArray(s);
  return s;
}

// text without what TrimArray removes at both ends.
std::string_view TrimmedView(std::string_view text) {
  const auto trimmed = [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
  };
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  return text;
}

// A non-negative integer written in text the parser does not read (the header, the
// offset after "startxref", classic section lines, object stream headers).
std::optional<int64_t> TextCount(std::string_view text) {
  return ExactInteger(text, 0);
}

std::string ReadAt(TStream& s, int64_t pos, int64_t count) {
  if (pos < 0 || count <= 0) return {};
  std::string out(static_cast<size_t>(count), '\0');
  s.SetPosition(pos);
  int64_t got = 0;
  while (got < count) {
    const int64_t n = s.Read(out.data() + got, count - got);
    if (n <= 0) break;
    got += n;
  }
  out.resize(static_cast<size_t>(got));
  return out;
}

// Lines of a stream read backwards from a position, 1024 bytes at a time, so that only
// the tail of a large file is read. Runs of end-of-line bytes separate lines, so empty
// lines never show up.
class TBackwardLines {
 public:
  TBackwardLines(TStream& s, int64_t end) : FStream(s), FPos(end) {}

  // The line before the last one returned: its stream positions [start, end) and its
  // text, or the last kMaxTailLine bytes of it (truncated set).
  bool Previous(int64_t& start, int64_t& end, std::string& text, bool& truncated) {
    int64_t p = FPos;
    while (p > 0 && !cndNeol(Byte(p - 1))) --p;
    if (p == 0) return false;
    end = p;
    while (p > 0 && cndNeol(Byte(p - 1))) --p;
    start = p;
    FPos = p;
    truncated = end - start > kMaxTailLine;
    const int64_t from = truncated ? end - kMaxTailLine : start;
    text = ReadAt(FStream, from, end - from);
    return true;
  }

 private:
  uint8_t Byte(int64_t pos) {
    if (pos < FWinStart || pos >= FWinStart + static_cast<int64_t>(FWin.size())) {
      FWinStart = std::max<int64_t>(0, pos + 1 - 1024);
      FWin = ReadAt(FStream, FWinStart, pos + 1 - FWinStart);
      if (pos >= FWinStart + static_cast<int64_t>(FWin.size())) return '\n';  // a short read ends the line
    }
    return static_cast<uint8_t>(FWin[static_cast<size_t>(pos - FWinStart)]);
  }

  TStream& FStream;
  int64_t FPos;
  std::string FWin;
  int64_t FWinStart = 0;
};

// The end of the text of the last end-of-file marker line ("%%EOF" or "%%") before end, or -1.
int64_t FindEOFMarker(TBackwardLines* lines) {
  int64_t start = 0, stop = 0;
  std::string text;
  bool truncated = false;
  while (lines->Previous(start, stop, text, truncated)) {
    if (truncated) continue;
    const std::string t = Trimmed(text);
    if (t == "%%EOF" || t == "%%") {
      // The position right after the marker's last byte.
      const size_t lead = text.find('%');
      return start + static_cast<int64_t>(lead + t.size());
    }
  }
  return -1;
}

class DepthScope {
 public:
  explicit DepthScope(int32_t& depth) : FDepth(depth) { ++FDepth; }
  ~DepthScope() { --FDepth; }
  DepthScope(const DepthScope&) = delete;
  DepthScope& operator=(const DepthScope&) = delete;

 private:
  int32_t& FDepth;
};

// The loads running now nest, and there are at most kMaxLoadDepth of them: a short list
// searched from its end serves without the heap call per load that a set costs.
class LoadingScope {
 public:
  LoadingScope(std::vector<std::pair<int32_t, int32_t>>& list, std::pair<int32_t, int32_t> key)
      : FList(list), FKey(key) {
    FList.push_back(key);
  }
  ~LoadingScope() {
    if (const auto it = std::find(FList.rbegin(), FList.rend(), FKey); it != FList.rend())
      FList.erase(std::next(it).base());
  }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;

 private:
  std::vector<std::pair<int32_t, int32_t>>& FList;
  std::pair<int32_t, int32_t> FKey;
};

// The next token after whitespace (up to whitespace, a delimiter or the end) when it is a
// non-negative integer.
bool HeaderNumber(std::string_view data, size_t& pos, int64_t& value) {
  const size_t size = data.size();
  while (pos < size && cndSps(static_cast<uint8_t>(data[pos]))) ++pos;
  const size_t from = pos;
  while (pos < size && cndNsps(static_cast<uint8_t>(data[pos]))) ++pos;
  const std::optional<int64_t> v = TextCount(data.substr(from, pos - from));
  if (v) value = *v;
  return v.has_value();
}

// The two integers at pos (object and generation number), read without the parser: only
// the numbers are wanted, whatever object follows them.
// With objKeyword set, it also tells whether the keyword "obj" follows them.
bool ReadObjectNumbers(TStream& s, int64_t pos, int64_t& objN, int64_t& genN, bool* objKeyword = nullptr) {
  const std::string bytes = ReadAt(s, pos, 64);
  size_t i = 0;
  if (!HeaderNumber(bytes, i, objN) || !HeaderNumber(bytes, i, genN)) return false;
  if (objKeyword) {
    const size_t size = bytes.size();
    while (i < size && cndSps(static_cast<uint8_t>(bytes[i]))) ++i;
    *objKeyword = std::string_view(bytes).substr(i, 3) == "obj" &&
                  (i + 3 >= size || !cndNsps(static_cast<uint8_t>(bytes[i + 3])));
  }
  return true;
}

// The common form of an object's numbers at pos: two runs of digits, each after optional
// whitespace and followed by whitespace or a delimiter. Returns the position after the
// whitespace that follows the second, where the parser reads them to, or -1 when the
// bytes take any other form (a sign, a byte order mark, a comment, a very long number or
// a lot of whitespace), which the parser then reads token by token.
int64_t PlainObjectNumbers(TStream& s, int64_t pos, int64_t& objN, int64_t& genN) {
  char bytes[64];
  s.SetPosition(pos);
  int64_t size = 0;
  while (size < static_cast<int64_t>(sizeof bytes)) {
    const int64_t n = s.Read(bytes + size, static_cast<int64_t>(sizeof bytes) - size);
    if (n <= 0) break;
    size += n;
  }
  int64_t i = 0;
  for (int64_t* number : {&objN, &genN}) {
    while (i < size && cndSps(static_cast<uint8_t>(bytes[i]))) ++i;
    const int64_t from = i;
    int64_t value = 0;
    while (i < size && tessolde::isdigit(static_cast<uint8_t>(bytes[i])) && i - from < 18)
      value = value * 10 + (bytes[i++] - '0');
    if (i == from || i >= size || cndNsps(static_cast<uint8_t>(bytes[i]))) return -1;
    *number = value;
  }
  while (i < size && cndSps(static_cast<uint8_t>(bytes[i]))) ++i;
  return i < size ? pos + i : -1;
}

[[noreturn]] void RaiseBadEntry() {
  throw EElPDFError(SB_PDF_ERROR_BAD_CROSS_REFERENCE_ENTRY, pdfmsg::BadCrossReferenceEntry);
}

[[noreturn]] void RaiseInvalidObjectStream() {
  throw EElPDFError(SB_PDF_ERROR_INVALID_OBJECT_STREAM, pdfmsg::InvalidObjectStream);
}

[[noreturn]] void RaiseIndirectExpected() {
  throw EElPDFParseError(SB_PDF_ERROR_INDIRECT_OBJECT_EXPECTED, pdfmsg::IndirectObjectExpected);
}

// One line of a classic section's text: [start, end) and the end of line that follows.
struct TTextLine {
  size_t start = 0;
  size_t end = 0;
  std::string_view eol;
  std::string_view Text(std::string_view data) const { return data.substr(start, end - start); }
};

// The next line from pos (LF, CR or CR LF ends it); false at the end of the data.
bool NextLine(std::string_view data, size_t& pos, TTextLine& line) {
  const size_t size = data.size();
  if (pos >= size) return false;
  line.start = pos;
  while (pos < size && cndNeol(static_cast<uint8_t>(data[pos]))) ++pos;
  line.end = pos;
  const size_t eolStart = pos;
  if (pos < size && data[pos] == '\r') ++pos;
  if (pos < size && data[pos] == '\n') ++pos;
  line.eol = data.substr(eolStart, pos - eolStart);
  return true;
}

}  // namespace

// ---- the load road ------------------------------------------------------------------------

namespace {

// Where "%PDF-" starts within the first 1024 bytes; 0 when it is not there.
int64_t FindHeaderOffset(TStream& stream) {
  const std::string head = ReadAt(stream, 0, std::min<int64_t>(stream.Size(), 1024));
  stream.SetPosition(0);
  const size_t at = head.find("%PDF-");
  return at == std::string::npos ? 0 : static_cast<int64_t>(at);
}

}  // namespace

void TElPDFFile::Load() {
  ElAssert(fStream != nullptr, "a file needs a stream to load");
  fStream->SetPosition(0);
  FPromptReassemble = false;
  FXRefStreamsUsed = false;
  FContainsObjectStreams = false;
  FSkipObjLoadingFromObjStream = false;
  FRepairState.reset();
  FHeaderOffset = FindHeaderOffset(*fStream);
  ReadDocumentVersion();
  ReadCrossRefs();
  // No trailer after all sections, or a newest one without /Root: the entries come from
  // a scan, which also finds the newest catalog (a scan that already ran found none).
  const bool noRoot = !fTrailer || !PDFCast<TElPDFRef>(fTrailer->GetItemByName("Root"));
  if (noRoot && !FXRefRebuilded && !FRebuildFailed) RebuildXRef(fStream);
  fStream->SetPosition(0);
  ReadRootObjs();
  ExtractXRefStmObject();
}

void TElPDFFile::ReadDocumentVersion() {
  fVersion = 0;
  // Bytes before the header (a mail or transfer prefix) are passed over; such a file is
  // rewritten in full when saved.
  if (FHeaderOffset > 0) FPromptReassemble = true;
  fStream->SetPosition(FHeaderOffset);
  auto* header = PDFCast<TElPDFComment>(Read1Obj(fStream));
  const std::string text = header ? Trimmed(header->Comment()) : std::string();
  if (!text.starts_with("PDF-")) {
    FPromptReassemble = true;
    return;
  }
  const std::string_view v = std::string_view(text).substr(4);
  int64_t major = 0, minor = 0;
  bool ok = true;
  if (const size_t dot = v.find('.'); dot != std::string_view::npos) {
    const std::string_view minorText = v.substr(dot + 1);
    const std::optional<int64_t> majorValue = TextCount(v.substr(0, dot));
    const std::optional<int64_t> minorValue = minorText.empty() ? std::optional<int64_t>(0) : TextCount(minorText);
    ok = majorValue && minorValue;
    if (ok) {
      major = *majorValue;
      minor = *minorValue < 10 ? *minorValue * 10 : *minorValue;
    }
  } else {
    major = TextCount(v).value_or(0);
  }
  if (ok && major <= INT32_MAX / 100 && minor <= INT32_MAX - major * 100) {
    fVersion = static_cast<int32_t>(major * 100 + minor);
  } else {
    fVersion = 0;
    FPromptReassemble = true;
  }

  // The marker line of bytes above 127 that tells transfer programs the file is binary.
  TElPDFObject* second = nullptr;
  try {
    second = Read1Obj(fStream);
  } catch (...) {
    RethrowIfFatal();
  }
  std::string marker;
  if (auto* c = PDFCast<TElPDFComment>(second)) {
    for (char ch : c->Comment())
      if (cndNeol(static_cast<uint8_t>(ch))) marker += ch;
  }
  if (marker.size() < 4 || !std::all_of(marker.begin(), marker.end(), [](char ch) { return (ch & 0x80) != 0; }))
    FPromptReassemble = true;
}

int64_t TElPDFFile::SearchForEOFOffset(TStream* stream, int64_t endPos) {
  const int64_t size = stream->Size();
  TStreamPositionGuard guard(*stream);
  TBackwardLines lines(*stream, std::clamp<int64_t>(endPos, 0, size));
  const int64_t found = FindEOFMarker(&lines);
  return found < 0 ? size : found;
}

// ---- cross-reference sections -------------------------------------------------------------

namespace {

// The offset after the last "startxref" of the file (also "startxref 1234" on one line),
// or -1. The keyword is searched for rather than the "%%EOF" line after it: a marker
// followed by a form feed or a comment, preceded by a stray byte, or missing must not
// send the loader back to an older revision's marker.
int64_t FindLastXrefPos(TStream& s) {
  constexpr std::string_view kKeyword = "startxref";
  const int64_t size = s.Size();
  constexpr int64_t kWindow = 1024;
  for (int64_t end = size; end > 0;) {
    const int64_t from = std::max<int64_t>(0, end - kWindow);
    const std::string window = ReadAt(s, from, end - from);
    for (size_t i = window.rfind(kKeyword); i != std::string::npos;
         i = i == 0 ? std::string::npos : window.rfind(kKeyword, i - 1)) {
      const int64_t at = from + static_cast<int64_t>(i);
      if (at > 0 && cndNsps(static_cast<uint8_t>(ReadAt(s, at - 1, 1)[0]))) continue;
      // The offset: digits after whitespace (a comment line between counts as whitespace).
      const std::string tail = ReadAt(s, at + static_cast<int64_t>(kKeyword.size()), kMaxTailLine);
      size_t pos = 0;
      for (;;) {
        while (pos < tail.size() && cndSps(static_cast<uint8_t>(tail[pos]))) ++pos;
        if (pos >= tail.size() || tail[pos] != '%') break;
        while (pos < tail.size() && cndNeol(static_cast<uint8_t>(tail[pos]))) ++pos;
      }
      const size_t digits = pos;
      while (pos < tail.size() && cndNsps(static_cast<uint8_t>(tail[pos]))) ++pos;
      return TextCount(std::string_view(tail).substr(digits, pos - digits)).value_or(-1);
    }
    if (from == 0) break;
    // The keyword may straddle two windows.
    end = from + static_cast<int64_t>(kKeyword.size()) - 1;
  }
  return -1;
}

}  // namespace

void TElPDFFile::ReadCrossRefs() {
  const int64_t lastXref = FindLastXrefPos(*fStream);
  if (lastXref < 0) return;
  fLastXrefPos = lastXref;

  std::set<int64_t> visited;
  bool rebuild = false;
  bool reassemble = false;
  int64_t x = fLastXrefPos;
  try {
    for (;;) {
      visited.insert(x);
      fStream->SetPosition(x);
      TElPDFObject* obj = x < fStream->Size() ? Read1Obj(fStream) : nullptr;
      auto* section = PDFCast<TElPDFXRef>(obj);
      if (PDFCast<TElPDFReal>(obj)) {
        FXRefStreamsUsed = true;
        section = ReadCrossRefStream(fStream, x);
        FXRefStreamObj = section;
      }
      if (!section || !section->Trailer())
        throw EElPDFError(SB_PDF_ERROR_UNSUPPORTED_VERSION, pdfmsg::UnsupportedVersion);
      if (!fTrailer) fTrailer = section->Trailer();

      // A /Prev that is no integer ends the chain after this section.
      int64_t prev = -1;
      bool chainEnds = false;
      if (TElPDFObject* p = section->Trailer()->GetItemByName("Prev")) {
        const std::optional<int64_t> v = ExactIntOf(p);
        chainEnds = !v;
        prev = v.value_or(-1);
      }
      if (!section->StreamUsed()) {
        ReadClassicSection(section, prev > 0, rebuild, reassemble);
        // Hybrid file: the objects the table leaves out are in the stream at /XRefStm.
        // Read after the table, they never replace what the table says.
        const int64_t xrefStm = ExactIntOf(section->Trailer()->GetItemByName("XRefStm")).value_or(0);
        if (xrefStm > 0 && !ReadCrossRefStream(fStream, xrefStm))
          throw EElPDFError(SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
                            FormatMessage(pdfmsg::InvalidCrossReferenceStream, ""));
      }
      if (chainEnds || prev <= 0) break;
      if (visited.contains(prev)) throw EElPDFError(SB_PDF_ERROR_CYCLE_CROSS_REFERENCE, pdfmsg::CycleCrossReference);
      x = prev;
    }
  } catch (...) {
    RethrowIfFatal();
    rebuild = true;
  }
  // A trailer that had to be read passing over damage: what stands around it is not to
  // be trusted either, and the file is read from its objects, as other readers do.
  if (rebuild || FTrailerSalvaged || FXrefs->Count() == 0) RebuildXRef(fStream);
  if (reassemble) FPromptReassemble = true;
}

void TElPDFFile::ReadClassicSection(TElPDFXRef* section, bool hasPrev, bool& rebuild, bool& reassemble) {
  const std::string& data = section->Data();
  std::string_view d(data);
  size_t pos = 0;
  while (pos < d.size() && d[pos] != ' ' && cndNeol(static_cast<uint8_t>(d[pos]))) ++pos;
  if (Trimmed(d.substr(0, pos)) != "xref") {
    rebuild = true;
    return;
  }
  if (pos < d.size() && d[pos] == ' ') ++pos;

  const int64_t countAtStart = FXrefs->Count();
  TTextLine line;
  while (NextLine(d, pos, line)) {
    const std::string_view text = line.Text(d);
    if (text.find("trailer") != std::string_view::npos) break;
    if (TrimmedView(text).empty()) continue;

    // Subsection header: first object number and count.
    const size_t space = text.find(' ');
    if (space == std::string_view::npos) RaiseBadEntry();
    const std::optional<int64_t> firstValue = ExactInteger(text.substr(0, space), 0, INT32_MAX);
    const std::optional<int64_t> countValue = TextCount(text.substr(space + 1));
    if (!firstValue || !countValue || *countValue > int64_t{INT32_MAX} - *firstValue + 1) RaiseBadEntry();
    const int64_t first = *firstValue, count = *countValue;
    if (FXrefs->Count() > countAtStart && !hasPrev) reassemble = true;

    for (int64_t i = 0; i < count;) {
      if (!NextLine(d, pos, line)) RaiseBadEntry();
      // A view: a copy of each of the (often many thousand) entries costs an allocation.
      std::string_view entry = line.Text(d);
      if (entry.empty()) {
        // A blank line among the entries is no entry, but the table is not well formed.
        reassemble = true;
        continue;
      }
      // An entry is 20 bytes: 18, then one of the two-byte line ends CR LF, SP LF or SP CR.
      const bool standard = (entry.size() == 18 && line.eol == "\r\n") ||
                            (entry.size() == 19 && entry[18] == ' ' && line.eol.size() == 1);
      if (entry.size() != 18) {
        entry = TrimmedView(entry);
        if (entry.size() != 18) RaiseBadEntry();
      }
      if (!standard) reassemble = true;
      const auto objN = static_cast<int32_t>(first + i);
      ++i;
      const char type = entry[17];
      if (type != 'f' && type != 'n') continue;
      const std::optional<int64_t> ofs = TextCount(entry.substr(0, 10));
      const std::optional<int64_t> gen = ExactInteger(entry.substr(11, 5), 0, INT32_MAX);
      if (!ofs || !gen) RaiseBadEntry();
      // A newer section's entry of this number, whatever its generation, stays: an older
      // generation must not come back beside it, nor a freed object come back to life.
      if (!FXrefs->AnyGeneration(objN))
        FXrefs->AddEntry(objN, static_cast<int32_t>(*gen), type == 'f' ? 0 : *ofs, false, false);
    }
  }
}

// ---- rebuilding by a scan -----------------------------------------------------------------

namespace {

bool IsRegular(uint8_t c) {
  return cndNsps(c);
}

// True when "obj" at pos in data is the keyword of an object header: two unsigned
// integers before it, each standing alone.
bool IsObjectHeaderAt(std::string_view data, size_t pos, size_t& numberStart) {
  const size_t size = data.size();
  if (pos + 3 < size && IsRegular(static_cast<uint8_t>(data[pos + 3]))) return false;
  size_t p = pos;
  const auto skip = [&](auto cond) {
    const size_t from = p;
    while (p > 0 && cond(static_cast<uint8_t>(data[p - 1]))) --p;
    return p < from;
  };
  const auto digit = [](uint8_t c) { return tessolde::isdigit(c); };
  if (!skip(cndSps) || !skip(digit) || !skip(cndSps) || !skip(digit)) return false;
  if (p > 0 && IsRegular(static_cast<uint8_t>(data[p - 1]))) return false;
  numberStart = p;
  return true;
}

bool IsKeywordAt(std::string_view data, size_t pos, std::string_view keyword) {
  const size_t size = data.size();
  const size_t end = pos + keyword.size();
  return (pos == 0 || !IsRegular(static_cast<uint8_t>(data[pos - 1]))) &&
         (end >= size || !IsRegular(static_cast<uint8_t>(data[end])));
}

// Where reading can resume after damage: the start of the next object header ("n g obj")
// or section keyword ("xref", "trailer") at or after from and before end; -1 when none.
// A plain search, so that damage costs one pass over the bytes it spoils.
int64_t NextResumePoint(TStream& s, int64_t from, int64_t end) {
  // Chunks start small and grow: damage is mostly followed closely by the next object,
  // and a file of many short damaged objects must not read a large chunk for each.
  constexpr int64_t kFirstChunk = int64_t{4} << 10;
  constexpr int64_t kLargestChunk = int64_t{1} << 20;
  constexpr int64_t kLookBack = 64;  // an object header's numbers and spaces before "obj"
  int64_t chunkSize = kFirstChunk;
  for (int64_t at = from; at < end;) {
    const int64_t base = std::max(from, at - kLookBack);
    const std::string chunk = ReadAt(s, base, std::min(chunkSize, s.Size() - base));
    chunkSize = std::min(chunkSize * 2, kLargestChunk);
    if (chunk.empty()) return -1;
    int64_t best = -1;
    for (const std::string_view word :
         {std::string_view("obj"), std::string_view("xref"), std::string_view("trailer")}) {
      // Past the best start found so far no word can win.
      const std::string_view view =
          best < 0 ? std::string_view(chunk)
                   : std::string_view(chunk).substr(0, std::min<size_t>(chunk.size(), static_cast<size_t>(best) + 8));
      for (size_t i = view.find(word, static_cast<size_t>(at - base)); i != std::string_view::npos;
           i = view.find(word, i + 1)) {
        const auto pos = static_cast<int64_t>(i);
        if (best >= 0 && pos >= best) break;
        size_t startOfHeader = i;
        if (word == "obj" ? IsObjectHeaderAt(view, i, startOfHeader) : IsKeywordAt(view, i, word)) {
          // A header whose numbers begin before the chunk is taken from its "obj".
          if (startOfHeader == 0 && base > 0) startOfHeader = i;
          if (best < 0 || static_cast<int64_t>(startOfHeader) < best) best = static_cast<int64_t>(startOfHeader);
          break;
        }
      }
    }
    if (best >= 0) return base + best < end ? base + best : -1;
    if (base + static_cast<int64_t>(chunk.size()) >= s.Size()) return -1;
    at = base + static_cast<int64_t>(chunk.size()) - 16;  // "trailer" may straddle the chunks
  }
  return -1;
}

// A document information dictionary, told apart from the other dictionaries of a file by
// its own keys: no /Type, at least one of the keys every producer writes, and only text
// (or the name of /Trapped) as values.
bool LooksLikeDocumentInfo(const TElPDFDictionary* dict) {
  if (dict->GetItemByName("Type") || dict->Count() == 0) return false;
  bool known = false;
  for (int64_t i = 0; i < dict->Count(); ++i) {
    const std::string& key = dict->Names(i);
    known = known || key == "Producer" || key == "Creator" || key == "CreationDate" || key == "ModDate";
    TElPDFObject* value = dict->Items(i);
    if (!PDFCast<TElPDFString>(value) && !(key == "Trapped" && PDFCast<TElPDFName>(value))) return false;
  }
  return known;
}

// An encryption dictionary: a security handler's /Filter with the passwords' hashes or the
// recipients of a public-key handler.
bool LooksLikeEncryption(const TElPDFDictionary* dict) {
  return PDFCast<TElPDFName>(dict->GetItemByName("Filter")) &&
         ((dict->GetItemByName("O") && dict->GetItemByName("U")) || dict->GetItemByName("Recipients"));
}

// Whether a trailer can serve the document: it names a catalog.
bool NamesCatalog(const TElPDFDictionary* trailer) {
  return trailer && PDFCast<TElPDFRef>(trailer->GetItemByName("Root"));
}

}  // namespace

// A later occurrence of an object number replaces an earlier one, of any generation.
void TElPDFFile::AddScannedObject(int32_t objN, int32_t genN, int64_t offset) {
  if (const TElPDFXrefEntry* other = FXrefs->AnyGeneration(objN); other && other->GenN != genN)
    FXrefs->RemoveXRef(objN, other->GenN);
  FXrefs->AddEntry(objN, genN, offset, false, true);
}

bool TElPDFFile::RebuildXRef(TStream* stream) {
  return RebuildXRef(stream, stream->Size());
}

bool TElPDFFile::RebuildXRef(TStream* stream, int64_t endPos) {
  // A scan never starts another one: an object it cannot load yet simply stays unloaded.
  if (FRebuildDepth > 0) return false;
  DepthScope depth(FRebuildDepth);
  // The scan fills a list of its own: when it fails, the entries read so far stay, and no
  // object that could be loaded before becomes unreachable.
  TElPDFXRefs* const saved = FXrefs;
  TElPDFDictionary* const savedTrailer = fTrailer;
  FXrefs = New<TElPDFXRefs>();
  TScanFindings found;
  const auto restore = [&]() {
    FXrefs = saved;
    fTrailer = savedTrailer;
    FRebuildFailed = true;
  };
  try {
    found = ScanForObjects(stream, std::min(endPos, stream->Size()));
  } catch (...) {
    restore();
    throw;
  }
  if (FXrefs->Count() == 0) {
    restore();
    return false;
  }
  // The newest trailer wins, as the newest section would have.
  if (!fTrailer) fTrailer = found.trailer;
  if (fTrailer) {
    UseNewestCatalog(found);
  } else {
    MakeTrailerFromScan(found);
  }
  FPromptReassemble = true;
  FXRefRebuilded = true;
  if (fRoot->Count() > 0) {
    fRoot->Clear();
    ReadRootObjs();
  }
  return true;
}

void TElPDFFile::MakeTrailerFromScan(const TScanFindings& found) {
  // An encrypted file cannot be read without the /Encrypt and /ID its trailer held.
  if (found.catalogN < 0 || found.encryptionSeen) return;
  auto* trailer = New<TElPDFDictionary>();
  const auto refTo = [this](int32_t objN, int32_t genN) {
    auto* ref = New<TElPDFRef>();
    ref->SetData("R");
    ref->SetNumbers(objN, genN);
    return ref;
  };
  AddIntObjectToDictionary(trailer, "Size", int64_t{GetLastObjectNum()} + 1);
  trailer->SetItemByName("Root", refTo(found.catalogN, found.catalogG));
  std::string note = "no trailer survives; the last catalog of the file, object " + std::to_string(found.catalogN) +
                     " " + std::to_string(found.catalogG) + ", serves";
  if (found.infoN >= 0) {
    trailer->SetItemByName("Info", refTo(found.infoN, found.infoG));
    note += ", with the last document information, object " + std::to_string(found.infoN) + " " +
            std::to_string(found.infoG);
  }
  trailer->setRender(true);
  fTrailer = trailer;
  NoteRepair(std::move(note));
}

void TElPDFFile::UseNewestCatalog(const TScanFindings& found) {
  // Without any trailer read there is none to mend: one made here would lack /Encrypt
  // and /ID, and an encrypted file would be written as if it were not.
  if (!fTrailer || found.catalogN < 0 || (found.newestNamesCatalog && NamesCatalog(fTrailer))) return;
  auto* ref = New<TElPDFRef>();
  ref->SetData("R");
  ref->SetNumbers(found.catalogN, found.catalogG);
  fTrailer->SetItemByName("Root", ref);
  FCatalogFoundByScan = {found.catalogN, found.catalogG};
}

TElPDFFile::TScanFindings TElPDFFile::ScanForObjects(TStream* stream, int64_t endPos) {
  // The last two objects read (a pair of numbers before an indirect object gives an
  // entry) and the last indirect object found, with where its numbers start.
  TElPDFObject* prev1 = nullptr;
  TElPDFObject* prev2 = nullptr;
  int64_t prev2Start = 0, prev1Start = 0;
  TElPDFObject* lastNonComment = nullptr;
  TScanFindings found;
  const auto offerTrailer = [&found](TElPDFDictionary* trailer) {
    if (!trailer) return;
    found.newestNamesCatalog = NamesCatalog(trailer);
    if (found.newestNamesCatalog || !NamesCatalog(found.trailer)) found.trailer = trailer;
  };
  struct {
    TElPDFObject* obj = nullptr;
    int64_t start = 0;
    int32_t objN = 0, genN = 0;
  } lastIndirect;

  // The scan keeps only the places of what it passes: a file of nothing but numbers,
  // comments or objects of a plain value must not hold them all in memory. Objects of a
  // container or stream stay, for the cross-reference stream that may be one of them.
  const auto drop = [&](TElPDFObject* obj) {
    if (obj && obj != lastNonComment && (PDFCast<TElPDFReal>(obj) || PDFCast<TElPDFComment>(obj))) Release(obj);
  };
  const auto take = [&](TElPDFObject* obj, int64_t start) {
    const std::optional<int32_t> objN = ObjectNumberOf(prev2), genN = ObjectNumberOf(prev1);
    if (auto* indirect = PDFCast<TElPDFIndirect>(obj)) {
      TElPDFObject* value = indirect->Obj();
      const bool plain = !PDFCast<TElPDFCpxObj>(value);
      if (objN && genN) {
        AddScannedObject(*objN, *genN, prev2Start);
        lastIndirect = {plain ? nullptr : obj, prev2Start, *objN, *genN};
        const auto* dict = PDFCast<TElPDFDictionary>(value);
        const auto* type = dict ? PDFCast<TElPDFName>(dict->GetItemByName("Type")) : nullptr;
        if (type && type->NameBytes() == "Catalog") {
          found.catalogN = *objN;
          found.catalogG = *genN;
        }
        if (dict && !PDFCast<TElPDFStream>(value) && LooksLikeDocumentInfo(dict)) {
          found.infoN = *objN;
          found.infoG = *genN;
        }
        if (dict && LooksLikeEncryption(dict)) found.encryptionSeen = true;
      }
      if (plain) {
        if (value) Release(value);
        Release(indirect);
        obj = nullptr;
      }
    }
    if (!PDFCast<TElPDFComment>(obj)) lastNonComment = obj;
    drop(prev2);
    prev2 = prev1;
    prev2Start = prev1Start;
    prev1 = obj;
    prev1Start = start;
  };

  // One read of the scan: the object, or null with the non-fatal error it raised.
  std::exception_ptr failure;
  const auto read = [&]() -> TElPDFObject* {
    failure = nullptr;
    const size_t mark = OwnedCount();
    const uint64_t loads = FLoadsStarted;
    try {
      return Read1Obj(stream);
    } catch (...) {
      RethrowIfFatal();
      failure = std::current_exception();
      // What a failed read made is reachable from nothing, unless it loaded an object
      // (a /Length reference) that the file keeps.
      if (FLoadsStarted == loads) ReleaseMadeSince(mark);
      return nullptr;
    }
  };

  TPDFRepairBudget& budget = RepairState().Budget();
  int64_t pos = FHeaderOffset;
  while (pos < endPos) {
    stream->SetPosition(pos);
    const int64_t start = pos;
    TElPDFObject* obj = read();
    if (failure) {
      const int64_t failedAt = stream->Position();
      const std::string text = Trimmed(ReadAt(*stream, start, std::min<int64_t>(failedAt - start, 64)));
      if (text == "startxref") {
        // "startxref" right after an indirect object: that object is a cross-reference
        // stream section. Its own entry is dropped; the objects it lists are added.
        if (lastIndirect.obj && lastNonComment == lastIndirect.obj) {
          TElPDFXRef* section = nullptr;
          try {
            section = ReadCrossRefStream(stream, lastIndirect.start);
          } catch (...) {
            RethrowIfFatal();  // a damaged section adds nothing more; the scan goes on
          }
          if (section) {
            FXrefs->RemoveXRef(lastIndirect.objN, lastIndirect.genN);
            FXRefStreamsUsed = true;
            FXRefStreamObj = section;
            offerTrailer(section->Trailer());
          }
          lastIndirect.obj = nullptr;
        }
        pos = std::max(failedAt, start + 1);
        continue;
      }
      // A trailer that cannot be read gives no /Root.
      if (text.starts_with("trailer")) found.newestNamesCatalog = false;
      // Damage. An object whose header stands before it keeps its entry, so that loading
      // it reports its own error; the scan resumes at the next object or section, so the
      // damage costs no other object.
      const std::optional<int32_t> objN = ObjectNumberOf(prev2), genN = ObjectNumberOf(prev1);
      if (ReadAt(*stream, start, 3) == "obj" && objN && genN) AddScannedObject(*objN, *genN, prev2Start);
      lastNonComment = nullptr;
      drop(prev1);
      drop(prev2);
      prev1 = prev2 = nullptr;
      lastIndirect.obj = nullptr;
      if (!budget.Charge(std::max<int64_t>(failedAt - start, 1))) break;
      pos = NextResumePoint(*stream, start + 1, endPos);
      if (pos < 0) break;
      continue;
    }
    if (!obj || stream->Position() <= start) break;
    if (auto* section = PDFCast<TElPDFXRef>(obj)) offerTrailer(section->Trailer());
    take(obj, start);
    pos = stream->Position();
  }
  return found;
}

// ---- loading objects ----------------------------------------------------------------------

namespace {

int32_t ErrorCodeOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const EElPDFError& e) {
    return e.ErrorCode();
  } catch (...) {
    return 0;
  }
}

}  // namespace

TElPDFIndirect* TElPDFFile::LoadObjByRef(TStream* stream, int32_t objN, int32_t genN) {
  if (!stream) return nullptr;
  TStreamPositionGuard guard(*stream);
  ++FLoadsStarted;
  const std::pair<int32_t, int32_t> key(objN, genN);
  // An object that is loading further up (a loop through /Length or object streams), or
  // a chain of loads too deep, counts as not loadable.
  if (std::find(FLoading.begin(), FLoading.end(), key) != FLoading.end() || FLoading.size() >= kMaxLoadDepth)
    return nullptr;
  LoadingScope loading(FLoading, key);
  const auto load = [&]() -> TElPDFIndirect* {
    std::exception_ptr failure;
    try {
      return LoadObjOnce(stream, objN, genN);
    } catch (const EElPDFError& e) {
      const bool parseError =
          dynamic_cast<const EElPDFParseError*>(&e) != nullptr || dynamic_cast<const EElPDFSilentError*>(&e) != nullptr;
      if (!parseError) throw;
      // Inside a scan nothing is rebuilt again: the object simply cannot be loaded yet.
      if (FRebuildDepth > 0) return nullptr;
      // One scan per file at most; and when the entry points at the object's own header,
      // the damage is in the object: a scan would find the same bytes and lose the entries.
      if (FXRefRebuilded || FRebuildFailed || HeaderStandsAt(stream, objN, genN)) throw;
      failure = std::current_exception();
    }
    const TElPDFXrefEntry* before = FXrefs->Entry(objN, genN);
    const int32_t wrongStream =
        before && before->EntryType() == etObjStream && ErrorCodeOf(failure) == SB_PDF_ERROR_INVALID_OBJECT_STREAM
            ? before->StreamObj()
            : -1;
    if (!RebuildXRef(stream)) std::rethrow_exception(failure);
    TElPDFIndirect* found = LoadObjOnce(stream, objN, genN);
    if (found && wrongStream >= 0)
      NoteRepair("object " + std::to_string(wrongStream) +
                 " 0 is named as an object stream but is none; the objects said to lie in it were read from "
                 "their own objects in the file");
    return found;
  };
  // An object whose own bytes are damaged (its header stands where its entry says) is read
  // again leniently, as other readers read it; the first error stands when that fails too.
  const auto loadOrSalvage = [&]() -> TElPDFIndirect* {
    try {
      return load();
    } catch (const EElPDFParseError&) {
      if (FSalvaging || FRebuildDepth > 0 || !HeaderStandsAt(stream, objN, genN)) throw;
      const std::exception_ptr failure = std::current_exception();
      TElPDFIndirect* salvaged = nullptr;
      try {
        const TPDFSalvageScope salvaging(*this);
        salvaged = LoadObjOnce(stream, objN, genN);
      } catch (...) {
        RethrowIfFatal();
      }
      if (!salvaged) std::rethrow_exception(failure);
      ValidateSalvaged(salvaged);
      FSalvaged.emplace_back(objN, genN);
      FPromptReassemble = true;
      return salvaged;
    }
  };
  try {
    return loadOrSalvage();
  } catch (EElPDFError& e) {
    // The entry as it stands now (a rebuild may have moved it); an object inside an
    // object stream has no offset of its own.
    const TElPDFXrefEntry* entry = FXrefs->Entry(objN, genN);
    const int64_t offset = entry && entry->EntryType() == etGeneric && entry->Ofs > 0 ? entry->Ofs : -1;
    e.AddContext({"object", objN, genN, offset, {}});
    throw;
  }
}

void TElPDFFile::ValidateSalvaged(TElPDFIndirect* salvaged) {
  // An unclosed /Filter array ends at the dictionary's end and takes in the entries
  // after it; written back, such an array names no filter any reader knows.
  auto* stream = PDFCast<TElPDFStream>(salvaged->Obj());
  TElPDFDictionary* dict = stream ? stream->Dict() : nullptr;
  auto* filters = dict ? PDFCast<TElPDFArray>(dict->GetItemByName("Filter")) : nullptr;
  if (!filters || PDFCast<TElPDFDictionary>(filters)) return;
  for (int64_t i = 0; i < filters->Count(); ++i) {
    if (!PDFCast<TElPDFName>(filters->Items(i))) {
      dict->RemoveItemByName("Filter");
      dict->RemoveItemByName("DecodeParms");
      FDroppedFilters.emplace_back(salvaged->ObjNumber(), salvaged->GenNumber());
      return;
    }
  }
}

bool TElPDFFile::HeaderStandsAt(TStream* stream, int32_t objN, int32_t genN) {
  const TElPDFXrefEntry* e = FXrefs->Entry(objN, genN);
  if (!e || e->EntryType() != etGeneric || e->Ofs <= 0 || e->Ofs >= stream->Size()) return false;
  int64_t n = 0, g = 0;
  bool obj = false;
  return ReadObjectNumbers(*stream, e->Ofs, n, g, &obj) && obj && n == objN && g == genN;
}

TElPDFIndirect* TElPDFFile::LoadObjOnce(TStream* stream, int32_t objN, int32_t genN) {
  TElPDFXrefEntry* e = FXrefs->Entry(objN, genN);
  if (!e) return nullptr;
  if (e->EntryType() == etObjStream) {
    if (FSkipObjLoadingFromObjStream) return nullptr;
    return LoadObjFromObjStream(objN, e->StreamObj());
  }
  if (e->Ofs <= 0) return nullptr;
  // An object in use past the end of the file: the table is wrong, as when its offset
  // points at the wrong bytes.
  if (e->Ofs >= stream->Size()) RaiseIndirectExpected();
  int64_t readN = 0, readG = 0;
  // The two numbers are only read: they need not stay in memory.
  if (const int64_t after = PlainObjectNumbers(*stream, e->Ofs, readN, readG); after >= 0) {
    stream->SetPosition(after);
  } else {
    stream->SetPosition(e->Ofs);
    const auto readNumber = [&](int64_t& value) {
      TElPDFObject* number = Read1Obj(stream);
      const std::optional<int64_t> v = ExactIntOf(number);
      if (number) Release(number);
      value = v.value_or(0);
      return v.has_value();
    };
    if (!readNumber(readN) || !readNumber(readG)) RaiseIndirectExpected();
  }
  auto* ind = PDFCast<TElPDFIndirect>(Read1Obj(stream));
  if (!ind) RaiseIndirectExpected();
  if (readN != objN || readG != genN)
    throw EElPDFParseError(SB_PDF_ERROR_XREF_TABLE_ERROR_INDIRECT_EXPECTED,
                           FormatMessage(pdfmsg::XrefTableErrorIndirectExpected, objN, genN,
                                         static_cast<int>(std::clamp<int64_t>(readN, INT_MIN, INT_MAX)),
                                         static_cast<int>(std::clamp<int64_t>(readG, INT_MIN, INT_MAX))));
  ind->SetObjNumber(objN);
  ind->SetGenNumber(genN);
  if (ind->Obj()) ind->Obj()->SetParent(nullptr);
  return ind;
}

TElPDFIndirect* TElPDFFile::LoadObjFromObjStream(int32_t objN, int32_t streamObjN) {
  TElPDFRef* root = FindObj(streamObjN, 0);
  TElPDFIndirect* holder = root ? root->Obj() : nullptr;
  auto* objStream = holder ? PDFCast<TElPDFStream>(holder->Obj()) : nullptr;
  // An entry that points into an object of another kind is wrong, as a wrong offset is:
  // a parse error, so that the object is looked for by a scan of the file (its own
  // "n g obj" may stand there). Only the objects of that entry are lost otherwise.
  // The type is looked at once per stream, before its index is made, not per member.
  const auto notAnObjectStream = [&] {
    EElPDFParseError e(SB_PDF_ERROR_INVALID_OBJECT_STREAM, pdfmsg::InvalidObjectStream);
    e.AddContext({"object stream", streamObjN, 0, -1, "not an object stream"});
    throw e;
  };
  if (holder && !objStream) notAnObjectStream();
  if (!objStream) return nullptr;
  // Errors of the object stream name it; the member asked for is named by LoadObjByRef.
  const auto inObjectStream = [&](EElPDFError& e) {
    const TElPDFXrefEntry* entry = FXrefs->Entry(streamObjN, 0);
    const int64_t offset = entry && entry->EntryType() == etGeneric && entry->Ofs > 0 ? entry->Ofs : -1;
    e.AddContext({"object stream", streamObjN, 0, offset, {}});
  };
  auto it = FObjStreams.find(objStream);
  if (it == FObjStreams.end()) {
    const auto* type = PDFCast<TElPDFName>(FollowOnce(objStream->Dict()->GetItemByName("Type")));
    if (!type || type->NameBytes() != "ObjStm") notAnObjectStream();
    try {
      it = FObjStreams.emplace(objStream, ParseObjectStream(objStream)).first;
    } catch (EElPDFError& e) {
      // Its data are not decoded and checked again for every member asked for, nor kept.
      FObjStreams[objStream].failed = true;
      FObjStreamBytes -= static_cast<int64_t>(objStream->DecompressedCache().capacity());
      objStream->ReleaseDecompressedCache();
      inObjectStream(e);
      throw;
    }
  }
  TObjStreamIndex& index = it->second;
  try {
    if (index.failed) RaiseInvalidObjectStream();
    const auto member = index.members.find(objN);
    if (member == index.members.end()) return nullptr;
    const auto i = static_cast<size_t>(member->second);
    if (!objStream->Objs()[i]) {
      // New data given to the stream (its decryption, say) drop the decoded copy.
      DecodeObjectStream(objStream);
      objStream->Objs()[i] = ParseObjectStreamMember(objStream, streamObjN, index.first, i);
      // Every member read: nothing needs the decoded data any more. Kept, the decoded
      // data of all streams would be held at once while a document loads everything.
      if (++index.parsed == index.members.size()) {
        FObjStreamBytes -= static_cast<int64_t>(objStream->DecompressedCache().capacity());
        FSpareDecoded = objStream->TakeDecompressedCache();
      }
    }
    return static_cast<TElPDFIndirect*>(objStream->Objs()[i]);
  } catch (EElPDFError& e) {
    inObjectStream(e);
    throw;
  }
}

bool TElPDFFile::Unpacked(const TElPDFIndirect* obj) const {
  const auto* stream = PDFCast<TElPDFStream>(obj->Obj());
  const auto it = stream ? FObjStreams.find(stream) : FObjStreams.end();
  return it != FObjStreams.end() && !it->second.failed && it->second.parsed == it->second.members.size();
}

TElPDFFile::TObjStreamIndex TElPDFFile::ParseObjectStream(TElPDFStream* objStream) {
  TElPDFDictionary* dict = objStream->Dict();
  if (GetNameObjectFromDictionary(dict, "Type", u"", true) != u"ObjStm") RaiseInvalidObjectStream();
  // As with /Type: a missing entry is the silent error of a required one, and one that is
  // no integer (a real included) makes the stream invalid.
  const auto headerNumber = [dict](std::string_view key) {
    TElPDFObject* v = FollowOnce(dict->GetItemByName(key));
    if (!v) throw EElPDFSilentError();
    const std::optional<int64_t> value = ExactIntOf(v);
    if (!value) RaiseInvalidObjectStream();
    return *value;
  };
  const int64_t n = headerNumber("N");
  const int64_t first = headerNumber("First");
  TObjStreamIndex index;
  index.first = first;
  if (n <= 0) return index;
  // The members of all object streams together are no more than the objects a file of
  // this size may have: many streams of tiny members (a few bytes each, deflated a
  // thousandfold) would otherwise index gigabytes for a file of kilobytes. Checked before
  // anything is inflated, so that a refused stream costs nothing.
  if (n > FXrefs->MaxEntries() - FObjStreamMembers) RaiseInvalidObjectStream();
  FObjStreamMembers += n;

  DecodeObjectStream(objStream);
  const std::string& data = objStream->DecompressedCache();
  const auto size = static_cast<int64_t>(data.size());
  // Each pair of the header takes at least four bytes ("1 0 "); the objects follow it.
  if (n > (size + 1) / 4 || n > FXrefs->MaxEntries() || first < 0 || first >= size) RaiseInvalidObjectStream();

  std::vector<int32_t> numbers;
  std::vector<int64_t> offsets;
  numbers.reserve(static_cast<size_t>(n));
  offsets.reserve(static_cast<size_t>(n));
  size_t pos = 0;
  for (int64_t i = 0; i < n; ++i) {
    int64_t num = 0, ofs = 0;
    if (!HeaderNumber(data, pos, num) || !HeaderNumber(data, pos, ofs) || num > INT32_MAX || ofs >= size - first)
      RaiseInvalidObjectStream();
    numbers.push_back(static_cast<int32_t>(num));
    offsets.push_back(ofs);
    index.members.emplace(static_cast<int32_t>(num), i);  // the first of equal numbers wins
  }
  objStream->ObjNumbers() = std::move(numbers);
  objStream->ObjOffsets() = std::move(offsets);
  // Members are parsed when first asked for.
  objStream->Objs().assign(static_cast<size_t>(n), nullptr);
  return index;
}

void TElPDFFile::DecodeObjectStream(TElPDFStream* objStream) {
  if (!objStream->DecompressedCache().empty()) return;
  // The decoded data stay with the stream, for members parsed later. Their sum over the
  // file is bounded, so that many small "zip bombs" cannot hold gigabytes together: each
  // stream is inflated only up to what is left of the budget.
  const int64_t budget = std::max(kObjStreamBudgetFloor, 4 * fStream->Size());
  const int64_t work = std::max(kObjStreamWorkFloor, kObjStreamWorkFactor * fStream->Size());
  const int64_t room = std::min(budget - FObjStreamBytes, work - FObjStreamWork);
  if (room <= 0) RaiseInvalidObjectStream();
  // Every filter is undone, with its predictor; the members need the plain bytes.
  TDecodeRequest request;
  request.maxOutput = room;
  request.reuse = &FSpareDecoded;
  std::string decoded = objStream->Decode(std::move(request)).data;
  if (static_cast<int64_t>(decoded.size()) > room) RaiseInvalidObjectStream();
  // The buffer is what memory holds: up to twice the bytes, as it grew by doubling.
  FObjStreamBytes += static_cast<int64_t>(decoded.capacity());
  FObjStreamWork += static_cast<int64_t>(decoded.size());
  objStream->SetDecompressedCache(std::move(decoded));
}

TElPDFIndirect* TElPDFFile::ParseObjectStreamMember(TElPDFStream* objStream, int32_t streamObjN, int64_t first,
                                                    size_t i) {
  TByteViewStream body(objStream->DecompressedCache());
  body.SetPosition(first + objStream->ObjOffsets()[i]);
  TElPDFObject* value = nullptr;
  try {
    value = Read1Obj(&body);
    while (PDFCast<TElPDFComment>(value)) {
      Release(value);
      value = Read1Obj(&body);
    }
  } catch (const EElPDFParseError&) {
    // Damage inside the stream's data is damage of the object stream; the parser's
    // error, with its position in the decoded data, stays as the cause.
    throw EElPDFError(SB_PDF_ERROR_INVALID_OBJECT_STREAM, pdfmsg::InvalidObjectStream, 0, std::current_exception());
  }
  // A member is a plain value: no indirect object, stream, section or end marker.
  if (!value || PDFCast<TElPDFIndirect>(value) || PDFCast<TElPDFStream>(value) || PDFCast<TElPDFXRef>(value) ||
      PDFCast<TPDFEndA>(value) || PDFCast<TPDFEndD>(value) || PDFCast<TPDFEndObj>(value))
    RaiseInvalidObjectStream();
  if (value->After().empty()) value->SetAfter(FNewLine);
  auto* wrapper = New<TElPDFIndirect>();
  wrapper->SetObjNumber(objStream->ObjNumbers()[i]);
  wrapper->SetGenNumber(0);
  wrapper->SetCompressedLocation(streamObjN, static_cast<int32_t>(i));
  wrapper->SetObjLoaded(value);
  return wrapper;
}

// ---- the root list ------------------------------------------------------------------------

void TElPDFFile::ReadRootObjs() {
  if (!fTrailer || !PDFCast<TElPDFRef>(fTrailer->GetItemByName("Root")))
    throw EElPDFParseError(SB_PDF_ERROR_BAD_TRAILER, pdfmsg::BadTrailer);
  const auto progress = [this](int64_t percent) {
    if (!DoProgress(static_cast<int>(percent)))
      throw EElPDFError(SB_PDF_ERROR_INTERRUPTED_BY_USER, pdfmsg::InterruptedByUser);
  };
  progress(0);
  const std::vector<TElPDFXrefEntry*> entries = FXrefs->Entries();
  const auto total = static_cast<int64_t>(entries.size());
  const std::set<const TElPDFXrefEntry*> misplaced = VerifyRefObjs();

  const auto addRoot = [this](const TElPDFXrefEntry* e) {
    auto* ref = New<TElPDFRef>();
    ref->SetNumbers(e->ObjN, e->GenN);
    fRoot->Add(ref);
  };
  fRoot->Reserve(entries.size());
  int64_t count = 0;
  for (const TElPDFXrefEntry* e : entries) {
    ++count;
    if (e->EntryType() != etGeneric || e->Ofs <= 0) continue;
    if (!misplaced.contains(e)) addRoot(e);
    progress(count * 50 / total);
  }
  count = 0;
  for (const TElPDFXrefEntry* e : entries) {
    ++count;
    if (e->EntryType() != etObjStream) continue;
    addRoot(e);
    progress(count * 50 / total + 50);
  }
  progress(100);
}

std::set<const TElPDFXrefEntry*> TElPDFFile::VerifyRefObjs() {
  std::set<const TElPDFXrefEntry*> misplaced;
  const int64_t size = fStream->Size();
  std::vector<const TElPDFXrefEntry*> byOffset;
  for (const TElPDFXrefEntry* e : FXrefs->Entries())
    if (e->EntryType() == etGeneric && e->Ofs > 0 && e->Ofs < size) byOffset.push_back(e);
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return a->Ofs < b->Ofs; });

  TStreamPositionGuard guard(*fStream);
  for (size_t i = 0; i < byOffset.size();) {
    size_t j = i + 1;
    while (j < byOffset.size() && byOffset[j]->Ofs == byOffset[i]->Ofs) ++j;
    if (j - i > 1) {
      // Several objects claim one offset: only those whose numbers stand there keep it.
      int64_t objN = 0, genN = 0;
      if (!ReadObjectNumbers(*fStream, byOffset[i]->Ofs, objN, genN)) RaiseIndirectExpected();
      for (size_t k = i; k < j; ++k)
        if (byOffset[k]->ObjN != objN || byOffset[k]->GenN != genN) misplaced.insert(byOffset[k]);
    }
    i = j;
  }
  return misplaced;
}

void TElPDFFile::ExtractXRefStmObject() {
  FXRefStreamObj = nullptr;
  const int64_t xrefStm = fTrailer ? ExactIntOf(fTrailer->GetItemByName("XRefStm")).value_or(0) : 0;
  if (xrefStm <= 0) return;
  TElPDFRef* root = nullptr;
  for (const TElPDFXrefEntry* e : FXrefs->Entries()) {
    if (e->EntryType() == etGeneric && e->Ofs == xrefStm) {
      root = FindObj(e->ObjN, e->GenN);
      break;
    }
  }
  // Resolved outside the walk: a load may rebuild the entries.
  if (root) FXRefStreamObj = root->Obj();
}

// ---- queries ------------------------------------------------------------------------------

TElPDFXrefEntry* TElPDFFile::GetXRefEntry(int32_t objN, int32_t genN) const {
  return FXrefs->Entry(objN, genN);
}

void TElPDFFile::ClearXrefs() {
  FXrefs->Clear();
}

int64_t TElPDFFile::GetRootObjectIndex(TElPDFObject* obj) const {
  if (auto* ref = PDFCast<TElPDFRef>(obj)) {
    TElPDFIndirect* ind = ref->Obj();
    obj = ind ? ind->Obj() : nullptr;
  } else if (auto* ind = PDFCast<TElPDFIndirect>(obj)) {
    obj = ind->Obj();
  }
  if (!obj) return -1;
  for (int64_t i = 0; i < fRoot->Count(); ++i) {
    auto* ref = PDFCast<TElPDFRef>(fRoot->Items(i));
    // Only a loaded object can hold this value.
    if (ref && ref->Loaded() && ref->Obj() && ref->Obj()->Obj() == obj) return i;
  }
  return -1;
}

int32_t TElPDFFile::GetLastObjectNum() const {
  int32_t last = 0;
  for (const TElPDFXrefEntry* e : FXrefs->Entries()) last = std::max(last, e->ObjN);
  return last;
}

bool TElPDFFile::IsEncrypted() const {
  if (!fTrailer) return false;
  TElPDFObject* v = fTrailer->GetItemByName("Encrypt");
  if (PDFCast<TElPDFDictionary>(v)) return true;
  auto* ref = PDFCast<TElPDFRef>(v);
  TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
  return ind && PDFCast<TElPDFDictionary>(ind->Obj());
}

bool TElPDFFile::MalformedEncrypt() const {
  TElPDFObject* v = fTrailer ? fTrailer->GetItemByName("Encrypt") : nullptr;
  if (!v || PDFCast<TElPDFDictionary>(v)) return false;
  auto* ref = PDFCast<TElPDFRef>(v);
  if (!ref) return true;
  // An object that cannot be read is damage for the caller to judge, not a value of the
  // wrong kind: it may have been the encryption dictionary.
  TElPDFIndirect* ind = nullptr;
  try {
    ind = ref->Obj();
  } catch (const std::exception&) {
    RethrowIfFatal();
    return false;
  }
  // A reference to no object is null to every reader.
  return !ind || !PDFCast<TElPDFDictionary>(ind->Obj());
}

void TElPDFFile::SetVersion(int32_t version) {
  if (version == fVersion) return;
  fVersion = version;
  FPromptReassemble = true;
}

}  // namespace tessolde
