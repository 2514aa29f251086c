#include "pdf/syntax/owned_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessolde {
namespace {

struct TSlot {
  unsigned char* p;
  size_t size;
  unsigned char fill;
};

// Slots of many sizes (beyond the pooled ones too), some given back and taken again,
// each filled with its own byte: a slot handed out twice or overlapping another shows
// as a changed byte.
TEST(OwnedPool, SlotsNeverOverlapAndAreAligned) {
  TOwnedPool pool;
  std::vector<TSlot> live;
  const size_t sizes[] = {1, 8, 16, 24, 64, 136, 184, 432, 512, 513, 4096};
  unsigned char fill = 0;
  const auto take = [&](size_t size) {
    auto* p = static_cast<unsigned char*>(pool.Allocate(size));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u) << size;
    std::memset(p, ++fill, size);
    live.push_back({p, size, fill});
  };
  for (int round = 0; round < 300; ++round)
    for (size_t size : sizes) take(size);
  // Give back every third slot, then take as many again.
  std::vector<TSlot> kept;
  size_t released = 0;
  for (size_t i = 0; i < live.size(); ++i) {
    if (i % 3 == 0) {
      pool.Free(live[i].p, live[i].size);
      ++released;
    } else {
      kept.push_back(live[i]);
    }
  }
  live = kept;
  for (size_t i = 0; i < released; ++i) take(sizes[i % std::size(sizes)]);
  for (const TSlot& s : live)
    for (size_t i = 0; i < s.size; ++i) ASSERT_EQ(s.p[i], s.fill) << "slot of " << s.size << " bytes";
  for (const TSlot& s : live) pool.Free(s.p, s.size);
}

}  // namespace
}  // namespace tessolde
