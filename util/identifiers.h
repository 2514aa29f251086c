#pragma once
// Spanish business identifiers and amounts: bank-account check digits, EAN bar-code check
// digits, the tax-identifier (NIF) letter, numbers and amounts in Spanish words, fixed-width
// amounts, the province of a postcode, e-mail addresses and window titles by mode.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/errors.h"

namespace tessolde {

// A value that is no tax identifier. Messages are UTF-8.
class EInvalidNif : public EElException {
 public:
  explicit EInvalidNif(const std::string& message) : EElException(message) {}
  const char* ClassName() const override { return "EInvalidNif"; }
};

// A tax identifier whose letter is wrong: the number and the letter it should have.
class EIncorrectNif : public EElException {
 public:
  EIncorrectNif(const std::string& message, char16_t letra, std::u16string nifSinLetra)
      : EElException(message), NifSinLetra(std::move(nifSinLetra)), LetraCorrecta(letra) {}
  const char* ClassName() const override { return "EIncorrectNif"; }

  std::u16string NifSinLetra;
  char16_t LetraCorrecta;
};

namespace TUtilCadena {

// The two check digits of a Spanish bank account (entity, office, account number; each
// left-padded with "0" to 4, 4 and 10 digits). A part with anything but digits, or longer
// than its width, raises EElException.
std::u16string DigitoCuenta(const std::u16string& Entidad, const std::u16string& agencia, const std::u16string& Cuenta);

// True for 8, 13 or 14 digits whose last is the check digit of the others; anything else,
// a non-digit included, is false.
bool IsValidEAN(const std::u16string& EANCode);
// An EAN-13 from 12 or 13 digits and an EAN-8 from 7 or 8 digits: the digits without a check
// digit followed by the right one. Any other code shows the warning "WRN_ERROR_INTERNO" and
// comes back unchanged.
std::u16string GenerarValidEAN(const std::u16string& Ean);

// Checks and normalises a tax identifier in place: a number with its letter becomes the
// number without leading zeros followed by the letter; a value led by a letter (a foreigner's
// or a company's number) is accepted as that letter followed by the number, without a letter
// check. EInvalidNif "Nif inválido" for no identifier at all; for a wrong or missing letter
// valor becomes the number with the right letter and EIncorrectNif names it.
bool TesteaNif(std::u16string& valor);
// True when valor holds no letter.
bool NIFsinletras(const std::u16string& valor);

// The number in upper-case Spanish words, each word with a leading blank (" VENTIUNA",
// " UN MILLON CINCO"); a negative number starts with "MENOS"; zero gives "".
std::u16string numeroAletra(int32_t numero);
// The whole part in words and, when the cents are not zero, " con" and the cents in words.
// Cents are taken from the fraction to three places, rounded half to even; 100 cents carry
// into the whole part. The whole part must be below 10^12 in size: EElException otherwise.
std::u16string ImporteLetra(double importe);
// A fixed-width amount without separator: the whole part left-padded with "0" to
// digitosEntero units, then the fraction truncated to digitosDecimal digits. A negative
// amount puts "-" first within the whole part's width. A part longer than its width keeps its
// first units. The digits are those of the value's shortest decimal text, so 12.34 gives the
// cents 34. A value that is not finite raises EElException.
std::u16string DevuelveDinero(double valor, int digitosEntero, int digitosDecimal);

// The province of the postcode's first two digits; "" for 00 and 53 to 99. EElException
// "Valor incorrecto para el codigo postal" below 0 or above 99999.
std::u16string ProvinciaCorrespondiente(int CPostal);

// An address, or a list of addresses separated by ";", each of them valid or empty.
bool validaEMail(const std::u16string& direccion);

// "Búsqueda de <formulario>" (modo) or "Gestión de <formulario>" in Spanish; in any other
// language of UtilIdioma the translated name followed by " bilaketa" or " kudeaketa".
std::u16string tituloSegunModo(bool modo, const std::u16string& formulario);

}  // namespace TUtilCadena
}  // namespace tessolde
