/*
 * Runs tables of inputs against the exact results expected from the helpers for numbers in words,
 * fixed-width amounts, tax identifiers, bank accounts, EAN codes, postal codes, e-mail lists and
 * titles. Bad input shows up as an exception, a false result or a message box, depending on the
 * helper, and the tests pin down which. Two of them change process-wide state, the message box
 * hook and UtilIdioma, and must reset it before their locals are destroyed.
 */
#include "util/identifiers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/idioma.h"
#include "util/message_hook.h"

namespace tessolde {
namespace {

using namespace TUtilCadena;

// Positive numbers start with a blank, MENOS replaces that blank for negative ones, and zero gives
// an empty text. The one in 31 is UNO at the end but UN before MIL. The lowest int32_t has the
// magnitude 2147483648, which a positive int32_t cannot hold, so negating it in 32 bits would
// overflow.
TEST(NumbersInWords, Integers) {
  struct Case {
    int32_t numero;
    const char16_t* expected;
  } cases[] = {
      {0, u""},
      {1, u" UNO"},
      {7, u" SIETE"},
      {10, u" DIEZ"},
      {15, u" QUINCE"},
      {20, u" VEINTE"},
      {21, u" VENTIUNA"},
      {26, u" VETISEIS"},
      {31, u" TREINTA Y UNO"},
      {99, u" NOVENTA Y NUEVE"},
      {100, u" CIENTO"},
      {101, u" CIENTO UNO"},
      {999, u" NOVECIENTOS NOVENTA Y NUEVE"},
      {1000, u" MIL"},
      {1001, u" MIL UNO"},
      {2022, u" DOS MIL VENTIDOS"},
      {21000, u" VENTIUNA MIL"},
      {31000, u" TREINTA Y UN MIL"},
      {1000000, u" UN MILLON"},
      {1000005, u" UN MILLON CINCO"},
      {2000000, u" DOS MILLONES"},
      {1001001, u" UN MILLON MIL UNO"},
      {31000000, u" TREINTA Y UN MILLONES"},
      {201000000, u" DOSCIENTOS UN MILLONES"},
      {1001000000, u" MIL UN MILLONES"},
      {2000000000, u" DOS MIL MILLONES"},
      {2000000001, u" DOS MIL MILLONES UNO"},
      {-2, u"MENOS DOS"},
      {-1000000, u"MENOS UN MILLON"},
      {std::numeric_limits<int32_t>::max(),
       u" DOS MIL CIENTO CUARENTA Y SIETE MILLONES CUATROCIENTOS OCHENTA Y TRES MIL SEISCIENTOS CUARENTA Y SIETE"},
      {std::numeric_limits<int32_t>::min(),
       u"MENOS DOS MIL CIENTO CUARENTA Y SIETE MILLONES CUATROCIENTOS OCHENTA Y TRES MIL SEISCIENTOS CUARENTA Y OCHO"},
  };
  for (const auto& c : cases) EXPECT_EQ(numeroAletra(c.numero), c.expected) << c.numero;
}

// A zero whole part writes nothing, so 0.5 starts at the blank before con, and zero cents are left
// out. 0.125 makes 12.5 cents, which go to the even 12. With 1.9996 the 99.96 cents round to 100
// and become one more unit, hence DOS.
TEST(NumbersInWords, Amounts) {
  struct Case {
    double importe;
    const char16_t* expected;
  } cases[] = {
      {1, u" UNO"},
      {12.34, u" DOCE con TREINTA Y CUATRO"},  // 0.33999... still gives 34
      {0.5, u" con CINCUENTA"},
      {100.01, u" CIENTO con UNO"},
      {-2.5, u"MENOS DOS con CINCUENTA"},
      {0.125, u" con DOCE"},     // half to even
      {0.135, u" con CATORCE"},  // half to even
      {1.9996, u" DOS"},         // 100 cents carry
      {3000000.2, u" TRES MILLONES con VEINTE"},
      {5000000000.0, u" CINCO MIL MILLONES"},
  };
  for (const auto& c : cases) EXPECT_EQ(ImporteLetra(c.importe), c.expected) << c.importe;
  EXPECT_THROW(ImporteLetra(1e12), EElException);
  EXPECT_THROW(ImporteLetra(std::numeric_limits<double>::infinity()), EElException);
}

// The result has entero + decimal characters and no decimal point: 12.34 with 5 and 2 joins 00012
// and 34. The sign counts inside entero, so -123.4 with 3 and 1 keeps only 12 of its whole part.
TEST(NumbersInWords, FixedWidthAmounts) {
  struct Case {
    double valor;
    int entero, decimal;
    const char16_t* expected;
  } cases[] = {
      {12.34, 5, 2, u"0001234"},    {0.05, 3, 2, u"00005"},     {7, 3, 0, u"007"},
      {1.999, 2, 2, u"0199"},                                    // truncated, not rounded
      {123456.789, 3, 2, u"12378"},                              // the whole part keeps its first digits
      {0.1 + 0.2, 1, 2, u"030"},    {-12.34, 5, 2, u"-001234"},  // the sign takes the first place of the whole part
      {-0.5, 3, 1, u"-005"},        {-0.001, 3, 2, u"00000"},    // nothing left to be negative
      {-123.4, 3, 1, u"-124"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DevuelveDinero(c.valor, c.entero, c.decimal), c.expected)
        << c.valor << " " << c.entero << " " << c.decimal;
  EXPECT_THROW(DevuelveDinero(std::numeric_limits<double>::quiet_NaN(), 3, 2), EElException);
}

// TesteaNif rewrites its argument, so each row checks the answer and the value left behind. The
// letter follows from the remainder by 23: 12345678 leaves 14, which is Z, and 23 leaves 0, which
// is T. A matching letter also drops leading zeros.
TEST(TaxIdentifier, ValidValuesAreNormalised) {
  struct Case {
    const char16_t *valor, *normalizado;
  } cases[] = {
      {u"12345678Z", u"12345678Z"},
      {u"  012345678Z ", u"12345678Z"},
      {u"01234567L", u"1234567L"},
      {u"X1234567", u"X1234567"},    // led by a letter: no letter check
      {u"B12345678", u"B12345678"},  // a company's number, the same
      {u"A58818501", u"58818501A"},  // its number happens to give the letter
      {u"T23", u"23T"},              // a leading letter that is the number's own letter moves to the end
  };
  for (const auto& c : cases) {
    std::u16string v = c.valor;
    EXPECT_TRUE(TesteaNif(v)) << std::string(c.valor, c.valor + std::char_traits<char16_t>::length(c.valor));
    EXPECT_EQ(v, c.normalizado);
  }
}

// The value is corrected even though the call throws, which is why v is checked after the catch
// block. Leading zeros stay here, unlike with a matching letter: 00012345 leaves 17 by 23, which
// gives V.
TEST(TaxIdentifier, WrongOrMissingLetterIsCorrected) {
  struct Case {
    const char16_t *valor, *corregido, *numero;
    char16_t letra;
  } cases[] = {
      {u"12345678A", u"12345678Z", u"12345678", u'Z'},
      {u"12345678", u"12345678Z", u"12345678", u'Z'},
      {u"12345678z", u"12345678Z", u"12345678", u'Z'},  // the letter compares in upper case only
      {u"00012345A", u"00012345V", u"00012345", u'V'},
  };
  for (const auto& c : cases) {
    std::u16string v = c.valor;
    try {
      TesteaNif(v);
      ADD_FAILURE() << "no error";
    } catch (const EIncorrectNif& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Nif incorrecto, la letra debería ser: ") + char(c.letra));
      EXPECT_EQ(e.LetraCorrecta, c.letra);
      EXPECT_EQ(e.NifSinLetra, c.numero);
    }
    EXPECT_EQ(v, c.corregido);
  }
}

// This is a different exception type from a wrong letter, and here the argument must come back
// untouched, blanks included.
TEST(TaxIdentifier, NoIdentifierAtAll) {
  // A foreigner's number with its control letter has a letter inside the number.
  for (const char16_t* valor :
       {u"", u"   ", u"X1234567L", u"ABC", u"1234-5678Z", u"Z", u"12.5", u"-1234Z", u"1234567890123456789Z"}) {
    std::u16string v = valor;
    try {
      TesteaNif(v);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidNif& e) {
      EXPECT_STREQ(e.what(), "Nif inválido");
    }
    EXPECT_EQ(v, valor);
  }
  EXPECT_TRUE(NIFsinletras(u"12345678"));
  EXPECT_TRUE(NIFsinletras(u"1234-5678"));
  EXPECT_FALSE(NIFsinletras(u"12345678Z"));
  EXPECT_FALSE(NIFsinletras(u"\u00d1"));
}

// Valid accounts computed by the published rule (weights 1 2 4 8 5 10 9 7 3 6, 11 minus the
// sum modulo 11, 10 -> 1, 11 -> 0) in a separate script; the first is the account of the
// published IBAN example ES91 2100 0418 4502 0005 1332, whose IBAN check (91) holds as well.
TEST(BankAccount, CheckDigits) {
  // In the first row, bank and branch get two leading zeros, 0021000418, and sum to 8 + 8 + 28 + 3
  // + 48 = 95; the remainder 7 gives 4. The account sums to 4 + 50 + 9 + 21 + 9 + 12 = 105; the
  // remainder 6 gives 5, hence 45.
  struct Case {
    const char16_t *entidad, *oficina, *cuenta, *digitos;
  } cases[] = {
      {u"2100", u"0418", u"0200051332", u"45"},
      {u"0049", u"1500", u"1234567892", u"05"},  // a first digit 0 is written
      {u"0182", u"0001", u"0000000000", u"30"},
      {u"0001", u"0418", u"0000000002", u"11"},  // both sums give 10
      {u"0015", u"1500", u"0000000000", u"00"},  // both sums give 11
      {u"1", u"418", u"2", u"11"},               // padded to 4, 4 and 10 digits
  };
  for (const auto& c : cases) EXPECT_EQ(DigitoCuenta(c.entidad, c.oficina, c.cuenta), c.digitos);
  EXPECT_THROW(DigitoCuenta(u"21A0", u"0418", u"0200051332"), EElException);
  EXPECT_THROW(DigitoCuenta(u"21000", u"0418", u"0200051332"), EElException);
}

// Codes of 8, 13 and 14 digits can be valid. Going back from the check digit the weights alternate
// 3 and 1: 9638507 gives 21 + 0 + 15 + 8 + 9 + 6 + 27 = 86, and 4 completes 90.
TEST(Ean, ValidCodes) {
  struct Case {
    const char16_t* code;
    bool valid;
  } cases[] = {
      {u"4006381333931", true},  {u"5901234123457", true},  {u"96385074", true},
      {u"12345670", true},       {u"14006381333938", true}, {u"4006381333932", false},
      {u"96385075", false},      {u"400638133393", false},  {u"", false},
      {u"40063813339X1", false}, {u"9638507 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidEAN(c.code), c.valid);
}

TEST(Ean, BuildingThirteenAndEightDigitCodes) {
  std::vector<std::u16string> shown;
  std::vector<int> flags;
  SetMessageBoxHook([&](const std::u16string& text, const std::u16string&, int f) {
    shown.push_back(text);
    flags.push_back(f);
    return MessageBoxAnswer::kOk;
  });
  // Twelve or seven digits get a check digit appended, while thirteen or eight have their last
  // digit replaced.
  struct Case {
    const char16_t *ean, *expected;
  } cases[] = {
      {u"400638133393", u"4006381333931"}, {u"4006381333930", u"4006381333931"},
      {u"123456789012", u"1234567890128"}, {u"750103131130", u"7501031311309"},
      {u"1234567", u"12345670"},           {u"9638507", u"96385074"},
      {u"96385079", u"96385074"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GenerarValidEAN(c.ean), c.expected);
    EXPECT_TRUE(IsValidEAN(GenerarValidEAN(c.ean)));
  }
  EXPECT_TRUE(shown.empty());

  // Any other code is an internal error; it comes back as it was.
  for (const char16_t* bad : {u"12345", u"14006381333938", u"40063813339A"}) EXPECT_EQ(GenerarValidEAN(bad), bad);
  // The hook refers to the local vectors, so it is removed before the ASSERT, which could end the
  // test early and leave it pointing at dead variables.
  SetMessageBoxHook({});
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], u"WRN_ERROR_INTERNO");
  EXPECT_EQ(flags[0], 48);
}

TEST(Identifiers, ProvincesAndAddresses) {
  // The code divided by 1000 selects the province, so 1001 gives 1. Codes from 0 to 99999 without
  // a province give an empty name; numbers outside that range throw.
  struct Province {
    int cp;
    const char16_t* nombre;
  } provinces[] = {{31500, u"NAVARRA"}, {1001, u"ALAVA"},    {15001, u"A CORU\u00d1A"},
                   {28080, u"MADRID"},  {52006, u"MELILLA"}, {999, u""},
                   {53000, u""},        {99999, u""},        {0, u""}};
  for (const auto& c : provinces) EXPECT_EQ(ProvinciaCorrespondiente(c.cp), c.nombre) << c.cp;
  for (int bad : {-1, 100000}) {
    try {
      ProvinciaCorrespondiente(bad);
      ADD_FAILURE() << bad;
    } catch (const EElException& e) {
      EXPECT_STREQ(e.what(), "Valor incorrecto para el codigo postal");
    }
  }

  // Semicolons separate addresses, and one bad entry makes the whole list invalid. Blanks are
  // ignored around an address but not inside it.
  struct Mail {
    const char16_t* direccion;
    bool valida;
  } mails[] = {
      {u"", true},
      {u"  ana@example.com ", true},
      {u"a@b.c", true},
      {u"ana garcia@example.com", false},
      {u"@example.com", false},
      {u"ana@example", false},
      {u"ana@.com", false},
      {u"ana@example.", false},
      {u"ana@exa@mple.com", false},
      {u"ana@example.com;luis@example.org", true},
      {u"ana@example.com;luis@example.org;", true},
      {u"ana@example.com;luis@example", false},
      {u"ana@example.com; ;luis@example.org", true},  // an empty entry is no address to check
  };
  for (const auto& c : mails)
    EXPECT_EQ(validaEMail(c.direccion), c.valida)
        << std::string(c.direccion, c.direccion + std::char_traits<char16_t>::length(c.direccion));
}

TEST(Identifiers, TitleByModeAndLanguage) {
  ASSERT_EQ(UtilIdioma, nullptr);
  EXPECT_EQ(tituloSegunModo(true, u"Clientes"), u"B\u00fasqueda de Clientes");
  EXPECT_EQ(tituloSegunModo(false, u"Clientes"), u"Gesti\u00f3n de Clientes");

  TIdioma eus(u"EUS", "/nonexistent-tessolde-folder");
  UtilIdioma = &eus;
  EXPECT_EQ(tituloSegunModo(true, u"Clientes"), u"Bezeroak bilaketa");
  EXPECT_EQ(tituloSegunModo(false, u"Clientes"), u"Bezeroak kudeaketa");
  TIdioma esp(u"ESP", "/nonexistent-tessolde-folder");
  UtilIdioma = &esp;
  EXPECT_EQ(tituloSegunModo(false, u"Clientes"), u"Gesti\u00f3n de Clientes");
  // Both engines are locals, so the global pointer must be cleared before they are destroyed.
  UtilIdioma = nullptr;
}

}  // namespace
}  // namespace tessolde
