#include "pdf/document/module.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/errors.h"

namespace tessolde {

namespace pdfmodule {
namespace {

struct THook {
  TPDFModuleProc initialize;
  TPDFModuleProc finalize;
  bool operator==(const THook&) const = default;
};

struct TModuleState {
  // Recursive so that a hook may ask whether the module has started.
  std::recursive_mutex lock;
  std::vector<THook> hooks;
  // hooks[0, started) have run their initialiser and not yet their finaliser.
  size_t started = 0;
  bool initialized = false;
  int64_t startCount = 0;
};

// Never destroyed: a shut-down from another object's destructor at exit still finds it.
TModuleState& State() {
  static TModuleState* state = new TModuleState;
  return *state;
}

void RunFinalizer(const THook& hook) {
  if (!hook.finalize) return;
  try {
    hook.finalize();
  } catch (...) {
    // One failing finaliser must not keep the others from releasing their resources.
    RethrowIfFatal();
  }
}

}  // namespace

void AddModuleStartupHook(TPDFModuleProc initialize, TPDFModuleProc finalize) {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  const THook hook{initialize, finalize};
  if (std::find(s.hooks.begin(), s.hooks.end(), hook) != s.hooks.end()) return;
  s.hooks.push_back(hook);
  if (!s.initialized) return;
  try {
    InternalInitialize();
  } catch (...) {
    s.hooks.pop_back();
    throw;
  }
}

void RemoveModuleStartupHook(TPDFModuleProc initialize, TPDFModuleProc finalize) {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  const auto it = std::find(s.hooks.begin(), s.hooks.end(), THook{initialize, finalize});
  if (it == s.hooks.end()) return;
  const auto index = static_cast<size_t>(it - s.hooks.begin());
  const THook hook = *it;
  s.hooks.erase(it);
  if (index < s.started) {
    --s.started;
    RunFinalizer(hook);
  }
}

bool Initialized() {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  return s.initialized;
}

void Initialize() {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  if (s.initialized) return;
  s.initialized = true;
  try {
    InternalInitialize();
  } catch (...) {
    InternalFinalize();
    s.initialized = false;
    throw;
  }
}

// Runs the initialisers that have not run yet, in registration order.
void InternalInitialize() {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  while (s.started < s.hooks.size()) {
    // A copy: the hook may add or remove hooks.
    const TPDFModuleProc initialize = s.hooks[s.started].initialize;
    if (initialize) initialize();
    ++s.started;
  }
}

// Runs the finalisers of the started hooks, the last started first.
void InternalFinalize() {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  while (s.started > 0) {
    --s.started;
    const THook hook = s.hooks[s.started];
    RunFinalizer(hook);
  }
}

void ModuleStartup() {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  if (s.startCount++ > 0) return;
  try {
    Initialize();
  } catch (...) {
    --s.startCount;
    throw;
  }
}

void ModuleShutdown() {
  TModuleState& s = State();
  std::lock_guard guard(s.lock);
  if (s.startCount == 0) return;
  if (--s.startCount > 0 || !s.initialized) return;
  InternalFinalize();
  s.initialized = false;
}

}  // namespace pdfmodule

}  // namespace tessolde
