#pragma once
// The program's version: the four numbers the build gives it, and its text form.

#include <cstdint>
#include <string>

namespace tessolde {

// Major, minor, release and build.
void BuildInfo(uint16_t& v1, uint16_t& v2, uint16_t& v3, uint16_t& v4);
// "V" and the four numbers separated by points ("V0.1.0.16").
std::string VersionText();

namespace TUtilFicheros {

// The program's own version numbers (major, minor, release, build).
void BuildInfo(uint16_t& V1, uint16_t& V2, uint16_t& V3, uint16_t& V4);
// "V%d.%d.%d.%d" of BuildInfo.
std::u16string version();

}  // namespace TUtilFicheros

}  // namespace tessolde
