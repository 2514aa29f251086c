#pragma once
// The one stream decoder: every stream's data (plain streams, object streams,
// cross-reference streams) are decoded here, so that filter chains, /DecodeParms and
// the inflate cap follow one rule. The codec sees no syntax objects: the syntax layer
// describes the stream's /Filter and /DecodeParms with the plain values below.
//
// The rules:
// - Decryption comes first, through the request's hook, once per stream and before any
//   filter: the data are encrypted after they were encoded.
// - Filters run in the order /Filter lists them. The decoder undoes FlateDecode (with
//   its predictor); every other filter is one it does not decode.
// - Before any filter runs the whole chain is checked: a filter the decoder does not
//   decode (unless the caller asks to stop there), a predictor it does not undo, or more
//   than kMaxFilterChain filters to undo are refused first, so a refused stream costs no
//   inflate.
// - A filter's /DecodeParms (its item in the parallel array, or the one dictionary for
//   a single filter) gives the predictor with /Predictor, /Columns, /Colors and
//   /BitsPerComponent; values 10 to 15 are the PNG predictors, 2 the TIFF predictor
//   (8 bits per component only), 1 is none.
// - One inflate cap: InflateLimit of the encoded size (FlateSettings), lowered to the
//   caller's maxOutput when that is smaller, bounds what every inflate of the chain
//   produces. Past it the decoding fails with "Decompression error".
// - A failure keeps its fixed code and text and gains the place: the request's subject
//   (object, offset) and the filter that failed (TPDFErrorContext).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

// Longest filter chain decoded. Real files use one or two filters; each layer costs a
// pass over the data, so a crafted chain of thousands must stop early.
inline constexpr size_t kMaxFilterChain = 16;

// The predictor parameters of one filter, with the defaults of an absent /DecodeParms.
struct TPredictorParms {
  int64_t predictor = 1;
  int64_t columns = 1;
  int64_t colors = 1;
  int64_t bitsPerComponent = 8;
};

struct TStreamFilter {
  std::string name;  // without the slash; empty for an entry of /Filter that is no name
  TPredictorParms parms;
};
using TFilterChain = std::vector<TStreamFilter>;

// The object whose data are decoded: its numbers choose the decryption key, and they
// and the offset name the place of an error. -1 where not known.
struct TDecodeSubject {
  int32_t objN = -1;
  int32_t genN = -1;
  int64_t offset = -1;  // where the encoded data start in the file
};

// Decrypts a stream's data before any filter runs. Empty: the data are not encrypted,
// or the caller already gives them decrypted.
using TStreamDecryptHook = std::function<std::string(const TDecodeSubject& subject, std::string data)>;

// What a filter the decoder does not decode does to the request.
enum class TUnsupportedFilter {
  kRaise,  // SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, before any data are decoded
  kStop,   // the filters before it are undone; the result tells how many
};

struct TDecodeRequest {
  TFilterChain filters;
  TDecodeSubject subject;
  // The caller's cap on what any inflate of the chain produces; negative: only the
  // cap that FlateSettings derive from the encoded size.
  int64_t maxOutput = -1;
  TStreamDecryptHook decrypt;
  TUnsupportedFilter unsupported = TUnsupportedFilter::kRaise;
  // A buffer whose capacity the first inflate of the chain takes over (see InflateInto).
  std::string* reuse = nullptr;
};

struct TDecodeResult {
  std::string data;
  size_t decoded = 0;  // filters undone, from the front of the chain
};

// True for the filters the decoder undoes ("FlateDecode", case-sensitive, and its
// abbreviation "Fl").
bool IsDecodedFilter(std::string_view name);

// How many filters from the front of the chain the decoder would undo, after checking
// their predictors. Raises, with the filter's place in its context,
// SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER for more than kMaxFilterChain filters to undo
// and, under kRaise, for a filter it does not decode; SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM
// for a predictor that is neither 1, PNG nor TIFF at 8 bits per component.
size_t CheckFilterChain(const TFilterChain& filters, TUnsupportedFilter unsupported,
                        const TDecodeSubject& subject = {});

// The cap on every inflate of a stream of encodedSize bytes (see the rules above).
int64_t DecodeOutputCap(int64_t encodedSize, int64_t maxOutput);

// Decrypts, checks the chain, then undoes its filters in order. Raises what
// CheckFilterChain raises, the decryption hook's errors, and the codec's errors
// ("Decompression error: %s", "Invalid PNG data", "Unsupported PNG predictor: %d"),
// each with the subject and the filter in its context.
TDecodeResult DecodeStream(std::string encoded, const TDecodeRequest& request);

}  // namespace tessolde
