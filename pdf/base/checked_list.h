#pragma once
// Indexed access to the owned record lists, with the engine's bounds error.

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf/base/errors.h"

namespace tessolde {

// list[index], or EElPDFError "Index out of bounds (%d)" outside the list.
template <class T>
T* CheckedItem(const std::vector<std::unique_ptr<T>>& list, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= list.size())
    throw EElPDFError(SB_PDF_ERROR_INDEX_OUT_OF_BOUNDS, FormatMessage(pdfmsg::IndexOutOfBounds, index));
  return list[static_cast<size_t>(index)].get();
}

}  // namespace tessolde
