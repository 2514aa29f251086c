#pragma once
// The process-wide registry of security handler classes. The engine never names a
// concrete handler: for an /Encrypt or signature dictionary it asks here for the class
// that answers to the /Filter name, falling back to the /SubFilter, and creates one.
// The signing layer registers its classes by explicit calls (static libraries would drop
// self-registering objects). Lookups share a reader lock; changes take the writer lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessolde {

class TElPDFSecurityHandler;
class TElPDFSecurityHandlerClass;
class TElPDFObject;
class TElPDFString;

// Empties the registry (module start-up and end). The registry itself lives as long as
// the process, so a lookup outside the module's lifetime finds nothing rather than
// touching freed memory.
void InitializeSecurityHandlers();
void FinalizeSecurityHandlers();

// The first registered class whose GetName equals name (case-sensitive) and that is a
// signature handler (when signature) or else an encryption handler (when encryption).
const TElPDFSecurityHandlerClass* FindSecurityHandlerClass(std::string_view name, bool encryption, bool signature);
// The first registered class that supports subFilter as a signature format (when
// signature) or else as an encryption format (when encryption).
const TElPDFSecurityHandlerClass* FindSecurityHandlerClassBySubFilter(std::string_view subFilter, bool encryption,
                                                                      bool signature);
// "Security handler already registered" when a handler of the same name is there. The
// class object must outlive its registration.
void RegisterSecurityHandler(const TElPDFSecurityHandlerClass& handlerClass);
// Removes the first class of the same name; nothing when there is none.
void UnregisterSecurityHandler(const TElPDFSecurityHandlerClass& handlerClass);
// The registered classes in registration order: a copy, taken under the reader lock, so
// that callers may walk it while other threads register.
std::vector<const TElPDFSecurityHandlerClass*> KnownSecurityHandlerClasses();
// A new handler for an /Encrypt or a signature dictionary: by /Filter, then by a
// non-empty /SubFilter; "Security handler not found" when no class serves either.
std::unique_ptr<TElPDFSecurityHandler> GetEncryptionSecurityHandler(std::string_view filter,
                                                                    std::string_view subFilter);
std::unique_ptr<TElPDFSecurityHandler> GetSignatureSecurityHandler(std::string_view filter, std::string_view subFilter);

// A name and its value, as found in a name tree; neither is owned.
class TElPDFNameValuePair {
 public:
  TElPDFNameValuePair(TElPDFString* name, TElPDFObject* value) : FName(name), FValue(value) {}
  TElPDFString* Name() const { return FName; }
  TElPDFObject* Value() const { return FValue; }

 private:
  TElPDFString* FName;
  TElPDFObject* FValue;
};

// Splits an indexed configuration name "Sub[Index]": "Invalid property name" without
// both brackets in order or with an index that is no decimal number, "Property index out
// of bound" outside 0 to count - 1 (both CoreException 0x100004). Text after "]" is
// ignored.
void ParseArraysText(std::string_view name, int32_t count, int32_t& index, std::string& sub);

}  // namespace tessolde
