/*
 * Puts a caller-facing component over the signing engine: property calls and runs go down to the
 * engine the component owns, and the engine's events come back up through the component, which
 * passes itself as the sink, to handlers the caller may have set. Property access mostly runs
 * inside Guard, which changes the exception type, while the runs call the engine directly.
 * Certificates, lists, signature settings and permissions are handed out as wrappers sharing the
 * engine's own objects, so an edit through a wrapper is an edit of the engine. Those wrappers are
 * cached and rebuilt when the engine holds a different object.
 */
#include "signing/signer_component.h"

#include "pdf/base/bytes.h"
#include "platform/errors.h"
#include "platform/x509.h"

namespace tessolde {

// The code travels twice, in the text and as the exception's own code: CreateCode(7, "No input")
// gives the text "7: No input" and the code 7.
EDozudeZevodazu EDozudeZevodazu::CreateCode(int32_t code, const std::string& description) {
  return EDozudeZevodazu(std::to_string(code) + ": " + description, code);
}

// ---- certificates and lists --------------------------------------------------------------

std::shared_ptr<TsbxCertificate> TsbxCertificate::FromFile(const std::string& path, const std::string& password) {
  // A fresh certificate object is loaded first and wrapped afterwards, so the wrapper is its only
  // holder. No Guard is involved here, so a CoreException from loading keeps its type.
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromFileAuto(path, password);
  return std::make_shared<TsbxCertificate>(std::move(cert));
}

std::shared_ptr<TsbxCertificate> TsbxCertificate::FromBytes(const std::string& der) {
  auto cert = std::make_shared<TElX509Certificate>();
  cert->LoadFromBuffer(der);
  return std::make_shared<TsbxCertificate>(std::move(cert));
}

int32_t TsbxCertificateList::Count() const {
  return FList->Count();
}

// Wraps a clone, not the stored certificate, so the result stays valid after the list is cleared.
// Two calls with the same index return two separate wrappers, so compare certificates by content
// and not by pointer.
std::shared_ptr<TsbxCertificate> TsbxCertificateList::Item(int32_t index) const {
  const TElX509Certificate* cert = FList->Certificates(index);
  return std::make_shared<TsbxCertificate>(std::shared_ptr<TElX509Certificate>(cert->Clone()));
}

// Called first by Add and Clear, before either touches the storage, so a refused call leaves the
// list as it was. The exception is a plain CoreException, as these methods do not run inside
// Guard.
void TsbxCertificateList::CheckWritable() const {
  if (FReadOnly) throw CoreException::Direct("The list is read-only", 0x100003);
}

void TsbxCertificateList::Add(const TsbxCertificate& cert) {
  CheckWritable();
  // The list gets its own clone, so the caller may drop or reuse cert afterwards. On a list
  // obtained from the component, this adds straight to the engine's storage and no setter call is
  // needed.
  FList->Add(cert.Unwrap().Clone());
}

void TsbxCertificateList::Clear() {
  CheckWritable();
  FList->Clear();
}

// ---- the component -----------------------------------------------------------------------

TsbxPDFSigner::TsbxPDFSigner() : FObj(std::make_unique<CPDFSigner>(this)) {}

// The wrappers share what they wrap, so a caller's wrapper outlives the engine safely.
TsbxPDFSigner::~TsbxPDFSigner() = default;

// Runs the accessor and turns a CoreException into EsbxPDFSigner, keeping the message and
// attaching a copy of the original for its code. Exceptions of other types pass through unchanged.
// The return type follows the accessor's, and since returning a void call is legal, getters and
// setters share this one template.
template <class F>
auto TsbxPDFSigner::Guard(F&& accessor) -> decltype(accessor()) {
  try {
    return accessor();
  } catch (const CoreException& e) {
    throw EsbxPDFSigner(e.what(), std::make_shared<CoreException>(e));
  }
}

std::string TsbxPDFSigner::InputFile() {
  return Guard([&] { return FObj->InputFile(); });
}
void TsbxPDFSigner::SetInputFile(const std::string& path) {
  Guard([&] { FObj->SetInputFile(path); });
}
TStream* TsbxPDFSigner::InputStream() {
  return Guard([&] { return FObj->InputStream(); });
}
void TsbxPDFSigner::SetInputStream(TStream* stream) {
  Guard([&] { FObj->SetInputStream(stream); });
}
std::string TsbxPDFSigner::InputBytes() {
  return Guard([&] { return FObj->InputBytes(); });
}
void TsbxPDFSigner::SetInputBytes(const std::string& bytes) {
  Guard([&] { FObj->SetInputBytes(bytes); });
}
std::string TsbxPDFSigner::OutputFile() {
  return Guard([&] { return FObj->OutputFile(); });
}
void TsbxPDFSigner::SetOutputFile(const std::string& path) {
  Guard([&] { FObj->SetOutputFile(path); });
}
TStream* TsbxPDFSigner::OutputStream() {
  return Guard([&] { return FObj->OutputStream(); });
}
void TsbxPDFSigner::SetOutputStream(TStream* stream) {
  Guard([&] { FObj->SetOutputStream(stream); });
}
std::string TsbxPDFSigner::OutputBytes() {
  return Guard([&] { return FObj->OutputBytes(); });
}

std::shared_ptr<TsbxCertificate> TsbxPDFSigner::SigningCertificate() {
  // The return type is spelled out because the body returns both nullptr and a shared_ptr, from
  // which a lambda cannot deduce one type.
  return Guard([&]() -> std::shared_ptr<TsbxCertificate> {
    const auto& cert = FObj->SigningCertificate();
    if (!cert) return nullptr;
    // Comparing the wrapped pointer with the engine's keeps one wrapper for as long as the engine
    // holds the same certificate, so repeated reads return the same object.
    if (!FSigningCertificate || FSigningCertificate->Shared() != cert)
      FSigningCertificate = std::make_shared<TsbxCertificate>(cert);
    return FSigningCertificate;
  });
}

void TsbxPDFSigner::SetSigningCertificate(const TsbxCertificate* cert) {
  Guard([&] { FObj->SetSigningCertificate(cert ? &cert->Unwrap() : nullptr); });
  // The engine keeps a copy, so the caller's wrapper is not the one to report later; the next read
  // wraps the engine's copy. When the guarded call throws, this line is not reached and the cached
  // wrapper stays.
  FSigningCertificate.reset();
}

// Returns the cached wrapper while it still wraps this very list, else replaces it; cache is a
// reference to the component's field, so the replacement is remembered. The wrapper shares
// ownership of its list, so the compared address cannot be reused by another list while the cache
// holds it. readOnly counts only when a wrapper is created, so each cache must be used with one
// fixed value.
std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::ListView(std::shared_ptr<TsbxCertificateList>& cache,
                                                             const std::shared_ptr<TElMemoryCertStorage>& list,
                                                             bool readOnly) {
  if (!list) return nullptr;
  if (!cache || &cache->Unwrap() != list.get()) cache = std::make_shared<TsbxCertificateList>(list, readOnly);
  return cache;
}

std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::SigningChain() {
  // The engine reports a null chain after null was set, and ListView then returns null without
  // touching the cached wrapper.
  return Guard([&] { return ListView(FSigningChain, FObj->SigningChain(), false); });
}

void TsbxPDFSigner::SetSigningChain(const TsbxCertificateList* list) {
  // No cache reset is needed here: the next SigningChain call compares addresses and builds a new
  // wrapper if the engine's storage was replaced.
  Guard([&] { FObj->SetSigningChain(list ? &list->Unwrap() : nullptr); });
}

std::shared_ptr<TsbxPDFSignature> TsbxPDFSigner::Signature() {
  return Guard([&] {
    if (!FSignature || FSignature->Shared() != FObj->Signature())
      FSignature = std::make_shared<TsbxPDFSignature>(FObj->Signature());
    return FSignature;
  });
}

void TsbxPDFSigner::SetSignature(const TsbxPDFSignature* value) {
  Guard([&] {
    // A reference is needed below, so null is refused before the engine's settings change. Thrown
    // inside Guard, it reaches the caller as EsbxPDFSigner, and the cached wrapper is kept.
    if (!value) throw CoreException::Plain("Invalid object type", 0);
    // The engine assigns the values into its existing settings object, so wrappers handed out
    // earlier show the new values, while later edits to the caller's own object have no effect
    // here.
    FObj->SetSignature(value->Unwrap());
  });
  FSignature.reset();
}

std::string TsbxPDFSigner::TimestampServer() {
  return Guard([&] { return FObj->TimestampServer(); });
}
void TsbxPDFSigner::SetTimestampServer(const std::string& url) {
  Guard([&] { FObj->SetTimestampServer(url); });
}
bool TsbxPDFSigner::IgnoreChainValidationErrors() {
  return Guard([&] { return FObj->IgnoreChainValidationErrors(); });
}
void TsbxPDFSigner::SetIgnoreChainValidationErrors(bool value) {
  Guard([&] { FObj->SetIgnoreChainValidationErrors(value); });
}
bool TsbxPDFSigner::OfflineMode() {
  return Guard([&] { return FObj->OfflineMode(); });
}
void TsbxPDFSigner::SetOfflineMode(bool value) {
  Guard([&] { FObj->SetOfflineMode(value); });
}
TsbxRevocationCheckKinds TsbxPDFSigner::RevocationCheck() {
  return Guard([&] { return FObj->RevocationCheck(); });
}
void TsbxPDFSigner::SetRevocationCheck(TsbxRevocationCheckKinds value) {
  Guard([&] { FObj->SetRevocationCheck(value); });
}
std::string TsbxPDFSigner::ClaimedSigningTime() {
  return Guard([&] { return FObj->ClaimedSigningTime(); });
}
void TsbxPDFSigner::SetClaimedSigningTime(const std::string& value) {
  Guard([&] { FObj->SetClaimedSigningTime(value); });
}
int32_t TsbxPDFSigner::EmptyFieldIndex() {
  return Guard([&] { return FObj->EmptyFieldIndex(); });
}
void TsbxPDFSigner::SetEmptyFieldIndex(int32_t value) {
  // The value -1 makes a run add a new field; other values choose an existing empty one.
  Guard([&] { FObj->SetEmptyFieldIndex(value); });
}
int32_t TsbxPDFSigner::FieldIndex() {
  return Guard([&] { return FObj->FieldIndex(); });
}
void TsbxPDFSigner::SetFieldIndex(int32_t value) {
  Guard([&] { FObj->SetFieldIndex(value); });
}
std::string TsbxPDFSigner::Profile() {
  return Guard([&] { return FObj->Profile(); });
}
void TsbxPDFSigner::SetProfile(const std::string& value) {
  Guard([&] { FObj->SetProfile(value); });
}
std::string TsbxPDFSigner::ValidationLog() {
  return Guard([&] { return FObj->ValidationLog(); });
}
bool TsbxPDFSigner::InputRewrittenForRepairs() {
  return Guard([&] { return FObj->InputRewrittenForRepairs(); });
}
bool TsbxPDFSigner::InputEncryptMalformed() {
  return Guard([&] { return FObj->InputEncryptMalformed(); });
}
std::vector<std::string> TsbxPDFSigner::InputRepairNotes() {
  return Guard([&] { return FObj->InputRepairNotes(); });
}

std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::TrustedCertificates() {
  // The list is read from the validator settings on each call, so a storage replaced there is
  // noticed. Certificates added through the returned wrapper land in the engine's list directly.
  return Guard([&] { return ListView(FTrustedCertificates, FObj->ValidatorSettings().TrustedCertificates, false); });
}
std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::KnownCertificates() {
  return Guard([&] { return ListView(FKnownCertificates, FObj->ValidatorSettings().KnownCertificates, false); });
}
std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::BlockedCertificates() {
  return Guard([&] { return ListView(FBlockedCertificates, FObj->ValidatorSettings().BlockedCertificates, false); });
}
std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::TLSClientChain() {
  return Guard([&] { return ListView(FTLSClientChain, FObj->ValidatorSettings().TLSClientChain, false); });
}
std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::TLSServerChain() {
  // The one list wrapped as read-only: it holds a result of the last TLS connection, so Add and
  // Clear on it throw, and there is no setter for it.
  return Guard([&] { return ListView(FTLSServerChain, FObj->ValidatorSettings().TLSServerChain, true); });
}

namespace {
// A list property written: a copy of list's certificates, or empty for null.
void CopyList(TElMemoryCertStorage& target, const TsbxCertificateList* list) {
  // Writing a list back to itself must stop here. With three certificates in the list, Clear would
  // leave none to export, and the property would end up empty.
  if (list && &list->Unwrap() == &target) return;
  // The storage is refilled in place and not replaced, so wrappers already handed out stay
  // attached to the engine's list.
  target.Clear();
  if (list) list->Unwrap().ExportTo(target);
}
}  // namespace

void TsbxPDFSigner::SetTrustedCertificates(const TsbxCertificateList* list) {
  // Null empties the list but leaves it present, so the getter then returns an empty list, unlike
  // SetSigningChain, after which a null chain is reported as null.
  Guard([&] { CopyList(*FObj->ValidatorSettings().TrustedCertificates, list); });
}
void TsbxPDFSigner::SetKnownCertificates(const TsbxCertificateList* list) {
  Guard([&] { CopyList(*FObj->ValidatorSettings().KnownCertificates, list); });
}
void TsbxPDFSigner::SetBlockedCertificates(const TsbxCertificateList* list) {
  Guard([&] { CopyList(*FObj->ValidatorSettings().BlockedCertificates, list); });
}
void TsbxPDFSigner::SetTLSClientChain(const TsbxCertificateList* list) {
  Guard([&] { CopyList(*FObj->ValidatorSettings().TLSClientChain, list); });
}

// Works as ListView does, for lists of encoded strings, but without a read-only form.
std::shared_ptr<TsbxEncodedList> TsbxPDFSigner::EncodedListView(std::shared_ptr<TsbxEncodedList>& cache,
                                                                const std::shared_ptr<TEncodedList>& list) {
  if (!list) return nullptr;
  if (!cache || &cache->Unwrap() != list.get()) cache = std::make_shared<TsbxEncodedList>(list);
  return cache;
}

namespace {
// An encoded list written: a copy of list's items, or empty for null.
void CopyEncodedList(TEncodedList& target, const TsbxEncodedList* list) {
  if (list && &list->Unwrap() == &target) return;
  // Assigning to the existing vector, not swapping in a new one, keeps the cached wrapper and the
  // engine on the same list.
  target = list ? list->Unwrap() : TEncodedList{};
}
}  // namespace

std::shared_ptr<TsbxCRLList> TsbxPDFSigner::KnownCRLs() {
  return Guard([&] { return EncodedListView(FKnownCRLs, FObj->ValidatorSettings().KnownCRLs); });
}
void TsbxPDFSigner::SetKnownCRLs(const TsbxCRLList* list) {
  Guard([&] { CopyEncodedList(*FObj->ValidatorSettings().KnownCRLs, list); });
}
std::shared_ptr<TsbxOCSPResponseList> TsbxPDFSigner::KnownOCSPs() {
  return Guard([&] { return EncodedListView(FKnownOCSPs, FObj->ValidatorSettings().KnownOCSPs); });
}
void TsbxPDFSigner::SetKnownOCSPs(const TsbxOCSPResponseList* list) {
  Guard([&] { CopyEncodedList(*FObj->ValidatorSettings().KnownOCSPs, list); });
}
std::shared_ptr<TProxySettings> TsbxPDFSigner::Proxy() {
  // Hands out the engine's own settings object, so changing a field of it takes effect without a
  // setter. The same holds for the socket and TLS settings below.
  return FObj->ValidatorSettings().Proxy;
}
std::shared_ptr<TSocketSettings> TsbxPDFSigner::SocketSettings() {
  return FObj->ValidatorSettings().SocketSettings;
}
std::shared_ptr<TTLSSettings> TsbxPDFSigner::TLSSettings() {
  return FObj->ValidatorSettings().TLSSettings;
}

std::string TsbxPDFSigner::Password() {
  return Guard([&] { return Utf16ToUtf8(FObj->Password()); });
}
void TsbxPDFSigner::SetPassword(const std::string& password) {
  // Callers pass UTF-8 while the engine stores UTF-16, so the getter and the setter convert in
  // opposite directions.
  Guard([&] { FObj->SetPassword(Utf8ToUtf16(password)); });
}

std::shared_ptr<TsbxCertificate> TsbxPDFSigner::DecryptionCertificate() {
  return Guard([&]() -> std::shared_ptr<TsbxCertificate> {
    const auto& cert = FObj->DecryptionCertificate();
    if (!cert) return nullptr;
    if (!FDecryptionCertificate || FDecryptionCertificate->Shared() != cert)
      FDecryptionCertificate = std::make_shared<TsbxCertificate>(cert);
    return FDecryptionCertificate;
  });
}

void TsbxPDFSigner::SetDecryptionCertificate(const TsbxCertificate* cert) {
  Guard([&] { FObj->SetDecryptionCertificate(cert ? &cert->Unwrap() : nullptr); });
  // As with the signing certificate, the next read must wrap what the engine now holds and not the
  // earlier certificate.
  FDecryptionCertificate.reset();
}

std::shared_ptr<TsbxCertificateList> TsbxPDFSigner::DecryptionCertificates() {
  return Guard([&] { return ListView(FDecryptionCertificates, FObj->DecryptionCertificates(), false); });
}

void TsbxPDFSigner::SetDecryptionCertificates(const TsbxCertificateList* list) {
  Guard([&] { FObj->SetDecryptionCertificates(list ? &list->Unwrap() : nullptr); });
}

bool TsbxPDFSigner::Encrypted() {
  return Guard([&] { return FObj->Encrypted(); });
}
bool TsbxPDFSigner::MetadataEncrypted() {
  return Guard([&] { return FObj->MetadataEncrypted(); });
}
std::string TsbxPDFSigner::EncryptionAlgorithm() {
  return Guard([&] { return FObj->EncryptionAlgorithm(); });
}

std::shared_ptr<TsbxPDFPermissions> TsbxPDFSigner::Permissions() {
  return Guard([&] {
    // The wrapper is rebuilt only when the engine presents another permissions object; until then
    // callers keep seeing the same one.
    if (!FPermissions || FPermissions->Shared() != FObj->Permissions())
      FPermissions = std::make_shared<TsbxPDFPermissions>(FObj->Permissions());
    return FPermissions;
  });
}

std::string TsbxPDFSigner::Config(const std::string& configuration) {
  // Runs without Guard, so a CoreException from the engine reaches the caller with its own type.
  return FObj->Config(configuration);
}

// This and the other run methods below call the engine without Guard, so callers must be ready for
// CoreException here, while the guarded properties throw EsbxPDFSigner.
void TsbxPDFSigner::Sign() {
  FObj->Do_Sign();
}
void TsbxPDFSigner::SignExternal() {
  FObj->Do_SignExternal();
}
std::string TsbxPDFSigner::SignAsyncBegin() {
  return FObj->Do_SignAsyncBegin();
}
// Needs the document written by SignAsyncBegin as the input, not the original one, because the
// reply is checked against it and the signature is completed in it.
void TsbxPDFSigner::SignAsyncEnd(const std::string& asyncReply) {
  FObj->Do_SignAsyncEnd(asyncReply);
}
void TsbxPDFSigner::Update() {
  FObj->Do_Update();
}
std::string TsbxPDFSigner::ExtractAsyncData(const std::string& asyncReply) {
  return FObj->Do_ExtractAsyncData(asyncReply);
}

// Builds the text, stores it as the last event error and returns -1 in every case. For event
// "Notification" and an exception saying "bad", the text is "An unhandled error occurred in the
// Notification event handler: bad". With reFire it also goes to OnError under code -1; pass false
// when OnError itself failed, or the same handler would be called again.
int32_t TsbxPDFSigner::ReportEventException(const std::exception& e, const std::string& event, bool reFire) {
  FLastEventError = "An unhandled error occurred in the " + event + " event handler: " + e.what();
  if (reFire && OnError) OnError(*this, -1, FLastEventError);
  return -1;
}

// ---- events from the engine --------------------------------------------------------------

void TsbxPDFSigner::FireError(int32_t errorCode, const std::string& description) {
  // The test is needed because calling an empty std::function throws std::bad_function_call. An
  // exception from a handler is not caught in these methods and travels back into the engine.
  if (OnError) OnError(*this, errorCode, description);
}
void TsbxPDFSigner::FireDecryptionInfoNeeded(bool& cancelDecryption) {
  // Without a handler, cancelDecryption keeps the value the engine gave it, so the engine's
  // default decides.
  if (OnDecryptionInfoNeeded) OnDecryptionInfoNeeded(*this, cancelDecryption);
}
void TsbxPDFSigner::FireRecipientFound(const std::string& issuerRDN, const std::string& serialNumber,
                                       const std::string& subjectKeyID, bool certFound) {
  if (OnRecipientFound) OnRecipientFound(*this, issuerRDN, serialNumber, subjectKeyID, certFound);
}
void TsbxPDFSigner::FireExternalSign(const std::string& operationId, const std::string& hashAlgorithm,
                                     const std::string& pars, const std::string& data, std::string& signedData) {
  // signedData is how the handler answers; with no handler it returns to the engine unchanged.
  if (OnExternalSign) OnExternalSign(*this, operationId, hashAlgorithm, pars, data, signedData);
}
void TsbxPDFSigner::FireExternalDecrypt(const std::string& operationId, const std::string& algorithm,
                                        const std::string& pars, const std::string& encryptedData, std::string& data) {
  if (OnExternalDecrypt) OnExternalDecrypt(*this, operationId, algorithm, pars, encryptedData, data);
}
void TsbxPDFSigner::FireNotification(const std::string& eventID, const std::string& eventParam) {
  if (OnNotification) OnNotification(*this, eventID, eventParam);
}
void TsbxPDFSigner::FireTLSCertValidate(const std::string& serverHostname, const std::string& serverIP, bool& accept) {
  // accept arrives holding the verifier's verdict, which stands unless a handler overwrites it.
  if (OnTLSCertValidate) OnTLSCertValidate(*this, serverHostname, serverIP, accept);
}
void TsbxPDFSigner::FireSupercoreIntercept(int32_t opId, const std::string& id, const std::any& obj) {
  if (OnSupercoreIntercept) OnSupercoreIntercept(*this, opId, id, obj);
}

}  // namespace tessolde
