// Reads the input as the distributed-signing state that comes back from a remote party,
// without a key and under one. Refusals are expected; a crash, a hang or a broken
// invariant is a finding. The invariant of a state read without a key: written again
// (with and without a key) it reads back equal, and under a key it is authentic.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/errors.h"
#include "signing/signing_state.h"

namespace {

using namespace tessolde;

bool Same(const TSigningState& a, const TSigningState& b) {
  return a.pkcs7 == b.pkcs7 && a.hashAlgorithm == b.hashAlgorithm && a.inputIsHash == b.inputIsHash && a.pss == b.pss &&
         a.windowOffset == b.windowOffset && a.windowLength == b.windowLength && a.documentDigest == b.documentDigest &&
         (a.pkcs7 || a.signedAttributes == b.signedAttributes) && a.dataToSign == b.dataToSign &&
         (a.pkcs7 || a.certificate == b.certificate) && a.userData == b.userData && a.keyId == b.keyId &&
         a.signatureValue == b.signatureValue;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  try {
    ReadSigningState(xml, "fuzz key");
  } catch (const EElException&) {
  }
  TSigningState state;
  try {
    state = ReadSigningState(xml, "");
  } catch (const EElException&) {
    return 0;
  }
  if (!Same(ReadSigningState(WriteSigningState(state, ""), ""), state)) std::abort();
  if (!Same(ReadSigningState(WriteSigningState(state, "fuzz key"), "fuzz key"), state)) std::abort();
  return 0;
}
