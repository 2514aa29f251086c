/*
 * Builds and checks CMS signed data, and opens and seals CMS enveloped data. Signing writes DER by
 * hand with nested Tlv calls and leaves the raw signature to the certificate object or an external
 * callback. Verifying walks the BER into views over the caller's bytes, fills the verifier's
 * result fields on the way, and turns to OpenSSL for the public-key check. Those fields are reset
 * at the start of a run and stay readable after a failure. Envelopes take their ciphers from one
 * shared library context, and must be loaded before they can be decrypted.
 */
#include "platform/cms.h"

#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include "platform/crypto.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/openssl_digest.h"
#include "platform/openssl_ptr.h"
#include "platform/x509.h"

namespace tessolde {
namespace {

// The countersigners' certificates kept for a chain walk each.
constexpr size_t kMaxCounterSigners = 16;

// Nested constructed strings of a BER encoder are shallow; deeper is crafted.
constexpr int kMaxStringDepth = 64;

std::string Oid(std::string_view contentOctets) {
  return Tlv(0x06, contentOctets);
}

// Lengths are given because kNull holds a zero byte, where the one-argument constructor would
// stop. kNull is a complete NULL encoding; the OID constants are content octets without tag and
// length, the same form a parsed TDer exposes, so the two compare directly.
const std::string kNull("\x05\x00", 2);
const std::string kIdData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);
const std::string kIdSignedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string kContentType("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 9);
const std::string kMessageDigest("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
const std::string kSigningTime("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x05", 9);
const std::string kRSAEncryption("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
const std::string kRSASSAPSS("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0A", 9);
const std::string kMGF1("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x08", 9);
const std::string kTimeStampToken("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", 11);
const std::string kCounterSignature("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x06", 9);
const std::string kSubjectKeyIdentifier("\x55\x1D\x0E", 3);

// One row for a hash that signing supports. The OIDs are content octets, so KnownSignatureOid
// compares them with parsed ones as they are, while the builder wraps them with Oid().
struct TAlgorithmOids {
  int32_t hash;
  std::string digest;    // the hash's own OID
  std::string rsaSig;    // shaXWithRSAEncryption
  std::string ecdsaSig;  // ecdsa-with-SHAx
  std::string dsaSig;    // dsa-with-SHAx
};

const std::vector<TAlgorithmOids>& AlgorithmTable() {
  static const std::vector<TAlgorithmOids> table = {
      {algorithm::SHA1, std::string("\x2B\x0E\x03\x02\x1A", 5), std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9),
       std::string("\x2A\x86\x48\xCE\x3D\x04\x01", 7), std::string("\x2A\x86\x48\xCE\x38\x04\x03", 7)},
      {algorithm::SHA256, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9),
       std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9), std::string("\x2A\x86\x48\xCE\x3D\x04\x03\x02", 8),
       std::string("\x60\x86\x48\x01\x65\x03\x04\x03\x02", 9)},
      {algorithm::SHA384, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9),
       std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9), std::string("\x2A\x86\x48\xCE\x3D\x04\x03\x03", 8),
       std::string("\x60\x86\x48\x01\x65\x03\x04\x03\x03", 9)},
      {algorithm::SHA512, std::string("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9),
       std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", 9), std::string("\x2A\x86\x48\xCE\x3D\x04\x03\x04", 8),
       std::string("\x60\x86\x48\x01\x65\x03\x04\x03\x04", 9)},
  };
  return table;
}

const TAlgorithmOids* ByHash(int32_t hash) {
  for (const auto& a : AlgorithmTable())
    if (a.hash == hash) return &a;
  return nullptr;
}

// Signature algorithms a SignerInfo may name besides RSASSA-PSS; the key decides how
// they are checked.
bool KnownSignatureOid(std::string_view oid) {
  static const std::string kECPublicKey("\x2A\x86\x48\xCE\x3D\x02\x01", 7);
  // These two OIDs name just a kind of key and no hash, which is why Check takes the hash from the
  // digestAlgorithm field and not from here.
  if (oid == kRSAEncryption || oid == kECPublicKey) return true;
  for (const auto& a : AlgorithmTable())
    if (oid == a.rsaSig || oid == a.ecdsaSig || oid == a.dsaSig) return true;
  // md5WithRSAEncryption and the old sha1WithRSA: the digest algorithm says which hash.
  return oid == std::string_view("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x04", 9) ||
         oid == std::string_view("\x2B\x0E\x03\x02\x1D", 5);
}

// RSASSA-PSS parameters: the hash of the encoding, the hash of MGF1 and the salt length.
struct TPSSParameters {
  int32_t hash = algorithm::SHA1;
  int32_t mgfHash = algorithm::SHA1;
  int saltLength = 20;
};

// The algorithm identifier we sign under: MGF1 with the same hash and a salt as long as
// the digest unless params say otherwise. Defaults are left out, as DER wants (SHA-1 for
// both hashes, a salt of 20 bytes).
std::string PSSAlgorithm(const TAlgorithmOids& alg, const TPSSParams& params) {
  const auto hashId = [](int32_t hash) { return Tlv(0x30, Oid(ByHash(hash)->digest)); };
  const int32_t mgfHash = params.mgfHashAlgorithm != 0 ? params.mgfHashAlgorithm : alg.hash;
  if (!ByHash(mgfHash)) throw EElException("Hash algorithm " + std::to_string(mgfHash) + " is not supported");
  // Hashing an empty string is just a way to learn the digest size, so a negative saltLength means
  // 32 for SHA-256 and 64 for SHA-512.
  const int64_t saltLength =
      params.saltLength >= 0 ? params.saltLength : static_cast<int64_t>(Digest(alg.hash, "").size());
  std::string parameters;
  if (alg.hash != algorithm::SHA1) parameters += Tlv(0xA0, hashId(alg.hash));
  if (mgfHash != algorithm::SHA1) parameters += Tlv(0xA1, Tlv(0x30, Oid(kMGF1) + hashId(mgfHash)));
  if (saltLength != 20) {
    // A minimal big-endian INTEGER. A salt of 32 becomes the byte 20; 200 is C8, whose top bit
    // would read as a minus sign, so a zero byte goes in front and gives 00 C8; 0 leaves the loop
    // with no bytes at all and gets its single 00 the same way.
    std::string salt;
    for (int64_t v = saltLength; v > 0; v >>= 8) salt.insert(salt.begin(), static_cast<char>(v & 0xFF));
    if (salt.empty() || (static_cast<unsigned char>(salt[0]) & 0x80)) salt.insert(salt.begin(), '\0');
    parameters += Tlv(0xA2, Tlv(0x02, salt));
  }
  return Tlv(0x30, Oid(kRSASSAPSS) + Tlv(0x30, parameters));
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

// Takes whole seconds ending in Z, as EncodeTime writes them; a fraction or a zone offset gives
// nothing, and Check then leaves the signing time empty.
std::optional<int64_t> DecodeTime(const TDer& t) {
  std::string s(t.content);
  // A two-digit year below 50 belongs to the 2000s: 49 becomes 2049 and 50 becomes 1950. With the
  // century in front both forms have 15 characters and share the parsing below.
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
  // timegm reads the fields as UTC; mktime would apply the local time zone.
  return static_cast<int64_t>(timegm(&parts));
}

std::string Attribute(const std::string& oid, const std::string& value) {
  return Tlv(0x30, Oid(oid) + Tlv(0x31, value));
}

// A DER SET OF: the encodings of its members in ascending order.
std::string DerSetOf(std::vector<std::string> members) {
  // std::string compares bytes as unsigned, which is the order DER asks for. With SHA-256 the
  // attributes start 30 18 (content type), 30 1C (signing time as UTCTime) and 30 2F (message
  // digest), so the signing time ends up between the other two.
  std::sort(members.begin(), members.end());
  std::string content;
  for (const auto& m : members) content += m;
  return Tlv(0x31, content);
}

// The parts of a certificate's tbsCertificate, read without OpenSSL so that a malformed
// one is simply no match; index 0 is the serial number whether a version is there or not.
// The six required fields are counted after the version is dropped: a version 1
// certificate has no version field and nothing after its key.
std::optional<std::vector<TDer>> TbsFields(std::string_view certDER) {
  const auto cert = ReadBer(certDER);
  if (!cert || cert->tag != 0x30) return std::nullopt;
  const auto parts = BerChildren(*cert);
  if (!parts || parts->empty() || (*parts)[0].tag != 0x30) return std::nullopt;
  auto tbs = BerChildren((*parts)[0]);
  if (!tbs) return std::nullopt;
  // Without the version the order is serial, signature algorithm, issuer, validity, subject, key
  // info. That fixes the indexes used by the callers: 0, 2 and 5, with the optional fields from 6
  // on.
  if (!tbs->empty() && (*tbs)[0].tag == 0xA0) tbs->erase(tbs->begin());
  if (tbs->size() < 6) return std::nullopt;
  return tbs;
}

// The issuer (whole encoding) and serial number (content octets) of a certificate.
bool IssuerAndSerial(std::string_view certDER, std::string_view& issuer, std::string_view& serial) {
  const auto tbs = TbsFields(certDER);
  if (!tbs || (*tbs)[0].tag != 0x02 || (*tbs)[2].tag != 0x30) return false;
  // Both results are views into certDER and live as long as its bytes; on false they are left
  // untouched. The issuer keeps its tag and length, because Check compares whole encodings.
  serial = (*tbs)[0].content;
  issuer = (*tbs)[2].whole;
  return true;
}

// The key algorithm OID of a certificate's subjectPublicKeyInfo; empty when unreadable.
std::string_view PublicKeyAlgorithm(std::string_view certDER) {
  const auto tbs = TbsFields(certDER);
  if (!tbs || (*tbs)[5].tag != 0x30) return {};
  const auto spki = BerChildren((*tbs)[5]);
  if (!spki || spki->empty() || (*spki)[0].tag != 0x30) return {};
  const auto alg = BerChildren((*spki)[0]);
  if (!alg || alg->empty() || (*alg)[0].tag != 0x06) return {};
  return (*alg)[0].content;
}

// The contents of a string type, also of a constructed encoding (BER splits long
// strings into primitive OCTET STRING pieces); the caller checks the tag.
std::optional<std::string> OctetString(const TDer& item, int depth = 0) {
  // Bit 0x20 marks a constructed encoding. For example 24 06 04 01 41 04 01 42 is made of the
  // pieces 41 and 42 and yields the two characters "AB".
  if ((item.tag & 0x20) == 0) return std::string(item.content);
  if (depth > kMaxStringDepth) return std::nullopt;
  const auto pieces = BerChildren(item);
  if (!pieces) return std::nullopt;
  std::string out;
  for (const auto& piece : *pieces) {
    if (piece.tag != 0x04 && piece.tag != 0x24) return std::nullopt;
    const auto part = OctetString(piece, depth + 1);
    if (!part) return std::nullopt;
    out += *part;
  }
  return out;
}

// The key identifier of a certificate's subject key identifier extension; empty
// without one.
std::string SubjectKeyId(std::string_view certDER) {
  const auto tbs = TbsFields(certDER);
  if (!tbs) return {};
  // Unique identifiers may stand between the key and the extensions, so [3] is searched for and
  // not expected at index 6.
  for (size_t i = 6; i < tbs->size(); ++i) {
    if ((*tbs)[i].tag != 0xA3) continue;
    const auto wrapped = BerChildren((*tbs)[i]);
    if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != 0x30) return {};
    const auto extensions = BerChildren((*wrapped)[0]);
    if (!extensions) return {};
    for (const auto& e : *extensions) {
      // The value is taken from the back because an optional critical flag can sit between the OID
      // and the value, giving two or three fields.
      const auto fields = BerChildren(e);
      if (e.tag != 0x30 || !fields || fields->size() < 2 || (*fields)[0].tag != 0x06 ||
          (*fields)[0].content != kSubjectKeyIdentifier || fields->back().tag != 0x04)
        continue;
      // The extension value is an OCTET STRING that wraps another one holding the identifier. The
      // size test refuses bytes after the inner one. The first matching extension decides: if it
      // does not read, the answer is empty and no later one is tried.
      const auto id = ReadBer(fields->back().content);
      if (id && id->tag == 0x04 && id->whole.size() == fields->back().content.size()) return std::string(id->content);
      return {};
    }
  }
  return {};
}

// A small non-negative INTEGER (a salt length); nothing when it is not one.
std::optional<int> SmallInteger(const TDer& item) {
  // At most three octets with the top bit clear, so the largest value is 7FFFFF, or 8388607, and
  // the shifts cannot overflow an int.
  if (item.tag != 0x02 || item.content.empty() || item.content.size() > 3 || (item.content[0] & 0x80))
    return std::nullopt;
  int value = 0;
  for (const char c : item.content) value = (value << 8) | static_cast<uint8_t>(c);
  return value;
}

// The hash an AlgorithmIdentifier names.
int32_t HashOfAlgorithmIdentifier(const TDer& identifier) {
  const auto alg = BerChildren(identifier);
  if (identifier.tag != 0x30 || !alg || alg->empty() || (*alg)[0].tag != 0x06) return algorithm::None;
  return HashAlgorithmFromOID((*alg)[0].content);
}

// RSASSA-PSS parameters; nothing when they do not read or use what we cannot check.
std::optional<TPSSParameters> ReadPSSParameters(const std::vector<TDer>& sigAlg) {
  TPSSParameters out;
  if (sigAlg.size() < 2) return out;  // all defaults, written without the SEQUENCE
  if (sigAlg.size() > 2 || sigAlg[1].tag != 0x30) return std::nullopt;
  const auto fields = BerChildren(sigAlg[1]);
  if (!fields) return std::nullopt;
  for (const auto& f : *fields) {
    const auto inner = BerChildren(f);
    if (!inner || inner->size() != 1) return std::nullopt;
    if (f.tag == 0xA0) {
      out.hash = HashOfAlgorithmIdentifier((*inner)[0]);
    } else if (f.tag == 0xA1) {
      const auto mgf = BerChildren((*inner)[0]);
      if ((*inner)[0].tag != 0x30 || !mgf || mgf->size() != 2 || (*mgf)[0].tag != 0x06 || (*mgf)[0].content != kMGF1)
        return std::nullopt;
      out.mgfHash = HashOfAlgorithmIdentifier((*mgf)[1]);
    } else if (f.tag == 0xA2) {
      const auto salt = SmallInteger((*inner)[0]);
      if (!salt) return std::nullopt;
      out.saltLength = *salt;
    } else if (f.tag == 0xA3) {
      // An empty optional never equals 1, so a trailer that does not read is refused by the same
      // test.
      if (SmallInteger((*inner)[0]) != 1) return std::nullopt;  // the only trailer defined
    } else {
      return std::nullopt;
    }
  }
  if (out.hash == algorithm::None || out.mgfHash == algorithm::None) return std::nullopt;
  return out;
}

// Checks signature against a digest computed beforehand; nothing is hashed here. A certificate
// that does not parse, a refused parameter and a mismatch give the same false, which Check reports
// as BadSignature.
bool VerifySignature(const std::string& certDER, int32_t hash, std::string_view digest, std::string_view signature,
                     const std::optional<TPSSParameters>& pss) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(certDER.data());
  TX509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDER.size())));
  if (!cert) return false;
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  if (!key) return false;
  const int type = EVP_PKEY_get_base_id(key);
  const bool rsa = type == EVP_PKEY_RSA || type == EVP_PKEY_RSA_PSS;
  if (pss && !rsa) return false;
  TPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  // For PKCS#1 padding the hash also selects the DigestInfo that has to be inside the signature,
  // so it must be the one digest was made with.
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), OpenSSLDigest(hash)) != 1) return false;
  if (pss) {
    // The padding goes first: OpenSSL accepts the MGF1 hash and the salt length only once PSS
    // padding is set. Giving the exact salt length means a signature made with another one does
    // not verify.
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), OpenSSLDigest(pss->mgfHash)) != 1 ||
        EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), pss->saltLength) != 1)
      return false;
  } else if (rsa && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return false;
  }
  const int ok = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(digest.data()), digest.size());
  return ok == 1;
}

// The attributes of a [0] or [1] attribute set as (type, values); nothing when the set
// does not read.
struct TAttribute {
  std::string_view type;
  std::vector<TDer> values;
  std::string_view whole;
};

// One attribute of the wrong shape voids the whole set. An empty SET of values is let through,
// though, so callers look at the count before they use values[0].
std::optional<std::vector<TAttribute>> Attributes(const TDer& set) {
  const auto list = BerChildren(set);
  if (!list) return std::nullopt;
  std::vector<TAttribute> out;
  for (const auto& a : *list) {
    const auto typeAndValues = BerChildren(a);
    if (a.tag != 0x30 || !typeAndValues || typeAndValues->size() != 2 || (*typeAndValues)[0].tag != 0x06 ||
        (*typeAndValues)[1].tag != 0x31)
      return std::nullopt;
    auto values = BerChildren((*typeAndValues)[1]);
    if (!values) return std::nullopt;
    out.push_back({(*typeAndValues)[0].content, std::move(*values), a.whole});
  }
  return out;
}

}  // namespace

// The size of the first object in data, header included, or -1. For 30 03 02 01 05 followed by
// zero padding it is 5, so a caller can cut the padding off.
int64_t BERObjectLength(std::string_view data) {
  if (!data.empty() && data[0] == 0) return -1;  // end-of-contents or padding, not an object
  const auto item = ReadBer(data);
  return item ? static_cast<int64_t>(item->whole.size()) : -1;
}

// Besides plain digest OIDs the table takes the SHA-with-RSA ones, so a digest field that names a
// signature algorithm still gives its hash. A hit does not mean the hash can be computed; Check
// asks THash::Supported for that.
int32_t HashAlgorithmFromOID(std::string_view oid) {
  static const struct {
    std::string_view oid;
    int32_t hash;
  } table[] = {
      {{"\x2B\x0E\x03\x02\x1A", 5}, algorithm::SHA1},
      {{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x05", 9}, algorithm::SHA1},
      {{"\x2B\x0E\x03\x02\x1D", 5}, algorithm::SHA1},
      {{"\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9}, algorithm::SHA256},
      {{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0B", 9}, algorithm::SHA256},
      {{"\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9}, algorithm::SHA384},
      {{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0C", 9}, algorithm::SHA384},
      {{"\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9}, algorithm::SHA512},
      {{"\x2A\x86\x48\x86\xF7\x0D\x01\x01\x0D", 9}, algorithm::SHA512},
      {{"\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8}, algorithm::MD5},
      {{"\x2A\x86\x48\x86\xF7\x0D\x02\x02", 8}, algorithm::MD2},
      {{"\x2B\x24\x03\x02\x01", 5}, algorithm::RIPEMD160},
  };
  for (const auto& row : table)
    if (row.oid == oid) return row.hash;
  return algorithm::None;
}

TCMSSigner::TCMSSigner(const TElX509Certificate& signer) : FSigner(signer), FHashAlgorithm(algorithm::SHA256) {}

void TCMSSigner::AddCertificate(const TElX509Certificate& cert) {
  FCertificates.push_back(cert.DER());
}

// valueDER has to be one complete encoding and goes in as it is. Build supplies contentType and
// messageDigest itself; a second messageDigest added here would make Check answer
// MissingMessageDigest.
void TCMSSigner::AddSignedAttribute(std::string_view oid, std::string_view valueDER) {
  FExtraAttributes.push_back(Attribute(std::string(oid), std::string(valueDER)));
}

std::string TCMSSigner::Sign(std::string_view contentDigest) const {
  return Build(contentDigest, std::nullopt);
}

std::string TCMSSigner::SignEncapsulated(std::string_view content) const {
  // Build makes the same test, but the Digest call in its argument list runs before Build does.
  if (!ByHash(FHashAlgorithm))
    throw EElException("Hash algorithm " + std::to_string(FHashAlgorithm) + " is not supported");
  return Build(Digest(FHashAlgorithm, content), content);
}

// Both signing calls end here; content is nullopt for a detached signature. The order is fixed by
// what depends on what: the attributes need the content digest, the signature needs the
// attributes, and the timestamp needs the signature.
std::string TCMSSigner::Build(std::string_view contentDigest, const std::optional<std::string_view>& content) const {
  const TAlgorithmOids* alg = ByHash(FHashAlgorithm);
  if (!alg) throw EElException("Hash algorithm " + std::to_string(FHashAlgorithm) + " is not supported");
  if (contentDigest.size() != Digest(FHashAlgorithm, "").size())
    throw EElException("Digest size does not match the hash algorithm");
  std::string signatureAlgorithm;
  bool pss = false;
  switch (FSigner.KeyAlgorithm()) {
    case TKeyAlgorithm::RSA:
      // A key restricted to PSS can sign nothing else.
      pss = FUsePSS || PublicKeyAlgorithm(FSigner.DER()) == kRSASSAPSS;
      // Plain RSA names just the key type, with a NULL parameter; the hash is read from
      // digestAlgorithm. The EC and DSA identifiers below name the hash as well and carry no
      // parameters.
      signatureAlgorithm = pss ? PSSAlgorithm(*alg, FPSSParams) : Tlv(0x30, Oid(kRSAEncryption) + kNull);
      break;
    case TKeyAlgorithm::EC:
      signatureAlgorithm = Tlv(0x30, Oid(alg->ecdsaSig));
      break;
    case TKeyAlgorithm::DSA:
      signatureAlgorithm = Tlv(0x30, Oid(alg->dsaSig));
      break;
    default:
      throw EElException("Key algorithm is not supported for signing");
  }

  std::string signedAttributes;  // the DER SET, as signed
  std::string toSign(contentDigest);
  if (FUseSignedAttributes) {
    // When signed attributes are present, the content type and message digest are mandatory: the
    // signature then covers the attributes, and messageDigest is the one link to the content.
    std::vector<std::string> attributes = {Attribute(kContentType, Oid(kIdData)),
                                           Attribute(kMessageDigest, Tlv(0x04, contentDigest))};
    if (FSigningTime) attributes.push_back(Attribute(kSigningTime, EncodeTime(*FSigningTime)));
    attributes.insert(attributes.end(), FExtraAttributes.begin(), FExtraAttributes.end());
    signedAttributes = DerSetOf(std::move(attributes));
    // The hash covers the SET with its universal tag 31, though the message will carry tag A0
    // there.
    toSign = Digest(FHashAlgorithm, signedAttributes);
  }
  std::string signature;
  // An external signer that hashes for itself gets the encoded attributes. Without attributes it
  // gets the content digest in any case, because a detached signature has no content here to pass
  // on.
  if (!FExternalSign)
    signature = FSigner.SignDigest(FHashAlgorithm, toSign, pss, FPSSParams);
  else
    signature =
        FExternalSign(FHashAlgorithm, FExternalSignerHashes && FUseSignedAttributes ? signedAttributes : toSign);

  const std::string digestAlgorithm = Tlv(0x30, Oid(alg->digest) + kNull);
  std::string signerInfo = Tlv(0x02, std::string("\x01", 1));
  signerInfo += Tlv(0x30, FSigner.IssuerDER() + Tlv(0x02, FSigner.SerialNumber()));
  signerInfo += digestAlgorithm;
  // The [0] tag replaces the SET tag in place: the first byte 31 becomes A0, and length and
  // members stay as they were signed.
  if (!signedAttributes.empty()) signerInfo += static_cast<char>(0xA0) + signedAttributes.substr(1);
  signerInfo += signatureAlgorithm + Tlv(0x04, signature);
  if (FTimestamper) {
    // The token covers the signature value, which exists only now, so it has to go into the
    // unsigned attributes. FTimestamper must return a complete encoding.
    const std::string unsignedAttributes = DerSetOf({Attribute(kTimeStampToken, FTimestamper(signature))});
    signerInfo += static_cast<char>(0xA1) + unsignedAttributes.substr(1);
  }

  std::string certificates = FSigner.DER();
  std::vector<std::string> seen = {FSigner.DER()};
  // seen starts with the signer's own certificate, so adding that one again changes nothing. The
  // rest keep the order in which they were added.
  for (const auto& c : FCertificates) {
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
    seen.push_back(c);
    certificates += c;
  }
  std::string encapsulated = Oid(kIdData);
  if (content) encapsulated += Tlv(0xA0, Tlv(0x04, *content));
  std::string signedData = Tlv(0x02, std::string("\x01", 1));
  signedData += Tlv(0x31, digestAlgorithm);
  signedData += Tlv(0x30, encapsulated);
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
  // The hash is not known until the signer info has been read, so the content is passed as a
  // function that Check calls with the hash it finds.
  return Verify(cms, [content](int32_t hash) { return Digest(hash, content); });
}

TCMSResult TCMSVerifier::Verify(std::string_view cms, const TContentDigest& contentDigest) {
  return Run(cms, &contentDigest);
}

TCMSResult TCMSVerifier::VerifyEncapsulated(std::string_view cms) {
  return Run(cms, nullptr);
}

std::optional<std::string> TCMSVerifier::SignedAttributeValue(std::string_view oid) const {
  for (const auto& [type, value] : FSignedAttributes)
    if (type == oid) return value;
  return std::nullopt;
}

TCMSResult TCMSVerifier::Run(std::string_view cms, const TContentDigest* contentDigest) {
  // The reset lets one verifier be used again without results of an earlier message showing
  // through when Check stops early.
  FSignerCertificate.clear();
  FDigestAlgorithm = algorithm::None;
  FHasSignedAttributes = false;
  FSigningTime.reset();
  FCertificates.clear();
  FEncapsulatedContent.clear();
  FSignedAttributes.clear();
  FTimestampTokens.clear();
  FCounterSignerCertificates.clear();
  FUsedPSS = false;
  FSignerIds.clear();
  try {
    return Check(cms, contentDigest);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // Anything our walker let through that a lower layer refuses is still bad input.
    return TCMSResult::Malformed;
  }
}

namespace {

// A SignerInfo's fields by name; absent optional parts are null.
struct TSignerInfoParts {
  TDer sid;
  TDer digestAlgorithm;
  std::optional<TDer> signedAttributes;
  TDer signatureAlgorithm;
  TDer signature;
  std::optional<TDer> unsignedAttributes;
};

std::optional<TSignerInfoParts> SignerInfoParts(const TDer& info) {
  const auto si = BerChildren(info);
  if (info.tag != 0x30 || !si || si->size() < 5 || (*si)[0].tag != 0x02 || (*si)[2].tag != 0x30) return std::nullopt;
  TSignerInfoParts parts{(*si)[1], (*si)[2], std::nullopt, {}, {}, std::nullopt};
  size_t next = 3;
  if ((*si)[next].tag == 0xA0) parts.signedAttributes = (*si)[next++];
  // The count is tested again because signed attributes move the rest by one: next is then 4, and
  // six elements are needed.
  if (si->size() < next + 2 || (*si)[next].tag != 0x30 || (*si)[next + 1].tag != 0x04) return std::nullopt;
  parts.signatureAlgorithm = (*si)[next];
  parts.signature = (*si)[next + 1];
  next += 2;
  if (next < si->size() && (*si)[next].tag == 0xA1) parts.unsignedAttributes = (*si)[next++];
  if (next != si->size()) return std::nullopt;
  return parts;
}

// The signer identifier: issuer and serial, or [0] subject key identifier.
std::optional<TCMSSignerId> SignerIdOf(const TDer& sid) {
  TCMSSignerId id;
  if (sid.tag == 0x30) {
    const auto fields = BerChildren(sid);
    if (!fields || fields->size() != 2 || (*fields)[0].tag != 0x30 || (*fields)[1].tag != 0x02) return std::nullopt;
    id.issuerDER = (*fields)[0].whole;
    id.serial = (*fields)[1].content;
    return id;
  }
  if (sid.tag != 0x80 && sid.tag != 0xA0) return std::nullopt;
  auto key = OctetString(sid);
  // An empty identifier has to be refused, because certificateOf takes an empty subjectKeyId to
  // mean the issuer and serial form.
  if (!key || key->empty()) return std::nullopt;
  id.subjectKeyId = std::move(*key);
  return id;
}

}  // namespace

// Verifies the first signer info; the others are just listed in FSignerIds. Structure comes first,
// then the algorithms, the certificate, the signature and the content digest, so the result names
// the first of these that fails. Result fields are filled along the way, which lets a caller read
// certificates and attributes of a message that does not verify.
TCMSResult TCMSVerifier::Check(std::string_view cms, const TContentDigest* contentDigest) {
  using R = TCMSResult;
  const auto info = ReadBer(cms);
  if (!info || info->tag != 0x30) return R::Malformed;
  const auto infoParts = BerChildren(*info);
  if (!infoParts || infoParts->size() != 2 || (*infoParts)[0].tag != 0x06 || (*infoParts)[0].content != kIdSignedData ||
      (*infoParts)[1].tag != 0xA0)
    return R::Malformed;
  const auto explicitParts = BerChildren((*infoParts)[1]);
  if (!explicitParts || explicitParts->size() != 1 || (*explicitParts)[0].tag != 0x30) return R::Malformed;
  const auto sd = BerChildren((*explicitParts)[0]);
  if (!sd || sd->size() < 4 || (*sd)[0].tag != 0x02 || (*sd)[1].tag != 0x31 || (*sd)[2].tag != 0x30)
    return R::Malformed;
  std::optional<TDer> certs, signerInfos;
  // The optional certificates and revocation lists come before the signer infos. The lists, tag
  // A1, are passed over; another tag is an error.
  for (size_t i = 3; i < sd->size(); ++i) {
    const TDer& part = (*sd)[i];
    if (part.tag == 0xA0)
      certs = part;
    else if (part.tag == 0x31)
      signerInfos = part;
    else if (part.tag != 0xA1)
      return R::Malformed;
  }
  if (!signerInfos) return R::Malformed;

  // encapContentInfo: the content type, then the content itself when it is carried.
  const auto encapsulated = BerChildren((*sd)[2]);
  if (!encapsulated || encapsulated->empty() || encapsulated->size() > 2 || (*encapsulated)[0].tag != 0x06)
    return R::Malformed;
  if (encapsulated->size() == 2) {
    const auto wrapped = BerChildren((*encapsulated)[1]);
    if ((*encapsulated)[1].tag != 0xA0 || !wrapped || wrapped->size() != 1 ||
        ((*wrapped)[0].tag != 0x04 && (*wrapped)[0].tag != 0x24))
      return R::Malformed;
    auto content = OctetString((*wrapped)[0]);
    if (!content) return R::Malformed;
    FEncapsulatedContent = std::move(*content);
  }

  if (certs) {
    const auto list = BerChildren(*certs);
    if (!list) return R::Malformed;
    for (const auto& c : *list)
      if (c.tag == 0x30) FCertificates.emplace_back(c.whole);
  }
  const auto infos = BerChildren(*signerInfos);
  if (!infos) return R::Malformed;
  // A SignedData may carry no signer at all (a certificate bundle); read as far as it
  // goes, it is a signature nobody made.
  if (infos->empty()) return R::SignerNotFound;
  // An unreadable signer info still adds an empty entry, so positions in FSignerIds match those in
  // the message.
  for (const auto& i : *infos) {
    const auto parts = SignerInfoParts(i);
    const auto id = parts ? SignerIdOf(parts->sid) : std::nullopt;
    FSignerIds.push_back(id ? *id : TCMSSignerId{});
  }
  const auto si = SignerInfoParts((*infos)[0]);
  if (!si) return R::Malformed;
  const auto signerId = SignerIdOf(si->sid);
  if (!signerId) return R::Malformed;

  // The signed attributes as they were signed: a DER SET with the same members.
  std::string signedOver;
  std::optional<std::string_view> messageDigest;
  int digests = 0;
  if (si->signedAttributes) {
    FHasSignedAttributes = true;
    const auto list = Attributes(*si->signedAttributes);
    if (!list) return R::Malformed;
    for (const auto& a : *list) {
      if (!a.values.empty() && !SignedAttributeValue(a.type))
        FSignedAttributes.emplace_back(std::string(a.type), std::string(a.values[0].whole));
      if (a.type == kMessageDigest) {
        // Counts attributes, not usable values: two messageDigest attributes, or one with two
        // values, must both fail the test further down.
        ++digests;
        if (a.values.size() == 1 && a.values[0].tag == 0x04) messageDigest = a.values[0].content;
      } else if (a.type == kSigningTime && a.values.size() == 1) {
        FSigningTime = DecodeTime(a.values[0]);
      }
      signedOver += a.whole;
    }
    // The message has tag A0 here and perhaps an indefinite length. Tlv writes tag 31 and a
    // definite length, which is what the signer hashed; the members keep the order they arrived
    // in.
    signedOver = Tlv(0x31, signedOver);
  }
  // The carried certificate a signer identifier names; empty when none is.
  const auto certificateOf = [this](const TCMSSignerId& id) -> std::string {
    for (const auto& c : FCertificates) {
      std::string_view ci, cs;
      // Names are compared byte by byte, so an issuer that is equal but encoded differently is no
      // match. A certificate without a key identifier gives an empty string, which cannot equal a
      // non-empty id.
      if (id.subjectKeyId.empty() ? IssuerAndSerial(c, ci, cs) && ci == id.issuerDER && cs == id.serial
                                  : SubjectKeyId(c) == id.subjectKeyId)
        return c;
    }
    return {};
  };
  if (si->unsignedAttributes) {
    const auto list = Attributes(*si->unsignedAttributes);
    if (!list) return R::Malformed;
    for (const auto& a : *list) {
      if (a.type == kTimeStampToken)
        for (const auto& v : a.values) FTimestampTokens.emplace_back(v.whole);
      if (a.type != kCounterSignature) continue;
      for (const auto& v : a.values) {
        // A countersignature has the structure of a signer info. One that does not read, or whose
        // certificate is not carried, is passed over without an effect on the result; its
        // signature is not checked here.
        const auto parts = SignerInfoParts(v);
        const auto id = parts ? SignerIdOf(parts->sid) : std::nullopt;
        std::string cert = id ? certificateOf(*id) : std::string();
        // Each certificate once, and only a few: every one costs a chain walk, and a
        // crafted value can name the same one thousands of times.
        if (!cert.empty() && FCounterSignerCertificates.size() < kMaxCounterSigners &&
            std::find(FCounterSignerCertificates.begin(), FCounterSignerCertificates.end(), cert) ==
                FCounterSignerCertificates.end())
          FCounterSignerCertificates.push_back(std::move(cert));
      }
    }
  }
  // Asked to check the content inside, there must be some (what was read stays readable).
  if (!contentDigest && encapsulated->size() < 2) return R::Malformed;
  if (si->signedAttributes && (digests != 1 || !messageDigest)) return R::MissingMessageDigest;

  const auto digestAlg = BerChildren(si->digestAlgorithm);
  if (!digestAlg || digestAlg->empty() || (*digestAlg)[0].tag != 0x06) return R::Malformed;
  const int32_t hash = HashAlgorithmFromOID((*digestAlg)[0].content);
  if (!THash::Supported(hash)) return R::UnsupportedAlgorithm;
  FDigestAlgorithm = hash;

  const auto sigAlg = BerChildren(si->signatureAlgorithm);
  if (!sigAlg || sigAlg->empty() || (*sigAlg)[0].tag != 0x06) return R::Malformed;
  // Stays empty unless the algorithm is RSASSA-PSS, which makes VerifySignature use PKCS#1 padding
  // for RSA keys.
  std::optional<TPSSParameters> pss;
  if ((*sigAlg)[0].content == kRSASSAPSS) {
    FUsedPSS = true;
    pss = ReadPSSParameters(*sigAlg);
    // The encoding's hash is the one the signed bytes were digested with.
    if (!pss || pss->hash != hash || !THash::Supported(pss->mgfHash)) return R::UnsupportedAlgorithm;
  } else if (!KnownSignatureOid((*sigAlg)[0].content)) {
    return R::UnsupportedAlgorithm;
  }
  const std::string_view signature = si->signature.content;

  // Looked up before any hashing, so a message without its signer's certificate costs no pass over
  // the content.
  FSignerCertificate = certificateOf(*signerId);
  if (FSignerCertificate.empty()) return R::SignerNotFound;

  const std::string content = contentDigest ? (*contentDigest)(hash) : Digest(hash, FEncapsulatedContent);
  // With attributes the signature covers their hash, and the content is tied in through
  // messageDigest; without them it covers the content digest itself.
  const std::string signedDigest = si->signedAttributes ? Digest(hash, signedOver) : content;
  if (!VerifySignature(FSignerCertificate, hash, signedDigest, signature, pss)) return R::BadSignature;
  // Tested after the signature, so DigestMismatch means the attributes are as signed and it is the
  // content that differs.
  if (si->signedAttributes && *messageDigest != content) return R::DigestMismatch;
  // Valid speaks of the signature and digest alone; the chain, validity period and revocation of
  // the signer's certificate are not looked at here.
  return R::Valid;
}

// ---- enveloped data ----------------------------------------------------------------------

namespace {

// Nested constructed OCTET STRINGs of a BER encoder are shallow; deeper is crafted.
constexpr int kMaxOctetDepth = 8;

const std::string kIdEnvelopedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03", 9);

struct TContentCipher {
  std::string oid;
  int32_t algorithm;
  const char* name;  // as the providers know it
};

const std::vector<TContentCipher>& ContentCiphers() {
  static const std::vector<TContentCipher> table = {
      {std::string("\x2A\x86\x48\x86\xF7\x0D\x03\x02", 8), algorithm::RC2, "RC2-CBC"},
      {std::string("\x2B\x0E\x03\x02\x07", 5), algorithm::DES, "DES-CBC"},
      {std::string("\x2A\x86\x48\x86\xF7\x0D\x03\x07", 8), algorithm::TripleDES, "DES-EDE3-CBC"},
      {std::string("\x2A\x86\x48\x86\xF7\x0D\x03\x04", 8), algorithm::RC4, "RC4"},
      {std::string("\x60\x86\x48\x01\x65\x03\x04\x01\x02", 9), algorithm::AES128, "AES-128-CBC"},
      {std::string("\x60\x86\x48\x01\x65\x03\x04\x01\x16", 9), algorithm::AES192, "AES-192-CBC"},
      {std::string("\x60\x86\x48\x01\x65\x03\x04\x01\x2A", 9), algorithm::AES256, "AES-256-CBC"},
  };
  return table;
}

const TContentCipher* CipherByAlgorithm(int32_t algorithm) {
  for (const auto& c : ContentCiphers())
    if (c.algorithm == algorithm) return &c;
  return nullptr;
}

// The bytes of an OCTET STRING (or of an IMPLICIT one under another tag), primitive or
// constructed of primitive pieces.
std::optional<std::string> OctetBytes(const TDer& item, int depth = 0) {
  if ((item.tag & 0x20) == 0) return std::string(item.content);
  if (depth >= kMaxOctetDepth) return std::nullopt;
  const auto pieces = BerChildren(item);
  if (!pieces) return std::nullopt;
  std::string out;
  for (const TDer& piece : *pieces) {
    if ((piece.tag & 0xDF) != 0x04) return std::nullopt;
    const auto bytes = OctetBytes(piece, depth + 1);
    if (!bytes) return std::nullopt;
    out += *bytes;
  }
  return out;
}

// KeyTransRecipientInfo; nothing for another kind of recipient or one that does not read.
std::optional<TCMSEnvelope::TRecipient> ReadKeyTransRecipient(const TDer& info) {
  if (info.tag != 0x30) return std::nullopt;
  const auto parts = BerChildren(info);
  if (!parts || parts->size() != 4 || (*parts)[0].tag != 0x02 || (*parts)[2].tag != 0x30) return std::nullopt;
  TCMSEnvelope::TRecipient r;
  const TDer& rid = (*parts)[1];
  if (rid.tag == 0x30) {
    const auto ias = BerChildren(rid);
    if (!ias || ias->size() != 2 || (*ias)[0].tag != 0x30 || (*ias)[1].tag != 0x02) return std::nullopt;
    r.issuerDER.assign((*ias)[0].whole);
    r.serial.assign((*ias)[1].content);
  } else if (rid.tag == 0x80) {
    r.subjectKeyId.assign(rid.content);
  } else {
    return std::nullopt;
  }
  const auto algorithm = BerChildren((*parts)[2]);
  if (!algorithm || algorithm->empty() || (*algorithm)[0].tag != 0x06) return std::nullopt;
  r.keyEncryptionAlgorithm.assign((*algorithm)[0].content);
  if (((*parts)[3].tag & 0xDF) != 0x04) return std::nullopt;
  auto key = OctetBytes((*parts)[3]);
  if (!key) return std::nullopt;
  r.encryptedKey = std::move(*key);
  return r;
}

// The library context that has the old ciphers, made on first use and kept for the
// process: the default context stays without them.
OSSL_LIB_CTX* LegacyCipherContext() {
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
    if (!ctx) throw std::bad_alloc();
    // Without the legacy module the AES and 3DES envelopes still open.
    OSSL_PROVIDER_load(ctx, "default");
    // Loading any provider by hand turns off the automatic loading of the default one, which is
    // why that is loaded explicitly too. A failure here goes unreported and shows later as a
    // cipher that cannot be fetched.
    OSSL_PROVIDER_load(ctx, "legacy");
    // A failed load leaves entries in the error queue, which Seal could otherwise quote in a later
    // message.
    ERR_clear_error();
    return ctx;
  }();
  return context;
}

// The content under key, the cipher's parameters (IV, RC2's effective key bits) read
// from its AlgorithmIdentifier; nothing when it does not decrypt.
std::optional<std::string> DecryptContent(const TContentCipher& c, std::string_view algorithmDER,
                                          const std::string& key, std::string_view data) {
  if (algorithmDER.size() > static_cast<size_t>(LONG_MAX) || data.size() > static_cast<size_t>(INT_MAX) - 64)
    return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(algorithmDER.data());
  TAlgorPtr alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(algorithmDER.size())));
  TCipherPtr cipher(EVP_CIPHER_fetch(LegacyCipherContext(), c.name, nullptr));
  TCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  const auto fail = [] {
    ERR_clear_error();
    return std::nullopt;
  };
  // The cipher is set without a key first, because the IV, RC2's key bits and the key length have
  // to be in place before the key is.
  if (!alg || !cipher || EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) != 1) return fail();
  // RC4 has no IV, so its parameters are not looked at and may be NULL, missing or an empty
  // string.
  if (EVP_CIPHER_get_iv_length(cipher.get()) > 0 &&
      (alg->parameter == nullptr || EVP_CIPHER_asn1_to_param(ctx.get(), alg->parameter) <= 0))
    return fail();
  // RC2 and RC4 take keys of different lengths. A cipher of fixed key length refuses the change,
  // so a 16-byte key for AES-256 ends here.
  if (static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx.get())) != key.size() &&
      EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(key.size())) != 1)
    return fail();
  // Passing null for the IV keeps the one read from the parameters.
  if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1)
    return fail();
  // Finishing can add up to one block, at most 16 bytes with these ciphers, which the 64 spare
  // bytes cover.
  std::string out(data.size() + 64, '\0');
  int written = 0, last = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_DecryptUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), o + written, &last) != 1) {
    // A failure may come after most of the content has been written, so the partial plain text is
    // wiped.
    WipeSecret(out);
    return fail();
  }
  out.resize(static_cast<size_t>(written) + static_cast<size_t>(last));
  return out;
}

// RC4 takes no parameters, which its AlgorithmIdentifier says with NULL; OpenSSL writes
// an empty OCTET STRING (the IV it lacks), which other readers refuse. The two encodings
// have the same length, so the NULL goes in place.
void RC4ParametersAsNull(std::string& envelope) {
  // Walks down to the content encryption algorithm: ContentInfo, its [0], the enveloped data, the
  // last part of that, and there the second field. A step that does not fit leaves the envelope as
  // it was.
  const auto top = ReadDer(envelope);
  const auto info = top ? DerChildren(*top) : std::nullopt;
  const auto wrapped = info && info->size() == 2 ? DerChildren((*info)[1]) : std::nullopt;
  const auto parts = wrapped && wrapped->size() == 1 ? DerChildren((*wrapped)[0]) : std::nullopt;
  if (!parts || parts->empty()) return;
  const auto content = DerChildren(parts->back());
  const auto algorithm = content && content->size() >= 2 ? DerChildren((*content)[1]) : std::nullopt;
  if (!algorithm || algorithm->size() != 2 || (*algorithm)[1].whole != std::string_view("\x04\x00", 2)) return;
  // The parsed views point into envelope itself, so the pointer difference is an offset in it.
  // Only the tag changes, 04 00 to 05 00, and no enclosing length needs an update.
  const auto at = static_cast<size_t>((*algorithm)[1].whole.data() - envelope.data());
  envelope[at] = '\x05';
}

}  // namespace

// False means the data does not read; the fields are assigned at the end, so a failed load leaves
// an empty envelope behind.
bool TCMSEnvelope::Load(std::string_view data) {
  *this = TCMSEnvelope();
  const auto top = ReadBer(data);
  if (!top || top->tag != 0x30) return false;
  const auto info = BerChildren(*top);
  if (!info || info->empty() || info->size() > 2 || (*info)[0].tag != 0x06) return false;
  // A CMS message of another type is not an error: the answer is true, but FEnveloped is not set
  // and Decrypt gives nothing.
  if ((*info)[0].content != kIdEnvelopedData) return true;
  if (info->size() != 2 || (*info)[1].tag != 0xA0) return false;
  const auto wrapped = BerChildren((*info)[1]);
  if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != 0x30) return false;
  const auto parts = BerChildren((*wrapped)[0]);
  if (!parts || parts->size() < 3 || (*parts)[0].tag != 0x02) return false;
  size_t next = 1;
  if ((*parts)[next].tag == 0xA0) ++next;  // originatorInfo
  if (parts->size() < next + 2 || (*parts)[next].tag != 0x31 || (*parts)[next + 1].tag != 0x30) return false;
  const auto recipients = BerChildren((*parts)[next]);
  const auto content = BerChildren((*parts)[next + 1]);
  if (!recipients || !content || content->size() < 2 || (*content)[0].tag != 0x06 || (*content)[1].tag != 0x30)
    return false;
  std::vector<TRecipient> found;
  // Recipients of another kind are left out, so the index Decrypt takes counts the kept ones: in
  // the order key transport, key agreement, key transport the last one is index 1.
  for (const TDer& r : *recipients)
    if (auto recipient = ReadKeyTransRecipient(r)) found.push_back(std::move(*recipient));
  const auto algorithm = BerChildren((*content)[1]);
  if (!algorithm || algorithm->empty() || (*algorithm)[0].tag != 0x06) return false;
  std::string encrypted;
  if (content->size() > 2) {
    if (((*content)[2].tag & 0xDF) != 0x80) return false;
    auto bytes = OctetBytes((*content)[2]);
    if (!bytes) return false;
    encrypted = std::move(*bytes);
  }
  FEnveloped = true;
  FRecipients = std::move(found);
  // Kept as a whole encoding because DecryptContent reads the IV from its parameters. An unknown
  // cipher OID does not fail the load; FContentAlgorithm then stays as the reset left it.
  FContentAlgorithmDER.assign((*content)[1].whole);
  for (const auto& c : ContentCiphers())
    if (c.oid == (*algorithm)[0].content) FContentAlgorithm = c.algorithm;
  FEncryptedContent = std::move(encrypted);
  return true;
}

std::optional<std::string> TCMSEnvelope::Decrypt(size_t recipient, const TElX509Certificate& cert) const {
  // The certificate is not compared with the recipient's identifier, so choosing the matching pair
  // is up to the caller.
  if (!FEnveloped || recipient >= FRecipients.size()) return std::nullopt;
  const TContentCipher* cipher = CipherByAlgorithm(FContentAlgorithm);
  if (!cipher) return std::nullopt;
  std::optional<std::string> key = cert.RSAPrivateDecrypt(FRecipients[recipient].encryptedKey);
  if (!key) return std::nullopt;
  auto content = DecryptContent(*cipher, FContentAlgorithmDER, *key, FEncryptedContent);
  WipeSecret(*key);
  return content;
}

std::string TCMSEnvelope::Seal(std::string_view content, const std::vector<const TElX509Certificate*>& recipients,
                               int32_t contentAlgorithm) {
  const TContentCipher* c = CipherByAlgorithm(contentAlgorithm);
  if (!c)
    throw EElException("no content cipher " + std::to_string(contentAlgorithm) + " for an envelope",
                       cmsenvelope::UnsupportedAlgorithm);
  if (recipients.empty()) throw EElException("an envelope needs a recipient", cmsenvelope::NoRecipients);
  if (content.size() > static_cast<size_t>(INT_MAX))
    throw EElException("envelope content too large", cmsenvelope::Failed);
  // Builds the exception but leaves the throw to the caller. The error queue is emptied, so this
  // failure is not quoted again by a later one.
  const auto failed = [](const char* what) {
    const unsigned long code = ERR_peek_last_error();
    char reason[256] = "";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    return EElException(std::string(what) + (code != 0 ? std::string(": ") + reason : std::string()),
                        cmsenvelope::Failed);
  };
  OSSL_LIB_CTX* ctx = LegacyCipherContext();
  TCertStackPtr certs(sk_X509_new_null());
  if (!certs) throw std::bad_alloc();
  for (size_t i = 0; i < recipients.size(); ++i) {
    const TElX509Certificate& cert = *recipients[i];
    if (cert.KeyAlgorithm() != TKeyAlgorithm::RSA)
      throw EElException(
          "recipient certificate " + std::to_string(i + 1) + " (" + cert.SubjectName() + ") has no RSA key",
          cmsenvelope::NotRSA);
    // Read into the library context that seals, so that its key is used there.
    TX509Ptr x509(X509_new_ex(ctx, nullptr));
    if (!x509) throw std::bad_alloc();
    const std::string& der = cert.DER();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* target = x509.get();
    if (d2i_X509(&target, &p, static_cast<long>(der.size())) == nullptr) {
      x509.release();  // d2i frees the object it was given when it fails
      throw failed("reading a recipient certificate");
    }
    // The stack takes over the pointer without adding a reference, so x509 gives it up only after
    // the push has worked; earlier, a failed push would leak it.
    if (sk_X509_push(certs.get(), x509.get()) <= 0) throw std::bad_alloc();
    x509.release();
  }
  TCipherPtr cipher(EVP_CIPHER_fetch(ctx, c->name, nullptr));
  if (!cipher) throw failed("no cipher for the envelope");
  TBIOPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!in) throw std::bad_alloc();
  // CMS_BINARY keeps the content as it is; without it line endings are rewritten for MIME text.
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      CMS_encrypt_ex(certs.get(), in.get(), cipher.get(), CMS_BINARY, ctx, nullptr), &CMS_ContentInfo_free);
  if (!cms) throw failed("sealing the envelope");
  unsigned char* out = nullptr;
  const int size = i2d_CMS_ContentInfo(cms.get(), &out);
  if (size <= 0) throw failed("encoding the envelope");
  std::string envelope(reinterpret_cast<const char*>(out), static_cast<size_t>(size));
  OPENSSL_free(out);
  if (contentAlgorithm == algorithm::RC4) RC4ParametersAsNull(envelope);
  return envelope;
}

}  // namespace tessolde
