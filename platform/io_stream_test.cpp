#include "platform/io_stream.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace tessolde {
namespace {

// Reads, writes, seeks and sizes agree across the buffers, for both stream kinds.
TEST(IoStreams, FileAndMemoryStreamsAgree) {
  testing::TempFile path(".bin");
  TFileStream file(path.Path(), TFileStream::fmCreate);
  TMemoryStream memory;
  for (TStream* s : {static_cast<TStream*>(&file), static_cast<TStream*>(&memory)}) {
    const std::string big(300 * 1024, 'x');  // larger than one buffer
    s->WriteBytes("hello ");
    s->WriteBytes(big);
    EXPECT_EQ(s->Size(), 6 + static_cast<int64_t>(big.size()));
    s->SetPosition(2);
    s->WriteBytes("LL");  // overwrite in the middle
    s->SetPosition(0);
    std::string head(6, '\0');
    s->ReadBuffer(head.data(), 6);
    EXPECT_EQ(head, "heLLo ");
    s->Seek(-3, TSeekOrigin::soEnd);
    std::string tail(10, '\0');
    EXPECT_EQ(s->Read(tail.data(), 10), 3);
    s->SetPosition(s->Size());
    s->WriteBytes("!");
    EXPECT_EQ(s->Size(), 7 + static_cast<int64_t>(big.size()));
    s->SetSize(4);
    EXPECT_EQ(s->Size(), 4);
    s->SetPosition(0);
    std::string all(4, '\0');
    s->ReadBuffer(all.data(), 4);
    EXPECT_EQ(all, "heLL");
    EXPECT_THROW(s->ReadBuffer(all.data(), 1), std::exception);
    EXPECT_THROW(s->Seek(-1, TSeekOrigin::soBeginning), std::exception);
    // A write that starts inside and runs past the end, then one past a gap (zeros).
    s->SetPosition(2);
    s->WriteBytes("XYZ");
    s->SetPosition(7);
    s->WriteBytes("!");
    EXPECT_EQ(s->Size(), 8);
  }
  file.Flush();
  EXPECT_EQ(path.Read(), std::string("heXYZ\0\0!", 8));
  EXPECT_EQ(memory.Bytes(), std::string("heXYZ\0\0!", 8));
}

}  // namespace
}  // namespace tessolde
