#include "signing/cms_edit.h"

#include <optional>

#include "platform/der.h"
#include "platform/errors.h"

namespace tessolde {
namespace {

[[noreturn]] void BadCMS(const char* what) {
  throw EElException(std::string("Malformed signature value: ") + what);
}

// The parts of the first SignerInfo of a SignedData in its ContentInfo, with what
// surrounds it, so that one part can be replaced and the rest re-encoded.
struct TSignerInfoParts {
  TDer contentType;               // ContentInfo's first element
  std::vector<TDer> signedData;   // SignedData's elements, the SignerInfos set last
  std::vector<TDer> signerInfos;  // the set's elements
  std::vector<TDer> signerInfo;   // the first SignerInfo's elements
};

TSignerInfoParts Split(std::string_view cms) {
  TSignerInfoParts parts;
  const auto info = ReadDer(cms);
  if (!info || info->tag != 0x30) BadCMS("no ContentInfo");
  const auto top = DerElements(info->content);
  if (!top || top->size() != 2 || (*top)[1].tag != 0xA0) BadCMS("no content");
  parts.contentType = (*top)[0];
  const auto explicit0 = DerElements((*top)[1].content);
  if (!explicit0 || explicit0->size() != 1 || (*explicit0)[0].tag != 0x30) BadCMS("no SignedData");
  const auto sd = DerElements((*explicit0)[0].content);
  if (!sd || sd->size() < 4 || sd->back().tag != 0x31) BadCMS("no SignerInfos");
  parts.signedData = *sd;
  const auto infos = DerElements(sd->back().content);
  if (!infos || infos->empty() || (*infos)[0].tag != 0x30) BadCMS("no SignerInfo");
  parts.signerInfos = *infos;
  const auto si = DerElements((*infos)[0].content);
  if (!si) BadCMS("unreadable SignerInfo");
  parts.signerInfo = *si;
  return parts;
}

}  // namespace

std::string ReplaceSignatureValue(std::string_view cms, std::string_view value) {
  const TSignerInfoParts parts = Split(cms);
  std::string signerInfo;
  bool replaced = false;
  for (const TDer& part : parts.signerInfo) {
    if (part.tag == 0x04 && !replaced) {
      signerInfo += Tlv(0x04, value);
      replaced = true;
    } else {
      signerInfo += part.whole;
    }
  }
  if (!replaced) BadCMS("no signature value");
  std::string infos = Tlv(0x30, signerInfo);
  for (size_t i = 1; i < parts.signerInfos.size(); ++i) infos += parts.signerInfos[i].whole;
  std::string signedData;
  for (size_t i = 0; i + 1 < parts.signedData.size(); ++i) signedData += parts.signedData[i].whole;
  signedData += Tlv(0x31, infos);
  return Tlv(0x30, std::string(parts.contentType.whole) + Tlv(0xA0, Tlv(0x30, signedData)));
}

std::string SignedAttributesOf(std::string_view cms) {
  for (const TDer& part : Split(cms).signerInfo)
    if (part.tag == 0xA0) return Tlv(0x31, part.content);
  return {};
}

std::string MessageDigestOf(std::string_view signedAttributes) {
  static const std::string kMessageDigest("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x04", 9);
  const auto set = ReadDer(signedAttributes);
  const auto attributes = set && set->tag == 0x31 ? DerElements(set->content) : std::nullopt;
  if (!attributes) return {};
  std::string found;
  int count = 0;
  for (const TDer& attribute : *attributes) {
    const auto fields = DerChildren(attribute);
    if (!fields || fields->size() != 2 || (*fields)[0].tag != 0x06 || (*fields)[0].content != kMessageDigest) continue;
    const auto values = DerChildren((*fields)[1]);
    if (!values || values->size() != 1 || (*values)[0].tag != 0x04) return {};
    found = std::string((*values)[0].content);
    ++count;
  }
  return count == 1 ? found : std::string();
}

}  // namespace tessolde
