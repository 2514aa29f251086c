// The process-wide registry of handler classes: registration and removal by name, the
// two look-ups, the factories' SubFilter fallback, and the indexed configuration names.
// Each test takes its classes out of the registry again.

#include "pdf/security/security_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/security/security_handler.h"
#include "tests/support/test_errors.h"

namespace tessolde {
namespace {

// A handler class described by data: its name, what it is, the SubFilters it serves.
class TFakeClass final : public TElPDFSecurityHandlerClass {
 public:
  // The two flags steer lookups by name and the two format lists steer lookups by SubFilter. They
  // are independent, so a test can build a class that is neither kind and yet answers SubFilters.
  TFakeClass(std::string name, bool signature, bool encryption, std::vector<std::string> signatureFormats = {},
             std::vector<std::string> encryptionFormats = {})
      : FName(std::move(name)),
        FSignature(signature),
        FEncryption(encryption),
        FSignatureFormats(std::move(signatureFormats)),
        FEncryptionFormats(std::move(encryptionFormats)) {}

  std::string GetName() const override { return FName; }
  bool IsSignatureHandler() const override { return FSignature; }
  bool IsEncryptionHandler() const override { return FEncryption; }
  bool IsSignatureFormatSupported(std::string_view subFilter) const override {
    return Serves(FSignatureFormats, subFilter);
  }
  bool IsEncryptionFormatSupported(std::string_view subFilter) const override {
    return Serves(FEncryptionFormats, subFilter);
  }
  // Defined after TFakeHandler, because make_unique needs the complete handler type.
  std::unique_ptr<TElPDFSecurityHandler> Create() const override;

 private:
  // "*" serves every SubFilter, the empty one included.
  static bool Serves(const std::vector<std::string>& formats, std::string_view subFilter) {
    // Comparison is exact and case-sensitive, and an empty list serves nothing.
    for (const std::string& f : formats)
      if (f == "*" || f == subFilter) return true;
    return false;
  }

  std::string FName;
  bool FSignature;
  bool FEncryption;
  std::vector<std::string> FSignatureFormats;
  std::vector<std::string> FEncryptionFormats;
};

// Remembers which class object made it, so that a test can tell by address which registration a
// factory chose. It holds a reference, so the class must outlive the handler.
class TFakeHandler : public TElPDFSecurityHandler {
 public:
  explicit TFakeHandler(const TFakeClass& handlerClass) : FClass(handlerClass) {}
  const TElPDFSecurityHandlerClass& HandlerClass() const override { return FClass; }

 private:
  const TFakeClass& FClass;
};

std::unique_ptr<TElPDFSecurityHandler> TFakeClass::Create() const {
  return std::make_unique<TFakeHandler>(*this);
}

// A handler class with static answers, made into a class object by the template.
class TTemplatedHandler : public TElPDFSecurityHandler {
 public:
  // These static answers describe an encryption handler only. The template turns them into the
  // virtual interface the registry works with.
  static std::string GetName() { return "RegistryTest.Templated"; }
  static bool IsEncryptionHandler() { return true; }
  static bool IsEncryptionFormatSupported(std::string_view subFilter) { return subFilter == "registry.test.s1"; }
  static const TElPDFSecurityHandlerClass& Class() {
    // One object for the whole process: its address is the same on every call, which the
    // comparisons by address need, and it outlives any TRegistrations in a test.
    static const TSecurityHandlerClassOf<TTemplatedHandler> handlerClass;
    return handlerClass;
  }
  const TElPDFSecurityHandlerClass& HandlerClass() const override { return Class(); }
  // Counts the calls instead of setting a flag, so that a second initialization would show as well
  // as a missing one.
  void Initialize() override { ++initialized; }
  int initialized = 0;
};

using ::tessolde::testing::ErrorOf;
using ::tessolde::testing::TError;

// The codes and texts are written out here rather than taken from the library's constants, so a
// change to either of them shows up as a failing test.
const TError kNotFound{0xB0102, "Security handler not found", "EElPDFError"};
const TError kAlreadyRegistered{0xB0101, "Security handler already registered", "EElPDFError"};

// Registrations taken back when it goes out of scope: declared after the classes it
// registers, it unregisters them while they still exist.
class TRegistrations {
 public:
  TRegistrations() = default;
  // A copy would take the same names back a second time and could remove an entry registered in
  // between.
  TRegistrations(const TRegistrations&) = delete;
  TRegistrations& operator=(const TRegistrations&) = delete;
  ~TRegistrations() {
    // All removals come before the first check. Each one goes by name, so as many calls are needed
    // as there were registrations, even where two entries share a name.
    for (auto it = FRegistered.rbegin(); it != FRegistered.rend(); ++it) UnregisterSecurityHandler(**it);
    for (const TElPDFSecurityHandlerClass* c : FRegistered)
      EXPECT_EQ(FindSecurityHandlerClass(c->GetName(), true, true), nullptr) << c->GetName() << " left registered";
  }
  void Register(const TElPDFSecurityHandlerClass& c) {
    // The registry goes first: if it refuses the class by throwing, nothing is recorded and the
    // destructor does not remove an entry this object never added.
    RegisterSecurityHandler(c);
    FRegistered.push_back(&c);
  }
  // Takes one registration back, as the registry does: the first of that name.
  void Unregister(const TElPDFSecurityHandlerClass& c) {
    UnregisterSecurityHandler(c);
    // Mirrors the registry's choice by dropping the first recorded entry of that name, not the one
    // whose address was passed. Both lists therefore keep the same entries when names repeat.
    for (auto it = FRegistered.begin(); it != FRegistered.end(); ++it) {
      if ((*it)->GetName() == c.GetName()) {
        FRegistered.erase(it);
        break;
      }
    }
  }

 private:
  std::vector<const TElPDFSecurityHandlerClass*> FRegistered;
};

TEST(SecurityRegistry, ANameRegistersOnce) {
  const TFakeClass first("RegistryTest.Once", true, true);
  const TFakeClass sameName("RegistryTest.Once", false, true);
  TRegistrations registry;
  registry.Register(first);
  // Calls the registry directly, since a refused registration must not be recorded for clean-up.
  // The same object is refused just like another one of the same name.
  EXPECT_EQ(ErrorOf([&] { RegisterSecurityHandler(first); }), kAlreadyRegistered);
  // The kinds differ here, signature and encryption against encryption only, yet the name is still
  // taken because the duplicate test accepts either kind.
  EXPECT_EQ(ErrorOf([&] { RegisterSecurityHandler(sameName); }), kAlreadyRegistered);
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Once", true, true), &first);
  // One entry: a single removal empties the name.
  registry.Unregister(first);
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Once", true, true), nullptr);
}

TEST(SecurityRegistry, AClassThatIsNeitherIsNeverFoundByName) {
  const TFakeClass neither("RegistryTest.Dup", false, false);
  const TFakeClass encryption("RegistryTest.Dup", false, true);
  TRegistrations registry;
  // The entry is in the list but no lookup by name can return it, and the duplicate test uses that
  // same lookup. That is why the second registration of the name below succeeds.
  registry.Register(neither);
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Dup", true, true), nullptr);
  // Its name is free, and a name match that does not qualify does not end the walk.
  registry.Register(encryption);
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Dup", true, false), &encryption);
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Dup", false, true), nullptr);

  // Removal goes by name: the first entry of that name goes, whichever class is passed.
  registry.Unregister(encryption);
  // The list held neither, then encryption. The call above passed encryption but removed neither,
  // so encryption is still found; the next call removes it.
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Dup", true, false), &encryption);
  registry.Unregister(encryption);
  EXPECT_EQ(FindSecurityHandlerClass("RegistryTest.Dup", true, false), nullptr);
  // Removing a class that is not there does nothing.
  EXPECT_EQ(ErrorOf([&] { UnregisterSecurityHandler(encryption); }), TError{});
}

TEST(SecurityRegistry, LookupByNameIsExactAndByKind) {
  const TFakeClass signature("RegistryTest.Sig", true, false);
  const TFakeClass encryption("RegistryTest.Enc", false, true);
  TRegistrations registry;
  registry.Register(signature);
  registry.Register(encryption);
  // With both kinds asked for, either one is enough, and with neither asked for even an exact name
  // finds nothing. The last three rows differ from a registered name by case, a trailing space and
  // a missing suffix.
  const struct {
    const char* name;
    bool encryption;
    bool signature;
    const TElPDFSecurityHandlerClass* expected;
  } cases[] = {
      {"RegistryTest.Sig", false, true, &signature}, {"RegistryTest.Sig", true, true, &signature},
      {"RegistryTest.Sig", true, false, nullptr},    {"RegistryTest.Enc", true, false, &encryption},
      {"RegistryTest.Enc", false, true, nullptr},    {"RegistryTest.Enc", false, false, nullptr},
      {"registrytest.enc", true, true, nullptr},     {"RegistryTest.Enc ", true, true, nullptr},
      {"RegistryTest", true, true, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindSecurityHandlerClass(c.name, c.encryption, c.signature), c.expected)
        << c.name << " encryption " << c.encryption << " signature " << c.signature;
  }
}

TEST(SecurityRegistry, LookupBySubFilterTakesTheFirstClassThatAnswers) {
  const TFakeClass first("RegistryTest.A", true, false, {"registry.sig"}, {});
  // Shares "registry.sig" with the first class, so that row shows registration order deciding. The
  // row for "registry.only.b" shows the walk going on past a class that does not answer.
  const TFakeClass second("RegistryTest.B", true, true, {"registry.sig", "registry.only.b"}, {"registry.enc"});
  TRegistrations registry;
  registry.Register(first);
  registry.Register(second);
  // The signature and encryption formats are separate lists: "registry.enc" asked for as a
  // signature format finds nothing, although the second class serves it for encryption.
  const struct {
    const char* subFilter;
    bool encryption;
    bool signature;
    const TElPDFSecurityHandlerClass* expected;
  } cases[] = {
      {"registry.sig", false, true, &first},   {"registry.only.b", false, true, &second},
      {"registry.enc", true, false, &second},  {"registry.enc", false, true, nullptr},
      {"registry.sig", true, false, nullptr},  {"REGISTRY.SIG", false, true, nullptr},
      {"registry.other", true, true, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindSecurityHandlerClassBySubFilter(c.subFilter, c.encryption, c.signature), c.expected)
        << c.subFilter << " encryption " << c.encryption << " signature " << c.signature;
  }
}

TEST(SecurityRegistry, FactoriesFallBackToANonEmptySubFilter) {
  const TFakeClass standard("RegistryTest.Standard", false, true, {}, {"registry.s4"});
  const TFakeClass pades("RegistryTest.PAdES", true, false, {"registry.detached"}, {});
  // Answers for every SubFilter, the empty one included: only a lookup that asks finds it.
  const TFakeClass anything("RegistryTest.Anything", false, false, {"*"}, {"*"});
  TRegistrations registry;
  registry.Register(standard);
  registry.Register(pades);
  // Must be registered last. The SubFilter walk stops at the first class that answers, so placed
  // earlier this one would take "registry.s4" and "registry.detached" from the classes those rows
  // expect.
  registry.Register(anything);

  // The handler returns a reference to its class object, so taking the address gives something to
  // compare with the registered class.
  const auto classOf = [](const std::unique_ptr<TElPDFSecurityHandler>& h) { return &h->HandlerClass(); };
  // In the second row the name already matches, so the SubFilter is never consulted, though the
  // standard class does not serve "registry.detached". The rows with an empty SubFilter expect no
  // handler even though the catch-all would answer, which proves that the factory does not ask.
  const struct {
    const char* what;
    bool encryption;
    const char* filter;
    const char* subFilter;
    const TElPDFSecurityHandlerClass* expected;  // null: "Security handler not found"
  } cases[] = {
      {"encryption by name", true, "RegistryTest.Standard", "", &standard},
      {"encryption by name, any SubFilter", true, "RegistryTest.Standard", "registry.detached", &standard},
      {"names are case-sensitive", true, "registrytest.standard", "", nullptr},
      {"then the SubFilter is asked", true, "registrytest.standard", "registry.s4", &standard},
      {"no name match, a SubFilter the first answers", true, "Other", "registry.s4", &standard},
      {"an empty SubFilter is not asked", true, "Other", "", nullptr},
      {"an encryption handler signs nothing", false, "RegistryTest.Standard", "", nullptr},
      {"signature by name", false, "RegistryTest.PAdES", "", &pades},
      {"signature by SubFilter", false, "Adobe.PPKLite", "registry.detached", &pades},
      {"signature, empty SubFilter", false, "Adobe.PPKLite", "", nullptr},
      {"the catch-all answers a SubFilter", false, "Adobe.PPKLite", "registry.unknown", &anything},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the lambda so that the handler survives the call and can be examined next
    // to the error. It is destroyed at the end of each row, before the classes it refers to.
    std::unique_ptr<TElPDFSecurityHandler> handler;
    const TError error = ErrorOf([&] {
      handler = c.encryption ? GetEncryptionSecurityHandler(c.filter, c.subFilter)
                             : GetSignatureSecurityHandler(c.filter, c.subFilter);
    });
    // On failure no handler was assigned, so the row ends before anything dereferences it.
    if (!c.expected) {
      EXPECT_EQ(error, kNotFound);
      continue;
    }
    EXPECT_EQ(error, TError{});
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(classOf(handler), c.expected);
  }
}

TEST(SecurityRegistry, TheFactoryMakesANewInitializedHandlerEachTime) {
  TRegistrations registry;
  registry.Register(TTemplatedHandler::Class());
  // One handler is reached by name and the other by the SubFilter fallback, so both routes through
  // the factory are covered. Both stay alive together, which makes their differing addresses proof
  // of two objects.
  std::unique_ptr<TElPDFSecurityHandler> a = GetEncryptionSecurityHandler("RegistryTest.Templated", "");
  std::unique_ptr<TElPDFSecurityHandler> b = GetEncryptionSecurityHandler("Other", "registry.test.s1");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
  for (const auto* h : {a.get(), b.get()}) {
    const auto* templated = dynamic_cast<const TTemplatedHandler*>(h);
    ASSERT_NE(templated, nullptr);
    // The test never calls Initialize itself, so a count of 1 means that creating the handler
    // through its class did so exactly once.
    EXPECT_EQ(templated->initialized, 1);
    EXPECT_EQ(&templated->HandlerClass(), &TTemplatedHandler::Class());
  }
  // The name is registered but not as a signature handler, and the empty SubFilter rules out the
  // fallback.
  EXPECT_EQ(ErrorOf([] { GetSignatureSecurityHandler("RegistryTest.Templated", ""); }), kNotFound);
}

TEST(SecurityRegistry, ConcurrentRegistrationsOfOneNameLetOneThrough) {
  // The duplicate test and the append are one step: of many threads registering the
  // same name at once, exactly one succeeds.
  constexpr int kThreads = 8;
  // A single round could pass by lucky timing, so the race is run many times, each time starting
  // with the name free.
  for (int round = 0; round < 50; ++round) {
    // Each thread gets its own class object of the same name. The vector is filled before any
    // thread starts and is only read afterwards.
    std::vector<std::unique_ptr<TFakeClass>> classes;
    for (int i = 0; i < kThreads; ++i)
      classes.push_back(std::make_unique<TFakeClass>("RegistryTest.Race", false, true));
    // Holds the threads back until all of them exist. Without it the first could finish
    // registering before the last was created, and nothing would compete.
    std::atomic<bool> go{false};
    std::atomic<int> succeeded{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop changes it while the threads run;
      // everything else is shared by reference and outlives the joins below.
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        try {
          RegisterSecurityHandler(*classes[i]);
          ++succeeded;
        } catch (const EElPDFError& e) {
          // Only the duplicate error counts as a refusal. Any other EElPDFError leaves both
          // counters alone, so the sum falls short and the checks at the end of the round fail.
          if (e.ErrorCode() == 0xB0101) ++refused;
        }
      });
    }
    go = true;
    // The counters are final, and the classes free of other users, only after every thread has
    // been joined.
    for (std::thread& t : threads) t.join();
    // Every entry of the name goes before the classes do.
    for (int i = 0; i < succeeded.load(); ++i) UnregisterSecurityHandler(*classes[0]);
    // An ASSERT leaves the test at once and destroys the classes, so these checks follow the
    // removal; otherwise the registry could keep pointers to destroyed objects for later tests.
    ASSERT_EQ(FindSecurityHandlerClass("RegistryTest.Race", true, true), nullptr) << "round " << round;
    ASSERT_EQ(succeeded.load(), 1) << "round " << round;
    EXPECT_EQ(refused.load(), kThreads - 1);
  }
}

TEST(ParseArraysText, SplitsIndexedNames) {
  // The second row has an index equal to count, the first value past the range, and a count of 0
  // refuses even index 0. In "CustomText]1[" the closing bracket is at 10 and the opening one at
  // 12, so the order is wrong although both are present.
  const struct {
    const char* name;
    int32_t count;
    const char* sub;  // null: an error
    int32_t index;
    const char* error;  // the message's fixed text
  } cases[] = {
      {"CustomText[2]", 3, "CustomText", 2, nullptr},
      {"CustomText[2]", 2, nullptr, 0, "Property index out of bound"},
      {"CustomText[-1]", 3, nullptr, 0, "Property index out of bound"},
      {"CustomText[0]", 0, nullptr, 0, "Property index out of bound"},
      {"CustomText[]", 3, nullptr, 0, "Invalid property name"},
      {"CustomText[x]", 3, nullptr, 0, "Invalid property name"},
      {"CustomText[1x]", 3, nullptr, 0, "Invalid property name"},
      {"CustomText", 3, nullptr, 0, "Invalid property name"},
      {"CustomText[1", 3, nullptr, 0, "Invalid property name"},
      {"CustomText]1[", 3, nullptr, 0, "Invalid property name"},
      {"a]b[1", 3, nullptr, 0, "Invalid property name"},
      {"[0]", 1, "", 0, nullptr},
      {"CustomText[1]abc", 3, "CustomText", 1, nullptr},
      {"Items[1][2]", 3, "Items", 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.count));
    // Starting values that no successful row expects, so a call that returned without writing its
    // outputs would fail the comparison.
    int32_t index = -7;
    std::string sub = "unchanged";
    const TError error = ErrorOf([&] { ParseArraysText(c.name, c.count, index, sub); });
    // A null pointer marks an error row, not an empty string: "[0]" is valid and yields an empty
    // sub.
    if (c.sub) {
      EXPECT_EQ(error, TError{});
      EXPECT_EQ(sub, c.sub);
      EXPECT_EQ(index, c.index);
    } else {
      EXPECT_EQ(error.code, 0x100004);
      EXPECT_EQ(error.className, "CoreException");
      // A search limited to position 0 is a prefix test, so the message may carry further text
      // after its fixed part.
      EXPECT_EQ(error.message.rfind(c.error, 0), 0u) << error.message;
    }
  }
}

}  // namespace
}  // namespace tessolde
