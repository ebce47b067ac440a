// `service check echo` as a whole process, side by side with the floor of
// any process (/bin/true) and with a peer command-line IPC client making
// the same kind of query on the private bus: one dbus-send asking the bus
// whether a name has an owner.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench_platform.h"
#include "benchmark_failures.h"
#include "child_process.h"
#include "service_benchmarks.h"

namespace servicebench {

namespace {

using Clock = std::chrono::steady_clock;

// A program to time and what its output must be for a run to count.
struct TimedProgram {
  std::vector<std::string> argv;
  std::function<bool(const std::string&)> acceptable;
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TimedProgram trueProgram() {
  return {{"/bin/true"}, [](const std::string& output) { return output.empty(); }};
}

// One bus call from a fresh process: connect, authenticate, Hello, the
// query, the reply. The name asked about is the bus's own, so the answer
// is always "true".
TimedProgram dbusSendProgram() {
  return {
      {"dbus-send", "--system", "--print-reply", "--dest=org.freedesktop.DBus",
       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.DBus"},
      [](const std::string& output) { return contains(output, "boolean true"); }};
}

TimedProgram checkEchoProgram() {
  return {{BenchPlatform::program("service"), "check", "echo"},
          [](const std::string& output) { return output == "Service echo: found\n"; }};
}

// Runs `program` once, from spawn to reap, into `seconds`. On a failed run
// (a status other than 0 or unexpected output) marks `state` and returns
// false.
bool timeOnce(benchmark::State& state, const TimedProgram& program, double* seconds) {
  const Clock::time_point start = Clock::now();
  const testsupport::RunResult result = runTimed(program.argv);
  *seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.succeeded() && program.acceptable(result.out)) return true;
  benchsupport::fail(state, (program.argv[0] + " failed: " + result.out.substr(0, 200)).c_str());
  return false;
}

void timeProgram(benchmark::State& state, const TimedProgram& program) {
  for (auto _ : state) {
    double seconds = 0;
    if (!timeOnce(state, program, &seconds)) return;
    state.SetIterationTime(seconds);
  }
}

}  // namespace

// The cost of starting and reaping any program at all.
void TrueProcess(benchmark::State& state) { timeProgram(state, trueProgram()); }

void DbusSendNameHasOwner(benchmark::State& state) { timeProgram(state, dbusSendProgram()); }

namespace {

// Times `work` in alternation with `yardstick` (whose runs are not part of
// the benchmark's time), so that a change in machine load weighs on both
// alike. Returns the two totals in seconds, or false when a run failed.
bool timeAgainst(benchmark::State& state, const TimedProgram& work, const TimedProgram& yardstick,
                 double* workTotal, double* yardstickTotal) {
  for (auto _ : state) {
    double yardstickSeconds = 0;
    double workSeconds = 0;
    if (!timeOnce(state, yardstick, &yardstickSeconds) || !timeOnce(state, work, &workSeconds)) {
      return false;
    }
    state.SetIterationTime(workSeconds);
    *workTotal += workSeconds;
    *yardstickTotal += yardstickSeconds;
  }
  return true;
}

}  // namespace

// Counter "vs_dbus_send": the time of `service check echo` over that of the
// dbus-send call, both measured here in alternation. At most 1 meets the
// target.
void ServiceCheckEcho(benchmark::State& state) {
  double checkTotal = 0;
  double dbusSendTotal = 0;
  if (!timeAgainst(state, checkEchoProgram(), dbusSendProgram(), &checkTotal, &dbusSendTotal))
    return;
  state.counters["vs_dbus_send"] = checkTotal / dbusSendTotal;
}

// Counter "vs_true": the time of `service check echo` over that of
// /bin/true, the two run in alternation. It is what the tool costs as a
// process, start-up and the lookup together, in units of the cheapest
// process there is. At most 1.5 meets the target.
void ServiceCheckEchoVsTrue(benchmark::State& state) {
  double checkTotal = 0;
  double trueTotal = 0;
  if (!timeAgainst(state, checkEchoProgram(), trueProgram(), &checkTotal, &trueTotal)) return;
  state.counters["vs_true"] = checkTotal / trueTotal;
  state.counters["true_ms"] = 1000 * trueTotal / static_cast<double>(state.iterations());
}

}  // namespace servicebench
