#include "attacker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>

#include "hostile_attacks.h"

namespace soak {

namespace {

constexpr std::chrono::milliseconds kAttackTime{1000};
constexpr useconds_t kPauseMicroseconds = 250000;

struct Target {
  hostile::Attack attack;
  bool toHost;
};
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
  if (!tiedTo(soak)) return 1;
  const pid_t self = getpid();
  for (size_t round = 0;; ++round) {
    const Target& target = kRounds.at(round % kRounds.size());
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      if (!tiedTo(self)) _exit(1);
      const Record record{
          target.toHost ? 1 : 0,
          target.attack(target.toHost ? hostEndpoint : managerSocket, target.toHost, kAttackTime)};
      _exit(write(reportFd, &record, sizeof record) == sizeof record ? 0 : 1);
    }
    waitpid(child, nullptr, 0);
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
  pid_ = hostile::forkAs(hostile::kAttacker, [&] {
    close(ends[0]);
    return attackUntilStopped(managerSocket, hostEndpoint, ends[1], soak);
  });
  close(ends[1]);
  reports_ = ends[0];
  return pid_ > 0 && fcntl(reports_, F_SETFL, O_NONBLOCK) == 0;
}

void Attacker::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Attacker::Report Attacker::report() {
  Record record{};
  while (reports_ >= 0 && read(reports_, &record, sizeof record) == sizeof record) {
    ++report_.attacks;
    (record.toHost != 0 ? report_.hostConnections : report_.managerConnections) +=
        record.connections;
  }
  return report_;
}

}  // namespace soak
