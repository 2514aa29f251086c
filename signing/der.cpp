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
