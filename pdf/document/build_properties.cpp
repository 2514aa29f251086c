/*
 * Converts signature build properties and the legal content attestation between plain C++ fields
 * and PDF dictionaries. Every load clears the object first and then fills in what the dictionary
 * states, so a reused object shows no old values. Writing build data leaves out fields that are
 * not stated, and IsEmpty tests the same conditions, which lets the owner drop a whole entry. The
 * derived build-data classes run the base step first and then handle their own extra field, while
 * the attestation drives its counters through one table of keys.
 */
#include "pdf/document/build_properties.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "pdf/base/errors.h"
#include "pdf/base/text_string.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"

namespace tessolde {
namespace {

// Lies below the 32-bit range, so a missing entry fails the same range check as an oversized
// number and needs no test of its own.
constexpr int64_t kNotInt32 = std::numeric_limits<int64_t>::min();

// An integer entry (one reference followed) that fits 32 bits, else fallback: a
// crafted file must not wrap a huge number into a small one.
int32_t GetInt32(const TElPDFDictionary* dict, std::string_view key, int32_t fallback) {
  const int64_t v = GetIntObjectFromDictionary(dict, key, kNotInt32, false);
  // The check must come before the cast: 4294967299 is 2^32 + 3 and would otherwise turn into 3.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) return fallback;
  return static_cast<int32_t>(v);
}

// A direct boolean entry, if any.
const TElPDFBoolean* GetBoolean(const TElPDFDictionary* dict, std::string_view key) {
  // The cast gives null for an entry of another type, so the name /true or the number 1 does not
  // count as a boolean.
  return PDFCast<const TElPDFBoolean>(dict->GetItemByName(key));
}

// Leaves both value and isSet alone when there is no boolean entry, so the caller must have reset
// them beforehand.
void ReadBoolean(const TElPDFDictionary* dict, std::string_view key, bool& value, bool& isSet) {
  if (const TElPDFBoolean* b = GetBoolean(dict, key)) {
    value = b->Bool();
    isSet = true;
  }
}

void AddTextString(TElPDFDictionary* dict, std::string_view key, std::u16string_view text) {
  AddStringObjectToDictionary(dict, key, EncodeTextString(text), seBinary);
}

}  // namespace

// ---- build data ---------------------------------------------------------------------------

TElPDFDictionary* TElPDFBuildData::CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const {
  // Entries are added in a fixed order, which is the order they appear in the written text.
  auto* dict = file->New<TElPDFDictionary>();
  if (!FModuleName.empty()) AddNameObjectToDictionary(dict, "Name", FModuleName);
  if (FBuildDate != EmptyDateTime) AddTextString(dict, "Date", EncodeUTCPDFDate(FBuildDate, adjustTimesToUTC));
  // Zero doubles as "not stated" and reads back as zero, so leaving it out loses nothing. Negative
  // revisions are written.
  if (FRevisionNumber != 0) AddIntObjectToDictionary(dict, "R", FRevisionNumber);
  // The flag decides, not the value: an explicit false is written too.
  if (FPreReleaseIsSet) AddBooleanObjectToDictionary(dict, "PreRelease", FPreRelease);
  if (!FOSes.empty()) {
    auto* oses = file->New<TElPDFArray>();
    for (const auto& os : FOSes) AddNameObjectToArray(oses, os);
    dict->Add("OS", oses);
  }
  if (FNonEFontNoWarnIsSet) AddBooleanObjectToDictionary(dict, "NonEFontNoWarn", FNonEFontNoWarn);
  if (FTrustedModeIsSet) AddBooleanObjectToDictionary(dict, "TrustedMode", FTrustedMode);
  if (FMinVersionNumber != 0) AddIntObjectToDictionary(dict, "V", FMinVersionNumber);
  dict->setRender(true);
  return dict;
}

void TElPDFBuildData::LoadFromDict(const TElPDFDictionary* dict) {
  // This call is virtual. For a derived object it also resets the derived field, which is why the
  // overrides of LoadFromDict need no clearing of their own, even for null.
  Clear();
  if (!dict) return;
  FModuleName = GetNameObjectFromDictionary(dict, "Name", u"", false);
  FBuildDate = DecodePDFDate(GetTextStringFromDictionary(dict, "Date"));
  FRevisionNumber = GetInt32(dict, "R", 0);
  FMinVersionNumber = GetInt32(dict, "V", 0);
  ReadBoolean(dict, "PreRelease", FPreRelease, FPreReleaseIsSet);
  ReadBoolean(dict, "NonEFontNoWarn", FNonEFontNoWarn, FNonEFontNoWarnIsSet);
  ReadBoolean(dict, "TrustedMode", FTrustedMode, FTrustedModeIsSet);
  // A dictionary is a TElPDFArray too, but not an /OS list.
  const TElPDFArray* oses = GetArrayObjectFromDictionary(dict, "OS", false);
  if (oses && !PDFCast<const TElPDFDictionary>(oses)) {
    // Elements that are not names are skipped: [/A(B)3/C[/D]] gives A and C.
    for (int64_t i = 0; i < oses->Count(); ++i)
      if (auto* name = PDFCast<TElPDFName>(oses->Items(i))) FOSes.push_back(name->Name());
  }
}

void TElPDFBuildData::Clear() {
  FModuleName.clear();
  FOSes.clear();
  FBuildDate = EmptyDateTime;
  FRevisionNumber = 0;
  FMinVersionNumber = 0;
  FPreRelease = false;
  FPreReleaseIsSet = false;
  // The one boolean whose default is true. These values must match the member initializers in the
  // class, so that a cleared object equals a new one.
  FNonEFontNoWarn = true;
  FNonEFontNoWarnIsSet = false;
  FTrustedMode = false;
  FTrustedModeIsSet = false;
}

// True exactly when CreateDict would add no entry. Booleans count by their flags, so PreRelease
// explicitly set to false makes the object non-empty.
bool TElPDFBuildData::IsEmpty() const {
  return FModuleName.empty() && FOSes.empty() && FBuildDate == EmptyDateTime && FRevisionNumber == 0 &&
         FMinVersionNumber == 0 && !FPreReleaseIsSet && !FNonEFontNoWarnIsSet && !FTrustedModeIsSet;
}

TElPDFDictionary* TElPDFApplicationBuildData::CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const {
  TElPDFDictionary* dict = TElPDFBuildData::CreateDict(file, adjustTimesToUTC);
  // Comes after the base entries, so /REx is written last.
  if (!FRevisionNumberEx.empty()) AddTextString(dict, "REx", FRevisionNumberEx);
  return dict;
}

void TElPDFApplicationBuildData::LoadFromDict(const TElPDFDictionary* dict) {
  TElPDFBuildData::LoadFromDict(dict);
  // The base call has already cleared the text through the virtual Clear, so null needs no further
  // work.
  if (dict) FRevisionNumberEx = GetTextStringFromDictionary(dict, "REx");
}

void TElPDFApplicationBuildData::Clear() {
  TElPDFBuildData::Clear();
  FRevisionNumberEx.clear();
}

bool TElPDFApplicationBuildData::IsEmpty() const {
  return TElPDFBuildData::IsEmpty() && FRevisionNumberEx.empty();
}

TElPDFDictionary* TElPDFSigQBuildData::CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const {
  TElPDFDictionary* dict = TElPDFBuildData::CreateDict(file, adjustTimesToUTC);
  if (FPreviewIsSet) AddBooleanObjectToDictionary(dict, "Preview", FPreview);
  return dict;
}

void TElPDFSigQBuildData::LoadFromDict(const TElPDFDictionary* dict) {
  TElPDFBuildData::LoadFromDict(dict);
  // Without a boolean /Preview, both members keep the cleared state left by the base call.
  if (dict) ReadBoolean(dict, "Preview", FPreview, FPreviewIsSet);
}

void TElPDFSigQBuildData::Clear() {
  TElPDFBuildData::Clear();
  FPreview = false;
  FPreviewIsSet = false;
}

bool TElPDFSigQBuildData::IsEmpty() const {
  return TElPDFBuildData::IsEmpty() && !FPreviewIsSet;
}

// ---- build properties ---------------------------------------------------------------------

TElPDFDictionary* TElPDFBuildProperties::CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const {
  auto* dict = file->New<TElPDFDictionary>();
  // Base pointers are enough because IsEmpty and CreateDict are virtual: /App and /SigQ still
  // contribute their extra fields. The array order is the order of the written entries.
  const std::pair<std::string_view, const TElPDFBuildData*> entries[] = {
      {"Filter", &FFilter}, {"PubSec", &FPubSec}, {"App", &FApplication}, {"SigQ", &FSigQ}};
  for (const auto& [key, data] : entries)
    if (!data->IsEmpty()) dict->Add(key, data->CreateDict(file, adjustTimesToUTC));
  dict->setRender(true);
  return dict;
}

void TElPDFBuildProperties::LoadFromDict(const TElPDFDictionary* dict) {
  const std::pair<std::string_view, TElPDFBuildData*> entries[] = {
      {"App", &FApplication}, {"Filter", &FFilter}, {"PubSec", &FPubSec}, {"SigQ", &FSigQ}};
  for (const auto& [key, data] : entries) {
    // A null dict, a missing key or a value of another type all end as null here.
    const auto* entry = dict ? PDFCast<const TElPDFDictionary>(dict->GetItemByName(key)) : nullptr;
    // Called even with null, because that is what clears an entry the dictionary does not have.
    data->LoadFromDict(entry);
  }
}

bool TElPDFBuildProperties::IsEmpty() const {
  return FApplication.IsEmpty() && FFilter.IsEmpty() && FPubSec.IsEmpty() && FSigQ.IsEmpty();
}

// ---- legal content attestation ------------------------------------------------------------

struct TElPDFLegalContentAttestation::TCounterKey {
  // A pointer to member, so one table serves every object in saving, loading and clearing.
  int32_t TElPDFLegalContentAttestation::*field;
  std::string_view key;
};

std::span<const TElPDFLegalContentAttestation::TCounterKey> TElPDFLegalContentAttestation::CounterKeys() {
  using T = TElPDFLegalContentAttestation;
  // Static storage keeps the returned span valid after the call. A new counter must be listed
  // here, or it is neither saved, loaded nor cleared. Some keys differ from the field names in
  // case, such as ExternalRefXobjects.
  static const TCounterKey kKeys[] = {
      {&T::FJavascriptActions, "JavaScriptActions"},
      {&T::FLaunchActions, "LaunchActions"},
      {&T::FURIActions, "URIActions"},
      {&T::FMovieActions, "MovieActions"},
      {&T::FSoundActions, "SoundActions"},
      {&T::FHideAnnotationActions, "HideAnnotationActions"},
      {&T::FGoToRemoteActions, "GoToRemoteActions"},
      {&T::FAlternateImages, "AlternateImages"},
      {&T::FExternalStreams, "ExternalStreams"},
      {&T::FTrueTypeFonts, "TrueTypeFonts"},
      {&T::FExternalRefXObjects, "ExternalRefXobjects"},
      {&T::FExternalOPIDicts, "ExternalOPIdicts"},
      {&T::FNonEmbeddedFonts, "NonEmbeddedFonts"},
      {&T::FDevDepGSOP, "DevDepGS_OP"},
      {&T::FDevDepGSHT, "DevDepGS_HT"},
      {&T::FDevDepGSTR, "DevDepGS_TR"},
      {&T::FDevDepGSUCR, "DevDepGS_UCR"},
      {&T::FDevDepGSBG, "DevDepGS_BG"},
      {&T::FDevDepGSFL, "DevDepGS_FL"},
      {&T::FAnnotations, "Annotations"},
  };
  return kKeys;
}

void TElPDFLegalContentAttestation::SaveToDict(TElPDFDictionary* legal) const {
  // Zero is a statement ("there are none") and is written; a negative counter adds nothing and
  // leaves an existing entry as it was.
  for (const TCounterKey& c : CounterKeys())
    if (this->*c.field >= 0) legal->AddInt(c.key, this->*c.field, true);
  if (FOptionalContent) legal->AddBoolean("OptionalContent", true, true);
  if (!FAttestation.empty()) legal->AddString("Attestation", EncodeTextString(FAttestation), seBinary, true);
}

void TElPDFLegalContentAttestation::LoadFromDict(const TElPDFDictionary* legal) {
  Clear();
  if (!legal) return;
  // Any dictionary turns this on, even one without entries.
  FInclude = true;
  for (const TCounterKey& c : CounterKeys()) {
    const int32_t v = GetInt32(legal, c.key, -1);
    // Folds all negative numbers into the one "not stated" value, so -3 is stored as -1.
    this->*c.field = v >= 0 ? v : -1;
  }
  if (const TElPDFBoolean* b = GetBoolean(legal, "OptionalContent")) FOptionalContent = b->Bool();
  FAttestation = GetTextStringFromDictionary(legal, "Attestation");
}

void TElPDFLegalContentAttestation::Clear() {
  for (const TCounterKey& c : CounterKeys()) this->*c.field = -1;
  FOptionalContent = false;
  FAttestation.clear();
  FInclude = false;
}

}  // namespace tessolde
