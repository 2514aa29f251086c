// The two phases of a distributed signature at the document: the first is a Close in
// which the handler leaves a pre-signature in the new window; the second finds that
// window again in the first phase's output, checks it, and writes the value the handler
// completes from it.

#include <algorithm>
#include <charconv>
#include <string_view>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/security/security_handler.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

constexpr int64_t kChunk = 65536;
// Enough for "/ByteRange" and four numbers of 64-bit size with any blanks a writer puts.
constexpr int64_t kByteRangeText = 256;

[[noreturn]] void BadState() {
  throw EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::BadAsyncState);
}

[[noreturn]] void NotTheWindow() {
  throw EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::AsyncWindowNotContents);
}

std::string ReadAt(TStream& stream, int64_t offset, int64_t count) {
  std::string bytes(static_cast<size_t>(count), '\0');
  stream.SetPosition(offset);
  stream.ReadBuffer(bytes.data(), count);
  return bytes;
}

// A whole decimal number and nothing else; false otherwise.
template <class T>
bool ParseDecimal(std::string_view text, T& value) {
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The attribute list the first phase gave the handler, back from it.
TDCAttributeList AttributesOf(TElPDFSecurityHandler& handler, const TElDCAsyncState& state) {
  try {
    const std::string data = handler.ExtractAsyncData(state);
    return data.empty() ? TDCAttributeList{} : LoadDCAttributes(data);
  } catch (const EElPDFError& e) {
    if (e.ErrorCode() == SB_PDF_ERROR_BAD_ASYNC_STATE) throw;
    BadState();
  } catch (...) {
    RethrowIfFatal();
    BadState();
  }
}

// Where the last "/ByteRange" of the stream starts; -1 when there is none. Read from the
// end in chunks that overlap by the key's length, so that the newest signature is met
// first and the file is not read whole.
int64_t LastByteRangeKey(TStream& stream) {
  static constexpr std::string_view kKey = "/ByteRange";
  const int64_t size = stream.Size();
  for (int64_t end = size; end > 0;) {
    const int64_t start = std::max<int64_t>(0, end - kChunk);
    const int64_t stop = std::min<int64_t>(size, end + static_cast<int64_t>(kKey.size()) - 1);
    const std::string chunk = ReadAt(stream, start, stop - start);
    const size_t at = chunk.rfind(kKey);
    if (at != std::string::npos) return start + static_cast<int64_t>(at);
    end = start;
  }
  return -1;
}

// Whether [offset, offset + length) is the gap of the newest signature's byte range, the
// one that reaches the end of the file: a state cannot aim at an earlier signature's
// /Contents.
bool IsNewestSignatureWindow(TStream& stream, int64_t offset, int64_t length) {
  const int64_t at = LastByteRangeKey(stream);
  if (at < 0) return false;
  const int64_t size = stream.Size();
  const std::string text = ReadAt(stream, at, std::min(kByteRangeText, size - at));
  size_t p = 10;
  const auto blanks = [&] {
    while (p < text.size() && std::string_view(" \t\r\n\f", 5).find(text[p]) != std::string_view::npos) ++p;
  };
  blanks();
  if (p >= text.size() || text[p++] != '[') return false;
  int64_t range[4];
  for (int64_t& value : range) {
    blanks();
    const char* first = text.data() + p;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end == first || value < 0) return false;
    p += static_cast<size_t>(end - first);
  }
  blanks();
  if (p >= text.size() || text[p] != ']') return false;
  return range[0] == 0 && range[1] == offset && range[2] - range[1] == length && range[3] == size - range[2];
}

// The digest of the stream without [offset, offset + length).
std::string DigestAround(TStream& stream, int64_t offset, int64_t length, int32_t algorithm) {
  THash hash(algorithm);
  std::string buffer(static_cast<size_t>(kChunk), '\0');
  const auto feed = [&](int64_t start, int64_t count) {
    stream.SetPosition(start);
    while (count > 0) {
      const int64_t n = std::min(count, kChunk);
      stream.ReadBuffer(buffer.data(), n);
      hash.Update(std::string_view(buffer.data(), static_cast<size_t>(n)));
      count -= n;
    }
  };
  feed(0, offset);
  feed(offset + length, stream.Size() - offset - length);
  return hash.Finish();
}

}  // namespace

std::unique_ptr<TElDCAsyncState> TElPDFDocument::InitiateAsyncOperation(const TElDCParameters* pars,
                                                                        std::string_view userData) {
  FAsyncMode = true;
  FAsync = TAsyncRun{};
  FAsync.method = asmPKCS1;
  FAsync.pars = pars;
  FAsync.userData.assign(userData);
  // Whatever happens, the mode ends here; a state is only handed out for a saved file.
  struct TEnd {
    TElPDFDocument& doc;
    ~TEnd() {
      doc.FAsyncMode = false;
      doc.FAsync = TAsyncRun{};
    }
  } end{*this};
  Close(true);
  return std::move(FAsync.state);
}

void TElPDFDocument::CompleteAsyncOperation(TStream& stream, const TElDCAsyncState& state,
                                            TElPDFSecurityHandler* handler) {
  if (handler == nullptr) throw EElPDFError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_FOUND, pdfmsg::SecurityHandlerNotFound);
  int64_t offset = -1;
  int32_t length = -1;
  for (const auto& [key, value] : AttributesOf(*handler, state)) {
    if (key == SB_OID_DC_PDF_SIGNATURE_OFFSET) {
      if (!ParseDecimal(value, offset)) BadState();
    } else if (key == SB_OID_DC_PDF_SIGNATURE_LENGTH) {
      if (!ParseDecimal(value, length)) BadState();
    }
  }
  const int64_t size = stream.Size();
  if (offset < 0 || length < 0 || offset > size || length > size - offset) BadState();

  // The window must be a /Contents token and the newest signature's gap; what lies
  // around it is then what the first phase hashed, which the handler checks.
  const std::string window = ReadAt(stream, offset, length);
  if (window.size() < 2 || window.front() != '<' || window.back() != '>') NotTheWindow();
  const std::string preSignature = DecodeHexOrEmpty(std::string_view(window).substr(1, window.size() - 2));
  if (preSignature.empty() || !IsNewestSignatureWindow(stream, offset, length)) NotTheWindow();

  const std::string value = handler->CompleteAsyncSign(
      preSignature, state,
      [&stream, offset, length](int32_t algorithm) { return DigestAround(stream, offset, length, algorithm); });
  PatchSignatureWindow(stream, offset, length, value);
}

std::string TElPDFDocument::ExtractAdditionalDataFromAsyncState(TElPDFSecurityHandler* handler,
                                                                const TElDCAsyncState& state) {
  if (handler == nullptr) throw EElPDFError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_FOUND, pdfmsg::SecurityHandlerNotFound);
  for (const auto& [key, value] : AttributesOf(*handler, state))
    if (key == SB_OID_DC_PDF_USER_DATA) return value;
  return {};
}

}  // namespace tessolde
