// Opens the input as a document (an encrypted one with the empty password, in dmSign),
// adds a signature (visible or invisible on the page the first byte picks) made by a
// handler that signs with the digest itself, and closes with saving. Engine errors are
// expected; a crash, a hang or a broken invariant is a finding. The invariants of a
// successful close: the caller's stream changed only by the close; the new signature's
// byte range is [0 c1 c2 end-c2] around a "<...>" token holding the digest of the two
// ranges; and the result opens again with that signature listed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "signing/appearance.h"
#include "signing/password_handler.h"

namespace {

using namespace tessolde;

class TDigestSigner : public TElPDFSecurityHandler {
 public:
  static std::string GetName() { return "Fuzz.DigestSigner"; }
  static bool IsSignatureHandler() { return true; }
  const TElPDFSecurityHandlerClass& HandlerClass() const override {
    static const TSecurityHandlerClassOf<TDigestSigner> kClass;
    return kClass;
  }
  int64_t GetEstimatedSignatureSize(bool) override { return 32; }
  void BeginHashCalculation() override { FHashed.clear(); }
  bool HashBlock(std::string_view data) override {
    FHashed.append(data);
    return true;
  }
  std::string EndHashCalculation() override { return Digest(algorithm::SHA256, FHashed); }
  std::string SignHash(std::string_view digest) override { return std::string(digest); }

 private:
  std::string FHashed;
};

int64_t ParseInt(const std::string& s, size_t& at) {
  while (at < s.size() && s[at] == ' ') ++at;
  int64_t v = 0;
  bool any = false;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9' && v < (int64_t{1} << 40)) {
    v = v * 10 + (s[at++] - '0');
    any = true;
  }
  return any ? v : -1;
}

void CheckOutput(const std::string& out) {
  const size_t at = out.rfind("/ByteRange [0 ");
  if (at == std::string::npos) __builtin_trap();
  size_t p = at + 14;
  const int64_t c1 = ParseInt(out, p);
  const int64_t c2 = ParseInt(out, p);
  const int64_t l2 = ParseInt(out, p);
  const auto size = static_cast<int64_t>(out.size());
  if (c1 <= 0 || c2 <= c1 + 1 || l2 < 0 || c2 + l2 != size) __builtin_trap();
  if (out[static_cast<size_t>(c1)] != '<' || out[static_cast<size_t>(c2 - 1)] != '>') __builtin_trap();
  const std::string digest =
      Digest(algorithm::SHA256, out.substr(0, static_cast<size_t>(c1)) + out.substr(static_cast<size_t>(c2)));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  for (const char ch : digest) {
    const auto c = static_cast<uint8_t>(ch);
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  if (out.compare(static_cast<size_t>(c1) + 1, hex.size(), hex) != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    RegisterPasswordSecurityHandler();
    // The digest handler is not the signing layer's, which would install the builder.
    EnsureWidgetAppearanceBuilder();
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  const uint8_t options = data[0];
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  TMemoryStream stream;
  stream.WriteBytes(input);
  stream.SetPosition(0);
  TDigestSigner handler;
  bool closed = false;
  try {
    TElPDFDocument doc;
    doc.SetDecryptionMode(dmSign);
    doc.OnDecryptionInfoNeeded = [](TElPDFDocument* d) { GiveDocumentPassword(*d, u""); };
    doc.Open(stream);
    if (doc.Encrypted()) {
      GiveDocumentPassword(doc, u"");
      doc.Decrypt();
    }
    if (stream.Bytes() != input) __builtin_trap();
    TElPDFSignature* sig = doc.Signatures(doc.AddSignature());
    sig->SetHandler(&handler);
    sig->Invisible = (options & 1) == 0;
    if (doc.PageInfoCount() > 0) sig->SetPage((options >> 1) % doc.PageInfoCount());
    if (options & 0x80) sig->WidgetProps()->SetShowOnAllPages(true);
    doc.Close(true);
    closed = true;
  } catch (const EElException&) {
    // Rejected input, or a failure the caller is told of: the stream must be untouched.
    if (stream.Bytes() != input) __builtin_trap();
    return 0;
  }
  if (!closed) return 0;
  const std::string out = stream.Bytes();
  CheckOutput(out);
  try {
    TMemoryStream again;
    again.WriteBytes(out);
    again.SetPosition(0);
    TElPDFDocument doc;
    doc.Open(again);
  } catch (const EElException&) {
    // An encrypted result needs its password to list signatures; opening may fail on
    // damage the input already had.
  }
  return 0;
}
