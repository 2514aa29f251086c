#pragma once
// The version manifest "version.xml": the program's version and its executable's date, for
// the tools that deploy it. Written into the program's data folder, since the executable's
// own folder may not be writable.

#include <string>

#include "util/dates.h"

namespace tessolde {

// fecha as the user's regional settings write a short date (the LC_TIME date format).
std::string FechaCorta(TDateTimeValue fecha);

// The manifest: declaration version "1.0", encoding "UTF-8", standalone "no"; root
// "Versiones" with one "version" (id "Mirvo50") holding "appVersion" and "appFecha", each
// only when its value is not blank.
std::string TextoVersionXml(const std::string& version, const std::string& fecha);

// Writes the manifest of the running program (its version, and the short date of
// ejecutable's last change) to carpeta + "version.xml", replacing it atomically; returns
// that path. EElException naming the file on failure.
std::string GuardarVersionXml(const std::string& ejecutable, const std::string& carpeta);

}  // namespace tessolde
