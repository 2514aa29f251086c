/*
 * Carries a signing run from its input to its output and answers text settings about the open
 * document. Opening checks the configured input and output, then sets up a source for the document
 * to read and a destination for its result; closing delivers the result if asked and releases
 * both. Between the two calls, the source, destination and writer members hold the run's state,
 * and for a file input with a file output all three refer to one temporary file. Configuration
 * strings take a separate path: a name is matched without regard to case, and a property of a page
 * or an empty signature field is turned into text by a lookup function.
 */
#include "signing/processor.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <filesystem>

#include "pdf/base/bytes.h"
#include "pdf/document/document.h"
#include "pdf/document/page_info.h"
#include "pdf/document/signature_info.h"
#include "pdf/security/security_registry.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/safe_file.h"
#include "signing/trim.h"

namespace tessolde {

namespace config {

namespace {
char Lower(char c) {
  // Handles ASCII letters by range instead of calling the C library, so the result doesn't vary
  // with the locale and the bytes of UTF-8 sequences pass through unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  // The loop below indexes b by the length of a, so unequal lengths have to be ruled out first.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// A name equal to the prefix matches too, with nothing left after it. Callers that also know
// longer exact names, such as "PageInfoCount" beside "PageInfo", must test those first.
bool StartsWithName(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && SameName(name.substr(0, prefix.size()), prefix);
}

// Compares the whole trimmed text: " YES " gives true, while "on" or an empty text hands back
// current, so a caller can pass the present setting and keep it on unreadable input.
bool ParseBool(std::string_view text, bool current) {
  text = Trim(text);
  for (std::string_view yes : {"true", "1", "yes"})
    if (SameName(text, yes)) return true;
  for (std::string_view no : {"false", "0", "no"})
    if (SameName(text, no)) return false;
  return current;
}

std::string FormatBool(bool value) {
  return value ? "true" : "false";
}

int32_t ParseInt(std::string_view text, int32_t fallback) {
  text = Trim(text);
  // std::from_chars accepts a minus sign but no plus sign, so a leading plus is dropped here.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring end to reach the end of the text rejects trailing characters: "12a" parses as 12 but
  // stops before the "a", giving fallback. A number outside the int32_t range sets ec and gives
  // fallback as well.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return fallback;
  return value;
}

// An empty result means either a blank text or an unreadable one; the caller can't tell them
// apart. " 1, -2" gives {1, -2}. Unlike ParseInt, an item with a plus sign counts as unreadable.
std::vector<int32_t> ParseIntList(std::string_view text) {
  std::vector<int32_t> values;
  if (Trim(text).empty()) return values;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item = Trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
    // One bad item discards the values already collected. Empty items are bad too, so "1,,3" and
    // "1," both give an empty list; after the last comma of "1," start equals the text's length,
    // which substr still allows.
    if (item.empty() || ec != std::errc() || end != item.data() + item.size()) return {};
    values.push_back(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return values;
}

// The shortest form may use an exponent: 0.5 gives "0.5" and 100000 gives "1e+05", which ParseReal
// reads back. std::to_chars writes no terminating zero, so the string is built from the range up
// to end.
std::string FormatReal(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

double ParseReal(std::string_view text) {
  text = Trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so "1,5" gives 0 and not 1. A result of 0 therefore doesn't
  // show whether the text was a zero or unreadable.
  return ec == std::errc() && end == text.data() + text.size() && !text.empty() ? value : 0;
}

// Writes no blanks and no trailing comma, so {1, -2} becomes "1,-2" and ParseIntList restores it.
// An empty list becomes an empty text, which also reads back as an empty list.
std::string FormatIntList(const std::vector<int32_t>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

}  // namespace config

namespace {

constexpr int32_t kBadArgument = 0x100002;
constexpr int32_t kBadProperty = 0x100004;
constexpr int32_t kInputFileMissing = 0x1900001;

// Halves to even, as the coordinates are reported.
std::string RoundedText(double value) {
  // std::nearbyint follows the current rounding mode, whose default takes 2.5 to 2 and 3.5 to 4.
  // Converting to an integer also drops a negative zero's sign, so -0.4 reads "0".
  return std::to_string(static_cast<int64_t>(std::nearbyint(value)));
}

// The line break goes between items and not after the last; an empty list gives an empty text.
std::string Lines(const TElStringList& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i ? "\r\n" : "") + Utf16ToUtf8(items[i]);
  return text;
}

// The order of the text follows the names list, not the set, so reordering a list changes what
// callers read. A member without an entry in the list is left out, and an empty set gives an empty
// text.
template <class E>
std::string SetNames(TSBSet<E> set, std::initializer_list<std::pair<E, const char*>> names) {
  std::string text;
  for (const auto& [member, name] : names)
    if (set.Contains(member)) text += (text.empty() ? "" : ",") + std::string(name);
  return text;
}

// Box coordinates are rounded to whole numbers, but UserUnit is a scale factor whose fraction
// matters, so it goes through FormatReal. An unknown property raises the same code as an unknown
// configuration key.
std::string PageProperty(const TElPDFPageInfo& page, const std::string& property) {
  using config::SameName;
  if (SameName(property, "Width")) return std::to_string(page.Width());
  if (SameName(property, "Height")) return std::to_string(page.Height());
  if (SameName(property, "Rotate")) return std::to_string(page.Rotate());
  if (SameName(property, "CropBoxEmpty")) return config::FormatBool(page.CropBoxEmpty());
  if (SameName(property, "CropLLX")) return RoundedText(page.CropLLX());
  if (SameName(property, "CropLLY")) return RoundedText(page.CropLLY());
  if (SameName(property, "CropURX")) return RoundedText(page.CropURX());
  if (SameName(property, "CropURY")) return RoundedText(page.CropURY());
  if (SameName(property, "MediaLLX")) return RoundedText(page.MediaLLX());
  if (SameName(property, "MediaLLY")) return RoundedText(page.MediaLLY());
  if (SameName(property, "MediaURX")) return RoundedText(page.MediaURX());
  if (SameName(property, "MediaURY")) return RoundedText(page.MediaURY());
  if (SameName(property, "UserUnit")) return config::FormatReal(page.UserUnit());
  throw CoreException::Direct("Invalid property name", kBadProperty);
}

std::string FieldProperty(const TElPDFSignatureInfo& field, const std::string& property) {
  using config::SameName;
  if (SameName(property, "Width")) return std::to_string(field.Width());
  if (SameName(property, "Height")) return std::to_string(field.Height());
  if (SameName(property, "OffsetX")) return std::to_string(field.OffsetX());
  if (SameName(property, "OffsetY")) return std::to_string(field.OffsetY());
  if (SameName(property, "Page")) return std::to_string(field.Page());
  if (SameName(property, "Invisible")) return config::FormatBool(field.Invisible());
  if (SameName(property, "AddRevInfo")) return config::FormatBool(field.AddRevInfo());
  if (SameName(property, "TimestampRequired")) return config::FormatBool(field.TimestampRequired());
  if (SameName(property, "FieldName") || SameName(property, "Name")) return Utf16ToUtf8(field.FieldName());
  if (SameName(property, "MappingName")) return Utf16ToUtf8(field.MappingName());
  if (SameName(property, "AlternateName")) return Utf16ToUtf8(field.AlternateName());
  if (SameName(property, "RequiredFilter")) return Utf16ToUtf8(field.RequiredFilter());
  if (SameName(property, "TSPURL")) return Utf16ToUtf8(field.TSPURL());
  if (SameName(property, "LegalAttestations")) return Lines(field.LegalAttestations());
  if (SameName(property, "RequiredSubfilters")) return Lines(field.RequiredSubfilters());
  if (SameName(property, "RequiredReasons")) return Lines(field.RequiredReasons());
  if (SameName(property, "RequiredLockFields")) return Lines(field.RequiredLockFields());
  if (SameName(property, "FieldFlags") || SameName(property, "Flags"))
    return SetNames(field.FieldFlags(), {{ffReadOnly, "readonly"}, {ffRequired, "required"}, {ffNoExport, "noexport"}});
  if (SameName(property, "RequiredConstraints"))
    return SetNames(field.RequiredConstraints(), {{svdcFilter, "filter"},
                                                  {svdcSubFilter, "subfilter"},
                                                  {svdcV, "v"},
                                                  {svdcReasons, "reasons"},
                                                  {svdcLegalAttestation, "legalattestation"},
                                                  {svdcAddRevInfo, "addrevinfo"},
                                                  {svdcDigestMethod, "digestmethod"},
                                                  {svdcLockDocument, "lockdocument"},
                                                  {svdcAppearanceFilter, "appearancefilter"}});
  if (SameName(property, "RequiredDigestAlgorithms")) {
    std::string text;
    for (int32_t algorithm : field.RequiredDigestAlgorithms()) {
      // Skipped before the separator is chosen, so an entry without an algorithm leaves neither a
      // name nor a stray comma.
      if (algorithm == algorithm::None) continue;
      text += (text.empty() ? "" : ",") + AlgorithmName(algorithm);
    }
    return text;
  }
  if (SameName(property, "RequiredAllowedChanges"))
    return SetNames(field.RequiredAllowedChanges(), {{sacFillInForms, "fillinforms"}, {sacComment, "comment"}});
  if (SameName(property, "RequiredLockAction")) {
    switch (field.RequiredLockAction()) {
      case fmaAll:
        return "all";
      case fmaInclude:
        return "include";
      case fmaExclude:
        return "exclude";
      default:
        return "";
    }
  }
  throw CoreException::Direct("Invalid property name", kBadProperty);
}

}  // namespace

// ---- configuration protocol ------------------------------------------------------------

std::string CPrimaryComponentBase::GetConfigProperty(const std::string& name) {
  throw CoreException::Plain("Unknown config property name: " + name, kBadProperty);
}

void CPrimaryComponentBase::SetConfigProperty(const std::string& name, const std::string&) {
  throw CoreException::Plain("Unknown config property name: " + name, kBadProperty);
}

std::string CPrimaryComponentBase::Config(const std::string& configuration) {
  // Splitting at the first "=" lets a value contain more of them: "TempPath =/a=b" sets TempPath
  // to "/a=b". A text ending in "=" writes an empty value and is not a read.
  const size_t equals = configuration.find('=');
  if (equals == std::string::npos) return GetConfigProperty(std::string(Trim(configuration)));
  SetConfigProperty(std::string(Trim(std::string_view(configuration).substr(0, equals))),
                    configuration.substr(equals + 1));
  return "";
}

// ---- the processor ---------------------------------------------------------------------

CPDFBaseProcessor::CPDFBaseProcessor() = default;

// Defined here because the header merely declares TSafeFileWriter, and the unique_ptr member needs
// the complete type to destroy it.
CPDFBaseProcessor::~CPDFBaseProcessor() = default;

// Keys about the document can be asked at any time: without one the counts read "0" and the
// properties are empty, with the property name left unchecked.
std::string CPDFBaseProcessor::GetConfigProperty(const std::string& name) {
  using config::SameName;
  using config::StartsWithName;
  if (SameName(name, "TempPath")) return FTempPath;
  // Has to come before the "PageInfo" prefix test, which would otherwise take "Count" for a page
  // property. The same holds for "EmptySignatureFieldCount" below.
  if (SameName(name, "PageInfoCount")) return std::to_string(FPDFDocument ? FPDFDocument->PageInfoCount() : 0);
  if (SameName(name, "EmptySignatureFieldCount"))
    return std::to_string(FPDFDocument ? FPDFDocument->EmptySignatureFieldCount() : 0);
  if (StartsWithName(name, "PageInfo")) {
    if (!FPDFDocument) return "";
    int32_t index = 0;
    std::string property;
    // 8 is the length of "PageInfo", so "PageInfoWidth[0]" passes on "Width[0]". The signature
    // field branch cuts 19 characters for the same reason.
    ParseArraysText(std::string_view(name).substr(8), FPDFDocument->PageInfoCount(), index, property);
    return PageProperty(*FPDFDocument->PageInfos(index), property);
  }
  if (StartsWithName(name, "EmptySignatureField")) {
    if (!FPDFDocument) return "";
    int32_t index = 0;
    std::string property;
    ParseArraysText(std::string_view(name).substr(19), FPDFDocument->EmptySignatureFieldCount(), index, property);
    return FieldProperty(*FPDFDocument->EmptySignatureFields(index), property);
  }
  return CPrimaryComponentBase::GetConfigProperty(name);
}

// Writing a document key, as in "PageInfoCount=3", ends in the base class's unknown-name error
// although the same key can be read.
void CPDFBaseProcessor::SetConfigProperty(const std::string& name, const std::string& value) {
  if (config::SameName(name, "TempPath")) {
    FTempPath = value;
    return;
  }
  CPrimaryComponentBase::SetConfigProperty(name, value);
}

void CPDFBaseProcessor::OpenPDFStreamForModifying() {
  // Empty input bytes count as no input. A file or stream takes precedence over bytes that are
  // also set, whereas a file together with a stream is refused below.
  if (FInputFile.empty() && !FInputStream && FInputBytes.empty())
    throw CoreException::Direct("Neither input filename nor an input stream have been provided", kBadArgument);
  if (!FInputFile.empty() && FInputStream)
    throw CoreException::Direct("Either input filename or input stream should be specified, but not both",
                                kBadArgument);
  struct stat info {};
  // Any failure of stat is reported as a missing file, including a folder on the path that may not
  // be searched.
  if (!FInputFile.empty() && (::stat(FInputFile.c_str(), &info) != 0 || S_ISDIR(info.st_mode)))
    throw CoreException::Direct("The input file does not exist", kInputFileMissing);
  if (!FOutputFile.empty() && FOutputStream)
    throw CoreException::Direct("Either output filename or output stream should be specified, but not both",
                                kBadArgument);

  // The input is only ever read. A file input is copied (inside the kernel) into a
  // working copy that the document reads in place and appends its revisions to: for an
  // output file, the temporary file that is renamed over it once the run succeeded.
  std::unique_ptr<TFileStream> inputFile;
  // Opened before any member of the run is changed, so a failure here leaves nothing to release.
  if (!FInputFile.empty()) {
    inputFile = std::make_unique<TFileStream>(FInputFile, TFileStream::fmOpenRead);
  } else if (FInputStream) {
    // Remembered so that closing can put the caller's stream back where it was; the document
    // itself is read from the stream's start.
    FInputStreamPosition = FInputStream->Position();
    FInputStream->SetPosition(0);
    FSource.Borrow(FInputStream);
  } else {
    FSource.Own(std::make_unique<TByteViewStream>(FInputBytes));
  }
  try {
    if (!FOutputFile.empty()) {
      FWriter = std::make_unique<TSafeFileWriter>(FOutputFile);
      FDestination.Borrow(&FWriter->Stream());
    } else {
      FDestination.Own(std::make_unique<TMemoryStream>());
    }
  } catch (const std::exception& e) {
    // The source may already borrow the caller's stream, so this clean-up also restores its
    // position before the error goes out.
    ClosePDFStreamForModifying(false);
    throw CoreException::Wrapped("Failed to create a temporary file", e);
  }
  if (inputFile) {
    try {
      TStream* copy = FWriter ? &FWriter->Stream() : nullptr;
      if (!copy) {
        // Without an output file the working copy still needs a place on disk, so an empty
        // TempPath falls back to the system's temporary folder here, unlike in
        // CreateTemporaryStream.
        FSource.Own(CreateScratchFile(FTempPath.empty() ? std::filesystem::temp_directory_path().string() : FTempPath));
        copy = FSource.Get();
      } else {
        // Source and destination now borrow the same stream: the copied input is already the
        // beginning of the output, and new revisions go after it.
        FSource.Borrow(copy);
      }
      copy->CopyFrom(*inputFile, 0);
      // Copying leaves the position behind the last byte written, while the document expects its
      // source at the start.
      copy->SetPosition(0);
    } catch (const std::exception& e) {
      RethrowIfFatal();
      // The working copy is the start of the output: failing to write it is failing to
      // write the signed file.
      ClosePDFStreamForModifying(false);
      throw CoreException::Wrapped("Failed to sign the file", e);
    }
  }
}

void CPDFBaseProcessor::ClosePDFStreamForModifying(bool saveChanges) {
  std::exception_ptr failure;
  if (saveChanges) {
    try {
      if (FWriter) {
        FWriter->Commit();
      } else if (FDestination.Owned()) {
        // The cast relies on OpenPDFStreamForModifying, where the one destination created as owned
        // is a TMemoryStream. Its bytes can be moved out because the stream is released a few
        // lines further down.
        auto& result = static_cast<TMemoryStream&>(*FDestination.Get()).Bytes();
        if (FOutputStream)
          FOutputStream->WriteBuffer(result.data(), static_cast<int64_t>(result.size()));
        else
          FOutputBytes = std::move(result);
      }
    } catch (...) {
      // Held back so that the caller's stream is repositioned and the run's streams are released
      // before the error reaches the caller.
      failure = std::current_exception();
    }
  }
  // Must run before FSource is reset, since the comparison shows whether this run actually
  // borrowed the caller's stream and so has a saved position for it.
  if (FInputStream && FSource.Get() == FInputStream) {
    try {
      FInputStream->SetPosition(FInputStreamPosition);
    } catch (...) {
      // An ordinary failure to reposition is dropped, as it doesn't affect the result already
      // delivered.
      RethrowIfFatal();
    }
  }
  // Source and destination may borrow the writer's stream, so they let go of it before the writer
  // is destroyed.
  FSource.Reset();
  FDestination.Reset();
  FWriter.reset();  // an uncommitted temporary file is removed here
  if (failure) std::rethrow_exception(failure);
}

void CPDFBaseProcessor::CreateTemporaryStream(TStream*& stream, bool& freeOnFinish) {
  // Leaves both arguments as the caller set them, which tells the document to use its own memory.
  if (FTempPath.empty()) return;
  // Ownership leaves the unique_ptr here; setting freeOnFinish tells the receiver that it has to
  // delete the stream.
  stream = CreateScratchFile(FTempPath).release();
  freeOnFinish = true;
}

}  // namespace tessolde
