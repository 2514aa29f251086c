/*
 * Takes a DER SignedData apart down to its first SignerInfo, reads, swaps or adds a part there,
 * and encodes the result again from the inside out so that the enclosing lengths fit. Split does
 * the walk for readers and editors alike, and its callers turn a fault into one of two errors.
 * Elements that are not edited are copied as whole encodings, which keeps the signed bytes exactly
 * as they were signed. MessageDigestOf works one step further on, on the set that
 * SignedAttributesOf returns.
 */
#include "signing/cms_edit.h"

#include <algorithm>
#include <optional>

#include "pdf/base/errors.h"
#include "platform/der.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/handler_errors.h"

namespace tessolde {
namespace {

// Attribute types, as OID content octets (1.2.840.113549.1.9.16.2.x).
const std::string kOidRevocationValues("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x18", 11);
const std::string kOidTimeStampToken("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x10\x02\x0E", 11);
// This one is 1.2.840.113549.1.9.6, directly under the PKCS#9 arc, hence nine octets instead of
// eleven.
const std::string kOidCounterSignature("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x06", 9);

// For ReplaceSignatureValue and SignedAttributesOf, whose error names the part that is missing.
[[noreturn]] void BadCMS(const char* what) {
  throw EElException(std::string("Malformed signature value: ") + what);
}

// For SignatureValue and AddToCMS, whose callers get an error code and one fixed message whichever
// part is missing.
[[noreturn]] void RaiseBadCMS() {
  throw EElPDFAdvancedPublicKeySecurityHandlerError(SB_PDF_ERROR_INVALID_PKCS7_DATA, pdfmsg::InvalidPKCS7Data);
}

// The parts of the first SignerInfo of a SignedData in its ContentInfo, with what
// surrounds it, so that one part can be replaced and the rest re-encoded.
struct TSignerInfoParts {
  TDer contentType;               // ContentInfo's first element
  std::vector<TDer> signedData;   // SignedData's elements, the SignerInfos set last
  std::vector<TDer> signerInfos;  // the set's elements
  std::vector<TDer> signerInfo;   // the first SignerInfo's elements
  const char* fault = nullptr;    // what is missing when the walk stopped; null when it got through
};

// The one walk from a ContentInfo down to its first SignerInfo; each caller raises its
// own error on a fault.
TSignerInfoParts Split(std::string_view cms) {
  TSignerInfoParts parts;
  // The fields after the failing step stay empty, so callers must look at fault before they use
  // any other field.
  const auto fail = [&parts](const char* what) {
    parts.fault = what;
    return parts;
  };
  const auto info = ReadDer(cms);
  if (!info || info->tag != 0x30) return fail("no ContentInfo");
  const auto top = DerElements(info->content);
  if (!top || top->size() != 2 || (*top)[1].tag != 0xA0) return fail("no content");
  parts.contentType = (*top)[0];
  const auto explicit0 = DerElements((*top)[1].content);
  if (!explicit0 || explicit0->size() != 1 || (*explicit0)[0].tag != 0x30) return fail("no SignedData");
  const auto sd = DerElements((*explicit0)[0].content);
  // The smallest SignedData has version, digest algorithms, content and SignerInfos. Optional
  // certificates and CRLs stand before the SignerInfos, so that set is found by being last and not
  // by a fixed index.
  if (!sd || sd->size() < 4 || sd->back().tag != 0x31) return fail("no SignerInfos");
  parts.signedData = *sd;
  const auto infos = DerElements(sd->back().content);
  if (!infos || infos->empty() || (*infos)[0].tag != 0x30) return fail("no SignerInfo");
  parts.signerInfos = *infos;
  const auto si = DerElements((*infos)[0].content);
  if (!si) return fail("unreadable SignerInfo");
  parts.signerInfo = *si;
  return parts;
}

TSignerInfoParts SplitOrRaise(std::string_view cms) {
  TSignerInfoParts parts = Split(cms);
  if (parts.fault) BadCMS(parts.fault);
  return parts;
}

// The ContentInfo around a SignedData's elements, the SignerInfos set made of signerInfo
// (the first one's content) and the others as they were.
std::string Reassemble(const TSignerInfoParts& parts, std::string_view head, const std::string& signerInfo) {
  // head is the encoded run of all SignedData elements before the SignerInfos set. The other
  // SignerInfos follow from index 1 in their old order, still encoded as they came.
  std::string infos = Tlv(0x30, signerInfo);
  for (size_t i = 1; i < parts.signerInfos.size(); ++i) infos += parts.signerInfos[i].whole;
  std::string signedData(head);
  signedData += Tlv(0x31, infos);
  return Tlv(0x30, std::string(parts.contentType.whole) + Tlv(0xA0, Tlv(0x30, signedData)));
}

// valueDER becomes the only member of the attribute's value set, so it has to be one complete DER
// element.
std::string Attribute(const std::string& oid, const std::string& valueDER) {
  return Tlv(0x30, Tlv(0x06, oid) + Tlv(0x31, valueDER));
}

// A SET OF in DER order.
std::string SetOf(std::vector<std::string> items, uint8_t tag) {
  // DER orders a SET OF by its encoded octets. std::string compares characters as unsigned bytes,
  // so the plain sort gives that order: an item starting 30 10 goes before one starting 30 82.
  std::sort(items.begin(), items.end());
  std::string content;
  for (const auto& i : items) content += i;
  return Tlv(tag, content);
}

// The BasicOCSPResponse inside a whole OCSPResponse; bytes that are no OCSPResponse are
// taken to be a BasicOCSPResponse already.
std::string BasicOCSPResponse(const std::string& response) {
  const auto top = ReadDer(response);
  if (!top || top->tag != 0x30) return response;
  const auto parts = DerElements(top->content);
  // An OCSPResponse starts with its ENUMERATED status (0x0A), a BasicOCSPResponse with a SEQUENCE,
  // so the latter drops out here and is returned as given.
  if (!parts || parts->size() != 2 || (*parts)[0].tag != 0x0A || (*parts)[1].tag != 0xA0) return response;
  const auto wrapped = DerElements((*parts)[1].content);
  if (!wrapped || wrapped->size() != 1 || (*wrapped)[0].tag != 0x30) return response;
  const auto bytes = DerElements((*wrapped)[0].content);
  if (!bytes || bytes->size() != 2 || (*bytes)[1].tag != 0x04) return response;
  return std::string((*bytes)[1].content);
}

// items serves the comparison and encoded is what gets written, so both must grow together. An
// accepted entry joins items at once, which also drops repeats within more: two equal certificates
// added to an empty set leave one.
void AppendUnique(std::vector<std::string>& items, std::string& encoded, const std::vector<std::string>& more) {
  for (const auto& m : more) {
    if (std::find(items.begin(), items.end(), m) != items.end()) continue;
    items.push_back(m);
    encoded += m;
  }
}

}  // namespace

std::string SignatureValue(std::string_view cms) {
  const TSignerInfoParts parts = Split(cms);
  if (parts.fault) RaiseBadCMS();
  // No earlier SignerInfo field is a plain OCTET STRING, since a signer named by key identifier
  // carries the tag 0x80, so the first 0x04 is the signature.
  for (const TDer& part : parts.signerInfo)
    if (part.tag == 0x04) return std::string(part.content);
  RaiseBadCMS();
}

// None of what is added is signed, so the signature stays valid.
std::string AddToCMS(std::string_view cms, const TCMSAdditions& add) {
  // With nothing to add, the bytes come back unparsed, trailing bytes included. Past this point
  // the value is re-encoded and whatever follows the DER element is dropped.
  if (add.certificates.empty() && add.crls.empty() && add.ocspResponses.empty() && add.timestampTokens.empty() &&
      add.counterSignatures.empty())
    return std::string(cms);
  const TSignerInfoParts parts = Split(cms);
  if (parts.fault) RaiseBadCMS();

  std::string head;  // version, digest algorithms, content
  std::vector<std::string> certs, crls;
  std::string certsEncoded, crlsEncoded;
  // The loop stops short of the last element, the SignerInfos set, because Reassemble writes that
  // one.
  for (size_t i = 0; i + 1 < parts.signedData.size(); ++i) {
    const TDer& part = parts.signedData[i];
    if (part.tag == 0xA0 || part.tag == 0xA1) {
      const auto items = DerElements(part.content);
      if (!items) RaiseBadCMS();
      for (const TDer& item : *items) {
        (part.tag == 0xA0 ? certs : crls).emplace_back(item.whole);
        (part.tag == 0xA0 ? certsEncoded : crlsEncoded) += item.whole;
      }
    } else {
      head += part.whole;
    }
  }
  AppendUnique(certs, certsEncoded, add.certificates);
  AppendUnique(crls, crlsEncoded, add.crls);
  // SignedData fixes the order content, certificates [0], CRLs [1], SignerInfos, so both sets are
  // written only after the loop has gathered the other elements. An empty set is left out
  // altogether.
  if (!certs.empty()) head += Tlv(0xA0, certsEncoded);
  if (!crls.empty()) head += Tlv(0xA1, crlsEncoded);

  std::string signerInfo;
  std::vector<std::string> unsignedAttributes;
  for (const TDer& part : parts.signerInfo) {
    // Existing unsigned attributes are set aside to be sorted together with the new ones. The
    // signed attributes and the signature pass through the other branch unchanged.
    if (part.tag == 0xA1) {
      const auto attrs = DerElements(part.content);
      if (!attrs) RaiseBadCMS();
      for (const TDer& a : *attrs) unsignedAttributes.emplace_back(a.whole);
    } else {
      signerInfo += part.whole;
    }
  }
  if (!add.ocspResponses.empty()) {
    std::string basics;
    for (const auto& r : add.ocspResponses) basics += BasicOCSPResponse(r);
    // All responses share one RevocationValues, whose [1] field is the sequence of
    // BasicOCSPResponses.
    unsignedAttributes.push_back(Attribute(kOidRevocationValues, Tlv(0x30, Tlv(0xA1, Tlv(0x30, basics)))));
  }
  for (const auto& token : add.timestampTokens) unsignedAttributes.push_back(Attribute(kOidTimeStampToken, token));
  for (const auto& info : add.counterSignatures) unsignedAttributes.push_back(Attribute(kOidCounterSignature, info));
  // The tag [1] takes the place of the SET tag 0x31, so the sorted content goes straight under
  // 0xA1. Unsigned attributes are the last field of a SignerInfo, so appending puts them in the
  // right place.
  if (!unsignedAttributes.empty()) signerInfo += SetOf(unsignedAttributes, 0xA1);
  return Reassemble(parts, head, signerInfo);
}

std::string PlaceholderSignature(const TElX509Certificate& cert) {
  // Bits rounded up to bytes: 2048 gives 256 and 521 gives 66. The lower bound of 8 keeps at least
  // one byte when the key size is zero.
  const size_t n = static_cast<size_t>(std::max(cert.KeySize(), 8) + 7) / 8;
  if (cert.KeyAlgorithm() == TKeyAlgorithm::RSA) return std::string(n, '\x01');
  // The extra byte is room for the sign byte. For a 256-bit key n is 32, each integer takes 2 + 33
  // = 35 bytes and the pair 2 + 70 = 72. Filling with 01 keeps the integers positive and minimally
  // encoded.
  const std::string integer = Tlv(0x02, std::string(n + 1, '\x01'));
  return Tlv(0x30, integer + integer);
}

// The new value may have another length: going from 3 to 300 bytes turns a one-byte length into 82
// 01 2C, and Reassemble then recomputes the lengths further out.
std::string ReplaceSignatureValue(std::string_view cms, std::string_view value) {
  const TSignerInfoParts parts = SplitOrRaise(cms);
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
  std::string head;
  for (size_t i = 0; i + 1 < parts.signedData.size(); ++i) head += parts.signedData[i].whole;
  return Reassemble(parts, head, signerInfo);
}

std::string SignedAttributesOf(std::string_view cms) {
  for (const TDer& part : SplitOrRaise(cms).signerInfo)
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
    // A messageDigest attribute without exactly one OCTET STRING value voids the whole result,
    // even if another one was read before it.
    if (!values || values->size() != 1 || (*values)[0].tag != 0x04) return {};
    found = std::string((*values)[0].content);
    ++count;
  }
  // With two messageDigest attributes neither is chosen, so a caller cannot be handed one of two
  // differing digests.
  return count == 1 ? found : std::string();
}

}  // namespace tessolde
