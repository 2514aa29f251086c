// Signature reference entries: the /SigRef dictionaries written and read back, and
// the FieldMDP "Action" and "Fields" writers.

#include "pdf/document/sig_ref_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/test_document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"

namespace tessolde {
namespace {

using testing::BuildDocument;
using testing::Parse;

class SigRefEntry : public ::testing::Test {
 protected:
  TElPDFDocument doc;
  TElPDFDictionary* catalog = nullptr;
  void SetUp() override { catalog = BuildDocument(doc, 1); }

  TElPDFDictionary* Dict(std::string_view text) { return Parse<TElPDFDictionary>(*doc.PDFFile(), text); }
  static std::u16string Name(TElPDFDictionary* d, std::string_view key) {
    return GetNameObjectFromDictionary(d, key, u"<none>", false);
  }
};

TEST_F(SigRefEntry, DocMDPDictionaryWithPlaceholders) {
  TElPDFSigRefEntry entry;
  // Only the level is set; the rest shows the defaults: a DocMDP transform, an MD5 digest and,
  // with V left empty, version 1.2.
  entry.SetP(1);
  TElPDFDictionary* d = entry.CreateDict(&doc);
  EXPECT_EQ(Name(d, "Type"), u"SigRef");
  EXPECT_EQ(Name(d, "TransformMethod"), u"DocMDP");
  auto* params = dynamic_cast<TElPDFDictionary*>(d->GetItemByName(std::string_view("TransformParams")));
  ASSERT_NE(params, nullptr) << "direct dictionary";
  EXPECT_EQ(Name(params, "Type"), u"TransformParams");
  EXPECT_EQ(GetIntObjectFromDictionary(params, "P", 0, true), 1);
  EXPECT_EQ(Name(params, "V"), u"1.2");

  auto* location = dynamic_cast<TElPDFArray*>(d->GetItemByName(std::string_view("DigestLocation")));
  ASSERT_NE(location, nullptr);
  ASSERT_EQ(location->Count(), 2);
  EXPECT_EQ(location->Items(0)->Data(), "0");
  EXPECT_EQ(location->Items(1)->Data(), "0");
  // The twenty blanks kept after the array leave room for numbers longer than the two zeros, so
  // that they can be filled in without moving the bytes behind them.
  EXPECT_EQ(location->After(), std::string(20, ' '));
  auto* value = dynamic_cast<TElPDFString*>(d->GetItemByName(std::string_view("DigestValue")));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Encoding(), seHexadecimal);
  // Twice the digest length in blanks: MD5 has 16 bytes, so 32; the SHA1 case below has 20 bytes
  // and expects 40.
  EXPECT_EQ(value->BinaryValue(), std::string(32, ' '));
  EXPECT_EQ(Name(d, "DigestMethod"), u"MD5");

  // Without a covered object, "Data" names the catalog's indirect object.
  auto* data = dynamic_cast<TElPDFRef*>(d->GetItemByName(std::string_view("Data")));
  ASSERT_NE(data, nullptr);
  auto* catalogObj = dynamic_cast<TElPDFIndirect*>(catalog->Parent());
  EXPECT_EQ(data->ObjNumber(), catalogObj->ObjNumber());
}

TEST_F(SigRefEntry, FieldMDPParamsGoToANewIndirectObject) {
  TElPDFSigRefEntry entry;
  entry.TransformMethod = tmFieldMDP;
  entry.FieldMDPAction = fmaInclude;
  entry.FieldMDPFields() = {u"Name", u"Caf\u00e9"};
  entry.DigestMethod = dmSHA1;
  auto* covered = doc.PDFFile()->New<TElPDFDictionary>();
  // The covered dictionary needs an object number of its own, because "Data" is written as a
  // reference to it.
  TElPDFRef* coveredRef = testing::AddIndirect(doc, covered);
  entry.SetData(covered);

  const int32_t before = doc.LastObjectNum();
  TElPDFDictionary* d = entry.CreateDict(&doc);
  // Exactly one number is used up, by the parameters object; the entry dictionary itself takes
  // none.
  EXPECT_EQ(doc.LastObjectNum(), before + 1);
  EXPECT_EQ(Name(d, "TransformMethod"), u"FieldMDP");
  auto* paramsRef = dynamic_cast<TElPDFRef*>(d->GetItemByName(std::string_view("TransformParams")));
  ASSERT_NE(paramsRef, nullptr);
  EXPECT_EQ(paramsRef->ObjNumber(), before + 1);
  auto* params = dynamic_cast<TElPDFDictionary*>(paramsRef->Obj()->Obj());
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(Name(params, "Action"), u"Include");
  EXPECT_EQ(Name(params, "V"), u"1.2");
  TElPDFArray* fields = GetArrayObjectFromDictionary(params, "Fields", true);
  ASSERT_EQ(fields->Count(), 2);
  EXPECT_EQ(dynamic_cast<TElPDFString*>(fields->Items(0))->BinaryValue(), "Name");
  // "Name" is stored byte for byte, while the accented text becomes UTF-16BE behind the byte order
  // mark FE FF: 2 + 4 * 2 = 10 bytes. The length is given because the literal holds zero bytes, at
  // which a plain C string would end.
  EXPECT_EQ(dynamic_cast<TElPDFString*>(fields->Items(1))->BinaryValue(), std::string("\xFE\xFF\0C\0a\0f\0\xE9", 10));

  EXPECT_EQ(Name(d, "DigestMethod"), u"SHA1");
  EXPECT_EQ(dynamic_cast<TElPDFString*>(d->GetItemByName(std::string_view("DigestValue")))->BinaryValue(),
            std::string(40, ' '));
  EXPECT_EQ(dynamic_cast<TElPDFRef*>(d->GetItemByName(std::string_view("Data")))->ObjNumber(), coveredRef->ObjNumber());
}

TEST_F(SigRefEntry, TransformMethodNames) {
  // tmObject and tmUnknown have no name to write, so "TransformMethod" is left out; none of the
  // five cases gets parameters.
  const std::pair<TSBPDFTransformMethod, const char16_t*> cases[] = {
      {tmUR, u"UR"}, {tmUR3, u"UR3"}, {tmIdentity, u"Identity"}, {tmObject, u"<none>"}, {tmUnknown, u"<none>"}};
  for (auto [method, name] : cases) {
    TElPDFSigRefEntry entry;
    entry.TransformMethod = method;
    TElPDFDictionary* d = entry.CreateDict(&doc);
    EXPECT_EQ(Name(d, "TransformMethod"), name);
    EXPECT_EQ(d->GetItemByName(std::string_view("TransformParams")), nullptr);
  }
}

TEST_F(SigRefEntry, ReadingTable) {
  struct Case {
    const char* dict;
    TSBPDFTransformMethod method;
    TSBPDFDigestMethod digest;
    int32_t p;
    const char16_t* v;
    int32_t digestOffset;
    int32_t digestSize;
  };
  // The rows show what a missing or odd entry turns into. No "DigestMethod" reads as MD5, but a
  // name such as SHA256 as dmUnknown. An array in place of the parameter dictionary counts as no
  // parameters, leaving P at 2 and V at 1.2. In "DigestLocation" 12.6 is rounded to 13; a list of
  // three items, or one under a UR3 transform, leaves offset and size at 0.
  const Case cases[] = {
      {"<< /TransformMethod /Foo >>", tmUnknown, dmMD5, 2, u"", 0, 0},
      {"<< /TransformMethod /DocMDP /DigestMethod /SHA1 >>", tmDocMDP, dmSHA1, 2, u"1.2", 0, 0},
      {"<< /TransformMethod /DocMDP /DigestMethod /SHA256 /TransformParams << /P 3 /V /2.0 >> >>", tmDocMDP, dmUnknown,
       3, u"2.0", 0, 0},
      {"<< /TransformMethod /DocMDP /TransformParams [1] /DigestLocation [12.6 20] >>", tmDocMDP, dmMD5, 2, u"1.2", 13,
       20},
      {"<< /TransformMethod /DocMDP /DigestLocation [1 2 3] >>", tmDocMDP, dmMD5, 2, u"1.2", 0, 0},
      {"<< /TransformMethod /UR3 /DigestLocation [1 2] >>", tmUR3, dmMD5, 2, u"", 0, 0},
      {"<< /TransformMethod /Identity >>", tmIdentity, dmMD5, 2, u"", 0, 0},
  };
  for (const Case& c : cases) {
    // A new entry for each row, so that values of the row before cannot hide an entry that was not
    // read.
    TElPDFSigRefEntry entry;
    entry.LoadFromDictionary(Dict(c.dict));
    EXPECT_EQ(entry.TransformMethod, c.method) << c.dict;
    EXPECT_EQ(entry.DigestMethod, c.digest) << c.dict;
    EXPECT_EQ(entry.P(), c.p) << c.dict;
    EXPECT_EQ(entry.V(), c.v) << c.dict;
    EXPECT_EQ(entry.DigestOffset(), c.digestOffset) << c.dict;
    EXPECT_EQ(entry.DigestSize(), c.digestSize) << c.dict;
  }
}

TEST_F(SigRefEntry, ReadingFieldMDPAndItsRequiredEntries) {
  TElPDFSigRefEntry entry;
  entry.LoadFromDictionary(
      Dict("<< /TransformMethod /FieldMDP /DigestValue <0102> /TransformParams << /Action /Exclude "
           "/Fields [(a) 5 <FEFF00E9>] >> >>"));
  EXPECT_EQ(entry.FieldMDPAction, fmaExclude);
  // The number between the strings is skipped rather than refused, and the bytes FE FF 00 E9
  // decode to one character.
  EXPECT_EQ(entry.FieldMDPFields(), (TElStringList{u"a", u"\u00e9"}));
  EXPECT_EQ(entry.DigestValue(), std::string("\x01\x02"));

  // Three ways to lack a required entry: no "TransformMethod", FieldMDP without parameters, and
  // parameters without "Action".
  for (const char* bad : {"<< /DigestMethod /MD5 >>", "<< /TransformMethod /FieldMDP >>",
                          "<< /TransformMethod /FieldMDP /TransformParams << /Fields [(a)] >> >>"}) {
    TElPDFSigRefEntry e;
    EXPECT_THROW(e.LoadFromDictionary(Dict(bad)), EElPDFSilentError) << bad;
  }
  // An action that is there but not known does not count as missing: reading succeeds with
  // fmaUnknown.
  TElPDFSigRefEntry unknown;
  unknown.LoadFromDictionary(Dict("<< /TransformMethod /FieldMDP /TransformParams << /Action /Some >> >>"));
  EXPECT_EQ(unknown.FieldMDPAction, fmaUnknown);
}

TEST_F(SigRefEntry, DataNamesTheReferencedObject) {
  auto* target = doc.PDFFile()->New<TElPDFDictionary>();
  TElPDFRef* ref = testing::AddIndirect(doc, target);
  TElPDFSigRefEntry entry;
  entry.LoadFromDictionary(Dict("<< /TransformMethod /Identity /Data " + std::to_string(ref->ObjNumber()) + " 0 R >>"));
  EXPECT_EQ(entry.Data(), target);
  TElPDFSigRefEntry missing;
  // A reference to an object that does not exist is no error here; it leaves the entry without a
  // covered object.
  missing.LoadFromDictionary(Dict("<< /TransformMethod /Identity /Data 999 0 R >>"));
  EXPECT_EQ(missing.Data(), nullptr);
}

TEST_F(SigRefEntry, FieldMDPWriters) {
  const std::pair<TSBPDFFieldMDPAction, const char16_t*> actions[] = {
      {fmaAll, u"All"}, {fmaInclude, u"Include"}, {fmaExclude, u"Exclude"}, {fmaUnknown, u"<none>"}};
  for (auto [action, name] : actions) {
    TElPDFDictionary* d = Dict("<< >>");
    AddFieldMDPActionToDictionary(d, action);
    EXPECT_EQ(Name(d, "Action"), name);
  }
  TElPDFDictionary* d = Dict("<< >>");
  // An empty list must add no entry at all, which is checked before the same dictionary gets its
  // one field.
  AddFieldMDPFieldsToDictionary(&doc, d, TElStringList{});
  EXPECT_EQ(d->GetItemByName(std::string_view("Fields")), nullptr);
  AddFieldMDPFieldsToDictionary(&doc, d, std::u16string(u"Sig(1)"));
  TElPDFArray* fields = GetArrayObjectFromDictionary(d, "Fields", true);
  ASSERT_EQ(fields->Count(), 1);
  // Data() is the text as it stands in the file: the outer parentheses delimit the string and the
  // inner ones are escaped.
  EXPECT_EQ(fields->Items(0)->Data(), "(Sig\\(1\\))");
}

}  // namespace
}  // namespace tessolde
