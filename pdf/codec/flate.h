#pragma once
// Our layer over zlib: inflate with an output cap and deflate in the zlib format.
// zlib.h stays in flate.cpp so that users of the engine need not see it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessolde {

namespace FlateSettings {
// Process-wide cap on the output of one inflate, in bytes. 0 (the default) chooses the
// cap from the input: 100 times the compressed size, at least 64 MiB and at most 1 GiB.
// Real documents stay far below it; a crafted "zip bomb" stops there instead of
// exhausting memory. A positive value is used as it is, whatever the input.
inline std::atomic<int64_t> MaxInflateSize{0};

inline constexpr int64_t kInflateRatio = 100;
inline constexpr int64_t kInflateFloor = int64_t{64} << 20;
inline constexpr int64_t kInflateCeiling = int64_t{1} << 30;
}  // namespace FlateSettings

// The output cap that applies to an input of inputSize compressed bytes.
int64_t InflateLimit(int64_t inputSize);

// Inflates a zlib stream (header expected). Data after the end of the zlib stream is
// ignored. Raises EElPDFError SB_PDF_ERROR_DECOMPRESSION_FAILED "Decompression error: %s"
// with zlib's message, for truncated data, and when the output would exceed maxOutput
// (InflateLimit of the input when negative).
std::string InflateData(std::string_view data, int64_t maxOutput = -1);
// As InflateData, into out (emptied first), whose capacity is used before more is
// taken: a caller that inflates one large stream after another keeps one buffer instead
// of allocating, growing and faulting in a new one for each.
void InflateInto(std::string_view data, int64_t maxOutput, std::string& out);

// Deflates at level 6 in the zlib format (2-byte header, Adler-32 trailer): one partial
// flush over the whole input, then finish. Raises EElException
// "Compression failed, deflate returned [%d]" when zlib fails.
std::string DeflateData(std::string_view data);

}  // namespace tessolde
