#pragma once
// The one ASN.1 reader and writer: DER for the structures we build or pick apart
// ourselves (attributes, OCTET STRINGs, revocation archives), BER for the signatures and
// envelopes others made. Every input is hostile: lengths are checked against the data
// and against overflow, and the recursion that indefinite lengths need is capped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

// One element: its first identifier octet, its contents (without the end-of-contents of
// an indefinite length) and its whole encoding.
struct TDer {
  uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;
};

// The first element of data; nothing when it is not complete DER. High tag numbers are
// refused too: the one-octet tag could not tell such elements apart.
std::optional<TDer> ReadDer(std::string_view data);
// The elements one after another in content; nothing when one does not read.
std::optional<std::vector<TDer>> DerElements(std::string_view content);
// The children of a constructed element; nothing for a primitive one.
std::optional<std::vector<TDer>> DerChildren(const TDer& parent);

// The first element of data read as BER: constructed elements may also have indefinite
// lengths, closed by end-of-contents, nested up to a fixed depth; high tag numbers (up to
// four base-128 digits) read, with only their first identifier octet as tag. Nothing
// when data does not start with a complete element.
std::optional<TDer> ReadBer(std::string_view data);
// The children of a constructed element, read as BER; nothing for a primitive one.
std::optional<std::vector<TDer>> BerChildren(const TDer& parent);

// The first BER element of data with every indefinite length made definite; nothing
// when it does not read (or has a high tag number). Everything else is copied as it
// stands.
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
