/*
 * Opens a possibly encrypted document with a password, and builds chain validation settings whose
 * downloads go through HttpFetch.
 */
#include "signing/document_open.h"

#include <chrono>

#include "pdf/document/document.h"
#include "platform/tsp_http.h"
#include "signing/password_handler.h"

namespace tessolde {

void OpenDocumentWithPassword(TElPDFDocument& doc, TStream& source, TStream& destination,
                              const std::u16string& password) {
  // Set before Open, which may already need the password. The lambda holds a reference, so
  // password must live as long as doc can raise this event.
  doc.OnDecryptionInfoNeeded = [&password](TElPDFDocument* d) { GiveDocumentPassword(*d, password); };
  doc.Open(source, destination);
  if (doc.Encrypted()) {
    GiveDocumentPassword(doc, password);
    doc.Decrypt();
  }
}

TValidationSettings ValidationAgainst(std::vector<std::string> anchorsDER, int timeoutSeconds) {
  TValidationSettings settings;
  settings.trustAnchorsDER = std::move(anchorsDER);
  THttpLimits limits;
  // Zero or a negative value keeps the default limits of THttpLimits.
  if (timeoutSeconds > 0) limits.connectTimeout = limits.timeout = std::chrono::seconds(timeoutSeconds);
  settings.fetch = [limits](const std::string& url, const std::string& body, const std::string& contentType) {
    return HttpFetch(url, body, contentType, limits);
  };
  return settings;
}

}  // namespace tessolde
