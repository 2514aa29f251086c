#pragma once
// Test support: documents built in memory, without a source file, and objects parsed
// from text. Only the unit tests include this header.

#include <string>
#include <string_view>

#include "pdf/document/document.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/test_objects.h"
#include "platform/io_stream.h"

namespace tessolde::testing {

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
  auto* trailer = file->New<TElPDFDictionary>();
  file->SetTrailer(trailer);
  auto* pages = file->New<TElPDFDictionary>();
  AddNameObjectToDictionary(pages, "Type", u"Pages");
  auto* kids = file->New<TElPDFArray>();
  pages->Add(std::string_view("Kids"), kids);
  TElPDFRef* pagesRef = AddIndirect(doc, pages);
  for (int i = 0; i < pageCount; ++i) {
    auto* page = file->New<TElPDFDictionary>();
    AddNameObjectToDictionary(page, "Type", u"Page");
    page->Add(std::string_view("Parent"), doc.CreateReference(pagesRef->ObjNumber(), 0));
    AddRectangleObjectToDictionary(page, "MediaBox", 0, 0, 612, 792);
    kids->Add(AddIndirect(doc, page));
  }
  auto* catalog = file->New<TElPDFDictionary>();
  AddNameObjectToDictionary(catalog, "Type", u"Catalog");
  catalog->Add(std::string_view("Pages"), pagesRef);
  trailer->Add(std::string_view("Root"), AddIndirect(doc, catalog));
  doc.ExtractPagesInformation();
  return catalog;
}

}  // namespace tessolde::testing
