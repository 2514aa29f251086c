/*
 * Remembers what scans of damaged input found, so that later parses can look answers up, and
 * counts scanned bytes against a limit. The file object makes one repair state on first use, and
 * that state hands out the index for a stream. An index holds for one stream at one size and is
 * replaced when either differs.
 */
#include "pdf/syntax/repair_index.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "pdf/syntax/file.h"
#include "platform/io_stream.h"

namespace tessolde {

int64_t TPDFRepairBudget::DefaultFor(int64_t streamSize) {
  constexpr int64_t kFloor = int64_t{64} << 20;
  constexpr int64_t kPerByte = 32;
  const int64_t size = std::max<int64_t>(streamSize, 0);
  // Saturates instead of overflowing. A 1 MiB stream gives 32 MiB + 64 MiB = 96 MiB.
  if (size > (std::numeric_limits<int64_t>::max() - kFloor) / kPerByte) return std::numeric_limits<int64_t>::max();
  return size * kPerByte + kFloor;
}

bool TPDFRepairBudget::Charge(int64_t bytes) {
  if (bytes > 0)
    FUsed = bytes > std::numeric_limits<int64_t>::max() - FUsed ? std::numeric_limits<int64_t>::max() : FUsed + bytes;
  return FUsed <= FLimit;
}

int64_t TPDFNextMatch::Next(int64_t from, int64_t size, const TFind& find, int64_t& scanned) {
  // The only span that can cover from is the last one starting at or before it, just in front of
  // upper_bound. With a span 10..40 answering 40, a question from 20 returns 40 unscanned; one
  // from 5 searches only 5..9 and, finding nothing, stretches the span to 5..40.
  auto it = FSpans.upper_bound(from);
  if (it != FSpans.begin()) {
    const auto& [last, answer] = std::prev(it)->second;
    if (from <= last) return answer;
  }
  // Search up to the next known span; past it the answer is that span's.
  const int64_t stop = it == FSpans.end() ? size : it->first;
  const int64_t found = find(from, stop - 1);
  scanned += std::max<int64_t>((found >= 0 ? found : stop) - from, 0);
  if (found >= 0) {
    if (FSpans.size() < FCap) FSpans[from] = {found, found};
    return found;
  }
  if (it == FSpans.end()) {
    if (FSpans.size() < FCap) FSpans[from] = {std::max(from, size), -1};
    return -1;
  }
  const auto joined = it->second;
  FSpans.erase(it);
  FSpans[from] = joined;
  return joined.second;
}

// FStringEndsCap must stay declared before the two matchers: members are initialised in
// declaration order, and both take it.
TPDFRepairIndex::TPDFRepairIndex(const TStream* stream, int64_t size)
    : FStream(stream),
      FSize(size),
      FStringEndsCap(static_cast<size_t>(std::max<int64_t>(size, 0) / 32 + 65536)),
      FNextDictEnd(FStringEndsCap),
      FNextEndObj(FStringEndsCap) {}

bool TPDFRepairIndex::StringEnd(int64_t open, int64_t& close) const {
  const auto it = FStringEnds.find(open);
  if (it == FStringEnds.end()) return false;
  close = it->second;
  return true;
}

void TPDFRepairIndex::SetEndStreams(std::vector<int64_t> starts, const std::vector<int64_t>& resumes,
                                    const std::vector<bool>& valid) {
  FEndStreams = std::move(starts);
  FSettles.assign(FEndStreams.size(), -1);
  // Backwards: the chain of a rejected "endstream" goes on at a later one.
  for (size_t i = FEndStreams.size(); i-- > 0;) {
    if (valid[i]) {
      FSettles[i] = FEndStreams[i];
      continue;
    }
    // Entries after i are already settled. With starts 100, 200, 300, only 300 valid, and a resume
    // of 250 for the first, entry 0 skips 200 and takes 300.
    const auto next =
        std::lower_bound(FEndStreams.begin() + static_cast<std::ptrdiff_t>(i) + 1, FEndStreams.end(), resumes[i]);
    if (next != FEndStreams.end()) FSettles[i] = FSettles[static_cast<size_t>(next - FEndStreams.begin())];
  }
  FEndStreamsKnown = true;
}

int64_t TPDFRepairIndex::EndStreamFrom(int64_t from) const {
  const auto it = std::lower_bound(FEndStreams.begin(), FEndStreams.end(), from);
  if (it == FEndStreams.end()) return -1;
  return FSettles[static_cast<size_t>(it - FEndStreams.begin())];
}

TPDFRepairIndex& TPDFRepairState::IndexFor(const TStream* stream, int64_t size) {
  // A new index destroys the old one, so a reference returned earlier must not be used after a
  // call with another stream or size.
  if (!FIndex || !FIndex->Covers(stream, size)) FIndex = std::make_unique<TPDFRepairIndex>(stream, size);
  return *FIndex;
}

TPDFRepairState& TElPDFFile::RepairState() {
  if (!FRepairState) {
    const int64_t size = fStream != nullptr ? fStream->Size() : 0;
    FRepairState = std::make_shared<TPDFRepairState>(TPDFRepairBudget::DefaultFor(size));
  }
  return *FRepairState;
}

}  // namespace tessolde
