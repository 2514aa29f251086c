// Dictionary readers and writers, stream creation and compression.

#include "pdf/syntax/dict_helpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/test_objects.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

// Rendering is on from the start, so Data shows what each writer did without a further call. The
// dictionary belongs to file, which is why there is no TearDown.
class DictHelpers : public ::testing::Test {
 protected:
  TMemoryStream source;
  TElPDFFile file{&source};
  TElPDFDictionary* dict = nullptr;

  void SetUp() override {
    dict = file.New<TElPDFDictionary>();
    dict->SetBefore("");
    dict->setRender(true);
  }
  template <class T>
  T* Make(std::string_view data) {
    return testing::MakeToken<T>(file, data);
  }
  // Registers value as the loaded object objN and returns a reference to it, so a test can store
  // the same kind of value directly or behind a reference.
  TElPDFRef* Indirect(int32_t objN, TElPDFObject* value) { return testing::AddLoadedIndirect(file, objN, value); }
};

// Most kinds are stored twice, directly and, with R added to the key, behind a reference, which
// shows which readers follow one. Defaults are chosen to differ from the stored values, so a
// default cannot be mistaken for a hit.
TEST_F(DictHelpers, ReadersTakeTheirKindAndFollowReferencesWhereTheyShould) {
  dict->Add("N", Make<TElPDFName>("/Name"));
  dict->Add("NR", Indirect(1, Make<TElPDFName>("/Target")));
  dict->Add("I", Make<TElPDFReal>("2.5"));
  dict->Add("IR", Indirect(5, Make<TElPDFReal>("12")));
  dict->Add("R", Make<TElPDFReal>("-0.25"));
  dict->Add("RR", Indirect(6, Make<TElPDFReal>("3.5")));
  dict->Add("S", Make<TElPDFString>("(bytes)"));
  dict->Add("SR", Indirect(7, Make<TElPDFString>("<414243>")));
  dict->Add("B", Make<TElPDFBoolean>("true"));
  dict->Add("BR", Indirect(8, Make<TElPDFBoolean>("true")));
  auto* arr = file.New<TElPDFArray>();
  dict->Add("A", arr);
  auto* sub = file.New<TElPDFDictionary>();
  dict->Add("D", Indirect(9, sub));
  // No object 99 exists, so the reference leads nowhere and must read like a missing entry.
  dict->Add("Dangling", Make<TElPDFRef>("99 0 R"));

  EXPECT_EQ(GetNameObjectFromDictionary(dict, "N", u"x", false), u"Name");
  EXPECT_EQ(GetNameObjectFromDictionary(dict, "NR", u"x", false), u"Target");
  EXPECT_EQ(GetNameObjectFromDictionary(dict, "I", u"x", false), u"x");
  EXPECT_EQ(GetIntObjectFromDictionary(dict, "I", 0, false), 3);
  EXPECT_EQ(GetIntObjectFromDictionary(dict, "IR", 0, false), 12);
  EXPECT_EQ(GetRealObjectFromDictionary(dict, "R", 0, false), -0.25);
  // RR leads to 3.5, but the real reader does not follow it and returns the default. The boolean
  // reader does the same with BR below.
  EXPECT_EQ(GetRealObjectFromDictionary(dict, "RR", 9.5, false), 9.5);
  EXPECT_EQ(GetStringObjectFromDictionary(dict, "S", false), "bytes");
  EXPECT_EQ(GetStringObjectFromDictionary(dict, "SR", false), "ABC");
  EXPECT_EQ(GetStringObjectFromDictionary(dict, "N", false), "");
  EXPECT_TRUE(GetBooleanObjectFromDictionary(dict, "B", false, false));
  EXPECT_FALSE(GetBooleanObjectFromDictionary(dict, "BR", false, false));
  EXPECT_EQ(GetArrayObjectFromDictionary(dict, "A", false), arr);
  EXPECT_EQ(GetArrayObjectFromDictionary(dict, "D", false), sub);  // dictionaries are arrays
  EXPECT_EQ(GetDictionaryObjectFromDictionary(dict, "D", false), sub);
  EXPECT_EQ(GetDictionaryObjectFromDictionary(dict, "A", false), nullptr);
  EXPECT_EQ(GetIntObjectFromDictionary(dict, "Dangling", 4, false), 4);
  EXPECT_EQ(GetIntObjectFromDictionary(nullptr, "I", 4, false), 4);

  // The calls fail for different reasons: a key that is absent, a value of another kind, a
  // reference that is not followed (RR and BR) and one that cannot be resolved.
  const std::function<void()> required[] = {
      [&] { GetNameObjectFromDictionary(dict, "Missing", u"", true); },
      [&] { GetIntObjectFromDictionary(dict, "N", 0, true); },
      [&] { GetRealObjectFromDictionary(dict, "RR", 0, true); },
      [&] { GetStringObjectFromDictionary(dict, "Missing", true); },
      [&] { GetArrayObjectFromDictionary(dict, "S", true); },
      [&] { GetDictionaryObjectFromDictionary(dict, "A", true); },
      [&] { GetBooleanObjectFromDictionary(dict, "BR", false, true); },
      [&] { GetIntObjectFromDictionary(dict, "Dangling", 0, true); },
  };
  // Caught by hand so that the code and the empty message can be checked as well as the type.
  for (const auto& f : required) {
    try {
      f();
      ADD_FAILURE() << "no error for a required entry";
    } catch (const EElPDFSilentError& e) {
      EXPECT_EQ(e.ErrorCode(), 0xB0006);
      EXPECT_STREQ(e.what(), "");
    }
  }
}

TEST_F(DictHelpers, WritersAddTypedEntries) {
  AddRealObjectToDictionary(dict, "R", 0.5);
  AddIntObjectToDictionary(dict, "I", -7);
  // Beyond the 32-bit range, so a narrower step on the way would change the number.
  AddIntObjectToDictionary(dict, "Big", int64_t{5000000000});
  AddBooleanObjectToDictionary(dict, "B", true);
  TElPDFString* s = AddStringObjectToDictionary(dict, "S", "a(b", seBinary);
  AddStringObjectToDictionary(dict, "H", "AB", seHexadecimal);
  AddNameObjectToDictionary(dict, "N", u"Sig Field");
  TElPDFArray* rect = AddRectangleObjectToDictionary(dict, "Rect", 0, -1, 200, 50);
  auto* ref = file.New<TElPDFRef>();
  ref->SetNumbers(4, 0);
  AddReferenceToDictionary(dict, "P", ref);

  // The dictionary holds the very objects returned or passed in, not copies.
  EXPECT_EQ(s, dict->GetItemByName("S"));
  EXPECT_EQ(ref, dict->GetItemByName("P"));
  EXPECT_EQ(s->File(), &file);
  EXPECT_TRUE(rect->Render());
  const std::string data = dict->Data();
  // Looking for parts leaves the line breaks between entries out of the test. Of the rectangle
  // only the start is matched, and its four numbers are checked by value below.
  for (const char* part : {"/R 0.5", "/I -7", "/Big 5000000000", "/B true", "/S (a\\(b)", "/H <4142>",
                           "/N /Sig#20Field", "/Rect [", "/P 4 0 R"})
    EXPECT_NE(data.find(part), std::string::npos) << part << " in " << data;
  ASSERT_EQ(GetArrayObjectFromDictionary(dict, "Rect", false), rect);
  ASSERT_EQ(rect->Count(), 4);
  const int64_t corners[] = {0, -1, 200, 50};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dynamic_cast<TElPDFReal*>(rect->Items(i))->IntValue(), corners[i]);
}

TEST_F(DictHelpers, UpdateFormsChangeAnExistingEntryInPlace) {
  // Kept as a pointer to the value behind reference 3 0, to show that the update reaches this
  // object rather than replacing the entry.
  TElPDFReal* size = Make<TElPDFReal>("1");
  dict->Add("Size", Indirect(3, size));
  dict->Add("T", Make<TElPDFString>("(old)"));
  dict->Add("N", Make<TElPDFName>("/Old"));
  auto* oldRef = Make<TElPDFRef>("1 0 R");
  dict->Add("P", oldRef);

  AddIntObjectToDictionary(dict, "Size", 42, true);
  AddStringObjectToDictionary(dict, "T", "new", seBinary, true);
  AddNameObjectToDictionary(dict, "N", u"New", true);
  auto* newRef = Make<TElPDFRef>("2 0 R");
  AddReferenceToDictionary(dict, "P", newRef, true);
  AddIntObjectToDictionary(dict, "Added", 1, true);

  EXPECT_EQ(size->IntValue(), 42);
  // The indirect object was added as loaded, so its flag can only come from the update.
  EXPECT_TRUE(file.FindObj(3, 0)->Obj()->XrefAdded());
  EXPECT_EQ(GetStringObjectFromDictionary(dict, "T", false), "new");
  EXPECT_EQ(GetNameObjectFromDictionary(dict, "N", u"", false), u"New");
  // For references updating means replacing the entry, so the stored object is now newRef.
  EXPECT_EQ(dict->GetItemByName("P"), newRef);
  // Size, T, N, P and Added: the four updates of existing keys left no duplicates.
  EXPECT_EQ(dict->Count(), 5);
  EXPECT_EQ(GetIntObjectFromDictionary(dict, "Added", 0, false), 1);
}

TEST_F(DictHelpers, ArrayWritersAndRendering) {
  auto* arr = file.New<TElPDFArray>();
  AddStringObjectToArray(arr, "x", seBinary);
  EXPECT_FALSE(arr->Render());  // left to the caller after the last string
  AddIntObjectToArray(arr, 3);
  EXPECT_TRUE(arr->Render());
  AddRealObjectToArray(arr, 1.25);
  AddNameObjectToArray(arr, u"N");
  EXPECT_EQ(arr->Count(), 4);
  // The string went in before rendering was on and still appears. The line breaks come from the
  // array's own Before and from the After of each new object.
  EXPECT_EQ(arr->Data(), "[\n(x)\n3\n1.25\n/N\n]");
}

TEST_F(DictHelpers, NumbersIgnoreACommaDecimalLocale) {
  // Copied into a string because the buffer setlocale returns may be overwritten by the next call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
    // A skipped test is easily overlooked, so on CI a missing locale is a failure.
    if (testing::OnCI()) FAIL() << "de_DE.UTF-8 locale not installed (tools/install-deps.sh provides it)";
    GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
  }
  // In this locale printf would write 1234,5, which in a PDF is not a number. The values are
  // therefore set while it is active.
  AddRealObjectToDictionary(dict, "R", 1234.5);
  auto* arr = file.New<TElPDFArray>();
  AddRealObjectToArray(arr, -0.75);
  // Restored before the checks, since the locale belongs to the whole process and would affect
  // later tests.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_NE(dict->Data().find("/R 1234.5"), std::string::npos) << dict->Data();
  EXPECT_NE(arr->Data().find("-0.75"), std::string::npos) << arr->Data();
}

TEST_F(DictHelpers, CreateStreamUsesTheFileNewLine) {
  // Has to come before CreateStream, which takes the line break over when the stream is made.
  file.SetNewLine(u"\r\n");
  TElPDFStream* s = CreateStream(&file);
  ASSERT_NE(s->Dict(), nullptr);
  EXPECT_EQ(s->Dict()->Parent(), s);
  EXPECT_EQ(s->Dict()->Count(), 0);
  EXPECT_EQ(s->CR2(), "\r\n");
  s->SetStream("x");
  // CR2 is the break between the data and endstream.
  EXPECT_EQ(s->Data(), "stream\r\nx\r\nendstream");
}

TEST_F(DictHelpers, CompressStreamDeflatesOnceAndRoundTrips) {
  std::string content;
  // The 500 lines differ only in one number, so they pack to well under a quarter of their size.
  for (int i = 0; i < 500; ++i) content += "q 1 0 0 1 " + std::to_string(i) + " 0 cm Q\n";
  TElPDFStream* s = CreateStream(&file);
  s->SetStream(content);
  CompressStream(s, false);
  const std::string packed = s->Stream();
  EXPECT_LT(packed.size(), content.size() / 4);
  EXPECT_EQ(InflateData(packed), content);
  EXPECT_EQ(GetNameObjectFromDictionary(s->Dict(), "Filter", u"", false), u"FlateDecode");
  // CompressStream sets no length itself; the entry has to follow the packed data.
  EXPECT_EQ(GetIntObjectFromDictionary(s->Dict(), "Length", -1, false), static_cast<int64_t>(packed.size()));
  EXPECT_EQ(s->DecompressedStream(), content);

  // Already filtered: data and dictionary stay as they are.
  const std::string dictBefore = s->Dict()->Data();
  // addCRLF is now true, so a second pass would show in the data even if packing again gave the
  // same bytes.
  CompressStream(s, true);
  EXPECT_EQ(s->Stream(), packed);
  EXPECT_EQ(s->Dict()->Data(), dictBefore);

  TElPDFStream* crlf = CreateStream(&file);
  crlf->SetStream("abc");
  CompressStream(crlf, true);
  // The line break was added before packing and therefore survives unpacking.
  EXPECT_EQ(crlf->DecompressedStream(), "abc\r\n");

  // Empty data takes the same path as any other and must unpack to nothing again.
  TElPDFStream* empty = CreateStream(&file);
  CompressStream(empty, false);
  EXPECT_EQ(empty->DecompressedStream(), "");
}

TEST(DictHelpersConst, StartxrefKeyword) {
  EXPECT_EQ(PDF_CONST_ARR_STARTXREF, "startxref");
}

}  // namespace
}  // namespace tessolde
