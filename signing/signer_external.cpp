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
#include "signing/cms_edit.h"
#include "signing/pades_handler.h"
#include "signing/signature_settings.h"
#include "signing/signer.h"
#include "signing/signing_state.h"

namespace tessolde {
namespace {

constexpr int32_t kBadArgument = 0x100002;

// Hexadecimal text as an external signer may write it: blanks and line breaks allowed.
std::string DecodeAnswer(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  std::string bytes = DecodeHexOrEmpty(digits);
  if (bytes.empty() && !digits.empty()) throw EElException("The external signer's answer is not hexadecimal");
  return bytes;
}

// The digest of a file without its signature window, under algorithm.
std::string WindowedDigest(int32_t algorithm, std::string_view file, int64_t offset, int64_t length) {
  THash hash(algorithm);
  hash.Update(file.substr(0, static_cast<size_t>(offset)));
  hash.Update(file.substr(static_cast<size_t>(offset + length)));
  return hash.Finish();
}

// A CMS checked against the content it signs (the reason when it does not verify) and
// against its signer: anyone's key makes a CMS that verifies over the document, so its
// signer must be the certificate (DER) the run was configured with.
void RequireCMSBySigner(std::string_view cms, const TCMSVerifier::TContentDigest& digest, const char* what,
                        const std::string& certificate) {
  TCMSVerifier verifier;
  const TCMSResult result = verifier.Verify(cms, digest);
  if (result != TCMSResult::Valid) throw EElException(std::string(what) + ": " + CMSResultText(result));
  if (verifier.SignerCertificate() != certificate)
    throw EElException("The reply's CMS is not signed by the signing certificate");
}

// Whether [offset, offset + length) is the gap of the newest signature's byte range, the one
// that reaches the end of the file: a reply cannot aim at an earlier signature's /Contents.
bool IsNewestSignatureWindow(std::string_view file, int64_t offset, int64_t length) {
  const size_t at = file.rfind("/ByteRange");
  if (at == std::string_view::npos) return false;
  size_t p = at + 10;
  const auto blanks = [&] {
    while (p < file.size() && std::string_view(" \t\r\n\f", 5).find(file[p]) != std::string_view::npos) ++p;
  };
  blanks();
  if (p >= file.size() || file[p++] != '[') return false;
  int64_t range[4];
  for (int64_t& value : range) {
    blanks();
    const char* first = file.data() + p;
    const auto [end, ec] = std::from_chars(first, file.data() + file.size(), value);
    if (ec != std::errc() || end == first || value < 0) return false;
    p += static_cast<size_t>(end - first);
  }
  blanks();
  if (p >= file.size() || file[p] != ']') return false;
  return range[0] == 0 && range[1] == offset && range[2] - range[1] == length &&
         range[3] == static_cast<int64_t>(file.size()) - range[2];
}

}  // namespace

// ---- external signing ----------------------------------------------------------------------

void CPDFSigner::Do_SignExternal() {
  InternalSign(true, false);
}

void CPDFSigner::SetUpRemoteSigning(TElPDFAdvancedPublicKeySecurityHandler& handler, bool async) {
  if (FExternalCrypto.Method != asmdPKCS1 && FExternalCrypto.Method != asmdPKCS7)
    throw CoreException::Direct("Unsupported async sign method", kBadArgument);
  handler.SetRemoteSigningMode(true);
  TElRemoteSigningParams& params = handler.RemoteSigningParams();
  params.SignatureType = FExternalCrypto.Method == asmdPKCS7 ? rstCMS : rstPKCS1;
  // The first phase takes the signed attributes themselves: the state carries them so
  // that the second phase can tell its pre-signature.
  params.ExternalHashCalculation = async || FExternalCrypto.ExternalHashCalculation;
  if (async) {
    handler.OnRemoteSign = [this](TElPDFAdvancedPublicKeySecurityHandler& h, const std::string& data,
                                  std::string& signature) {
      FAsync.toSign = data;
      FAsync.hashAlgorithm = h.HashAlgorithm();
      FAsync.pss = h.UsePSS();
      const TElX509Certificate* cert = h.CertStorage() && h.CertStorage()->Count() > 0
                                           ? h.CertStorage()->Certificates(h.RemoteSigningParams().CertificateIndex)
                                           : nullptr;
      if (!cert) throw EElException("No signing certificate is provided");
      FAsync.certificate = cert->DER();
      if (h.RemoteSigningParams().SignatureType == rstCMS) {
        FAsync.documentDigest = data;
        // Any value does until the party's CMS comes: the window is rewritten whole.
        signature = std::string(1, '\0');
        return;
      }
      FAsync.documentDigest = MessageDigestOf(data);
      signature = PlaceholderSignature(*cert);
    };
    return;
  }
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
    RequireCMSBySigner(
        value, [&](int32_t used) { return used == algorithm ? data : std::string(); },
        "The external signer's CMS does not verify", cert.DER());
    return;
  }
  const std::string digest = params.ExternalHashCalculation ? Digest(algorithm, data) : data;
  if (!cert.VerifyDigest(algorithm, digest, value, handler.UsePSS()))
    throw EElException("The external signer's value does not verify with the signing certificate");
}

// ---- distributed signing, first phase ------------------------------------------------------

std::string CPDFSigner::Do_SignAsyncBegin() {
  return InternalSign(false, true);
}

void CPDFSigner::CaptureAsyncWindow() {
  const TElPDFSignature& entry = *FAsync.entry;
  if (entry.ByteRangeCount() != 2) throw EElException("The pre-signature has no byte ranges");
  FAsync.windowOffset = entry.ByteRanges(0).Count();
  FAsync.windowLength = entry.ByteRanges(1).StartOffset() - FAsync.windowOffset;
}

std::string CPDFSigner::BuildAsyncRequest() {
  TSigningState state;
  state.pkcs7 = FExternalCrypto.Method == asmdPKCS7;
  state.hashAlgorithm = AlgorithmName(FAsync.hashAlgorithm);
  state.inputIsHash = !FExternalCrypto.ExternalHashCalculation;
  state.pss = FAsync.pss;
  state.windowOffset = FAsync.windowOffset;
  state.windowLength = FAsync.windowLength;
  state.documentDigest = FAsync.documentDigest;
  if (state.pkcs7) {
    state.dataToSign = FAsync.toSign;
  } else {
    state.signedAttributes = FAsync.toSign;
    state.dataToSign = state.inputIsHash ? Digest(FAsync.hashAlgorithm, FAsync.toSign) : FAsync.toSign;
  }
  state.certificate = FAsync.certificate;
  state.userData = FExternalCrypto.Data;
  state.keyId = FExternalCrypto.KeyID;
  FAsync = TAsyncCapture{};
  if (state.documentDigest.empty() || state.windowOffset <= 0) throw EElException("The pre-signature was not written");
  return WriteSigningState(state, FExternalCrypto.KeySecret);
}

// ---- distributed signing, second phase -----------------------------------------------------

void CPDFSigner::Do_SignAsyncEnd(const std::string& asyncReply) {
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
      std::string file(static_cast<size_t>(source.Size() - source.Position()), '\0');
      source.ReadBuffer(file.data(), static_cast<int64_t>(file.size()));
      CompleteAsync(state, file);
      TStream& destination = PDFDestination();
      destination.SetSize(0);
      destination.SetPosition(0);
      destination.WriteBytes(file);
      success = true;
    } catch (const std::exception& e) {
      RethrowIfFatal();
      throw CoreException::Wrapped("Failed to sign the file", e);
    }
  } catch (...) {
    try {
      ClosePDFStreamForModifying(false);
    } catch (...) {
      RethrowIfFatal();
    }
    throw;
  }
  ClosePDFStreamForModifying(success);
}

void CPDFSigner::CompleteAsync(const TSigningState& state, std::string& file) {
  const int32_t algorithm = HashAlgorithmByName(state.hashAlgorithm);
  if (algorithm == algorithm::None || !THash::Supported(algorithm))
    throw EElException("Unsupported hash algorithm in the reply: " + state.hashAlgorithm);
  if (state.signatureValue.empty()) throw EElException("The reply holds no signature value");
  // A run configured with a certificate takes no reply made for another one.
  if (FSigningCertificate && FSigningCertificate->DER() != state.certificate)
    throw EElException("The reply names another signing certificate than the configured one");

  // The window must be the /Contents token the first phase wrote, and everything around
  // it the bytes it hashed.
  const auto size = static_cast<int64_t>(file.size());
  if (state.windowLength < 2 || state.windowOffset < 0 || state.windowOffset > size ||
      state.windowLength > size - state.windowOffset)
    throw EElException("The reply's signature window lies outside the document");
  const std::string_view window =
      std::string_view(file).substr(static_cast<size_t>(state.windowOffset), static_cast<size_t>(state.windowLength));
  if (window.front() != '<' || window.back() != '>' ||
      !IsNewestSignatureWindow(file, state.windowOffset, state.windowLength))
    throw EElException("The reply's signature window is not the document's /Contents");
  const std::string presignature = DecodeHexOrEmpty(window.substr(1, window.size() - 2));
  if (presignature.empty()) throw EElException("The reply's signature window is not the document's /Contents");
  const std::string digest = WindowedDigest(algorithm, file, state.windowOffset, state.windowLength);
  if (digest != state.documentDigest) throw EElException("The reply does not belong to this document");
  const TCMSVerifier::TContentDigest contentDigest = [&](int32_t used) {
    return used == algorithm ? digest : WindowedDigest(used, file, state.windowOffset, state.windowLength);
  };

  std::string cms;
  if (state.pkcs7) {
    if (state.dataToSign != digest) throw EElException("The reply signs another digest");
    cms = state.signatureValue;
  } else {
    const std::string attributes = SignedAttributesOf(presignature);
    if (attributes.empty() || attributes != state.signedAttributes)
      throw EElException("The document's pre-signature is not the reply's");
    if (MessageDigestOf(attributes) != digest) throw EElException("The reply signs another digest");
    if (state.dataToSign != (state.inputIsHash ? Digest(algorithm, attributes) : attributes))
      throw EElException("The reply signs another digest");
    TElX509Certificate cert;
    cert.LoadFromBuffer(state.certificate);
    if (!cert.VerifyDigest(algorithm, Digest(algorithm, attributes), state.signatureValue, state.pss))
      throw EElException("The reply's signature value does not verify with the signing certificate");
    cms = ReplaceSignatureValue(presignature, state.signatureValue);
  }
  RequireCMSBySigner(cms, contentDigest, "The completed signature does not verify", state.certificate);

  // The signature time stamp, set up as an ordinary run sets it up.
  if (!FTimestampServer.empty()) {
    try {
      const int32_t tsaAlgorithm = HashAlgorithmByName(FSignature->HashAlgorithm());
      FTSPClient->SetURL(FTimestampServer);
      FValidatorSettings.ApplyHTTPClientSettings(*FTSPClient);
      TCMSAdditions stamp;
      stamp.timestampTokens.push_back(FTSPClient->Timestamp(tsaAlgorithm, Digest(tsaAlgorithm, SignatureValue(cms))));
      cms = AddToCMS(cms, stamp);
    } catch (const std::exception& e) {
      RethrowIfFatal();
      if (!FIgnoreTimestampFailure) throw;
      FSignature->AppendValidationLog(std::string("Signature time stamp left out (ignored): ") + e.what() + "\r\n");
    }
  }
  TMemoryStream stream;
  stream.Bytes() = std::move(file);
  PatchSignatureWindow(stream, state.windowOffset, state.windowLength, cms);
  file = std::move(stream.Bytes());
}

std::string CPDFSigner::Do_ExtractAsyncData(const std::string& asyncReply) {
  return ReadSigningState(asyncReply, FExternalCrypto.KeySecret).userData;
}

}  // namespace tessolde
