/*
 * Keeps the data of a stream object in one of two states and reads, replaces, writes and decodes
 * it from either. Until FStreamLoaded is set, the body stays in the source stream at an offset and
 * size, with FData as the text before it and FEndData as the text after it; once set, FData holds
 * everything from the opening to the closing keyword. An unloaded body goes through the file's
 * decrypt handler when there is one. Writing brings /Length into line before the dictionary goes
 * out, and decoding builds its filter chain from that dictionary.
 */
#include "pdf/syntax/stream.h"

#include <algorithm>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/codec/decode.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

constexpr std::string_view kStream = "stream";
constexpr std::string_view kEndStream = "endstream";
constexpr int64_t kCopyChunk = 65536;

[[noreturn]] void RaiseInvalidStreamData() {
  throw EElPDFParseError(SB_PDF_ERROR_INVALID_STREAM_DATA, pdfmsg::InvalidStreamData);
}

}  // namespace

// The end may touch the end of the source: offset 100 with length 50 fits a source of 150 bytes,
// length 51 does not. A sum that overflows is refused rather than wrapped.
bool IsUsableStreamLength(int64_t dataOffset, int64_t length, int64_t sourceSize) {
  int64_t end = 0;
  return dataOffset >= 0 && length >= 0 && !__builtin_add_overflow(dataOffset, length, &end) && end <= sourceSize;
}

TElPDFStream::TElPDFStream(TPDFOwnerKey key, TElPDFFile* file) : TElPDFCpxObj(key, file) {}

bool TElPDFStream::HasDecryptHandler() const {
  return FFile != nullptr && static_cast<bool>(FFile->OnDecryptStream);
}

void TElPDFStream::SetDict(TElPDFDictionary* dict) {
  fDict = dict;
  if (dict) dict->SetParent(this);
}

// The source is read only when data is asked for, so it must stay alive until then. FData is left
// alone, since in this state it is the text in front of the body.
void TElPDFStream::SetSource(TStream* source, int64_t offset, int64_t size, std::string_view endData) {
  svf = source;
  FStreamOffset = offset;
  FStreamSize = size;
  FEndData.assign(endData);
  FStreamLoaded = false;
  FDecompressed.clear();
}

// ---- reading ------------------------------------------------------------------------------

std::string TElPDFStream::ReadSource(bool& complete) {
  complete = false;
  if (!svf || FStreamOffset < 0 || FStreamSize < 0) return {};
  const int64_t total = svf->Size();
  if (FStreamOffset > total) return {};
  // Never allocate more than the source can deliver, whatever the size claims.
  std::string out(static_cast<size_t>(std::min(FStreamSize, total - FStreamOffset)), '\0');
  int64_t got = 0;
  {
    TStreamPositionGuard guard(*svf);
    svf->SetPosition(FStreamOffset);
    // Read may deliver less than asked, so it is repeated until the buffer is full or nothing more
    // comes.
    while (got < static_cast<int64_t>(out.size())) {
      const int64_t n = svf->Read(out.data() + got, static_cast<int64_t>(out.size()) - got);
      if (n <= 0) break;
      got += n;
    }
  }
  out.resize(static_cast<size_t>(got));
  // Compared with the claimed size, not the clamped one: offset 90 and size 20 in a source of 100
  // bytes return 10 bytes and complete = false.
  complete = got == FStreamSize;
  return out;
}

int64_t TElPDFStream::DeclaredLength() const {
  const int64_t length = GetIntObjectFromDictionary(fDict, "Length", -1, false);
  return length < 0 ? -1 : length;  // a negative length counts as absent
}

bool TElPDFStream::LoadedDataRange(int64_t& start, int64_t& length) {
  const std::string& d = FData;
  const auto size = static_cast<int64_t>(d.size());
  // The two keywords take 6 + 9 = 15 bytes, so anything shorter cannot hold both without overlap.
  if (size <= 14 || !d.starts_with(kStream) || !d.ends_with(kEndStream)) {
    ftypeerr = true;
    return false;
  }
  // "endstream" closes the data, so these scans stop before running past it.
  size_t from = kStream.size();
  while (d[from] == ' ') ++from;
  if (d[from] == '\r' && d[from + 1] == '\n') {
    from += 2;
  } else if (d[from] == '\r' || d[from] == '\n') {
    ++from;
  }
  // One line end before the closing keyword is taken as a separator, not as data.
  size_t to = d.size() - kEndStream.size();
  if (to >= 2 && d[to - 2] == '\r' && d[to - 1] == '\n') {
    to -= 2;
  } else if (to >= 1 && (d[to - 1] == '\r' || d[to - 1] == '\n')) {
    --to;
  }
  start = static_cast<int64_t>(from);
  length = static_cast<int64_t>(to) - start;
  const int64_t declared = DeclaredLength();
  // The declared length can give back a line end that was data after all. In
  // "stream\nab\nendstream" the scan finds 2 bytes; a /Length of 3 keeps the second newline.
  if (declared > length && declared < size - start) length = declared;
  ftypeerr = false;
  // With a single line end between the keywords both scans claim it: in "stream\nendstream" start
  // is 7 and to is 6, so the length would be -1.
  length = std::max<int64_t>(length, 0);
  return true;
}

std::string TElPDFStream::ReadLoadedData() {
  int64_t start = 0, length = 0;
  if (!LoadedDataRange(start, length)) return {};
  return FData.substr(static_cast<size_t>(start), static_cast<size_t>(length));
}

// The handler gets this stream and leaves its result in FOrigStream through wStream. While
// FDecryptingStream is set, rStream returns the raw source bytes instead of calling the handler
// again, and SetOrigStream is ignored. Callers check HasDecryptHandler first, because FFile is
// used unchecked.
std::string TElPDFStream::RunDecryptHook() {
  FDecryptingStream = true;
  try {
    FFile->OnDecryptStream(this);
  } catch (...) {
    // Both fields are reset before the error goes on, so a failed run leaves no partial result and
    // later reads do not take themselves for part of the handler.
    FOrigStream.clear();
    FDecryptingStream = false;
    throw;
  }
  std::string result = std::move(FOrigStream);
  FOrigStream.clear();
  FDecryptingStream = false;
  return result;
}

// A short or missing source does not throw here, unlike in GetData: the bytes that could be read
// are returned and ftypeerr is set.
std::string TElPDFStream::rStream() {
  if (FStreamLoaded) return ReadLoadedData();
  if (!HasDecryptHandler() || FDecryptingStream) {
    bool complete = false;
    std::string data = ReadSource(complete);
    ftypeerr = !complete;
    return data;
  }
  return RunDecryptHook();
}

// Returns the whole text, keywords' parts included, not just the body. For an unloaded stream the
// reference is to FAssembled, which the next call rebuilds, so copy it if it must last.
const std::string& TElPDFStream::GetData() {
  if (FStreamLoaded) return FData;
  std::string body;
  if (HasDecryptHandler() && !FDecryptingStream) {
    body = RunDecryptHook();
  } else {
    if (!svf) RaiseInvalidStreamData();
    bool complete = false;
    body = ReadSource(complete);
    if (!complete) RaiseInvalidStreamData();
  }
  FAssembled.clear();
  FAssembled.reserve(FData.size() + body.size() + FEndData.size());
  FAssembled += FData;
  FAssembled += body;
  FAssembled += FEndData;
  return FAssembled;
}

// With a handler and an unloaded body this reads the source directly, bypassing the handler. A
// complete read clears ftypeerr; an incomplete one leaves it as it was.
std::string TElPDFStream::OrigStream() {
  if (!HasDecryptHandler() || FStreamLoaded) return FOrigStream;
  bool complete = false;
  std::string data = ReadSource(complete);
  if (complete) ftypeerr = false;
  return data;
}

void TElPDFStream::SetOrigStream(std::string_view bytes) {
  if (!FDecryptingStream) FOrigStream.assign(bytes);
}

// ---- changing -----------------------------------------------------------------------------

TElPDFReal* TElPDFStream::LengthForUpdate() {
  // Returns the number to change, adding a direct 0 when /Length is absent. For an indirect
  // /Length it is the referenced object's own number, so a change shows wherever that object is
  // used. A reference that does not resolve, or leads to something other than a number, raises the
  // error.
  ElAssert(fDict != nullptr, "a stream needs its dictionary");
  TElPDFObject* v = fDict->GetItemByName("Length");
  if (!v) {
    auto* length = FFile->New<TElPDFReal>();
    length->SetIntValue(0);
    fDict->Add("Length", length);
    return length;
  }
  if (auto* ref = PDFCast<TElPDFRef>(v)) {
    if (TElPDFIndirect* ind = ref->Obj()) {
      ind->XrefAdd();
      v = ind->Obj();
    }
  }
  auto* length = PDFCast<TElPDFReal>(v);
  if (!length) throw EElPDFError(SB_PDF_ERROR_INVALID_STREAM_DICTIONARY, pdfmsg::InvalidStreamDictionary);
  return length;
}

void TElPDFStream::UpdateLength(int64_t length) {
  LengthForUpdate()->SetIntValue(length);
  fDict->setRender(true);
}

void TElPDFStream::wStream(std::string_view bytes) {
  // Inside the decrypt handler a write is the handler's result, picked up by RunDecryptHook; the
  // stream itself and its /Length stay unchanged.
  if (FDecryptingStream) {
    FOrigStream.assign(bytes);
    return;
  }
  // Checked before anything changes, so a bad dictionary leaves the stream as it was.
  TElPDFReal* length = LengthForUpdate();
  FStreamLoaded = true;
  FData.clear();
  FData.reserve(kStream.size() + sp_before.size() + bytes.size() + fCR2.size() + kEndStream.size());
  FData += kStream;
  FData += sp_before;
  FData += bytes;
  FData += fCR2;
  FData += kEndStream;
  FDecompressed.clear();  // the cached decoding belongs to the old data
  // Counts the body alone: for "abc" it is 3, however much spacing and keyword text surrounds it
  // in FData.
  length->SetIntValue(static_cast<int64_t>(bytes.size()));
  fDict->setRender(true);
}

// Takes the full text from "stream" to "endstream", where wStream takes only the body. /Length is
// not touched here; Write corrects it later.
void TElPDFStream::SetData(std::string_view bytes) {
  FData.assign(bytes);
  FStreamLoaded = true;
  FDecompressed.clear();
  int64_t start = 0, length = 0;  // decodes once to set TypeErr, without copying the data
  LoadedDataRange(start, length);
}

TElPDFObject* TElPDFStream::CreateCopy() {
  RaiseCloneFailed();
}

// ---- writing ------------------------------------------------------------------------------

void TElPDFStream::EnsureLength(int64_t length) {
  if (!fDict) return;
  TElPDFObject* entry = fDict->GetItemByName("Length");
  TElPDFObject* value = FollowOnce(entry);
  auto* real = PDFCast<TElPDFReal>(value);
  // A correct length returns before setRender, so an unchanged dictionary is not marked for
  // rendering again.
  if (real && real->IsInt() && real->IntValue() == length) return;
  // FollowOnce gives back the entry itself only when it is no reference, so this picks out a
  // direct number, which can be changed in place.
  if (real && value == entry) {
    real->SetIntValue(length);
  } else {
    // A wrong indirect length is replaced by a direct one: the referenced object may
    // not be written in this save.
    auto* direct = FFile->New<TElPDFReal>();
    direct->SetIntValue(length);
    if (entry) direct->SetAfter(entry->After());
    fDict->SetItemByName("Length", direct);
  }
  fDict->setRender(true);
}

void TElPDFStream::CopySourceTo(TStream& out) {
  if (!svf || FStreamOffset < 0 || FStreamSize < 0) RaiseInvalidStreamData();
  // The target may be the source itself (an update appended to the file it was read
  // from): reading and writing then keep their own positions.
  const bool same = &out == svf;
  // A separate source gets its old position back at the end. When source and target are one
  // stream, the position is left after the last byte written instead, where the caller goes on
  // writing.
  const int64_t sourcePos = svf->Position();
  int64_t writeAt = out.Position();
  int64_t readAt = FStreamOffset;
  std::string buf(static_cast<size_t>(std::min(FStreamSize, kCopyChunk)), '\0');
  int64_t left = FStreamSize;
  while (left > 0) {
    // Set anew in each round, because writing to the same stream has moved the position away from
    // the read point.
    svf->SetPosition(readAt);
    const int64_t n = svf->Read(buf.data(), std::min(left, kCopyChunk));
    if (n <= 0) break;
    readAt += n;
    out.SetPosition(writeAt);
    out.WriteBuffer(buf.data(), n);
    writeAt += n;
    left -= n;
  }
  if (same) {
    out.SetPosition(writeAt);
  } else {
    svf->SetPosition(sourcePos);
  }
  // By now part of the body may be written. Write checks the range before its first byte, so this
  // is left for a source that delivers less than its size promised.
  if (left != 0) RaiseInvalidStreamData();
}

void TElPDFStream::Write(TStream& stream) {
  const bool lazy = !FStreamLoaded;
  const bool hook = lazy && HasDecryptHandler() && !FDecryptingStream;
  // Checked before any byte goes out, so a bad source does not leave half an object.
  if (lazy && !svf) RaiseInvalidStreamData();
  // The range is not checked when the handler runs, since the body then comes from its result and
  // not from CopySourceTo.
  if (lazy && !hook && !IsUsableStreamLength(FStreamOffset, FStreamSize, svf->Size())) RaiseInvalidStreamData();
  std::string decrypted;
  if (hook) {
    // Must run before the dictionary is written: the result may differ in size from the source
    // bytes, and /Length goes out first.
    decrypted = RunDecryptHook();
    UpdateLength(static_cast<int64_t>(decrypted.size()));
  } else if (lazy) {
    EnsureLength(FStreamSize);
  } else {
    int64_t start = 0, length = 0;  // only the size is needed: no copy of the data
    if (LoadedDataRange(start, length)) EnsureLength(length);
  }

  if (fDict) {
    fDict->Write(stream);
    // The dictionary opens the value; an indirect object records the value's start.
    fDict->SetWritePosition(0, fDict->Size());
  }
  if (!lazy) {
    TElPDFObject::Write(stream);
    return;
  }
  // Offset and size cover the part after the dictionary: opening text, body and closing text. The
  // spacing in sp_after is written but not counted.
  FOffset = stream.Position();
  WriteArr(stream, FData);
  FSize = static_cast<int64_t>(FData.size());
  if (hook) {
    WriteArr(stream, decrypted);
    FSize += static_cast<int64_t>(decrypted.size());
  } else {
    CopySourceTo(stream);
    FSize += FStreamSize;
  }
  WriteArr(stream, FEndData);
  FSize += static_cast<int64_t>(FEndData.size());
  if (!sp_after.empty()) WriteArr(stream, sp_after);
}

// ---- decoding -----------------------------------------------------------------------------

namespace {

// The filter names of /Filter: a name, or an array whose items are names. An item that
// is no name stays in the chain with an empty name, which no decoder undoes.
std::vector<std::string> FilterNames(TElPDFObject* filter) {
  filter = FollowOnce(filter);
  // A single name makes a chain of one. Anything that is neither a name nor an array gives an
  // empty chain, so the data counts as unfiltered.
  if (auto* name = PDFCast<TElPDFName>(filter)) return {name->NameBytes()};
  std::vector<std::string> names;
  if (TElPDFArray* arr = AsArray(filter)) {
    // Bounded by the decoder's chain limit: one name past it is enough to refuse it.
    const int64_t count = std::min<int64_t>(arr->Count(), static_cast<int64_t>(kMaxFilterChain) + 1);
    for (int64_t i = 0; i < count; ++i) {
      auto* item = PDFCast<TElPDFName>(FollowOnce(arr->Items(i)));
      names.push_back(item ? item->NameBytes() : std::string());
    }
  }
  return names;
}

// Each field's present value is passed as the fallback, so a missing entry, or a null dictionary,
// keeps the defaults of TPredictorParms.
TPredictorParms PredictorParms(const TElPDFDictionary* parms) {
  TPredictorParms p;
  if (!parms) return p;
  p.predictor = GetIntObjectFromDictionary(parms, "Predictor", p.predictor, false);
  p.columns = GetIntObjectFromDictionary(parms, "Columns", p.columns, false);
  p.colors = GetIntObjectFromDictionary(parms, "Colors", p.colors, false);
  p.bitsPerComponent = GetIntObjectFromDictionary(parms, "BitsPerComponent", p.bitsPerComponent, false);
  return p;
}

}  // namespace

TFilterChain TElPDFStream::FilterChain() const {
  if (!fDict) return {};
  TFilterChain chain;
  for (std::string& name : FilterNames(fDict->GetItemByName("Filter"))) chain.push_back({std::move(name), {}});
  if (chain.empty()) return chain;
  // /DecodeParms is an array parallel to /Filter, or one dictionary for the first filter
  // (a single filter given as a name or as an array of one).
  TElPDFObject* parms = FollowOnce(fDict->GetItemByName("DecodeParms"));
  if (TElPDFArray* arr = AsArray(parms)) {
    // The shorter of the two lists decides. With two filters and one item in /DecodeParms, the
    // second filter keeps its default parameters; surplus items are ignored.
    const int64_t count = std::min<int64_t>(arr->Count(), static_cast<int64_t>(chain.size()));
    for (int64_t i = 0; i < count; ++i)
      chain[static_cast<size_t>(i)].parms = PredictorParms(PDFCast<TElPDFDictionary>(FollowOnce(arr->Items(i))));
  } else {
    chain[0].parms = PredictorParms(PDFCast<TElPDFDictionary>(parms));
  }
  return chain;
}

TDecodeResult TElPDFStream::Decode(TDecodeRequest request) {
  request.filters = FilterChain();
  // A negative offset means the caller gave none. FStreamOffset is filled in only for an unloaded
  // body, as loaded data no longer lies at that place in the source.
  if (request.subject.offset < 0 && !FStreamLoaded) request.subject.offset = FStreamOffset;
  return DecodeStream(rStream(), request);
}

std::string TElPDFStream::DecompressedStream() {
  // An empty cache means nothing is cached, so a stream that decodes to nothing is decoded on each
  // call. SetSource, wStream and SetData clear the cache when the data changes.
  if (!FDecompressed.empty()) return FDecompressed;
  TDecodeRequest request;
  request.unsupported = TUnsupportedFilter::kStop;
  TDecodeResult result = Decode(std::move(request));
  // With a decoded count of 0 the data is handed over without being cached, so the next call reads
  // it again.
  if (result.decoded == 0) return std::move(result.data);
  FDecompressed = std::move(result.data);
  return FDecompressed;
}

}  // namespace tessolde
