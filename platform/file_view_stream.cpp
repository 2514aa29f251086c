/*
 * Joins a region of a file and a writable tail into one stream: positions below FViewSize are read
 * from the file, those from there on belong to the tail at FPos - FViewSize. A write inside the
 * region first moves the rest of it to the tail through DetachFrom, so the file is never written
 * here. FViewSize can only shrink, and the total is that boundary plus the tail's size.
 */
#include "platform/file_view_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace tessolde {
namespace {

[[noreturn]] void RaiseViewError(const std::string& what) {
  throw EElException("Stream error: " + what);
}

}  // namespace

TFileViewStream::TFileViewStream(TFileStream& file, int64_t offset, int64_t count, TMaybeOwnedStream tail)
    : FOffset(offset), FViewSize(count), FTail(std::move(tail)) {
  if (offset < 0 || count < 0 || offset > INT64_MAX - count) RaiseViewError("view out of range");
  if (!FTail.Get()) RaiseViewError("view without a tail");
  // The view reads through its own TFileStream, which cannot see bytes still in file's write
  // buffer.
  file.Flush();
  const int handle = ::fcntl(file.Handle(), F_DUPFD_CLOEXEC, 0);
  if (handle < 0) RaiseViewError("cannot share \"" + file.Path() + "\": " + std::strerror(errno));
  // FView takes the new handle and closes it in its destructor.
  FView = std::make_unique<TFileStream>(handle, file.Path());
  FTail.Get()->SetSize(0);
}

TFileViewStream::~TFileViewStream() = default;

int64_t TFileViewStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  auto* out = static_cast<char*>(buffer);
  int64_t done = 0;
  if (FPos < FViewSize) {
    const int64_t want = std::min(count, FViewSize - FPos);
    FView->SetPosition(FOffset + FPos);
    const int64_t got = FView->Read(out, want);
    if (got != want) RaiseViewError("\"" + FView->Path() + "\" became shorter while it was read");
    done = got;
    FPos += got;
  }
  // With 100 viewed bytes, a read of 8 at 97 takes 3 from the file and 5 from tail position 0.
  if (done < count && FPos >= FViewSize) {
    TStream& tail = *FTail.Get();
    tail.SetPosition(FPos - FViewSize);
    const int64_t got = tail.Read(out + done, count - done);
    done += got;
    FPos += got;
  }
  return done;
}

void TFileViewStream::DetachFrom(int64_t pos) {
  TStream& tail = *FTail.Get();
  std::string moved(static_cast<size_t>(FViewSize - pos), '\0');
  FView->SetPosition(FOffset + pos);
  if (FView->Read(moved.data(), FViewSize - pos) != FViewSize - pos)
    RaiseViewError("\"" + FView->Path() + "\" became shorter while it was read");
  // Both parts are in memory before the tail is emptied. With 100 viewed bytes, 20 in the tail and
  // pos 60, the 40 moved bytes go before the 20, and the total stays 120.
  std::string rest(static_cast<size_t>(tail.Size()), '\0');
  tail.SetPosition(0);
  tail.ReadBuffer(rest.data(), tail.Size());
  tail.SetSize(0);
  tail.SetPosition(0);
  tail.WriteBytes(moved);
  tail.WriteBytes(rest);
  FViewSize = pos;
}

int64_t TFileViewStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (FPos > INT64_MAX - count) RaiseViewError("write beyond the 64-bit range");
  if (FPos < FViewSize) DetachFrom(FPos);
  TStream& tail = *FTail.Get();
  // A position past the end is reached through zeros, as in a file.
  if (tail.Size() < FPos - FViewSize) tail.SetSize(FPos - FViewSize);
  tail.SetPosition(FPos - FViewSize);
  const int64_t n = tail.Write(buffer, count);
  FPos += n;
  return n;
}

int64_t TFileViewStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) RaiseViewError("seek out of range");
  FPos = base + offset;
  return FPos;
}

int64_t TFileViewStream::Size() {
  return FViewSize + FTail.Get()->Size();
}

void TFileViewStream::SetSize(int64_t size) {
  if (size < 0) RaiseViewError("negative size");
  // Bytes cut off the view do not come back: later growth extends the tail.
  if (size <= FViewSize) {
    FViewSize = size;
    FTail.Get()->SetSize(0);
  } else {
    FTail.Get()->SetSize(size - FViewSize);
  }
  FPos = std::min(FPos, size);
}

bool TFileViewStream::FileRegion(int& handle, int64_t& offset, int64_t& count) {
  // Only viewed bytes lie in the file; once FPos reaches the tail the caller must read normally.
  if (FPos >= FViewSize) return false;
  handle = FView->Handle();
  offset = FOffset + FPos;
  count = FViewSize - FPos;
  return true;
}

}  // namespace tessolde
