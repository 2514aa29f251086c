/*
 * Runs a Python script as a child process, with its port taken from the "PORT " line SpawnServer
 * waits for and its end left to StopServer; the module probe uses the same interpreter, so its
 * answer holds for the server.
 */
#include "tests/support/test_ftps.h"

#include "tests/support/test_http.h"
#include "tests/support/test_support.h"

namespace tessolde::testing {

TTestFtps::TTestFtps(const std::string& root, const std::string& certPath, const std::string& keyPath,
                     const std::string& user, const std::string& password) {
  FPort = SpawnServer(
      {"/usr/bin/python3", SourcePath("tests/support/test_ftps.py"), root, certPath, keyPath, user, password}, "PORT ",
      "", FPid);
}

TTestFtps::~TTestFtps() {
  StopServer(FPid);
}

bool HaveFtpsServer() {
  return RunProgram({"/usr/bin/python3", "-c", "import pyftpdlib.handlers, OpenSSL; pyftpdlib.handlers.TLS_FTPHandler"})
             .exitCode == 0;
}

}  // namespace tessolde::testing
