#pragma once
// Start-up and shut-down of the document engine module: the process-wide resources (a
// handler registry with its lock, for one) that live between them.

namespace tessolde {

namespace pdfmodule {

// A process-wide resource that lives between the module's start-up and shut-down, such
// as a handler registry with its lock.
using TPDFModuleProc = void (*)();

// Adds a pair of hooks run by InternalInitialize and InternalFinalize (finalisers in the
// reverse order of registration). When the module has started already, initialize runs
// at once. Adding the same pair twice has no effect.
void AddModuleStartupHook(TPDFModuleProc initialize, TPDFModuleProc finalize);
// Removes the pair; when the module has started, its finalize runs now.
void RemoveModuleStartupHook(TPDFModuleProc initialize, TPDFModuleProc finalize);

bool Initialized();
// Runs InternalInitialize once, unless the module has started already. When a hook
// throws, the hooks already run are finalised and the module stays stopped.
void Initialize();
void InternalInitialize();
void InternalFinalize();

// The start counter: the first start-up runs Initialize, the shut-down that brings the
// counter back to zero runs InternalFinalize. Extra shut-downs are ignored.
void ModuleStartup();
void ModuleShutdown();

// Start-up for the lifetime of a scope (for main and tests).
class TPDFModuleScope {
 public:
  TPDFModuleScope() { ModuleStartup(); }
  ~TPDFModuleScope() { ModuleShutdown(); }
  TPDFModuleScope(const TPDFModuleScope&) = delete;
  TPDFModuleScope& operator=(const TPDFModuleScope&) = delete;
};

}  // namespace pdfmodule

}  // namespace tessolde
