/*
 * Checks and completes identifiers by weighted sums and remainders over their digits, writes
 * numbers as Spanish words or fixed-width digits, and answers small lookups for postcodes, e-mail
 * addresses and titles. The public functions validate first and then call the helpers of the
 * unnamed namespace, which trust what they get: the check-digit helpers subtract '0' without
 * looking, and the word builder relies on a bounded number. No state is kept between calls, but
 * the titles read the shared UtilIdioma. TesteaNif rewrites its argument even on one of the paths
 * where it throws.
 */
#include "util/identifiers.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "util/idioma.h"
#include "util/message_hook.h"

namespace tessolde::TUtilCadena {
namespace {

// Only these ten characters count, so subtracting '0' from an accepted one gives 0 to 9.
bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// ASCII and Latin-1 letters.
bool IsLetter(char16_t c) {
  // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the Latin-1 letters.
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= 0xC0 && c <= 0xFF && c != 0xD7 && c != 0xF7);
}

// An empty text gives true; callers that need at least one digit must check the length themselves.
bool AllDigits(std::u16string_view s) {
  for (char16_t c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// Widens byte by byte, which is right only for ASCII; UTF-8 text with accents would come out as
// wrong characters.
std::u16string Ascii(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

// Blanks and control characters at both ends.
std::u16string Trim(std::u16string_view s) {
  // Codes 0 to 32 are cut, a non-breaking space is not. In an all-blank text a reaches b and the
  // result is "".
  size_t a = 0, b = s.size();
  while (a < b && s[a] <= u' ') ++a;
  while (b > a && s[b - 1] <= u' ') --b;
  return std::u16string(s.substr(a, b - a));
}

// ---- bank accounts ----

constexpr int kPesosCuenta[10] = {1, 2, 4, 8, 5, 10, 9, 7, 3, 6};

// The width is checked before the subtraction, which is unsigned and would wrap for a longer part.
// "49" with width 4 becomes "0049", and an empty part becomes all zeros.
std::u16string DigitosCuenta(const std::u16string& parte, size_t ancho, const char* nombre) {
  if (!AllDigits(parte) || parte.size() > ancho)
    throw EElException(std::string("DigitoCuenta: the ") + nombre + " must be at most " + std::to_string(ancho) +
                       " digits");
  return std::u16string(ancho - parte.size(), u'0') + parte;
}

// Needs digits only and at least as many weights as digits. "21000418" with weights 4, 8, 5, 10,
// 9, 7, 3, 6 sums to 95; 95 % 11 is 7, so the digit is 4.
char16_t DigitoControlCuenta(std::u16string_view digitos, const int* pesos) {
  int suma = 0;
  for (size_t i = 0; i < digitos.size(); ++i) suma += (digitos[i] - u'0') * pesos[i];
  // The difference runs from 1 to 11, and its two-digit values must be folded into one digit: 11
  // becomes 0 and 10 becomes 1.
  int d = 11 - suma % 11;
  if (d == 11) d = 0;
  if (d == 10) d = 1;
  return static_cast<char16_t>(u'0' + d);
}

// ---- EAN ----

// The check digit of the digits before it: weight 3 on the digit next to it, then 1 and 3
// alternately moving left.
char16_t DigitoControlEAN(std::u16string_view digitos) {
  // Starting from the right lets one loop serve every code length. "1234567" gives 21 + 6 + 15 + 4
  // + 9 + 2 + 3 = 60, so its digit is 0.
  int suma = 0, peso = 3;
  for (size_t i = digitos.size(); i-- > 0;) {
    suma += (digitos[i] - u'0') * peso;
    peso = 4 - peso;
  }
  // The outer remainder turns the 10 of a sum such as 60 into 0.
  return static_cast<char16_t>(u'0' + (10 - suma % 10) % 10);
}

// ---- numbers in words ----

const char* const kCentenas[] = {"",
                                 " CIENTO",
                                 " DOSCIENTOS",
                                 " TRESCIENTOS",
                                 " CUATROCIENTOS",
                                 " QUINIENTOS",
                                 " SEISCIENTOS",
                                 " SETECIENTOS",
                                 " OCHOCIENTOS",
                                 " NOVECIENTOS"};
// The entry for 1 is empty because Grupo picks its word according to the group's place.
const char* const kUnidades[] = {"", "", " DOS", " TRES", " CUATRO", " CINCO", " SEIS", " SIETE", " OCHO", " NUEVE"};
const char* const kDiez[] = {" DIEZ",   " ONCE",      " DOCE",       " TRECE",     " CATORCE",
                             " QUINCE", " DIECISEIS", " DIECISIETE", " DIECIOCHO", " DIECINUEVE"};
const char* const kVeinte[] = {" VEINTE",     " VENTIUNA", " VENTIDOS",   " VENTITRES", " VENTICUATRO",
                               " VENTICINCO", " VETISEIS", " VENTISIETE", " VENTIOCHO", " VENTINUEVE"};
// The first three entries are never read: Grupo handles tens of 0, 1 and 2 separately.
const char* const kDecenas[] = {"",           "",         "",         " TREINTA", " CUARENTA",
                                " CINCUENTA", " SESENTA", " SETENTA", " OCHENTA", " NOVENTA"};

// One group of three digits; n counts the groups still to come after it (0 = units).
std::string Grupo(int grupo, int n) {
  // 742 splits into 7, 4 and 2 and reads " SETECIENTOS CUARENTA Y DOS".
  const int c = grupo / 100, d = grupo / 10 % 10, u = grupo % 10;
  std::string r = kCentenas[c];
  if (d == 0) {
    // A lone 1 adds no word before " MIL", so 1,000 reads " MIL", while 1,000,000 needs " UN"
    // before " MILLON".
    if (u == 1)
      r += n == 0 ? " UNO" : n == 2 ? " UN" : "";
    else
      r += kUnidades[u];
  } else if (d == 1) {
    r += kDiez[u];
  } else if (d == 2) {
    r += kVeinte[u];
  } else {
    r += kDecenas[d];
    if (u == 1)
      r += n == 0 ? " Y UNO" : n == 3 ? "" : " Y UN";
    else if (u > 1)
      r += std::string(" Y") + kUnidades[u];
  }
  return r;
}

// Up to four groups of three digits: units, thousands, millions, thousands of millions.
constexpr int64_t kLimitePalabras = 1000000000000;

// Splits the number into groups of three and joins their words from the highest down. 2,000,005
// gives the groups 5, 0, 2, 0 and reads " DOS MILLONES CINCO". A negative number recurses once on
// its positive value.
std::string Palabras(int64_t numero) {
  if (numero < 0) return "MENOS" + Palabras(-numero);
  if (numero >= kLimitePalabras) throw EElException("numeroAletra: " + std::to_string(numero) + " is out of range");
  int grupos[4];
  int64_t resto = numero;
  for (int i = 0; i < 4; ++i) {  // grupos[i] has n = i
    grupos[i] = static_cast<int>(resto % 1000);
    resto /= 1000;
  }
  // Empty leading groups must be skipped, because the millions step below adds its word even for
  // an empty group: 5 would otherwise gain " MILLONES".
  int n = 3;
  while (n > 0 && grupos[n] == 0) --n;
  std::string r;
  for (; n >= 0; --n) {
    r += Grupo(grupos[n], n);
    if (n == 3 || n == 1) {
      if (grupos[n] != 0) r += " MIL";
    } else if (n == 2) {
      // An empty millions group still needs the plural after thousands of millions: 1,000,000,000
      // reads " MIL MILLONES".
      r += (grupos[2] == 1 && grupos[3] == 0) ? " MILLON" : " MILLONES";
    }
  }
  return r;
}

// ---- provinces ----

const char16_t* const kProvincias[] = {
    u"ALAVA",         u"ALBACETE",  u"ALICANTE", u"ALMERIA",   u"AVILA",       u"BADAJOZ",     u"BALEARES",
    u"BARCELONA",     u"BURGOS",    u"CACERES",  u"CADIZ",     u"CASTELLON",   u"CIUDAD REAL", u"CORDOBA",
    u"A CORU\u00d1A", u"CUENCA",    u"GIRONA",   u"GRANADA",   u"GUADALAJARA", u"GUIPUZCOA",   u"HUELVA",
    u"HUESCA",        u"JAEN",      u"LEON",     u"LLEIDA",    u"LA RIOJA",    u"LUGO",        u"MADRID",
    u"MALAGA",        u"MURCIA",    u"NAVARRA",  u"OURENSE",   u"ASTURIAS",    u"PALENCIA",    u"LAS PALMAS",
    u"PONTEVEDRA",    u"SALAMANCA", u"TENERIFE", u"CANTABRIA", u"SEGOVIA",     u"SEVILLA",     u"SORIA",
    u"TARRAGONA",     u"TERUEL",    u"TOLEDO",   u"VALENCIA",  u"VALLADOLID",  u"VIZCAYA",     u"ZAMORA",
    u"ZARAGOZA",      u"CEUTA",     u"MELILLA"};

// ---- e-mail ----

bool DireccionValida(std::u16string_view texto) {
  const std::u16string d = Trim(texto);
  // Blank text is valid, which also lets empty items through in a list.
  if (d.empty()) return true;
  if (d.find(u' ') != std::u16string::npos) return false;
  const size_t arroba = d.find(u'@');
  if (arroba == std::u16string::npos || arroba < 1) return false;
  const std::u16string dominio = d.substr(arroba + 1);
  // Positions counted from 1 within the domain, as the rule is written.
  const size_t punto = dominio.find(u'.');
  if (punto == std::u16string::npos || punto < 1 || punto + 1 >= dominio.size()) return false;
  const size_t otra = dominio.find(u'@');
  return otra == std::u16string::npos || otra < 1;
}

}  // namespace

std::u16string DigitoCuenta(const std::u16string& Entidad, const std::u16string& agencia,
                            const std::u16string& Cuenta) {
  const std::u16string oficina = DigitosCuenta(Entidad, 4, "entity") + DigitosCuenta(agencia, 4, "office");
  const std::u16string cuenta = DigitosCuenta(Cuenta, 10, "account number");
  std::u16string r;
  // Skipping two weights leaves eight for the eight digits of entity and office; the account uses
  // all ten. 2100, 0418 and 0200051332 give "45".
  r += DigitoControlCuenta(oficina, kPesosCuenta + 2);
  r += DigitoControlCuenta(cuenta, kPesosCuenta);
  return r;
}

bool IsValidEAN(const std::u16string& EANCode) {
  const size_t n = EANCode.size();
  // The length is tested first, so n - 1 below cannot wrap on an empty code.
  if ((n != 8 && n != 13 && n != 14) || !AllDigits(EANCode)) return false;
  return DigitoControlEAN(std::u16string_view(EANCode).substr(0, n - 1)) == EANCode[n - 1];
}

std::u16string GenerarValidEAN(const std::u16string& Ean) {
  const size_t n = Ean.size();
  if ((n == 7 || n == 12) && AllDigits(Ean)) return Ean + DigitoControlEAN(Ean);
  // The last digit is dropped unseen and computed again: "12345678" becomes "12345670", and a
  // correct code comes back the same.
  if ((n == 8 || n == 13) && AllDigits(Ean)) {
    const std::u16string cuerpo = Ean.substr(0, n - 1);
    return cuerpo + DigitoControlEAN(cuerpo);
  }
  TUtilMessages::Warning(u"WRN_ERROR_INTERNO", MessageBoxFlags::kIconExclamation);
  return Ean;
}

bool TesteaNif(std::u16string& valor) {
  static constexpr char16_t kLetras[] = u"TRWAGMYFPDXBNJZSQVHLCKE";
  const std::u16string v = Trim(valor);
  if (v.empty()) throw EInvalidNif("Nif inválido");
  // The blank stands for "no letter" and is not in kLetras, so a bare number can never pass the
  // comparison below.
  char16_t letra = u' ';
  std::u16string numero;
  const bool empiezaConLetra = IsLetter(v.front());
  if (empiezaConLetra) {
    letra = v.front();
    numero = v.substr(1);
  } else if (IsLetter(v.back())) {
    letra = v.back();
    numero = v.substr(0, v.size() - 1);
  } else if (IsDigit(v.back())) {
    numero = v;
  }
  // Eighteen digits always fit a 64-bit integer.
  if (numero.empty() || numero.size() > 18 || !AllDigits(numero)) throw EInvalidNif("Nif inválido");
  int64_t n = 0;
  for (char16_t c : numero) n = n * 10 + (c - u'0');
  // 12345678 % 23 is 14, which selects 'Z'. The comparison is exact, so a lower-case letter does
  // not match.
  const char16_t correcta = kLetras[n % 23];
  if (correcta == letra) {
    // Printing n drops the leading zeros: "00000001R" becomes "1R".
    valor = Ascii(std::to_string(n)) + letra;
    return true;
  }
  if (empiezaConLetra) {
    valor = letra + numero;
    return true;
  }
  // Set before the throw, so a caller catching the exception already finds the corrected value.
  // Unlike the accepted form, it keeps leading zeros.
  valor = numero + correcta;
  throw EIncorrectNif(std::string("Nif incorrecto, la letra debería ser: ") + static_cast<char>(correcta), correcta,
                      numero);
}

bool NIFsinletras(const std::u16string& valor) {
  for (char16_t c : valor)
    if (IsLetter(c)) return false;
  return true;
}

std::u16string numeroAletra(int32_t numero) {
  // Widening to 64 bits lets even the lowest 32-bit number be negated, and no 32-bit value reaches
  // the limit.
  return Ascii(Palabras(numero));
}

std::u16string ImporteLetra(double importe) {
  // Must come before the casts: converting a double that does not fit the integer type is
  // undefined.
  if (!std::isfinite(importe) || std::fabs(importe) >= static_cast<double>(kLimitePalabras))
    throw EElException("ImporteLetra: the amount is out of range");
  const double entera = std::trunc(importe);
  int64_t euros = static_cast<int64_t>(entera);
  // Three places first, so a binary fraction just below a cent (12.34 -> 0.33999...) still
  // gives its cent.
  int64_t centimos = static_cast<int64_t>(std::nearbyint(std::trunc(std::fabs(importe - entera) * 1000.0) / 10.0));
  // 1.999 gives 999 thousandths, 99.9 cents and so 100 after rounding; the carry moves away from
  // zero, making 2, or -2 for -1.999.
  if (centimos == 100) {
    centimos = 0;
    euros += importe < 0 ? -1 : 1;
  }
  std::string r = Palabras(euros);
  // 12.34 reads " DOCE con TREINTA Y CUATRO".
  if (centimos != 0) r += " con" + Palabras(centimos);
  return Ascii(r);
}

std::u16string DevuelveDinero(double valor, int digitosEntero, int digitosDecimal) {
  if (!std::isfinite(valor)) throw EElException("DevuelveDinero: the value is not a finite number");
  // A finite double in fixed notation takes at most 309 digits before the point, or somewhat over
  // 320 after it, so the text fits.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(valor), std::chars_format::fixed);
  const std::string texto(buf, res.ptr);
  const size_t punto = texto.find('.');
  const std::string entero = texto.substr(0, punto);
  std::string decimal = punto == std::string::npos ? std::string() : texto.substr(punto + 1);
  const size_t anchoDecimal = digitosDecimal > 0 ? static_cast<size_t>(digitosDecimal) : 0;
  // Cuts or pads as needed: "34" becomes "3" for one digit and "340" for three.
  decimal.resize(anchoDecimal, '0');

  // The sign depends on the digits that remain after cutting, so -0.001 with two decimals is
  // written without "-".
  const bool negativo = valor < 0 && (entero.find_first_not_of('0') != std::string::npos ||
                                      decimal.find_first_not_of('0') != std::string::npos);
  // The "-" uses one place of the whole part: -12.34 with widths 6 and 2 gives "-0001234", eight
  // characters in all.
  const int anchoEntero = std::max(0, digitosEntero - (negativo ? 1 : 0));
  std::string parteEntera = entero;
  if (static_cast<int>(parteEntera.size()) > anchoEntero)
    parteEntera.resize(static_cast<size_t>(anchoEntero));
  else
    parteEntera.insert(0, static_cast<size_t>(anchoEntero) - parteEntera.size(), '0');
  return Ascii((negativo ? "-" : "") + parteEntera + decimal);
}

std::u16string ProvinciaCorrespondiente(int CPostal) {
  if (CPostal < 0 || CPostal > 99999) throw EElException("Valor incorrecto para el codigo postal");
  // 28013 gives 28 and so entry 27, MADRID; a postcode with a leading zero arrives as a smaller
  // number, and 1001 gives 1, ALAVA.
  const int codigo = CPostal / 1000;
  if (codigo < 1 || codigo > 52) return u"";
  return kProvincias[codigo - 1];
}

bool validaEMail(const std::u16string& direccion) {
  if (direccion.find(u';') == std::u16string::npos) return DireccionValida(direccion);
  std::u16string lista = direccion;
  // Closing the list with ";" lets the loop treat the last address like the others. back() is
  // valid because a ";" was found.
  if (lista.back() != u';') lista += u';';
  size_t desde = 0;
  for (size_t fin = lista.find(u';'); fin != std::u16string::npos; fin = lista.find(u';', desde)) {
    if (!DireccionValida(std::u16string_view(lista).substr(desde, fin - desde))) return false;
    desde = fin + 1;
  }
  return true;
}

std::u16string tituloSegunModo(bool modo, const std::u16string& formulario) {
  // The null test comes first, so titles work in Spanish before any language object exists.
  if (UtilIdioma == nullptr || UtilIdioma->Idioma() == u"ESP")
    return (modo ? u"B\u00fasqueda de " : u"Gesti\u00f3n de ") + formulario;
  return UtilIdioma->traduce(formulario) + (modo ? u" bilaketa" : u" kudeaketa");
}

}  // namespace tessolde::TUtilCadena
