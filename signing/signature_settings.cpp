/*
 * Holds one PDF signature's settings as text, numbers and flags, and moves them between callers, a
 * private TElPDFSignature record and the signatures of real documents. Most properties live in
 * that record or its widget, background and mask images, so getters and setters convert on the
 * way: UTF-8 to UTF-16, reals and dates to text, kinds to small integers. AssignToSignature pushes
 * the settings into a document's signature and resolves what depends on the document, such as
 * negative offsets and page lists; AssignSignature loads a signature from a document. Assign
 * copies one settings object to another, mostly through the public properties and then field by
 * field where their text form would lose precision. The helpers ahead of the class do the parsing,
 * and the setters store a value only after it has parsed.
 */
#include "signing/signature_settings.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/document/document.h"
#include "pdf/document/fonts.h"
#include "pdf/document/image.h"
#include "pdf/document/page_info.h"
#include "pdf/document/signature.h"
#include "pdf/document/widget_props.h"
#include "pdf/document/widget_text.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "signing/publickey_handler.h"
#include "signing/trim.h"

namespace tessolde {

namespace {

// Carried by the errors of the setters that refuse a value: policy identifier, background style
// and background image type.
constexpr int32_t kUnsupportedValueCode = 0x100004;

// ---- text helpers ----

std::string AsciiLower(std::string_view text) {
  // Only the bytes A to Z change, whatever the locale, so UTF-8 sequences pass through intact.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: an empty one matches at every position and the
// loop would not end.
void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}

// Compares ASCII codes directly; std::isdigit would depend on an argument that is not a negative
// char.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A whole decimal integer with an optional sign.
bool TryParseInt32(std::string_view text, int32_t& value) {
  // from_chars accepts a leading "-" but no "+", so the plus is dropped here. Without the second
  // check "+-5" would then pass as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return false;
  }
  // Covers both an empty text and a lone "+".
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond int32 fails through ec, and trailing text such as "12x" fails through end. In
  // the second case value has already been written, so callers must not use it after a false
  // result.
  return ec == std::errc() && end == text.data() + text.size();
}

// ---- reals in the locale's form ----

// The current C locale's decimal separator and "." both read as the separator.
bool TryParseLocaleReal(std::string_view text, double& value) {
  // A copy, because the separator is rewritten in it.
  std::string s(Trim(text));
  const lconv* conv = std::localeconv();
  const std::string_view separator = conv && conv->decimal_point && *conv->decimal_point ? conv->decimal_point : ".";
  // With a "," locale "1,5" becomes "1.5", and "1.5" is still accepted. There is no support for
  // digit grouping: "1.234,5" turns into "1.234.5" and is refused below because parsing stops at
  // the second point.
  if (separator != ".") ReplaceAll(s, separator, ".");
  std::string_view number = s;
  // from_chars takes no "+"; one is allowed before the digits, not before a "-".
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
    if (!number.empty() && number.front() == '-') return false;
  }
  if (number.empty()) return false;
  double parsed = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // from_chars also reads "inf" and "nan", which isfinite turns away. The caller's value is
  // written only after all checks have passed.
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

// The throwing form used by the font size and stretch setters. It throws before they assign, so a
// bad text leaves the old setting in place.
double ParseLocaleReal(const std::string& text) {
  double value = 0;
  if (!TryParseLocaleReal(text, value)) throw EElException("'" + text + "' is not a valid floating point value");
  return value;
}

std::string FormatLocaleReal(double value) {
  char buf[64];
  // snprintf writes the current locale's separator, which TryParseLocaleReal reads back. Fifteen
  // significant digits keep 0.1 as "0.1" but do not identify every double exactly, so code that
  // needs the exact value must copy the double itself.
  std::snprintf(buf, sizeof buf, "%.15g", value);
  return buf;
}

// ---- date-time texts ----

std::string FormatDateTime(TDateTime value) {
  TDateTimeParts p;
  // No time, or one that cannot be decoded, becomes an empty text; ParseClaimedTime turns an empty
  // text back into EmptyDateTime.
  if (value == EmptyDateTime || !TryDecodeDateTime(value, p)) return {};
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d", p.year, p.month, p.day, p.hour, p.minute,
                        p.second);
  // The padding to three digits matters for reading back: 50 ms is written as ".050", and
  // TryParseFixedForm takes those digits as the whole number 50.
  if (p.millisecond != 0) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%.3d", p.millisecond);
  return buf;
}

// Reads up to maxDigits (at least minDigits) decimal digits at pos.
bool ReadNumber(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits, int& value) {
  // On failure neither pos nor value changes, which lets callers try an optional field and carry
  // on from the same place. The callers ask for four digits at most, so v cannot overflow.
  size_t n = 0;
  int v = 0;
  while (pos + n < text.size() && n < maxDigits && IsDigit(text[pos + n])) v = v * 10 + (text[pos + n++] - '0');
  if (n < minDigits) return false;
  pos += n;
  value = v;
  return true;
}

// Moves pos only on a match, so it also serves to test for an optional character.
bool ReadChar(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// "yyyy-mm-dd", optionally followed by " hh:mm:ss" and ".mmm" (a whole number of
// milliseconds): the form the setting reads back in.
bool TryParseFixedForm(std::string_view text, TDateTime& value) {
  TDateTimeParts p;
  size_t pos = 0;
  // Leading zeros are optional, so "2024-3-5" is accepted. A short year is used as written; no
  // century is added.
  if (!ReadNumber(text, pos, 1, 4, p.year) || !ReadChar(text, pos, '-') || !ReadNumber(text, pos, 1, 2, p.month) ||
      !ReadChar(text, pos, '-') || !ReadNumber(text, pos, 1, 2, p.day))
    return false;
  // Once anything follows the date, the time must be there in full: "2024-03-05 14:30" fails for
  // want of seconds.
  if (pos < text.size()) {
    if (!ReadChar(text, pos, ' ') || !ReadNumber(text, pos, 1, 2, p.hour) || !ReadChar(text, pos, ':') ||
        !ReadNumber(text, pos, 1, 2, p.minute) || !ReadChar(text, pos, ':') || !ReadNumber(text, pos, 1, 2, p.second))
      return false;
    // The point is optional but must be followed by a digit. The digits are a count of
    // milliseconds, not a decimal fraction: ".5" means 5 ms here, but 500 ms in
    // TryParseGeneralizedTime.
    if (ReadChar(text, pos, '.') && !ReadNumber(text, pos, 1, 3, p.millisecond)) return false;
  }
  // Leftover text fails the parse, which hands the text on to the next form in ParseClaimedTime.
  return pos == text.size() && TryEncodeDateTime(p, value);
}

// YYYYMMDDHH[MM[SS[.fff]]] followed by nothing (taken as it stands), "Z" or an offset
// +HH[MM] / -HH[MM] (both give UTC).
bool TryParseGeneralizedTime(std::string_view text, TDateTime& value) {
  TDateTimeParts p;
  size_t pos = 0;
  // Fixed widths are what separates the fields here, since there are no delimiters; at least ten
  // digits are needed.
  if (!ReadNumber(text, pos, 4, 4, p.year) || !ReadNumber(text, pos, 2, 2, p.month) ||
      !ReadNumber(text, pos, 2, 2, p.day) || !ReadNumber(text, pos, 2, 2, p.hour))
    return false;
  // Minutes and seconds are each optional, and the chain stops at the first one missing with pos
  // still in front of it. In "2024030514Z" the minutes fail at "Z", which is then read as the
  // zone. A fraction is looked for only after seconds, so "202403051430.5" keeps its ".5" unread
  // and fails at the end.
  if (ReadNumber(text, pos, 2, 2, p.minute) && ReadNumber(text, pos, 2, 2, p.second) && pos < text.size() &&
      (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    size_t digits = 0;
    int ms = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
      // Digits after the third are consumed but dropped, so ".1239" gives 123 ms, cut and not
      // rounded.
      if (digits < 3) ms = ms * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    // Scales a short fraction up to milliseconds: ".5" gives ms = 5 with one digit, then two
    // rounds make it 500.
    for (size_t d = digits; d < 3; ++d) ms *= 10;
    p.millisecond = ms;
  }
  int offsetMinutes = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int hours = 0;
    int minutes = 0;
    // The hour limit keeps the shift below one day in either direction.
    if (!ReadNumber(text, pos, 2, 2, hours) || hours > 23) return false;
    // The minutes may be absent, but whatever follows the hours must start with two digits. An
    // offset written with apostrophes, as in "+02'00'", is therefore refused.
    if (pos < text.size() && (!ReadNumber(text, pos, 2, 2, minutes) || minutes > 59)) return false;
    offsetMinutes = sign * (hours * 60 + minutes);
  }
  if (pos != text.size() || !TryEncodeDateTime(p, value)) return false;
  // A TDateTime counts days, so minutes are divided by 1440. The offset is what local time is
  // ahead of UTC and is subtracted: "20240305143000+0200" gives 120 minutes, and 14:30 becomes
  // 12:30.
  value -= offsetMinutes / 1440.0;
  TDateTimeParts check;
  // The shift can push a time near the limit of the range out of it, so the result must still
  // decode. The decoded parts themselves are not needed.
  return TryDecodeDateTime(value, check);
}

// The locale's date-and-time form, as strptime reads it; the whole text must match.
bool TryParseLocaleForm(const std::string& text, TDateTime& value) {
  for (const char* format : {"%c", "%x %X"}) {
    // Zeroed for each attempt, since strptime fills only the fields its format names and a failed
    // attempt may leave some of them set.
    std::tm tm{};
    const char* end = strptime(text.c_str(), format, &tm);
    // Blanks after the match are allowed, any other rest is not.
    if (!end || !Trim(end).empty()) continue;
    TDateTimeParts p;
    // struct tm counts years from 1900 and months from 0: 124 and 2 stand for March 2024. The day
    // of the month already starts at 1.
    p.year = tm.tm_year + 1900;
    p.month = tm.tm_mon + 1;
    p.day = tm.tm_mday;
    p.hour = tm.tm_hour;
    p.minute = tm.tm_min;
    p.second = tm.tm_sec;
    // Parts that do not make a valid date are no error yet; the next format gets its turn.
    if (TryEncodeDateTime(p, value)) return true;
  }
  return false;
}

TDateTime ParseClaimedTime(const std::string& text) {
  // An empty text is how a caller clears the time.
  if (text.empty()) return EmptyDateTime;
  // The order decides texts that fit more than one form. "20240305143000" is also a valid real
  // number, so the digit form has to be tried before the real below.
  TDateTime value = 0;
  if (TryParseFixedForm(text, value) || TryParseGeneralizedTime(text, value) || TryParseLocaleForm(text, value))
    return value;
  TDateTimeParts check;
  // The last resort is the raw day count of a TDateTime in the locale's form, such as "45000.5",
  // where .5 is noon. The decode check refuses numbers outside the date range.
  if (TryParseLocaleReal(text, value) && TryDecodeDateTime(value, check)) return value;
  throw CoreException::Plain("Cannot convert \"" + text + "\" to date/time", 0);
}

// ---- page lists ----

struct TPageRange {
  // Both ends are zero-based and inclusive, and ParsePageList keeps first <= last. They may still
  // be negative or past the last page; PlaceOnPages clips them.
  int32_t first;
  int32_t last;
};

// Items separated by ",", each a page index or "a-b"; empty items are skipped.
std::vector<TPageRange> ParsePageList(const std::string& list) {
  const auto fail = [&list]() -> CoreException { return CoreException::Plain("Invalid integer range: " + list, 0); };
  std::vector<TPageRange> ranges;
  size_t start = 0;
  // With <= the part after the last comma is handled too, even when it is empty. The last item
  // sets start to size + 1, which ends the loop.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string_view item = Trim(std::string_view(list).substr(start, comma - start));
    // Advanced before the empty-item check, because the continue there would otherwise visit the
    // same item again without end.
    start = comma + 1;
    if (item.empty()) continue;
    // A "-" at the start is a sign, not a range.
    const size_t dash = item.find('-', 1);
    // Searching from the second character makes "-3" a single number and "-5--2" the range from -5
    // to -2.
    TPageRange range{};
    // A "-" at the very end does not count as a range either: "3-" goes to the single-number
    // branch, where the trailing sign makes it fail.
    if (dash != std::string_view::npos && dash + 1 < item.size()) {
      // A descending range such as "5-2" is an error, not an empty range.
      if (!TryParseInt32(Trim(item.substr(0, dash)), range.first) ||
          !TryParseInt32(Trim(item.substr(dash + 1)), range.last) || range.last < range.first)
        throw fail();
    } else {
      if (!TryParseInt32(item, range.first)) throw fail();
      range.last = range.first;
    }
    ranges.push_back(range);
  }
  return ranges;
}

void PlaceOnPages(const std::string& pagesToPlaceOn, TElPDFSignatureWidgetProps& widget) {
  const int32_t count = widget.PagesToPlaceOnCount();
  std::string list = AsciiLower(pagesToPlaceOn);
  // Only the whole text counts as this keyword; "all" inside a longer list is not a number and
  // throws in ParsePageList.
  if (list == "all") {
    widget.SetShowOnAllPages(true);
    return;
  }
  // The words are replaced as text before parsing, so they work inside ranges: with 10 pages
  // "first,3-last" becomes "0,3-9". With 3 pages "5-last" becomes "5-2" and throws.
  ReplaceAll(list, "first", "0");
  ReplaceAll(list, "last", std::to_string(count - 1));
  // Parsed before the widget is touched, so a malformed list throws with the page marks unchanged.
  const std::vector<TPageRange> ranges = ParsePageList(list);
  if (ranges.empty()) {
    widget.SetShowOnAllPages(false);
    return;
  }
  // Marks set earlier, for instance through SetPage, are cleared so that the listed pages replace
  // them and do not add to them.
  for (int32_t i = 0; i < count; ++i) widget.SetPagesToPlaceOn(i, false);
  bool marked = false;
  for (const TPageRange& range : ranges) {
    // Clipped first, so that a range like 0-2000000000 costs no more than the pages.
    const int32_t first = std::max(range.first, 0);
    // For a range wholly outside the document, first ends up above last and the loop does not run.
    // With 3 pages "50" gives 50 and 2.
    const int32_t last = std::min(range.last, count - 1);
    for (int32_t i = first; i <= last; ++i) {
      widget.SetPagesToPlaceOn(i, true);
      marked = true;
    }
  }
  // A list that names only pages the document does not have is treated like an empty one.
  if (!marked) widget.SetShowOnAllPages(false);
}

// A negative offset counts from the right (top) edge of page 0; without pages its
// magnitude is taken.
int32_t ResolveOffset(int32_t offset, const TElPDFDocument& document, bool horizontal) {
  // Zero and above is already a distance from the left (bottom) edge and stays as it is.
  if (offset >= 0) return offset;
  if (document.PageInfoCount() > 0) {
    const TElPDFPageInfo* page = document.GetPageInfo(0);
    // On a page 600 wide, -100 gives 500. An offset larger than the page still comes out negative:
    // -700 gives -100.
    return (horizontal ? page->Width() : page->Height()) + offset;
  }
  // INT32_MIN has no positive counterpart in int32_t and negating it would overflow, so the
  // largest value is used.
  return offset == INT32_MIN ? INT32_MAX : -offset;
}

// ---- widget copies shared by the copy operations ----

void CopyWidgetFlagsAndTexts(const TElPDFSignatureWidgetProps& src, TElPDFSignatureWidgetProps& dst) {
  // The offsets are left out on purpose of this shared list: AssignToSignature resolves them
  // against the document, while AssignSignature takes them as they are. A new widget field that
  // both directions need belongs here, and Assign needs its own line for it.
  dst.AlgorithmInfo = src.AlgorithmInfo;
  dst.AutoText = src.AutoText;
  dst.AutoFontSize = src.AutoFontSize;
  dst.AutoSize = src.AutoSize;
  dst.AutoPos = src.AutoPos;
  dst.AutoStretchBackground = src.AutoStretchBackground;
  dst.Header = src.Header;
  dst.Height = src.Height;
  dst.Width = src.Width;
  dst.Locked = src.Locked;
  dst.LockedContents = src.LockedContents;
  dst.NoRotate = src.NoRotate;
  dst.NoView = src.NoView;
  dst.NoZoom = src.NoZoom;
  dst.Print = src.Print;
  dst.ReadOnly = src.ReadOnly;
  dst.ToggleNoView = src.ToggleNoView;
  dst.ShowTimestamp = src.ShowTimestamp;
  dst.SignerInfo = src.SignerInfo;
}

void CopyFontSizes(const TElPDFSignatureWidgetProps& src, TElPDFSignatureWidgetProps& dst) {
  // Kept apart from the other fields because Assign uses it too, to carry the doubles over without
  // their text form.
  dst.TitleFontSize = src.TitleFontSize;
  dst.TimestampFontSize = src.TimestampFontSize;
  dst.SectionTitleFontSize = src.SectionTitleFontSize;
  dst.SectionTextFontSize = src.SectionTextFontSize;
}

void CopyBackgroundAndAppearance(const TElPDFSignatureWidgetProps& src, TElPDFSignatureWidgetProps& dst) {
  const TElPDFImage& srcImage = *src.Background();
  TElPDFImage& dstImage = *dst.Background();
  dstImage.SetImageType(srcImage.ImageType());
  dstImage.SetData(srcImage.Data());
  dstImage.SetWidth(srcImage.Width());
  dstImage.SetHeight(srcImage.Height());
  // The style is copied directly, so the rule in SetBackgroundData that adjusts it to the data
  // does not come into play. The mask image is not part of this copy.
  dst.BackgroundStyle = src.BackgroundStyle;
  dst.StretchX = src.StretchX;
  dst.StretchY = src.StretchY;
  dst.SetRotate(src.Rotate());
  dst.SignerCaption = src.SignerCaption;
  dst.AlgorithmCaption = src.AlgorithmCaption;
  dst.DateCaptionFormat = src.DateCaptionFormat;
  dst.CustomAppearance = src.CustomAppearance;
  dst.HideDefaultText = src.HideDefaultText;
  dst.CompressWidgetData = src.CompressWidgetData;
  dst.CustomBackgroundContentStream = src.CustomBackgroundContentStream;
  dst.ShowVisualStatus = src.ShowVisualStatus;
  dst.CustomVisualStatusMatrix = src.CustomVisualStatusMatrix;
  dst.IgnoreExistingAppearance = src.IgnoreExistingAppearance;
  dst.CustomText()->Assign(*src.CustomText());
}

}  // namespace

// ---- life and copies ----

CPDFSignature::CPDFSignature() : FSignature(std::make_unique<TElPDFSignature>(nullptr)) {}

// Defaulted here, where TElPDFSignature is a complete type, as the owning pointer needs in order
// to delete it.
CPDFSignature::~CPDFSignature() = default;

// Const, yet it returns a modifiable object: the widget belongs to the record behind FSignature,
// so getters and setters can share this one accessor.
TElPDFSignatureWidgetProps& CPDFSignature::Widget() const {
  return *FSignature->WidgetProps();
}

TElPDFImage& CPDFSignature::Background() const {
  return *Widget().Background();
}

// The mask hangs on the background image and has its own data, size and kind. The background
// setters below keep the sizes of the two together.
TElPDFImage& CPDFSignature::Mask() const {
  return *Background().GetMaskImage();
}

std::unique_ptr<CNeoContainerComponentBase> CPDFSignature::CreateInstance() const {
  return std::make_unique<CPDFSignature>();
}

std::unique_ptr<CPDFSignature> CPDFSignature::Clone() const {
  return CloneAs<CPDFSignature>();
}

void CPDFSignature::Assign(const CNeoContainerComponentBase& source) {
  const auto& src = SourceAs<CPDFSignature>(source);
  // A self-copy would send SigningTime through its millisecond text with no exact original left to
  // restore it from, and would fire the refresh callback.
  if (&src == this) return;
  SetAuthorName(src.AuthorName());
  SetLocation(src.Location());
  SetReason(src.Reason());
  SetContactInfo(src.ContactInfo());
  SetSignatureName(src.SignatureName());
  SetInvisible(src.Invisible());
  SetEmptyField(src.EmptyField());
  SetAllowedChanges(src.AllowedChanges());
  SetCustomData(src.CustomData());
  SetClaimedSigningTime(src.ClaimedSigningTime());
  SetPage(src.Page());
  SetShowOnAllPages(src.ShowOnAllPages());
  SetPagesToPlaceOn(src.PagesToPlaceOn());
  SetFilterName(src.FilterName());
  SetLevel(src.Level());
  SetHashAlgorithm(src.HashAlgorithm());
  SetCertification(src.Certification());
  SetPolicyID(src.PolicyID());
  SetPolicyHashAlgorithm(src.PolicyHashAlgorithm());
  SetPolicyHash(src.PolicyHash());
  SetHeader(src.Header());
  SetSignerInfo(src.SignerInfo());
  SetAlgorithmInfo(src.AlgorithmInfo());
  SetAutoText(src.AutoText());
  SetAutoFontSize(src.AutoFontSize());
  SetAutoSize(src.AutoSize());
  SetAutoPos(src.AutoPos());
  SetAutoStretchBackground(src.AutoStretchBackground());
  SetWidth(src.Width());
  SetHeight(src.Height());
  SetOffsetX(src.OffsetX());
  SetOffsetY(src.OffsetY());
  SetRotate(src.Rotate());
  SetPrint(src.Print());
  SetLocked(src.Locked());
  SetNoZoom(src.NoZoom());
  SetNoRotate(src.NoRotate());
  SetNoView(src.NoView());
  SetReadOnly(src.ReadOnly());
  SetToggleNoView(src.ToggleNoView());
  SetLockedContents(src.LockedContents());
  SetShowTimestamp(src.ShowTimestamp());
  // The reals go across as they are: their text form would round the last digits.
  CopyFontSizes(src.Widget(), Widget());
  // Same reason as for the font sizes: SetStretchX and SetStretchY take text.
  Widget().StretchX = src.Widget().StretchX;
  Widget().StretchY = src.Widget().StretchY;
  SetSignerCaption(src.SignerCaption());
  SetAlgorithmCaption(src.AlgorithmCaption());
  SetDateCaptionFormat(src.DateCaptionFormat());
  SetCustomAppearance(src.CustomAppearance());
  SetHideDefaultText(src.HideDefaultText());
  SetCompressWidgetData(src.CompressWidgetData());
  SetCustomBackgroundContentStream(src.CustomBackgroundContentStream());
  SetShowVisualStatus(src.ShowVisualStatus());
  SetCustomVisualStatusMatrix(src.CustomVisualStatusMatrix());
  SetIgnoreExistingAppearance(src.IgnoreExistingAppearance());
  // Data before style and mask before its kind, so that the copy ends with the source's
  // style and mask kind whatever the data rules did on the way.
  SetBackgroundImageType(src.BackgroundImageType());
  // Runs this object's own refresh callback, if one is set, before the source's style, size and
  // mask have been copied.
  SetBackgroundData(src.BackgroundData());
  SetBackgroundStyle(src.BackgroundStyle());
  SetBackgroundWidth(src.BackgroundWidth());
  SetBackgroundHeight(src.BackgroundHeight());
  SetBackgroundMask(src.BackgroundMask());
  SetInvertMask(src.InvertMask());

  // From here on fields are copied directly, so the copy reports the source's validation results
  // without a new validation.
  FCoverageEndsAt = src.FCoverageEndsAt;
  FSubjectRDN = src.FSubjectRDN;
  // Replaces the value that SetClaimedSigningTime parsed from text above, which is exact only to
  // the millisecond.
  FSignature->SigningTime = src.FSignature->SigningTime;
  FValidatedSigningTime = src.FValidatedSigningTime;
  FTimestamped = src.FTimestamped;
  // Repeats SetHashAlgorithm without its default: an empty name stays empty here and does not turn
  // into "SHA256".
  FHashAlgorithm = src.FHashAlgorithm;
  FSignatureContents = src.FSignatureContents;
  FSignatureValidationResult = src.FSignatureValidationResult;
  FValidationLog = src.FValidationLog;
  FChainValidationResult = src.FChainValidationResult;
  FChainValidationDetails = src.FChainValidationDetails;
  FQualifiedStatus = src.FQualifiedStatus;
}

void CPDFSignature::AssignToSignature(TElPDFSignature& dest, TElPDFDocument& document) const {
  const TElPDFSignature& src = *FSignature;
  dest.AuthorName = src.AuthorName;
  dest.Invisible = src.Invisible;
  dest.Location = src.Location;
  dest.Reason = src.Reason;
  dest.SignatureName = src.SignatureName;
  dest.ContactInfo = src.ContactInfo;
  dest.AllowedChanges = src.AllowedChanges;
  // A document without pages has none to mark: an invisible signature needs none, and
  // the writer refuses a visible one with its own error.
  if (dest.WidgetProps()->PagesToPlaceOnCount() > 0) dest.SetPage(FPage);
  dest.EmptyField = src.EmptyField;
  dest.CustomData = src.CustomData;
  dest.SigningTime = src.SigningTime;
  // Only ever switches certification on; without the flag the destination keeps the type it
  // already has.
  if (FCertification) dest.SignatureType = stMDP;

  const TElPDFSignatureWidgetProps& from = Widget();
  TElPDFSignatureWidgetProps& to = *dest.WidgetProps();
  CopyWidgetFlagsAndTexts(from, to);
  // Offsets are resolved only now because a negative one needs the size of a page in this
  // document. The settings object keeps the original value and can be applied to another document.
  to.OffsetX = ResolveOffset(from.OffsetX, document, true);
  to.OffsetY = ResolveOffset(from.OffsetY, document, false);
  CopyFontSizes(from, to);
  CopyBackgroundAndAppearance(from, to);
  // The destination's mask image is touched only when there is mask data to give it. The kind is
  // copied as well, so an inverted mask stays inverted.
  if (from.Background()->HasMaskData()) {
    TElPDFImage& srcMask = *from.Background()->GetMaskImage();
    TElPDFImage& dstMask = *to.Background()->GetMaskImage();
    dstMask.SetData(srcMask.Data());
    dstMask.SetWidth(srcMask.Width());
    dstMask.SetHeight(srcMask.Height());
    dstMask.SetImageType(srcMask.ImageType());
  }

  // Comes after SetPage, so that the all-pages flag or a page list has the last word over the
  // single page.
  if (FShowOnAllPages)
    to.SetShowOnAllPages(true);
  else
    PlaceOnPages(FPagesToPlaceOn, to);

  // Without a name the widget's fonts and encoding setting stay as they are. With one, the widget
  // takes ownership of the new font.
  if (!FSimpleFontName.empty()) {
    to.AutoAdjustEncoding = true;
    auto font = std::make_unique<TElPDFSimpleFont>();
    font->BaseFont = Utf8ToUtf16(FSimpleFontName);
    to.AddFont(std::move(font));
  }
}

void CPDFSignature::AssignSignature(const TElPDFSignature& source) {
  // A signature without checkable byte ranges (a new one, or a damaged one) has no
  // coverage to report. Computed first, so that nothing changes if it fails otherwise.
  int64_t coverage = 0;
  try {
    // CoverageEndsAt only reads the file; it is not const because it works on the
    // document's stream.
    coverage = const_cast<TElPDFSignature&>(source).CoverageEndsAt();
  } catch (const EElPDFError&) {
    coverage = 0;
  }

  TElPDFSignature& rec = *FSignature;
  rec.AuthorName = source.AuthorName;
  rec.Invisible = source.Invisible;
  rec.Location = source.Location;
  rec.Reason = source.Reason;
  rec.SignatureName = source.SignatureName;
  rec.ContactInfo = source.ContactInfo;
  rec.AllowedChanges = source.AllowedChanges;
  rec.EmptyField = source.EmptyField;
  rec.CustomData = source.CustomData;
  rec.SigningTime = source.SigningTime;
  FCoverageEndsAt = static_cast<int32_t>(coverage);
  // Unlike in AssignToSignature the flag is set in both directions, so a certification flag from
  // earlier use does not survive.
  FCertification = source.SignatureType == stMDP;

  const TElPDFSignatureWidgetProps& from = *source.WidgetProps();
  TElPDFSignatureWidgetProps& to = Widget();
  CopyWidgetFlagsAndTexts(from, to);
  // Taken over unresolved, since no document is at hand here to measure a negative offset against.
  to.OffsetX = from.OffsetX;
  to.OffsetY = from.OffsetY;
  CopyFontSizes(from, to);
  CopyBackgroundAndAppearance(from, to);

  FPage = source.Page();
  FShowOnAllPages = from.ShowOnAllPages();
  FPagesToPlaceOn.clear();
  // Writes the marked pages in the form ParsePageList reads: pages 0, 1 and 5 give "0,1,5", with
  // neighbours listed singly and not as a range. If all pages are shown, the flag says so and the
  // list stays empty.
  if (!FShowOnAllPages) {
    for (int32_t i = 0; i < from.PagesToPlaceOnCount(); ++i) {
      if (!from.PagesToPlaceOn(i)) continue;
      if (!FPagesToPlaceOn.empty()) FPagesToPlaceOn += ',';
      FPagesToPlaceOn += std::to_string(i);
    }
  }
  // A font name set earlier does not describe the loaded signature.
  FSimpleFontName.clear();
  // The cast gives null when there is no handler or it is not of a public-key class, and the
  // contents then read as empty.
  const auto* handler = dynamic_cast<const TElPDFPublicKeySecurityHandler*>(source.Handler());
  FSignatureContents = handler ? UpperHex(handler->SignatureContents()) : std::string();
}

// ---- the signature dictionary ----

std::string CPDFSignature::AuthorName() const {
  // The record keeps its text in UTF-16 while this interface speaks UTF-8, so these text
  // properties convert in both directions.
  return Utf16ToUtf8(FSignature->AuthorName);
}
void CPDFSignature::SetAuthorName(const std::string& value) {
  FSignature->AuthorName = Utf8ToUtf16(value);
}
std::string CPDFSignature::Location() const {
  return Utf16ToUtf8(FSignature->Location);
}
void CPDFSignature::SetLocation(const std::string& value) {
  FSignature->Location = Utf8ToUtf16(value);
}
std::string CPDFSignature::Reason() const {
  return Utf16ToUtf8(FSignature->Reason);
}
void CPDFSignature::SetReason(const std::string& value) {
  FSignature->Reason = Utf8ToUtf16(value);
}
std::string CPDFSignature::ContactInfo() const {
  return Utf16ToUtf8(FSignature->ContactInfo);
}
void CPDFSignature::SetContactInfo(const std::string& value) {
  FSignature->ContactInfo = Utf8ToUtf16(value);
}
std::string CPDFSignature::SignatureName() const {
  return Utf16ToUtf8(FSignature->SignatureName);
}
void CPDFSignature::SetSignatureName(const std::string& value) {
  FSignature->SignatureName = Utf8ToUtf16(value);
}
std::string CPDFSignature::FullSignatureName() const {
  return Utf16ToUtf8(FSignature->FullSignatureName());
}
bool CPDFSignature::Invisible() const {
  return FSignature->Invisible;
}
void CPDFSignature::SetInvisible(bool value) {
  FSignature->Invisible = value;
}
bool CPDFSignature::EmptyField() const {
  return FSignature->EmptyField;
}
void CPDFSignature::SetEmptyField(bool value) {
  FSignature->EmptyField = value;
}
int32_t CPDFSignature::AllowedChanges() const {
  // Just the two lowest bits are visible here, even if the record holds more.
  return static_cast<int32_t>(FSignature->AllowedChanges.Bits() & 3u);
}
void CPDFSignature::SetAllowedChanges(int32_t value) {
  // Higher bits are dropped without an error: 7 is stored as 3, and 4 as 0.
  FSignature->AllowedChanges = TSBPDFSignatureAllowedChanges::FromBits(static_cast<uint32_t>(value) & 3u);
}
const std::string& CPDFSignature::CustomData() const {
  // Passed through byte for byte, without the UTF-16 conversion of the text properties.
  return FSignature->CustomData;
}
void CPDFSignature::SetCustomData(const std::string& value) {
  FSignature->CustomData = value;
}
std::string CPDFSignature::ClaimedSigningTime() const {
  // Always the fixed form, whatever form was set: "20240305143000+0200" reads back as "2024-03-05
  // 12:30:00".
  return FormatDateTime(FSignature->SigningTime);
}
void CPDFSignature::SetClaimedSigningTime(const std::string& value) {
  FSignature->SigningTime = ParseClaimedTime(value);
}

// ---- what the engine signs with ----

void CPDFSignature::SetHashAlgorithm(const std::string& value) {
  // An empty name selects the default and does not clear the setting.
  FHashAlgorithm = value.empty() ? "SHA256" : value;
}

std::string CPDFSignature::PolicyID() const {
  // The identifier is held in encoded form and turned into dotted text only on reading.
  return DottedFromOid(FPolicyIdentifier);
}

void CPDFSignature::SetPolicyID(const std::string& value) {
  if (value.empty()) {
    FPolicyIdentifier.clear();
    return;
  }
  // Encoded into a local first, so an invalid identifier throws and the previous one remains.
  std::string encoded = OidFromDotted(value);
  if (encoded.empty()) throw CoreException::Direct("Invalid PolicyID value", kUnsupportedValueCode);
  FPolicyIdentifier = std::move(encoded);
}

std::string CPDFSignature::PolicyHash() const {
  // The value is held as bytes, so it reads back in upper case even if it was set in lower case.
  return UpperHex(FPolicyHashValue);
}

void CPDFSignature::SetPolicyHash(const std::string& value) {
  FPolicyHashValue = DecodeHexOrEmpty(value);
}

// ---- the widget ----

std::string CPDFSignature::Header() const {
  // The widget's text properties convert between UTF-8 and UTF-16 just like those of the record.
  return Utf16ToUtf8(Widget().Header);
}
void CPDFSignature::SetHeader(const std::string& value) {
  Widget().Header = Utf8ToUtf16(value);
}
std::string CPDFSignature::SignerInfo() const {
  return Utf16ToUtf8(Widget().SignerInfo);
}
void CPDFSignature::SetSignerInfo(const std::string& value) {
  Widget().SignerInfo = Utf8ToUtf16(value);
}
std::string CPDFSignature::AlgorithmInfo() const {
  return Utf16ToUtf8(Widget().AlgorithmInfo);
}
void CPDFSignature::SetAlgorithmInfo(const std::string& value) {
  Widget().AlgorithmInfo = Utf8ToUtf16(value);
}
bool CPDFSignature::AutoText() const {
  return Widget().AutoText;
}
void CPDFSignature::SetAutoText(bool value) {
  Widget().AutoText = value;
}
bool CPDFSignature::AutoFontSize() const {
  return Widget().AutoFontSize;
}
void CPDFSignature::SetAutoFontSize(bool value) {
  Widget().AutoFontSize = value;
}
bool CPDFSignature::AutoSize() const {
  return Widget().AutoSize;
}
void CPDFSignature::SetAutoSize(bool value) {
  Widget().AutoSize = value;
}
bool CPDFSignature::AutoPos() const {
  return Widget().AutoPos;
}
void CPDFSignature::SetAutoPos(bool value) {
  Widget().AutoPos = value;
}
bool CPDFSignature::AutoStretchBackground() const {
  return Widget().AutoStretchBackground;
}
void CPDFSignature::SetAutoStretchBackground(bool value) {
  Widget().AutoStretchBackground = value;
}
int32_t CPDFSignature::Width() const {
  return Widget().Width;
}
void CPDFSignature::SetWidth(int32_t value) {
  Widget().Width = value;
}
int32_t CPDFSignature::Height() const {
  return Widget().Height;
}
void CPDFSignature::SetHeight(int32_t value) {
  Widget().Height = value;
}
int32_t CPDFSignature::OffsetX() const {
  return Widget().OffsetX;
}
void CPDFSignature::SetOffsetX(int32_t value) {
  // May be negative, meaning a distance from the right edge; it reads back unchanged, since the
  // conversion happens in AssignToSignature. OffsetY does the same from the top edge.
  Widget().OffsetX = value;
}
int32_t CPDFSignature::OffsetY() const {
  return Widget().OffsetY;
}
void CPDFSignature::SetOffsetY(int32_t value) {
  Widget().OffsetY = value;
}
int32_t CPDFSignature::Rotate() const {
  return Widget().Rotate();
}
void CPDFSignature::SetRotate(int32_t value) {
  Widget().SetRotate(value);
}
bool CPDFSignature::Print() const {
  return Widget().Print;
}
void CPDFSignature::SetPrint(bool value) {
  Widget().Print = value;
}
bool CPDFSignature::Locked() const {
  return Widget().Locked;
}
void CPDFSignature::SetLocked(bool value) {
  Widget().Locked = value;
}
bool CPDFSignature::NoZoom() const {
  return Widget().NoZoom;
}
void CPDFSignature::SetNoZoom(bool value) {
  Widget().NoZoom = value;
}
bool CPDFSignature::NoRotate() const {
  return Widget().NoRotate;
}
void CPDFSignature::SetNoRotate(bool value) {
  Widget().NoRotate = value;
}
bool CPDFSignature::NoView() const {
  return Widget().NoView;
}
void CPDFSignature::SetNoView(bool value) {
  Widget().NoView = value;
}
bool CPDFSignature::ReadOnly() const {
  return Widget().ReadOnly;
}
void CPDFSignature::SetReadOnly(bool value) {
  Widget().ReadOnly = value;
}
bool CPDFSignature::ToggleNoView() const {
  return Widget().ToggleNoView;
}
void CPDFSignature::SetToggleNoView(bool value) {
  Widget().ToggleNoView = value;
}
bool CPDFSignature::LockedContents() const {
  return Widget().LockedContents;
}
void CPDFSignature::SetLockedContents(bool value) {
  Widget().LockedContents = value;
}
bool CPDFSignature::ShowTimestamp() const {
  return Widget().ShowTimestamp;
}
void CPDFSignature::SetShowTimestamp(bool value) {
  Widget().ShowTimestamp = value;
}
std::string CPDFSignature::TitleFontSize() const {
  // Font sizes and stretch factors cross this interface as text in the C locale's form: 7.5 reads
  // as "7,5" where the separator is a comma. A change of locale changes the text but not the
  // stored double.
  return FormatLocaleReal(Widget().TitleFontSize);
}
void CPDFSignature::SetTitleFontSize(const std::string& value) {
  Widget().TitleFontSize = ParseLocaleReal(value);
}
std::string CPDFSignature::TimestampFontSize() const {
  return FormatLocaleReal(Widget().TimestampFontSize);
}
void CPDFSignature::SetTimestampFontSize(const std::string& value) {
  Widget().TimestampFontSize = ParseLocaleReal(value);
}
std::string CPDFSignature::SectionTitleFontSize() const {
  return FormatLocaleReal(Widget().SectionTitleFontSize);
}
void CPDFSignature::SetSectionTitleFontSize(const std::string& value) {
  Widget().SectionTitleFontSize = ParseLocaleReal(value);
}
std::string CPDFSignature::SectionTextFontSize() const {
  return FormatLocaleReal(Widget().SectionTextFontSize);
}
void CPDFSignature::SetSectionTextFontSize(const std::string& value) {
  Widget().SectionTextFontSize = ParseLocaleReal(value);
}
std::string CPDFSignature::StretchX() const {
  return FormatLocaleReal(Widget().StretchX);
}
void CPDFSignature::SetStretchX(const std::string& value) {
  Widget().StretchX = ParseLocaleReal(value);
}
std::string CPDFSignature::StretchY() const {
  return FormatLocaleReal(Widget().StretchY);
}
void CPDFSignature::SetStretchY(const std::string& value) {
  Widget().StretchY = ParseLocaleReal(value);
}
std::string CPDFSignature::SignerCaption() const {
  return Utf16ToUtf8(Widget().SignerCaption);
}
void CPDFSignature::SetSignerCaption(const std::string& value) {
  Widget().SignerCaption = Utf8ToUtf16(value);
}
std::string CPDFSignature::AlgorithmCaption() const {
  return Utf16ToUtf8(Widget().AlgorithmCaption);
}
void CPDFSignature::SetAlgorithmCaption(const std::string& value) {
  Widget().AlgorithmCaption = Utf8ToUtf16(value);
}
std::string CPDFSignature::DateCaptionFormat() const {
  return Utf16ToUtf8(Widget().DateCaptionFormat);
}
void CPDFSignature::SetDateCaptionFormat(const std::string& value) {
  Widget().DateCaptionFormat = Utf8ToUtf16(value);
}
const std::string& CPDFSignature::CustomAppearance() const {
  // Stored as raw bytes, whereas CustomBackgroundContentStream further down is converted like
  // text.
  return Widget().CustomAppearance;
}
void CPDFSignature::SetCustomAppearance(const std::string& value) {
  Widget().CustomAppearance = value;
}
bool CPDFSignature::HideDefaultText() const {
  return Widget().HideDefaultText;
}
void CPDFSignature::SetHideDefaultText(bool value) {
  Widget().HideDefaultText = value;
}
bool CPDFSignature::CompressWidgetData() const {
  return Widget().CompressWidgetData;
}
void CPDFSignature::SetCompressWidgetData(bool value) {
  Widget().CompressWidgetData = value;
}
std::string CPDFSignature::CustomBackgroundContentStream() const {
  return Utf16ToUtf8(Widget().CustomBackgroundContentStream);
}
void CPDFSignature::SetCustomBackgroundContentStream(const std::string& value) {
  Widget().CustomBackgroundContentStream = Utf8ToUtf16(value);
}
bool CPDFSignature::ShowVisualStatus() const {
  return Widget().ShowVisualStatus;
}
void CPDFSignature::SetShowVisualStatus(bool value) {
  Widget().ShowVisualStatus = value;
}
std::string CPDFSignature::CustomVisualStatusMatrix() const {
  return Utf16ToUtf8(Widget().CustomVisualStatusMatrix);
}
void CPDFSignature::SetCustomVisualStatusMatrix(const std::string& value) {
  Widget().CustomVisualStatusMatrix = Utf8ToUtf16(value);
}
bool CPDFSignature::IgnoreExistingAppearance() const {
  return Widget().IgnoreExistingAppearance;
}
void CPDFSignature::SetIgnoreExistingAppearance(bool value) {
  Widget().IgnoreExistingAppearance = value;
}

// ---- background ----

int32_t CPDFSignature::BackgroundStyle() const {
  // Maps the widget's styles to the public numbers 0 to 2; SetBackgroundStyle is the inverse and
  // must change together with it.
  switch (Widget().BackgroundStyle) {
    case pbsNoBackground:
      return 1;
    case pbsCustom:
      return 2;
    default:
      return 0;
  }
}

void CPDFSignature::SetBackgroundStyle(int32_t value) {
  switch (value) {
    case 0:
      Widget().BackgroundStyle = pbsDefault;
      break;
    case 1:
      Widget().BackgroundStyle = pbsNoBackground;
      break;
    case 2:
      Widget().BackgroundStyle = pbsCustom;
      break;
    default:
      // Thrown before any assignment, so the current style stays.
      throw CoreException::Direct("Unsupported widget background style", kUnsupportedValueCode);
  }
}

int32_t CPDFSignature::BackgroundImageType() const {
  switch (Background().ImageType()) {
    case pitJPEG2000:
      return 0;
    case pitJPEG:
      return 1;
    // Every kind other than the two JPEG ones reads as 2, and setting that 2 again makes it
    // pitCustom.
    default:
      return 2;
  }
}

void CPDFSignature::SetBackgroundImageType(int32_t value) {
  switch (value) {
    case 0:
      Background().SetImageType(pitJPEG2000);
      break;
    case 1:
      Background().SetImageType(pitJPEG);
      break;
    case 2:
      Background().SetImageType(pitCustom);
      break;
    default:
      throw CoreException::Direct("Unsupported background image type", kUnsupportedValueCode);
  }
}

const std::string& CPDFSignature::BackgroundData() const {
  return Background().Data();
}

void CPDFSignature::SetBackgroundData(const std::string& value) {
  Background().SetData(value);
  TElPDFSignatureWidgetProps& widget = Widget();
  // Keeps the style in step with the data: data turns the default style into custom, and removing
  // the data turns custom back into default. pbsNoBackground is left alone, so an explicit choice
  // of no background survives new data. Set the data before the style when a certain style must
  // hold.
  if (!value.empty() && widget.BackgroundStyle == pbsDefault)
    widget.BackgroundStyle = pbsCustom;
  else if (value.empty() && widget.BackgroundStyle == pbsCustom)
    widget.BackgroundStyle = pbsDefault;
  // Called last, so the callback sees the new data together with the adjusted style. It runs on
  // every call, even if the data did not change.
  if (FOnRefreshBackgroundData) FOnRefreshBackgroundData(this);
}

int32_t CPDFSignature::BackgroundWidth() const {
  return Background().Width();
}

void CPDFSignature::SetBackgroundWidth(int32_t value) {
  Background().SetWidth(value);
  // The mask is given the same width, as it covers the same picture; the height setter does
  // likewise.
  Mask().SetWidth(value);
}

int32_t CPDFSignature::BackgroundHeight() const {
  return Background().Height();
}

void CPDFSignature::SetBackgroundHeight(int32_t value) {
  Background().SetHeight(value);
  Mask().SetHeight(value);
}

const std::string& CPDFSignature::BackgroundMask() const {
  return Mask().Data();
}

void CPDFSignature::SetBackgroundMask(const std::string& value) {
  TElPDFImage& mask = Mask();
  mask.SetData(value);
  // Mask data needs one of the two mask kinds. A kind that is already one of them is kept, so an
  // inverted mask stays inverted with new data, and empty data leaves the kind alone.
  if (!value.empty() && mask.ImageType() != pitMask && mask.ImageType() != pitMaskInverted) mask.SetImageType(pitMask);
}

bool CPDFSignature::InvertMask() const {
  return Mask().ImageType() == pitMaskInverted;
}

void CPDFSignature::SetInvertMask(bool value) {
  // Sets a mask kind even while there is no mask data, so the choice can be made before
  // SetBackgroundMask, which keeps it.
  Mask().SetImageType(value ? pitMaskInverted : pitMask);
}

// ---- read-back results ----

std::string CPDFSignature::ValidatedSigningTime() const {
  return FormatDateTime(FValidatedSigningTime);
}

int32_t CPDFSignature::ChainValidationResult() const {
  // Translates the stored chain code to the public numbers. A storage error counts as invalid, and
  // anything not listed, including the kChainUnvalidated that ResetValidationResults sets, reads
  // as 3.
  switch (FChainValidationResult) {
    case kChainValid:
      return 0;
    case kChainSelfSigned:
      return 1;
    case kChainInvalid:
    case kChainStorageError:
      return 2;
    default:
      return 3;
  }
}

int32_t CPDFSignature::ChainValidationDetails() const {
  // Bits 0 to 14 keep their place, bit 19 moves to bit 15 and all others are dropped: 0x80003
  // becomes 0x8003.
  const uint32_t low = FChainValidationDetails & 0x7FFFu;
  const uint32_t moved = (FChainValidationDetails & (1u << 19)) ? (1u << 15) : 0;
  return static_cast<int32_t>(low | moved);
}

void CPDFSignature::ResetValidationResults() {
  // Clears the log and the chain results only; the signature's own result, the validated time and
  // the qualified status keep their values.
  FValidationLog.clear();
  FChainValidationResult = kChainUnvalidated;
  FChainValidationDetails = 0;
}

void CPDFSignature::AppendValidationLog(const std::string& text) {
  // No line break or separator is added; the text must bring its own.
  FValidationLog += text;
}

void CPDFSignature::SetChainValidation(int32_t platformValidity, uint32_t reasons) {
  // Both values are stored as received. The translation to public numbers and bits happens in the
  // two getters above.
  FChainValidationResult = platformValidity;
  FChainValidationDetails = reasons;
}

}  // namespace tessolde
