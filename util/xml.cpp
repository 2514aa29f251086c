#include "util/xml.h"

#include "util/text.h"

namespace tessolde::TUtilXML {

namespace {

// Blanks and control characters, as a trim of text sees them.
bool IsTrimmed(unsigned c) {
  return c <= 0x20;
}

// The value without the control characters XML 1.0 cannot hold (all below a blank but
// tab, line feed and carriage return): written as they are they would make the whole
// document unreadable.
std::string XmlText(std::string_view valor) {
  std::string text;
  text.reserve(valor.size());
  for (char c : valor) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 || u == '\t' || u == '\n' || u == '\r') text += c;
  }
  return text;
}

}  // namespace

pugi::xml_node InsertaHijoValor(pugi::xml_node padre, std::string_view nombre, std::string_view valor) {
  while (!valor.empty() && IsTrimmed(static_cast<unsigned char>(valor.front()))) valor.remove_prefix(1);
  while (!valor.empty() && IsTrimmed(static_cast<unsigned char>(valor.back()))) valor.remove_suffix(1);
  if (valor.empty() || !padre) return {};
  pugi::xml_node hijo = padre.append_child(std::string(nombre).c_str());
  hijo.text().set(XmlText(valor).c_str());
  return hijo;
}

pugi::xml_node InsertaHijoValor(pugi::xml_node padre, std::u16string_view nombre, std::u16string_view valor) {
  return InsertaHijoValor(padre, TUtilCadena::Utf16ToUtf8(nombre), TUtilCadena::Utf16ToUtf8(valor));
}

}  // namespace tessolde::TUtilXML
