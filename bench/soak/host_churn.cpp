/*
 * Keeps a fixed number of slots, each running a soak_host child that registers two names, and
 * replaces a host once its randomly drawn life has passed. Every start and end is reported to the
 * timeline in order, starting, ready, killed and gone, so clients can judge which names must or
 * may be listed, and each is recorded in the tally as a daemons operation with a message when it
 * went wrong. liveNames gives only the names of hosts that announced they were ready.
 */
#include "host_churn.h"

#include <signal.h>

#include "manager_process.h"

namespace soak {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kShortestLife{2000};
constexpr milliseconds kLongestLife{6000};
// How long a host may take to register: far beyond what it takes, even
// under attack.
constexpr milliseconds kRegistrationLimit{20000};

}  // namespace

HostChurn::HostChurn(Timeline& timeline, Tally& tally, int slots, unsigned seed)
    : timeline_(timeline), tally_(tally), slots_(static_cast<size_t>(slots)), random_(seed) {}

void HostChurn::startAll() {
  for (Slot& slot : slots_) startHost(slot);
}

void HostChurn::replaceDue() {
  for (Slot& slot : slots_) {
    if (Clock::now() < slot.diesAt) continue;
    // Every start increments started_, so consecutive replacements alternate between SIGKILL (even
    // count) and SIGTERM (odd count).
    endHost(slot, started_ % 2 == 0);
    startHost(slot);
  }
}

void HostChurn::endAll() {
  // SIGTERM here, so every host at the end is also checked for exit status 0.
  for (Slot& slot : slots_) endHost(slot, false);
}

std::vector<std::string> HostChurn::liveNames() const {
  std::vector<std::string> names;
  for (const Slot& slot : slots_) {
    if (slot.ready) names.insert(names.end(), slot.names.begin(), slot.names.end());
  }
  return names;
}

void HostChurn::startHost(Slot& slot) {
  const auto start = Clock::now();
  // started_ never decreases, so names are unique in a run: the third host registers "soak-2-a"
  // and "soak-2-b".
  const std::string prefix = "soak-" + std::to_string(started_) + "-";
  slot.names = {prefix + "a", prefix + "b"};
  slot.generation = timeline_.hostStarting(slot.names);
  std::vector<std::string> argv{testsupport::binaryPath("soak_host")};
  argv.insert(argv.end(), slot.names.begin(), slot.names.end());
  slot.process = std::make_unique<testsupport::ChildProcess>(argv);
  ++started_;
  // Readiness is the host's "soak_host: ready" line on standard error; the life is drawn only
  // after this wait, so a slow registration does not shorten it.
  slot.ready = slot.process->waitForError("soak_host: ready", kRegistrationLimit);
  if (slot.ready) timeline_.hostReady(slot.generation);
  // Uniform over 2000 to 6000 ms, both ends included.
  const milliseconds life(
      std::uniform_int_distribution<long>(kShortestLife.count(), kLongestLife.count())(random_));
  slot.diesAt = Clock::now() + life;
  const std::string problem =
      slot.ready
          ? ""
          : "host " + prefix + " did not register within 20 s: " + slot.process->standardError();
  tally_.record(Operation::kDaemons, slot.ready ? Outcome::kRight : Outcome::kUnexpected,
                Clock::now() - start, problem);
}

void HostChurn::endHost(Slot& slot, bool withSigkill) {
  // A slot that never got a process has nothing to end.
  if (slot.process == nullptr) return;
  const auto start = Clock::now();
  // The timeline learns of the death before the signal, so a client that sees the names vanish is
  // not judged wrong.
  timeline_.hostKilled(slot.generation);
  slot.process->signal(withSigkill ? SIGKILL : SIGTERM);
  const testsupport::RunResult result = slot.process->wait();
  std::string problem;
  if (withSigkill) {
    ++killed_;
    if (!result.signaled) problem = "a host did not die of SIGKILL";
  } else {
    ++stopped_;
    if (!result.exited || result.code != 0) {
      problem = "a host did not end with status 0 on SIGTERM: " + slot.process->standardError();
    }
  }
  // The manager is given until kDroppingLimit to drop both names, and only when the host ended the
  // expected way.
  if (problem.empty() && !awaitNames(slot.names, false, kDroppingLimit)) {
    problem = "the manager still had " + slot.names.front() + " 10 s after its host died";
  }
  // Without this the timeline keeps the names as killed but not gone.
  if (problem.empty()) timeline_.hostGone(slot.generation);
  // Reset whatever happened, so startHost can reuse the slot after a failed ending.
  slot.ready = false;
  slot.process.reset();
  tally_.record(Operation::kDaemons, problem.empty() ? Outcome::kRight : Outcome::kUnexpected,
                Clock::now() - start, problem);
}

}  // namespace soak
