#pragma once
// The plumbing of a processing run of the signer engine: where the input comes from (a
// file, a caller's stream or bytes), where the result goes (a file, a caller's stream or
// bytes), the document's temporary streams, and the configuration-string protocol with
// the keys that describe the open document.
//
// The input is never worked on in place: a file is copied (inside the kernel) into a
// working copy that the document reads where it lies and appends its revisions to, and
// only a run that succeeds writes the output. An output file is written to
// a temporary file in its folder and renamed over the destination, so a failed run
// leaves an existing file as it was (also when the output is the input itself).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/io_stream.h"

namespace tessolde {

class TElPDFDocument;
class TSafeFileWriter;

// Values of configuration strings. Blanks and control characters around a value read are
// ignored, as everywhere in the signing layer (signing/trim.h).
namespace config {
// true for "true", "1" or "yes", false for "false", "0" or "no" (any letter case); any
// other text gives current.
bool ParseBool(std::string_view text, bool current);
std::string FormatBool(bool value);
// A decimal integer (blanks around it allowed); other text gives fallback.
int32_t ParseInt(std::string_view text, int32_t fallback);
// Comma-separated decimals; an unreadable item gives an empty list.
std::vector<int32_t> ParseIntList(std::string_view text);
std::string FormatIntList(const std::vector<int32_t>& values);
// Reals with "." whatever the process's locale (configuration text is not for display):
// the shortest text that reads back equal, and a decimal number (blanks around it
// allowed) whose unreadable text gives 0.
std::string FormatReal(double value);
double ParseReal(std::string_view text);
// Letter case ignored (ASCII).
bool SameName(std::string_view a, std::string_view b);
bool StartsWithName(std::string_view name, std::string_view prefix);
}  // namespace config

// The configuration protocol every engine component speaks: "Name" reads a setting,
// "Name=Value" writes one. Each class handles its own keys and passes the others on;
// the base knows none.
class CPrimaryComponentBase {
 public:
  virtual ~CPrimaryComponentBase() = default;
  // CoreException 0x100004 "Unknown config property name: <name>".
  virtual std::string GetConfigProperty(const std::string& name);
  virtual void SetConfigProperty(const std::string& name, const std::string& value);
  // Without "=": the trimmed text is a name and the result its value. With "=": the
  // trimmed text before the first "=" is the name, everything after it (not trimmed)
  // the value; the result is empty.
  std::string Config(const std::string& configuration);
};

class CPDFBaseProcessor : public CPrimaryComponentBase {
 public:
  CPDFBaseProcessor();
  ~CPDFBaseProcessor() override;
  CPDFBaseProcessor(const CPDFBaseProcessor&) = delete;
  CPDFBaseProcessor& operator=(const CPDFBaseProcessor&) = delete;

  const std::string& InputFile() const { return FInputFile; }
  void SetInputFile(std::string path) { FInputFile = std::move(path); }
  // The caller's stream; not owned.
  TStream* InputStream() const { return FInputStream; }
  void SetInputStream(TStream* stream) { FInputStream = stream; }
  const std::string& InputBytes() const { return FInputBytes; }
  void SetInputBytes(std::string bytes) { FInputBytes = std::move(bytes); }
  const std::string& OutputFile() const { return FOutputFile; }
  void SetOutputFile(std::string path) { FOutputFile = std::move(path); }
  TStream* OutputStream() const { return FOutputStream; }
  void SetOutputStream(TStream* stream) { FOutputStream = stream; }
  // The result of the last run when neither an output file nor an output stream is set.
  const std::string& OutputBytes() const { return FOutputBytes; }
  // Folder of the document's temporary files; empty keeps everything in memory.
  const std::string& TempPath() const { return FTempPath; }
  void SetTempPath(std::string path) { FTempPath = std::move(path); }

  // Keys: "TempPath"; read-only "PageInfoCount", "PageInfo<Property>[i]",
  // "EmptySignatureFieldCount", "EmptySignatureField<Property>[i]" of the open document.
  std::string GetConfigProperty(const std::string& name) override;
  void SetConfigProperty(const std::string& name, const std::string& value) override;

 protected:
  // Checks input and output (CoreException 0x100002 / 0x1900001, see the source), opens
  // the input and prepares the destination the document writes its result to.
  void OpenPDFStreamForModifying();
  // The input the document is opened on, positioned at its start.
  TStream& PDFSource() const { return *FSource.Get(); }
  // Where the document writes its result (Close with saving).
  TStream& PDFDestination() const { return *FDestination.Get(); }
  // With saveChanges, delivers the result to the output; always releases the run's
  // streams and removes every temporary file. A failure while delivering raises after
  // the clean-up.
  void ClosePDFStreamForModifying(bool saveChanges);
  // A temporary stream for the document: with a TempPath an unnamed file there (mode
  // 0600, gone when closed); without one none, and the document keeps its copy in a
  // memory stream of its own.
  void CreateTemporaryStream(TStream*& stream, bool& freeOnFinish);
  // Nothing to do for unnamed temporary files; kept as the run's last step.
  void DeleteTemporaryFiles() {}
  void ClearOutputBytes() { FOutputBytes.clear(); }

  TElPDFDocument* FPDFDocument = nullptr;  // the document of the current run

 private:
  std::string FInputFile;
  std::string FOutputFile;
  TStream* FInputStream = nullptr;
  TStream* FOutputStream = nullptr;
  std::string FInputBytes;
  std::string FOutputBytes;
  std::string FTempPath;

  TMaybeOwnedStream FSource;  // over the input file or bytes, or the caller's stream
  int64_t FInputStreamPosition = 0;
  std::unique_ptr<TSafeFileWriter> FWriter;
  TMaybeOwnedStream FDestination;  // the writer's stream, or an own memory stream
};

}  // namespace tessolde
