/*
 * Keeps certificates, CRLs, OCSP responses and other values in four separate containers and copies
 * them between records. CRLs and responses are added in two steps: an empty item is appended, then
 * filled through the index returned. Removing a CRL shifts the later ones down, so an index holds
 * only until the next removal or clearing.
 */
#include "pdf/security/revocation_info.h"

#include <climits>
#include <stdexcept>

#include "pdf/base/checked_list.h"
#include "pdf/base/errors.h"
#include "platform/errors.h"
#include "platform/x509.h"

namespace tessolde {

namespace {

// The sign is tested first, since a negative index cast to size_t would become a huge number.
void CheckIndex(size_t size, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= size)
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
}

// The index the next item of a list of size items gets, checked to fit the int32_t
// indices the record hands out.
int32_t NextIndex(size_t size) {
  // The last index given out is INT32_MAX - 1, so the count afterwards is at most INT32_MAX and
  // still fits the int32_t getters. Callers ask before they append, so a full list stays
  // unchanged.
  if (size >= static_cast<size_t>(INT32_MAX)) throw std::length_error("revocation information list is full");
  return static_cast<int32_t>(size);
}

}  // namespace

TElPDFPublicKeyRevocationInfo::TElPDFPublicKeyRevocationInfo()
    : FCertificates(std::make_unique<TElMemoryCertStorage>()),
      FOtherInfo(std::make_unique<TElRelativeDistinguishedName>()) {}

TElPDFPublicKeyRevocationInfo::~TElPDFPublicKeyRevocationInfo() = default;

int32_t TElPDFPublicKeyRevocationInfo::AddCRL() {
  const int32_t index = NextIndex(FCRLs.size());
  FCRLs.push_back(CRLObjectFactory().CreateDefaultCRLObject());
  return index;
}

void TElPDFPublicKeyRevocationInfo::RemoveCRL(int32_t index) {
  // Called for its range check alone; erase with an index outside the list would be undefined
  // behaviour.
  CheckedItem(FCRLs, index);
  FCRLs.erase(FCRLs.begin() + index);
}

void TElPDFPublicKeyRevocationInfo::ClearCRLs() {
  FCRLs.clear();
}

bool TElPDFPublicKeyRevocationInfo::ContainsCRL(const TElAbstractCRL& crl) const {
  // The true flag asks for the same encoding; with false, a list signed again with other bytes
  // would match too.
  for (const auto& stored : FCRLs)
    if (stored->SameCRL(crl, true)) return true;
  return false;
}

TElAbstractCRL* TElPDFPublicKeyRevocationInfo::GetCRL(int32_t index) const {
  return CheckedItem(FCRLs, index);
}

int32_t TElPDFPublicKeyRevocationInfo::AddOCSPResponse() {
  const int32_t index = NextIndex(FOCSPResponses.size());
  FOCSPResponses.emplace_back();
  return index;
}

void TElPDFPublicKeyRevocationInfo::SetOCSPResponse(int32_t index, std::string response) {
  CheckIndex(FOCSPResponses.size(), index);
  FOCSPResponses[static_cast<size_t>(index)] = std::move(response);
}

const std::string& TElPDFPublicKeyRevocationInfo::GetOCSPResponse(int32_t index) const {
  CheckIndex(FOCSPResponses.size(), index);
  return FOCSPResponses[static_cast<size_t>(index)];
}

bool TElPDFPublicKeyRevocationInfo::ContainsOCSPResponse(std::string_view response) const {
  for (const auto& stored : FOCSPResponses)
    if (stored == response) return true;
  return false;
}

void TElPDFPublicKeyRevocationInfo::Clear() {
  FCertificates->Clear();
  ClearCRLs();
  ClearOCSPResponses();
  FOtherInfo->Clear();
}

bool TElPDFPublicKeyRevocationInfo::IsEmpty() const {
  return FCertificates->Count() == 0 && FOCSPResponses.empty() && FCRLs.empty() && FOtherInfo->Count() == 0;
}

void TElPDFPublicKeyRevocationInfo::Assign(const TElPDFPublicKeyRevocationInfo& source, bool clearFirst) {
  if (&source == this) {
    // Clearing first would lose the very content to copy; the copy of itself is itself.
    if (clearFirst) return;
  } else if (clearFirst) {
    Clear();
  }
  source.FCertificates->ExportTo(*FCertificates);
  // Counts taken before the loops, so that a record assigned to itself doubles once.
  const size_t crlCount = source.FCRLs.size();
  for (size_t i = 0; i < crlCount; ++i) {
    const int32_t index = AddCRL();
    try {
      // The source item is looked up after AddCRL, which may have moved the array when source is
      // this record.
      FCRLs[static_cast<size_t>(index)]->Assign(*source.FCRLs[i]);
    } catch (...) {
      RethrowIfFatal();
      // The failed copy is the last item, so this drops it alone and the loop goes on with the
      // next CRL.
      FCRLs.pop_back();
    }
  }
  const size_t responseCount = source.FOCSPResponses.size();
  for (size_t i = 0; i < responseCount; ++i) {
    const int32_t index = AddOCSPResponse();
    // The response is passed by value, so the source string is copied before the slot is
    // overwritten.
    SetOCSPResponse(index, source.FOCSPResponses[i]);
  }
  FOtherInfo->Assign(*source.FOtherInfo);
}

}  // namespace tessolde
