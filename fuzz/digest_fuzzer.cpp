// Opens the input as a document and computes its modification-detection digests: the
// DocMDP digest with and without annotations, the FieldMDP digest of every top-level
// field name, and the digest of every object of the file. Engine errors are expected; a
// crash, a hang, stack exhaustion, an internal assertion or a broken invariant is a
// finding. The invariants: every digest has its algorithm's size, and the walk does not
// depend on what an earlier walk kept (a fresh walker gives the same digest).

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/object_digest.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"

namespace {

using namespace tessolde;

TElPDFDictionary* Optional(TElPDFDictionary* (TElPDFDocument::*getter)() const, const TElPDFDocument& doc) {
  try {
    return (doc.*getter)();
  } catch (const EElAssertionError&) {
    __builtin_trap();
  } catch (const EElException&) {
    return nullptr;
  }
}

void CheckSize(const std::string& digest, int32_t algorithm) {
  if (digest.size() != Digest(algorithm, "").size()) __builtin_trap();
}

void DigestDocument(TElPDFDocument& doc, int32_t algorithm) {
  TElPDFDictionary* catalog = Optional(&TElPDFDocument::GetDocumentCatalog, doc);
  TElPDFDictionary* info = Optional(&TElPDFDocument::GetDocumentInfoDictionary, doc);
  for (bool annots : {false, true}) {
    try {
      TElPDFObjectDigest first(algorithm, annots);
      const std::string digest = first.HashDocument(catalog, info);
      CheckSize(digest, algorithm);
      TElPDFObjectDigest second(algorithm, annots);
      if (second.HashDocument(catalog, info) != digest) __builtin_trap();
    } catch (const EElAssertionError&) {
      __builtin_trap();
    } catch (const EElException&) {
    }
  }

  // Every top-level field by its name.
  TElStringList names;
  TElPDFDictionary* form = catalog ? DictionaryEntry(catalog, "AcroForm") : nullptr;
  TElPDFArray* fields = form ? ArrayEntry(form, "Fields") : nullptr;
  for (int64_t i = 0; fields && i < fields->Count() && i < 64; ++i) {
    try {
      auto* field = PDFCast<TElPDFDictionary>(FollowReferences(fields->Items(i)));
      if (auto* t =
              field ? PDFCast<TElPDFString>(FollowReferences(field->GetItemByName(std::string_view("T")))) : nullptr)
        names.push_back(t->Str());
    } catch (const EElAssertionError&) {
      __builtin_trap();
    } catch (const EElException&) {
    }
  }
  try {
    TElPDFObjectDigest walk(algorithm, false);
    const std::string digest = walk.HashSignatureFields(doc.PDFFile()->Trailer(), names);
    if (!digest.empty()) CheckSize(digest, algorithm);
  } catch (const EElAssertionError&) {
    __builtin_trap();
  } catch (const EElException&) {
  }

  // Every object of the file through one walker, which keeps what each walk computed.
  TElPDFRefSortedArray* root = doc.PDFFile()->Root();
  TElPDFObjectDigest shared(algorithm, true);
  for (int64_t i = 0; root && i < root->Count() && i < 4096; ++i) {
    try {
      auto* ref = PDFCast<TElPDFRef>(root->Items(i));
      TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
      if (!ind || !ind->Obj()) continue;
      THash out(algorithm);
      shared.HashObject(out, ind->Obj(), false);
      CheckSize(out.Finish(), algorithm);
    } catch (const EElAssertionError&) {
      __builtin_trap();
    } catch (const EElException&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryStream source(std::string(reinterpret_cast<const char*>(data), size));
  TElPDFDocument doc;
  try {
    doc.Open(source);
  } catch (const EElAssertionError&) {
    __builtin_trap();
  } catch (const EElException&) {
    return 0;
  }
  DigestDocument(doc, algorithm::MD5);
  DigestDocument(doc, algorithm::SHA1);
  return 0;
}
