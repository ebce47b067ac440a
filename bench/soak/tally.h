// The soak's counts: every operation by kind and by what came of it, the
// slowest of each kind, and the first problems in words. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace soak {

enum class Operation {
  kCheck,    // a lookup by name, through the library
  kCall,     // a lookup, then a transaction to the object found
  kList,     // the whole listing, through the library
  kTool,     // the `service` program run as a process
  kDaemons,  // the soak's own work on the daemons: starts, kills, restarts
};
constexpr size_t kOperationKinds = 5;

enum class Outcome {
  kRight,          // answered, and the answer was right
  kDuringRestart,  // failed while the manager was being restarted: expected
  kHostKilled,     // a call to a host told to die before it ended: expected
  kUnexpected,     // failed when nothing excuses it
  kWrong,          // answered, wrongly
};

class Tally {
 public:
  struct Counts {
    long made = 0;
    long right = 0;
    long duringRestart = 0;
    long hostKilled = 0;
    long unexpected = 0;
    long wrong = 0;
    std::chrono::steady_clock::duration slowest{};
  };

  // `what` says what went wrong, for an unexpected or wrong outcome.
  void record(Operation operation, Outcome outcome, std::chrono::steady_clock::duration took,
              const std::string& what = "");
  Counts counts(Operation operation) const;
  Counts total() const;
  // The first problems, one line each, oldest first.
  std::vector<std::string> problems() const;
  void print(std::FILE* out) const;

 private:
  static constexpr size_t kKeptProblems = 20;
  mutable std::mutex mutex_;
  std::array<Counts, kOperationKinds> counts_{};
  std::vector<std::string> problems_;
  long problemCount_ = 0;
};

}  // namespace soak
