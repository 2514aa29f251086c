/*
 * Builds, copies, pads, escapes and converts byte strings, including the octal, hexadecimal and
 * escaped-name text forms. The append functions work on a buffer whose used length the caller
 * keeps in a separate count; Reserve enlarges it before a write, and NormB cuts the finished
 * result to the used part. The 16-bit name overload goes through BytesOfString to the byte
 * version, so both escape alike.
 */
#include "pdf/base/bytes.h"

#include <algorithm>

#include "pdf/base/chars.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Grows the string's size, not just its capacity, so that writes at count stay in range. Growth
// outpaces need, which keeps repeated single appends cheap: an empty buffer goes to 128, then a
// 129th byte makes it 128 * 2 + 32 = 288.
void Reserve(std::string& buf, int64_t count, int64_t extra) {
  const int64_t need = count + extra;
  const int64_t len = static_cast<int64_t>(buf.size());
  if (need <= len) return;
  int64_t grown = len > 264751 ? len + len / 4 + 32 : len * 2 + 32;
  grown = std::max<int64_t>(grown, 128);
  // One block can exceed the growth step: 1000 bytes into an empty buffer give 1001.
  if (grown < need) grown = need + 1;
  buf.resize(static_cast<size_t>(grown));
}

}  // namespace

void AddB(std::string& buf, int64_t& count, uint8_t byte) {
  Reserve(buf, count, 1);
  buf[static_cast<size_t>(count++)] = static_cast<char>(byte);
}

void AddB(std::string& buf, int64_t& count, std::string_view bytes) {
  if (bytes.empty()) return;
  Reserve(buf, count, static_cast<int64_t>(bytes.size()));
  // bytes must not view buf itself: Reserve may have moved its storage by now.
  std::copy(bytes.begin(), bytes.end(), buf.begin() + count);
  count += static_cast<int64_t>(bytes.size());
}

void NormB(const std::string& buf, int64_t count, std::string& result) {
  // A negative count yields an empty result, one past the end the whole buffer.
  result.assign(buf, 0, static_cast<size_t>(std::clamp<int64_t>(count, 0, static_cast<int64_t>(buf.size()))));
}

void ArrCpy(const std::string& src, int64_t srcIndex, std::string& dst, int64_t count, int64_t dstIndex) {
  if (srcIndex < 0 || dstIndex < 0 || count <= 0) return;
  // An index past the end makes the remainder negative, which the check below catches.
  count = std::min(count, static_cast<int64_t>(src.size()) - srcIndex);
  count = std::min(count, static_cast<int64_t>(dst.size()) - dstIndex);
  if (count <= 0) return;
  std::copy_n(src.begin() + srcIndex, count, dst.begin() + dstIndex);
}

bool ArrCmp(std::string_view a, std::string_view b) {
  return a == b;
}

void WriteArr(TStream& stream, std::string_view bytes) {
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void SafeWriteToStream(TStream& stream, const void* buffer, int64_t count) {
  stream.WriteBuffer(buffer, count);
}

int64_t ReadArr(TStream& stream, std::string& buf) {
  return stream.Read(buf.data(), static_cast<int64_t>(buf.size()));
}

// 0xE9 gives "351": 3, then 29 & 7 = 5, then 1.
std::string tooct(uint8_t byte) {
  return {static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
          static_cast<char>('0' + (byte & 7))};
}

std::string FormatName(std::string_view name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const auto c = static_cast<uint8_t>(ch);
    // '#' must be escaped too, or a literal one would read as an escape. "A B" becomes "A#20B".
    if (HasProp(c, pcWhitespace | pcDelimiter | pcNameEscape)) {
      out += '#';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string FormatName(std::u16string_view name) {
  return FormatName(BytesOfString(name));
}

std::string AddZeroesOrCut(std::string_view text, size_t width) {
  if (text.size() >= width) return std::string(text.substr(text.size() - width));
  return std::string(width - text.size(), '0') + std::string(text);
}

void TrimArray(std::string& bytes) {
  auto trimmed = [](char ch) {
    const auto c = static_cast<uint8_t>(ch);
    // Form feed (0x0C) stays, although the character table counts it as whitespace.
    return c == 0x00 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
  };
  size_t b = 0, e = bytes.size();
  while (b < e && trimmed(bytes[b])) ++b;
  while (e > b && trimmed(bytes[e - 1])) --e;
  bytes = bytes.substr(b, e - b);
}

std::string IntToByteArray(uint32_t value, bool littleEndian) {
  std::string out(4, '\0');
  for (size_t i = 0; i < 4; ++i) {
    const char b = static_cast<char>((value >> (8 * i)) & 0xFF);
    out[littleEndian ? i : 3 - i] = b;
  }
  return out;
}

std::string BytesOfString(std::u16string_view text) {
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  return out;
}

std::u16string StringOfBytes(std::string_view bytes) {
  std::u16string out(bytes.size(), u'\0');
  // The cast keeps 0xE9 from turning into 0xFFE9 where char is signed.
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = static_cast<uint8_t>(bytes[i]);
  return out;
}

std::string UpperHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::string DecodeHexOrEmpty(std::string_view text) {
  if (text.size() % 2 != 0) return {};
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto hi = static_cast<uint8_t>(text[i]);
    const auto lo = static_cast<uint8_t>(text[i + 1]);
    // HexValue gives 0 for a non-digit, so only this test tells it from '0'.
    if (!ishex(hi) || !ishex(lo)) return {};
    bytes += static_cast<char>(HexValue(hi) * 16 + HexValue(lo));
  }
  return bytes;
}

}  // namespace tessolde
