// service_bench: the cost of the `service` tool, measured against the
// platform's own transaction round trip and against a peer command-line
// IPC client. Pins itself to one CPU (see cpu_pinning.h), starts its own
// service manager, sample-services (1,003 names) and private dbus-daemon,
// runs the benchmarks in a fixed order and stops everything it started.
// Exits with 1 when the platform does not come up or a benchmark fails.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_platform.h"
#include "benchmark_failures.h"
#include "cpu_pinning.h"
#include "service_benchmarks.h"

namespace {

using servicebench::BenchPlatform;

// From the yardstick up (the round trip itself is ipc_bench's
// EchoRoundTrip): the parts of one listing entry, the same entry's shape
// on bare sockets, the listing; then the processes, from the bare one up.
void registerBenchmarks() {
  using namespace servicebench;
  benchmark::RegisterBenchmark("FreshProxyDescriptor", FreshProxyDescriptor)->UseRealTime();
  benchmark::RegisterBenchmark("ListEntryInProcess", ListEntryInProcess)->UseRealTime();
  benchmark::RegisterBenchmark("ListEntryHeldProxy", ListEntryHeldProxy)->UseRealTime();
  benchmark::RegisterBenchmark("BareTwoPeersFloor", BareTwoPeersFloor)->UseRealTime();
  benchmark::RegisterBenchmark("BareListEntryFloor", BareListEntryFloor)->UseRealTime();
  benchmark::RegisterBenchmark("ServiceList", ServiceList)
      ->UseManualTime()
      ->MinTime(2.0)  // enough listings (about 40) for a steady median
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ListFloorProcess", ListFloorProcess)
      ->UseManualTime()
      ->MinTime(2.0)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("TrueProcess", TrueProcess)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("DbusSendNameHasOwner", DbusSendNameHasOwner)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ServiceCheckEcho", ServiceCheckEcho)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ServiceCheckEchoVsTrue", ServiceCheckEchoVsTrue)
      ->UseManualTime()
      ->MinTime(2.0)  // about 1,000 pairs: the ratio varies by less than 0.02
      ->Unit(benchmark::kMillisecond);
}

// The platform of this run, for the handler of a terminating signal.
const BenchPlatform* runningPlatform = nullptr;

// Cleans up, then dies of the same signal so the caller sees why.
void onTerminatingSignal(int signalNumber) {
  if (runningPlatform != nullptr) runningPlatform->abandon();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void cleanUpOnSignals(const BenchPlatform& platform) {
  runningPlatform = &platform;
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, onTerminatingSignal);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const int cpu = servicebench::pinToOneCpu();
  benchmark::AddCustomContext("pinned_to_cpu", cpu >= 0 ? std::to_string(cpu) : "no (failed)");
  BenchPlatform platform;
  cleanUpOnSignals(platform);
  if (!platform.start()) {
    std::fprintf(stderr, "service_bench: %s\n", platform.failure().c_str());
    return 1;
  }
  registerBenchmarks();
  benchmark::RunSpecifiedBenchmarks();
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
  platform.stop();
  benchmark::Shutdown();
  return benchsupport::failures() == 0 ? 0 : 1;
}
