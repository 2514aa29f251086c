#pragma once
// Seekable byte streams the engine reads from and writes to (64-bit positions).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessolde {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;

  // Reads up to count bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes; returns the number written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

  // Read or write exactly count bytes, else raise EStreamError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  void WriteBytes(const std::string& bytes) { WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size())); }
  // Copies count bytes (the whole source from its start when count is 0). From a stream
  // whose bytes lie in a file into a file, the copy runs inside the kernel.
  int64_t CopyFrom(TStream& source, int64_t count);
  // Where the bytes from the position on lie unchanged in a file: its handle, the file
  // offset of the position and how many bytes follow there; false when they do not.
  virtual bool FileRegion(int& /*handle*/, int64_t& /*offset*/, int64_t& /*count*/) { return false; }
  // The first of the stream's Size() bytes when they lie in memory as one block, so that
  // a reader may look at them in place instead of copying them out; null otherwise. Valid
  // until the stream is next written to or resized.
  virtual const char* Contiguous() { return nullptr; }
};

// Puts a stream back at the position it had when the guard was made.
class TStreamPositionGuard {
 public:
  explicit TStreamPositionGuard(TStream& stream) : FStream(stream), FSaved(stream.Position()) {}
  ~TStreamPositionGuard() { FStream.SetPosition(FSaved); }
  TStreamPositionGuard(const TStreamPositionGuard&) = delete;
  TStreamPositionGuard& operator=(const TStreamPositionGuard&) = delete;

 private:
  TStream& FStream;
  int64_t FSaved;
};

// A stream over a growable byte array in memory.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : FData(std::move(bytes)) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FData.size()); }
  void SetSize(int64_t size) override;

  const std::string& Bytes() const { return FData; }
  std::string& Bytes() { return FData; }
  const char* Contiguous() override { return FData.data(); }

 private:
  std::string FData;
  int64_t FPos = 0;
};

// A stream over a file, with a read buffer and a write buffer.
class TFileStream : public TStream {
 public:
  enum Mode { fmOpenRead, fmOpenReadWrite, fmCreate };
  TFileStream(const std::string& path, Mode mode);
  // Takes over an open handle; path only names it in messages.
  TFileStream(int handle, std::string path);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t size) override;

  // Writes the buffered bytes; Sync also asks the disk to keep them.
  void Flush();
  void Sync();
  const std::string& Path() const { return FPath; }
  int Handle() const { return FHandle; }
  bool FileRegion(int& handle, int64_t& offset, int64_t& count) override;
  // Copies up to count bytes of source that lie in a file to the position inside the
  // kernel; returns how many it copied (the rest is for a buffered copy).
  int64_t CopyRegionFrom(TStream& source, int64_t count);

 private:
  void DropReadBuffer();

  std::string FPath;
  int FHandle = -1;
  int64_t FPos = 0;
  std::string FReadBuf;
  int64_t FReadBufPos = 0;  // file position of FReadBuf[0]
  int64_t FReadChunk = 0;   // the size of the next refill
  std::string FWriteBuf;
  int64_t FWriteBufPos = 0;  // file position of FWriteBuf[0]
  int64_t FDiskSize = -1;    // size on disk as far as we know; -1 until asked
};

// Copies count bytes of the file in from inPos to the file out at outPos inside the kernel
// as far as the file systems allow; returns how many were copied (fewer than count when
// the kernel cannot go on, or in ends early).
int64_t KernelCopy(int in, int64_t inPos, int out, int64_t outPos, int64_t count);

// A stream that is either owned (freed with this) or borrowed (the caller's): one type
// in place of a pointer and a flag that must be kept in step.
class TMaybeOwnedStream {
 public:
  TMaybeOwnedStream() = default;
  TMaybeOwnedStream(TMaybeOwnedStream&&) noexcept = default;
  TMaybeOwnedStream& operator=(TMaybeOwnedStream&&) noexcept = default;

  void Borrow(TStream* stream) {
    FOwned.reset();
    FStream = stream;
  }
  void Own(std::unique_ptr<TStream> stream) {
    FOwned = std::move(stream);
    FStream = FOwned.get();
  }
  // A stream handed over with a flag saying whether the receiver frees it.
  void Take(TStream* stream, bool owned) {
    if (owned) {
      Own(std::unique_ptr<TStream>(stream));
    } else {
      Borrow(stream);
    }
  }
  // The stream a handler supplies, with whether the receiver frees it (a handler that says
  // nothing keeps its stream); when it supplies none, a new memory stream this owns.
  template <class Handler>
  TStream* Supply(Handler&& handler) {
    TStream* stream = nullptr;
    bool owned = false;
    handler(stream, owned);
    if (stream) {
      Take(stream, owned);
    } else {
      Own(std::make_unique<TMemoryStream>());
    }
    return FStream;
  }
  void Reset() { Borrow(nullptr); }
  TStream* Get() const { return FStream; }
  bool Owned() const { return FOwned != nullptr; }

 private:
  std::unique_ptr<TStream> FOwned;
  TStream* FStream = nullptr;
};

// A read-only stream over bytes that outlive it: parsing out of bytes already in memory
// (the decoded data of an object stream) without a copy.
class TByteViewStream : public TStream {
 public:
  explicit TByteViewStream(std::string_view bytes) : FBytes(bytes) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()); }
  void SetSize(int64_t) override {}
  const char* Contiguous() override { return FBytes.data(); }

 private:
  std::string_view FBytes;
  int64_t FPos = 0;
};

// A stream with a position of its own over another stream: every read or write happens
// at this position and then puts the other stream back where its own reader left it.
// The target of an incremental update, which may copy lazily read data out of the very
// stream it appends to. Starts at the end of base.
class TAppendTarget : public TStream {
 public:
  explicit TAppendTarget(TStream& base) : FBase(base), FPos(base.Size()) {}
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FBase.Size(); }
  void SetSize(int64_t size) override { FBase.SetSize(size); }

 private:
  template <class Op>
  int64_t AtOwnPosition(Op op);

  TStream& FBase;
  int64_t FPos;
};

}  // namespace tessolde
