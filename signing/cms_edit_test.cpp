// The edits of a SignedData after signing share one walk down to the first SignerInfo:
// what it finds is kept byte for byte, and what it cannot find is refused with each
// caller's own error.

#include "signing/cms_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf/base/errors.h"
#include "platform/der.h"
#include "signing/handler_errors.h"

namespace tessolde {
namespace {

const std::string kIdSignedData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 9);
const std::string kIdData("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01", 9);

// A SignedData with one SignerInfo whose signature value is signature; the fields the
// edits do not look at are left empty.
std::string SignedData(const std::string& signature, int elements = 4) {
  std::string sd = Tlv(0x02, "\x01") + Tlv(0x31, "");
  if (elements >= 4) sd += Tlv(0x30, Tlv(0x06, kIdData));
  const std::string signerInfo =
      Tlv(0x02, "\x01") + Tlv(0x30, "") + Tlv(0x30, "") + Tlv(0x30, "") + Tlv(0x04, signature);
  sd += Tlv(0x31, Tlv(0x30, signerInfo) + Tlv(0x30, Tlv(0x02, "\x02")));
  return Tlv(0x30, Tlv(0x06, kIdSignedData) + Tlv(0xA0, Tlv(0x30, sd)));
}

TEST(CMSEdit, ReplacesAndAddsAroundTheFirstSignerInfoOnly) {
  const std::string cms = SignedData("old");
  EXPECT_EQ(SignatureValue(cms), "old");
  const std::string longer(300, 's');  // the lengths around it grow a byte
  const std::string replaced = ReplaceSignatureValue(cms, longer);
  EXPECT_EQ(SignatureValue(replaced), longer);
  EXPECT_EQ(ReplaceSignatureValue(replaced, "old"), cms);

  TCMSAdditions add;
  add.timestampTokens = {Tlv(0x30, "")};
  add.certificates = {Tlv(0x30, "c"), Tlv(0x30, "c")};
  const std::string added = AddToCMS(cms, add);
  EXPECT_EQ(SignatureValue(added), "old");
  EXPECT_NE(added.find(Tlv(0xA0, Tlv(0x30, "c"))), std::string::npos);  // once, in the certificates set
  // The second SignerInfo is carried over as it was.
  EXPECT_NE(added.find(Tlv(0x30, Tlv(0x02, "\x02"))), std::string::npos);
  EXPECT_EQ(AddToCMS(cms, TCMSAdditions{}), cms);
}

TEST(CMSEdit, RefusesWhatIsNoSignedDataWithEachCallersError) {
  const std::string cms = SignedData("sig");
  const std::string cases[] = {
      "",
      cms.substr(0, cms.size() - 1),
      SignedData("sig", 3),                                 // too few SignedData elements
      Tlv(0x31, cms.substr(2)),                             // no ContentInfo
      Tlv(0x30, Tlv(0x06, kIdSignedData) + Tlv(0xA0, "")),  // no SignedData
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad.size());
    try {
      SignatureValue(bad);
      ADD_FAILURE() << "read a signature value";
    } catch (const EElPDFAdvancedPublicKeySecurityHandlerError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INVALID_PKCS7_DATA);
    }
    TCMSAdditions add;
    add.crls = {Tlv(0x30, "")};
    EXPECT_THROW(AddToCMS(bad, add), EElPDFAdvancedPublicKeySecurityHandlerError);
    try {
      ReplaceSignatureValue(bad, "x");
      ADD_FAILURE() << "replaced a signature value";
    } catch (const EElPDFError&) {
      ADD_FAILURE() << "a handler error";
    } catch (const EElException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Malformed signature value: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace tessolde
