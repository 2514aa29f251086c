#pragma once
// Writing over a file without ever leaving it half written: the new bytes go to a
// temporary file in the destination's folder, which is flushed to disk and then renamed
// over the destination. A failure before the rename leaves the destination as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tessolde {

class TFileStream;

class TSafeFileWriter {
 public:
  // Creates the temporary file (mode 0600 while it is written) beside destination; with
  // copyOf, the file starts as a copy of that file (copied inside the kernel when it can).
  explicit TSafeFileWriter(std::string destination, const std::string& copyOf = "");
  // Without Commit, removes the temporary file.
  ~TSafeFileWriter();
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  // The temporary file, open for reading and writing.
  TFileStream& Stream() { return *FStream; }
  const std::string& TempPath() const { return FTempPath; }
  const std::string& Destination() const { return FDestination; }

  // Gives the temporary file the destination's permissions (those of a new file when there
  // is none) and renames it over the destination. When a file is replaced, the new bytes
  // and then the folder are flushed to disk around the rename; a new file is not waited for.
  void Commit();

 private:
  std::string FDestination;
  std::string FTempPath;
  std::unique_ptr<TFileStream> FStream;
  bool FCommitted = false;
};

// Copies the regular file from over to (created with mode 0600 when new), inside the
// kernel when the file systems allow; returns the number of bytes copied.
int64_t CopyFileContents(const std::string& from, const std::string& to);

// Replaces path's content with bytes through a TSafeFileWriter.
void SafeWriteFile(const std::string& path, std::string_view bytes);

// A scratch file (mode 0600) in folder, open for reading and writing and already removed
// from the folder: it disappears with the stream, whatever happens.
std::unique_ptr<TFileStream> CreateScratchFile(const std::string& folder);

}  // namespace tessolde
