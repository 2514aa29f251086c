#pragma once
// The whitespace an object keeps around its token so that it is written back byte for
// byte. It is nearly always a byte or two, and every object holds three such runs: up to
// 15 bytes live in the object itself (16 bytes, half a std::string), longer runs on the
// heap.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tessolde {

class TPDFSpacing {
 public:
  TPDFSpacing() = default;
  explicit TPDFSpacing(std::string_view bytes) { assign(bytes); }
  TPDFSpacing(const TPDFSpacing& other) { assign(other.view()); }
  TPDFSpacing& operator=(const TPDFSpacing& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  TPDFSpacing& operator=(std::string_view bytes) {
    assign(bytes);
    return *this;
  }
  ~TPDFSpacing() { clear(); }

  void assign(std::string_view bytes) {
    if (bytes.size() <= kInline && !OnHeap()) {
      CopyShort(FBytes, bytes.data(), bytes.size());
      FTag = static_cast<uint8_t>(bytes.size());
      return;
    }
    AssignSlow(bytes);
  }
  void clear() {
    if (OnHeap()) delete[] HeapBlock();
    FTag = 0;
  }

  std::string_view view() const {
    if (!OnHeap()) return std::string_view(FBytes, FTag);
    const char* block = HeapBlock();
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    return std::string_view(block + sizeof size, size);
  }
  operator std::string_view() const { return view(); }
  bool empty() const { return FTag == 0; }
  size_t size() const { return view().size(); }

 private:
  static constexpr size_t kInline = 15;
  static constexpr uint8_t kHeap = 0xFF;

  bool OnHeap() const { return FTag == kHeap; }
  // Copies up to kInline bytes with a few fixed-size moves instead of a library call:
  // every object made sets two or three runs. Everything is loaded before anything is
  // stored, so from may lie inside to.
  static void CopyShort(char* to, const char* from, size_t n) {
    if (n >= 8) {
      uint64_t head = 0, tail = 0;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4) {
      uint32_t head = 0, tail = 0;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else if (n > 0) {
      const char first = from[0], middle = from[n / 2], last = from[n - 1];
      to[0] = first;
      to[n / 2] = middle;
      to[n - 1] = last;
    }
  }
  char* HeapBlock() const {
    char* block = nullptr;
    std::memcpy(&block, FBytes, sizeof block);
    return block;
  }
  // A heap block holds the size, then the bytes.
  void AssignSlow(std::string_view bytes) {
    char* block = nullptr;
    if (bytes.size() > kInline) {
      block = new char[sizeof(size_t) + bytes.size()];
      const size_t size = bytes.size();
      std::memcpy(block, &size, sizeof size);
      std::memcpy(block + sizeof size, bytes.data(), bytes.size());
    }
    char inlineCopy[kInline];
    if (block == nullptr && !bytes.empty())
      std::memcpy(inlineCopy, bytes.data(), bytes.size());  // bytes may be our own block
    clear();
    if (block != nullptr) {
      std::memcpy(FBytes, &block, sizeof block);
      FTag = kHeap;
    } else {
      if (!bytes.empty()) std::memcpy(FBytes, inlineCopy, bytes.size());
      FTag = static_cast<uint8_t>(bytes.size());
    }
  }

  char FBytes[kInline] = {};
  uint8_t FTag = 0;  // the inline length, or kHeap
};

}  // namespace tessolde
