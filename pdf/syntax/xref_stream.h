#pragma once
// The entry data of cross-reference streams: big-endian fields of the widths given by
// /W. Reading and writing whole streams are TElPDFFile::ReadCrossRefStream,
// ProcessCrossRefStream and WriteXrefStream (xref_stream.cpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TElPDFXrefEntry;

// Widths of the three fields of an entry: type, offset (or object-stream number),
// generation (or index in the object stream).
struct TXRefStreamWidths {
  int64_t w1 = 1;
  int64_t w2 = 4;
  int64_t w3 = 1;
  // The bytes of one entry. Widths above 8 are refused when a field is read; they count
  // as 64 here so that no sum can overflow.
  int64_t Total() const { return Clamp(w1) + Clamp(w2) + Clamp(w3); }

 private:
  static int64_t Clamp(int64_t w) { return w < 0 ? 0 : (w > 64 ? 64 : w); }
};

// Reads a field of width bytes at pos and advances pos. Raises "Invalid cross-reference
// stream data" when fewer bytes are left and "Unsupported field size: %d" for a width
// outside 0..8; width 0 gives defaultValue without reading.
uint64_t ReadXRefStreamField(std::string_view data, int64_t& pos, int64_t width, uint64_t defaultValue);

// Bytes needed to hold value big-endian (at least 1).
int64_t XRefStreamFieldWidth(uint64_t value);

// The widths a written stream needs for entries and for its own offset: [1 4 1], widened
// where an offset, object-stream number, generation or index does not fit.
TXRefStreamWidths XRefStreamWidthsFor(const std::vector<TElPDFXrefEntry*>& entries, int64_t selfOffset);

// Appends one entry (type, field 2, field 3) in the given widths.
void AppendXRefStreamEntry(std::string& data, const TXRefStreamWidths& widths, uint64_t type, uint64_t field2,
                           uint64_t field3);

}  // namespace tessolde
