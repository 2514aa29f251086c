// The signer engine's runs whose signature value is made elsewhere: by the owner's
// external-sign event, or by a remote party between the two phases of a distributed
// signature. Every value that comes back is checked before a byte of it is written.

#include <algorithm>
#include <cctype>
#include <charconv>

#include "pdf/base/bytes.h"
#include "pdf/document/document.h"
#include "pdf/document/signature.h"
#include "platform/cms.h"
#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/io_stream.h"
#include "platform/x509.h"
#include "signing/async_completion.h"
#include "signing/cms_edit.h"
#include "signing/pades_handler.h"
#include "signing/signature_settings.h"
#include "signing/signer.h"
#include "signing/signing_state.h"

namespace tessolde {
namespace {

// Takes a signature value from outside and lets it into the document only after a check. In a
// single run the handler's callback hands the data to the owner's sink, decodes the hexadecimal
// answer and verifies it against the signing certificate. In a distributed run the first phase
// turns the state left in FAsyncState into a request; the second reads the reply, completes an
// in-memory copy of the input and only then writes the output. Both roads take their settings from
// FExternalCrypto, whose KeySecret goes into writing the request and reading the reply.
constexpr int32_t kBadArgument = 0x100002;

// Hexadecimal text as an external signer may write it: blanks and line breaks allowed.
std::string DecodeAnswer(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  std::string bytes = DecodeHexOrEmpty(digits);
  // DecodeHexOrEmpty gives an empty result for bad text as well as for no text, so the digits tell
  // the two apart: "xyz" raises here, while blanks alone return empty and are refused by
  // FireExternalSign as no value.
  if (bytes.empty() && !digits.empty()) throw EElException("The external signer's answer is not hexadecimal");
  return bytes;
}

}  // namespace

// ---- external signing ----------------------------------------------------------------------

void CPDFSigner::Do_SignExternal() {
  InternalSign(true, false);
}

void CPDFSigner::SetUpRemoteSigning(TElPDFAdvancedPublicKeySecurityHandler& handler) {
  // Method is a plain number the owner can set freely, so an unknown one is refused before the
  // handler is changed. Past this point "not PKCS7" can only mean PKCS1.
  if (FExternalCrypto.Method != asmdPKCS1 && FExternalCrypto.Method != asmdPKCS7)
    throw CoreException::Direct("Unsupported async sign method", kBadArgument);
  handler.SetRemoteSigningMode(true);
  TElRemoteSigningParams& params = handler.RemoteSigningParams();
  params.SignatureType = FExternalCrypto.Method == asmdPKCS7 ? rstCMS : rstPKCS1;
  params.ExternalHashCalculation = FExternalCrypto.ExternalHashCalculation;
  // The callback captures this, so the signer must outlive the handler's use of it. The check sits
  // inside the callback: when it raises, the handler never gets a normal return with a value to
  // embed.
  handler.OnRemoteSign = [this](TElPDFAdvancedPublicKeySecurityHandler& h, const std::string& data,
                                std::string& signature) {
    signature = FireExternalSign(&h, data);
    CheckExternalValue(h, data, signature);
  };
}

std::string CPDFSigner::FireExternalSign(TElPDFAdvancedPublicKeySecurityHandler* handler, const std::string& buffer) {
  // A run that asks for an external value and gets none fails; it never goes on with an
  // empty value.
  if (!FSink) throw EElException("No external signer is set");
  if (FExternalCrypto.Mode == ecmDCAuth)
    throw CoreException::Direct("Unsupported external crypto mode (DCAuth)", kBadArgument);
  std::string hashAlgorithm, pars;
  if (handler) {
    const TElRemoteSigningParams& params = handler->RemoteSigningParams();
    hashAlgorithm = AlgorithmName(handler->HashAlgorithm());
    pars = params.ExternalHashCalculation ? "InputIsHash=0" : "InputIsHash=1";
    // Scheme is given only when a bare signature value is wanted; without it a CMS is expected.
    // For PSS with SHA256 over a digest the text becomes
    // "InputIsHash=1;Scheme=PSS;HashAlgorithm=SHA256;MGFHashAlgorithm=SHA256;SaltSize=32", the
    // salt size being the digest length, measured by hashing an empty string.
    if (params.SignatureType == rstPKCS1)
      pars += handler->UsePSS() ? ";Scheme=PSS;HashAlgorithm=" + hashAlgorithm + ";MGFHashAlgorithm=" + hashAlgorithm +
                                      ";SaltSize=" + std::to_string(Digest(handler->HashAlgorithm(), "").size())
                                : std::string(";Scheme=PKCS1");
  }
  std::string signedData;
  FSink->FireExternalSign("", hashAlgorithm, pars, UpperHex(buffer), signedData);
  std::string value = DecodeAnswer(signedData);
  if (value.empty()) throw EElException("The external signer returned no signature value");
  return value;
}

void CPDFSigner::CheckExternalValue(TElPDFAdvancedPublicKeySecurityHandler& handler, const std::string& data,
                                    const std::string& value) {
  const TElRemoteSigningParams& params = handler.RemoteSigningParams();
  const int32_t algorithm = handler.HashAlgorithm();
  TElMemoryCertStorage* storage = handler.CertStorage();
  if (!storage || params.CertificateIndex < 0 || params.CertificateIndex >= storage->Count())
    throw EElException("No signing certificate is provided");
  const TElX509Certificate& cert = *storage->Certificates(params.CertificateIndex);
  if (params.SignatureType == rstCMS) {
    // The digest is known under the handler's algorithm alone; for another one the callback
    // returns an empty string. The certificate's DER ties the CMS to the configured signer, not
    // just to some signer whose value fits.
    RequireCMSBySigner(
        value, [&](int32_t used) { return used == algorithm ? data : std::string(); },
        "The external signer's CMS does not verify", cert.DER());
    return;
  }
  // With external hashing, data is the unhashed input and is digested here; otherwise it is
  // already the digest, and hashing it again would make a good value fail.
  const std::string digest = params.ExternalHashCalculation ? Digest(algorithm, data) : data;
  if (!cert.VerifyDigest(algorithm, digest, value, handler.UsePSS()))
    throw EElException("The external signer's value does not verify with the signing certificate");
}

// ---- distributed signing, first phase ------------------------------------------------------

std::string CPDFSigner::Do_SignAsyncBegin() {
  return InternalSign(false, true);
}

TElDCParameters CPDFSigner::AsyncParameters() const {
  if (FExternalCrypto.Method != asmdPKCS1 && FExternalCrypto.Method != asmdPKCS7)
    throw CoreException::Direct("Unsupported async sign method", kBadArgument);
  TElDCParameters pars;
  pars.AsyncSignMethod = FExternalCrypto.Method == asmdPKCS7 ? asmPKCS7 : asmPKCS1;
  pars.ExternalHashCalculation = FExternalCrypto.ExternalHashCalculation;
  pars.KeyID = FExternalCrypto.KeyID;
  pars.HashAlgorithm = FExternalCrypto.HashAlgorithm;
  pars.PublicKeyAlgorithm = FExternalCrypto.PublicKeyAlgorithm;
  if (!FExternalCrypto.CustomParams.empty()) pars.CustomParams["neocps"] = FExternalCrypto.CustomParams;
  return pars;
}

std::string CPDFSigner::BuildAsyncRequest() {
  // Moving the state out makes the request a one-time result: a second call finds null, the cast
  // yields null as well, and the error below is raised.
  const std::unique_ptr<TElDCAsyncState> state = std::move(FAsyncState);
  const auto* ours = dynamic_cast<const TSigningState*>(state.get());
  if (!ours || ours->documentDigest.empty() || ours->windowOffset <= 0)
    throw EElException("The pre-signature was not written");
  return WriteSigningState(*ours, FExternalCrypto.KeySecret);
}

// ---- distributed signing, second phase -----------------------------------------------------

void CPDFSigner::Do_SignAsyncEnd(const std::string& asyncReply) {
  // Cleared first, so that a failed run cannot leave an earlier run's result behind.
  ClearOutputBytes();
  OpenPDFStreamForModifying();
  bool success = false;
  try {
    TSigningState state;
    try {
      state = ReadSigningState(asyncReply, FExternalCrypto.KeySecret);
    } catch (const std::exception& e) {
      RethrowIfFatal();
      throw CoreException::Wrapped("Failed to load the asynchronous reply", e);
    }
    try {
      TStream& source = PDFSource();
      // The completion works on a copy in memory. If it raises, the destination has not yet been
      // truncated or written.
      TMemoryStream file;
      file.CopyFrom(source, source.Size() - source.Position());
      CompleteAsync(state, file);
      TStream& destination = PDFDestination();
      destination.SetSize(0);
      destination.SetPosition(0);
      destination.WriteBytes(file.Bytes());
      success = true;
    } catch (const std::exception& e) {
      RethrowIfFatal();
      throw CoreException::Wrapped("Failed to sign the file", e);
    }
  } catch (...) {
    // An error while closing is dropped here so that the one that stopped the run is what the
    // caller sees. The inner handler has ended by the time throw runs, so it rethrows the original
    // exception.
    try {
      ClosePDFStreamForModifying(false);
    } catch (...) {
      RethrowIfFatal();
    }
    throw;
  }
  // Outside the try block, so an error in closing after a good completion does reach the caller.
  ClosePDFStreamForModifying(success);
}

void CPDFSigner::CompleteAsync(const TSigningState& state, TStream& file) {
  TElPDFDocument document;
  TElPDFAdvancedPublicKeySecurityHandler handler;
  handler.Initialize();
  // A run configured with a certificate takes no reply made for another one.
  TElMemoryCertStorage configured;
  if (FSigningCertificate) configured.Add(FSigningCertificate->Clone());
  handler.SetCertStorage(&configured);
  // The signature time stamp, set up as an ordinary run sets it up.
  handler.SetHashAlgorithm(HashAlgorithmByName(FSignature->HashAlgorithm()));
  handler.SetIgnoreTimestampFailure(FIgnoreTimestampFailure);
  if (!FTimestampServer.empty()) {
    FTSPClient->SetURL(FTimestampServer);
    FValidatorSettings.ApplyHTTPClientSettings(*FTSPClient);
    handler.SetTSPClient(FTSPClient.get());
  }
  // Copies the handler's log on leaving the scope, also when the completion raises. It must be
  // declared after the handler: locals are destroyed in reverse order, so the handler is still
  // alive when this destructor reads it.
  struct TCarryLog {
    CPDFSigner& signer;
    TElPDFAdvancedPublicKeySecurityHandler& handler;
    ~TCarryLog() {
      for (const std::string& line : handler.ValidationLog()) signer.FSignature->AppendValidationLog(line + "\r\n");
    }
  } carry{*this, handler};
  Intercept("PDFSigner.BeforeCompleteAsync.SecurityHandler", &handler);
  Intercept("PDFSigner.BeforeCompleteAsync.PDFDocument", &document);
  document.CompleteAsyncOperation(file, state, &handler);
}

std::string CPDFSigner::Do_ExtractAsyncData(const std::string& asyncReply) {
  TSigningState state = ReadSigningState(asyncReply, FExternalCrypto.KeySecret);
  // The cast to the base pointer matters: std::any gives a value back only under the exact type it
  // was stored with, and receivers ask for TElDCAsyncState*.
  Intercept("PDFSigner.BeforeExtractAsyncData.AsyncState", static_cast<TElDCAsyncState*>(&state));
  TElPDFAdvancedPublicKeySecurityHandler handler;
  handler.Initialize();
  Intercept("PDFSigner.BeforeExtractAsyncData.Handler", &handler);
  return TElPDFDocument::ExtractAdditionalDataFromAsyncState(&handler, state);
}

}  // namespace tessolde
