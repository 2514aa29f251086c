/*
 * Keeps each scalar PDF object as the text of its token in FData: getters decode that text on
 * every call, and setters format a value back into it. For numbers, strings, comments and names,
 * SetData stores the bytes as read and records in ftypeerr whether they decode, so a malformed
 * token is still there to be written. Write puts out the token and its trailing whitespace and
 * records where it landed, which AbsoluteOffset later sums along the parents. Copies begin with
 * CopyBaseProps, which empties the token, and then fill it again from the value. Integer tokens
 * are read without passing through a double, so large values stay exact.
 */
#include "pdf/syntax/object.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "pdf/base/bytes.h"
#include "pdf/base/chars.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/number_format.h"
#include "platform/io_stream.h"

namespace tessolde {

// ---- TElPDFObject -------------------------------------------------------------------------

TElPDFObject::TElPDFObject(TPDFOwnerKey, TElPDFFile* file) : FFile(file) {
  ElAssert(file != nullptr, "a PDF object needs a file");
  // An object made in memory is followed by the file's own line ending until SetAfter replaces it.
  sp_after = std::string_view(file->NewLineBytes());
  sp_between = sp_after;
}

const std::string& TElPDFObject::GetData() {
  return FData;
}

void TElPDFObject::SetData(std::string_view bytes) {
  FData.assign(bytes);
}

// Kinds without an override, such as the end markers, cannot be copied and raise here.
TElPDFObject* TElPDFObject::CreateCopy() {
  RaiseCloneFailed();
}

void TElPDFObject::RaiseCloneFailed() {
  throw EElPDFError(SB_PDF_ERROR_CLONE_OBJECT_FAILED, pdfmsg::CloneObjectFailed);
}

void TElPDFObject::Write(TStream& stream) {
  // Refresh must come before GetData, since it may rebuild or drop the cached bytes that GetData
  // returns.
  Refresh();
  const std::string& data = GetData();
  FOffset = stream.Position();
  // The size covers the token alone; the whitespace in sp_after is written but not counted.
  FSize = static_cast<int64_t>(data.size());
  WriteArr(stream, data);
  if (!sp_after.empty()) WriteArr(stream, sp_after);
}

// Gives a fresh copy the shared properties but no parent, no token and no position. Callers must
// fill FData afterwards, and those whose setter clears ftypeerr must restore it last. The tag is
// copied as a bare pointer, so both objects then share what it points to.
void TElPDFObject::CopyBaseProps(TElPDFObject* target) const {
  target->FParent = nullptr;
  target->FData.clear();
  target->sp_after = sp_after;
  target->sp_between = sp_between;
  target->ftypeerr = ftypeerr;
  target->FTag = FTag;
  target->FOffset = target->FSize = target->FOrigOffset = 0;
}

int64_t TElPDFObject::AbsoluteOffset() const {
  // Up to and including the indirect object, whose Offset the file writer made absolute.
  int64_t pos = 0;
  // Offsets below the indirect object are relative to it: a value at 8, just after "4 0 obj" and a
  // one-byte newline, in an object at 1000 gives 1008.
  for (const TElPDFObject* o = this; o != nullptr; o = o->FParent) {
    pos += o->FOffset;
    // An indirect object's parent can be the reference that resolved it, whose own offset must not
    // be added.
    if (PDFCast<const TElPDFIndirect>(o)) break;
  }
  return pos;
}

// ---- scalars ------------------------------------------------------------------------------

TElPDFObject* TElPDFNull::CreateCopy() {
  auto* copy = FFile->New<TElPDFNull>();
  CopyBaseProps(copy);
  copy->FData = "null";
  return copy;
}

TElPDFObject* TElPDFBoolean::CreateCopy() {
  auto* copy = FFile->New<TElPDFBoolean>();
  CopyBaseProps(copy);
  // Any token other than "true" counts as false, so the copy is always one of the two keywords.
  copy->SetBool(Bool());
  return copy;
}

// ---- numbers ------------------------------------------------------------------------------

namespace {

// The digits of an integer token and its sign, whitespace removed; false when it is
// not one. Read for every number the parser meets: it allocates nothing.
bool ScanInteger(std::string_view data, std::string_view& digits, bool& negative) {
  // The result is a view into data, so it is valid only as long as those bytes are. "- 12 " gives
  // the digits "12" and negative set; the sign is kept apart because whitespace may stand between
  // the two.
  size_t i = 0;
  bool sign = false;
  negative = false;
  for (; i < data.size(); ++i) {
    const auto c = static_cast<uint8_t>(data[i]);
    if (cndSps(c)) continue;
    if (c == '+' || c == '-') {
      if (sign) return false;
      sign = true;
      negative = c == '-';
      continue;
    }
    break;
  }
  const size_t start = i;
  while (i < data.size() && tessolde::isdigit(static_cast<uint8_t>(data[i]))) ++i;
  const size_t n = i - start;
  while (i < data.size() && cndSps(static_cast<uint8_t>(data[i]))) ++i;
  // Anything left over makes it no integer: "3.0" stops at the point, and a lone "+" has no
  // digits.
  if (i != data.size() || n == 0) return false;
  digits = data.substr(start, n);
  return true;
}

// Handles the whitespace and the plus sign itself because from_chars accepts neither. The content
// of out means something only when the result is true.
bool ParseDouble(std::string_view text, double& out) {
  size_t b = 0, e = text.size();
  while (b < e && cndSps(static_cast<uint8_t>(text[b]))) ++b;
  while (e > b && cndSps(static_cast<uint8_t>(text[e - 1]))) --e;
  bool negative = false;
  if (b < e && (text[b] == '+' || text[b] == '-')) {
    negative = text[b] == '-';
    ++b;
    while (b < e && cndSps(static_cast<uint8_t>(text[b]))) ++b;  // "+ 7" is a number too
  }
  // from_chars would take a minus sign of its own, so without this test "--5" would be read as 5.
  if (b == e || text[b] == '-' || text[b] == '+') return false;
  const auto res = std::from_chars(text.data() + b, text.data() + e, out);
  if (negative) out = -out;
  // The whole text must be consumed, and isfinite turns away the words "inf" and "nan", which
  // from_chars accepts.
  return res.ec == std::errc() && res.ptr == text.data() + e && std::isfinite(out);
}

// The value of ScanInteger's result when it fits 64 bits.
std::optional<int64_t> DigitsValue(std::string_view digits, bool negative) {
  // Leading zeros change nothing; without them more than 19 digits pass 2^63.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (digits.size() > 19) return std::nullopt;
  // Up to 18 digits cannot pass 2^63: summed at once, without the general conversion.
  if (digits.size() <= 18) {
    int64_t v = 0;
    for (const char c : digits) v = v * 10 + (c - '0');
    return negative ? -v : v;
  }
  // Holds a sign and 19 digits. The sign is parsed together with the digits because
  // -9223372036854775808 fits while its magnitude alone does not.
  char text[21];
  char* end = text;
  if (negative) *end++ = '-';
  end = std::copy(digits.begin(), digits.end(), end);
  int64_t v = 0;
  const auto res = std::from_chars(text, end, v);
  // Nineteen digits can still be too many: 9999999999999999999 is reported as out of range here.
  if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
  return v;
}

}  // namespace

bool IsIntegerToken(std::string_view token) {
  std::string_view digits;
  bool negative = false;
  return ScanInteger(token, digits, negative);
}

std::optional<int64_t> ExactInteger(std::string_view token, int64_t min, int64_t max) {
  std::string_view digits;
  bool negative = false;
  if (!ScanInteger(token, digits, negative)) return std::nullopt;
  const std::optional<int64_t> v = DigitsValue(digits, negative);
  if (!v || *v < min || *v > max) return std::nullopt;
  return v;
}

std::optional<int64_t> RoundedInteger(std::string_view token) {
  std::string_view digits;
  bool negative = false;
  // An integer token never falls through to the double path, where 9007199254740993 would become
  // 9007199254740992. One beyond 64 bits gives nothing.
  if (ScanInteger(token, digits, negative)) return DigitsValue(digits, negative);
  double d = 0;
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (!ParseDouble(token, d) || !(d < 9223372036854775808.0 && d >= -9223372036854775808.0)) return std::nullopt;
  // Rounding cannot leave the range just tested, since doubles near 2^63 are already whole
  // numbers.
  return CorrectRound(d);
}

std::optional<int64_t> ExactIntOf(const TElPDFObject* o, int64_t min, int64_t max) {
  const auto* r = PDFCast<TElPDFReal>(o);
  return r ? r->ExactInt(min, max) : std::nullopt;
}

std::optional<int32_t> ObjectNumberOf(const TElPDFObject* o) {
  const std::optional<int64_t> v = ExactIntOf(o, 0, std::numeric_limits<int32_t>::max());
  // The range check above makes this narrowing lossless.
  return v ? std::optional<int32_t>(static_cast<int32_t>(*v)) : std::nullopt;
}

int64_t CorrectRound(double x) {
  if (!std::isfinite(x)) return 0;
  double ipart = 0;
  const double f = std::modf(x, &ipart);
  // Exact halves are handled apart because nearbyint, in the default rounding mode, sends them to
  // the even neighbour: 2.5 would give 2 instead of 3. Other values avoid adding 0.5, which can
  // itself round up and turn a value just below 0.5 into 1.
  const double r = (f == 0.5 || f == -0.5) ? std::round(x + 0.5) : std::nearbyint(x);
  // 2^63 is exactly representable; anything at or above it does not fit.
  if (r >= 9223372036854775808.0 || r < -9223372036854775808.0) return 0;
  return static_cast<int64_t>(r);
}

void TElPDFReal::SetData(std::string_view bytes) {
  FData.assign(bytes);
  // The usual token, plain digits, is a finite number: far fewer digits than a double
  // overflows at need no conversion.
  if (bytes.size() <= 300 && AllDigits(bytes)) {
    ftypeerr = false;
    return;
  }
  double v = 0;
  ftypeerr = !ParseDouble(FData, v);
}

double TElPDFReal::RealValue() const {
  // Plain digits of an integer that a double holds exactly (most numbers of a page: its
  // boxes) need no general conversion; the value is the same.
  if (FData.size() <= 15 && AllDigits(FData)) {
    // Fifteen digits stay below 2^53 (9007199254740992), so the conversion to double is exact.
    int64_t digits = 0;
    for (const char c : FData) digits = digits * 10 + (c - '0');
    return static_cast<double>(digits);
  }
  double v = 0;
  // A token that is no number reads as 0, the same as a real zero; TypeErr tells them apart.
  return ParseDouble(FData, v) ? v : 0;
}

void TElPDFReal::SetRealValue(double value) {
  // FormatReal raises for a value that is not finite before the assignment happens, so the old
  // token survives.
  FData = FormatReal(value);
  ftypeerr = false;
  RefreshParent();
}

std::optional<int64_t> TElPDFReal::ExactInt(int64_t min, int64_t max) const {
  return ExactInteger(FData, min, max);
}

std::optional<int64_t> TElPDFReal::RoundedInt() const {
  return RoundedInteger(FData);
}

int64_t TElPDFReal::IntValue() const {
  return RoundedInt().value_or(0);
}

void TElPDFReal::SetIntValue(int64_t value) {
  // The longest text, -9223372036854775808, takes 20 characters, so to_chars cannot fail here.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  FData.assign(buf, res.ptr);
  ftypeerr = false;
  RefreshParent();
}

bool TElPDFReal::IsInt() const {
  return ExactInt().has_value();
}

void TElPDFReal::RefreshParent() {
  // A parent may cache bytes that include this number, as an indirect object does in its FData,
  // and its Refresh drops them. Call this only once the new token is in place.
  if (FParent) FParent->Refresh();
}

TElPDFObject* TElPDFReal::CreateCopy() {
  auto* copy = FFile->New<TElPDFReal>();
  CopyBaseProps(copy);
  // The copy is written afresh from the value, so its token may differ from the source: "+007"
  // becomes "7" and "1.50" becomes "1.5".
  if (const std::optional<int64_t> v = ExactInt()) {
    copy->SetIntValue(*v);
  } else if (IsIntegerToken(FData)) {
    copy->FData = FData;  // beyond 64 bits: its digits are its value
  } else {
    copy->SetRealValue(RealValue());
  }
  // The setters above cleared the flag. A source that is no number is copied as "0" and stays
  // marked as an error.
  copy->ftypeerr = ftypeerr;
  return copy;
}

// ---- strings ------------------------------------------------------------------------------

namespace {

bool DecodeLiteral(std::string_view data, std::string& out) {
  size_t i = 1;
  int depth = 0;
  const size_t n = data.size();
  while (i < n) {
    const char c = data[i];
    if (c == ')') {
      // A closing parenthesis in the last byte ends the string even when inner ones are
      // unbalanced: "(a(b)" gives "a(b".
      if (depth == 0 || i == n - 1) return true;
      out += ')';
      --depth;
      ++i;
    } else if (c == '(') {
      out += '(';
      ++depth;
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return false;
      const char e = data[i + 1];
      i += 2;
      switch (e) {
        case '\r':
          // A backslash before a line end continues the line and adds nothing to the value; CR LF
          // counts as one line end.
          if (i < n && data[i] == '\n') ++i;
          break;
        case '\n':
          break;
        case 'b':
          out += '\x08';
          break;
        case 'f':
          out += '\x0C';
          break;
        case 'n':
          out += '\x0A';
          break;
        case 'r':
          out += '\x0D';
          break;
        case 't':
          out += '\x09';
          break;
        default:
          if (isoct(static_cast<uint8_t>(e))) {
            int v = e - '0';
            // At most three octal digits belong to one escape: "\1014" is "A" followed by "4".
            for (int k = 0; k < 2 && i < n && isoct(static_cast<uint8_t>(data[i])); ++k, ++i)
              v = v * 8 + (data[i] - '0');
            // Three digits can exceed a byte, and the high bit is dropped: 777 octal is 511 and
            // gives 255.
            out += static_cast<char>(v & 0xFF);
          } else {
            // Other escapes stand for the character itself, which is also how escaped parentheses
            // and backslashes are read.
            out += e;
          }
      }
    } else if (c == '\r' || c == '\n') {
      // A bare line end inside the string is read as a single LF, whether it was CR, LF or CR LF.
      out += '\n';
      i += (c == '\r' && i + 1 < n && data[i + 1] == '\n') ? 2u : 1u;
    } else {
      out += c;
      ++i;
    }
  }
  return false;
}

bool DecodeHex(std::string_view data, std::string& out) {
  size_t i = 1;
  int hi = -1;
  for (; i < data.size() && ishex(static_cast<uint8_t>(data[i])); ++i) {
    const int v = HexValue(static_cast<uint8_t>(data[i]));
    if (hi < 0) {
      hi = v;
    } else {
      out += static_cast<char>(hi * 16 + v);
      hi = -1;
    }
  }
  if (i >= data.size() || data[i] != '>') return false;
  // An odd final digit counts as the high half of a byte: "<414>" gives 0x41 and 0x40.
  if (hi >= 0) out += static_cast<char>(hi * 16);
  return true;
}

// The bytes a string token holds, and whether it is a hexadecimal one; nothing when the
// token cannot be decoded.
std::optional<std::string> DecodeString(std::string_view data, bool& hex) {
  std::string out;
  bool ok = false;
  hex = false;
  if (data.size() > 1 && data[0] == '(') {
    ok = DecodeLiteral(data, out);
  } else if (data.size() > 1 && data[0] == '<' && data[1] != '<') {
    ok = DecodeHex(data, out);
    // Set even when decoding fails, so callers look at the result before trusting the flag.
    hex = true;
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

std::string TElPDFString::BinaryValue() const {
  bool hex = false;
  return DecodeString(FData, hex).value_or(std::string());
}

void TElPDFString::SetBinaryValue(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  if (FEncoding == seHexadecimal) {
    out.reserve(bytes.size() * 2 + 2);
    out += '<';
    for (char ch : bytes) {
      out += kHex[static_cast<uint8_t>(ch) >> 4];
      out += kHex[static_cast<uint8_t>(ch) & 15];
    }
    out += '>';
  } else {
    out.reserve(bytes.size() + 2);
    out += '(';
    for (char ch : bytes) {
      const auto c = static_cast<uint8_t>(ch);
      // A raw CR would be read back as LF, and a bare parenthesis or backslash would change where
      // the string ends or what follows it, so these are escaped in both literal encodings.
      switch (c) {
        case 0x08:
          out += "\\b";
          break;
        case 0x09:
          out += "\\t";
          break;
        case 0x0A:
          out += "\\n";
          break;
        case 0x0C:
          out += "\\f";
          break;
        case 0x0D:
          out += "\\r";
          break;
        case '(':
          out += "\\(";
          break;
        case ')':
          out += "\\)";
          break;
        case '\\':
          out += "\\\\";
          break;
        default:
          // Only seOctal escapes the remaining bytes outside printable ASCII; seBinary writes them
          // as they are.
          if (FEncoding == seOctal && (c < 0x20 || c > 0x7E)) {
            out += '\\';
            out += tooct(c);
          } else {
            out += ch;
          }
      }
    }
    out += ')';
  }
  FData = std::move(out);
  ftypeerr = false;
}

std::u16string TElPDFString::Str() const {
  return StringOfBytes(BinaryValue());
}

void TElPDFString::SetStr(std::u16string_view text) {
  SetBinaryValue(BytesOfString(text));
}

void TElPDFString::SetData(std::string_view bytes) {
  FData.assign(bytes);
  bool hex = false;
  ftypeerr = !DecodeString(FData, hex).has_value();
  // A string read as hexadecimal is written as hexadecimal when its value is next set. A literal
  // token leaves the encoding as it was.
  if (!ftypeerr && hex) FEncoding = seHexadecimal;
}

TElPDFObject* TElPDFString::CreateCopy() {
  auto* copy = FFile->New<TElPDFString>();
  CopyBaseProps(copy);
  // Must be set before SetBinaryValue, which chooses the written form by it.
  copy->FEncoding = FEncoding;
  copy->FOrigBinaryValue = FOrigBinaryValue;
  copy->SetBinaryValue(BinaryValue());
  copy->ftypeerr = ftypeerr;
  return copy;
}

// ---- comments -----------------------------------------------------------------------------

TElPDFComment::TElPDFComment(TPDFOwnerKey key, TElPDFFile* file) : TElPDFObject(key, file) {
  // A comment's end of line is part of its token, so the default line ending after it would be a
  // second one.
  sp_after.clear();
}

std::string TElPDFComment::Comment() const {
  if (FData.empty() || FData[0] != '%') return {};
  return FData.substr(1);
}

void TElPDFComment::SetComment(std::string_view bytes) {
  FData = "%";
  FData += bytes;
  FData += FFile->NewLineBytes();
  ftypeerr = false;
}

void TElPDFComment::SetData(std::string_view bytes) {
  FData.assign(bytes);
  ftypeerr = FData.empty() || FData[0] != '%';
}

TElPDFObject* TElPDFComment::CreateCopy() {
  auto* copy = FFile->New<TElPDFComment>();
  CopyBaseProps(copy);
  copy->SetComment(Comment());
  return copy;
}

// ---- names --------------------------------------------------------------------------------

namespace {

// The bytes a name token spells, #xx escapes decoded; nothing when it is no valid name.
std::optional<std::string> DecodeName(std::string_view data) {
  if (data.size() <= 1 || data[0] != '/') return std::nullopt;
  std::string out;
  out.reserve(data.size() - 1);
  for (size_t i = 1; i < data.size(); ++i) {
    const auto c = static_cast<uint8_t>(data[i]);
    if (cndSpsDelims(c)) return std::nullopt;
    if (c == '#') {
      const size_t left = data.size() - i - 1;
      if (left == 0) return std::nullopt;
      // One digit is accepted only at the very end: "/A#4" ends in the byte 0x04, while "/A#4G" is
      // refused. "/A#20B" decodes to "A B".
      const size_t digits = left >= 2 ? 2 : 1;
      int v = 0;
      for (size_t k = 1; k <= digits; ++k) {
        const auto h = static_cast<uint8_t>(data[i + k]);
        if (!ishex(h)) return std::nullopt;
        v = v * 16 + HexValue(h);
      }
      out += static_cast<char>(v);
      i += digits;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string TElPDFName::NameBytes() const {
  return DecodeName(FData).value_or(std::string());
}

void TElPDFName::SetNameBytes(std::string_view name) {
  // The name is passed without its slash, which belongs to the token only.
  FData = "/" + FormatName(name);
  ftypeerr = false;
}

std::u16string TElPDFName::Name() const {
  return StringOfBytes(NameBytes());
}

void TElPDFName::SetName(std::u16string_view name) {
  SetNameBytes(BytesOfString(name));
}

void TElPDFName::SetData(std::string_view bytes) {
  FData.assign(bytes);
  ftypeerr = !DecodeName(FData).has_value();
}

TElPDFObject* TElPDFName::CreateCopy() {
  auto* copy = FFile->New<TElPDFName>();
  CopyBaseProps(copy);
  // Decoding and formatting again keeps the name's bytes, though the copy may escape them
  // differently from the source.
  copy->SetNameBytes(NameBytes());
  return copy;
}

}  // namespace tessolde
