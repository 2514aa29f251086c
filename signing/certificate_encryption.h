#pragma once
// Encrypting a plain document for certificate holders: a full rewrite whose strings and
// streams are encrypted under a new file key, with an /Encrypt dictionary that a public-key
// handler wrote. Each recipient group gets one envelope of the key's seed and its own
// permissions, readable by every certificate of the group.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf/document/permissions.h"

namespace tessolde {

class TElPDFDocument;
class TElPDFSecurityHandler;

struct TRecipientGroupOptions {
  std::vector<std::string> certificateFiles;  // PEM or DER, RSA keys
  TElPDFPermissions permissions;              // what the group's holders may do
  int32_t keyEncryptionAlgorithm;             // the envelope's content cipher (algorithm::)
  TRecipientGroupOptions();
};

struct TCertificateEncryptionOptions {
  int32_t algorithm;  // of streams and strings: algorithm::RC4, AES128 or AES256
  bool encryptMetadata = true;
  std::vector<TRecipientGroupOptions> groups;
  TCertificateEncryptionOptions();
};

struct TCertificateEncryptionResult {
  std::string subFilter;  // adbe.pkcs7.s4 or adbe.pkcs7.s5
  int64_t size = 0;       // bytes written
};

// Writes in, a document without encryption, to out (safely: a temporary file renamed over
// it) encrypted for the groups. Throws the handler's errors, and when in is encrypted
// already or an object of it cannot be read (a rewrite would lose it).
TCertificateEncryptionResult EncryptToCertificates(const std::string& in, const std::string& out,
                                                   const TCertificateEncryptionOptions& options);

// Encrypts the loaded, plain document with handler (configured, not yet initialised) and
// prepares its file for a full rewrite: every string and stream but signature values and
// packed object streams is encrypted, and the trailer gets the /Encrypt dictionary that
// the handler's writers fill (with crypt filters from /V 4 on). Every object is loaded
// first ("cannot be read" when one does not load); handler must outlive the save.
void EncryptDocument(TElPDFDocument& doc, TElPDFSecurityHandler& handler);

}  // namespace tessolde
