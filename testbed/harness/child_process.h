// A program started by a test or a benchmark: its standard output and
// standard error go to files in a private directory, so the caller can
// read them at any time, wait for a line to appear, signal the process and
// collect its status. The destructor kills the process (SIGKILL) if it is
// still running. Nothing here depends on a test framework.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

using std::chrono::milliseconds;

// Where the binaries built by this project live (build/bin).
std::string binaryPath(const std::string& name);
// A file of the source tree, given relative to its root.
std::string sourcePath(const std::string& relative);

// The command that starts `program` under the command in
// TEST_PROGRAM_WRAPPER (words split at spaces; scripts/memcheck puts
// valgrind there, scripts/cross-test the target's emulator): the wrapper's
// words, then `program`; `program` alone when it is unset. ChildProcess
// applies it by itself to the programs in binaryPath's directory; a test
// asks for it when it starts a copy of one of them from elsewhere (an
// installed one), a program built for the target, or has another program
// start one (as `setpriv ... agent`).
std::vector<std::string> wrappedCommand(const std::string& program);

// Slow runs (scripts/memcheck, scripts/cross-test) set two variables, read here:
// TEST_TIME_SCALE (a whole factor, default 1) stretches every time limit
// of the tests, both how long they wait and the bounds they assert;
// TEST_LOAD_DIVISOR (default 1) divides the counts of load tests. Both
// are 1 in the normal and sanitizer runs, which keep the bounds strict.
int timeScale();
milliseconds scaled(milliseconds bound);
int scaledCount(int count);  // at least 1
// Whole milliseconds from `start` to now (readable in a failed comparison).
inline long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// A directory under $TMPDIR (or /tmp) that is removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct ExitResult {
  bool exited = false;    // false: still running when the wait gave up
  bool signaled = false;  // ended by a signal (then `code` is the signal)
  int code = -1;          // exit status, or the signal number
};

// What becomes of a child's standard output.
enum class StandardOutput {
  kCaptured,           // a file, read with standardOutput()
  kPipeWithoutReader,  // a pipe whose read end is closed: every write fails
};

// Called once a program has ended with a sanitizer report on its standard
// error, whatever its exit status, since a caller may well expect the
// status 1 that the sanitizers also exit with. The default handler writes
// the report to this process's standard error; the tests' layer
// (tests/support) fails the running test instead.
using SanitizerReportHandler = void (*)(const std::string& program,
                                        const std::string& standardError);
void setSanitizerReportHandler(SanitizerReportHandler handler);

// A program started by a test or a benchmark. A program of this project
// (one in binaryPath's directory) is started under the command in
// TEST_PROGRAM_WRAPPER, when set (see wrappedCommand); other programs are
// started as they are. Every program starts with SIGPIPE at its default
// action, as from a shell.
class ChildProcess {
 public:
  // Starts argv[0] (a path) with argv; `environment` entries are set on top
  // of the test's own environment ("" as a value unsets the variable).
  // Standard input is /dev/null unless `standardInput` names a file.
  explicit ChildProcess(const std::vector<std::string>& argv,
                        const std::map<std::string, std::string>& environment = {},
                        const std::string& standardInput = "",
                        StandardOutput output = StandardOutput::kCaptured);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int signalNumber);

  // Waits for the process to end; gives up (exited == false) after
  // `timeout` (scaled, as every timeout here).
  ExitResult wait(milliseconds timeout = milliseconds(10000));

  std::string standardOutput() const;
  std::string standardError() const;
  // Polls until `text` appears on the stream or the timeout passes.
  bool waitForOutput(const std::string& text, milliseconds timeout = milliseconds(10000)) const;
  bool waitForError(const std::string& text, milliseconds timeout = milliseconds(10000)) const;

 private:
  TempDir directory_;
  void checkForSanitizerReport();

  std::string program_;
  pid_t pid_ = -1;
  ExitResult result_;
  bool reportChecked_ = false;
};

// Runs a program to its end and returns its status and both streams.
struct RunResult {
  ExitResult status;
  std::string out;
  std::string err;
};
RunResult runToEnd(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment = {},
                   milliseconds timeout = milliseconds(10000));

// Reads a whole file; "" when it cannot be read.
std::string readFile(const std::string& path);

// Polls `condition` every few milliseconds until it holds or `timeout`
// (scaled) passes.
template <typename Condition>
bool eventually(Condition condition, milliseconds timeout = milliseconds(10000));

}  // namespace testsupport

#include "child_process_inl.h"
