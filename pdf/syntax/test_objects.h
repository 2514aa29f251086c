#pragma once
// Test support: objects made from text and indirect objects added as a reader would
// leave them. Only the unit tests include this header.

#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/io_stream.h"

namespace tessolde::testing {

// A scalar of kind T read from data, with no whitespace after it.
template <class T>
T* MakeToken(TElPDFFile& file, std::string_view data) {
  auto* o = file.New<T>();
  o->SetData(data);
  o->SetAfter("");
  return o;
}

// An indirect object numbered objN of file holding value, as a reader would leave it
// (not marked as changed), and a new reference to it.
inline TElPDFRef* AddLoadedIndirect(TElPDFFile& file, int32_t objN, TElPDFObject* value) {
  auto* ind = file.New<TElPDFIndirect>();
  ind->SetObjNumber(objN);
  ind->SetObjLoaded(value);
  file.Add(ind);
  auto* ref = file.New<TElPDFRef>();
  ref->SetNumbers(objN, 0);
  ref->SetAfter("");
  return ref;
}

// One object parsed from text against file (references resolve against its root list).
template <class T>
T* Parse(TElPDFFile& file, std::string_view text) {
  TMemoryStream source{std::string(text)};
  return dynamic_cast<T*>(file.Read1Obj(&source));
}

}  // namespace tessolde::testing
