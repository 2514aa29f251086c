#pragma once
// Predictors of Flate-compressed data: the PNG predictors (values 10 to 15, where the
// type byte of each row chooses the filter) and the TIFF predictor 2 at 8 bits per
// component; any other value is refused by the stream decoder.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessolde {

// The /Predictor value of the TIFF predictor.
inline constexpr int64_t kTIFFPredictor = 2;

// True for the PNG predictor values (greater than 9).
bool IsPNGPredictor(int64_t predictor);

// The Paeth predictor of the PNG format.
uint8_t PaethPredictor(int left, int up, int upLeft);

// Undoes the PNG row filters over data[offset, offset + count). Each row is a filter-type
// byte followed by ceil(columns * colors * bitsPerComponent / 8) bytes; the left
// neighbour of a byte lies one pixel back (ceil(colors * bitsPerComponent / 8) bytes, at
// least one). With the defaults a pixel is one byte. Raises EElPDFError
// SB_PDF_ERROR_INVALID_PNG_DATA "Invalid PNG data" when the parameters cannot describe
// the data (columns, colors or bits out of range, a row size that overflows, a count that
// is not a multiple of the row size) and SB_PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR for a
// row type above 4.
std::string DecodePNG(std::string_view data, int64_t offset, int64_t count, int64_t columns, int64_t colors = 1,
                      int64_t bitsPerComponent = 8);

// Undoes the TIFF predictor 2 at 8 bits per component: in each row of columns * colors
// bytes, every byte is added to the byte one pixel (colors bytes) before it. A last row
// cut short is undone as far as it goes, as other readers do. Raises "Invalid PNG data"
// when columns or colors are below 1 or their product overflows.
std::string DecodeTIFF(std::string data, int64_t columns, int64_t colors = 1);

}  // namespace tessolde
