#pragma once
// Base class of the security handlers. For now it carries only what the signature
// records use: the document served and the update of an existing signature.

#include <string>

namespace tessolde {

class TElPDFDocument;

class TElPDFSecurityHandler {
 public:
  virtual ~TElPDFSecurityHandler() = default;

  TElPDFDocument* Document() const { return FDocument; }
  void SetDocument(TElPDFDocument* document) { FDocument = document; }

  // Extends an existing signature; returns its new value when signatureValueChanged
  // is set. The base changes nothing.
  virtual std::string UpdateSignature(bool& signatureValueChanged, bool& documentChanged) {
    signatureValueChanged = false;
    documentChanged = false;
    return {};
  }

 protected:
  TElPDFDocument* FDocument = nullptr;
};

}  // namespace tessolde
