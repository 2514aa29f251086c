/*
 * Converts a signature reference entry to its PDF dictionary and back. CreateDict writes the
 * transform method, its parameters, blank digest fields and a reference to the covered object;
 * LoadFromDictionary reads the same keys into the fields. Both directions use the same name
 * tables, so a value added to a table is written and recognised alike. The free functions at the
 * end write the field-lock action and field names, and CreateDict uses them for FieldMDP
 * parameters.
 */
#include "pdf/document/sig_ref_entry.h"

#include <climits>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "pdf/base/errors.h"
#include "pdf/base/text_string.h"
#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"

namespace tessolde {

namespace {

// Stands in for an empty FV on writing and for an absent V of DocMDP on reading.
constexpr std::u16string_view kDefaultTransformVersion = u"1.2";

// Returns a reference, so the default has to be a static string; a temporary would be gone before
// the caller used it.
const std::u16string& VersionOrDefault(const std::u16string& v) {
  static const std::u16string def(kDefaultTransformVersion);
  return v.empty() ? def : v;
}

// The indirect object that holds obj directly, or null.
TElPDFIndirect* HoldingIndirect(TElPDFObject* obj) {
  return obj ? PDFCast<TElPDFIndirect>(obj->Parent()) : nullptr;
}

// The array behind an initializer_list lives only as long as the list it initialises, so tables of
// this type belong at namespace scope.
template <class E>
using TNameTable = std::initializer_list<std::pair<E, std::u16string_view>>;

// tmUnknown has no row, so it yields an empty name and CreateDict leaves TransformMethod out.
const TNameTable<TSBPDFTransformMethod> kTransformNames = {
    {tmDocMDP, u"DocMDP"}, {tmUR, u"UR"}, {tmUR3, u"UR3"}, {tmFieldMDP, u"FieldMDP"}, {tmIdentity, u"Identity"}};
const TNameTable<TSBPDFFieldMDPAction> kActionNames = {
    {fmaAll, u"All"}, {fmaInclude, u"Include"}, {fmaExclude, u"Exclude"}};

// The name of a value, empty when the table has none.
template <class E>
std::u16string_view NameOf(const TNameTable<E>& table, E value) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return {};
}

// The comparison is exact, including case; a name without a row gives the caller's fallback.
template <class E>
E ValueOf(const TNameTable<E>& table, std::u16string_view name, E otherwise) {
  for (const auto& [v, n] : table)
    if (n == name) return v;
  return otherwise;
}

// Rounded like every integer read from a real: halves away from zero upwards.
int32_t RoundedInt32(TElPDFReal* number) {
  // A value that does not fit becomes 0 instead of being cut: 3000000000 gives 0, not -1294967296.
  const int64_t v = number->IntValue();
  if (v < INT32_MIN || v > INT32_MAX) return 0;
  return static_cast<int32_t>(v);
}

}  // namespace

TElPDFSigRefEntry::TElPDFSigRefEntry() = default;
TElPDFSigRefEntry::~TElPDFSigRefEntry() = default;

TElPDFDictionary* TElPDFSigRefEntry::CreateDict(TElPDFDocument* document) {
  TElPDFFile* file = document->PDFFile();
  // Data can only be written as a reference, so the target must be held directly by an indirect
  // object. Without FData, or when it is nested inside another object, the catalog takes its
  // place.
  TElPDFIndirect* target = HoldingIndirect(FData);
  if (!target) target = HoldingIndirect(document->GetDocumentCatalog());

  auto* dict = file->New<TElPDFDictionary>();
  AddNameObjectToDictionary(dict, "Type", u"SigRef");
  if (std::u16string_view name = NameOf(kTransformNames, TransformMethod); !name.empty())
    AddNameObjectToDictionary(dict, "TransformMethod", name);
  if (TransformMethod == tmDocMDP) {
    auto* params = file->New<TElPDFDictionary>();
    AddNameObjectToDictionary(params, "Type", u"TransformParams");
    AddIntObjectToDictionary(params, "P", FP);
    AddNameObjectToDictionary(params, "V", VersionOrDefault(FV));
    params->setRender(true);
    dict->Add(std::string_view("TransformParams"), params);
  } else if (TransformMethod == tmFieldMDP) {
    auto* params = file->New<TElPDFDictionary>();
    AddNameObjectToDictionary(params, "Type", u"TransformParams");
    AddNameObjectToDictionary(params, "V", VersionOrDefault(FV));
    AddFieldMDPActionToDictionary(params, FieldMDPAction);
    AddFieldMDPFieldsToDictionary(document, params, FFields);
    params->setRender(true);
    // FieldMDP parameters become an indirect object of their own, unlike those of DocMDP, which
    // stay inline. The object must be created first, since the reference needs its numbers.
    int32_t objNum = 0;
    int32_t genNum = 0;
    document->CreateIndirectObject(params, objNum, genNum);
    dict->Add(std::string_view("TransformParams"), document->CreateReference(objNum, genNum));
  }

  // Placeholders: the writer overwrites both in place once the digest is known.
  auto* location = file->New<TElPDFArray>();
  AddIntObjectToArray(location, 0);
  AddIntObjectToArray(location, 0);
  location->setRender(true);
  // Room for the real offset and size to replace the two zeros without moving later bytes; two
  // ten-digit numbers need 18 characters more.
  location->SetAfter(std::string(20, ' '));
  dict->Add(std::string_view("DigestLocation"), location);
  // One flag picks both length and name, so they cannot disagree. The lengths are two characters
  // for each byte of a 20-byte SHA-1 or 16-byte MD5 digest.
  const bool sha1 = DigestMethod != dmMD5;
  AddStringObjectToDictionary(dict, "DigestValue", std::string(sha1 ? 40 : 32, ' '), seHexadecimal);
  AddNameObjectToDictionary(dict, "DigestMethod", sha1 ? u"SHA1" : u"MD5");
  if (target) dict->Add(std::string_view("Data"), document->CreateReference(target->ObjNumber(), target->GenNumber()));
  dict->setRender(true);
  return dict;
}

void TElPDFSigRefEntry::LoadFromDictionary(TElPDFDictionary* dict) {
  TransformMethod =
      ValueOf(kTransformNames, GetNameObjectFromDictionary(dict, "TransformMethod", u"", true), tmUnknown);
  const std::u16string digest = GetNameObjectFromDictionary(dict, "DigestMethod", u"MD5", false);
  DigestMethod = digest == u"MD5" ? dmMD5 : digest == u"SHA1" ? dmSHA1 : dmUnknown;
  FDigestValue = GetStringObjectFromDictionary(dict, "DigestValue", false);

  FData = nullptr;
  // Only a reference counts; with anything else FData stays null. The object inside the indirect
  // one is kept, and CreateDict finds its way back through the parent.
  if (auto* ref = PDFCast<TElPDFRef>(dict->GetItemByName(std::string_view("Data")))) {
    if (TElPDFIndirect* ind = ref->Obj()) FData = ind->Obj();
  }

  if (TransformMethod == tmDocMDP || TransformMethod == tmFieldMDP) {
    TElPDFArray* location = AsArray(FollowOnce(dict->GetItemByName(std::string_view("DigestLocation"))));
    // Exactly two items are expected, offset then size. An item of another type leaves its field
    // as it was.
    if (location && location->Count() == 2) {
      if (auto* n = PDFCast<TElPDFReal>(location->Items(0))) FDigestOffset = RoundedInt32(n);
      if (auto* n = PDFCast<TElPDFReal>(location->Items(1))) FDigestSize = RoundedInt32(n);
    }
  }

  TElPDFDictionary* params = GetDictionaryObjectFromDictionary(dict, "TransformParams", false);
  if (TransformMethod == tmDocMDP) {
    // Set before the parameters are looked at, so an entry without TransformParams still ends up
    // with P 2 and version 1.2.
    FP = 2;
    FV = kDefaultTransformVersion;
    if (params) {
      FP = static_cast<int32_t>(GetIntObjectFromDictionary(params, "P", 2, false));
      FV = GetNameObjectFromDictionary(params, "V", kDefaultTransformVersion, false);
    }
  } else if (TransformMethod == tmFieldMDP) {
    // Without parameters there is no action and no field list to read, so loading stops here; the
    // fields assigned above keep their new values.
    if (!params) throw EElPDFSilentError();
    FieldMDPAction = ValueOf(kActionNames, GetNameObjectFromDictionary(params, "Action", u"", true), fmaUnknown);
    if (TElPDFArray* fields = AsArray(FollowOnce(params->GetItemByName(std::string_view("Fields"))))) {
      // Items that are not strings are skipped, so the list may be shorter than the array.
      for (int64_t i = 0; i < fields->Count(); ++i)
        if (auto* s = PDFCast<TElPDFString>(fields->Items(i))) FFields.push_back(DecodeTextString(s->BinaryValue()));
    }
  }
}

// An action without a name in the table adds no entry.
void AddFieldMDPActionToDictionary(TElPDFDictionary* dict, TSBPDFFieldMDPAction action) {
  if (std::u16string_view name = NameOf(kActionNames, action); !name.empty())
    AddNameObjectToDictionary(dict, "Action", name);
}

void AddFieldMDPFieldsToDictionary(TElPDFDocument* document, TElPDFDictionary* dict, const TElStringList& fields) {
  // An empty list writes no Fields key at all, rather than an empty array.
  if (fields.empty()) return;
  auto* array = document->PDFFile()->New<TElPDFArray>();
  // EncodeTextString is the counterpart of the DecodeTextString used on loading.
  for (const std::u16string& name : fields) AddStringObjectToArray(array, EncodeTextString(name), seBinary);
  array->setRender(true);
  dict->Add(std::string_view("Fields"), array);
}

// Wraps a single name in a list of one, so both overloads write the same array form.
void AddFieldMDPFieldsToDictionary(TElPDFDocument* document, TElPDFDictionary* dict, const std::u16string& field) {
  AddFieldMDPFieldsToDictionary(document, dict, TElStringList{field});
}

}  // namespace tessolde
