// The checks the PAdES handler's ValidateHash makes of the signatures it reads (see
// pades_verifier.h).

#include "signing/pades_verifier.h"

#include <memory>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/security/revocation_info.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/validation.h"
#include "platform/x509.h"
#include "signing/cms_edit.h"

namespace tessolde {
namespace {

// revocation-values (1.2.840.113549.1.9.16.2.24), content octets.
const std::string kOidRevocationValues("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x18", 11);

// A whole OCSPResponse (successful, of the basic type) around a BasicOCSPResponse, as
// a revocation-values attribute carries them; the basic response's bytes stay as they are.
std::string WholeOCSPResponse(std::string_view basic) {
  static const std::string kOidOCSPBasic("\x2B\x06\x01\x05\x05\x07\x30\x01\x01", 9);
  // The nesting is SEQUENCE { ENUMERATED 0, [0] { SEQUENCE { OID, OCTET STRING } } }; the single
  // zero octet is the successful status, and basic goes unaltered into the OCTET STRING.
  return Tlv(0x30, Tlv(0x0A, std::string(1, '\0')) + Tlv(0xA0, Tlv(0x30, Tlv(0x06, kOidOCSPBasic) + Tlv(0x04, basic))));
}

}  // namespace

// Walks the DER from ContentInfo through its [0] wrapper to SignedData, taking the CRLs there
// first and then those of the first signer's unsigned attributes. A level that does not parse ends
// the walk or skips that element, and what was added before it stays in target.
void AddCarriedRevocation(std::string_view cms, TElPDFPublicKeyRevocationInfo& target) {
  // The CRL is loaded into a slot already appended to target, then compared with the slots before
  // it. The new slot is removed again when an earlier one saves to the same bytes or when loading
  // throws, so target gains one entry or none.
  const auto addCRL = [&target](std::string_view der) {
    const int32_t index = target.AddCRL();
    try {
      target.GetCRL(index)->LoadFromBuffer(der);
      for (int32_t i = 0; i < index; ++i)
        if (target.GetCRL(i)->SaveToBuffer() == der) {
          target.RemoveCRL(index);
          break;
        }
    } catch (...) {
      // Comes before the rethrow, so that even a fatal error leaves no half-loaded CRL behind.
      target.RemoveCRL(index);
      RethrowIfFatal();
    }
  };
  const auto info = ReadDer(cms);
  const auto infoParts = info ? DerChildren(*info) : std::nullopt;
  if (!infoParts || infoParts->size() < 2 || (*infoParts)[1].tag != 0xA0) return;
  const auto explicitSd = DerChildren((*infoParts)[1]);
  if (!explicitSd || explicitSd->size() != 1) return;
  const auto sd = DerChildren((*explicitSd)[0]);
  if (!sd || sd->empty()) return;
  // In SignedData, [1] is the optional crls field; [0], the certificates, is passed over.
  for (const TDer& part : *sd) {
    if (part.tag != 0xA1) continue;
    if (const auto crls = DerChildren(part))
      for (const TDer& crl : *crls) addCRL(crl.whole);
  }
  // signerInfos is the last field of SignedData, so it is found from the end whichever optional
  // fields precede it.
  const auto signers = DerChildren(sd->back());
  if (!signers || signers->empty()) return;
  const auto signer = DerChildren((*signers)[0]);
  if (!signer) return;
  // In a SignerInfo, [1] holds the unsigned attributes and [0] the signed ones, so a
  // revocation-values attribute among the signed ones is not read.
  for (const TDer& part : *signer) {
    if (part.tag != 0xA1) continue;
    const auto attributes = DerChildren(part);
    if (!attributes) return;
    for (const TDer& attribute : *attributes) {
      const auto a = DerChildren(attribute);
      if (!a || a->size() != 2 || (*a)[0].tag != 0x06 || (*a)[0].content != kOidRevocationValues) continue;
      const auto values = DerChildren((*a)[1]);
      if (!values) continue;
      for (const TDer& value : *values) {
        const auto kinds = DerChildren(value);
        if (!kinds) continue;
        // RevocationValues has explicitly tagged fields: [0] wraps one SEQUENCE of CRLs, [1] one
        // SEQUENCE of basic OCSP responses. Other tags add nothing.
        for (const TDer& kind : *kinds) {
          const auto wrapped = DerChildren(kind);
          if (!wrapped || wrapped->size() != 1) continue;
          const auto items = DerChildren((*wrapped)[0]);
          if (!items) continue;
          for (const TDer& item : *items) {
            if (kind.tag == 0xA0) addCRL(item.whole);
            if (kind.tag != 0xA1) continue;
            // Wrapped before the lookup, because target is searched and filled with whole
            // responses; the bare basic response would not match an equal one already held.
            std::string response = WholeOCSPResponse(item.whole);
            if (!target.ContainsOCSPResponse(response)) target.SetOCSPResponse(target.AddOCSPResponse(), response);
          }
        }
      }
    }
  }
}

// There is no catch here: an exception from loading the certificate or from the validator reaches
// the caller. why is overwritten on every completed call, also when the answer is Trusted.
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

// The token's own signature is checked before its content is parsed, and the imprint is compared
// last. info is assigned only on success, so a refused token leaves the caller's value as it was.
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

// rejected is added to, not reset, so the caller sets its starting value. With three tokens of
// which the second stamps another value, the first and third are returned and rejected grows by 1.
std::vector<TSoundTimestamp> SoundSignatureTimestamps(const std::vector<std::string>& tokens, std::string_view cms,
                                                      int32_t& rejected) {
  std::vector<TSoundTimestamp> sound;
  if (tokens.empty()) return sound;
  std::string signatureValue;
  try {
    signatureValue = SignatureValue(cms);
  } catch (...) {
    // signatureValue stays empty after a failure, and the loop below then rejects each token
    // without checking it.
    RethrowIfFatal();
  }
  for (const std::string& token : tokens) {
    TTimestampInfo info;
    if (!signatureValue.empty() && CheckSignatureTimestamp(token, signatureValue, info))
      sound.push_back({token, std::move(info)});
    else
      ++rejected;
  }
  return sound;
}

// Parses down to the first identifier, settles which hash it uses, compares issuer and serial if
// present, and compares the hash last. A structure that does not parse as expected gives false.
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
  // at is the index of the hash field. With the algorithm left out, the first element is the OCTET
  // STRING and at stays 0; with an AlgorithmIdentifier in front, at becomes 1.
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
        // 0xA4 is the directoryName choice of GeneralName. Other kinds are passed over, and the
        // first directory name decides.
        if (name.tag != 0xA4) continue;
        issuerNamed = name.content == cert.IssuerDER();
        break;
      }
      if (!issuerNamed) return false;
    }
  }
  return Digest(hash, certificateDER) == certHash;
}

}  // namespace tessolde
