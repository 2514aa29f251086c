#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/errors.h"
#include "platform/text_encoding.h"

extern char** environ;

namespace tessolde {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPass{100};

class TFd {
 public:
  TFd() = default;
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset(int fd) {
    Close();
    FFd = fd;
  }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

 private:
  int FFd = -1;
};

void MakePipe(TFd& readEnd, TFd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw EElException(std::string("pipe: ") + std::strerror(errno), errno);
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
}

class TSpawnSetup {
 public:
  TSpawnSetup() {
    posix_spawn_file_actions_init(&Actions);
    posix_spawnattr_init(&Attr);
  }
  ~TSpawnSetup() {
    posix_spawn_file_actions_destroy(&Actions);
    posix_spawnattr_destroy(&Attr);
  }
  TSpawnSetup(const TSpawnSetup&) = delete;
  TSpawnSetup& operator=(const TSpawnSetup&) = delete;
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attr;
};

// What the program wrote, kept up to a limit; the rest is read and dropped, so that a tool
// that prints without end cannot fill the memory.
struct TOutput {
  std::string raw;
  size_t limit = 0;
  bool dropped = false;
};

// Reads what is waiting without blocking. False once the pipe reached end of file.
bool ReadAvailable(int fd, TOutput& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      const size_t room = out.limit > out.raw.size() ? out.limit - out.raw.size() : 0;
      const size_t kept = std::min(room, static_cast<size_t>(n));
      out.raw.append(buffer, kept);
      out.dropped = out.dropped || kept < static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// Writes to the child's input without letting a child that already closed it raise
// SIGPIPE in this process: the signal is blocked for this thread and a pending one consumed.
void WriteIgnoringPipeErrors(int fd, const std::string& data) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  size_t done = 0;
  bool broken = false;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n >= 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      broken = errno == EPIPE;
      break;
    }
  }
  if (broken && !sigismember(&old, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

uint32_t ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return static_cast<uint32_t>(-1);
}

// Answers the prompts in order, each once its text has appeared after the previous one.
class TPromptFeeder {
 public:
  TPromptFeeder(const std::vector<TPromptAnswer>& answers, TFd& input) : FAnswers(answers), FInput(input) {}
  void Feed(const std::string& raw) {
    while (FNext < FAnswers.size() && FInput.Get() >= 0) {
      const size_t at = raw.find(FAnswers[FNext].Prompt, FSearchFrom);
      if (at == std::string::npos) return;
      FSearchFrom = at + FAnswers[FNext].Prompt.size();
      WriteIgnoringPipeErrors(FInput.Get(), FAnswers[FNext].Answer + "\n");
      ++FNext;
    }
    // Nothing more to say: the child sees end of file instead of waiting for input.
    if (FNext >= FAnswers.size()) FInput.Close();
  }

 private:
  const std::vector<TPromptAnswer>& FAnswers;
  TFd& FInput;
  size_t FNext = 0;
  size_t FSearchFrom = 0;
};

// The output as UTF-8, with a mark where the rest was dropped.
std::string OutputText(const TOutput& out) {
  std::string text = Utf16ToUtf8(Utf8ToUtf16(out.raw));
  if (out.dropped) text += "\n[...]";
  return text;
}

// Waits up to `limit` for the child, reading its output meanwhile; the status when it ended.
std::optional<int> WaitWhileReading(pid_t pid, int outFd, bool& outOpen, TOutput& raw,
                                    std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (Clock::now() >= end) return std::nullopt;
    if (outOpen) {
      pollfd p{outFd, POLLIN, 0};
      ::poll(&p, 1, 50);
      outOpen = ReadAvailable(outFd, raw);
    } else {
      ::usleep(50000);
    }
  }
}

}  // namespace

uint32_t RunProcess(const std::vector<std::string>& argv, std::string& output, const TProcessOptions& options) {
  output.clear();
  if (argv.empty() || argv[0].empty()) throw EElException("No se ha indicado el programa que se debe ejecutar");
  const std::string& program = argv[0];

  TFd outRead, outWrite, inRead, inWrite;
  MakePipe(outRead, outWrite);
  const bool answering = !options.Answers.empty();
  if (answering) MakePipe(inRead, inWrite);

  TSpawnSetup setup;
  if (answering)
    posix_spawn_file_actions_adddup2(&setup.Actions, inRead.Get(), STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.Actions, outWrite.Get(), STDERR_FILENO);
  // A fresh signal state (a GUI may ignore SIGPIPE, which exec would pass on) and a group of
  // its own, so a time-out also stops whatever the tool started itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.Attr, &none);
  posix_spawnattr_setsigdefault(&setup.Attr, &all);
  posix_spawnattr_setpgroup(&setup.Attr, 0);
  posix_spawnattr_setflags(&setup.Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, program.c_str(), &setup.Actions, &setup.Attr, args.data(), environ);
  if (err != 0) throw EElException("No se puede ejecutar \"" + program + "\": " + std::strerror(err), err);
  // Only the child keeps these ends, so end of file arrives when it (and its children) finish.
  outWrite.Close();
  inRead.Close();
  ::fcntl(outRead.Get(), F_SETFL, ::fcntl(outRead.Get(), F_GETFL) | O_NONBLOCK);

  const auto timeout = options.Timeout.count() > 0 ? options.Timeout : std::chrono::milliseconds(65535LL * 1000);
  const auto deadline = Clock::now() + timeout;
  TOutput raw;
  raw.limit = options.MaxOutput;
  bool outOpen = true;
  TPromptFeeder feeder(options.Answers, inWrite);
  std::optional<int> status;
  bool cancelled = false;

  while (!status) {
    if (outOpen) {
      pollfd p{outRead.Get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(kPass.count()));
      outOpen = ReadAvailable(outRead.Get(), raw);
      if (answering) feeder.Feed(raw.raw);
    } else {
      ::usleep(static_cast<useconds_t>(kPass.count() * 1000));
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) status = st;
    if (options.OnPass) options.OnPass();
    if (!status && options.Cancelled && options.Cancelled()) {
      cancelled = true;
      break;
    }
    if (!status && Clock::now() >= deadline) break;
  }

  if (!status) {
    ::kill(-pid, SIGTERM);
    bool open = outOpen;
    if (!WaitWhileReading(pid, outRead.Get(), open, raw, options.KillGrace)) {
      ::kill(-pid, SIGKILL);
      int st = 0;
      while (::waitpid(pid, &st, 0) == -1 && errno == EINTR) {
      }
    }
    ::kill(-pid, SIGKILL);  // anything the tool left behind in its group
    ReadAvailable(outRead.Get(), raw);
    output = OutputText(raw);
    return cancelled ? kProcessCancelled : kProcessTimedOut;
  }

  // The child has ended; what it wrote last may still be in the pipe. A process it left
  // running could hold the pipe open for ever, so the drain also stops at the deadline.
  inWrite.Close();
  while (outOpen && Clock::now() < deadline) {
    pollfd p{outRead.Get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kPass.count()));
    outOpen = ReadAvailable(outRead.Get(), raw);
    if (options.OnPass) options.OnPass();
    if (options.Cancelled && options.Cancelled()) break;
  }
  output = OutputText(raw);
  return ExitCodeOf(*status);
}

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ExecutableDir() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

std::string FindProgram(const std::string& name, std::vector<std::string>* searched) {
  if (searched) searched->clear();
  // A name with a folder in it is not looked up: it would escape the places listed.
  if (name.empty() || name.find('/') != std::string::npos) return {};
  std::vector<std::string> dirs;
  if (std::string exeDir = ExecutableDir(); !exeDir.empty()) dirs.push_back(exeDir);
  if (const char* path = std::getenv("PATH")) {
    std::string list(path);
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      std::string dir = list.substr(start, end - start);
      // Empty and relative entries name the current folder or depend on it.
      if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
      start = end + 1;
    }
  }
  for (const std::string& dir : dirs) {
    if (searched) searched->push_back(dir);
    const std::string candidate = Join(dir, name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace tessolde
