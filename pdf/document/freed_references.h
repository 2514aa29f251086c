#pragma once
// The objects a removal frees, and the references the document still holds to them: every
// removal takes those out, so that no reader meets a dangling one.

#include <cstdint>
#include <set>
#include <utility>

namespace tessolde {

class TElPDFDictionary;
class TElPDFIndirect;

class TFreedReferences {
 public:
  // Frees ind (none for null) and remembers it.
  void Free(TElPDFIndirect* ind);
  // Takes every reference to a freed object out of the containers reachable from the
  // trailer, again while a pass frees more (an emptied /OBJR).
  void RemoveReferences(TElPDFDictionary* trailer);

 private:
  void RemoveReferencesOnce(TElPDFDictionary* trailer);
  // A marked-content reference to a freed object means nothing any more: it goes from
  // its array, or, standing alone, it is emptied and references to it go next pass.
  void DropObjRef(TElPDFDictionary* objr);

  std::set<std::pair<int32_t, int32_t>> FFreed;
};

}  // namespace tessolde
