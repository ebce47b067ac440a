// What one hostile unprivileged user costs the service manager and a
// service host: resident memory at its peak (VmHWM) under each attack,
// how long another user's lookups and calls take meanwhile, and how many
// log lines the manager writes about it. Every attack runs as the user
// "nobody" (this program must run as root) against a fresh manager and
// sample-services pair, with their default limits, for two seconds:
//
//   UnreadRequests   300 connections sending requests and never reading a
//                    reply (LOOKUPs to the manager, descriptor queries to
//                    the host)
//   PartialFrames    300 connections, each sending a frame announced at
//                    the 1 MiB limit and never finishing it
//   ConnectionChurn  connections opened and closed as fast as they go
//
// Target: the attacked daemon stays under 64 MiB at its peak, and the
// other user is answered within 100 ms throughout.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmark_failures.h"
#include "child_process.h"
#include "hostile_attacks.h"
#include "ipc/IServiceManager.h"
#include "ipc/RemoteBinder.h"
#include "private_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
using hostile::forkAs;
using hostile::statusKib;
using std::chrono::milliseconds;

constexpr uid_t kBystander = 65533;
constexpr milliseconds kAttackTime{2000};

// The harness's private platform (a manager and a sample-services host),
// reachable by every user.
struct Daemons {
  testsupport::PlatformProcesses platform;
  std::string hostEndpoint;

  bool start() {
    try {
      platform.directory().openToEveryone();
      platform.startManager();
      platform.startHost();
    } catch (const std::runtime_error&) {
      return false;
    }
    ipc::sp<ipc::IBinder> echo = ipc::defaultServiceManager()->findService(ipc::String16("echo"));
    if (echo == nullptr) return false;
    hostEndpoint = static_cast<ipc::RemoteBinder*>(echo.get())->endpoint();
    return true;
  }
};

// The slowest lookup-and-call of another user during the attack, in ms.
std::unique_ptr<testsupport::ForkedCopy> startBystander(const std::string& socket, int reportFd) {
  return forkAs(kBystander, [socket, reportFd] {
    double slowest = 0;
    for (const auto end = Clock::now() + kAttackTime; Clock::now() < end;) {
      const auto start = Clock::now();
      ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
      ipc::sp<ipc::IBinder> echo = manager ? manager->findService(ipc::String16("echo")) : nullptr;
      ipc::Parcel data;
      ipc::Parcel reply;
      data.writeInt32(1);
      if (echo == nullptr || echo->sendTransaction(1, data, &reply) != ipc::OK) slowest = 1e9;
      slowest = std::max(slowest,
                         std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      usleep(20000);
    }
    return write(reportFd, &slowest, sizeof slowest) == sizeof slowest ? 0 : 1;
  });
}

void runAttack(benchmark::State& state, hostile::Attack attack, bool toHost) {
  for (auto _ : state) {
    Daemons daemons;
    if (!daemons.start()) {
      benchsupport::fail(state, "the manager or the host did not start");
      return;
    }
    const pid_t target = toHost ? daemons.platform.host().pid() : daemons.platform.manager().pid();
    const double before = statusKib(target, "VmHWM");
    int report[2];
    if (pipe(report) != 0) return;
    const std::string address = toHost ? daemons.hostEndpoint : daemons.platform.socket();
    auto attacker = forkAs(hostile::kAttacker, [attack, address, toHost] {
      attack(address, toHost, kAttackTime);
      return 0;
    });
    auto bystander = startBystander(daemons.platform.socket(), report[1]);
    double slowest = 0;
    if (read(report[0], &slowest, sizeof slowest) != sizeof slowest) slowest = -1;
    const double peak = statusKib(target, "VmHWM");
    (void)attacker->kill();   // its work is measured on the target
    (void)bystander->join();  // it reported its figure already
    close(report[0]);
    close(report[1]);
    const std::string log = daemons.platform.manager().standardError();
    state.SetIterationTime(static_cast<double>(kAttackTime.count()) / 1000);
    state.counters["peak_rss_mib"] = peak / 1024;
    state.counters["start_rss_mib"] = before / 1024;
    state.counters["other_user_ms"] = slowest;
    state.counters["manager_log_lines"] =
        static_cast<double>(std::count(log.begin(), log.end(), '\n'));
  }
}

void Manager_UnreadRequests(benchmark::State& state) {
  runAttack(state, hostile::unreadRequests, false);
}
void Manager_PartialFrames(benchmark::State& state) {
  runAttack(state, hostile::partialFrames, false);
}
void Manager_ConnectionChurn(benchmark::State& state) {
  runAttack(state, hostile::connectionChurn, false);
}
void Host_UnreadRequests(benchmark::State& state) {
  runAttack(state, hostile::unreadRequests, true);
}
void Host_PartialFrames(benchmark::State& state) { runAttack(state, hostile::partialFrames, true); }
void Host_ConnectionChurn(benchmark::State& state) {
  runAttack(state, hostile::connectionChurn, true);
}

BENCHMARK(Manager_UnreadRequests)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Manager_PartialFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Manager_ConnectionChurn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Host_UnreadRequests)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Host_PartialFrames)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Host_ConnectionChurn)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (geteuid() != 0) {
    std::fprintf(stderr, "hostile_bench: must run as root, to attack as another user\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
