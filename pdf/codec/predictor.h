#pragma once
// Predictors of Flate-compressed data. Only the PNG predictors (values 10 to 15, where
// the type byte of each row chooses the filter) are decoded; the TIFF predictor 2 and
// any other value are refused by the stream decoder.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessolde {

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

}  // namespace tessolde
