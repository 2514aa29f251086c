#pragma once
// Checking the signatures the PAdES handler reads: what a check found, and the pieces of a
// signature value it looks at. The handler's ValidateHash builds on these; this side
// knows nothing of the handler.
//
// A check reports two things apart: the integrity of the value (is it the signer's
// signature over these bytes) and, when asked, whether the signer's chain is trusted.
// A broken chain never makes a sound value look corrupted, and a trusted chain never
// makes a corrupted one look sound.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tsp_http.h"
#include "platform/validation.h"

namespace tessolde {

class TElPDFPublicKeyRevocationInfo;

// What the last ValidateHash found.
enum TSBCMSAdvancedSignatureValidity {
  casvValid = 0,
  casvSignatureCorrupted = 1,
  casvSignerNotFound = 2,
  casvFailure = 12,
  casvUnknown = 14,
  casvChainValidationFailed = 15,
};

// The signer's chain as the last ValidateHash saw it: not looked at (DeepValidation
// off), built up to a trust anchor with no certificate revoked, or not.
enum class TPAdESChainStatus { Unchecked, Trusted, Untrusted };

// The chain of certificateDER as the platform's validator judges it under settings (their
// known material included): Trusted when it is built up to an anchor with no
// certificate revoked, and the status of each needed one found or, for a certificate
// that names no source of its status, not to be had (as peers take it). why says what
// the validator found wrong, or what it could not check.
TPAdESChainStatus CertificateChainStatus(TValidationSettings settings, std::string_view certificateDER,
                                         std::string& why);

// Whether token (a time-stamp token, DER ContentInfo) is sound over signatureValue: its
// SignedData verifies with the certificate it carries, and its imprint is the digest of
// signatureValue under the imprint's algorithm. Fills info when it reads. Trust in the
// authority is a matter for chain validation. Never throws on what token holds.
bool CheckSignatureTimestamp(std::string_view token, std::string_view signatureValue, TTimestampInfo& info);

// The tokens of tokens (the signature time stamps of cms's first signer) that are sound
// over its signature value, in order, each with what it says; rejected counts the
// others. None is sound when the signature value cannot be found.
struct TSoundTimestamp {
  std::string token;
  TTimestampInfo info;
};
std::vector<TSoundTimestamp> SoundSignatureTimestamps(const std::vector<std::string>& tokens, std::string_view cms,
                                                      int32_t& rejected);

// The revocation data a signature value carries besides the adbe archive: the CRLs of
// its SignedData, and the CRLs and OCSP responses of its first signer's
// revocation-values attribute. Whatever does not read, or target holds, is skipped.
void AddCarriedRevocation(std::string_view cms, TElPDFPublicKeyRevocationInfo& target);

// Whether certificateDER is the certificate a signing-certificate attribute value (the
// DER SigningCertificate or SigningCertificateV2, v2 telling which) names: the first
// identifier's hash over the whole certificate and, when it carries issuer and serial,
// the certificate's issuer (a directory name) and serial number.
bool SigningCertificateMatches(std::string_view attributeValue, bool v2, std::string_view certificateDER);

}  // namespace tessolde
