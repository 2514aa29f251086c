#pragma once
// Checking every signature a document carries, as data: for each, its field, its subfilter,
// the integrity of its value over the signed bytes, its signer's chain when anchors are
// given, and its signature time stamps. The PAdES handler (pades_verifier) judges the
// formats it knows; the public-key handler the PKCS#1 one.

#include <string>
#include <vector>

#include "signing/pades_verifier.h"

namespace tessolde {

class TElPDFDocument;

// What the check found of one signature.
struct TSignatureVerdict {
  std::u16string field;   // the field's full name, else the signature's name
  std::string subfilter;  // "none" when the dictionary names none
  // The value's own soundness over the signed bytes; a chain never changes it.
  bool valid = false;
  TPAdESChainStatus chain = TPAdESChainStatus::Unchecked;
  // "valid" or "invalid" (one does not stamp this value) when the value carries signature
  // time stamps; empty when it carries none.
  std::string timestamp;
  std::vector<std::string> why;  // what was found wrong, in order
};

struct TDocumentCheckOptions {
  // The anchors the chains are checked against (DER), the only ones trusted, as of now
  // with the revocation data the signatures and the security store carry and what their
  // responders and distribution points give; none: the chains are left unchecked.
  std::vector<std::string> trustAnchorsDER;
  int timeoutSeconds = 0;  // above 0: the limit of each download's connection and exchange
};

// Opens path (decrypting it with password) and checks each of its signatures in order.
// work is the document to open it in, left closed afterwards: a caller that ends soon
// after may keep it to the end rather than free a large document object by object; null:
// a document of the call's own. Throws when the file cannot be opened.
std::vector<TSignatureVerdict> VerifyDocument(const std::string& path, const std::u16string& password,
                                              const TDocumentCheckOptions& options, TElPDFDocument* work = nullptr);

// "trusted", "untrusted" or "unchecked".
const char* ChainStatusText(TPAdESChainStatus status);

}  // namespace tessolde
