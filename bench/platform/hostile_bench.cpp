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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Frame.h"
#include "ManagerProtocol.h"
#include "TransactionProtocol.h"
#include "UnixSocket.h"
#include "WireFormat.h"
#include "child_process.h"
#include "ipc/IServiceManager.h"
#include "ipc/RemoteBinder.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

constexpr uid_t kAttacker = 65534;
constexpr uid_t kBystander = 65533;
constexpr int kConnections = 300;
constexpr milliseconds kAttackTime{2000};

// Kibibytes of a /proc/PID/status field ("VmHWM", "VmRSS").
double statusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
  }
  return -1;
}

// A manager and a sample-services host on a socket of their own,
// reachable by every user.
struct Daemons {
  testsupport::TempDir directory;
  std::string socket = directory.file("manager.socket");
  std::map<std::string, std::string> environment{{ipc::kServiceManagerSocketVariable, socket}};
  testsupport::ChildProcess manager{{testsupport::binaryPath("service-manager")}, environment};
  std::unique_ptr<testsupport::ChildProcess> host;
  std::string hostEndpoint;

  bool start() {
    if (chmod(directory.path().c_str(), 0755) != 0 ||
        setenv(ipc::kServiceManagerSocketVariable, socket.c_str(), 1) != 0 ||
        !manager.waitForError("listening on")) {
      return false;
    }
    host = std::make_unique<testsupport::ChildProcess>(
        std::vector<std::string>{testsupport::binaryPath("sample-services")}, environment);
    if (!host->waitForError("sample-services: ready")) return false;
    ipc::sp<ipc::IBinder> echo = ipc::defaultServiceManager()->findService(ipc::String16("echo"));
    if (echo == nullptr) return false;
    hostEndpoint = static_cast<ipc::RemoteBinder*>(echo.get())->endpoint();
    return true;
  }
};

// Runs `body` in a forked child as `uid`; returns its pid.
pid_t forkAs(uid_t uid, const std::function<int()>& body) {
  const pid_t pid = testsupport::forkTiedCopy();
  if (pid == 0) _exit(setuid(uid) == 0 ? body() : 120);
  return pid;
}

// A request the target answers: a LOOKUP to the manager, a descriptor
// query for handle 1 to the host.
Bytes requestFor(bool toHost) {
  return toHost ? ipc::wire::encodeTransaction({1, ipc::IBinder::DESCRIPTOR_QUERY_TRANSACTION, 0},
                                               ipc::Parcel())
                : ipc::wire::encodeLookupRequest(ipc::String16("echo"));
}

using Attack = void (*)(const std::string& address, bool toHost);

std::vector<int> openConnections(const std::string& address) {
  std::vector<int> fds;
  for (int i = 0; i < kConnections; ++i) {
    const int fd = ipc::wire::connectTo(address, milliseconds(0));
    if (fd >= 0 && ipc::wire::setNonBlocking(fd)) fds.push_back(fd);
  }
  return fds;
}

void unreadRequests(const std::string& address, bool toHost) {
  const std::vector<int> fds = openConnections(address);
  Bytes burst;
  for (int i = 0; i < 64; ++i) {
    const Bytes request = requestFor(toHost);
    burst.insert(burst.end(), request.begin(), request.end());
  }
  std::vector<size_t> offsets(fds.size(), 0);  // keeps each stream whole
  for (const auto end = Clock::now() + kAttackTime; Clock::now() < end;) {
    for (size_t i = 0; i < fds.size(); ++i) {
      const ssize_t sent =
          send(fds[i], burst.data() + offsets[i], burst.size() - offsets[i], MSG_NOSIGNAL);
      if (sent > 0) offsets[i] = (offsets[i] + static_cast<size_t>(sent)) % burst.size();
    }
  }
}

void partialFrames(const std::string& address, bool toHost) {
  const std::vector<int> fds = openConnections(address);
  const uint32_t type = toHost ? ipc::wire::kTransaction : ipc::wire::kLookupRequest;
  Bytes frame = ipc::wire::encodeFrame(type, {});
  ipc::wire::storeLittleEndian32(frame.data() + 8, ipc::wire::kMaxPayloadSize);
  frame.resize(ipc::wire::kMaxFrameSize - 1);  // all but its last byte
  std::vector<size_t> sent(fds.size(), 0);
  for (const auto end = Clock::now() + kAttackTime; Clock::now() < end;) {
    for (size_t i = 0; i < fds.size(); ++i) {
      const ssize_t moved =
          send(fds[i], frame.data() + sent[i], frame.size() - sent[i], MSG_NOSIGNAL);
      if (moved > 0) sent[i] += static_cast<size_t>(moved);
    }
  }
}

void connectionChurn(const std::string& address, bool /*toHost*/) {
  for (const auto end = Clock::now() + kAttackTime; Clock::now() < end;) {
    const int fd = ipc::wire::connectTo(address, milliseconds(0));
    if (fd >= 0) close(fd);
  }
}

// The slowest lookup-and-call of another user during the attack, in ms.
pid_t startBystander(const std::string& socket, int reportFd) {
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

void runAttack(benchmark::State& state, Attack attack, bool toHost) {
  for (auto _ : state) {
    Daemons daemons;
    if (!daemons.start()) {
      state.SkipWithError("the manager or the host did not start");
      return;
    }
    const pid_t target = toHost ? daemons.host->pid() : daemons.manager.pid();
    const double before = statusKib(target, "VmHWM");
    int report[2];
    if (pipe(report) != 0) return;
    const std::string address = toHost ? daemons.hostEndpoint : daemons.socket;
    const pid_t attacker = forkAs(kAttacker, [attack, address, toHost] {
      attack(address, toHost);
      return 0;
    });
    const pid_t bystander = startBystander(daemons.socket, report[1]);
    double slowest = 0;
    if (read(report[0], &slowest, sizeof slowest) != sizeof slowest) slowest = -1;
    const double peak = statusKib(target, "VmHWM");
    kill(attacker, SIGKILL);
    waitpid(attacker, nullptr, 0);
    waitpid(bystander, nullptr, 0);
    close(report[0]);
    close(report[1]);
    const std::string log = daemons.manager.standardError();
    state.SetIterationTime(static_cast<double>(kAttackTime.count()) / 1000);
    state.counters["peak_rss_mib"] = peak / 1024;
    state.counters["start_rss_mib"] = before / 1024;
    state.counters["other_user_ms"] = slowest;
    state.counters["manager_log_lines"] =
        static_cast<double>(std::count(log.begin(), log.end(), '\n'));
  }
}

void Manager_UnreadRequests(benchmark::State& state) { runAttack(state, unreadRequests, false); }
void Manager_PartialFrames(benchmark::State& state) { runAttack(state, partialFrames, false); }
void Manager_ConnectionChurn(benchmark::State& state) { runAttack(state, connectionChurn, false); }
void Host_UnreadRequests(benchmark::State& state) { runAttack(state, unreadRequests, true); }
void Host_PartialFrames(benchmark::State& state) { runAttack(state, partialFrames, true); }
void Host_ConnectionChurn(benchmark::State& state) { runAttack(state, connectionChurn, true); }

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
