#pragma once
// pdfdev sign and pdfdev verify: signing a document with a certificate file and checking
// the signatures a document carries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/pades_handler.h"

namespace tessolde {
class TElMemoryCertStorage;
class TsbxPDFSigner;
}  // namespace tessolde

namespace tessolde::pdfdev {

struct TSignOptions {
  std::string in, out;
  std::string certPath;
  std::string certPassword;
  std::u16string password;  // of encrypted input
  // Certificates (with keys) that open certificate-encrypted input; not owned.
  const TElMemoryCertStorage* decryptionCertificates = nullptr;
  // "Key=Value" configuration strings of the signer component, in order.
  std::vector<std::string> configs;
  std::string subfilter;  // adbe.pkcs7.detached when neither it nor a level is given
  std::string level;      // Legacy, BES, EPES, LTV or DocumentTimestamp: the signer component
  TPAdESSignaturePolicy policy;
  bool collectRevocation = false;
  bool visible = false;
  int x = 0, y = 0, w = 0, h = 0;
  int page = 1;  // from 1
  std::u16string reason;
  std::string tsaUrl;
  std::string trustPath;  // anchors for time-stamp replies and chains
  // Failures the signature may go without: the signer's chain (its validation when
  // collecting revocation data) and the signature's time stamp. What was let pass is
  // printed after signing.
  bool ignoreChainErrors = false;
  bool ignoreTimestampFailure = false;
  int timeoutSeconds = 0;  // connect and total limit of each download; 0: the defaults

  // The visible widget's look. Each option but the layout makes the signature visible;
  // without a rectangle the widget stands at the page's upper-right corner.
  bool legacyLayout = false;  // the 70-unit design box instead of the newer layout
  int rotate = 0;             // the widget's own turn, clockwise: 0, 90, 180 or 270
  bool autoSize = false;      // the layout's own size instead of the rectangle's
  bool allPages = false;      // the widget listed on every page
  std::string imagePath;      // a JPEG background
  std::string rawImagePath;   // or raw 8-bit RGB samples of rawWidth x rawHeight
  int rawWidth = 0, rawHeight = 0;
  std::optional<std::u16string> header, signerInfo;  // instead of the certificate's
  std::u16string dateFormat;                         // strftime letters; "L" local time
  struct TText {
    double x = 0, y = 0, size = 0;
    std::u16string text;
  };
  std::vector<TText> texts;  // drawn over the standard texts
};

// Signs in into out (written safely); prints "OUT: signed, N bytes", then each failure
// that was let pass as "validation: LINE" on standard error. Throws on failure.
int Sign(const TSignOptions& options);

// The whole content of a file.
std::string ReadFile(const std::string& path);

// Says on standard error where the output of in differs from it beyond what was asked:
// what was read by a repair and kept as it was (TElPDFDocument::RepairNotes, one line
// each), its malformed /Encrypt left out (TElPDFFile::MalformedEncrypt), or the whole file
// rewritten for repairs an update cannot carry.
void NoteRepairs(const std::string& in, bool encryptDropped, bool rewritten, const std::vector<std::string>& repairs);

// Every certificate (DER) of a PEM file (any number of blocks), or the one of a DER
// file; none for an empty path.
std::vector<std::string> LoadAnchors(const std::string& path);

// The level road: everything through the signer component, as the application signs.
// Sets the component up for o (all but the input and output); requireKey refuses a
// certificate file without its private key.
void SetUpComponent(TsbxPDFSigner& signer, const TSignOptions& o, bool requireKey = true);

// Signs every .pdf file (any letter case) of folder into outFolder under its own name, in
// name order, with one signer component set up once (a level is required); prints sign's
// line for each and then "N files signed".
int SignFolder(const TSignOptions& options, const std::string& folder, const std::string& outFolder);

// The LTV update of signing/ltv_update.h against the anchors of trustPath, in into out
// (written safely). Prints "OUT: N signatures extended, M bytes". Throws on failure.
// timeoutSeconds (above 0) limits each download's connection and whole exchange.
int Ltv(const std::string& in, const std::string& out, const std::string& trustPath, const std::u16string& password,
        int timeoutSeconds = 0);

// The check of signing/document_verifier.h, one line per signature: "signature N: field
// "NAME" subfilter SUB integrity valid|invalid chain trusted|untrusted|unchecked", then " timestamp valid|invalid" when
// the value carries signature time stamps (invalid when one does not stamp it), then what
// was found wrong in parentheses. Integrity is the value's own soundness over the signed
// bytes; the chain is checked only with trustPath's anchors (as of now, with revocation
// data fetched as needed, timeoutSeconds limiting each download when above 0), and never
// changes the integrity. Returns 1 when any integrity is invalid.
int Verify(const std::string& path, const std::u16string& password, const std::string& trustPath,
           int timeoutSeconds = 0);

// A text in double quotes, UTF-8, with " and \ escaped.
std::string Quoted(const std::u16string& text);

// Parses "OID,HASH-ALGORITHM,HEX" (HASH-ALGORITHM: SHA1, SHA256, SHA384 or SHA512).
bool ParsePolicy(const std::string& text, TPAdESSignaturePolicy& policy);

// Parses "x,y,w,h"; false when it is not four integers.
bool ParseRectangle(const std::string& text, int& x, int& y, int& w, int& h);

// Parses "X,Y,SIZE,TEXT" (TEXT in UTF-8, may hold commas); false when the numbers are not
// numbers or the size is not positive.
bool ParseText(const std::string& text, TSignOptions::TText& item);

// Parses "W,H,FILE" of a raw RGB image; false when the sizes are not positive integers.
bool ParseRawImage(const std::string& text, int& width, int& height, std::string& path);

}  // namespace tessolde::pdfdev
