/*
 * Translates Spanish captions and message keys by looking them up in four in-memory tables, loaded
 * when an engine is created from XML packets, either files in a folder or embedded text. Captions
 * are brought to a common lookup form and searched in the label table; keys are searched as
 * written in the table their prefix names. The language code is also the name of the column read:
 * Locate moves a table's current record, and FieldByName then reads from it. UtilIdioma, when set,
 * decides for other engines too whether captions are translated, and its tables serve
 * TraduceFormat.
 */
#include "util/idioma.h"

#include <strings.h>
#include <sys/stat.h>

#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "platform/errors.h"
#include "util/idioma_data/packets.h"
#include "util/paths.h"
#include "util/text.h"

namespace tessolde {

TIdioma* UtilIdioma = nullptr;

namespace {

// A dictionary is a few hundred rows; anything far larger is not one.
constexpr std::streamoff kMaxPaquete = 16 * 1024 * 1024;

const char16_t kEspanol[] = u"ESP";

std::string U8(const std::u16string& s) {
  return TUtilCadena::Utf16ToUtf8(s);
}

bool EmpiezaPor(const std::u16string& s, std::u16string_view prefijo) {
  return s.starts_with(prefijo);
}

// Delphi's Trim: every unit up to the blank is whitespace or control.
std::u16string Recorta(std::u16string_view s) {
  size_t ini = 0;
  size_t fin = s.size();
  while (ini < fin && s[ini] <= u' ') ++ini;
  while (fin > ini && s[fin - 1] <= u' ') --fin;
  return std::u16string(s.substr(ini, fin - ini));
}

// The lookup form of a caption: no "&", accents folded, upper case, trimmed.
std::u16string ClaveBusqueda(std::u16string_view texto) {
  // The ampersand goes first and the trim comes last, so "& Salir" also loses the blank behind the
  // ampersand and becomes SALIR.
  std::u16string sinAmp;
  sinAmp.reserve(texto.size());
  for (char16_t c : texto) {
    if (c != u'&') sinAmp.push_back(c);
  }
  return Recorta(TUtilCadena::UpperCase(TUtilCadena::QuitaAcentos(sinAmp)));
}

bool EsLetraAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The first occurrence of `palabra` at or after `desde` that no letter touches on either side.
size_t BuscaPalabra(const std::u16string& texto, const std::u16string& palabra, size_t desde) {
  // A hit inside a longer word is skipped and the search resumes one unit later. SALIR in SALIRYO
  // SALIR is found at 0, where Y follows, and then at 8, where the text ends, so 8 is returned.
  // Digits and punctuation count as word borders.
  for (size_t pos = texto.find(palabra, desde); pos != std::u16string::npos; pos = texto.find(palabra, pos + 1)) {
    const bool antesLibre = pos == 0 || !EsLetraAscii(texto[pos - 1]);
    const size_t fin = pos + palabra.size();
    const bool despuesLibre = fin == texto.size() || !EsLetraAscii(texto[fin]);
    if (antesLibre && despuesLibre) return pos;
  }
  return std::u16string::npos;
}

std::unique_ptr<TMemTable> CargarDiccionario(const std::string& carpeta, const char* fichero, const char* embebido) {
  std::string ruta = carpeta;
  if (!ruta.empty() && ruta.back() != '/') ruta.push_back('/');
  ruta += fichero;
  struct stat st {};
  // The embedded packet is used when no folder is given or stat fails. A path that exists but is a
  // folder, too large or malformed throws instead of being replaced quietly.
  if (!carpeta.empty() && ::stat(ruta.c_str(), &st) == 0) {
    std::ifstream in(ruta, std::ios::binary);
    if (!in) throw EElException("No se puede abrir el diccionario " + ruta);
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxPaquete) {
      throw EElException("El diccionario " + ruta + " no es un fichero normal de 16 MiB como mucho");
    }
    std::ostringstream datos;
    datos << in.rdbuf();
    if (!in && !in.eof()) throw EElException("No se puede leer el diccionario " + ruta);
    return TIdioma::CargarPaquete(datos.str(), ruta);
  }
  return TIdioma::CargarPaquete(embebido, fichero);
}

// One "%s"/"%d" conversion per argument; see FormatMensaje.
[[noreturn]] void FormatoInvalido(const std::u16string& format, const char* motivo) {
  // FormatMensaje dereferences pointers and indexes args right after its checks, which works only
  // because this call does not return.
  throw EElException("Format '" + U8(format) + "' invalid or incompatible with argument: " + motivo);
}

}  // namespace

// siguiente counts the arguments used so far. Argument text goes straight to out and is not
// scanned again, so a %d inside it stays as it is.
std::u16string FormatMensaje(const std::u16string& format, std::span<const TFormatArg> args) {
  std::u16string out;
  out.reserve(format.size());
  size_t siguiente = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != u'%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 == format.size()) FormatoInvalido(format, "lone '%' at the end");
    const char16_t conv = format[++i];
    if (conv == u'%') {
      out.push_back(u'%');
      continue;
    }
    if (conv != u's' && conv != u'd') FormatoInvalido(format, "only %s, %d and %% are accepted");
    if (siguiente == args.size()) FormatoInvalido(format, "too few arguments");
    const TFormatArg& arg = args[siguiente++];
    if (conv == u's') {
      const auto* texto = std::get_if<std::u16string>(&arg);
      if (texto == nullptr) FormatoInvalido(format, "%s needs a text");
      out += *texto;
    } else {
      const auto* numero = std::get_if<int64_t>(&arg);
      if (numero == nullptr) FormatoInvalido(format, "%d needs a number");
      for (char c : std::to_string(*numero)) out.push_back(static_cast<char16_t>(c));
    }
  }
  if (siguiente != args.size()) FormatoInvalido(format, "too many arguments");
  return out;
}

std::unique_ptr<TMemTable> TIdioma::CargarPaquete(const std::string& xml, const std::string& origen) {
  pugi::xml_document doc;
  const pugi::xml_parse_result res =
      doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
  if (!res) {
    throw EElException("El diccionario " + origen + " no es un XML correcto (error en el byte " +
                       std::to_string(res.offset) + ")");
  }
  const pugi::xml_node paquete = doc.child("DATAPACKET");
  // A missing pugixml node is an empty handle whose children are empty too, so the chain can run
  // to its end and one test below covers each level.
  const pugi::xml_node campos = paquete.child("METADATA").child("FIELDS");
  const pugi::xml_node filas = paquete.child("ROWDATA");
  if (!paquete || !campos || !filas) {
    throw EElException("El diccionario " + origen +
                       " no es un paquete de datos (DATAPACKET, METADATA/FIELDS, ROWDATA)");
  }
  std::vector<std::string> nombres;
  for (const pugi::xml_node campo : campos.children("FIELD")) {
    const std::string nombre = campo.attribute("attrname").value();
    if (nombre.empty()) throw EElException("El diccionario " + origen + " tiene un campo (FIELD) sin nombre");
    for (const std::string& previo : nombres) {
      if (strcasecmp(previo.c_str(), nombre.c_str()) == 0) {
        throw EElException("El diccionario " + origen + " declara dos veces el campo " + nombre);
      }
    }
    nombres.push_back(nombre);
  }
  if (nombres.empty()) throw EElException("El diccionario " + origen + " no tiene campos");
  auto tabla = std::make_unique<TMemTable>(nombres);
  for (const pugi::xml_node fila : filas.children("ROW")) {
    tabla->Append();
    // Attributes that name no field (such as a row-state mark) carry nothing for lookups.
    for (const pugi::xml_attribute attr : fila.attributes()) {
      if (tabla->FindField(attr.name()) >= 0)
        tabla->SetFieldByName(attr.name(), TUtilCadena::Utf8ToUtf16(attr.value()));
    }
    tabla->Post();
  }
  tabla->First();
  return tabla;
}

TIdioma::TIdioma(std::u16string idioma) : TIdioma(std::move(idioma), TUtilFicheros::AppDir()) {}

// If one dictionary throws, the tables already loaded are freed and no half-loaded engine exists.
// The language code is not checked against the columns here: an unknown one fails only when a
// lookup finds a row and reads its column.
TIdioma::TIdioma(std::u16string idioma, const std::string& carpeta) : FIdioma(std::move(idioma)) {
  FCds = CargarDiccionario(carpeta, kFicheroEtiquetas, idioma_data::kPaqueteEtiquetas);
  FCdsMsg = CargarDiccionario(carpeta, kFicheroMensajes, idioma_data::kPaqueteMensajes);
  FCdsWrn = CargarDiccionario(carpeta, kFicheroAvisos, idioma_data::kPaqueteAvisos);
  FCdsRaise = CargarDiccionario(carpeta, kFicheroErrores, idioma_data::kPaqueteErrores);
}

TIdioma::~TIdioma() = default;

// The global engine outranks this one: with an EUS engine in UtilIdioma, an ESP engine also
// answers true, yet still reads its own ESP column.
bool TIdioma::VerificaIdioma() const {
  const TIdioma* motor = UtilIdioma != nullptr ? UtilIdioma : this;
  return motor->FIdioma != kEspanol;
}

bool TIdioma::VerificaIdiomaMSG() const {
  return FCdsMsg != nullptr;
}

// traduccion can be overwritten with an empty text when the answer is false, so callers use it
// only after true.
bool TIdioma::BuscarEtiqueta(const std::u16string& clave, std::u16string& traduccion) const {
  if (!FCds->Locate("ESP", clave)) return false;
  traduccion = FCds->FieldByName(U8(FIdioma));
  // A row without a text in this language translates nothing.
  return !traduccion.empty();
}

// F.Clientes: puts the colon aside and looks up F.CLIENTES; when that fails, CLIENTES is looked up
// without the first two units, and Bezeroak, the D. mark and the colon are joined. Only one final
// mark is removed, so Salir:: is searched as SALIR: and not found.
std::u16string TIdioma::BuscarDiccionario(const std::u16string& caption) const {
  if (!VerificaIdioma()) return caption;
  std::u16string texto = caption;
  std::u16string sufijo;
  if (!texto.empty() && (texto.back() == u'.' || texto.back() == u';' || texto.back() == u':')) {
    sufijo = texto.back();
    texto.pop_back();
  }
  const std::u16string clave = ClaveBusqueda(texto);
  std::u16string traduccion;
  if (BuscarEtiqueta(clave, traduccion)) return traduccion + sufijo;
  // Abbreviated captions ("F." fecha, "C." codigo) keep their abbreviation in the other language.
  const char16_t* marca = EmpiezaPor(texto, u"F.") ? u" D." : EmpiezaPor(texto, u"C.") ? u" K." : nullptr;
  // substr throws when it starts past the end, hence the size test.
  if (marca != nullptr && clave.size() >= 2 && BuscarEtiqueta(clave.substr(2), traduccion)) {
    return traduccion + marca + sufijo;
  }
  return caption;
}

std::u16string TIdioma::traduce(const std::u16string& texto) const {
  return VerificaIdioma() ? BuscarDiccionario(texto) : texto;
}

// tabla is not const because Locate moves its current record; both columns are then read from that
// same record.
bool TIdioma::BuscarClave(TMemTable& tabla, const char* columnaClave, const std::u16string& clave,
                          std::u16string& texto) const {
  if (!tabla.Locate(columnaClave, clave)) return false;
  texto = tabla.FieldByName(U8(FIdioma));
  // A key without a text in this language falls back to its Spanish text; without any text it
  // is shown as written rather than as an empty box.
  if (texto.empty()) texto = tabla.FieldByName("ESP");
  return !texto.empty();
}

std::u16string TIdioma::BuscarDiccionarioMSG(const std::u16string& texto) const {
  std::u16string resultado;
  if (EmpiezaPor(texto, u"MSG_") && BuscarClave(*FCdsMsg, "MSG", texto, resultado)) return resultado;
  return texto;
}

std::u16string TIdioma::BuscarDiccionarioWRN(const std::u16string& texto) const {
  std::u16string resultado;
  if (EmpiezaPor(texto, u"WRN_") && BuscarClave(*FCdsWrn, "WRN", texto, resultado)) return resultado;
  return texto;
}

std::u16string TIdioma::BuscarDiccionarioRSE(const std::u16string& texto) const {
  std::u16string resultado;
  if (EmpiezaPor(texto, u"RSE_") && BuscarClave(*FCdsRaise, "RSE", texto, resultado)) return resultado;
  return texto;
}

// The text comes from UtilIdioma, not from this engine: called on an ESP engine while an EUS one
// is global, it fills the Basque text. A key that is not found is itself used as the format, so
// the arguments must fit its own placeholders.
std::u16string TIdioma::TraduceFormat(const std::u16string& format, std::span<const TFormatArg> args) const {
  const TIdioma* motor = UtilIdioma;
  if (motor != nullptr && motor->VerificaIdiomaMSG()) {
    std::u16string texto;
    bool hallado = false;
    if (EmpiezaPor(format, u"WRN_")) {
      hallado = motor->BuscarClave(*motor->FCdsWrn, "WRN", format, texto);
    } else if (EmpiezaPor(format, u"MSG_")) {
      hallado = motor->BuscarClave(*motor->FCdsMsg, "MSG", format, texto);
    } else if (EmpiezaPor(format, u"RSE_")) {
      hallado = motor->BuscarClave(*motor->FCdsRaise, "RSE", format, texto);
    }
    // The key itself has no placeholders, so only its text is filled.
    if (hallado) return FormatMensaje(texto, args);
  }
  return FormatMensaje(format, args);
}

// normal keeps the punctuation, so words are read from letras but replaced in resultado. Clientes
// y proveedores becomes Bezeroak Y PROVEEDORES with cursor at 8, and then Bezeroak Y
// Hornitzaileak.
std::u16string TIdioma::TraduceCompuesto(const std::u16string& texto) const {
  const std::u16string normal = ClaveBusqueda(texto);
  const std::u16string letras = TUtilCadena::SoloLetras(normal);
  std::u16string resultado = normal;
  size_t cursor = 0;  // words are replaced left to right, never inside an earlier translation
  bool hallado = false;
  bool primera = true;
  size_t ini = 0;
  while (ini < letras.size()) {
    size_t fin = letras.find(u' ', ini);
    if (fin == std::u16string::npos) fin = letras.size();
    const std::u16string palabra = letras.substr(ini, fin - ini);
    ini = fin + 1;
    if (palabra.empty()) continue;
    std::u16string traduccion;
    if (BuscarEtiqueta(palabra, traduccion)) {
      // A word may have no match here when dropped punctuation joined its two halves; the text
      // then stays as it is.
      const size_t pos = BuscaPalabra(resultado, palabra, cursor);
      if (pos != std::u16string::npos) {
        resultado.replace(pos, palabra.size(), traduccion);
        cursor = pos + traduccion.size();
        hallado = true;
      }
    } else if (primera && EmpiezaPor(texto, u"C.") && palabra.size() > 1 &&
               BuscarEtiqueta(palabra.substr(1), traduccion)) {
      // "C.CLIENTE" reads as the word "CCLIENTE": the code abbreviation and the word after it.
      const std::u16string resto = palabra.substr(1);
      // The first compare also proves there are at least two units, without which comparing from
      // position 2 could throw. For C.Clientes, ten units are replaced by K.Bezeroak, and cursor
      // becomes 2 + 8 = 10.
      if (resultado.compare(0, 2, u"C.") == 0 && resultado.compare(2, resto.size(), resto) == 0) {
        resultado.replace(0, 2 + resto.size(), u"K." + traduccion);
        cursor = 2 + traduccion.size();
        hallado = true;
      }
    }
    // Empty words skip this line, so the flag still belongs to the first real word.
    primera = false;
  }
  return hallado ? resultado : texto;
}

// Labels that are unknown, or looked up while VerificaIdioma is false, are written back unchanged.
void TIdioma::DiccionarioDataSet(TMemTable& ds) const {
  for (size_t i = 0; i < ds.FieldCount(); ++i) {
    const std::string& campo = ds.FieldName(i);
    ds.SetDisplayLabel(campo, BuscarDiccionario(ds.DisplayLabel(campo)));
  }
}

void TIdioma::DiccionarioDataSet(const std::vector<TMemTable*>& tablas) const {
  if (!VerificaIdioma()) return;
  for (TMemTable* ds : tablas) {
    if (ds != nullptr) DiccionarioDataSet(*ds);
  }
}

}  // namespace tessolde
