/*
 * Read-only records of what a document requires. A requirement has a type and owns its handlers,
 * and callers reach both through getters, while TElPDFDocument fills the private fields as a
 * friend.
 */
#pragma once
// Document requirements (the catalog's /Requirements) and their handlers.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/base/checked_list.h"

namespace tessolde {

class TElPDFRequirementHandler {
 public:
  const std::u16string& HandlerType() const { return FHandlerType; }
  const std::u16string& ScriptName() const { return FScriptName; }

 private:
  friend class TElPDFDocument;

  std::u16string FHandlerType;
  std::u16string FScriptName;
};

class TElPDFRequirement {
 public:
  const std::u16string& RequirementType() const { return FReqType; }
  int32_t HandlerCount() const { return static_cast<int32_t>(FReqHandlers.size()); }
  TElPDFRequirementHandler* Handlers(int32_t index) const { return CheckedItem(FReqHandlers, index); }

 private:
  friend class TElPDFDocument;

  std::u16string FReqType;
  // Handlers() lends out raw pointers into this list, so they must not outlive the requirement.
  std::vector<std::unique_ptr<TElPDFRequirementHandler>> FReqHandlers;
};

}  // namespace tessolde
