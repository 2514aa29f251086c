// Loads the input as a PDF file and resolves every object of its root list: header,
// end-of-file search, classic and stream cross-references, the /Prev chain, rebuilding by
// a scan, object streams. An encrypted input is then decrypted with the empty password
// (the standard handler's key derivations and per-object ciphers) and every stream is
// read decrypted; a certificate-encrypted one has its recipient envelopes read (no key
// opens them). Engine errors are expected; a crash, a hang, a memory blow-up
// (bad_alloc is not caught) or a broken invariant is a finding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/stream.h"
#include "platform/io_stream.h"
#include "signing/password_handler.h"
#include "signing/publickey_handler.h"

namespace {

using namespace tessolde;

void ResolveEverything(TElPDFFile& file, bool readStreams) {
  // By index: a load that rebuilds the entries builds the root list anew.
  for (int64_t i = 0; i < file.Root()->Count(); ++i) {
    auto* ref = dynamic_cast<TElPDFRef*>(file.Root()->Items(i));
    if (!ref) continue;
    try {
      TElPDFIndirect* ind = ref->Obj();
      if (!ind) continue;
      if (ind->ObjNumber() != ref->ObjNumber()) __builtin_trap();
      if (auto* stream = readStreams ? dynamic_cast<TElPDFStream*>(ind->Obj()) : nullptr) {
        TDecodeRequest request;
        request.maxOutput = int64_t{1} << 24;
        request.unsupported = TUnsupportedFilter::kStop;
        stream->Decode(request);
      }
    } catch (const EElException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (RegisterPasswordSecurityHandler(), RegisterPublicKeySecurityHandler(), true);
  (void)registered;
  TMemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  TElPDFDocument doc;
  TElPDFFile& file = *doc.PDFFile();
  file.SetStream(&source);
  try {
    file.Load();
  } catch (const EElException&) {
    return 0;
  }
  ResolveEverything(file, false);
  bool encrypted = false;
  try {
    encrypted = file.IsEncrypted();
  } catch (const EElException&) {
  }
  if (!encrypted) return 0;
  try {
    doc.SetDecryptionMode(dmOnDemand);
    doc.ExtractSecurityInformation(true);
    GiveDocumentPassword(doc, u"");
    doc.Decrypt();
  } catch (const EElException&) {
    return 0;
  }
  ResolveEverything(file, true);
  return 0;
}
