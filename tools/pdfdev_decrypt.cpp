/*
 * Loads a certificate with its private key into an in-memory store and hands such a store to a
 * document's public-key encryption handler.
 */
#include "tools/pdfdev_decrypt.h"

#include "pdf/document/document.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/publickey_handler.h"

namespace tessolde::pdfdev {

std::unique_ptr<TElMemoryCertStorage> LoadDecryptionCertificate(const std::string& path, const std::string& password) {
  auto cert = std::make_unique<TElX509Certificate>();
  cert->LoadFromFileAuto(path, password);
  // Checked before the storage is built, so a returned storage holds a certificate with a private
  // key.
  if (!cert->HasPrivateKey()) throw EElException("the certificate file holds no private key: " + path);
  auto storage = std::make_unique<TElMemoryCertStorage>();
  storage->Add(std::move(cert));
  return storage;
}

// Does nothing, without an error, when the handler is null or of another kind, since the cast then
// yields null.
void GiveDecryptionCertificates(TElPDFDocument& doc, TElMemoryCertStorage* certificates) {
  // The PAdES handler inherits the public-key one: either may serve the document.
  if (auto* handler = dynamic_cast<TElPDFPublicKeySecurityHandler*>(doc.EncryptionHandler()))
    handler->SetCertStorage(certificates);
}

}  // namespace tessolde::pdfdev
