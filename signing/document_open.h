#pragma once
// What the document checks and updates of this folder share: opening a document that may
// be encrypted, and the validation settings of a chain checked against given anchors.

#include <string>
#include <vector>

#include "platform/validation.h"

namespace tessolde {

class TElPDFDocument;
class TStream;

// Opens doc over source, writing to destination (source itself when nothing is written),
// and decrypts it with password when it is encrypted; a password handler asks for it too.
void OpenDocumentWithPassword(TElPDFDocument& doc, TStream& source, TStream& destination,
                              const std::u16string& password);

// Chains validated against anchorsDER, what is missing fetched over HTTP; timeoutSeconds
// (above 0) limits each download's connection and whole exchange.
TValidationSettings ValidationAgainst(std::vector<std::string> anchorsDER, int timeoutSeconds);

}  // namespace tessolde
