/*
 * Starts real programs from fixed paths and checks what RunProcess reports: exit codes, collected
 * output, answered prompts, time-outs, cancelling and failed starts. Short Python scripts play the
 * child where signals, timing or a second process matter. RunAndCollect returns the output and
 * hands the exit code back through a reference, which the tests set beforehand to a value they do
 * not expect. The lookup of programs is tested apart, with files made in a scratch folder and a
 * PATH set for each case.
 */
#include "platform/process_runner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/errors.h"

namespace tessolde {
namespace {

using namespace std::chrono_literals;

std::string RunAndCollect(const std::vector<std::string>& argv, uint32_t& code, const TProcessOptions& options = {}) {
  std::string out;
  code = RunProcess(argv, out, options);
  return out;
}

TEST(ProcessRunner, ExitCodes) {
  struct Case {
    std::vector<std::string> argv;
    uint32_t code;
  } cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      {{"/usr/bin/python3", "-c", "import sys; sys.exit(42)"}, 42},
      // Ended by a signal: 128 + the signal number, never confused with success.
      {{"/usr/bin/python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"}, 128 + 9},
      {{"/usr/bin/python3", "-c", "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"}, 128 + 11},
  };
  for (const Case& c : cases) {
    uint32_t code = 99;
    RunAndCollect(c.argv, code);
    EXPECT_EQ(code, c.code) << c.argv.back();
  }
}

TEST(ProcessRunner, EachArgumentReachesTheChildWhole) {
  const std::vector<std::string> args = {"two words", "\"quoted\"", "a;b", "$(touch /tmp/x)",
                                         "`id`",      "ñandú €",    "",    "*"};
  // printf gets the backslash and the n as two characters and makes the newline itself. It also
  // repeats the format for each argument, so eight arguments give eight lines and the empty one
  // shows as [].
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]\\n"};
  argv.insert(argv.end(), args.begin(), args.end());
  uint32_t code = 1;
  const std::string out = RunAndCollect(argv, code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(out, "[two words]\n[\"quoted\"]\n[a;b]\n[$(touch /tmp/x)]\n[`id`]\n[ñandú €]\n[]\n[*]\n");
}

TEST(ProcessRunner, OutputIsKeptWhole) {
  // In the malformed case printf turns \377 into the byte FF, which UTF-8 never uses, and \303
  // into the start of a two-byte character that is cut short; each becomes one U+FFFD, the bytes
  // EF BF BD.
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string expected;
  } cases[] = {
      {"stderr shares the pipe",
       {"/usr/bin/python3", "-c",
        "import sys; sys.stdout.write('out '); sys.stdout.flush(); sys.stderr.write('err'); sys.stderr.flush()"},
       "out err"},
      {"a NUL byte does not cut it", {"/usr/bin/printf", "a\\0b\\0c"}, std::string("a\0b\0c", 5)},
      {"invalid UTF-8 becomes U+FFFD", {"/usr/bin/printf", "x\\377y\\303"}, "x\xEF\xBF\xBDy\xEF\xBF\xBD"},
      {"valid UTF-8 passes", {"/bin/echo", "añ€"}, "añ€\n"},
      // Written after the last poll would see the child alive: only the final drain finds it.
      {"output just before exit",
       {"/usr/bin/python3", "-c", "import time,sys; time.sleep(0.25); sys.stdout.write('late'); sys.stdout.flush()"},
       "late"},
  };
  for (const Case& c : cases) {
    uint32_t code = 1;
    EXPECT_EQ(RunAndCollect(c.argv, code), c.expected) << c.name;
    EXPECT_EQ(code, 0u) << c.name;
  }
}

// A million bytes exceed the 65536 a Linux pipe holds by default, so the child blocks in its write
// unless RunProcess reads while it waits. They stay below the default MaxOutput of 4 << 20 =
// 4194304, so no mark follows.
TEST(ProcessRunner, OutputLargerThanThePipeBuffer) {
  uint32_t code = 1;
  const std::string out =
      RunAndCollect({"/usr/bin/python3", "-c", "import sys; sys.stdout.write('x' * 1000000)"}, code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(out, std::string(1000000, 'x'));
}

// A tool that prints far more than anyone reads: the first MaxOutput bytes are kept, the
// rest is read (the tool is not blocked on a full pipe) and dropped, with a mark.
TEST(ProcessRunner, OutputBeyondTheLimitIsDropped) {
  TProcessOptions options;
  options.MaxOutput = 1000;
  std::string out;
  const uint32_t code = RunProcess({"/usr/bin/head", "-c", "3000000", "/dev/zero"}, out, options);
  EXPECT_EQ(code, 0u);
  // Once 1000 bytes are kept the room left is 0 and further reads only set the dropped flag, which
  // adds the six characters of the mark.
  EXPECT_EQ(out, std::string(1000, '\0') + "\n[...]");
}

TEST(ProcessRunner, OutputLeftByAGrandchildAfterTheChildExits) {
  // The child exits at once; its background child writes later through the inherited pipe.
  uint32_t code = 1;
  const std::string out = RunAndCollect({"/usr/bin/python3", "-c",
                                         "import os,time,sys\n"
                                         "if os.fork() == 0:\n"
                                         "    time.sleep(0.3); os.write(1, b'after'); os._exit(0)\n"
                                         "os.write(1, b'before ')\n"},
                                        code);
  EXPECT_EQ(code, 0u);
  // The exit code is the child's, but the drain after it goes on until end of file, which comes
  // when the grandchild closes the last copy of the pipe.
  EXPECT_EQ(out, "before after");
}

TEST(ProcessRunner, StandardInputIsEmptyWithoutAnswers) {
  uint32_t code = 1;
  EXPECT_EQ(RunAndCollect({"/bin/cat"}, code), "");
  EXPECT_EQ(code, 0u);
}

TEST(ProcessRunner, AnswersFollowTheirPrompts) {
  // Before each prompt the child checks that nothing was sent yet; the second prompt only
  // appears after the first answer was read.
  TProcessOptions options;
  options.Answers = {{"Owner:", "secret one"}, {"User:", "dos ñ"}};
  options.Timeout = 20s;
  uint32_t code = 1;
  const std::string out = RunAndCollect({"/usr/bin/python3", "-c",
                                         "import sys,time,select\n"
                                         "def ask(p):\n"
                                         "    time.sleep(0.2)\n"
                                         "    if select.select([0], [], [], 0)[0]: print('early')\n"
                                         "    return input(p)\n"
                                         "a = ask('Owner: ')\n"
                                         "b = ask('User: ')\n"
                                         "print('[' + a + '|' + b + ']')\n"
                                         "print('eof' if sys.stdin.read() == '' else 'more')\n"},
                                        code, options);
  EXPECT_EQ(code, 0u) << out;
  // A pipe echoes nothing, so the two prompts stand side by side. The absence of 'early' means
  // that each answer waited for its prompt, and 'eof' that the input was closed after the last
  // one.
  EXPECT_EQ(out, "Owner: User: [secret one|dos ñ]\neof\n");
}

TEST(ProcessRunner, AnswersToAChildThatIsGone) {
  // The prompt appears but the child exits without reading: no SIGPIPE reaches this process.
  TProcessOptions options;
  options.Answers = {{"ask", std::string(200000, 'a')}};
  uint32_t code = 1;
  // Descriptor 0 is closed before the prompt is printed, so the answer goes to a pipe without a
  // reader and the write fails with EPIPE. An unblocked SIGPIPE would by default end the whole
  // test program.
  RunAndCollect({"/usr/bin/python3", "-c", "import os; os.close(0); print('ask', flush=True)"}, code, options);
  EXPECT_EQ(code, 0u);
}

TEST(ProcessRunner, TimeOut) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  } cases[] = {
      {"stops on SIGTERM", {"/bin/sleep", "30"}},
      {"ignores SIGTERM",
       {"/usr/bin/python3", "-c",
        "import signal,time,sys\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint('up', flush=True)\n"
        "time.sleep(30)"}},
  };
  for (const Case& c : cases) {
    TProcessOptions options;
    options.Timeout = 700ms;
    // A child that ignores SIGTERM uses up this time before SIGKILL ends it, so that run takes
    // about 700 + 300 ms.
    options.KillGrace = 300ms;
    int passes = 0;
    options.OnPass = [&passes] { ++passes; };
    uint32_t code = 0;
    const auto start = std::chrono::steady_clock::now();
    RunAndCollect(c.argv, code, options);
    EXPECT_EQ(code, kProcessTimedOut) << c.name;
    EXPECT_GT(passes, 0) << c.name;
    // Below the 30 seconds both children sleep, so passing means they were stopped and did not
    // just finish.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.name;
  }
}

TEST(ProcessRunner, ACancelledRunStopsTheProgram) {
  TProcessOptions options;
  options.KillGrace = 300ms;
  int passes = 0;
  // Counts its own calls and says yes on the third. The exact 3 below holds because RunProcess
  // asks once per pass and not again once it is stopping the child.
  options.Cancelled = [&passes] { return ++passes >= 3; };
  uint32_t code = 0;
  const std::string out = RunAndCollect(
      {"/usr/bin/python3", "-c",
       "import signal,time\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)\nprint('up', flush=True)\ntime.sleep(30)"},
      code, options);
  EXPECT_EQ(code, kProcessCancelled);
  EXPECT_EQ(passes, 3);
}

TEST(ProcessRunner, AProgramThatCannotStartNamesItAndTheError) {
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"/nonexistent/pdftool", "No such file or directory"},
      {"/etc", "Permission denied"},
  };
  for (const Case& c : cases) {
    // RunProcess clears the output before it can throw, so a failed start leaves no text of an
    // earlier run behind.
    std::string out = "stale";
    try {
      RunProcess({c.program}, out);
      ADD_FAILURE() << c.program;
    } catch (const EElException& e) {
      EXPECT_NE(std::string(e.what()).find(c.program), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, "");
  }
}

// PATH and the current folder belong to the whole process, so TearDown puts both back for the
// tests that follow.
class FindProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    FSavedPath = path ? path : "";
    FDir = std::filesystem::temp_directory_path() / ("findprog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(FDir / "bin");
    FOldCwd = std::filesystem::current_path();
  }
  void TearDown() override {
    ::setenv("PATH", FSavedPath.c_str(), 1);
    std::filesystem::current_path(FOldCwd);
    std::filesystem::remove_all(FDir);
  }
  // The file is never run: FindProgram asks only for a regular file with execute permission, so
  // one letter of content will do, and owner_read makes one that must be passed over.
  std::string MakeProgram(const std::filesystem::path& at, bool executable = true) {
    std::ofstream(at) << "x";
    std::filesystem::permissions(at,
                                 executable ? std::filesystem::perms::owner_all : std::filesystem::perms::owner_read);
    return at.string();
  }
  std::string FSavedPath;
  std::filesystem::path FDir, FOldCwd;
};

TEST_F(FindProgramTest, PathIsSearchedInOrderAfterTheExecutablesFolder) {
  const std::string first = MakeProgram(FDir / "bin" / "tool_h60");
  std::filesystem::create_directories(FDir / "later");
  MakeProgram(FDir / "later" / "tool_h60");
  ::setenv("PATH", ("/nonexistent:" + (FDir / "bin").string() + ":" + (FDir / "later").string()).c_str(), 1);
  std::vector<std::string> searched;
  EXPECT_EQ(FindProgram("tool_h60", &searched), first);
  // Three, not four: the search stops at the first hit, so the last folder is not recorded, while
  // the missing one before the hit is.
  ASSERT_EQ(searched.size(), 3u);
  EXPECT_EQ(searched[0], std::filesystem::canonical("/proc/self/exe").parent_path().string());
  EXPECT_EQ(searched[1], "/nonexistent");
  EXPECT_EQ(searched[2], (FDir / "bin").string());
}

TEST_F(FindProgramTest, NeverTheCurrentFolderNorRelativeEntries) {
  MakeProgram(FDir / "bin" / "tool_h60");
  MakeProgram(FDir / "bin" / "plain_h60", false);
  std::filesystem::current_path(FDir);
  MakeProgram(FDir / "tool_h60");
  ::setenv("PATH", ":.:bin::/usr/bin", 1);
  std::vector<std::string> searched;
  // PATH splits into "", ".", "bin", "" and "/usr/bin". From the current folder the first four
  // would all lead to a tool_h60, but only the last starts with a slash.
  EXPECT_EQ(FindProgram("tool_h60", &searched), "");
  ASSERT_EQ(searched.size(), 2u);  // the executable's folder and /usr/bin only
  EXPECT_EQ(searched[1], "/usr/bin");
  ::setenv("PATH", (FDir / "bin").string().c_str(), 1);
  EXPECT_EQ(FindProgram("plain_h60"), "");  // not executable
  // This path does exist from the current folder; the slash in the name is what rules it out, as
  // with the absolute path next.
  EXPECT_EQ(FindProgram("bin/tool_h60"), "");
  EXPECT_EQ(FindProgram("/usr/bin/printf"), "");
  ::setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(FindProgram("printf"), "/usr/bin/printf");
}

TEST_F(FindProgramTest, BesideTheExecutableComesFirst) {
  // The test program's own name is found in its folder whatever PATH says.
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  ::setenv("PATH", "/usr/bin", 1);
  // The folder comes from /proc/self/exe and heads the list before PATH is read, so /usr/bin is
  // not reached.
  EXPECT_EQ(FindProgram(self.filename().string()), self.string());
}

}  // namespace
}  // namespace tessolde
