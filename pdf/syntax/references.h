#pragma once
// Following references: the one place that turns a reference into the value behind it.

#include <string_view>

namespace tessolde {

class TElPDFObject;
class TElPDFArray;
class TElPDFDictionary;

// The value behind at most one reference (null when it does not resolve).
TElPDFObject* FollowOnce(TElPDFObject* obj);
// The value behind a chain of references (null when one does not resolve). A chain
// that comes back to itself raises EElPDFDocumentError "Invalid document (...)".
TElPDFObject* FollowReferences(TElPDFObject* obj);
// obj as an array, null for a dictionary or anything else.
TElPDFArray* AsArray(TElPDFObject* obj);
// A dictionary's entry with references followed, when it is of that kind; else null.
TElPDFDictionary* DictionaryEntry(const TElPDFDictionary* dict, std::string_view key);
TElPDFArray* ArrayEntry(const TElPDFDictionary* dict, std::string_view key);

}  // namespace tessolde
