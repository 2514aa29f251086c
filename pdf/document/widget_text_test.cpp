// The list of caller-supplied widget text items: its Add forms, index checks and copies.

#include "pdf/document/widget_text.h"

#include <gtest/gtest.h>

#include "tests/support/test_errors.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::TError;

// A comparable snapshot of an item, since the item class has no equality operator of its own. One
// EXPECT_EQ then covers all seven fields.
struct TItem {
  std::u16string text;
  std::string customData;
  std::string font;
  double sizeX, sizeY, x, y;
  bool operator==(const TItem&) const = default;
};

// Lets a failed comparison print readable values. The text is left out because a narrow stream has
// no output operator for u16string.
std::ostream& operator<<(std::ostream& os, const TItem& i) {
  return os << i.customData << " " << i.font << " " << i.sizeX << " " << i.sizeY << " " << i.x << " " << i.y;
}

// The order must follow the members of TItem, sizes before position, while Add takes the position
// first.
TItem Fields(const TElPDFSignatureWidgetText& t) {
  return {t.Text, t.CustomData, t.FontResourceName, t.FontSizeX, t.FontSizeY, t.X, t.Y};
}

TEST(WidgetTextListTest, AddFormsAppendAndReturnTheIndex) {
  TElPDFSignatureWidgetTextList list;
  EXPECT_EQ(list.Add(), 0);
  EXPECT_EQ(list.Add(u"Signed", 10, 20, 7.5), 1);
  EXPECT_EQ(list.Add(u"Wide", 1.25, -2, 12, 6), 2);
  auto own = std::make_unique<TElPDFSignatureWidgetText>();
  own->CustomData = "0 0 m 10 10 l S";
  // Taken before the move empties own, to show later that the list keeps this very object and not
  // a copy.
  TElPDFSignatureWidgetText* raw = own.get();
  EXPECT_EQ(list.Add(std::move(own)), 3);
  EXPECT_EQ(list.Add(std::unique_ptr<TElPDFSignatureWidgetText>()), -1);

  // Four, not five, because the null item added nothing. ASSERT stops the test here, as the
  // lookups below would throw on a shorter list.
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(Fields(*list.TextData(0)), (TItem{u"", "", "T1_0", 0, 0, 0, 0}));
  EXPECT_EQ(Fields(*list.TextData(1)), (TItem{u"Signed", "", "T1_0", 7.5, 7.5, 10, 20}));
  EXPECT_EQ(Fields(*list.TextData(2)), (TItem{u"Wide", "", "T1_0", 12, 6, 1.25, -2}));
  EXPECT_EQ(list.GetTextData(3), raw);
}

TEST(WidgetTextListTest, IndexOutsideTheListIsRefused) {
  TElPDFSignatureWidgetTextList list;
  list.Add(u"a", 0, 0, 1);
  list.Add(u"b", 0, 0, 1);
  // Just below the range, equal to Count, and the largest index.
  for (int32_t index : {-1, 2, INT32_MAX}) {
    const TError expected{0xB0003, "Index out of bounds (" + std::to_string(index) + ")", "EElPDFError"};
    EXPECT_EQ(ErrorOf([&] { list.GetTextData(index); }), expected);
    EXPECT_EQ(ErrorOf([&] { list.Delete(index); }), expected);
  }
  EXPECT_EQ(list.Count(), 2);
}

TEST(WidgetTextListTest, DeleteAndClearRemoveItems) {
  TElPDFSignatureWidgetTextList list;
  for (const char16_t* text : {u"a", u"b", u"c"}) list.Add(text, 0, 0, 1);
  list.Delete(1);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.TextData(0)->Text, u"a");
  EXPECT_EQ(list.TextData(1)->Text, u"c");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  // Indexes start again at 0 after a clear.
  EXPECT_EQ(list.Add(), 0);
}

TEST(WidgetTextListTest, AssignReplacesWithIndependentCopies) {
  TElPDFSignatureWidgetTextList source;
  // Four different numbers, so that a swapped position or size would show in the comparison below.
  source.Add(u"one", 1, 2, 3, 4);
  source.TextData(0)->CustomData = "BT ET";
  source.TextData(0)->FontResourceName = "F9";
  source.Add(u"two", 5, 6, 7);

  TElPDFSignatureWidgetTextList target;
  target.Add(u"old", 0, 0, 1);
  target.Assign(source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(Fields(*target.TextData(0)), (TItem{u"one", "BT ET", "F9", 3, 4, 1, 2}));
  EXPECT_EQ(Fields(*target.TextData(1)), Fields(*source.TextData(1)));
  EXPECT_NE(target.TextData(0), source.TextData(0));
  // A change to the source after the copy must not reach the target, which differing pointers
  // alone would not prove for the text.
  source.TextData(0)->Text = u"changed";
  EXPECT_EQ(target.TextData(0)->Text, u"one");

  target.Assign(target);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(target.TextData(1)->Text, u"two");
}

}  // namespace
}  // namespace tessolde
