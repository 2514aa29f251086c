#pragma once
// Why a system call failed, in the user's words. The program speaks Spanish whatever the
// machine's locale, so strerror's text (English under the C locale) is not shown to the user.

#include <string>
#include <system_error>

namespace tessolde {

// The reason of errno value errnum ("no existe", "permiso denegado", ...); a value without
// words of its own reads "error del sistema N".
std::string MotivoSistema(int errnum);
// The same for an error code of the system or generic category; any other category gives
// its value the same way.
std::string MotivoSistema(const std::error_code& error);

}  // namespace tessolde
