#include "pdf/base/chars.h"

#include <array>

namespace tessolde {
namespace {

constexpr std::array<uint8_t, 256> BuildTable() {
  std::array<uint8_t, 256> t{};
  for (int c : {0x00, 0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] |= pcWhitespace;
  for (char c : {'%', '(', ')', '/', '<', '>', '[', ']', '{', '}'}) t[static_cast<uint8_t>(c)] |= pcDelimiter;
  t['#'] |= pcNameEscape;
  t[0x0A] |= pcEndOfLine;
  t[0x0D] |= pcEndOfLine;
  for (int c = '0'; c <= '7'; ++c) t[c] |= pcOctal;
  for (int c = '0'; c <= '9'; ++c) t[c] |= pcDigit | pcHex;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= pcHex;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= pcHex;
  return t;
}

}  // namespace

const std::array<uint8_t, 256> PDFCharProps = BuildTable();

}  // namespace tessolde
