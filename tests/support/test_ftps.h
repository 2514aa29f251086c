#pragma once
// A loopback FTPS server for tests of the download client: pyftpdlib (Debian's
// python3-pyftpdlib and python3-openssl, run with /usr/bin/python3) on 127.0.0.1, explicit
// TLS required on the control and data channels, passive mode, one account that may read
// a folder. The process is ended with the object.

#include <string>

namespace tessolde::testing {

class TTestFtps {
 public:
  // Serves root for user with password, presenting the PEM certificate and key given.
  // std::runtime_error when the server does not start.
  TTestFtps(const std::string& root, const std::string& certPath, const std::string& keyPath, const std::string& user,
            const std::string& password);
  ~TTestFtps();
  TTestFtps(const TTestFtps&) = delete;
  TTestFtps& operator=(const TTestFtps&) = delete;

  int Port() const { return FPort; }

 private:
  int FPid = -1;
  int FPort = 0;
};

// Whether /usr/bin/python3 has pyftpdlib and the TLS module it needs.
bool HaveFtpsServer();

}  // namespace tessolde::testing
