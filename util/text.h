#pragma once
// Text helpers of the utility family: UTF-8 edges, random names, accent folding, tokens,
// padding and cleaning, line lists, variant display and the reversible text scrambling.
// Text is UTF-16; lengths and positions count 16-bit units, and positions are 1-based
// where a member takes one.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/errors.h"

namespace tessolde {

// The silent abort: it stops the caller's action, and whoever shows errors to the user
// shows nothing for it.
class EAbort : public EElException {
 public:
  EAbort() : EElException("Operation aborted") {}
  const char* ClassName() const override { return "EAbort"; }
};

class TMemTable;

// A variant as the display helpers see it: unassigned, null, or a value.
struct TVarUnassigned {};
struct TVarNull {};
using TVarValue = std::variant<TVarUnassigned, TVarNull, bool, int64_t, double, std::u16string>;

namespace TUtilCadena {

// ---- edges ----

// Invalid sequences and lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// ASCII and Latin-1 letters change case; everything else stays.
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);

// ---- random names and accents ----

// ALength characters (none for zero or less), each a lower-case letter, an upper-case
// letter or a digit with equal chance for the three classes.
std::u16string RandomString(int ALength);

// Latin letters lose their accent, tilde, diaeresis, cedilla or stroke ("á" -> "a",
// "Ñ" -> "N"), a ligature keeps its first letter ("Æ" -> "A"); every other unit outside
// ASCII becomes "?", so the length never changes.
std::u16string QuitaAcentos(std::u16string_view aStr);

// ---- tokens ----
// Every search for the separator starts at the beginning of what remains; an empty
// separator never occurs.

// 0 when the separator does not occur, else 1 plus its number of occurrences.
int GetTokenCount(std::u16string_view Cadena, std::u16string_view Separador);
// Drops Token - 1 times everything up to and including the first separator, then gives the
// text before the next separator; a last token without a separator after it gives "".
std::u16string GetToken(std::u16string_view Cadena, std::u16string_view Separador, int Token);
// Drops Token times everything up to and including the first separator; gives the rest.
std::u16string GetTokenSiguiente(std::u16string_view Cadena, std::u16string_view Separador, int Token);
// GetToken for 1 to GetTokenCount, appended to lista.
void GetListaToken(std::u16string_view Cadena, std::u16string_view Separador, std::vector<std::u16string>& lista);
// The text between the end of the first TokenIni and the first TokenFin; "" when TokenFin
// does not come after it. EAbort when TokenIni does not occur.
std::u16string GetCadenaEntreToken(std::u16string_view origen, std::u16string_view TokenIni,
                                   std::u16string_view TokenFin);
// Appends every element; the separator goes before one only when origen is not empty then.
void anadeTockens(std::u16string& origen, const std::vector<std::u16string>& lista, std::u16string_view separador);
bool cadenaIntoArray(std::u16string_view cadena, const std::vector<std::u16string>& lista);

// ---- padding and cleaning ----

// The first nuevaLongitud units of a longer cadena; otherwise cadena with relleno repeated
// to make up the difference, after it when isAlineadoIzq, before it otherwise.
std::u16string ConvertirString(bool isAlineadoIzq, int nuevaLongitud, std::u16string_view relleno,
                               std::u16string_view cadena);
// The first espacio units, padded with blanks to espacio: at the end when derecha.
std::u16string formato(std::u16string_view Cadena, int espacio, bool derecha);
// CR LF, then a lone CR, then a lone LF each become one blank.
std::u16string BorraSaltoLinea(std::u16string_view texto);
std::u16string limpiarPuntoComaFinal(std::u16string_view texto);
std::u16string entrecomillar(std::u16string_view parametros);
// ASCII letters and blanks only.
std::u16string SoloLetras(std::u16string_view vCadena);
std::u16string SoloNumeros(std::u16string_view vCadena);
std::u16string SoloNumerosLetras(std::u16string_view vCadena);
// "x_NOMBRE" -> "Nombre"; "nOMBRE" -> "Nombre"; length 0 or 1 unchanged.
std::u16string preety(std::u16string_view texto);
// Two upper-case hexadecimal digits per byte.
std::u16string bintostr(std::string_view bytes);

// ---- decimal separator ----

// The current C locale's decimal separator ("." when it has none that fits one unit).
char16_t DecimalSeparator();
// "." replaces every ","; any other separator replaces every ".".
std::u16string sustituirComaDecimal(std::u16string_view cadena, char16_t nuevoSeparadorDecimal);
// "" counts as 0; either separator is taken as the decimal one. Anything else that is no
// finite number: EElException "'<text>' is not a valid floating point value".
double importarFloat(std::u16string_view texto);
// A "." key becomes "," when the current decimal separator is ",".
void PuntoYComa(char16_t& Key);

// ---- line lists ----

// From the last line to the first, removes every line whose upper-cased text contains
// patron (written in upper case by the caller) and, unless soloEliminar, appends it to
// destino, which thus receives them last line first.
void extraeLineaMemo(std::vector<std::u16string>& origen, std::vector<std::u16string>& destino,
                     std::u16string_view patron, bool soloEliminar);
// Every occurrence of OldTexto, in any letter case, becomes NewTexto in every line.
void RemplazarTextoMemo(std::vector<std::u16string>& lineas, std::u16string_view OldTexto,
                        std::u16string_view NewTexto);

// The memo-field forms work on the text of field campo in the current record of ds: the
// table is put into editing (TUtilDataComp::PostEdit), the lines are changed as above and
// the new text is stored and posted. Lines end at CR LF, CR or LF; they are joined with
// CR LF, and the text ends with one only when it did before.
void extraeLineaMemo(TMemTable& ds, const std::string& campo, std::vector<std::u16string>& destino,
                     std::u16string_view patron, bool soloEliminar);
void RemplazarTextoMemo(TMemTable& ds, const std::string& campo, std::u16string_view OldTexto,
                        std::u16string_view NewTexto);

// ---- variants ----

// Neither unassigned nor null.
bool VarIsAssigned(const TVarValue& valor);
// The value's text ("True"/"False", numbers in decimal with the current decimal
// separator) when assigned, else "[nil]".
std::u16string MyVarToStr(const TVarValue& valor);

// ---- scrambling ----
// Obfuscation, not encryption: anyone with the program recovers the text. Each call runs
// its own generator seeded with Clave and never touches the process's random numbers.

// Two upper-case hexadecimal digits per unit (its low 8 bits).
std::u16string Cifrar(std::u16string_view Texto, int32_t Clave);
// The inverse of Cifrar; "" when any pair is not hexadecimal.
std::u16string Descifrar(std::u16string_view Texto, int32_t Clave);

}  // namespace TUtilCadena
}  // namespace tessolde
