#pragma once
// Typed access to dictionary entries, typed writers into dictionaries and arrays, and
// the creation and Flate compression of new streams. Every object created here is owned
// by the file of the target container.

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/syntax/object.h"
#include "pdf/syntax/references.h"

namespace tessolde {

class TElPDFArray;
class TElPDFDictionary;
class TElPDFFile;
class TElPDFRef;
class TElPDFStream;

// The keyword the file loader searches for at the end of a file.
inline constexpr std::string_view PDF_CONST_ARR_STARTXREF = "startxref";

// ---- readers ----
// Each looks up key (the name without "/"). A missing entry or one of another kind gives
// the default, or raises EElPDFSilentError when required is set. "Follows a reference":
// a reference is replaced by the value of the indirect object it resolves to (one step).

// Follows a reference.
std::u16string GetNameObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key,
                                           std::u16string_view defaultValue, bool required);
// Follows a reference; a value (TElPDFReal::RoundedInt): a real is rounded, and a number
// beyond 64 bits counts as another kind.
int64_t GetIntObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, int64_t defaultValue,
                                   bool required);
// Follows a reference; a structural number (TElPDFReal::ExactInt): a real, or a number
// beyond 64 bits, counts as another kind.
int64_t GetExactIntFromDictionary(const TElPDFDictionary* dict, std::string_view key, int64_t defaultValue,
                                  bool required);
// Does not follow a reference.
double GetRealObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, double defaultValue,
                                   bool required);
// Follows a reference; the decoded bytes, empty when missing.
std::string GetStringObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool required);
// A text string entry decoded to text (empty when missing).
std::u16string GetTextStringFromDictionary(const TElPDFDictionary* dict, std::string_view key);
// Follows a reference; dictionaries are arrays too.
TElPDFArray* GetArrayObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool required);
// Follows a reference.
TElPDFDictionary* GetDictionaryObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool required);
// Does not follow a reference.
bool GetBooleanObjectFromDictionary(const TElPDFDictionary* dict, std::string_view key, bool defaultValue,
                                    bool required);

// ---- writers into dictionaries ----
// The plain forms append an entry; the forms with update replace an existing entry of
// the same kind in place (through one reference), else add one.

void AddRealObjectToDictionary(TElPDFDictionary* dict, std::string_view key, double value);
void AddIntObjectToDictionary(TElPDFDictionary* dict, std::string_view key, int64_t value);
void AddIntObjectToDictionary(TElPDFDictionary* dict, std::string_view key, int64_t value, bool update);
void AddBooleanObjectToDictionary(TElPDFDictionary* dict, std::string_view key, bool value);
TElPDFString* AddStringObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::string_view bytes,
                                          TPDFStringEncoding encoding);
void AddStringObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::string_view bytes,
                                 TPDFStringEncoding encoding, bool update);
void AddNameObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::u16string_view name);
void AddNameObjectToDictionary(TElPDFDictionary* dict, std::string_view key, std::u16string_view name, bool update);
// [a b c d] with rendering switched on.
TElPDFArray* AddRectangleObjectToDictionary(TElPDFDictionary* dict, std::string_view key, int64_t a, int64_t b,
                                            int64_t c, int64_t d);
void AddReferenceToDictionary(TElPDFDictionary* dict, std::string_view key, TElPDFRef* ref);
void AddReferenceToDictionary(TElPDFDictionary* dict, std::string_view key, TElPDFRef* ref, bool update);

// ---- writers into arrays (appended at the end) ----
// All but the string writer switch the array's rendering on; callers adding strings
// switch it on after the last item.

void AddRealObjectToArray(TElPDFArray* array, double value);
void AddIntObjectToArray(TElPDFArray* array, int64_t value);
void AddNameObjectToArray(TElPDFArray* array, std::u16string_view name);
void AddStringObjectToArray(TElPDFArray* array, std::string_view bytes, TPDFStringEncoding encoding);

// ---- streams ----

// A new stream owned by file, with an empty dictionary and the file's NewLine before
// "endstream".
TElPDFStream* CreateStream(TElPDFFile* file);
// Flate-compresses the raw data (with CR LF appended when addCRLF) and adds
// /Filter /FlateDecode; a stream that already has /Filter is left alone.
void CompressStream(TElPDFStream* stream, bool addCRLF);

}  // namespace tessolde
