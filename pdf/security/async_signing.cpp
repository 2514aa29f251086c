/*
 * Turns a list of key and value pairs into nested DER and back. LoadDCAttributes accepts just the
 * shape SaveDCAttributes builds and throws the same error on every mismatch.
 */
#include "pdf/security/async_signing.h"

#include "pdf/base/errors.h"
#include "platform/der.h"

namespace tessolde {

std::string SaveDCAttributes(const TDCAttributeList& list) {
  std::string items;
  for (const auto& [key, value] : list) items += Tlv(0x30, Tlv(0x04, key) + Tlv(0x04, value));
  return Tlv(0x30, items);
}

TDCAttributeList LoadDCAttributes(std::string_view data) {
  const auto bad = [] { return EElPDFError(SB_PDF_ERROR_BAD_ASYNC_STATE, pdfmsg::BadAsyncState); };
  const auto top = ReadDer(data);
  // Comparing the sizes rejects bytes after the outer SEQUENCE, which ReadDer alone would leave
  // unnoticed here.
  if (!top || top->tag != 0x30 || top->whole.size() != data.size()) throw bad();
  const auto items = DerChildren(*top);
  if (!items) throw bad();
  TDCAttributeList list;
  for (const TDer& item : *items) {
    const auto pair = item.tag == 0x30 ? DerChildren(item) : std::nullopt;
    if (!pair || pair->size() != 2 || (*pair)[0].tag != 0x04 || (*pair)[1].tag != 0x04) throw bad();
    list.emplace_back(std::string((*pair)[0].content), std::string((*pair)[1].content));
  }
  return list;
}

}  // namespace tessolde
