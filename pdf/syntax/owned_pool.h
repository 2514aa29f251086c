#pragma once
// The memory of the objects a TElPDFFile owns. A large document makes hundreds of
// thousands of small objects that all live as long as the file: taking them from large
// blocks, with one free list per size for the few released early, saves a heap call and
// its bookkeeping per object, and the blocks go back together with the file.

#include <cstddef>
#include <new>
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
  static constexpr size_t kFirstBlock = size_t{64} << 10;
  // Blocks double up to this size, which is also that of a huge page: a pool that grows
  // this large (a file of many thousand objects) takes its memory in huge pages, one page
  // fault per 2 MB instead of one per 4 KB, which cost more than filling the objects.
  static constexpr size_t kLargestBlock = size_t{2} << 20;

  struct TFreeSlot {
    TFreeSlot* next;
  };
  struct TBlock {
    std::byte* memory;
    size_t size;
    bool mapped;  // from MapHugeBlock, else from the heap
  };
  static size_t ClassOf(size_t size) { return (size + kGrain - 1) / kGrain; }
  void AddBlock();
  static std::byte* MapHugeBlock() noexcept;

  std::vector<TBlock> FBlocks;
  size_t FNextBlockSize = kFirstBlock;
  std::byte* FNext = nullptr;
  std::byte* FEnd = nullptr;
  TFreeSlot* FFree[kLargest / kGrain + 1] = {};
};

// Hands out a pool's memory to a standard container: the child lists of the containers a
// file owns live as long as those containers, and a large document has a great many of
// them, mostly of a few entries.
template <class T>
class TPoolAllocator {
 public:
  using value_type = T;
  explicit TPoolAllocator(TOwnedPool& pool) noexcept : FPool(&pool) {}
  template <class U>
  TPoolAllocator(const TPoolAllocator<U>& other) noexcept : FPool(other.Pool()) {}

  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(FPool->Allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FPool->Free(p, n * sizeof(T)); }
  TOwnedPool* Pool() const noexcept { return FPool; }

  template <class U>
  bool operator==(const TPoolAllocator<U>& other) const noexcept {
    return FPool == other.Pool();
  }

 private:
  TOwnedPool* FPool;
};

}  // namespace tessolde
