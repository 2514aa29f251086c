#pragma once
// The settings of the one signature a signing run adds: what its dictionary says, the
// level, hash and policy the engine signs with, how its widget looks and where it
// stands, and the results read back from a signature. Most settings live in a signature
// record that belongs to no document; AssignToSignature writes them into a signature of
// the open document.
//
// Texts are UTF-8, byte arrays std::string. Real-valued settings (font sizes, stretch)
// are texts in the current C locale's number form.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/base/bytes.h"
#include "pdf/base/pdf_date.h"
#include "signing/signer_options.h"

namespace tessolde {

class TElPDFDocument;
class TElPDFSignature;
class TElPDFSignatureWidgetProps;
class TElPDFImage;

class CPDFSignature;
using TPDFSignatureNotifyEvent = std::function<void(CPDFSignature* sender)>;

class CPDFSignature : public CNeoContainerComponentBase {
 public:
  // Certificate-validity values of the platform, as SetChainValidation takes them.
  static constexpr int32_t kChainValid = 0;
  static constexpr int32_t kChainSelfSigned = 1;
  static constexpr int32_t kChainInvalid = 2;
  static constexpr int32_t kChainStorageError = 3;
  static constexpr int32_t kChainUnvalidated = 4;

  CPDFSignature();
  ~CPDFSignature() override;
  CPDFSignature(const CPDFSignature&) = delete;
  CPDFSignature& operator=(const CPDFSignature&) = delete;

  // ---- copying ----
  // Copies every setting through its setter (background data before style, mask before
  // mask kind), then the read-back results. The widget's custom texts and fonts and
  // SimpleFontName are not copied.
  void Assign(const CNeoContainerComponentBase& source) override;
  std::unique_ptr<CNeoContainerComponentBase> CreateInstance() const override;
  std::unique_ptr<CPDFSignature> Clone() const;
  // Writes the settings into dest, a signature of document just added (or taken from an
  // empty field): negative offsets are counted from page 0's right or top edge, the page
  // list is resolved against dest's pages and SimpleFontName adds a font. Raises the
  // record's "Index out of bounds (%d)" for a Page past the document, and CoreException
  // "Invalid integer range: <list>" (code 0) for a bad page list. Changes only dest.
  void AssignToSignature(TElPDFSignature& dest, TElPDFDocument& document) const;
  // Reads a signature of a document back into the settings and the results.
  void AssignSignature(const TElPDFSignature& source);
  // The owned record; the engine fills its custom texts and fonts through it.
  TElPDFSignature* NativeSignature() const { return FSignature.get(); }

  // Fired after BackgroundData is set.
  const TPDFSignatureNotifyEvent& OnRefreshBackgroundData() const { return FOnRefreshBackgroundData; }
  void SetOnRefreshBackgroundData(TPDFSignatureNotifyEvent handler) { FOnRefreshBackgroundData = std::move(handler); }

  // ---- the signature dictionary ----
  std::string AuthorName() const;
  void SetAuthorName(const std::string& value);
  std::string Location() const;
  void SetLocation(const std::string& value);
  std::string Reason() const;
  void SetReason(const std::string& value);
  std::string ContactInfo() const;
  void SetContactInfo(const std::string& value);
  // The field name.
  std::string SignatureName() const;
  void SetSignatureName(const std::string& value);
  std::string FullSignatureName() const;
  bool Invisible() const;
  void SetInvisible(bool value);
  bool EmptyField() const;
  void SetEmptyField(bool value);
  // Bit 0 form filling, bit 1 commenting; other bits are dropped.
  int32_t AllowedChanges() const;
  void SetAllowedChanges(int32_t value);
  const std::string& CustomData() const;
  void SetCustomData(const std::string& value);
  // Reads "yyyy-mm-dd hh:mm:ss" with ".mmm" when the milliseconds are not 0, empty for
  // none. Takes empty text (none), that form (also without the time), ASN.1
  // GeneralizedTime text (an offset or "Z" gives UTC), the locale's date-and-time form
  // ("%c", then "%x %X") or a real number of days since 1899-12-30; anything else raises
  // CoreException "Cannot convert "<text>" to date/time" (code 0).
  std::string ClaimedSigningTime() const;
  void SetClaimedSigningTime(const std::string& value);
  bool Certification() const { return FCertification; }
  void SetCertification(bool value) { FCertification = value; }

  // ---- what the engine signs with (not written by AssignToSignature) ----
  const std::string& FilterName() const { return FFilterName; }
  void SetFilterName(const std::string& value) { FFilterName = value; }
  // 0 legacy, 1 BES, 2 EPES, 3 LTV, 4 document time-stamp; any integer is kept.
  int32_t Level() const { return FLevel; }
  void SetLevel(int32_t value) { FLevel = value; }
  // Empty text sets "SHA256".
  const std::string& HashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(const std::string& value);
  // Dotted decimal ("1.2.3"), empty for none. The setter raises CoreException "Invalid
  // PolicyID value" (code 0x100004) for text that is no object identifier.
  std::string PolicyID() const;
  void SetPolicyID(const std::string& value);
  // The identifier as the content octets of its DER encoding.
  const std::string& PolicyIdentifierBytes() const { return FPolicyIdentifier; }
  const std::string& PolicyHashAlgorithm() const { return FPolicyHashAlgorithm; }
  void SetPolicyHashAlgorithm(const std::string& value) { FPolicyHashAlgorithm = value; }
  // Upper-case hexadecimal. Text of odd length or with a non-hex character stores an
  // empty hash, without an error.
  std::string PolicyHash() const;
  void SetPolicyHash(const std::string& value);
  const std::string& PolicyHashBytes() const { return FPolicyHashValue; }

  // ---- pages ----
  // 0-based page of the widget.
  int32_t Page() const { return FPage; }
  void SetPage(int32_t value) { FPage = value; }
  bool ShowOnAllPages() const { return FShowOnAllPages; }
  void SetShowOnAllPages(bool value) { FShowOnAllPages = value; }
  // "all", or a list of page indices and ranges ("0,2-4"), where "first" and "last" name
  // the first and the last page.
  const std::string& PagesToPlaceOn() const { return FPagesToPlaceOn; }
  void SetPagesToPlaceOn(const std::string& value) { FPagesToPlaceOn = value; }
  // A standard font to declare in the widget.
  const std::string& SimpleFontName() const { return FSimpleFontName; }
  void SetSimpleFontName(const std::string& value) { FSimpleFontName = value; }

  // ---- the widget ----
  std::string Header() const;
  void SetHeader(const std::string& value);
  std::string SignerInfo() const;
  void SetSignerInfo(const std::string& value);
  std::string AlgorithmInfo() const;
  void SetAlgorithmInfo(const std::string& value);
  bool AutoText() const;
  void SetAutoText(bool value);
  bool AutoFontSize() const;
  void SetAutoFontSize(bool value);
  bool AutoSize() const;
  void SetAutoSize(bool value);
  bool AutoPos() const;
  void SetAutoPos(bool value);
  bool AutoStretchBackground() const;
  void SetAutoStretchBackground(bool value);
  int32_t Width() const;
  void SetWidth(int32_t value);
  int32_t Height() const;
  void SetHeight(int32_t value);
  int32_t OffsetX() const;
  void SetOffsetX(int32_t value);
  int32_t OffsetY() const;
  void SetOffsetY(int32_t value);
  // Kept modulo 360 (-90 reads 270); anything but a multiple of 90 raises the record's
  // error and keeps the old value.
  int32_t Rotate() const;
  void SetRotate(int32_t value);
  bool Print() const;
  void SetPrint(bool value);
  bool Locked() const;
  void SetLocked(bool value);
  bool NoZoom() const;
  void SetNoZoom(bool value);
  bool NoRotate() const;
  void SetNoRotate(bool value);
  bool NoView() const;
  void SetNoView(bool value);
  bool ReadOnly() const;
  void SetReadOnly(bool value);
  bool ToggleNoView() const;
  void SetToggleNoView(bool value);
  bool LockedContents() const;
  void SetLockedContents(bool value);
  bool ShowTimestamp() const;
  void SetShowTimestamp(bool value);
  // Reals as text ("%.15g" in the C locale's form); the setters take the locale's
  // decimal separator or "." and raise EElException "'<text>' is not a valid floating
  // point value" for anything else.
  std::string TitleFontSize() const;
  void SetTitleFontSize(const std::string& value);
  std::string TimestampFontSize() const;
  void SetTimestampFontSize(const std::string& value);
  std::string SectionTitleFontSize() const;
  void SetSectionTitleFontSize(const std::string& value);
  std::string SectionTextFontSize() const;
  void SetSectionTextFontSize(const std::string& value);
  std::string StretchX() const;
  void SetStretchX(const std::string& value);
  std::string StretchY() const;
  void SetStretchY(const std::string& value);
  std::string SignerCaption() const;
  void SetSignerCaption(const std::string& value);
  std::string AlgorithmCaption() const;
  void SetAlgorithmCaption(const std::string& value);
  std::string DateCaptionFormat() const;
  void SetDateCaptionFormat(const std::string& value);
  const std::string& CustomAppearance() const;
  void SetCustomAppearance(const std::string& value);
  bool HideDefaultText() const;
  void SetHideDefaultText(bool value);
  bool CompressWidgetData() const;
  void SetCompressWidgetData(bool value);
  std::string CustomBackgroundContentStream() const;
  void SetCustomBackgroundContentStream(const std::string& value);
  bool ShowVisualStatus() const;
  void SetShowVisualStatus(bool value);
  std::string CustomVisualStatusMatrix() const;
  void SetCustomVisualStatusMatrix(const std::string& value);
  bool IgnoreExistingAppearance() const;
  void SetIgnoreExistingAppearance(bool value);

  // ---- background ----
  // 0 default, 1 none, 2 custom; another value raises CoreException "Unsupported widget
  // background style" (code 0x100004).
  int32_t BackgroundStyle() const;
  void SetBackgroundStyle(int32_t value);
  // 0 JPEG 2000, 1 JPEG, 2 custom samples; another value raises CoreException
  // "Unsupported background image type" (code 0x100004).
  int32_t BackgroundImageType() const;
  void SetBackgroundImageType(int32_t value);
  // Data switches a default style to custom, no data a custom style back to default;
  // then OnRefreshBackgroundData fires.
  const std::string& BackgroundData() const;
  void SetBackgroundData(const std::string& value);
  // Set on the background and its mask together.
  int32_t BackgroundWidth() const;
  void SetBackgroundWidth(int32_t value);
  int32_t BackgroundHeight() const;
  void SetBackgroundHeight(int32_t value);
  // Stencil-mask samples; data makes the mask a mask image if it was not one.
  const std::string& BackgroundMask() const;
  void SetBackgroundMask(const std::string& value);
  bool InvertMask() const;
  void SetInvertMask(bool value);

  // ---- read-back results ----
  int32_t CoverageEndsAt() const { return FCoverageEndsAt; }
  const std::string& SubjectRDN() const { return FSubjectRDN; }
  // In the form of ClaimedSigningTime.
  std::string ValidatedSigningTime() const;
  bool Timestamped() const { return FTimestamped; }
  // Upper-case hexadecimal of the signature value (public-key signatures).
  const std::string& SignatureContents() const { return FSignatureContents; }
  // 1 unknown until a result is stored.
  int32_t SignatureValidationResult() const { return FSignatureValidationResult; }
  // 0 valid, 1 valid but untrusted (self-signed), 2 invalid (also a storage error),
  // 3 cannot be established.
  int32_t ChainValidationResult() const;
  // The platform's validity-reason bits 0 to 14 as they are, its bit 19 as bit 15.
  int32_t ChainValidationDetails() const;
  const std::string& ValidationLog() const { return FValidationLog; }
  // 0 unknown.
  int32_t Qualified() const { return FQualifiedStatus; }

  // ---- how the engine stores the results of a signing run ----
  // Empties the validation log, marks the chain unvalidated and clears its details; done
  // when a document is opened.
  void ResetValidationResults();
  // Appends text to the validation log as it is (the caller supplies line breaks).
  void AppendValidationLog(const std::string& text);
  // Stores a chain validation: a platform validity value (kChain...) and its reason bits.
  void SetChainValidation(int32_t platformValidity, uint32_t reasons);

 private:
  TElPDFSignatureWidgetProps& Widget() const;
  TElPDFImage& Background() const;
  TElPDFImage& Mask() const;

  TPDFSignatureNotifyEvent FOnRefreshBackgroundData;
  std::unique_ptr<TElPDFSignature> FSignature;
  std::string FFilterName;
  int32_t FLevel = 0;
  bool FCertification = false;
  std::string FPolicyIdentifier;
  std::string FPolicyHashAlgorithm;
  std::string FPolicyHashValue;
  int32_t FCoverageEndsAt = 0;
  std::string FSubjectRDN;
  TDateTime FValidatedSigningTime = EmptyDateTime;
  bool FTimestamped = false;
  std::string FHashAlgorithm = "SHA256";
  std::string FSignatureContents;
  int32_t FSignatureValidationResult = 1;
  int32_t FChainValidationResult = kChainUnvalidated;
  uint32_t FChainValidationDetails = 0;
  std::string FValidationLog;
  int32_t FQualifiedStatus = 0;
  int32_t FPage = 0;
  bool FShowOnAllPages = false;
  std::string FPagesToPlaceOn;
  std::string FSimpleFontName;
};

}  // namespace tessolde
