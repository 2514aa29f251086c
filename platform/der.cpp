/*
 * Parses ASN.1 elements from bytes in memory, writes them, and converts object identifiers between
 * dotted text and content octets. A single recursive parser, run under DER or BER rules, serves
 * the public readers, the child listings and the rewrite to definite lengths. The elements handed
 * out are views into the caller's bytes, which must outlive them. Unreadable input yields an empty
 * optional or, for identifiers, an empty string. Arcs are computed as decimal text, so no machine
 * integer bounds their size.
 */
#include "platform/der.h"

namespace tessolde {

namespace {

// Indefinite lengths nest by recursion; real signatures are a handful of levels deep.
constexpr int kMaxDepth = 64;
// A high tag number in more base-128 digits than this is no tag in use.
constexpr int kMaxTagDigits = 4;

// Ber additionally admits high tag numbers and indefinite lengths; a length in more octets than
// needed reads under both.
enum class TRules { Der, Ber };

// One element from the front of data under rules; depth counts the indefinite lengths
// around it.
std::optional<TDer> ReadElement(std::string_view data, TRules rules, int depth) {
  if (depth > kMaxDepth || data.size() < 2) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  TDer item;
  item.tag = byte(0);
  size_t pos = 1;
  if ((item.tag & 0x1F) == 0x1F) {
    if (rules == TRules::Der) return std::nullopt;
    int digits = 0;
    while (true) {
      if (pos >= data.size() || ++digits > kMaxTagDigits) return std::nullopt;
      if ((byte(pos++) & 0x80) == 0) break;
    }
  }
  if (pos >= data.size()) return std::nullopt;
  const uint8_t first = byte(pos++);
  if (first == 0x80) {
    // Only constructed encodings may be indefinite, and only in BER.
    if (rules == TRules::Der || (item.tag & 0x20) == 0) return std::nullopt;
    const size_t start = pos;
    while (true) {
      // Looked for before a child is read, since 00 00 would itself parse as an empty element with
      // tag 0. For 30 80 02 01 07 00 00 the child moves pos from 2 to 5, and whole becomes 7
      // bytes.
      if (data.size() - pos >= 2 && byte(pos) == 0 && byte(pos + 1) == 0) break;
      const auto child = ReadElement(data.substr(pos), rules, depth + 1);
      if (!child) return std::nullopt;
      pos += child->whole.size();
    }
    item.content = data.substr(start, pos - start);
    item.whole = data.substr(0, pos + 2);
    return item;
  }
  uint64_t length = first;
  if (first > 0x80) {
    const size_t count = first & 0x7F;
    if (count > 8 || data.size() - pos < count) return std::nullopt;
    length = 0;
    // Big-endian: 82 01 00 gives 1, then 1 * 256 + 0 = 256.
    for (size_t i = 0; i < count; ++i) {
      if (length > (UINT64_MAX >> 8)) return std::nullopt;
      length = (length << 8) | byte(pos++);
    }
  }
  // Compared with what is left instead of adding to pos, because a length near 2^64 would wrap the
  // sum.
  if (length > data.size() - pos) return std::nullopt;
  item.content = data.substr(pos, static_cast<size_t>(length));
  item.whole = data.substr(0, pos + static_cast<size_t>(length));
  return item;
}

// The elements must fill content exactly, so a stray trailing byte fails the whole list. Empty
// content gives an empty list, not a refusal.
std::optional<std::vector<TDer>> Elements(std::string_view content, TRules rules) {
  std::vector<TDer> out;
  while (!content.empty()) {
    auto child = ReadElement(content, rules, 0);
    if (!child) return std::nullopt;
    content.remove_prefix(child->whole.size());
    out.push_back(*child);
  }
  return out;
}

// Reads one element from the front of data into out, advancing data.
bool Definite(std::string_view& data, std::string& out, int depth) {
  // Definite lengths nest by recursion here too, which ReadElement alone does not count.
  if (depth > kMaxDepth) return false;
  const auto item = ReadElement(data, TRules::Ber, depth);
  // Tlv writes a single tag octet, so the further octets of a high tag number would be lost.
  if (!item || (item->tag & 0x1F) == 0x1F) return false;
  data.remove_prefix(item->whole.size());
  if ((item->tag & 0x20) == 0) {
    out += item->whole;
    return true;
  }
  std::string_view inner = item->content;
  std::string content;
  while (!inner.empty())
    if (!Definite(inner, content, depth + 1)) return false;
  // The length can be written only after the children are converted, as they may shrink: 31 80 05
  // 00 00 00 becomes 31 02 05 00.
  out += Tlv(item->tag, content);
  return true;
}

}  // namespace

std::optional<TDer> ReadDer(std::string_view data) {
  return ReadElement(data, TRules::Der, 0);
}

std::optional<std::vector<TDer>> DerElements(std::string_view content) {
  return Elements(content, TRules::Der);
}

std::optional<std::vector<TDer>> DerChildren(const TDer& parent) {
  if ((parent.tag & 0x20) == 0) return std::nullopt;
  return Elements(parent.content, TRules::Der);
}

std::optional<TDer> ReadBer(std::string_view data) {
  return ReadElement(data, TRules::Ber, 0);
}

std::optional<std::vector<TDer>> BerChildren(const TDer& parent) {
  if ((parent.tag & 0x20) == 0) return std::nullopt;
  return Elements(parent.content, TRules::Ber);
}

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

namespace {

// Decimal digits (most significant first) divided by 128 in place; the remainder.
int DivideBy128(std::string& digits) {
  int remainder = 0;
  std::string quotient;
  for (char c : digits) {
    const int value = remainder * 10 + (c - '0');
    // Leading zeros are dropped, so the quotient is empty once the number is below 128, which ends
    // the loop in AppendBase128. "300" leaves "2" and remainder 44.
    if (!quotient.empty() || value / 128 != 0) quotient += static_cast<char>('0' + value / 128);
    remainder = value % 128;
  }
  digits = quotient;
  return remainder;
}

// Decimal digits plus a small number, times a small factor.
std::string MultiplyAdd(const std::string& digits, int factor, int add) {
  std::string out(digits.size(), '0');
  int carry = add;
  for (size_t i = digits.size(); i-- > 0;) {
    const int value = (digits[i] - '0') * factor + carry;
    out[i] = static_cast<char>('0' + value % 10);
    carry = value / 10;
  }
  while (carry) {
    out.insert(out.begin(), static_cast<char>('0' + carry % 10));
    carry /= 10;
  }
  // Trimmed because DottedFromOid judges a value's size by its digit count.
  const size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

void AppendBase128(std::string& out, std::string digits) {
  std::string groups;
  do {
    // Groups come out lowest first and go in front; only the first one found, the last written,
    // lacks the continuation bit. "1079" gives 37, then 88 before it. Zero still yields one octet.
    groups.insert(groups.begin(), static_cast<char>(DivideBy128(digits) | (groups.empty() ? 0 : 0x80)));
  } while (!digits.empty());
  out += groups;
}

}  // namespace

// Longer identifiers are refused: the decimal arithmetic is quadratic in an arc's length,
// and no identifier in use comes near (a 128-bit UUID arc has 39 digits).
constexpr size_t kMaxOidBytes = 1024;

std::string OidFromDotted(std::string_view dotted) {
  if (dotted.size() > kMaxOidBytes) return {};
  std::vector<std::string> arcs(1);
  for (char c : dotted) {
    if (c == '.') {
      if (arcs.back().empty()) return {};
      arcs.emplace_back();
    } else if (c >= '0' && c <= '9') {
      if (!(arcs.back() == "0"))
        arcs.back() += c;  // leading zeros say nothing
      else
        arcs.back() = std::string(1, c);
    } else {
      return {};
    }
  }
  if (arcs.size() < 2 || arcs.back().empty()) return {};
  // The size test comes first: std::stoi would throw on an arc too long for an int.
  const auto small = [](const std::string& arc, int limit) { return arc.size() <= 2 && std::stoi(arc) <= limit; };
  if (!small(arcs[0], 2) || (arcs[0] != "2" && !small(arcs[1], 39))) return {};
  std::string out;
  // The first two arcs share one number: 1.2 becomes 42, and 2.999 becomes 1079.
  AppendBase128(out, MultiplyAdd(arcs[1], 1, std::stoi(arcs[0]) * 40));
  for (size_t i = 2; i < arcs.size(); ++i) AppendBase128(out, arcs[i]);
  return out;
}

std::string DottedFromOid(std::string_view content) {
  if (content.empty() || content.size() > kMaxOidBytes || (static_cast<uint8_t>(content.back()) & 0x80)) return {};
  std::string text;
  std::string value = "0";
  bool first = true;
  bool start = true;
  for (char byte : content) {
    const auto b = static_cast<uint8_t>(byte);
    if (start && b == 0x80) return {};  // not the shortest form
    value = MultiplyAdd(value, 128, b & 0x7F);
    start = false;
    if (b & 0x80) continue;
    if (first) {
      // The first group holds 40 x first arc + second arc.
      if (value.size() <= 2 && std::stoi(value) < 80) {
        const int v = std::stoi(value);
        text = std::to_string(v / 40) + "." + std::to_string(v % 40);
      } else {
        std::string rest = value;
        // value - 80, in decimal
        int borrow = 80;
        // Schoolbook subtraction from the last digit, borrow holding what is still to be taken
        // off: 1079 becomes 0999, trimmed below to 999. The value is at least 80 here, so the
        // borrow runs out within its digits.
        for (size_t i = rest.size(); i-- > 0 && borrow;) {
          int d = rest[i] - '0' - borrow % 10;
          borrow /= 10;
          if (d < 0) {
            d += 10;
            ++borrow;
          }
          rest[i] = static_cast<char>('0' + d);
        }
        const size_t nz = rest.find_first_not_of('0');
        text = "2." + (nz == std::string::npos ? std::string("0") : rest.substr(nz));
      }
      first = false;
    } else {
      text += "." + value;
    }
    value = "0";
    start = true;
  }
  return text;
}

}  // namespace tessolde
