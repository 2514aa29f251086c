// Opens the input as a document and reads its structure: linearization header, page
// tree with inherited boxes, requirements, embedded files, the catalog and /ID. Engine
// errors are expected (loops in the page tree, the /Parent chains, name trees and
// reference chains among them); a crash, a hang or a memory blow-up is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/page_info.h"
#include "platform/io_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessolde;
  TMemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  TElPDFDocument doc;
  try {
    doc.Open(source);
  } catch (const EElException&) {
    return 0;
  }
  for (int32_t i = 0; i < doc.PageInfoCount(); ++i)
    if (doc.PageInfos(i)->Width() < 0 || doc.PageInfos(i)->Height() < 0) __builtin_trap();
  try {
    doc.DocumentSupportsMDP();
    doc.GetDocumentInfoDictionary();
    doc.GetDocumentID();
  } catch (const EElException&) {
  }
  return 0;
}
