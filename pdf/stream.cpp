/*
 * Holds the state of a PDF stream object: its bytes, its dictionary, a separate original copy, and
 * the range of a source where its bytes lie. SetData and SetSource set FStreamLoaded in opposite
 * ways, so the flag tells which of the two ran last.
 */
#include "pdf/stream.h"

#include "pdf/errors.h"
#include "pdf/io_stream.h"

namespace tessolde {

TElPDFStream::TElPDFStream(TElPDFFile* file) : TElPDFCpxObj(file) {}

const std::string& TElPDFStream::GetData() { return FData; }

void TElPDFStream::SetData(std::string_view bytes) {
  FData.assign(bytes);
  FStreamLoaded = true;
}

TElPDFObject* TElPDFStream::CreateCopy() { RaiseCloneFailed(); }

void TElPDFStream::Write(TStream& stream) { TElPDFObject::Write(stream); }

std::string TElPDFStream::rStream() { return {}; }

void TElPDFStream::wStream(std::string_view bytes) { (void)bytes; }

std::string TElPDFStream::DecompressedStream() { return {}; }

void TElPDFStream::SetDict(TElPDFDictionary* dict) {
  // Null is accepted and leaves the stream without a dictionary.
  fDict = dict;
  if (dict) dict->SetParent(this);
}

std::string TElPDFStream::OrigStream() { return FOrigStream; }

void TElPDFStream::SetOrigStream(std::string_view bytes) {
  // While FDecryptingStream is set the call is ignored, so the copy stored earlier stays as it
  // was.
  if (!FDecryptingStream) FOrigStream.assign(bytes);
}

// Records the range without reading from it; FData keeps its former bytes.
void TElPDFStream::SetSource(TStream* source, int64_t offset, int64_t size, std::string_view endData) {
  svf = source;
  FStreamOffset = offset;
  FStreamSize = size;
  FEndData.assign(endData);
  FStreamLoaded = false;
}

std::string TElPDFStream::RunDecryptHook() { return {}; }
std::string TElPDFStream::ReadSource(bool& complete) {
  complete = false;
  return {};
}
std::string TElPDFStream::ReadLoadedData() { return {}; }
void TElPDFStream::UpdateLength(int64_t length) { (void)length; }
void TElPDFStream::CopySourceTo(TStream& out) { (void)out; }
bool TElPDFStream::HasDecryptHandler() const { return false; }

}  // namespace tessolde
