#include "pdf/syntax/owned_pool.h"

#include <new>

namespace tessolde {

// Under AddressSanitizer every object gets its own heap allocation, so that a use after
// release is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define TESSOLDE_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSOLDE_POOL_OFF 1
#endif
#endif

TOwnedPool::~TOwnedPool() {
  Reset();
}

void* TOwnedPool::Allocate(size_t size) {
#ifdef TESSOLDE_POOL_OFF
  return ::operator new(size);
#else
  if (size == 0 || size > kLargest) return ::operator new(size);
  const size_t c = ClassOf(size);
  if (TFreeSlot* slot = FFree[c]) {
    FFree[c] = slot->next;
    return slot;
  }
  const size_t rounded = c * kGrain;
  if (static_cast<size_t>(FEnd - FNext) < rounded) {
    FBlocks.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
    FNext = FBlocks.back().get();
    FEnd = FNext + kBlockSize;
  }
  void* p = FNext;
  FNext += rounded;
  return p;
#endif
}

void TOwnedPool::Free(void* p, [[maybe_unused]] size_t size) noexcept {
  if (p == nullptr) return;
#ifdef TESSOLDE_POOL_OFF
  ::operator delete(p);
#else
  if (size == 0 || size > kLargest) {
    ::operator delete(p);
    return;
  }
  const size_t c = ClassOf(size);
  auto* slot = ::new (p) TFreeSlot{FFree[c]};
  FFree[c] = slot;
#endif
}

void TOwnedPool::Reset() noexcept {
  FBlocks.clear();
  FNext = FEnd = nullptr;
  for (TFreeSlot*& head : FFree) head = nullptr;
}

}  // namespace tessolde
