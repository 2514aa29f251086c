#pragma once
// PDF stream objects: a dictionary plus a block of data. A stream parsed from a file
// keeps its data in the source stream and reads it only when asked; a stream built or
// changed in memory holds its whole serialisation ("stream" ... "endstream") in Data.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/codec/decode.h"
#include "pdf/syntax/containers.h"

namespace tessolde {

class TElPDFDictionary;
class TStream;

// True when length bytes from dataOffset lie inside a source of sourceSize bytes: both
// non-negative and their sum neither overflowing nor past the end. A /Length that fails
// this counts as absent.
bool IsUsableStreamLength(int64_t dataOffset, int64_t length, int64_t sourceSize);

class TElPDFStream : public TElPDFCpxObj {
 public:
  TElPDFStream(TPDFOwnerKey key, TElPDFFile* file);
  const char* ClassName() const override { return "TElPDFStream"; }
  static constexpr uint32_t kKind = TElPDFCpxObj::kKind | pkStream;
  uint32_t Kind() const override { return kKind; }

  // A stream in memory returns Data; a lazy one "stream"+EOL, the data and FEndData.
  const std::string& GetData() override;
  // Stores a whole "stream ... endstream" token and reads Stream once (sets TypeErr).
  void SetData(std::string_view bytes) override;
  TElPDFObject* CreateCopy() override;
  void Write(TStream& stream) override;

  // The raw (still encoded) data bytes.
  std::string Stream() { return rStream(); }
  void SetStream(std::string_view bytes) { wStream(bytes); }
  std::string rStream();
  void wStream(std::string_view bytes);

  // /Filter and /DecodeParms as the one decoder takes them (pdf/codec/decode.h). A
  // /Filter that is neither a name nor an array, or an empty array, means no filter.
  TFilterChain FilterChain() const;
  // Decodes the data through the one decoder with this stream's filter chain; the
  // subject's offset, when the caller leaves it unknown, is where the data lie in the
  // source. Nothing is cached. The data come from rStream, which runs the file's
  // OnDecryptStream when one is set: the request's decryption hook stays empty until the
  // security handlers decrypt there instead, so that decryption happens once.
  TDecodeResult Decode(TDecodeRequest request);
  // The data decoded as far as the decoder goes (TUnsupportedFilter::kStop): the
  // FlateDecode filters at the front of the chain are undone with their predictors, and
  // the data stay encoded by the filters after them (an image's DCTDecode, say). A chain
  // led by another filter, or none, gives the raw data. Computed once and cached when
  // something was decoded. Callers that need every filter undone use Decode.
  std::string DecompressedStream();
  // The cached decoded data; the object-stream loader fills it from Decode.
  const std::string& DecompressedCache() const { return FDecompressed; }
  void SetDecompressedCache(std::string bytes) { FDecompressed = std::move(bytes); }
  // Frees the cache's memory (assigning an empty string may keep the buffer).
  void ReleaseDecompressedCache() { std::string().swap(FDecompressed); }
  // The decoded bytes with their buffer, for the caller to use again.
  std::string TakeDecompressedCache() { return std::exchange(FDecompressed, std::string()); }

  TElPDFDictionary* Dict() const { return fDict; }
  // Makes the stream the dictionary's Parent.
  void SetDict(TElPDFDictionary* dict);

  // Exchange buffer of the decryption hook.
  std::string OrigStream();
  void SetOrigStream(std::string_view bytes);

  // Whitespace written between the data and "endstream".
  void SetCR2(std::string_view bytes) { fCR2.assign(bytes); }
  const std::string& CR2() const { return fCR2; }

  // ---- lazy source (used by the parser) ----
  // Makes the stream lazy: Data must already hold "stream" and the end of line after it;
  // the data are size bytes at offset in source, followed in the file by endData (the
  // whitespace before "endstream" and "endstream" itself).
  void SetSource(TStream* source, int64_t offset, int64_t size, std::string_view endData);
  TStream* Source() const { return svf; }
  void SetSourceStream(TStream* source) { svf = source; }
  int64_t StreamOffset() const { return FStreamOffset; }
  void SetStreamOffset(int64_t offset) { FStreamOffset = offset; }
  int64_t StreamSize() const { return FStreamSize; }
  void SetStreamSize(int64_t size) { FStreamSize = size; }
  const std::string& EndData() const { return FEndData; }
  void SetEndData(std::string_view bytes) { FEndData.assign(bytes); }
  bool StreamLoaded() const { return FStreamLoaded; }
  void SetStreamLoaded(bool loaded) { FStreamLoaded = loaded; }
  // Stores Data without reading the stream (the parser sets "stream"+EOL this way).
  void SetRawData(std::string_view bytes) { FData.assign(bytes); }
  bool DecryptingStream() const { return FDecryptingStream; }
  // The data in memory are already decrypted: a second decryption would garble them.
  bool Decrypted() const { return FDecrypted; }
  void SetDecrypted(bool value) { FDecrypted = value; }

  // ---- object streams (filled once by the loader) ----
  std::vector<int32_t>& ObjNumbers() { return FObjNumbers; }
  const std::vector<int32_t>& ObjNumbers() const { return FObjNumbers; }
  std::vector<int64_t>& ObjOffsets() { return FObjOffsets; }
  const std::vector<int64_t>& ObjOffsets() const { return FObjOffsets; }
  std::vector<TElPDFObject*>& Objs() { return FObjs; }
  const std::vector<TElPDFObject*>& Objs() const { return FObjs; }

 private:
  // Runs the file's OnDecryptStream handler and returns its result.
  std::string RunDecryptHook();
  // FStreamSize bytes at FStreamOffset of svf (position restored); complete tells
  // whether all were read.
  std::string ReadSource(bool& complete);
  std::string ReadLoadedData();
  // Where the data lie in Data; false (TypeErr) when Data is no stream token.
  bool LoadedDataRange(int64_t& start, int64_t& length);
  // The /Length number to change: created when missing, reached through a reference
  // (whose object is marked changed); raises "Invalid stream dictionary" otherwise.
  TElPDFReal* LengthForUpdate();
  // Sets /Length to length as above and switches the dictionary's rendering on.
  void UpdateLength(int64_t length);
  // Before a write: makes /Length tell the size of the data written, only when it does not.
  void EnsureLength(int64_t length);
  // /Length when it is a non-negative integer, else -1.
  int64_t DeclaredLength() const;
  void CopySourceTo(TStream& out);
  bool HasDecryptHandler() const;

  std::string fCR2;
  TElPDFDictionary* fDict = nullptr;
  TStream* svf = nullptr;
  std::string FDecompressed;
  std::vector<int32_t> FObjNumbers;
  std::vector<int64_t> FObjOffsets;
  std::vector<TElPDFObject*> FObjs;
  std::string FEndData;
  int64_t FStreamOffset = 0;
  int64_t FStreamSize = 0;
  bool FStreamLoaded = true;
  std::string FOrigStream;
  bool FDecryptingStream = false;
  bool FDecrypted = false;
  // GetData of a lazy stream returns a reference; the assembled bytes live here.
  std::string FAssembled;
};

}  // namespace tessolde
