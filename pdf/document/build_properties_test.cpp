// Signature build properties, the legal content attestation and the module start-up.

#include "pdf/document/build_properties.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/io_stream.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using namespace std::string_literals;

TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // Stays zero if the encoding fails; the expectation then marks the test as failed but does not
  // stop it.
  TDateTime v = 0;
  EXPECT_TRUE(TryEncodeDateTime({year, month, day, hour, minute, second, 0}, v));
  return v;
}

// Gives each test its own file object for creating and parsing PDF objects, along with helpers
// that turn text into objects and simulate resolved references.
class BuildProperties : public ::testing::Test {
 protected:
  // Declared before file, which takes its address: members are built in this order and destroyed
  // in reverse.
  TMemoryStream source;
  TElPDFFile file{&source};
  // Holds every parsed stream for the length of the test. The unique_ptr keeps a stream at its
  // address when the vector grows.
  std::vector<std::unique_ptr<TMemoryStream>> texts;

  // The object the parser reads from text.
  TElPDFObject* Parse(const std::string& text) {
    texts.push_back(std::make_unique<TMemoryStream>(text));
    return file.Read1Obj(texts.back().get());
  }
  TElPDFDictionary* ParseDict(const std::string& text) {
    // The cast yields null when the text holds some other object. The expectation reports the text
    // but does not stop the test, since a fatal assertion cannot be used in a function that
    // returns a value.
    auto* dict = dynamic_cast<TElPDFDictionary*>(Parse(text));
    EXPECT_NE(dict, nullptr) << text;
    return dict;
  }
  // Points every reference inside dict at the value parsed from text, so that a reader
  // that follows references would find it.
  void Resolve(TElPDFDictionary* dict, int32_t objN, const std::string& valueText) {
    // Builds a loaded indirect object by hand, so a reference can resolve although the file has no
    // such object.
    auto* ind = file.New<TElPDFIndirect>();
    ind->SetObjNumber(objN);
    ind->SetObjLoaded(Parse(valueText));
    for (int64_t i = 0; i < dict->Count(); ++i) {
      if (auto* ref = dynamic_cast<TElPDFRef*>(dict->Items(i))) {
        // Other object numbers are left alone, so a test can resolve several references in one
        // dictionary with one call for each.
        if (ref->ObjNumber() == objN) ref->SetResolved(ind);
      } else if (auto* inner = dynamic_cast<TElPDFDictionary*>(dict->Items(i))) {
        // Descends into nested dictionaries, which is how a reference inside /Filter is reached
        // from the outer dictionary. References inside arrays are not visited.
        Resolve(inner, objN, valueText);
      }
    }
  }
};

// Whole seconds are enough here, and no locale decides the text.
std::string ShowDate(TDateTime value) {
  // The empty date gets its own word, so a dump tells "not stated" from a real date.
  if (value == EmptyDateTime) return "none";
  TDateTimeParts p;
  if (!TryDecodeDateTime(value, p)) return "invalid";
  char text[32];
  // A four-digit year gives 19 characters and the terminator, well within the buffer.
  snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
  return text;
}

// Everything a build-data object holds, for comparisons.
std::string Dump(const TElPDFBuildData& d) {
  // Narrows each UTF-16 unit to a char, which is enough for the ASCII names used in these tests.
  std::string s = "Name=" + std::string(d.ModuleName().begin(), d.ModuleName().end());
  s += " Date=" + ShowDate(d.BuildDate()) + " R=" + std::to_string(d.RevisionNumber()) +
       " V=" + std::to_string(d.MinimumVersionNumber()) + " OS=";
  for (const auto& os : d.OSes()) s += std::string(os.begin(), os.end()) + ",";
  // Prints "unset" whatever the value is, so a set false and an unset false look different in the
  // dump.
  auto flag = [&](const char* name, bool isSet, bool value) {
    s += std::string(" ") + name + "=" + (isSet ? (value ? "true" : "false") : "unset");
  };
  flag("PreRelease", d.PreReleaseIsSet(), d.PreRelease());
  flag("NonEFontNoWarn", d.NonEmbeddedFontsNoWarnIsSet(), d.NonEmbeddedFontsNoWarn());
  flag("TrustedMode", d.TrustedModeIsSet(), d.TrustedMode());
  // The runtime type decides which extra field is shown, so this one function serves the base and
  // both derived classes.
  if (auto* app = dynamic_cast<const TElPDFApplicationBuildData*>(&d)) {
    s += " REx=";
    // Units are printed as numbers because this text may go beyond ASCII: U+00E9 appears as
    // "233.".
    for (char16_t c : app->RevisionNumberEx()) s += std::to_string(c) + ".";
  }
  if (auto* sigq = dynamic_cast<const TElPDFSigQBuildData*>(&d)) flag("Preview", sigq->PreviewIsSet(), sigq->Preview());
  return s;
}

std::string Dump(const TElPDFBuildProperties& p) {
  return "Filter{" + Dump(p.Filter()) + "} PubSec{" + Dump(p.PubSec()) + "} App{" + Dump(p.Application()) + "} SigQ{" +
         Dump(p.SigQ()) + "}";
}

// Fill, write, check the text, read back into a fresh object, compare, and write again:
// the second text must equal the first.
TEST_F(BuildProperties, WriteAndReadBack) {
  struct Case {
    const char* what;
    std::function<void(TElPDFBuildProperties&)> fill;
    // A std::string rather than a C string, because the UTF-16 case contains a zero byte. Its
    // literal needs the s suffix to keep what follows that byte.
    std::string text;
  } const cases[] = {
      {"nothing set", [](TElPDFBuildProperties&) {}, "<<\n>>"},
      {"name and revision only",
       [](auto& p) {
         // Only the two stated fields appear in the text, and the three untouched entries are
         // absent altogether.
         p.Filter().SetModuleName(u"Tessolde");
         p.Filter().SetRevisionNumber(3);
       },
       "<<\n/Filter <<\n/Name /Tessolde\n/R 3\n>>>>"},
      {"default NonEFontNoWarn is not written",
       [](auto& p) {
         p.PubSec().SetModuleName(u"X");
         // The getter reports true although nothing was set, yet the expected text has no
         // /NonEFontNoWarn.
         EXPECT_TRUE(p.PubSec().NonEmbeddedFontsNoWarn());
       },
       "<<\n/PubSec <<\n/Name /X\n>>>>"},
      {"booleans once set, even to their default",
       [](auto& p) {
         // Sets the default value again: the text must now contain it, because the setter also
         // raises the flag.
         p.PubSec().SetNonEmbeddedFontsNoWarn(true);
         p.PubSec().SetPreRelease(false);
         p.PubSec().SetTrustedMode(true);
       },
       "<<\n/PubSec <<\n/PreRelease false\n/NonEFontNoWarn true\n/TrustedMode true\n>>>>"},
      {"every field of the base, in key order",
       [](auto& p) {
         auto& f = p.Filter();
         // The setters run in a different order from the keys in the expected text, which shows
         // that the writer fixes the order.
         f.SetMinimumVersionNumber(2);
         f.SetTrustedMode(false);
         f.SetNonEmbeddedFontsNoWarn(false);
         f.OSes() = {u"Linux", u"Win"};
         f.SetPreRelease(true);
         f.SetRevisionNumber(-7);
         f.SetBuildDate(At(2024, 3, 15, 12, 30, 45));
         // The space cannot stand in a PDF name as it is, so it is written as #20.
         f.SetModuleName(u"Tessolde Signer");
       },
       "<<\n/Filter <<\n/Name /Tessolde#20Signer\n/Date (D:20240315123045Z)\n/R -7\n/PreRelease "
       "true\n"
       "/OS [\n/Linux\n/Win\n]/NonEFontNoWarn false\n/TrustedMode false\n/V 2\n>>>>"},
      {"the four entries in fixed order",
       [](auto& p) {
         // Filled in the reverse of the written order, again to show that the order of the calls
         // has no influence.
         p.SigQ().SetPreview(true);
         p.Application().SetModuleName(u"App");
         p.PubSec().SetRevisionNumber(1);
         p.Filter().SetRevisionNumber(2);
       },
       "<<\n/Filter <<\n/R 2\n>>/PubSec <<\n/R 1\n>>/App <<\n/Name /App\n>>/SigQ <<\n/Preview "
       "true\n>>>>"},
      {"revision text in ASCII", [](auto& p) { p.Application().SetRevisionNumberEx(u"1.2.3 (beta)"); },
       "<<\n/App <<\n/REx (1.2.3 \\(beta\\))\n>>>>"},
      {"revision text beyond ASCII becomes UTF-16", [](auto& p) { p.Application().SetRevisionNumberEx(u"\u00e9"); },
       "<<\n/App <<\n/REx (\xFE\xFF\x00\xE9)\n>>>>"s},
      {"SigQ preview false is still written", [](auto& p) { p.SigQ().SetPreview(false); },
       "<<\n/SigQ <<\n/Preview false\n>>>>"},
      {"extreme revisions",
       [](auto& p) {
         // Both limits of the 32-bit range are valid revisions and must survive the range check
         // when read back.
         p.Filter().SetRevisionNumber(INT32_MIN);
         p.Filter().SetMinimumVersionNumber(INT32_MAX);
       },
       "<<\n/Filter <<\n/R -2147483648\n/V 2147483647\n>>>>"},
  };
  for (const auto& c : cases) {
    TElPDFBuildProperties written;
    c.fill(written);
    TElPDFDictionary* dict = written.CreateDict(&file, false);
    // Compares the exact bytes, including line breaks, so a change in key order or spacing shows
    // here.
    EXPECT_EQ(dict->Data(), c.text) << c.what;
    // Ties IsEmpty to the output: it must be true just when the written dictionary has no entries.
    EXPECT_EQ(written.IsEmpty(), c.text == "<<\n>>") << c.what;

    TElPDFBuildProperties read;
    // An old value that the load must remove. In cases without /App it would otherwise show up in
    // the dump and in the second text.
    read.Application().SetModuleName(u"stale");
    read.LoadFromDict(ParseDict(dict->Data()));
    // Compares the fields themselves, so a value lost in reading is caught apart from the text
    // comparison that follows.
    EXPECT_EQ(Dump(read), Dump(written)) << c.what;
    EXPECT_EQ(read.CreateDict(&file, false)->Data(), c.text) << c.what;
  }
}

// Dictionaries as they may come from a file.
TEST_F(BuildProperties, ReadFromFileText) {
  // Covers input that the writer does not produce, such as wrong types, odd dates and oversized
  // numbers. For example, 12:30:45 with offset +02'00' must be read as 10:30:45 UTC, and
  // 4294967299 must give 0, not 3.
  struct Case {
    const char* what;
    std::string text;
    std::string filter;  // Dump of the /Filter data read
    // Stated apart from the dump, because an entry can be present in the text and still leave
    // nothing: an unreadable date alone gives an empty object.
    bool filterEmpty;
  } const cases[] = {
      {"unparsable date is the empty date", "<</Filter<</Date(yesterday)>>>>",
       "Name= Date=none R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset TrustedMode=unset", true},
      {"unparsable date beside a name", "<</Filter<</Date(not a date)/Name/N>>>>",
       "Name=N Date=none R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset TrustedMode=unset", false},
      {"date with an offset is read as UTC", "<</Filter<</Date(D:20240315123045+02'00')>>>>",
       "Name= Date=2024-03-15 10:30:45 R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset "
       "TrustedMode=unset",
       false},
      {"date as a UTF-16 text string", "<</Filter<</Date(\xFE\xFF\0D\0:\0\x32\0\x30\0\x32\0\x34)>>>>"s,
       "Name= Date=2024-01-01 00:00:00 R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset "
       "TrustedMode=unset",
       false},
      {"booleans only when boolean", "<</Filter<</PreRelease/true/TrustedMode 1/NonEFontNoWarn false>>>>",
       "Name= Date=none R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=false TrustedMode=unset", false},
      {"names only from /OS, and only from an array", "<</Filter<</OS[/A(B)3/C[/D]]>>/PubSec<</OS<</K/L>>>>>>",
       "Name= Date=none R=0 V=0 OS=A,C, PreRelease=unset NonEFontNoWarn=unset "
       "TrustedMode=unset",
       false},
      {"a name given as a string is no name", "<</Filter<</Name(Tessolde)>>>>",
       "Name= Date=none R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset TrustedMode=unset", true},
      {"numbers beyond 32 bits are not wrapped", "<</Filter<</R 4294967299/V -2147483649>>>>",
       "Name= Date=none R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset TrustedMode=unset", true},
      {"a real revision is rounded", "<</Filter<</R 2.5/V 7>>>>",
       "Name= Date=none R=3 V=7 OS= PreRelease=unset NonEFontNoWarn=unset TrustedMode=unset", false},
      {"a /Filter that is not a dictionary", "<</Filter/Adobe.PPKLite>>",
       "Name= Date=none R=0 V=0 OS= PreRelease=unset NonEFontNoWarn=unset TrustedMode=unset", true},
  };
  for (const auto& c : cases) {
    TElPDFBuildProperties p;
    // This name and the flag below must vanish in every case, including the one where /Filter is a
    // name and not a dictionary.
    p.Filter().SetModuleName(u"stale");
    p.Filter().SetPreRelease(true);
    p.LoadFromDict(ParseDict(c.text));
    EXPECT_EQ(Dump(p.Filter()), c.filter) << c.what;
    EXPECT_EQ(p.Filter().IsEmpty(), c.filterEmpty) << c.what;
  }
}

TEST_F(BuildProperties, EntriesThroughReferences) {
  // A reference to the /App dictionary is not followed, even when it resolves.
  TElPDFDictionary* dict = ParseDict("<</App 5 0 R/Filter<</R 6 0 R/Name 7 0 R>>>>");
  // The reference really leads to a valid dictionary, so an empty /App afterwards proves that it
  // was not followed, not that it was broken.
  Resolve(dict, 5, "<</Name/App/R 4>>");
  // Object 6 is referred to inside /Filter, so this relies on the descent into nested
  // dictionaries.
  Resolve(dict, 6, "9");
  Resolve(dict, 7, "/Referenced");
  TElPDFBuildProperties p;
  p.LoadFromDict(dict);
  EXPECT_TRUE(p.Application().IsEmpty());
  // Inside an entry, a number or name behind one reference is read.
  EXPECT_EQ(p.Filter().RevisionNumber(), 9);
  EXPECT_EQ(p.Filter().ModuleName(), u"Referenced");

  // The object still holds revision 9 and a name from the load above, so this shows that null
  // clears it.
  p.LoadFromDict(nullptr);
  EXPECT_TRUE(p.IsEmpty());
}

TEST_F(BuildProperties, ClearRestoresTheDefaults) {
  TElPDFSigQBuildData sigq;
  sigq.SetModuleName(u"N");
  sigq.SetPreview(true);
  // Set to the opposite of its default, so that Clear has something to restore.
  sigq.SetNonEmbeddedFontsNoWarn(false);
  sigq.OSes().push_back(u"Linux");
  // Called on the derived class, it must reset the base fields as well as /Preview.
  sigq.Clear();
  EXPECT_EQ(Dump(sigq), Dump(TElPDFSigQBuildData()));
  // Needed besides the dump, which prints "unset" for this entry and so would hide a wrong
  // default.
  EXPECT_TRUE(sigq.NonEmbeddedFontsNoWarn());
  EXPECT_TRUE(sigq.IsEmpty());

  TElPDFApplicationBuildData app;
  app.SetRevisionNumberEx(u"1");
  // The revision text is the only thing set, so the derived IsEmpty must look at it beyond the
  // base fields.
  EXPECT_FALSE(app.IsEmpty());
  app.Clear();
  EXPECT_TRUE(app.IsEmpty());
}

TEST_F(BuildProperties, AdjustedDateCarriesTheLocalOffset) {
  TElPDFBuildData d;
  const TDateTime when = At(2024, 7, 1, 12);
  d.SetBuildDate(when);
  // Without adjustment the text ends in "Z" wherever the test runs.
  EXPECT_EQ(d.CreateDict(&file, false)->Data(), "<<\n/Date (D:20240701120000Z)\n>>");
  // The offset depends on the time zone of the machine, so the expected suffix is computed for
  // this same moment instead of being written out. The digits stay at 120000 in both forms; only
  // the suffix differs.
  const std::u16string postfix = GetUTCPostfix(when);
  EXPECT_EQ(d.CreateDict(&file, true)->Data(),
            "<<\n/Date (D:20240701120000" + std::string(postfix.begin(), postfix.end()) + ")\n>>");
}

// ---- legal content attestation ------------------------------------------------------------

using TCounterGet = int32_t (TElPDFLegalContentAttestation::*)() const;
using TCounterSet = void (TElPDFLegalContentAttestation::*)(int32_t);
// Binds a counter's public getter and setter to its key, so the tests can loop over the counters
// without access to the private fields.
struct TCounter {
  TCounterGet get;
  TCounterSet set;
  const char* key;
};
using L = TElPDFLegalContentAttestation;
// Kept apart from the table in the class on purpose of comparison: a key bound to the wrong field
// there disagrees with this list. The order matches the written order.
const TCounter kCounters[] = {
    {&L::JavascriptActions, &L::SetJavascriptActions, "JavaScriptActions"},
    {&L::LaunchActions, &L::SetLaunchActions, "LaunchActions"},
    {&L::URIActions, &L::SetURIActions, "URIActions"},
    {&L::MovieActions, &L::SetMovieActions, "MovieActions"},
    {&L::SoundActions, &L::SetSoundActions, "SoundActions"},
    {&L::HideAnnotationActions, &L::SetHideAnnotationActions, "HideAnnotationActions"},
    {&L::GoToRemoteActions, &L::SetGoToRemoteActions, "GoToRemoteActions"},
    {&L::AlternateImages, &L::SetAlternateImages, "AlternateImages"},
    {&L::ExternalStreams, &L::SetExternalStreams, "ExternalStreams"},
    {&L::TrueTypeFonts, &L::SetTrueTypeFonts, "TrueTypeFonts"},
    {&L::ExternalRefXObjects, &L::SetExternalRefXObjects, "ExternalRefXobjects"},
    {&L::ExternalOPIDicts, &L::SetExternalOPIDicts, "ExternalOPIdicts"},
    {&L::NonEmbeddedFonts, &L::SetNonEmbeddedFonts, "NonEmbeddedFonts"},
    {&L::DevDepGSOP, &L::SetDevDepGSOP, "DevDepGS_OP"},
    {&L::DevDepGSHT, &L::SetDevDepGSHT, "DevDepGS_HT"},
    {&L::DevDepGSTR, &L::SetDevDepGSTR, "DevDepGS_TR"},
    {&L::DevDepGSUCR, &L::SetDevDepGSUCR, "DevDepGS_UCR"},
    {&L::DevDepGSBG, &L::SetDevDepGSBG, "DevDepGS_BG"},
    {&L::DevDepGSFL, &L::SetDevDepGSFL, "DevDepGS_FL"},
    {&L::Annotations, &L::SetAnnotations, "Annotations"},
};

std::string Dump(const TElPDFLegalContentAttestation& a) {
  std::string s;
  // Counters appear by position, without names, so two dumps are compared place by place.
  for (const auto& c : kCounters) s += std::to_string((a.*c.get)()) + " ";
  s += std::string(a.OptionalContent() ? "OC " : "- ") + std::string(a.Include() ? "Include " : "- ");
  // Printed as numbers, so text beyond ASCII compares exactly.
  for (char16_t ch : a.Attestation()) s += std::to_string(ch) + ".";
  return s;
}

TEST_F(BuildProperties, LegalAttestationStartsNotStated) {
  const TElPDFLegalContentAttestation a;
  // The object is const and untouched, so this checks the member initializers rather than Clear.
  for (const auto& c : kCounters) EXPECT_EQ((a.*c.get)(), -1) << c.key;
  EXPECT_FALSE(a.OptionalContent());
  EXPECT_FALSE(a.Include());
  EXPECT_TRUE(a.Attestation().empty());
  // Nothing stated, nothing written.
  auto* legal = file.New<TElPDFDictionary>();
  legal->setRender(true);
  a.SaveToDict(legal);
  // The counters at -1, the false flag and the empty text must all be skipped.
  EXPECT_EQ(legal->Data(), "<<\n>>");
}

TEST_F(BuildProperties, LegalAttestationWriteAndReadBack) {
  // Each counter alone, so a key bound to the wrong field shows.
  for (size_t i = 0; i < std::size(kCounters); ++i) {
    // A fresh object in each round leaves a single counter stated, so the text must hold exactly
    // one entry.
    TElPDFLegalContentAttestation a;
    (a.*kCounters[i].set)(static_cast<int32_t>(i) + 1);
    auto* legal = file.New<TElPDFDictionary>();
    legal->setRender(true);
    a.SaveToDict(legal);
    // The value is the index plus one, so each counter has its own number and none is zero: the
    // first writes 1 and the last 20.
    EXPECT_EQ(legal->Data(), "<<\n/" + std::string(kCounters[i].key) + " " + std::to_string(i + 1) + "\n>>");
    TElPDFLegalContentAttestation read;
    read.LoadFromDict(ParseDict(legal->Data()));
    // Include is not part of the dictionary, but loading one turns it on. The source object needs
    // the same state before the dumps can match.
    a.SetInclude(true);
    EXPECT_EQ(Dump(read), Dump(a)) << kCounters[i].key;
  }

  struct Case {
    const char* what;
    std::function<void(TElPDFLegalContentAttestation&)> fill;
    // Lets a case begin with entries already present, to show which are replaced and which are
    // kept.
    std::string existing;  // the /Legal dictionary before writing
    std::string text;
  } const cases[] = {
      {"zero is stated, negative is not",
       [](auto& a) {
         a.SetURIActions(0);
         // A negative other than -1 must be left out just the same, while the zero set before it
         // is written.
         a.SetMovieActions(-5);
         a.SetAnnotations(2);
       },
       "<<>>", "<</URIActions 0\n/Annotations 2\n>>"},
      {"optional content only when true, attestation only when not empty",
       [](auto& a) {
         a.SetOptionalContent(true);
         a.SetAttestation(u"Fonts are (mostly) embedded");
       },
       "<<>>", "<</OptionalContent true\n/Attestation (Fonts are \\(mostly\\) embedded)\n>>"},
      {"entries of an existing /Legal are replaced, others kept",
       [](auto& a) {
         // Already present as 7: the new value takes over the old place in the dictionary, whereas
         // TrueTypeFonts, which is new, goes to the end.
         a.SetLaunchActions(1);
         a.SetTrueTypeFonts(0);
         a.SetAttestation(u"new");
         // Replaces an existing false, so the written text must have true in its place.
         a.SetOptionalContent(true);
       },
       "<</LaunchActions 7/Keep/me/Attestation(old)/OptionalContent false>>",
       "<</LaunchActions 1/Keep /me/Attestation (new)/OptionalContent true/TrueTypeFonts 0\n>>"},
  };
  for (const auto& c : cases) {
    TElPDFLegalContentAttestation a;
    c.fill(a);
    // Parsed from text rather than newly created, so the expected text has no line break after the
    // opening brackets, unlike that of a new dictionary.
    TElPDFDictionary* legal = ParseDict(c.existing);
    legal->setRender(true);
    a.SaveToDict(legal);
    EXPECT_EQ(legal->Data(), c.text) << c.what;
    TElPDFLegalContentAttestation read;
    read.LoadFromDict(ParseDict(legal->Data()));
    // Every negative counter means "not stated".
    for (const auto& k : kCounters)
      if ((a.*k.get)() < 0) (a.*k.set)(-1);
    // As before, loading turns Include on, so the source must match.
    a.SetInclude(true);
    EXPECT_EQ(Dump(read), Dump(a)) << c.what;
  }
}

TEST_F(BuildProperties, LegalAttestationReadFromFileText) {
  TElPDFLegalContentAttestation a;
  // This text and the flag below are old values that the load has to replace or clear.
  a.SetAttestation(u"stale");
  a.SetOptionalContent(true);
  // 4294967296 is 2^32, which a plain cast would turn into 0, a stated count. /none and /true are
  // names, not a number and a boolean.
  a.LoadFromDict(
      ParseDict("<</JavaScriptActions -3/LaunchActions 4294967296/URIActions 2/MovieActions/none"
                "/OptionalContent/true/Attestation<FEFF00E9>>>"));
  EXPECT_EQ(a.JavascriptActions(), -1);
  // Out of range gives "not stated", not a wrapped zero.
  EXPECT_EQ(a.LaunchActions(), -1);
  EXPECT_EQ(a.URIActions(), 2);
  EXPECT_EQ(a.MovieActions(), -1);
  // The old true is gone, and the name /true does not bring it back.
  EXPECT_FALSE(a.OptionalContent());
  // The hexadecimal string starts with the byte order mark FEFF, so 00E9 is read as one UTF-16
  // unit.
  EXPECT_EQ(a.Attestation(), u"\u00e9");
  EXPECT_TRUE(a.Include());

  a.LoadFromDict(nullptr);
  // Compares with a new object, so Include must be off again as well.
  EXPECT_EQ(Dump(a), Dump(TElPDFLegalContentAttestation()));
}

// ---- a peer reads what we write -----------------------------------------------------------

TEST_F(BuildProperties, QpdfReadsTheWrittenDictionaries) {
  // Skipped where the program is not installed, so the test does not fail for want of an outside
  // tool.
  if (!testing::HaveProgram("qpdf")) GTEST_SKIP() << "qpdf not installed";

  TElPDFBuildProperties p;
  p.Filter().SetModuleName(u"Tessolde Signer");
  p.Filter().SetBuildDate(At(2024, 3, 15, 12, 30, 45));
  p.Filter().OSes() = {u"Linux"};
  p.Filter().SetTrustedMode(true);
  // Mixes a character beyond ASCII with parentheses, so the string needs both UTF-16 and care with
  // bytes that are special in a PDF string.
  p.Application().SetRevisionNumberEx(u"1.2 \u00e9(x)");
  TElPDFLegalContentAttestation a;
  // A zero counter has to reach the other reader as a stated 0.
  a.SetLaunchActions(0);
  // Parentheses and a backslash have to be escaped in a literal string; the other reader must get
  // the plain text back.
  a.SetAttestation(u"Fonts (all) \\ embedded");
  auto* legal = file.New<TElPDFDictionary>();
  legal->setRender(true);
  a.SaveToDict(legal);

  std::vector<std::string> bodies = testing::OnePageBodies();
  // Hangs both dictionaries from the catalog so they are reachable. The two bodies pushed next
  // must become objects 4 and 5, in that order, since these references and the query further down
  // use those numbers.
  bodies[0] = "<</Type/Catalog/Pages 2 0 R/Legal 4 0 R/PB 5 0 R>>";
  bodies.push_back(legal->Data());
  bodies.push_back(p.CreateDict(&file, false)->Data());
  const testing::TempFile pdf(".pdf", testing::MinimalPdf(bodies));
  const auto check = testing::RunProgram({"qpdf", "--check", pdf.Path()});
  // qpdf uses a nonzero exit code for warnings too, so this asks for a file without complaints.
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
  const auto json =
      testing::RunProgram({"qpdf", "--json=2", "--json-key=qpdf", "--json-object=4", "--json-object=5", pdf.Path()});
  // Fatal, because searching the output of a failed run would only add misleading failures.
  ASSERT_EQ(json.exitCode, 0);
  const std::string& out = json.out;
  // In qpdf's JSON, "u:" marks a text string and a leading slash a name. The name has its space
  // back in place of #20, and the backslash is doubled by JSON, not by the PDF text.
  for (const char* expected : {
           R"j("/Name": "/Tessolde Signer")j",
           R"j("/Date": "u:D:20240315123045Z")j",
           R"j("/TrustedMode": true)j",
           R"j("/REx": "u:1.2 é(x)")j",
           R"j("/LaunchActions": 0)j",
           R"j("/Attestation": "u:Fonts (all) \\ embedded")j",
       })
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  // Checked apart because the array spans lines: the expected text includes qpdf's own line break
  // and indentation.
  EXPECT_NE(out.find("\"/OS\": [\n              \"/Linux\""), std::string::npos) << out;
}

}  // namespace
}  // namespace tessolde
