/*
 * Turns a stream's stored bytes into its data: first the decryption hook, then a check of the
 * filter chain, then one inflate and one predictor step per filter, each fed with the output of
 * the step before. The check returns how many leading filters to undo and the loop runs exactly
 * that many times, so the check has to come first. Steps that can raise run inside a wrapper that
 * adds the stream's object, offset and current step to a passing engine error.
 */
#include "pdf/codec/decode.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "pdf/base/errors.h"
#include "pdf/codec/flate.h"
#include "pdf/codec/predictor.h"

namespace tessolde {
namespace {

constexpr std::string_view kFlate = "FlateDecode";
// The abbreviation of inline images, which some writers also put on object and
// cross-reference streams; other readers take it there too.
constexpr std::string_view kFlateAbbreviated = "Fl";

// The message formats an int while the parameter is 64 bits wide; 5000000000 shows as 2147483647
// instead of a wrapped value.
int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// "filter 2 of 3, /FlateDecode"; an entry that is no name shows as such.
std::string FilterDetail(const TFilterChain& filters, size_t i) {
  std::string text = "filter " + std::to_string(i + 1) + " of " + std::to_string(filters.size());
  text += filters[i].name.empty() ? ", not a name" : ", /" + filters[i].name;
  return text;
}

TPDFErrorContext Place(const TDecodeSubject& subject, std::string detail) {
  return {"stream data", subject.objN, subject.genN, subject.offset, std::move(detail)};
}

// Adds the place itself because its callers raise outside AtPlace; wrapping them as well would put
// two entries in the context.
[[noreturn]] void RaiseUnsupportedFilter(const TDecodeSubject& subject, std::string detail) {
  EElPDFError e(SB_PDF_ERROR_UNSUPPORTED_ENCODING_FILTER, pdfmsg::UnsupportedEncodingFilter);
  e.AddContext(Place(subject, std::move(detail)));
  throw e;
}

// Runs step; an engine error leaving it gains the place where it happened.
template <class F>
auto AtPlace(const TDecodeSubject& subject, const std::string& detail, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (EElPDFError& e) {
    e.AddContext(Place(subject, detail));
    // A bare throw passes on the same exception object, so the place added above travels with it.
    // Other types, such as std::bad_alloc, pass through without a place.
    throw;
  }
}

void CheckPredictor(const TPredictorParms& parms) {
  if (parms.predictor == 1 || IsPNGPredictor(parms.predictor)) return;
  EElPDFError e(SB_PDF_ERROR_UNSUPPORTED_PREDICTOR_ALGORITHM,
                FormatMessage(pdfmsg::UnsupportedPredictorAlgorithm, ClampToInt(parms.predictor)));
  if (parms.predictor == kTIFFPredictor) {
    if (parms.bitsPerComponent == 8) return;
    // Only whole bytes are undone; say why a TIFF predictor is refused.
    e.AddContext({"predictor", -1, -1, -1,
                  "the TIFF predictor with " + std::to_string(parms.bitsPerComponent) +
                      " bits per component (only 8 is decoded)"});
  }
  throw e;
}

// Relies on CheckPredictor having run: whatever is neither 1 nor TIFF is taken as PNG here without
// another test.
std::string UndoPredictor(std::string data, const TPredictorParms& parms) {
  if (parms.predictor == 1) return data;
  if (parms.predictor == kTIFFPredictor) return DecodeTIFF(std::move(data), parms.columns, parms.colors);
  return DecodePNG(data, 0, static_cast<int64_t>(data.size()), parms.columns, parms.colors, parms.bitsPerComponent);
}

}  // namespace

bool IsDecodedFilter(std::string_view name) {
  return name == kFlate || name == kFlateAbbreviated;
}

size_t CheckFilterChain(const TFilterChain& filters, TUnsupportedFilter unsupported, const TDecodeSubject& subject) {
  for (size_t i = 0; i < filters.size(); ++i) {
    // Tested on reaching index 16, so only filters to undo count: under kStop, a 21-entry chain
    // whose first filter is not decoded returns 0 before this matters.
    if (i == kMaxFilterChain)
      RaiseUnsupportedFilter(subject, "a chain of more than " + std::to_string(kMaxFilterChain) + " filters");
    if (!IsDecodedFilter(filters[i].name)) {
      if (unsupported == TUnsupportedFilter::kStop) return i;
      RaiseUnsupportedFilter(subject, FilterDetail(filters, i));
    }
    AtPlace(subject, FilterDetail(filters, i), [&] { CheckPredictor(filters[i].parms); });
  }
  return filters.size();
}

int64_t DecodeOutputCap(int64_t encodedSize, int64_t maxOutput) {
  const int64_t cap = InflateLimit(encodedSize);
  return maxOutput >= 0 ? std::min(cap, maxOutput) : cap;
}

TDecodeResult DecodeStream(std::string encoded, const TDecodeRequest& request) {
  const TDecodeSubject& subject = request.subject;
  if (request.decrypt)
    encoded = AtPlace(subject, "decryption", [&] { return request.decrypt(subject, std::move(encoded)); });
  TDecodeResult result;
  result.decoded = CheckFilterChain(request.filters, request.unsupported, subject);
  // Taken once, from the decrypted size and before the move below empties encoded; later filters
  // keep this cap and get none from their own input size.
  const int64_t cap = DecodeOutputCap(static_cast<int64_t>(encoded.size()), request.maxOutput);
  result.data = std::move(encoded);
  for (size_t i = 0; i < result.decoded; ++i) {
    const TStreamFilter& filter = request.filters[i];
    result.data = AtPlace(subject, FilterDetail(request.filters, i), [&] {
      // The output needs its own string because result.data is still being read as input. Only the
      // first inflate takes the caller's buffer, whose contents are then gone.
      std::string out = i == 0 && request.reuse ? std::move(*request.reuse) : std::string();
      InflateInto(result.data, cap, out);
      return UndoPredictor(std::move(out), filter.parms);
    });
  }
  return result;
}

}  // namespace tessolde
