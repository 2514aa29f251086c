#include "pdf/syntax/owned_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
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

// A pool that grows past its small blocks into huge-page blocks keeps every slot apart
// there too, and serves again after Reset.
TEST(OwnedPool, LargePoolsKeepSlotsApartAcrossResets) {
  TOwnedPool pool;
  constexpr size_t kSlot = 128;
  constexpr size_t kCount = (size_t{12} << 20) / kSlot;  // several huge blocks' worth
  for (int round = 0; round < 2; ++round) {
    std::vector<unsigned char*> slots;
    slots.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i) {
      auto* p = static_cast<unsigned char*>(pool.Allocate(kSlot));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
      std::memset(p, static_cast<int>(i % 251), kSlot);
      slots.push_back(p);
    }
    for (size_t i = 0; i < kCount; ++i) {
      ASSERT_EQ(slots[i][0], i % 251) << "slot " << i;
      ASSERT_EQ(slots[i][kSlot - 1], i % 251) << "slot " << i;
    }
    // A sanitized build hands each slot to the heap, which only Free gives back.
    for (unsigned char* p : slots) pool.Free(p, kSlot);
    pool.Reset();
  }
}

// Standard containers on a pool's memory: a list that grows and shrinks keeps its values,
// and lists sharing a pool stay apart.
TEST(OwnedPool, AllocatorServesGrowingLists) {
  TOwnedPool pool;
  using TList = std::vector<std::string, TPoolAllocator<std::string>>;
  // Values of many lengths, some longer than a string keeps in itself.
  const auto value = [](char list, int i) {
    std::string text(1, list);
    text += std::to_string(i);
    text.append(static_cast<size_t>(i % 40), 'x');
    return text;
  };
  TList a{TPoolAllocator<std::string>(pool)};
  TList b{TPoolAllocator<std::string>(pool)};
  for (int i = 0; i < 2000; ++i) {
    a.push_back(value('a', i));
    if (i % 3 == 0) b.push_back(value('b', i));
  }
  a.erase(a.begin(), a.begin() + 1000);
  a.shrink_to_fit();
  ASSERT_EQ(a.size(), 1000u);
  for (int i = 1000; i < 2000; ++i) EXPECT_EQ(a[static_cast<size_t>(i - 1000)], value('a', i));
  ASSERT_EQ(b.size(), 667u);
  EXPECT_EQ(b.back(), value('b', 1998));
}

}  // namespace
}  // namespace tessolde
