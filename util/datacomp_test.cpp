/*
 * Exercises the in-memory table through its public calls: the edit cycle, navigation, lookup and
 * added fields, then the PostEdit helper from each state. The tests start from the same two-row
 * table, built afresh for each, so changes in one do not reach another.
 */
#include "util/datacomp.h"

#include <gtest/gtest.h>

namespace tessolde {
namespace {

// Rows are (1, "texto 1") and (2, "texto 2"). The mixed case of "memo" checks name matching on the
// write path, and First undoes the move to the last row made by Post.
TMemTable Tabla() {
  TMemTable t({"CODIGO", "MEMO"});
  for (const char16_t* c : {u"1", u"2"}) {
    t.Append();
    t.SetFieldByName("CODIGO", c);
    t.SetFieldByName("memo", std::u16string(u"texto ") + c);
    t.Post();
  }
  t.First();
  return t;
}

TEST(MemTable, EditPostAndCancel) {
  TMemTable t = Tabla();
  ASSERT_EQ(t.RecordCount(), 2u);
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.FieldByName("Memo"), u"texto 1");
  EXPECT_THROW(t.SetFieldByName("MEMO", u"x"), EElException);  // not editing

  t.Edit();
  t.SetFieldByName("MEMO", u"nuevo");
  EXPECT_EQ(t.FieldByName("MEMO"), u"nuevo");  // the buffer shows while editing
  t.Cancel();
  EXPECT_EQ(t.FieldByName("MEMO"), u"texto 1");

  // Editing the second row shows that Post writes to the current record and leaves both the
  // position and the first row alone.
  t.Next();
  t.Edit();
  t.SetFieldByName("MEMO", u"nuevo");
  t.Post();
  EXPECT_EQ(t.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(t.RecNo(), 1);
  EXPECT_EQ(t.FieldByName("MEMO"), u"nuevo");
  t.First();
  EXPECT_EQ(t.FieldByName("MEMO"), u"texto 1");
  EXPECT_THROW(t.Post(), EElException);
  EXPECT_THROW(t.FieldByName("OTRO"), EElException);
}

TEST(MemTable, NavigationAndLocate) {
  TMemTable t = Tabla();
  std::u16string codigos;
  // Eof turns true only when Next is called on the last row, so the body runs for both rows.
  for (t.First(); !t.Eof(); t.Next()) codigos += t.FieldByName("CODIGO");
  EXPECT_EQ(codigos, u"12");

  EXPECT_TRUE(t.Locate("CODIGO", u"2"));
  EXPECT_EQ(t.FieldByName("MEMO"), u"texto 2");
  // Neither failed search may move the position, which the RecNo check below confirms is still the
  // second row.
  EXPECT_FALSE(t.Locate("CODIGO", u"3"));
  EXPECT_FALSE(t.Locate("MEMO", u"TEXTO 1"));  // values compare exactly
  EXPECT_EQ(t.RecNo(), 1);

  // The rows already exist here, so this checks that they are widened with an empty value.
  t.AddField("EUS");
  EXPECT_EQ(t.FieldByName("EUS"), u"");
  EXPECT_EQ(t.DisplayLabel("EUS"), u"EUS");
  t.SetDisplayLabel("eus", u"Euskera");
  EXPECT_EQ(t.DisplayLabel("EUS"), u"Euskera");
  EXPECT_THROW(t.AddField("codigo"), EElException);
}

TEST(DataComp, PostEditLeavesTheTableEditingWhateverItsState) {
  TMemTable t = Tabla();
  // From browse: editing the current record.
  TUtilDataComp::PostEdit(t);
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  t.SetFieldByName("MEMO", u"uno");

  // From edit: the pending change is posted, and editing goes on.
  TUtilDataComp::PostEdit(t);
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  // Cancel drops only the second edit; "uno" was already stored by the second PostEdit.
  t.Cancel();
  EXPECT_EQ(t.FieldByName("MEMO"), u"uno");

  // From insert: the new record is stored and becomes the one edited.
  t.Append();
  t.SetFieldByName("CODIGO", u"3");
  TUtilDataComp::PostEdit(t);
  EXPECT_EQ(t.RecordCount(), 3u);
  EXPECT_EQ(t.State(), TDataSetState::dsEdit);
  EXPECT_EQ(t.RecNo(), 2);
  EXPECT_EQ(t.FieldByName("CODIGO"), u"3");
  t.Post();

  // An empty table gets a record to write into.
  TMemTable vacia({"MEMO"});
  TUtilDataComp::PostEdit(vacia);
  EXPECT_EQ(vacia.State(), TDataSetState::dsInsert);
  vacia.SetFieldByName("MEMO", u"texto");
  vacia.Post();
  EXPECT_EQ(vacia.RecordCount(), 1u);
  EXPECT_EQ(vacia.FieldByName("MEMO"), u"texto");
}

}  // namespace
}  // namespace tessolde
