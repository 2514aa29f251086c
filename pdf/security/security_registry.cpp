/*
 * Keeps one process-wide list of pointers to handler classes, which it does not own, behind a
 * reader-writer lock, and turns a filter name or SubFilter into a new handler. Registration,
 * removal and clearing lock exclusively, while lookups share the lock. Both factories go through
 * CreateHandler, which tries the name, then the SubFilter, and calls Create on the class found
 * once no lock is held. ParseArraysText stands apart and touches no shared state.
 */
#include "pdf/security/security_registry.h"

#include <charconv>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "pdf/base/errors.h"
#include "pdf/security/security_handler.h"

namespace tessolde {
namespace {

constexpr int32_t kPropertyError = 0x100004;

struct TRegistry {
  std::shared_mutex lock;
  std::vector<const TElPDFSecurityHandlerClass*> classes;  // in registration order
};

TRegistry& Registry() {
  static TRegistry registry;  // never destroyed before the last lookup of the process
  return registry;
}

const TElPDFSecurityHandlerClass* FindByName(const std::vector<const TElPDFSecurityHandlerClass*>& classes,
                                             std::string_view name, bool encryption, bool signature) {
  for (const TElPDFSecurityHandlerClass* c : classes) {
    if (c->GetName() != name) continue;
    // A name match that does not qualify does not end the walk.
    if ((signature && c->IsSignatureHandler()) || (encryption && c->IsEncryptionHandler())) return c;
  }
  return nullptr;
}

// Each lookup takes and releases the reader lock by itself, so the class must still exist when
// Create runs, even if another thread has just unregistered it.
std::unique_ptr<TElPDFSecurityHandler> CreateHandler(std::string_view filter, std::string_view subFilter,
                                                     bool encryption, bool signature) {
  const TElPDFSecurityHandlerClass* c = FindSecurityHandlerClass(filter, encryption, signature);
  if (!c && !subFilter.empty()) c = FindSecurityHandlerClassBySubFilter(subFilter, encryption, signature);
  if (!c) throw EElPDFError(SB_PDF_ERROR_SECURITY_HANDLER_NOT_FOUND, pdfmsg::SecurityHandlerNotFound);
  return c->Create();
}

}  // namespace

void InitializeSecurityHandlers() {
  TRegistry& r = Registry();
  std::unique_lock guard(r.lock);
  r.classes.clear();
}

void FinalizeSecurityHandlers() {
  InitializeSecurityHandlers();
}

const TElPDFSecurityHandlerClass* FindSecurityHandlerClass(std::string_view name, bool encryption, bool signature) {
  TRegistry& r = Registry();
  std::shared_lock guard(r.lock);
  return FindByName(r.classes, name, encryption, signature);
}

const TElPDFSecurityHandlerClass* FindSecurityHandlerClassBySubFilter(std::string_view subFilter, bool encryption,
                                                                      bool signature) {
  TRegistry& r = Registry();
  std::shared_lock guard(r.lock);
  // Only the formats a class claims count here, not IsSignatureHandler or IsEncryptionHandler, so
  // a class that no name lookup returns can still be found.
  for (const TElPDFSecurityHandlerClass* c : r.classes) {
    if (signature && c->IsSignatureFormatSupported(subFilter)) return c;
    if (encryption && c->IsEncryptionFormatSupported(subFilter)) return c;
  }
  return nullptr;
}

void RegisterSecurityHandler(const TElPDFSecurityHandlerClass& handlerClass) {
  TRegistry& r = Registry();
  // The test and the append under one writer lock: two threads registering the same
  // name cannot both succeed.
  std::unique_lock guard(r.lock);
  // FindByName is called directly because FindSecurityHandlerClass would lock the same
  // non-recursive mutex again. With both kinds asked for, an entry of either kind blocks the name.
  if (FindByName(r.classes, handlerClass.GetName(), true, true))
    throw EElPDFError(SB_PDF_ERROR_SECURITY_HANDLER_ALREADY_REGISTERED, pdfmsg::SecurityHandlerAlreadyRegistered);
  r.classes.push_back(&handlerClass);
}

void UnregisterSecurityHandler(const TElPDFSecurityHandlerClass& handlerClass) {
  TRegistry& r = Registry();
  std::unique_lock guard(r.lock);
  const std::string name = handlerClass.GetName();
  // Names alone are compared, so a class of neither kind is removed too. The erase invalidates the
  // iterator, hence the immediate return.
  for (auto it = r.classes.begin(); it != r.classes.end(); ++it) {
    if ((*it)->GetName() == name) {
      r.classes.erase(it);
      return;
    }
  }
}

std::vector<const TElPDFSecurityHandlerClass*> KnownSecurityHandlerClasses() {
  TRegistry& r = Registry();
  std::shared_lock guard(r.lock);
  return r.classes;
}

std::unique_ptr<TElPDFSecurityHandler> GetEncryptionSecurityHandler(std::string_view filter,
                                                                    std::string_view subFilter) {
  return CreateHandler(filter, subFilter, true, false);
}

std::unique_ptr<TElPDFSecurityHandler> GetSignatureSecurityHandler(std::string_view filter,
                                                                   std::string_view subFilter) {
  return CreateHandler(filter, subFilter, false, true);
}

void ParseArraysText(std::string_view name, int32_t count, int32_t& index, std::string& sub) {
  const size_t open = name.find('[');
  const size_t close = name.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open)
    throw CoreException::Direct(pdfmsg::InvalidPropertyName, kPropertyError);
  // For "Items[1][2]" open is 5 and close is 7, so digits is "1" and the second pair is never
  // looked at.
  const std::string_view digits = name.substr(open + 1, close - open - 1);
  int64_t value = 0;
  // A minus sign is accepted, a plus sign or leading space is not. In 64 bits 3000000000 still
  // parses and is refused below as out of bound, whereas a number too big for int64_t makes the
  // name invalid.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    throw CoreException::Direct(pdfmsg::InvalidPropertyName, kPropertyError);
  if (value < 0 || value >= count) throw CoreException::Direct(pdfmsg::PropertyIndexOutOfBound, kPropertyError);
  // Written only after every check has passed, so a refused name leaves both outputs untouched.
  sub.assign(name.substr(0, open));
  index = static_cast<int32_t>(value);
}

}  // namespace tessolde
