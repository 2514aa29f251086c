#pragma once
// Attribute keys of the distributed-signing state kept between its two phases.

#include <string_view>

namespace tessolde {

// Attribute keys of the distributed-signing state. Both phases of a distributed
// signature must use the same values; the user-data key is empty by design.
inline constexpr std::string_view SB_OID_DC_PDF_SIGNATURE_OFFSET = "TessoldePDFSignatureOffset";
inline constexpr std::string_view SB_OID_DC_PDF_SIGNATURE_LENGTH = "TessoldePDFSignatureLength";
inline constexpr std::string_view SB_OID_DC_PDF_PRESIGNATURE_LENGTH = "TessoldePDFPreSignatureLength";
inline constexpr std::string_view SB_OID_DC_PDF_USER_DATA = "";

}  // namespace tessolde
