#pragma once
// What the object parser's repairs of damaged input learn about a stream, kept for the
// whole file. Each object is parsed by its own call, and a repair scans far ahead (an
// unclosed string to the end of the stream, a lost "endstream" through the whole file):
// without this memory a file of many damaged objects costs one pass over the rest of
// the file per object. With it every byte range is scanned about once per file, and a
// budget bounds whatever scanning is left.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace tessolde {

class TStream;

// Bytes the repairs of one file may scan before they give up with the error of a failed
// repair: far above what any real file needs, far below a hang.
class TPDFRepairBudget {
 public:
  explicit TPDFRepairBudget(int64_t limit) : FLimit(limit) {}
  // 32 times the stream size plus 64 MiB.
  static int64_t DefaultFor(int64_t streamSize);

  // Records bytes scanned; false once the total is past the limit.
  bool Charge(int64_t bytes);
  bool Spent() const { return FUsed >= FLimit; }
  int64_t Used() const { return FUsed; }
  int64_t Limit() const { return FLimit; }
  void SetLimit(int64_t limit) { FLimit = limit; }

 private:
  int64_t FLimit;
  int64_t FUsed = 0;
};

// The first start of a pattern at or after a position, remembered as spans: every
// position of a span has the same answer, so each byte is searched once however many
// positions are asked about.
class TPDFNextMatch {
 public:
  // At most cap spans are kept; positions past them are searched again, within the budget.
  explicit TPDFNextMatch(size_t cap) : FCap(cap) {}
  // Scans for the first start in [from, lastStart]; -1 when there is none.
  using TFind = std::function<int64_t(int64_t from, int64_t lastStart)>;

  // The first start at or after from in a stream of size bytes, or -1; scanned grows by
  // the positions searched.
  int64_t Next(int64_t from, int64_t size, const TFind& find, int64_t& scanned);

 private:
  // First position of a span -> (last position, answer).
  std::map<int64_t, std::pair<int64_t, int64_t>> FSpans;
  size_t FCap;
};

// The facts about one stream of a given size. All of them follow from the bytes alone,
// so they hold for every later parse of the same bytes.
class TPDFRepairIndex {
 public:
  TPDFRepairIndex(const TStream* stream, int64_t size);
  bool Covers(const TStream* stream, int64_t size) const { return stream == FStream && size == FSize; }

  // Where the literal string whose "(" stands at open closes (-1: it never does); false
  // when not known yet.
  bool StringEnd(int64_t open, int64_t& close) const;
  void SetStringEnd(int64_t open, int64_t close) { FStringEnds[open] = close; }
  // True when pending more string ends would outgrow what the index keeps: a stream of
  // nothing but "(" must not cost many times its size in memory. Ends not kept are
  // scanned for again (within the budget).
  bool StringEndsFull(size_t pending) const { return FStringEnds.size() + pending >= FStringEndsCap; }

  // The next ">>" and the next "endobj": a closed string that swallowed both was never
  // closed in truth.
  TPDFNextMatch& NextDictEnd() { return FNextDictEnd; }
  TPDFNextMatch& NextEndObj() { return FNextEndObj; }

  // Every "endstream" of the stream with where the search goes on after it (the end of
  // the keyword that follows it), and whether that keyword is "endobj".
  bool EndStreamsKnown() const { return FEndStreamsKnown; }
  void SetEndStreams(std::vector<int64_t> starts, const std::vector<int64_t>& resumes, const std::vector<bool>& valid);
  // The "endstream" a search from position from settles on: the first one at or after
  // from, and while the keyword after it is not "endobj", the first one after that
  // keyword. -1 when the chain runs out.
  int64_t EndStreamFrom(int64_t from) const;

 private:
  const TStream* FStream;
  int64_t FSize;
  std::unordered_map<int64_t, int64_t> FStringEnds;
  size_t FStringEndsCap;
  TPDFNextMatch FNextDictEnd;
  TPDFNextMatch FNextEndObj;
  bool FEndStreamsKnown = false;
  std::vector<int64_t> FEndStreams;  // starts, ascending
  std::vector<int64_t> FSettles;     // for each, the start the search settles on, or -1
};

// The repair state of one file: the budget and the index of the file's own stream.
// Other streams (the decoded data of an object stream) come and go with their memory,
// so their indexes live only as long as one parse.
class TPDFRepairState {
 public:
  explicit TPDFRepairState(int64_t budget) : FBudget(budget) {}

  TPDFRepairBudget& Budget() { return FBudget; }
  // The index of stream at this size, made anew when the stream or its size changed.
  TPDFRepairIndex& IndexFor(const TStream* stream, int64_t size);

 private:
  TPDFRepairBudget FBudget;
  std::unique_ptr<TPDFRepairIndex> FIndex;
};

}  // namespace tessolde
