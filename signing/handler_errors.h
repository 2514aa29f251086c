#pragma once
// The errors of the public-key and PAdES signature handlers, apart from the handlers so
// that the CMS editing they share can raise them without including either handler.

#include "pdf/base/errors.h"

namespace tessolde {

class EElPDFPublicKeySecurityHandlerError : public EElPDFSecurityHandlerError {
 public:
  using EElPDFSecurityHandlerError::EElPDFSecurityHandlerError;
  const char* ClassName() const override { return "EElPDFPublicKeySecurityHandlerError"; }
};

class EElPDFAdvancedPublicKeySecurityHandlerError : public EElPDFPublicKeySecurityHandlerError {
 public:
  using EElPDFPublicKeySecurityHandlerError::EElPDFPublicKeySecurityHandlerError;
  const char* ClassName() const override { return "EElPDFAdvancedPublicKeySecurityHandlerError"; }
};

}  // namespace tessolde
