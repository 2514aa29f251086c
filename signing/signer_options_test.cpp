// The permission flags as callers see them and the text forms of the option sets.

#include "signing/signer_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/document/permissions.h"
#include "signing/signature_settings.h"
#include "tests/support/test_errors.h"

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::TError;

// One row per flag: the two sides' accessors, so that a crossed pair shows up.
struct TFlag {
  const char* name;
  bool (CPDFPermissions::*get)() const;
  void (CPDFPermissions::*set)(bool);
  bool (TElPDFPermissions::*getRecord)() const;
  void (TElPDFPermissions::*setRecord)(bool);
};

// Each row must name the same flag in all four accessors, because the tests below take the row as
// the truth about which flags belong together.
const TFlag kFlags[] = {
    {"Annotations", &CPDFPermissions::Annotations, &CPDFPermissions::SetAnnotations, &TElPDFPermissions::Annotations,
     &TElPDFPermissions::SetAnnotations},
    {"Assemble", &CPDFPermissions::Assemble, &CPDFPermissions::SetAssemble, &TElPDFPermissions::Assemble,
     &TElPDFPermissions::SetAssemble},
    {"Modify", &CPDFPermissions::Modify, &CPDFPermissions::SetModify, &TElPDFPermissions::Modify,
     &TElPDFPermissions::SetModify},
    {"Extract", &CPDFPermissions::Extract, &CPDFPermissions::SetExtract, &TElPDFPermissions::Extract,
     &TElPDFPermissions::SetExtract},
    {"ExtractAcc", &CPDFPermissions::ExtractAcc, &CPDFPermissions::SetExtractAcc, &TElPDFPermissions::ExtractAcc,
     &TElPDFPermissions::SetExtractAcc},
    {"FillInForms", &CPDFPermissions::FillInForms, &CPDFPermissions::SetFillInForms, &TElPDFPermissions::FillInForms,
     &TElPDFPermissions::SetFillInForms},
    {"LowQualityPrint", &CPDFPermissions::LowQualityPrint, &CPDFPermissions::SetLowQualityPrint,
     &TElPDFPermissions::LowQualityPrint, &TElPDFPermissions::SetLowQualityPrint},
    {"HighQualityPrint", &CPDFPermissions::HighQualityPrint, &CPDFPermissions::SetHighQualityPrint,
     &TElPDFPermissions::HighQualityPrint, &TElPDFPermissions::SetHighQualityPrint},
};

TEST(Permissions, AllGrantedAtFirst) {
  const CPDFPermissions p;
  for (const TFlag& f : kFlags) EXPECT_TRUE((p.*f.get)()) << f.name;
}

// Switches one flag at a time, because a swapped pair would go unnoticed if all flags had the same
// value. If two flags were crossed, the chosen one would read false and its partner true.
TEST(Permissions, EachFlagTravelsToItsOwnCounterpart) {
  for (const TFlag& only : kFlags) {
    TElPDFPermissions record;  // all off
    (record.*only.setRecord)(true);
    // Starts with every flag granted, so the seven expected to be false also prove that loading
    // writes false rather than only setting true.
    CPDFPermissions p;
    p.LoadPermissionsFrom(record);
    // Rows are told apart by address, so both loops must iterate by reference; a copied row would
    // never equal its original.
    for (const TFlag& f : kFlags) EXPECT_EQ((p.*f.get)(), &f == &only) << only.name << " loaded, " << f.name;

    // The clone begins from a default object with everything granted, so a flag that Assign left
    // out would show up as true.
    const std::unique_ptr<CPDFPermissions> copy = p.Clone();
    for (const TFlag& f : kFlags) EXPECT_EQ(((*copy).*f.get)(), &f == &only) << only.name << " cloned, " << f.name;

    TElPDFPermissions saved;
    // The record begins all on and q withholds one flag, so that flag can read false only if
    // saving wrote it. Over the eight rounds this covers each flag's write.
    saved.SwitchAll(true);
    CPDFPermissions q;
    (q.*only.set)(false);
    q.SavePermissionsTo(saved);
    for (const TFlag& f : kFlags) EXPECT_EQ((saved.*f.getRecord)(), &f != &only) << only.name << " saved, " << f.name;
  }
}

TEST(Permissions, AssignFromAnotherClassFails) {
  CPDFPermissions p;
  // Moves the flag off its default, so the last check would notice a failed Assign that had reset
  // the object.
  p.SetModify(false);
  const CPDFSignature other;
  EXPECT_EQ(ErrorOf([&] { p.Assign(other); }), (TError{0, "Invalid object type", "CoreException"}));
  EXPECT_FALSE(p.Modify());
}

// ---- option sets ----

const TError kInvalidValue{0x100004, "Invalid value", "CoreException"};

TEST(OptionSets, AssemblyOptionsFromText) {
  struct Case {
    const char* text;
    uint32_t bits;
  };
  // Expected bits follow the name table: 1 for AcrobatFriendlyAcroForm and 2 for AdjustTimesToUTC.
  // Both together give 3, while naming the same one twice stays at 2.
  const Case cases[] = {
      {" AcrobatFriendlyAcroForm ,  adjusttimestoutc ", 3},
      {"ADJUSTTIMESTOUTC", 2},
      {"AdjustTimesToUTC,AdjustTimesToUTC", 2},
      {"NONE", 0},
      {"  none ", 0},
      {"", 0},
      {" \t", 0},
      {"AcrobatFriendlyAcroForm,", 1},  // a trailing comma ends the list
      {"AcrobatFriendlyAcroForm , ", 1},
  };
  for (const auto& c : cases) {
    TSBPDFAssemblyOptions options;
    // A default TError is what ErrorOf is expected to give when nothing was thrown; the bits are
    // then checked separately.
    EXPECT_EQ(ErrorOf([&] { options = CPDFUtils::AssemblyOptionsFromString(c.text); }), TError{}) << c.text;
    EXPECT_EQ(options.Bits(), c.bits) << c.text;
  }
}

TEST(OptionSets, SignatureOptionsFromText) {
  struct Case {
    const char* text;
    uint32_t bits;
  };
  // The third case lists the names against bit order and still gives 2 | 1 = 3.
  const Case cases[] = {
      {"SuppressEmptyAuthorName,", 1},
      {"addannotationforinvisiblesignature", 2},
      {"AddAnnotationForInvisibleSignature,SuppressEmptyAuthorName", 3},
      {"None", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CPDFUtils::SignatureOptionsFromString(c.text).Bits(), c.bits) << c.text;
}

TEST(OptionSets, UnknownAndEmptyItemsAreRefused) {
  // Leading, doubled and lone commas each produce an empty item. A semicolon does not separate, so
  // that text is looked up as one long name. "AdjustTimes" shows that a prefix is not enough, and
  // "SuppressEmptyAuthorName" belongs to the other table.
  for (const char* text : {",AdjustTimesToUTC", "AdjustTimesToUTC,,AcrobatFriendlyAcroForm",
                           "AdjustTimesToUTC, ,AcrobatFriendlyAcroForm", "AdjustTimes", "none,AdjustTimesToUTC",
                           "AdjustTimesToUTC;AcrobatFriendlyAcroForm", "SuppressEmptyAuthorName", ","}) {
    EXPECT_EQ(ErrorOf([&] { CPDFUtils::AssemblyOptionsFromString(text); }), kInvalidValue) << text;
  }
  // The reverse direction: an assembly name is unknown among the signature options.
  EXPECT_EQ(ErrorOf([&] { CPDFUtils::SignatureOptionsFromString("AdjustTimesToUTC"); }), kInvalidValue);
}

TEST(OptionSets, TextOfASet) {
  // The members are given in reverse to show that the text follows bit order and not the order
  // they were listed in.
  EXPECT_EQ(CPDFUtils::AssemblyOptionsToString({aoAdjustTimesToUTC, aoAcrobatFriendlyAcroForm}),
            "AcrobatFriendlyAcroForm,AdjustTimesToUTC");
  EXPECT_EQ(CPDFUtils::AssemblyOptionsToString({aoAdjustTimesToUTC}), "AdjustTimesToUTC");
  EXPECT_EQ(CPDFUtils::AssemblyOptionsToString({}), "");
  EXPECT_EQ(CPDFUtils::SignatureOptionsToString({psoAddAnnotationForInvisibleSignature, psoSuppressEmptyAuthorName}),
            "SuppressEmptyAuthorName,AddAnnotationForInvisibleSignature");
  EXPECT_EQ(CPDFUtils::SignatureOptionsToString({}), "");
  // Bits no member stands for are not named.
  EXPECT_EQ(CPDFUtils::SignatureOptionsToString(TSBPDFSignatureOptions::FromBits(0xFC)), "");
  // The text reads back as the same set.
  const auto all = TSBPDFAssemblyOptions{aoAcrobatFriendlyAcroForm, aoAdjustTimesToUTC};
  // Both members are set, so the text contains a comma and the trip covers splitting as well as
  // name lookup.
  EXPECT_EQ(CPDFUtils::AssemblyOptionsFromString(CPDFUtils::AssemblyOptionsToString(all)), all);
}

}  // namespace
}  // namespace tessolde
