/*
 * Turns errno values into short Spanish reasons; the error_code overload passes its number to the
 * int one, which holds the table.
 */
#include "util/system_reason.h"

#include <cerrno>

namespace tessolde {

std::string MotivoSistema(int errnum) {
  switch (errnum) {
    case ENOENT:
      return "no existe";
    case EACCES:
    case EPERM:
      return "permiso denegado";
    case EEXIST:
      return "ya existe";
    case ENOTDIR:
      return "una parte de la ruta no es una carpeta";
    case EISDIR:
      return "es una carpeta";
    // A used-up quota reads the same as a full disk.
    case ENOSPC:
    case EDQUOT:
      return "no queda espacio en el disco";
    case EROFS:
      return "el sistema de ficheros es de solo lectura";
    case ENAMETOOLONG:
      return "el nombre es demasiado largo";
    case ELOOP:
      return "demasiados enlaces simbólicos";
    case EMFILE:
    case ENFILE:
      return "demasiados ficheros abiertos";
    case ENOTEMPTY:
      return "la carpeta no está vacía";
    case EBUSY:
      return "está en uso";
    case EIO:
      return "error de entrada/salida";
    case EXDEV:
      return "está en otro sistema de ficheros";
    default:
      // Keeps the number, so an unlisted error can still be identified.
      return "error del sistema " + std::to_string(errnum);
  }
}

// The category is not consulted: the value is read as an errno number.
std::string MotivoSistema(const std::error_code& error) {
  return MotivoSistema(error.value());
}

}  // namespace tessolde
