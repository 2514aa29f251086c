#include "platform/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/errors.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

[[noreturn]] void RaiseFileError(const std::string& what, const std::string& path) {
  throw EElException("Cannot " + what + " \"" + path + "\": " + std::strerror(errno));
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// The permissions the result gets: the replaced file's, else those of a new file.
mode_t TargetMode(const std::string& destination) {
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) return st.st_mode & 07777;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseFileError("open the folder", folder);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  errno = err;
  if (rc != 0) RaiseFileError("flush the folder", folder);
}

// Opens a regular file for reading: never a device or a pipe, which could block or
// never end.
int OpenRegularFile(const std::string& path) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) RaiseFileError("open", path);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    errno = EINVAL;
    RaiseFileError("copy what is not a regular file,", path);
  }
  return in;
}

struct TFdCloser {
  int fd;
  ~TFdCloser() { ::close(fd); }
};

// Copies the whole of in (the file source, opened by OpenRegularFile) into fd from its
// start, inside the kernel when the file systems allow; returns the number of bytes.
int64_t CopyInto(int fd, int in, const std::string& source) {
  int64_t done = KernelCopy(in, 0, fd, 0, INT64_MAX);
  // Plain reads and writes from wherever the kernel copy stopped.
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::pread(in, buf.data(), buf.size(), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseFileError("read", source);
    if (n == 0) return done;
    for (ssize_t put = 0; put < n;) {
      const ssize_t w = ::pwrite(fd, buf.data() + put, static_cast<size_t>(n - put), static_cast<off_t>(done + put));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) RaiseFileError("copy", source);
      put += w;
    }
    done += n;
  }
}

}  // namespace

TSafeFileWriter::TSafeFileWriter(std::string destination, const std::string& copyOf)
    : FDestination(std::move(destination)) {
  const std::filesystem::path dest(FDestination);
  std::string pattern = FolderOf(FDestination) + "/." + dest.filename().string() + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) RaiseFileError("create a temporary file beside", FDestination);
  FTempPath = name.data();
  try {
    if (!copyOf.empty()) {
      const TFdCloser in{OpenRegularFile(copyOf)};
      CopyInto(fd, in.fd, copyOf);
    }
  } catch (...) {
    ::close(fd);
    ::unlink(FTempPath.c_str());
    throw;
  }
  ::close(fd);
  try {
    FStream = std::make_unique<TFileStream>(FTempPath, TFileStream::fmOpenReadWrite);
  } catch (...) {
    ::unlink(FTempPath.c_str());
    throw;
  }
}

TSafeFileWriter::~TSafeFileWriter() {
  if (FCommitted) return;
  try {
    FStream.reset();
  } catch (...) {
    // Nothing to report from a destructor; the file is removed below either way.
  }
  ::unlink(FTempPath.c_str());
}

void TSafeFileWriter::Commit() {
  // Replacing a file, the new bytes reach the disk before the rename, so that a crash
  // leaves the old file or the new one, never an empty one in its place. A new file puts
  // nothing of the caller's at stake: it is renamed into place without waiting for the
  // disk, which for a folder of small files is most of the time.
  struct stat st {};
  const bool replacing = ::lstat(FDestination.c_str(), &st) == 0;
  if (replacing) FStream->Sync();
  FStream.reset();
  if (::chmod(FTempPath.c_str(), TargetMode(FDestination)) != 0) RaiseFileError("set the permissions of", FTempPath);
  if (::rename(FTempPath.c_str(), FDestination.c_str()) != 0) RaiseFileError("replace", FDestination);
  FCommitted = true;
  if (replacing) SyncFolder(FolderOf(FDestination));
}

std::unique_ptr<TFileStream> CreateScratchFile(const std::string& folder) {
  std::string pattern = (folder.empty() ? std::string(".") : folder) + "/.tessolde-scratch.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) RaiseFileError("create a scratch file in", folder);
  ::close(fd);
  const std::string path = name.data();
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(path, TFileStream::fmOpenReadWrite);
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  ::unlink(path.c_str());
  return stream;
}

int64_t CopyFileContents(const std::string& from, const std::string& to) {
  // The source is checked before the destination is emptied: a source that is no
  // regular file, or is the destination itself, must leave both as they were.
  const TFdCloser in{OpenRegularFile(from)};
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) RaiseFileError("create", to);
  int64_t size = 0;
  try {
    struct stat a {
    }, b{};
    if (::fstat(in.fd, &a) == 0 && ::fstat(out, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      errno = EINVAL;
      RaiseFileError("copy a file onto itself,", to);
    }
    if (::ftruncate(out, 0) != 0) RaiseFileError("write", to);
    size = CopyInto(out, in.fd, from);
  } catch (...) {
    ::close(out);
    throw;
  }
  if (::close(out) != 0) RaiseFileError("write", to);
  return size;
}

void SafeWriteFile(const std::string& path, std::string_view bytes) {
  TSafeFileWriter writer(path);
  writer.Stream().WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  writer.Commit();
}

}  // namespace tessolde
