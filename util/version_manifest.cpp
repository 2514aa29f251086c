/*
 * Builds a small XML document from a version text and a file's date and writes it to a folder. The
 * date is first turned into text under the user's locale, then both values go through the node
 * helper, which drops blank ones. The document is serialized in memory before the file is written.
 */
#include "util/version_manifest.h"

#include <langinfo.h>
#include <locale.h>

#include <ctime>
#include <sstream>

#include "platform/safe_file.h"
#include "util/paths.h"
#include "util/version.h"
#include "util/xml.h"

namespace tessolde {

std::string FechaCorta(TDateTimeValue fecha) {
  const TDateParts p = datevalue::Decode(fecha);
  std::tm partes{};
  // tm counts years from 1900 and months from 0: 9 March 2024 becomes 124, 2, 9.
  partes.tm_year = p.anio - 1900;
  partes.tm_mon = p.mes - 1;
  partes.tm_mday = p.dia;
  locale_t regional = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  // An uninstalled locale yields a null handle, which the calls below cannot take; "C" replaces
  // it.
  if (regional == static_cast<locale_t>(0)) regional = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  char texto[64] = {};
  // The format string belongs to regional, so freelocale must come after this call. A result too
  // long for texto gives n = 0, an empty date and so no "appFecha".
  const size_t n = strftime_l(texto, sizeof texto, nl_langinfo_l(D_FMT, regional), &partes, regional);
  freelocale(regional);
  return std::string(texto, n);
}

std::string TextoVersionXml(const std::string& version, const std::string& fecha) {
  pugi::xml_document doc;
  pugi::xml_node declaracion = doc.append_child(pugi::node_declaration);
  declaracion.append_attribute("version") = "1.0";
  declaracion.append_attribute("encoding") = "UTF-8";
  declaracion.append_attribute("standalone") = "no";
  pugi::xml_node nodo = doc.append_child("Versiones").append_child("version");
  nodo.append_attribute("id") = "Mirvo50";
  TUtilXML::InsertaHijoValor(nodo, "appVersion", version);
  TUtilXML::InsertaHijoValor(nodo, "appFecha", fecha);
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

std::string GuardarVersionXml(const std::string& ejecutable, const std::string& carpeta) {
  const std::string ruta = TUtilCadena::Checkslash(carpeta, true) + "version.xml";
  // The arguments are evaluated first, so an exception while reading the date leaves an existing
  // version.xml as it was.
  SafeWriteFile(ruta, TextoVersionXml(VersionText(), FechaCorta(TUtilFechas::GetFileDate(ejecutable))));
  return ruta;
}

}  // namespace tessolde
