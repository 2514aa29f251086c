// The PAdES handler's checking of a signature value, as a document's /Contents hands it
// over: the input is one byte choosing the /SubFilter, one byte n (at most 64), n bytes
// of the digest the signed byte ranges hash to, then the value (zero padding and all).
// The value is loaded and checked as pdfdev verify does it, without chain validation
// (no network); its signing-certificate attribute and signature time stamps go through
// the same parsing as a found value's. Engine errors are expected; a crash, a hang, a
// memory blow-up (bad_alloc is not caught), an internal assertion or a broken invariant
// is a finding. The invariants: the result and the details agree (valid exactly when
// casvValid), the chain is never looked at, every reported time stamp has its reading,
// and a value that checks names the certificate that made it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/base/errors.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/file.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/text_encoding.h"
#include "platform/tsp_http.h"
#include "signing/pades_handler.h"
#include "signing/pades_verifier.h"

namespace {

using namespace tessolde;

constexpr const char16_t* kSubFilters[] = {u"ETSI.CAdES.detached", u"adbe.pkcs7.detached", u"adbe.pkcs7.sha1",
                                           u"ETSI.RFC3161"};
constexpr size_t kMaxDigest = 64;

void Check(bool invariant) {
  if (!invariant) __builtin_trap();
}

void Verify(std::u16string_view subFilter, std::string_view digest, std::string_view value) {
  TMemoryStream source;
  TElPDFFile file(&source);
  auto* dict = file.New<TElPDFDictionary>();
  dict->AddName("SubFilter", subFilter, false);
  dict->AddString("Contents", value, seBinary, false);
  TElPDFAdvancedPublicKeySecurityHandler handler;
  handler.Initialize();
  // The value's reading is what is fuzzed: a chain walk would fetch what a hostile
  // certificate names.
  handler.SetDeepValidation(false);
  handler.LoadCustomSignatureProps(dict, stDocument);
  const bool valid = handler.ValidateHash(digest);
  Check(valid == (handler.ValidationDetails() == casvValid));
  Check(handler.ChainStatus() == TPAdESChainStatus::Unchecked);
  if (handler.PAdESSignatureType() != pastDocumentTimestamp)
    Check(handler.Timestamps().size() == handler.TimestampInfos().size());
  if (valid) Check(handler.GetSignerCertificate() != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::u16string_view subFilter = kSubFilters[data[0] % 4];
  const size_t n = data[1];
  if (n > kMaxDigest || size < 2 + n) return 0;
  const std::string_view digest(reinterpret_cast<const char*>(data) + 2, n);
  const std::string_view value(reinterpret_cast<const char*>(data) + 2 + n, size - 2 - n);
  try {
    Verify(subFilter, digest, value);
  } catch (...) {
    tessolde::RethrowIfFatal();
  }
  // The pieces a value is taken apart into, on their own.
  try {
    TTimestampInfo info;
    if (CheckSignatureTimestamp(value, digest, info)) Check(!info.imprint.empty());
    SigningCertificateMatches(value, data[0] & 4, digest);
  } catch (...) {
    tessolde::RethrowIfFatal();
  }
  return 0;
}
