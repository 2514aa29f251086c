#pragma once
// The memory of the objects a TElPDFFile owns. A large document makes hundreds of
// thousands of small objects that all live as long as the file: taking them from large
// blocks, with one free list per size for the few released early, saves a heap call and
// its bookkeeping per object, and the blocks go back together with the file.

#include <cstddef>
#include <memory>
#include <vector>

namespace tessolde {

class TOwnedPool {
 public:
  TOwnedPool() = default;
  ~TOwnedPool();
  TOwnedPool(const TOwnedPool&) = delete;
  TOwnedPool& operator=(const TOwnedPool&) = delete;

  // Memory for one object of size bytes, aligned for any object.
  void* Allocate(size_t size);
  // Gives back what Allocate(size) returned; the object is destroyed already.
  void Free(void* p, size_t size) noexcept;
  // Gives back every block at once; every object must be destroyed already.
  void Reset() noexcept;

 private:
  static constexpr size_t kGrain = alignof(std::max_align_t);
  // Larger objects (none of the object family is) go to the heap one by one.
  static constexpr size_t kLargest = 512;
  static constexpr size_t kBlockSize = size_t{64} << 10;

  struct TFreeSlot {
    TFreeSlot* next;
  };
  static size_t ClassOf(size_t size) { return (size + kGrain - 1) / kGrain; }

  std::vector<std::unique_ptr<std::byte[]>> FBlocks;
  std::byte* FNext = nullptr;
  std::byte* FEnd = nullptr;
  TFreeSlot* FFree[kLargest / kGrain + 1] = {};
};

}  // namespace tessolde
