#pragma once
// Marking an object changed for the next save, from anywhere inside it.

#include "pdf/syntax/containers.h"
#include "pdf/syntax/indirect.h"

namespace tessolde {

// Every container from obj up to its indirect object renders itself anew, and that
// indirect object is written by the next save. A direct object of the trailer has no
// indirect object: the trailer is written anew by every save.
inline void MarkContainerChanged(TElPDFObject* obj) {
  for (TElPDFObject* p = obj; p; p = p->Parent()) {
    if (auto* ind = PDFCast<TElPDFIndirect>(p)) {
      ind->XrefAdd();
      return;
    }
    if (auto* container = PDFCast<TElPDFArray>(p)) container->SetRenderDeferred();
  }
}

}  // namespace tessolde
