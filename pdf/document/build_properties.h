#pragma once
// Signature build properties (/Prop_Build: which software made a signature) and the legal
// content attestation a certification signature can state (the catalog's /Legal).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/base/pdf_date.h"

namespace tessolde {

class TElPDFDictionary;
class TElPDFFile;

// One entry of /Prop_Build (/Filter, /PubSec, /App or /SigQ).
class TElPDFBuildData {
 public:
  TElPDFBuildData() = default;
  virtual ~TElPDFBuildData() = default;

  // A new direct dictionary owned by file holding the stated fields, rendered. With
  // adjustTimesToUTC the date carries the local offset instead of "Z".
  virtual TElPDFDictionary* CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const;
  // Clears, then reads what dict states; null leaves the object cleared.
  virtual void LoadFromDict(const TElPDFDictionary* dict);
  virtual void Clear();
  virtual bool IsEmpty() const;

  const std::u16string& ModuleName() const { return FModuleName; }
  void SetModuleName(std::u16string_view value) { FModuleName.assign(value); }
  // EmptyDateTime when not stated.
  TDateTime BuildDate() const { return FBuildDate; }
  void SetBuildDate(TDateTime value) { FBuildDate = value; }
  int32_t RevisionNumber() const { return FRevisionNumber; }
  void SetRevisionNumber(int32_t value) { FRevisionNumber = value; }
  int32_t MinimumVersionNumber() const { return FMinVersionNumber; }
  void SetMinimumVersionNumber(int32_t value) { FMinVersionNumber = value; }
  const std::vector<std::u16string>& OSes() const { return FOSes; }
  std::vector<std::u16string>& OSes() { return FOSes; }

  // The boolean entries are written only once a value was set or read.
  bool PreRelease() const { return FPreRelease; }
  void SetPreRelease(bool value) {
    FPreRelease = value;
    FPreReleaseIsSet = true;
  }
  bool PreReleaseIsSet() const { return FPreReleaseIsSet; }
  bool TrustedMode() const { return FTrustedMode; }
  void SetTrustedMode(bool value) {
    FTrustedMode = value;
    FTrustedModeIsSet = true;
  }
  bool TrustedModeIsSet() const { return FTrustedModeIsSet; }
  bool NonEmbeddedFontsNoWarn() const { return FNonEFontNoWarn; }
  void SetNonEmbeddedFontsNoWarn(bool value) {
    FNonEFontNoWarn = value;
    FNonEFontNoWarnIsSet = true;
  }
  bool NonEmbeddedFontsNoWarnIsSet() const { return FNonEFontNoWarnIsSet; }

 protected:
  std::u16string FModuleName;
  std::vector<std::u16string> FOSes;
  TDateTime FBuildDate = EmptyDateTime;
  int32_t FRevisionNumber = 0;
  int32_t FMinVersionNumber = 0;
  bool FPreRelease = false;
  bool FPreReleaseIsSet = false;
  bool FNonEFontNoWarn = true;
  bool FNonEFontNoWarnIsSet = false;
  bool FTrustedMode = false;
  bool FTrustedModeIsSet = false;
};

// /App: adds the revision text /REx.
class TElPDFApplicationBuildData : public TElPDFBuildData {
 public:
  TElPDFDictionary* CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const override;
  void LoadFromDict(const TElPDFDictionary* dict) override;
  void Clear() override;
  bool IsEmpty() const override;

  const std::u16string& RevisionNumberEx() const { return FRevisionNumberEx; }
  void SetRevisionNumberEx(std::u16string_view value) { FRevisionNumberEx.assign(value); }

 protected:
  std::u16string FRevisionNumberEx;
};

// /SigQ: adds /Preview.
class TElPDFSigQBuildData : public TElPDFBuildData {
 public:
  TElPDFDictionary* CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const override;
  void LoadFromDict(const TElPDFDictionary* dict) override;
  void Clear() override;
  bool IsEmpty() const override;

  bool Preview() const { return FPreview; }
  void SetPreview(bool value) {
    FPreview = value;
    FPreviewIsSet = true;
  }
  bool PreviewIsSet() const { return FPreviewIsSet; }

 protected:
  bool FPreview = false;
  bool FPreviewIsSet = false;
};

// The /Prop_Build dictionary of a signature; starts empty.
class TElPDFBuildProperties {
 public:
  TElPDFBuildProperties() = default;
  virtual ~TElPDFBuildProperties() = default;

  // /Filter, /PubSec, /App and /SigQ, each only when not empty; rendered.
  TElPDFDictionary* CreateDict(TElPDFFile* file, bool adjustTimesToUTC) const;
  // Clears all four, then loads each entry that is a direct dictionary (a reference is
  // not followed).
  void LoadFromDict(const TElPDFDictionary* dict);
  bool IsEmpty() const;

  TElPDFApplicationBuildData& Application() { return FApplication; }
  const TElPDFApplicationBuildData& Application() const { return FApplication; }
  TElPDFBuildData& Filter() { return FFilter; }
  const TElPDFBuildData& Filter() const { return FFilter; }
  TElPDFBuildData& PubSec() { return FPubSec; }
  const TElPDFBuildData& PubSec() const { return FPubSec; }
  TElPDFSigQBuildData& SigQ() { return FSigQ; }
  const TElPDFSigQBuildData& SigQ() const { return FSigQ; }

 private:
  TElPDFApplicationBuildData FApplication;
  TElPDFBuildData FFilter;
  TElPDFBuildData FPubSec;
  TElPDFSigQBuildData FSigQ;
};

// What a certification signature states about the document's content: twenty counters
// (-1 for "not stated"), optional content, an attestation text, and whether the
// catalog's /Legal dictionary is written at all (Include).
class TElPDFLegalContentAttestation {
 public:
  TElPDFLegalContentAttestation() = default;
  virtual ~TElPDFLegalContentAttestation() = default;

  // Writes into an existing /Legal dictionary, replacing entries of the same key: every
  // counter of 0 or more, OptionalContent when True, Attestation when not empty.
  // Whether to write at all (Include) is the caller's decision.
  void SaveToDict(TElPDFDictionary* legal) const;
  // Resets to the defaults, then reads what a /Legal dictionary states; a dictionary
  // read turns Include on, null leaves the defaults. Counters outside 0..2^31-1 read
  // as not stated.
  void LoadFromDict(const TElPDFDictionary* legal);
  void Clear();

  int32_t JavascriptActions() const { return FJavascriptActions; }
  void SetJavascriptActions(int32_t value) { FJavascriptActions = value; }
  int32_t LaunchActions() const { return FLaunchActions; }
  void SetLaunchActions(int32_t value) { FLaunchActions = value; }
  int32_t URIActions() const { return FURIActions; }
  void SetURIActions(int32_t value) { FURIActions = value; }
  int32_t MovieActions() const { return FMovieActions; }
  void SetMovieActions(int32_t value) { FMovieActions = value; }
  int32_t SoundActions() const { return FSoundActions; }
  void SetSoundActions(int32_t value) { FSoundActions = value; }
  int32_t HideAnnotationActions() const { return FHideAnnotationActions; }
  void SetHideAnnotationActions(int32_t value) { FHideAnnotationActions = value; }
  int32_t GoToRemoteActions() const { return FGoToRemoteActions; }
  void SetGoToRemoteActions(int32_t value) { FGoToRemoteActions = value; }
  int32_t AlternateImages() const { return FAlternateImages; }
  void SetAlternateImages(int32_t value) { FAlternateImages = value; }
  int32_t ExternalStreams() const { return FExternalStreams; }
  void SetExternalStreams(int32_t value) { FExternalStreams = value; }
  int32_t TrueTypeFonts() const { return FTrueTypeFonts; }
  void SetTrueTypeFonts(int32_t value) { FTrueTypeFonts = value; }
  int32_t ExternalRefXObjects() const { return FExternalRefXObjects; }
  void SetExternalRefXObjects(int32_t value) { FExternalRefXObjects = value; }
  int32_t ExternalOPIDicts() const { return FExternalOPIDicts; }
  void SetExternalOPIDicts(int32_t value) { FExternalOPIDicts = value; }
  int32_t NonEmbeddedFonts() const { return FNonEmbeddedFonts; }
  void SetNonEmbeddedFonts(int32_t value) { FNonEmbeddedFonts = value; }
  int32_t DevDepGSOP() const { return FDevDepGSOP; }
  void SetDevDepGSOP(int32_t value) { FDevDepGSOP = value; }
  int32_t DevDepGSHT() const { return FDevDepGSHT; }
  void SetDevDepGSHT(int32_t value) { FDevDepGSHT = value; }
  int32_t DevDepGSTR() const { return FDevDepGSTR; }
  void SetDevDepGSTR(int32_t value) { FDevDepGSTR = value; }
  int32_t DevDepGSUCR() const { return FDevDepGSUCR; }
  void SetDevDepGSUCR(int32_t value) { FDevDepGSUCR = value; }
  int32_t DevDepGSBG() const { return FDevDepGSBG; }
  void SetDevDepGSBG(int32_t value) { FDevDepGSBG = value; }
  int32_t DevDepGSFL() const { return FDevDepGSFL; }
  void SetDevDepGSFL(int32_t value) { FDevDepGSFL = value; }
  int32_t Annotations() const { return FAnnotations; }
  void SetAnnotations(int32_t value) { FAnnotations = value; }
  bool OptionalContent() const { return FOptionalContent; }
  void SetOptionalContent(bool value) { FOptionalContent = value; }
  const std::u16string& Attestation() const { return FAttestation; }
  void SetAttestation(std::u16string_view value) { FAttestation.assign(value); }
  bool Include() const { return FInclude; }
  void SetInclude(bool value) { FInclude = value; }

 private:
  struct TCounterKey;
  // The counters with their /Legal keys, in the order they are written.
  static std::span<const TCounterKey> CounterKeys();

  int32_t FJavascriptActions = -1;
  int32_t FLaunchActions = -1;
  int32_t FURIActions = -1;
  int32_t FMovieActions = -1;
  int32_t FSoundActions = -1;
  int32_t FHideAnnotationActions = -1;
  int32_t FGoToRemoteActions = -1;
  int32_t FAlternateImages = -1;
  int32_t FExternalStreams = -1;
  int32_t FTrueTypeFonts = -1;
  int32_t FExternalRefXObjects = -1;
  int32_t FExternalOPIDicts = -1;
  int32_t FNonEmbeddedFonts = -1;
  int32_t FDevDepGSOP = -1;
  int32_t FDevDepGSHT = -1;
  int32_t FDevDepGSTR = -1;
  int32_t FDevDepGSUCR = -1;
  int32_t FDevDepGSBG = -1;
  int32_t FDevDepGSFL = -1;
  int32_t FAnnotations = -1;
  bool FOptionalContent = false;
  std::u16string FAttestation;
  bool FInclude = false;
};

}  // namespace tessolde
