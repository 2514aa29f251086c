#pragma once
// Enumerations and bit sets shared by the signature records, the signature writer and
// readers and the signing layer. The ordinal values are fixed: sets store bit n for
// the value n.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "pdf/security/security_handler.h"  // TSBPDFSignatureType

namespace tessolde {

// A set over an enumeration with ordinals below 32.
template <class E>
class TSBSet {
 public:
  constexpr TSBSet() = default;
  constexpr TSBSet(std::initializer_list<E> values) {
    for (E v : values) Include(v);
  }
  static constexpr TSBSet FromBits(uint32_t bits) {
    TSBSet s;
    s.FBits = bits;
    return s;
  }

  constexpr bool Contains(E value) const { return (FBits & Bit(value)) != 0; }
  constexpr void Include(E value) { FBits |= Bit(value); }
  constexpr void Exclude(E value) { FBits &= ~Bit(value); }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool operator==(const TSBSet&) const = default;

 private:
  static constexpr uint32_t Bit(E value) { return uint32_t{1} << static_cast<uint32_t>(value); }
  uint32_t FBits = 0;
};

using TElStringList = std::vector<std::u16string>;

enum TSBPDFDigestMethod { dmMD5 = 0, dmSHA1 = 1, dmUnknown = 2 };

enum TSBPDFTransformMethod {
  tmDocMDP = 0,
  tmUR = 1,
  tmUR3 = 2,
  tmFieldMDP = 3,
  tmIdentity = 4,
  tmObject = 5,
  tmUnknown = 6
};

enum TSBPDFFieldMDPAction { fmaAll = 0, fmaInclude = 1, fmaExclude = 2, fmaUnknown = 3 };

enum TSBPDFSignatureAllowedChange { sacFillInForms = 0, sacComment = 1 };
using TSBPDFSignatureAllowedChanges = TSBSet<TSBPDFSignatureAllowedChange>;

enum TSBPDFSignatureOption { psoSuppressEmptyAuthorName = 0, psoAddAnnotationForInvisibleSignature = 1 };
using TSBPDFSignatureOptions = TSBSet<TSBPDFSignatureOption>;

enum TSBPDFWidgetBackgroundStyle { pbsDefault = 0, pbsNoBackground = 1, pbsCustom = 2 };

enum TSBPDFFieldFlag { ffReadOnly = 0, ffRequired = 1, ffNoExport = 2 };
using TSBPDFFieldFlags = TSBSet<TSBPDFFieldFlag>;

enum TSBSVDConstraint {
  svdcFilter = 0,
  svdcSubFilter = 1,
  svdcV = 2,
  svdcReasons = 3,
  svdcLegalAttestation = 4,
  svdcAddRevInfo = 5,
  svdcDigestMethod = 6,
  svdcLockDocument = 7,
  svdcAppearanceFilter = 8
};
using TSBSVDConstraints = TSBSet<TSBSVDConstraint>;

}  // namespace tessolde
