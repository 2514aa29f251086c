/*
 * Signs, checks and encrypts PDF documents with X.509 certificates. For signing and checking,
 * BeginHashCalculation, HashBlock and EndHashCalculation turn the byte ranges into a digest, which
 * goes to SignHash or InitiateAsyncSign when signing and to ValidateHash when checking.
 * LoadCustomSignatureProps has to run before a check, since it settles the format, the
 * certificates and the hash algorithm. For encryption, a 20-byte seed hashed together with the
 * recipient envelopes gives the file key; the seed is random for a new encryption and otherwise
 * recovered by a recipient group with a matching private key. FCertStorage supplies the caller's
 * certificates and keys, while FCertificates holds those read from a signature.
 */
#include "signing/publickey_handler.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/references.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/tsp_client.h"
#include "platform/x509.h"
#include "signing/appearance.h"
#include "signing/async_completion.h"
#include "signing/cms_edit.h"
#include "signing/pades_verifier.h"

namespace tessolde {
namespace {

// The first format stores a bare RSA value with the certificates beside it in /Cert. The other two
// store a CMS: the detached one signs the digest of the byte ranges directly, the sha1 one embeds
// that digest as its content.
constexpr std::string_view kSubFilterPKCS1 = "adbe.x509.rsa_sha1";
constexpr std::string_view kSubFilterDetached = "adbe.pkcs7.detached";
constexpr std::string_view kSubFilterSHA1 = "adbe.pkcs7.sha1";

// Added to the size of a real signature over a dummy digest: our message signer's output
// size does not depend on the digest's value, so the margin covers the unsigned
// time-stamp attribute's own wrapping and nothing else.
constexpr int64_t kPKCS7Margin = 256;
// An ECDSA or DSA value is a DER pair whose integers lose or gain a leading byte, and
// the enclosing lengths may cross an encoding boundary with them.
constexpr int64_t kVariableSignatureMargin = 16;
// The least room a first phase reserves for a PKCS#7 value: the remote party may return
// a whole CMS of its own making.
constexpr int64_t kAsyncPKCS7Size = 16384;
// A first phase's PKCS#1 value: an OCTET STRING of up to a 4096-bit signature and its
// sign byte, whatever the certificate.
constexpr size_t kAsyncPKCS1Bytes = 257;
// The revocation archive: its attribute and SEQUENCE headers, and each item's own.
constexpr int64_t kRevocationBase = 32;
constexpr int64_t kRevocationItemOverhead = 8;

// Being noreturn, it may stand as the last statement of a function that returns a value, as in
// SigningCertificate and UpdateSignature.
[[noreturn]] void Raise(int32_t code, const char* message) {
  throw EElPDFPublicKeySecurityHandlerError(code, message);
}

// Throws the general EElPDFSecurityHandlerError, unlike Raise, so a catch clause for the
// public-key class alone does not see it.
[[noreturn]] void RaiseUnsupportedSignatureType() {
  throw EElPDFSecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_SIGNATURE_TYPE, pdfmsg::UnsupportedSignatureType);
}

// A failure of the message signer (or of the time-stamp authority it asked), in the
// handler's terms; the platform's code and text are kept.
[[noreturn]] void RaiseMessageSignerError(const std::exception& e) {
  // An exception from outside the platform's own family has no code to carry over; it is reported
  // with code 0 and its text.
  const auto* platformError = dynamic_cast<const EElException*>(&e);
  throw EElPDFPublicKeySecurityHandlerPKCS7Error(platformError ? platformError->ErrorCode() : 0, e.what());
}

// The hash algorithms the handler signs and checks with. MD2 and GOST R 34.11-94 have no
// implementation on this platform.
bool SupportedHash(int32_t hash) {
  // algorithm::None falls to the default and is refused, so a path that may hold it puts SHA-1 in
  // its place before asking, as BeginHashCalculation and ValidateHashPKCS1 do.
  switch (hash) {
    case algorithm::SHA1:
    case algorithm::MD5:
    case algorithm::SHA256:
    case algorithm::SHA384:
    case algorithm::SHA512:
    case algorithm::RIPEMD160:
      return true;
    default:
      return false;
  }
}

// Stands ahead of the hashing in signing, in the estimate and in the PKCS#1 check, so that an
// algorithm this handler does not take ends in the handler's own error and not somewhere inside
// the crypto layer.
void RequireSupportedHash(int32_t hash) {
  if (!SupportedHash(hash)) Raise(SB_PDF_ERROR_UNSUPPORTED_DIGEST_ALGORITHM, pdfmsg::UnsupportedDigestAlgorithm);
}

// A digest of the size hashAlgorithm makes, all zero: what the estimate signs over.
std::string DummyDigest(int32_t hashAlgorithm) {
  // The empty input is hashed merely to learn the size: SHA-256 gives 32 bytes, so the result is
  // 32 zero bytes.
  return std::string(Digest(hashAlgorithm, "").size(), '\0');
}

// Subject attribute types the widget text names itself.
constexpr std::string_view kOidCommonName = "2.5.4.3";
constexpr std::string_view kOidCountry = "2.5.4.6";
constexpr std::string_view kOidOrganization = "2.5.4.10";
constexpr std::string_view kOidEmail = "1.2.840.113549.1.9.1";

// Empty values are passed over, so a later attribute of the same type can still supply the text:
// with O="" followed by O="Tessolde" the result is "Tessolde". Without a usable value the result
// is empty, which GetSignatureInfo takes as absent.
std::string FirstAttribute(const std::vector<std::pair<std::string, std::string>>& attributes, std::string_view oid) {
  for (const auto& [type, value] : attributes)
    if (type == oid && !value.empty()) return value;
  return {};
}

// Gives texts such as "RSA/2048 bits"; a key of another kind reads "Unknown/" followed by its
// size.
std::u16string KeyAlgorithmText(const TElX509Certificate& cert) {
  const char* name = "Unknown";
  switch (cert.KeyAlgorithm()) {
    case TKeyAlgorithm::RSA:
      name = "RSA";
      break;
    case TKeyAlgorithm::EC:
      name = "ECDSA";
      break;
    case TKeyAlgorithm::DSA:
      name = "DSA";
      break;
    case TKeyAlgorithm::Ed25519:
      name = "Ed25519";
      break;
    case TKeyAlgorithm::Other:
      break;
  }
  return Utf8ToUtf16(std::string(name) + "/" + std::to_string(cert.KeySize()) + " bits");
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// TCMSResult grows. The last return is for a value outside the enumeration, which counts as
// malformed and so never as valid.
int32_t ValidationCode(TCMSResult result) {
  switch (result) {
    case TCMSResult::Valid:
      return pkvalidation::Valid;
    case TCMSResult::Malformed:
      return pkvalidation::Malformed;
    case TCMSResult::UnsupportedAlgorithm:
      return pkvalidation::UnsupportedAlgorithm;
    case TCMSResult::SignerNotFound:
      return pkvalidation::SignerNotFound;
    case TCMSResult::MissingMessageDigest:
      return pkvalidation::MissingMessageDigest;
    case TCMSResult::DigestMismatch:
      return pkvalidation::DigestMismatch;
    case TCMSResult::BadSignature:
      return pkvalidation::BadSignature;
  }
  return pkvalidation::Malformed;
}

std::string SubFilterText(const TElPDFDictionary* dict) {
  return Utf16ToUtf8(GetNameObjectFromDictionary(dict, "SubFilter", u"", false));
}

}  // namespace

// ---- errors ----

EElPDFPublicKeySecurityHandlerPKCS7Error::EElPDFPublicKeySecurityHandlerPKCS7Error(int32_t resultCode,
                                                                                   const std::string& errorInfo)
    : EElPDFPublicKeySecurityHandlerError(
          SB_PDF_ERROR_PKCS7_SIGNING_FAILED,
          FormatMessage(pdfmsg::PKCS7SigningFailed, resultCode, (errorInfo.empty() ? "" : ": " + errorInfo).c_str()),
          resultCode),
      FErrorInfo(errorInfo) {}

// ---- class ----

TElPDFPublicKeySecurityHandler::TElPDFPublicKeySecurityHandler()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()), FHashAlgorithm(algorithm::SHA1) {
  // A visible signature this handler makes is drawn without its user asking.
  EnsureWidgetAppearanceBuilder();
}

// Overwrites the file key and the seed before their memory is released. The recipient groups wipe
// their recovered seeds in their own destructor.
TElPDFPublicKeySecurityHandler::~TElPDFPublicKeySecurityHandler() {
  WipeKeys();
}

// The function-local static is built once, on first use, even with several threads calling, and
// the same object is returned from then on. Registration and HandlerClass therefore speak of one
// identical class object.
const TElPDFSecurityHandlerClass& TElPDFPublicKeySecurityHandler::Class() {
  static const TSecurityHandlerClassOf<TElPDFPublicKeySecurityHandler> handlerClass;
  return handlerClass;
}

const TElPDFSecurityHandlerClass& TElPDFPublicKeySecurityHandler::HandlerClass() const {
  return Class();
}

// These are the formats that LoadCustomSignatureProps and ValidateHash branch on. A name added
// here alone would be announced as supported and then fail every check, because ValidateHash
// returns false for a SubFilter it does not know.
bool TElPDFPublicKeySecurityHandler::IsSignatureFormatSupported(std::string_view subFilter) {
  return subFilter == kSubFilterPKCS1 || subFilter == kSubFilterDetached || subFilter == kSubFilterSHA1;
}

// The s3 format is accepted for reading; InitializeEncryption chooses between s4 and s5 for a new
// encryption.
bool TElPDFPublicKeySecurityHandler::IsEncryptionFormatSupported(std::string_view subFilter) {
  return subFilter == "adbe.pkcs7.s3" || subFilter == "adbe.pkcs7.s4" || subFilter == "adbe.pkcs7.s5";
}

// Puts the settings back to a detached, non-PSS configuration with SHA-1 and the PKCS#1 format.
// ClearRecipientGroups at the end also wipes the seed and the file key, so a handler used again
// cannot go on with the key of an earlier document.
void TElPDFPublicKeySecurityHandler::Initialize() {
  TElPDFSecurityHandler::Initialize();
  FCertificates->Clear();
  FRevocationInfo.Clear();
  FSignatureType = pstX509RSASHA1;
  FHashAlgorithm = algorithm::SHA1;
  FDetached = true;
  FUsePSS = false;
  FIgnoreTimestampFailure = false;
  FCalcHash = false;
  FLastValidationResult = 0;
  ClearRecipientGroups();
}

// Drops what one signature or one encryption left behind: the value, the collected input, a
// running hash, signer identifiers, timestamps, groups and keys. Unlike Initialize, this body does
// not touch FCertificates, FRevocationInfo or the detached and PSS flags.
void TElPDFPublicKeySecurityHandler::Reset() {
  TElPDFSecurityHandler::Reset();
  ClearTimestamps();
  ClearCertIDs();
  FSignature.clear();
  FHashInput.clear();
  FSignatureType = pstX509RSASHA1;
  FHashAlgorithm = algorithm::SHA1;
  FHashFunction.reset();
  FLastValidationResult = 0;
  ClearRecipientGroups();
}

// With FCalcHash set, HashBlock feeds a running hash. While it is false the bytes are collected in
// FHashInput instead, and SignHashPKCS7 hashes them itself.
void TElPDFPublicKeySecurityHandler::InitializeSigning(TElPDFFile* /*file*/) {
  FCalcHash = true;
}

void TElPDFPublicKeySecurityHandler::InitializeVerifying(TElPDFFile* /*file*/) {
  FCalcHash = true;
  // ValidateHashPKCS7 appends to the timestamp list without emptying it, so the tokens of a
  // previous check have to go here or they would be listed again.
  ClearTimestamps();
}

// ---- hashing the signed byte ranges ----

void TElPDFPublicKeySecurityHandler::BeginHashCalculation() {
  // In collecting mode no hash object is made; emptying the buffer is enough to start, and it
  // keeps the bytes of an earlier run out of the next signature.
  if (!FCalcHash) {
    FHashInput.clear();
    return;
  }
  FHashFunction.reset();
  // A loaded PKCS#1 value names its digest algorithm inside the RSA block. When loading could not
  // find it, the lookup is tried once more here, and SHA-1 is taken if it fails again. This has to
  // happen before the first block, since a running hash cannot change its algorithm.
  if (!FSignature.empty() && FHashAlgorithm == algorithm::None && FSignatureType == pstX509RSASHA1) {
    FHashAlgorithm = ExtractPKCS1HashAlgorithm();
    if (FHashAlgorithm == algorithm::None) FHashAlgorithm = algorithm::SHA1;
  }
  // The embedded content of adbe.pkcs7.sha1 is a SHA-1 digest whatever the signer hashes with.
  const int32_t hash = (FSignatureType == pstPKCS7SHA1 && !FDetached) ? algorithm::SHA1 : FHashAlgorithm;
  RequireSupportedHash(hash);
  FHashFunction = std::make_unique<THash>(hash);
}

// The return value is true on each path, so it says nothing about whether the bytes were used. In
// hashing mode BeginHashCalculation must have run first, because without a hash object the block
// is dropped.
bool TElPDFPublicKeySecurityHandler::HashBlock(std::string_view data) {
  if (!FCalcHash)
    FHashInput.append(data);
  else if (FHashFunction)
    FHashFunction->Update(data);
  return true;
}

// Returns an empty string in collecting mode, where the digest is made later from FHashInput, and
// also when no hash was begun. The hash object is given up after Finish, so a second call yields
// an empty string and not a digest of nothing.
std::string TElPDFPublicKeySecurityHandler::EndHashCalculation() {
  if (!FCalcHash || !FHashFunction) return {};
  std::string digest = FHashFunction->Finish();
  FHashFunction.reset();
  return digest;
}

// ---- signing ----

const TElX509Certificate& TElPDFPublicKeySecurityHandler::SigningCertificate() const {
  // The first certificate in storage order that has a private key signs. With two keys in the
  // storage their order therefore decides the signer; NewMessageSigner passes the whole storage on
  // as accompanying certificates.
  if (FCertStorage != nullptr)
    for (int32_t i = 0; i < FCertStorage->Count(); ++i) {
      const TElX509Certificate* cert = FCertStorage->Certificates(i);
      if (cert->HasPrivateKey()) return *cert;
    }
  Raise(SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, pdfmsg::NoSigningCertificate);
}

// The digest parameter is what EndHashCalculation returned. The PKCS#1 path signs it as it stands,
// while the PKCS#7 path ignores it when the bytes were collected. A type outside the two cases
// leaves the switch and raises.
std::string TElPDFPublicKeySecurityHandler::SignHash(std::string_view digest) {
  switch (FSignatureType) {
    case pstPKCS7SHA1:
      return SignHashPKCS7(digest);
    case pstX509RSASHA1:
      return SignHashPKCS1(digest);
  }
  RaiseUnsupportedSignatureType();
}

std::string TElPDFPublicKeySecurityHandler::SignHashPKCS1(std::string_view digest) {
  const TElX509Certificate& signer = SigningCertificate();
  RequireSupportedHash(FHashAlgorithm);
  // The format is RSA's own: another key would make a value no reader expects.
  if (signer.KeyAlgorithm() != TKeyAlgorithm::RSA) RaiseUnsupportedSignatureType();
  // The raw RSA value is wrapped in a DER OCTET STRING, which ExtractPKCS1PlainSignature takes off
  // again when reading. For a 2048-bit key the 256 signature bytes get the header 04 82 01 00, 260
  // bytes in total.
  return Tlv(0x04, signer.SignDigest(FHashAlgorithm, digest));
}

// Reads FCertStorage without a null test: callers must have taken signer from that storage first,
// which proves it is there. Signing, the estimate and the first phase of a distributed signature
// share this set-up, so the estimate covers the same certificates, hash and padding as the real
// value.
TCMSSigner TElPDFPublicKeySecurityHandler::NewMessageSigner(const TElX509Certificate& signer) const {
  TCMSSigner cms(signer);
  cms.SetHashAlgorithm(FHashAlgorithm);
  cms.SetUsePSS(FUsePSS);
  for (int32_t i = 0; i < FCertStorage->Count(); ++i) cms.AddCertificate(*FCertStorage->Certificates(i));
  return cms;
}

// Adds the revocation archive as a signed attribute, signs, and lets the message signer fetch a
// time-stamp during signing when a client is set. Failures come out as the handler's PKCS#7 error,
// whichever of the two attempts below they stem from.
std::string TElPDFPublicKeySecurityHandler::SignHashPKCS7(std::string_view digest) {
  const TElX509Certificate& signer = SigningCertificate();
  RequireSupportedHash(FHashAlgorithm);
  TCMSSigner cms = NewMessageSigner(signer);
  const std::string revocation = EncodeRevocationInfo();
  if (!revocation.empty()) cms.AddSignedAttribute(SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL, revocation);
  // Three ways to sign: collected bytes are hashed here with FHashAlgorithm; a detached signature
  // takes the digest handed in; otherwise the digest becomes the embedded content. It is a lambda
  // because the signing may have to run twice.
  const auto sign = [&] {
    if (!FCalcHash) return cms.Sign(Digest(FHashAlgorithm, FHashInput));
    if (FDetached) return cms.Sign(digest);
    return cms.SignEncapsulated(digest);
  };
  // Both a failing key and a failing time-stamp authority end as an exception out of sign(). The
  // flag, set inside the callback, tells them apart, so that FIgnoreTimestampFailure cannot hide a
  // failure of the signature itself.
  bool timestampFailed = false;
  if (FTSPClient != nullptr) {
    TElCustomTSPClient* client = FTSPClient;
    const int32_t hash = FHashAlgorithm;
    cms.SetTimestamper([client, hash, &timestampFailed](std::string_view signatureValue) {
      try {
        return client->Timestamp(hash, Digest(hash, signatureValue));
      } catch (...) {
        timestampFailed = true;
        throw;
      }
    });
  }
  try {
    try {
      return sign();
    } catch (...) {
      RethrowIfFatal();
      if (!timestampFailed || !FIgnoreTimestampFailure) throw;
    }
    // The authority failed and that may be ignored: the same signature without a token.
    cms.SetTimestamper(nullptr);
    // Signs from the start, since the first attempt threw and left no value behind. An exception
    // from here still reaches the outer handler and is translated like the first.
    return sign();
  } catch (const std::exception& e) {
    RethrowIfFatal();
    RaiseMessageSignerError(e);
  }
}

// ---- the estimate ----

int64_t TElPDFPublicKeySecurityHandler::GetEstimatedSignatureSize(bool asynchronous) {
  // An unknown signature type yields 0 where SignHash would raise.
  if (FSignatureType != pstX509RSASHA1 && FSignatureType != pstPKCS7SHA1) return 0;
  if (asynchronous) {
    // A fixed room that does not look at the certificate: 257 content bytes with the header 04 82
    // 01 01 make 261. InitiateAsyncSign builds its PKCS#1 placeholder with the same expression, so
    // the two sizes agree.
    if (FSignatureType == pstX509RSASHA1)
      return static_cast<int64_t>(Tlv(0x04, std::string(kAsyncPKCS1Bytes, '\0')).size());
    const TElX509Certificate* signer = AsyncCertificateOrNull();
    // The estimate counts when it exceeds the 16384-byte minimum, for instance with a large
    // revocation archive. Without any certificate there is nothing to estimate from, and the
    // minimum stands alone.
    return signer ? std::max(kAsyncPKCS7Size, EstimatePKCS7(*signer, true)) : kAsyncPKCS7Size;
  }
  const TElX509Certificate& signer = SigningCertificate();
  // One byte more than the modulus is counted: a 2048-bit key gives 256 + 1 content bytes and a
  // 4-byte header, 261 in all, against the 260 that SignHashPKCS1 writes.
  if (FSignatureType == pstX509RSASHA1)
    return static_cast<int64_t>(Tlv(0x04, std::string(static_cast<size_t>(signer.KeySize() / 8 + 1), '\0')).size());
  return EstimatePKCS7(signer, false);
}

// Makes a complete CMS over a dummy digest and measures it, then adds what the dummy lacks: the
// margin, the revocation archive and the token. An RSA dummy of 2000 bytes without the last two
// gives 2256; with an ECDSA key it would be 2272. The archive is estimated separately and not
// added to the dummy as an attribute.
int64_t TElPDFPublicKeySecurityHandler::EstimatePKCS7(const TElX509Certificate& signer, bool remoteKey) const {
  RequireSupportedHash(FHashAlgorithm);
  TCMSSigner cms = NewMessageSigner(signer);
  // With a remote key nothing here can sign, so the callback returns a placeholder value in place
  // of a signature. The local path really uses the private key, which means that asking for the
  // size can fail just as signing can.
  if (remoteKey) {
    const std::string placeholder = PlaceholderSignature(signer);
    cms.SetExternalSigner([placeholder](int32_t, std::string_view) { return placeholder; });
  }
  std::string dummy;
  try {
    dummy = FDetached || !FCalcHash ? cms.Sign(DummyDigest(FHashAlgorithm))
                                    : cms.SignEncapsulated(DummyDigest(algorithm::SHA1));
  } catch (const std::exception& e) {
    RethrowIfFatal();
    RaiseMessageSignerError(e);
  }
  int64_t size = static_cast<int64_t>(dummy.size()) + kPKCS7Margin + RevocationInfoEstimate();
  if (signer.KeyAlgorithm() != TKeyAlgorithm::RSA) size += kVariableSignatureMargin;
  if (FTSPClient != nullptr) size += FTSPClient->EstimatedTokenSize();
  return size;
}

// ---- distributed signing ----

const TElX509Certificate* TElPDFPublicKeySecurityHandler::AsyncCertificateOrNull() const {
  // The key of a distributed signature is usually held elsewhere, so a certificate without one is
  // acceptable here. One with a key is still preferred, else the first in the storage is taken;
  // null means that there is no storage or that it is empty. The caller has to put the signer
  // first when no certificate has a key.
  if (FCertStorage == nullptr || FCertStorage->Count() == 0) return nullptr;
  for (int32_t i = 0; i < FCertStorage->Count(); ++i)
    if (FCertStorage->Certificates(i)->HasPrivateKey()) return FCertStorage->Certificates(i);
  return FCertStorage->Certificates(0);
}

// First phase of a distributed signature: returns a value to embed for the time being and, in
// state, what the remote party has to sign. CompleteAsyncSign later takes both. A certificate must
// be configured even when the party makes the whole CMS, because the state is bound to it.
std::string TElPDFPublicKeySecurityHandler::InitiateAsyncSign(std::string_view digest, TSBDCAsyncSignMethod method,
                                                              const TElDCParameters* pars,
                                                              std::string_view additionalData,
                                                              std::unique_ptr<TElDCAsyncState>& state) {
  // The output is emptied first and filled at the very end from the local pointer. When anything
  // in between raises, the caller holds no state that could be completed by mistake.
  state.reset();
  const TElX509Certificate* cert = AsyncCertificateOrNull();
  if (cert == nullptr) Raise(SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, pdfmsg::NoSigningCertificate);
  RequireSupportedHash(FHashAlgorithm);
  std::unique_ptr<TSigningState> made;
  std::string preSignature;
  if (FSignatureType == pstX509RSASHA1) {
    if (cert->KeyAlgorithm() != TKeyAlgorithm::RSA) RaiseUnsupportedSignatureType();
    // The party signs the document digest itself: there is nothing else to hash.
    made = NewSigningState(digest, FHashAlgorithm, false, asmPKCS1, pars, additionalData, *cert);
    made->inputIsHash = true;
    // As many bytes as GetEstimatedSignatureSize(true) counts for this format, 261.
    preSignature = Tlv(0x04, std::string(kAsyncPKCS1Bytes, '\0'));
  } else if (FSignatureType == pstPKCS7SHA1) {
    // adbe.pkcs7.sha1 carries the digest as its content, which a detached answer lacks.
    if (!FDetached || !FCalcHash) Raise(SB_PDF_ERROR_UNSUPPORTED_FEATURE, pdfmsg::UnsupportedFeature);
    // When parameters are given, their method wins over the method argument.
    const TSBDCAsyncSignMethod chosen = pars ? pars->AsyncSignMethod : method;
    made = NewSigningState(digest, FHashAlgorithm, FUsePSS, chosen, pars, additionalData, *cert);
    if (chosen == asmPKCS7) {
      preSignature.assign(1, '\0');  // the party's CMS replaces it whole
    } else {
      TCMSSigner cms = NewMessageSigner(*cert);
      const std::string revocation = EncodeRevocationInfo();
      if (!revocation.empty()) cms.AddSignedAttribute(SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL, revocation);
      std::string toSign;
      const std::string placeholder = PlaceholderSignature(*cert);
      cms.SetExternalSignerHashes(true);
      cms.SetExternalSigner([&toSign, &placeholder](int32_t, std::string_view data) {
        toSign.assign(data);
        return placeholder;
      });
      try {
        preSignature = cms.Sign(digest);
      } catch (const std::exception& e) {
        RethrowIfFatal();
        RaiseMessageSignerError(e);
      }
      SetSignedAttributes(*made, std::move(toSign));
    }
  } else {
    RaiseUnsupportedSignatureType();
  }
  state = std::move(made);
  return preSignature;
}

std::string TElPDFPublicKeySecurityHandler::CompleteAsyncSign(std::string_view preSignature,
                                                              const TElDCAsyncState& state,
                                                              const TSBDCWindowDigest& windowDigest) {
  // The settings of the handler must be the same in both phases: the state is checked against the
  // certificate configured now, and FSignatureType picks the completion. Without a configured
  // certificate an empty DER string is handed to the check.
  const TSigningState& ours = SigningStateOf(state);
  const TElX509Certificate* configured = AsyncCertificateOrNull();
  RequireStateCertificate(ours, configured ? configured->DER() : std::string());
  if (FSignatureType == pstX509RSASHA1) return CompletePKCS1(ours, windowDigest);
  if (FSignatureType != pstPKCS7SHA1) RaiseUnsupportedSignatureType();
  std::string cms = CompleteCMS(preSignature, ours, windowDigest);
  // The token stamps the signature value, which does not exist before the party has answered; a
  // time-stamp can therefore be asked for in this phase and not in the first. The PKCS#1 format
  // has returned already and gets none.
  if (FTSPClient == nullptr) return cms;
  try {
    TCMSAdditions stamp;
    stamp.timestampTokens.push_back(FTSPClient->Timestamp(FHashAlgorithm, Digest(FHashAlgorithm, SignatureValue(cms))));
    return AddToCMS(cms, stamp);
  } catch (const std::exception& e) {
    RethrowIfFatal();
    // With the failure ignored, cms is unchanged, because the stamped copy is made by AddToCMS and
    // returned directly.
    if (!FIgnoreTimestampFailure) RaiseMessageSignerError(e);
  }
  return cms;
}

std::string TElPDFPublicKeySecurityHandler::ExtractAsyncData(const TElDCAsyncState& state) {
  return DocumentAttributesOf(SigningStateOf(state));
}

// ---- revocation values ----

std::string TElPDFPublicKeySecurityHandler::EncodeRevocationInfo() const {
  // Builds a SEQUENCE with up to three parts: CRLs under [0], OCSP responses under [1] and other
  // values under [2], each part wrapping a SEQUENCE of its items. CRLs and responses are appended
  // as complete encodings without a header of their own. DecodeRevocationInfo reads the same
  // layout.
  std::string crls, responses, others;
  for (int32_t i = 0; i < FRevocationInfo.GetCRLCount(); ++i) {
    try {
      crls += FRevocationInfo.GetCRL(i)->SaveToBuffer();
    } catch (...) {
      RethrowIfFatal();  // a CRL that cannot be encoded is left out
    }
  }
  for (int32_t i = 0; i < FRevocationInfo.GetOCSPResponseCount(); ++i) responses += FRevocationInfo.GetOCSPResponse(i);
  const TElRelativeDistinguishedName& other = FRevocationInfo.OtherInfo();
  for (int32_t i = 0; i < other.Count(); ++i)
    others += Tlv(0x30, Tlv(0x06, other.OIDs(i)) + Tlv(0x04, other.Values(i)));
  // The counts decide, not the encoded strings. With a single CRL that cannot be encoded, the
  // result is the empty SEQUENCE 30 00 and not an empty string, so the attribute is still added.
  if (FRevocationInfo.GetCRLCount() == 0 && FRevocationInfo.GetOCSPResponseCount() == 0 && other.Count() == 0)
    return {};
  std::string archive;
  if (!crls.empty()) archive += Tlv(0xA0, Tlv(0x30, crls));
  if (!responses.empty()) archive += Tlv(0xA1, Tlv(0x30, responses));
  if (!others.empty()) archive += Tlv(0xA2, Tlv(0x30, others));
  return Tlv(0x30, archive);
}

// Counts the same items as EncodeRevocationInfo without building the archive. One CRL of 1000
// bytes and one response of 500 give 32 + 1008 + 508 = 1548. A CRL that fails to encode adds
// nothing, as it is left out of the archive too. A new kind of item has to be added in both
// functions, or the reserved room falls short.
int64_t TElPDFPublicKeySecurityHandler::RevocationInfoEstimate() const {
  const TElRelativeDistinguishedName& other = FRevocationInfo.OtherInfo();
  if (FRevocationInfo.GetCRLCount() == 0 && FRevocationInfo.GetOCSPResponseCount() == 0 && other.Count() == 0) return 0;
  int64_t size = kRevocationBase;
  for (int32_t i = 0; i < FRevocationInfo.GetCRLCount(); ++i) {
    try {
      size += static_cast<int64_t>(FRevocationInfo.GetCRL(i)->SaveToBuffer().size()) + kRevocationItemOverhead;
    } catch (...) {
      RethrowIfFatal();
    }
  }
  for (int32_t i = 0; i < FRevocationInfo.GetOCSPResponseCount(); ++i)
    size += static_cast<int64_t>(FRevocationInfo.GetOCSPResponse(i).size()) + kRevocationItemOverhead;
  for (int32_t i = 0; i < other.Count(); ++i)
    size += static_cast<int64_t>(other.OIDs(i).size() + other.Values(i).size()) + kRevocationItemOverhead;
  return size;
}

// Adds what it can read to FRevocationInfo and steps over parts and items of another shape, so a
// damaged archive does not fail the signature check. It does not empty the list first;
// ValidateHashPKCS7 does that.
void TElPDFPublicKeySecurityHandler::DecodeRevocationInfo(std::string_view data) {
  const auto top = ReadDer(data);
  if (!top || top->tag != 0x30) return;
  const auto parts = DerChildren(*top);
  if (!parts) return;
  for (const TDer& part : *parts) {
    if (part.tag != 0xA0 && part.tag != 0xA1 && part.tag != 0xA2) continue;
    const auto wrapped = DerChildren(part);
    // The context tag has to wrap exactly one SEQUENCE, as EncodeRevocationInfo writes it.
    if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != 0x30) continue;
    const auto items = DerChildren((*wrapped)[0]);
    if (!items) continue;
    for (const TDer& item : *items) {
      if (part.tag == 0xA0) {
        // The entry must exist before it can be loaded. When the loading fails it is taken out
        // again, so that no empty CRL remains and the count matches the CRLs that were read.
        const int32_t index = FRevocationInfo.AddCRL();
        try {
          FRevocationInfo.GetCRL(index)->LoadFromBuffer(item.whole);
        } catch (...) {
          RethrowIfFatal();
          FRevocationInfo.RemoveCRL(index);
        }
      } else if (part.tag == 0xA1) {
        FRevocationInfo.SetOCSPResponse(FRevocationInfo.AddOCSPResponse(), std::string(item.whole));
      } else {
        const auto pair = DerChildren(item);
        // An other-value item is a SEQUENCE of exactly an OID and an OCTET STRING.
        if (item.tag != 0x30 || !pair || pair->size() != 2 || (*pair)[0].tag != 0x06 || (*pair)[1].tag != 0x04)
          continue;
        FRevocationInfo.OtherInfo().Add((*pair)[0].content, (*pair)[1].content);
      }
    }
  }
}

// ---- the dictionary ----

void TElPDFPublicKeySecurityHandler::SaveCustomSignatureProps(TElPDFDictionary* signature) {
  // The PKCS#1 type is tested first, so FDetached has a say for the CMS formats alone.
  const std::string_view subFilter = FSignatureType == pstX509RSASHA1 ? kSubFilterPKCS1
                                     : FDetached                      ? kSubFilterDetached
                                                                      : kSubFilterSHA1;
  AddNameObjectToDictionary(signature, "SubFilter", Utf8ToUtf16(subFilter), true);
  // A CMS brings its certificates along; the bare RSA value does not, so what follows writes them
  // to /Cert.
  if (FSignatureType != pstX509RSASHA1) return;

  if (FCertStorage == nullptr || FCertStorage->Count() == 0)
    Raise(SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, pdfmsg::NoSigningCertificate);
  // A single certificate is written as a plain string and needs no private key here.
  // LoadCustomSignatureProps reads both the string and the array form.
  if (FCertStorage->Count() == 1) {
    AddStringObjectToDictionary(signature, "Cert", FCertStorage->Certificates(0)->DER(), seHexadecimal, true);
    return;
  }
  // The chain begins with the certificate that signs, chosen by the same rule as in
  // SigningCertificate. This order matters to the reader, which takes the first certificate of
  // /Cert as the signer's.
  const TElX509Certificate* current = nullptr;
  for (int32_t i = 0; i < FCertStorage->Count() && current == nullptr; ++i)
    if (FCertStorage->Certificates(i)->HasPrivateKey()) current = FCertStorage->Certificates(i);
  if (current == nullptr) return;

  std::vector<const TElX509Certificate*> chain;
  std::unordered_set<std::string> seen;
  while (current != nullptr) {
    // Guards against a circle: if A is issued by B and B by A, the second visit to A raises, where
    // the loop would otherwise never end. Comparing the DER bytes makes two copies of one
    // certificate count as the same.
    if (!seen.insert(current->DER()).second)
      Raise(SB_PDF_ERROR_INVALID_SIGNING_CERTIFICATE_CHAIN, pdfmsg::InvalidSigningCertificateChain);
    chain.push_back(current);
    // A self-issued certificate is its own issuer: the chain ends there.
    if (current->SelfIssued()) break;
    // The first other certificate that issued the current one is taken. If none is found, current
    // becomes null and the chain ends there, so a storage without the root still gives a usable,
    // shorter chain.
    const TElX509Certificate* issuer = nullptr;
    for (int32_t i = 0; i < FCertStorage->Count() && issuer == nullptr; ++i) {
      const TElX509Certificate* candidate = FCertStorage->Certificates(i);
      if (candidate != current && current->IsIssuedBy(*candidate)) issuer = candidate;
    }
    current = issuer;
  }
  TElPDFArray* array = signature->File()->New<TElPDFArray>();
  for (const TElX509Certificate* cert : chain) AddStringObjectToArray(array, cert->DER(), seHexadecimal);
  array->setRender(true);
  signature->SetItemByName("Cert", array);
}

// ---- reading ----

void TElPDFPublicKeySecurityHandler::LoadCustomSignatureProps(TElPDFDictionary* signature,
                                                              TSBPDFSignatureType /*type*/) {
  try {
    // The certificates are read before the format is looked at, because ExtractPKCS1HashAlgorithm
    // needs both the value in FSignature and the first certificate. Old certificates and signer
    // identifiers go first, or GetSignerCertificate could answer with those of another signature.
    FSignature = GetStringObjectFromDictionary(signature, "Contents", true);
    FSubfilter = SubFilterText(signature);
    FCertificates->Clear();
    ClearCertIDs();
    TElPDFObject* certEntry = signature->GetItemByName("Cert");
    // An entry that is not a string adds nothing, while a string that does not parse as a
    // certificate raises and ends in the common error below.
    const auto addCert = [this](TElPDFObject* obj) {
      auto* str = PDFCast<TElPDFString>(obj);
      if (str == nullptr) return;
      auto cert = std::make_unique<TElX509Certificate>();
      cert->LoadFromBuffer(str->BinaryValue());
      FCertificates->Add(std::move(cert));
    };
    // The second cast keeps a dictionary out, which would also pass as an array; its items are not
    // certificates.
    if (auto* array = PDFCast<TElPDFArray>(certEntry); array != nullptr && PDFCast<TElPDFDictionary>(array) == nullptr)
      for (int64_t i = 0; i < array->Count(); ++i) addCert(array->Items(i));
    else
      addCert(certEntry);

    // A SubFilter outside these leaves the signature type as it was and raises nothing;
    // ValidateHash later returns false for it.
    if (FSubfilter == kSubFilterDetached || FSubfilter == kSubFilterSHA1) {
      FSignatureType = pstPKCS7SHA1;
      FDetached = FSubfilter == kSubFilterDetached;
      ReadPKCS7(FDetached);
    } else if (FSubfilter == kSubFilterPKCS1) {
      FSignatureType = pstX509RSASHA1;
      FHashAlgorithm = ExtractPKCS1HashAlgorithm();
    }
  } catch (...) {
    // Whatever went wrong is reported as one error, with the original exception attached, so the
    // detail from ReadPKCS7 is found there and not in the outer code.
    RethrowIfFatal();
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION,
                                              pdfmsg::InvalidSecurityHandlerInformation, 0, std::current_exception());
  }
}

// /Contents is usually longer than the value, as the room reserved for it is filled up. The length
// of the first encoded object tells where the CMS ends: 3000 bytes of CMS in a 16384-byte entry
// give the first 3000. An unreadable length gives an empty string, which the callers report as
// invalid PKCS#7 data.
std::string TElPDFPublicKeySecurityHandler::LoadedPKCS7() const {
  const int64_t length = BERObjectLength(FSignature);
  if (length <= 0) return {};
  return FSignature.substr(0, static_cast<size_t>(length));
}

// The certificates, digest algorithm and signer identifiers of the loaded value. The
// check itself runs later against the real digest; here only its parsing counts.
void TElPDFPublicKeySecurityHandler::ReadPKCS7(bool detached) {
  const std::string cms = LoadedPKCS7();
  if (cms.empty()) Raise(SB_PDF_ERROR_INVALID_PKCS7_DATA, pdfmsg::InvalidPKCS7Data);
  TCMSVerifier verifier;
  // The detached check gets an empty digest, so a result such as DigestMismatch is expected at
  // this point and passes. The verifier is run for what it collects on the way.
  const TCMSResult result =
      detached ? verifier.Verify(cms, [](int32_t) { return std::string(); }) : verifier.VerifyEncapsulated(cms);
  if (result == TCMSResult::Malformed)
    throw EElPDFPublicKeySecurityHandlerError(
        SB_PDF_ERROR_INVALID_PKCS7_DATA,
        FormatMessage(pdfmsg::InvalidPKCS7DataCode, static_cast<int>(ValidationCode(result))));
  for (const std::string& der : verifier.Certificates()) {
    auto cert = std::make_unique<TElX509Certificate>();
    try {
      cert->LoadFromBuffer(der);
    } catch (...) {
      RethrowIfFatal();  // a carried certificate we cannot read identifies nobody
      continue;
    }
    FCertificates->Add(std::move(cert));
  }
  // Has to be settled at loading, because BeginHashCalculation uses it for the byte ranges before
  // ValidateHash sees the CMS again. A value without a known digest algorithm is hashed with
  // SHA-1.
  FHashAlgorithm = verifier.DigestAlgorithm() == algorithm::None ? algorithm::SHA1 : verifier.DigestAlgorithm();
  FCertIDs = verifier.SignerIds();
}

// Anything but an OCTET STRING gives an empty result, which the callers treat as unreadable.
std::string TElPDFPublicKeySecurityHandler::ExtractPKCS1PlainSignature(std::string_view data) {
  const auto item = ReadDer(data);
  if (!item || item->tag != 0x04) return {};
  return std::string(item->content);
}

int32_t TElPDFPublicKeySecurityHandler::ExtractPKCS1HashAlgorithm() const {
  std::string plain = ExtractPKCS1PlainSignature(FSignature);
  // The second attempt leaves off the last byte, for a value with one surplus byte behind it. The
  // estimate makes this likely: a 2048-bit key reserves 261 bytes and uses 260. ValidateHashPKCS1
  // repeats the same two attempts, and both must accept the same values.
  if (plain.empty() && !FSignature.empty())
    plain = ExtractPKCS1PlainSignature(std::string_view(FSignature).substr(0, FSignature.size() - 1));
  // Without a certificate there is no public key to open the value with. None tells the caller
  // that the algorithm is unknown, which is not an error here.
  if (plain.empty() || FCertificates->Count() == 0) return algorithm::None;
  std::string info;
  try {
    info = FCertificates->Certificates(0)->RSAPublicRecover(plain);
  } catch (...) {
    RethrowIfFatal();
    return algorithm::None;
  }
  // DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING }, short lengths only.
  const auto b = [&](size_t i) { return static_cast<uint8_t>(info[i]); };
  // The size test comes first, so that the header bytes can be read at all. For SHA-256 the block
  // is 51 bytes, 30 31 30 0D 06 09 and so on: 0x31 + 2 = 51, and 0x0D = 9 + 4, the 4 being the
  // OID's header and the NULL. The OID is then the 9 bytes from offset 6. An algorithm written
  // without the NULL fails the second equation and gives None.
  if (info.size() <= 5 || b(0) != 0x30 || info.size() != static_cast<size_t>(b(1)) + 2 || b(2) != 0x30 ||
      b(4) != 0x06 || b(3) != b(5) + 4 || info.size() < static_cast<size_t>(b(5)) + 6)
    return algorithm::None;
  return HashAlgorithmFromOID(std::string_view(info).substr(6, b(5)));
}

// ---- verification ----

bool TElPDFPublicKeySecurityHandler::ValidateHash(std::string_view digest) {
  // Goes by the SubFilter that was loaded, not by FSignatureType, which the caller may have set
  // for signing. An unknown format counts as not valid and raises nothing.
  if (FSubfilter == kSubFilterPKCS1) return ValidateHashPKCS1(digest);
  if (FSubfilter == kSubFilterDetached) return ValidateHashPKCS7(digest, true);
  if (FSubfilter == kSubFilterSHA1) return ValidateHashPKCS7(digest, false);
  return false;
}

bool TElPDFPublicKeySecurityHandler::ValidateHashPKCS1(std::string_view digest) {
  std::string plain = ExtractPKCS1PlainSignature(FSignature);
  if (plain.empty() && !FSignature.empty())
    plain = ExtractPKCS1PlainSignature(std::string_view(FSignature).substr(0, FSignature.size() - 1));
  if (plain.empty()) return false;
  // An unreadable value has already returned false; a missing certificate raises instead, since
  // the signature might be good and merely cannot be checked.
  if (FCertificates->Count() == 0) Raise(SB_PDF_ERROR_NO_SIGNER_CERTIFICATE, pdfmsg::NoSignerCertificate);
  // The same fallback as in BeginHashCalculation, so the digest and the algorithm named for it
  // agree.
  const int32_t hash = FHashAlgorithm == algorithm::None ? algorithm::SHA1 : FHashAlgorithm;
  RequireSupportedHash(hash);
  return FCertificates->Certificates(0)->VerifyDigest(hash, digest, plain);
}

// Checks the CMS against the digest and gathers what it carries: padding, timestamps, revocation
// values and signer identifiers. These are gathered for a failed check too, so their presence says
// nothing about validity; the return value and FLastValidationResult do.
bool TElPDFPublicKeySecurityHandler::ValidateHashPKCS7(std::string_view digest, bool detached) {
  FRevocationInfo.Clear();
  FDetached = detached;
  const std::string cms = LoadedPKCS7();
  if (cms.empty()) Raise(SB_PDF_ERROR_INVALID_PKCS7_DATA, pdfmsg::InvalidPKCS7Data);

  TCMSVerifier verifier;
  bool valid = false;
  if (detached) {
    // The verifier is handed the digest itself: the signed byte ranges were hashed already.
    const std::string given(digest);
    const TCMSResult result = verifier.Verify(cms, [&given](int32_t) { return given; });
    FLastValidationResult = ValidationCode(result);
    valid = result == TCMSResult::Valid;
  } else {
    const TCMSResult result = verifier.VerifyEncapsulated(cms);
    FLastValidationResult = ValidationCode(result);
    valid = result == TCMSResult::Valid;
    // A valid CMS proves no more than that the embedded digest was signed. It must also equal the
    // digest of this document, or a signature made over another document would count as valid
    // here.
    if (valid && verifier.EncapsulatedContent() != digest) {
      FLastValidationResult = pkvalidation::DigestMismatch;
      valid = false;
    }
  }
  FUsePSS = verifier.UsedPSS();
  // A token is reported only once it is known to stamp this signature value.
  int32_t rejected = 0;
  for (const TSoundTimestamp& sound : SoundSignatureTimestamps(verifier.TimestampTokens(), cms, rejected))
    FTimestamps.push_back(sound.token);
  if (const auto archive = verifier.SignedAttributeValue(SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL))
    DecodeRevocationInfo(*archive);
  FCertIDs = verifier.SignerIds();
  return valid;
}

// For the CMS formats the identifiers are tried in order, by subject key identifier if there is
// one, else by issuer and serial number. The pointer belongs to FCertificates and ends with the
// next load or Initialize. Null means that the signature did not bring its signer's certificate
// along.
const TElX509Certificate* TElPDFPublicKeySecurityHandler::GetSignerCertificate() const {
  if (FSignatureType == pstX509RSASHA1) return FCertificates->Count() > 0 ? FCertificates->Certificates(0) : nullptr;
  for (const TCMSVerifier::TCMSSignerId& id : FCertIDs) {
    for (int32_t i = 0; i < FCertificates->Count(); ++i) {
      const TElX509Certificate* cert = FCertificates->Certificates(i);
      try {
        const bool match = !id.subjectKeyId.empty()
                               ? cert->SubjectKeyIdentifier() == id.subjectKeyId
                               : cert->IssuerDER() == id.issuerDER && cert->SerialNumber() == id.serial;
        if (match) return cert;
      } catch (...) {
        // A certificate whose fields cannot be read is no match; the search goes on with the next.
        RethrowIfFatal();
      }
    }
  }
  return nullptr;
}

// ---- the rest of the contract ----

std::string TElPDFPublicKeySecurityHandler::AddSignatureTimestamp() {
  // Returns a new CMS with the token added and leaves FSignature as it is, so the caller has to
  // store the result. FIgnoreTimestampFailure is not asked: without the token there would be
  // nothing to return.
  if (FTSPClient == nullptr) Raise(SB_PDF_ERROR_NO_TSP_CLIENT, pdfmsg::NoTSPClient);
  // Other signers may write indefinite lengths; the token goes into a copy with definite
  // ones, which holds the same signed bytes.
  const std::string loaded = LoadedPKCS7();
  const std::optional<std::string> cms = loaded.empty() ? std::nullopt : DefiniteLengths(loaded);
  std::string signatureValue;
  if (cms) {
    try {
      signatureValue = SignatureValue(*cms);
    } catch (const EElPDFError&) {
      // raised below in this handler's terms
    }
  }
  // The common end of three failures: no loaded CMS, no definite-length copy, or no signature
  // value in it. Past this line cms holds a value, so it may be dereferenced.
  if (signatureValue.empty()) Raise(SB_PDF_ERROR_INVALID_PKCS7_DATA, pdfmsg::InvalidPKCS7Data);
  try {
    TCMSAdditions stamp;
    stamp.timestampTokens.push_back(FTSPClient->Timestamp(FHashAlgorithm, Digest(FHashAlgorithm, signatureValue)));
    return AddToCMS(*cms, stamp);
  } catch (const EElPDFError&) {
    // Has to precede the general handler, which would turn an error already in PDF terms into a
    // PKCS#7 signing error.
    throw;
  } catch (const std::exception& e) {
    RethrowIfFatal();
    RaiseMessageSignerError(e);
  }
}

// Always raises; the two outputs are set beforehand, so a caller that catches the error finds them
// false.
std::string TElPDFPublicKeySecurityHandler::UpdateSignature(bool& signatureValueChanged, bool& documentChanged) {
  signatureValueChanged = false;
  documentChanged = false;
  Raise(SB_PDF_ERROR_UNSUPPORTED_FEATURE, pdfmsg::UnsupportedFeature);
}

bool TElPDFPublicKeySecurityHandler::GetSignatureInfo(std::u16string& signerName, std::u16string& signerDetails,
                                                      std::u16string& algorithmText) {
  const TElX509Certificate* cert = nullptr;
  // Describes the certificate configured for signing, not the one found in a loaded signature; the
  // choice is that of AsyncCertificateOrNull. Without one, fixed texts are returned and the call
  // still succeeds.
  if (FCertStorage != nullptr) {
    for (int32_t i = 0; i < FCertStorage->Count() && cert == nullptr; ++i)
      if (FCertStorage->Certificates(i)->HasPrivateKey()) cert = FCertStorage->Certificates(i);
    if (cert == nullptr && FCertStorage->Count() > 0) cert = FCertStorage->Certificates(0);
  }
  if (cert == nullptr) {
    signerName = u"Unknown Signer";
    signerDetails = u"Unknown Signer";
    algorithmText = u"Unknown Algorithm";
    return true;
  }
  const auto attributes = cert->SubjectAttributes();
  const std::string cn = FirstAttribute(attributes, kOidCommonName);
  const std::string country = FirstAttribute(attributes, kOidCountry);
  const std::string org = FirstAttribute(attributes, kOidOrganization);
  const std::string email = FirstAttribute(attributes, kOidEmail);
  // The common name is preferred, then the organization, then the e-mail address.
  if (!cn.empty())
    signerName = Utf8ToUtf16(cn);
  else if (!org.empty())
    signerName = Utf8ToUtf16(org);
  else if (!email.empty())
    signerName = Utf8ToUtf16(email);

  std::vector<std::string> lines;
  if (!cn.empty()) lines.push_back("CN=" + cn);
  if (!country.empty()) lines.push_back("C=" + country);
  if (!org.empty()) lines.push_back("O=" + org);
  if (!email.empty()) lines.push_back("E=" + email);
  for (const auto& [type, value] : attributes) {
    // The details have at most four lines, and the four named attributes go first. With CN, C and
    // O present and two further attributes, the first of those two fills the fourth line and the
    // other is left out. Further attributes appear under their dotted type.
    if (lines.size() >= 4) break;
    if (type == kOidCommonName || type == kOidCountry || type == kOidOrganization || type == kOidEmail) continue;
    lines.push_back(type + "=" + value);
  }
  std::string details;
  for (const std::string& line : lines) details += (details.empty() ? "" : "\r\n") + line;
  signerDetails = Utf8ToUtf16(details);
  algorithmText = KeyAlgorithmText(*cert);
  return true;
}

// ---- public-key encryption ----

namespace {

// With s3 and s4 the envelopes stand in /Encrypt itself, with s5 in the crypt filter. The reading
// and the writing code both branch on this.
constexpr std::string_view kSubFilterS3 = "adbe.pkcs7.s3";
constexpr std::string_view kSubFilterS4 = "adbe.pkcs7.s4";
constexpr std::string_view kSubFilterS5 = "adbe.pkcs7.s5";
// The envelope content is this seed, normally followed by 4 permission bytes, so 20 or 24 bytes
// are accepted when reading.
constexpr size_t kSeedSize = 20;
// Held as the bare content octets, without tag and length, for a direct comparison with the
// algorithm of a recipient info.
const std::string kRSAEncryptionOid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);

[[noreturn]] void RaiseInvalidInformation() {
  Raise(SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION, pdfmsg::InvalidSecurityHandlerInformation);
}

// Runs body; an ordinary failure other than the handler's own becomes "Invalid security
// handler information", the fatal kinds pass.
template <class F>
void ReadingEncryptionInformation(F&& body) {
  try {
    body();
  } catch (const EElPDFSecurityHandlerError&) {
    throw;
  } catch (...) {
    RethrowIfFatal();
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_SECURITY_HANDLER_INFORMATION,
                                              pdfmsg::InvalidSecurityHandlerInformation, 0, std::current_exception());
  }
}

// Views into the encoded name, not copies: the name has to outlive the attributes read from it.
struct TNameAttribute {
  std::string_view oid;
  std::string_view value;
  uint8_t tag;
};

// The attributes of a DER Name in encoded order; nothing when it does not read.
std::optional<std::vector<TNameAttribute>> NameAttributes(std::string_view name) {
  // Attributes that share one RDN are flattened, so a SET of two pairs gives two entries. A
  // well-formed empty name gives an empty list, which differs from the nullopt of a malformed one,
  // though CompareRDNARBug matches neither.
  const auto top = ReadDer(name);
  if (!top || top->tag != 0x30) return std::nullopt;
  const auto sets = DerChildren(*top);
  if (!sets) return std::nullopt;
  std::vector<TNameAttribute> out;
  for (const TDer& set : *sets) {
    const auto pairs = set.tag == 0x31 ? DerChildren(set) : std::nullopt;
    if (!pairs) return std::nullopt;
    for (const TDer& pair : *pairs) {
      const auto parts = pair.tag == 0x30 ? DerChildren(pair) : std::nullopt;
      if (!parts || parts->size() != 2 || (*parts)[0].tag != 0x06) return std::nullopt;
      out.push_back({(*parts)[0].content, (*parts)[1].content, (*parts)[1].tag});
    }
  }
  return out;
}

// Serial numbers are equal as integers: a leading zero octet that only keeps the value
// positive does not count.
std::string_view SignificantSerial(std::string_view serial) {
  while (serial.size() > 1 && serial[0] == '\0') serial.remove_prefix(1);
  // One octet is always kept of a serial that has any: 00 9A becomes 9A, while 00 00 becomes 00.
  return serial;
}

}  // namespace

TElPDFPublicKeyRecipientGroup::TElPDFPublicKeyRecipientGroup() : FKeyEncryptionAlgorithm(algorithm::TripleDES) {}

// For an envelope read from a document. The cipher is taken from FMessage because the parameter is
// empty after the move. FMessage must therefore be declared before FKeyEncryptionAlgorithm, as
// members are initialised in the order of their declaration.
TElPDFPublicKeyRecipientGroup::TElPDFPublicKeyRecipientGroup(std::unique_ptr<TCMSEnvelope> message,
                                                             int32_t permissionsRevision)
    : FMessage(std::move(message)),
      FKeyEncryptionAlgorithm(FMessage ? FMessage->ContentAlgorithm() : algorithm::TripleDES),
      FPermissionsRevision(permissionsRevision) {}

TElPDFPublicKeyRecipientGroup::~TElPDFPublicKeyRecipientGroup() {
  WipeSecret(FDecryptionSeed);
}

// Recipient infos come from a loaded envelope, while Recipients lists the certificates added for a
// new one. The two lists are filled separately, so an index into one means nothing in the other.
const TCMSEnvelope::TRecipient& TElPDFPublicKeyRecipientGroup::RecipientInfo(int32_t index) const {
  if (index < 0 || index >= RecipientInfoCount())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
  return FMessage->Recipients()[static_cast<size_t>(index)];
}

const TElX509Certificate& TElPDFPublicKeyRecipientGroup::Recipients(int32_t index) const {
  if (index < 0 || index >= RecipientCount())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
  return *FRecipientCerts[static_cast<size_t>(index)];
}

// The group owns its copy, so the caller may release the certificate afterwards. The result is the
// index to use with Recipients.
int32_t TElPDFPublicKeyRecipientGroup::AddRecipient(const TElX509Certificate& cert) {
  // Only the public part is needed to seal for it.
  auto copy = std::make_unique<TElX509Certificate>();
  copy->LoadFromBuffer(cert.DER());
  FRecipientCerts.push_back(std::move(copy));
  return RecipientCount() - 1;
}

void TElPDFPublicKeyRecipientGroup::ClearRecipients() {
  FRecipientCerts.clear();
}

void TElPDFPublicKeyRecipientGroup::MakeEnvelope(const std::string& seed) {
  std::string content = seed;
  const auto permissions = static_cast<uint32_t>(FPermissions.Save(3, true));
  // The permissions follow the seed with the low byte first: 0xFFFFFFFC is appended as FC FF FF
  // FF. ProcessDecryptedSessionKey puts them together in the same order.
  for (int shift = 0; shift < 32; shift += 8) content += static_cast<char>((permissions >> shift) & 0xFF);
  std::vector<const TElX509Certificate*> recipients;
  for (const auto& cert : FRecipientCerts) recipients.push_back(cert.get());
  try {
    FRecipientBlob = TCMSEnvelope::Seal(content, recipients, FKeyEncryptionAlgorithm);
  } catch (const EElException& e) {
    // The content holds the seed in the clear, so it is wiped here as well as after a successful
    // sealing.
    WipeSecret(content);
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_ENCRYPTION_FAILED,
                                              FormatMessage(pdfmsg::EncryptionFailed, e.ErrorCode()), e.ErrorCode(),
                                              std::current_exception());
  }
  WipeSecret(content);
}

bool TElPDFPublicKeyRecipientGroup::CompareRDNARBug(std::string_view a, std::string_view b) {
  const auto first = NameAttributes(a);
  const auto second = NameAttributes(b);
  if (!first || !second) return false;
  // The shorter length sets how many of the first name's attributes are looked up, and the rest
  // are not examined. With C, O, CN against C, O the first two are found and the names match; with
  // CN, C, O against C, O the search fails at CN. The arguments are thus not interchangeable: the
  // recipient info's name goes first.
  const size_t n = std::min(first->size(), second->size());
  // Without this, an empty name would pass the loop unexamined and match any issuer.
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) {
    const TNameAttribute& wanted = (*first)[i];
    const bool found = std::any_of(second->begin(), second->end(), [&](const TNameAttribute& have) {
      return have.oid == wanted.oid && have.value == wanted.value && have.tag == wanted.tag;
    });
    if (!found) return false;
  }
  return true;
}

bool TElPDFPublicKeyRecipientGroup::RecipientInfoMatch(int32_t index, const TElX509Certificate& cert) const {
  if (index < 0 || index >= RecipientInfoCount()) return false;  // also without an envelope
  const TCMSEnvelope::TRecipient& info = FMessage->Recipients()[static_cast<size_t>(index)];
  // An info without an issuer name cannot be matched this way, and an empty certificate has
  // nothing to compare.
  if (info.issuerDER.empty() || cert.Empty()) return false;
  return CompareRDNARBug(info.issuerDER, cert.IssuerDER()) &&
         SignificantSerial(info.serial) == SignificantSerial(cert.SerialNumber());
}

// Compares names and serial numbers without using a private key, so DecryptSessionKey can pass
// over groups that are not meant for the caller's certificates. A matching certificate without its
// key does not count.
bool TElPDFPublicKeyRecipientGroup::RecipientCertificatePresent(const TElMemoryCertStorage* storage) const {
  if (storage == nullptr) return false;
  for (int32_t c = 0; c < storage->Count(); ++c) {
    const TElX509Certificate* cert = storage->Certificates(c);
    if (!cert->HasPrivateKey()) continue;
    for (int32_t i = 0; i < RecipientInfoCount(); ++i)
      if (RecipientInfoMatch(i, *cert)) return true;
  }
  return false;
}

// Tries each RSA recipient info against the certificates that match it, until one yields a usable
// seed. False leaves the group unopened, and the handler goes on to the next group.
bool TElPDFPublicKeyRecipientGroup::DecryptSessionKey(const TElMemoryCertStorage* storage) {
  if (storage == nullptr) return false;
  for (int32_t i = 0; i < RecipientInfoCount(); ++i) {
    if (FMessage->Recipients()[static_cast<size_t>(i)].keyEncryptionAlgorithm != kRSAEncryptionOid) continue;
    for (int32_t c = 0; c < storage->Count(); ++c) {
      const TElX509Certificate* cert = storage->Certificates(c);
      if (!cert->HasPrivateKey() || cert->KeyAlgorithm() != TKeyAlgorithm::RSA || !RecipientInfoMatch(i, *cert))
        continue;
      std::optional<std::string> content = FMessage->Decrypt(static_cast<size_t>(i), *cert);
      if (!content) continue;
      // The decrypted content is wiped before the result is looked at, so it goes whether or not
      // it was accepted.
      const bool taken = ProcessDecryptedSessionKey(*content);
      WipeSecret(*content);
      // A content of another size is no seed: the next certificate may open a proper one.
      if (taken) return true;
    }
  }
  return false;
}

bool TElPDFPublicKeyRecipientGroup::ProcessDecryptedSessionKey(const std::string& data) {
  if (data.size() != kSeedSize && data.size() != kSeedSize + 4) return false;
  // A content of 20 bytes names no permissions, and all bits set then stand for no restriction.
  uint32_t permissions = 0xFFFFFFFFu;
  if (data.size() == kSeedSize + 4) {
    permissions = 0;
    for (size_t i = 0; i < 4; ++i)
      permissions |= static_cast<uint32_t>(static_cast<uint8_t>(data[kSeedSize + i])) << (8 * i);
  }
  FPermissions.Load(permissions, FPermissionsRevision, true);
  // A non-empty seed is the mark of an opened group: OpenedPermissions, DecryptSessionKey and
  // ProduceStreamKey look for it.
  FDecryptionSeed = data.substr(0, kSeedSize);
  return true;
}

void TElPDFPublicKeySecurityHandler::ClearRecipientGroups() {
  FRecipientGroups.clear();
  FRecipientBlob.clear();
  WipeKeys();
}

// The flags go together with the secrets. If FKeyCalculated stayed set, GenerateEncryptionKey
// would not derive a new key; if FGenerating stayed set, the empty seed would be taken for that of
// a new encryption.
void TElPDFPublicKeySecurityHandler::WipeKeys() {
  WipeSecret(FStreamKey);
  FStreamKey.clear();
  WipeSecret(FSeed);
  FSeed.clear();
  FGenerating = false;
  FKeyDecrypted = false;
  FKeyCalculated = false;
}

// The group is held through a pointer, so the reference stays good when further groups are added.
// It ends when the group is removed or the groups are cleared.
TElPDFPublicKeyRecipientGroup& TElPDFPublicKeySecurityHandler::AddRecipientGroup() {
  return *FRecipientGroups.emplace_back(std::make_unique<TElPDFPublicKeyRecipientGroup>());
}

void TElPDFPublicKeySecurityHandler::RemoveRecipientGroup(int32_t index) {
  if (index < 0 || index >= RecipientGroupCount())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
  FRecipientGroups.erase(FRecipientGroups.begin() + index);
}

// The permissions of the first group that was opened, which are those of the caller's own group.
// Null before decryption, and for a new encryption too, since its groups hold no recovered seed.
const TElPDFPermissions* TElPDFPublicKeySecurityHandler::OpenedPermissions() const {
  for (const auto& group : FRecipientGroups)
    if (!group->DecryptionSeed().empty()) return &group->Permissions();
  return nullptr;
}

void TElPDFPublicKeySecurityHandler::LoadCustomEncryptionProps(TElPDFDictionary* encrypt) {
  ReadingEncryptionInformation([&] {
    // Old groups and keys go before anything is read, so that a failure below does not leave the
    // handler with the key of another document.
    ClearRecipientGroups();
    FSubfilterInt = 0;
    if (encrypt == nullptr) RaiseInvalidInformation();
    FSubfilter = SubFilterText(encrypt);
    FSubfilterInt = FSubfilter == kSubFilterS3   ? 3
                    : FSubfilter == kSubFilterS4 ? 4
                    : FSubfilter == kSubFilterS5 ? 5
                                                 : 0;
    if (FSubfilterInt == 0) RaiseInvalidInformation();
    // Clamped before narrowing: a value such as 4294967298 would otherwise shrink to 2 and pass
    // for a genuine version, whereas it now becomes 1000.
    FAlgorithm = static_cast<int32_t>(std::clamp<int64_t>(GetExactIntFromDictionary(encrypt, "V", 0, false), 0, 1000));
    const int64_t length = GetExactIntFromDictionary(encrypt, "Length", 40, false);
    // RC4 keys of 40 to 128 bits in whole bytes; anything else would make a key the
    // per-object derivation cannot use.
    if (length < 40 || length > 256 || length % 8 != 0) RaiseInvalidInformation();
    FLength = static_cast<int32_t>(length);
    // With s5 the recipients are found in the crypt filter, which LoadCustomCipherInfo reads
    // afterwards; here it is enough that /CF is a dictionary. The other formats have their
    // recipients at hand.
    if (FSubfilterInt == 5) {
      if (PDFCast<TElPDFDictionary>(FollowOnce(encrypt->GetItemByName("CF"))) == nullptr) RaiseInvalidInformation();
    } else {
      ExtractRecipients(encrypt->GetItemByName("Recipients"));
    }
  });
}

void TElPDFPublicKeySecurityHandler::LoadCustomCipherInfo(TElPDFDictionary* cf, std::string_view stmF,
                                                          std::string_view strF) {
  ReadingEncryptionInformation([&] {
    // The handler derives one key for streams and strings alike, so they have to name the same
    // filter.
    if (stmF != strF) Raise(SB_PDF_ERROR_UNSUPPORTED_FEATURE, pdfmsg::UnsupportedFeature);
    auto* filter = cf ? PDFCast<TElPDFDictionary>(FollowOnce(cf->GetItemByName(stmF))) : nullptr;
    if (filter == nullptr) RaiseInvalidInformation();
    TElPDFObject* recipients = filter->GetItemByName("Recipients");
    // An s3 or s4 dictionary has its recipient strings already; its crypt filter may
    // leave them out.
    if (recipients != nullptr || FSubfilterInt == 5) ExtractRecipients(recipients);
    auto* cfm = PDFCast<TElPDFName>(FollowOnce(filter->GetItemByName("CFM")));
    // The method decides the key length. "None", or a method not listed below, leaves the length
    // read from /Encrypt.
    const std::string method = cfm ? cfm->NameBytes() : "None";
    if (method == "AESV2") {
      FLength = 128;
    } else if (method == "AESV3") {
      FLength = 256;
    } else if (method == "V2") {
      // The filter's own key length when it is a usable RC4 key (some writers give bytes),
      // else 128.
      int64_t bits = GetExactIntFromDictionary(filter, "Length", 128, false);
      // A value up to 16 is taken as bytes: 16 becomes 128 and 5 becomes 40. After that, a length
      // such as 200 or 44 is no usable RC4 key and gives 128.
      if (bits > 0 && bits <= 16) bits *= 8;
      FLength = bits >= 40 && bits <= 128 && bits % 8 == 0 ? static_cast<int32_t>(bits) : 128;
    }
    // The flag has a meaning from version 4 on, and a missing one means that the metadata are
    // encrypted. It must be known before the key is derived, as ProduceStreamKey hashes four extra
    // bytes when it is false.
    if (FAlgorithm == 4 || FAlgorithm == 5) {
      auto* flag = PDFCast<TElPDFBoolean>(FollowOnce(filter->GetItemByName("EncryptMetadata")));
      SetEncryptMetadata(flag == nullptr || flag->Bool());
    }
  });
}

void TElPDFPublicKeySecurityHandler::ExtractRecipients(TElPDFObject* recipients) {
  // Recipients named by a crypt filter replace those read from /Encrypt and are not added to them;
  // otherwise the key digest would cover both sets.
  ClearRecipientGroups();
  auto* array = PDFCast<TElPDFArray>(recipients);
  if (array == nullptr || PDFCast<TElPDFDictionary>(array) != nullptr) RaiseInvalidInformation();
  // Permission bits of the old subfilter follow the revision 2 layout.
  const int32_t revision = FSubfilterInt == 3 ? 2 : 3;
  for (int64_t i = 0; i < array->Count(); ++i) {
    auto* str = PDFCast<TElPDFString>(array->Items(i));
    if (str == nullptr) RaiseInvalidInformation();
    const std::string bytes = str->BinaryValue();
    // The strings are joined exactly as stored and in array order, because the key digest runs
    // over these bytes. Re-encoding or sorting them would give another key.
    FRecipientBlob += bytes;
    auto message = std::make_unique<TCMSEnvelope>();
    if (!message->Load(bytes)) RaiseInvalidInformation();
    if (!message->IsEnveloped()) continue;  // counts in the key digest all the same
    FRecipientGroups.push_back(std::make_unique<TElPDFPublicKeyRecipientGroup>(std::move(message), revision));
  }
}

// The private-key work is done once: FKeyDecrypted short-cuts later calls. A group opened earlier
// through its own DecryptSessionKey counts as well; otherwise the groups are tried in order until
// one opens.
void TElPDFPublicKeySecurityHandler::DecryptSessionKey() {
  if (FKeyDecrypted) return;
  bool opened = std::any_of(FRecipientGroups.begin(), FRecipientGroups.end(),
                            [](const auto& group) { return !group->DecryptionSeed().empty(); });
  for (size_t i = 0; i < FRecipientGroups.size() && !opened; ++i) {
    TElPDFPublicKeyRecipientGroup& group = *FRecipientGroups[i];
    opened = group.RecipientCertificatePresent(FCertStorage) && group.DecryptSessionKey(FCertStorage);
  }
  if (!opened) Raise(SB_PDF_ERROR_NO_DECRYPTION_KEY, pdfmsg::NoDecryptionKey);
  FKeyDecrypted = true;
}

void TElPDFPublicKeySecurityHandler::ProduceStreamKey() {
  const std::string* seed = nullptr;
  // A new encryption has its seed in FSeed. A loaded one gets it from the opened group, and
  // DecryptSessionKey raises if there is none.
  if (FGenerating) {
    seed = &FSeed;
  } else {
    DecryptSessionKey();
    for (const auto& group : FRecipientGroups)
      if (seed == nullptr && !group->DecryptionSeed().empty()) seed = &group->DecryptionSeed();
  }
  if (seed == nullptr) return;
  // The key is the start of a digest over seed, envelopes and, for metadata in the clear, four FF
  // bytes. A 256-bit key takes all 32 bytes of SHA-256; a 128-bit key takes the first 16 of the 20
  // that SHA-1 gives. The order of the updates is part of the format.
  THash hash(FLength == 256 ? algorithm::SHA256 : algorithm::SHA1);
  hash.Update(*seed);
  hash.Update(FRecipientBlob);
  if (!EncryptMetadata()) hash.Update(std::string_view("\xFF\xFF\xFF\xFF", 4));
  std::string digest = hash.Finish();
  FStreamKey.assign(static_cast<size_t>(FLength / 8), '\0');
  std::copy_n(digest.begin(), std::min(digest.size(), FStreamKey.size()), FStreamKey.begin());
  WipeSecret(digest);
  FKeyCalculated = true;
}

// Derives the key on first use and returns the stored one afterwards. After a failed
// InitializeEncryption the wiped flags lead to the decryption path, which raises when no group was
// opened, so no half-prepared key comes out.
std::string TElPDFPublicKeySecurityHandler::GenerateEncryptionKey() {
  if (!FKeyCalculated) ProduceStreamKey();
  if (!FKeyCalculated || FStreamKey.empty())
    Raise(SB_PDF_ERROR_ENCRYPTION_KEY_GENERATION_FAILED, pdfmsg::EncryptionKeyGenerationFailed);
  return FStreamKey;
}

// ---- a new encryption ----

namespace {

// Ciphers for the envelope, chosen per group and independent of the cipher for the document:
// AES-192 is allowed here, while MakeEnvelopes refuses it for the file.
bool SupportedEnvelopeCipher(int32_t contentAlgorithm) {
  switch (contentAlgorithm) {
    case algorithm::RC2:
    case algorithm::RC4:
    case algorithm::DES:
    case algorithm::TripleDES:
    case algorithm::AES128:
    case algorithm::AES192:
    case algorithm::AES256:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TElPDFPublicKeySecurityHandler::InitializeEncryption(TElPDFFile* file) {
  TElPDFSecurityHandler::InitializeEncryption(file);
  FPDFFile = file;
  // Must come before FGenerating is set, since WipeKeys clears that flag along with any key of an
  // earlier run.
  WipeKeys();
  FGenerating = true;
  FRecipientBlob.clear();
  // Crypt filters (s5) are needed for AES, and for metadata left in the clear.
  const bool s5 = StreamEncryptionAlgorithm() != algorithm::RC4 || (!EncryptMetadata() && Metadata() != nullptr);
  // Fixed before the envelopes are made, because MakeEnvelopes derives the /V value from it.
  FSubfilterInt = s5 ? 5 : 4;
  FSubfilter = s5 ? kSubFilterS5 : kSubFilterS4;
  FSeed = RandomBytes(kSeedSize);
  try {
    MakeEnvelopes();
  } catch (...) {
    // Half-made envelopes give no key anyone could open.
    WipeKeys();
    throw;
  }
}

void TElPDFPublicKeySecurityHandler::MakeEnvelopes() {
  // Asks for one certificate in any group. A group without certificates beside one that has some
  // passes this test and fails in its own MakeEnvelope.
  const bool anyCertificate = std::any_of(FRecipientGroups.begin(), FRecipientGroups.end(),
                                          [](const auto& group) { return group->RecipientCount() > 0; });
  if (!anyCertificate) Raise(SB_PDF_ERROR_NO_ENCRYPTION_CERTIFICATE, pdfmsg::NoEncryptionCertificate);
  for (const auto& group : FRecipientGroups) {
    if (!SupportedEnvelopeCipher(group->KeyEncryptionAlgorithm()))
      throw EElPDFPublicKeySecurityHandlerError(
          SB_PDF_ERROR_UNSUPPORTED_KEY_ENCRYPTION_ALGORITHM,
          FormatMessage(pdfmsg::UnsupportedKeyEncryptionAlgorithm, group->KeyEncryptionAlgorithm()));
    // Each group seals the same seed with its own permissions, so recipients of different groups
    // reach the same file key. The blobs are joined in group order, and RecipientsArray writes
    // them in that order too; if the two differed, a reader would derive another key.
    group->MakeEnvelope(FSeed);
    FRecipientBlob += group->RecipientBlob();
  }

  if (StreamEncryptionAlgorithm() != StringEncryptionAlgorithm())
    Raise(SB_PDF_ERROR_UNSUPPORTED_FEATURE, pdfmsg::UnsupportedFeature);
  const int32_t cipher = StreamEncryptionAlgorithm();
  if (cipher != algorithm::RC4 && cipher != algorithm::AES128 && cipher != algorithm::AES256)
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_UNSUPPORTED_ENCRYPTION_ALGORITHM,
                                              FormatMessage(pdfmsg::UnsupportedAlgorithm, cipher));
  // RC4 with s4 gives version 2 and 128 bits; with s5, RC4 and AES-128 give version 4 and 128
  // bits, and AES-256 gives version 5 and 256 bits. ProduceStreamKey picks its hash by this
  // length.
  FLength = cipher == algorithm::AES256 ? 256 : 128;
  FAlgorithm = FSubfilterInt == 5 ? (cipher == algorithm::AES256 ? 5 : 4) : 2;
}

// Writes the envelopes as sealed by MakeEnvelopes, one hexadecimal string per group. The groups
// must not change between that call and this one, as the key digest already covers them.
TElPDFArray* TElPDFPublicKeySecurityHandler::RecipientsArray(TElPDFDictionary* dict) const {
  auto* array = dict->File()->New<TElPDFArray>();
  for (const auto& group : FRecipientGroups) AddStringObjectToArray(array, group->RecipientBlob(), seHexadecimal);
  array->setRender(true);
  return array;
}

void TElPDFPublicKeySecurityHandler::SaveCustomEncryptionProps(TElPDFDictionary* encrypt) {
  // Writing is allowed after a successful InitializeEncryption and not for a merely loaded
  // encryption. The internal error is thrown again as the handler's class, with its code and text
  // kept.
  if (encrypt == nullptr || !FGenerating || (FSubfilterInt != 4 && FSubfilterInt != 5)) {
    const EElPDFError internal = PDFInternalError("ElPDFPublicKeySecurityHandler.SaveCustomEncryptionProps.1");
    throw EElPDFPublicKeySecurityHandlerError(internal.ErrorCode(), internal.what());
  }
  // A custom name takes the place of the handler's own, so "Adobe.PubSec" set by the caller is
  // what /Filter shows.
  const std::string filter = CustomName().empty() ? GetName() : CustomName();
  encrypt->AddName("Filter", Utf8ToUtf16(filter), true);
  encrypt->AddName("SubFilter", Utf8ToUtf16(FSubfilterInt == 4 ? kSubFilterS4 : kSubFilterS5), true);
  encrypt->AddInt("V", FAlgorithm, true);
  encrypt->AddInt("Length", FLength, true);
  // With s5 the envelopes are left to SaveCustomCipherInfo, so they appear in one place.
  if (FSubfilterInt == 4) encrypt->SetItemByName("Recipients", RecipientsArray(encrypt));
  encrypt->setRender(true);
}

void TElPDFPublicKeySecurityHandler::SaveCustomCipherInfo(TElPDFDictionary* filter, TSBPDFEncryptionSubject /*subject*/,
                                                          std::string& filterName) {
  // The name is returned even when no filter is given, so a caller can ask for it alone. Streams
  // and strings get the same name whatever the subject, which LoadCustomCipherInfo requires when
  // reading.
  filterName = "DefaultCryptFilter";
  if (filter == nullptr) return;
  filter->SetItemByName("Recipients", RecipientsArray(filter));
  filter->AddBoolean("EncryptMetadata", EncryptMetadata(), true);
  // Written for 128 bits too: readers that miss it take 40 bits, which no AES key has.
  filter->AddInt("Length", FLength, true);
  filter->setRender(true);
}

// May be called repeatedly: a class found under the name ends the call at once, and losing a race
// to another thread is treated the same way. Other registration errors pass to the caller.
void RegisterPublicKeySecurityHandler() {
  const TElPDFSecurityHandlerClass& handlerClass = TElPDFPublicKeySecurityHandler::Class();
  if (FindSecurityHandlerClass(handlerClass.GetName(), true, true) != nullptr) return;
  try {
    RegisterSecurityHandler(handlerClass);
  } catch (const EElPDFError& e) {
    // Another thread registered one between the look-up and here.
    if (e.ErrorCode() != SB_PDF_ERROR_SECURITY_HANDLER_ALREADY_REGISTERED) throw;
  }
}

}  // namespace tessolde
