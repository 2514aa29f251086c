#include "pdf/syntax/indirect.h"

#include <charconv>
#include <string>

#include "pdf/base/bytes.h"
#include "pdf/base/chars.h"
#include "pdf/base/errors.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/stream.h"
#include "pdf/syntax/xref_entry.h"
#include "platform/io_stream.h"

namespace tessolde {

// ---- indirect objects ---------------------------------------------------------------------

void TElPDFIndirect::SetObjNumber(int32_t n) {
  fObjN = n;
  Refresh();
}

void TElPDFIndirect::SetGenNumber(int32_t n) {
  fGenN = n;
  Refresh();
}

void TElPDFIndirect::SetObj(TElPDFObject* value) {
  SetObjLoaded(value);
  XrefAdd();
}

void TElPDFIndirect::SetObjLoaded(TElPDFObject* value) {
  fObj = value;
  if (value) value->SetParent(this);
  Refresh();
}

TElPDFObject* TElPDFIndirect::CreateCopy() {
  RaiseCloneFailed();
}

namespace {

// Whether a value's first or last written byte would run into a keyword next to it ("obj",
// "endobj"). Comments around a value are dropped when read, and with them the only
// separation there may have been ("4 0 obj\n% c\n90% c\nendobj").
bool StartsRegular(TElPDFObject* value) {
  if (PDFCast<TElPDFStream>(value)) return false;  // its dictionary comes first
  const std::string& data = value->Data();
  return data.empty() || cndNsps(static_cast<uint8_t>(data.front()));
}

bool EndsRegular(TElPDFObject* value) {
  if (!value->After().empty()) return false;
  if (PDFCast<TElPDFStream>(value)) return true;  // "endstream"
  // An empty value leaves "obj" and "endobj" separated by what was written before it.
  const std::string& data = value->Data();
  return !data.empty() && cndNsps(static_cast<uint8_t>(data.back()));
}

}  // namespace

void TElPDFIndirect::Serialise(TStream& stream, int64_t start) {
  const std::string& newLine = FFile ? FFile->NewLineBytes() : std::string("\n");
  WriteArr(stream, std::to_string(fObjN) + " " + std::to_string(fGenN) + " obj");
  WriteArr(stream, sp_before);
  if (sp_before.empty() && (!fObj || StartsRegular(fObj))) WriteArr(stream, newLine);
  if (fObj) {
    const int64_t valueStart = stream.Position();
    fObj->Write(stream);
    // Relative to the first digit of the object number.
    fObj->SetWritePosition(valueStart - start, fObj->Size());
    if (EndsRegular(fObj)) WriteArr(stream, newLine);
  }
  WriteArr(stream, "endobj");
}

const std::string& TElPDFIndirect::GetData() {
  if (FData.empty()) {
    TMemoryStream buf;
    Serialise(buf, 0);
    FData = std::move(buf.Bytes());
  }
  return FData;
}

void TElPDFIndirect::Write(TStream& stream) {
  if (!FData.empty()) {
    FOffset = stream.Position();
    FSize = static_cast<int64_t>(FData.size());
    WriteArr(stream, FData);
    if (!sp_after.empty()) WriteArr(stream, sp_after);
    return;
  }
  Serialise(stream, stream.Position());
}

void TElPDFIndirect::SetTouched(int64_t ofs) {
  if (!FFile || (fObjN == 0 && fGenN == 0)) return;
  TElPDFXrefEntry* e = FFile->FindTouched(fObjN, fGenN);
  if (!e) {
    e = FFile->New<TElPDFXrefEntry>();
    e->ObjN = fObjN;
    e->GenN = fGenN;
    FFile->Touched().push_back(e);
  }
  e->Ofs = ofs;
}

void TElPDFIndirect::XrefAdd() {
  SetTouched(1);
}

void TElPDFIndirect::XrefFree() {
  SetTouched(0);
}

bool TElPDFIndirect::XrefAdded() const {
  if (!FFile || (fObjN == 0 && fGenN == 0)) return false;
  const TElPDFXrefEntry* e = FFile->FindTouched(fObjN, fGenN);
  return e != nullptr && e->Ofs == 1;
}

int64_t TElPDFIndirect::GetXref() const {
  if (!FFile || (fObjN == 0 && fGenN == 0)) return -1;
  const auto& touched = FFile->Touched();
  for (size_t i = 0; i < touched.size(); ++i)
    if (touched[i]->ObjN == fObjN && touched[i]->GenN == fGenN) return static_cast<int64_t>(i);
  return -1;
}

// ---- references ---------------------------------------------------------------------------

void TElPDFRef::SetNumbers(int32_t objN, int32_t genN) {
  fObjN = objN;
  fGenN = genN;
  Refresh();
}

void TElPDFRef::Refresh() {
  // Made for every reference read: formatted in place rather than from three temporaries.
  char text[32];
  char* end = std::to_chars(text, text + 11, fObjN).ptr;
  *end++ = ' ';
  end = std::to_chars(end, end + 11, fGenN).ptr;
  *end++ = ' ';
  *end++ = 'R';
  FData.assign(text, static_cast<size_t>(end - text));
}

TElPDFObject* TElPDFRef::CreateCopy() {
  auto* copy = FFile->New<TElPDFRef>();
  CopyBaseProps(copy);
  copy->fObjN = fObjN;
  copy->fGenN = fGenN;
  copy->fObj = fObj;
  copy->fArtifical = fArtifical;
  copy->fLoaded = fLoaded;
  return copy;
}

TElPDFIndirect* TElPDFRef::Obj() {
  if (fLoaded) return fObj;
  TElPDFIndirect* found = nullptr;
  TElPDFRef* root = FFile->FindObj(fObjN, fGenN);
  if (root && root != this && root->fLoaded) found = root->fObj;
  if (!found) {
    if (TElPDFIndirect* loaded = FFile->LoadObjByRef(FFile->Stream(), fObjN, fGenN)) {
      if (loaded->Obj()) loaded->Obj()->SetParent(loaded);
      root = FFile->FindObj(fObjN, fGenN);
      if (!root) throw EElPDFTypeError(SB_PDF_ERROR_INTERNAL_ERROR, pdfmsg::InternalError);
      loaded->SetParent(root);
      root->fObj = loaded;
      root->fLoaded = true;
      found = loaded;
    } else if (root && root != this && root->fObj && FFile->FindTouched(fObjN, fGenN)) {
      // An object created in memory and added to the file.
      found = root->fObj;
    }
  }
  if (found) {
    fObj = found;
    fLoaded = true;
  }
  return found;
}

}  // namespace tessolde
