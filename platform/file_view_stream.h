#pragma once
// A working copy of a file that is never read whole into memory: its first bytes are
// read where they lie in the file (pread, through a buffer), and what is written goes to
// a tail stream of its own. Signing a large file appends a few kilobytes to it; the
// bytes before them are never copied into memory.
//
// pread and not a map: a map of a file that someone else truncates faults (SIGBUS) on the
// next access, and every page of a map that is read counts as the process's memory. A
// view over a file that shrank raises a stream error instead.

#include <cstdint>
#include <memory>

#include "platform/io_stream.h"

namespace tessolde {

class TFileViewStream : public TStream {
 public:
  // Views count bytes of file from offset (the view reads through a handle of its own,
  // so file may go first); written bytes go to tail.
  TFileViewStream(TFileStream& file, int64_t offset, int64_t count, TMaybeOwnedStream tail);
  ~TFileViewStream() override;
  TFileViewStream(const TFileViewStream&) = delete;
  TFileViewStream& operator=(const TFileViewStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;
  bool FileRegion(int& handle, int64_t& offset, int64_t& count) override;

  // How many of the first bytes are still read from the file.
  int64_t ViewSize() const { return FViewSize; }

 private:
  // A write into the viewed bytes: those from pos on move to the front of the tail.
  void DetachFrom(int64_t pos);

  std::unique_ptr<TFileStream> FView;
  int64_t FOffset;
  int64_t FViewSize;
  TMaybeOwnedStream FTail;
  int64_t FPos = 0;
};

}  // namespace tessolde
