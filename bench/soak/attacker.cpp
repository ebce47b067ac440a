/*
 * Forks one long-lived process that runs the rounds of kRounds in a cycle, each for one second in
 * a child of its own, against the manager socket or the host endpoint, and gathers how many
 * connections each round made. start makes a close-on-exec pipe, hands the write end to the forked
 * loop and keeps the read end, non-blocking, in reports_. Each round's child writes one fixed-size
 * Record, and report adds every whole Record waiting in the pipe to totals kept across calls. The
 * loop process and every round's child ask for SIGKILL when their parent dies, so neither outlives
 * the process that forked it.
 */
#include "attacker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "hostile_attacks.h"

namespace soak {

namespace {

constexpr std::chrono::milliseconds kAttackTime{1000};
constexpr useconds_t kPauseMicroseconds = 250000;

struct Target {
  hostile::Attack attack;
  bool toHost;
};
// Three rounds against the manager, then the same three against the host; round % 6 repeats this
// order for as long as the loop runs.
constexpr std::array<Target, 6> kRounds{{{hostile::unreadRequests, false},
                                         {hostile::partialFrames, false},
                                         {hostile::connectionChurn, false},
                                         {hostile::unreadRequests, true},
                                         {hostile::partialFrames, true},
                                         {hostile::connectionChurn, true}}};

// One report: which daemon, and how many connections one attack made.
struct Record {
  int32_t toHost;
  int32_t connections;
};

// Dies with `parent`; false when `parent` has already gone.
bool tiedTo(pid_t parent) { return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent; }

// The attacking process's loop; returns only when it cannot go on.
int attackUntilStopped(const std::string& managerSocket, const std::string& hostEndpoint,
                       int reportFd, pid_t soak) {
  // The soak's pid is taken before forking, so comparing it with getppid after setting the death
  // signal catches a parent that already exited, for which no signal would ever come.
  if (!tiedTo(soak)) return 1;
  const pid_t self = getpid();
  for (size_t round = 0;; ++round) {
    const Target& target = kRounds.at(round % kRounds.size());
    testsupport::ForkedCopy attack([&] {
      if (!tiedTo(self)) return 1;
      const Record record{
          target.toHost ? 1 : 0,
          target.attack(target.toHost ? hostEndpoint : managerSocket, target.toHost, kAttackTime)};
      // A Record is 8 bytes, below PIPE_BUF, so each write is atomic and records from successive
      // rounds never interleave.
      return write(reportFd, &record, sizeof record) == sizeof record ? 0 : 1;
    });
    (void)attack.join();  // what it did, it reported
    // A failed round writes nothing, so it is simply absent from the totals.
    usleep(kPauseMicroseconds);
  }
}

}  // namespace

Attacker::~Attacker() {
  stop();
  if (reports_ >= 0) close(reports_);
}

bool Attacker::start(const std::string& managerSocket, const std::string& hostEndpoint) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t soak = getpid();
  try {
    process_ = hostile::forkAs(hostile::kAttacker, [&] {
      close(ends[0]);
      return attackUntilStopped(managerSocket, hostEndpoint, ends[1], soak);
    });
  } catch (const std::runtime_error&) {
    // When forkAs throws, process_ stays null and start returns false, yet the read end is still
    // stored so the destructor closes it.
    process_.reset();
  }
  close(ends[1]);
  reports_ = ends[0];
  // Non-blocking reads let report return as soon as no whole record is waiting instead of waiting
  // for the next round.
  return process_ != nullptr && fcntl(reports_, F_SETFL, O_NONBLOCK) == 0;
}

void Attacker::stop() { process_.reset(); }

Attacker::Report Attacker::report() {
  Record record{};
  // Stops at the first read that does not yield exactly one Record: an empty pipe, end of file or
  // an error.
  while (reports_ >= 0 && read(reports_, &record, sizeof record) == sizeof record) {
    ++report_.attacks;
    (record.toHost != 0 ? report_.hostConnections : report_.managerConnections) +=
        record.connections;
  }
  return report_;
}

}  // namespace soak
