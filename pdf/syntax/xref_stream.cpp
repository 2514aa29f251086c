#include "pdf/syntax/xref_stream.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <optional>
#include <utility>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/codec/decode.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "pdf/syntax/xref_list.h"
#include "platform/io_stream.h"

namespace tessolde {

// ---- entry fields -------------------------------------------------------------------------

namespace {

int ClampToInt(int64_t v) {
  return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

[[noreturn]] void RaiseFieldSize(int64_t width) {
  throw EElPDFError(SB_PDF_ERROR_UNSUPPORTED_CROSS_REFERENCE_FIELD_SIZE,
                    FormatMessage(pdfmsg::UnsupportedFieldSize, ClampToInt(width)));
}

[[noreturn]] void RaiseStreamData() {
  throw EElPDFError(SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM_DATA, pdfmsg::InvalidCrossReferenceStreamData);
}

[[noreturn]] void RaiseInvalidIndex() {
  throw EElPDFError(SB_PDF_ERROR_CROSS_REFERENCE_STREAM_INVALID_INDEX, pdfmsg::InvalidIndex);
}

[[noreturn]] void RaiseInvalidW() {
  throw EElPDFError(SB_PDF_ERROR_CROSS_REFERENCE_STREAM_INVALID_W_ENTRY, pdfmsg::InvalidWEntry);
}

// A field that names an object, a generation or an index: it must fit a non-negative
// 32-bit integer.
int32_t Field32(uint64_t value, int64_t width) {
  if (value > static_cast<uint64_t>(INT32_MAX)) RaiseFieldSize(width);
  return static_cast<int32_t>(value);
}

}  // namespace

uint64_t ReadXRefStreamField(std::string_view data, int64_t& pos, int64_t width, uint64_t defaultValue) {
  if (width == 0) return defaultValue;
  if (pos < 0 || width > static_cast<int64_t>(data.size()) - pos) RaiseStreamData();
  if (width < 0 || width > 8) RaiseFieldSize(width);
  uint64_t value = 0;
  for (int64_t i = 0; i < width; ++i) value = (value << 8) | static_cast<uint8_t>(data[static_cast<size_t>(pos + i)]);
  pos += width;
  return value;
}

int64_t XRefStreamFieldWidth(uint64_t value) {
  int64_t width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

TXRefStreamWidths XRefStreamWidthsFor(const std::vector<TElPDFXrefEntry*>& entries, int64_t selfOffset) {
  TXRefStreamWidths w;
  w.w2 = std::max(w.w2, XRefStreamFieldWidth(static_cast<uint64_t>(std::max<int64_t>(selfOffset, 0))));
  for (const TElPDFXrefEntry* e : entries) {
    if (e->EntryType() == etObjStream) {
      w.w2 = std::max(w.w2, XRefStreamFieldWidth(static_cast<uint32_t>(std::max(e->StreamObj(), 0))));
      w.w3 = std::max(w.w3, XRefStreamFieldWidth(static_cast<uint32_t>(std::max(e->StreamIndex(), 0))));
    } else {
      if (e->Ofs > 0) w.w2 = std::max(w.w2, XRefStreamFieldWidth(static_cast<uint64_t>(e->Ofs)));
      w.w3 = std::max(w.w3, XRefStreamFieldWidth(static_cast<uint32_t>(std::max(e->GenN, 0))));
    }
  }
  return w;
}

void AppendXRefStreamEntry(std::string& data, const TXRefStreamWidths& widths, uint64_t type, uint64_t field2,
                           uint64_t field3) {
  const auto put = [&data](uint64_t value, int64_t width) {
    for (int64_t i = width - 1; i >= 0; --i) data += static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
  };
  put(type, widths.w1);
  put(field2, widths.w2);
  put(field3, widths.w3);
}

// ---- reading ------------------------------------------------------------------------------

namespace {

// The subsections and widths of a cross-reference stream, checked before any data is read.
struct TXRefStreamLayout {
  std::vector<std::pair<int32_t, int64_t>> subsections;  // first object number, count
  TXRefStreamWidths widths;
  int64_t entries = 0;
};

TXRefStreamLayout ReadLayout(TElPDFDictionary* dict) {
  TXRefStreamLayout layout;
  const int64_t size = GetExactIntFromDictionary(dict, "Size", 0, true);
  std::vector<int64_t> index;
  if (TElPDFArray* arr = AsArray(FollowOnce(dict->GetItemByName("Index")))) {
    if (arr->Count() % 2 != 0) RaiseInvalidIndex();
    for (int64_t i = 0; i < arr->Count(); ++i) {
      const std::optional<int64_t> n = ExactIntOf(arr->Items(i));
      if (!n) RaiseInvalidIndex();
      index.push_back(*n);
    }
  } else {
    auto* made = dict->File()->New<TElPDFArray>();
    AddIntObjectToArray(made, 0);
    AddIntObjectToArray(made, size);
    dict->SetItemByName("Index", made);
    index = {0, size};
  }
  for (size_t i = 0; i < index.size(); i += 2) {
    const int64_t first = index[i], count = index[i + 1];
    // Every object number of the subsection must fit the entries.
    if (first < 0 || count < 0 || first > INT32_MAX || count > int64_t{INT32_MAX} - first + 1) RaiseInvalidIndex();
    layout.subsections.emplace_back(static_cast<int32_t>(first), count);
    layout.entries += count;  // at most 2^31 per pair, so no overflow for any real array
  }

  TElPDFArray* w = AsArray(FollowOnce(dict->GetItemByName("W")));
  if (!w && !dict->GetItemByName("W")) throw EElPDFSilentError();
  if (!w || w->Count() != 3) RaiseInvalidW();
  int64_t widths[3];
  for (int i = 0; i < 3; ++i) {
    const std::optional<int64_t> n = ExactIntOf(w->Items(i));
    if (!n) RaiseInvalidW();
    widths[i] = *n;
    if (widths[i] < 0) RaiseFieldSize(widths[i]);
  }
  layout.widths = {widths[0], widths[1], widths[2]};
  // Entries of no bytes at all would make any count "fit" the data.
  if (layout.widths.Total() == 0) RaiseInvalidW();
  return layout;
}

// The bytes the entries need, saturating instead of overflowing.
int64_t RequiredBytes(const TXRefStreamLayout& layout) {
  const int64_t total = layout.widths.Total();
  if (total <= 0) return 0;
  if (layout.entries > std::numeric_limits<int64_t>::max() / total) return std::numeric_limits<int64_t>::max();
  return layout.entries * total;
}

// The entries say how much data there can be: a predictor adds at most one byte per
// byte, so anything far beyond that is not entry data and need not be inflated.
int64_t EntryDataCap(int64_t required) {
  return required < std::numeric_limits<int64_t>::max() / 2 - 4096 ? 2 * required + 4096 : -1;
}

// Every filter of the chain is undone (a chain of FlateDecode filters too); one the
// decoder does not decode is refused, as the layout needs the entries' own bytes.
std::string DecodeData(TElPDFStream* streamObj, int64_t required) {
  TDecodeRequest request;
  request.maxOutput = EntryDataCap(required);
  // Cross-reference streams are never encrypted: their request has no decryption hook.
  return streamObj->Decode(std::move(request)).data;
}

// Runs body; a non-fatal failure comes out as "Invalid cross-reference stream: %s".
template <class F>
auto Wrapped(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    RethrowIfFatal();
    throw EElPDFError(SB_PDF_ERROR_INVALID_CROSS_REFERENCE_STREAM,
                      FormatMessage(pdfmsg::InvalidCrossReferenceStream, e.what()), 0, std::current_exception());
  }
}

}  // namespace

TElPDFXRef* TElPDFFile::ReadCrossRefStream(TStream* stream, int64_t offset) {
  if (!stream || offset < 0 || offset >= stream->Size()) return nullptr;
  TStreamPositionGuard guard(*stream);
  stream->SetPosition(offset);
  const std::optional<int32_t> objNumber = ObjectNumberOf(Read1Obj(stream));
  const std::optional<int32_t> genNumber = objNumber ? ObjectNumberOf(Read1Obj(stream)) : std::nullopt;
  if (!genNumber) return nullptr;
  const int32_t objN = *objNumber, genN = *genNumber;
  auto* ind = PDFCast<TElPDFIndirect>(Read1Obj(stream));
  auto* streamObj = ind ? PDFCast<TElPDFStream>(ind->Obj()) : nullptr;
  if (!streamObj) return nullptr;
  ind->SetObjNumber(objN);
  ind->SetGenNumber(genN);
  try {
    return ProcessCrossRefStream(streamObj);
  } catch (EElPDFError& e) {
    e.AddContext({"cross-reference stream", objN, genN, offset, {}});
    throw;
  }
}

TElPDFXRef* TElPDFFile::ProcessCrossRefStream(TElPDFStream* streamObj) {
  TElPDFDictionary* dict = streamObj->Dict();
  // The chain is checked first: a filter that no layout could make readable is the
  // fault to report, and the check reads only the dictionary.
  if (dict) CheckFilterChain(streamObj->FilterChain(), TUnsupportedFilter::kRaise);
  const TXRefStreamLayout layout = Wrapped([&] {
    if (!dict) throw EElPDFSilentError();
    TXRefStreamLayout read = ReadLayout(dict);
    // Refused before anything is inflated or added.
    if (read.entries > FXrefs->MaxEntries())
      throw EElPDFError(SB_PDF_ERROR_INVALID_REFERENCE_TABLE, pdfmsg::InvalidReferenceTable);
    return read;
  });
  const int64_t required = RequiredBytes(layout);
  const std::string data = DecodeData(streamObj, required);

  auto* section = New<TElPDFXRef>();
  section->SetTrailer(dict);
  section->SetStream(streamObj);

  Wrapped([&] {
    if (required > static_cast<int64_t>(data.size())) RaiseStreamData();
    const TXRefStreamWidths& w = layout.widths;
    int64_t pos = 0;
    for (const auto& [first, count] : layout.subsections) {
      for (int64_t k = 0; k < count; ++k) {
        const auto objN = static_cast<int32_t>(first + k);
        const uint64_t type = ReadXRefStreamField(data, pos, w.w1, 1);
        const uint64_t field2 = ReadXRefStreamField(data, pos, w.w2, 0);
        const uint64_t field3 = ReadXRefStreamField(data, pos, w.w3, 0);
        Field32(type, w.w1);
        // A newer section's entry of this number stays, whatever its generation.
        if (FXrefs->AnyGeneration(objN)) continue;
        switch (type) {
          case 0:
            FXrefs->AddEntry(objN, 0, int64_t{0}, false, false);
            break;
          case 1: {
            // An offset beyond 63 bits lies beyond any stream; it stays unusable.
            const auto ofs = static_cast<int64_t>(std::min<uint64_t>(field2, std::numeric_limits<int64_t>::max()));
            FXrefs->AddEntry(objN, Field32(field3, w.w3), ofs, false, false);
            break;
          }
          case 2:
            FContainsObjectStreams = true;
            if (field2 <= static_cast<uint64_t>(INT32_MAX))
              FXrefs->AddEntry(objN, 0, static_cast<int32_t>(field2), Field32(field3, w.w3), false, false);
            break;
          default:
            break;
        }
      }
    }
    return 0;
  });
  return section;
}

bool TElPDFFile::DoProgress(int percent) {
  if (!OnProgress) return true;
  bool cancel = false;
  OnProgress(this, percent, cancel);
  return !cancel;
}

// ---- writing ------------------------------------------------------------------------------

namespace {

// A number of /Index or /W: separated from the next by a single space only.
void AddNumber(TElPDFArray* arr, int64_t value) {
  auto* n = arr->File()->New<TElPDFReal>();
  n->SetAfter("");
  n->SetBetween("");
  n->SetIntValue(value);
  arr->Add(n);
}

bool IsStreamKey(const std::string& key) {
  return key == "Size" || key == "Index" || key == "W" || key == "Length" || key == "DecodeParms" || key == "Filter" ||
         key == "Type";
}

}  // namespace

int32_t TElPDFFile::WriteXrefStream(TStream* stream, std::vector<TElPDFXrefEntry*>& entries, bool omitStartXRef) {
  TElPDFStream* xref = CreateStream(this);
  TElPDFDictionary* dict = xref->Dict();
  dict->SetAfter(FNewLine);
  auto* index = New<TElPDFArray>();
  index->SetBetween(" ");
  index->SetBefore("");
  index->SetAfter(FNewLine);

  const int64_t p = stream->Position();
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return XrefSortByObj(a, b) < 0; });

  int64_t maxObj = 0;
  for (const TElPDFXrefEntry* e : entries) maxObj = std::max<int64_t>(maxObj, e->ObjN);
  if (fTrailer) {
    // A /Size that is no integer says nothing about the numbers in use.
    const std::optional<int64_t> size = ExactIntOf(fTrailer->GetItemByName("Size"), 1);
    if (size && maxObj < *size - 1) maxObj = *size - 1;
  }
  if (maxObj >= INT32_MAX)
    throw EElPDFError(SB_PDF_ERROR_INVALID_OBJECT_OR_GENERATION_NUMBER, pdfmsg::InvalidObjectOrGenerationNumber);
  const auto n = static_cast<int32_t>(maxObj + 1);

  const TXRefStreamWidths widths = XRefStreamWidthsFor(entries, p);
  std::string data;
  data.reserve(static_cast<size_t>(widths.Total()) * (entries.size() + 1));
  auto* w = New<TElPDFArray>();
  w->SetBetween(" ");
  w->SetBefore("");
  w->SetAfter(FNewLine);
  {
    for (const TElPDFXrefEntry* e : entries) {
      AddNumber(index, e->ObjN);
      AddNumber(index, 1);
      if (e->EntryType() == etObjStream) {
        AppendXRefStreamEntry(data, widths, 2, static_cast<uint32_t>(std::max(e->StreamObj(), 0)),
                              static_cast<uint32_t>(std::max(e->StreamIndex(), 0)));
      } else if (e->Ofs > 0) {
        AppendXRefStreamEntry(data, widths, 1, static_cast<uint64_t>(e->Ofs),
                              static_cast<uint32_t>(std::max(e->GenN, 0)));
      } else {
        AppendXRefStreamEntry(data, widths, 0, 0, static_cast<uint32_t>(std::max(e->GenN, 0)));
      }
    }
    AddNumber(index, n);
    AddNumber(index, 1);
    AppendXRefStreamEntry(data, widths, 1, static_cast<uint64_t>(p), 0);
    AddNumber(w, widths.w1);
    AddNumber(w, widths.w2);
    AddNumber(w, widths.w3);
  }
  index->setRender(true);
  w->setRender(true);

  // The trailer's own values go into the stream dictionary as they are; they keep the
  // trailer as their parent, so a later change to one of them refreshes the trailer.
  // A malformed /Encrypt is left out (MalformedEncrypt).
  if (fTrailer) {
    const bool dropEncrypt = MalformedEncrypt();
    for (int64_t i = 0; i < fTrailer->Count(); ++i) {
      const std::string& key = fTrailer->Names(i);
      if (!IsStreamKey(key) && !(key == "Encrypt" && dropEncrypt)) dict->Add(key, fTrailer->Items(i));
    }
    for (int64_t i = 0; i < fTrailer->Count(); ++i)
      if (TElPDFObject* v = fTrailer->Items(i)) v->SetParent(fTrailer);
  }
  xref->SetStream(data);
  dict->Add("Index", index);
  dict->Add("W", w);
  AddNameObjectToDictionary(dict, "Type", u"XRef");
  AddIntObjectToDictionary(dict, "Size", int64_t{n} + 1);
  dict->setRender(true);
  xref->Refresh();

  WriteArr(*stream, std::to_string(n) + " 0 obj" + FNewLine);
  xref->Write(*stream);
  WriteArr(*stream, "endobj" + FNewLine);
  if (!omitStartXRef) WriteArr(*stream, "startxref" + FNewLine + std::to_string(p) + FNewLine + "%%EOF\r\n");
  return n;
}

}  // namespace tessolde
