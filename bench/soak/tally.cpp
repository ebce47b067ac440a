/*
 * Counts the soak's operations per kind and per outcome, with the slowest duration of each kind,
 * under one mutex so several threads can record at once. Unexpected and wrong outcomes also leave
 * a line of text, of which only the first kKeptProblems are kept while problemCount_ counts them
 * all. print snapshots everything and writes a table with a total row, then the kept problems and
 * how many were dropped.
 */
#include "tally.h"

#include <algorithm>

namespace soak {

namespace {

// Indexed by the Operation's numeric value, so the names must stay in the enum's order. at()
// throws for an index past the fifth.
const char* nameOf(size_t kind) {
  static constexpr std::array<const char*, kOperationKinds> kNames{"check", "call", "list",
                                                                   "service", "daemons"};
  return kNames.at(kind);
}

double milliseconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

void Tally::record(Operation operation, Outcome outcome, std::chrono::steady_clock::duration took,
                   const std::string& what) {
  const std::lock_guard<std::mutex> lock(mutex_);
  Counts& counts = counts_.at(static_cast<size_t>(operation));
  ++counts.made;
  counts.slowest = std::max(counts.slowest, took);
  // The three accepted outcomes return before the problem list; only unexpected and wrong ones
  // break out to reach it.
  switch (outcome) {
    case Outcome::kRight:
      ++counts.right;
      return;
    case Outcome::kDuringRestart:
      ++counts.duringRestart;
      return;
    case Outcome::kHostKilled:
      ++counts.hostKilled;
      return;
    case Outcome::kUnexpected:
      ++counts.unexpected;
      break;
    case Outcome::kWrong:
      ++counts.wrong;
      break;
  }
  // Keeps the first kKeptProblems texts in order. Later ones only raise problemCount_, which print
  // turns into its "... and N more" line.
  if (problems_.size() < kKeptProblems) {
    problems_.push_back(std::string(nameOf(static_cast<size_t>(operation))) + ": " + what);
  }
  ++problemCount_;
}

Tally::Counts Tally::counts(Operation operation) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return counts_.at(static_cast<size_t>(operation));
}

Tally::Counts Tally::total() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  Counts sum;
  for (const Counts& counts : counts_) {
    sum.made += counts.made;
    sum.right += counts.right;
    sum.duringRestart += counts.duringRestart;
    sum.hostKilled += counts.hostKilled;
    sum.unexpected += counts.unexpected;
    sum.wrong += counts.wrong;
    sum.slowest = std::max(sum.slowest, counts.slowest);
  }
  return sum;
}

std::vector<std::string> Tally::problems() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

void Tally::print(std::FILE* out) const {
  std::array<Counts, kOperationKinds> counts;
  std::vector<std::string> problems;
  long problemCount = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Copies under the lock and prints without it, so slow output never holds up recording
    // threads.
    counts = counts_;
    problems = problems_;
    problemCount = problemCount_;
  }
  std::fprintf(out, "  %-8s %10s %10s %16s %13s %10s %6s %10s\n", "kind", "made", "right",
               "expected:restart", "expected:host", "unexpected", "wrong", "slowest ms");
  auto line = [out](const char* name, const Counts& kind) {
    std::fprintf(out, "  %-8s %10ld %10ld %16ld %13ld %10ld %6ld %10.1f\n", name, kind.made,
                 kind.right, kind.duringRestart, kind.hostKilled, kind.unexpected, kind.wrong,
                 milliseconds(kind.slowest));
  };
  for (size_t kind = 0; kind < kOperationKinds; ++kind) line(nameOf(kind), counts.at(kind));
  // total() takes the mutex itself, so it must run outside the locked block above. Its sum may
  // include records made after the snapshot.
  line("total", total());
  for (const auto& problem : problems) std::fprintf(out, "  problem: %s\n", problem.c_str());
  if (problemCount > static_cast<long>(problems.size())) {
    std::fprintf(out, "  ... and %ld more problems\n",
                 problemCount - static_cast<long>(problems.size()));
  }
}

}  // namespace soak
