// Loads the input as a PDF file and resolves every object of its root list: header,
// end-of-file search, classic and stream cross-references, the /Prev chain, rebuilding by
// a scan, object streams. Engine errors are expected; a crash, a hang, a memory blow-up
// (bad_alloc is not caught) or a broken invariant is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "platform/io_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessolde;
  TMemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  TElPDFFile file(&source);
  try {
    file.Load();
  } catch (const EElException&) {
    return 0;
  }
  // By index: a load that rebuilds the entries builds the root list anew.
  for (int64_t i = 0; i < file.Root()->Count(); ++i) {
    auto* ref = dynamic_cast<TElPDFRef*>(file.Root()->Items(i));
    if (!ref) continue;
    try {
      if (TElPDFIndirect* ind = ref->Obj()) {
        if (ind->ObjNumber() != ref->ObjNumber()) __builtin_trap();
      }
    } catch (const EElException&) {
    }
  }
  try {
    file.IsEncrypted();
  } catch (const EElException&) {
  }
  return 0;
}
