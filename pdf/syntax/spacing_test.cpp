#include "pdf/syntax/spacing.h"

#include <gtest/gtest.h>

#include <string>

namespace tessolde {
namespace {

// Runs on both sides of the inline limit (15 bytes), each copy boundary of the short copy
// included.
const size_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 14, 15, 16, 17, 64};

std::string Bytes(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + static_cast<char>(i % 26));
  return s;
}

TEST(Spacing, HoldsEveryLengthAndMovesBetweenInlineAndHeap) {
  for (size_t from : kLengths) {
    for (size_t to : kLengths) {
      TPDFSpacing s(Bytes(from));
      ASSERT_EQ(s.view(), Bytes(from));
      s.assign(Bytes(to, 'A'));
      EXPECT_EQ(s.view(), Bytes(to, 'A')) << from << " -> " << to;
      EXPECT_EQ(s.size(), to);
      EXPECT_EQ(s.empty(), to == 0);
      TPDFSpacing copy(s);
      TPDFSpacing assigned(Bytes(from));
      assigned = s;
      EXPECT_EQ(copy.view(), s.view());
      EXPECT_EQ(assigned.view(), s.view());
    }
  }
}

// A run assigned a part of itself (the parser hands objects views of their own bytes).
TEST(Spacing, AssignsAPartOfItself) {
  for (size_t n : kLengths) {
    for (size_t offset : {size_t{0}, size_t{1}, n / 2}) {
      if (offset > n) continue;
      const std::string text = Bytes(n);
      TPDFSpacing s(text);
      s.assign(s.view().substr(offset));
      EXPECT_EQ(s.view(), text.substr(offset)) << n << " from " << offset;
      const TPDFSpacing& alias = s;
      s = alias;  // assignment to itself keeps the bytes
      EXPECT_EQ(s.view(), text.substr(offset));
    }
  }
}

TEST(Spacing, ClearEmpties) {
  for (size_t n : kLengths) {
    TPDFSpacing s(Bytes(n));
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.view(), "");
  }
}

}  // namespace
}  // namespace tessolde
