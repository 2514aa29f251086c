/*
 * Builds the 256-entry table behind the character tests, one bit mask per byte value, so a single
 * lookup can test several classes at once.
 */
#include "pdf/base/chars.h"

#include <array>
#include <cstddef>

namespace tessolde {
namespace {

constexpr std::array<uint8_t, 256> BuildTable() {
  // Bits are added with |=, since classes overlap: '7' ends up octal, decimal and hexadecimal.
  std::array<uint8_t, 256> t{};
  for (size_t c : {0x00u, 0x09u, 0x0Au, 0x0Cu, 0x0Du, 0x20u}) t[c] |= pcWhitespace;
  for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[static_cast<uint8_t>(c)] |= pcDelimiter;
  t['#'] |= pcNameEscape;
  t[0x0A] |= pcEndOfLine;
  t[0x0D] |= pcEndOfLine;
  for (size_t c = '0'; c <= '7'; ++c) t[c] |= pcOctal;
  for (size_t c = '0'; c <= '9'; ++c) t[c] |= pcDigit | pcHex;
  for (size_t c = 'A'; c <= 'F'; ++c) t[c] |= pcHex;
  for (size_t c = 'a'; c <= 'f'; ++c) t[c] |= pcHex;
  return t;
}

}  // namespace

const std::array<uint8_t, 256> PDFCharProps = BuildTable();

}  // namespace tessolde
