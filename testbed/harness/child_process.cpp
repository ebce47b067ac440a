#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace testsupport {

std::string binaryPath(const std::string& name) { return std::string(TEST_BIN_DIR) + "/" + name; }

std::string sourcePath(const std::string& relative) {
  return std::string(TEST_SOURCE_DIR) + "/" + relative;
}

namespace {

// A whole number from the environment; 1 when unset, not a number, not
// positive or beyond the int range.
int positiveVariable(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return 1;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return end != text && value > 0 && value <= INT_MAX ? static_cast<int>(value) : 1;
}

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

int timeScale() {
  static const int scale = positiveVariable("TEST_TIME_SCALE");
  return scale;
}

milliseconds scaled(milliseconds bound) { return bound * timeScale(); }

int scaledCount(int count) {
  static const int divisor = positiveVariable("TEST_LOAD_DIVISOR");
  return std::max(1, count / divisor);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/devtools-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  }
  path_ = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

namespace {

// This process's environment as NAME=VALUE texts, with the entries of
// `changes` set on top ("" as a value removes the variable).
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable = *entry;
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

// The write end of a pipe whose read end is already closed, or -1.
int pipeWithoutReader() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// A descriptor that cannot be set up ends the child with status 126.
[[noreturn]] void execChild(const std::vector<char*>& argv, char* const* environment,
                            const std::string& input, const std::string& out,
                            const std::string& err, StandardOutput output) {
  int in = open(input.c_str(), O_RDONLY);
  int outFd = output == StandardOutput::kCaptured
                  ? open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                  : pipeWithoutReader();
  int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || outFd < 0 || errFd < 0) _exit(126);
  if (dup2(in, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 ||
      dup2(errFd, STDERR_FILENO) < 0)
    _exit(126);
  // The test runner may ignore SIGPIPE, and an ignored signal stays
  // ignored across exec.
  signal(SIGPIPE, SIG_DFL);
  // A fresh process group, so that a terminal's SIGINT meant for the test
  // runner does not also reach the child, and so that signals are ours.
  setpgid(0, 0);
  execve(argv[0], argv.data(), environment);
  _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& environment,
                           const std::string& standardInput, StandardOutput output)
    : program_(argv.at(0)) {
  std::vector<std::string> command =
      isOurProgram(program_) ? wrappedCommand(program_) : std::vector<std::string>{program_};
  command.insert(command.end(), argv.begin() + 1, argv.end());
  std::vector<char*> args;
  args.reserve(command.size() + 1);
  for (const auto& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // Built before fork: between fork and exec the child may not allocate.
  const std::vector<std::string> variables = mergedEnvironment(environment);
  std::vector<char*> environmentBlock;
  environmentBlock.reserve(variables.size() + 1);
  for (const auto& variable : variables)
    environmentBlock.push_back(const_cast<char*>(variable.c_str()));
  environmentBlock.push_back(nullptr);
  std::string input = standardInput.empty() ? "/dev/null" : standardInput;
  std::string out = directory_.file("stdout");
  std::string err = directory_.file("stderr");

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    execChild(args, environmentBlock.data(), input, out, err, output);
  }
}

ChildProcess::~ChildProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait(milliseconds(5000));
  }
  checkForSanitizerReport();
}

void ChildProcess::checkForSanitizerReport() {
  if (reportChecked_) return;
  reportChecked_ = true;
  const std::string err = standardError();
  if (hasSanitizerReport(err)) sanitizerReportHandler(program_, err);
}

bool ChildProcess::running() {
  if (result_.exited || result_.signaled || pid_ <= 0) return false;
  wait(milliseconds(0));
  return !(result_.exited || result_.signaled);
}

void ChildProcess::signal(int signalNumber) {
  if (running()) ::kill(pid_, signalNumber);
}

ExitResult ChildProcess::wait(milliseconds timeout) {
  if (result_.exited || result_.signaled || pid_ <= 0) return result_;
  eventually(
      [&] {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done != pid_) return false;
        if (WIFEXITED(status)) {
          result_.exited = true;
          result_.code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
          result_.signaled = true;
          result_.code = WTERMSIG(status);
        }
        return true;
      },
      timeout);
  if (result_.exited || result_.signaled) checkForSanitizerReport();
  return result_;
}

std::string ChildProcess::standardOutput() const { return readFile(directory_.file("stdout")); }
std::string ChildProcess::standardError() const { return readFile(directory_.file("stderr")); }

bool ChildProcess::waitForOutput(const std::string& text, milliseconds timeout) const {
  return eventually([&] { return standardOutput().find(text) != std::string::npos; }, timeout);
}

bool ChildProcess::waitForError(const std::string& text, milliseconds timeout) const {
  return eventually([&] { return standardError().find(text) != std::string::npos; }, timeout);
}

RunResult runToEnd(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& environment, milliseconds timeout) {
  ChildProcess child(argv, environment);
  RunResult result;
  result.status = child.wait(timeout);
  result.out = child.standardOutput();
  result.err = child.standardError();
  return result;
}

}  // namespace testsupport
