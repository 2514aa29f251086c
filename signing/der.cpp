/*
 * Splits DER bytes into tag, content and whole encoding, and builds such elements again. The views
 * in a TDer point into the caller's buffer, which must outlive them. ReadDer checks the length
 * against the bytes left, and the other readers rely on that; DefiniteLengths walks the nested
 * elements and rebuilds constructed ones through Tlv into a string of its own.
 */
#include "signing/der.h"

namespace tessolde {

std::optional<TDer> ReadDer(std::string_view data) {
  if (data.size() < 2) return std::nullopt;
  TDer item;
  item.tag = static_cast<uint8_t>(data[0]);
  if ((item.tag & 0x1F) == 0x1F) return std::nullopt;
  size_t pos = 1;
  const uint8_t first = static_cast<uint8_t>(data[pos++]);
  uint64_t length = first;
  if (first == 0x80) return std::nullopt;
  // Long form: the low seven bits count the big-endian length octets that follow. 82 01 2C gives
  // count 2 and length 1 * 256 + 44 = 300.
  if (first > 0x80) {
    const size_t count = first & 0x7F;
    if (count > 8 || data.size() - pos < count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      if (length > (UINT64_MAX >> 8)) return std::nullopt;
      length = (length << 8) | static_cast<uint8_t>(data[pos++]);
    }
  }
  if (length > data.size() - pos) return std::nullopt;
  item.content = data.substr(pos, static_cast<size_t>(length));
  item.whole = data.substr(0, pos + static_cast<size_t>(length));
  return item;
}

std::optional<std::vector<TDer>> DerElements(std::string_view content) {
  std::vector<TDer> out;
  while (!content.empty()) {
    auto child = ReadDer(content);
    if (!child) return std::nullopt;
    content.remove_prefix(child->whole.size());
    out.push_back(*child);
  }
  return out;
}

std::optional<std::vector<TDer>> DerChildren(const TDer& parent) {
  if ((parent.tag & 0x20) == 0) return std::nullopt;
  return DerElements(parent.content);
}

namespace {

// Reads one element from the front of data into out, advancing data.
bool Definite(std::string_view& data, std::string& out, int depth) {
  // The depth limit bounds the recursion, so deeply nested input is refused before it exhausts the
  // stack.
  if (depth > 64 || data.size() < 2) return false;
  const auto tag = static_cast<uint8_t>(data[0]);
  if ((tag & 0x1F) == 0x1F) return false;
  if (static_cast<uint8_t>(data[1]) != 0x80) {
    const auto item = ReadDer(data);
    if (!item) return false;
    data.remove_prefix(item->whole.size());
    if ((tag & 0x20) == 0) {
      out += item->whole;
      return true;
    }
    // A child made definite changes size, so the parent's length is computed anew: 30 06 31 80 05
    // 00 00 00 becomes 30 04 31 02 05 00.
    std::string_view inner = item->content;
    std::string content;
    while (!inner.empty())
      if (!Definite(inner, content, depth + 1)) return false;
    out += Tlv(tag, content);
    return true;
  }
  if ((tag & 0x20) == 0) return false;
  data.remove_prefix(2);
  std::string content;
  while (true) {
    // Nested calls consume their own end marker, so a pair of zeros seen here closes this element.
    if (data.size() >= 2 && data[0] == '\0' && data[1] == '\0') {
      data.remove_prefix(2);
      out += Tlv(tag, content);
      return true;
    }
    if (!Definite(data, content, depth + 1)) return false;
  }
}

}  // namespace

std::optional<std::string> DefiniteLengths(std::string_view data) {
  std::string out;
  if (!Definite(data, out, 0)) return std::nullopt;
  return out;
}

std::string DerLength(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string bytes;
  for (size_t v = n; v != 0; v >>= 8) bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}

std::string Tlv(uint8_t tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  out += DerLength(content.size());
  out += content;
  return out;
}

}  // namespace tessolde
