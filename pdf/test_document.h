#pragma once
// Test support: documents built in memory, without a source file, and objects parsed
// from text. Only the unit tests include this header.

#include <string>
#include <string_view>

#include "pdf/containers.h"
#include "pdf/dict_helpers.h"
#include "pdf/document.h"
#include "pdf/file.h"
#include "pdf/indirect.h"
#include "pdf/io_stream.h"

namespace tessolde::testing {

// A scalar of kind T read from data, with no whitespace after it.
template <class T>
T* MakeToken(TElPDFFile& file, std::string_view data) {
  auto* o = new T(&file);
  o->SetData(data);
  o->SetAfter("");
  return o;
}

// An indirect object numbered objN of file holding value, as a reader would leave it
// (not marked as changed), and a new reference to it.
inline TElPDFRef* AddLoadedIndirect(TElPDFFile& file, int32_t objN, TElPDFObject* value) {
  auto* ind = new TElPDFIndirect(&file);
  ind->SetObjNumber(objN);
  ind->SetObjLoaded(value);
  file.Add(ind);
  auto* ref = new TElPDFRef(&file);
  ref->SetNumbers(objN, 0);
  ref->SetAfter("");
  return ref;
}

// The value of a new indirect object of doc, and a reference to it.
inline TElPDFRef* AddIndirect(TElPDFDocument& doc, TElPDFObject* value) {
  int32_t objNum = 0;
  int32_t genNum = 0;
  doc.CreateIndirectObject(value, objNum, genNum);
  return doc.CreateReference(objNum, genNum);
}

// Gives doc a trailer, a catalog and a flat page tree of pageCount pages (each
// [0 0 612 792]), then reads the pages. Returns the catalog.
inline TElPDFDictionary* BuildDocument(TElPDFDocument& doc, int pageCount) {
  TElPDFFile* file = doc.PDFFile();
  auto* trailer = new TElPDFDictionary(file);
  file->SetTrailer(trailer);
  auto* pages = new TElPDFDictionary(file);
  AddNameObjectToDictionary(pages, "Type", u"Pages");
  auto* kids = new TElPDFArray(file);
  pages->Add(std::string_view("Kids"), kids);
  TElPDFRef* pagesRef = AddIndirect(doc, pages);
  for (int i = 0; i < pageCount; ++i) {
    auto* page = new TElPDFDictionary(file);
    AddNameObjectToDictionary(page, "Type", u"Page");
    page->Add(std::string_view("Parent"), doc.CreateReference(pagesRef->ObjNumber(), 0));
    AddRectangleObjectToDictionary(page, "MediaBox", 0, 0, 612, 792);
    kids->Add(AddIndirect(doc, page));
  }
  auto* catalog = new TElPDFDictionary(file);
  AddNameObjectToDictionary(catalog, "Type", u"Catalog");
  catalog->Add(std::string_view("Pages"), pagesRef);
  trailer->Add(std::string_view("Root"), AddIndirect(doc, catalog));
  doc.ExtractPagesInformation();
  return catalog;
}

// One object parsed from text against file (references resolve against its root list).
template <class T>
T* Parse(TElPDFFile& file, std::string_view text) {
  TMemoryStream source{std::string(text)};
  return dynamic_cast<T*>(file.Read1Obj(&source));
}

}  // namespace tessolde::testing
