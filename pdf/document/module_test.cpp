// Start-up and shut-down of the document engine module and its hooks.

#include "pdf/document/module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/errors.h"

namespace tessolde {
namespace {

std::vector<std::string> gEvents;
void InitA() {
  gEvents.push_back("init A");
}
void FinA() {
  gEvents.push_back("fin A");
}
void InitB() {
  gEvents.push_back("init B");
}
void FinB() {
  gEvents.push_back("fin B");
}
void InitFails() {
  gEvents.push_back("init fails");
  throw EElException("registry could not be created");
}
void FinFails() {
  gEvents.push_back("fin fails");
  throw EElException("cannot release");
}

// The module is process-wide: each test leaves it stopped and without its hooks.
class ModuleStartup : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    ASSERT_FALSE(pdfmodule::Initialized());
  }
  void TearDown() override {
    for (auto [init, fin] : {std::pair{&InitA, &FinA}, {&InitB, &FinB}, {&InitFails, &FinA}, {&InitB, &FinFails}})
      pdfmodule::RemoveModuleStartupHook(init, fin);
    while (pdfmodule::Initialized()) pdfmodule::ModuleShutdown();
  }
  using Events = std::vector<std::string>;
};

TEST_F(ModuleStartup, CounterRunsStartAndStopOnce) {
  pdfmodule::AddModuleStartupHook(&InitA, &FinA);
  pdfmodule::AddModuleStartupHook(&InitB, &FinB);
  pdfmodule::AddModuleStartupHook(&InitA, &FinA);  // already there
  EXPECT_EQ(gEvents, Events{});

  pdfmodule::ModuleStartup();
  pdfmodule::ModuleStartup();
  pdfmodule::Initialize();
  EXPECT_TRUE(pdfmodule::Initialized());
  EXPECT_EQ(gEvents, (Events{"init A", "init B"}));

  pdfmodule::ModuleShutdown();
  EXPECT_TRUE(pdfmodule::Initialized());
  pdfmodule::ModuleShutdown();
  EXPECT_FALSE(pdfmodule::Initialized());
  pdfmodule::ModuleShutdown();  // one too many: ignored
  EXPECT_EQ(gEvents, (Events{"init A", "init B", "fin B", "fin A"}));

  // The module can start again later.
  gEvents.clear();
  {
    pdfmodule::TPDFModuleScope scope;
    EXPECT_TRUE(pdfmodule::Initialized());
  }
  EXPECT_EQ(gEvents, (Events{"init A", "init B", "fin B", "fin A"}));
}

TEST_F(ModuleStartup, HooksAddedOrRemovedWhileRunning) {
  pdfmodule::TPDFModuleScope scope;
  pdfmodule::AddModuleStartupHook(&InitA, &FinA);
  EXPECT_EQ(gEvents, Events{"init A"});
  // A repeated internal start-up or shut-down does not run a hook twice.
  pdfmodule::InternalInitialize();
  EXPECT_EQ(gEvents, Events{"init A"});
  pdfmodule::AddModuleStartupHook(&InitB, &FinB);
  pdfmodule::RemoveModuleStartupHook(&InitA, &FinA);
  EXPECT_EQ(gEvents, (Events{"init A", "init B", "fin A"}));
  pdfmodule::InternalFinalize();
  pdfmodule::InternalFinalize();
  EXPECT_EQ(gEvents, (Events{"init A", "init B", "fin A", "fin B"}));
}

TEST_F(ModuleStartup, FailingHooks) {
  pdfmodule::AddModuleStartupHook(&InitA, &FinA);
  pdfmodule::AddModuleStartupHook(&InitFails, &FinA);
  // The hooks started before the failure are stopped again, and the module stays stopped.
  EXPECT_THROW(pdfmodule::ModuleStartup(), EElException);
  EXPECT_FALSE(pdfmodule::Initialized());
  EXPECT_EQ(gEvents, (Events{"init A", "init fails", "fin A"}));
  pdfmodule::RemoveModuleStartupHook(&InitFails, &FinA);

  // A failing finaliser does not keep the others from running.
  gEvents.clear();
  pdfmodule::AddModuleStartupHook(&InitB, &FinFails);
  pdfmodule::ModuleStartup();
  pdfmodule::ModuleShutdown();
  EXPECT_EQ(gEvents, (Events{"init A", "init B", "fin fails", "fin A"}));
  EXPECT_FALSE(pdfmodule::Initialized());

  // A hook that fails while added to a running module is not kept.
  gEvents.clear();
  pdfmodule::ModuleStartup();
  EXPECT_THROW(pdfmodule::AddModuleStartupHook(&InitFails, &FinA), EElException);
  pdfmodule::ModuleShutdown();
  EXPECT_EQ(gEvents, (Events{"init A", "init B", "init fails", "fin fails", "fin A"}));
}

}  // namespace
}  // namespace tessolde
