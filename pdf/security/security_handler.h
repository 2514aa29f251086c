#pragma once
// The security handler contract: the one door between the document engine and the
// handlers of the signing layer (password encryption, public-key encryption and
// signatures). The engine holds a TElPDFSecurityHandler and never knows its class; the
// registry finds a handler's class by /Filter or /SubFilter through its class object.
//
// The base class does the work every encrypting handler shares: it keeps the encryption
// parameters, reads the entries common to every /Encrypt and signature dictionary,
// derives the per-object keys from the file key a subclass supplies, and encrypts and
// decrypts single strings and streams with RC4, AES-128 and AES-256 itself. Crypt
// methods it does not know go to the subclass's block operations.
//
// Objects are processed whole and in memory, one at a time: a handler serves one
// document on one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/security/async_signing.h"

namespace tessolde {

class TElPDFFile;
class TElPDFObject;
class TElPDFString;
class TElPDFStream;
class TElPDFArray;
class TElPDFDictionary;
class TElPDFIndirect;
class TElPDFRef;
class TElPDFSecurityHandler;

// The crypt method of a crypt filter (/CFM).
enum TSBPDFSecurityHandlerEncryptionMethod { emNone = 0, emV2 = 1, emAESV2 = 2, emAESV3 = 3, emUnknown = 4 };
// The kind of object a crypt filter is written for.
enum TSBPDFEncryptionSubject { esStream, esString };
// The kind of a signature dictionary.
enum TSBPDFSignatureType { stDocument = 0, stMDP = 1, stUsageRights = 2, stObject = 3, stUnknown = 4 };

// What a handler may ask of the document it serves. The document engine implements it;
// the security layer sits below the document and sees it only through this.
class TPDFSecuredDocument {
 public:
  virtual TElPDFFile* PDFFile() const = 0;
  // Trailer /Root with references followed; null when absent.
  virtual TElPDFDictionary* GetDocumentCatalog() const = 0;
  // Trailer /ID; created for a plain document that has none.
  virtual TElPDFArray* GetDocumentID() = 0;
  virtual TElPDFIndirect* CreateIndirectObject(TElPDFObject* obj, int32_t& objNum, int32_t& genNum) = 0;
  virtual TElPDFRef* CreateReference(int32_t objNum, int32_t genNum) = 0;
  // Whether streams are Flate-compressed before they are encrypted.
  virtual bool Compress() const = 0;
  // The strings decryption must leave alone: signature /Contents and reference digests.
  virtual std::vector<TElPDFString*> GetSignatureContentsObj() = 0;
  // Records a repair made while reading something the format does not allow, so that
  // whoever saves the document can say what was read that way. One note per kind: a
  // second note of a kind replaces the first.
  virtual void NoteRepair(std::string_view /*kind*/, std::string /*note*/) {}

 protected:
  ~TPDFSecuredDocument() = default;
};

// The class-level side of a handler: what the registry and the engine ask of a handler
// class without an instance, and the virtual constructor.
class TElPDFSecurityHandlerClass {
 public:
  virtual ~TElPDFSecurityHandlerClass() = default;
  // The /Filter name the handler serves (case-sensitive).
  virtual std::string GetName() const = 0;
  virtual bool IsSignatureHandler() const = 0;
  virtual bool IsEncryptionHandler() const = 0;
  virtual bool IsSignatureFormatSupported(std::string_view subFilter) const = 0;
  virtual bool IsEncryptionFormatSupported(std::string_view subFilter) const = 0;
  // A new handler, Initialize already run.
  virtual std::unique_ptr<TElPDFSecurityHandler> Create() const = 0;
};

class TElPDFSecurityHandler {
 public:
  TElPDFSecurityHandler() = default;
  // Subclasses wipe their secrets in their own destructors.
  virtual ~TElPDFSecurityHandler() = default;
  TElPDFSecurityHandler(const TElPDFSecurityHandler&) = delete;
  TElPDFSecurityHandler& operator=(const TElPDFSecurityHandler&) = delete;

  // ---- class-level answers of the base (a handler class hides them with its own) ----
  static std::string GetName() { return {}; }
  static bool IsSignatureHandler() { return false; }
  static bool IsEncryptionHandler() { return false; }
  static bool IsSignatureFormatSupported(std::string_view) { return false; }
  static bool IsEncryptionFormatSupported(std::string_view) { return false; }
  // The class object of this handler's own class.
  virtual const TElPDFSecurityHandlerClass& HandlerClass() const = 0;

  // ---- the contract, in the order the engine relies on ----
  // Reading: after the base reads of the same dictionaries.
  virtual void LoadCustomEncryptionProps(TElPDFDictionary* /*encrypt*/) {}
  virtual void LoadCustomSignatureProps(TElPDFDictionary* /*signature*/, TSBPDFSignatureType /*type*/) {}
  virtual void LoadCustomCipherInfo(TElPDFDictionary* /*cf*/, std::string_view /*stmF*/, std::string_view /*strF*/) {}
  virtual void LoadCustomDocumentInfo(TElPDFFile* /*file*/) {}
  // Writing new dictionaries.
  virtual void SaveCustomEncryptionProps(TElPDFDictionary* /*encrypt*/) {}
  virtual void SaveCustomSignatureProps(TElPDFDictionary* /*signature*/) {}
  virtual void SaveCustomCipherInfo(TElPDFDictionary* /*filter*/, TSBPDFEncryptionSubject /*subject*/,
                                    std::string& /*filterName*/) {}
  // 3 when the stream algorithm is AES-256, else -1.
  virtual int32_t GetEncryptionAdobeExtensionLevel();
  // Chooses /V, /Length and the crypt methods of a new encryption from the stream
  // algorithm and key size; encrypting handlers call it first.
  virtual void InitializeEncryption(TElPDFFile* file);
  virtual void InitializeDecryption(TElPDFFile* /*file*/) {}
  virtual void PreInitializeSigning(TElPDFFile* /*file*/) {}
  virtual void InitializeSigning(TElPDFFile* /*file*/) {}
  virtual void InitializeVerifying(TElPDFFile* /*file*/) {}
  // The file key the per-object keys derive from; empty in the base.
  virtual std::string GenerateEncryptionKey() { return {}; }
  // Crypt methods the base does not know. Each call appends its output to out; false
  // means the handler cannot do it.
  virtual void BeginEncryption(TElPDFObject* /*obj*/) {}
  virtual bool EncryptBlock(std::string_view /*in*/, std::string& /*out*/) { return false; }
  virtual bool EndEncryption(std::string& /*out*/) { return false; }
  virtual void BeginDecryption(TElPDFObject* /*obj*/) {}
  virtual bool DecryptBlock(std::string_view /*in*/, std::string& /*out*/) { return false; }
  virtual bool EndDecryption(std::string& /*out*/) { return false; }
  // The digest of a new signature's byte ranges.
  virtual void BeginHashCalculation() {}
  virtual bool HashBlock(std::string_view /*data*/) { return false; }
  virtual std::string EndHashCalculation() { return {}; }
  // The value for /Contents.
  virtual std::string SignHash(std::string_view /*digest*/) { return {}; }
  // Distributed signing, first phase: the pre-signature for /Contents, and in state what
  // the remote party is to sign, with additionalData (the document's attribute list)
  // kept for the second phase.
  virtual std::string InitiateAsyncSign(std::string_view /*digest*/, TSBDCAsyncSignMethod /*method*/,
                                        const TElDCParameters* /*pars*/, std::string_view /*additionalData*/,
                                        std::unique_ptr<TElDCAsyncState>& state) {
    state.reset();
    return {};
  }
  // Second phase: the final value from the pre-signature read back from the window and
  // the state that came back with the party's answer. windowDigest gives the digest of
  // the file around the window, so that the answer is checked against this document.
  virtual std::string CompleteAsyncSign(std::string_view /*preSignature*/, const TElDCAsyncState& /*state*/,
                                        const TSBDCWindowDigest& /*windowDigest*/) {
    return {};
  }
  // The additional data the first phase kept in state.
  virtual std::string ExtractAsyncData(const TElDCAsyncState& /*state*/) { return {}; }
  virtual bool ValidateHash(std::string_view /*digest*/) { return false; }
  // Bytes to reserve for /Contents.
  virtual int64_t GetEstimatedSignatureSize(bool /*asynchronous*/) { return 0; }
  virtual std::string AddSignatureTimestamp() { return {}; }
  // Extends an existing signature; returns its new value when signatureValueChanged is set.
  virtual std::string UpdateSignature(bool& signatureValueChanged, bool& documentChanged) {
    signatureValueChanged = false;
    documentChanged = false;
    return {};
  }
  virtual void SigningCompleted(TElPDFDictionary* /*signature*/) {}
  // The texts of a visible signature's widget; false when the handler gives none.
  virtual bool GetSignatureInfo(std::u16string& signerName, std::u16string& signerDetails, std::u16string& algorithm) {
    signerName.clear();
    signerDetails.clear();
    algorithm.clear();
    return false;
  }
  virtual bool IsPublicKeyHandler() const { return false; }
  // Runs once the object exists (from the class object's Create).
  virtual void Initialize() {}
  // Back to the defaults; subclasses call the base first.
  virtual void Reset();
  virtual std::u16string GetDescription() const { return {}; }

  // ---- used by the engine ----
  // /V, /Filter and /Length; the dictionary's own strings and streams are never
  // encrypted or decrypted. "Invalid security handler information" on a bad entry.
  void LoadBaseEncryptionProps(TElPDFDictionary* encrypt);
  // The metadata stream, the signature strings and the /ID strings of the file.
  void LoadBaseDocumentInfo(TElPDFFile* file);
  // The crypt methods and algorithms of streams and strings from /CF, /StmF and /StrF.
  void LoadBaseCipherInfo(TElPDFDictionary* cf, std::string_view stmF, std::string_view strF);
  // Checks the required entries of a signature dictionary (the dictionary readers'
  // silent error when one is missing or mistyped); stores nothing.
  void LoadBaseSignatureProps(TElPDFDictionary* signature, TSBPDFSignatureType type);
  // /Filter: CustomName, else the class's name.
  void SaveBaseSignatureProps(TElPDFDictionary* signature);
  // Encrypt or decrypt one string or stream in place.
  void EncryptObject(TElPDFObject* obj);
  void DecryptObject(TElPDFObject* obj);

  // ---- properties ----
  TPDFSecuredDocument* Document() const { return FDocument; }
  void SetDocument(TPDFSecuredDocument* document) { FDocument = document; }
  int32_t StreamEncryptionAlgorithm() const { return FStreamEncryptionAlgorithm; }
  void SetStreamEncryptionAlgorithm(int32_t value) { FStreamEncryptionAlgorithm = value; }
  int32_t StringEncryptionAlgorithm() const { return FStringEncryptionAlgorithm; }
  void SetStringEncryptionAlgorithm(int32_t value) { FStringEncryptionAlgorithm = value; }
  int32_t StreamEncryptionKeyBits() const { return FStreamEncryptionKeyBits; }
  void SetStreamEncryptionKeyBits(int32_t value) { FStreamEncryptionKeyBits = value; }
  int32_t StringEncryptionKeyBits() const { return FStringEncryptionKeyBits; }
  void SetStringEncryptionKeyBits(int32_t value) { FStringEncryptionKeyBits = value; }
  TSBPDFSecurityHandlerEncryptionMethod StreamEncryptionMethod() const { return FStreamEncryptionMethod; }
  TSBPDFSecurityHandlerEncryptionMethod StringEncryptionMethod() const { return FStringEncryptionMethod; }
  bool EncryptMetadata() const { return FEncryptMetadata; }
  void SetEncryptMetadata(bool value) { FEncryptMetadata = value; }
  const std::string& CustomName() const { return FCustomName; }
  void SetCustomName(std::string_view value) { FCustomName.assign(value); }
  // /V and /Length (bits) of the /Encrypt dictionary.
  int32_t FilterV() const { return FFilterV; }
  int32_t FilterLength() const { return FFilterLength; }
  // The catalog's /Metadata stream, or null.
  TElPDFStream* Metadata() const { return FMetadata; }
  // The key length in bits of a V4 file's crypt filters as read by LoadBaseCipherInfo:
  // 128 for AESV2 and 256 for AESV3, the crypt filter's /Length for V2 (else the
  // top-level /Length); 0 before.
  int32_t CipherKeyBits() const { return FCipherKeyBits; }

 protected:
  TElPDFDictionary* GetDocumentCatalog() const;
  TElPDFIndirect* CreateIndirectObject(TElPDFObject* obj, int32_t& objNum, int32_t& genNum);
  TElPDFRef* CreateReference(int32_t objNum, int32_t genNum);
  // The key of one string or stream: the file key extended by its object and generation
  // numbers (and the AES salt), hashed; the file key itself for /V 5.
  std::string GenerateStreamEncryptionKey(TElPDFObject* obj, int32_t algorithm);

  TPDFSecuredDocument* FDocument = nullptr;
  std::vector<const TElPDFObject*> FIgnoredObjects;
  std::vector<const TElPDFString*> FSigContents;
  TSBPDFSecurityHandlerEncryptionMethod FStreamEncryptionMethod = emUnknown;
  TSBPDFSecurityHandlerEncryptionMethod FStringEncryptionMethod = emUnknown;
  // /StmF or /StrF names a crypt filter that /CF does not hold (Identity): the data
  // pass unchanged.
  bool FStreamIdentity = false;
  bool FStringIdentity = false;
  std::string FCustomName;
  bool FHashAnnots = false;
  bool FEncryptMetadata = true;
  TElPDFStream* FMetadata = nullptr;
  int32_t FStreamEncryptionAlgorithm = 0x7001;
  int32_t FStringEncryptionAlgorithm = 0x7001;
  int32_t FStreamEncryptionKeyBits = 128;
  int32_t FStringEncryptionKeyBits = 128;
  int32_t FFilterV = 2;
  int32_t FFilterLength = 128;
  int32_t FCipherKeyBits = 0;
};

// The class object of handler class T, built from T's static answers:
//   static std::string GetName(); static bool IsSignatureHandler();
//   static bool IsEncryptionHandler(); static bool IsSignatureFormatSupported(std::string_view);
//   static bool IsEncryptionFormatSupported(std::string_view);
// A handler class returns one such object from its static Class() and from HandlerClass().
template <class T>
class TSecurityHandlerClassOf final : public TElPDFSecurityHandlerClass {
 public:
  std::string GetName() const override { return T::GetName(); }
  bool IsSignatureHandler() const override { return T::IsSignatureHandler(); }
  bool IsEncryptionHandler() const override { return T::IsEncryptionHandler(); }
  bool IsSignatureFormatSupported(std::string_view subFilter) const override {
    return T::IsSignatureFormatSupported(subFilter);
  }
  bool IsEncryptionFormatSupported(std::string_view subFilter) const override {
    return T::IsEncryptionFormatSupported(subFilter);
  }
  std::unique_ptr<TElPDFSecurityHandler> Create() const override {
    std::unique_ptr<TElPDFSecurityHandler> handler = std::make_unique<T>();
    handler->Initialize();
    return handler;
  }
};

}  // namespace tessolde
