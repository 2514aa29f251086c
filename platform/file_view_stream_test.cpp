#include "platform/file_view_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

std::string ReadAll(TStream& s) {
  std::string out(static_cast<size_t>(s.Size()), '\0');
  s.SetPosition(0);
  s.ReadBuffer(out.data(), s.Size());
  return out;
}

TMaybeOwnedStream MemoryTail() {
  TMaybeOwnedStream tail;
  tail.Own(std::make_unique<TMemoryStream>());
  return tail;
}

// The view reads the file where it lies and keeps what is written apart; whatever is
// done to it, it reads as a memory copy of the same bytes treated alike.
TEST(FileViewStream, BehavesAsACopyOfTheRegion) {
  const std::string bytes = Pattern(600 * 1024);  // larger than a read buffer
  testing::TempFile path(".bin", "HEAD" + bytes);
  TFileStream file(path.Path(), TFileStream::fmOpenRead);
  struct TCase {
    const char* what;
    void (*change)(TStream&);
  };
  const TCase cases[] = {
      {"nothing", [](TStream&) {}},
      {"append",
       [](TStream& s) {
         s.Seek(0, TSeekOrigin::soEnd);
         s.WriteBytes("\nupdate\n");
       }},
      {"append past a gap",
       [](TStream& s) {
         s.Seek(5, TSeekOrigin::soEnd);
         s.WriteBytes("x");
       }},
      {"write inside the view",
       [](TStream& s) {
         s.SetPosition(1000);
         s.WriteBytes("INSIDE");
         s.Seek(0, TSeekOrigin::soEnd);
         s.WriteBytes("tail");
       }},
      {"shrink into the view, then append",
       [](TStream& s) {
         s.SetSize(300000);
         s.Seek(0, TSeekOrigin::soEnd);
         s.WriteBytes("after");
       }},
      {"rewrite from the start",
       [](TStream& s) {
         s.SetSize(0);
         s.WriteBytes("new");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    file.SetPosition(4);
    TFileViewStream view(file, 4, static_cast<int64_t>(bytes.size()), MemoryTail());
    TMemoryStream copy(bytes);
    c.change(view);
    c.change(copy);
    EXPECT_EQ(view.Size(), copy.Size());
    EXPECT_EQ(ReadAll(view), copy.Bytes());
    // Read across the end of the view in one call.
    const int64_t at = std::max<int64_t>(0, view.ViewSize() - 3);
    std::string across(8, '\0'), expected(8, '\0');
    view.SetPosition(at);
    copy.SetPosition(at);
    EXPECT_EQ(view.Read(across.data(), 8), copy.Read(expected.data(), 8));
    EXPECT_EQ(across, expected);
  }
  EXPECT_EQ(path.Read(), "HEAD" + bytes);  // the file itself is never written
}

// Written out to a file, the viewed bytes are copied by the kernel, or left where they
// stand when the file is the viewed one at the same place; the result is the same.
TEST(FileViewStream, CopiesOutThroughTheKernel) {
  const std::string bytes = Pattern(300 * 1024);
  testing::TempFile source(".bin", bytes);
  testing::TempFile other(".bin");
  {
    TFileStream into(other.Path(), TFileStream::fmOpenReadWrite);
    TFileStream file(source.Path(), TFileStream::fmOpenRead);
    TFileViewStream view(file, 0, static_cast<int64_t>(bytes.size()), MemoryTail());
    view.Seek(0, TSeekOrigin::soEnd);
    view.WriteBytes("%%EOF\n");
    into.CopyFrom(view, 0);
  }
  EXPECT_EQ(other.Read(), bytes + "%%EOF\n");
  {
    // Written back over the very file it views, as a signer's working copy is.
    TFileStream file(source.Path(), TFileStream::fmOpenReadWrite);
    TFileViewStream view(file, 0, static_cast<int64_t>(bytes.size()), MemoryTail());
    view.Seek(0, TSeekOrigin::soEnd);
    view.WriteBytes("%%EOF\n");
    file.SetSize(view.Size());
    file.SetPosition(0);
    view.SetPosition(0);
    file.CopyFrom(view, view.Size());
  }
  EXPECT_EQ(source.Read(), bytes + "%%EOF\n");
}

// A file cut short under the view is an error to report, never a fault.
TEST(FileViewStream, FileTruncatedUnderTheViewIsAnError) {
  const std::string bytes = Pattern(100 * 1024);
  testing::TempFile path(".bin", bytes);
  TFileStream file(path.Path(), TFileStream::fmOpenRead);
  TFileViewStream view(file, 0, static_cast<int64_t>(bytes.size()), MemoryTail());
  ASSERT_EQ(::truncate(path.Path().c_str(), 10), 0);
  std::string buf(4096, '\0');
  view.SetPosition(50000);
  EXPECT_THROW(view.Read(buf.data(), 4096), std::exception);
  TMemoryStream into;
  EXPECT_THROW(into.CopyFrom(view, 0), std::exception);
}

// Whole files: the copy is exact at every size around the buffer sizes, and only regular
// files are copied (a pipe would block, a folder has no bytes).
TEST(FileCopy, CopiesRegularFilesOnly) {
  testing::TempDir dir;
  for (size_t size : {size_t{0}, size_t{1}, size_t{16 * 1024}, size_t{1024 * 1024 + 3}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Pattern(size);
    testing::TempFile from(".bin", bytes);
    const std::string to = (dir / "copy.bin").string();
    EXPECT_EQ(CopyFileContents(from.Path(), to), static_cast<int64_t>(size));
    TFileStream copy(to, TFileStream::fmOpenRead);
    EXPECT_EQ(ReadAll(copy), bytes);
  }
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(CopyFileContents(fifo, (dir / "x").string()), std::exception);
  EXPECT_THROW(CopyFileContents(dir.Path().string(), (dir / "y").string()), std::exception);
  EXPECT_THROW(CopyFileContents((dir / "missing").string(), (dir / "z").string()), std::exception);
  // A refused source, or the destination itself as source, leaves the destination whole.
  const std::string kept = Pattern(4096);
  testing::TempFile target(".bin", kept);
  EXPECT_THROW(CopyFileContents(fifo, target.Path()), std::exception);
  EXPECT_THROW(CopyFileContents(target.Path(), target.Path()), std::exception);
  TFileStream after(target.Path(), TFileStream::fmOpenRead);
  EXPECT_EQ(ReadAll(after), kept);
}

}  // namespace
}  // namespace tessolde
