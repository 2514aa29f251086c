#pragma once
// The handler side of a distributed signature, shared by the public-key and PAdES
// handlers: the state a first phase leaves (signing_state.h), and the checks its second
// phase makes of the party's answer before any of it reaches the document.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pdf/security/async_signing.h"
#include "platform/cms.h"
#include "signing/signing_state.h"

namespace tessolde {

class TElX509Certificate;

// A first phase's state over digest (hashAlgorithm) for the remote party of method: what
// the document's attribute list says (window, user data), the certificate the party is
// to sign with and the caller's parameters. The party signs digest (asmPKCS7, or a legacy
// PKCS#1 value); PKCS#1 values of a CMS get their signed attributes from the caller.
// Errors: "Hash algorithm not supported" when pars ask for another authentication code
// than HMAC-SHA-256, "Unsupported signature type" when they name another key algorithm
// than the certificate's, "Bad asynchronous operation state" for a list that is not the
// document's.
std::unique_ptr<TSigningState> NewSigningState(std::string_view digest, int32_t hashAlgorithm, bool pss,
                                               TSBDCAsyncSignMethod method, const TElDCParameters* pars,
                                               std::string_view additionalData, const TElX509Certificate& cert);
// The CMS case of PKCS#1: the DER signed attributes the party signs (or their digest).
void SetSignedAttributes(TSigningState& state, std::string attributes);
// The document's attribute list kept in state.
std::string DocumentAttributesOf(const TSigningState& state);
// state as the handlers' own; "Bad asynchronous operation state" otherwise.
const TSigningState& SigningStateOf(const TElDCAsyncState& state);
// Refuses a state made for another certificate than configured (DER; empty: none
// configured).
void RequireStateCertificate(const TSigningState& state, const std::string& configured);

// Checks a CMS made elsewhere against the content it signs ("what: " and the reason when
// it does not verify) and against its signer: anyone's key makes a CMS that verifies over
// the document, so its signer must be certificate (DER); else "The reply's CMS is not
// signed by the signing certificate" (EElException both).
void RequireCMSBySigner(std::string_view cms, const TCMSVerifier::TContentDigest& digest, const char* what,
                        const std::string& certificate);

// The CMS that the party's answer completes, checked: the digest around the window is
// the one the first phase signed, the pre-signature's signed attributes are the state's,
// the value verifies with the state's certificate, and the whole CMS verifies over the
// document and is signed by that certificate (a whole CMS from anyone else is refused).
// Errors carry SB_PDF_ERROR_BAD_ASYNC_STATE and say which check failed.
std::string CompleteCMS(std::string_view preSignature, const TSigningState& state,
                        const TSBDCWindowDigest& windowDigest);
// A legacy PKCS#1 value (adbe.x509.rsa_sha1) the answer completes, checked likewise.
std::string CompletePKCS1(const TSigningState& state, const TSBDCWindowDigest& windowDigest);

}  // namespace tessolde
