#include "platform/detached_start.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"

extern char** environ;

namespace tessolde {

void StartDetached(const std::vector<std::string>& argv, int execFd) {
  if (argv.empty()) throw EElException("No program to start");
  const std::string& name = argv.front();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The grandchild reports a failed exec through the pipe; a successful one closes it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw EElException(name + ": cannot be started (" + std::strerror(errno) + ")");
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    throw EElException(name + ": cannot be started (" + std::strerror(error) + ")");
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent may have threads.
    const pid_t grandchild = fork();
    if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
    setsid();
    if (execFd >= 0) {
      // A script's interpreter reads it through /dev/fd/N, which must stay open.
      fcntl(execFd, F_SETFD, 0);
      fexecve(execFd, args.data(), environ);
    } else {
      execve(args[0], args.data(), environ);
    }
    const int error = errno;
    const ssize_t written = write(report[1], &error, sizeof error);
    _exit(written == static_cast<ssize_t>(sizeof error) ? 127 : 126);
  }
  close(report[1]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = read(report[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw EElException(name + ": cannot be started (fork failed)");
  if (n == static_cast<ssize_t>(sizeof error))
    throw EElException(name + ": cannot be started (" + std::strerror(error) + ")");
}

}  // namespace tessolde
