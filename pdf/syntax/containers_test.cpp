// Containers, indirect objects, references and the root list.

#include "pdf/syntax/containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/test_objects.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// The objects belong to file, so the helpers hand out plain pointers and nothing is deleted.
// source must stay declared before file: members are built in order and destroyed in reverse, so
// the stream exists for as long as the file that points to it. The helpers set After explicitly
// because a new object otherwise brings a line break of its own, as the text expected in
// TypedAddersOverwriteInPlace shows.
class Containers : public ::testing::Test {
 protected:
  TMemoryStream source;
  TElPDFFile file{&source};

  TElPDFReal* Int(int64_t v, std::string_view after = "") {
    auto* r = file.New<TElPDFReal>();
    r->SetIntValue(v);
    r->SetAfter(after);
    return r;
  }
  TElPDFName* Name(std::u16string_view n, std::string_view after = "") {
    auto* o = file.New<TElPDFName>();
    o->SetName(n);
    o->SetAfter(after);
    return o;
  }
  TElPDFString* Hex(std::string_view bytes) {
    auto* s = file.New<TElPDFString>();
    s->SetEncoding(seHexadecimal);
    s->SetBinaryValue(bytes);
    s->SetAfter("");
    return s;
  }
  // Before is the text between the opening bracket and the first item. Rendering goes on after the
  // last Add; until then Data would stay empty.
  TElPDFArray* Array(std::vector<TElPDFObject*> items, std::string_view before = "") {
    auto* a = file.New<TElPDFArray>();
    a->SetBefore(before);
    for (auto* i : items) a->Add(i);
    a->setRender(true);
    return a;
  }
  // Only the two numbers are stored, so the object named need not exist yet; Obj() looks it up
  // later.
  TElPDFRef* Ref(int32_t n, int32_t g) {
    auto* r = file.New<TElPDFRef>();
    r->SetNumbers(n, g);
    r->SetAfter("");
    return r;
  }
};

// A space is put between two items only where they would otherwise run together. 1 and 2 need it,
// while /N, <42> and the end of [1] are delimited by their own characters, and an item whose After
// is a line break is already separated.
TEST_F(Containers, ArraySpacingRules) {
  struct Case {
    // Each array is built when its turn comes in the loop, not while the table is set up.
    std::function<TElPDFArray*()> make;
    std::string data;
  };
  const Case cases[] = {
      {[&] {
         return Array({Int(1), Int(2)});
       },
       "[1 2]"},
      {[&] {
         return Array({Int(1), Name(u"N")});
       },
       "[1/N]"},
      {[&] {
         return Array({Hex("A"), Hex("B")});
       },
       "[<41><42>]"},
      {[&] {
         return Array({Int(1, "\n"), Int(2)});
       },
       "[1\n2]"},
      {[&] {
         return Array({Array({Int(1)}), Int(2)});
       },
       "[[1]2]"},
      {[&] {
         return Array({Int(1), Int(2)}, "\n");
       },
       "[\n1 2]"},
      {[&] {
         auto* a = file.New<TElPDFArray>();
         a->SetBefore("");
         // Between replaces the single space as separator, so the items themselves need no After.
         a->SetBetween("\n");
         a->Add(Int(1));
         a->Add(Int(2));
         a->setRender(true);
         return a;
       },
       "[1\n2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.make()->Data(), c.data);

  auto* a = Array({Int(1), Int(2)});
  // Offset counts from the start of the parent's text: in [1 2] the bracket is at 0, the 1 at 1,
  // the space at 2 and the second item at 3.
  EXPECT_EQ(a->Items(1)->Offset(), 3);
  EXPECT_EQ(a->Items(5), nullptr);
  a->setItems(7, Int(3));  // out of range: nothing changes
  EXPECT_EQ(a->Data(), "[1 2]");
}

// Until rendering is switched on, adding items leaves Data empty. Afterwards Insert, Remove and
// Clear each show up in the text with no further call.
TEST_F(Containers, RenderOffLeavesDataAlone) {
  auto* a = file.New<TElPDFArray>();
  a->SetBefore("");
  a->Add(Int(1));
  EXPECT_EQ(a->Data(), "");
  a->setRender(true);
  EXPECT_EQ(a->Data(), "[1]");
  a->Insert(Int(0), 0);
  EXPECT_EQ(a->Data(), "[0 1]");
  TElPDFObject* first = a->Items(0);
  // Remove only detaches the item. It still belongs to the file, so first can be used afterwards,
  // and removing it a second time raises an error because the array no longer holds it.
  a->Remove(first);
  EXPECT_EQ(first->Parent(), nullptr);
  EXPECT_EQ(a->Data(), "[1]");
  EXPECT_THROW(a->Remove(first), EElException);
  a->Clear();
  EXPECT_EQ(a->Data(), "[]");
}

// Keys are given and returned in decoded form and escaped only in the text: the key with a space
// is written /A#20B, but Names(1) and RemoveItemByName use "A B". A space follows each key here,
// even before a value that starts with its own delimiter.
TEST_F(Containers, DictionaryRendering) {
  auto* d = file.New<TElPDFDictionary>();
  d->SetBefore("");
  d->Add("Type", Name(u"Catalog"));
  d->Add(u"A B", Int(5));
  d->setRender(true);
  EXPECT_EQ(d->Data(), "<</Type /Catalog/A#20B 5>>");
  // The value starts after the two opening brackets (0 and 1), /Type (2 to 6) and the space (7),
  // hence 8.
  EXPECT_EQ(d->GetItemByName("Type")->Offset(), 8);
  EXPECT_EQ(d->Names(1), "A B");

  d->SetItemByName("Type", Name(u"Pages"));
  d->RemoveItemByName("A B");
  EXPECT_EQ(d->Data(), "<</Type /Pages>>");
  d->Add("Type", Name(u"Second"));  // duplicate keys are kept; lookups find the first
  EXPECT_EQ(static_cast<TElPDFName*>(d->GetItemByName("Type"))->Name(), u"Pages");
  // Setting or removing a duplicated key leaves no stale copy for another reader to take.
  d->Add("Type", Name(u"Third"));
  // Three Type entries exist at this point, Pages, Second and Third, and a single one remains.
  d->SetItemByName("Type", Name(u"Set"));
  EXPECT_EQ(d->Data(), "<</Type /Set>>");
  d->Add("Type", Name(u"Again"));
  d->Add("K", Int(1));
  d->RemoveItemByName("Type");
  EXPECT_EQ(d->Data(), "<</K 1>>");
  // Setting a key that is absent adds it, so after K is removed the dictionary is back to one Type
  // entry to copy.
  d->SetItemByName("Type", Name(u"Pages"));
  d->RemoveItemByName("K");

  // The copy is deep: it has value objects of its own, whose Parent is the copy, so changing one
  // dictionary does not reach the other.
  auto* copy = static_cast<TElPDFDictionary*>(d->CreateCopy());
  EXPECT_EQ(copy->Data(), d->Data());
  EXPECT_NE(copy->GetItemByName("Type"), d->GetItemByName("Type"));
  EXPECT_EQ(copy->GetItemByName("Type")->Parent(), copy);
}

TEST_F(Containers, NumberSettersRefreshTheirParent) {
  auto* d = file.New<TElPDFDictionary>();
  d->SetBefore("");
  d->Add("N", Int(1));
  d->setRender(true);
  // The value is changed through the number itself, not through the dictionary, and needs more
  // than 32 bits. The dictionary must still give the new text.
  static_cast<TElPDFReal*>(d->GetItemByName("N"))->SetIntValue(12345678901234LL);
  EXPECT_EQ(d->Data(), "<</N 12345678901234>>");
}

// The last argument selects overwriting. With false an entry is appended; with true an existing
// value of the same kind is changed inside its object, so pointers to it stay good. Rendering is
// on while the dictionary is still empty, so the text has to follow each adder.
TEST_F(Containers, TypedAddersOverwriteInPlace) {
  auto* d = file.New<TElPDFDictionary>();
  d->SetBefore("");
  d->setRender(true);
  // The number is 2^53 + 1, the first whole number a double cannot hold; a detour through double
  // would end in 992.
  d->AddInt("Big", INT64_C(9007199254740993), false);  // all 64 bits kept
  d->AddString("S", std::string_view("x"), seBinary, false);
  d->AddName("N", u"One", false);
  d->AddBoolean("B", true, false);
  EXPECT_EQ(d->Data(), "<</Big 9007199254740993\n/S (x)\n/N /One\n/B true\n>>");
  TElPDFObject* before = d->GetItemByName("S");
  d->AddString("S", std::string_view("y"), seHexadecimal, true);
  d->AddName("N", u"Two", true);
  d->AddBoolean("B", false, true);
  d->AddInt("Big", -1, true);
  // The same string object is still stored, now with another value and encoding: the byte y is
  // written as <79>.
  EXPECT_EQ(d->GetItemByName("S"), before);
  EXPECT_EQ(d->Data(), "<</Big -1\n/S <79>\n/N /Two\n/B false\n>>");
  // Overwrite of a key holding another kind replaces it rather than adding a hidden duplicate.
  d->AddInt("N", 3, true);
  // The number takes the place of the name, third in order, so the count stays at 4.
  EXPECT_EQ(d->Count(), 4);
  EXPECT_EQ(d->Data(), "<</Big -1\n/S <79>\n/N 3\n/B false\n>>");
}

// With overwriting on, an entry that is a reference is not replaced: the value behind it changes,
// and the indirect object that holds the value becomes touched. SetObjLoaded sets a value without
// touching the object, so XrefAdded can only have been turned on by the overwrite.
TEST_F(Containers, OverwriteThroughReferenceMarksObjectTouched) {
  auto* producer = file.New<TElPDFString>();
  producer->SetData("(old)");
  auto* ind = file.New<TElPDFIndirect>();
  ind->SetObjNumber(7);
  ind->SetObjLoaded(producer);  // as a reader would: not touched
  // The file must know the object before the reference to 7 0 can be resolved by number.
  file.Add(ind);
  ASSERT_FALSE(ind->XrefAdded());

  auto* holder = file.New<TElPDFDictionary>();
  holder->Add("Producer", Ref(7, 0));
  holder->AddString("Producer", std::string_view("new"), seBinary, true);
  EXPECT_EQ(producer->Data(), "(new)");
  EXPECT_EQ(ind->GetData(), "7 0 obj\n(new)\nendobj");
  EXPECT_TRUE(ind->XrefAdded()) << "the referenced object must be saved";

  // Same for the other kinds.
  auto* num = file.New<TElPDFIndirect>();
  num->SetObjNumber(8);
  num->SetObjLoaded(Int(1));
  file.Add(num);
  holder->Add("Q", Ref(8, 0));
  holder->AddInt("Q", 2, true);
  EXPECT_EQ(num->Obj()->Data(), "2");
  EXPECT_TRUE(num->XrefAdded());
}

// SortedList orders by generation first and by object number second, so 1 1 comes after 3 0
// although its number is lower.
TEST_F(Containers, RootListOrderAndFind) {
  auto* root = file.Root();
  for (auto [n, g] : {std::pair{1, 0}, {3, 0}, {2, 0}, {1, 1}}) root->Add(Ref(n, g));
  std::vector<std::pair<int, int>> order;
  for (TElPDFRef* r : root->SortedList()) order.emplace_back(r->ObjNumber(), r->GenNumber());
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}, {1, 1}}));
  // The error is caught by hand, since EXPECT_THROW would not let the code and message be checked;
  // ADD_FAILURE covers the case where nothing is raised.
  try {
    root->Add(Ref(2, 0));
    ADD_FAILURE() << "a duplicate was accepted";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INTERNAL_ERROR);
    EXPECT_STREQ(e.what(), "Internal error");
  }
  ASSERT_NE(root->Find(2, 0), nullptr);
  EXPECT_EQ(root->Find(2, 0)->ObjNumber(), 2);
  EXPECT_EQ(root->Find(4, 0), nullptr);
  try {
    root->Add(Int(1));
    ADD_FAILURE() << "a number was accepted";
  } catch (const EElPDFTypeError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_ROOT_OBJECT_LIST_ITEM_TYPE);
    EXPECT_STREQ(e.what(), "Invalid type TElPDFReal in Root object list");
  }
  root->Remove(root->Find(3, 0));
  EXPECT_EQ(root->Find(3, 0), nullptr);
  // Four references went in, the duplicate and the number were refused without leaving a trace,
  // and one was removed, which leaves 3.
  EXPECT_EQ(root->Count(), 3);
  EXPECT_THROW(root->CreateCopy(), EElPDFError);
}

// Find looks where a densely numbered list keeps each object first: numbering from 0 or
// from 1, with gaps, with other generations, it must still find exactly the object asked
// for and nothing for an absent one.
TEST(RootList, FindWhateverTheNumbering) {
  using TKeys = std::vector<std::pair<int32_t, int32_t>>;
  TKeys dense;
  for (int32_t i = 1; i <= 50; ++i) dense.emplace_back(i, 0);
  TKeys fromZero;
  for (int32_t i = 0; i < 50; ++i) fromZero.emplace_back(i, 0);
  // In the dense list number n sits at index n - 1, in the one from zero at index n. The others
  // break both patterns: in the fourth, 5 is at index 2, and in the fifth, 3 0 is at index 1 but 3
  // 1 at index 3, behind the whole of generation 0.
  const TKeys lists[] = {dense,
                         fromZero,
                         {{2, 0}, {3, 0}, {4, 0}},
                         {{1, 0}, {2, 0}, {5, 0}, {6, 0}},
                         {{1, 0}, {3, 0}, {2, 1}, {3, 1}},
                         {{1, 1}, {2, 1}, {3, 1}}};
  for (const TKeys& keys : lists) {
    TMemoryStream source;
    TElPDFFile file(&source);
    auto* root = file.Root();
    for (const auto& [n, g] : keys) {
      auto* ref = file.New<TElPDFRef>();
      ref->SetNumbers(n, g);
      root->Add(ref);
    }
    // The range runs past both ends of every list, so numbers that would lead to a negative index
    // or one beyond the last are asked for too.
    for (int32_t n = -1; n <= 52; ++n) {
      for (int32_t g = 0; g <= 1; ++g) {
        const bool present = std::find(keys.begin(), keys.end(), std::pair(n, g)) != keys.end();
        TElPDFRef* found = root->Find(n, g);
        ASSERT_EQ(found != nullptr, present) << n << " " << g;
        if (found) {
          // A non-null result is not enough: a neighbour at the expected index would pass the
          // check above.
          EXPECT_EQ(std::pair(found->ObjNumber(), found->GenNumber()), std::pair(n, g));
        }
      }
    }
  }
}

// SetObj marks the object as touched, in contrast to SetObjLoaded, and this happens without
// file.Add.
TEST_F(Containers, IndirectObjectSerialisation) {
  auto* ind = file.New<TElPDFIndirect>();
  ind->SetObjNumber(12);
  auto* value = file.New<TElPDFNull>();
  value->SetData("null");
  ind->SetObj(value);
  EXPECT_EQ(ind->GetData(), "12 0 obj\nnull\nendobj");
  // The value follows the header "12 0 obj" and its line break, which take 8 + 1 bytes.
  EXPECT_EQ(value->Offset(), 9);
  EXPECT_TRUE(ind->XrefAdded());
  EXPECT_EQ(ind->GetXref(), 0);
  ind->XrefFree();
  EXPECT_FALSE(ind->XrefAdded());
  // XrefFree clears the flag, yet the object keeps its one place in the touched list.
  EXPECT_EQ(file.Touched().size(), 1u);
  EXPECT_THROW(ind->CreateCopy(), EElPDFError);
}

TEST_F(Containers, ReferenceResolution) {
  // A reference to an object the file does not have is no error: it resolves to null and counts as
  // not loaded.
  auto* missing = Ref(40, 0);
  EXPECT_EQ(missing->Obj(), nullptr);
  EXPECT_FALSE(missing->Loaded());

  auto* ind = file.New<TElPDFIndirect>();
  ind->SetObjNumber(5);
  ind->SetObj(Int(99));
  file.Add(ind);
  auto* ref = Ref(5, 0);
  EXPECT_EQ(ref->Obj(), ind);
  EXPECT_TRUE(ref->Loaded());
  EXPECT_EQ(ref->Data(), "5 0 R");
  auto* copy = static_cast<TElPDFRef*>(ref->CreateCopy());
  // Copying a reference does not copy its target; both lead to the same indirect object.
  EXPECT_EQ(copy->Obj(), ind);
  EXPECT_THROW(file.Add(Int(1)), EElPDFTypeError);
}

// After a write, the bytes at every object's absolute position are its Data: the
// signature placeholders are patched in place on this basis.
TEST_F(Containers, AbsolutePositionsAfterWrite) {
  // A line break of two bytes, together with the bytes written ahead of the object, exposes
  // positions that assume one-byte breaks or a start at zero.
  file.SetNewLine(u"\r\n");
  auto* annots = Array({Ref(9, 0), Ref(10, 0)}, "\r\n");
  auto* inner = file.New<TElPDFDictionary>();
  inner->Add("Contents", Hex(std::string(8, '\0')));
  inner->Add("ByteRange", Array({Int(0), Int(100), Int(200), Int(300)}));
  inner->setRender(true);
  auto* list = Array({inner, Name(u"X"), annots});
  auto* top = file.New<TElPDFDictionary>();
  top->Add("Kids", list);
  top->Add("V", Ref(11, 0));
  top->setRender(true);
  auto* ind = file.New<TElPDFIndirect>();
  ind->SetObjNumber(3);
  ind->SetObj(top);

  TMemoryStream out;
  out.WriteBytes("%PDF-1.7\r\n% some earlier bytes\r\n");
  // The file writer places indirect objects and records where they went.
  const int64_t at = out.Position();
  ind->Write(out);
  // AbsoluteOffset depends on this position, so it has to be recorded before the tree is walked.
  ind->SetWritePosition(at, out.Position() - at);

  std::vector<TElPDFObject*> all;
  // A dictionary is also a TElPDFArray, so one cast covers both and the walk visits its values.
  // References are listed but not followed. The std::function has a name, which lets the lambda
  // call itself.
  std::function<void(TElPDFObject*)> walk = [&](TElPDFObject* o) {
    all.push_back(o);
    if (auto* a = dynamic_cast<TElPDFArray*>(o))
      for (int64_t i = 0; i < a->Count(); ++i) walk(a->Items(i));
  };
  walk(top);
  // top, list and inner make 3, Contents 1, ByteRange with its numbers 5, the name 1, annots with
  // its references 3 and V 1. The exact count guards against a walk that misses a branch.
  ASSERT_EQ(all.size(), 14u);
  for (TElPDFObject* o : all) {
    const int64_t pos = o->AbsoluteOffset();
    ASSERT_GE(pos, at);
    EXPECT_EQ(out.Bytes().substr(static_cast<size_t>(pos), static_cast<size_t>(o->Size())), o->Data())
        << o->ClassName() << " at " << pos;
  }
}

// Containers read from a file make their text when it is first asked for: asked inside
// out or outside in, after a change or before, the text and every position written are
// those an eager rendering gives.
TEST_F(Containers, ParsedContainersRenderWhenAsked) {
  // The uneven spacing and the CR LF are deliberate: the text must come back byte for byte, not in
  // the spacing a newly built container would get.
  const std::string text = "<< /A [1 2 << /B (x) >>]\r\n/C 3 0 R /D [ /N 7.5 ] >>";
  auto* top = testing::Parse<TElPDFDictionary>(file, text);
  ASSERT_NE(top, nullptr);
  auto* array = dynamic_cast<TElPDFArray*>(top->GetItemByName("A"));
  ASSERT_NE(array, nullptr);
  auto* inner = dynamic_cast<TElPDFDictionary*>(array->Items(2));
  ASSERT_NE(inner, nullptr);
  // The innermost dictionary is asked first, then the outermost, which has to include it
  // unchanged.
  EXPECT_EQ(inner->Data(), "<< /B (x) >>");
  EXPECT_EQ(top->Data(), text);

  // A second parse gives a tree whose text has not been asked for yet, so the change below comes
  // before the first rendering.
  auto* again = testing::Parse<TElPDFDictionary>(file, text);
  ASSERT_NE(again, nullptr);
  auto* d = dynamic_cast<TElPDFArray*>(again->GetItemByName("D"));
  ASSERT_NE(d, nullptr);
  dynamic_cast<TElPDFReal*>(d->Items(1))->SetIntValue(8);  // refreshes d, not again
  EXPECT_EQ(again->Data(), "<< /A [1 2 << /B (x) >>]\r\n/C 3 0 R /D [ /N 8 ] >>");

  auto* parsed = file.New<TElPDFIndirect>();
  parsed->SetObjNumber(4);
  // The test asks for no text before Write, so the positions checked below must come out right
  // without an earlier Data call.
  parsed->SetObjLoaded(testing::Parse<TElPDFDictionary>(file, text));
  ASSERT_NE(parsed->Obj(), nullptr);
  TMemoryStream out;
  out.WriteBytes("%PDF-1.7\n");
  const int64_t at = out.Position();
  parsed->Write(out);
  parsed->SetWritePosition(at, out.Position() - at);
  std::vector<TElPDFObject*> all;
  std::function<void(TElPDFObject*)> walk = [&](TElPDFObject* o) {
    all.push_back(o);
    if (auto* a = dynamic_cast<TElPDFArray*>(o))
      for (int64_t i = 0; i < a->Count(); ++i) walk(a->Items(i));
  };
  walk(parsed->Obj());
  // top, A, its two numbers, the inner dictionary, its string, C, D and the two items of D.
  ASSERT_EQ(all.size(), 10u);
  for (TElPDFObject* o : all) {
    const int64_t pos = o->AbsoluteOffset();
    EXPECT_EQ(out.Bytes().substr(static_cast<size_t>(pos), static_cast<size_t>(o->Size())), o->Data())
        << o->ClassName() << " at " << pos;
  }
}

// The kind tags answer as dynamic_cast would, for every class and its ancestors.
TEST_F(Containers, KindTestsMatchTheClassTree) {
  TElPDFObject* objects[] = {file.New<TElPDFNull>(),  file.New<TElPDFReal>(),       file.New<TElPDFName>(),
                             file.New<TElPDFArray>(), file.New<TElPDFDictionary>(), file.New<TElPDFIndirect>(),
                             file.New<TElPDFRef>(),   file.New<TElPDFXRef>(),       file.Root(),
                             file.New<TPDFEndD>(),    file.New<TElPDFString>(),     file.New<TElPDFComment>()};
  for (TElPDFObject* o : objects) {
    SCOPED_TRACE(o->ClassName());
    EXPECT_EQ(PDFCast<TElPDFObject>(o), o);
    // dynamic_cast serves as the reference answer, so a tag that accepts too much fails just as
    // one that accepts too little. A dictionary, for instance, must pass as an array as well.
    EXPECT_EQ(PDFCast<TElPDFCpxObj>(o), dynamic_cast<TElPDFCpxObj*>(o));
    EXPECT_EQ(PDFCast<TElPDFArray>(o), dynamic_cast<TElPDFArray*>(o));
    EXPECT_EQ(PDFCast<TElPDFDictionary>(o), dynamic_cast<TElPDFDictionary*>(o));
    EXPECT_EQ(PDFCast<TElPDFRefSortedArray>(o), dynamic_cast<TElPDFRefSortedArray*>(o));
    EXPECT_EQ(PDFCast<TElPDFIndirect>(o), dynamic_cast<TElPDFIndirect*>(o));
    EXPECT_EQ(PDFCast<TElPDFRef>(o), dynamic_cast<TElPDFRef*>(o));
    EXPECT_EQ(PDFCast<TElPDFReal>(o), dynamic_cast<TElPDFReal*>(o));
    EXPECT_EQ(PDFCast<TElPDFName>(o), dynamic_cast<TElPDFName*>(o));
    EXPECT_EQ(PDFCast<TPDFEndD>(o), dynamic_cast<TPDFEndD*>(o));
  }
  // The null pointer needs a static type here, because a bare nullptr has no class to cast from.
  EXPECT_EQ(PDFCast<TElPDFName>(static_cast<TElPDFObject*>(nullptr)), nullptr);
}

TEST(XrefEntries, ComparersCompareWithoutOverflow) {
  TMemoryStream s;
  TElPDFFile file(&s);
  auto* a = file.New<TElPDFXrefEntry>();
  auto* b = file.New<TElPDFXrefEntry>();
  a->Ofs = INT64_MAX;
  b->Ofs = -1;  // a subtraction would overflow
  EXPECT_GT(XrefSortByOfs(a, b), 0);
  EXPECT_LT(XrefSortByOfs(b, a), 0);
  // The same trap in 32 bits: the distance between these two numbers does not fit an int32_t.
  a->ObjN = INT32_MIN;
  b->ObjN = INT32_MAX;
  EXPECT_LT(XrefSortByObj(a, b), 0);
  // Generation decides first, so a is greater in spite of its far lower object number. Once both
  // generations are 1, the object number decides.
  a->GenN = 1;
  EXPECT_GT(XrefSortByGen(a, b), 0);
  b->GenN = 1;
  EXPECT_LT(XrefSortByGen(a, b), 0);
  EXPECT_EQ(XrefSortByGen(a, a), 0);
}

}  // namespace
}  // namespace tessolde
