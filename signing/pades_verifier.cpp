// Verification of the signatures the PAdES handler reads (see pades_verifier.h and the
// handler's ValidateHash).

#include "signing/pades_verifier.h"

#include <memory>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/validation.h"
#include "platform/x509.h"
#include "signing/pades_handler.h"

namespace tessolde {
namespace {

// id-aa-signingCertificate and id-aa-signingCertificateV2, content octets.
const std::string kOidSigningCertificate("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0C", 11);
const std::string kOidSigningCertificateV2("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x2F", 11);

// An adbe.pkcs7.sha1 value carries a digest; anything this long is something else.
constexpr size_t kLegacyContentLimit = 2048;

[[noreturn]] void Raise(int32_t code, const char* message) {
  throw EElPDFAdvancedPublicKeySecurityHandlerError(code, message);
}

std::vector<std::string> CertificatesOf(const TElMemoryCertStorage& storage) {
  std::vector<std::string> der;
  for (int32_t i = 0; i < storage.Count(); ++i) der.push_back(storage.Certificates(i)->DER());
  return der;
}

}  // namespace

TPAdESChainStatus CertificateChainStatus(TValidationSettings settings, std::string_view certificateDER,
                                         std::string& why) {
  TElX509Certificate cert;
  cert.LoadFromBuffer(certificateDER);
  TElX509ChainValidator validator(std::move(settings));
  const TValidationResult result = validator.Validate(cert);
  why = result.reason;
  // A certificate that names no source of its status and comes with none is taken as
  // peers take it; one whose sources failed is not.
  const bool trusted = result.validity == TChainValidity::Valid ||
                       (result.validity == TChainValidity::Unknown && !result.revocationSourceFailed);
  return trusted ? TPAdESChainStatus::Trusted : TPAdESChainStatus::Untrusted;
}

bool CheckSignatureTimestamp(std::string_view token, std::string_view signatureValue, TTimestampInfo& info) {
  try {
    TCMSVerifier verifier;
    if (verifier.VerifyEncapsulated(token) != TCMSResult::Valid) return false;
    TTimestampInfo read;
    if (!ParseTimestampToken(token, read) || !THash::Supported(read.hashAlgorithm)) return false;
    if (Digest(read.hashAlgorithm, signatureValue) != read.imprint) return false;
    info = std::move(read);
    return true;
  } catch (...) {
    RethrowIfFatal();
    return false;
  }
}

bool SigningCertificateMatches(std::string_view attributeValue, bool v2, std::string_view certificateDER) {
  const auto value = ReadDer(attributeValue);
  const auto parts = value && value->tag == 0x30 ? DerChildren(*value) : std::nullopt;
  if (!parts || parts->empty() || (*parts)[0].tag != 0x30) return false;
  const auto ids = DerChildren((*parts)[0]);
  if (!ids || ids->empty() || (*ids)[0].tag != 0x30) return false;
  const auto id = DerChildren((*ids)[0]);
  if (!id || id->empty()) return false;
  size_t at = 0;
  // ESSCertIDv2 names its hash unless it is SHA-256; ESSCertID always uses SHA-1.
  int32_t hash = v2 ? algorithm::SHA256 : algorithm::SHA1;
  if (v2 && (*id)[0].tag == 0x30) {
    const auto algorithmId = DerChildren((*id)[0]);
    if (!algorithmId || algorithmId->empty() || (*algorithmId)[0].tag != 0x06) return false;
    hash = HashAlgorithmFromOID((*algorithmId)[0].content);
    ++at;
  }
  if (at >= id->size() || (*id)[at].tag != 0x04 || !THash::Supported(hash)) return false;
  const std::string_view certHash = (*id)[at].content;
  ++at;
  if (at < id->size()) {
    // IssuerSerial { GeneralNames, serialNumber }: when names are given, one of them is
    // the certificate's issuer as a directory name.
    const auto issuerSerial = DerChildren((*id)[at]);
    if (!issuerSerial || issuerSerial->size() < 2 || (*issuerSerial)[1].tag != 0x02) return false;
    const auto names = DerChildren((*issuerSerial)[0]);
    if (!names) return false;
    if (!names->empty()) {
      TElX509Certificate cert;
      cert.LoadFromBuffer(certificateDER);
      if (cert.SerialNumber() != (*issuerSerial)[1].content) return false;
      bool issuerNamed = false;
      for (const TDer& name : *names) {
        if (name.tag != 0xA4) continue;
        issuerNamed = name.content == cert.IssuerDER();
        break;
      }
      if (!issuerNamed) return false;
    }
  }
  return Digest(hash, certificateDER) == certHash;
}

// ---- the handler's verification ----

const TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::GetSignerCertificate() const {
  return FVerifiedSigner ? FVerifiedSigner.get() : TElPDFPublicKeySecurityHandler::GetSignerCertificate();
}

std::string TElPDFAdvancedPublicKeySecurityHandler::LoadCMS() const {
  std::string cms = LoadedPKCS7();
  if (cms.empty()) throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_CMS_DATA, pdfmsg::InvalidCMSData);
  return cms;
}

void TElPDFAdvancedPublicKeySecurityHandler::LoadTimestamp() {
  const std::string token = LoadedPKCS7();
  if (token.empty()) Raise(SB_PDF_ERROR_INVALID_PKCS7_DATA, pdfmsg::InvalidPKCS7Data);
  TTimestampInfo info;
  if (!ParseTimestampToken(token, info)) Raise(SB_PDF_ERROR_INVALID_TIMESTAMP_DATA, pdfmsg::InvalidTimestampData);
  // The token's certificates and signer identifier, as for any SignedData.
  ReadPKCS7(false);
  FDocTimestamp = std::move(info);
  // The byte ranges are hashed as the imprint was: an unknown algorithm stays unknown
  // and the hashing refuses it.
  SetHashAlgorithm(FDocTimestamp.hashAlgorithm);
}

bool TElPDFAdvancedPublicKeySecurityHandler::ValidateHash(std::string_view digest) {
  FValidationDetails = casvUnknown;
  FValidationMessage.clear();
  FChainStatus = TPAdESChainStatus::Unchecked;
  FChainMessage.clear();
  FTimestampInfos.clear();
  FRejectedTimestamps = 0;
  FVerifiedSigner.reset();
  ClearTimestamps();
  RevocationInfo().Clear();
  const std::string cms = LoadCMS();
  if (FPAdESSignatureType == pastDocumentTimestamp) return ValidateDocumentTimestamp(cms, digest);

  const bool legacy = FPAdESSignatureType == pastBasic && Subfilter() == "adbe.pkcs7.sha1";
  const int32_t hash = HashAlgorithm();
  const std::string given(digest);
  TCMSVerifier verifier;
  // The verifier asks for the content digest under the signer's algorithm; the ranges
  // were hashed with the one loading read from the same signer.
  const TCMSResult result =
      legacy ? verifier.VerifyEncapsulated(cms)
             : verifier.Verify(cms, [&](int32_t algorithm) { return algorithm == hash ? given : std::string(); });
  if (result == TCMSResult::Malformed)
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_CMS_DATA, pdfmsg::InvalidCMSData);
  if (verifier.SignerIds().empty()) Raise(SB_PDF_ERROR_SIGNATURE_NOT_FOUND, pdfmsg::SignatureNotFound);
  ExtractTimestamps(verifier, cms);
  ExtractRevocationInfo(verifier, cms);
  if (FPAdESSignatureType == pastEnhanced && !CheckSigningCertificate(verifier) &&
      !FPAdESOptions.Contains(poTolerateMissingSigningCertificate))
    Raise(SB_PDF_ERROR_BAD_SIGNING_CERTIFICATE_ATTRIBUTE, pdfmsg::BadSigningCertificateAttribute);
  SetUsePSS(verifier.UsedPSS());
  if (!verifier.SignerCertificate().empty()) {
    FVerifiedSigner = std::make_unique<TElX509Certificate>();
    FVerifiedSigner->LoadFromBuffer(verifier.SignerCertificate());
  }

  bool valid = false;
  switch (result) {
    case TCMSResult::Valid:
      valid = true;
      break;
    case TCMSResult::DigestMismatch:
    case TCMSResult::BadSignature:
      FValidationDetails = casvSignatureCorrupted;
      break;
    case TCMSResult::SignerNotFound:
      FValidationDetails = casvSignerNotFound;
      break;
    default:
      // Signed attributes without a messageDigest bind no content: never valid.
      FValidationDetails = casvFailure;
      break;
  }
  if (!valid) FValidationMessage = CMSResultText(result);
  if (valid && legacy &&
      (verifier.EncapsulatedContent().size() >= kLegacyContentLimit || verifier.EncapsulatedContent() != digest)) {
    valid = false;
    FValidationDetails = casvSignatureCorrupted;
    FValidationMessage = "the carried digest is not the document's";
  }
  if (valid) FValidationDetails = casvValid;
  if (FDeepValidation && !verifier.SignerCertificate().empty())
    ValidateChain(verifier.SignerCertificate(), verifier.Certificates());
  return valid;
}

bool TElPDFAdvancedPublicKeySecurityHandler::ValidateDocumentTimestamp(std::string_view token,
                                                                       std::string_view digest) {
  TCMSVerifier verifier;
  const TCMSResult result = verifier.VerifyEncapsulated(token);
  if (result == TCMSResult::Malformed)
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_CMS_DATA, pdfmsg::InvalidCMSData);
  if (verifier.SignerIds().empty()) Raise(SB_PDF_ERROR_SIGNATURE_NOT_FOUND, pdfmsg::SignatureNotFound);
  ExtractRevocationInfo(verifier, token);
  if (!verifier.SignerCertificate().empty()) {
    FVerifiedSigner = std::make_unique<TElX509Certificate>();
    FVerifiedSigner->LoadFromBuffer(verifier.SignerCertificate());
  }
  // A token over other bytes is corrupted, whatever its own signature and its
  // authority's chain say: it is decided first, and nothing after it changes it.
  bool valid = false;
  if (FDocTimestamp.hashAlgorithm != HashAlgorithm() || FDocTimestamp.imprint != digest) {
    FValidationDetails = casvSignatureCorrupted;
    FValidationMessage = "the time stamp's imprint is not the document's digest";
  } else if (result != TCMSResult::Valid) {
    FValidationDetails = result == TCMSResult::SignerNotFound ? casvSignerNotFound
                         : result == TCMSResult::DigestMismatch || result == TCMSResult::BadSignature
                             ? casvSignatureCorrupted
                             : casvFailure;
    FValidationMessage = CMSResultText(result);
  } else {
    valid = true;
    FValidationDetails = casvValid;
    FTimestampInfos.push_back(FDocTimestamp);
  }
  if (FDeepValidation && !verifier.SignerCertificate().empty())
    ValidateChain(verifier.SignerCertificate(), verifier.Certificates());
  return valid;
}

bool TElPDFAdvancedPublicKeySecurityHandler::CheckSigningCertificate(const TCMSVerifier& verifier) const {
  if (verifier.SignerCertificate().empty()) return false;
  try {
    if (const auto v2 = verifier.SignedAttributeValue(kOidSigningCertificateV2))
      return SigningCertificateMatches(*v2, true, verifier.SignerCertificate());
    if (const auto v1 = verifier.SignedAttributeValue(kOidSigningCertificate))
      return SigningCertificateMatches(*v1, false, verifier.SignerCertificate());
  } catch (...) {
    RethrowIfFatal();
  }
  return false;
}

void TElPDFAdvancedPublicKeySecurityHandler::ExtractTimestamps(const TCMSVerifier& verifier, std::string_view cms) {
  if (verifier.TimestampTokens().empty()) return;
  std::string signatureValue;
  try {
    signatureValue = SignatureValue(cms);
  } catch (...) {
    RethrowIfFatal();
  }
  for (const std::string& token : verifier.TimestampTokens()) {
    TTimestampInfo info;
    if (!signatureValue.empty() && CheckSignatureTimestamp(token, signatureValue, info)) {
      AddTimestamp(token);
      FTimestampInfos.push_back(std::move(info));
    } else {
      ++FRejectedTimestamps;
    }
  }
}

void TElPDFAdvancedPublicKeySecurityHandler::ExtractRevocationInfo(const TCMSVerifier& verifier, std::string_view cms) {
  TElPDFPublicKeyRevocationInfo& record = RevocationInfo();
  const bool advanced = FPAdESSignatureType != pastBasic;
  if (advanced) {
    for (const std::string& der : verifier.Certificates()) {
      try {
        TElX509Certificate cert;
        cert.LoadFromBuffer(der);
        record.Certificates().Add(cert);
      } catch (...) {
        RethrowIfFatal();
      }
    }
    AddCarriedRevocation(cms, record);
  }
  if (!advanced || FIncludeRevocationInfoToAdbeAttribute) {
    if (const auto archive = verifier.SignedAttributeValue(SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL))
      DecodeRevocationInfo(*archive);
  }
}

void TElPDFAdvancedPublicKeySecurityHandler::ValidateChain(const std::string& certificateDER,
                                                           const std::vector<std::string>& carried) {
  FChainStatus = TPAdESChainStatus::Untrusted;
  const TElPDFPublicKeyRevocationInfo& record = RevocationInfo();
  std::vector<std::string> certificates = carried, crls, responses;
  for (const std::string& der : CertificatesOf(record.Certificates())) certificates.push_back(der);
  for (int32_t i = 0; i < record.GetCRLCount(); ++i) crls.push_back(record.GetCRL(i)->SaveToBuffer());
  for (int32_t i = 0; i < record.GetOCSPResponseCount(); ++i) responses.push_back(record.GetOCSPResponse(i));
  std::string why;
  try {
    if (FChainValidator) {
      TPAdESValidationRequest request;
      request.certificateDER = certificateDER;
      request.knownCertificatesDER = certificates;
      request.knownCRLsDER = crls;
      request.knownOCSPResponsesDER = responses;
      request.offline = FOfflineMode;
      request.forceCompleteChain = FForceCompleteChainValidation;
      request.atTime = FValidationMoment;
      const TPAdESValidationOutcome outcome = FChainValidator(request);
      if (outcome.valid) FChainStatus = TPAdESChainStatus::Trusted;
      why = outcome.reason;
    } else {
      TValidationSettings settings = FValidationSettings;
      settings.atTime = FValidationMoment;
      settings.offline = settings.offline || FOfflineMode;
      settings.forceCompleteChain = settings.forceCompleteChain || FForceCompleteChainValidation;
      const auto add = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
        to.insert(to.end(), from.begin(), from.end());
      };
      add(settings.knownCertificatesDER, certificates);
      add(settings.knownCRLsDER, crls);
      add(settings.knownOCSPResponsesDER, responses);
      FChainStatus = CertificateChainStatus(std::move(settings), certificateDER, why);
    }
  } catch (...) {
    RethrowIfFatal();
    why = "the certificate cannot be read";
  }
  FChainMessage = why;
  // A corrupted value stays reported as corrupted; only a sound one can fail by its chain.
  if (FChainStatus != TPAdESChainStatus::Trusted && FValidationDetails == casvValid) {
    FValidationDetails = casvChainValidationFailed;
    FValidationMessage = why.empty() ? pdfmsg::ChainValidationFailed : why;
  }
}

}  // namespace tessolde
