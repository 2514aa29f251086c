/*
 * Checks fixed errno values against their Spanish text, the numbered fallback, and an error code
 * produced by a real file system failure.
 */
#include "util/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace tessolde {
namespace {

TEST(MotivoSistema, CommonReasonsInSpanishAndTheRestByNumber) {
  const std::pair<int, const char*> casos[] = {
      {ENOENT, "no existe"},
      {EACCES, "permiso denegado"},
      {ENOSPC, "no queda espacio en el disco"},
      {EROFS, "el sistema de ficheros es de solo lectura"},
      {EPROTO, "error del sistema 71"},
  };
  for (const auto& [err, texto] : casos) EXPECT_EQ(MotivoSistema(err), texto) << err;
  // An error code as std::filesystem reports it.
  std::error_code ec;
  // Folders cannot be created under /proc, so this fails. The check asks only for a reason in
  // words, not for a particular one.
  std::filesystem::create_directories("/proc/self/no-se-puede/aqui", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(MotivoSistema(ec).find("error del sistema"), std::string::npos) << MotivoSistema(ec);
}

}  // namespace
}  // namespace tessolde
