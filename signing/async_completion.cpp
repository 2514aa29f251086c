/*
 * Carries a signature through two phases: the first records in a TSigningState what has to be
 * signed, the second takes the state back with a signature value and builds the finished
 * signature. NewSigningState fills the state, and SetSignedAttributes then replaces the data to
 * sign when the signature covers CMS attributes. CompleteCMS and CompletePKCS1 digest the
 * document's window again, compare it with the state and check the value against the state's
 * certificate before returning bytes. Neither of them calls RequireStateCertificate, so tying that
 * certificate to a configured one is left to the caller.
 */
#include "signing/async_completion.h"

#include <charconv>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/cms_edit.h"
#include "signing/handler_errors.h"

namespace tessolde {
namespace {

[[noreturn]] void Refuse(const std::string& why) {
  throw EElPDFSecurityHandlerError(SB_PDF_ERROR_BAD_ASYNC_STATE, why);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The sizes are equal here, so one index serves both; the casts matter because toupper is
  // undefined for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// An EC key answers to two names, while a key of type Other matches none, so NewSigningState
// refuses whatever algorithm is named for it.
bool KeyAlgorithmIs(const TElX509Certificate& cert, std::string_view name) {
  switch (cert.KeyAlgorithm()) {
    case TKeyAlgorithm::RSA:
      return SameText(name, "RSA");
    case TKeyAlgorithm::EC:
      return SameText(name, "EC") || SameText(name, "ECDSA");
    case TKeyAlgorithm::DSA:
      return SameText(name, "DSA");
    case TKeyAlgorithm::Ed25519:
      return SameText(name, "Ed25519");
    case TKeyAlgorithm::Other:
      break;
  }
  return false;
}

int64_t WindowNumber(std::string_view text) {
  int64_t value = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first foreign character, so the end is compared too: "12"
  // gives 12, while "", "12x", "-1" and a number too large for int64_t throw.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
    throw EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::BadAsyncState);
  return value;
}

int32_t StateAlgorithm(const TSigningState& state) {
  const int32_t algorithm = HashAlgorithmByName(state.hashAlgorithm);
  if (algorithm == algorithm::None || !THash::Supported(algorithm))
    Refuse("Unsupported hash algorithm in the reply: " + state.hashAlgorithm);
  return algorithm;
}

// The window's digest must be what the first phase signed: else the state is another
// document's, or the bytes around the window changed.
std::string CheckedDigest(const TSigningState& state, int32_t algorithm, const TSBDCWindowDigest& windowDigest) {
  if (state.signatureValue.empty()) Refuse("The reply holds no signature value");
  const std::string digest = windowDigest(algorithm);
  if (digest != state.documentDigest) Refuse("The reply does not belong to this document");
  return digest;
}

}  // namespace

void RequireCMSBySigner(std::string_view cms, const TCMSVerifier::TContentDigest& digest, const char* what,
                        const std::string& certificate) {
  TCMSVerifier verifier;
  const TCMSResult result = verifier.Verify(cms, digest);
  // Also the external signer's check: no asynchronous state is involved there.
  if (result != TCMSResult::Valid) throw EElException(std::string(what) + ": " + CMSResultText(result));
  // A CMS can be valid and still come from another key, so the signer's certificate must match
  // byte for byte.
  if (verifier.SignerCertificate() != certificate)
    throw EElException("The reply's CMS is not signed by the signing certificate");
}

std::unique_ptr<TSigningState> NewSigningState(std::string_view digest, int32_t hashAlgorithm, bool pss,
                                               TSBDCAsyncSignMethod method, const TElDCParameters* pars,
                                               std::string_view additionalData, const TElX509Certificate& cert) {
  auto state = std::make_unique<TSigningState>();
  state->pkcs7 = method == asmPKCS7;
  state->hashAlgorithm = AlgorithmName(hashAlgorithm);
  // Without parameters the signing party is given a digest; with ExternalHashCalculation set it
  // hashes the input itself.
  state->inputIsHash = !(pars && pars->ExternalHashCalculation);
  state->pss = pss;
  state->documentDigest.assign(digest);
  // This stays final when no attributes are signed, and both completing functions then insist that
  // it equals the window's digest.
  state->dataToSign.assign(digest);
  state->certificate = cert.DER();
  if (pars) {
    // The state's authentication code is HMAC-SHA-256; a request for another is refused
    // rather than met with a weaker or a different one.
    if (!pars->HashAlgorithm.empty() && HashAlgorithmByName(pars->HashAlgorithm) != algorithm::SHA256)
      throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_DIGEST_ALGORITHM,
                                                pdfmsg::UnsupportedDigestAlgorithm);
    // A party told to sign with another key would make a value that cannot verify.
    if (!pars->PublicKeyAlgorithm.empty() && !KeyAlgorithmIs(cert, pars->PublicKeyAlgorithm))
      throw EElPDFSecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_SIGNATURE_TYPE, pdfmsg::UnsupportedSignatureType);
    state->keyAlgorithm = pars->PublicKeyAlgorithm;
    state->parameters = pars->CustomParams;
    state->keyId = pars->KeyID;
  }
  // Reads back the list that DocumentAttributesOf writes; an unknown key is refused rather than
  // dropped.
  for (const auto& [key, value] : LoadDCAttributes(additionalData)) {
    if (key == SB_OID_DC_PDF_SIGNATURE_OFFSET)
      state->windowOffset = WindowNumber(value);
    else if (key == SB_OID_DC_PDF_SIGNATURE_LENGTH)
      state->windowLength = WindowNumber(value);
    else if (key == SB_OID_DC_PDF_USER_DATA)
      state->userData = value;
    else
      throw EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::BadAsyncState);
  }
  return state;
}

// Needs a state from NewSigningState, since it reads the hash name and inputIsHash set there.
void SetSignedAttributes(TSigningState& state, std::string attributes) {
  const int32_t algorithm = HashAlgorithmByName(state.hashAlgorithm);
  // Has to come before the move below, which empties the attributes.
  state.dataToSign = state.inputIsHash ? Digest(algorithm, attributes) : attributes;
  state.signedAttributes = std::move(attributes);
}

std::string DocumentAttributesOf(const TSigningState& state) {
  TDCAttributeList list{{std::string(SB_OID_DC_PDF_SIGNATURE_OFFSET), std::to_string(state.windowOffset)},
                        {std::string(SB_OID_DC_PDF_SIGNATURE_LENGTH), std::to_string(state.windowLength)}};
  // Empty user data is left out, which reads back as the same empty string.
  if (!state.userData.empty()) list.emplace_back(std::string(SB_OID_DC_PDF_USER_DATA), state.userData);
  return SaveDCAttributes(list);
}

const TSigningState& SigningStateOf(const TElDCAsyncState& state) {
  // The pointer form of the cast gives null for a foreign state, so the caller gets the library's
  // own error instead of std::bad_cast.
  const auto* ours = dynamic_cast<const TSigningState*>(&state);
  if (ours == nullptr) throw EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::BadAsyncState);
  return *ours;
}

void RequireStateCertificate(const TSigningState& state, const std::string& configured) {
  // An empty configured certificate accepts whichever one the state names.
  if (!configured.empty() && configured != state.certificate)
    Refuse("The reply names another signing certificate than the configured one");
}

std::string CompleteCMS(std::string_view preSignature, const TSigningState& state,
                        const TSBDCWindowDigest& windowDigest) {
  const int32_t algorithm = StateAlgorithm(state);
  const std::string digest = CheckedDigest(state, algorithm, windowDigest);
  std::string cms;
  if (state.pkcs7) {
    if (state.dataToSign != digest) Refuse("The reply signs another digest");
    cms = state.signatureValue;
  } else {
    // The attributes are taken from the document's own pre-signature, and the state's copy only
    // has to agree with them.
    const std::string attributes = SignedAttributesOf(preSignature);
    if (attributes.empty() || attributes != state.signedAttributes)
      Refuse("The document's pre-signature is not the reply's");
    // Links the value to the document: the window's digest must be in the attributes, and the
    // attributes are what the value signs.
    if (MessageDigestOf(attributes) != digest) Refuse("The reply signs another digest");
    if (state.dataToSign != (state.inputIsHash ? Digest(algorithm, attributes) : attributes))
      Refuse("The reply signs another digest");
    TElX509Certificate cert;
    cert.LoadFromBuffer(state.certificate);
    // VerifyDigest takes a digest, so the attributes are hashed here even when the state carried
    // them unhashed.
    if (!cert.VerifyDigest(algorithm, Digest(algorithm, attributes), state.signatureValue, state.pss))
      Refuse("The reply's signature value does not verify with the signing certificate");
    cms = ReplaceSignatureValue(preSignature, state.signatureValue);
  }
  // Checks the CMS as a whole on both routes; for a ready-made one this is the only signature
  // check. The digest at hand is reused, and the window is hashed again only if the CMS uses
  // another algorithm.
  RequireCMSBySigner(
      cms, [&](int32_t used) { return used == algorithm ? digest : windowDigest(used); },
      "The completed signature does not verify", state.certificate);
  return cms;
}

std::string CompletePKCS1(const TSigningState& state, const TSBDCWindowDigest& windowDigest) {
  const int32_t algorithm = StateAlgorithm(state);
  const std::string digest = CheckedDigest(state, algorithm, windowDigest);
  // Here the value signs the window's digest directly, so a state made for a CMS or holding signed
  // attributes is refused.
  if (state.pkcs7 || !state.signedAttributes.empty() || state.dataToSign != digest)
    Refuse("The reply signs another digest");
  TElX509Certificate cert;
  cert.LoadFromBuffer(state.certificate);
  if (!cert.VerifyDigest(algorithm, digest, state.signatureValue, false))
    Refuse("The reply's signature value does not verify with the signing certificate");
  // Wraps the raw value in a DER OCTET STRING: 256 bytes of signature get the header 04 82 01 00.
  return Tlv(0x04, state.signatureValue);
}

}  // namespace tessolde
