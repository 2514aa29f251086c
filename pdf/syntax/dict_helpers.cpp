/*
 * Reads typed values out of dictionaries and builds the objects that go into dictionaries, arrays
 * and new streams. The readers all pass through Typed, where a null dictionary, a missing key and
 * a value of another kind become the same null, which then turns into a default or into
 * EElPDFSilentError. Writers that create a value take it from the file of the target container,
 * fill it in and only then add it. Their update forms leave the choice between overwriting and
 * adding to the dictionary.
 */
#include "pdf/syntax/dict_helpers.h"

#include "pdf/base/errors.h"
#include "pdf/base/text_string.h"
#include "pdf/codec/flate.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"

namespace tessolde {
namespace {

// A null dict gives null here, so the readers can be called with the result of a failed dictionary
// lookup. Without followRef a reference comes back as the reference object itself.
TElPDFObject* Lookup(const TElPDFDictionary* dict, std::string_view key, bool followRef) {
  TElPDFObject* v = dict ? dict->GetItemByName(key) : nullptr;
  return followRef ? FollowOnce(v) : v;
}

// The entry as T, or null (raising the silent error when required).
template <class T>
T* Typed(const TElPDFDictionary* dict, std::string_view key, bool followRef, bool required) {
  // The kind is tested after the reference has been followed. When following is off, an entry
  // holding a reference fails the cast, even if it leads to a T.
  auto* v = PDFCast<T>(Lookup(dict, key, followRef));
  if (!v && required) throw EElPDFSilentError();
  return v;
}

// An integer entry read by one of the rules of the integer reader.
template <class Read>
int64_t IntegerEntry(const TElPDFDictionary* dict, std::string_view key, int64_t defaultValue, bool required,
                     Read read) {
  // required is not passed on, because a number can be present and still be refused by read. The
  // single check below covers both cases.
  const auto* v = Typed<TElPDFReal>(dict, key, true, false);
  const std::optional<int64_t> value = v ? read(*v) : std::nullopt;
  if (!value && required) throw EElPDFSilentError();
  return value.value_or(defaultValue);
}

}  // namespace

std::u16string GetNameObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key,
                                           std::u16string_view defaultValue, bool required) {
  auto* v = Typed<TElPDFName>(dict, key, true, required);
  return v ? v->Name() : std::u16string(defaultValue);
}

int64_t GetIntObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, int64_t defaultValue,
                                   bool required) {
  // Rounding makes 2.5 count as 3.
  return IntegerEntry(dict, key, defaultValue, required, [](const TElPDFReal& r) { return r.RoundedInt(); });
}

int64_t GetExactIntFromDictionary(const TElPDFDictionary* dict, std::string_view key, int64_t defaultValue,
                                  bool required) {
  // A real such as 2.5 is not rounded but handled like a missing entry: the default, or the error
  // when required.
  return IntegerEntry(dict, key, defaultValue, required, [](const TElPDFReal& r) { return r.ExactInt(); });
}

double GetRealObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, double defaultValue,
                                   bool required) {
  // Unlike the integer readers, this one does not follow references: a number stored as an
  // indirect object gives defaultValue, or the error when required.
  auto* v = Typed<TElPDFReal>(dict, key, false, required);
  return v ? v->RealValue() : defaultValue;
}

std::u16string GetTextStringFromDictionary(const TElPDFDictionary* dict, std::string_view key) {
  // Never raises for a missing entry; the caller cannot tell it from an empty string.
  return DecodeTextString(GetStringObjectFromDictionary(dict, key, false));
}

std::string GetStringObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool required) {
  auto* v = Typed<TElPDFString>(dict, key, true, required);
  return v ? v->BinaryValue() : std::string();
}

TElPDFArray* GetArrayObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool required) {
  return Typed<TElPDFArray>(dict, key, true, required);
}

TElPDFDictionary* GetDictionaryObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool required) {
  return Typed<TElPDFDictionary>(dict, key, true, required);
}

bool GetBooleanObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool defaultValue,
                                    bool required) {
  auto* v = Typed<TElPDFBoolean>(dict, key, false, required);
  return v ? v->Bool() : defaultValue;
}

// ---- writers into dictionaries ------------------------------------------------------------

void AddRealObjectToDictionary(TElPDFDictionary* dict, std::string_view key, double value) {
  // Add does not look for an existing key. A second entry of the same name would be kept behind
  // the first, and lookups would go on finding the old value, so use an update form or
  // SetItemByName where the key may exist. This holds for the other plain writers too.
  auto* r = dict->File()->New<TElPDFReal>();
  r->SetRealValue(value);
  dict->Add(key, r);
}

void AddIntObjectToDictionary(TElPDFDictionary* dict, std::string_view key, int64_t value) {
  auto* r = dict->File()->New<TElPDFReal>();
  r->SetIntValue(value);
  dict->Add(key, r);
}

// With update an existing number is changed in place, through a reference if there is one, and the
// indirect object behind it becomes touched.
void AddIntObjectToDictionary(TElPDFDictionary* dict, std::string_view key, int64_t value, bool update) {
  if (update) {
    dict->AddInt(key, value, true);
  } else {
    AddIntObjectToDictionary(dict, key, value);
  }
}

void AddBooleanObjectToDictionary(TElPDFDictionary* dict, std::string_view key, bool value) {
  auto* b = dict->File()->New<TElPDFBoolean>();
  b->SetBool(value);
  dict->Add(key, b);
}

// The encoding settles the written form, not the value: the bytes AB give <4142> with
// seHexadecimal. The string returned is the stored one, so the caller can keep working on it.
TElPDFString* AddStringObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::string_view bytes,
                                          TPDFStringEncoding encoding) {
  auto* s = dict->File()->New<TElPDFString>();
  s->SetEncoding(encoding);
  s->SetBinaryValue(bytes);
  dict->Add(key, s);
  return s;
}

void AddStringObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::string_view bytes,
                                 TPDFStringEncoding encoding, bool update) {
  if (update) {
    dict->AddString(key, bytes, encoding, true);
  } else {
    AddStringObjectToDictionary(dict, key, bytes, encoding);
  }
}

void AddNameObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::u16string_view name) {
  auto* n = dict->File()->New<TElPDFName>();
  n->SetName(name);
  dict->Add(key, n);
}

void AddNameObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::u16string_view name, bool update) {
  if (update) {
    dict->AddName(key, name, true);
  } else {
    AddNameObjectToDictionary(dict, key, name);
  }
}

TElPDFArray* AddRectangleObjectToDictionary(TElPDFDictionary* dict, std::string_view key, int64_t a, int64_t b,
                                            int64_t c, int64_t d) {
  auto* arr = dict->File()->New<TElPDFArray>();
  for (int64_t v : {a, b, c, d}) {
    auto* r = dict->File()->New<TElPDFReal>();
    r->SetIntValue(v);
    arr->Add(r);
  }
  // An array built by hand has empty Data until rendering is on, so this must not be left out
  // before it joins the dictionary.
  arr->setRender(true);
  dict->Add(key, arr);
  return arr;
}

void AddReferenceToDictionary(TElPDFDictionary* dict, std::string_view key, TElPDFRef* ref) {
  dict->Add(key, ref);
}

void AddReferenceToDictionary(TElPDFDictionary* dict, std::string_view key, TElPDFRef* ref, bool update) {
  if (update) {
    // Replaces the entry itself. An old reference is not followed, so the object it led to stays
    // as it was, unlike with the update forms for numbers, strings and names.
    dict->SetItemByName(key, ref);
  } else {
    dict->Add(key, ref);
  }
}

// ---- writers into arrays ------------------------------------------------------------------

void AddRealObjectToArray(TElPDFArray* array, double value) {
  auto* r = array->File()->New<TElPDFReal>();
  r->SetRealValue(value);
  array->Add(r);
  // Switched on with each item, so the array has its text after any call and needs no closing
  // step.
  array->setRender(true);
}

void AddIntObjectToArray(TElPDFArray* array, int64_t value) {
  auto* r = array->File()->New<TElPDFReal>();
  r->SetIntValue(value);
  array->Add(r);
  array->setRender(true);
}

void AddNameObjectToArray(TElPDFArray* array, std::u16string_view name) {
  auto* n = array->File()->New<TElPDFName>();
  n->SetName(name);
  array->Add(n);
  array->setRender(true);
}

void AddStringObjectToArray(TElPDFArray* array, std::string_view bytes, TPDFStringEncoding encoding) {
  auto* s = array->File()->New<TElPDFString>();
  s->SetEncoding(encoding);
  s->SetBinaryValue(bytes);
  // The flag is left as it stands: an array already rendering goes on doing so, while one filled
  // with strings alone has empty Data until the caller switches it on.
  array->Add(s);
}

// ---- streams ------------------------------------------------------------------------------

TElPDFStream* CreateStream(TElPDFFile* file) {
  // The stream gets its dictionary at once, since CompressStream insists on one. The line break is
  // read from the file now, so SetNewLine has to come first.
  auto* stream = file->New<TElPDFStream>();
  stream->SetDict(file->New<TElPDFDictionary>());
  stream->SetCR2(file->NewLineBytes());
  return stream;
}

void CompressStream(TElPDFStream* stream, bool addCRLF) {
  TElPDFDictionary* dict = stream->Dict();
  ElAssert(dict != nullptr, "a stream to compress needs its dictionary");
  // Any filter counts, not just Flate, so a second call changes nothing and addCRLF is ignored
  // then.
  if (dict->GetItemByName("Filter")) return;
  std::string content = stream->Stream();
  // Added to the copy before packing, so the line break is part of the decompressed content: abc
  // becomes abc plus CR LF.
  if (addCRLF) content += "\r\n";
  const std::string packed = DeflateData(content);
  // /Length is not written here; the stream keeps it in step with the packed size.
  stream->SetStream(packed);
  // The plain form is enough, as the check above has shown that there is no /Filter to collide
  // with.
  AddNameObjectToDictionary(dict, "Filter", u"FlateDecode");
}

}  // namespace tessolde
