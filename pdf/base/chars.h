#pragma once
// Lexical character classes of PDF syntax.

#include <array>
#include <cstdint>
#include <string_view>

namespace tessolde {

enum : uint8_t {
  pcWhitespace = 0x01,
  pcDelimiter = 0x02,
  pcNameEscape = 0x04,
  pcEndOfLine = 0x08,
  pcOctal = 0x10,
  pcDigit = 0x20,
  pcHex = 0x40,
};

extern const std::array<uint8_t, 256> PDFCharProps;

inline bool HasProp(uint8_t c, uint8_t mask) {
  return (PDFCharProps[c] & mask) != 0;
}
inline bool isdigit(uint8_t c) {
  return HasProp(c, pcDigit);
}
// A token of decimal digits only (no sign, not empty): an object number or a generation.
inline bool AllDigits(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token)
    if (!isdigit(static_cast<uint8_t>(c))) return false;
  return true;
}
inline bool isoct(uint8_t c) {
  return HasProp(c, pcOctal);
}
inline bool ishex(uint8_t c) {
  return HasProp(c, pcHex);
}
inline bool fltHex(uint8_t c) {
  return ishex(c);
}
inline bool cndSps(uint8_t c) {
  return HasProp(c, pcWhitespace);
}
inline bool cndSpsDelims(uint8_t c) {
  return HasProp(c, pcWhitespace | pcDelimiter);
}
inline bool cndNsps(uint8_t c) {
  return !cndSpsDelims(c);
}
inline bool cndNeol(uint8_t c) {
  return !HasProp(c, pcEndOfLine);
}
inline bool cndNaBr(uint8_t c) {
  return c != '>';
}

// Value of a hexadecimal digit (0 for anything else).
inline int HexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

}  // namespace tessolde
