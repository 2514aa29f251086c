#pragma once
// Opening certificate-encrypted input in pdfdev: the certificate with its private key
// (PKCS#12, or PEM with key and certificate) that the document's public-key handler
// opens its envelope with.

#include <memory>
#include <string>

namespace tessolde {
class TElMemoryCertStorage;
class TElPDFDocument;
}  // namespace tessolde

namespace tessolde::pdfdev {

// A storage holding the certificate of path with its private key; "the certificate file
// holds no private key" when it has none, and the loader's errors otherwise.
std::unique_ptr<TElMemoryCertStorage> LoadDecryptionCertificate(const std::string& path, const std::string& password);

// Gives the document's handler, when it is a public-key handler, the certificates to open
// an envelope with (not owned; they must outlive the document's decryption).
void GiveDecryptionCertificates(TElPDFDocument& doc, TElMemoryCertStorage* certificates);

}  // namespace tessolde::pdfdev
