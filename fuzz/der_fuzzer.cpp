// The one ASN.1 reader (platform/der.h), under both its rules, over whatever bytes come:
// certificates, CMS signatures (DER and BER with indefinite lengths) and their damaged
// forms. A crash, a hang or a broken invariant is a finding. The invariants: every
// element lies at the front of what it was read from and its content inside it; the
// children of a constructed element fill its content exactly, one after another; a
// definite element re-encodes to its own bytes (unless its length octets are longer than
// needed, which BER allows); an indefinite one ends in end-of-contents; what DER reads,
// BER reads alike; DefiniteLengths gives DER that it leaves as it is; an identifier that
// reads as dotted text encodes back to its octets.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/der.h"

namespace {

using namespace tessolde;

// Deeper walks add nothing the reader's own depth cap does not cover.
constexpr int kMaxWalkDepth = 32;

void Check(bool invariant) {
  if (!invariant) __builtin_trap();
}

bool Inside(std::string_view inner, std::string_view outer) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

using TChildren = std::function<std::optional<std::vector<TDer>>(const TDer&)>;

void Walk(const TDer& e, std::string_view from, const TChildren& children, int depth) {
  Check(e.whole.data() == from.data() && e.whole.size() <= from.size());
  Check(Inside(e.content, e.whole));
  const char* end = e.whole.data() + e.whole.size();
  const bool lowTag = (e.tag & 0x1F) != 0x1F;
  if (e.content.data() + e.content.size() == end) {
    // Definite: identifier and length octets, then the content.
    const size_t header = e.whole.size() - e.content.size();
    const size_t shortest = 1 + DerLength(e.content.size()).size();
    if (lowTag) {
      Check(header >= shortest);
      if (header == shortest) Check(Tlv(e.tag, e.content) == e.whole);
    }
  } else {
    // Indefinite: the content is followed by end-of-contents and nothing else.
    Check((e.tag & 0x20) != 0);
    Check(e.content.data() + e.content.size() + 2 == end && end[-1] == 0 && end[-2] == 0);
  }
  if (e.tag == 0x06) {
    const std::string dotted = DottedFromOid(e.content);
    if (!dotted.empty()) Check(OidFromDotted(dotted) == e.content);
  }
  if (depth >= kMaxWalkDepth) return;
  const auto list = children(e);
  if ((e.tag & 0x20) == 0) {
    Check(!list);
    return;
  }
  if (!list) return;
  std::string_view rest = e.content;
  for (const TDer& child : *list) {
    Walk(child, rest, children, depth + 1);
    rest.remove_prefix(child.whole.size());
  }
  Check(rest.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto der = ReadDer(input);
  const auto ber = ReadBer(input);
  if (der) {
    Check(ber && ber->whole == der->whole && ber->content == der->content && ber->tag == der->tag);
    Walk(*der, input, DerChildren, 0);
  }
  if (ber) Walk(*ber, input, BerChildren, 0);
  if (const auto definite = DefiniteLengths(input)) {
    Check(ber.has_value());
    const auto reread = ReadDer(*definite);
    Check(reread && reread->whole.size() == definite->size());
    Check(DefiniteLengths(*definite) == *definite);
  }
  return 0;
}
