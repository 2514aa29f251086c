#include "pdf/syntax/owned_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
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
  if (static_cast<size_t>(FEnd - FNext) < rounded) AddBlock();
  void* p = FNext;
  FNext += rounded;
  return p;
#endif
}

void TOwnedPool::AddBlock() {
  FBlocks.reserve(FBlocks.size() + 1);
  const size_t size = FNextBlockSize;
  std::byte* memory = size == kLargestBlock ? MapHugeBlock() : nullptr;
  const bool mapped = memory != nullptr;
  if (!mapped) memory = static_cast<std::byte*>(::operator new(size));
  FBlocks.push_back({memory, size, mapped});
  FNextBlockSize = std::min(size * 2, kLargestBlock);
  FNext = memory;
  FEnd = memory + size;
}

// A block of kLargestBlock bytes aligned to its size, so that the kernel can back it with
// one huge page; null when the system gives no such mapping (the heap serves then).
std::byte* TOwnedPool::MapHugeBlock() noexcept {
  const size_t size = kLargestBlock;
  void* area = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return nullptr;
  auto* start = static_cast<std::byte*>(area);
  const auto address = reinterpret_cast<uintptr_t>(start);
  std::byte* aligned = start + ((size - address % size) % size);
  // The parts before and after the aligned block go back at once.
  if (aligned > start) ::munmap(start, static_cast<size_t>(aligned - start));
  if (const std::byte* end = start + 2 * size; aligned + size < end)
    ::munmap(aligned + size, static_cast<size_t>(end - (aligned + size)));
#ifdef MADV_HUGEPAGE
  ::madvise(aligned, size, MADV_HUGEPAGE);  // advice only: small pages serve as well
#endif
  return aligned;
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
  for (const TBlock& block : FBlocks) {
    if (block.mapped) {
      ::munmap(block.memory, block.size);
    } else {
      ::operator delete(block.memory);
    }
  }
  FBlocks.clear();
  FNextBlockSize = kFirstBlock;
  FNext = FEnd = nullptr;
  for (TFreeSlot*& head : FFree) head = nullptr;
}

}  // namespace tessolde
