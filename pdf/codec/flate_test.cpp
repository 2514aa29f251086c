// The zlib layer: round trips, the output cap and clear errors for broken data.

#include "pdf/codec/flate.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/base/errors.h"

namespace tessolde {
namespace {

// Restores the process-wide cap after a test changes it.
class FlateCap : public ::testing::Test {
 protected:
  void TearDown() override { FlateSettings::MaxInflateSize = 0; }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // Grows by 7 per byte and by one more at each multiple of 13, modulo 256: index 13 gives 91 + 1
  // = 92, and index 37 gives 259 + 2 = 261, stored as 5.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 13) & 0xFF);
  return s;
}

TEST(Flate, DeflateWritesAZlibStreamThatInflatesBack) {
  // 0 covers empty input; 200000 exceeds the first 65536 bytes of output room, so inflating has to
  // grow its buffer.
  for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{200000}}) {
    const std::string data = Pattern(n);
    const std::string packed = DeflateData(data);
    // Two header bytes and a four-byte checksum are there even for empty input; the check also
    // guards the indexing below.
    ASSERT_GE(packed.size(), 6u);
    EXPECT_EQ(static_cast<uint8_t>(packed[0]), 0x78) << "zlib header";
    // A zlib header read as a big-endian number is a multiple of 31, for example 0x789C = 30876 =
    // 31 * 996.
    EXPECT_EQ(((static_cast<uint8_t>(packed[0]) << 8) | static_cast<uint8_t>(packed[1])) % 31, 0);
    EXPECT_EQ(InflateData(packed), data) << n;
  }
}

TEST(Flate, IgnoresBytesAfterTheEndOfTheZlibStream) {
  EXPECT_EQ(InflateData(DeflateData("abc") + "\r\nendstream"), "abc");
}

TEST(Flate, BrokenDataRaisesTheDecompressionError) {
  const std::string good = DeflateData(Pattern(5000));
  struct Case {
    const char* what;
    std::string data;
  } const cases[] = {
      {"empty", ""},
      {"no zlib header", "plain text, not compressed"},
      {"truncated", good.substr(0, good.size() / 2)},
      {"corrupted body", good.substr(0, 2) + std::string(40, '\xFF')},
  };
  // The corrupted row keeps the valid header, so its failure comes from the block data: 0xFF
  // selects the reserved block type 3.
  for (const auto& c : cases) {
    try {
      InflateData(c.data);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_DECOMPRESSION_FAILED) << c.what;
      EXPECT_EQ(std::string(e.what()).rfind("Decompression error: ", 0), 0u) << e.what();
    }
  }
}

TEST_F(FlateCap, OutputBeyondTheCapFails) {
  const std::string zeros(1 << 20, '\0');
  const std::string bomb = DeflateData(zeros);  // about a thousand to one
  EXPECT_EQ(InflateData(bomb, 1 << 20).size(), zeros.size());
  // One byte less than the output is enough to fail, while the exact size above passes.
  EXPECT_THROW(InflateData(bomb, (1 << 20) - 1), EElPDFError);

  FlateSettings::MaxInflateSize = 4096;
  try {
    // No cap is given, so the default of -1 makes InflateInto ask InflateLimit, which returns the
    // setting.
    InflateData(bomb);
    FAIL() << "the process-wide cap was not applied";
  } catch (const EElPDFError& e) {
    EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_DECOMPRESSION_FAILED);
    EXPECT_NE(std::string(e.what()).find("limit of 4096 bytes"), std::string::npos) << e.what();
  }
}

TEST_F(FlateCap, DefaultCapScalesWithTheInput) {
  constexpr int64_t MiB = int64_t{1} << 20;
  EXPECT_EQ(InflateLimit(0), 64 * MiB);
  EXPECT_EQ(InflateLimit(100), 64 * MiB);
  EXPECT_EQ(InflateLimit(2 * MiB), 200 * MiB);
  // 50 MiB times 100 would be 5000 MiB, so the ceiling of 1 GiB applies.
  EXPECT_EQ(InflateLimit(50 * MiB), 1024 * MiB);
  EXPECT_EQ(InflateLimit(INT64_MAX), 1024 * MiB);
  FlateSettings::MaxInflateSize = 123;
  // A positive setting skips the clamping, so even 123, far below the floor, is returned as it is.
  EXPECT_EQ(InflateLimit(50 * MiB), 123);
}

}  // namespace
}  // namespace tessolde
