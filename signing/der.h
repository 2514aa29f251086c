#pragma once
// The small DER reader and writer the signature handlers share for the structures they
// build or pick apart themselves (attributes, OCTET STRINGs, revocation archives).
// Definite lengths only: everything here is DER, and anything else is not recognised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

// One element: its identifier byte, its contents and its whole encoding.
struct TDer {
  uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;
};

// The first element of data; nothing when it is not complete DER (high tag numbers and
// indefinite lengths included).
std::optional<TDer> ReadDer(std::string_view data);
// The elements one after another in content; nothing when one does not read.
std::optional<std::vector<TDer>> DerElements(std::string_view content);
// The children of a constructed element; nothing for a primitive one.
std::optional<std::vector<TDer>> DerChildren(const TDer& parent);
// The first element of data with every indefinite length (of a constructed element,
// closed by end-of-contents) made definite; nothing when it does not read. Everything
// else is copied as it stands.
std::optional<std::string> DefiniteLengths(std::string_view data);
// The length octets of n, and a whole element.
std::string DerLength(size_t n);
std::string Tlv(uint8_t tag, std::string_view content);
// The content octets of an OBJECT IDENTIFIER from its dotted form, arcs of any size
// (2.25.<a 128-bit UUID>); empty when the text is not one (first arc 0 to 2, second 0 to
// 39 below 2, at least two arcs, decimal digits only).
std::string OidFromDotted(std::string_view dotted);
// The dotted form of content octets; empty when they are not an identifier.
std::string DottedFromOid(std::string_view content);

}  // namespace tessolde
