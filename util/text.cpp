/*
 * Works on UTF-16 text one unit at a time: case and accents, tokens, padding, character filters,
 * number text, line lists and a keyed scrambling. Case and accent changes keep the length, which
 * the memo replacement relies on to carry positions from a folded line to the real one. Numbers
 * are read and written with "." and DecimalSeparator supplies the locale's sign. The table
 * versions of the memo functions split a field into lines, run the list version and join the lines
 * again. Cifrar and Descifrar share one generator and must draw from it in the same order.
 */
#include "util/text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <system_error>

#include "platform/text_encoding.h"
#include "util/datacomp.h"
#include "util/random.h"

namespace tessolde::TUtilCadena {

namespace {

constexpr std::u16string_view kHex = u"0123456789ABCDEF";

// Position of sep in text, npos for an empty separator (which never occurs).
size_t Find(std::u16string_view text, std::u16string_view sep) {
  // The standard find reports an empty separator at the current position, so loops that step over
  // it would never advance.
  if (sep.empty()) return std::u16string_view::npos;
  return text.find(sep);
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Covers ASCII and Latin-1 only; other units come back unchanged. Capitals sit 0x20 below their
// small letters, so 0xE9 becomes 0xC9.
char16_t UpperUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  // 0xF7 is the division sign; shifting it would give the multiplication sign, 0xD7.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  // The capital of this letter lies outside Latin-1, so the 0x20 distance does not apply.
  if (c == 0xFF) return 0x178;
  return c;
}

char16_t LowerUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  if (c == 0x178) return 0xFF;
  return c;
}

// The search goes on after each replaced piece, so text just inserted is not examined again. from
// must not be empty, or the loop would not advance.
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
  std::u16string out;
  size_t start = 0;
  for (size_t p = text.find(from); p != std::u16string_view::npos; p = text.find(from, start)) {
    out.append(text.substr(start, p - start)).append(to);
    start = p + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Plain letters for U+00C0 to U+017F, sixteen per row; "?" where no Latin letter fits.
constexpr std::u16string_view kFold =
    u"AAAAAAACEEEEIIII"
    u"DNOOOOO?OUUUUY?s"
    u"aaaaaaaceeeeiiii"
    u"dnooooo?ouuuuy?y"
    u"AaAaAaCcCcCcCcDd"
    u"DdEeEeEeEeEeGgGg"
    u"GgGgHhHhIiIiIiIi"
    u"IiIiJjKkkLlLlLlL"
    u"lLlNnNnNnnNnOoOo"
    u"OoOoRrRrRrSsSsSs"
    u"SsTtTtTtUuUuUuUu"
    u"UuUuWwYyYZzZzZzs";
// Twelve rows of sixteen make 192 entries; a shorter table would let FoldUnit read past its end.
static_assert(kFold.size() == 0x180 - 0xC0);

// For U+00E9 the index is 0xE9 - 0xC0 = 41, the tenth letter of the third row, "e". Units outside
// the table and the four cases below become "?", so a surrogate pair gives two of them.
char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return c;
  if (c >= 0xC0 && c < 0x180) return kFold[c - 0xC0];
  switch (c) {
    case 0x218:  // S with comma below
      return u'S';
    case 0x219:
      return u's';
    case 0x21A:  // T with comma below
      return u'T';
    case 0x21B:
      return u't';
    default:
      return u'?';
  }
}

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  return -1;
}

// The scrambling generator: a 32-bit linear congruential step (multiplier 0x08088405,
// increment 1); a draw below n is the high half of state * n. Its exact sequence is what
// makes an old scrambled text readable, so it never changes.
class TScrambleGenerator {
 public:
  explicit TScrambleGenerator(int32_t seed) : FState(static_cast<uint32_t>(seed)) {}
  uint32_t Below(uint32_t n) {
    // Unsigned arithmetic wraps at 32 bits, which is the modulus the sequence depends on.
    FState = FState * 0x08088405u + 1u;
    // The product needs 64 bits; its high half is below n. From seed 0 the first two draws below
    // 256 are 0 and 8.
    return static_cast<uint32_t>((static_cast<uint64_t>(FState) * n) >> 32);
  }

 private:
  uint32_t FState;
};

}  // namespace

// ---- edges ----

std::string Utf16ToUtf8(std::u16string_view text) {
  // The leading :: reaches the function of the outer namespace; without it this one would call
  // itself.
  return ::tessolde::Utf16ToUtf8(text);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return ::tessolde::Utf8ToUtf16(text);
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = UpperUnit(c);
  return out;
}

std::u16string LowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) c = LowerUnit(c);
  return out;
}

// ---- random names and accents ----

std::u16string RandomString(int ALength) {
  std::u16string out;
  for (int i = 0; i < ALength; ++i) {
    // The kind of character is drawn first, so digits make up about a third of the text although
    // there are fewer of them than letters. A length of 0 or less gives "".
    switch (RandomBelow(3)) {
      case 0:
        out += static_cast<char16_t>(u'a' + RandomBelow(26));
        break;
      case 1:
        out += static_cast<char16_t>(u'A' + RandomBelow(26));
        break;
      default:
        out += static_cast<char16_t>(u'0' + RandomBelow(10));
        break;
    }
  }
  return out;
}

std::u16string QuitaAcentos(std::u16string_view aStr) {
  std::u16string out(aStr);
  for (char16_t& c : out) c = FoldUnit(c);
  return out;
}

// ---- tokens ----

int GetTokenCount(std::u16string_view Cadena, std::u16string_view Separador) {
  // Text without the separator counts 0 tokens, not 1. Otherwise the count is one more than the
  // separators: "a;b;" gives 3.
  if (Find(Cadena, Separador) == std::u16string_view::npos) return 0;
  int count = 1;
  for (size_t p = Cadena.find(Separador); p != std::u16string_view::npos;
       p = Cadena.find(Separador, p + Separador.size()))
    ++count;
  return count;
}

namespace {

// Drops times times everything up to and including the first separator; stops early when
// none is left.
std::u16string_view DropTokens(std::u16string_view rest, std::u16string_view sep, int times) {
  for (int i = 0; i < times; ++i) {
    const size_t p = Find(rest, sep);
    if (p == std::u16string_view::npos) break;
    rest.remove_prefix(p + sep.size());
  }
  return rest;
}

}  // namespace

// Tokens count from 1, and one is returned only when a separator follows it: in "a;b;c" token 2 is
// "b", while token 3 gives "". Past the end DropTokens leaves a rest without separator, so the
// result is also "".
std::u16string GetToken(std::u16string_view Cadena, std::u16string_view Separador, int Token) {
  const std::u16string_view rest = DropTokens(Cadena, Separador, Token - 1);
  const size_t p = Find(rest, Separador);
  if (p == std::u16string_view::npos) return {};
  return std::u16string(rest.substr(0, p));
}

// What follows the first Token separators: "a;b;c" with 1 gives "b;c". When there are fewer
// separators, the piece after the last one is returned.
std::u16string GetTokenSiguiente(std::u16string_view Cadena, std::u16string_view Separador, int Token) {
  return std::u16string(DropTokens(Cadena, Separador, Token));
}

// Appends to lista without emptying it. Every token is searched from the start of Cadena, so the
// cost grows quickly with long lists.
void GetListaToken(std::u16string_view Cadena, std::u16string_view Separador, std::vector<std::u16string>& lista) {
  const int count = GetTokenCount(Cadena, Separador);
  for (int i = 1; i <= count; ++i) lista.push_back(GetToken(Cadena, Separador, i));
}

std::u16string GetCadenaEntreToken(std::u16string_view origen, std::u16string_view TokenIni,
                                   std::u16string_view TokenFin) {
  const size_t ini = Find(origen, TokenIni);
  // A missing start token aborts the operation, while a missing end token only gives an empty
  // result.
  if (ini == std::u16string_view::npos) throw EAbort();
  const size_t start = ini + TokenIni.size();
  // Searched from the beginning of origen, so the first TokenFin counts. The check below keeps fin
  // - start from going below zero when it stands before the start token.
  const size_t fin = Find(origen, TokenFin);
  if (fin == std::u16string_view::npos || fin <= start) return {};
  return std::u16string(origen.substr(start, fin - start));
}

void anadeTockens(std::u16string& origen, const std::vector<std::u16string>& lista, std::u16string_view separador) {
  for (const std::u16string& item : lista) {
    // The separator goes in only after existing text, so the result never starts with one that
    // this function added to an empty origen.
    if (!origen.empty()) origen += separador;
    origen += item;
  }
}

bool cadenaIntoArray(std::u16string_view cadena, const std::vector<std::u16string>& lista) {
  for (const std::u16string& item : lista)
    if (item == cadena) return true;
  return false;
}

// ---- padding and cleaning ----

std::u16string ConvertirString(bool isAlineadoIzq, int nuevaLongitud, std::u16string_view relleno,
                               std::u16string_view cadena) {
  // A negative length counts as 0, before the conversion to an unsigned type could turn it into a
  // huge one.
  const size_t length = nuevaLongitud > 0 ? static_cast<size_t>(nuevaLongitud) : 0;
  if (cadena.size() > length) return std::u16string(cadena.substr(0, length));
  std::u16string fill;
  // relleno is added once per missing unit, so the result has the requested length only when it is
  // a single unit: "7" to length 3 with "0" gives "007" aligned right.
  for (size_t i = cadena.size(); i < length; ++i) fill += relleno;
  return isAlineadoIzq ? std::u16string(cadena) + fill : fill + std::u16string(cadena);
}

std::u16string formato(std::u16string_view Cadena, int espacio, bool derecha) {
  const size_t width = espacio > 0 ? static_cast<size_t>(espacio) : 0;
  const std::u16string text(Cadena.substr(0, width));
  // The text was cut to width just above, so this subtraction cannot wrap.
  const std::u16string blanks(width - text.size(), u' ');
  // derecha tells the side of the blanks: true leaves the text at the left.
  return derecha ? text + blanks : blanks + text;
}

std::u16string BorraSaltoLinea(std::u16string_view texto) {
  // The pair must be replaced first, otherwise each "\r\n" would become two blanks.
  return ReplaceAll(ReplaceAll(ReplaceAll(texto, u"\r\n", u" "), u"\r", u" "), u"\n", u" ");
}

std::u16string limpiarPuntoComaFinal(std::u16string_view texto) {
  // Takes off a single ";": "a;;" becomes "a;".
  if (!texto.empty() && texto.back() == u';') texto.remove_suffix(1);
  return std::u16string(texto);
}

std::u16string entrecomillar(std::u16string_view parametros) {
  return u"\"" + std::u16string(parametros) + u"\"";
}

// Accented letters are dropped along with digits and signs; blanks stay.
std::u16string SoloLetras(std::u16string_view vCadena) {
  std::u16string out;
  for (char16_t c : vCadena)
    if (IsAsciiLetter(c) || c == u' ') out += c;
  return out;
}

// Signs and separators go too, so "-1.5" becomes "15".
std::u16string SoloNumeros(std::u16string_view vCadena) {
  std::u16string out;
  for (char16_t c : vCadena)
    if (IsDigit(c)) out += c;
  return out;
}

std::u16string SoloNumerosLetras(std::u16string_view vCadena) {
  std::u16string out;
  for (char16_t c : vCadena)
    if (IsDigit(c) || IsAsciiLetter(c)) out += c;
  return out;
}

std::u16string preety(std::u16string_view texto) {
  if (texto.size() <= 1) return std::u16string(texto);
  // A one-unit prefix and its underscore are dropped: "T_CLIENTE" becomes "Cliente". With nothing
  // after the underscore the text is treated as an ordinary word.
  if (texto[1] == u'_' && texto.size() > 2) return UpperCase(texto.substr(2, 1)) + LowerCase(texto.substr(3));
  return UpperCase(texto.substr(0, 1)) + LowerCase(texto.substr(1));
}

std::u16string bintostr(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    // A plain char may be negative, which would give an index outside kHex.
    const auto v = static_cast<unsigned char>(b);
    out += kHex[v >> 4];
    out += kHex[v & 0x0F];
  }
  return out;
}

// ---- decimal separator ----

char16_t DecimalSeparator() {
  const lconv* conv = std::localeconv();
  if (conv == nullptr || conv->decimal_point == nullptr) return u'.';
  const std::u16string point = Utf8ToUtf16(conv->decimal_point);
  // A separator that is not exactly one unit falls back to ".", since callers handle a single
  // char16_t.
  return point.size() == 1 ? point[0] : u'.';
}

// Changes every occurrence of the other sign, thousands marks included: "1.234,5" with "," becomes
// "1,234,5", which importarFloat then refuses.
std::u16string sustituirComaDecimal(std::u16string_view cadena, char16_t nuevoSeparadorDecimal) {
  const char16_t other = nuevoSeparadorDecimal == u'.' ? u',' : u'.';
  std::u16string out(cadena);
  for (char16_t& c : out)
    if (c == other) c = nuevoSeparadorDecimal;
  return out;
}

double importarFloat(std::u16string_view texto) {
  const char16_t separator = DecimalSeparator();
  // Only an empty text stands for zero; one made of blanks ends up without digits and throws
  // below.
  const std::u16string text =
      texto.empty() ? std::u16string(u"0") + separator + u"0" : sustituirComaDecimal(texto, separator);
  // Read with the separator as "." (from_chars ignores the locale), blanks around allowed.
  std::string number = Utf16ToUtf8(separator == u'.' ? text : ReplaceAll(text, std::u16string(1, separator), u"."));
  const size_t first = number.find_first_not_of(' ');
  const size_t last = number.find_last_not_of(' ');
  number = first == std::string::npos ? std::string() : number.substr(first, last - first + 1);
  // from_chars takes no "+"; one may stand before the digits, not before a "-".
  std::string_view digits = number;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Catches "+-5": the plus was removed, yet a minus still leads the digits.
  const bool signTwice = digits.size() < number.size() && !digits.empty() && digits.front() == '-';
  // The end check refuses trailing characters such as "12x", and isfinite refuses "inf" and "nan",
  // which from_chars accepts.
  if (digits.empty() || signTwice || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value))
    throw EElException("'" + Utf16ToUtf8(text) + "' is not a valid floating point value");
  return value;
}

void PuntoYComa(char16_t& Key) {
  if (Key == u'.' && DecimalSeparator() == u',') Key = u',';
}

// ---- line lists ----

void extraeLineaMemo(std::vector<std::u16string>& origen, std::vector<std::u16string>& destino,
                     std::u16string_view patron, bool soloEliminar) {
  // Going backwards keeps the indexes still to visit valid after an erase; destino therefore
  // receives the matching lines last first.
  for (size_t i = origen.size(); i-- > 0;) {
    // Only the line is folded, so patron must come in capitals. An empty patron matches nothing.
    if (Find(UpperCase(origen[i]), patron) == std::u16string_view::npos) continue;
    if (!soloEliminar) destino.push_back(origen[i]);
    origen.erase(origen.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void RemplazarTextoMemo(std::vector<std::u16string>& lineas, std::u16string_view OldTexto,
                        std::u16string_view NewTexto) {
  // An empty search text would be found again at the same position without end.
  if (OldTexto.empty()) return;
  // Case folding keeps every unit in place, so positions found in the folded line hold in
  // the line itself.
  const std::u16string oldUpper = UpperCase(OldTexto);
  for (std::u16string& line : lineas) {
    const std::u16string upper = UpperCase(line);
    std::u16string out;
    size_t start = 0;
    for (size_t p = upper.find(oldUpper); p != std::u16string::npos; p = upper.find(oldUpper, start)) {
      // Copies from the original line, so the text between matches keeps its own case.
      out.append(line, start, p - start).append(NewTexto);
      start = p + oldUpper.size();
    }
    out.append(line, start);
    line = std::move(out);
  }
}

namespace {

struct TMemoLines {
  std::vector<std::u16string> lines;
  // Whether the text ended in a line break, so that JoinLines can put it back.
  bool finalBreak = false;
};

TMemoLines SplitLines(std::u16string_view text) {
  TMemoLines memo;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\r' && text[i] != u'\n') continue;
    memo.lines.emplace_back(text.substr(start, i - start));
    // Skips the second half of a "\r\n", which would otherwise add an empty line.
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  // "a\n" leaves start at the end of the text; an empty text does as well, hence the second test.
  memo.finalBreak = start == text.size() && !text.empty();
  if (start < text.size()) memo.lines.emplace_back(text.substr(start));
  return memo;
}

// Whatever breaks the text had, they come back as "\r\n". When no line is left the final break
// goes too.
std::u16string JoinLines(const TMemoLines& memo) {
  std::u16string text;
  for (size_t i = 0; i < memo.lines.size(); ++i) {
    if (i > 0) text += u"\r\n";
    text += memo.lines[i];
  }
  if (memo.finalBreak && !memo.lines.empty()) text += u"\r\n";
  return text;
}

// Runs change on the field's lines between PostEdit and Post. An error while reading, changing or
// writing cancels the edit and is passed on; PostEdit and Post stand outside the try, so their own
// errors do not lead to Cancel here.
template <typename Change>
void EditMemo(TMemTable& ds, const std::string& campo, Change change) {
  TUtilDataComp::PostEdit(ds);
  try {
    TMemoLines memo = SplitLines(ds.FieldByName(campo));
    change(memo.lines);
    ds.SetFieldByName(campo, JoinLines(memo));
  } catch (...) {
    ds.Cancel();
    throw;
  }
  ds.Post();
}

}  // namespace

void extraeLineaMemo(TMemTable& ds, const std::string& campo, std::vector<std::u16string>& destino,
                     std::u16string_view patron, bool soloEliminar) {
  // Lines already added to destino stay there if writing the field fails; Cancel concerns the
  // table only.
  EditMemo(ds, campo,
           [&](std::vector<std::u16string>& lines) { extraeLineaMemo(lines, destino, patron, soloEliminar); });
}

void RemplazarTextoMemo(TMemTable& ds, const std::string& campo, std::u16string_view OldTexto,
                        std::u16string_view NewTexto) {
  EditMemo(ds, campo, [&](std::vector<std::u16string>& lines) { RemplazarTextoMemo(lines, OldTexto, NewTexto); });
}

// ---- variants ----

bool VarIsAssigned(const TVarValue& valor) {
  return !std::holds_alternative<TVarUnassigned>(valor) && !std::holds_alternative<TVarNull>(valor);
}

std::u16string MyVarToStr(const TVarValue& valor) {
  if (!VarIsAssigned(valor)) return u"[nil]";
  if (const auto* b = std::get_if<bool>(&valor)) return *b ? u"True" : u"False";
  if (const auto* i = std::get_if<int64_t>(&valor)) return Utf8ToUtf16(std::to_string(*i));
  if (const auto* d = std::get_if<double>(&valor)) {
    char buf[64];
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 reads 0.3.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::general, 15);
    (void)ec;  // 64 characters always hold 15 significant digits and an exponent
    return sustituirComaDecimal(Utf8ToUtf16(std::string_view(buf, static_cast<size_t>(end - buf))), DecimalSeparator());
  }
  // The remaining alternative is text; std::get throws for a type not handled above.
  return std::get<std::u16string>(valor);
}

// ---- scrambling ----

std::u16string Cifrar(std::u16string_view Texto, int32_t Clave) {
  TScrambleGenerator generator(Clave);
  std::u16string out;
  out.reserve(Texto.size() * 2);
  for (char16_t unit : Texto) {
    const uint32_t v = generator.Below(256) ^ (unit & 0xFFu);
    out += kHex[v >> 4];
    out += kHex[v & 0x0F];
  }
  return out;
}

std::u16string Descifrar(std::u16string_view Texto, int32_t Clave) {
  TScrambleGenerator generator(Clave);
  std::u16string out;
  out.reserve(Texto.size() / 2 + 1);
  for (size_t i = 0; i < Texto.size(); i += 2) {
    int v = 0;
    // An odd length leaves a single digit at the end, which is taken as a value of its own.
    for (char16_t c : Texto.substr(i, 2)) {
      const int digit = HexValue(c);
      // One character that is not hexadecimal discards the whole result, including what was
      // already decoded.
      if (digit < 0) return {};
      v = v * 16 + digit;
    }
    // One draw per pair, as in Cifrar; the same draw applied twice by exclusive or restores the
    // byte.
    out += static_cast<char16_t>((generator.Below(256) ^ static_cast<uint32_t>(v)) & 0xFFu);
  }
  return out;
}

}  // namespace tessolde::TUtilCadena
