// What the soak did to the daemons and when: the lives of the hosts that
// come and go, and the manager's restarts. Clients judge every answer
// against it: whether a name had to be found, had to be absent, or could
// be either, and whether a failure fell where one is to be expected.
//
// Every moment is recorded on the safe side of the event it marks, so that
// a verdict is never stricter than what really happened:
//   starting  before the host process is started (its names are new);
//   ready     after the host said every name was registered;
//   killed    before the signal is sent;
//   gone      after the manager was seen to have dropped every name;
//   a restart begins before the old manager is signalled and ends once
//   every live host's names are found again.
// A client judges after its operation ended, so an event it does not see
// yet happened after that end.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace soak {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// When an operation was sent and when its answer (or failure) came back.
struct Interval {
  Instant start;
  Instant end;
};

enum class Presence { kMustBeFound, kMustBeAbsent, kEither };

// How long the manager may take to drop the names of a host that died; far
// beyond what it takes, even under attack.
constexpr std::chrono::milliseconds kDroppingLimit{10000};

class Timeline {
 public:
  // `permanentNames`: the names of the long-lived host, there from the
  // start to the end (but for restarts).
  explicit Timeline(std::vector<std::string> permanentNames);

  // A host about to start with `names`, none used before; its generation.
  int hostStarting(const std::vector<std::string>& names);
  void hostReady(int generation);
  void hostKilled(int generation);
  void hostGone(int generation);
  void restartBegins();
  void restartEnds();

  // Whether `operation` overlaps a restart of the manager (one under way
  // included): every failure of the manager is to be expected then.
  bool duringRestart(Interval operation) const;
  // What a lookup or listing during `operation` must say of `name` (a name
  // never registered must be absent, and so must the names of a host once
  // they were seen gone, or kDroppingLimit after it was told to die),
  // restarts aside.
  Presence presence(const std::string& name, Interval operation) const;
  // Every name that had to be registered throughout `operation`.
  std::vector<std::string> namesRequired(Interval operation) const;
  // Whether the host that registered `name` was told to die before `end`
  // (a call to it may then fail).
  bool killedBefore(const std::string& name, Instant end) const;
  // A name of one of the most recent hosts, living or dead; "" before the
  // first.
  std::string recentHostName(std::mt19937& random) const;
  int restarts() const;
  // How long the restarts took together, in seconds.
  double restartSeconds() const;

 private:
  struct HostLife {
    std::vector<std::string> names;
    Instant starting;
    std::optional<Instant> ready;
    std::optional<Instant> killed;
    std::optional<Instant> gone;
  };
  struct Restart {
    Instant begins;
    std::optional<Instant> ends;
  };

  // The life of the host that registered `name`, or null. Requires mutex_.
  const HostLife* lifeOf(const std::string& name) const;
  static bool heldThroughout(const HostLife& life, Interval operation);

  mutable std::mutex mutex_;
  std::vector<std::string> permanentNames_;
  std::vector<HostLife> hosts_;
  std::unordered_map<std::string, size_t> hostOfName_;
  std::vector<Restart> restarts_;
};

}  // namespace soak
