#pragma once
// The layer of the signer engine that opens encrypted input: it gives the password (as
// owner password first, then as user password) to a password handler, or the recipient
// certificates to a public-key handler, asks the caller for more through an event until
// decryption can go on or the caller gives up, and reports what it found.

#include <cstdint>
#include <memory>
#include <string>

#include "signing/processor.h"
#include "signing/signer_options.h"

namespace tessolde {

class TElX509Certificate;
class TElMemoryCertStorage;

class CPDFCustomDecryptionProcessor : public CPDFBaseProcessor {
 public:
  CPDFCustomDecryptionProcessor();
  ~CPDFCustomDecryptionProcessor() override;

  // What the last opened input showed. A plain input sets Encrypted to false and leaves
  // the rest as the last encrypted input left it.
  bool Encrypted() const { return FEncrypted; }
  // 1 password, 2 public key.
  int32_t EncryptionType() const { return FEncryptionType; }
  // "RC4", "AES128", "AES192", "AES256"...
  std::string EncryptionAlgorithm() const;
  int32_t EncryptionAlgorithmId() const { return FEncryptionAlgorithm; }
  bool MetadataEncrypted() const { return FMetadataEncrypted; }
  const std::string& EncryptionHandlerName() const { return FEncryptionHandlerName; }
  int32_t RC4KeyBits() const { return FRC4KeyBits; }
  bool HardenedKeyGeneration() const { return FHardenedKeyGeneration; }
  const std::shared_ptr<CPDFPermissions>& Permissions() const { return FPermissions; }

  // Tried as the owner password, then as the user password.
  const std::u16string& Password() const { return FPassword; }
  void SetPassword(std::u16string password) { FPassword = std::move(password); }
  // A copy of the certificate (its private key included); null clears it.
  const std::shared_ptr<TElX509Certificate>& DecryptionCertificate() const { return FDecryptionCertificate; }
  void SetDecryptionCertificate(const TElX509Certificate* certificate);
  // The further candidates; null after null was set (the list is then empty).
  std::shared_ptr<TElMemoryCertStorage> DecryptionCertificates() const;
  // Copies the certificates (with their private keys); null empties the list.
  void SetDecryptionCertificates(const TElMemoryCertStorage* certificates);

  // Adds "HardenedKeyGeneration" ("True"/"False"), "RC4KeyBits", "EncryptionHandlerName".
  std::string GetConfigProperty(const std::string& name) override;

  // The caller's part: more information (set Password or certificates and clear cancel
  // to be asked again), and one call per recipient of a public-key input.
  virtual void FireDecryptionInfoNeeded(bool& cancelDecryption) = 0;
  virtual void FireRecipientFound(const std::string& issuerRDN, const std::string& serialNumber,
                                  const std::string& subjectKeyID, bool certFound) = 0;

 protected:
  // Right after the input was opened: decrypts it when it is encrypted and records what
  // it found. CoreException "Unsupported encryption type", "Invalid password", "Failed
  // to decrypt the file".
  void DecryptDocumentIfEncrypted();
  // The document's decryption-information event (a file that must be decrypted to be read).
  void DecryptionInfoNeededCallback();
  // Drops the storage built for the last decryption.
  void FreeDecryptionCertStorage();

 private:
  void RetrieveEncryptionInfoBeforeDecryption();
  void CheckAndRequestDecryptionInfo();
  void RetrieveEncryptionInfoAfterDecryption();
  bool TryPassword();
  bool HasRecipientCertificate() const;
  bool Matches(const TElX509Certificate& cert, int32_t group, int32_t recipient) const;

  bool FEncrypted = false;
  int32_t FEncryptionType = 1;
  int32_t FEncryptionAlgorithm = 0x7007;
  bool FMetadataEncrypted = true;
  std::string FEncryptionHandlerName;
  int32_t FRC4KeyBits = 128;
  bool FHardenedKeyGeneration = true;
  std::shared_ptr<CPDFPermissions> FPermissions;
  std::u16string FPassword;
  std::shared_ptr<TElX509Certificate> FDecryptionCertificate;
  std::shared_ptr<TElMemoryCertStorage> FDecryptionCertificates;
  bool FDecryptionCertificatesReported = true;
  std::unique_ptr<TElMemoryCertStorage> FDecryptionCertStorage;
};

}  // namespace tessolde
