#pragma once
// The validation material a long-term signature carries or a document security store
// collects: certificates, CRLs, OCSP responses and further typed values. The record
// knows nothing of PDF; readers and writers of signatures fill and copy it. What it
// holds is material to check a chain with, never a trust anchor: certificates found in a
// document are whatever its author put there.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TElAbstractCRL;
class TElMemoryCertStorage;
class TElRelativeDistinguishedName;

// Index arguments outside the lists raise EElPDFError "Index out of bounds (%d)".
class TElPDFPublicKeyRevocationInfo {
 public:
  TElPDFPublicKeyRevocationInfo();
  ~TElPDFPublicKeyRevocationInfo();
  TElPDFPublicKeyRevocationInfo(const TElPDFPublicKeyRevocationInfo&) = delete;
  TElPDFPublicKeyRevocationInfo& operator=(const TElPDFPublicKeyRevocationInfo&) = delete;

  // Appends an empty CRL of the platform's default kind and returns its index; the
  // caller loads it or assigns it (GetCRL(index)->LoadFromBuffer(...)).
  int32_t AddCRL();
  void RemoveCRL(int32_t index);
  void ClearCRLs();
  // True when a stored CRL has the same encoding as crl.
  bool ContainsCRL(const TElAbstractCRL& crl) const;
  // The record keeps ownership.
  TElAbstractCRL* GetCRL(int32_t index) const;
  int32_t GetCRLCount() const { return static_cast<int32_t>(FCRLs.size()); }

  // Appends an empty response and returns its index; the caller stores the bytes with
  // SetOCSPResponse. Responses are kept as raw encoded bytes, never parsed here.
  int32_t AddOCSPResponse();
  void SetOCSPResponse(int32_t index, std::string response);
  const std::string& GetOCSPResponse(int32_t index) const;
  int32_t GetOCSPResponseCount() const { return static_cast<int32_t>(FOCSPResponses.size()); }
  void ClearOCSPResponses() { FOCSPResponses.clear(); }
  // True when a stored response has exactly these bytes.
  bool ContainsOCSPResponse(std::string_view response) const;

  // The containers themselves, changed through their own operations.
  TElMemoryCertStorage& Certificates() { return *FCertificates; }
  const TElMemoryCertStorage& Certificates() const { return *FCertificates; }
  TElRelativeDistinguishedName& OtherInfo() { return *FOtherInfo; }
  const TElRelativeDistinguishedName& OtherInfo() const { return *FOtherInfo; }

  // Empties every container; the record stays usable.
  void Clear();
  // No certificate, CRL, OCSP response (even an empty one) or other value.
  bool IsEmpty() const;
  // Adds source's certificates (those already here are kept once), copies of its CRLs
  // and responses, and takes its other-info set in place of this one's. With
  // clearFirst this record is emptied first. Nothing else is de-duplicated: callers
  // ask ContainsCRL and ContainsOCSPResponse before they add. A CRL that cannot be
  // copied is left out; out-of-memory and internal errors propagate.
  void Assign(const TElPDFPublicKeyRevocationInfo& source, bool clearFirst);

 private:
  std::vector<std::unique_ptr<TElAbstractCRL>> FCRLs;
  std::vector<std::string> FOCSPResponses;
  std::unique_ptr<TElMemoryCertStorage> FCertificates;
  std::unique_ptr<TElRelativeDistinguishedName> FOtherInfo;
};

}  // namespace tessolde
