/*
 * Implements streams over memory, files and a byte view, plus a target that works on another
 * stream at a position of its own. TFileStream reads and writes by absolute offset and keeps at
 * most one of its two buffers filled: Read flushes pending writes first, and Write drops what was
 * read ahead. CopyFrom tries the kernel copy when the destination is a file and moves the
 * remainder through a buffer. FDiskSize caches the file's size, so code that grows or cuts the
 * file must keep it current.
 */
#include "platform/io_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/errors.h"

namespace tessolde {
namespace {

constexpr int64_t kBufferSize = 256 * 1024;
constexpr int64_t kMinReadChunk = 16 * 1024;

[[noreturn]] void RaiseStreamError(const std::string& what) {
  throw EElException("Stream error: " + what);
}

// A result beyond the end is allowed; only overflow and a negative position raise. The overflow
// test subtracts from INT64_MAX because signed addition that overflows is undefined.
int64_t ResolveSeek(int64_t offset, TSeekOrigin origin, int64_t pos, int64_t size) {
  int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? pos : size;
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) RaiseStreamError("seek out of range");
  return base + offset;
}

}  // namespace

void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Read(buffer, count) != count) RaiseStreamError("read past the end");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) RaiseStreamError("write failed");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // A count of 0 means the whole source from its start, wherever it stood.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  int64_t done = 0;
  if (auto* file = dynamic_cast<TFileStream*>(this)) done = file->CopyRegionFrom(source, count);
  // The kernel copy may stop early, having moved both positions past what it copied, so the loop
  // carries on from there.
  if (done == count) return done;
  std::string buf(static_cast<size_t>(std::min<int64_t>(count - done, kBufferSize)), '\0');
  while (done < count) {
    const int64_t n = std::min<int64_t>(count - done, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    done += n;
  }
  return done;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  const int64_t size = Size();
  if (count <= 0 || FPos >= size) return 0;
  const int64_t n = std::min(count, size - FPos);
  std::memcpy(buffer, FData.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FPos > INT64_MAX - count) RaiseStreamError("write beyond the 64-bit range");
  const int64_t end = FPos + count;
  if (FPos == Size()) {
    // Appending, the common case (copying a file in, writing a new one): the bytes go in
    // once, without first filling the new room with zeros.
    FData.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
  } else {
    // After a seek past the end, resize fills the gap with zeros: with 10 bytes and FPos 15,
    // writing 2 gives 17 bytes, of which 10 to 14 are zero.
    if (end > Size()) FData.resize(static_cast<size_t>(end));
    std::memcpy(FData.data() + FPos, buffer, static_cast<size_t>(count));
  }
  FPos = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  FPos = ResolveSeek(offset, origin, FPos, Size());
  return FPos;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) RaiseStreamError("negative size");
  FData.resize(static_cast<size_t>(size));
  FPos = std::min(FPos, size);
}

TFileStream::TFileStream(const std::string& path, Mode mode) : FPath(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case fmOpenRead:
      flags |= O_RDONLY;
      break;
    case fmOpenReadWrite:
      flags |= O_RDWR;
      break;
    case fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  // The 0600 mode applies only when the file is created; existing files keep their permissions.
  FHandle = ::open(path.c_str(), flags, 0600);
  if (FHandle < 0) RaiseStreamError("cannot open \"" + path + "\": " + std::strerror(errno));
}

TFileStream::TFileStream(int handle, std::string path) : FPath(std::move(path)), FHandle(handle) {
  if (FHandle < 0) RaiseStreamError("no handle for \"" + FPath + "\"");
}

TFileStream::~TFileStream() {
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; callers that care call Flush first.
  }
  if (FHandle >= 0) ::close(FHandle);
}

void TFileStream::DropReadBuffer() {
  FReadBuf.clear();
  FReadBufPos = 0;
}

// pwrite may take fewer bytes than asked, so done counts what went out. If a write fails, the
// buffer is kept whole, and the next Flush writes it again from FWriteBufPos.
void TFileStream::Flush() {
  size_t done = 0;
  while (done < FWriteBuf.size()) {
    const ssize_t n = ::pwrite(FHandle, FWriteBuf.data() + done, FWriteBuf.size() - done,
                               static_cast<off_t>(FWriteBufPos + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseStreamError("cannot write \"" + FPath + "\": " + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // An empty buffer wrote nothing: its position may be that of bytes a resize cut off since.
  if (FDiskSize >= 0 && done > 0) FDiskSize = std::max<int64_t>(FDiskSize, FWriteBufPos + static_cast<int64_t>(done));
  FWriteBuf.clear();
}

void TFileStream::Sync() {
  Flush();
  if (::fsync(FHandle) != 0) RaiseStreamError("cannot sync \"" + FPath + "\": " + std::strerror(errno));
}

int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Pending writes must reach the file first, or pread would return the old bytes.
  Flush();
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t bufEnd = FReadBufPos + static_cast<int64_t>(FReadBuf.size());
    // Each pass serves what the buffer holds, or reads straight into the caller's memory, or
    // refills the buffer for the next pass; a result below count means the file ended.
    if (FPos >= FReadBufPos && FPos < bufEnd) {
      const int64_t n = std::min(count - done, bufEnd - FPos);
      std::memcpy(out + done, FReadBuf.data() + (FPos - FReadBufPos), static_cast<size_t>(n));
      done += n;
      FPos += n;
      continue;
    }
    if (count - done >= kBufferSize) {  // large reads bypass the buffer
      const ssize_t n = ::pread(FHandle, out + done, static_cast<size_t>(count - done), static_cast<off_t>(FPos));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseStreamError("cannot read \"" + FPath + "\": " + std::strerror(errno));
      if (n == 0) break;
      done += n;
      FPos += n;
      continue;
    }
    // Reads that go on where the buffer ended grow it; a jump elsewhere (a parser
    // following references through a large file) starts small again, so that each jump
    // does not copy a quarter megabyte out of the page cache.
    const bool goesOn = !FReadBuf.empty() && FPos == bufEnd;
    // Sequential refills grow from 16 KiB through 32, 64 and 128 to 256 KiB.
    FReadChunk = goesOn ? std::min(FReadChunk * 2, kBufferSize) : kMinReadChunk;
    FReadBuf.resize(static_cast<size_t>(FReadChunk));
    ssize_t n;
    do {
      n = ::pread(FHandle, FReadBuf.data(), FReadBuf.size(), static_cast<off_t>(FPos));
    } while (n < 0 && errno == EINTR);
    if (n < 0) RaiseStreamError("cannot read \"" + FPath + "\": " + std::strerror(errno));
    FReadBuf.resize(static_cast<size_t>(n));
    FReadBufPos = FPos;
    if (n == 0) break;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  DropReadBuffer();
  // Only a write that continues the buffered run can join it. With 20 bytes buffered at 100, a
  // write at 120 is appended, while one at 110 flushes them and starts a new run.
  if (FWriteBuf.empty() || FWriteBufPos + static_cast<int64_t>(FWriteBuf.size()) != FPos) {
    Flush();
    FWriteBufPos = FPos;
  }
  FWriteBuf.append(static_cast<const char*>(buffer), static_cast<size_t>(count));
  FPos += count;
  if (static_cast<int64_t>(FWriteBuf.size()) >= kBufferSize) Flush();
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t size = origin == TSeekOrigin::soEnd ? Size() : 0;
  FPos = ResolveSeek(offset, origin, FPos, size);
  return FPos;
}

int64_t TFileStream::Size() {
  // The parser asks for the size once per object: ask the system once and track our writes.
  if (FDiskSize < 0) {
    struct stat st {};
    if (::fstat(FHandle, &st) != 0) RaiseStreamError("cannot stat \"" + FPath + "\"");
    FDiskSize = st.st_size;
  }
  if (FWriteBuf.empty()) return FDiskSize;
  // Unflushed bytes count too: with 1000 on disk and 50 buffered at 990, the size is 1040.
  return std::max<int64_t>(FDiskSize, FWriteBufPos + static_cast<int64_t>(FWriteBuf.size()));
}

void TFileStream::SetSize(int64_t size) {
  // Bytes left in the write buffer would otherwise be written after the cut and could make the
  // file longer again.
  Flush();
  DropReadBuffer();
  if (::ftruncate(FHandle, static_cast<off_t>(size)) != 0)
    RaiseStreamError("cannot resize \"" + FPath + "\": " + std::strerror(errno));
  FDiskSize = size;
  FPos = std::min(FPos, size);
}

bool TFileStream::FileRegion(int& handle, int64_t& offset, int64_t& count) {
  // The caller reads through the raw handle and would miss buffered bytes.
  Flush();
  handle = FHandle;
  offset = FPos;
  count = std::max<int64_t>(0, Size() - FPos);
  return true;
}

namespace {

// Two handles opened separately still name one file if device and inode agree; a failed fstat
// counts as different.
bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// Returns how much was moved without a user-space buffer, from 0 up to count; on less, CopyFrom
// does the rest. A source that has no file region at its position gives 0.
int64_t TFileStream::CopyRegionFrom(TStream& source, int64_t count) {
  int in = -1;
  int64_t inPos = 0, available = 0;
  if (&source == this || !source.FileRegion(in, inPos, available)) return 0;
  const int64_t want = std::min(count, available);
  if (want <= 0) return 0;
  Flush();
  DropReadBuffer();
  int64_t n = 0;
  // A working copy read in place over the very file it is written back to: the bytes
  // already stand where they go, within the size the file has.
  if (inPos == FPos && SameFile(in, FHandle) && FPos <= Size() - want) {
    n = want;
  } else {
    n = KernelCopy(in, inPos, FHandle, FPos, want);
  }
  // FileRegion leaves the source where it stood, and the kernel works on explicit offsets, so its
  // position must be moved by hand.
  source.Seek(n, TSeekOrigin::soCurrent);
  FPos += n;
  if (FDiskSize >= 0) FDiskSize = std::max(FDiskSize, FPos);
  return n;
}

int64_t KernelCopy(int in, int64_t inPos, int out, int64_t outPos, int64_t count) {
  // Passing offsets by pointer leaves the handles' own file positions alone; copy_file_range
  // advances from and to itself.
  loff_t from = inPos;
  loff_t to = outPos;
  int64_t done = 0;
  while (done < count) {
    const auto chunk = static_cast<size_t>(std::min<int64_t>(count - done, int64_t{1} << 30));
    const ssize_t n = ::copy_file_range(in, &from, out, &to, chunk, 0);
    if (n > 0) {
      done += n;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // File systems or kernels that cannot: the caller copies the rest through a buffer.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) break;
    RaiseStreamError(std::string("kernel copy failed: ") + std::strerror(errno));
  }
  return done;
}

// ---- views and append targets ----------------------------------------------------------

int64_t TByteViewStream::Read(void* buffer, int64_t count) {
  const int64_t n = std::min(count, Size() - FPos);
  if (n <= 0) return 0;
  std::memcpy(buffer, FBytes.data() + FPos, static_cast<size_t>(n));
  FPos += n;
  return n;
}

int64_t TByteViewStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : (origin == TSeekOrigin::soCurrent ? FPos : Size());
  // Unlike the other streams here, this one clamps instead of raising. Limiting offset first keeps
  // the sum from overflowing: with size 100 and FPos 40, an offset of 1000 becomes 100, the sum
  // 140 and the result 100.
  FPos = std::clamp<int64_t>(base + std::clamp<int64_t>(offset, -Size(), Size()), 0, Size());
  return FPos;
}

// FPos advances only after op returns, by the count it reports, so an op that throws leaves it
// unchanged.
template <class Op>
int64_t TAppendTarget::AtOwnPosition(Op op) {
  int64_t n = 0;
  {
    TStreamPositionGuard guard(FBase);
    FBase.SetPosition(FPos);
    n = op();
  }
  FPos += n;
  return n;
}

int64_t TAppendTarget::Read(void* buffer, int64_t count) {
  return AtOwnPosition([&] { return FBase.Read(buffer, count); });
}

int64_t TAppendTarget::Write(const void* buffer, int64_t count) {
  return AtOwnPosition([&] { return FBase.Write(buffer, count); });
}

int64_t TAppendTarget::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
  // As in a file, a position past the end is accepted; FBase sees it only at the next read or
  // write.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
    throw EElException("Stream error: seek out of range");
  FPos = base + offset;
  return FPos;
}

}  // namespace tessolde
