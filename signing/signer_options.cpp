/*
 * Turns configuration text into option sets and PSS parameters, turns option sets back into text,
 * and copies permission flags between a caller's object and the document's record. Both option
 * sets go through one parser and one formatter that differ only in the name table passed in, so
 * bit n of a set corresponds to entry n of its table. The PSS parser has its own grammar and error
 * texts. Cloning permissions runs CreateInstance and then Assign, which checks the source's class
 * before writing a flag. No state is kept between calls, and bad input surfaces as a
 * CoreException.
 */
#include "signing/signer_options.h"

#include <array>
#include <cstdint>
#include <utility>

#include "pdf/document/permissions.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "signing/trim.h"

namespace tessolde {

namespace {

constexpr int32_t kInvalidValueCode = 0x100004;

// The option-set member names, indexed by bit.
constexpr std::array<std::string_view, 2> kAssemblyOptionNames = {"AcrobatFriendlyAcroForm", "AdjustTimesToUTC"};
// Position decides the bit: the first name is 1 and the second 2. Reordering the entries would
// silently change what parsed text means.
constexpr std::array<std::string_view, 2> kSignatureOptionNames = {"SuppressEmptyAuthorName",
                                                                   "AddAnnotationForInvisibleSignature"};

// Maps only A to Z and leaves other bytes alone, so matching does not vary with the C locale as
// tolower could.
char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Equal lengths are what allow the loop to index b with a's size.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Takes one comma-separated item at a time and ORs in the bit of the name it matches, so a
// repeated name changes nothing. With the assembly names,
// "AdjustTimesToUTC,AcrobatFriendlyAcroForm" gives 2 | 1 = 3. An unmatched item throws, so no
// partial set is returned.
template <size_t N>
uint32_t ParseOptionBits(std::string_view text, const std::array<std::string_view, N>& names) {
  std::string_view rest = Trim(text);
  // "none" counts only as the whole text; inside a list it is looked up as a name and refused.
  if (rest.empty() || EqualsIgnoringCase(rest, "none")) return 0;
  uint32_t bits = 0;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = Trim(rest.substr(0, comma));
    // Trimming the remainder makes "X, " end the loop just as "X," does. In "X,,Y" the remainder
    // is ",Y", whose first item is empty and matches no name.
    rest = comma == std::string_view::npos ? std::string_view() : Trim(rest.substr(comma + 1));
    bool known = false;
    for (size_t bit = 0; bit < N && !known; ++bit) {
      if (EqualsIgnoringCase(item, names[bit])) {
        bits |= uint32_t{1} << bit;
        known = true;
      }
    }
    if (!known) throw CoreException::Plain("Invalid value", kInvalidValueCode);
  }
  return bits;
}

template <size_t N>
std::string FormatOptionBits(uint32_t bits, const std::array<std::string_view, N>& names) {
  std::string text;
  for (size_t bit = 0; bit < N; ++bit) {
    // Bits at or above N are never looked at, so a set holding only such bits gives empty text.
    if ((bits & (uint32_t{1} << bit)) == 0) continue;
    if (!text.empty()) text += ',';
    text += names[bit];
  }
  return text;
}

}  // namespace

void CNeoContainerComponentBase::RaiseInvalidObjectType() {
  throw CoreException::Plain("Invalid object type", 0);
}

// ---- CPDFPermissions ----

void CPDFPermissions::LoadPermissionsFrom(const TElPDFPermissions& perms) {
  // Every flag is overwritten, so nothing survives from an earlier load. A new flag needs its line
  // here, in SavePermissionsTo and in Assign.
  FAnnotations = perms.Annotations();
  FAssemble = perms.Assemble();
  FModify = perms.Modify();
  FExtract = perms.Extract();
  FExtractAcc = perms.ExtractAcc();
  FFillInForms = perms.FillInForms();
  FLowQualityPrint = perms.LowQualityPrint();
  FHighQualityPrint = perms.HighQualityPrint();
}

void CPDFPermissions::SavePermissionsTo(TElPDFPermissions& perms) const {
  perms.SetAnnotations(FAnnotations);
  perms.SetAssemble(FAssemble);
  perms.SetModify(FModify);
  perms.SetExtract(FExtract);
  perms.SetExtractAcc(FExtractAcc);
  perms.SetFillInForms(FFillInForms);
  perms.SetLowQualityPrint(FLowQualityPrint);
  perms.SetHighQualityPrint(FHighQualityPrint);
}

void CPDFPermissions::Assign(const CNeoContainerComponentBase& source) {
  // The class check comes first: on a mismatch it throws while the target is still unchanged.
  const auto& other = SourceAs<CPDFPermissions>(source);
  FAnnotations = other.FAnnotations;
  FAssemble = other.FAssemble;
  FModify = other.FModify;
  FExtract = other.FExtract;
  FExtractAcc = other.FExtractAcc;
  FFillInForms = other.FFillInForms;
  FLowQualityPrint = other.FLowQualityPrint;
  FHighQualityPrint = other.FHighQualityPrint;
}

// CloneAs casts this result to the requested type without a check, so it must really be a
// CPDFPermissions.
std::unique_ptr<CNeoContainerComponentBase> CPDFPermissions::CreateInstance() const {
  return std::make_unique<CPDFPermissions>();
}

std::unique_ptr<CPDFPermissions> CPDFPermissions::Clone() const {
  return CloneAs<CPDFPermissions>();
}

// ---- CPDFUtils ----

TSBPDFAssemblyOptions CPDFUtils::AssemblyOptionsFromString(std::string_view text) {
  return TSBPDFAssemblyOptions::FromBits(ParseOptionBits(text, kAssemblyOptionNames));
}

TSBPDFSignatureOptions CPDFUtils::SignatureOptionsFromString(std::string_view text) {
  return TSBPDFSignatureOptions::FromBits(ParseOptionBits(text, kSignatureOptionNames));
}

std::string CPDFUtils::AssemblyOptionsToString(TSBPDFAssemblyOptions options) {
  return FormatOptionBits(options.Bits(), kAssemblyOptionNames);
}

std::string CPDFUtils::SignatureOptionsToString(TSBPDFSignatureOptions options) {
  return FormatOptionBits(options.Bits(), kSignatureOptionNames);
}

// Fills a default TPSSSchemeParams item by item, so omitted names keep their defaults and a
// repeated name takes its last value. "SaltLength=32; HashAlgorithm=SHA256" sets the salt and
// signature hash and leaves the MGF hash alone.
TPSSSchemeParams CPDFUtils::PSSSchemeParamsFromString(std::string_view text) {
  // Always throws. Later code relies on that: once "=" is known to be missing, its position must
  // not be used to split the item.
  const auto refuse = [](const std::string& why) {
    throw CoreException::Direct("Invalid SchemeParams value: " + why, kInvalidValueCode);
  };
  // The hashes a PSS signature is made with here.
  const auto hash = [&](std::string_view name, std::string_view value) {
    const int32_t id = HashAlgorithmByName(Trim(value));
    if (id != algorithm::SHA1 && id != algorithm::SHA256 && id != algorithm::SHA384 && id != algorithm::SHA512)
      refuse(std::string(name) + " must be SHA1, SHA256, SHA384 or SHA512");
    return id;
  };
  TPSSSchemeParams params;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    const std::string_view item = Trim(rest.substr(0, semicolon));
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    // Unlike the option lists, empty items are skipped here, so "SaltLength=32;;" is accepted.
    if (item.empty()) continue;
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos) refuse("\"" + std::string(item) + "\" is no Name=Value item");
    const std::string_view name = Trim(item.substr(0, equals));
    const std::string_view value = Trim(item.substr(equals + 1));
    if (EqualsIgnoringCase(name, "SaltLength")) {
      // A salt longer than any key leaves room for is refused before it reaches a key.
      int32_t salt = 0;
      // The four-character cap keeps the sum at 9999 or less, so it cannot overflow. "0032" reads
      // as 32, "00032" is refused here, and "1025" passes here but fails the range check after the
      // loop.
      if (value.empty() || value.size() > 4) refuse("SaltLength must be a number from 0 to 1024");
      for (const char c : value) {
        if (c < '0' || c > '9') refuse("SaltLength must be a number from 0 to 1024");
        salt = salt * 10 + (c - '0');
      }
      if (salt > 1024) refuse("SaltLength must be a number from 0 to 1024");
      params.pss.saltLength = salt;
    } else if (EqualsIgnoringCase(name, "HashAlgorithm")) {
      params.hashAlgorithm = hash(name, value);
    } else if (EqualsIgnoringCase(name, "MGFHashAlgorithm")) {
      params.pss.mgfHashAlgorithm = hash(name, value);
    } else {
      refuse("unknown parameter \"" + std::string(name) + "\"");
    }
  }
  return params;
}

}  // namespace tessolde
