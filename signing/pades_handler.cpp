/*
 * Makes, measures, extends and checks PAdES signature values: CMS signatures and document time
 * stamps. Signing takes two passes over the same building code: the estimate gathers revocation
 * data and builds the value with a placeholder signature, then the real pass builds it with the
 * signer's value and adds the time stamp. Both passes share the collected revocation records, the
 * token sizes and the list of failed addresses, which Initialize clears. Reading goes through
 * LoadCustomSignatureProps, whose choice of signature type steers the later check or update. The
 * update leaves the signature value alone and writes validation data into the document's /DSS
 * dictionary.
 */
#include "signing/pades_handler.h"

#include <algorithm>
#include <optional>

#include "pdf/base/bytes.h"
#include "pdf/base/errors.h"
#include "pdf/security/security_registry.h"
#include "pdf/syntax/containers.h"
#include "pdf/syntax/dict_helpers.h"
#include "pdf/syntax/file.h"
#include "pdf/syntax/indirect.h"
#include "pdf/syntax/object.h"
#include "pdf/syntax/references.h"
#include "pdf/syntax/stream.h"
#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/tsp_client.h"
#include "platform/tsp_http.h"
#include "platform/x509.h"
#include "signing/async_completion.h"
#include "signing/cms_edit.h"

namespace tessolde {
namespace {

constexpr std::string_view kSubFilterDetached = "adbe.pkcs7.detached";
// Read but not written: SaveCustomSignatureProps has no case for it. Loading maps it to pastBasic
// like the detached format, so ValidateHash looks at the subfilter again to tell the two apart.
constexpr std::string_view kSubFilterSHA1 = "adbe.pkcs7.sha1";
constexpr std::string_view kSubFilterCAdES = "ETSI.CAdES.detached";
constexpr std::string_view kSubFilterRFC3161 = "ETSI.RFC3161";

// Attribute types, as OID content octets (1.2.840.113549.1.9.16.2.x).
const std::string kOidSigningCertificate("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0C", 11);
// Base-128 groups, high bit set on all but the last octet: 2A is 1*40+2, 86 48 is 6*128+72 = 840,
// and 86 F7 0D is 6*16384+119*128+13 = 113549. The last octet, 2F, is 47; the older attribute
// above ends in 0C, 12.
const std::string kOidSigningCertificateV2("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x2F", 11);
const std::string kOidSignaturePolicy("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0F", 11);
// The two policy qualifiers hang under 1.2.840.113549.1.9.16.5, a sibling of the attribute arc
// above: the tenth octet is 05 instead of 02.
const std::string kOidSPUri("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x05\x01", 11);
const std::string kOidSPUserNotice("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x05\x02", 11);

// An adbe.pkcs7.sha1 value carries a digest; anything this long is something else.
constexpr size_t kLegacyContentLimit = 2048;

// The fixed floors of psesBasic.
constexpr int64_t kBasicSize = 16384;
// Also the least room reserved when the signing certificate is not known at the estimate, or when
// an external party makes the value and its size can't be measured here.
constexpr int64_t kBasicSizeWithArchive = 32764;
// Room a later token of the same authority may need beyond a trial token: the serial
// number, the nonce and the fraction of the time vary in length.
constexpr int64_t kTokenSlack = 64;
// Room for revocation data fetched again by SignHash (a responder's answer may differ
// from the one the estimate measured): a base, and a part of what was measured.
constexpr int64_t kRecollectSlack = 256;
constexpr int64_t kRecollectSlackDivisor = 16;

// Being noreturn lets callers go on after a failed check without a return of their own, as
// RequireSigningCertificate does before it dereferences the certificate.
[[noreturn]] void Raise(int32_t code, const std::string& message) {
  throw EElPDFAdvancedPublicKeySecurityHandlerError(code, message);
}

// Nothing goes between the items: each is a complete TLV and so marks its own end. Their order is
// kept.
std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += i;
  return out;
}

// The AlgorithmIdentifier of a digest algorithm; empty for one without an identifier here.
std::string DigestAlgorithmIdentifier(int32_t hash) {
  // An empty result is the signal for an unsupported algorithm; SignaturePolicyAttribute turns it
  // into an error before anything is encoded.
  const char* dotted = nullptr;
  switch (hash) {
    case algorithm::SHA1:
      dotted = "1.3.14.3.2.26";
      break;
    case algorithm::SHA256:
      dotted = "2.16.840.1.101.3.4.2.1";
      break;
    case algorithm::SHA384:
      dotted = "2.16.840.1.101.3.4.2.2";
      break;
    case algorithm::SHA512:
      dotted = "2.16.840.1.101.3.4.2.3";
      break;
    default:
      return {};
  }
  // The parameters are an explicit NULL, 05 00. The length 2 is passed because the second octet is
  // zero, where a plain C string would end.
  return Tlv(0x30, Tlv(0x06, OidFromDotted(dotted)) + std::string("\x05\x00", 2));
}

// IssuerSerial { GeneralNames { [4] issuer }, serialNumber }.
std::string IssuerSerial(const TElX509Certificate& cert) {
  // The issuer sits under the explicit tag [4], directoryName, since a Name is a CHOICE and can't
  // be tagged implicitly. The serial number goes under the INTEGER tag as it is, so it has to be
  // the content octets already.
  return Tlv(0x30, Tlv(0x30, Tlv(0xA4, cert.IssuerDER())) + Tlv(0x02, cert.SerialNumber()));
}

// signing-certificate-v2 (ESSCertIDv2 with SHA-256, the default algorithm left out) or,
// with v1, signing-certificate (ESSCertID with SHA-1); both with issuerSerial.
std::string SigningCertificateAttribute(const TElX509Certificate& cert, bool v1) {
  // Both forms nest alike: the hash and issuerSerial make one certificate identifier, that sits in
  // a list of identifiers, and the list sits in the attribute's own SEQUENCE. Only the hash
  // differs, which is why the reader has to know which attribute it took.
  if (v1) {
    const std::string id = Tlv(0x30, Tlv(0x04, Digest(algorithm::SHA1, cert.DER())) + IssuerSerial(cert));
    return Tlv(0x30, Tlv(0x30, id));
  }
  // The hash algorithm field must be absent here: DER doesn't allow a DEFAULT value to be encoded,
  // and SHA-256 is the default of ESSCertIDv2.
  const std::string id = Tlv(0x30, Tlv(0x04, Digest(algorithm::SHA256, cert.DER())) + IssuerSerial(cert));
  return Tlv(0x30, Tlv(0x30, id));
}

// The content octets of an INTEGER: the shortest two's complement form.
std::string DerInteger(int32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes += static_cast<char>((static_cast<uint32_t>(value) >> shift) & 0xFF);
  // A leading 00 or FF goes only while the next octet's top bit still gives the same sign. 128
  // starts as 00 00 00 80 and ends as 00 80, since a lone 80 would read as -128; 127 becomes 7F
  // and -1 becomes FF. One octet is always left, so 0 is 00.
  while (bytes.size() > 1 && ((bytes[0] == 0 && !(bytes[1] & 0x80)) || (bytes[0] == '\xFF' && (bytes[1] & 0x80))))
    bytes.erase(0, 1);
  return bytes;
}

std::string SignaturePolicyAttribute(const TPAdESSignaturePolicy& policy) {
  // Called for a policy with a non-empty OID. Text that gives no OID, or a hash algorithm without
  // an identifier here, raises an error, so a signature is not made with a policy it can't name.
  const std::string oid = OidFromDotted(policy.oid);
  const std::string alg = DigestAlgorithmIdentifier(policy.hashAlgorithm);
  if (oid.empty() || alg.empty())
    Raise(SB_PDF_ERROR_INVALID_SIGNATURE_INFORMATION, pdfmsg::InvalidSignatureInformation);
  // The policy hash is the caller's own and is written as given; the policy document is not read
  // here. The result is the policy OID, then the algorithm and hash, then the optional qualifiers.
  std::string value = Tlv(0x06, oid) + Tlv(0x30, alg + Tlv(0x04, policy.hash));
  std::string qualifiers;
  if (!policy.uri.empty()) qualifiers += Tlv(0x30, Tlv(0x06, kOidSPUri) + Tlv(0x16, policy.uri));
  if (!policy.noticeOrganization.empty() || !policy.explicitText.empty()) {
    // SPUserNotice { noticeRef { organization, noticeNumbers }, explicitText }, texts as UTF8String.
    std::string notice;
    if (!policy.noticeOrganization.empty()) {
      std::string numbers;
      // A notice reference needs both of its fields: an organization without numbers still gets an
      // empty SEQUENCE, and numbers without an organization are not written at all.
      for (int32_t n : policy.noticeNumbers) numbers += Tlv(0x02, DerInteger(n));
      notice += Tlv(0x30, Tlv(0x0C, policy.noticeOrganization) + Tlv(0x30, numbers));
    }
    if (!policy.explicitText.empty()) notice += Tlv(0x0C, policy.explicitText);
    qualifiers += Tlv(0x30, Tlv(0x06, kOidSPUserNotice) + Tlv(0x30, notice));
  }
  // The qualifier list is optional but may not be empty when present, so it is added only when at
  // least one qualifier was made.
  if (!qualifiers.empty()) value += Tlv(0x30, qualifiers);
  return Tlv(0x30, value);
}

// The ContentInfo with its outer layers (itself, its [0] and the SignedData) in
// indefinite-length form; what they hold stays DER. Unchanged when it is no ContentInfo.
std::string IndefiniteOuterLengths(const std::string& cms) {
  // Two zero octets close one indefinite-length value. Three layers are opened below, so three of
  // these end the result, innermost first.
  static const std::string kEnd(2, '\0');
  const auto info = ReadDer(cms);
  const auto parts = info ? DerChildren(*info) : std::nullopt;
  // The shape is checked down to the SignedData before anything is written, so a value of another
  // form comes back unchanged rather than half rewritten.
  if (!parts || parts->size() != 2 || (*parts)[1].tag != 0xA0) return cms;
  const auto wrapped = DerChildren((*parts)[1]);
  if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != 0x30) return cms;
  std::string out = "\x30\x80";
  out += (*parts)[0].whole;
  out += "\xA0\x80\x30\x80";
  // The inner content is copied octet for octet, so the signed attributes and the signature over
  // them are untouched. The size barely moves: for contents of 256 to 65535 octets a definite
  // header such as 30 82 hi lo takes 4 octets, and 30 80 with its two closing zeros takes 4 as
  // well.
  out += (*wrapped)[0].content;
  return out + kEnd + kEnd + kEnd;
}

std::vector<std::string> CRLsOf(const TElPDFPublicKeyRevocationInfo& info) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < info.GetCRLCount(); ++i) {
    try {
      out.push_back(info.GetCRL(i)->SaveToBuffer());
    } catch (...) {
      RethrowIfFatal();  // a CRL that cannot be encoded is left out
    }
  }
  return out;
}

std::vector<std::string> OCSPsOf(const TElPDFPublicKeyRevocationInfo& info) {
  std::vector<std::string> out;
  // A slot in the record may exist before its response is set; an empty one would otherwise become
  // an item of no octets in the joined lists.
  for (int32_t i = 0; i < info.GetOCSPResponseCount(); ++i)
    if (!info.GetOCSPResponse(i).empty()) out.push_back(info.GetOCSPResponse(i));
  return out;
}

std::vector<std::string> CertsOf(const TElPDFPublicKeyRevocationInfo& info) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < info.Certificates().Count(); ++i) out.push_back(info.Certificates().Certificates(i)->DER());
  return out;
}

// The adbe-revocationInfoArchival value of two records; empty when neither has a CRL,
// an OCSP response or another value. OCSP responses stay whole OCSPResponses here.
std::string RevocationArchive(const TElPDFPublicKeyRevocationInfo& a, const TElPDFPublicKeyRevocationInfo& b) {
  // The first record's items come before the second's in each list. Other values are wrapped here
  // as an OID with an OCTET STRING, so the record has to hold the bare OID content octets and the
  // bare value.
  std::vector<std::string> crls = CRLsOf(a), ocsps = OCSPsOf(a), others;
  for (auto& c : CRLsOf(b)) crls.push_back(std::move(c));
  for (auto& o : OCSPsOf(b)) ocsps.push_back(std::move(o));
  for (const auto* info : {&a, &b})
    for (int32_t i = 0; i < info->OtherInfo().Count(); ++i)
      others.push_back(Tlv(0x30, Tlv(0x06, info->OtherInfo().OIDs(i)) + Tlv(0x04, info->OtherInfo().Values(i))));
  // Empty tells BuildCMS to leave the attribute out instead of signing an archive with nothing in
  // it.
  if (crls.empty() && ocsps.empty() && others.empty()) return {};
  std::string archive;
  // The three lists are told apart by explicit tags alone: [0] for CRLs, [1] for OCSP responses,
  // [2] for other values. Each is optional, and a missing one leaves no trace.
  if (!crls.empty()) archive += Tlv(0xA0, Tlv(0x30, Join(crls)));
  if (!ocsps.empty()) archive += Tlv(0xA1, Tlv(0x30, Join(ocsps)));
  if (!others.empty()) archive += Tlv(0xA2, Tlv(0x30, Join(others)));
  return Tlv(0x30, archive);
}

// The record's other values are not carried over: of the places written here, only the adbe
// archive has room for them.
void AddRecord(TCMSAdditions& add, const TElPDFPublicKeyRevocationInfo& info) {
  for (auto& c : CertsOf(info)) add.certificates.push_back(std::move(c));
  for (auto& c : CRLsOf(info)) add.crls.push_back(std::move(c));
  for (auto& o : OCSPsOf(info)) add.ocspResponses.push_back(std::move(o));
}

// Used in log lines about a validation that already went wrong, so a name that can't be read must
// not throw and take the place of the failure being logged.
std::string SubjectText(const TElX509Certificate& cert) {
  try {
    return cert.SubjectName();
  } catch (...) {
    RethrowIfFatal();
    return "(unreadable certificate)";
  }
}

// The pointer must not be null, as rethrowing a null one is undefined. The callers meet this by
// passing current_exception() from inside a handler.
std::string ExceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "unknown error";
  }
}

// The container has changed: it and every direct container around it are rendered
// again, and the nearest indirect object around it is written by the update.
void MarkChanged(TElPDFArray* container) {
  // The step limit ends the walk if the parent links ever form a ring. A container not yet
  // attached to an indirect object is only flagged for rendering, so callers mark the container
  // that received the new item, after inserting it.
  int steps = 0;
  for (TElPDFObject* p = container; p != nullptr && steps < 4096; p = p->Parent(), ++steps) {
    if (auto* ind = PDFCast<TElPDFIndirect>(p)) {
      ind->XrefAdd();
      return;
    }
    // Dictionaries are reached by this cast too, as they are arrays in this object model; that is
    // why one function serves both kinds.
    if (auto* array = PDFCast<TElPDFArray>(p)) array->setRender(true);
    if (p->Parent() == p) return;
  }
}

// One item of the document security store: where it is and its decoded bytes.
struct TDSSItem {
  // The numbers are those of the reference in the store's array, so a signature's /VRI entry can
  // point at the same object. The bytes are decoded so that an item stored compressed compares
  // equal to a fresh one.
  int32_t objNum = 0, genNum = 0;
  std::string bytes;
};

// The items an array of /DSS holds; references that do not lead to a readable stream
// are left out.
std::vector<TDSSItem> ReadDSSItems(TElPDFArray* items) {
  std::vector<TDSSItem> out;
  // A dictionary also passes as an array, so one found where an array belongs is turned away here
  // and gives no items.
  if (items == nullptr || PDFCast<TElPDFDictionary>(items)) return out;
  for (int64_t i = 0; i < items->Count(); ++i) {
    auto* ref = PDFCast<TElPDFRef>(items->Items(i));
    TElPDFIndirect* ind = ref ? ref->Obj() : nullptr;
    auto* stream = ind ? PDFCast<TElPDFStream>(ind->Obj()) : nullptr;
    if (stream == nullptr) continue;
    try {
      TDecodeRequest request;
      // The decoded size asked for is capped at 64 << 20 = 67108864 bytes, 64 MiB, for each
      // stream, so a small compressed stream can't demand unlimited memory.
      request.maxOutput = int64_t{64} << 20;
      request.subject = {ind->ObjNumber(), ind->GenNumber(), -1};
      std::string bytes = stream->Decode(std::move(request)).data;
      if (!bytes.empty()) out.push_back({ref->ObjNumber(), ref->GenNumber(), std::move(bytes)});
    } catch (...) {
      RethrowIfFatal();
    }
  }
  return out;
}

// Two references are the same when object and generation number agree; the target is not opened.
// Items that aren't references are passed over.
bool HasReference(const TElPDFArray* array, int32_t objNum, int32_t genNum) {
  for (int64_t i = 0; i < array->Count(); ++i) {
    const auto* ref = PDFCast<TElPDFRef>(array->Items(i));
    if (ref && ref->ObjNumber() == objNum && ref->GenNumber() == genNum) return true;
  }
  return false;
}

// The built-in validator, used when the caller supplied no FChainValidator. The request's offline
// flag, completeness flag and moment replace those in the settings, while the anchors and the
// download function stay the settings' own.
TPAdESValidationOutcome PlatformValidate(const TValidationSettings& base, const TPAdESValidationRequest& request) {
  TValidationSettings settings = base;
  settings.offline = request.offline;
  settings.forceCompleteChain = request.forceCompleteChain;
  settings.atTime = request.atTime;
  TElX509ChainValidator validator(settings);
  validator.AddKnownCertificates(request.knownCertificatesDER);
  validator.AddKnownCRLs(request.knownCRLsDER);
  validator.AddKnownOCSPResponses(request.knownOCSPResponsesDER);
  TElX509Certificate cert;
  cert.LoadFromBuffer(request.certificateDER);
  const TValidationResult result = validator.Validate(cert);
  TPAdESValidationOutcome outcome;
  // Three results go into two flags: a chain whose state can't be decided is not valid, and is
  // marked undetermined so that a caller can tell it from a chain found bad.
  outcome.valid = result.validity == TChainValidity::Valid;
  outcome.reason = result.reason;
  outcome.reasons = result.reasons;
  outcome.selfSigned = result.selfSigned;
  outcome.undetermined = result.validity == TChainValidity::Unknown;
  // Every certificate used, the chain among them, each once.
  outcome.certificatesDER = result.certificatesDER;
  outcome.crlsDER = result.crlsDER;
  outcome.ocspResponsesDER = result.ocspResponsesDER;
  return outcome;
}

}  // namespace

// ---- class ----

TElPDFAdvancedPublicKeySecurityHandler::TElPDFAdvancedPublicKeySecurityHandler() = default;
TElPDFAdvancedPublicKeySecurityHandler::~TElPDFAdvancedPublicKeySecurityHandler() = default;

const TElPDFSecurityHandlerClass& TElPDFAdvancedPublicKeySecurityHandler::Class() {
  // One instance for the whole run, made at the first call, so the reference stays good for a
  // registry that keeps it.
  static const TSecurityHandlerClassOf<TElPDFAdvancedPublicKeySecurityHandler> handlerClass;
  return handlerClass;
}

const TElPDFSecurityHandlerClass& TElPDFAdvancedPublicKeySecurityHandler::HandlerClass() const {
  return Class();
}

bool TElPDFAdvancedPublicKeySecurityHandler::IsSignatureFormatSupported(std::string_view subFilter) {
  // The same four names LoadCustomSignatureProps accepts; a format added to one needs a case in
  // the other. UpdateForLtv asks here before it hands a foreign signature to this handler, where
  // an unlisted name would raise.
  return subFilter == kSubFilterDetached || subFilter == kSubFilterCAdES || subFilter == kSubFilterRFC3161 ||
         subFilter == kSubFilterSHA1;
}

void TElPDFAdvancedPublicKeySecurityHandler::Initialize() {
  // The base class goes first because it sets defaults of its own; the lines after it replace some
  // of them and would be lost in the other order.
  TElPDFPublicKeySecurityHandler::Initialize();
  SetSignatureType(pstPKCS7SHA1);
  SetDetached(true);
  // The signer sets its own; SHA-1 is no default for a new signature.
  SetHashAlgorithm(algorithm::SHA256);
  FPAdESSignatureType = pastEnhanced;
  // A handler used again after a two-phase run picks its certificate as a local one.
  FAsyncPhase = false;
  FCustomRevocationInfo.Clear();
  FCollectedRevocationInfo.Clear();
  FTimestampRevocationInfo.Clear();
  FEstimatedTokenSize = FMinimumTokenSize = FReceivedTokenSize = 0;
  FAutoCollectRevocationInfo = true;
  FIgnoreChainValidationErrors = false;
  FForceCompleteChainValidation = false;
  FIncludeRevocationInfoToAdbeAttribute = true;
  FDeepValidation = true;
  FValidationMoment = 0;
  FStrategy = psesSmart;
  FPAdESOptions = TSBPAdESOptions{poCompressDSS};
  FPredefinedSignatureSize = 0;
  FRemoteSigningMode = false;
  FRemoteSigningParams.reset();
  FExtensionIdentifierMode = peimNoExtensionIdentifier;
  FOfflineMode = false;
  FCollectRevInfoForTimestamps = false;
  FPolicy = TPAdESSignaturePolicy{};
  FPSSParams = TPSSParams{};
  FValidationLog.clear();
  // Forgetting the failed addresses is what gives a responder another chance: until then
  // CollectChain refuses each of them without asking.
  FFailedUrls.clear();
}

void TElPDFAdvancedPublicKeySecurityHandler::Reset() {
  TElPDFPublicKeySecurityHandler::Reset();
  // The choice to reuse collected data outlives a reset, but the data doesn't. The next signing
  // therefore finds the record empty and collects once, even with reuse on.
  const bool reuse = FReuseCollectedRevocationInfo;
  Initialize();
  FReuseCollectedRevocationInfo = reuse;
}

TElRemoteSigningParams& TElPDFAdvancedPublicKeySecurityHandler::RemoteSigningParams() {
  // Made on first use, so that a handler without remote signing carries none. Initialize and Reset
  // destroy it, so a reference obtained earlier must not be used after them.
  if (!FRemoteSigningParams) FRemoteSigningParams = std::make_unique<TElRemoteSigningParams>();
  return *FRemoteSigningParams;
}

// ---- reading ----

void TElPDFAdvancedPublicKeySecurityHandler::LoadCustomSignatureProps(TElPDFDictionary* signature,
                                                                      TSBPDFSignatureType type) {
  // The base class must read the dictionary first: the subfilter that decides the type below comes
  // from it.
  TElPDFPublicKeySecurityHandler::LoadCustomSignatureProps(signature, type);
  const std::string& subFilter = Subfilter();
  if (subFilter == kSubFilterDetached || subFilter == kSubFilterSHA1)
    FPAdESSignatureType = pastBasic;
  else if (subFilter == kSubFilterCAdES)
    FPAdESSignatureType = pastEnhanced;
  else if (subFilter == kSubFilterRFC3161)
    FPAdESSignatureType = pastDocumentTimestamp;
  else
    Raise(SB_PDF_ERROR_UNSUPPORTED_SECURITY_HANDLER_SUBFILTER,
          FormatMessage(pdfmsg::UnsupportedSecurityHandlerSubfilter, subFilter.c_str()));
  FVerifiedSigner.reset();
  // The type must be settled before this point, since it chooses how the value is read. A document
  // time stamp is read by LoadTimestamp, which also takes its imprint algorithm for the hashing of
  // the document.
  if (FPAdESSignatureType == pastEnhanced) ReadPKCS7(true);
  if (FPAdESSignatureType == pastDocumentTimestamp) LoadTimestamp();
}

// ---- the dictionary ----

void TElPDFAdvancedPublicKeySecurityHandler::PreInitializeSigning(TElPDFFile* file) {
  TElPDFPublicKeySecurityHandler::PreInitializeSigning(file);
  // Every format written here is a CMS value, so the one accepted base type is the one Initialize
  // sets. A caller that changed it is stopped before any bytes are reserved.
  if (SignatureType() != pstPKCS7SHA1) Raise(SB_PDF_ERROR_BAD_SIGNATURE_TYPE, pdfmsg::BadSignatureType);
}

void TElPDFAdvancedPublicKeySecurityHandler::SaveCustomSignatureProps(TElPDFDictionary* signature) {
  // The name written here is what a reader uses to choose the way of checking, and it mirrors the
  // mapping in LoadCustomSignatureProps. A time stamp also gets its own /Type, which tells readers
  // that the entry holds a token and not a person's signature.
  switch (FPAdESSignatureType) {
    case pastBasic:
      AddNameObjectToDictionary(signature, "SubFilter", u"adbe.pkcs7.detached", true);
      break;
    case pastEnhanced:
      AddNameObjectToDictionary(signature, "SubFilter", u"ETSI.CAdES.detached", true);
      break;
    case pastDocumentTimestamp:
      AddNameObjectToDictionary(signature, "SubFilter", u"ETSI.RFC3161", true);
      AddNameObjectToDictionary(signature, "Type", u"DocTimeStamp", true);
      break;
    default:
      AddNameObjectToDictionary(signature, "SubFilter", u"UNKNOWN", true);
      break;
  }
  if (FExtensionIdentifierMode != peimNoExtensionIdentifier) AddExtensions();
}

void TElPDFAdvancedPublicKeySecurityHandler::AddExtensions() {
  TElPDFDictionary* catalog = GetDocumentCatalog();
  if (catalog == nullptr) return;
  TElPDFDictionary* extensions = GetDictionaryObjectFromDictionary(catalog, "Extensions", false);
  if (extensions == nullptr) {
    // The new dictionary is attached to the catalog before entries go in, so that marking a change
    // inside it can climb to the indirect object that will be written.
    extensions = catalog->File()->New<TElPDFDictionary>();
    catalog->SetItemByName("Extensions", extensions);
    extensions->setRender(true);
    MarkChanged(catalog);
  }
  const auto addExtension = [&](std::string_view name, std::u16string_view baseVersion, int64_t level,
                                bool skipIfExists) {
    TElPDFDictionary* entry = GetDictionaryObjectFromDictionary(extensions, name, false);
    // With skipIfExists a present entry is kept whatever level it names; otherwise its version and
    // level are overwritten in place. In peimBoth, for instance, ESIC is set to level 2 each time,
    // while an ADBE entry already there is left alone.
    if (entry != nullptr && skipIfExists) return;
    const bool created = entry == nullptr;
    if (created) entry = extensions->File()->New<TElPDFDictionary>();
    entry->AddName("BaseVersion", baseVersion, true);
    entry->AddInt("ExtensionLevel", level, true);
    if (created) {
      extensions->SetItemByName(name, entry);
      entry->setRender(true);
      MarkChanged(extensions);
    } else {
      MarkChanged(entry);
    }
  };
  switch (FExtensionIdentifierMode) {
    case peimESIC:
      addExtension("ESIC", u"1.7", 2, false);
      break;
    case peimADBE:
      addExtension("ADBE", u"1.7", 8, false);
      break;
    case peimADBEIfNotPresent:
      addExtension("ADBE", u"1.7", 8, true);
      break;
    case peimBoth:
      addExtension("ESIC", u"1.7", 2, false);
      addExtension("ADBE", u"1.7", 8, true);
      break;
    case peimNoExtensionIdentifier:
      break;
  }
  // A dictionary whose entries changed is rendered again up to the indirect object
  // that carries it.
  for (TElPDFObject* p = extensions; p != nullptr && PDFCast<TElPDFIndirect>(p) == nullptr; p = p->Parent()) {
    if (auto* dict = PDFCast<TElPDFDictionary>(p)) dict->setRender(true);
    if (p->Parent() == p) break;
  }
}

// ---- certificates ----

const TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::SigningCertificateOrNull() const {
  TElMemoryCertStorage* storage = CertStorage();
  if (storage == nullptr) return nullptr;
  if (FRemoteSigningMode || FAsyncPhase) {
    // In remote and two-phase signing the key is held elsewhere, so the certificate is picked by
    // its index, 0 when no parameters were made. An index outside the storage gives null and not
    // another certificate.
    const int32_t index = FRemoteSigningParams ? FRemoteSigningParams->CertificateIndex : 0;
    return index >= 0 && index < storage->Count() ? storage->Certificates(index) : nullptr;
  }
  // For local signing the first certificate with a private key signs. The others in the storage
  // are chain members, which BuildCMS puts into the message.
  for (int32_t i = 0; i < storage->Count(); ++i)
    if (storage->Certificates(i)->HasPrivateKey()) return storage->Certificates(i);
  return nullptr;
}

const TElX509Certificate& TElPDFAdvancedPublicKeySecurityHandler::RequireSigningCertificate() const {
  const TElX509Certificate* cert = SigningCertificateOrNull();
  if (cert == nullptr) Raise(SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, pdfmsg::NoSigningCertificate);
  return *cert;
}

// ---- revocation collection ----

void TElPDFAdvancedPublicKeySecurityHandler::CollectChain(const TElX509Certificate& cert,
                                                          TElPDFPublicKeyRevocationInfo& target,
                                                          const std::vector<std::string>& extraCertsDER,
                                                          const TElPDFPublicKeyRevocationInfo* known) {
  // Validates one certificate's chain and adds to target what the validation used. The validator
  // first gets all that is at hand: the storage, the extra certificates, the caller's own
  // revocation data and, in an update, what the document already holds. That spares downloads and
  // lets it build chains whose issuers can't be fetched.
  TPAdESValidationRequest request;
  request.certificateDER = cert.DER();
  if (TElMemoryCertStorage* storage = CertStorage())
    for (int32_t i = 0; i < storage->Count(); ++i)
      request.knownCertificatesDER.push_back(storage->Certificates(i)->DER());
  for (const auto& c : extraCertsDER) request.knownCertificatesDER.push_back(c);
  for (auto& c : CertsOf(FCustomRevocationInfo)) request.knownCertificatesDER.push_back(std::move(c));
  request.knownCRLsDER = CRLsOf(FCustomRevocationInfo);
  request.knownOCSPResponsesDER = OCSPsOf(FCustomRevocationInfo);
  if (known != nullptr) {
    for (auto& c : CertsOf(*known)) request.knownCertificatesDER.push_back(std::move(c));
    for (auto& c : CRLsOf(*known)) request.knownCRLsDER.push_back(std::move(c));
    for (auto& o : OCSPsOf(*known)) request.knownOCSPResponsesDER.push_back(std::move(o));
  }
  request.offline = FOfflineMode;
  request.forceCompleteChain = FForceCompleteChainValidation;
  request.atTime = FValidationMoment;

  TValidationSettings settings = FValidationSettings;
  // The event changes a copy that serves this certificate only. It runs before the download
  // function is wrapped below, so a function installed by the event gets the memory of failed
  // addresses too.
  if (OnCertValidatorPrepared) OnCertValidatorPrepared(*this, settings, cert);
  // Each certificate gets a validator of its own, and the estimate validates before the
  // signature does: an address that failed (a responder that hangs) is not asked again.
  if (settings.fetch) {
    settings.fetch = [this, fetch = std::move(settings.fetch)](const std::string& url, const std::string& body,
                                                               const std::string& contentType) {
      if (FFailedUrls.count(url)) throw EElException("Download from " + url + " failed before");
      try {
        return fetch(url, body, contentType);
      } catch (...) {
        // A fatal error passes through before the address is recorded: running out of memory, say,
        // tells nothing about the responder.
        RethrowIfFatal();
        FFailedUrls.insert(url);
        throw;
      }
    };
  }
  TPAdESValidationOutcome outcome;
  try {
    outcome = FChainValidator ? FChainValidator(request) : PlatformValidate(settings, request);
  } catch (...) {
    // The finished event fires on this path as well, before the error is passed on, so a listener
    // sees one ending for each validation that began.
    outcome.reason = ExceptionText(std::current_exception());
    outcome.reasons = validityreason::Failure;
    if (OnCertValidatorFinished) OnCertValidatorFinished(*this, cert, outcome);
    RethrowIfFatal();
    if (!FIgnoreChainValidationErrors) throw;
    Log("Chain validation of " + SubjectText(cert) + " failed (ignored): " + outcome.reason);
    return;
  }
  if (OnCertValidatorFinished) OnCertValidatorFinished(*this, cert, outcome);
  if (!outcome.valid) {
    // The fixed text; why is in the validation log and the chain's result details.
    if (!FIgnoreChainValidationErrors) Raise(SB_PDF_ERROR_CHAIN_VALIDATION_FAILED, pdfmsg::ChainValidationFailed);
    // An ignored invalid result goes on to the collection below: what the validator did find is
    // still stored. The exception path above returns instead, as it has no outcome to take
    // anything from.
    Log("Chain validation of " + SubjectText(cert) +
        " failed (ignored): " + (outcome.reason.empty() ? std::string("no reason given") : outcome.reason));
  }
  for (const auto& der : outcome.certificatesDER) {
    auto c = std::make_unique<TElX509Certificate>();
    try {
      c->LoadFromBuffer(der);
    } catch (...) {
      // An item that can't be parsed is skipped alone; the rest of the outcome is still kept.
      RethrowIfFatal();
      continue;
    }
    target.Certificates().Add(std::move(c));
  }
  for (const auto& der : outcome.crlsDER) {
    auto crl = CRLObjectFactory().CreateDefaultCRLObject();
    try {
      crl->LoadFromBuffer(der);
    } catch (...) {
      RethrowIfFatal();
      continue;
    }
    // Several chains may be gathered into the same record, as in UpdateSignature, and they often
    // share a CRL or a response; this check keeps the second copy out.
    if (target.ContainsCRL(*crl)) continue;
    target.GetCRL(target.AddCRL())->Assign(*crl);
  }
  for (const auto& response : outcome.ocspResponsesDER)
    if (!response.empty() && !target.ContainsOCSPResponse(response))
      target.SetOCSPResponse(target.AddOCSPResponse(), response);
}

void TElPDFAdvancedPublicKeySecurityHandler::CollectForSigning(const TElX509Certificate& signer) {
  // Cleared even when collection is off, so that data from an earlier signer can't slip into this
  // signature.
  FCollectedRevocationInfo.Clear();
  if (FAutoCollectRevocationInfo) CollectChain(signer, FCollectedRevocationInfo, {});
}

bool TElPDFAdvancedPublicKeySecurityHandler::CollectForToken(const std::string& token,
                                                             TElPDFPublicKeyRevocationInfo& target) {
  TTimestampInfo info;
  // False means there was nothing to validate: the token is unreadable or doesn't carry its
  // authority's certificate. A chain that fails validation is different and throws from
  // CollectChain, unless such errors are ignored.
  if (!ParseTimestampToken(token, info) || info.tsaCertificateDER.empty()) return false;
  TCMSVerifier reader;
  // Run only to read the certificates the token carries, which help complete the authority's
  // chain; the result of the check is not used.
  reader.Verify(token, std::string_view());
  TElX509Certificate tsa;
  tsa.LoadFromBuffer(info.tsaCertificateDER);
  CollectChain(tsa, target, reader.Certificates());
  return true;
}

// ---- signing ----

std::string TElPDFAdvancedPublicKeySecurityHandler::SignHash(std::string_view digest) {
  // Three kinds of value leave here: a time stamp token over the digest, a whole CMS made by a
  // remote party from the digest, or a CMS built here. The remote CMS is returned as it came, so
  // the attributes, revocation data and time stamp set on this handler don't go into it.
  if (FPAdESSignatureType == pastDocumentTimestamp) return DocumentTimestamp(digest);
  if (FRemoteSigningMode && FRemoteSigningParams && FRemoteSigningParams->SignatureType == rstCMS) {
    std::string value;
    if (OnRemoteSign) OnRemoteSign(*this, std::string(digest), value);
    if (value.empty()) Raise(SB_PDF_ERROR_EMPTY_REMOTE_SIGNATURE, pdfmsg::EmptyRemoteSignature);
    return value;
  }
  return SignCMS(digest, false);
}

std::string TElPDFAdvancedPublicKeySecurityHandler::DocumentTimestamp(std::string_view digest) {
  TElCustomTSPClient* client = TSPClient();
  if (client == nullptr) Raise(SB_PDF_ERROR_NO_TSP_CLIENT, pdfmsg::NoTSPClient);
  std::string token;
  try {
    // The document digest itself is the imprint. In a signature time stamp it is the digest of the
    // signature value, see StampSignature.
    token = client->Timestamp(HashAlgorithm(), digest);
  } catch (const EElPDFError&) {
    // Errors that already belong to the PDF engine pass unchanged; the handlers below would
    // otherwise wrap them a second time and hide their code.
    throw;
  } catch (const ETSPRefusedError& e) {
    // The authority answered with a refusal: its failure information is what to tell;
    // the status goes with it as the supplementary code.
    throw EElPDFAdvancedPublicKeySecurityHandlerError(SB_PDF_ERROR_TIMESTAMPING_FAILED,
                                                      FormatMessage(pdfmsg::TimestampingRefused, e.FailureInfo()),
                                                      e.Status(), std::current_exception());
  } catch (const std::exception& e) {
    RethrowIfFatal();
    throw EElPDFAdvancedPublicKeySecurityHandlerError(SB_PDF_ERROR_TIMESTAMPING_FAILED,
                                                      FormatMessage(pdfmsg::TimestampingFailed, e.what()), 0,
                                                      std::current_exception());
  }
  // Recorded before the checks and before revocation data makes the token longer, so
  // OutgrownTokenSize compares the authority's bare answer with the estimate.
  FReceivedTokenSize = static_cast<int64_t>(token.size());
  // The client checks the reply against its request; what goes into the document must
  // also be over this document's digest.
  TTimestampInfo info;
  if (!ParseTimestampToken(token, info))
    Raise(SB_PDF_ERROR_TIMESTAMPING_FAILED, FormatMessage(pdfmsg::TimestampingFailed, "the token is not readable"));
  if (info.hashAlgorithm != HashAlgorithm() || info.imprint != digest)
    Raise(SB_PDF_ERROR_TIMESTAMPING_FAILED,
          FormatMessage(pdfmsg::TimestampingFailed, "the token does not cover the document digest"));

  if (FAutoCollectRevocationInfo && FCollectRevInfoForTimestamps) {
    try {
      TElPDFPublicKeyRevocationInfo record;
      if (CollectForToken(token, record) && !record.IsEmpty()) {
        // The revocation data goes into the token's own CMS, since here the token is the entire
        // signature value. It is fetched after the token exists because the authority's
        // certificate is learned from it.
        TCMSAdditions add;
        AddRecord(add, record);
        token = AddToCMS(token, add);
        FCollectedRevocationInfo.Assign(record, true);
      }
    } catch (...) {
      RethrowIfFatal();
      // Either ignore option is enough here: the token itself is sound at this point, and without
      // the extra data it is still a complete value.
      if (!IgnoreTimestampFailure() && !FIgnoreChainValidationErrors) throw;
      Log("Revocation data of the time-stamp authority left out (ignored): " + ExceptionText(std::current_exception()));
    }
  }
  return token;
}

// Builds the message for both passes. The estimate must run through the same certificates,
// attributes and options as the real signature, or the reserved space would be wrong; only the
// source of the signature value differs.
std::string TElPDFAdvancedPublicKeySecurityHandler::BuildCMS(const TElX509Certificate& signer, std::string_view digest,
                                                             bool dummySignature) {
  TCMSSigner cms(signer);
  cms.SetHashAlgorithm(HashAlgorithm());
  cms.SetUsePSS(UsePSS());
  cms.SetPSSParams(FPSSParams);
  // No time is given to the message: in PAdES the claimed signing time belongs in the signature
  // dictionary's /M entry.
  cms.SetSigningTime(std::nullopt);
  // One set of certificates: the chain, then (CAdES only: a legacy value carries its
  // validation data in the adbe archive alone) what collection and the caller brought;
  // the message signer keeps each encoding once.
  if (TElMemoryCertStorage* storage = CertStorage())
    for (int32_t i = 0; i < storage->Count(); ++i) cms.AddCertificate(*storage->Certificates(i));
  if (FPAdESSignatureType == pastEnhanced)
    for (const auto* info : {&FCollectedRevocationInfo, &FCustomRevocationInfo})
      for (int32_t i = 0; i < info->Certificates().Count(); ++i)
        cms.AddCertificate(*info->Certificates().Certificates(i));

  const bool v1 = FPAdESOptions.Contains(poUseSigningCertificateV1);
  // This attribute is signed so that the certificate can't be exchanged for another with the same
  // key. CheckSigningCertificate looks for it when an enhanced signature is verified, and
  // ValidateHash refuses one without it unless told to tolerate that.
  cms.AddSignedAttribute(v1 ? kOidSigningCertificate : kOidSigningCertificateV2,
                         SigningCertificateAttribute(signer, v1));
  if (!FPolicy.oid.empty()) cms.AddSignedAttribute(kOidSignaturePolicy, SignaturePolicyAttribute(FPolicy));
  // The archive is a signed attribute, so everything in it must have been collected before this
  // point; nothing can be added after signing. A basic value always gets it, having no other place
  // for such data, an enhanced one only when the option asks.
  if (FPAdESSignatureType == pastBasic || FIncludeRevocationInfoToAdbeAttribute) {
    const std::string archive = RevocationArchive(FCollectedRevocationInfo, FCustomRevocationInfo);
    if (!archive.empty()) cms.AddSignedAttribute(SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL, archive);
  }

  if (dummySignature || FAsyncToSign) {
    const std::string placeholder = PlaceholderSignature(signer);
    // A first phase keeps what the party is to sign: the DER signed attributes.
    std::string* toSign = dummySignature ? nullptr : FAsyncToSign;
    // Here the signer hashes for itself, which makes the callback receive the full signed
    // attributes instead of their digest. Those octets are what the second phase needs.
    if (toSign) cms.SetExternalSignerHashes(true);
    // The placeholder is copied into the callback, but toSign points at a local of
    // InitiateAsyncSign. That holds because Sign calls back before it returns.
    cms.SetExternalSigner([placeholder, toSign](int32_t, std::string_view data) {
      if (toSign) toSign->assign(data);
      return placeholder;
    });
  } else if (FRemoteSigningMode) {
    // Decides what the remote party is given: the encoded attributes when it calculates the hash
    // itself, otherwise their digest. Without parameters it gets the digest.
    cms.SetExternalSignerHashes(FRemoteSigningParams && FRemoteSigningParams->ExternalHashCalculation);
    cms.SetExternalSigner([this](int32_t, std::string_view toSign) {
      std::string value;
      if (OnRemoteSign) OnRemoteSign(*this, std::string(toSign), value);
      if (value.empty()) Raise(SB_PDF_ERROR_EMPTY_REMOTE_SIGNATURE, pdfmsg::EmptyRemoteSignature);
      return value;
    });
  }
  // The last moment to change the message. The event also fires in the estimate and in a first
  // phase, so a listener that adds attributes must do the same each time to keep the measured size
  // true.
  if (OnBeforeSign) OnBeforeSign(*this, cms);
  std::string value;
  try {
    value = cms.Sign(digest);
  } catch (const EElPDFError&) {
    throw;
  } catch (const std::exception& e) {
    RethrowIfFatal();
    // Errors of the platform layer become the handler's PKCS#7 error, with their own code when
    // they have one and 0 when not.
    throw EElPDFPublicKeySecurityHandlerPKCS7Error(
        dynamic_cast<const EElException*>(&e) ? dynamic_cast<const EElException*>(&e)->ErrorCode() : 0, e.what());
  }
  if (OnAfterSign) OnAfterSign(*this, cms);
  return value;
}

std::string TElPDFAdvancedPublicKeySecurityHandler::SignCMS(std::string_view digest, bool forEstimate) {
  std::string cms = SignCMSEncoded(digest, forEstimate);
  // The lengths are changed as the very last step, after the time stamp and the other additions
  // are in. The estimate passes here too, so it measures the form that will be written.
  return FPAdESOptions.Contains(poUseUndefBEREncoding) ? IndefiniteOuterLengths(cms) : cms;
}

std::string TElPDFAdvancedPublicKeySecurityHandler::SignCMSEncoded(std::string_view digest, bool forEstimate) {
  const TElX509Certificate& signer = RequireSigningCertificate();
  // Fresh data is fetched for the real signature unless reuse is on and the estimate left
  // something. An estimate never collects here, since EstimateCMS has done it, and psesBasic,
  // whose room is a fixed floor at least, doesn't collect for signing at all.
  if (!forEstimate && FStrategy != psesBasic && (FCollectedRevocationInfo.IsEmpty() || !FReuseCollectedRevocationInfo))
    CollectForSigning(signer);

  std::string cms = BuildCMS(signer, digest, forEstimate);

  TCMSAdditions add;
  if (FPAdESSignatureType == pastEnhanced) {
    // Enhanced values carry the CRLs and responses in the CMS sets, outside the signed attributes.
    // A basic value has them in the signed archive alone, so nothing is added for it.
    AddRecord(add, FCollectedRevocationInfo);
    AddRecord(add, FCustomRevocationInfo);
    add.certificates.clear();  // already in the signed set
  }
  if (forEstimate) {
    // The estimate measures the same structure with a token of the size it expects.
    if (TSPClient() != nullptr) {
      // Zeros stand in for the token: an expected size of 4000 gives 4004 octets, the header 30 82
      // 0F A0 and the filling. The authority's certificates are added after the clearing above, as
      // they are not in the signed set.
      add.timestampTokens.push_back(Tlv(0x30, std::string(static_cast<size_t>(FEstimatedTokenSize), '\0')));
      AddRecord(add, FTimestampRevocationInfo);
    }
    return AddToCMS(cms, add);
  }
  cms = AddToCMS(cms, add);
  // A first phase's time stamp would be over a stand-in value: the second phase adds it.
  if (FAsyncToSign) return cms;

  return StampSignature(std::move(cms));
}

// The signature time stamp of a CMS, when a TSP client is set, with the revocation data
// of the authority's chain when asked; a failure is absorbed and logged with
// IgnoreTimestampFailure.
std::string TElPDFAdvancedPublicKeySecurityHandler::StampSignature(std::string cms) {
  if (TElCustomTSPClient* client = TSPClient()) {
    try {
      // The imprint is the digest of the signature value, not of the document: it proves that this
      // signature existed at that time. It therefore can't be requested before the real value is
      // in the CMS.
      const std::string token = client->Timestamp(HashAlgorithm(), Digest(HashAlgorithm(), SignatureValue(cms)));
      FReceivedTokenSize = static_cast<int64_t>(token.size());
      TCMSAdditions stamp;
      stamp.timestampTokens.push_back(token);
      // From here on cms holds the token. If collecting the authority's data fails below and the
      // failure is ignored, the time stamp stays and only that data is missing.
      cms = AddToCMS(cms, stamp);
      if (FAutoCollectRevocationInfo && FCollectRevInfoForTimestamps) {
        TElPDFPublicKeyRevocationInfo record;
        if (CollectForToken(token, record) && !record.IsEmpty()) {
          TCMSAdditions more;
          AddRecord(more, record);
          cms = AddToCMS(cms, more);
          FCollectedRevocationInfo.Assign(record, false);
        }
      }
    } catch (...) {
      RethrowIfFatal();
      if (!IgnoreTimestampFailure()) throw;
      Log("Signature time stamp left out (ignored): " + ExceptionText(std::current_exception()));
    }
  }
  return cms;
}

// ---- the estimate ----

int64_t TElPDFAdvancedPublicKeySecurityHandler::GetEstimatedSignatureSize(bool asynchronous) {
  // Set before any return, as it decides how the certificate is picked later on. The estimate is
  // normally the first call of a signing and leaves behind the token size and revocation data that
  // the second pass works with.
  FAsyncPhase = asynchronous;
  if (FStrategy == psesPredefinedSize) return FPredefinedSignatureSize;

  TElCustomTSPClient* client = TSPClient();
  // A trial is needed in two cases: the strategy asks for one, or the authority's revocation data
  // has to be measured, which can't be done before a token shows whose certificate it is.
  const bool trial = client != nullptr && (FStrategy == psesSmartAndTrialTimestamp ||
                                           (FAutoCollectRevocationInfo && FCollectRevInfoForTimestamps));
  FTimestampRevocationInfo.Clear();
  FReceivedTokenSize = 0;
  FEstimatedTokenSize = client ? client->EstimatedTokenSize() : 0;
  if (trial) {
    // A real token over a dummy digest: its size, and its authority's chain to collect.
    try {
      const std::string token =
          client->Timestamp(HashAlgorithm(), std::string(Digest(HashAlgorithm(), "").size(), '\0'));
      // A trial token of 5000 octets reserves 5064. If the trial fails and that is ignored, the
      // client's own estimate stands.
      FEstimatedTokenSize = static_cast<int64_t>(token.size()) + kTokenSlack;
      if (FAutoCollectRevocationInfo && FCollectRevInfoForTimestamps) CollectForToken(token, FTimestampRevocationInfo);
    } catch (...) {
      RethrowIfFatal();
      if (!IgnoreTimestampFailure()) throw;
      Log("Trial time stamp failed (ignored): " + ExceptionText(std::current_exception()));
    }
  }
  // A minimum above both figures wins, which leaves a way to ask for more room than the client or
  // the trial suggests.
  if (client) FEstimatedTokenSize = std::max(FEstimatedTokenSize, FMinimumTokenSize);

  if (FPAdESSignatureType == pastDocumentTimestamp) {
    if (client == nullptr) Raise(SB_PDF_ERROR_NO_TSP_CLIENT, pdfmsg::NoTSPClient);
    // A document time stamp has no CMS to build here, so its size is added up: the token, and each
    // certificate, CRL and response collected in the trial.
    int64_t size = FEstimatedTokenSize;
    if (!FTimestampRevocationInfo.IsEmpty()) {
      TCMSAdditions add;
      AddRecord(add, FTimestampRevocationInfo);
      for (const auto& v : add.certificates) size += static_cast<int64_t>(v.size());
      for (const auto& v : add.crls) size += static_cast<int64_t>(v.size());
      for (const auto& v : add.ocspResponses) size += static_cast<int64_t>(v.size());
      // Set headers, the revocation-values attribute and the lengths that grow with them.
      size += 128 + 8 * static_cast<int64_t>(add.ocspResponses.size());
    }
    if (FStrategy == psesBasic)
      return std::max(size, FIncludeRevocationInfoToAdbeAttribute ? kBasicSizeWithArchive : kBasicSize);
    return size;
  }

  const int64_t floor =
      FStrategy == psesBasic ? (FIncludeRevocationInfoToAdbeAttribute ? kBasicSizeWithArchive : kBasicSize) : 0;
  if (SigningCertificateOrNull() == nullptr) {
    // Without a certificate nothing can be measured. That is acceptable where the value comes from
    // elsewhere or the strategy is a fixed size, and the larger floor is used; in local signing it
    // is an error, better raised now than after the document is written.
    if (FStrategy == psesBasic || FRemoteSigningMode || FAsyncPhase)
      return std::max<int64_t>(floor, kBasicSizeWithArchive);
    Raise(SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, pdfmsg::NoSigningCertificate);
  }
  // The floor is 0 unless the strategy is psesBasic, so otherwise the measured size counts alone.
  // With psesBasic a large certificate chain can still push the size above the floor.
  return std::max(floor, EstimateCMS());
}

int64_t TElPDFAdvancedPublicKeySecurityHandler::OutgrownTokenSize() const {
  // 0 means the token fits or no size can be suggested, as with a predefined size. Otherwise the
  // answer is a new token size: 4064 expected and 4100 received gives 4100 + 64 = 4164.
  if (FStrategy == psesPredefinedSize || FReceivedTokenSize <= FEstimatedTokenSize) return 0;
  return FReceivedTokenSize + kTokenSlack;
}

int64_t TElPDFAdvancedPublicKeySecurityHandler::EstimateCMS() {
  const bool recollect = FStrategy != psesBasic && FAutoCollectRevocationInfo;
  // Collected first because the data is part of what is measured. The pointer is not null here:
  // GetEstimatedSignatureSize has checked it just before the call.
  if (recollect) CollectForSigning(*SigningCertificateOrNull());
  const std::string dummy(Digest(HashAlgorithm(), "").size(), '\0');
  int64_t size = static_cast<int64_t>(SignCMS(dummy, true).size());
  // Slack is needed only if the real pass fetches again and may get longer answers; with reuse the
  // measured data is the data written. For 8000 octets collected it is 256 + 2 * 8000 / 16 = 1256.
  if (recollect && !FReuseCollectedRevocationInfo) {
    int64_t collected = 0;
    for (const auto& v : CRLsOf(FCollectedRevocationInfo)) collected += static_cast<int64_t>(v.size());
    for (const auto& v : OCSPsOf(FCollectedRevocationInfo)) collected += static_cast<int64_t>(v.size());
    // Both the CMS sets and the adbe archive may carry the data again.
    size += kRecollectSlack + 2 * collected / kRecollectSlackDivisor;
  }
  // An external party signing the whole value is trusted to stay near our own size.
  if ((FRemoteSigningMode && FRemoteSigningParams && FRemoteSigningParams->SignatureType == rstCMS) || FAsyncPhase)
    size = std::max<int64_t>(size, kBasicSizeWithArchive);
  return size;
}

// ---- distributed signing ----

std::string TElPDFAdvancedPublicKeySecurityHandler::InitiateAsyncSign(std::string_view digest,
                                                                      TSBDCAsyncSignMethod method,
                                                                      const TElDCParameters* pars,
                                                                      std::string_view additionalData,
                                                                      std::unique_ptr<TElDCAsyncState>& state) {
  // Emptied first and filled only at the end, so a failure on the way leaves the caller with no
  // state instead of one that doesn't match a document.
  state.reset();
  if (FPAdESSignatureType == pastDocumentTimestamp) Raise(SB_PDF_ERROR_UNSUPPORTED_FEATURE, pdfmsg::UnsupportedFeature);
  // Must precede the certificate lookup: it makes the index decide, where the local rule would
  // look for a private key this machine doesn't have.
  FAsyncPhase = true;
  const TElX509Certificate& cert = RequireSigningCertificate();
  // Parameters, when given, overrule the method argument.
  const TSBDCAsyncSignMethod chosen = pars ? pars->AsyncSignMethod : method;
  std::unique_ptr<TSigningState> made =
      NewSigningState(digest, HashAlgorithm(), UsePSS(), chosen, pars, additionalData, cert);
  std::string preSignature;
  if (chosen == asmPKCS7) {
    // Any value does until the party's CMS comes: the window is rewritten whole.
    preSignature.assign(1, '\0');
  } else {
    std::string toSign;
    // While this pointer is set, BuildCMS captures the attributes and returns a placeholder, and
    // SignCMSEncoded leaves out the time stamp. It points at a local, so it has to be cleared on
    // the failing path as well.
    FAsyncToSign = &toSign;
    try {
      preSignature = SignCMS(digest, false);
    } catch (...) {
      FAsyncToSign = nullptr;
      throw;
    }
    FAsyncToSign = nullptr;
    SetSignedAttributes(*made, std::move(toSign));
  }
  state = std::move(made);
  return preSignature;
}

std::string TElPDFAdvancedPublicKeySecurityHandler::CompleteAsyncSign(std::string_view preSignature,
                                                                      const TElDCAsyncState& state,
                                                                      const TSBDCWindowDigest& windowDigest) {
  const TSigningState& ours = SigningStateOf(state);
  // The configured certificate, when there is one, is the one at the index.
  FAsyncPhase = true;
  const TElX509Certificate* configured = SigningCertificateOrNull();
  // The state travelled through other hands and names the certificate it was made for. It is
  // compared with the one configured here, and an empty string says that there is none to compare.
  RequireStateCertificate(ours, configured ? configured->DER() : std::string());
  // The party's value is now in the CMS, so this is the first point at which a signature time
  // stamp can be made.
  return StampSignature(CompleteCMS(preSignature, ours, windowDigest));
}

// ---- the rest of the contract ----

std::string TElPDFAdvancedPublicKeySecurityHandler::SignatureVRIKey() const {
  // The key is 40 upper-case hex digits, two for each of SHA-1's 20 octets. The format fixes SHA-1
  // here as a way to name the signature, so it doesn't follow the signature's hash algorithm.
  return UpperHex(Digest(algorithm::SHA1, SignatureContents()));
}

std::string TElPDFAdvancedPublicKeySecurityHandler::UpdateSignature(bool& signatureValueChanged,
                                                                    bool& documentChanged) {
  // Stays false and the returned value stays empty: the signature is only read, and all new data
  // goes into the document's store. Only documentChanged can become true, and it tells the caller
  // that an update has to be written.
  signatureValueChanged = false;
  documentChanged = false;
  // The loaded value, read for its signer and what it carries (its check is the
  // verifier's business, so the content digest is left out).
  // Indefinite lengths (a value some signers write in BER) are made definite for reading.
  const std::string& contents = SignatureContents();
  // The space reserved for a signature is usually larger than its value and filled up with zeros;
  // the encoded length finds where the value ends, and the rest is cut off. A value whose length
  // can't be told ends in the missing-signer error below.
  const int64_t length = BERObjectLength(contents);
  const std::optional<std::string> definite =
      length > 0 ? DefiniteLengths(std::string_view(contents).substr(0, static_cast<size_t>(length))) : std::nullopt;
  const auto value = definite ? ReadDer(*definite) : std::nullopt;
  TCMSVerifier reader;
  if (value) {
    if (FPAdESSignatureType == pastDocumentTimestamp)
      reader.VerifyEncapsulated(value->whole);
    else
      reader.Verify(value->whole, [](int32_t) { return std::string(); });
  }
  if (reader.SignerCertificate().empty()) Raise(SB_PDF_ERROR_NO_SIGNING_CERTIFICATE, pdfmsg::NoSigningCertificate);
  TElX509Certificate signerCert;
  signerCert.LoadFromBuffer(reader.SignerCertificate());
  const TElX509Certificate* signer = &signerCert;
  TElMemoryCertStorage carriedStorage;
  // A certificate that can't be parsed is left out of this comparison set, without stopping the
  // update.
  for (const auto& der : reader.Certificates()) {
    try {
      TElX509Certificate cert;
      cert.LoadFromBuffer(der);
      carriedStorage.Add(cert);
    } catch (...) {
      RethrowIfFatal();
    }
  }

  // What the store and the signature hold already: known to the validator, so that it
  // reuses what is still good, and never stored twice.
  TElPDFPublicKeyRevocationInfo stored;
  if (TElPDFDictionary* catalog = GetDocumentCatalog()) {
    if (TElPDFDictionary* dss = GetDictionaryObjectFromDictionary(catalog, "DSS", false)) {
      for (const auto& item : ReadDSSItems(GetArrayObjectFromDictionary(dss, "Certs", false))) {
        try {
          TElX509Certificate cert;
          cert.LoadFromBuffer(item.bytes);
          stored.Certificates().Add(cert);
        } catch (...) {
          RethrowIfFatal();
        }
      }
      for (const auto& item : ReadDSSItems(GetArrayObjectFromDictionary(dss, "OCSPs", false)))
        stored.SetOCSPResponse(stored.AddOCSPResponse(), item.bytes);
      for (const auto& item : ReadDSSItems(GetArrayObjectFromDictionary(dss, "CRLs", false))) {
        // The slot has to exist before the CRL can be loaded into it, so a failed load takes the
        // slot away again; an unreadable CRL would otherwise count as known.
        const int32_t index = stored.AddCRL();
        try {
          stored.GetCRL(index)->LoadFromBuffer(item.bytes);
        } catch (...) {
          stored.RemoveCRL(index);
          RethrowIfFatal();
        }
      }
    }
  }
  // The loaded signature's own record: its adbe archive, unless it was read already.
  TElPDFPublicKeyRevocationInfo& own = RevocationInfo();
  // The archive is decoded only into an empty record. Loading may have done it already, and a
  // second decoding would add the same items again.
  if (value && own.GetCRLCount() == 0 && own.GetOCSPResponseCount() == 0 && own.OtherInfo().Count() == 0)
    if (const auto archive = reader.SignedAttributeValue(SB_OID_ADBE_REVOCATION_INFO_ARCHIVAL))
      DecodeRevocationInfo(*archive);
  TElPDFPublicKeyRevocationInfo known;
  known.Assign(stored, false);
  known.Assign(own, false);
  if (value) AddCarriedRevocation(value->whole, known);

  FCollectedRevocationInfo.Clear();
  // One record gathers the data for the signer, for each time stamp's authority and for each
  // countersigner. A chain that fails ends the update with an error unless chain errors are
  // ignored.
  if (FAutoCollectRevocationInfo) {
    // The certificates the signature carries complete the chain.
    CollectChain(*signer, FCollectedRevocationInfo, reader.Certificates(), &known);
    for (const auto& token : reader.TimestampTokens()) CollectForToken(token, FCollectedRevocationInfo);
    for (const auto& der : reader.CounterSignerCertificates()) {
      TElX509Certificate counterSigner;
      counterSigner.LoadFromBuffer(der);
      CollectChain(counterSigner, FCollectedRevocationInfo, reader.Certificates(), &known);
    }
  }

  // What the store lacks.
  const bool all = FPAdESOptions.Contains(poIncludeAllRevInfoToDSS);
  const auto inStorage = [](const TElMemoryCertStorage& storage, const std::string& der) {
    for (int32_t i = 0; i < storage.Count(); ++i)
      if (storage.Certificates(i)->DER() == der) return true;
    return false;
  };
  TElPDFPublicKeyRevocationInfo missing;
  for (const auto* source : {&FCollectedRevocationInfo, &FCustomRevocationInfo}) {
    // The two sources follow different rules: poIncludeAllRevInfoToDSS widens only what was
    // collected, while the caller's own data is always held against the store.
    const bool collected = source == &FCollectedRevocationInfo;
    for (int32_t i = 0; i < source->Certificates().Count(); ++i) {
      const TElX509Certificate& cert = *source->Certificates().Certificates(i);
      const std::string der = cert.DER();
      if (inStorage(missing.Certificates(), der)) continue;
      if (collected && all) {
        missing.Certificates().Add(cert);
        continue;
      }
      // Normally a collected certificate is skipped when the store or the signature already
      // carries it, since a reader finds it there. The caller's certificates are skipped only when
      // the store has them.
      if (inStorage(stored.Certificates(), der) || (collected && inStorage(carriedStorage, der))) continue;
      missing.Certificates().Add(cert);
    }
    for (const auto& response : OCSPsOf(*source))
      if (!missing.ContainsOCSPResponse(response) && ((collected && all) || !stored.ContainsOCSPResponse(response)))
        missing.SetOCSPResponse(missing.AddOCSPResponse(), response);
    for (int32_t i = 0; i < source->GetCRLCount(); ++i) {
      const TElAbstractCRL& crl = *source->GetCRL(i);
      if (missing.ContainsCRL(crl) || (!(collected && all) && stored.ContainsCRL(crl))) continue;
      missing.GetCRL(missing.AddCRL())->Assign(crl);
    }
  }
  // Two records go in: what is to be stored, and all that this validation used. The second is
  // needed for the /VRI entry, which must also refer to items stored by an earlier update.
  documentChanged = AppendRevocationInfoToDSS(missing, FCollectedRevocationInfo);
  return {};
}

// Stores the record's items under /DSS and brings the signature's /VRI entry into line with what
// was used. Returns whether anything was written; with nothing new the document keeps its bytes,
// which is how UpdateForLtv tells extended signatures from complete ones.
bool TElPDFAdvancedPublicKeySecurityHandler::AppendRevocationInfoToDSS(const TElPDFPublicKeyRevocationInfo& record,
                                                                       const TElPDFPublicKeyRevocationInfo& used) {
  const bool vri = FPAdESOptions.Contains(poCreateVRIDictionaries);
  TElPDFDictionary* catalog = GetDocumentCatalog();
  if (catalog == nullptr) return false;
  TElPDFFile* file = catalog->File();
  bool changed = false;

  // Each container is made when something goes into it, never before.
  TElPDFDictionary* dss = GetDictionaryObjectFromDictionary(catalog, "DSS", false);
  // Wraps an object as a new indirect one and gives its numbers. The store, the list of entries
  // and each stream are indirect, so a later update can replace one without rewriting what
  // surrounds it.
  const auto newIndirect = [&](TElPDFObject* obj) {
    int32_t objNum = 0, genNum = 0;
    CreateIndirectObject(obj, objNum, genNum);
    return std::pair{objNum, genNum};
  };
  const auto requireDSS = [&] {
    if (dss == nullptr) {
      dss = file->New<TElPDFDictionary>();
      dss->setRender(true);
      const auto [n, g] = newIndirect(dss);
      catalog->SetItemByName("DSS", CreateReference(n, g));
      MarkChanged(catalog);
    }
    return dss;
  };
  // The array under key of dict, added (and dict marked) when absent.
  const auto requireArray = [&](TElPDFDictionary* dict, std::string_view key) {
    TElPDFArray* array = GetArrayObjectFromDictionary(dict, key, false);
    // A dictionary under this key would also pass as an array, so it doesn't count as one and a
    // new array takes its place.
    if (array != nullptr && !PDFCast<TElPDFDictionary>(array)) return array;
    array = file->New<TElPDFArray>();
    array->setRender(true);
    dict->SetItemByName(key, array);
    MarkChanged(dict);
    return array;
  };
  TElPDFDictionary* entry = nullptr;
  const std::string key = vri ? SignatureVRIKey() : std::string();
  const auto findEntry = [&]() -> TElPDFDictionary* {
    // The entry is remembered once found or made. Without a store there is nothing to search, and
    // the search itself creates nothing.
    if (entry != nullptr || dss == nullptr) return entry;
    TElPDFDictionary* list = GetDictionaryObjectFromDictionary(dss, "VRI", false);
    return entry = list ? GetDictionaryObjectFromDictionary(list, key, false) : nullptr;
  };
  const auto requireEntry = [&] {
    // Builds the path from the top down, the store, the list and then the entry, and marks each
    // parent after its child is attached. The entry lies directly in the list, so changing it
    // rewrites the list object.
    if (findEntry() != nullptr) return entry;
    TElPDFDictionary* list = GetDictionaryObjectFromDictionary(requireDSS(), "VRI", false);
    if (list == nullptr) {
      list = file->New<TElPDFDictionary>();
      list->setRender(true);
      const auto [n, g] = newIndirect(list);
      dss->SetItemByName("VRI", CreateReference(n, g));
      MarkChanged(dss);
    }
    entry = file->New<TElPDFDictionary>();
    entry->setRender(true);
    list->SetItemByName(key, entry);
    MarkChanged(list);
    return entry;
  };

  // One kind of item: the new ones stored, then the signature's references to every
  // stored one it used.
  const auto write = [&](std::string_view storeKey, std::string_view vriKey, const std::vector<std::string>& items,
                         const std::vector<std::string>& usedItems) {
    // Read anew for each kind, as writing the previous kind may have created the store.
    std::vector<TDSSItem> present =
        dss ? ReadDSSItems(GetArrayObjectFromDictionary(dss, storeKey, false)) : std::vector<TDSSItem>{};
    const auto find = [&](const std::string& bytes) -> const TDSSItem* {
      for (const auto& p : present)
        if (p.bytes == bytes) return &p;
      return nullptr;
    };
    for (const auto& bytes : items) {
      // The comparison is by content, so an item that was passed in although the store has it, as
      // happens with poIncludeAllRevInfoToDSS, is still not stored twice.
      if (bytes.empty() || find(bytes) != nullptr) continue;
      TElPDFStream* stream = CreateStream(file);
      stream->SetStream(bytes);
      if (FPAdESOptions.Contains(poCompressDSS)) CompressStream(stream, false);
      stream->Dict()->setRender(true);
      const auto [n, g] = newIndirect(stream);
      TElPDFArray* array = requireArray(requireDSS(), storeKey);
      array->Add(CreateReference(n, g));
      MarkChanged(array);
      // Added to the list at once, so that a duplicate later in items is recognized and the
      // references below can find the new object.
      present.push_back({n, g, bytes});
      changed = true;
    }
    if (!vri) return;
    // References are made only to items that are in the store. A certificate that was used but
    // left out because the signature carries it gets none. A store that holds the same bytes twice
    // gives one reference, to the first copy found.
    std::vector<std::pair<int32_t, int32_t>> refs;
    for (const auto& bytes : usedItems)
      if (const TDSSItem* p = find(bytes))
        if (std::find(refs.begin(), refs.end(), std::pair{p->objNum, p->genNum}) == refs.end())
          refs.emplace_back(p->objNum, p->genNum);
    TElPDFArray* array = nullptr;
    if (TElPDFDictionary* e = findEntry()) array = GetArrayObjectFromDictionary(e, vriKey, false);
    for (const auto& [n, g] : refs) {
      // References already in the entry stay, and only absent ones are added, so repeating an
      // update with the same data adds nothing. The array is made at the first reference it needs,
      // which keeps empty arrays out of the entry.
      if (array != nullptr && HasReference(array, n, g)) continue;
      if (array == nullptr) array = requireArray(requireEntry(), vriKey);
      array->Add(CreateReference(n, g));
      MarkChanged(array);
      changed = true;
    }
  };
  const std::vector<std::string> usedCerts = CertsOf(used), usedOCSPs = OCSPsOf(used), usedCRLs = CRLsOf(used);
  write("Certs", "Cert", CertsOf(record), usedCerts);
  write("OCSPs", "OCSP", OCSPsOf(record), usedOCSPs);
  write("CRLs", "CRL", CRLsOf(record), usedCRLs);
  // The entry names what served the latest validation: an update that writes something
  // drops the references of a kind that validation no longer used.
  const bool recordEmpty =
      record.Certificates().Count() == 0 && record.GetCRLCount() == 0 && record.GetOCSPResponseCount() == 0;
  if (vri && (changed || !recordEmpty)) {
    if (TElPDFDictionary* e = findEntry()) {
      for (const auto& [vriKey, none] : {std::pair{"Cert", usedCerts.empty()}, std::pair{"OCSP", usedOCSPs.empty()},
                                         std::pair{"CRL", usedCRLs.empty()}}) {
        // A kind goes only when this validation used nothing of it at all. If a CRL replaced the
        // OCSP responses, /OCSP is removed and /CRL stays; the objects in the store itself are not
        // touched.
        if (!none || e->GetItemByName(std::string_view(vriKey)) == nullptr) continue;
        e->RemoveItemByName(vriKey);
        MarkChanged(e);
        changed = true;
      }
    }
  }
  return changed;
}

bool TElPDFAdvancedPublicKeySecurityHandler::GetSignatureInfo(std::u16string& signerName, std::u16string& signerDetails,
                                                              std::u16string& algorithmText) {
  // A document time stamp names no signing person, so the three texts are emptied and false says
  // that there is nothing to show.
  if (FPAdESSignatureType == pastDocumentTimestamp) {
    signerName.clear();
    signerDetails.clear();
    algorithmText.clear();
    return false;
  }
  return TElPDFPublicKeySecurityHandler::GetSignatureInfo(signerName, signerDetails, algorithmText);
}

// ---- the handler's verification ----

const TElX509Certificate* TElPDFAdvancedPublicKeySecurityHandler::GetSignerCertificate() const {
  // After a check this is the certificate the CMS was verified with; before one, what the base
  // class read on loading. Both LoadCustomSignatureProps and ValidateHash reset it, so a signer
  // from an earlier value can't be reported.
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
  // The token is parsed before anything of this object changes, so an unreadable one leaves the
  // previous time stamp data in place.
  if (!ParseTimestampToken(token, info)) Raise(SB_PDF_ERROR_INVALID_TIMESTAMP_DATA, pdfmsg::InvalidTimestampData);
  // The token's certificates and signer identifier, as for any SignedData.
  ReadPKCS7(false);
  FDocTimestamp = std::move(info);
  // The byte ranges are hashed as the imprint was: an unknown algorithm stays unknown
  // and the hashing refuses it.
  SetHashAlgorithm(FDocTimestamp.hashAlgorithm);
}

// Judges the loaded value against the digest of the signed ranges. The result speaks of integrity
// alone; the chain goes into FChainStatus and the details. A value that can't be read as CMS, or
// has no signer, throws, so false means a signature that was read and found wanting.
bool TElPDFAdvancedPublicKeySecurityHandler::ValidateHash(std::string_view digest) {
  FValidationDetails = casvUnknown;
  FValidationMessage.clear();
  FChainStatus = TPAdESChainStatus::Unchecked;
  FChainMessage.clear();
  FTimestampInfos.clear();
  FRejectedTimestamps = 0;
  FVerifiedSigner.reset();
  ClearTimestamps();
  // Cleared here because the extraction below appends: checking the same signature twice would
  // otherwise double its time stamps and revocation data.
  RevocationInfo().Clear();
  const std::string cms = LoadCMS();
  if (FPAdESSignatureType == pastDocumentTimestamp) return ValidateDocumentTimestamp(cms, digest);

  // In this old format the signature covers a digest stored inside the CMS, so the check takes two
  // steps: the CMS against its own content here, and that content against the document's digest
  // further down.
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
  // Time stamps and revocation data are taken out before the verdict, so a report has them for an
  // invalid signature too, and ValidateChain finds the record filled.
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
  // Without this comparison a sound value copied from another document would count as valid here,
  // since its signature covers only the digest it carries.
  if (valid && legacy &&
      (verifier.EncapsulatedContent().size() >= kLegacyContentLimit || verifier.EncapsulatedContent() != digest)) {
    valid = false;
    FValidationDetails = casvSignatureCorrupted;
    FValidationMessage = "the carried digest is not the document's";
  }
  if (valid) FValidationDetails = casvValid;
  // This comes after the verdict because ValidateChain lowers the details only from casvValid. An
  // invalid signature has its chain checked too, as the signer is worth reporting either way.
  if (FDeepValidation && !verifier.SignerCertificate().empty()) {
    ValidateChain(verifier.SignerCertificate(), verifier.Certificates());
    // The countersigners' chains too, while all are trusted: the first that is not is
    // what the report tells.
    for (const std::string& counterSigner : verifier.CounterSignerCertificates())
      if (FChainStatus == TPAdESChainStatus::Trusted) ValidateChain(counterSigner, verifier.Certificates());
  }
  return valid;
}

// Checks a token as the signature of the whole document. It compares with FDocTimestamp, which
// LoadTimestamp filled, so the signature must have been loaded first.
bool TElPDFAdvancedPublicKeySecurityHandler::ValidateDocumentTimestamp(std::string_view token,
                                                                       std::string_view digest) {
  TCMSVerifier verifier;
  const TCMSResult result = verifier.VerifyEncapsulated(token);
  if (result == TCMSResult::Malformed)
    throw EElPDFPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_CMS_DATA, pdfmsg::InvalidCMSData);
  if (verifier.SignerIds().empty()) Raise(SB_PDF_ERROR_SIGNATURE_NOT_FOUND, pdfmsg::SignatureNotFound);
  // Taken before the verdict so that the authority's chain can be checked with the data its token
  // carries.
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
    // Only a token that passed is listed, so a reader of the list may take its time as proven by
    // the token's signature; whether the authority is trusted is a separate question.
    FTimestampInfos.push_back(FDocTimestamp);
  }
  if (FDeepValidation && !verifier.SignerCertificate().empty())
    ValidateChain(verifier.SignerCertificate(), verifier.Certificates());
  return valid;
}

bool TElPDFAdvancedPublicKeySecurityHandler::CheckSigningCertificate(const TCMSVerifier& verifier) const {
  if (verifier.SignerCertificate().empty()) return false;
  try {
    // The newer attribute decides alone when it is present: if it doesn't match the signer, the
    // older one is not tried. An attribute that can't be decoded counts as no match.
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
  // Only tokens that stamp this value are listed with their times. The others show up in
  // FRejectedTimestamps alone and don't change the verdict on the signature.
  for (TSoundTimestamp& sound : SoundSignatureTimestamps(verifier.TimestampTokens(), cms, FRejectedTimestamps)) {
    AddTimestamp(sound.token);
    FTimestampInfos.push_back(std::move(sound.info));
  }
}

void TElPDFAdvancedPublicKeySecurityHandler::ExtractRevocationInfo(const TCMSVerifier& verifier, std::string_view cms) {
  TElPDFPublicKeyRevocationInfo& record = RevocationInfo();
  const bool advanced = FPAdESSignatureType != pastBasic;
  // A basic value is read for its signed archive alone. The advanced types also give their
  // certificates and the revocation data in the CMS, and their archive only when the option is on.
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
  // The pessimistic status comes first, so a certificate that can't be read or a validator that
  // throws leaves the chain untrusted and not merely unchecked.
  FChainStatus = TPAdESChainStatus::Untrusted;
  const TElPDFPublicKeyRevocationInfo& record = RevocationInfo();
  std::vector<std::string> certificates = carried, crls, responses;
  for (const std::string& der : CertsOf(record)) certificates.push_back(der);
  for (int32_t i = 0; i < record.GetCRLCount(); ++i) crls.push_back(record.GetCRL(i)->SaveToBuffer());
  for (int32_t i = 0; i < record.GetOCSPResponseCount(); ++i) responses.push_back(record.GetOCSPResponse(i));
  std::string why;
  try {
    // A validator set by the caller replaces the built-in one entirely and gets the same known
    // data; the settings with the anchors are not part of its request.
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
      // Either side can demand offline work or a complete chain, and neither can switch off what
      // the other asked for.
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
  // Kept apart from the validation message, so a chain problem can still be read when the value
  // itself is the first thing wrong.
  FChainMessage = why;
  // A corrupted value stays reported as corrupted; only a sound one can fail by its chain.
  if (FChainStatus != TPAdESChainStatus::Trusted && FValidationDetails == casvValid) {
    FValidationDetails = casvChainValidationFailed;
    FValidationMessage = why.empty() ? pdfmsg::ChainValidationFailed : why;
  }
}

void RegisterPAdESSecurityHandler() {
  const TElPDFSecurityHandlerClass& handlerClass = TElPDFAdvancedPublicKeySecurityHandler::Class();
  // A second call does nothing, so each entry point may call this without knowing whether another
  // did, as UpdateForLtv does.
  if (FindSecurityHandlerClass(handlerClass.GetName(), false, true) != nullptr) return;
  try {
    RegisterSecurityHandler(handlerClass);
  } catch (const EElPDFError& e) {
    // Another thread may register the class between the lookup and this call; the outcome is the
    // wanted one, so that error alone is absorbed.
    if (e.ErrorCode() != SB_PDF_ERROR_SECURITY_HANDLER_ALREADY_REGISTERED) throw;
  }
}

}  // namespace tessolde
