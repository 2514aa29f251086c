// The sorted cross-reference entry list.

#include "pdf/syntax/xref_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Gives each test an empty list in a file over an empty source. The member order matters: the
// file's initializer takes the source's address, and the list is made by the file.
class XRefList : public ::testing::Test {
 protected:
  TMemoryStream source;
  TElPDFFile file{&source};
  TElPDFXRefs* list = file.New<TElPDFXRefs>();

  // Reads by position, so it shows the sorted order and not the order of insertion.
  std::vector<std::pair<int32_t, int32_t>> Keys() const {
    std::vector<std::pair<int32_t, int32_t>> keys;
    for (int64_t i = 0; i < list->Count(); ++i) keys.emplace_back(list->XRefs(i)->ObjN, list->XRefs(i)->GenN);
    return keys;
  }
};

TEST_F(XRefList, SortsByGenerationThenObjectNumber) {
  list->AddXRef(5, 0, int64_t{100}, false, false);
  list->AddXRef(3, 1, int64_t{200}, false, false);
  list->AddXRef(4, 0, int64_t{300}, false, false);
  EXPECT_EQ(Keys(), (std::vector<std::pair<int32_t, int32_t>>{{4, 0}, {5, 0}, {3, 1}}));
  EXPECT_EQ(list->Find(5, 0), 1);
  EXPECT_EQ(list->Find(3, 1), 2);
  EXPECT_EQ(list->Find(3, 0), -1);
  // The new entry is appended, then the lookup inside AddXRef sorts the list, so the result is its
  // final position, ahead of object 4.
  EXPECT_EQ(list->AddXRef(2, 0, int64_t{7}, false, false), 0);  // inserted at the front
}

TEST_F(XRefList, ExistingEntryKeptOverwrittenOrRefused) {
  ASSERT_EQ(list->AddXRef(7, 0, int64_t{10}, false, false), 0);
  // Turns the entry into an object-stream one, so that the next calls show whether a kept entry
  // retains that type and an overwritten one loses it.
  list->XRefs(0)->SetStreamLocation(3, 4);

  EXPECT_EQ(list->AddXRef(7, 0, int64_t{99}, false, false), -1);
  EXPECT_EQ(list->XRefs(0)->EntryType(), etObjStream);

  // Overwriting with an offset makes it an object at that offset.
  EXPECT_EQ(list->AddXRef(7, 0, int64_t{55}, false, true), 0);
  EXPECT_EQ(list->XRefs(0)->Ofs, 55);
  EXPECT_EQ(list->XRefs(0)->EntryType(), etGeneric);

  try {
    // Both flags are set: the check for raising comes before the one for overwriting, so the call
    // throws and the offset is not touched.
    list->AddXRef(7, 0, int64_t{1}, true, true);
    FAIL() << "no error";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_OBJECT_ALREADY_EXISTS);
    EXPECT_STREQ(e.what(), "Object [7, 0] already exists");
  }
  EXPECT_EQ(list->Count(), 1);
}

TEST_F(XRefList, ObjectStreamForm) {
  ASSERT_GE(list->AddXRef(9, 0, int32_t{4}, int32_t{2}, false, false), 0);
  TElPDFXrefEntry* e = list->Entry(9, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->EntryType(), etObjStream);
  EXPECT_EQ(e->StreamObj(), 4);
  EXPECT_EQ(e->StreamIndex(), 2);
  // The object-stream form goes through the offset form with an offset of 0 and then sets the
  // location.
  EXPECT_EQ(e->Ofs, 0);
  // An older section's entry does not replace it.
  EXPECT_EQ(list->AddXRef(9, 0, int32_t{8}, int32_t{0}, false, false), -1);
  EXPECT_EQ(e->StreamObj(), 4);
}

TEST_F(XRefList, RemoveAndClearLeaveEntriesOwned) {
  for (int32_t n = 10; n > 0; --n) list->AddXRef(n, 0, int64_t{n} * 10, false, false);
  // Counted after the ten adds, so the comparison at the end shows that neither removal nor Clear
  // gives entries back to the file.
  const size_t owned = file.OwnedCount();
  list->RemoveXRef(int64_t{0});  // object 1
  // Removal by pair takes the other overload, which finds the entry through the map instead of by
  // position.
  list->RemoveXRef(5, 0);
  EXPECT_EQ(list->Count(), 8);
  EXPECT_EQ(list->Find(1, 0), -1);
  EXPECT_EQ(list->Entry(5, 0), nullptr);
  EXPECT_EQ(list->XRefs(0)->ObjN, 2);
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->XRefs(0), nullptr);
  EXPECT_EQ(file.OwnedCount(), owned);
  // A cleared pair can be added again.
  EXPECT_EQ(list->AddXRef(1, 0, int64_t{5}, true, false), 0);
}

// The sign describes the given pair relative to the entry, the reverse of the usual comparer. In
// the last case object 5 exceeds 1, yet generation 1 is below 2, so the entry counts as smaller.
TEST_F(XRefList, CompareIsReversed) {
  list->AddXRef(5, 1, int64_t{0}, false, false);
  const TElPDFXrefEntry* e = list->XRefs(0);
  EXPECT_EQ(TElPDFXRefs::Compare(e, 5, 1), 0);
  EXPECT_EQ(TElPDFXRefs::Compare(e, 4, 1), -1);  // entry greater
  EXPECT_EQ(TElPDFXRefs::Compare(e, 1, 2), 1);   // entry smaller: generation first
}

TEST_F(XRefList, ReverseInsertionReadsSorted) {
  constexpr int32_t n = 5000;
  // AddEntry leaves the list unsorted until the first read by position; AddXRef would look up a
  // position, and so sort, on every call. Descending input is not two sorted runs, so this also
  // exercises the full sort.
  for (int32_t i = n; i > 0; --i) ASSERT_NE(list->AddEntry(i, 0, int64_t{i}, false, false), nullptr);
  EXPECT_EQ(list->Count(), n);
  EXPECT_EQ(list->XRefs(0)->ObjN, 1);
  EXPECT_EQ(list->XRefs(n - 1)->ObjN, n);
  EXPECT_EQ(list->Find(1234, 0), 1233);
}

// Whatever order the entries come in (a classic table's, with the head of the free list
// first; runs; a shuffle), the list reads sorted and finds each entry where it stands.
TEST(XRefListOrder, AnyInsertionOrderReadsSorted) {
  using TKeys = std::vector<std::pair<int32_t, int32_t>>;
  // The head of the free list comes first here but sorts last, which makes a first run of one
  // entry followed by a second of 300.
  TKeys table = {{0, 65535}};
  for (int32_t i = 1; i <= 300; ++i) table.emplace_back(i, 0);
  // Odd numbers and then even ones form two runs of 150 that interleave when merged.
  TKeys runs;
  for (int32_t i = 1; i <= 300; i += 2) runs.emplace_back(i, 0);
  for (int32_t i = 2; i <= 300; i += 2) runs.emplace_back(i, 0);
  TKeys shuffled;
  // 7919 shares no factor with 300, so each object number from 1 to 300 comes up once. For i = 0,
  // 1, 2 the pairs are (1, 1), (120, 0), (239, 0); the mixed generations break the order into more
  // than two runs.
  for (int32_t i = 0; i < 300; ++i) shuffled.emplace_back((i * 7919) % 300 + 1, i % 3 == 0 ? 1 : 0);
  const TKeys orders[] = {table, runs, shuffled, {{3, 2}, {1, 0}, {2, 0}, {5, 0}}, {{4, 1}, {1, 0}, {2, 0}}};
  for (const TKeys& order : orders) {
    TMemoryStream source;
    TElPDFFile file(&source);
    auto* list = file.New<TElPDFXRefs>();
    for (const auto& [n, g] : order) ASSERT_NE(list->AddEntry(n, g, int64_t{n} + 1, false, false), nullptr);
    TKeys expected = order;
    // The expected order is built from plain pairs, independently of the list's own comparers.
    std::sort(expected.begin(), expected.end(),
              [](const auto& a, const auto& b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
    TKeys keys;
    for (int64_t i = 0; i < list->Count(); ++i) keys.emplace_back(list->XRefs(i)->ObjN, list->XRefs(i)->GenN);
    EXPECT_EQ(keys, expected);
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(list->Find(expected[i].first, expected[i].second), static_cast<int64_t>(i));
  }
}

TEST_F(XRefList, EntriesAreBoundedByTheFileSize) {
  EXPECT_EQ(list->MaxEntries(), TElPDFXRefs::kEntriesFloor);
  source.Bytes().assign(TElPDFXRefs::kEntriesFloor + 5, ' ');
  EXPECT_EQ(list->MaxEntries(), TElPDFXRefs::kEntriesFloor + 5);
  // Emptying the source brings the limit back down to the floor, which the loop then fills
  // exactly.
  source.Bytes().clear();
  for (int32_t i = 0; i < TElPDFXRefs::kEntriesFloor; ++i) list->AddEntry(i, 0, int64_t{0}, false, false);
  try {
    // Object -1 is not in the list yet, so it counts as a new entry and meets the limit.
    list->AddEntry(-1, 0, int64_t{0}, false, false);
    FAIL() << "no limit";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_REFERENCE_TABLE);
  }
  // An existing entry can still be overwritten.
  EXPECT_NE(list->AddEntry(7, 0, int64_t{70}, false, true), nullptr);
}

}  // namespace
}  // namespace tessolde
