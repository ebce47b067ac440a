/*
 * Runs a program as a child process and collects everything it writes to standard output and
 * standard error in one string, then reaps it for its exit status and context switch count.
 * runProgram makes a close-on-exec pipe, spawnInto starts the child with standard input from
 * /dev/null and both outputs duplicated onto the pipe's write end, drain reads until end of file,
 * and wait4 reaps the child with its resource usage. succeeded needs the start, a normal exit and
 * status 0 together.
 */
#include "program_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace servicebench {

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
// -1 when it cannot be started.
pid_t spawnInto(const std::vector<std::string>& argv, int pipeWrite) {
  std::vector<char*> arguments;
  for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeWrite, STDERR_FILENO);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  int pipeEnds[2];
  // With O_CLOEXEC the pipe ends reach the child only through the dup2 onto its standard output
  // and error, which do not carry the flag.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return result;
  const pid_t pid = spawnInto(argv, pipeEnds[1]);
  // The parent must drop its own write end before draining, or the read would never see end of
  // file.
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
  // Any other wait4 failure leaves started true but exited false, so succeeded reports the run as
  // failed.
  if (reaped != pid) return result;
  // Voluntary and involuntary switches are added into one count.
  result.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
  result.exited = WIFEXITED(status);
  if (result.exited) result.exitStatus = WEXITSTATUS(status);
  return result;
}

bool succeeded(const ProgramResult& result) {
  return result.started && result.exited && result.exitStatus == 0;
}

}  // namespace servicebench
