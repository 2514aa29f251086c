// Writing one new signature: the form entries a signed document needs, the field and its
// widget, the lock and certification entries, the signature dictionary with its two
// placeholders, and, once the revision is on file, the real byte range and value patched
// over the placeholders in place. The document holds one writer and forwards to it.

#include "pdf/document/signature_writer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>
#include <unordered_set>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/base/pdf_date.h"
#include "pdf/base/text_string.h"
#include "pdf/document/build_properties.h"
#include "pdf/document/document.h"
#include "pdf/document/object_digest.h"
#include "pdf/document/page_info.h"
#include "pdf/document/sig_ref_entry.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/security/security_handler.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/io_stream.h"

namespace tessolde {
namespace {

// Signs in two phases around the saving of a revision. PreCalculateSignatures builds the form,
// field, widget and signature dictionary with fixed-width placeholders; after the save,
// InsertActualSignatureInformation fills them at the offsets the objects got in the file. Both
// phases pick the signature through SignatureBeingPrepared, so it must not count as calculated in
// between, and the signature record carries the placeholder objects from one phase to the other.
// Patches never change the file's length, because the byte range and the signed hash depend on it.
// Drawing a visible widget is left to a process-wide builder function.
constexpr std::u16string_view kDefaultAppearance = u"/Helv 0 Tf 0 g ";
// Width of the /ByteRange placeholder: two brackets around four zeros, each followed by ten
// spaces, so 2 + 4 * 11 = 46. SetupSignatureInfo must keep producing this width, since
// WriteSignatureValue refuses a range of another size.
constexpr int64_t kByteRangeSize = 46;
// The covered bytes are hashed in large blocks: one pass, read straight from the file
// into one buffer, with a handler call per megabyte rather than per page.
constexpr int64_t kHashChunk = int64_t{1} << 20;

[[noreturn]] void RaiseAcroForm() {
  throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_ACRO_FORM_ENTRY, pdfmsg::InvalidAcroFormEntry);
}

[[noreturn]] void RaiseInternal(const char* where) {
  throw EElPDFDocumentError(SB_PDF_ERROR_INTERNAL_ERROR, FormatMessage(pdfmsg::InternalErrorAt, where));
}

// Finds the indirect object that directly holds obj. The result is null for a null obj and for one
// nested inline in another container, because only the immediate parent is looked at.
TElPDFIndirect* IndirectOf(TElPDFObject* obj) {
  return obj ? PDFCast<TElPDFIndirect>(obj->Parent()) : nullptr;
}

// Has an effect only when obj is the direct content of an indirect object. An inline array or
// dictionary is saved with its container, so the caller must mark that container itself.
void MarkChanged(TElPDFObject* obj) {
  if (TElPDFIndirect* ind = IndirectOf(obj)) ind->XrefAdd();
}

// The indirect object a reference names, or null when it names none.
TElPDFIndirect* Target(TElPDFObject* obj) {
  auto* ref = PDFCast<TElPDFRef>(obj);
  return ref ? ref->Obj() : nullptr;
}

// Accepts an entry written inline or as a reference, and gives null when what it leads to isn't a
// dictionary.
TElPDFDictionary* DictOf(TElPDFObject* obj) {
  return PDFCast<TElPDFDictionary>(FollowReferences(obj));
}

std::string Decimal(int64_t value) {
  return std::to_string(value);
}

TPDFStringEncoding TextEncoding(const TElPDFSignature& sig) {
  return sig.UseHexEncoding ? seHexadecimal : seBinary;
}

// Gives the /P value of the PDF standard: 1 allows no changes, 2 form filling and signing, 3
// annotations as well. The levels include one another, so comments are tested first: a set with
// comments alone or with both members gives 3, form filling alone 2, an empty set 1.
int32_t AllowedChangesCode(const TSBPDFSignatureAllowedChanges& changes) {
  if (changes.Contains(sacComment)) return 3;
  if (changes.Contains(sacFillInForms)) return 2;
  return 1;
}

// Combines the annotation flag bits of the PDF standard. With Print and Locked alone set, the
// result is 4 + 128 = 132. Bits 1 and 2 (invisible and hidden) are never set here.
int32_t WidgetFlags(const TElPDFSignatureWidgetProps& p) {
  int32_t f = 0;
  if (p.Print) f |= 4;
  if (p.NoZoom) f |= 8;
  if (p.NoRotate) f |= 16;
  if (p.NoView) f |= 32;
  if (p.ReadOnly) f |= 64;
  if (p.Locked) f |= 128;
  if (p.ToggleNoView) f |= 256;
  if (p.LockedContents) f |= 512;
  return f;
}

// Returns null for fmaUnknown, and the callers then write no /Action entry.
const char16_t* LockActionName(TSBPDFFieldMDPAction action) {
  switch (action) {
    case fmaAll:
      return u"All";
    case fmaInclude:
      return u"Include";
    case fmaExclude:
      return u"Exclude";
    default:
      return nullptr;
  }
}

// With an empty list nothing is added, so a lock over all fields ends up without a /Fields entry
// instead of with an empty array.
void AddFieldList(TElPDFFile* file, TElPDFDictionary* dict, const TElStringList& fields) {
  if (fields.empty()) return;
  auto* array = file->New<TElPDFArray>();
  for (const auto& name : fields) AddStringObjectToArray(array, EncodeTextString(name), seBinary);
  array->setRender(true);
  dict->Add(std::string_view("Fields"), array);
}

// A GUID as braces-enclosed upper-case hex groups of 8, 4, 4, 4 and 12 digits.
std::string NewGUIDText() {
  const std::string hex = UpperHex(RandomBytes(16));
  // Sixteen random bytes give 32 hex digits; the cuts at 8, 12, 16 and 20 leave the last 12 digits
  // for the final group.
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20) + "}";
}

// The array of an /Annots entry, turning a referenced array into a direct copy (a new
// empty array when the reference leads to no array); null when there is no entry.
TElPDFArray* DirectAnnots(TElPDFFile* file, TElPDFDictionary* page) {
  TElPDFObject* annots = page->GetItemByName(std::string_view("Annots"));
  if (!annots) return nullptr;
  if (auto* ref = PDFCast<TElPDFRef>(annots)) {
    TElPDFIndirect* ind = ref->Obj();
    auto* source = ind ? PDFCast<TElPDFArray>(ind->Obj()) : nullptr;
    // A dictionary can pass the cast to an array, so the second cast is needed to turn it away.
    // Without it, a reference to a dictionary would be copied in as if it were an annotation list.
    TElPDFArray* copy = source && !PDFCast<TElPDFDictionary>(source) ? static_cast<TElPDFArray*>(source->CreateCopy())
                                                                     : file->New<TElPDFArray>();
    // The page now holds its own list in place of the reference, so adding a widget doesn't touch
    // the array that other pages may still refer to. The page object itself must be marked by the
    // caller.
    page->SetItemByName("Annots", copy);
    return copy;
  }
  auto* array = PDFCast<TElPDFArray>(annots);
  return array && !PDFCast<TElPDFDictionary>(array) ? array : nullptr;
}

// Appends a copy of widgetRef, since the same reference serves as the pattern for several pages.
// When annots is null, a new array is made and put into the page. The closing MarkChanged covers
// only an array that is an object of its own; for an inline one the callers mark the page.
void AppendWidget(TElPDFFile* file, TElPDFDictionary* page, TElPDFArray* annots, TElPDFRef* widgetRef) {
  auto* item = static_cast<TElPDFRef*>(widgetRef->CreateCopy());
  if (annots) {
    annots->Add(item);
  } else {
    annots = file->New<TElPDFArray>();
    annots->Add(item);
    page->Add(std::string_view("Annots"), annots);
  }
  annots->SetBetween(" ");
  annots->setRender(true);
  MarkChanged(annots);
}

// A field that is its own widget may say so by /Subtype alone.
bool IsWidgetAnnot(TElPDFDictionary* dict) {
  return GetNameObjectFromDictionary(dict, "Type", u"", false) == u"Annot" ||
         GetNameObjectFromDictionary(dict, "Subtype", u"", false) == u"Widget";
}

// The widget of an existing field: the field itself when it is one, else its first widget
// kid, else (a field without a widget kid) the field again.
TElPDFDictionary* ExistingFieldWidget(TElPDFDictionary* field) {
  if (IsWidgetAnnot(field)) return field;
  TElPDFDictionary* widget = nullptr;
  if (TElPDFArray* kids = ArrayEntry(field, "Kids"))
    for (int64_t i = 0; i < kids->Count() && !widget; ++i) {
      TElPDFDictionary* kid = DictOf(kids->Items(i));
      if (kid && IsWidgetAnnot(kid)) widget = kid;
    }
  if (!widget) widget = field;
  // The widget may be a separate object from the field, and PrepareField marks only the field.
  // Without this call, changes to a widget kid could stay out of the revision.
  MarkChanged(widget);
  return widget;
}

// The dictionaries the form's /Fields lists.
std::vector<TElPDFDictionary*> RootFields(TElPDFArray* fields) {
  std::vector<TElPDFDictionary*> roots;
  for (int64_t i = 0; i < fields->Count(); ++i)
    if (TElPDFDictionary* d = DictOf(fields->Items(i))) roots.push_back(d);
  return roots;
}

// Lower-left and upper-right corners in page units. The zero defaults matter: an invisible widget
// keeps them and is written with an empty rectangle.
struct TWidgetRect {
  int64_t x1 = 0;
  int64_t y1 = 0;
  int64_t x2 = 0;
  int64_t y2 = 0;
};

// Where a visible widget goes: its size, fixed or sized to its text, turned with the
// widget, then placed at the given offset or near the page's upper-right corner.
TWidgetRect VisibleWidgetRect(const TElPDFSignatureWidgetProps& props, const TElPDFPageInfo& pageInfo) {
  int64_t w = props.Width;
  int64_t h = props.Height;
  // Automatic sizes are square. The legacy style rounds each font size up before adding, the newer
  // one rounds once at the end. For title, section title and text sizes of 8.77, 7.3 and 5.1, the
  // legacy height is 2*9 + 2*8 + 6*6 + 8 = 78; the other is 62.74 * 66 / 59 + 4, about 74.2,
  // rounded up to 75.
  if (props.AutoSize) {
    if (props.AutoFontSize) {
      w = h = 70;
    } else if (props.UseLegacyVisualStyle) {
      h = 2 * static_cast<int64_t>(std::ceil(props.TitleFontSize)) +
          2 * static_cast<int64_t>(std::ceil(props.SectionTitleFontSize)) +
          6 * static_cast<int64_t>(std::ceil(props.SectionTextFontSize)) + 8;
      w = h;
    } else {
      h = static_cast<int64_t>(std::ceil(
          (2 * props.TitleFontSize + 2 * props.SectionTitleFontSize + 6 * props.SectionTextFontSize) * 66 / 59 + 4));
      w = h;
    }
  }
  // Rotation is stored as 0, 90, 180 or 270, so this test picks out 90 and 270. A fixed widget of
  // 100 by 50 turned by 90 takes up 50 by 100 on the page; for the square automatic sizes the swap
  // changes nothing.
  if (props.Rotate() % 180 == 90) std::swap(w, h);
  if (!props.AutoPos) return {props.OffsetX, props.OffsetY, props.OffsetX + w, props.OffsetY + h};
  // The page's upper-right corner: a box need not start at the origin.
  double pw = pageInfo.MediaURX();
  double ph = pageInfo.MediaURY();
  // A crop box takes precedence over the media box, because it bounds what is shown; placing by
  // the media box could put the widget outside the visible area.
  if (!pageInfo.CropBoxEmpty()) {
    pw = pageInfo.CropURX();
    ph = pageInfo.CropURY();
  }
  const auto px = static_cast<int64_t>(std::nearbyint(pw));
  const auto py = static_cast<int64_t>(std::nearbyint(ph));
  // On a page whose corner is at 595, 842, a widget of 70 by 70 gets the rectangle 470, 727, 540,
  // 797. Corners are clamped to 0 one by one, so a page too small for the margins shrinks the
  // widget: with the right edge at 100, x runs from 0 to 45 and the width is 45, not 70.
  return {std::max<int64_t>(0, px - w - 55), std::max<int64_t>(0, py - h - 45), std::max<int64_t>(0, px - 55),
          std::max<int64_t>(0, py - 45)};
}

// One builder serves the whole process. It is atomic so that it can be installed while other
// threads sign; readers load it once and use that copy.
std::atomic<TWidgetAppearanceBuilder> gWidgetAppearanceBuilder{nullptr};

[[noreturn]] void RaiseNoAppearanceBuilder() {
  throw EElPDFSignatureError(SB_PDF_ERROR_UNSUPPORTED_FEATURE, pdfmsg::NoAppearanceBuilder);
}

}  // namespace

// Returns the builder that was in place, so a caller can put it back later. Passing null removes
// the builder.
TWidgetAppearanceBuilder SetWidgetAppearanceBuilder(TWidgetAppearanceBuilder builder) {
  return gWidgetAppearanceBuilder.exchange(builder);
}

// The compare and exchange happen in one step, so a builder set earlier, or by another thread at
// the same moment, is kept. On failure the local variable receives the existing builder, which is
// simply dropped.
void InstallWidgetAppearanceBuilderIfNone(TWidgetAppearanceBuilder builder) {
  TWidgetAppearanceBuilder none = nullptr;
  gWidgetAppearanceBuilder.compare_exchange_strong(none, builder);
}

// Keeps references to the document and to its list of used names, so both must outlive the writer.
// GenerateSignatureName adds to that list.
TSignatureWriter::TSignatureWriter(TElPDFDocument& doc, TElStringList& usedSignatureNames)
    : FDoc(doc), FUsedSignatureNames(usedSignatureNames) {}

// ---- before the revision is saved ----

void TSignatureWriter::PreCalculateSignatures() {
  FDoc.PDFFile()->SetNewLine(u"\r\n");
  // Runs before anything in the document is altered, so a refused certification leaves the catalog
  // and form as they were.
  CheckCertificationFirst();
  TElPDFDictionary* catalog = PrepareCatalog();
  TElPDFArray* fields = PrepareForm(catalog);
  TElPDFSignature* sig = SignatureBeingPrepared();
  if (!sig) return;
  // Must be read before PrepareField, which gives a new signature its field object. Asked
  // afterwards, the answer would be true for new fields too, and their widgets would be handled as
  // existing ones.
  const bool existingField = PDFCast<TElPDFDictionary>(sig->PDFObject()) != nullptr;
  TElPDFRef* widgetRef = nullptr;
  TElPDFDictionary* field = PrepareField(*sig, fields, widgetRef);
  if (!sig->EmptyField) PrepareSignatureHandler(*sig);
  // Comes before the lock, the widget and the signature value are written, because NameField
  // clears the field unless its information is preserved. Run later, it would wipe those entries.
  // The lock also needs the final name.
  const std::u16string name = NameField(*sig, field);
  WriteFieldLock(*sig, field, name);
  const TSignaturePage page = ChoosePage(*sig, existingField);
  TElPDFSignatureWidgetProps& props = *sig->WidgetProps();
  // An existing field normally keeps its widget as it is; it is placed again only when its
  // appearance is to be ignored. Without a usable page there is nowhere to put a widget, so the
  // step is skipped.
  if (page.dict && (!existingField || props.IgnoreExistingAppearance))
    PlaceWidget(*sig, field, existingField, widgetRef, page);
  if (props.ShowOnMoreThanOnePage()) ListWidgetOnFurtherPages(props, page, widgetRef);
  // An empty field ends here: it has a name, a lock and a widget but no /V, so a later signing can
  // fill it.
  if (!sig->EmptyField) WriteSignatureDictionary(*sig, field, catalog);
}

// A certification must come first: only the first document or certification signature
// may be one.
void TSignatureWriter::CheckCertificationFirst() const {
  // Other signature types ahead of the first document or certification signature don't count. A
  // new certification after a document signature raises the error; the same certification after,
  // say, a type that is neither of the two passes. Certifications already calculated are not
  // questioned.
  const auto& entries = FDoc.SignatureEntries();
  const auto firstDocOrMDP = std::find_if(entries.begin(), entries.end(), [](const auto& s) {
    return s->SignatureType == stDocument || s->SignatureType == stMDP;
  });
  if (firstDocOrMDP != entries.end())
    for (auto it = firstDocOrMDP + 1; it != entries.end(); ++it)
      if ((*it)->SignatureType == stMDP && !(*it)->Calculated())
        throw EElPDFError(SB_PDF_ERROR_MDP_SIGNATURE_NOT_FIRST, pdfmsg::MDPSignatureNotFirst);
}

// The catalog, marked for the revision.
TElPDFDictionary* TSignatureWriter::PrepareCatalog() {
  TElPDFDictionary* trailer = FDoc.PDFFile()->Trailer();
  // Goes through Target, so a catalog written inline in the trailer counts as invalid: it has to
  // be an indirect object to be marked for the revision.
  TElPDFIndirect* rootInd = trailer ? Target(trailer->GetItemByName(std::string_view("Root"))) : nullptr;
  auto* catalog = rootInd ? PDFCast<TElPDFDictionary>(rootInd->Obj()) : nullptr;
  if (!catalog) throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_ROOT_ENTRY, pdfmsg::InvalidRootEntry);
  rootInd->XrefAdd();
  catalog->setRender(true);
  return catalog;
}

// The form: its dictionary with /DA, its /Fields (returned) and /SigFlags, and, when the
// assembly options ask for it, the resources readers expect of a signed form.
TElPDFArray* TSignatureWriter::PrepareForm(TElPDFDictionary* catalog) {
  TElPDFDictionary* acroForm = PrepareAcroForm(catalog);
  TElPDFArray* fields = PrepareFieldsArray(acroForm);
  // The value 3 combines the two bits of the PDF standard, signatures exist (1) and append only
  // (2). It replaces whatever number was there; an entry that isn't a number is an error.
  if (TElPDFObject* flags = acroForm->GetItemByName(std::string_view("SigFlags"))) {
    auto* number = PDFCast<TElPDFReal>(flags);
    if (!number) RaiseAcroForm();
    number->SetIntValue(3);
    acroForm->Refresh();
  } else {
    AddIntObjectToDictionary(acroForm, "SigFlags", 3);
  }
  if (FDoc.AssemblyOptions().Contains(aoAcrobatFriendlyAcroForm)) SetupAcrobatWorkaroundForSignature(acroForm);
  return fields;
}

// The catalog's /AcroForm, made when missing or when its reference leads nowhere; one of
// another kind is an error.
TElPDFDictionary* TSignatureWriter::PrepareAcroForm(TElPDFDictionary* catalog) {
  TElPDFDictionary* acroForm = nullptr;
  TElPDFObject* formEntry = catalog->GetItemByName(std::string_view("AcroForm"));
  if (auto* ref = PDFCast<TElPDFRef>(formEntry)) {
    TElPDFIndirect* ind = ref->Obj();
    if (ind && ind->Obj()) {
      acroForm = PDFCast<TElPDFDictionary>(ind->Obj());
      if (!acroForm) RaiseAcroForm();
      ind->XrefAdd();
    } else {
      // The dangling reference is removed before a new /AcroForm is added below, so the catalog
      // doesn't end up with two entries of that name.
      catalog->RemoveItemByName("AcroForm");
    }
  } else if (formEntry) {
    // A form written inline needs no mark of its own: it is saved with the catalog, which
    // PrepareCatalog has already marked.
    acroForm = PDFCast<TElPDFDictionary>(formEntry);
    if (!acroForm) RaiseAcroForm();
  }
  if (!acroForm) {
    acroForm = FDoc.PDFFile()->New<TElPDFDictionary>();
    int32_t objNum = 0;
    int32_t genNum = 0;
    FDoc.CreateIndirectObject(acroForm, objNum, genNum);
    catalog->Add(std::string_view("AcroForm"), FDoc.CreateReference(objNum, genNum));
  }
  acroForm->setRender(true);
  // An existing /DA string is left alone, even an empty one; the workaround further down deals
  // with the empty case.
  if (!PDFCast<TElPDFString>(acroForm->GetItemByName(std::string_view("DA"))))
    acroForm->AddString("DA", kDefaultAppearance, seBinary, true);
  return acroForm;
}

// The form's /Fields array, made when missing; one of another kind is an error.
TElPDFArray* TSignatureWriter::PrepareFieldsArray(TElPDFDictionary* acroForm) {
  TElPDFArray* fields = nullptr;
  TElPDFObject* fieldsEntry = acroForm->GetItemByName(std::string_view("Fields"));
  if (auto* ref = PDFCast<TElPDFRef>(fieldsEntry)) {
    TElPDFIndirect* ind = ref->Obj();
    fields = ind ? PDFCast<TElPDFArray>(ind->Obj()) : nullptr;
    // Unlike a dangling /AcroForm, a /Fields reference that leads nowhere is an error and isn't
    // replaced. A dictionary is refused explicitly because it can pass the array cast.
    if (!fields || PDFCast<TElPDFDictionary>(fields)) RaiseAcroForm();
    ind->XrefAdd();
  } else if (fieldsEntry) {
    fields = PDFCast<TElPDFArray>(fieldsEntry);
    if (!fields || PDFCast<TElPDFDictionary>(fields)) RaiseAcroForm();
  } else {
    fields = FDoc.PDFFile()->New<TElPDFArray>();
    int32_t objNum = 0;
    int32_t genNum = 0;
    FDoc.CreateIndirectObject(fields, objNum, genNum);
    acroForm->Add(std::string_view("Fields"), FDoc.CreateReference(objNum, genNum));
  }
  fields->SetBetween(" ");
  fields->setRender(true);
  return fields;
}

void TSignatureWriter::SetupAcrobatWorkaroundForSignature(TElPDFDictionary* acroForm) {
  TElPDFFile* file = FDoc.PDFFile();
  auto* da = PDFCast<TElPDFString>(acroForm->GetItemByName(std::string_view("DA")));
  if (!da || da->BinaryValue().empty()) acroForm->AddString("DA", kDefaultAppearance, seBinary, true);
  // Existing resources are kept whole and nothing is merged into them, so the default fonts are
  // added only to a form that has no /DR dictionary.
  if (DictOf(acroForm->GetItemByName(std::string_view("DR")))) return;
  int32_t objNum = 0;
  int32_t genNum = 0;

  auto* encoding = file->New<TElPDFDictionary>();
  AddNameObjectToDictionary(encoding, "Type", u"Encoding");
  auto* differences = file->New<TElPDFArray>();
  differences->setRender(true);
  encoding->Add(std::string_view("Differences"), differences);
  encoding->setRender(true);
  FDoc.CreateIndirectObject(encoding, objNum, genNum);
  // CreateIndirectObject reports its number through objNum, and the font calls below reuse that
  // variable. The encoding's number has to be saved, since both the Helvetica font and the /DR
  // dictionary refer to it.
  const int32_t encNum = objNum;

  // The two standard fonts a form's default appearances name.
  const auto addFont = [&](std::u16string_view name, std::u16string_view baseFont, bool withEncoding) {
    auto* font = file->New<TElPDFDictionary>();
    AddNameObjectToDictionary(font, "Subtype", u"Type1");
    AddNameObjectToDictionary(font, "Name", name);
    AddNameObjectToDictionary(font, "BaseFont", baseFont);
    AddNameObjectToDictionary(font, "Type", u"Font");
    if (withEncoding) AddReferenceToDictionary(font, "Encoding", FDoc.CreateReference(encNum, 0));
    font->setRender(true);
    FDoc.CreateIndirectObject(font, objNum, genNum);
    return objNum;
  };
  const int32_t helvNum = addFont(u"Helv", u"Helvetica", true);
  // ZapfDingbats has its own built-in symbol encoding, so it gets no /Encoding entry.
  const int32_t zadbNum = addFont(u"ZaDb", u"ZapfDingbats", false);

  auto* fonts = file->New<TElPDFDictionary>();
  AddReferenceToDictionary(fonts, "Helv", FDoc.CreateReference(helvNum, 0));
  AddReferenceToDictionary(fonts, "ZaDb", FDoc.CreateReference(zadbNum, 0));
  fonts->setRender(true);
  auto* encodings = file->New<TElPDFDictionary>();
  AddReferenceToDictionary(encodings, "PDFDocEncoding", FDoc.CreateReference(encNum, 0));
  encodings->setRender(true);
  auto* dr = file->New<TElPDFDictionary>();
  dr->Add(std::string_view("Font"), fonts);
  dr->Add(std::string_view("Encoding"), encodings);
  dr->setRender(true);
  acroForm->Add(std::string_view("DR"), dr);
}

// The signature being prepared: the first not yet made; null when every one is.
TElPDFSignature* TSignatureWriter::SignatureBeingPrepared() const {
  const auto& entries = FDoc.SignatureEntries();
  const auto newEntry = std::find_if(entries.begin(), entries.end(), [](const auto& s) { return !s->Calculated(); });
  return newEntry == entries.end() ? nullptr : newEntry->get();
}

// The field: an existing one joins /Fields unless listed there already (as itself or a
// kid); a new one is made, listed, and its reference kept in widgetRef for the pages.
TElPDFDictionary* TSignatureWriter::PrepareField(TElPDFSignature& sig, TElPDFArray* fields, TElPDFRef*& widgetRef) {
  auto* field = PDFCast<TElPDFDictionary>(sig.PDFObject());
  if (field) {
    // A field that isn't an indirect object can't be referenced, so it is neither listed nor
    // marked here.
    if (TElPDFIndirect* ind = IndirectOf(field)) {
      bool listed = false;
      // ExpandFields starts from the root dictionaries and brings in their kids, so a field nested
      // under a parent counts as listed and isn't added a second time at the top level.
      for (TElPDFDictionary* f : FDoc.ExpandFields(RootFields(fields))) listed = listed || f == field;
      if (!listed) fields->Add(FDoc.CreateReference(ind->ObjNumber(), ind->GenNumber()));
      ind->XrefAdd();
    }
  } else {
    field = FDoc.PDFFile()->New<TElPDFDictionary>();
    int32_t objNum = 0;
    int32_t genNum = 0;
    FDoc.CreateIndirectObject(field, objNum, genNum);
    fields->Add(FDoc.CreateReference(objNum, genNum));
    // A separate reference from the one in /Fields. It stays null for an existing field, and later
    // steps use that to decide whether to add the widget to a page's /Annots.
    widgetRef = FDoc.CreateReference(objNum, genNum);
    // Links the new field to the signature; after the save, WriteModificationDigests reaches the
    // signature dictionary through it.
    sig.SetPDFObject(field);
  }
  fields->setRender(true);
  field->setRender(true);
  return field;
}

// The signature's handler must be a signature handler; it writes into this document
// (catalog entries, objects of its own).
void TSignatureWriter::PrepareSignatureHandler(TElPDFSignature& sig) {
  TElPDFSecurityHandler* handler = sig.Handler();
  if (!handler) throw EElPDFDocumentError(SB_PDF_ERROR_NO_SIGNATURE_HANDLER, pdfmsg::NoSignatureHandler);
  if (!handler->HandlerClass().IsSignatureHandler())
    throw EElPDFDocumentError(SB_PDF_ERROR_INVALID_SECURTIY_HANDLER, pdfmsg::InvalidSecurityHandlerForSigning);
  // The document is set before PreInitializeSigning, so that whatever the handler prepares goes
  // into this document, even if it was tied to another one before.
  handler->SetDocument(&FDoc);
  handler->PreInitializeSigning(FDoc.PDFFile());
}

// The field's name: the signature's, else the field's own, else a fresh one; the first
// empty name among the lock's fields stands for it.
std::u16string TSignatureWriter::NameField(TElPDFSignature& sig, TElPDFDictionary* field) {
  std::u16string name = sig.SignatureName;
  // With preserved information, the field keeps its other entries and only /T may change: a
  // signature name that differs from the field's is written into it, and an empty one takes over
  // the field's name. If both are empty, a name is generated.
  if (sig.PreserveFieldInfo()) {
    const std::u16string current = GetTextStringFromDictionary(field, "T");
    if (current != name) {
      if (name.empty())
        name = current;
      else
        field->AddString("T", std::string_view(EncodeTextString(name)), seBinary, true);
    }
    if (name.empty()) {
      name = GenerateSignatureName();
      sig.SignatureName = name;
      field->AddString("T", std::string_view(EncodeTextString(name)), seBinary, true);
    }
  } else {
    // Starts the field from nothing, so /FT and /T are its first entries; whatever it held before
    // is gone.
    field->Clear();
    AddNameObjectToDictionary(field, "FT", u"Sig");
    if (name.empty()) {
      name = GenerateSignatureName();
      sig.SignatureName = name;
    }
    field->AddString("T", std::string_view(EncodeTextString(name)), seBinary, false);
  }
  // Must run before the lock and the reference entries copy this list. With lock fields {"Total",
  // ""} and the name "Signature1", the list becomes {"Total", "Signature1"}; a second empty name
  // would stay empty.
  for (auto& lockField : sig.LockFields())
    if (lockField.empty()) {
      lockField = name;
      break;
    }
  return name;
}

// Takes the lowest free number: with Signature1 and Signature3 in use it returns Signature2. The
// result is recorded at once, so the next call can't return it again.
std::u16string TSignatureWriter::GenerateSignatureName() {
  for (int64_t n = 1;; ++n) {
    std::u16string name = u"Signature";
    for (char c : std::to_string(n)) name += static_cast<char16_t>(c);
    if (std::find(FUsedSignatureNames.begin(), FUsedSignatureNames.end(), name) == FUsedSignatureNames.end()) {
      FUsedSignatureNames.push_back(name);
      return name;
    }
  }
}

// The field lock, of a certification or of a document signature that locks fields.
void TSignatureWriter::WriteFieldLock(const TElPDFSignature& sig, TElPDFDictionary* field, const std::u16string& name) {
  // Other signature types, and a document signature without a lock action, leave the field's /Lock
  // entry as it is.
  if (!(sig.SignatureType == stMDP || (sig.SignatureType == stDocument && sig.LockAction != fmaUnknown))) return;
  TElPDFFile* file = FDoc.PDFFile();
  auto* lock = file->New<TElPDFDictionary>();
  if (sig.SignatureType == stMDP) {
    // A certification has three forms. One that signs an explicit element locks all fields and
    // allows no changes; one without a lock action locks just its own field by name; otherwise the
    // action and field list set on the signature are used.
    if (sig.ExplicitElementSignature) {
      AddNameObjectToDictionary(lock, "Action", u"All");
      AddIntObjectToDictionary(lock, "P", 1);
    } else if (sig.LockAction == fmaUnknown) {
      AddNameObjectToDictionary(lock, "Action", u"Include");
      AddFieldList(file, lock, {name});
    } else {
      if (const char16_t* action = LockActionName(sig.LockAction)) AddNameObjectToDictionary(lock, "Action", action);
      AddFieldList(file, lock, sig.LockFields());
    }
  } else {
    if (const char16_t* action = LockActionName(sig.LockAction)) AddNameObjectToDictionary(lock, "Action", action);
    AddFieldList(file, lock, sig.LockFields());
    AddIntObjectToDictionary(lock, "P", AllowedChangesCode(sig.LockAllowedChanges));
  }
  AddNameObjectToDictionary(lock, "Type", u"SigFieldLock");
  lock->setRender(true);
  int32_t objNum = 0;
  int32_t genNum = 0;
  FDoc.CreateIndirectObject(lock, objNum, genNum);
  // An existing field may already have a lock. It is removed first, so that only the new reference
  // remains.
  field->RemoveItemByName("Lock");
  field->Add(std::string_view("Lock"), FDoc.CreateReference(objNum, genNum));
}

// The page: the signature's, kept inside the document, with its /Annots unshared unless
// the widget is to show on more pages.
TSignatureWriter::TSignaturePage TSignatureWriter::ChoosePage(TElPDFSignature& sig, bool existingField) {
  const TElPDFSignatureWidgetProps& props = *sig.WidgetProps();
  const int32_t pageCount = FDoc.GetPageInfoCount();
  // Brings the page into range: -1 becomes 0, and 7 in a document of three pages becomes 2. With
  // no pages the second step gives -1, which leaves all three members of the result null.
  int32_t index = std::max(sig.Page(), 0);
  if (index >= pageCount) index = pageCount - 1;
  TSignaturePage page;
  page.info = index >= 0 ? FDoc.GetPageInfo(index) : nullptr;
  page.obj = page.info ? IndirectOf(page.info->PageObject()) : nullptr;
  page.dict = page.obj ? PDFCast<TElPDFDictionary>(page.obj->Obj()) : nullptr;
  // A certification separates shared annotation lists even when the widget goes on several pages;
  // other signatures do so only for a widget on at most one page.
  if (!props.ShowOnMoreThanOnePage() || sig.SignatureType == stMDP) ExcludeDuplicateAnnotsReferences(page.obj);
  // An invisible signature needs no page, but a new widget to be seen does: without one
  // the signature would silently be made invisible.
  if (!page.dict && !sig.Invisible && (!existingField || props.IgnoreExistingAppearance))
    throw EElPDFSignatureError(SB_PDF_ERROR_INVALID_PARAMATER, pdfmsg::NoPageForVisibleSignature);
  return page;
}

// Gives other pages that refer to the same annotation array a copy of their own, while the chosen
// page keeps the original. If pages 0, 1 and 2 all name object 12 and page 1 is chosen, pages 0
// and 2 get new arrays. Returns without changes when the chosen page has an inline list or none.
void TSignatureWriter::ExcludeDuplicateAnnotsReferences(TElPDFIndirect* pageObj) {
  auto* page = pageObj ? PDFCast<TElPDFDictionary>(pageObj->Obj()) : nullptr;
  auto* annotsRef = page ? PDFCast<TElPDFRef>(page->GetItemByName(std::string_view("Annots"))) : nullptr;
  TElPDFIndirect* shared = annotsRef ? annotsRef->Obj() : nullptr;
  auto* array = shared ? PDFCast<TElPDFArray>(shared->Obj()) : nullptr;
  if (!array || PDFCast<TElPDFDictionary>(array)) return;
  for (int32_t k = 0; k < FDoc.GetPageInfoCount(); ++k) {
    TElPDFDictionary* other = FDoc.GetPageInfo(k)->PageObject();
    TElPDFIndirect* otherInd = IndirectOf(other);
    if (!otherInd || otherInd == pageObj) continue;
    auto* ref = PDFCast<TElPDFRef>(other->GetItemByName(std::string_view("Annots")));
    // Sharing is judged by object and generation number, because two pages hold separate reference
    // objects even when they name the same array.
    if (!ref || ref->ObjNumber() != annotsRef->ObjNumber() || ref->GenNumber() != annotsRef->GenNumber()) continue;
    auto* own = FDoc.PDFFile()->New<TElPDFArray>();
    for (int64_t i = 0; i < array->Count(); ++i)
      if (auto* item = PDFCast<TElPDFRef>(array->Items(i)))
        own->Add(FDoc.CreateReference(item->ObjNumber(), item->GenNumber()));
    own->setRender(true);
    int32_t objNum = 0;
    int32_t genNum = 0;
    FDoc.CreateIndirectObject(own, objNum, genNum);
    other->SetItemByName("Annots", FDoc.CreateReference(objNum, genNum));
    otherInd->XrefAdd();
  }
}

// The widget: its flags, page, appearance and rectangle, and its place in the page's
// /Annots.
void TSignatureWriter::PlaceWidget(TElPDFSignature& sig, TElPDFDictionary* field, bool existingField,
                                   TElPDFRef* widgetRef, const TSignaturePage& page) {
  TElPDFFile* file = FDoc.PDFFile();
  TElPDFSignatureWidgetProps& props = *sig.WidgetProps();
  // A new field is its own widget, so field and annotation entries share one dictionary; an
  // existing field may keep its widget in a separate kid.
  TElPDFDictionary* widget = existingField ? ExistingFieldWidget(field) : field;
  widget->setRender(true);
  AddNameObjectToDictionary(widget, "Type", u"Annot", true);
  AddNameObjectToDictionary(widget, "Subtype", u"Widget", true);
  SetWidgetFlags(sig, widget, existingField);
  widget->RemoveItemByName("P");
  widget->Add(std::string_view("P"), FDoc.CreateReference(page.obj->ObjNumber(), page.obj->GenNumber()));

  TWidgetRect rect;
  // For an invisible signature rect stays all zero. A visible one must have its rectangle worked
  // out first, as the appearance is drawn to that width and height, with the rotation already
  // taken into account.
  if (sig.Invisible) {
    CreateInvisibleSignatureWidgetAppearance(widget);
  } else {
    rect = VisibleWidgetRect(props, *page.info);
    CreateSignatureWidgetAppearance(sig, widget, rect.x2 - rect.x1, rect.y2 - rect.y1);
    if (!existingField) widget->AddString("DA", kDefaultAppearance, seBinary, true);
    // An existing /MK dictionary is kept, with any colors or captions it has; an empty one is
    // added only where none is found.
    if (!DictOf(widget->GetItemByName(std::string_view("MK")))) {
      auto* mk = file->New<TElPDFDictionary>();
      mk->setRender(true);
      widget->Add(std::string_view("MK"), mk);
    }
  }

  // A widget listed on further pages is listed on its own page as well.
  if (!sig.Invisible || sig.Options.Contains(psoAddAnnotationForInvisibleSignature) || props.ShowOnMoreThanOnePage()) {
    // widgetRef is set for new fields only. An existing widget isn't appended again; the page's
    // annotation list is just turned into a direct one.
    if (widgetRef) {
      TElPDFObject* annots = page.dict->GetItemByName(std::string_view("Annots"));
      // Dropping a reference that leads nowhere makes DirectAnnots return null, and AppendWidget
      // then creates the list in the page.
      if (auto* ref = PDFCast<TElPDFRef>(annots); ref && !ref->Obj()) page.dict->RemoveItemByName("Annots");
      AppendWidget(file, page.dict, DirectAnnots(file, page.dict), widgetRef);
    } else {
      DirectAnnots(file, page.dict);
    }
  }
  // An existing field with automatic placement keeps its rectangle. In the other cases the old
  // /Rect is removed first, so that a single one remains.
  if (!(existingField && props.AutoPos)) {
    widget->RemoveItemByName("Rect");
    AddRectangleObjectToDictionary(widget, "Rect", rect.x1, rect.y1, rect.x2, rect.y2);
  }
  page.dict->setRender(true);
  page.obj->XrefAdd();
}

// After a certification, a new widget must be invisible and is locked while the
// compatibility setting is on (else flagged as asked), and an existing one keeps its
// flags; otherwise only the first signature's existing widget is flagged anew.
void TSignatureWriter::SetWidgetFlags(const TElPDFSignature& sig, TElPDFDictionary* widget, bool existingField) {
  const auto& entries = FDoc.SignatureEntries();
  // Compares addresses, so sig must be the object held in the document's list and not a copy. As
  // sig is in that list, front() always has an element to return.
  const bool first = entries.front().get() == &sig;
  const TElPDFSignatureWidgetProps& props = *sig.WidgetProps();
  const bool certified = !first && entries.front()->SignatureType == stMDP;
  if (certified) {
    if (!existingField) {
      if (FDoc.Adobe8Compatibility()) {
        if (!sig.Invisible)
          throw EElPDFSignatureError(SB_PDF_ERROR_ADOBE8_COMPATIBILITY_WARNING, pdfmsg::Adobe8CompatibilityWarning);
        // The value 128 is the Locked bit alone; Print and the other flags set in the properties
        // are left out in this mode.
        AddIntObjectToDictionary(widget, "F", 128, true);
      } else {
        AddIntObjectToDictionary(widget, "F", WidgetFlags(props), true);
      }
    }
  } else if (first || !existingField) {
    AddIntObjectToDictionary(widget, "F", WidgetFlags(props), true);
  }
}

// Further pages list the same widget.
void TSignatureWriter::ListWidgetOnFurtherPages(TElPDFSignatureWidgetProps& props, const TSignaturePage& page,
                                                TElPDFRef* widgetRef) {
  TElPDFFile* file = FDoc.PDFFile();
  // Holds the annotation arrays that already list the widget, compared by address, so that an
  // array met again doesn't get the same widget twice.
  std::unordered_set<const TElPDFObject*> done;
  if (page.dict)
    if (TElPDFIndirect* shared = Target(page.dict->GetItemByName(std::string_view("Annots"))))
      done.insert(shared->Obj());
  const int32_t pageCount = FDoc.GetPageInfoCount();
  // Bounded by both counts, since the number of pages and the number of marks are kept in
  // different places and need not agree.
  for (int32_t k = 0; k < pageCount && k < props.PagesToPlaceOnCount(); ++k) {
    if (!props.PagesToPlaceOn(k)) continue;
    TElPDFDictionary* other = FDoc.GetPageInfo(k)->PageObject();
    TElPDFIndirect* otherInd = IndirectOf(other);
    // The chosen page is skipped because PlaceWidget has already dealt with it.
    if (!otherInd || otherInd == page.obj) continue;
    if (widgetRef) {
      TElPDFArray* annots = DirectAnnots(file, other);
      if (!annots || done.insert(annots).second) AppendWidget(file, other, annots, widgetRef);
    }
    other->setRender(true);
    otherInd->XrefAdd();
  }
}

// The signature dictionary, as the field's value and, for a certification, as the
// catalog's /Perms /DocMDP.
void TSignatureWriter::WriteSignatureDictionary(TElPDFSignature& sig, TElPDFDictionary* field,
                                                TElPDFDictionary* catalog) {
  auto* dict = FDoc.PDFFile()->New<TElPDFDictionary>();
  dict->setRender(true);
  SetupSignatureInfo(sig, dict);
  int32_t objNum = 0;
  int32_t genNum = 0;
  FDoc.CreateIndirectObject(dict, objNum, genNum);
  // An existing field may hold an older value; it is removed so that /V names just the new
  // dictionary.
  field->RemoveItemByName("V");
  field->Add(std::string_view("V"), FDoc.CreateReference(objNum, genNum));
  // Old ranges are dropped here; WriteSignatureValue records the real ones once the offsets are
  // known.
  if (sig.SignatureType == stDocument) sig.ClearByteRanges();
  if (sig.SignatureType == stMDP) WriteDocMDPPermission(catalog, objNum, genNum);
}

void TSignatureWriter::WriteDocMDPPermission(TElPDFDictionary* catalog, int32_t objNum, int32_t genNum) {
  // /Perms may be inline or an object of its own. MarkChanged takes care of the second kind, and
  // the inline kind is saved with the catalog. Any other entries in it are kept; just /DocMDP is
  // replaced.
  TElPDFDictionary* perms = DictOf(catalog->GetItemByName(std::string_view("Perms")));
  if (!perms) {
    perms = FDoc.PDFFile()->New<TElPDFDictionary>();
    perms->setRender(true);
    catalog->Add(std::string_view("Perms"), perms);
  } else {
    MarkChanged(perms);
  }
  perms->RemoveItemByName("DocMDP");
  perms->Add(std::string_view("DocMDP"), FDoc.CreateReference(objNum, genNum));
  perms->setRender(true);
  NameAnnotations();
}

// Annotations get a name so that a later check can tell them apart.
void TSignatureWriter::NameAnnotations() {
  for (int32_t k = 0; k < FDoc.GetPageInfoCount(); ++k) {
    TElPDFDictionary* pg = FDoc.GetPageInfo(k)->PageObject();
    TElPDFArray* annots = pg ? ArrayEntry(pg, "Annots") : nullptr;
    if (!annots) continue;
    for (int64_t i = 0; i < annots->Count(); ++i) {
      TElPDFDictionary* annot = DictOf(annots->Items(i));
      // Skips signature fields and annotations that already have a name, so existing names stay
      // stable across revisions.
      if (!annot || GetNameObjectFromDictionary(annot, "FT", u"", false) == u"Sig" ||
          PDFCast<TElPDFString>(annot->GetItemByName(std::string_view("NM"))))
        continue;
      annot->AddString("NM", std::string_view(NewGUIDText()), seBinary, true);
      annot->setRender(true);
      MarkChanged(annot);
      // In a document that was opened decrypted, the new name is a plain string among encrypted
      // ones, so it is passed to the encryption callback separately.
      if (FDoc.Decrypted())
        if (auto* nm = PDFCast<TElPDFString>(annot->GetItemByName(std::string_view("NM")))) FDoc.EncryptCallback(nm);
    }
  }
}

void TSignatureWriter::SetupSignatureInfo(TElPDFSignature& sig, TElPDFDictionary* dict) {
  TElPDFFile* file = FDoc.PDFFile();
  TElPDFSecurityHandler* handler = sig.Handler();
  // Filled in before the handler adds its entries, so that the handler and the /M entry below see
  // the same time.
  if (sig.SigningTime == EmptyDateTime) sig.SigningTime = NowUTC();
  handler->SaveCustomSignatureProps(dict);
  handler->SaveBaseSignatureProps(dict);
  // The handler may have written /Type already; a second one isn't added.
  if (!dict->GetItemByName(std::string_view("Type"))) AddNameObjectToDictionary(dict, "Type", u"Sig");

  // Space is reserved before the signature exists, so it rests on the handler's estimate plus
  // ExtraSpace. A negative ExtraSpace can shrink it, down to 0. A window of 99 bytes is written as
  // 198 hex digits in angle brackets, 200 characters; a signature longer than the window makes the
  // second phase fail.
  int64_t window = handler->GetEstimatedSignatureSize(FDoc.AsyncRun() != nullptr) + sig.ExtraSpace;
  if (window < 0) window = 0;
  TElPDFString* contents =
      AddStringObjectToDictionary(dict, "Contents", std::string(static_cast<size_t>(window), '\0'), seHexadecimal);
  // The object is remembered because its file offset, known after the save, marks the gap between
  // the two signed ranges.
  sig.SetContentsObj(contents);

  auto* range = file->New<TElPDFArray>();
  for (int i = 0; i < 4; ++i) {
    auto* zero = file->New<TElPDFReal>();
    zero->SetIntValue(0);
    // The ten spaces reserve room for the real numbers, which are written over the zeros later.
    // Changing them changes the placeholder's width and must go together with kByteRangeSize.
    zero->SetAfter("          ");
    range->Add(zero);
  }
  range->SetBefore("");
  range->SetAfter("\r\n");
  range->setRender(true);
  dict->Add(std::string_view("ByteRange"), range);
  sig.SetByteRangeObj(range);

  const TPDFStringEncoding encoding = TextEncoding(sig);
  if (!sig.AuthorName.empty())
    dict->AddString("Name", std::string_view(EncodeTextString(sig.AuthorName)), encoding, false);
  else if (!sig.Options.Contains(psoSuppressEmptyAuthorName))
    dict->AddString("Name", std::string_view(EncodeTextString(u"Not specified")), encoding, false);

  // A UTC time marked as such, or, when asked, the local time with its offset.
  const std::u16string when = EncodeUTCPDFDate(sig.SigningTime, FDoc.AssemblyOptions().Contains(aoAdjustTimesToUTC));
  dict->AddString("M", when, seBinary, false);
  for (const auto& [key, text] : {std::pair<const char*, const std::u16string*>{"Location", &sig.Location},
                                  {"Reason", &sig.Reason},
                                  {"ContactInfo", &sig.ContactInfo}})
    if (!text->empty()) dict->AddString(key, std::string_view(EncodeTextString(*text)), encoding, false);

  AddSignatureReferences(sig, dict);
  if (!sig.BuildProperties()->IsEmpty())
    dict->Add(std::string_view("Prop_Build"),
              sig.BuildProperties()->CreateDict(file, FDoc.AssemblyOptions().Contains(aoAdjustTimesToUTC)));
  if (!sig.CustomData.empty()) {
    auto* data = file->New<TElPDFString>();
    data->SetEncoding(sig.CustomDataEncoding);
    data->SetBinaryValue(sig.CustomData);
    dict->Add(std::u16string_view(FDoc.SignatureCustomDataName()), data);
  }
}

// The /Reference entries of a certification (its document and field transforms, or
// the explicit element it signs) and of a document signature that locks fields.
void TSignatureWriter::AddSignatureReferences(TElPDFSignature& sig, TElPDFDictionary* dict) {
  const auto addReferences = [&](auto&& fill) {
    // Clears the entries first, so preparing the same signature again doesn't pile up references.
    // The fill function adds one or two entries, the counts WriteModificationDigests accepts.
    sig.ClearSigRefEntries();
    fill();
    auto* references = FDoc.PDFFile()->New<TElPDFArray>();
    for (int32_t i = 0; i < sig.SigRefEntryCount(); ++i) references->Add(sig.SigRefEntries(i)->CreateDict(&FDoc));
    references->setRender(true);
    dict->Add(std::string_view("Reference"), references);
  };
  if (sig.SignatureType == stMDP) {
    addReferences([&] {
      if (sig.ExplicitElementSignature) {
        TElPDFSigRefEntry* e = sig.AddEntry();
        e->DigestMethod = sig.MDPHashAlgorithm;
        e->TransformMethod = tmFieldMDP;
        e->FieldMDPAction = fmaAll;
        e->SetData(sig.ExplicitElement());
        return;
      }
      // A plain certification has two entries: one states which changes to the document are
      // allowed, the other which fields are locked. The second mirrors the choice WriteFieldLock
      // made for the field's /Lock entry.
      TElPDFSigRefEntry* doc = sig.AddEntry();
      doc->DigestMethod = sig.MDPHashAlgorithm;
      doc->TransformMethod = tmDocMDP;
      doc->SetP(AllowedChangesCode(sig.AllowedChanges));
      TElPDFSigRefEntry* fieldEntry = sig.AddEntry();
      fieldEntry->DigestMethod = sig.MDPHashAlgorithm;
      fieldEntry->TransformMethod = tmFieldMDP;
      if (sig.LockAction == fmaUnknown) {
        fieldEntry->FieldMDPAction = fmaInclude;
        fieldEntry->FieldMDPFields() = {sig.SignatureName};
      } else {
        fieldEntry->FieldMDPAction = sig.LockAction;
        fieldEntry->FieldMDPFields() = sig.LockFields();
      }
    });
  } else if (sig.SignatureType == stDocument && sig.LockAction != fmaUnknown) {
    addReferences([&] {
      TElPDFSigRefEntry* e = sig.AddEntry();
      e->DigestMethod = sig.MDPHashAlgorithm;
      e->TransformMethod = tmFieldMDP;
      e->SetData(sig.ExplicitElement());
      e->FieldMDPAction = sig.LockAction;
      e->FieldMDPFields() = sig.LockFields();
      e->SetP(AllowedChangesCode(sig.LockAllowedChanges));
    });
  }
}

// The same choice PreCalculateSignatures makes: a visible signature gets a drawn widget
// unless it goes into an existing field whose appearance it keeps.
void TSignatureWriter::CheckWidgetAppearanceBuilder() const {
  if (gWidgetAppearanceBuilder.load()) return;
  for (const auto& sig : FDoc.SignatureEntries()) {
    if (sig->Calculated() || sig->Invisible) continue;
    const bool existingField = PDFCast<TElPDFDictionary>(sig->PDFObject()) != nullptr;
    if (!existingField || sig->WidgetProps()->IgnoreExistingAppearance) RaiseNoAppearanceBuilder();
  }
}

// An appearance dictionary must have its normal appearance (/N): an invisible widget gets
// an empty form of no size rather than an empty dictionary.
void TSignatureWriter::CreateInvisibleSignatureWidgetAppearance(TElPDFDictionary* widget) {
  AddEmptyAppearance(widget, 0, 0);
}

void TSignatureWriter::CreateSignatureWidgetAppearance(TElPDFSignature& sig, TElPDFDictionary* widget, int64_t width,
                                                       int64_t height) {
  // Checked before writing began; a builder removed since is still no licence to leave
  // the widget blank.
  TWidgetAppearanceBuilder build = gWidgetAppearanceBuilder.load();
  if (!build) RaiseNoAppearanceBuilder();
  build(FDoc, sig, widget, width, height);
}

// Builds a form of the given size with empty resources and makes it the widget's normal
// appearance. The form is stored as an indirect object because PDF streams have to be. The old /AP
// is removed whole, including any rollover or down appearance.
void TSignatureWriter::AddEmptyAppearance(TElPDFDictionary* widget, int64_t width, int64_t height) {
  TElPDFFile* file = FDoc.PDFFile();
  TElPDFStream* form = CreateStream(file);
  TElPDFDictionary* fd = form->Dict();
  AddNameObjectToDictionary(fd, "Type", u"XObject");
  AddNameObjectToDictionary(fd, "Subtype", u"Form");
  AddRectangleObjectToDictionary(fd, "BBox", 0, 0, width, height);
  auto* resources = file->New<TElPDFDictionary>();
  resources->setRender(true);
  fd->Add(std::string_view("Resources"), resources);
  fd->setRender(true);
  int32_t objNum = 0;
  int32_t genNum = 0;
  FDoc.CreateIndirectObject(form, objNum, genNum);
  widget->RemoveItemByName("AP");
  auto* ap = file->New<TElPDFDictionary>();
  AddReferenceToDictionary(ap, "N", FDoc.CreateReference(objNum, genNum));
  ap->setRender(true);
  widget->Add(std::string_view("AP"), ap);
}

// ---- once the revision is on file ----

void TSignatureWriter::InsertActualSignatureInformation() {
  TElPDFSignature* sig = SignatureBeingPrepared();
  // An empty field has no signature dictionary, so there are no placeholders to fill.
  if (!sig || sig->EmptyField) return;
  TElPDFSecurityHandler* handler = sig->Handler();
  if (!handler) throw EElPDFDocumentError(SB_PDF_ERROR_NO_SIGNATURE_HANDLER, pdfmsg::NoSignatureHandler);
  // The digests go first because they lie inside the signed ranges. Written after the signature
  // value, they would change bytes that had already been hashed and invalidate the signature.
  if (sig->SignatureType == stMDP || sig->SignatureType == stDocument) WriteModificationDigests(*sig);
  WriteSignatureValue(*sig, handler);
}

// Modification-detection digests, over the objects as just saved; the disabled ones
// carry a fixed marker value.
void TSignatureWriter::WriteModificationDigests(TElPDFSignature& sig) {
  TStream& stream = *FDoc.Stream();
  TElPDFDictionary* field = PDFCast<TElPDFDictionary>(sig.PDFObject());
  TElPDFDictionary* value = field ? DictOf(field->GetItemByName(std::string_view("V"))) : nullptr;
  TElPDFArray* references = value ? ArrayEntry(value, "Reference") : nullptr;
  // Only one or two references are handled, which is what AddSignatureReferences produces. With
  // another count, or no /Reference array at all, the file is left as it is.
  if (!references || references->Count() < 1 || references->Count() > 2) return;
  for (int64_t i = 0; i < references->Count(); ++i) {
    TElPDFDictionary* item = DictOf(references->Items(i));
    if (!item) continue;
    TElPDFSigRefEntry entry;
    entry.LoadFromDictionary(item);
    const bool disabled = (entry.TransformMethod == tmDocMDP && sig.DisableDocMDPTransformDigestValue) ||
                          (entry.TransformMethod == tmFieldMDP && sig.DisableFieldMDPTransformDigestValue);
    const std::string digest = disabled ? std::string("\xAA") : CalculateObjectHash(FDoc, sig, entry);
    TElPDFObject* digestValue = item->GetItemByName(std::string_view("DigestValue"));
    if (!digestValue) continue;
    std::string text = "<" + UpperHex(digest) + ">";
    // Taken before the padding, so /DigestLocation gives the length of the digest token without
    // the spaces. A 16-byte digest makes 34 characters; in a 42-character placeholder it gets
    // eight spaces, and the recorded length is still 34.
    const int64_t dvLen = static_cast<int64_t>(text.size());
    // The digest is written over its placeholder and must never run into what follows.
    if (static_cast<int64_t>(text.size()) > digestValue->Size())
      RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.DigestValue");
    if (static_cast<int64_t>(text.size()) < digestValue->Size())
      text.append(static_cast<size_t>(digestValue->Size()) - text.size(), ' ');
    WriteChunkToStream(stream, text, digestValue->AbsoluteOffset());
    if (TElPDFObject* location = item->GetItemByName(std::string_view("DigestLocation"))) {
      std::string loc = "[" + Decimal(digestValue->AbsoluteOffset()) + " " + Decimal(dvLen) + "]";
      if (static_cast<int64_t>(loc.size()) > location->Size())
        RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.DigestLocation");
      if (static_cast<int64_t>(loc.size()) < location->Size())
        loc.append(static_cast<size_t>(location->Size()) - loc.size(), ' ');
      WriteChunkToStream(stream, loc, location->AbsoluteOffset());
    }
  }
}

// The byte range, everything but the /Contents token, written over its placeholder;
// then the handler's value over those bytes, zero-filled to the token's size.
void TSignatureWriter::WriteSignatureValue(TElPDFSignature& sig, TElPDFSecurityHandler* handler) {
  TStream& stream = *FDoc.Stream();
  TElPDFString* contents = sig.ContentsObj();
  TElPDFArray* range = sig.ByteRangeObj();
  if (!contents || !range) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.1");
  const int64_t c1 = contents->AbsoluteOffset();
  const int64_t cl = contents->Size();
  // Checks the size the array really got in the file, since text padded to 46 characters would
  // otherwise leave remains of the placeholder or overwrite what follows it.
  if (range->Size() != kByteRangeSize) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.1");
  const int64_t c2 = c1 + cl;
  const int64_t l2 = stream.Size() - c2;
  if (c1 < 0 || cl < 2 || l2 < 0) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.1");
  // With /Contents at 1000, 200 bytes long, in a file of 1500 bytes, the text is "[0 1000 1200
  // 300]". Its 17 characters are padded with 29 spaces to 46. Brackets, spaces and the leading
  // zero take 6 characters, which leaves 40 digits for the three numbers.
  std::string rangeText = "[0 " + Decimal(c1) + " " + Decimal(c2) + " " + Decimal(l2) + "]";
  if (static_cast<int64_t>(rangeText.size()) > kByteRangeSize)
    RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.1");
  rangeText.append(static_cast<size_t>(kByteRangeSize) - rangeText.size(), ' ');
  // Has to be written before hashing starts, because the /ByteRange text is itself part of the
  // signed bytes.
  WriteChunkToStream(stream, rangeText, range->AbsoluteOffset());

  handler->InitializeSigning(FDoc.PDFFile());
  handler->BeginHashCalculation();
  // The two calls feed one hash, in file order, leaving out just the /Contents token; a verifier
  // reads the ranges in the same order.
  HashStreamRange(*FDoc.Stream(), 0, c1, *handler);
  HashStreamRange(*FDoc.Stream(), c2, l2, *handler);
  const std::string digest = handler->EndHashCalculation();
  std::string value;
  if (TElPDFDocument::TAsyncRun* async = FDoc.AsyncRun()) {
    // The pre-signature: the second phase finds the window again by this list.
    TDCAttributeList attributes{{std::string(SB_OID_DC_PDF_SIGNATURE_OFFSET), Decimal(c1)},
                                {std::string(SB_OID_DC_PDF_SIGNATURE_LENGTH), Decimal(cl)}};
    if (!async->userData.empty()) attributes.emplace_back(std::string(SB_OID_DC_PDF_USER_DATA), async->userData);
    // In an asynchronous run the value is a preliminary one, and the handler fills in the state
    // for the second phase. PatchSignatureWindow can later put the final value into the same
    // window.
    value = handler->InitiateAsyncSign(digest, async->method, async->pars, SaveDCAttributes(attributes), async->state);
  } else {
    value = handler->SignHash(digest);
  }

  const auto window = static_cast<int64_t>(contents->BinaryValue().size());
  if (static_cast<int64_t>(value.size()) > window)
    throw EElPDFDocumentError(SB_PDF_ERROR_SIGNATURE_SIZE_TOO_LARGE, pdfmsg::SignatureSizeTooLarge);
  // The value is filled with zero bytes up to the reserved size, so the hex text covers the whole
  // placeholder. The check below makes sure it has exactly the length that was left out of the
  // hash.
  value.resize(static_cast<size_t>(window), '\0');
  const std::string text = "<" + UpperHex(value) + ">";
  if (static_cast<int64_t>(text.size()) != cl) RaiseInternal("ElPDFDocument.InsertActualSignatureInformation.3");
  WriteChunkToStream(stream, text, c1);
  sig.ClearByteRanges();
  sig.AddByteRange(0, c1);
  sig.AddByteRange(c2, l2);
  handler->SigningCompleted(PDFCast<TElPDFDictionary>(contents->Parent()));
}

// Overwrites bytes in place and puts the stream position back afterwards. It doesn't check for
// room, so callers must first make sure that the text fits its placeholder.
void TSignatureWriter::WriteChunkToStream(TStream& stream, std::string_view bytes, int64_t position) {
  TStreamPositionGuard guard(stream);
  stream.SetPosition(position);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Reads until count bytes have been hashed, so short reads are fine, but an early end of the
// stream is an error. A range of 2.5 MiB takes at least three reads, and a count of zero or less
// hashes nothing. The stream position is left after the last byte read.
void HashStreamRange(TStream& stream, int64_t start, int64_t count, TElPDFSecurityHandler& handler) {
  std::string buffer(static_cast<size_t>(std::clamp<int64_t>(count, 0, kHashChunk)), '\0');
  stream.SetPosition(start);
  while (count > 0) {
    const int64_t got = stream.Read(buffer.data(), std::min(count, kHashChunk));
    if (got <= 0) throw EElPDFError(SB_PDF_ERROR_UNEXPECTED_EOF, pdfmsg::UnexpectedEOF);
    handler.HashBlock(std::string_view(buffer.data(), static_cast<size_t>(got)));
    count -= got;
  }
}

// Puts a finished signature value into a window reserved earlier, with the position supplied by
// the caller. It first checks that the position still points at a hex token and that the value
// fits; until then the stream isn't written to. The bounds test subtracts instead of adding, so
// very large offsets can't overflow.
void PatchSignatureWindow(TStream& stream, int64_t offset, int64_t length, std::string_view value) {
  const auto bad = [] { throw EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::BadAsyncState); };
  const int64_t size = stream.Size();
  // The window is the whole /Contents token: "<", hex digits, ">", inside the file.
  if (offset < 0 || length < 2 || offset > size || length > size - offset) bad();
  std::string window(static_cast<size_t>(length), '\0');
  {
    TStreamPositionGuard guard(stream);
    stream.SetPosition(offset);
    if (stream.Read(window.data(), length) != length) bad();
  }
  if (window.front() != '<' || window.back() != '>') bad();
  // Looks only between the two brackets. The character is cast to unsigned char because isxdigit
  // is undefined for negative values.
  for (size_t i = 1; i + 1 < window.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(window[i]))) bad();
  const std::string hex = UpperHex(value);
  if (static_cast<int64_t>(hex.size()) > length - 2)
    throw EElPDFError(SB_PDF_ERROR_NO_ENOUGH_SPACE_FOR_SIGNATURE, pdfmsg::NoEnoughSpaceForSignature);
  // What the value does not fill reads as zero bytes.
  std::string text = hex;
  // A three-byte value in a window of 200 characters gives 6 hex digits followed by 192 zeros,
  // which fills the 198 places between the brackets.
  text.append(static_cast<size_t>(length - 2) - hex.size(), '0');
  TStreamPositionGuard guard(stream);
  // Starts one byte in, so the opening bracket, and the closing one after the text, stay untouched
  // and the file keeps its length.
  stream.SetPosition(offset + 1);
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

}  // namespace tessolde
