/*
 * Finds out how the input document is encrypted, obtains a password or a certificate with a
 * private key that fits, and has the document decrypted. DecryptDocumentIfEncrypted runs the steps
 * in their required order: read the handler's properties, match or request credentials, decrypt,
 * then report what the opening certificate permits. The password and certificates are members that
 * are read anew after each request event, which is how an answer given during the event takes
 * effect.
 */
#include "signing/decryption_processor.h"

#include "pdf/document/document.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/x509.h"
#include "signing/password_handler.h"
#include "signing/publickey_handler.h"

namespace tessolde {

namespace {
constexpr int32_t kUnknownEncryptionType = 0x1900004;
constexpr int32_t kInvalidPassword = 0x1900005;
constexpr int32_t kDecryptionFailed = 0x1900006;
}  // namespace

// The certificate storage exists from the start, so the matching loops walk it without a null
// check.
CPDFCustomDecryptionProcessor::CPDFCustomDecryptionProcessor()
    : FPermissions(std::make_shared<CPDFPermissions>()),
      FDecryptionCertificates(std::make_shared<TElMemoryCertStorage>()) {}

CPDFCustomDecryptionProcessor::~CPDFCustomDecryptionProcessor() = default;

std::string CPDFCustomDecryptionProcessor::EncryptionAlgorithm() const {
  return AlgorithmName(FEncryptionAlgorithm);
}

// Keeps a clone instead of the caller's pointer; null clears the setting.
void CPDFCustomDecryptionProcessor::SetDecryptionCertificate(const TElX509Certificate* certificate) {
  FDecryptionCertificate = certificate ? std::shared_ptr<TElX509Certificate>(certificate->Clone()) : nullptr;
}

// The flag tells a storage that was set but is empty from none set at all, which is reported as
// null.
std::shared_ptr<TElMemoryCertStorage> CPDFCustomDecryptionProcessor::DecryptionCertificates() const {
  return FDecryptionCertificatesReported ? FDecryptionCertificates : nullptr;
}

void CPDFCustomDecryptionProcessor::SetDecryptionCertificates(const TElMemoryCertStorage* certificates) {
  // A caller may pass back the very storage the getter returned. Going on would clear it before
  // its certificates could be copied.
  if (certificates == FDecryptionCertificates.get()) {
    FDecryptionCertificatesReported = true;
    return;
  }
  FDecryptionCertificates->Clear();
  FDecryptionCertificatesReported = certificates != nullptr;
  if (certificates)
    for (int32_t i = 0; i < certificates->Count(); ++i)
      FDecryptionCertificates->Add(certificates->Certificates(i)->Clone());
}

std::string CPDFCustomDecryptionProcessor::GetConfigProperty(const std::string& name) {
  // This key keeps its own spelling of booleans.
  if (config::SameName(name, "HardenedKeyGeneration")) return FHardenedKeyGeneration ? "True" : "False";
  // Zero unless the document's streams use RC4.
  if (config::SameName(name, "RC4KeyBits")) return std::to_string(FRC4KeyBits);
  if (config::SameName(name, "EncryptionHandlerName")) return FEncryptionHandlerName;
  return CPDFBaseProcessor::GetConfigProperty(name);
}

// The public-key handler was given a bare pointer to this storage, so free it only when the
// handler no longer needs it. Without it, RetrieveEncryptionInfoAfterDecryption reports the first
// group's permissions instead of looking for a match.
void CPDFCustomDecryptionProcessor::FreeDecryptionCertStorage() {
  FDecryptionCertStorage.reset();
}

// The two steps that come before decryption, without the decryption itself. FPDFDocument must be
// set.
void CPDFCustomDecryptionProcessor::DecryptionInfoNeededCallback() {
  RetrieveEncryptionInfoBeforeDecryption();
  CheckAndRequestDecryptionInfo();
}

void CPDFCustomDecryptionProcessor::DecryptDocumentIfEncrypted() {
  if (!FPDFDocument) return;
  // A document that is already decrypted needs no credentials, so no event is fired and only its
  // properties are reported.
  if (FPDFDocument->Decrypted()) {
    RetrieveEncryptionInfoBeforeDecryption();
    RetrieveEncryptionInfoAfterDecryption();
  } else if (FPDFDocument->Encrypted()) {
    // The properties are read first so that they are already set when the events fire. The request
    // throws when no credentials fit, so Decrypt runs only after a match.
    RetrieveEncryptionInfoBeforeDecryption();
    CheckAndRequestDecryptionInfo();
    FPDFDocument->Decrypt();
    RetrieveEncryptionInfoAfterDecryption();
  } else {
    RetrieveEncryptionInfoBeforeDecryption();
  }
}

void CPDFCustomDecryptionProcessor::RetrieveEncryptionInfoBeforeDecryption() {
  if (!FPDFDocument->Encrypted() && !FPDFDocument->Decrypted()) {
    FEncrypted = false;
    // Nothing of an earlier encrypted input describes this one.
    FPermissions->Assign(CPDFPermissions());
    return;
  }
  FEncrypted = true;
  TElPDFSecurityHandler* handler = FPDFDocument->EncryptionHandler();
  if (auto* password = dynamic_cast<TElPDFPasswordSecurityHandler*>(handler)) {
    FEncryptionType = 1;
    FPermissions->LoadPermissionsFrom(password->Permissions());
  } else if (dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler)) {
    // Permissions belong to a recipient group here, and which group applies is known only once a
    // certificate matches, so they are loaded after decryption.
    FEncryptionType = 2;
  } else {
    // A null handler ends up here as well, because both casts then give null; below this point
    // handler can be used.
    throw CoreException::Direct("Unsupported encryption type", kUnknownEncryptionType);
  }
  FEncryptionAlgorithm = handler->StreamEncryptionAlgorithm();
  FRC4KeyBits = FEncryptionAlgorithm == algorithm::RC4 ? handler->StreamEncryptionKeyBits() : 0;
  FMetadataEncrypted = handler->EncryptMetadata();
  FEncryptionHandlerName = handler->CustomName();
  FHardenedKeyGeneration = true;
}

// The cast is unchecked: call this only when the encryption handler is the password one.
bool CPDFCustomDecryptionProcessor::TryPassword() {
  auto* handler = static_cast<TElPDFPasswordSecurityHandler*>(FPDFDocument->EncryptionHandler());
  // Both get the password: the key derivation tries the user password first, and an
  // owner password that is not the user password still opens the file.
  handler->SetOwnerPassword(FPassword);
  handler->SetUserPassword(FPassword);
  return handler->IsOwnerPasswordValid() || handler->IsUserPasswordValid();
}

bool CPDFCustomDecryptionProcessor::Matches(const TElX509Certificate& cert, int32_t group, int32_t recipient) const {
  // Opening an envelope takes the private key, so a certificate without one does not count as a
  // match even if it is the recipient's.
  if (!cert.HasPrivateKey()) return false;
  const auto& pk = static_cast<const TElPDFPublicKeySecurityHandler&>(*FPDFDocument->EncryptionHandler());
  const TElPDFPublicKeyRecipientGroup& g = pk.RecipientGroup(group);
  if (g.RecipientInfoMatch(recipient, cert)) return true;
  const std::string& keyId = g.RecipientInfo(recipient).subjectKeyId;
  // A recipient without a key identifier must not match a certificate that has none either, which
  // comparing two empty strings would allow.
  return !keyId.empty() && keyId == cert.SubjectKeyIdentifier();
}

// One match in any group is enough, since each group has its own envelope of the seed. The
// certificates are looked up afresh on each call, so the request loop sees those added during an
// event.
bool CPDFCustomDecryptionProcessor::HasRecipientCertificate() const {
  const auto& pk = static_cast<const TElPDFPublicKeySecurityHandler&>(*FPDFDocument->EncryptionHandler());
  for (int32_t g = 0; g < pk.RecipientGroupCount(); ++g)
    for (int32_t r = 0; r < pk.RecipientGroup(g).RecipientInfoCount(); ++r) {
      if (FDecryptionCertificate && Matches(*FDecryptionCertificate, g, r)) return true;
      for (int32_t i = 0; i < FDecryptionCertificates->Count(); ++i)
        if (Matches(*FDecryptionCertificates->Certificates(i), g, r)) return true;
    }
  return false;
}

void CPDFCustomDecryptionProcessor::CheckAndRequestDecryptionInfo() {
  if (!FPDFDocument->Encrypted()) return;
  TElPDFSecurityHandler* handler = FPDFDocument->EncryptionHandler();
  if (dynamic_cast<TElPDFPasswordSecurityHandler*>(handler)) {
    // The password already set is tried first, so the event fires only when that one does not open
    // the file.
    bool accepted = TryPassword();
    while (!accepted) {
      // cancel starts out true, so a listener that does nothing ends the loop after one round and
      // one that wants another try must clear it. A password that fits is accepted whatever cancel
      // says.
      bool cancel = true;
      FireDecryptionInfoNeeded(cancel);
      accepted = TryPassword();
      if (!accepted && cancel) throw CoreException::Direct("Invalid password", kInvalidPassword);
    }
    return;
  }
  auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(handler);
  if (!pk) return;
  // Every recipient is announced, with whether a certificate for it is at hand, before anything is
  // requested. A listener can thus tell from issuer, serial number or key identifier which
  // certificate to supply.
  for (int32_t g = 0; g < pk->RecipientGroupCount(); ++g)
    for (int32_t r = 0; r < pk->RecipientGroup(g).RecipientInfoCount(); ++r) {
      bool found = FDecryptionCertificate && Matches(*FDecryptionCertificate, g, r);
      for (int32_t i = 0; !found && i < FDecryptionCertificates->Count(); ++i)
        found = Matches(*FDecryptionCertificates->Certificates(i), g, r);
      const TCMSEnvelope::TRecipient& info = pk->RecipientGroup(g).RecipientInfo(r);
      FireRecipientFound(DistinguishedNameText(info.issuerDER), info.serial, info.subjectKeyId, found);
    }
  bool present = HasRecipientCertificate();
  // The same rule for cancel as with passwords: a matching certificate wins over it, and only a
  // round without a match can throw.
  while (!present) {
    bool cancel = true;
    FireDecryptionInfoNeeded(cancel);
    present = HasRecipientCertificate();
    if (!present && cancel) throw CoreException::Direct("Failed to decrypt the file", kDecryptionFailed);
  }
  // Gathers the single certificate and the list into one storage for the handler. This object owns
  // it and the handler gets a bare pointer, so it has to stay alive until decryption is done.
  FDecryptionCertStorage = std::make_unique<TElMemoryCertStorage>();
  if (FDecryptionCertificate) FDecryptionCertStorage->Add(FDecryptionCertificate->Clone());
  for (int32_t i = 0; i < FDecryptionCertificates->Count(); ++i)
    FDecryptionCertStorage->Add(FDecryptionCertificates->Certificates(i)->Clone());
  pk->SetCertStorage(FDecryptionCertStorage.get());
}

void CPDFCustomDecryptionProcessor::RetrieveEncryptionInfoAfterDecryption() {
  if (!FPDFDocument->Encrypted() && !FPDFDocument->Decrypted()) return;
  // The certificate that opened a public-key input is reported below; after a password
  // input the one the caller set stays theirs to use again.
  auto* pk = dynamic_cast<TElPDFPublicKeySecurityHandler*>(FPDFDocument->EncryptionHandler());
  // For a password handler the permissions were already loaded before decryption.
  if (!pk) return;
  // Repeats the matching to find the group that applies. Groups are tried in order, so a
  // certificate that is in groups 0 and 2 gets the permissions of group 0.
  if (FDecryptionCertStorage) {
    for (int32_t g = 0; g < pk->RecipientGroupCount(); ++g)
      for (int32_t r = 0; r < pk->RecipientGroup(g).RecipientInfoCount(); ++r)
        for (int32_t i = 0; i < FDecryptionCertStorage->Count(); ++i) {
          const TElX509Certificate& cert = *FDecryptionCertStorage->Certificates(i);
          if (!Matches(cert, g, r)) continue;
          FPermissions->LoadPermissionsFrom(pk->RecipientGroup(g).Permissions());
          // Replaces the certificate the caller set with the one that matched, which may have come
          // from the list.
          FDecryptionCertificate = std::shared_ptr<TElX509Certificate>(cert.Clone());
          return;
        }
  } else if (pk->RecipientGroupCount() > 0) {
    // Without a storage there is no certificate to match, as when the document was decrypted
    // before it got here, so the first group's permissions stand in.
    FPermissions->LoadPermissionsFrom(pk->RecipientGroup(0).Permissions());
  }
}

}  // namespace tessolde
