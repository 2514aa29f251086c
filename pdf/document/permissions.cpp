#include "pdf/document/permissions.h"

namespace tessolde {
namespace {

// Bits 7 and 8, which every written value carries.
constexpr uint32_t kReservedLow = 0xC0;
// From revision 3 on the standard handler also sets every bit from 0x1000 upward.
constexpr uint32_t kStandardBase = 0xFFFFF000 | kReservedLow;
constexpr uint32_t kPubKeyBase = 0x010000C0;

}  // namespace

// A permission is read as granted when all bits of its mask are set, and writing it
// sets them. Masks are combined with OR, never summed: the public-key layout's masks
// overlap, and adding the shared Modify/Annotations mask twice would carry into the
// ExtractAcc bit.
struct TElPDFPermissions::TFlagBits {
  bool TElPDFPermissions::*field;
  uint32_t mask;
};

std::span<const TElPDFPermissions::TFlagBits> TElPDFPermissions::Layout(int32_t Revision, bool PubKeyHandler) {
  using T = TElPDFPermissions;
  // One bit for each pair of permissions.
  static const TFlagBits kRevision2[] = {
      {&T::FModify, 0x08},      {&T::FAssemble, 0x08},    {&T::FExtract, 0x10},         {&T::FExtractAcc, 0x10},
      {&T::FAnnotations, 0x20}, {&T::FFillInForms, 0x20}, {&T::FLowQualityPrint, 0x04}, {&T::FHighQualityPrint, 0x04},
  };
  static const TFlagBits kStandard[] = {
      {&T::FModify, 0x08},      {&T::FExtract, 0x10},   {&T::FAnnotations, 0x20},     {&T::FFillInForms, 0x100},
      {&T::FExtractAcc, 0x200}, {&T::FAssemble, 0x400}, {&T::FLowQualityPrint, 0x04}, {&T::FHighQualityPrint, 0x800},
  };
  // The public-key handler's own layout. Modify and Annotations share a mask, and
  // FillInForms and LowQualityPrint lie inside other masks, so a value read back may
  // grant more than was saved; encrypted files already written rely on this layout.
  static const TFlagBits kPublicKey[] = {
      {&T::FModify, 0x20010000},          {&T::FExtract, 0x10000000},          {&T::FAnnotations, 0x20010000},
      {&T::FFillInForms, 0x00010000},     {&T::FExtractAcc, 0x00020000},       {&T::FAssemble, 0x00040000},
      {&T::FLowQualityPrint, 0x04000000}, {&T::FHighQualityPrint, 0x04080000},
  };
  if (Revision == 2) return kRevision2;
  return PubKeyHandler ? std::span<const TFlagBits>(kPublicKey) : std::span<const TFlagBits>(kStandard);
}

void TElPDFPermissions::SwitchAll(bool value) {
  for (bool* flag : {&FModify, &FExtract, &FAnnotations, &FFillInForms, &FExtractAcc, &FAssemble, &FLowQualityPrint,
                     &FHighQualityPrint})
    *flag = value;
}

void TElPDFPermissions::Load(uint32_t P, int32_t Revision, bool PubKeyHandler) {
  if (Revision < 2) return;
  for (const TFlagBits& f : Layout(Revision, PubKeyHandler)) this->*f.field = (P & f.mask) == f.mask;
}

int32_t TElPDFPermissions::Save(int32_t Revision, bool PubKeyHandler) const {
  if (Revision < 2) return static_cast<int32_t>(kReservedLow);
  uint32_t P = Revision == 2 ? kReservedLow : PubKeyHandler ? kPubKeyBase : kStandardBase;
  for (const TFlagBits& f : Layout(Revision, PubKeyHandler))
    if (this->*f.field) P |= f.mask;
  return static_cast<int32_t>(P);
}

}  // namespace tessolde
