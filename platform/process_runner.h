#pragma once
// Running an external tool and collecting what it prints. The program gets an argument
// vector (no shell parses anything, so blanks, quotes or "$()" in a file name stay one
// argument); its standard output and standard error share one pipe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessolde {

// The exit code reported when the program had to be stopped at its time-out.
inline constexpr uint32_t kProcessTimedOut = 259;
// The exit code reported when the caller cancelled the run and the program was stopped.
inline constexpr uint32_t kProcessCancelled = 0xFFFFFFFEu;

// An answer line written to the program's standard input once Prompt has appeared in its
// output (after the previous answer's prompt): tools that read passwords from a prompt
// refuse answers sent before they ask.
struct TPromptAnswer {
  std::string Prompt;
  std::string Answer;  // written followed by a newline
};

struct TProcessOptions {
  // Zero means 65535 seconds.
  std::chrono::milliseconds Timeout{0};
  // Between SIGTERM and SIGKILL when the time-out is reached.
  std::chrono::milliseconds KillGrace{2000};
  // Without answers, standard input is /dev/null; with them, a pipe that is closed after
  // the last answer (and at the end of the run).
  std::vector<TPromptAnswer> Answers;
  // Output kept at the most; what comes beyond is read and dropped, and the output ends
  // with "\n[...]".
  size_t MaxOutput = size_t{4} << 20;
  // Called once per pass (about every 100 ms) so a window can process its events.
  std::function<void()> OnPass;
  // Asked after each pass: true stops the program as a time-out does (SIGTERM, then
  // SIGKILL), and the run reports kProcessCancelled.
  std::function<bool()> Cancelled;
};

// Runs argv[0] (a path; PATH is not searched here, see FindProgram) with argv and waits for
// it. Output holds everything the program wrote, as UTF-8 (malformed bytes become U+FFFD;
// a NUL byte is kept). Returns the program's exit status, 128 + the signal number when a
// signal ended it, kProcessTimedOut or kProcessCancelled. Raises EElException, naming the program and the
// system error, when it cannot be started.
uint32_t RunProcess(const std::vector<std::string>& argv, std::string& output, const TProcessOptions& options = {});

// The full path of the executable file `name`: beside this program's executable first, then
// in the absolute folders of PATH (relative entries and the current folder are never used).
// Empty when not found; searched (when given) receives the folders looked in, in order.
std::string FindProgram(const std::string& name, std::vector<std::string>* searched = nullptr);

}  // namespace tessolde
