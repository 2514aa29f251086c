#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/der.h"
#include "signing/publickey_handler.h"

namespace tessolde {
namespace {

const std::string kCN("\x55\x04\x03", 3);
const std::string kO("\x55\x04\x0A", 3);
const std::string kC("\x55\x04\x06", 3);

struct TAttr {
  std::string oid;
  std::string value;
  uint8_t tag = 0x0C;  // UTF8String
};

// A DER Name with one attribute per RDN, in the given order.
std::string Name(const std::vector<TAttr>& attrs) {
  std::string rdns;
  for (const TAttr& a : attrs) rdns += Tlv(0x31, Tlv(0x30, Tlv(0x06, a.oid) + Tlv(a.tag, a.value)));
  return Tlv(0x30, rdns);
}

// A recipient info's issuer name against a certificate's: only as many of the recipient
// info's attributes as the certificate's name has are looked up, in any order.
TEST(PublicKeyRecipientGroupTest, ComparesIssuerNamesAsRecipientInfosNeed) {
  const TAttr cn{kCN, "Root"}, o{kO, "Tessolde"}, c{kC, "DE", 0x13};
  struct TCase {
    const char* name;
    std::string recipientInfo, certificate;
    bool match;
  };
  const std::vector<TCase> cases = {
      {"same attributes, same order", Name({c, o, cn}), Name({c, o, cn}), true},
      {"same attributes, another order", Name({cn, c, o}), Name({c, o, cn}), true},
      {"one attribute more, last", Name({c, o, cn}), Name({c, o}), true},
      {"one attribute more, first", Name({cn, c, o}), Name({c, o}), false},
      {"the certificate's name has more", Name({o}), Name({c, o, cn}), true},
      {"another value", Name({c, TAttr{kO, "Other"}, cn}), Name({c, o, cn}), false},
      {"the same text under another string tag", Name({c, TAttr{kO, "Tessolde", 0x13}, cn}), Name({c, o, cn}), false},
      {"an empty name", Name({}), Name({c, o, cn}), false},
      {"not a name", std::string("\x04\x01\x00", 3), Name({c, o, cn}), false},
  };
  for (const TCase& t : cases)
    EXPECT_EQ(TElPDFPublicKeyRecipientGroup::CompareRDNARBug(t.recipientInfo, t.certificate), t.match) << t.name;
}

}  // namespace
}  // namespace tessolde
