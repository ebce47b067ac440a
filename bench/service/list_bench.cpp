// `service list` run as a whole process against the 1,003 registered
// names, reported per listed service and in echo round trips.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_platform.h"
#include "benchmark_failures.h"
#include "child_process.h"
#include "echo_round_trip.h"
#include "median.h"
#include "service_benchmarks.h"

namespace servicebench {

namespace {

using benchsupport::median;
using Clock = std::chrono::steady_clock;

// Echo round trips timed just before and just after every listing,
// outside its time; together they take about a third as long as the
// listing, so that they see much the same machine load.
constexpr int kRoundTripsAroundListing = 1000;

size_t countLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The number of services a listing reports, or 0 when the output is not
// a complete listing: a "Found N services:" header followed by exactly N
// entry lines.
size_t listedServices(const std::string& output) {
  const std::string header = "Found ";
  if (output.compare(0, header.size(), header) != 0) return 0;
  const unsigned long count = std::strtoul(output.c_str() + header.size(), nullptr, 10);
  return countLines(output) == count + 1 ? count : 0;
}

// One listing, timed, with the round trip measured around it.
struct ListingSample {
  size_t services = 0;
  double perServiceSeconds = 0;
  double roundTripSeconds = 0;
  double switchesPerService = 0;  // the `service` process's context switches
};

// Runs the listing `command` once; on failure marks `state` and returns
// false.
bool sampleListing(benchmark::State& state, const std::vector<std::string>& command,
                   EchoYardstick& yardstick, ListingSample* sample) {
  const double before = yardstick.measure(kRoundTripsAroundListing / 2);
  const Clock::time_point start = Clock::now();
  const testsupport::RunResult result = runTimed(command);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double after = yardstick.measure(kRoundTripsAroundListing / 2);
  const size_t services = listedServices(result.out);
  if (!result.succeeded() || services != static_cast<size_t>(kRegisteredServices)) {
    benchsupport::fail(state, ("an incomplete listing: " + result.out.substr(0, 200)).c_str());
    return false;
  }
  if (before <= 0 || after <= 0) {
    benchsupport::fail(state, "the echo transaction failed");
    return false;
  }
  state.SetIterationTime(seconds);
  sample->services = services;
  sample->perServiceSeconds = seconds / static_cast<double>(services);
  sample->roundTripSeconds = (before + after) / 2;
  sample->switchesPerService =
      static_cast<double>(result.contextSwitches) / static_cast<double>(services);
  return true;
}

// Runs the listing `command` for the whole benchmark and reports, each the
// median over the listings of the run: the wall time per listed service
// (whole process time / 1,003), the echo round trip measured around the
// listing, and their ratio, taken per listing. Also the context switches
// of the listing process per listed service: on one CPU the time of an
// entry follows the number of switches among the tool, the manager, the
// host and the reader of the tool's output (an echo round trip takes two).
void timeListings(benchmark::State& state, const std::vector<std::string>& command) {
  EchoYardstick yardstick;
  std::vector<double> perService;
  std::vector<double> roundTrip;
  std::vector<double> ratio;
  std::vector<double> switches;
  ListingSample sample;
  for (auto _ : state) {
    if (!sampleListing(state, command, yardstick, &sample)) return;
    perService.push_back(sample.perServiceSeconds);
    roundTrip.push_back(sample.roundTripSeconds);
    ratio.push_back(sample.perServiceSeconds / sample.roundTripSeconds);
    switches.push_back(sample.switchesPerService);
  }
  state.counters["services"] = static_cast<double>(sample.services);
  state.counters["per_service_us"] = median(perService) * 1e6;
  state.counters["round_trip_us"] = median(roundTrip) * 1e6;
  state.counters["round_trips_per_service"] = median(ratio);
  state.counters["tool_switches_per_service"] = median(switches);
}

}  // namespace

// `service list` (target: at most 3.0 round trips per service).
void ServiceList(benchmark::State& state) {
  timeListings(state, {BenchPlatform::program("service"), "list"});
}

// The floor under it: list_floor_client, the same exchanges and lines with
// nothing of the library's client path.
void ListFloorProcess(benchmark::State& state) {
  timeListings(state, {BenchPlatform::program("list_floor_client")});
}

}  // namespace servicebench
