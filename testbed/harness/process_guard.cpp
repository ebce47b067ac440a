#include "process_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

// Everything between a fork and the end of the anchor or the watcher runs
// in a copy of a process that may have other threads: async-signal-safe
// calls only.

namespace testsupport {

namespace {

// How often the watcher looks whether its parent is still there, for the
// case where a copy of this process forked by other means than
// forkTiedCopy keeps the pipe open after this process ended.
constexpr int kParentCheckMilliseconds = 100;
// After this process has gone: how often the group is killed again while
// programs whose start was under way may still join it, and for how long
// at most (a copy forked by other means may hold the pipe for good).
constexpr int kRoundMilliseconds = 20;
constexpr int kMostRounds = 250;

// Closes every descriptor but `keep` (none when negative). close_range
// first; descriptor by descriptor up to the limit where the kernel or an
// emulator lacks it.
void closeAllBut(int keep) {
  const unsigned kept = keep < 0 ? 0 : static_cast<unsigned>(keep);
  if (keep < 0
          ? close_range(0, ~0U, 0) == 0
          : (kept == 0 || close_range(0, kept - 1, 0) == 0) && close_range(kept + 1, ~0U, 0) == 0) {
    return;
  }
  rlimit limit{};
  const rlim_t end = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (1U << 20)
                         ? limit.rlim_cur
                         : (1U << 20);
  for (rlim_t fd = 0; fd < end; ++fd) {
    if (static_cast<int>(fd) != keep) close(static_cast<int>(fd));
  }
}

// Only SIGKILL ends the anchor and the watcher. They are in groups of their
// own, so a terminal's signals do not reach them anyway.
void ignoreSignals() {
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) {
    signal(signalNumber, SIG_IGN);
  }
  if (chdir("/") != 0) {
    // Where they wait is of no consequence; this only keeps them out of
    // the directories tests remove.
  }
}

[[noreturn]] void anchor() {
  setpgid(0, 0);
  closeAllBut(-1);
  ignoreSignals();
  while (true) pause();
}

// True once every holder of the pipe's write end has closed it.
bool writersGone(int parentGone, int milliseconds) {
  pollfd end{parentGone, POLLIN, 0};
  // Nothing is ever written: readiness is the end of every writer.
  return poll(&end, 1, milliseconds) > 0;
}

[[noreturn]] void watcher(int parentGone, pid_t parent, pid_t group) {
  setpgid(0, 0);
  closeAllBut(parentGone);
  ignoreSignals();
  bool gone = false;
  while (!gone) gone = writersGone(parentGone, kParentCheckMilliseconds) || getppid() != parent;
  kill(-group, SIGKILL);
  for (int round = 0; round < kMostRounds && !writersGone(parentGone, kRoundMilliseconds);
       ++round) {
    kill(-group, SIGKILL);
  }
  kill(-group, SIGKILL);  // the last that joined
  _exit(0);
}

struct Guard {
  std::mutex mutex;
  pid_t anchor = -1;  // also the group's id
  pid_t watcher = -1;
  pid_t owner = -1;  // the process that started them
  int parentGone = -1;
};

Guard& theGuard() {
  static Guard* guard = new Guard;  // never destroyed: used until the very end
  return *guard;
}

bool running(pid_t pid, bool ours) {
  if (pid <= 0) return false;
  return ours ? waitpid(pid, nullptr, WNOHANG) == 0 : kill(pid, 0) == 0;
}

// A copy of the owner sees the owner's anchor and watcher but cannot reap
// them.
bool guardRunning(const Guard& guard) {
  const bool ours = guard.owner == getpid();
  return running(guard.anchor, ours) && running(guard.watcher, ours);
}

[[noreturn]] void failed(const char* what) {
  throw std::runtime_error(std::string("cannot start the process guard: ") + what + ": " +
                           std::strerror(errno));
}

void stopGuard(Guard* guard) {
  for (pid_t* pid : {&guard->anchor, &guard->watcher}) {
    if (*pid > 0 && guard->owner == getpid() && kill(*pid, SIGKILL) == 0) waitpid(*pid, nullptr, 0);
    *pid = -1;
  }
  if (guard->parentGone >= 0) close(guard->parentGone);
  guard->parentGone = -1;
}

void startGuard(Guard* guard) {
  stopGuard(guard);
  guard->owner = getpid();
  guard->anchor = fork();
  if (guard->anchor < 0) failed("fork");
  if (guard->anchor == 0) anchor();
  // By both, so that the group exists once this returns, whichever runs first.
  setpgid(guard->anchor, guard->anchor);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) failed("pipe");
  guard->watcher = fork();
  if (guard->watcher < 0) failed("fork");
  if (guard->watcher == 0) watcher(ends[0], guard->owner, guard->anchor);
  close(ends[0]);
  guard->parentGone = ends[1];
}

}  // namespace

pid_t guardedGroup() {
  Guard& guard = theGuard();
  const std::lock_guard<std::mutex> lock(guard.mutex);
  if (!guardRunning(guard)) startGuard(&guard);
  return guard.anchor;
}

pid_t forkTiedCopy() {
  const pid_t group = guardedGroup();
  const int parentGone = theGuard().parentGone;
  const pid_t pid = fork();
  // By both, as for the anchor; a failure on one side means the other
  // side's call took effect first or the copy already ended.
  if (pid == 0) {
    setpgid(0, group);
    close(parentGone);
    theGuard().parentGone = -1;  // the copy runs one thread: no lock to take
  }
  if (pid > 0) setpgid(pid, group);
  return pid;
}

}  // namespace testsupport
