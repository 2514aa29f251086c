// The revocation information record: its containers, look-ups and copies, over
// certificates and CRLs that openssl makes at test time.

#include "pdf/security/revocation_info.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf/base/errors.h"
#include "platform/x509.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

using ::tessolde::testing::TTestPKI;

// Gives each test two root certificates and one CRL from each root. The CRLs are kept as DER text,
// so a test can load them into a record and later compare them byte for byte with SaveToBuffer.
class RevocationInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stands before the pki calls, which need the openssl program.
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    certA.LoadFromBuffer(pki.MakeRoot("a", "Test Root A"));
    certB.LoadFromBuffer(pki.MakeRoot("b", "Test Root B"));
    crlA = pki.MakeCRL("a", "20240101000000Z").der;
    crlB = pki.MakeCRL("b", "20240101000000Z").der;
  }

  // Follows the two steps a caller of the record takes: append an empty CRL, then load it in place
  // through the pointer from GetCRL. The index comes back so that tests can check the position.
  static int32_t AddCRL(TElPDFPublicKeyRevocationInfo& info, const std::string& der) {
    const int32_t index = info.AddCRL();
    info.GetCRL(index)->LoadFromBuffer(der);
    return index;
  }
  // The same two steps for a response; the bytes may be empty or contain zeros, as the record does
  // not parse them.
  static int32_t AddResponse(TElPDFPublicKeyRevocationInfo& info, const std::string& bytes) {
    const int32_t index = info.AddOCSPResponse();
    info.SetOCSPResponse(index, bytes);
    return index;
  }

  TTestPKI pki;
  TElX509Certificate certA, certB;
  std::string crlA, crlB;
};

// Fills one container at a time, so that a container forgotten in IsEmpty or Clear fails in its
// own row. An empty CRL object and a response without bytes count as content, because IsEmpty
// looks at the number of items and not at what they hold.
TEST_F(RevocationInfo, EmptyUntilAnyContainerHoldsSomething) {
  const struct {
    const char* what;
    std::function<void(TElPDFPublicKeyRevocationInfo&)> fill;
  } rows[] = {
      {"a certificate", [&](auto& info) { info.Certificates().Add(certA); }},
      {"an empty CRL object", [](auto& info) { info.AddCRL(); }},
      {"an OCSP response without bytes", [](auto& info) { info.AddOCSPResponse(); }},
      {"an other-info value", [](auto& info) { info.OtherInfo().Add(std::string("\x2a\x03", 2), "v"); }},
  };
  for (const auto& r : rows) {
    TElPDFPublicKeyRevocationInfo info;
    EXPECT_TRUE(info.IsEmpty()) << r.what;
    r.fill(info);
    EXPECT_FALSE(info.IsEmpty()) << r.what;
    info.Clear();
    EXPECT_TRUE(info.IsEmpty()) << r.what;
    // Cleared containers keep working.
    r.fill(info);
    EXPECT_FALSE(info.IsEmpty()) << r.what << " after Clear";
  }

  // The rows above fill one container each; this record has all four filled when Clear runs.
  TElPDFPublicKeyRevocationInfo full;
  full.Certificates().Add(certA);
  AddCRL(full, crlA);
  AddResponse(full, "response");
  full.OtherInfo().Add("oid", "value");
  full.Clear();
  EXPECT_EQ(full.Certificates().Count(), 0);
  EXPECT_EQ(full.GetCRLCount(), 0);
  EXPECT_EQ(full.GetOCSPResponseCount(), 0);
  EXPECT_EQ(full.OtherInfo().Count(), 0);
  // Index 0 shows that numbering starts afresh after Clear, and the next line that the new slot
  // holds the new CRL.
  EXPECT_EQ(AddCRL(full, crlB), 0);
  EXPECT_EQ(full.GetCRL(0)->SaveToBuffer(), crlB);
}

// Responses are binary, so the look-up has to compare length and every byte, including zeros.
TEST_F(RevocationInfo, OCSPResponsesMatchWholeBytesOnly) {
  TElPDFPublicKeyRevocationInfo info;
  // The length is given because the text holds zero bytes: 4 header bytes, 8 of "response", one
  // zero and 4 of "tail" make 17. Without it the string would end before the zero at offset 3.
  const std::string stored("\x30\x82\x01\x00response\0tail", 17);
  EXPECT_EQ(AddResponse(info, stored), 0);
  EXPECT_EQ(info.AddOCSPResponse(), 1);
  EXPECT_EQ(info.GetOCSPResponse(1), "");
  EXPECT_EQ(info.GetOCSPResponse(0), stored);

  // The prefixes of 4 and 13 bytes both end in a zero byte, so a comparison that stopped at a zero
  // would wrongly accept them. The empty probe matches only because the second response was added
  // and never filled.
  const struct {
    const char* what;
    std::string probe;
    bool contained;
  } rows[] = {
      {"the same bytes", stored, true},
      {"a prefix", stored.substr(0, 4), false},
      {"a prefix up to the inner zero byte", stored.substr(0, 13), false},
      {"one byte more", stored + "x", false},
      {"the last byte changed", stored.substr(0, 16) + "X", false},
      {"no bytes, as the second response", "", true},
  };
  for (const auto& r : rows) EXPECT_EQ(info.ContainsOCSPResponse(r.probe), r.contained) << r.what;

  // Filling the second slot removes the one empty response, so the empty probe that matched above
  // no longer does.
  info.SetOCSPResponse(1, "second");
  EXPECT_FALSE(info.ContainsOCSPResponse(""));
  EXPECT_TRUE(info.ContainsOCSPResponse("second"));
  info.ClearOCSPResponses();
  EXPECT_EQ(info.GetOCSPResponseCount(), 0);
  EXPECT_FALSE(info.ContainsOCSPResponse(stored));
}

// Checks that CRLs are compared by encoding, and that RemoveCRL moves the following items down.
TEST_F(RevocationInfo, CRLsAreFoundByTheirContent) {
  TElPDFPublicKeyRevocationInfo info;
  EXPECT_EQ(AddCRL(info, crlA), 0);
  EXPECT_EQ(AddCRL(info, crlB), 1);
  ASSERT_EQ(info.GetCRLCount(), 2);
  EXPECT_EQ(info.GetCRL(1)->SaveToBuffer(), crlB);

  TElCertificateRevocationList probe;
  probe.LoadFromBuffer(crlA);
  EXPECT_TRUE(info.ContainsCRL(probe));
  // Signed again by the same root at the same time: the same list, other bytes. The record
  // holds material to embed, so only the very same CRL counts as already there.
  probe.LoadFromBuffer(pki.MakeCRL("a", "20240101000000Z").der);
  ASSERT_TRUE(probe.SameCRL(*info.GetCRL(0), false));
  EXPECT_FALSE(info.ContainsCRL(probe));

  // CRL B moves from index 1 to 0, and CRL A can no longer be found.
  info.RemoveCRL(0);
  ASSERT_EQ(info.GetCRLCount(), 1);
  EXPECT_EQ(info.GetCRL(0)->SaveToBuffer(), crlB);
  probe.LoadFromBuffer(crlA);
  EXPECT_FALSE(info.ContainsCRL(probe));
  info.ClearCRLs();
  EXPECT_EQ(info.GetCRLCount(), 0);
}

// With one CRL and one response stored, 0 is the only valid index, so 1 tests the upper bound and
// the negative values the lower one.
TEST_F(RevocationInfo, IndexOutsideTheListsIsAnError) {
  TElPDFPublicKeyRevocationInfo info;
  AddCRL(info, crlA);
  AddResponse(info, "r");
  // The smallest int32_t is written as -2147483647 - 1 because 2147483648 does not fit an int. It
  // also checks that the message prints the full negative number.
  const struct {
    const char* what;
    int32_t index;
    std::function<void(TElPDFPublicKeyRevocationInfo&, int32_t)> call;
  } rows[] = {
      {"GetCRL", -1, [](auto& i, int32_t n) { i.GetCRL(n); }},
      {"GetCRL", 1, [](auto& i, int32_t n) { i.GetCRL(n); }},
      {"RemoveCRL", 1, [](auto& i, int32_t n) { i.RemoveCRL(n); }},
      {"RemoveCRL", -1, [](auto& i, int32_t n) { i.RemoveCRL(n); }},
      {"GetOCSPResponse", 1, [](auto& i, int32_t n) { i.GetOCSPResponse(n); }},
      {"GetOCSPResponse", -2147483647 - 1, [](auto& i, int32_t n) { i.GetOCSPResponse(n); }},
      {"SetOCSPResponse", 1, [](auto& i, int32_t n) { i.SetOCSPResponse(n, "x"); }},
      {"SetOCSPResponse", -1, [](auto& i, int32_t n) { i.SetOCSPResponse(n, "x"); }},
  };
  for (const auto& r : rows) {
    try {
      r.call(info, r.index);
      // Reached only when the call did not throw. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << r.what << "(" << r.index << ")";
    } catch (const EElPDFError& e) {
      EXPECT_EQ(e.ErrorCode(), SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS) << r.what;
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(r.index) + ")") << r.what;
    }
  }
  // The refused calls must leave the record as it was: RemoveCRL removed nothing and
  // SetOCSPResponse wrote nothing.
  EXPECT_EQ(info.GetCRLCount(), 1);
  EXPECT_EQ(info.GetOCSPResponse(0), "r");
}

// Covers the different rule of each container in Assign: CRLs and responses are appended,
// certificates are kept once, and the other-info set is replaced.
TEST_F(RevocationInfo, AssignAddsCopiesWithoutDeDuplicating) {
  TElPDFPublicKeyRevocationInfo source;
  source.Certificates().Add(certA);
  source.Certificates().Add(certB);
  AddCRL(source, crlA);
  source.AddCRL();  // never loaded: copied as an empty CRL
  AddCRL(source, crlB);
  AddResponse(source, "first");
  source.AddOCSPResponse();
  source.OtherInfo().Add("oid-s", "from source", 0x0C);

  TElPDFPublicKeyRevocationInfo dest;
  dest.Certificates().Add(certB);
  AddResponse(dest, "mine");
  dest.OtherInfo().Add("oid-d", "own");

  // Assigning twice makes any de-duplication visible. CRLs go from 0 to 3 to 6, responses from 1
  // to 3 to 5.
  dest.Assign(source, false);
  dest.Assign(source, false);
  ASSERT_EQ(dest.GetCRLCount(), 6);
  ASSERT_EQ(dest.GetOCSPResponseCount(), 5);
  // The source order appears once per Assign; the empty text stands for the CRL that was never
  // loaded.
  const char* crls[] = {"A", "", "B", "A", "", "B"};
  for (int32_t i = 0; i < 6; ++i) {
    const std::string expected = crls[i] == std::string("A") ? crlA : crls[i] == std::string("B") ? crlB : "";
    // Empty is asked first, so a CRL without content is compared as empty text and never saved.
    EXPECT_EQ(dest.GetCRL(i)->Empty() ? "" : dest.GetCRL(i)->SaveToBuffer(), expected) << i;
  }
  // The response dest already had stays in front, followed by the two from the source, twice.
  const char* responses[] = {"mine", "first", "", "first", ""};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(dest.GetOCSPResponse(i), responses[i]) << i;
  // The storage keeps each certificate once; what dest had stays first.
  ASSERT_EQ(dest.Certificates().Count(), 2);
  EXPECT_TRUE(*dest.Certificates().Certificates(0) == certB);
  EXPECT_TRUE(*dest.Certificates().Certificates(1) == certA);
  // The other-info set is taken over, not merged.
  ASSERT_EQ(dest.OtherInfo().Count(), 1);
  EXPECT_EQ(dest.OtherInfo().Values(0), "from source");
  // The tag given when the value was added has to survive the copy along with the value.
  EXPECT_EQ(dest.OtherInfo().Tags(0), 0x0C);

  // Copies, not shared objects: the source can change or go.
  source.GetCRL(0)->LoadFromBuffer(crlB);
  source.SetOCSPResponse(0, "changed");
  source.Clear();
  EXPECT_EQ(dest.GetCRL(0)->SaveToBuffer(), crlA);
  EXPECT_EQ(dest.GetOCSPResponse(1), "first");
  EXPECT_EQ(dest.Certificates().Count(), 2);
}

// Each container of dest starts with content of its own, so anything left over from before would
// show in the counts.
TEST_F(RevocationInfo, AssignWithClearFirstReplaces) {
  TElPDFPublicKeyRevocationInfo source, dest;
  AddCRL(source, crlB);
  AddResponse(source, "theirs");
  source.Certificates().Add(certB);
  dest.Certificates().Add(certA);
  AddCRL(dest, crlA);
  AddResponse(dest, "mine");
  dest.OtherInfo().Add("oid", "mine");

  dest.Assign(source, true);
  ASSERT_EQ(dest.GetCRLCount(), 1);
  EXPECT_EQ(dest.GetCRL(0)->SaveToBuffer(), crlB);
  ASSERT_EQ(dest.GetOCSPResponseCount(), 1);
  EXPECT_EQ(dest.GetOCSPResponse(0), "theirs");
  ASSERT_EQ(dest.Certificates().Count(), 1);
  EXPECT_TRUE(*dest.Certificates().Certificates(0) == certB);
  // The source has no other-info values, so the one dest had must be gone too.
  EXPECT_EQ(dest.OtherInfo().Count(), 0);

  // An empty source with clearFirst works as a plain Clear.
  dest.Assign(TElPDFPublicKeyRevocationInfo(), true);
  EXPECT_TRUE(dest.IsEmpty());
}

// Covers both self-assignment paths: with clearFirst nothing changes, without it the lists grow by
// one copy of themselves.
TEST_F(RevocationInfo, AssignToItself) {
  TElPDFPublicKeyRevocationInfo info;
  info.Certificates().Add(certA);
  AddCRL(info, crlA);
  AddResponse(info, "r");
  info.OtherInfo().Add("oid", "v");

  info.Assign(info, true);
  EXPECT_EQ(info.GetCRLCount(), 1) << "clearing first must not lose what is to be copied";
  EXPECT_EQ(info.GetOCSPResponseCount(), 1);
  EXPECT_EQ(info.OtherInfo().Count(), 1);

  // Goes from one CRL and one response to two of each. A loop that read the size anew in each
  // round would keep finding the items it had just added.
  info.Assign(info, false);
  ASSERT_EQ(info.GetCRLCount(), 2) << "doubled once, not for ever";
  EXPECT_EQ(info.GetCRL(1)->SaveToBuffer(), crlA);
  ASSERT_EQ(info.GetOCSPResponseCount(), 2);
  EXPECT_EQ(info.GetOCSPResponse(1), "r");
  // Certificates and other-info values do not double: the storage keeps each certificate once, and
  // the other-info set is replaced by itself.
  EXPECT_EQ(info.Certificates().Count(), 1);
  EXPECT_EQ(info.OtherInfo().Count(), 1);
}

}  // namespace
}  // namespace tessolde
