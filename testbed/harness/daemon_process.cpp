#include "daemon_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace testsupport {

namespace {

// Runs in the child between fork and exec: async-signal-safe calls only.
// A tie or descriptor that cannot be set up ends the child with status 126.
[[noreturn]] void execDaemon(const std::vector<char*>& argv, const char* logFile, pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) _exit(126);
  if (getppid() != parent) _exit(126);  // the caller died before the tie was made
  int input = open("/dev/null", O_RDONLY);
  int log = open(logFile, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (input < 0 || log < 0) _exit(126);
  if (dup2(input, STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0 || dup2(log, STDERR_FILENO) < 0)
    _exit(126);
  signal(SIGPIPE, SIG_DFL);  // as from a shell, whatever the caller ignores
  execvp(argv[0], argv.data());
  for (const char* text : {"cannot start the program: ", static_cast<const char*>(argv[0]), "\n"}) {
    // The log is all that is left to tell why; a failed write changes
    // nothing (the C library insists that its result be looked at).
    const ssize_t written = write(STDERR_FILENO, text, strlen(text));
    (void)written;
  }
  _exit(127);
}

bool reapedWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

pid_t startDaemon(const std::vector<std::string>& argv, const std::string& logFile) {
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) execDaemon(arguments, logFile.c_str(), parent);
  return pid;
}

void stopDaemon(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (reapedWithin(pid, std::chrono::milliseconds(2000))) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace testsupport
