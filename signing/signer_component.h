#pragma once
// The signer component: the one interface through which the application signs. A thin
// layer over the signer engine: properties and methods forward to it, engine objects are
// handed out in wrappers, errors of property accessors become the component's own
// exception, and the engine's callbacks become the component's events.
//
// Wrappers are shared: one the caller keeps stays valid (and keeps its object alive)
// after the component is gone.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "signing/signer.h"

namespace tessolde {

class CoreException;

// The component pack's error: Code and a message.
class EDozudeZevodazu : public std::runtime_error {
 public:
  EDozudeZevodazu(const std::string& message, int32_t code) : std::runtime_error(message), Code(code) {}
  // Message: the code in decimal, ": ", the description.
  static EDozudeZevodazu CreateCode(int32_t code, const std::string& description);
  int32_t Code;
};

// An engine error raised by a property accessor: the engine's message, Code 0, and the
// engine error itself as Reason.
class EsbxPDFSigner : public EDozudeZevodazu {
 public:
  EsbxPDFSigner(const std::string& message, std::shared_ptr<const CoreException> reason)
      : EDozudeZevodazu(message, 0), FReason(std::move(reason)) {}
  const std::shared_ptr<const CoreException>& Reason() const { return FReason; }

 private:
  std::shared_ptr<const CoreException> FReason;
};

// Wraps an engine object, owning it or not. Either way the object stays alive while the
// wrapper does.
template <class T>
class TsbxWrapper {
 public:
  // A new object with its defaults, owned.
  TsbxWrapper() : FObj(std::make_shared<T>()), FOwnObj(true) {}
  // Wraps obj without owning it.
  explicit TsbxWrapper(std::shared_ptr<T> obj) : FObj(std::move(obj)), FOwnObj(false) {}
  T& Unwrap() const { return *FObj; }
  const std::shared_ptr<T>& Shared() const { return FObj; }
  T* operator->() const { return FObj.get(); }
  bool OwnsObject() const { return FOwnObj; }
  // A wrapper owning a copy of the object.
  std::shared_ptr<TsbxWrapper> Clone() const {
    auto copy = std::make_shared<TsbxWrapper>();
    copy->FObj->Assign(*FObj);
    return copy;
  }
  // Drops the object held so far and owns a copy of source's.
  void Assign(const TsbxWrapper& source) {
    auto copy = std::make_shared<T>();
    copy->Assign(*source.FObj);
    FObj = std::move(copy);
    FOwnObj = true;
  }

 private:
  std::shared_ptr<T> FObj;
  bool FOwnObj;
};

// The signature settings and the permission flags, as the component hands them out.
using TsbxPDFSignature = TsbxWrapper<CPDFSignature>;
using TsbxPDFPermissions = TsbxWrapper<CPDFPermissions>;

// A certificate (with its private key when it has one).
class TsbxCertificate {
 public:
  explicit TsbxCertificate(std::shared_ptr<TElX509Certificate> cert) : FCert(std::move(cert)) {}
  // Loads a PKCS#12, PEM or DER file (password for an encrypted key).
  static std::shared_ptr<TsbxCertificate> FromFile(const std::string& path, const std::string& password);
  static std::shared_ptr<TsbxCertificate> FromBytes(const std::string& der);
  TElX509Certificate& Unwrap() const { return *FCert; }
  const std::shared_ptr<TElX509Certificate>& Shared() const { return FCert; }

 private:
  std::shared_ptr<TElX509Certificate> FCert;
};

// A live view of an engine certificate list: adding to it adds to the engine's.
class TsbxCertificateList {
 public:
  TsbxCertificateList(std::shared_ptr<TElMemoryCertStorage> list, bool readOnly)
      : FList(std::move(list)), FReadOnly(readOnly) {}
  int32_t Count() const;
  std::shared_ptr<TsbxCertificate> Item(int32_t index) const;
  // A copy goes into the list. CoreException 0x100003 "The list is read-only" for a
  // read-only one.
  void Add(const TsbxCertificate& cert);
  void Clear();
  TElMemoryCertStorage& Unwrap() const { return *FList; }

 private:
  void CheckWritable() const;
  std::shared_ptr<TElMemoryCertStorage> FList;
  bool FReadOnly;
};

// A live view of encoded CRLs or OCSP responses.
class TsbxEncodedList {
 public:
  explicit TsbxEncodedList(std::shared_ptr<TEncodedList> list) : FList(std::move(list)) {}
  int32_t Count() const { return static_cast<int32_t>(FList->size()); }
  const std::string& Item(int32_t index) const { return FList->at(static_cast<size_t>(index)); }
  void Add(std::string der) { FList->push_back(std::move(der)); }
  void Clear() { FList->clear(); }
  const TEncodedList& Unwrap() const { return *FList; }

 private:
  std::shared_ptr<TEncodedList> FList;
};
using TsbxCRLList = TsbxEncodedList;
using TsbxOCSPResponseList = TsbxEncodedList;

enum TsbxPDFWidgetBackgroundStyles { pwbsDefault = 0, pwbsNoBackground = 1, pwbsCustom = 2 };
enum TsbxPDFWidgetImageTypes { pwitJPEG2000 = 0, pwitJPEG = 1, pwitCustom = 2 };
enum TsbxChainValidities { cvtValid = 0, cvtValidButUntrusted = 1, cvtInvalid = 2, cvtCantBeEstablished = 3 };
enum TsbxSignatureValidities { svtValid = 0, svtUnknown = 1, svtCorrupted = 2, svtSignerNotFound = 3, svtFailure = 4 };

class TsbxPDFSigner : public IPdfsignerEvents {
 public:
  TsbxPDFSigner();
  ~TsbxPDFSigner() override;
  TsbxPDFSigner(const TsbxPDFSigner&) = delete;
  TsbxPDFSigner& operator=(const TsbxPDFSigner&) = delete;

  // ---- input and output ----
  std::string InputFile();
  void SetInputFile(const std::string& path);
  TStream* InputStream();
  void SetInputStream(TStream* stream);
  std::string InputBytes();
  void SetInputBytes(const std::string& bytes);
  std::string OutputFile();
  void SetOutputFile(const std::string& path);
  TStream* OutputStream();
  void SetOutputStream(TStream* stream);
  std::string OutputBytes();

  // ---- certificates and settings ----
  // Null before any was set; the engine keeps its own copy.
  std::shared_ptr<TsbxCertificate> SigningCertificate();
  void SetSigningCertificate(const TsbxCertificate* cert);
  std::shared_ptr<TsbxCertificateList> SigningChain();
  void SetSigningChain(const TsbxCertificateList* list);
  // The engine's settings; the same wrapper while the engine object stays the same.
  std::shared_ptr<TsbxPDFSignature> Signature();
  // Copies value's settings into the engine's; null raises "Invalid object type".
  void SetSignature(const TsbxPDFSignature* value);
  std::string TimestampServer();
  void SetTimestampServer(const std::string& url);
  bool IgnoreChainValidationErrors();
  void SetIgnoreChainValidationErrors(bool value);
  bool OfflineMode();
  void SetOfflineMode(bool value);
  TsbxRevocationCheckKinds RevocationCheck();
  void SetRevocationCheck(TsbxRevocationCheckKinds value);
  std::string ClaimedSigningTime();
  void SetClaimedSigningTime(const std::string& value);
  int32_t EmptyFieldIndex();
  void SetEmptyFieldIndex(int32_t value);
  int32_t FieldIndex();
  void SetFieldIndex(int32_t value);
  std::string Profile();
  void SetProfile(const std::string& value);
  std::string ValidationLog();
  // Whether the last run's output changed the input beyond the signature (CPDFSigner).
  bool InputRewrittenForRepairs();
  bool InputEncryptMalformed();
  // What the last run read by a repair and kept as it was, one line each (CPDFSigner).
  std::vector<std::string> InputRepairNotes();
  std::shared_ptr<TsbxCertificateList> TrustedCertificates();
  void SetTrustedCertificates(const TsbxCertificateList* list);
  std::shared_ptr<TsbxCertificateList> KnownCertificates();
  void SetKnownCertificates(const TsbxCertificateList* list);
  std::shared_ptr<TsbxCertificateList> BlockedCertificates();
  void SetBlockedCertificates(const TsbxCertificateList* list);
  // Writing one makes the engine's list a copy of it; null empties the engine's list.
  std::shared_ptr<TsbxCRLList> KnownCRLs();
  void SetKnownCRLs(const TsbxCRLList* list);
  std::shared_ptr<TsbxOCSPResponseList> KnownOCSPs();
  void SetKnownOCSPs(const TsbxOCSPResponseList* list);
  // The TLS client certificate (the first with a private key) and its chain, offered to
  // time-stamp and revocation servers that ask for one.
  std::shared_ptr<TsbxCertificateList> TLSClientChain();
  void SetTLSClientChain(const TsbxCertificateList* list);
  // Read-only: adding raises the list's error.
  std::shared_ptr<TsbxCertificateList> TLSServerChain();
  std::shared_ptr<TProxySettings> Proxy();
  std::shared_ptr<TSocketSettings> SocketSettings();
  std::shared_ptr<TTLSSettings> TLSSettings();

  // ---- decryption ----
  std::string Password();
  void SetPassword(const std::string& password);
  std::shared_ptr<TsbxCertificate> DecryptionCertificate();
  void SetDecryptionCertificate(const TsbxCertificate* cert);
  std::shared_ptr<TsbxCertificateList> DecryptionCertificates();
  void SetDecryptionCertificates(const TsbxCertificateList* list);
  bool Encrypted();
  bool MetadataEncrypted();
  std::string EncryptionAlgorithm();
  std::shared_ptr<TsbxPDFPermissions> Permissions();

  // ---- methods (engine errors reach the caller unchanged, as CoreException) ----
  std::string Config(const std::string& configuration);
  void Sign();
  // The signature value comes from OnExternalSign (ExternalCrypto().Method says which).
  void SignExternal();
  // The two phases of a distributed signature: the first writes the pre-signed document
  // and returns the request; the second completes the document the first wrote (the
  // input) with the remote party's reply.
  std::string SignAsyncBegin();
  void SignAsyncEnd(const std::string& asyncReply);
  // The LTV update of the signature at FieldIndex (with a document time stamp when a
  // time-stamp server is set).
  void Update();
  // The caller's data a request or reply carries.
  std::string ExtractAsyncData(const std::string& asyncReply);
  // How external and distributed signing sign (the engine's own settings object).
  CExternalCrypto& ExternalCrypto() { return FObj->ExternalCrypto(); }
  // Records "An unhandled error occurred in the <event> event handler: <message>" as the
  // last event error (code -1), fires OnError with it when reFire; always -1.
  int32_t ReportEventException(const std::exception& e, const std::string& event, bool reFire);
  const std::string& LastEventError() const { return FLastEventError; }

  // ---- events ----
  std::function<void(TsbxPDFSigner&, bool& cancelDecryption)> OnDecryptionInfoNeeded;
  std::function<void(TsbxPDFSigner&, int32_t errorCode, const std::string& description)> OnError;
  std::function<void(TsbxPDFSigner&, const std::string& operationId, const std::string& algorithm,
                     const std::string& pars, const std::string& encryptedData, std::string& data)>
      OnExternalDecrypt;
  std::function<void(TsbxPDFSigner&, const std::string& operationId, const std::string& hashAlgorithm,
                     const std::string& pars, const std::string& data, std::string& signedData)>
      OnExternalSign;
  std::function<void(TsbxPDFSigner&, const std::string& eventID, const std::string& eventParam)> OnNotification;
  std::function<void(TsbxPDFSigner&, const std::string& issuerRDN, const std::string& serialNumber,
                     const std::string& subjectKeyID, bool certFound)>
      OnRecipientFound;
  std::function<void(TsbxPDFSigner&, const std::string& serverHostname, const std::string& serverIP, bool& accept)>
      OnTLSCertValidate;
  std::function<void(TsbxPDFSigner&, int32_t opId, const std::string& id, const std::any& obj)> OnSupercoreIntercept;

  // The engine, for the few settings only it has.
  CPDFSigner& Engine() { return *FObj; }

 private:
  void FireError(int32_t errorCode, const std::string& description) override;
  void FireDecryptionInfoNeeded(bool& cancelDecryption) override;
  void FireRecipientFound(const std::string& issuerRDN, const std::string& serialNumber,
                          const std::string& subjectKeyID, bool certFound) override;
  void FireExternalSign(const std::string& operationId, const std::string& hashAlgorithm, const std::string& pars,
                        const std::string& data, std::string& signedData) override;
  void FireExternalDecrypt(const std::string& operationId, const std::string& algorithm, const std::string& pars,
                           const std::string& encryptedData, std::string& data) override;
  void FireNotification(const std::string& eventID, const std::string& eventParam) override;
  void FireTLSCertValidate(const std::string& serverHostname, const std::string& serverIP, bool& accept) override;
  void FireSupercoreIntercept(int32_t opId, const std::string& id, const std::any& obj) override;

  // Runs an engine accessor; a CoreException comes out as EsbxPDFSigner.
  template <class F>
  auto Guard(F&& accessor) -> decltype(accessor());
  std::shared_ptr<TsbxCertificateList> ListView(std::shared_ptr<TsbxCertificateList>& cache,
                                                const std::shared_ptr<TElMemoryCertStorage>& list, bool readOnly);
  static std::shared_ptr<TsbxEncodedList> EncodedListView(std::shared_ptr<TsbxEncodedList>& cache,
                                                          const std::shared_ptr<TEncodedList>& list);

  std::unique_ptr<CPDFSigner> FObj;
  std::shared_ptr<TsbxPDFSignature> FSignature;
  std::shared_ptr<TsbxPDFPermissions> FPermissions;
  std::shared_ptr<TsbxCertificate> FSigningCertificate, FDecryptionCertificate;
  std::shared_ptr<TsbxCertificateList> FSigningChain, FDecryptionCertificates, FTrustedCertificates, FKnownCertificates,
      FBlockedCertificates, FTLSClientChain, FTLSServerChain;
  std::shared_ptr<TsbxCRLList> FKnownCRLs;
  std::shared_ptr<TsbxOCSPResponseList> FKnownOCSPs;
  std::string FLastEventError;
};

}  // namespace tessolde
