#include "platform/x509.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <ctime>
#include <new>
#include <string>

#include "platform/errors.h"

namespace tessolde {

namespace {

constexpr const char* kInvalidCertificate = "Invalid certificate data";
constexpr const char* kInvalidCRL = "Invalid CRL data";

struct TBIODeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct TX509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct TCRLDeleter {
  void operator()(X509_CRL* c) const { X509_CRL_free(c); }
};
struct TNameDeleter {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
struct TOpenSSLFree {
  void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using TX509Ptr = std::unique_ptr<X509, TX509Deleter>;
using TCRLPtr = std::unique_ptr<X509_CRL, TCRLDeleter>;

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
  std::unique_ptr<unsigned char, TOpenSSLFree> out(raw);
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
  std::unique_ptr<BIO, TBIODeleter> bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) throw std::bad_alloc();
  // An empty password in place of a callback: certificates and CRLs are never
  // encrypted, and OpenSSL's default callback would prompt on the terminal.
  Ptr object(read(bio.get(), nullptr, nullptr, const_cast<char*>("")));
  if (!object) Fail(error);
  der = Encode<T>(object.get(), i2d, error);
  return object;
}

int64_t SecondsOf(const ASN1_TIME* time) {
  struct tm tm = {};
  if (!time || ASN1_TIME_to_tm(time, &tm) != 1) Fail(kInvalidCRL);
  return static_cast<int64_t>(timegm(&tm));
}

std::unique_ptr<X509_NAME, TNameDeleter> NameOf(const std::string& der) {
  if (der.size() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509_NAME, TNameDeleter> name(d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size())));
  if (!name) ERR_clear_error();
  return name;
}

}  // namespace

// ---- certificate

struct TElX509Certificate::TData {
  TX509Ptr x509;
  std::string der;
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
  if (!Empty()) copy->LoadFromBuffer(FData->der);
  return copy;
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
