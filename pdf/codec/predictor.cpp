/*
 * Turns predicted rows back into raw bytes, for the PNG row filters and for TIFF differencing at
 * one byte per component. DecodePNG checks the window and the row layout before it allocates, then
 * rebuilds the rows from top to bottom, because a filter may need the finished row above and the
 * finished bytes to the left. DecodeTIFF works in place on the string it was handed by value. Bad
 * parameters end in RaiseInvalidPNG in both, while an unknown row type has its own error code.
 */
#include "pdf/codec/predictor.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "pdf/base/errors.h"

namespace tessolde {
namespace {

[[noreturn]] void RaiseInvalidPNG() {
  throw EElPDFError(SB_PDF_ERROR_INVALID_PNG_DATA, pdfmsg::InvalidPNGData);
}

// Bytes per row (without the type byte) and per pixel, checked against overflow.
struct RowLayout {
  int64_t rowBytes = 0;
  int64_t pixelBytes = 0;
};

RowLayout ComputeLayout(int64_t columns, int64_t colors, int64_t bitsPerComponent) {
  const bool bitsOk = bitsPerComponent == 1 || bitsPerComponent == 2 || bitsPerComponent == 4 ||
                      bitsPerComponent == 8 || bitsPerComponent == 16;
  if (columns < 1 || colors < 1 || !bitsOk) RaiseInvalidPNG();
  int64_t pixelBits = 0;
  int64_t rowBits = 0;
  // The 8 held back from INT64_MAX leaves room for the + 7 of the rounding below.
  if (__builtin_mul_overflow(colors, bitsPerComponent, &pixelBits) ||
      __builtin_mul_overflow(pixelBits, columns, &rowBits) || rowBits > INT64_MAX - 8)
    RaiseInvalidPNG();
  // Both sizes round up: 3 columns of one 4-bit color are 12 bits, so 2 row bytes, and the 4-bit
  // pixel still counts as 1 byte.
  return {(rowBits + 7) / 8, (pixelBits + 7) / 8};
}

}  // namespace

bool IsPNGPredictor(int64_t predictor) {
  return predictor > 9;
}

uint8_t PaethPredictor(int left, int up, int upLeft) {
  // For left 100, up 50, upLeft 60, p is 90 and the distances are 10, 40 and 30, so left wins.
  // Ties go to left, then up; an encoder and a decoder must agree on that order.
  const int p = left + up - upLeft;
  const int pa = std::abs(p - left);
  const int pb = std::abs(p - up);
  const int pc = std::abs(p - upLeft);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(left);
  if (pb <= pc) return static_cast<uint8_t>(up);
  return static_cast<uint8_t>(upLeft);
}

std::string DecodePNG(std::string_view data, int64_t offset, int64_t count, int64_t columns, int64_t colors,
                      int64_t bitsPerComponent) {
  const auto size = static_cast<int64_t>(data.size());
  // The subtraction comes last, when offset is known to lie within size, so it cannot go negative.
  if (offset < 0 || count < 0 || offset > size || count > size - offset) RaiseInvalidPNG();
  const RowLayout layout = ComputeLayout(columns, colors, bitsPerComponent);
  const int64_t stride = layout.rowBytes + 1;  // cannot overflow: rowBytes <= INT64_MAX / 8
  if (count == 0) return {};
  if (count % stride != 0) RaiseInvalidPNG();  // also a row longer than the data
  const int64_t rows = count / stride;
  const auto width = static_cast<size_t>(layout.rowBytes);
  const auto bpp = static_cast<size_t>(layout.pixelBytes);

  std::string out(static_cast<size_t>(rows) * width, '\0');
  // Starts as zeros: the first row has no row above it.
  std::vector<uint8_t> up(width, 0);
  const auto* in = reinterpret_cast<const uint8_t*>(data.data() + offset);
  auto* dst = reinterpret_cast<uint8_t*>(out.data());
  for (int64_t r = 0; r < rows; ++r, in += stride, dst += width) {
    const uint8_t type = in[0];
    if (type > 4)
      throw EElPDFError(SB_PDF_ERROR_UNSUPPORTED_PNG_PREDICTOR,
                        FormatMessage(pdfmsg::UnsupportedPNGPredictor, static_cast<int>(type)));
    const uint8_t* x = in + 1;
    for (size_t i = 0; i < width; ++i) {
      const int a = i >= bpp ? dst[i - bpp] : 0;
      const int b = up[i];
      const int c = i >= bpp ? up[i - bpp] : 0;
      int v = 0;
      switch (type) {
        case 0:
          v = x[i];
          break;
        case 1:
          v = x[i] + a;
          break;
        case 2:
          v = x[i] + b;
          break;
        case 3:
          v = x[i] + (a + b) / 2;
          break;
        default:
          v = x[i] + PaethPredictor(a, b, c);
          break;
      }
      // Sums wrap modulo 256, as the filters require: 250 + 10 gives 4.
      dst[i] = static_cast<uint8_t>(v);
    }
    std::copy(dst, dst + width, up.begin());
  }
  return out;
}

std::string DecodeTIFF(std::string data, int64_t columns, int64_t colors) {
  int64_t rowBytes = 0;
  if (columns < 1 || colors < 1 || __builtin_mul_overflow(columns, colors, &rowBytes)) RaiseInvalidPNG();
  auto* bytes = reinterpret_cast<uint8_t*>(data.data());
  const auto size = static_cast<int64_t>(data.size());
  for (int64_t row = 0; row < size;) {
    const int64_t end = rowBytes < size - row ? row + rowBytes : size;
    // Runs upwards so that bytes[i - colors] is already restored when it is added.
    for (int64_t i = row + colors; i < end; ++i) bytes[i] = static_cast<uint8_t>(bytes[i] + bytes[i - colors]);
    row = end;
  }
  return data;
}

}  // namespace tessolde
