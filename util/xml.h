#pragma once
// The XML node helper of the utility family, over pugixml.

#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace tessolde::TUtilXML {

// Appends to padre a child element nombre whose text is valor trimmed of blanks and control
// characters at both ends, and returns it. When nothing is left of valor (or padre is an
// empty node) nothing is added and the empty node is returned.
pugi::xml_node InsertaHijoValor(pugi::xml_node padre, std::u16string_view nombre, std::u16string_view valor);
// The same with UTF-8 name and value.
pugi::xml_node InsertaHijoValor(pugi::xml_node padre, std::string_view nombre, std::string_view valor);

}  // namespace tessolde::TUtilXML
