// Saving a TElPDFFile: the incremental update, the full rewrite and the classic
// cross-reference tables.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

constexpr std::string_view kFreeHead = "0000000000 65535 f\r\n";
constexpr int64_t kMaxTableOffset = 9999999999;  // ten digits
constexpr int64_t kMaxTableGeneration = 99999;   // five digits

[[noreturn]] void RaiseInterrupted() {
  throw EElPDFError(SB_PDF_ERROR_INTERRUPTED_BY_USER, pdfmsg::InterruptedByUser);
}

[[noreturn]] void RaiseNoObject(int32_t objN, int32_t genN) {
  EElPDFError e(SB_PDF_ERROR_INVALID_OBJECT_OR_GENERATION_NUMBER, pdfmsg::InvalidObjectOrGenerationNumber);
  e.AddContext({"object", objN, genN, -1, {}});
  throw e;
}

// One 20-byte table line. A value the fixed widths cannot hold is an error: cutting it
// would point readers at the wrong bytes.
std::string TableLine(int64_t offset, int64_t generation, char type) {
  if (offset < 0 || offset > kMaxTableOffset || generation < 0 || generation > kMaxTableGeneration)
    throw EElPDFError(SB_PDF_ERROR_INVALID_REFERENCE_TABLE,
                      std::string(pdfmsg::InvalidReferenceTable) + ": offset " + std::to_string(offset) +
                          " or generation " + std::to_string(generation) + " does not fit a table line");
  return AddZeroesOrCut(std::to_string(offset), 10) + " " + AddZeroesOrCut(std::to_string(generation), 5) + " " + type +
         "\r\n";
}

std::string EntryLine(const TElPDFXrefEntry* e) {
  return e->Ofs != 0 ? TableLine(e->Ofs, e->GenN, 'n') : TableLine(0, e->GenN, 'f');
}

std::string SubsectionHeader(int64_t first, int64_t count) {
  return std::to_string(first) + " " + std::to_string(count) + "\r\n";
}

// Object 0 heads the free list and is written by the tables themselves; a non-positive
// number from a crafted file has no line of its own.
std::vector<TElPDFXrefEntry*> Numbered(const std::vector<TElPDFXrefEntry*>& entries) {
  std::vector<TElPDFXrefEntry*> out;
  out.reserve(entries.size());
  for (TElPDFXrefEntry* e : entries)
    if (e->ObjN > 0) out.push_back(e);
  return out;
}

// Runs of consecutive object numbers, each its own subsection; a run starting at 1 also
// carries the free head of object 0.
std::string Subsections(std::vector<TElPDFXrefEntry*>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return XrefSortByGen(a, b) < 0; });
  const std::vector<TElPDFXrefEntry*> list = Numbered(entries);
  std::string text;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = i + 1;
    while (j < list.size() && static_cast<int64_t>(list[j]->ObjN) == static_cast<int64_t>(list[j - 1]->ObjN) + 1) ++j;
    const int64_t first = list[i]->ObjN;
    const auto count = static_cast<int64_t>(j - i);
    if (first == 1) {
      text += SubsectionHeader(0, count + 1);
      text += kFreeHead;
    } else {
      text += SubsectionHeader(first, count);
    }
    for (size_t k = i; k < j; ++k) text += EntryLine(list[k]);
    i = j;
  }
  return text.empty() ? std::string("0 0\r\n") : text;
}

// The whole file in one section from object 0, the numbers no object uses marked free.
// The free lines written for gaps stay within the number of objects plus a margin, so a
// crafted object number in the billions cannot make the table huge: past that budget a
// large gap starts a new subsection instead.
std::string SingleSection(std::vector<TElPDFXrefEntry*>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TElPDFXrefEntry* a, const TElPDFXrefEntry* b) { return XrefSortByObj(a, b) < 0; });
  std::vector<TElPDFXrefEntry*> list;
  for (TElPDFXrefEntry* e : Numbered(entries)) {
    if (!list.empty() && list.back()->ObjN == e->ObjN) {
      if (e->GenN > list.back()->GenN) list.back() = e;
      continue;
    }
    list.push_back(e);
  }
  int64_t gapBudget = static_cast<int64_t>(list.size()) + 1024;
  std::string text;
  std::string body(kFreeHead);
  int64_t first = 0;
  int64_t next = 1;  // the number the current subsection expects next
  for (const TElPDFXrefEntry* e : list) {
    const int64_t gap = e->ObjN - next;
    if (gap > gapBudget) {
      text += SubsectionHeader(first, next - first) + body;
      body.clear();
      first = e->ObjN;
    } else {
      gapBudget -= gap;
      for (int64_t k = 0; k < gap; ++k) body += kFreeHead;
    }
    body += TableLine(e->Ofs, e->GenN, 'n');
    next = static_cast<int64_t>(e->ObjN) + 1;
  }
  return text + SubsectionHeader(first, next - first) + body;
}

// Keys of a cross-reference stream's dictionary, which is the trailer of a file read
// through such streams; a classic trailer must not carry them.
bool IsStreamDictionaryKey(std::string_view key, TElPDFObject* value) {
  static constexpr std::string_view kKeys[] = {"W", "Index",   "Filter",       "DecodeParms", "Length",
                                               "F", "FFilter", "FDecodeParms", "DL"};
  if (std::find(std::begin(kKeys), std::end(kKeys), key) != std::end(kKeys)) return true;
  if (key == "Type") {
    auto* name = PDFCast<TElPDFName>(value);
    return name != nullptr && name->NameBytes() == "XRef";
  }
  return false;
}

std::string HeaderLine(int32_t version, bool xrefStreams, const std::string& newLine) {
  if (version <= 0) return std::string(xrefStreams ? "%PDF-1.5" : "%PDF-1.4") + newLine;
  int32_t minor = version % 100;
  if (version % 10 == 0) minor /= 10;
  return "%PDF-" + std::to_string(version / 100) + "." + std::to_string(minor) + newLine;
}

}  // namespace

// ---- saving -------------------------------------------------------------------------------

void TElPDFFile::Save() {
  if (!DoProgress(0)) RaiseInterrupted();
  if (fAssembleType == atReassemble) {
    SaveReassembled();
  } else {
    SaveAppended();
  }
}

int64_t TElPDFFile::WriteIndirect(TStream& out, TElPDFIndirect* obj) {
  const int64_t start = out.Position();
  obj->Refresh();
  obj->Write(out);
  obj->SetWritePosition(start, out.Position() - start);
  WriteArr(out, obj->After().empty() ? FNewLine : obj->After());
  return start;
}

void TElPDFFile::SetTrailerNumber(std::string_view key, int64_t value) {
  if (auto* number = PDFCast<TElPDFReal>(fTrailer->GetItemByName(key))) {
    number->SetIntValue(value);
  } else {
    auto* created = New<TElPDFReal>();
    created->SetIntValue(value);
    fTrailer->SetItemByName(key, created);
  }
  fTrailer->setRender(true);
}

// ---- incremental update -------------------------------------------------------------------

void TElPDFFile::SaveAppended() {
  if (!fTrailer || !fStream) throw EElPDFError(SB_PDF_ERROR_BAD_TRAILER, pdfmsg::BadTrailer);
  TAppendTarget out(*fStream);
  if (out.Size() > 0) {
    char last = 0;
    fStream->SetPosition(out.Size() - 1);
    fStream->ReadBuffer(&last, 1);
    if (last != '\r' && last != '\n') WriteArr(out, "\r");
  }
  WriteArr(out, FNewLine);

  std::vector<TElPDFXrefEntry*> section;
  // By index: writing a stream may mark its /Length object, which then joins the list.
  for (size_t i = 0; i < fTouched.size(); ++i) {
    TElPDFXrefEntry* e = fTouched[i];
    TElPDFRef* ref = FindObj(e->ObjN, e->GenN);
    if (!ref) RaiseNoObject(e->ObjN, e->GenN);
    if (e->Ofs > 0) {
      TElPDFIndirect* obj = ref->Obj();
      if (!obj) RaiseNoObject(e->ObjN, e->GenN);
      if (e->ObjN != obj->ObjNumber() || e->GenN != obj->GenNumber()) {
        e->ObjN = obj->ObjNumber();
        e->GenN = obj->GenNumber();
        ResetTouchedIndex();
      }
      e->Ofs = WriteIndirect(out, obj);
    }
    section.push_back(e);
    if (!DoProgress(static_cast<int>(static_cast<int64_t>(i) * 100 / static_cast<int64_t>(fTouched.size()))))
      RaiseInterrupted();
  }

  auto* prev = New<TElPDFReal>();
  prev->SetIntValue(fLastXrefPos);
  prev->SetBetween(" ");
  fTrailer->SetItemByName("Prev", prev);
  fTrailer->setRender(true);

  if (FXRefStreamsUsed) {
    WriteXrefStream(&out, section, false);
  } else if (!FXRefStreamObj && !PDFCast<TElPDFReal>(fTrailer->GetItemByName("XRefStm"))) {
    WriteXrefTable(&out, section, false, false);
  } else {
    WriteHybridSection(out, section);
  }
  fStream->SetPosition(out.Position());
  DoProgress(100);
}

// A file read through a classic table with an /XRefStm stream gets the same shape: the
// new cross-reference stream, a classic table of the written objects, and an empty
// table whose trailer names both.
void TElPDFFile::WriteHybridSection(TStream& out, std::vector<TElPDFXrefEntry*>& section) {
  fTrailer->RemoveItemByName("XRefStm");
  const int64_t streamPos = out.Position();
  const int32_t streamObjN = WriteXrefStream(&out, section, true);
  SetTrailerNumber("Size", static_cast<int64_t>(streamObjN) + 1);
  const int64_t tablePos = out.Position();
  auto* own = New<TElPDFXrefEntry>();
  own->ObjN = streamObjN;
  own->GenN = 65535;
  own->Ofs = 0;
  fTouched.push_back(own);
  section.push_back(own);
  WriteXrefTable(&out, section, false, true);
  SetTrailerNumber("XRefStm", streamPos);
  SetTrailerNumber("Prev", tablePos);
  section.clear();
  WriteXrefTable(&out, section, false, false);
}

// ---- full rewrite -------------------------------------------------------------------------

int32_t TElPDFFile::NextObjectNumber() const {
  int32_t next = 1;
  for (int64_t i = 0; i < fRoot->Count(); ++i) {
    auto* ref = PDFCast<TElPDFRef>(fRoot->Items(i));
    if (!ref || !ref->Loaded() || !ref->Obj()) continue;
    const TElPDFXrefEntry* touched = FindTouched(ref->ObjNumber(), ref->GenNumber());
    if (touched && touched->Ofs == 0) continue;  // freed by the next save
    if (ref->ObjNumber() < INT32_MAX) next = std::max(next, ref->ObjNumber() + 1);
  }
  return next;
}

TElPDFIndirect* TElPDFFile::NewIndirectObject(TElPDFObject* value) {
  int64_t number = std::max<int64_t>(NextObjectNumber(), int64_t{GetLastObjectNum()} + 1);
  if (fTrailer) number = std::max(number, GetExactIntFromDictionary(fTrailer, "Size", 0, false));
  if (number >= INT32_MAX) throw EElPDFError(SB_PDF_ERROR_INVALID_REFERENCE_TABLE, pdfmsg::InvalidReferenceTable);
  auto* ind = New<TElPDFIndirect>();
  ind->SetObjNumber(static_cast<int32_t>(number));
  Add(ind);
  ind->SetObj(value);
  if (fTrailer) SetTrailerNumber("Size", number + 1);
  return ind;
}

void TElPDFFile::SaveRepairsInPlace() {
  TStream* const stream = fStream;
  PrepareFullRewrite();
  Save();
  Clear(false);
  SetStream(stream);
  Load();
  fAssembleType = atAppendChanges;
}

void TElPDFFile::PrepareFullRewrite() {
  fAssembleType = atReassemble;
  if (!fTrailer) return;
  fTrailer->RemoveItemByName("Prev");
  SetTrailerNumber("Size", NextObjectNumber());
}

TStream* TElPDFFile::CreateTemporaryStream() {
  return FTempStream.Supply([this](TStream*& stream, bool& freeOnFinish) {
    if (OnCreateTemporaryStream) OnCreateTemporaryStream(this, stream, freeOnFinish);
  });
}

void TElPDFFile::LoadAllObjects() {
  if (FXRefRebuilded) return;
  for (int64_t i = 0; i < fRoot->Count(); ++i) {
    // An object that cannot be loaded fails the rewrite: leaving it out would lose it.
    // A caller that accepts the loss replaces it first.
    if (auto* ref = PDFCast<TElPDFRef>(fRoot->Items(i))) ref->Obj();
    if (FXRefRebuilded) return;  // the root list was built anew
  }
}

bool TElPDFFile::WriteAllObjects(TStream& out, std::vector<TElPDFXrefEntry*>& section,
                                 std::vector<TElPDFIndirect*>& written) {
  const bool rebuiltBefore = FXRefRebuilded;
  for (int64_t i = 0; i < fRoot->Count(); ++i) {
    TElPDFObject* item = fRoot->Items(i);
    auto* ref = PDFCast<TElPDFRef>(item);
    if (!ref)
      throw EElPDFTypeError(SB_PDF_ERROR_INVALID_ROOT_OBJECT_LIST_ITEM_TYPE,
                            FormatMessage(pdfmsg::InvalidRootObjectListItemType, item ? item->ClassName() : "nil"));
    TElPDFIndirect* obj = ref->Obj();
    if (!rebuiltBefore && FXRefRebuilded) return false;
    const TElPDFXrefEntry* touched = FindTouched(ref->ObjNumber(), ref->GenNumber());
    if (!obj || obj->ObjNumber() <= 0 || (touched && touched->Ofs == 0)) continue;
    // Its members are written as objects of their own; the stream would carry them all a
    // second time, packed, with whatever padding they had. Readers find them through the
    // new table.
    if (Unpacked(obj)) continue;

    auto* e = New<TElPDFXrefEntry>();
    e->ObjN = obj->ObjNumber();
    e->GenN = obj->GenNumber();
    e->SetEntryType(etGeneric);
    RegularizeStreamKeyword(obj);
    e->Ofs = WriteIndirect(out, obj);
    section.push_back(e);
    written.push_back(obj);
    if (!DoProgress(static_cast<int>(i * 100 / fRoot->Count()))) RaiseInterrupted();
  }
  return true;
}

void TElPDFFile::SaveReassembled() {
  if (!fTrailer || !fStream) throw EElPDFError(SB_PDF_ERROR_BAD_TRAILER, pdfmsg::BadTrailer);
  CreateTemporaryStream();
  // The temporary stream lives as long as this save.
  const TMaybeOwnedStream held = std::move(FTempStream);
  FTempStream.Reset();
  TStream* temp = held.Get();
  if (temp == fStream) throw PDFInternalError("ElPDFFile.Save.1");  // would overwrite its own source

  temp->SetPosition(0);
  WriteArr(*temp, HeaderLine(fVersion, FXRefStreamsUsed, FNewLine));
  LoadAllObjects();
  WriteArr(*temp, "%\xE2\xE3\xCF\xD3");
  WriteArr(*temp, FNewLine);
  const int64_t bodyStart = temp->Position();

  std::vector<TElPDFXrefEntry*> section;
  std::vector<TElPDFIndirect*> written;
  // Loading an object may rebuild the entries once; the body is then written again
  // from the new root list.
  while (!WriteAllObjects(*temp, section, written)) {
    section.clear();
    written.clear();
    temp->SetPosition(bodyStart);
  }
  // /Size from what was written: objects not yet read when the rewrite was prepared,
  // and objects freed since, would make it tell another number.
  int64_t objectCount = 1;
  for (const TElPDFXrefEntry* e : section) objectCount = std::max<int64_t>(objectCount, int64_t{e->ObjN} + 1);
  SetTrailerNumber("Size", objectCount);
  const int64_t xrefPos = temp->Position();
  WriteXrefTable(temp, section, true, false);
  temp->SetSize(temp->Position());

  // The file's stream changes only now, when the new file is complete.
  const int64_t size = temp->Size();
  fStream->SetSize(size);
  fStream->SetPosition(0);
  temp->SetPosition(0);
  fStream->CopyFrom(*temp, size);

  RepointLazyStreams(written);
  // The stream now holds the new file: one classic section and no cross-reference stream.
  fLastXrefPos = xrefPos;
  FXRefStreamsUsed = false;
  FXRefStreamObj = nullptr;
}

bool TElPDFFile::IrregularStreamKeyword(TElPDFStream* stream) {
  if (!stream || stream->StreamLoaded() || !stream->Source()) return false;
  // Data holds "stream" and the line end read after it; its length is what the stream's
  // Size counts besides the data and the end bytes.
  const int64_t keyword = stream->Size() - stream->StreamSize() - static_cast<int64_t>(stream->EndData().size());
  if (keyword == 8) return false;  // CR LF
  if (keyword != 7) return true;
  TStream& source = *stream->Source();
  TStreamPositionGuard guard(source);
  char last = 0;
  source.SetPosition(stream->StreamOffset() - 1);
  return source.Read(&last, 1) == 1 && last != '\n';
}

void TElPDFFile::RegularizeStreamKeyword(TElPDFIndirect* obj) {
  auto* stream = PDFCast<TElPDFStream>(obj->Obj());
  if (!IrregularStreamKeyword(stream)) return;
  stream->SetRawData("stream" + (FNewLine == "\n" || FNewLine == "\r\n" ? FNewLine : std::string("\r\n")));
}

// Lazily read streams of the rewritten objects pointed into the old bytes; they now
// point at the same data in the new file.
void TElPDFFile::RepointLazyStreams(const std::vector<TElPDFIndirect*>& written) {
  if (OnDecryptStream) return;  // what was written is the handler's result, not the source bytes
  for (TElPDFIndirect* obj : written) {
    auto* s = PDFCast<TElPDFStream>(obj->Obj());
    if (!s || s->StreamLoaded() || s->Source() != fStream) continue;
    // The stream's Offset is that of its dictionary inside the indirect object; its Size
    // counts "stream" and its line end, the data and the end bytes.
    int64_t pos = obj->Offset() + s->Offset();
    if (TElPDFDictionary* dict = s->Dict()) pos += dict->Size() + static_cast<int64_t>(dict->After().size());
    pos += s->Size() - s->StreamSize() - static_cast<int64_t>(s->EndData().size());
    s->SetStreamOffset(pos);
  }
}

// ---- classic cross-reference tables -------------------------------------------------------

std::string TElPDFFile::TrailerBytes(bool keepXRefStm) {
  fTrailer->setRender(true);
  const bool dropEncrypt = MalformedEncrypt();
  bool clean = !dropEncrypt;
  for (int64_t i = 0; i < fTrailer->Count() && clean; ++i) {
    const std::string& key = fTrailer->Names(i);
    TElPDFObject* value = fTrailer->Items(i);
    if (IsStreamDictionaryKey(key, value) || (key == "XRefStm" && !(keepXRefStm && PDFCast<TElPDFReal>(value))))
      clean = false;
  }
  if (clean) return fTrailer->Data();
  // Written without the unwanted keys and without touching the trailer object, which may
  // be the dictionary of a cross-reference stream in the loaded file.
  std::string text = "<<";
  text += fTrailer->Before();
  for (int64_t i = 0; i < fTrailer->Count(); ++i) {
    const std::string& key = fTrailer->Names(i);
    TElPDFObject* value = fTrailer->Items(i);
    if (!value || IsStreamDictionaryKey(key, value)) continue;
    if (key == "XRefStm" && !(keepXRefStm && PDFCast<TElPDFReal>(value))) continue;
    if (key == "Encrypt" && dropEncrypt) continue;
    value->Refresh();
    text += "/" + FormatName(std::string_view(key)) + " " + value->Data();
    text += value->After();
  }
  return text + ">>";
}

void TElPDFFile::WriteXrefTable(TStream* stream, std::vector<TElPDFXrefEntry*>& entries, bool singleSection,
                                bool omitStartXRef) {
  if (!fTrailer) throw EElPDFError(SB_PDF_ERROR_BAD_TRAILER, pdfmsg::BadTrailer);
  const int64_t start = stream->Position();
  std::string text = "xref\r\n";
  if (singleSection) {
    text += SingleSection(entries);
    // The stream /XRefStm named is not part of the new file (an old copy of it would
    // list the old offsets).
    fTrailer->RemoveItemByName("XRefStm");
  } else {
    text += Subsections(entries);
  }
  text += "trailer\r\n";
  text += TrailerBytes(!singleSection);
  if (!omitStartXRef) text += "\r\nstartxref\r\n" + std::to_string(start) + "\r\n%%EOF";
  text += "\r\n";
  WriteArr(*stream, text);
}

}  // namespace tessolde
