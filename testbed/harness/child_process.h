// Programs started by a test or a benchmark: the one way to start one
// (ChildProcess, or runToEnd for a run to its end; ForkedCopy for a copy of
// the caller itself) and the one result of a run (RunResult). Every program
//  - inherits standard input (/dev/null or a file), standard output and
//    standard error, and no other descriptor of the caller;
//  - starts with SIGPIPE at its default action and no signal blocked, as
//    from a shell;
//  - is tied to the caller's life (process_guard.h): it dies with the
//    caller however the caller ends, and so does whatever it starts;
//  - is, when it is a program of this project, started under the command
//    in TEST_PROGRAM_WRAPPER (see wrappedCommand).
// Nothing here depends on a test framework.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "process_guard.h"
#include "test_utilities.h"

namespace testsupport {

// Variables set on top of this process's environment ("" as a value
// unsets the variable).
using Environment = std::map<std::string, std::string>;

// The command that starts `program` under the command in
// TEST_PROGRAM_WRAPPER (words split at spaces; scripts/memcheck puts
// valgrind there, scripts/cross-test the target's emulator): the wrapper's
// words, then `program`; `program` alone when it is unset. ChildProcess
// applies it by itself to the programs in binaryPath's directory; a test
// asks for it when it starts a copy of one of them from elsewhere (an
// installed one), a program built for the target, or has another program
// start one (as `setpriv ... agent`).
std::vector<std::string> wrappedCommand(const std::string& program);

// Where a program's standard output and standard error go.
enum class Output {
  // Each to a file of its own, readable at any time (standardOutput(),
  // standardError()) and in the result.
  kFiles,
  // Both appended to ProcessOptions::logFile: the daemons of benchmarks.
  kLog,
  // Both, interleaved, into one pipe that wait() reads into the result's
  // `out`; once the pipe closes, the end of the program is awaited without
  // polling. The cheap path of benchmarks that time whole programs, for
  // programs that run to their end.
  kPipe,
  // Standard output into a pipe whose read end is closed, so that every
  // write to it fails; standard error to a file.
  kPipeWithoutReader,
};

struct ProcessOptions {
  ProcessOptions() = default;
  explicit ProcessOptions(Output where, std::string log = "")
      : output(where), logFile(std::move(log)) {}

  Output output = Output::kFiles;
  std::string logFile;        // for Output::kLog
  std::string standardInput;  // a file to read; /dev/null when empty
  // Descriptors of the caller the program inherits as its descriptors 3,
  // 4, ... in this order, as systemd hands over sockets; none by default.
  std::vector<int> handedDescriptors;
};

// How a run ended and what it wrote.
struct RunResult {
  bool exited = false;    // ended by exit (then `code` is its status)
  bool signaled = false;  // ended by a signal (then `code` is the signal)
  int code = -1;
  std::string out;           // standard output; both streams with Output::kPipe
  std::string err;           // standard error (Output::kFiles and kPipeWithoutReader)
  long contextSwitches = 0;  // the program's own, voluntary and involuntary, once ended

  bool ended() const { return exited || signaled; }
  bool succeeded() const { return exited && code == 0; }
};

// Called once a program has ended with a sanitizer report on its standard
// error, whatever its exit status, since a caller may well expect the
// status 1 that the sanitizers also exit with. The default handler writes
// the report to this process's standard error; the tests' layer
// (tests/support) fails the running test instead. (Not looked for with
// Output::kLog, whose file other programs share.)
using SanitizerReportHandler = void (*)(const std::string& program,
                                        const std::string& standardError);
void setSanitizerReportHandler(SanitizerReportHandler handler);

// A program started by a test or a benchmark. The destructor kills it
// (SIGKILL) if it is still running, and reaps it.
class ChildProcess {
 public:
  // Starts argv[0] (looked up in PATH when it has no slash) with argv. A
  // program that cannot be started at all counts as one that exited with
  // status 127, the reason on its standard error, as from a shell.
  explicit ChildProcess(const std::vector<std::string>& argv, const Environment& environment = {},
                        const ProcessOptions& options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  void signal(int signalNumber);

  // Waits for the program to end; gives up (ended() false) after `timeout`
  // (scaled, as every timeout here). Either way the result holds what the
  // program wrote so far.
  RunResult wait(milliseconds timeout = kEventWait);
  // Ends a daemon through its exit path, which the sanitizers and valgrind
  // check: SIGTERM, then SIGKILL if it still runs after `grace` (scaled).
  RunResult stop(milliseconds grace = kEventWait);
  // For the handler of a signal that ends the caller: kills the program
  // (SIGKILL), reaps it and removes its stream files, with async-signal-safe
  // calls only. The object must not be used afterwards but to destroy it.
  void abandon() const;

  std::string standardOutput() const;
  std::string standardError() const;
  // Waits until `text` appears on the stream; false after `timeout`, or as
  // soon as the program has ended without writing it.
  bool waitForOutput(const std::string& text, milliseconds timeout = kEventWait);
  bool waitForError(const std::string& text, milliseconds timeout = kEventWait);

 private:
  void start(const std::vector<std::string>& command, const std::vector<std::string>& environment,
             const ProcessOptions& options);
  bool reap(bool block);
  void collectPipe(std::chrono::steady_clock::time_point deadline);
  bool waitForText(bool onOutput, const std::string& text, milliseconds timeout);
  RunResult result() const;
  void checkForSanitizerReport();

  std::string program_;
  Output output_;
  std::unique_ptr<TempDir> directory_;  // the stream files, when there are any
  std::string outputFile_;              // their paths, known to abandon()
  std::string errorFile_;
  pid_t pid_ = -1;
  int pipe_ = -1;           // Output::kPipe: the read end, until it closes
  std::string piped_;       // what came through it
  std::string notStarted_;  // why the program could not be started
  RunResult status_;
  bool reportChecked_ = false;
};

// A copy of this process (forkTiedCopy, process_guard.h) that runs `body`
// and exits with what it returns (status 125 when it throws): a stand-in
// peer, a client acting as another user. Owned as a ChildProcess is: the
// destructor kills it (SIGKILL) if it still runs, and reaps it. Its result
// has a status only; the copy shares the caller's standard streams.
class ForkedCopy {
 public:
  // Throws std::runtime_error when the copy cannot be forked.
  explicit ForkedCopy(const std::function<int()>& body);
  ~ForkedCopy();
  ForkedCopy(const ForkedCopy&) = delete;
  ForkedCopy& operator=(const ForkedCopy&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the copy to end; gives up (ended() false) after `timeout`.
  RunResult wait(milliseconds timeout = kEventWait);
  // Waits for the end of a copy whose work has bounds of its own, however
  // long it takes (no polling).
  RunResult join();
  // Ends it as abruptly as a crash (SIGKILL) and reaps it.
  RunResult kill();

 private:
  pid_t pid_ = -1;
  RunResult status_;
};

// Runs a program to its end: the result has its status and both streams
// (merged into `out` with Output::kPipe). A program still running after
// `timeout` is killed; its result then has ended() false.
RunResult runToEnd(const std::vector<std::string>& argv, const Environment& environment = {},
                   milliseconds timeout = kEventWait, const ProcessOptions& options = {});

}  // namespace testsupport
