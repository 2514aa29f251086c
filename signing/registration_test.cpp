#include "signing/registration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/security/security_registry.h"
#include "signing/pades_handler.h"
#include "signing/password_handler.h"
#include "signing/publickey_handler.h"
#include "tests/support/test_errors.h"

// The re-registration of the first signer engine runs once per process, and ctest runs
// each test here in a process of its own. A test that needs it still to come skips when
// an earlier test of the same process has used it up.

namespace tessolde {
namespace {

using testing::ErrorOf;
using testing::TError;

const std::string kPassword = "Standard";
const std::string kPublicKey = "ReveV.DozudeZevodazu";
const std::string kPAdES = "ReveV.DozudeZevodazu.PAdES";

// The registry's names in order: a failure shows the whole order at once.
std::vector<std::string> Order() {
  std::vector<std::string> names;
  for (const TElPDFSecurityHandlerClass* c : KnownSecurityHandlerClasses()) names.push_back(c->GetName());
  return names;
}

// Which class a signature (or an encryption) dictionary gets for a SubFilter alone.
std::string ResolvedBySubFilter(const std::string& subFilter, bool encryption) {
  const TElPDFSecurityHandlerClass* c = FindSecurityHandlerClassBySubFilter(subFilter, encryption, !encryption);
  return c ? c->GetName() : "(none)";
}

// A class that takes a handler's name; neither kind unless asked.
class TNamesake final : public TElPDFSecurityHandlerClass {
 public:
  explicit TNamesake(std::string name, bool handler) : FName(std::move(name)), FHandler(handler) {}
  std::string GetName() const override { return FName; }
  bool IsSignatureHandler() const override { return FHandler; }
  bool IsEncryptionHandler() const override { return FHandler; }
  bool IsSignatureFormatSupported(std::string_view) const override { return false; }
  bool IsEncryptionFormatSupported(std::string_view) const override { return false; }
  std::unique_ptr<TElPDFSecurityHandler> Create() const override { return nullptr; }

 private:
  std::string FName;
  bool FHandler;
};

TEST(HandlerRegistration, RegisteringLeavesAnotherClassOfTheSameNameInPlace) {
  const struct {
    const TElPDFSecurityHandlerClass* real;
    void (*registerIt)();
  } cases[] = {
      {&TElPDFPasswordSecurityHandler::Class(), RegisterPasswordSecurityHandler},
      {&TElPDFPublicKeySecurityHandler::Class(), RegisterPublicKeySecurityHandler},
      {&TElPDFAdvancedPublicKeySecurityHandler::Class(), RegisterPAdESSecurityHandler},
  };
  for (const auto& c : cases) {
    const std::string name = c.real->GetName();
    SCOPED_TRACE(name);
    UnregisterSecurityHandler(*c.real);
    const TNamesake namesake(name, true);
    RegisterSecurityHandler(namesake);
    EXPECT_EQ(ErrorOf(c.registerIt), TError{});
    EXPECT_EQ(FindSecurityHandlerClass(name, true, true), &namesake);
    UnregisterSecurityHandler(namesake);
    EXPECT_EQ(FindSecurityHandlerClass(name, true, true), nullptr) << "the call added a second class of the name";
    c.registerIt();
    EXPECT_EQ(FindSecurityHandlerClass(name, true, true), c.real);
  }
}

TEST(HandlerRegistration, ModulesRegisterInDependencyOrderAndEachEndRemovesItsOwn) {
  // Both modules started before main.
  EXPECT_EQ(FindSecurityHandlerClass(kPAdES, false, true), &TElPDFAdvancedPublicKeySecurityHandler::Class());
  EXPECT_EQ(FindSecurityHandlerClass(kPublicKey, true, true), &TElPDFPublicKeySecurityHandler::Class());

  FinalizePAdESModule();
  EXPECT_EQ(FindSecurityHandlerClass(kPAdES, false, true), nullptr);
  EXPECT_NE(FindSecurityHandlerClass(kPublicKey, true, true), nullptr);
  FinalizeSecurityHandlerModule();
  EXPECT_EQ(Order(), std::vector<std::string>{});

  InitializeSecurityHandlerModule();
  InitializePAdESModule();
  InitializeSecurityHandlerModule();  // started already: nothing
  EXPECT_EQ(Order(), (std::vector<std::string>{kPassword, kPublicKey, kPAdES}));
  // Before any signer engine, the public-key class answers what both serve.
  EXPECT_EQ(ResolvedBySubFilter("adbe.pkcs7.detached", false), kPublicKey);
  EXPECT_EQ(ResolvedBySubFilter("adbe.pkcs7.s4", true), kPublicKey);
}

TEST(HandlerRegistration, SixteenFirstEnginesAtOnceReorderOnce) {
  if (SigningHandlersRegistered()) GTEST_SKIP() << "an earlier test of this process created the first engine";
  // A class someone removed by hand does not stop the sequence, and comes back.
  UnregisterSecurityHandler(TElPDFPublicKeySecurityHandler::Class());
  ASSERT_EQ(Order(), (std::vector<std::string>{kPassword, kPAdES}));
  const int32_t runsBefore = SigningHandlersRegistrationRuns();

  constexpr int kEngines = 16;
  std::barrier start(kEngines);
  std::atomic<int> failures{0};
  std::vector<std::thread> engines;
  for (int i = 0; i < kEngines; ++i) {
    engines.emplace_back([&] {
      start.arrive_and_wait();
      try {
        EnsureSigningHandlersRegistered();
      } catch (...) {
        ++failures;
      }
      // Lookups race the registration of the other engines.
      FindSecurityHandlerClassBySubFilter("adbe.pkcs7.detached", false, true);
    });
  }
  for (std::thread& t : engines) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(SigningHandlersRegistrationRuns() - runsBefore, 1);
  EXPECT_TRUE(SigningHandlersRegistered());
  const std::vector<std::string> reordered{kPAdES, kPassword, kPublicKey};
  EXPECT_EQ(Order(), reordered);
  // fault: a known engine fault, with what happens; the row then checks the fault is still there.
  const struct {
    const char* subFilter;
    bool encryption;
    const std::string& expected;
    const char* fault;
  } lookups[] = {
      {"adbe.pkcs7.detached", false, kPAdES, nullptr}, {"adbe.pkcs7.sha1", false, kPAdES, nullptr},
      {"ETSI.CAdES.detached", false, kPAdES, nullptr}, {"adbe.x509.rsa_sha1", false, kPublicKey, nullptr},
      {"adbe.pkcs7.s4", true, kPAdES, nullptr},
  };
  for (const auto& l : lookups) {
    SCOPED_TRACE(l.subFilter);
    const std::string resolved = ResolvedBySubFilter(l.subFilter, l.encryption);
    if (l.fault) {
      std::cout << l.subFilter << ": known fault (" << l.fault << "): resolves to " << resolved << "\n";
      EXPECT_NE(resolved, l.expected) << "the fault is gone: remove its mark";
      continue;
    }
    EXPECT_EQ(resolved, l.expected);
  }
  // The same through the factory: a signature dictionary with an unknown /Filter.
  EXPECT_EQ(&GetSignatureSecurityHandler("Unknown.Filter", "adbe.pkcs7.detached")->HandlerClass(),
            &TElPDFAdvancedPublicKeySecurityHandler::Class());

  // A later engine changes nothing, not even an order someone changed since.
  EnsureSigningHandlersRegistered();
  EXPECT_EQ(Order(), reordered);
  UnregisterSecurityHandler(TElPDFPasswordSecurityHandler::Class());
  RegisterPasswordSecurityHandler();
  EnsureSigningHandlersRegistered();
  EXPECT_EQ(Order(), (std::vector<std::string>{kPAdES, kPublicKey, kPassword}));
  EXPECT_EQ(SigningHandlersRegistrationRuns() - runsBefore, 1);
}

TEST(HandlerRegistration, AFailedRegistrationReachesTheEngineAndTheNextEngineRepeats) {
  if (SigningHandlersRegistered()) GTEST_SKIP() << "an earlier test of this process created the first engine";
  // A class named "Standard" that is neither kind sits before the password class: the
  // removal by name takes it instead, so registering the password class again fails.
  const TNamesake namesake(kPassword, false);
  UnregisterSecurityHandler(TElPDFPasswordSecurityHandler::Class());
  RegisterSecurityHandler(namesake);
  RegisterPasswordSecurityHandler();
  ASSERT_EQ(Order(), (std::vector<std::string>{kPublicKey, kPAdES, kPassword, kPassword}));
  const int32_t runsBefore = SigningHandlersRegistrationRuns();

  EXPECT_EQ(ErrorOf(EnsureSigningHandlersRegistered).code, SB_PDF_ERROR_SECURITY_HANDLER_ALREADY_REGISTERED);
  EXPECT_FALSE(SigningHandlersRegistered());
  EXPECT_EQ(FindSecurityHandlerClass(kPublicKey, true, true), nullptr) << "the sequence stopped at the error";

  // The lock was let go and the whole sequence runs again.
  EXPECT_EQ(ErrorOf(EnsureSigningHandlersRegistered), TError{});
  EXPECT_TRUE(SigningHandlersRegistered());
  EXPECT_EQ(SigningHandlersRegistrationRuns() - runsBefore, 2);
  EXPECT_EQ(Order(), (std::vector<std::string>{kPAdES, kPassword, kPublicKey}));
}

}  // namespace
}  // namespace tessolde
