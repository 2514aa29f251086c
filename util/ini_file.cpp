/*
 * Turns INI text into an ordered list of sections and lines, answers lookups from that list and
 * turns it back into text. Load passes the file's bytes to Parse, the readers go through the two
 * Buscar overloads, and WriteString edits the line Buscar finds or appends one. Changes stay in
 * memory until UpdateFile hands the result of Text to SafeWriteFile. A line keeps its text as read
 * until it is written to; Text copies such a line and rebuilds the others from key and value.
 */
#include "util/ini_file.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/errors.h"
#include "platform/safe_file.h"

namespace tessolde {

namespace {

bool EsBlanco(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Recorta(std::string_view s) {
  while (!s.empty() && EsBlanco(s.front())) s.remove_prefix(1);
  while (!s.empty() && EsBlanco(s.back())) s.remove_suffix(1);
  return s;
}

// Folds only A to Z and compares byte by byte, so UTF-8 letters beyond ASCII must match exactly:
// "É" and "é" are different names.
bool IgualSinCaja(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// One pair of enclosing double quotes is not part of the value: it lets a value keep
// blanks at its ends.
std::string QuitaComillas(std::string_view v) {
  // The size test keeps a lone quote from counting as both ends of a pair.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Counterpart of QuitaComillas: asks for quotes where Parse would otherwise trim blanks or strip a
// pair that belongs to the value.
bool NecesitaComillas(std::string_view v) {
  if (v.empty()) return false;
  if (EsBlanco(v.front()) || EsBlanco(v.back())) return true;
  return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

void CompruebaLinea(std::string_view texto, const char* que) {
  if (texto.find_first_of("\r\n") != std::string_view::npos) {
    throw EElException(std::string("INI: a ") + que + " cannot hold a line break");
  }
}

}  // namespace

TIniFile::TIniFile(std::string path) : FPath(std::move(path)) {
  // The section before any header exists from the start, so Parse can use back() at once and
  // Buscar can begin at index 1.
  FSecciones.emplace_back();
}

TIniFile TIniFile::Load(const std::string& path) {
  std::error_code ec;
  // If the existence check itself fails, the file does not count as missing: control goes on to
  // the open below.
  if (!std::filesystem::exists(path, ec) && !ec) return TIniFile(path);
  // On POSIX systems a directory can be opened for reading, so the open check alone would not
  // catch it.
  if (std::filesystem::is_directory(path, ec)) throw EElException("No se puede leer " + path + ": es una carpeta");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EElException("No se puede leer " + path);
  std::ostringstream texto;
  texto << in.rdbuf();
  if (in.bad()) throw EElException("No se puede leer " + path);
  return Parse(path, texto.str());
}

TIniFile TIniFile::Parse(std::string path, std::string_view text) {
  TIniFile ini(std::move(path));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  while (!text.empty()) {
    size_t fin = text.find('\n');
    std::string_view linea = text.substr(0, fin);
    // A last line without a newline takes all the rest, and a final newline adds no empty line
    // after it.
    text.remove_prefix(fin == std::string_view::npos ? text.size() : fin + 1);
    if (!linea.empty() && linea.back() == '\r') linea.remove_suffix(1);

    std::string_view limpia = Recorta(linea);
    if (limpia.size() >= 2 && limpia.front() == '[' && limpia.back() == ']') {
      TSeccion s;
      s.header = std::string(limpia);
      s.name = std::string(Recorta(limpia.substr(1, limpia.size() - 2)));
      ini.FSecciones.push_back(std::move(s));
      continue;
    }
    TLinea l;
    l.raw = std::string(linea);
    size_t igual = limpia.find('=');
    bool comentario = !limpia.empty() && (limpia.front() == ';' || limpia.front() == '#');
    // An empty key marks a raw line, so "=x" is kept as text only. The first '=' splits: "a=b=c"
    // gives key "a" and value "b=c".
    if (!comentario && igual != std::string_view::npos && igual > 0) {
      l.key = std::string(Recorta(limpia.substr(0, igual)));
      l.value = QuitaComillas(Recorta(limpia.substr(igual + 1)));
    }
    ini.FSecciones.back().lineas.push_back(std::move(l));
  }
  return ini;
}

const TIniFile::TSeccion* TIniFile::Buscar(std::string_view section) const {
  // The first match wins, so a later section with the same name is kept in the text but not
  // searched.
  for (size_t i = 1; i < FSecciones.size(); ++i) {
    if (IgualSinCaja(FSecciones[i].name, Recorta(section))) return &FSecciones[i];
  }
  return nullptr;
}

const TIniFile::TLinea* TIniFile::Buscar(std::string_view section, std::string_view key) const {
  const TSeccion* s = Buscar(section);
  if (s == nullptr) return nullptr;
  for (const TLinea& l : s->lineas) {
    if (!l.key.empty() && IgualSinCaja(l.key, Recorta(key))) return &l;
  }
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return Buscar(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  return Buscar(section, key) != nullptr;
}

std::optional<std::string> TIniFile::Value(std::string_view section, std::string_view key) const {
  const TLinea* l = Buscar(section, key);
  if (l == nullptr) return std::nullopt;
  return l->value;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, const std::string& defecto) const {
  return Value(section, key).value_or(defecto);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t defecto) const {
  std::optional<std::string> v = Value(section, key);
  if (!v || v->empty()) return defecto;
  std::string_view s = *v;
  // from_chars accepts a minus but no plus, so the plus is dropped here; without the second test
  // "+-2" would read as -2.
  if (s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() == '-') return defecto;
  }
  int32_t n = 0;
  auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // The whole value must be consumed: "3x" stops at the x and gives the default, as do blanks kept
  // by quotes.
  if (ec != std::errc() || fin != s.data() + s.size() || s.empty()) return defecto;
  return n;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string_view nombre = Recorta(section), clave = Recorta(key);
  // All checks run before the first change, so a refused call leaves the sections as they were.
  CompruebaLinea(section, "section name");
  CompruebaLinea(key, "key");
  CompruebaLinea(value, "value");
  if (nombre.empty() || nombre.find(']') != std::string_view::npos) {
    throw EElException("INI: invalid section name \"" + std::string(section) + "\"");
  }
  // These keys would read back as something else: ";k" as a comment, "a=b" as key "a", and "[k"
  // with a value ending in "]" as a header.
  if (clave.empty() || clave.find('=') != std::string_view::npos || clave.front() == ';' || clave.front() == '#' ||
      clave.front() == '[') {
    throw EElException("INI: invalid key \"" + std::string(key) + "\"");
  }
  auto* s = const_cast<TSeccion*>(Buscar(nombre));
  if (s == nullptr) {
    TSeccion nueva;
    nueva.name = std::string(nombre);
    nueva.header = "[" + nueva.name + "]";
    FSecciones.push_back(std::move(nueva));
    s = &FSecciones.back();
  }
  // Looked up only once the section is in place, because push_back can move the sections and
  // invalidate earlier pointers.
  auto* l = const_cast<TLinea*>(Buscar(nombre, clave));
  if (l == nullptr) {
    s->lineas.push_back(TLinea{"", std::string(clave), ""});
    l = &s->lineas.back();
  }
  l->value = std::string(value);
  l->raw.clear();  // rebuilt from key and value on writing
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

std::string TIniFile::Text() const {
  std::string out;
  for (const TSeccion& s : FSecciones) {
    if (!s.header.empty()) out += s.header + "\n";
    for (const TLinea& l : s.lineas) {
      // A blank line has neither raw text nor key; the key test sends it here, so it stays an
      // empty line.
      if (!l.raw.empty() || l.key.empty()) {
        out += l.raw;
      } else {
        out += l.key + "=";
        out += NecesitaComillas(l.value) ? "\"" + l.value + "\"" : l.value;
      }
      out += "\n";
    }
  }
  return out;
}

void TIniFile::UpdateFile() const {
  try {
    SafeWriteFile(FPath, Text());
  } catch (const EElException& e) {
    throw EElException("No se puede escribir " + FPath);
  }
}

}  // namespace tessolde
