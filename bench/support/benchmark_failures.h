// How a benchmark gives up, and how its program learns that one did.
// Google Benchmark's reporter marks a failed run differently from one
// release to the next (a field `error_occurred` up to 1.7, `skipped` from
// 1.8 on), so the benchmarks count their own failures through this one
// helper instead of reading the reporter's runs.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>

namespace benchsupport {

inline std::atomic<int>& failureCount() {
  static std::atomic<int> count{0};
  return count;
}

// Ends the benchmark's measurement with `why` as its error.
inline void fail(benchmark::State& state, const std::string& why) {
  ++failureCount();
  state.SkipWithError(why.c_str());
}

// How many benchmarks have given up so far in this process.
inline int failures() { return failureCount().load(); }

}  // namespace benchsupport
