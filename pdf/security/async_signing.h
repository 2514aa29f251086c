#pragma once
// What the two phases of a distributed signature hand between the document and its
// handler. The document writes the file with a pre-signature and keeps where its window
// lies in a short attribute list; the handler keeps that list, with what the remote party
// must sign, in a state object of its own (the signing layer's XML form) and gives the
// list back in the second phase. The document never looks inside the state.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessolde {

// What the remote party returns: a raw signature value of what the handler prepared
// (asmPKCS1), or a whole CMS over the document digest (asmPKCS7).
enum TSBDCAsyncSignMethod { asmPKCS1 = 0, asmPKCS7 = 1 };

// The parameters of a first phase. The key that authenticates the state is not here: it
// stays with whoever writes and reads the state's text.
struct TElDCParameters {
  TSBDCAsyncSignMethod AsyncSignMethod = asmPKCS1;
  // The remote party gets the data to hash rather than its digest (PKCS#1 only).
  bool ExternalHashCalculation = false;
  // Names the key of the state's authentication code.
  std::string KeyID;
  // The hash algorithm of that code; empty or "SHA256".
  std::string HashAlgorithm;
  // The key algorithm the party signs with ("RSA", "EC"); empty: the certificate's.
  std::string PublicKeyAlgorithm;
  // Named values passed on to the remote party as they are (UTF-8).
  std::map<std::string, std::string> CustomParams;
};

// The state a first phase produces and a second phase consumes; its form is the
// handler's.
class TElDCAsyncState {
 public:
  virtual ~TElDCAsyncState() = default;
};

// The digest, under a hash algorithm (algorithm::), of the file the second phase
// completes, without its signature window.
using TSBDCWindowDigest = std::function<std::string(int32_t hashAlgorithm)>;

// Keys of the document's attribute list. Both phases use the same values; the user-data
// key is empty by design.
inline constexpr std::string_view SB_OID_DC_PDF_SIGNATURE_OFFSET = "TessoldePDFSignatureOffset";
inline constexpr std::string_view SB_OID_DC_PDF_SIGNATURE_LENGTH = "TessoldePDFSignatureLength";
inline constexpr std::string_view SB_OID_DC_PDF_PRESIGNATURE_LENGTH = "TessoldePDFPreSignatureLength";
inline constexpr std::string_view SB_OID_DC_PDF_USER_DATA = "";

// The attribute list as (key, value) pairs in order, and its serialised form: a DER
// SEQUENCE of SEQUENCE { OCTET STRING key, OCTET STRING value }.
using TDCAttributeList = std::vector<std::pair<std::string, std::string>>;
std::string SaveDCAttributes(const TDCAttributeList& list);
// "Bad asynchronous operation state" when data is not such a list.
TDCAttributeList LoadDCAttributes(std::string_view data);

}  // namespace tessolde
