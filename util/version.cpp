/*
 * Narrows four build constants to 16 bits and joins them with points; the nested namespace
 * forwards to the outer functions, so both give one version.
 */
#include "util/version.h"

#include "util/text.h"
#include "util/version_info.h"

namespace tessolde {

void BuildInfo(uint16_t& v1, uint16_t& v2, uint16_t& v3, uint16_t& v4) {
  // Each cast keeps the low 16 bits: 65536 would come out as 0.
  v1 = static_cast<uint16_t>(version_info::kMajor);
  v2 = static_cast<uint16_t>(version_info::kMinor);
  v3 = static_cast<uint16_t>(version_info::kRelease);
  v4 = static_cast<uint16_t>(version_info::kBuild);
}

std::string VersionText() {
  uint16_t v1 = 0, v2 = 0, v3 = 0, v4 = 0;
  BuildInfo(v1, v2, v3, v4);
  return "V" + std::to_string(v1) + "." + std::to_string(v2) + "." + std::to_string(v3) + "." + std::to_string(v4);
}

namespace TUtilFicheros {

void BuildInfo(uint16_t& V1, uint16_t& V2, uint16_t& V3, uint16_t& V4) {
  // Unqualified, this call would find itself and recurse.
  tessolde::BuildInfo(V1, V2, V3, V4);
}

std::u16string version() {
  return TUtilCadena::Utf8ToUtf16(VersionText());
}

}  // namespace TUtilFicheros
}  // namespace tessolde
