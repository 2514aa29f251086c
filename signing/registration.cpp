#include "signing/registration.h"

#include <atomic>
#include <mutex>

#include "pdf/security/security_registry.h"
#include "platform/errors.h"
#include "signing/pades_handler.h"
#include "signing/password_handler.h"
#include "signing/publickey_handler.h"

namespace tessolde {
namespace {

// One lock for module start and end and for the engines' one-time re-registration, so
// neither sees the other half done. Constant-initialised: the start-up object below may
// take it before main.
std::mutex gLock;
bool gHandlerModuleInitialized = false;  // under gLock
bool gPAdESModuleInitialized = false;    // under gLock
// Read without the lock by every engine after the first, hence atomic.
std::atomic<bool> gHandlersRegistered{false};
std::atomic<int32_t> gRegistrationRuns{0};

const TElPDFSecurityHandlerClass& PasswordClass() {
  return TElPDFPasswordSecurityHandler::Class();
}
const TElPDFSecurityHandlerClass& PublicKeyClass() {
  return TElPDFPublicKeySecurityHandler::Class();
}
const TElPDFSecurityHandlerClass& PAdESClass() {
  return TElPDFAdvancedPublicKeySecurityHandler::Class();
}

// Module start before main, module end after it. The registry and the class objects are
// function statics first reached from the constructor, so they are destroyed after this
// object and its destructor still finds them.
struct TModuleLifetime {
  TModuleLifetime() {
    InitializeSecurityHandlerModule();
    InitializePAdESModule();
  }
  ~TModuleLifetime() {
    FinalizePAdESModule();
    FinalizeSecurityHandlerModule();
  }
  TModuleLifetime(const TModuleLifetime&) = delete;
  TModuleLifetime& operator=(const TModuleLifetime&) = delete;
};
const TModuleLifetime gModules;

}  // namespace

void InitializeSecurityHandlerModule() {
  std::lock_guard guard(gLock);
  if (gHandlerModuleInitialized) return;
  RegisterPasswordSecurityHandler();
  RegisterPublicKeySecurityHandler();
  gHandlerModuleInitialized = true;
}

void InitializePAdESModule() {
  std::lock_guard guard(gLock);
  if (gPAdESModuleInitialized) return;
  RegisterPAdESSecurityHandler();
  gPAdESModuleInitialized = true;
}

void FinalizeSecurityHandlerModule() {
  std::lock_guard guard(gLock);
  if (!gHandlerModuleInitialized) return;
  UnregisterSecurityHandler(PasswordClass());
  UnregisterSecurityHandler(PublicKeyClass());
  gHandlerModuleInitialized = false;
}

void FinalizePAdESModule() {
  std::lock_guard guard(gLock);
  if (!gPAdESModuleInitialized) return;
  UnregisterSecurityHandler(PAdESClass());
  gPAdESModuleInitialized = false;
}

void EnsureSigningHandlersRegistered() {
  if (gHandlersRegistered.load(std::memory_order_acquire)) return;
  std::lock_guard guard(gLock);
  if (gHandlersRegistered.load(std::memory_order_relaxed)) return;  // another engine finished first
  gRegistrationRuns.fetch_add(1, std::memory_order_relaxed);
  // Removing first makes the order below hold whatever was registered before, in
  // whatever order; a class someone already removed is no reason to stop.
  for (const TElPDFSecurityHandlerClass* c : {&PasswordClass(), &PublicKeyClass(), &PAdESClass()}) {
    try {
      UnregisterSecurityHandler(*c);
    } catch (...) {
      RethrowIfFatal();
    }
  }
  RegisterSecurityHandler(PAdESClass());
  RegisterSecurityHandler(PasswordClass());
  RegisterSecurityHandler(PublicKeyClass());
  gHandlersRegistered.store(true, std::memory_order_release);
}

bool SigningHandlersRegistered() {
  return gHandlersRegistered.load(std::memory_order_acquire);
}

int32_t SigningHandlersRegistrationRuns() {
  return gRegistrationRuns.load(std::memory_order_relaxed);
}

}  // namespace tessolde
