#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace testsupport {

namespace {

// Reads `fd` until end of file (the child and every process it left
// behind have closed the pipe).
void drain(int fd, std::string* into) {
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into->append(buffer, static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return;
    }
  }
}

// Spawns the program with its output going into `pipeWrite`; the pid, or
// -1 when it cannot be started. SIGPIPE starts at its default action, as
// from a shell, whatever this process ignores.
pid_t spawnInto(const std::vector<std::string>& argv, int pipeWrite) {
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return -1;
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return -1;
  }
  sigset_t defaulted;
  sigemptyset(&defaulted);
  sigaddset(&defaulted, SIGPIPE);
  pid_t pid = -1;
  const bool started =
      posix_spawnattr_setsigdefault(&attributes, &defaulted) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF) == 0 &&
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDOUT_FILENO) == 0 &&
      posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDERR_FILENO) == 0 &&
      posix_spawnp(&pid, arguments[0], &actions, &attributes, arguments.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return started ? pid : -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  const pid_t pid = spawnInto(argv, pipeEnds[1]);
  close(pipeEnds[1]);
  if (pid > 0) drain(pipeEnds[0], &result.output);
  close(pipeEnds[0]);
  if (pid <= 0) return result;
  result.started = true;
  int status = 0;
  rusage usage{};
  pid_t reaped = -1;
  do {
    reaped = wait4(pid, &status, 0, &usage);
  } while (reaped < 0 && errno == EINTR);
  if (reaped != pid) return result;
  result.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
  result.exited = WIFEXITED(status);
  if (result.exited) result.exitStatus = WEXITSTATUS(status);
  return result;
}

bool succeeded(const ProgramResult& result) {
  return result.started && result.exited && result.exitStatus == 0;
}

}  // namespace testsupport
