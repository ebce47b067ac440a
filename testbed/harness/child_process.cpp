/*
 * Starts and supervises programs for tests and benchmarks. The ChildProcess constructor builds the
 * command, wrapping it for this project's programs, and merges the environment; start() then wires
 * the three standard streams before spawnProgram runs it. wait() drains the pipe for
 * Output::kPipe, reaps the program until a scaled deadline and checks its output once for a
 * sanitizer report. reapInto is the one place a status is collected, for ChildProcess and
 * ForkedCopy alike, and a collected status is never collected again.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#include "spawn_program.h"

namespace testsupport {

namespace {

// This is a prefix test, because rfind from position 0 matches only at the start; the added slash
// matters, so with TEST_BIN_DIR "/b", "/b/agent" matches but "/bx/agent" does not.
bool isOurProgram(const std::string& path) {
  return path.rfind(std::string(TEST_BIN_DIR) + "/", 0) == 0;
}

// Lines with which AddressSanitizer, LeakSanitizer, ThreadSanitizer and
// UndefinedBehaviorSanitizer begin a report.
bool hasSanitizerReport(const std::string& text) {
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer:", "runtime error: "}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

void printReport(const std::string& program, const std::string& standardError) {
  std::fprintf(stderr, "sanitizer report from %s:\n%s", program.c_str(), standardError.c_str());
}

SanitizerReportHandler sanitizerReportHandler = printReport;

// This process's environment as NAME=VALUE texts, with the entries of
// `changes` set on top ("" as a value removes the variable).
std::vector<std::string> mergedEnvironment(const Environment& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
    // An inherited variable is kept only when `changes` does not name it, and an entry with no '='
    // counts as a name in full. Example: PATH=/bin and HOME=/h with changes {HOME: "", LANG: "C"}
    // give PATH=/bin and LANG=C.
    if (changes.count(variable.substr(0, variable.find('='))) == 0) variables.push_back(variable);
  }
  for (const auto& [name, value] : changes) {
    if (value.empty()) continue;
    std::string variable = name;
    variable += '=';
    variable += value;
    variables.push_back(std::move(variable));
  }
  return variables;
}

// A pipe's two ends, both close-on-exec (the new program gets a duplicate).
std::pair<int, int> makePipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot make a pipe for a child's output");
  return {ends[0], ends[1]};
}

void closeIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Opened in the new program as its descriptor 0, 1 or 2: never close-on-exec.
constexpr int kWriteFile = O_WRONLY | O_CREAT | O_TRUNC;

// Collects `pid`'s status into `status` once it has ended; true when it has.
bool reapInto(pid_t pid, bool block, RunResult* status) {
  // A status is collected once, since a second wait4 on a reaped pid would find no child to wait
  // for.
  if (status->ended()) return true;
  int raw = 0;
  rusage usage{};
  pid_t done = -1;
  do {
    done = wait4(pid, &raw, block ? 0 : WNOHANG, &usage);
  } while (done < 0 && errno == EINTR);
  // With WNOHANG a program still running gives 0 and an error gives -1; neither changes `status`.
  if (done != pid) return false;
  status->exited = WIFEXITED(raw);
  status->signaled = WIFSIGNALED(raw);
  status->code = status->exited ? WEXITSTATUS(raw) : WTERMSIG(raw);
  status->contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
  return true;
}

// Polls until reapInto succeeds or `deadline` passes.
void reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline, RunResult* status) {
  while (!reapInto(pid, false, status) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace

void setSanitizerReportHandler(SanitizerReportHandler handler) { sanitizerReportHandler = handler; }

std::vector<std::string> wrappedCommand(const std::string& program) {
  std::vector<std::string> words;
  const char* wrapper = std::getenv("TEST_PROGRAM_WRAPPER");
  std::istringstream text(wrapper != nullptr ? wrapper : "");
  for (std::string word; text >> word;) words.push_back(word);
  words.push_back(program);
  return words;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment,
                           const ProcessOptions& options)
    : program_(argv.at(0)), output_(options.output) {
  std::vector<std::string> command =
      isOurProgram(program_) ? wrappedCommand(program_) : std::vector<std::string>{program_};
  command.insert(command.end(), argv.begin() + 1, argv.end());
  start(command, mergedEnvironment(environment), options);
}

void ChildProcess::start(const std::vector<std::string>& command,
                         const std::vector<std::string>& environment,
                         const ProcessOptions& options) {
  std::array<StreamSource, 3> streams;
  streams[0] = {options.standardInput.empty() ? "/dev/null" : options.standardInput, O_RDONLY, -1};
  int handedOver = -1;  // this process's copy of a pipe end the program gets
  if (output_ == Output::kFiles || output_ == Output::kPipeWithoutReader) {
    directory_ = std::make_unique<TempDir>();
    outputFile_ = directory_->file("stdout");
    errorFile_ = directory_->file("stderr");
    streams[1] = {outputFile_, kWriteFile, -1};
    streams[2] = {errorFile_, kWriteFile, -1};
  } else if (output_ == Output::kLog) {
    streams[1] = {options.logFile, O_WRONLY | O_CREAT | O_APPEND, -1};
    streams[2] = {"", 0, STDOUT_FILENO};
  } else {
    // This process keeps the read end in pipe_, and the write end goes to the program.
    std::tie(pipe_, handedOver) = makePipe();
    streams[1] = {"", 0, handedOver};
    streams[2] = {"", 0, STDOUT_FILENO};
  }
  // This runs after the kFiles branch has made both files. Only standard output is replaced, by a
  // write end whose read end is closed at once, so standard error still goes to its file.
  if (output_ == Output::kPipeWithoutReader) {
    int unread = -1;
    std::tie(unread, handedOver) = makePipe();
    close(unread);
    streams[1] = {"", 0, handedOver};
  }
  pid_ = spawnProgram(command, environment, streams, options.handedDescriptors, &notStarted_);
  // This process's copy of the write end must be closed, or the pipe would never reach end of file
  // and collectPipe would wait out its deadline. It is closed after a failed start too.
  closeIfOpen(&handedOver);
  // A failed start acts like exit status 127 with no pid, and the pipe is closed so that wait()
  // reads nothing.
  if (pid_ < 0) {
    closeIfOpen(&pipe_);
    status_.exited = true;
    status_.code = 127;
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait();
  }
  closeIfOpen(&pipe_);
  checkForSanitizerReport();
}

void ChildProcess::checkForSanitizerReport() {
  // The check is done at most once per object, by whichever of wait() and the destructor comes
  // first.
  if (reportChecked_ || output_ == Output::kLog) return;
  reportChecked_ = true;
  const std::string text = output_ == Output::kPipe ? piped_ : standardError();
  if (hasSanitizerReport(text)) sanitizerReportHandler(program_, text);
}

// Collects the status once the program has ended; true when it has.
bool ChildProcess::reap(bool block) {
  return pid_ < 0 ? status_.ended() : reapInto(pid_, block, &status_);
}

bool ChildProcess::running() { return !reap(false); }

void ChildProcess::signal(int signalNumber) {
  if (running()) ::kill(pid_, signalNumber);
}

// Reads the pipe as the program writes, until it closes (every writer has
// ended) or `deadline` passes.
void ChildProcess::collectPipe(std::chrono::steady_clock::time_point deadline) {
  char buffer[65536];
  while (pipe_ >= 0) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd readable{pipe_, POLLIN, 0};
    // The remaining time is floored at 0, so a passed deadline makes poll return at once.
    const int ready = poll(&readable, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;  // the deadline, or a pipe that cannot be polled
    const ssize_t got = read(pipe_, buffer, sizeof buffer);
    if (got > 0) {
      piped_.append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      closeIfOpen(&pipe_);
    }
  }
}

RunResult ChildProcess::wait(milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
  collectPipe(deadline);
  // A closed pipe means every writer has ended, so a blocking reap replaces the 5 ms polling;
  // reapBy then returns at once.
  if (output_ == Output::kPipe && pipe_ < 0) {
    reap(true);  // its output closed, the program is ending: no polling
  }
  if (pid_ >= 0) reapBy(pid_, deadline, &status_);
  // The report is checked only after the end, because only then has the program written all of its
  // standard error.
  if (status_.ended()) checkForSanitizerReport();
  return result();
}

RunResult ChildProcess::stop(milliseconds grace) {
  signal(SIGTERM);
  RunResult end = wait(grace);
  if (end.ended()) return end;
  signal(SIGKILL);
  return wait();
}

void ChildProcess::abandon() const {
  // pid_ > 0 also excludes a failed start. The kill must succeed before the blocking waitpid,
  // which is retried only on EINTR.
  if (pid_ > 0 && !status_.ended() && ::kill(pid_, SIGKILL) == 0) {
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (const std::string* file : {&outputFile_, &errorFile_}) {
    if (!file->empty()) unlink(file->c_str());
  }
  if (directory_) rmdir(directory_->path().c_str());
}

RunResult ChildProcess::result() const {
  RunResult result = status_;
  result.out = standardOutput();
  result.err = standardError();
  return result;
}

std::string ChildProcess::standardOutput() const {
  if (output_ == Output::kPipe) return piped_;
  // kLog and kPipeWithoutReader have no standard output to read back, so they give an empty text.
  return directory_ && output_ == Output::kFiles ? readFile(directory_->file("stdout")) : "";
}

std::string ChildProcess::standardError() const {
  // The reason for a failed start comes first, followed by whatever the stream file holds so far.
  return notStarted_ + (directory_ ? readFile(directory_->file("stderr")) : "");
}

bool ChildProcess::waitForText(bool onOutput, const std::string& text, milliseconds timeout) {
  auto written = [&] {
    return (onOutput ? standardOutput() : standardError()).find(text) != std::string::npos;
  };
  bool ended = false;
  const bool found = eventually(
      [&] {
        ended = !running();  // looked at first: an ended program wrote all it ever will
        return written() || ended;
      },
      timeout);
  // `ended` is sampled before `written()`, so an ended program's output is complete when it is
  // read. Example: a program that exits without writing the text makes the condition true, but the
  // result is false.
  return found && (!ended || written());
}

bool ChildProcess::waitForOutput(const std::string& text, milliseconds timeout) {
  return waitForText(true, text, timeout);
}

bool ChildProcess::waitForError(const std::string& text, milliseconds timeout) {
  return waitForText(false, text, timeout);
}

ForkedCopy::ForkedCopy(const std::function<int()>& body) {
  pid_ = forkTiedCopy();
  if (pid_ < 0) throw std::runtime_error("cannot fork a copy of this process");
  // Only the copy goes past here; the parent returns with the pid.
  if (pid_ > 0) return;
  int code = 125;
  try {
    code = body();
  } catch (...) {
    code = 125;
  }
  // _exit skips atexit handlers and stdio flushing, so the copy runs none of the caller's cleanup.
  // No exception leaves `body`; an exception instead ends the copy with status 125.
  _exit(code);
}

ForkedCopy::~ForkedCopy() {
  if (running()) kill();
}

bool ForkedCopy::running() { return !reapInto(pid_, false, &status_); }

RunResult ForkedCopy::wait(milliseconds timeout) {
  reapBy(pid_, std::chrono::steady_clock::now() + scaled(timeout), &status_);
  return status_;
}

RunResult ForkedCopy::join() {
  reapInto(pid_, true, &status_);
  return status_;
}

RunResult ForkedCopy::kill() {
  if (running()) ::kill(pid_, SIGKILL);
  reapInto(pid_, true, &status_);
  return status_;
}

RunResult runToEnd(const std::vector<std::string>& argv, const Environment& environment,
                   milliseconds timeout, const ProcessOptions& options) {
  // Leaving scope destroys `child`, which kills and reaps a program still running after `timeout`;
  // the result was copied out before that.
  ChildProcess child(argv, environment, options);
  return child.wait(timeout);
}

}  // namespace testsupport
