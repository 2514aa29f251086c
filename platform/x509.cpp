#include "platform/x509.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/openssl_digest.h"
#include "platform/openssl_ptr.h"

namespace tessolde {

namespace {

constexpr const char* kInvalidCertificate = "Invalid certificate data";
constexpr const char* kInvalidCRL = "Invalid CRL data";
constexpr const char* kInvalidPassword = "Invalid password";
constexpr const char* kInvalidKey = "Invalid private key data";
constexpr const char* kKeyMismatch = "Private key does not match the certificate";
constexpr const char* kPKCS12WithoutMAC = "PKCS#12 data without integrity check is not supported";
constexpr const char* kCertificateEmpty = "Certificate is empty";

[[noreturn]] void ThrowIndex(int32_t index) {
  throw EElException("Index out of bounds (" + std::to_string(index) + ")");
}

// Our errors carry fixed texts; what OpenSSL queued on the way must not linger and be
// reported by the next, unrelated call that reads the queue.
[[noreturn]] void Fail(const char* text) {
  ERR_clear_error();
  throw EElException(text);
}

std::string ToString(const unsigned char* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// The DER encoding of an OpenSSL object.
template <class T>
std::string Encode(const T* object, int (*i2d)(const T*, unsigned char**), const char* error) {
  unsigned char* raw = nullptr;
  const int size = i2d(object, &raw);
  TOpenSSLBytesPtr out(raw);
  if (size <= 0 || !out) Fail(error);
  return ToString(out.get(), static_cast<size_t>(size));
}

// DER starts with the SEQUENCE tag; anything else is taken for PEM, whose reader skips
// text before the first block.
bool LooksLikeDER(std::string_view data) {
  return !data.empty() && static_cast<unsigned char>(data[0]) == 0x30;
}

// Reads one DER object from the start of data: the object and its own bytes.
template <class T, class Ptr>
Ptr ReadDER(std::string_view data, T* (*d2i)(T**, const unsigned char**, long), std::string& der, const char* error) {
  if (data.size() > static_cast<size_t>(LONG_MAX)) Fail(error);
  const auto* start = reinterpret_cast<const unsigned char*>(data.data());
  const unsigned char* p = start;
  Ptr object(d2i(nullptr, &p, static_cast<long>(data.size())));
  if (!object) Fail(error);
  der = ToString(start, static_cast<size_t>(p - start));
  return object;
}

// Reads the first PEM block of the kind read reads, and its DER encoding.
template <class T, class Ptr>
Ptr ReadPEM(std::string_view data, T* (*read)(BIO*, T**, pem_password_cb*, void*),
            int (*i2d)(const T*, unsigned char**), std::string& der, const char* error) {
  if (data.size() > static_cast<size_t>(INT_MAX)) Fail(error);
  TBIOPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) throw std::bad_alloc();
  // An empty password in place of a callback: certificates and CRLs are never
  // encrypted, and OpenSSL's default callback would prompt on the terminal.
  Ptr object(read(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!object) Fail(error);
  der = Encode<T>(object.get(), i2d, error);
  return object;
}

int64_t SecondsOf(const ASN1_TIME* time, const char* error = kInvalidCRL) {
  struct tm tm = {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) Fail(error);
  return static_cast<int64_t>(timegm(&tm));
}

TNamePtr NameOf(const std::string& der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  TNamePtr name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  if (!name) ERR_clear_error();
  return name;
}

}  // namespace

// ---- certificate

namespace {

// A copy of a password that is wiped when it goes.
class TSecret {
 public:
  explicit TSecret(std::string_view value) : FValue(value) {}
  ~TSecret() { WipeSecret(FValue); }
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  const std::string& Value() const { return FValue; }
  void Set(std::string value) {
    WipeSecret(FValue);
    FValue = std::move(value);
    WipeSecret(value);
  }

 private:
  std::string FValue;
};

// The password callback of the PEM readers. It notes that a password was asked for: a
// failure after that is a wrong password, one before it damaged data.
struct TPasswordRequest {
  const std::string* password = nullptr;
  bool asked = false;
};

int PasswordCallback(char* buf, int size, int, void* user) {
  auto* request = static_cast<TPasswordRequest*>(user);
  request->asked = true;
  const std::string& password = *request->password;
  // A longer password cannot be the right one; truncating it could make it so.
  if (size < 0 || password.size() > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, password.data(), password.size());
  return static_cast<int>(password.size());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EElException("Cannot read file " + path);
  std::string data(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw EElException("Cannot read file " + path);
  return data;
}

// The BEGIN ... END blocks of a PEM text with their labels, in order; text around them
// is skipped, and an unterminated block ends the scan.
struct TPEMBlock {
  std::string label;
  std::string_view text;
};

std::vector<TPEMBlock> PEMBlocks(std::string_view data) {
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kDashes = "-----";
  std::vector<TPEMBlock> blocks;
  size_t pos = 0;
  while ((pos = data.find(kBegin, pos)) != std::string_view::npos) {
    const size_t labelStart = pos + kBegin.size();
    const size_t labelEnd = data.find(kDashes, labelStart);
    if (labelEnd == std::string_view::npos) break;
    std::string label(data.substr(labelStart, labelEnd - labelStart));
    const std::string endMarker = "-----END " + label + "-----";
    size_t end = data.find(endMarker, labelEnd);
    if (end == std::string_view::npos) break;
    end += endMarker.size();
    blocks.push_back({std::move(label), data.substr(pos, end - pos)});
    pos = end;
  }
  return blocks;
}

bool IsCertificateLabel(const std::string& label) {
  return label == "CERTIFICATE" || label == "X509 CERTIFICATE";
}

bool IsKeyLabel(const std::string& label) {
  return label == "PRIVATE KEY" || label == "ENCRYPTED PRIVATE KEY" || label == "RSA PRIVATE KEY" ||
         label == "EC PRIVATE KEY" || label == "DSA PRIVATE KEY";
}

TBIOPtr MemoryBIO(std::string_view data, const char* error) {
  if (data.size() > static_cast<size_t>(INT_MAX)) Fail(error);
  TBIOPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) throw std::bad_alloc();
  return bio;
}

TPKeyPtr ReadKeyPEM(std::string_view block, const TSecret& password) {
  auto bio = MemoryBIO(block, kInvalidKey);
  TPasswordRequest request{&password.Value()};
  TPKeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, &request));
  if (!key) Fail(request.asked ? kInvalidPassword : kInvalidKey);
  return key;
}

TPKeyPtr ReadKeyDER(std::string_view data, const TSecret& password) {
  if (data.size() > static_cast<size_t>(LONG_MAX)) Fail(kInvalidKey);
  const auto* start = reinterpret_cast<const unsigned char*>(data.data());
  const long size = static_cast<long>(data.size());
  const unsigned char* p = start;
  // An EncryptedPrivateKeyInfo parses as nothing else a key file holds.
  TX509SigPtr encrypted(d2i_X509_SIG(nullptr, &p, size));
  if (encrypted) {
    const std::string& pass = password.Value();
    if (pass.size() > static_cast<size_t>(INT_MAX)) Fail(kInvalidPassword);
    TPKCS8Ptr info(PKCS8_decrypt(encrypted.get(), pass.c_str(), static_cast<int>(pass.size())));
    if (!info) Fail(kInvalidPassword);
    TPKeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) Fail(kInvalidKey);
    return key;
  }
  ERR_clear_error();
  p = start;
  TPKeyPtr key(d2i_AutoPrivateKey(nullptr, &p, size));
  if (!key) Fail(kInvalidKey);
  return key;
}

// The plain encoding of a private key; the caller wipes it.
std::string PlainKeyEncoding(EVP_PKEY* key) {
  unsigned char* raw = nullptr;
  const int size = i2d_PrivateKey(key, &raw);
  TOpenSSLBytesPtr plain(raw);
  if (size <= 0 || !plain) Fail(kInvalidKey);
  std::string encoding = ToString(plain.get(), static_cast<size_t>(size));
  OPENSSL_cleanse(plain.get(), static_cast<size_t>(size));
  return encoding;
}

TPKeyPtr KeyFromPlainEncoding(const std::string& encoding) {
  if (encoding.size() > static_cast<size_t>(LONG_MAX)) Fail(kInvalidKey);
  const auto* p = reinterpret_cast<const unsigned char*>(encoding.data());
  TPKeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(encoding.size())));
  if (!key) Fail(kInvalidKey);
  return key;
}

// Old PKCS#12 files protect their bags with RC2, RC4 or single DES, which OpenSSL 3 has
// only in its legacy provider. Loading that provider into the default library context
// would make those weak ciphers available to every other caller in the process, so such
// a file is read on its own context with the default and legacy providers, made the
// thread's default only for the read and freed afterwards. Setting the context up costs
// more than the read of a modern file, so it is made only when the default context
// cannot read the file.
class TPKCS12Context {
 public:
  TPKCS12Context() {
    FContext = OSSL_LIB_CTX_new();
    if (!FContext) throw std::bad_alloc();
    FDefault = OSSL_PROVIDER_load(FContext, "default");
    // Without the legacy module only the modern files can be read; the read says so by
    // failing on the bags it cannot decrypt.
    FLegacy = OSSL_PROVIDER_load(FContext, "legacy");
    ERR_clear_error();
    FPrevious = OSSL_LIB_CTX_set0_default(FContext);
  }
  ~TPKCS12Context() {
    OSSL_LIB_CTX_set0_default(FPrevious);
    if (FLegacy) OSSL_PROVIDER_unload(FLegacy);
    if (FDefault) OSSL_PROVIDER_unload(FDefault);
    OSSL_LIB_CTX_free(FContext);
  }
  TPKCS12Context(const TPKCS12Context&) = delete;
  TPKCS12Context& operator=(const TPKCS12Context&) = delete;

 private:
  OSSL_LIB_CTX* FContext = nullptr;
  OSSL_LIB_CTX* FPrevious = nullptr;
  OSSL_PROVIDER* FDefault = nullptr;
  OSSL_PROVIDER* FLegacy = nullptr;
};

TPKCS12Ptr ParsePKCS12(std::string_view data) {
  if (data.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  TPKCS12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(data.size())));
  if (!p12) ERR_clear_error();
  return p12;
}

// What a PKCS#12 holds; the key belongs to the default library context.
struct TPKCS12Content {
  std::string certificate;          // DER; empty when the file has none
  std::vector<std::string> others;  // DER
  TPKeyPtr key;                     // null when the file has none
};

// The objects PKCS12_parse makes, in the thread's default context at the time.
struct TPKCS12Parsed {
  TPKeyPtr key;
  TX509Ptr certificate;
  TCertStackPtr others;
};

// OpenSSL's reader checks the MAC before it decrypts anything, and takes a file without
// MAC only under an empty password.
bool ParseWith(PKCS12* p12, const std::string& password, TPKCS12Parsed& parsed) {
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawOthers = nullptr;
  if (!PKCS12_parse(p12, password.c_str(), &rawKey, &rawCert, &rawOthers)) return false;
  parsed.key.reset(rawKey);
  parsed.certificate.reset(rawCert);
  parsed.others.reset(rawOthers);
  return true;
}

// The certificates as DER, which belongs to no library context.
void TakeCertificates(const TPKCS12Parsed& parsed, TPKCS12Content& content) {
  if (parsed.certificate) content.certificate = Encode<X509>(parsed.certificate.get(), i2d_X509, kInvalidCertificate);
  for (int i = 0; parsed.others && i < sk_X509_num(parsed.others.get()); ++i)
    content.others.push_back(Encode<X509>(sk_X509_value(parsed.others.get(), i), i2d_X509, kInvalidCertificate));
}

bool ParseInLegacyContext(PKCS12* p12, const std::string& password, TPKCS12Content& content) {
  TSecret keyEncoding("");
  {
    const TPKCS12Context context;
    TPKCS12Parsed parsed;
    if (!ParseWith(p12, password, parsed)) return false;
    // Made in the read's context: all freed before it.
    TakeCertificates(parsed, content);
    if (parsed.key) keyEncoding.Set(PlainKeyEncoding(parsed.key.get()));
  }
  // Re-read in the default context, so that nothing made in the read's outlives it.
  if (!keyEncoding.Value().empty()) content.key = KeyFromPlainEncoding(keyEncoding.Value());
  return true;
}

bool MACVerifies(PKCS12* p12, const std::string& password) {
  // An empty password may have been applied as no password or as an empty one.
  return PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size())) ||
         (password.empty() && PKCS12_verify_mac(p12, nullptr, 0));
}

void ReadPKCS12(PKCS12* p12, const TSecret& password, TPKCS12Content& content) {
  const std::string& pass = password.Value();
  if (pass.size() > static_cast<size_t>(INT_MAX)) Fail(kInvalidPassword);
  const bool hasMac = PKCS12_mac_present(p12) == 1;
  // The reader's own MAC check sees the password up to its first NUL, and would take
  // that head for the whole: such a password is checked whole first.
  if (hasMac && pass.find('\0') != std::string::npos && !MACVerifies(p12, pass)) Fail(kInvalidPassword);
  TPKCS12Parsed parsed;
  if (ParseWith(p12, pass, parsed)) {
    TakeCertificates(parsed, content);
    content.key = std::move(parsed.key);
    return;
  }
  // The MAC check runs again only to say why the read failed: with a verified MAC the
  // password is right, and the content is old, damaged or unsupported.
  if (hasMac && !MACVerifies(p12, pass)) Fail(kInvalidPassword);
  ERR_clear_error();
  if (!ParseInLegacyContext(p12, pass, content)) Fail(hasMac ? kInvalidCertificate : kPKCS12WithoutMAC);
}

int32_t KeySizeOf(EVP_PKEY* key) {
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519) return 256;
  return EVP_PKEY_get_bits(key);
}

bool KeyMatches(X509* cert, EVP_PKEY* key) {
  const bool matches = X509_check_private_key(cert, key) == 1;
  ERR_clear_error();
  return matches;
}

std::string NameText(const X509_NAME* name) {
  TBIOPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw std::bad_alloc();
  // RFC 2253 without escaping bytes above 0x7F: the values come out as UTF-8.
  if (X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) Fail(kInvalidCertificate);
  char* text = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &text);
  return size > 0 ? std::string(text, static_cast<size_t>(size)) : std::string();
}

std::string BigNumText(const ASN1_INTEGER* value, char* (*convert)(const BIGNUM*)) {
  TBigNumPtr bn(ASN1_INTEGER_to_BN(value, nullptr));
  if (!bn) Fail(kInvalidCertificate);
  TOpenSSLTextPtr text(convert(bn.get()));
  if (!text) throw std::bad_alloc();
  return text.get();
}

// An object identifier in dotted form.
std::string OidText(const ASN1_OBJECT* oid) {
  const int size = OBJ_obj2txt(nullptr, 0, oid, 1);
  if (size <= 0) return {};
  std::string text(static_cast<size_t>(size) + 1, '\0');
  OBJ_obj2txt(text.data(), size + 1, oid, 1);
  text.resize(static_cast<size_t>(size));
  return text;
}

// PKCS#1 v1.5, or PSS with MGF1 over md and a salt as long as the digest unless params
// say otherwise.
bool SetRSAPadding(EVP_PKEY_CTX* ctx, bool pss, const EVP_MD* md, const TPSSParams& params = {}) {
  if (!pss) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1;
  const EVP_MD* mgf = params.mgfHashAlgorithm != 0 ? OpenSSLDigest(params.mgfHashAlgorithm) : md;
  if (mgf == nullptr) return false;
  return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) == 1 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, mgf) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, params.saltLength < 0 ? RSA_PSS_SALTLEN_DIGEST : params.saltLength) == 1;
}

[[noreturn]] void ThrowHashNotSupported(int32_t hashAlgorithm) {
  ERR_clear_error();
  throw EElException("Hash algorithm " + std::to_string(hashAlgorithm) + " is not supported");
}

}  // namespace

struct TElX509Certificate::TData {
  TX509Ptr x509;
  std::string der;
  // Shared with clones; never handed out.
  std::shared_ptr<EVP_PKEY> key;
  // A key held elsewhere; shared with clones like key.
  std::shared_ptr<const TExternalKey> external;
  TElMemoryCertStorage others;
};

TElX509Certificate::TElX509Certificate() : FData(std::make_unique<TData>()) {}
TElX509Certificate::~TElX509Certificate() = default;

void TElX509Certificate::LoadFromBuffer(std::string_view data) {
  auto loaded = std::make_unique<TData>();
  loaded->x509 = LooksLikeDER(data)
                     ? ReadDER<X509, TX509Ptr>(data, d2i_X509, loaded->der, kInvalidCertificate)
                     : ReadPEM<X509, TX509Ptr>(data, PEM_read_bio_X509, i2d_X509, loaded->der, kInvalidCertificate);
  FData = std::move(loaded);
}

bool TElX509Certificate::Empty() const {
  return FData->der.empty();
}

const std::string& TElX509Certificate::DER() const {
  return FData->der;
}

std::unique_ptr<TElX509Certificate> TElX509Certificate::Clone() const {
  auto copy = std::make_unique<TElX509Certificate>();
  if (Empty()) return copy;
  copy->LoadFromBuffer(FData->der);
  copy->FData->key = FData->key;
  copy->FData->external = FData->external;
  FData->others.ExportTo(copy->FData->others);
  return copy;
}

const TElX509Certificate::TData& TElX509Certificate::Loaded() const {
  if (Empty()) throw EElException(kCertificateEmpty);
  return *FData;
}

std::string DistinguishedNameText(std::string_view nameDER) {
  const auto* p = reinterpret_cast<const unsigned char*>(nameDER.data());
  X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(nameDER.size()));
  if (!name) {
    ERR_clear_error();
    return "";
  }
  std::string text;
  try {
    text = NameText(name);
  } catch (...) {
    X509_NAME_free(name);
    throw;
  }
  X509_NAME_free(name);
  return text;
}

std::string TElX509Certificate::SubjectName() const {
  return NameText(X509_get_subject_name(Loaded().x509.get()));
}

std::string TElX509Certificate::IssuerName() const {
  return NameText(X509_get_issuer_name(Loaded().x509.get()));
}

std::string TElX509Certificate::SubjectDER() const {
  return Encode<X509_NAME>(X509_get_subject_name(Loaded().x509.get()), i2d_X509_NAME, kInvalidCertificate);
}

std::string TElX509Certificate::IssuerDER() const {
  return Encode<X509_NAME>(X509_get_issuer_name(Loaded().x509.get()), i2d_X509_NAME, kInvalidCertificate);
}

std::string TElX509Certificate::SerialNumber() const {
  const std::string der =
      Encode<ASN1_INTEGER>(X509_get0_serialNumber(Loaded().x509.get()), i2d_ASN1_INTEGER, kInvalidCertificate);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  long length = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &length, &tag, &cls, static_cast<long>(der.size())) & 0x80) Fail(kInvalidCertificate);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
}

std::string TElX509Certificate::SerialNumberDecimal() const {
  return BigNumText(X509_get0_serialNumber(Loaded().x509.get()), BN_bn2dec);
}

std::string TElX509Certificate::SerialNumberHex() const {
  return BigNumText(X509_get0_serialNumber(Loaded().x509.get()), BN_bn2hex);
}

int64_t TElX509Certificate::ValidFrom() const {
  return SecondsOf(X509_get0_notBefore(Loaded().x509.get()), kInvalidCertificate);
}

int64_t TElX509Certificate::ValidTo() const {
  return SecondsOf(X509_get0_notAfter(Loaded().x509.get()), kInvalidCertificate);
}

TKeyAlgorithm TElX509Certificate::KeyAlgorithm() const {
  EVP_PKEY* key = X509_get0_pubkey(Loaded().x509.get());
  if (!key) {
    ERR_clear_error();
    return TKeyAlgorithm::Other;
  }
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
      return TKeyAlgorithm::RSA;
    case EVP_PKEY_EC:
      return TKeyAlgorithm::EC;
    case EVP_PKEY_DSA:
      return TKeyAlgorithm::DSA;
    case EVP_PKEY_ED25519:
      return TKeyAlgorithm::Ed25519;
    default:
      return TKeyAlgorithm::Other;
  }
}

int32_t TElX509Certificate::KeySize() const {
  EVP_PKEY* key = X509_get0_pubkey(Loaded().x509.get());
  if (!key) {
    ERR_clear_error();
    return 0;
  }
  return KeySizeOf(key);
}

bool TElX509Certificate::SelfIssued() const {
  X509* x = Loaded().x509.get();
  return X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) == 0;
}

bool TElX509Certificate::SelfSigned() const {
  return IsIssuedBy(*this);
}

bool TElX509Certificate::IsIssuedBy(const TElX509Certificate& issuer) const {
  X509* x = Loaded().x509.get();
  X509* by = issuer.Loaded().x509.get();
  if (X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(by)) != 0) return false;
  EVP_PKEY* key = X509_get0_pubkey(by);
  const bool verified = key && X509_verify(x, key) == 1;
  ERR_clear_error();
  return verified;
}

std::vector<std::string> TElX509Certificate::ExtendedKeyUsages() const {
  TExtendedKeyUsagePtr usages(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(Loaded().x509.get(), NID_ext_key_usage, nullptr, nullptr)));
  ERR_clear_error();
  std::vector<std::string> result;
  for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    std::string text = OidText(sk_ASN1_OBJECT_value(usages.get(), i));
    if (!text.empty()) result.push_back(std::move(text));
  }
  return result;
}

std::optional<uint16_t> TElX509Certificate::KeyUsage() const {
  TBitStringPtr bits(
      static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(Loaded().x509.get(), NID_key_usage, nullptr, nullptr)));
  ERR_clear_error();
  if (!bits) return std::nullopt;
  uint16_t result = 0;
  for (int bit = 0; bit <= 8; ++bit)
    if (ASN1_BIT_STRING_get_bit(bits.get(), bit)) result |= static_cast<uint16_t>(1u << bit);
  return result;
}

void TElX509Certificate::LoadFromBufferAuto(std::string_view data, std::string_view password) {
  const TSecret pass(password);
  auto loaded = std::make_unique<TData>();
  TPKeyPtr key;
  std::vector<std::string> others;
  if (auto p12 = LooksLikeDER(data) ? ParsePKCS12(data) : nullptr) {
    TPKCS12Content content;
    ReadPKCS12(p12.get(), pass, content);
    key = std::move(content.key);
    others = std::move(content.others);
    // A file without a key bag may still carry certificates: the first is the one.
    if (content.certificate.empty()) {
      if (others.empty()) Fail(kInvalidCertificate);
      content.certificate = others.front();
      others.erase(others.begin());
    }
    loaded->x509 = ReadDER<X509, TX509Ptr>(content.certificate, d2i_X509, loaded->der, kInvalidCertificate);
  } else if (LooksLikeDER(data)) {
    loaded->x509 = ReadDER<X509, TX509Ptr>(data, d2i_X509, loaded->der, kInvalidCertificate);
  } else {
    std::vector<std::string_view> certificates;
    for (const auto& block : PEMBlocks(data)) {
      if (IsCertificateLabel(block.label))
        certificates.push_back(block.text);
      else if (!key && IsKeyLabel(block.label))
        key = ReadKeyPEM(block.text, pass);
    }
    if (certificates.empty()) Fail(kInvalidCertificate);
    std::vector<std::string> ders;
    size_t chosen = key ? certificates.size() : 0;
    for (size_t i = 0; i < certificates.size(); ++i) {
      std::string der;
      auto cert = ReadPEM<X509, TX509Ptr>(certificates[i], PEM_read_bio_X509, i2d_X509, der, kInvalidCertificate);
      if (chosen == certificates.size() && KeyMatches(cert.get(), key.get())) chosen = i;
      ders.push_back(std::move(der));
    }
    if (chosen == certificates.size()) Fail(kKeyMismatch);
    loaded->x509 = ReadDER<X509, TX509Ptr>(ders[chosen], d2i_X509, loaded->der, kInvalidCertificate);
    for (size_t i = 0; i < ders.size(); ++i)
      if (i != chosen) others.push_back(std::move(ders[i]));
  }
  if (key && !KeyMatches(loaded->x509.get(), key.get())) Fail(kKeyMismatch);
  loaded->key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
  for (const auto& der : others) {
    auto cert = std::make_unique<TElX509Certificate>();
    cert->LoadFromBuffer(der);
    loaded->others.Add(std::move(cert));
  }
  FData = std::move(loaded);
}

void TElX509Certificate::LoadFromFileAuto(const std::string& path, std::string_view password) {
  std::string data = ReadFile(path);
  try {
    LoadFromBufferAuto(data, password);
  } catch (...) {
    WipeSecret(data);  // a key file's plain key
    throw;
  }
  WipeSecret(data);
}

void TElX509Certificate::LoadKeyFromBufferAuto(std::string_view data, std::string_view password) {
  X509* cert = Loaded().x509.get();
  const TSecret pass(password);
  TPKeyPtr key;
  if (LooksLikeDER(data)) {
    key = ReadKeyDER(data, pass);
  } else {
    for (const auto& block : PEMBlocks(data))
      if (IsKeyLabel(block.label)) {
        key = ReadKeyPEM(block.text, pass);
        break;
      }
    if (!key) Fail(kInvalidKey);
  }
  if (!KeyMatches(cert, key.get())) Fail(kKeyMismatch);
  FData->key = std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free);
  FData->external.reset();
}

void TElX509Certificate::LoadKeyFromFileAuto(const std::string& path, std::string_view password) {
  std::string data = ReadFile(path);
  try {
    LoadKeyFromBufferAuto(data, password);
  } catch (...) {
    WipeSecret(data);
    throw;
  }
  WipeSecret(data);
}

std::vector<std::pair<std::string, std::string>> TElX509Certificate::SubjectAttributes() const {
  const X509_NAME* name = X509_get_subject_name(Loaded().x509.get());
  std::vector<std::pair<std::string, std::string>> result;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    std::pair<std::string, std::string> attribute(OidText(X509_NAME_ENTRY_get_object(entry)), std::string());
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    TOpenSSLBytesPtr owned(utf8);
    // A value that has no text form (a bad string of its declared type) stays empty
    // rather than losing the attributes after it.
    if (size > 0 && owned) attribute.second = ToString(owned.get(), static_cast<size_t>(size));
    result.push_back(std::move(attribute));
  }
  ERR_clear_error();
  return result;
}

std::string TElX509Certificate::SubjectKeyIdentifier() const {
  TOctetStringPtr id(static_cast<ASN1_OCTET_STRING*>(
      X509_get_ext_d2i(Loaded().x509.get(), NID_subject_key_identifier, nullptr, nullptr)));
  ERR_clear_error();
  if (!id) return {};
  return ToString(ASN1_STRING_get0_data(id.get()), static_cast<size_t>(ASN1_STRING_length(id.get())));
}

std::optional<std::string> TElX509Certificate::RSAPrivateDecrypt(std::string_view data) const {
  if (!FData->key) return std::nullopt;
  EVP_PKEY* key = FData->key.get();
  if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return std::nullopt;
  TPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) throw std::bad_alloc();
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t size = 0;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &size, in, data.size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::string plain(size, '\0');
  if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &size, in, data.size()) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    ERR_clear_error();
    return std::nullopt;
  }
  plain.resize(size);
  return plain;
}

void TElX509Certificate::SetExternalKey(TExternalKey sign) {
  Loaded();
  FData->external = sign ? std::make_shared<const TExternalKey>(std::move(sign)) : nullptr;
  FData->key.reset();
}

bool TElX509Certificate::HasExternalKey() const {
  return FData->external != nullptr;
}

std::shared_ptr<evp_pkey_st> TElX509Certificate::OpenSSLPrivateKey() const {
  return FData->external ? nullptr : FData->key;
}

bool TElX509Certificate::HasPrivateKey() const {
  return FData->key != nullptr || FData->external != nullptr;
}

std::string TElX509Certificate::SignDigest(int32_t hashAlgorithm, std::string_view digest, bool pss,
                                           const TPSSParams& pssParams) const {
  if (!HasPrivateKey()) throw EElException("Certificate has no private key");
  const EVP_MD* md = OpenSSLDigest(hashAlgorithm);
  if (!md) ThrowHashNotSupported(hashAlgorithm);
  if (digest.size() != static_cast<size_t>(EVP_MD_get_size(md)))
    throw EElException("Digest size does not match the hash algorithm");
  if (FData->external) {
    // The public key says what the holder will make: it must be one this method makes.
    const TKeyAlgorithm algorithm = KeyAlgorithm();
    if (algorithm != TKeyAlgorithm::RSA && algorithm != TKeyAlgorithm::EC)
      throw EElException("Key algorithm is not supported for signing");
    // As with a key of our own: ECDSA knows no PSS, a key restricted to PSS signs so.
    const bool restricted = EVP_PKEY_get_base_id(X509_get0_pubkey(FData->x509.get())) == EVP_PKEY_RSA_PSS;
    const bool usePSS = algorithm == TKeyAlgorithm::RSA && (pss || restricted);
    // The holder signs with the default salt and MGF1; it is told nothing else.
    if (usePSS && !pssParams.IsDefault())
      throw EElException("PSS parameters other than the defaults are not supported for this key");
    return (*FData->external)(hashAlgorithm, digest, usePSS);
  }
  EVP_PKEY* key = FData->key.get();
  const int type = EVP_PKEY_get_base_id(key);
  if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS && type != EVP_PKEY_EC && type != EVP_PKEY_DSA)
    throw EElException("Key algorithm is not supported for signing");
  TPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) throw std::bad_alloc();
  if (EVP_PKEY_sign_init(ctx.get()) != 1) Fail("Signing failed");
  // With the digest named, RSA wraps it in its DigestInfo (or encodes it for PSS) and
  // both check its size.
  if (EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) ThrowHashNotSupported(hashAlgorithm);
  if (type != EVP_PKEY_EC && type != EVP_PKEY_DSA &&
      !SetRSAPadding(ctx.get(), pss || type == EVP_PKEY_RSA_PSS, md, pssParams))
    Fail("Signing failed");
  const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
  size_t size = 0;
  if (EVP_PKEY_sign(ctx.get(), nullptr, &size, in, digest.size()) != 1) Fail("Signing failed");
  std::string signature(size, '\0');
  if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, in, digest.size()) != 1)
    Fail("Signing failed");
  signature.resize(size);
  return signature;
}

bool TElX509Certificate::VerifyDigest(int32_t hashAlgorithm, std::string_view digest, std::string_view signature,
                                      bool pss) const {
  if (Empty()) return false;
  EVP_PKEY* key = X509_get0_pubkey(FData->x509.get());
  const EVP_MD* md = OpenSSLDigest(hashAlgorithm);
  bool verified = false;
  if (key && md && digest.size() == static_cast<size_t>(EVP_MD_get_size(md))) {
    const int type = EVP_PKEY_get_base_id(key);
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    verified = (type == EVP_PKEY_RSA || type == EVP_PKEY_EC || type == EVP_PKEY_DSA) && ctx &&
               EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) == 1 &&
               (type == EVP_PKEY_EC || type == EVP_PKEY_DSA || SetRSAPadding(ctx.get(), pss, md)) &&
               EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>(digest.data()), digest.size()) == 1;
  }
  ERR_clear_error();
  return verified;
}

std::string TElX509Certificate::RSAPublicRecover(std::string_view signature) const {
  if (Empty()) return {};
  EVP_PKEY* key = X509_get0_pubkey(FData->x509.get());
  std::string recovered;
  if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
    TPKeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    const auto* in = reinterpret_cast<const unsigned char*>(signature.data());
    size_t size = 0;
    // No digest is named: the padding is removed and the rest comes back as it is.
    if (ctx && EVP_PKEY_verify_recover_init(ctx.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
        EVP_PKEY_verify_recover(ctx.get(), nullptr, &size, in, signature.size()) == 1) {
      recovered.resize(size);
      if (EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<unsigned char*>(recovered.data()), &size, in,
                                  signature.size()) == 1)
        recovered.resize(size);
      else
        recovered.clear();
    }
  }
  ERR_clear_error();
  return recovered;
}

const TElMemoryCertStorage& TElX509Certificate::CACertificates() const {
  return FData->others;
}

// ---- chains

namespace {

TCertStackPtr ParsedCertificates(const std::vector<std::string>& ders) {
  TCertStackPtr stack(sk_X509_new_null());
  if (!stack) throw std::bad_alloc();
  for (const auto& der : ders) {
    if (der.size() > static_cast<size_t>(LONG_MAX)) continue;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    TX509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) continue;
    if (!sk_X509_push(stack.get(), cert.get())) throw std::bad_alloc();
    cert.release();
  }
  ERR_clear_error();
  return stack;
}

}  // namespace

bool VerifyCertificateChain(const TElX509Certificate& cert, const std::vector<std::string>& untrustedDER,
                            const std::vector<std::string>& anchorsDER, int64_t atTime, std::string& error) {
  error.clear();
  if (cert.Empty()) {
    error = kCertificateEmpty;
    return false;
  }
  // Our own parse of the certificate: the chain check caches state in the X509 object,
  // and the certificate's own one is const here.
  TX509Ptr leaf;
  {
    const std::string& der = cert.DER();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    leaf.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  }
  const TCertStackPtr untrusted = ParsedCertificates(untrustedDER);
  const TCertStackPtr anchors = ParsedCertificates(anchorsDER);
  TStorePtr store(X509_STORE_new());
  TStoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!leaf || !store || !ctx) throw std::bad_alloc();
  for (int i = 0; i < sk_X509_num(anchors.get()); ++i)
    if (X509_STORE_add_cert(store.get(), sk_X509_value(anchors.get(), i)) != 1) ERR_clear_error();  // a duplicate
  // An anchor need not be a root: a trust list may name an intermediate authority.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf.get(), untrusted.get()) != 1) {
    ERR_clear_error();
    throw std::bad_alloc();
  }
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_ANY);
  if (atTime != 0) X509_STORE_CTX_set_time(ctx.get(), 0, static_cast<time_t>(atTime));
  const bool verified = X509_verify_cert(ctx.get()) == 1;
  if (!verified) {
    const int code = X509_STORE_CTX_get_error(ctx.get());
    error = code != X509_V_OK ? X509_verify_cert_error_string(code) : "certificate chain does not verify";
  }
  ERR_clear_error();
  return verified;
}

// ---- storage

TElMemoryCertStorage::TElMemoryCertStorage() = default;
TElMemoryCertStorage::~TElMemoryCertStorage() = default;

int32_t TElMemoryCertStorage::Add(const TElX509Certificate& cert) {
  if (cert.Empty()) throw EElException("Certificate is empty");
  if (FEncodings.count(cert.DER())) return IndexOf(cert);
  return Insert(cert.Clone());
}

int32_t TElMemoryCertStorage::Add(std::unique_ptr<TElX509Certificate> cert) {
  if (!cert || cert->Empty()) throw EElException("Certificate is empty");
  if (FEncodings.count(cert->DER())) return IndexOf(*cert);
  return Insert(std::move(cert));
}

int32_t TElMemoryCertStorage::IndexOf(const TElX509Certificate& cert) const {
  for (size_t i = 0; i < FCertificates.size(); ++i)
    if (*FCertificates[i] == cert) return static_cast<int32_t>(i);
  return -1;
}

int32_t TElMemoryCertStorage::Insert(std::unique_ptr<TElX509Certificate> cert) {
  if (FCertificates.size() >= static_cast<size_t>(INT32_MAX)) throw EElException("Certificate storage is full");
  FEncodings.insert(cert->DER());
  FCertificates.push_back(std::move(cert));
  return static_cast<int32_t>(FCertificates.size() - 1);
}

void TElMemoryCertStorage::Remove(int32_t index) {
  if (index < 0 || index >= Count()) ThrowIndex(index);
  FEncodings.erase(FCertificates[static_cast<size_t>(index)]->DER());
  FCertificates.erase(FCertificates.begin() + index);
}

const TElX509Certificate* TElMemoryCertStorage::Certificates(int32_t index) const {
  if (index < 0 || index >= Count()) ThrowIndex(index);
  return FCertificates[static_cast<size_t>(index)].get();
}

void TElMemoryCertStorage::Clear() {
  FCertificates.clear();
  FEncodings.clear();
}

void TElMemoryCertStorage::ExportTo(TElMemoryCertStorage& dest) const {
  if (&dest == this) return;
  // Only new certificates are looked at twice: exporting into a storage that has them
  // all stays linear.
  for (const auto& cert : FCertificates)
    if (!dest.FEncodings.count(cert->DER())) dest.Insert(cert->Clone());
}

// ---- CRL

struct TElCertificateRevocationList::TData {
  TCRLPtr crl;
  std::string der;
};

TElCertificateRevocationList::TElCertificateRevocationList() : FData(std::make_unique<TData>()) {}
TElCertificateRevocationList::~TElCertificateRevocationList() = default;

void TElCertificateRevocationList::LoadFromBuffer(std::string_view data) {
  auto loaded = std::make_unique<TData>();
  loaded->crl = LooksLikeDER(data)
                    ? ReadDER<X509_CRL, TCRLPtr>(data, d2i_X509_CRL, loaded->der, kInvalidCRL)
                    : ReadPEM<X509_CRL, TCRLPtr>(data, PEM_read_bio_X509_CRL, i2d_X509_CRL, loaded->der, kInvalidCRL);
  FData = std::move(loaded);
}

std::string TElCertificateRevocationList::SaveToBuffer() const {
  if (Empty()) throw EElException("CRL is empty");
  return FData->der;
}

void TElCertificateRevocationList::Assign(const TElAbstractCRL& source) {
  if (&source == this) return;
  if (source.Empty()) {
    FData = std::make_unique<TData>();
    return;
  }
  LoadFromBuffer(source.SaveToBuffer());
}

bool TElCertificateRevocationList::SameCRL(const TElAbstractCRL& other, bool checkContent) const {
  if (Empty() || other.Empty()) return Empty() == other.Empty();
  if (checkContent) return FData->der == other.SaveToBuffer();
  if (ThisUpdate() != other.ThisUpdate()) return false;
  // Names compare in their canonical form: a reissue may encode the same issuer with
  // other string types or letter case.
  const auto otherIssuer = NameOf(other.IssuerDER());
  return otherIssuer && X509_NAME_cmp(X509_CRL_get_issuer(FData->crl.get()), otherIssuer.get()) == 0;
}

bool TElCertificateRevocationList::Empty() const {
  return FData->der.empty();
}

std::string TElCertificateRevocationList::IssuerDER() const {
  if (Empty()) return {};
  return Encode<X509_NAME>(X509_CRL_get_issuer(FData->crl.get()), i2d_X509_NAME, kInvalidCRL);
}

int64_t TElCertificateRevocationList::ThisUpdate() const {
  if (Empty()) return 0;
  return SecondsOf(X509_CRL_get0_lastUpdate(FData->crl.get()));
}

std::unique_ptr<TElAbstractCRL> TElCRLObjectFactory::CreateDefaultCRLObject() const {
  return std::make_unique<TElCertificateRevocationList>();
}

TElCRLObjectFactory& CRLObjectFactory() {
  static TElCRLObjectFactory factory;
  return factory;
}

// ---- name attributes

int32_t TElRelativeDistinguishedName::Add(std::string_view oid, std::string_view value, uint8_t tag) {
  if (FAttributes.size() >= static_cast<size_t>(INT32_MAX)) throw EElException("Name attribute list is full");
  FAttributes.push_back({std::string(oid), std::string(value), tag});
  return static_cast<int32_t>(FAttributes.size() - 1);
}

const TElRelativeDistinguishedName::TAttribute& TElRelativeDistinguishedName::At(int32_t index) const {
  if (index < 0 || index >= Count()) ThrowIndex(index);
  return FAttributes[static_cast<size_t>(index)];
}

const std::string& TElRelativeDistinguishedName::OIDs(int32_t index) const {
  return At(index).oid;
}

const std::string& TElRelativeDistinguishedName::Values(int32_t index) const {
  return At(index).value;
}

uint8_t TElRelativeDistinguishedName::Tags(int32_t index) const {
  return At(index).tag;
}

void TElRelativeDistinguishedName::Assign(const TElRelativeDistinguishedName& source) {
  if (&source != this) FAttributes = source.FAttributes;
}

}  // namespace tessolde
