#pragma once
// The LTV update of a signed document: for every signature, its signer's chain is
// validated against given anchors (fetching what is missing), and what the document
// security store lacks is appended, with the signature's /VRI entry, in one incremental
// update.

#include <cstdint>
#include <string>
#include <vector>

namespace tessolde {

class TElPDFDocument;

struct TLtvOptions {
  std::vector<std::string> trustAnchorsDER;  // the anchors the chains are validated against
  int timeoutSeconds = 0;                    // above 0: the limit of each download's connection and exchange
};

// What an update did.
struct TLtvResult {
  int extended = 0;                  // signatures whose validation data was added to
  int64_t size = 0;                  // bytes written
  bool encryptDropped = false;       // in's malformed /Encrypt was left out (TElPDFFile::MalformedEncrypt)
  bool rewritten = false;            // in needed repairs an update cannot carry: out is a full rewrite
  std::vector<std::string> repairs;  // what was read by a repair and kept (TElPDFDocument::RepairNotes)
};

// Extends every signature of in (opened with password) into out, written safely. A PKCS#1
// value (adbe.x509.rsa_sha1), which has no place for validation data, is left as it is.
// work is the document to work in, as VerifyDocument takes it (document_verifier.h);
// null: one of the call's own. Throws on failure, and when in has no signature.
TLtvResult UpdateForLtv(const std::string& in, const std::string& out, const std::u16string& password,
                        const TLtvOptions& options, TElPDFDocument* work = nullptr);

}  // namespace tessolde
