#include "platform/cms.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/openssl_digest.h"
#include "platform/x509.h"

namespace tessolde {
namespace {

// Indefinite lengths nest by recursion; real signatures are a handful of levels deep.
constexpr int kMaxBERDepth = 64;

// One BER object: its first identifier byte, its contents (without the end-of-contents
// of an indefinite length) and the length of the whole encoding.
struct TBer {
  uint8_t tag = 0;
  std::string_view content;
  std::string_view whole;
};

std::optional<TBer> ReadBer(std::string_view data, int depth) {
  if (depth > kMaxBERDepth || data.size() < 2) return std::nullopt;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  TBer item;
  item.tag = byte(0);
  size_t pos = 1;
  if ((item.tag & 0x1F) == 0x1F) {  // high tag number: base-128 digits
    int digits = 0;
    while (true) {
      if (pos >= data.size() || ++digits > 4) return std::nullopt;
      if ((byte(pos++) & 0x80) == 0) break;
    }
  }
  if (pos >= data.size()) return std::nullopt;
  const uint8_t first = byte(pos++);
  if (first == 0x80) {
    if ((item.tag & 0x20) == 0) return std::nullopt;  // only constructed encodings may be indefinite
    const size_t start = pos;
    while (true) {
      if (data.size() - pos >= 2 && byte(pos) == 0 && byte(pos + 1) == 0) break;
      const auto child = ReadBer(data.substr(pos), depth + 1);
      if (!child) return std::nullopt;
      pos += child->whole.size();
    }
    item.content = data.substr(start, pos - start);
    item.whole = data.substr(0, pos + 2);
    return item;
  }
  uint64_t length = first;
  if (first > 0x80) {
    const size_t count = first & 0x7F;
    if (count > 8 || data.size() - pos < count) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) {
      if (length > (std::numeric_limits<uint64_t>::max() >> 8)) return std::nullopt;
      length = (length << 8) | byte(pos++);
    }
  }
  if (length > data.size() - pos) return std::nullopt;
  item.content = data.substr(pos, static_cast<size_t>(length));
  item.whole = data.substr(0, pos + static_cast<size_t>(length));
  return item;
}

// The children of a constructed object, in order; nothing when one does not parse.
std::optional<std::vector<TBer>> Children(const TBer& parent) {
  std::vector<TBer> out;
  std::string_view rest = parent.content;
  while (!rest.empty()) {
    auto child = ReadBer(rest, 1);
    if (!child) return std::nullopt;
    rest.remove_prefix(child->whole.size());
    out.push_back(*child);
  }
  return out;
}

std::string Length(size_t n) {
  if (n < 0x80) return std::string(1, static_cast<char>(n));
  std::string digits;
  for (; n; n >>= 8) digits.insert(digits.begin(), static_cast<char>(n & 0xFF));
  return static_cast<char>(0x80 | digits.size()) + digits;
}

std::string Tlv(uint8_t tag, std::string_view content) {
  return static_cast<char>(tag) + Length(content.size()) + std::string(content);
}

std::string Oid(std::string_view contentOctets) {
  return Tlv(0x06, contentOctets);
}

const std::string kNull("\x05\x00", 2);
const std::string kIdData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);
const std::string kIdSignedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string kContentType("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
const std::string kMessageDigest("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
const std::string kSigningTime("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x05", 9);
const std::string kRSAEncryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);

struct TAlgorithmOids {
  int32_t hash;
  std::string digest;    // the hash's own OID
  std::string rsaSig;    // shaXWithRSAEncryption
  std::string ecdsaSig;  // ecdsa-with-SHAx
};

const std::vector<TAlgorithmOids>& AlgorithmTable() {
  static const std::vector<TAlgorithmOids> table = {
      {algorithm::SHA1, std::string("\x2B\x0E\x03\x02\x1A", 5), std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9),
       std::string("\x2A\x86\x48\xCE\x3D\x04\x01", 7)},
      {algorithm::SHA256, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9),
       std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9), std::string("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8)},
      {algorithm::SHA384, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9),
       std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9), std::string("\x2A\x86\x48\xCE\x3D\x04\x03\x03", 8)},
      {algorithm::SHA512, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9),
       std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", 9), std::string("\x2A\x86\x48\xCE\x3D\x04\x03\x04", 8)},
  };
  return table;
}

const TAlgorithmOids* ByHash(int32_t hash) {
  for (const auto& a : AlgorithmTable())
    if (a.hash == hash) return &a;
  return nullptr;
}

// Signature algorithms a SignerInfo may name; the key decides how it is checked.
bool KnownSignatureOid(std::string_view oid) {
  static const std::string kECPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
  if (oid == kRSAEncryption || oid == kECPublicKey) return true;
  for (const auto& a : AlgorithmTable())
    if (oid == a.rsaSig || oid == a.ecdsaSig) return true;
  return false;
}

std::string EncodeTime(int64_t unixTime) {
  const time_t t = static_cast<time_t>(unixTime);
  tm parts{};
  if (!gmtime_r(&t, &parts)) throw EElException("Signing time is out of range");
  char text[32];
  const int year = parts.tm_year + 1900;
  // UTCTime covers 1950 to 2049; other years take GeneralizedTime.
  if (year >= 1950 && year < 2050) {
    strftime(text, sizeof text, "%y%m%d%H%M%SZ", &parts);
    return Tlv(0x17, text);
  }
  if (year < 0 || year > 9999) throw EElException("Signing time is out of range");
  strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &parts);
  return Tlv(0x18, text);
}

std::optional<int64_t> DecodeTime(const TBer& t) {
  std::string s(t.content);
  if (t.tag == 0x17 && s.size() == 13) s = (s[0] < '5' ? "20" : "19") + s;
  if ((t.tag != 0x17 && t.tag != 0x18) || s.size() != 15 || s[14] != 'Z') return std::nullopt;
  for (size_t i = 0; i < 14; ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  tm parts{};
  const auto num = [&](size_t at, size_t n) { return std::stoi(s.substr(at, n)); };
  parts.tm_year = num(0, 4) - 1900;
  parts.tm_mon = num(4, 2) - 1;
  parts.tm_mday = num(6, 2);
  parts.tm_hour = num(8, 2);
  parts.tm_min = num(10, 2);
  parts.tm_sec = num(12, 2);
  return static_cast<int64_t>(timegm(&parts));
}

std::string Attribute(const std::string& oid, const std::string& value) {
  return Tlv(0x30, Oid(oid) + Tlv(0x31, value));
}

// A DER SET OF: the encodings of its members in ascending order.
std::string DerSetOf(std::vector<std::string> members) {
  std::sort(members.begin(), members.end());
  std::string content;
  for (const auto& m : members) content += m;
  return Tlv(0x31, content);
}

// The issuer (whole encoding) and serial number (content octets) of a certificate,
// read without OpenSSL so that a malformed one is simply no match.
bool IssuerAndSerial(std::string_view certDER, std::string_view& issuer, std::string_view& serial) {
  const auto cert = ReadBer(certDER, 0);
  if (!cert || cert->tag != 0x30) return false;
  const auto parts = Children(*cert);
  if (!parts || parts->empty() || (*parts)[0].tag != 0x30) return false;
  const auto tbs = Children((*parts)[0]);
  if (!tbs) return false;
  size_t i = (!tbs->empty() && (*tbs)[0].tag == 0xA0) ? 1 : 0;
  if (tbs->size() < i + 3 || (*tbs)[i].tag != 0x02 || (*tbs)[i + 2].tag != 0x30) return false;
  serial = (*tbs)[i].content;
  issuer = (*tbs)[i + 2].whole;
  return true;
}

bool VerifySignature(const std::string& certDER, int32_t hash, std::string_view digest, std::string_view signature) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(certDER.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDER.size())), X509_free);
  if (!cert) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key) return false;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), OpenSSLDigest(hash)) != 1) return false;
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return false;
  const int ok = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  return ok == 1;
}

}  // namespace

int64_t BERObjectLength(std::string_view data) {
  if (!data.empty() && data[0] == 0) return -1;  // end-of-contents or padding, not an object
  const auto item = ReadBer(data, 0);
  return item ? static_cast<int64_t>(item->whole.size()) : -1;
}

TCMSSigner::TCMSSigner(const TElX509Certificate& signer) : FSigner(signer), FHashAlgorithm(algorithm::SHA256) {}

void TCMSSigner::AddCertificate(const TElX509Certificate& cert) {
  FCertificates.push_back(cert.DER());
}

std::string TCMSSigner::Sign(std::string_view contentDigest) const {
  const TAlgorithmOids* alg = ByHash(FHashAlgorithm);
  if (!alg) throw EElException("Hash algorithm " + std::to_string(FHashAlgorithm) + " is not supported");
  if (contentDigest.size() != Digest(FHashAlgorithm, "").size())
    throw EElException("Digest size does not match the hash algorithm");
  std::string signatureAlgorithm;
  switch (FSigner.KeyAlgorithm()) {
    case TKeyAlgorithm::RSA:
      signatureAlgorithm = Tlv(0x30, Oid(kRSAEncryption) + kNull);
      break;
    case TKeyAlgorithm::EC:
      signatureAlgorithm = Tlv(0x30, Oid(alg->ecdsaSig));
      break;
    default:
      throw EElException("Key algorithm is not supported for signing");
  }

  std::string signedAttributes;  // the DER SET, as signed
  std::string toSign(contentDigest);
  if (FUseSignedAttributes) {
    std::vector<std::string> attributes = {Attribute(kContentType, Oid(kIdData)),
                                           Attribute(kMessageDigest, Tlv(0x04, contentDigest))};
    if (FSigningTime) attributes.push_back(Attribute(kSigningTime, EncodeTime(*FSigningTime)));
    signedAttributes = DerSetOf(std::move(attributes));
    toSign = Digest(FHashAlgorithm, signedAttributes);
  }
  const std::string signature =
      FExternalSign ? FExternalSign(FHashAlgorithm, toSign) : FSigner.SignDigest(FHashAlgorithm, toSign);

  const std::string digestAlgorithm = Tlv(0x30, Oid(alg->digest) + kNull);
  std::string signerInfo = Tlv(0x02, std::string("\x01", 1));
  signerInfo += Tlv(0x30, FSigner.IssuerDER() + Tlv(0x02, FSigner.SerialNumber()));
  signerInfo += digestAlgorithm;
  if (!signedAttributes.empty()) signerInfo += static_cast<char>(0xA0) + signedAttributes.substr(1);
  signerInfo += signatureAlgorithm + Tlv(0x04, signature);

  std::string certificates = FSigner.DER();
  std::vector<std::string> seen = {FSigner.DER()};
  for (const auto& c : FCertificates) {
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    certificates += c;
  }
  std::string signedData = Tlv(0x02, std::string("\x01", 1));
  signedData += Tlv(0x31, digestAlgorithm);
  signedData += Tlv(0x30, Oid(kIdData));
  signedData += Tlv(0xA0, certificates);
  signedData += Tlv(0x31, Tlv(0x30, signerInfo));
  return Tlv(0x30, Oid(kIdSignedData) + Tlv(0xA0, Tlv(0x30, signedData)));
}

const char* CMSResultText(TCMSResult result) {
  switch (result) {
    case TCMSResult::Valid:
      return "valid";
    case TCMSResult::Malformed:
      return "malformed signed data";
    case TCMSResult::UnsupportedAlgorithm:
      return "unsupported algorithm";
    case TCMSResult::SignerNotFound:
      return "signer certificate not found";
    case TCMSResult::MissingMessageDigest:
      return "signed attributes lack a single messageDigest";
    case TCMSResult::DigestMismatch:
      return "content digest does not match";
    case TCMSResult::BadSignature:
      return "signature does not verify";
  }
  return "unknown";
}

TCMSResult TCMSVerifier::Verify(std::string_view cms, std::string_view content) {
  return Verify(cms, [content](int32_t hash) { return Digest(hash, content); });
}

TCMSResult TCMSVerifier::Verify(std::string_view cms, const TContentDigest& contentDigest) {
  FSignerCertificate.clear();
  FDigestAlgorithm = algorithm::None;
  FHasSignedAttributes = false;
  FSigningTime.reset();
  FCertificates.clear();
  try {
    return Check(cms, contentDigest);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Anything our walker let through that a lower layer refuses is still bad input.
    return TCMSResult::Malformed;
  }
}

TCMSResult TCMSVerifier::Check(std::string_view cms, const TContentDigest& contentDigest) {
  using R = TCMSResult;
  const auto info = ReadBer(cms, 0);
  if (!info || info->tag != 0x30) return R::Malformed;
  const auto infoParts = Children(*info);
  if (!infoParts || infoParts->size() != 2 || (*infoParts)[0].tag != 0x06 || (*infoParts)[0].content != kIdSignedData ||
      (*infoParts)[1].tag != 0xA0)
    return R::Malformed;
  const auto explicitParts = Children((*infoParts)[1]);
  if (!explicitParts || explicitParts->size() != 1 || (*explicitParts)[0].tag != 0x30) return R::Malformed;
  const auto sd = Children((*explicitParts)[0]);
  if (!sd || sd->size() < 4 || (*sd)[0].tag != 0x02 || (*sd)[1].tag != 0x31 || (*sd)[2].tag != 0x30)
    return R::Malformed;
  std::optional<TBer> certs, signerInfos;
  for (size_t i = 3; i < sd->size(); ++i) {
    const TBer& part = (*sd)[i];
    if (part.tag == 0xA0)
      certs = part;
    else if (part.tag == 0x31)
      signerInfos = part;
    else if (part.tag != 0xA1)
      return R::Malformed;
  }
  if (!signerInfos) return R::Malformed;
  if (certs) {
    const auto list = Children(*certs);
    if (!list) return R::Malformed;
    for (const auto& c : *list)
      if (c.tag == 0x30) FCertificates.emplace_back(c.whole);
  }
  const auto infos = Children(*signerInfos);
  if (!infos || infos->empty() || (*infos)[0].tag != 0x30) return R::Malformed;
  const auto si = Children((*infos)[0]);
  if (!si || si->size() < 5 || (*si)[0].tag != 0x02 || (*si)[1].tag != 0x30 || (*si)[2].tag != 0x30)
    return R::Malformed;

  const auto digestAlg = Children((*si)[2]);
  if (!digestAlg || digestAlg->empty() || (*digestAlg)[0].tag != 0x06) return R::Malformed;
  const TAlgorithmOids* alg = nullptr;
  for (const auto& a : AlgorithmTable())
    if (a.digest == (*digestAlg)[0].content) alg = &a;
  if (!alg) return R::UnsupportedAlgorithm;
  FDigestAlgorithm = alg->hash;

  size_t next = 3;
  std::optional<TBer> attrs;
  if ((*si)[next].tag == 0xA0) attrs = (*si)[next++];
  if (si->size() < next + 2 || (*si)[next].tag != 0x30 || (*si)[next + 1].tag != 0x04) return R::Malformed;
  const auto sigAlg = Children((*si)[next]);
  if (!sigAlg || sigAlg->empty() || (*sigAlg)[0].tag != 0x06) return R::Malformed;
  if (!KnownSignatureOid((*sigAlg)[0].content)) return R::UnsupportedAlgorithm;
  const std::string_view signature = (*si)[next + 1].content;

  // The signed attributes as they were signed: a DER SET with the same members.
  std::string signedOver;
  std::optional<std::string_view> messageDigest;
  if (attrs) {
    FHasSignedAttributes = true;
    const auto list = Children(*attrs);
    if (!list) return R::Malformed;
    int digests = 0;
    for (const auto& a : *list) {
      const auto typeAndValues = Children(a);
      if (a.tag != 0x30 || !typeAndValues || typeAndValues->size() != 2 || (*typeAndValues)[0].tag != 0x06)
        return R::Malformed;
      const auto values = Children((*typeAndValues)[1]);
      if (!values) return R::Malformed;
      if ((*typeAndValues)[0].content == kMessageDigest) {
        ++digests;
        if (values->size() != 1 || (*values)[0].tag != 0x04) return R::MissingMessageDigest;
        messageDigest = (*values)[0].content;
      } else if ((*typeAndValues)[0].content == kSigningTime && values->size() == 1) {
        FSigningTime = DecodeTime((*values)[0]);
      }
      signedOver += a.whole;
    }
    if (digests != 1) return R::MissingMessageDigest;
    signedOver = Tlv(0x31, signedOver);
  }

  if ((*si)[1].tag != 0x30) return R::Malformed;
  const auto sid = Children((*si)[1]);
  if (!sid || sid->size() != 2 || (*sid)[1].tag != 0x02) return R::Malformed;
  for (const auto& c : FCertificates) {
    std::string_view ci, cs;
    if (IssuerAndSerial(c, ci, cs) && ci == (*sid)[0].whole && cs == (*sid)[1].content) {
      FSignerCertificate = c;
      break;
    }
  }
  if (FSignerCertificate.empty()) return R::SignerNotFound;

  const std::string content = contentDigest(alg->hash);
  const std::string signedDigest = attrs ? Digest(alg->hash, signedOver) : content;
  if (!VerifySignature(FSignerCertificate, alg->hash, signedDigest, signature)) return R::BadSignature;
  if (attrs && *messageDigest != content) return R::DigestMismatch;
  return R::Valid;
}

}  // namespace tessolde
