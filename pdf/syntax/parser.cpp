// The object parser: turns the bytes of a PDF file (or of a decompressed object stream)
// into objects, one token per Read1Obj call, repairing the common damage of real files.

#include "pdf/syntax/parser.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/base/bytes.h"
#include "pdf/base/chars.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/repair_index.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {

namespace {

bool IsEol(uint8_t c) {
  return HasProp(c, pcEndOfLine);
}

// The character classes as function objects: TakeWhile then tests each byte inline
// instead of calling through a function pointer.
constexpr auto kSps = [](uint8_t c) { return cndSps(c); };
constexpr auto kNsps = [](uint8_t c) { return cndNsps(c); };
constexpr auto kNeol = [](uint8_t c) { return cndNeol(c); };
constexpr auto kSpsDelims = [](uint8_t c) { return cndSpsDelims(c); };

// Whitespace and comments are kept byte for byte so that a rewrite reproduces the input's
// text, but only while that is cheap. 255 bytes hold any indentation, alignment or
// comment a writer makes; a longer run is padding, which kept would be written out in
// full by every rewrite (megabytes of blanks deflate to a few kilobytes inside an object
// stream) and copied again into the text of every container around it.
constexpr size_t kMaxKeptRun = 255;

// The run as kept: a long one becomes its first end of line, or one blank when it has
// none. Either separates the tokens as the run did; a comment before it still ends.
std::string_view Kept(std::string_view run) {
  if (run.size() <= kMaxKeptRun) return run;
  const size_t lf = run.find('\n');
  const size_t cr = run.substr(0, lf).find('\r');
  if (cr != std::string_view::npos) return cr + 1 == lf ? "\r\n" : "\r";
  return lf != std::string_view::npos ? "\n" : " ";
}

}  // namespace

// ---- the parser ---------------------------------------------------------------------------

namespace {

// An object or generation number of "n g R" or "n g obj" in a container: exact, and any
// 32-bit value. A number no object can have ("-1 0 R") reads as a reference to nothing, as
// other readers read it, instead of making the whole container unreadable.
std::optional<int32_t> ReferenceNumberOf(const TElPDFReal* number) {
  const std::optional<int64_t> v =
      number->ExactInt(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
}

constexpr std::string_view kEndStream = "endstream";

template <class T>
bool Is(const TElPDFObject* o) {
  return PDFCast<T>(o) != nullptr;
}

// Enters a parse of the file: the outermost one starts the file's session afresh, a
// nested one (a /Length load or a repair trial while the outer parse runs) shares it.
class TSessionScope {
 public:
  explicit TSessionScope(TPDFParseSession& session) : FSession(session) {
    if (FSession.active == 0) {
      FSession.depth = 0;
      FSession.depthExceeded = false;
      FSession.lengthRefs.clear();
    }
    ++FSession.active;
  }
  ~TSessionScope() { --FSession.active; }
  TSessionScope(const TSessionScope&) = delete;
  TSessionScope& operator=(const TSessionScope&) = delete;
  TPDFParseSession& Get() { return FSession; }

 private:
  TPDFParseSession& FSession;
};

[[noreturn]] void Fail(int32_t code, const char* message, int64_t position) {
  throw EElPDFParseError(code, message, position);
}

class TDepthGuard {
 public:
  TDepthGuard(TPDFParseSession& session, int64_t position) : FSession(session) {
    // The outermost read is not counted: kPDFMaxParseDepth containers may nest.
    if (FSession.depth > kPDFMaxParseDepth) {
      FSession.depthExceeded = true;
      Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject, position);
    }
    ++FSession.depth;
  }
  ~TDepthGuard() { --FSession.depth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  TPDFParseSession& FSession;
};

// Byte access to the caller's stream. A stream whose bytes lie in memory (the working
// copy of a document, decoded object streams) is read in place. Any other is read through
// a buffer: the parser moves back and forth a lot, and a virtual Read per byte is slow.
// The buffer starts small, because most calls read one short token, and grows while a
// call reads on. The stream itself is positioned only when the parser hands control back
// (Sync).
class TByteReader {
 public:
  explicit TByteReader(TStream& stream) : FStream(stream), FSize(stream.Size()) {
    FPos = std::clamp<int64_t>(stream.Position(), 0, FSize);
    if (const char* bytes = stream.Contiguous(); bytes != nullptr && FSize > 0) {
      FBuf = bytes;
      FBufEnd = FSize;
      FInPlace = true;
    }
  }

  int64_t Size() const { return FSize; }
  int64_t Pos() const { return FPos; }
  bool AtEnd() const { return FPos >= FSize; }
  void Seek(int64_t pos) { FPos = std::clamp<int64_t>(pos, 0, FSize); }
  void Sync() { FStream.SetPosition(FPos); }

  // The byte at the position, or -1 at the end.
  int Peek() {
    if (!Buffered()) return -1;
    return static_cast<uint8_t>(FBuf[FPos - FBufStart]);
  }
  void Skip() {
    if (FPos < FSize) ++FPos;
  }
  int Next() {
    const int c = Peek();
    if (c >= 0) ++FPos;
    return c;
  }
  int ByteAt(int64_t pos) {
    const int64_t saved = FPos;
    Seek(pos);
    const int c = Peek();
    FPos = saved;
    return c;
  }

  // Moves past the bytes for which cond holds, appending them to out when given.
  template <class Cond>
  void TakeWhile(Cond cond, std::string* out) {
    if (FInPlace) {
      const char* p = FBuf + FPos;
      const char* end = FBuf + FSize;
      const char* q = p;
      while (q < end && cond(static_cast<uint8_t>(*q))) ++q;
      if (out) out->append(p, q);
      FPos += q - p;
      return;
    }
    while (Buffered()) {
      const char* p = FBuf + (FPos - FBufStart);
      const char* end = FBuf + (FBufEnd - FBufStart);
      const char* q = p;
      while (q < end && cond(static_cast<uint8_t>(*q))) ++q;
      if (out) out->append(p, q);
      FPos += q - p;
      if (q < end) return;
    }
  }
  // Moves past count bytes (fewer at the end), appending them to out.
  void TakeCount(int64_t count, std::string& out) {
    TakeWhile([&count](uint8_t) { return count-- > 0; }, &out);
  }
  template <class Cond>
  std::string Take(Cond cond) {
    std::string out;
    TakeWhile(cond, &out);
    return out;
  }
  // As Take, but the bytes are seen where they lie when the stream is in memory; else
  // they are gathered in scratch. The view lasts until scratch is next used.
  template <class Cond>
  std::string_view TakeView(Cond cond, std::string& scratch) {
    if (!FInPlace) {
      scratch.clear();
      TakeWhile(cond, &scratch);
      return scratch;
    }
    const int64_t from = FPos;
    TakeWhile(cond, nullptr);
    return std::string_view(FBuf + from, static_cast<size_t>(FPos - from));
  }

  // Position of the first occurrence of pattern that starts in [from, lastStart], or -1.
  int64_t Find(std::string_view pattern, int64_t from, int64_t lastStart) {
    const auto m = static_cast<int64_t>(pattern.size());
    lastStart = std::min(lastStart, FSize - m);
    int64_t pos = std::max<int64_t>(from, 0);
    while (pos <= lastStart) {
      Seek(pos);
      if (!Buffered()) return -1;
      // A block holds at least 256 bytes, so a fresh one holds the whole pattern.
      if (FBufEnd - pos < m && !Fill()) return -1;
      const std::string_view view(FBuf + (pos - FBufStart), static_cast<size_t>(FBufEnd - pos));
      if (static_cast<int64_t>(view.size()) < m) return -1;
      if (const size_t i = view.find(pattern); i != std::string_view::npos) {
        const int64_t at = pos + static_cast<int64_t>(i);
        return at <= lastStart ? at : -1;
      }
      // The last m - 1 bytes may begin an occurrence that the next block completes.
      pos += static_cast<int64_t>(view.size()) - (m - 1);
    }
    return -1;
  }

 private:
  static constexpr int64_t kFirstBlock = 256;
  static constexpr int64_t kLargestBlock = 65536;

  // Makes the byte at FPos available; false at the end.
  bool Buffered() {
    if (FPos >= FSize) return false;
    if (FPos >= FBufStart && FPos < FBufEnd) return true;
    return Fill();
  }

  // Reads a block from FPos on; in place, every byte is there already.
  bool Fill() {
    if (FInPlace) return FPos < FSize;
    FBufStart = FPos;
    FOwnBuf.resize(static_cast<size_t>(std::min(FBlock, FSize - FBufStart)));
    FBlock = std::min(FBlock * 2, kLargestBlock);
    FStream.SetPosition(FBufStart);
    int64_t got = 0;
    while (got < static_cast<int64_t>(FOwnBuf.size())) {
      const int64_t n = FStream.Read(FOwnBuf.data() + got, static_cast<int64_t>(FOwnBuf.size()) - got);
      if (n <= 0) break;
      got += n;
    }
    FOwnBuf.resize(static_cast<size_t>(got));
    FBuf = FOwnBuf.data();
    FBufEnd = FBufStart + got;
    // A stream that delivers less than its size ends where its bytes end.
    if (FPos >= FBufEnd) FSize = FBufEnd;
    return FPos < FSize;
  }

  TStream& FStream;
  int64_t FSize;
  int64_t FPos = 0;
  bool FInPlace = false;
  // The bytes at stream positions [FBufStart, FBufEnd): the stream's own when in place,
  // else FOwnBuf's.
  const char* FBuf = nullptr;
  int64_t FBufStart = 0;
  int64_t FBufEnd = 0;
  std::string FOwnBuf;
  int64_t FBlock = kFirstBlock;
};

class TPDFParser {
 public:
  TPDFParser(TElPDFFile& file, TStream& stream, TPDFParseSession& session)
      : FFile(file), FStream(stream), FIn(stream), FSession(session), FBudget(file.RepairState().Budget()) {
    // Only the file's own stream lives as long as the file; any other one gets an index
    // of its own for this parse.
    if (&stream == file.Stream()) {
      FIndex = &file.RepairState().IndexFor(&stream, FIn.Size());
    } else {
      FLocalIndex = std::make_unique<TPDFRepairIndex>(&stream, FIn.Size());
      FIndex = FLocalIndex.get();
    }
  }

  TElPDFObject* ReadObj();
  void ReadObjs(TElPDFArray* container, int32_t mode);
  void Sync() { FIn.Sync(); }

  using TChildren = std::vector<std::pair<std::string, TElPDFObject*>>;

 private:
  enum class TEndObjRepair { kIncomplete, kComplete, kAtEndObj, kAfterStrayEnd };

  [[noreturn]] void Fail(int32_t code, const char* message) { tessolde::Fail(code, message, FIn.Pos()); }
  // The whitespace or the word at the position, read past. Each view lasts until the next
  // call of the same function: a caller that keeps the bytes longer copies them.
  std::string_view Whitespace() { return FIn.TakeView(kSps, FWhitespaceScratch); }
  // The whitespace at the position as an object keeps it (see Kept).
  std::string_view KeptWhitespace() { return Kept(Whitespace()); }
  std::string_view Keyword() { return FIn.TakeView(kNsps, FKeywordScratch); }
  // Comments, and the whitespace after each, where a keyword is expected: they are as
  // good as whitespace between a value and "stream" or "endobj".
  void SkipComments() {
    while (FIn.Peek() == '%') {
      FIn.TakeWhile(kNeol, nullptr);
      FIn.TakeWhile(kSps, nullptr);
    }
  }
  // A repair trial absorbs non-fatal errors, but never a fatal one nor the depth cap.
  void AbsorbTrialError() {
    RethrowIfFatal();
    if (FSession.depthExceeded) throw;
  }

  TElPDFObject* ReadToken(int64_t start);
  TElPDFObject* Finish(TElPDFObject* obj, std::string_view token);
  TElPDFObject* EndMarker(TElPDFObject* marker, std::string_view token);
  void ReadBOM();
  TElPDFObject* ReadHexString();
  TElPDFObject* ReadLiteralString(int64_t start);
  int64_t StringClose(int64_t start);
  bool SwallowsEndObj(int64_t start, int64_t closeAt);
  TPDFNextMatch::TFind Finder(std::string_view pattern);
  bool SecondStringPass(int64_t start, int64_t closeAt, std::string& token);
  bool ObjectStartsAt(int64_t eolPos);
  TElPDFObject* ReadComment();
  TElPDFObject* ReadContainer(TElPDFArray* container, int32_t mode);
  void ReadChildren(TElPDFArray* container, int32_t mode, TChildren* children);
  TElPDFObject* ReadKeyword(int64_t start);
  TElPDFObject* ReadIndirect(int64_t start);
  TElPDFRef* ReadPlainReference();
  TEndObjRepair RepairMissingEndObj(const std::string& keyword, int64_t keywordStart, int64_t& resume);
  static bool LooksLikeEndObj(std::string_view word);
  bool FollowedByNextObject(int64_t pos);
  TElPDFStream* ReadStream(TElPDFDictionary* dict, int64_t start);
  int64_t DeclaredLength(TElPDFDictionary* dict, int64_t dataStart);
  TElPDFObject* LoadLength(TElPDFRef* ref, int64_t dataStart);
  int64_t SearchForEndStream(int64_t dataStart, int64_t max, int64_t min);
  bool IndexEndStreams();
  TElPDFObject* ReadXref(const std::string& keyword);
  TElPDFObject* ReadTrailerDictionary();
  TElPDFString* WordAsString(int64_t from, int64_t to);
  int64_t DisplacedStreamKeyword(int64_t from);

  TElPDFFile& FFile;
  TStream& FStream;
  TByteReader FIn;
  TPDFParseSession& FSession;
  TPDFRepairBudget& FBudget;
  TPDFRepairIndex* FIndex = nullptr;
  std::unique_ptr<TPDFRepairIndex> FLocalIndex;
  // Outcome of each repair trial of the unterminated-string rule, by position: without
  // it nested unterminated strings retry the same positions exponentially often.
  std::map<int64_t, bool> FStringTrials;
  // No object can be read after any end of line past this position (every trial failed).
  int64_t FNoObjectAfter = std::numeric_limits<int64_t>::max();
  // Containers being read now: a cross-reference section cannot stand inside one.
  int32_t FContainerDepth = 0;
  // Set while the missing-endobj repair looks at what follows: an "obj" met there is
  // the next object's header, never parsed as a nested object.
  bool FPeekingPastObject = false;
  std::string FWhitespaceScratch;
  std::string FKeywordScratch;
};

// ---- dispatch -----------------------------------------------------------------------------

TElPDFObject* TPDFParser::ReadObj() {
  TDepthGuard depth(FSession, FIn.Pos());
  if (FIn.AtEnd()) return nullptr;
  const int first = FIn.Peek();
  if (first == 0xEF || first == 0xFE || first == 0xFF) ReadBOM();
  FIn.TakeWhile(kSps, nullptr);
  if (FIn.AtEnd()) return nullptr;
  const int64_t start = FIn.Pos();
  TElPDFObject* obj = ReadToken(start);
  obj->SetOrigOffset(start);
  // A container's size is known once it is rendered: when written, or inside its parent.
  if (const auto* container = PDFCast<TElPDFArray>(obj); container != nullptr && container->Stale()) {
    obj->SetWritePosition(obj->Offset(), 0);
  } else if (!Is<TElPDFIndirect>(obj)) {
    obj->SetWritePosition(obj->Offset(), static_cast<int64_t>(obj->Data().size()));
  }
  return obj;
}

TElPDFObject* TPDFParser::ReadToken(int64_t start) {
  const int c = FIn.Peek();
  if (c == '+' || c == '-' || c == '.' || tessolde::isdigit(static_cast<uint8_t>(c)))
    return Finish(FFile.New<TElPDFReal>(), Keyword());
  switch (c) {
    case '/':
      FIn.Skip();
      return Finish(FFile.New<TElPDFName>(), "/" + std::string(Keyword()));
    case '(':
      return ReadLiteralString(start);
    case '<':
      FIn.Skip();
      if (FIn.Peek() == '<') {
        FIn.Skip();
        return ReadContainer(FFile.New<TElPDFDictionary>(), 2);
      }
      return ReadHexString();
    case '[':
      FIn.Skip();
      return ReadContainer(FFile.New<TElPDFArray>(), 1);
    case ']':
      FIn.Skip();
      return EndMarker(FFile.New<TPDFEndA>(), "]");
    case '>':
      FIn.Skip();
      // A lone ">" as the last byte still closes the dictionary.
      if (FIn.Peek() == '>') {
        FIn.Skip();
      } else if (!FIn.AtEnd()) {
        Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
      }
      return EndMarker(FFile.New<TPDFEndD>(), ">>");
    case '%':
      return ReadComment();
    default:
      return ReadKeyword(start);
  }
}

// The whitespace after a scalar token is its After; SetData validates the token.
TElPDFObject* TPDFParser::Finish(TElPDFObject* obj, std::string_view token) {
  obj->SetAfter(KeptWhitespace());
  obj->SetData(token);
  return obj;
}

TElPDFObject* TPDFParser::EndMarker(TElPDFObject* marker, std::string_view token) {
  marker->SetData(token);
  marker->SetAfter("");
  return marker;
}

void TPDFParser::ReadBOM() {
  const int first = FIn.Next();
  const std::string_view rest = first == 0xEF ? "\xBB\xBF" : (first == 0xFE ? "\xFF" : "\xFE");
  for (const char expected : rest) {
    if (FIn.Peek() != static_cast<uint8_t>(expected))
      Fail(SB_PDF_ERROR_UNEXPECTED_CHARACTER, pdfmsg::UnexpectedCharacter);
    FIn.Skip();
  }
  FFile.SetPromptReassemble(true);
}

TElPDFObject* TPDFParser::ReadKeyword(int64_t start) {
  const std::string keyword(Keyword());
  if (keyword == "obj") {
    if (FPeekingPastObject) Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
    return ReadIndirect(start);
  }
  if (keyword == "R") return Finish(FFile.New<TElPDFRef>(), keyword);
  if (keyword == "null") return Finish(FFile.New<TElPDFNull>(), keyword);
  if (keyword == "true" || keyword == "false") return Finish(FFile.New<TElPDFBoolean>(), keyword);
  if (keyword == "xref" || keyword == "trailer") {
    // Inside an array or a dictionary the word marks where the container was cut off;
    // the section itself is not read there: a trailer read inside a container would
    // nest one more for each such word that follows.
    if (FContainerDepth > 0) return FFile.New<TElPDFXRef>();
    return ReadXref(keyword);
  }
  if (keyword == "endobj") return EndMarker(FFile.New<TPDFEndObj>(), keyword);
  Fail(SB_PDF_ERROR_UNEXPECTED_CHARACTER, pdfmsg::UnexpectedCharacter);
}

// ---- strings and comments -----------------------------------------------------------------

TElPDFObject* TPDFParser::ReadHexString() {
  std::string token = "<";
  for (;;) {
    FIn.TakeWhile([](uint8_t c) { return c != '>' && !ishex(c); }, nullptr);
    FIn.TakeWhile(ishex, &token);
    if (FIn.AtEnd()) Fail(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);
    if (FIn.Peek() == '>') break;
  }
  FIn.Skip();
  token += '>';
  return Finish(FFile.New<TElPDFString>(), token);
}

TElPDFObject* TPDFParser::ReadLiteralString(int64_t start) {
  const int64_t closeAt = StringClose(start);
  std::string token;
  bool closed = closeAt >= 0;
  // A string that swallowed the ">>" and "endobj" of its object was never closed.
  if (!closed || SwallowsEndObj(start, closeAt)) {
    closed = SecondStringPass(start, closeAt, token);
  } else {
    FIn.Seek(start);
    FIn.TakeCount(closeAt + 1 - start, token);
  }
  if (!closed) Fail(SB_PDF_ERROR_ILLEGAL_STRING, pdfmsg::IllegalString);
  return Finish(FFile.New<TElPDFString>(), token);
}

namespace {

bool IsPlainStringByte(uint8_t c) {
  return c != '(' && c != ')' && c != '\\' && !IsEol(c);
}

bool IsStringContent(uint8_t c) {
  return c != '(' && c != ')' && c != '\\';
}

}  // namespace

// Where the literal string whose "(" stands at start closes: the ")" that closes its
// outermost level (escapes and nesting tracked), or -1 when the stream ends first. The
// answer depends on the bytes alone, so the file's index keeps it, and keeps it for every
// other "(" the scan meets too (an escaped one is a byte here but a string of its own to
// a read that starts at it): a later scan that meets a known "(" jumps over its string,
// so every byte is scanned about once however many strings of the file are read.
int64_t TPDFParser::StringClose(int64_t start) {
  int64_t known = -1;
  if (FIndex->StringEnd(start, known)) return known;
  if (FBudget.Spent()) Fail(SB_PDF_ERROR_ILLEGAL_STRING, pdfmsg::IllegalString);
  // The "(" still open, each with the level at which it closes.
  std::vector<std::pair<int64_t, int64_t>> opens;
  if (!FIndex->StringEndsFull(0)) opens.emplace_back(start, 0);
  int64_t level = 1;
  const auto closeOpens = [&](int64_t at) {
    while (!opens.empty() && opens.back().second >= level) {
      FIndex->SetStringEnd(opens.back().first, at);
      opens.pop_back();
    }
  };
  FIn.Seek(start + 1);
  for (;;) {
    const int64_t from = FIn.Pos();
    FIn.TakeWhile(IsStringContent, nullptr);
    if (!FBudget.Charge(FIn.Pos() - from + 1)) Fail(SB_PDF_ERROR_ILLEGAL_STRING, pdfmsg::IllegalString);
    int64_t pos = FIn.Pos();
    int c = FIn.Next();
    if (c < 0) break;
    bool escaped = false;
    if (c == '\\') {
      pos = FIn.Pos();
      c = FIn.Next();
      if (c < 0) break;
      if (c != '(') continue;
      escaped = true;
    }
    if (c == ')') {
      --level;
      closeOpens(pos);
      if (level == 0) return pos;
      continue;
    }
    const int64_t closesAt = escaped ? level - 1 : level;
    int64_t close = -1;
    if (FIndex->StringEnd(pos, close)) {
      // Its string never closes: its levels stay open, and so do all levels below.
      if (close < 0) break;
      FIn.Seek(close + 1);
      level = closesAt;
      closeOpens(close);
      if (level == 0) return close;
      continue;
    }
    if (!FIndex->StringEndsFull(opens.size())) opens.emplace_back(pos, closesAt);
    if (!escaped) ++level;
  }
  for (const auto& open : opens) FIndex->SetStringEnd(open.first, -1);
  return -1;
}

// True when the bytes [start, closeAt] hold ">>" and, after its first occurrence,
// "endobj". The next occurrence of each from any position is kept by the index.
bool TPDFParser::SwallowsEndObj(int64_t start, int64_t closeAt) {
  if (closeAt - start < 7) return false;  // too short to hold ">>" and "endobj"
  if (FLocalIndex) {
    // Bytes of their own (a decoded object stream) are parsed a member at a time, each
    // parse with a fresh index: searching on past the string, as the index does, would
    // cost every member the rest of the data. Within the string the search costs what
    // reading the string did.
    FBudget.Charge(closeAt - start);
    const int64_t dictEnd = FIn.Find(">>", start, closeAt - 1);
    return dictEnd >= 0 && FIn.Find("endobj", dictEnd + 2, closeAt - 5) >= 0;
  }
  int64_t scanned = 0;
  const int64_t dictEnd = FIndex->NextDictEnd().Next(start, FIn.Size(), Finder(">>"), scanned);
  bool swallows = false;
  if (dictEnd >= 0 && dictEnd + 1 <= closeAt) {
    const int64_t endObj = FIndex->NextEndObj().Next(dictEnd + 2, FIn.Size(), Finder("endobj"), scanned);
    swallows = endObj >= 0 && endObj + 5 <= closeAt;
  }
  FBudget.Charge(scanned);
  return swallows;
}

TPDFNextMatch::TFind TPDFParser::Finder(std::string_view pattern) {
  return [this, pattern](int64_t from, int64_t lastStart) {
    if (FBudget.Spent()) Fail(SB_PDF_ERROR_ILLEGAL_STRING, pdfmsg::IllegalString);
    return FIn.Find(pattern, from, lastStart);
  };
}

// The repair pass: the same collection, but the string is also closed before an end of
// line after which an object can be read. False when it stays open.
bool TPDFParser::SecondStringPass(int64_t start, int64_t closeAt, std::string& token) {
  token.clear();
  FIn.Seek(start);
  int64_t level = 0;
  bool escaped = false;
  for (;;) {
    if (!escaped) {
      const int64_t from = FIn.Pos();
      FIn.TakeWhile(IsPlainStringByte, &token);
      if (!FBudget.Charge(FIn.Pos() - from + 1)) return false;
    }
    const int c = FIn.Peek();
    if (c < 0) break;
    if (!escaped && IsEol(static_cast<uint8_t>(c))) {
      const int64_t eolPos = FIn.Pos();
      if (eolPos > FNoObjectAfter) {
        // No object starts after any later end of line: only the ")" can close it.
        if (closeAt < 0) {
          FIn.Seek(FIn.Size());
          break;
        }
        FIn.TakeCount(closeAt + 1 - FIn.Pos(), token);
        return true;
      }
      const bool closes = ObjectStartsAt(eolPos);
      FIn.Seek(eolPos);
      if (closes) {
        token.append(static_cast<size_t>(level), ')');
        return true;
      }
    }
    FIn.Skip();
    token += static_cast<char>(c);
    if (escaped) {
      escaped = false;
    } else if (c == '\\') {
      escaped = true;
    } else if (c == '(') {
      ++level;
    } else if (c == ')' && --level == 0) {
      return true;
    }
  }
  // Every end of line after start was tried in vain.
  FNoObjectAfter = std::min(FNoObjectAfter, start);
  return false;
}

bool TPDFParser::ObjectStartsAt(int64_t eolPos) {
  FIn.Seek(eolPos);
  FIn.TakeWhile(kSps, nullptr);
  const int64_t at =
      FFile.ParserSettings().UnterminatedStringWorkaround ? FIn.Pos() : std::min(FIn.Pos() + 1, FIn.Size());
  if (const auto it = FStringTrials.find(at); it != FStringTrials.end()) return it->second;
  bool found = false;
  FIn.Seek(at);
  try {
    found = ReadObj() != nullptr;
  } catch (...) {
    AbsorbTrialError();
  }
  FStringTrials[at] = found;
  return found;
}

TElPDFObject* TPDFParser::ReadComment() {
  // A comment is kept up to the bound of whitespace runs (see Kept); the rest of its line
  // is passed over.
  std::string token;
  size_t room = kMaxKeptRun;
  FIn.TakeWhile(
      [&room](uint8_t c) {
        if (room == 0 || !cndNeol(c)) return false;
        --room;
        return true;
      },
      &token);
  FIn.TakeWhile(kNeol, nullptr);
  if (FIn.Peek() == '\r') {
    token += '\r';
    FIn.Skip();
    if (FIn.Peek() == '\n') {
      token += '\n';
      FIn.Skip();
    }
  } else if (FIn.Peek() == '\n') {
    token += '\n';
    FIn.Skip();
  }
  return Finish(FFile.New<TElPDFComment>(), token);
}

// ---- containers ---------------------------------------------------------------------------

// The opening "[" or "<<" has been read.
TElPDFObject* TPDFParser::ReadContainer(TElPDFArray* container, int32_t mode) {
  container->SetBefore(KeptWhitespace());
  ++FContainerDepth;
  try {
    ReadObjs(container, mode);
  } catch (...) {
    --FContainerDepth;
    throw;
  }
  --FContainerDepth;
  container->SetAfter(KeptWhitespace());
  // Rendered when its text is first asked for, together with the containers inside it:
  // rendering each as it ends would render every subtree again at every level above it,
  // and most containers a document opens are never printed or written.
  container->SetRenderLazy();
  return container;
}

namespace {

// The children of the containers being read, one list per nesting level, kept for the
// thread's life: a container read gets its list in one allocation at its final size
// instead of growing it child by child.
thread_local std::vector<std::unique_ptr<std::vector<std::pair<std::string, TElPDFObject*>>>> tChildLists;
thread_local size_t tChildDepth = 0;

class TChildList {
 public:
  TChildList() {
    if (tChildLists.size() <= tChildDepth)
      tChildLists.push_back(std::make_unique<std::vector<std::pair<std::string, TElPDFObject*>>>());
    FList = tChildLists[tChildDepth++].get();
  }
  ~TChildList() {
    FList->clear();
    --tChildDepth;
  }
  TChildList(const TChildList&) = delete;
  TChildList& operator=(const TChildList&) = delete;
  std::vector<std::pair<std::string, TElPDFObject*>>& Get() { return *FList; }

 private:
  std::vector<std::pair<std::string, TElPDFObject*>>* FList;
};

// The integers waiting in a container (at most three at a time), without a heap list.
class TPendingNumbers {
 public:
  size_t size() const { return FCount; }
  bool empty() const { return FCount == 0; }
  TElPDFReal* operator[](size_t i) const { return FItems[i]; }
  TElPDFReal* front() const { return FItems[0]; }
  void push_back(TElPDFReal* n) { FItems[FCount++] = n; }
  void pop_back() { --FCount; }
  void pop_front() {
    std::move(FItems + 1, FItems + FCount, FItems);
    --FCount;
  }
  void clear() { FCount = 0; }
  TElPDFReal* const* begin() const { return FItems; }
  TElPDFReal* const* end() const { return FItems + FCount; }

 private:
  TElPDFReal* FItems[3] = {nullptr, nullptr, nullptr};
  size_t FCount = 0;
};

}  // namespace

void TPDFParser::ReadObjs(TElPDFArray* container, int32_t mode) {
  ElAssert(container != nullptr, "ReadObjs: bad container or mode");
  // The parser's own containers, not rendering yet: their Add only appends, so the
  // children may be handed over together, also when reading fails part way.
  const uint32_t kind = container->Kind();
  if (container->Render() || (kind != TElPDFArray::kKind && kind != TElPDFDictionary::kKind)) {
    ReadChildren(container, mode, nullptr);
    return;
  }
  TChildList children;
  try {
    ReadChildren(container, mode, &children.Get());
  } catch (...) {
    container->AddParsed(children.Get());
    throw;
  }
  container->AddParsed(children.Get());
}

void TPDFParser::ReadChildren(TElPDFArray* container, int32_t mode, TChildren* children) {
  auto* dict = PDFCast<TElPDFDictionary>(container);
  ElAssert(mode == 1 || (mode == 2 && dict != nullptr), "ReadObjs: bad container or mode");
  // Up to two integers wait: they may be the numbers of a following "R" or "obj".
  TPendingNumbers pending;
  bool keyPending = false;
  std::string key;
  std::string separator;
  // Reading an object again after it failed: what cannot be read is passed over, as other
  // readers do, instead of failing the whole object.
  const bool salvage = FFile.Salvaging();
  const auto passOver = [&]() { FFile.SetPromptReassemble(true); };

  const auto addObj = [&](TElPDFObject* obj) {
    if (mode == 1) {
      if (children) {
        children->emplace_back(std::string(), obj);
      } else {
        container->Add(obj);
      }
    } else if (!keyPending) {
      auto* name = PDFCast<TElPDFName>(obj);
      if (name == nullptr && salvage) return passOver();  // a value without its key
      if (name == nullptr) Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
      key = name->NameBytes();
      separator = name->After();
      keyPending = true;
      FFile.Release(name);  // only its text is kept
    } else {
      // An array writes its Between between its children: it must not get the key's.
      if (!Is<TElPDFArray>(obj) || Is<TElPDFDictionary>(obj)) obj->SetBetween(separator);
      if (children) {
        children->emplace_back(std::move(key), obj);
      } else {
        dict->Add(std::string_view(key), obj);
      }
      keyPending = false;
    }
  };
  const auto cleanUpNums = [&]() {
    if (pending.size() == 2 && mode == 2 && salvage) {
      passOver();  // the first is the value; the second has no key
      pending.pop_back();
    }
    if (pending.size() == 2 && mode == 2) Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
    for (TElPDFReal* n : pending) addObj(n);
    pending.clear();
  };
  // The two pending integers as object and generation number.
  const auto takeNumbers = [&](int32_t code, const char* message, int32_t& objN, int32_t& genN) {
    const std::optional<int32_t> o = pending.size() == 2 ? ReferenceNumberOf(pending[0]) : std::nullopt;
    const std::optional<int32_t> g = pending.size() == 2 ? ReferenceNumberOf(pending[1]) : std::nullopt;
    if (!o || !g) {
      if (salvage) return false;
      Fail(code, message);
    }
    objN = *o;
    genN = *g;
    for (TElPDFReal* n : pending) FFile.Release(n);  // the numbers live on in the reference
    pending.clear();
    return true;
  };
  // In a lenient read: the two pending numbers made into a reference, added like a value.
  const auto takeReference = [&]() {
    const std::string after(pending.size() == 2 ? pending[1]->After() : std::string_view());
    int32_t objN = 0;
    int32_t genN = 0;
    if (!takeNumbers(SB_PDF_ERROR_INVALID_REFERENCE, pdfmsg::InvalidReference, objN, genN)) return;
    auto* ref = FFile.New<TElPDFRef>();
    ref->SetData("R");
    ref->SetAfter(after);
    ref->SetNumbers(objN, genN);
    addObj(ref);
  };

  std::string name;
  std::string nameScratch;
  std::string nameAfterScratch;
  for (;;) {
    TElPDFObject* obj = nullptr;
    // The common tokens of a strict read are taken without making an object of each: the
    // end of the container, a key, and "n g R" with no number waiting before it. A page
    // tree node makes several such tokens for each value it keeps, and the objects made
    // and dropped for them cost more than the rest of the parse. A number is made here
    // too, without the general dispatch. The result is what the general road makes;
    // anything else goes that road from the same position.
    if (!salvage && FSession.depth <= kPDFMaxParseDepth) {
      const int64_t at = FIn.Pos();
      FIn.TakeWhile(kSps, nullptr);
      const int c = FIn.Peek();
      if (mode == 1 && c == ']') {
        FIn.Skip();
        break;
      }
      if (mode == 2 && c == '>' && FIn.ByteAt(FIn.Pos() + 1) == '>') {
        FIn.Skip();
        FIn.Skip();
        break;
      }
      if (mode == 2 && c == '/') {
        const int64_t start = FIn.Pos();
        FIn.Skip();
        const std::string_view word = FIn.TakeView(kNsps, nameScratch);
        const std::string_view nameAfter = Kept(FIn.TakeView(kSps, nameAfterScratch));
        cleanUpNums();
        if (!keyPending && word.find('#') == std::string_view::npos) {
          // A token without escapes spells its key; a lone "/" is the empty key.
          key.assign(word);
          separator.assign(nameAfter);
          keyPending = true;
          continue;
        }
        name.assign(1, '/');
        name.append(word);
        auto* token = FFile.New<TElPDFName>();
        token->SetAfter(nameAfter);
        token->SetData(name);
        token->SetOrigOffset(start);
        token->SetWritePosition(token->Offset(), static_cast<int64_t>(name.size()));
        addObj(token);
        continue;
      }
      if (pending.empty() && tessolde::isdigit(static_cast<uint8_t>(c))) {
        if (TElPDFRef* ref = ReadPlainReference()) {
          addObj(ref);
          continue;
        }
      }
      if (c == '+' || c == '-' || c == '.' || tessolde::isdigit(static_cast<uint8_t>(c))) {
        const int64_t start = FIn.Pos();
        auto* number = FFile.New<TElPDFReal>();
        const std::string_view token = Keyword();
        number->SetAfter(KeptWhitespace());
        number->SetData(token);
        number->SetOrigOffset(start);
        number->SetWritePosition(number->Offset(), static_cast<int64_t>(number->Data().size()));
        obj = number;
      } else {
        FIn.Seek(at);
      }
    }
    if (salvage) {
      FIn.TakeWhile(kSps, nullptr);
      const int64_t at = FIn.Pos();
      try {
        obj = ReadObj();
      } catch (const EElPDFParseError& e) {
        if (FSession.depthExceeded ||
            (e.ErrorCode() != SB_PDF_ERROR_UNEXPECTED_CHARACTER && e.ErrorCode() != SB_PDF_ERROR_BAD_OBJECT))
          throw;
        // A word or byte that is no token (a lone ">" among them): passed over. A word
        // right after two numbers is their "R", misspelled.
        passOver();
        const bool word = FIn.Pos() > at && e.ErrorCode() == SB_PDF_ERROR_UNEXPECTED_CHARACTER;
        if (FIn.Pos() <= at) FIn.Seek(at + 1);
        if (word && pending.size() == 2) {
          takeReference();
        } else if (word && mode == 2 && keyPending && pending.empty()) {
          // A bare word where a value belongs is read as a string, as other readers read
          // it: its key and the text stay.
          addObj(WordAsString(at, FIn.Pos()));
        }
        continue;
      }
    } else if (obj == nullptr) {
      obj = ReadObj();
    }
    if (obj == nullptr) break;  // cut off by the end: keep what was read
    if (Is<TElPDFComment>(obj)) {
      FFile.Release(obj);  // comments inside containers are dropped
      continue;
    }
    if (Is<TPDFEndA>(obj) || Is<TPDFEndD>(obj) || Is<TPDFEndObj>(obj)) {
      if ((mode == 1 && Is<TPDFEndA>(obj)) || (mode == 2 && Is<TPDFEndD>(obj))) {
        FFile.Release(obj);
        break;
      }
      if (salvage) {
        passOver();
        // A stray "]" in a dictionary is passed over; ">>" in an array, or "endobj", ends
        // the array and is read again by what encloses it.
        if (mode == 2 && Is<TPDFEndA>(obj)) continue;
        FIn.Seek(obj->OrigOffset());
        break;
      }
      Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
    }
    if (Is<TElPDFXRef>(obj)) {
      // A cross-reference section is no value: the container was cut off before it.
      if (!salvage) Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
      passOver();
      FIn.Seek(obj->OrigOffset());
      break;
    }
    // Any integer token may be the number of a following "R" or "obj"; its range is
    // checked when one follows.
    if (auto* number = PDFCast<TElPDFReal>(obj); number != nullptr && IsIntegerToken(number->Data())) {
      pending.push_back(number);
      if (pending.size() == 3) {
        TElPDFReal* oldest = pending.front();
        pending.pop_front();
        addObj(oldest);
      }
      continue;
    }
    int32_t objN = 0;
    int32_t genN = 0;
    if (auto* ref = PDFCast<TElPDFRef>(obj)) {
      if (!takeNumbers(SB_PDF_ERROR_INVALID_REFERENCE, pdfmsg::InvalidReference, objN, genN)) {
        passOver();  // an "R" without its numbers
        continue;
      }
      ref->SetNumbers(objN, genN);
    } else if (auto* ind = PDFCast<TElPDFIndirect>(obj)) {
      if (!takeNumbers(SB_PDF_ERROR_INVALID_INDIRECT_OBJECT, pdfmsg::InvalidIndirectObject, objN, genN)) {
        passOver();
        continue;
      }
      ind->SetObjNumber(objN);
      ind->SetGenNumber(genN);
    } else {
      cleanUpNums();
    }
    addObj(obj);
  }
  cleanUpNums();
}

// ---- indirect objects ---------------------------------------------------------------------

TElPDFObject* TPDFParser::ReadIndirect(int64_t start) {
  const std::string_view space = Whitespace();
  std::string before(Kept(space));
  if (space.empty() || !IsEol(static_cast<uint8_t>(space[0]))) {
    before = FFile.NewLineBytes();
    FFile.SetPromptReassemble(true);
  }
  TElPDFObject* value = ReadObj();
  while (value != nullptr && Is<TElPDFComment>(value)) {
    before = value->After();
    FFile.Release(value);
    value = ReadObj();
  }
  if (value == nullptr) Fail(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);
  // A bare "R" or "obj" has no numbers before it here: it would read as 0 0 R.
  if (Is<TElPDFRef>(value))
    tessolde::Fail(SB_PDF_ERROR_INVALID_REFERENCE, pdfmsg::InvalidReference, value->OrigOffset());
  if (Is<TElPDFIndirect>(value))
    tessolde::Fail(SB_PDF_ERROR_INVALID_INDIRECT_OBJECT, pdfmsg::InvalidIndirectObject, value->OrigOffset());
  if (Is<TPDFEndObj>(value)) {
    // An empty object: its value is an empty null and the "endobj" is read again.
    const int64_t endObjAt = value->OrigOffset();
    FIn.Seek(endObjAt);
    value = FFile.New<TElPDFNull>();
    value->SetAfter("");
    value->SetOrigOffset(endObjAt);
  }

  if (FIn.AtEnd()) Fail(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);
  const int64_t afterValue = FIn.Pos();
  if (auto* number = PDFCast<TElPDFReal>(value);
      number != nullptr && IsIntegerToken(number->Data()) && FollowedByNextObject(value->OrigOffset())) {
    // The next object's header right after this one's: this object is empty, and the
    // number taken for its value is the next one's. Read as the empty object it is, a
    // run of bare headers costs no failed parse each.
    const int64_t nextAt = value->OrigOffset();
    FFile.Release(value);
    FIn.Seek(nextAt);
    value = FFile.New<TElPDFNull>();
    value->SetAfter("");
    value->SetOrigOffset(nextAt);
    FFile.SetPromptReassemble(true);
    auto* indirect = FFile.New<TElPDFIndirect>();
    indirect->SetBefore(before);
    indirect->SetAfter("");
    indirect->SetObjLoaded(value);
    indirect->SetWritePosition(0, nextAt - start);
    return indirect;
  }
  FIn.Seek(afterValue);
  int64_t keywordStart = FIn.Pos();
  std::string keyword(Keyword());
  if (keyword.empty() && FIn.Peek() == '%') {
    // A comment between a dictionary and its "stream" keyword. Before "endobj" the
    // missing-endobj repair below deals with it.
    SkipComments();
    if (Keyword() == "stream") {
      keywordStart = FIn.Pos() - 6;
      keyword = "stream";
    } else {
      FIn.Seek(keywordStart);
    }
  }
  if (keyword != "stream" && keyword != "endobj" && Is<TElPDFDictionary>(value)) {
    if (const int64_t at = DisplacedStreamKeyword(keywordStart); at >= 0) {
      FFile.SetPromptReassemble(true);
      FFile.NoteRepair("the keyword \"stream\" at offset " + std::to_string(at) +
                       " follows stray words after its dictionary; they were passed over");
      FIn.Seek(at + 6);
      keywordStart = at;
      keyword = "stream";
    }
  }
  if (keyword == "stream") {
    auto* dict = PDFCast<TElPDFDictionary>(value);
    if (dict == nullptr) Fail(SB_PDF_ERROR_ILLEGAL_STREAM_DICTIONARY, pdfmsg::IllegalStreamDictionary);
    value = ReadStream(dict, keywordStart);
    if (FIn.AtEnd()) Fail(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);
    keywordStart = FIn.Pos();
    keyword = Keyword();
  }
  if (keyword.size() >= 7 && keyword.starts_with("endobj")) {
    // The next token is glued to "endobj".
    keyword.resize(6);
    FIn.Seek(keywordStart + 6);
  }

  if (keyword == "enbobj") {
    FFile.SetPromptReassemble(true);
  } else if (keyword != "endobj") {
    int64_t resume = keywordStart;
    switch (RepairMissingEndObj(keyword, keywordStart, resume)) {
      case TEndObjRepair::kIncomplete:
        FIn.Seek(keywordStart);
        Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
      case TEndObjRepair::kAtEndObj:
        break;
      case TEndObjRepair::kComplete:
      case TEndObjRepair::kAfterStrayEnd:
        FFile.SetPromptReassemble(true);
        break;
    }
    FIn.Seek(resume);
  }
  const int64_t end = FIn.Pos();

  auto* indirect = FFile.New<TElPDFIndirect>();
  indirect->SetBefore(before);
  indirect->SetAfter(KeptWhitespace());
  indirect->SetObjLoaded(value);
  indirect->SetWritePosition(0, end - start);
  return indirect;
}

// "n g R" at the position, both numbers plain digits that fit 32 bits: the reference as
// the three tokens make it (its position that of "R", its After the whitespace after
// it). Null, with the position unchanged, for anything else.
TElPDFRef* TPDFParser::ReadPlainReference() {
  const int64_t start = FIn.Pos();
  int32_t numbers[2] = {0, 0};
  for (int32_t& number : numbers) {
    int64_t value = 0;
    int digits = 0;
    for (int c = FIn.Peek(); c >= 0 && cndNsps(static_cast<uint8_t>(c)); c = FIn.Peek()) {
      // Ten digits may already pass 2^31; longer tokens (leading zeros) go the general road.
      if (!tessolde::isdigit(static_cast<uint8_t>(c)) || digits == 10) {
        FIn.Seek(start);
        return nullptr;
      }
      value = value * 10 + (c - '0');
      ++digits;
      FIn.Skip();
    }
    if (digits == 0 || value > std::numeric_limits<int32_t>::max()) {
      FIn.Seek(start);
      return nullptr;
    }
    number = static_cast<int32_t>(value);
    FIn.TakeWhile(kSps, nullptr);
  }
  const int64_t keywordAt = FIn.Pos();
  const int next = FIn.ByteAt(keywordAt + 1);
  if (FIn.Peek() != 'R' || (next >= 0 && cndNsps(static_cast<uint8_t>(next)))) {
    FIn.Seek(start);
    return nullptr;
  }
  FIn.Skip();
  auto* ref = FFile.New<TElPDFRef>();
  ref->SetAfter(KeptWhitespace());
  ref->SetData("R");
  ref->SetOrigOffset(keywordAt);
  ref->SetWritePosition(ref->Offset(), 1);
  ref->SetNumbers(numbers[0], numbers[1]);
  return ref;
}

// An object whose "endobj" is missing: decides from what follows whether it is
// complete, and where reading resumes.
TPDFParser::TEndObjRepair TPDFParser::RepairMissingEndObj(const std::string& keyword, int64_t keywordStart,
                                                          int64_t& resume) {
  resume = keywordStart;
  FIn.Seek(keywordStart);
  // Parsing the next object here would nest: in a run of headers without values or
  // "endobj" ("1 0 obj" again and again) each read would take in every later object up
  // to the depth cap, a few hundred parses per header kept in memory.
  const bool peeking = FPeekingPastObject;
  FPeekingPastObject = true;
  struct TRestore {
    bool& flag;
    bool value;
    ~TRestore() { flag = value; }
  } restore{FPeekingPastObject, peeking};
  try {
    TElPDFObject* next = ReadObj();
    while (next != nullptr && Is<TElPDFComment>(next)) next = ReadObj();
    if (Is<TPDFEndObj>(next)) {
      // The "endobj" follows after all; the next read returns it.
      resume = next->OrigOffset();
      return TEndObjRepair::kAtEndObj;
    }
    if (Is<TElPDFReal>(next)) {
      // "n g obj" of the next object follows. The keyword is enough: parsing that whole
      // object would run its own repairs, and a run of objects that all lack "endobj"
      // would nest one trial per object (hundreds of parses per read, each kept in
      // memory); a fault further on is found when that object is read.
      // The generation is taken as text: an "obj" in its place (the value took the
      // object number) must cost no parse and no error.
      FIn.TakeWhile(kSps, nullptr);
      const std::string_view gen = Keyword();
      if (!AllDigits(gen)) return TEndObjRepair::kIncomplete;
      FIn.TakeWhile(kSps, nullptr);
      return Keyword() == "obj" ? TEndObjRepair::kComplete : TEndObjRepair::kIncomplete;
    }
    if (Is<TElPDFXRef>(next)) return TEndObjRepair::kComplete;
    if (Is<TPDFEndD>(next)) {
      // A stray ">>" before the "endobj".
      FIn.TakeWhile(kSps, nullptr);
      if (Keyword() == "endobj") {
        resume = FIn.Pos();
        return TEndObjRepair::kAfterStrayEnd;
      }
    }
  } catch (...) {
    AbsorbTrialError();
    if (keyword == "startxref") return TEndObjRepair::kComplete;
  }
  // A damaged "endobj" ("endob", "endobk") where "endobj" belongs: accepted when the next
  // object or a section follows it.
  if (LooksLikeEndObj(keyword) && FollowedByNextObject(keywordStart + static_cast<int64_t>(keyword.size()))) {
    resume = keywordStart + static_cast<int64_t>(keyword.size());
    return TEndObjRepair::kAfterStrayEnd;
  }
  return TEndObjRepair::kIncomplete;
}

// Where "stream" stands when a few stray words (no PDF token, no number) separate it from
// the dictionary before from, on the same line or the next; -1 when it does not.
int64_t TPDFParser::DisplacedStreamKeyword(int64_t from) {
  constexpr int kMaxStrayWords = 3;
  constexpr int64_t kMaxDistance = 64;
  FIn.Seek(from);
  for (int words = 0; words <= kMaxStrayWords; ++words) {
    FIn.TakeWhile(kSps, nullptr);
    const int64_t at = FIn.Pos();
    if (at - from > kMaxDistance) break;
    const std::string word(Keyword());
    if (word == "stream") return at;
    if (word.empty() || word == "endobj" || word == "obj" || word == "endstream" || word == "R" ||
        tessolde::isdigit(static_cast<uint8_t>(word[0])))
      break;
  }
  FIn.Seek(from);
  return -1;
}

// "endobj" cut short (at least "end"), or with up to two letters changed.
bool TPDFParser::LooksLikeEndObj(std::string_view word) {
  constexpr std::string_view kEndObj = "endobj";
  if (word == kEndObj || word == "endstream") return false;
  if (word.size() >= 3 && kEndObj.starts_with(word)) return true;
  if (word.size() != kEndObj.size()) return false;
  int changed = 0;
  for (size_t i = 0; i < word.size(); ++i) changed += word[i] != kEndObj[i];
  return changed <= 2;
}

// True when what follows pos, after whitespace, is "n g obj", "xref", "trailer" or
// "startxref". Read by hand: no object is parsed.
bool TPDFParser::FollowedByNextObject(int64_t pos) {
  FIn.Seek(pos);
  FIn.TakeWhile(kSps, nullptr);
  const std::string first(Keyword());
  if (first == "xref" || first == "trailer" || first == "startxref") return true;
  if (!AllDigits(first)) return false;
  FIn.TakeWhile(kSps, nullptr);
  const std::string second(Keyword());
  if (!AllDigits(second)) return false;
  FIn.TakeWhile(kSps, nullptr);
  return Keyword() == "obj";
}

// ---- streams ------------------------------------------------------------------------------

// The keyword "stream" has just been read; start is where it began.
TElPDFStream* TPDFParser::ReadStream(TElPDFDictionary* dict, int64_t start) {
  if (FIn.AtEnd()) Fail(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);
  FIn.TakeWhile([](uint8_t c) { return c == ' '; }, nullptr);
  std::string eol;
  if (FIn.Peek() == '\r') {
    eol += '\r';
    FIn.Skip();
  }
  if (FIn.Peek() == '\n') {
    eol += '\n';
    FIn.Skip();
  }
  if (FIn.AtEnd()) Fail(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);

  const std::string& newLine = FFile.NewLineBytes();
  auto* stream = FFile.New<TElPDFStream>();
  stream->SetRawData("stream" + eol);
  stream->SetOrigOffset(start);
  const int64_t dataStart = FIn.Pos();
  const int64_t available = FIn.Size() - dataStart;

  // A length counts only when its data and at least one byte after them lie in the
  // stream; anything else (missing, negative, too large) is searched for instead.
  int64_t length = DeclaredLength(dict, dataStart);
  if (length >= available - 1) length = -1;
  std::string space;
  std::string keyword;
  if (length >= 0) {
    stream->SetBefore(eol);
    FIn.Seek(dataStart + length);
    space = Whitespace();
    keyword = Keyword();
  }

  int64_t size = std::max<int64_t>(length, 0);
  std::string after;
  if (keyword != "endstream") {
    int64_t found = -1;
    if (keyword == "endobj") {
      found = SearchForEndStream(dataStart, length, length - 1000);
      if (found < 0) found = SearchForEndStream(dataStart, length, 0);
    } else {
      if (length >= 0) found = SearchForEndStream(dataStart, length + 1000, length - 1000);
      if (found < 0) found = SearchForEndStream(dataStart, available - 10, 0);
      if (found < 0) {
        // The failure stands where the data start: the searches looked ahead through the
        // file's index, not by reading, and a scan resumes from here.
        FIn.Seek(dataStart);
        Fail(SB_PDF_ERROR_INVALID_STREAM_DATA, pdfmsg::InvalidStreamData);
      }
    }
    if (found >= 0) {
      size = found;
      FIn.Seek(dataStart + found);
      space = Whitespace();
      if (Keyword() != "endstream") Fail(SB_PDF_ERROR_INVALID_STREAM_DATA, pdfmsg::InvalidStreamData);
    } else {
      // "endobj" right after the declared data: take them as declared and supply the
      // "endstream", so the object writes back well formed. Reading goes on at "endobj".
      stream->SetBefore(newLine);
      FIn.Seek(dataStart + length + static_cast<int64_t>(space.size()));
      after = space.empty() ? newLine : std::string(Kept(space));
      space = newLine;
    }
  }
  if (space.empty()) space = newLine;
  if (after.empty()) after = KeptWhitespace();

  stream->SetCR2(space);
  stream->SetSource(&FStream, dataStart, size, space + "endstream");
  stream->SetAfter(after);
  stream->SetDict(dict);
  // Data holds "stream" and its end of line; GetData would read the data themselves.
  const auto tokenSize = static_cast<int64_t>(6 + eol.size() + stream->EndData().size());
  stream->SetWritePosition(0, tokenSize + size);
  return stream;
}

// The stream's /Length, or -1 when it counts as absent.
int64_t TPDFParser::DeclaredLength(TElPDFDictionary* dict, int64_t dataStart) {
  TElPDFObject* value = dict->GetItemByName(std::string_view("Length"));
  if (auto* ref = PDFCast<TElPDFRef>(value)) value = LoadLength(ref, dataStart);
  if (value == nullptr) return -1;
  auto* number = PDFCast<TElPDFReal>(value);
  if (number == nullptr || !IsIntegerToken(number->Data())) {
    // A /Length that is no integer tells nothing of where the data end; the end is
    // searched for, as with no /Length, and the file is rewritten with a true one.
    FFile.SetPromptReassemble(true);
    FFile.NoteRepair("the stream whose data start at offset " + std::to_string(dataStart) +
                     " has a /Length that is no integer; its end was searched for");
    return -1;
  }
  // Beyond 64 bits, or negative: no usable length.
  return number->ExactInt(0, std::numeric_limits<int64_t>::max()).value_or(-1);
}

// Loads the object a /Length reference points at; null when it counts as absent: it
// cannot be loaded, it is being loaded further up (a loop), or it is this very stream.
TElPDFObject* TPDFParser::LoadLength(TElPDFRef* ref, int64_t dataStart) {
  const std::pair<int32_t, int32_t> key(ref->ObjNumber(), ref->GenNumber());
  if (!FSession.lengthRefs.insert(key).second) return nullptr;
  struct TEraseOnExit {
    TPDFParseSession& session;
    std::pair<int32_t, int32_t> key;
    ~TEraseOnExit() { session.lengthRefs.erase(key); }
  } erase{FSession, key};

  TStream* source = FFile.Stream() != nullptr ? FFile.Stream() : &FStream;
  FIn.Sync();
  TElPDFIndirect* indirect = FFile.LoadObjByRef(source, key.first, key.second);
  if (FSession.depthExceeded) Fail(SB_PDF_ERROR_BAD_OBJECT, pdfmsg::BadObject);
  if (indirect == nullptr) return nullptr;
  TElPDFObject* value = indirect->Obj();
  if (auto* self = PDFCast<TElPDFStream>(value);
      self != nullptr && self->StreamOffset() == dataStart && (self->Source() == &FStream || self->Source() == source))
    return nullptr;
  return value;
}

// Looks for "endstream", starting at one of the bytes [min, max] after the data start
// and followed by "endobj"; returns the data length it implies (an end of line before
// "endstream" is not data), or -1. A candidate followed by another keyword is passed
// over, and the search goes on after that keyword; the file's index knows where that
// chain settles from any position, so a search costs no scan of its window.
int64_t TPDFParser::SearchForEndStream(int64_t dataStart, int64_t max, int64_t min) {
  const int64_t available = FIn.Size() - dataStart;
  if (min < 0) min = 0;
  if (max < 0 || max > available) max = available;
  if (max < min) return -1;
  const int64_t from = dataStart + min;
  const int64_t lastStart = std::min(dataStart + max, FIn.Size() - static_cast<int64_t>(kEndStream.size()));
  int64_t e = -1;
  if (from <= lastStart && (FIndex->EndStreamsKnown() || IndexEndStreams())) e = FIndex->EndStreamFrom(from);
  if (e < 0 || e > lastStart) {
    FIn.Seek(dataStart + max);
    return -1;
  }
  int64_t length = e - dataStart;
  if (length > 0 && FIn.ByteAt(e - 1) == '\n') {
    --length;
    if (length > 0 && FIn.ByteAt(e - 2) == '\r') --length;
  }
  return length;
}

// One pass over the whole stream: every "endstream", the end of the keyword after it
// (whitespace skipped), and whether that keyword is "endobj". False when the repair
// budget does not allow the pass.
bool TPDFParser::IndexEndStreams() {
  if (!FBudget.Charge(FIn.Size())) return false;
  std::vector<int64_t> starts;
  std::vector<int64_t> resumes;
  std::vector<bool> valid;
  // The keyword run last read: candidates glued together share it, and reading it again
  // for each would cost its length each time.
  int64_t runStart = -1;
  int64_t runEnd = -1;
  const auto m = static_cast<int64_t>(kEndStream.size());
  for (int64_t from = 0;;) {
    const int64_t e = FIn.Find(kEndStream, from, FIn.Size());
    if (e < 0) break;
    FIn.Seek(e + m);
    FIn.TakeWhile(kSps, nullptr);
    const int64_t word = FIn.Pos();
    if (word < runStart || word >= runEnd) {
      runStart = word;
      FIn.TakeWhile(kNsps, nullptr);
      runEnd = FIn.Pos();
    }
    const bool endObj = runEnd - word == 6 && FIn.Find("endobj", word, word) == word;
    starts.push_back(e);
    resumes.push_back(runEnd);
    valid.push_back(endObj);
    from = e + m;
  }
  FIndex->SetEndStreams(std::move(starts), resumes, valid);
  return true;
}

// The word at [from, to), which is no PDF token, as a literal string.
TElPDFString* TPDFParser::WordAsString(int64_t from, int64_t to) {
  std::string word;
  for (int64_t i = from; i < to; ++i) word += static_cast<char>(FIn.ByteAt(i));
  std::string token = "(";
  for (const char c : word) {
    if (c == '\\') token += '\\';
    token += c;
  }
  token += ')';
  auto* string = FFile.New<TElPDFString>();
  string->SetAfter(KeptWhitespace());
  string->SetData(token);
  string->SetOrigOffset(from);
  FFile.NoteRepair("the word \"" + word.substr(0, 64) + "\" at offset " + std::to_string(from) +
                   " is no PDF token; read as a string");
  return string;
}

// ---- classic cross-reference sections -----------------------------------------------------

// A trailer that does not parse (a stray word among its keys, a value without its key, no
// ">>" before "startxref") is read again passing over what is no part of a dictionary, as
// other readers do: its /Root, /Info, /Encrypt and /ID are what the file cannot do
// without. The loader rebuilds the entries when a section's trailer needed this.
TElPDFObject* TPDFParser::ReadTrailerDictionary() {
  const int64_t at = FIn.Pos();
  if (FFile.Salvaging() || FIn.Peek() != '<') return ReadObj();
  try {
    return ReadObj();
  } catch (const EElPDFParseError&) {
    if (FSession.depthExceeded) throw;
    const std::exception_ptr failure = std::current_exception();
    FIn.Seek(at);
    TElPDFObject* salvaged = nullptr;
    try {
      const TPDFSalvageScope salvaging(FFile);
      salvaged = ReadObj();
    } catch (...) {
      RethrowIfFatal();
    }
    if (!PDFCast<TElPDFDictionary>(salvaged)) std::rethrow_exception(failure);
    FFile.NoteSalvagedTrailer(at);
    return salvaged;
  }
}

TElPDFObject* TPDFParser::ReadXref(const std::string& keyword) {
  std::string text = keyword;
  if (keyword == "xref") {
    text += Whitespace();
    for (;;) {
      const int64_t at = FIn.Pos();
      const std::string first(Keyword());
      if (!ExactInteger(first)) {
        FIn.Seek(at);
        break;
      }
      text += first;
      text += Whitespace();
      const std::string countToken(Keyword());
      const std::optional<int64_t> count = ExactInteger(countToken, 0);
      if (!count) Fail(SB_PDF_ERROR_INVALID_REFERENCE_TABLE, pdfmsg::InvalidReferenceTable);
      text += countToken;
      text += Whitespace();
      // Every line takes at least one byte, so the count cannot outrun the stream.
      for (int64_t i = 0; i < *count && !FIn.AtEnd(); ++i) {
        FIn.TakeWhile(kNeol, &text);
        FIn.TakeWhile(kSps, &text);
      }
    }
    const std::string end(Keyword());
    if (end != "trailer") Fail(SB_PDF_ERROR_INVALID_REFERENCE_TABLE, pdfmsg::InvalidReferenceTable);
    text += end;
  }
  text += Whitespace();
  auto* trailer = PDFCast<TElPDFDictionary>(ReadTrailerDictionary());
  if (trailer == nullptr) Fail(SB_PDF_ERROR_INVALID_REFERENCE_TABLE, pdfmsg::InvalidReferenceTable);
  trailer->SetWritePosition(trailer->Offset(), static_cast<int64_t>(trailer->Data().size()));
  text += trailer->Data();
  text += trailer->After();
  text += Whitespace();
  // Whatever stands between the trailer and "startxref" is dropped, up to the start of
  // another section or object: a chain of sections without "startxref" must not each be
  // read on to the end of the file.
  for (;;) {
    FIn.TakeWhile(kSpsDelims, nullptr);
    if (FIn.AtEnd()) break;
    const int64_t tokenStart = FIn.Pos();
    const std::string token(Keyword());
    if (token == "xref" || token == "trailer" ||
        (!token.empty() && tessolde::isdigit(static_cast<uint8_t>(token[0])))) {
      FIn.Seek(tokenStart);
      break;
    }
    if (token == "startxref") {
      text += "startxref";
      text += Whitespace();
      FIn.TakeWhile(kNeol, &text);
      text += Whitespace();
      FIn.TakeWhile(kNeol, &text);
      text += Whitespace();
      break;
    }
  }
  auto* section = FFile.New<TElPDFXRef>();
  section->SetTrailer(trailer);
  section->SetData(text);
  section->SetAfter("");
  return section;
}

}  // namespace

// ---- entry points -------------------------------------------------------------------------

TElPDFObject* TElPDFFile::Read1Obj(TStream* stream) {
  ElAssert(stream != nullptr, "Read1Obj needs a stream");
  if (stream->Position() >= stream->Size()) return nullptr;
  TSessionScope session(FParseSession);
  TPDFParser parser(*this, *stream, session.Get());
  try {
    TElPDFObject* obj = parser.ReadObj();
    parser.Sync();
    return obj;
  } catch (...) {
    parser.Sync();
    throw;
  }
}

void TElPDFFile::ReadObjs(TStream* stream, TElPDFArray* container, int32_t mode) {
  ElAssert(stream != nullptr, "ReadObjs needs a stream");
  TSessionScope session(FParseSession);
  TPDFParser parser(*this, *stream, session.Get());
  try {
    parser.ReadObjs(container, mode);
    parser.Sync();
  } catch (...) {
    parser.Sync();
    throw;
  }
}

}  // namespace tessolde
