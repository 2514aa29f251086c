/*
 * Binds entries to their file, links a trailer to its section and supplies the comparers that
 * order entries by generation, object number or offset.
 */
#include "pdf/syntax/xref_entry.h"

#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"

namespace tessolde {

// ---- cross-reference records --------------------------------------------------------------

void TElPDFXRef::SetTrailer(TElPDFDictionary* dict) {
  fTrailer = dict;
  if (dict) dict->SetParent(this);
}

TElPDFXrefEntry::TElPDFXrefEntry(TPDFOwnerKey, TElPDFFile* file) : FOwner(file) {
  ElAssert(file != nullptr, "a cross-reference entry needs a file");
}

namespace {
template <class T>
int Compare(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}
}  // namespace

// Generation decides first and the object number only breaks ties: object 5 of generation 0 sorts
// before object 3 of generation 1.
int XrefSortByGen(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) {
  const int c = Compare(a->GenN, b->GenN);
  return c != 0 ? c : Compare(a->ObjN, b->ObjN);
}

int XrefSortByObj(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) {
  return Compare(a->ObjN, b->ObjN);
}

int XrefSortByOfs(const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) {
  return Compare(a->Ofs, b->Ofs);
}

}  // namespace tessolde
