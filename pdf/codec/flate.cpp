/*
 * Inflates and deflates whole buffers in memory, passing them through zlib in pieces that fit its
 * counters. Both directions take input through FeedInput, which hands over the next piece once the
 * last is used up, and both loop until zlib reports the end of the stream. Inflating writes
 * straight into the caller's string and fails as soon as the output passes the cap; deflating
 * collects its output through a stack buffer. Guards free zlib's state on return and on
 * exceptions.
 */
#include "pdf/codec/flate.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <new>

#include "pdf/base/errors.h"

namespace tessolde {
namespace {

// zlib counts in uInt; larger inputs are fed in pieces of this size.
constexpr uInt kMaxChunk = uInt{1} << 30;
constexpr size_t kOutChunk = 64 * 1024;

[[noreturn]] void RaiseInflateError(const std::string& detail) {
  throw EElPDFError(SB_PDF_ERROR_DECOMPRESSION_FAILED, FormatMessage(pdfmsg::DecompressionFailed, detail.c_str()));
}

std::string ZlibMessage(const z_stream& zs, int rc) {
  // zlib's own text is the most exact; msg can be null, and then the return code chooses the
  // words.
  if (zs.msg) return zs.msg;
  switch (rc) {
    case Z_DATA_ERROR:
      return "data error";
    case Z_STREAM_ERROR:
      return "stream error";
    case Z_NEED_DICT:
      return "preset dictionary needed";
    case Z_BUF_ERROR:
      return "unexpected end of data";
    default:
      return "zlib error " + std::to_string(rc);
  }
}

// Ends the zlib stream on every path out of a scope.
struct InflateGuard {
  // Holds a reference, so the guard is declared after the z_stream and is destroyed before it. It
  // is created only once the init call has succeeded.
  z_stream& zs;
  ~InflateGuard() { inflateEnd(&zs); }
};
struct DeflateGuard {
  z_stream& zs;
  ~DeflateGuard() { deflateEnd(&zs); }
};

void FeedInput(z_stream& zs, std::string_view data, size_t& fed) {
  if (zs.avail_in != 0 || fed >= data.size()) return;
  const size_t n = std::min<size_t>(data.size() - fed, kMaxChunk);
  // Without ZLIB_CONST, next_in points to non-const bytes, though zlib only reads them; hence the
  // const_cast.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
  zs.avail_in = static_cast<uInt>(n);
  fed += n;
}

}  // namespace

int64_t InflateLimit(int64_t inputSize) {
  const int64_t fixed = FlateSettings::MaxInflateSize.load(std::memory_order_relaxed);
  if (fixed > 0) return fixed;
  const int64_t in = std::max<int64_t>(inputSize, 0);
  // Compares by division because the product could overflow: above 10737418 bytes (1 GiB / 100)
  // the ceiling applies without multiplying.
  const int64_t scaled = in > FlateSettings::kInflateCeiling / FlateSettings::kInflateRatio
                             ? FlateSettings::kInflateCeiling
                             : in * FlateSettings::kInflateRatio;
  return std::clamp(scaled, FlateSettings::kInflateFloor, FlateSettings::kInflateCeiling);
}

std::string InflateData(std::string_view data, int64_t maxOutput) {
  std::string out;
  InflateInto(data, maxOutput, out);
  return out;
}

void InflateInto(std::string_view data, int64_t maxOutput, std::string& out) {
  if (maxOutput < 0) maxOutput = InflateLimit(static_cast<int64_t>(data.size()));
  z_stream zs{};
  int rc = inflateInit(&zs);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) RaiseInflateError(ZlibMessage(zs, rc));
  InflateGuard guard{zs};

  // zlib writes straight into out, which grows by doubling; one byte past the cap is
  // room enough to see the cap exceeded.
  out.clear();
  // With a cap of 100, room is 101, and a 101st byte proves the excess. The min keeps the + 1 from
  // overflowing at INT64_MAX.
  const auto room = static_cast<size_t>(std::min<int64_t>(maxOutput, std::numeric_limits<int64_t>::max() - 1)) + 1;
  size_t used = 0;
  size_t fed = 0;
  for (;;) {
    FeedInput(zs, data, fed);
    // Once past the cap check, used is at most maxOutput and so below room: a full buffer can
    // always grow by at least one byte, and zlib is never called without output space.
    if (used == out.size()) out.resize(std::min(std::max({out.capacity(), kOutChunk, used * 2}), room));
    // Set anew on each round, since resize may have moved the buffer.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, kMaxChunk));
    const uInt before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    const size_t produced = before - zs.avail_out;
    used += produced;
    // Comes before the end-of-stream test, so a stream that ends just past the cap fails too.
    if (static_cast<int64_t>(used) > maxOutput)
      RaiseInflateError("output exceeds the limit of " + std::to_string(maxOutput) + " bytes");
    if (rc == Z_STREAM_END) {
      out.resize(used);
      return;
    }
    if (rc == Z_BUF_ERROR) {
      // No progress: either the input is used up (truncated data) or zlib is stuck.
      if (zs.avail_in == 0 && fed >= data.size()) RaiseInflateError("unexpected end of data");
      continue;
    }
    if (rc != Z_OK) RaiseInflateError(ZlibMessage(zs, rc));
    if (produced == 0 && zs.avail_in == 0 && fed >= data.size()) RaiseInflateError("unexpected end of data");
  }
}

std::string DeflateData(std::string_view data) {
  z_stream zs{};
  int rc = deflateInit(&zs, 6);
  if (rc == Z_MEM_ERROR) throw std::bad_alloc();
  if (rc != Z_OK) throw EElException(FormatMessage("Compression failed, deflate returned [%d]", rc));
  DeflateGuard guard{zs};

  std::string out;
  char buf[kOutChunk];
  size_t fed = 0;
  bool flushed = false;
  for (;;) {
    FeedInput(zs, data, fed);
    const bool lastInput = fed >= data.size();
    // A partial flush once the whole input is in, then finish.
    const int mode = !lastInput ? Z_NO_FLUSH : (flushed ? Z_FINISH : Z_PARTIAL_FLUSH);
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = deflate(&zs, mode);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    // Z_BUF_ERROR only means that this call could make no progress, for instance when a flush is
    // repeated with nothing left to write; the loop then moves on to Z_FINISH.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      throw EElException(FormatMessage("Compression failed, deflate returned [%d]", rc));
    // Appended before the end test because the call that returns Z_STREAM_END can still deliver
    // bytes, such as the trailer.
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) return out;
    // The flush is complete once zlib has room left over and no input pending.
    if (mode == Z_PARTIAL_FLUSH && zs.avail_out != 0 && zs.avail_in == 0) flushed = true;
  }
}

}  // namespace tessolde
