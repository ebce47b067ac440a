// soak: the service manager, service hosts and clients under mixed load for
// a set time, every answer checked and the daemons' memory and descriptors
// watched.
//
//   soak [--duration SECONDS] [--clients N] [--hosts N] [--help]     (as root)
//
// Runs for 600 s by default, on a socket in a temporary directory that
// every user can reach:
//   - a service-manager on a socket the soak holds and hands over,
//     restarted every 30 s (every quarter of a run
//     shorter than two minutes) during the first half of the run, so that
//     the second half has one manager whose growth can be judged;
//   - the long-lived host, sample-services ("echo", "calc", "mute"), for
//     the whole run;
//   - hosts that register names and die (host_churn.h);
//   - library clients, one thread each, and a client running the `service`
//     program, judging every answer (clients.h) against what the soak did
//     and when (timeline.h);
//   - the user `nobody`, attacking the manager and the long-lived host in
//     turn as hostile_bench does (attacker.h).
// The resident memory (VmRSS) and open descriptors of the manager and of
// the long-lived host are sampled every second.
//
// The run fails (status 1, and a line "soak: FAILED: ..." saying why) on
//   - a wrong answer;
//   - an unexpected failure. Expected are only answers that lack a name
//     during a restart, from the moment the old manager is signalled until
//     every live host's names are found in the new one (the hosts register
//     again with the new manager), and calls to a host told to die before
//     the call ended. Failing to reach the manager is never expected: the
//     soak holds the listening socket and hands it to each manager it
//     starts, as systemd's socket unit does, so clients that connect while
//     one manager stops and the next starts wait in its queue. A daemon that does not
//     end cleanly, a host that does not register within 20 s and a
//     manager that still has a dead host's names after 10 s are unexpected
//     too;
//   - a hostile user that reached neither daemon;
//   - memory or descriptors that keep growing after the first minute, for
//     the long-lived host over the whole run and for the manager over the
//     life of its last process: the highest sample of the last quarter of
//     that life exceeds the highest of its first minute (of its first half,
//     when it lives less than two minutes) by more than a quarter, and at
//     least 4 MiB, of memory, or by more than 16 descriptors
//     (growth_rule.h). Maxima, because the attacks load the daemons in
//     bursts: a process that holds steady reaches the same peaks again, one
//     that leaks climbs past them.
// Status 2 for a command line it cannot take or a run not as root.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "attacker.h"
#include "child_process.h"
#include "clients.h"
#include "growth_rule.h"
#include "host_churn.h"
#include "ipc/IServiceManager.h"
#include "ipc/RemoteBinder.h"
#include "manager_process.h"
#include "resource_sampler.h"
#include "soak_options.h"
#include "tally.h"
#include "timeline.h"

namespace {

using soak::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::vector<std::string> kPermanentNames{"calc", "echo", "mute"};
constexpr milliseconds kRegisteringAgainLimit{20000};

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

// When the manager is restarted, counted from the start of the run.
std::vector<seconds> restartTimes(seconds duration) {
  const seconds period = std::min(seconds(30), duration / 4);
  std::vector<seconds> times;
  for (seconds at = period; at <= duration / 2; at += period) times.push_back(at);
  return times;
}

// Restarts the manager under load and waits until every live host has
// registered its names again; false when that fails.
bool restartManager(soak::ManagerProcess& manager, const soak::HostChurn& churn,
                    soak::Timeline& timeline, soak::Tally& tally) {
  const auto start = Clock::now();
  std::vector<std::string> names = kPermanentNames;
  const std::vector<std::string> churning = churn.liveNames();
  names.insert(names.end(), churning.begin(), churning.end());
  timeline.restartBegins();
  std::string problem;
  if (manager.restart(&problem) && !soak::awaitNames(names, true, kRegisteringAgainLimit)) {
    problem = "the hosts did not register again within 20 s of a restart";
  }
  timeline.restartEnds();
  tally.record(soak::Operation::kDaemons,
               problem.empty() ? soak::Outcome::kRight : soak::Outcome::kUnexpected,
               Clock::now() - start, problem);
  return problem.empty();
}

// The soak's own thread: hosts come and go, the manager restarts.
void conduct(seconds duration, soak::ManagerProcess& manager, soak::HostChurn& churn,
             soak::Timeline& timeline, soak::Tally& tally) {
  const auto start = Clock::now();
  const std::vector<seconds> restarts = restartTimes(duration);
  size_t nextRestart = 0;
  while (Clock::now() < start + duration && interrupted == 0) {
    churn.replaceDue();
    if (nextRestart < restarts.size() && Clock::now() >= start + restarts[nextRestart]) {
      ++nextRestart;
      if (!restartManager(manager, churn, timeline, tally)) return;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
}

// Whether every user can reach what `directory` holds: it and every
// directory above it must be searchable by others.
bool reachableByEveryone(const std::string& directory) {
  for (std::string path = directory; !path.empty();) {
    struct stat status{};
    if (stat(path.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0) return false;
    const size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
  return true;
}

// The endpoint of the long-lived host ("" when "echo" cannot be found).
std::string hostEndpoint() {
  const ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  const ipc::sp<ipc::IBinder> echo =
      manager == nullptr ? nullptr : manager->findService(ipc::String16("echo"));
  return echo == nullptr ? "" : static_cast<ipc::RemoteBinder*>(echo.get())->endpoint();
}

// Ends a daemon with SIGTERM; "" when it ended with status 0.
std::string stopCleanly(testsupport::ChildProcess& daemon, const std::string& name) {
  daemon.signal(SIGTERM);
  const testsupport::RunResult result = daemon.wait();
  if (result.exited && result.code == 0) return "";
  return name + " did not end with status 0 on SIGTERM: " + daemon.standardError();
}

void printResources(const char* name, const std::vector<soak::Sample>& samples) {
  if (samples.empty()) {
    std::printf("%s: no samples\n", name);
    return;
  }
  double peakRss = 0;
  int peakDescriptors = 0;
  int processes = 0;
  pid_t last = -1;
  for (const soak::Sample& sample : samples) {
    peakRss = std::max(peakRss, sample.rssKib);
    peakDescriptors = std::max(peakDescriptors, sample.descriptors);
    if (sample.pid != last) ++processes;
    last = sample.pid;
  }
  std::printf(
      "%s: resident memory %.1f MiB at the start, %.1f MiB at the end, %.1f MiB at the peak; "
      "descriptors %d, %d, %d; %zu samples of %d process%s\n",
      name, samples.front().rssKib / 1024, samples.back().rssKib / 1024, peakRss / 1024,
      samples.front().descriptors, samples.back().descriptors, peakDescriptors, samples.size(),
      processes, processes == 1 ? "" : "es");
  const std::vector<soak::Sample> life = soak::lastLife(samples);
  const soak::Growth growth = soak::growthOf(life);
  if (!growth.judged) return;
  std::printf(
      "  growth of the last process (%.0f s): plateau peaks %.1f MiB, %d descriptors; "
      "last-quarter peaks %.1f MiB, %d; limits %.1f MiB, %d\n",
      life.back().seconds - life.front().seconds, growth.plateauRssKib / 1024,
      growth.plateauDescriptors, growth.tailRssKib / 1024, growth.tailDescriptors,
      growth.rssLimitKib / 1024, growth.descriptorLimit);
}

// Every reason the run failed, in words; empty when it passed.
std::vector<std::string> failures(const soak::Tally& tally, const soak::Attacker::Report& attacks,
                                  const soak::ResourceSampler& sampler) {
  std::vector<std::string> reasons;
  const soak::Tally::Counts total = tally.total();
  if (total.wrong > 0) reasons.push_back(std::to_string(total.wrong) + " wrong answers");
  if (total.unexpected > 0) {
    reasons.push_back(std::to_string(total.unexpected) + " unexpected failures");
  }
  if (attacks.managerConnections == 0 || attacks.hostConnections == 0) {
    reasons.push_back("the hostile user could not reach both daemons");
  }
  for (const auto& [name, title] : {std::pair<const char*, const char*>{"manager", "the manager"},
                                    {"host", "the long-lived host"}}) {
    const std::string growth =
        soak::growthProblem(soak::growthOf(soak::lastLife(sampler.samples(name))));
    if (!growth.empty()) reasons.push_back(std::string(title) + ": " + growth);
  }
  if (interrupted != 0) reasons.emplace_back("interrupted");
  return reasons;
}

void printSummary(const soak::SoakOptions& options, const soak::Tally& tally,
                  const soak::HostChurn& churn, const soak::Timeline& timeline,
                  const soak::Attacker::Report& attacks, const soak::ResourceSampler& sampler) {
  std::printf(
      "soak: %lld s, %d library clients and one running `service`, %d hosts coming and "
      "going\n",
      static_cast<long long>(options.duration.count()), options.clients, options.hosts);
  std::printf("operations by kind and outcome:\n");
  tally.print(stdout);
  std::printf(
      "daemons: %d manager restarts, %.2f s in all until every name was back; %ld hosts "
      "started, %ld killed with SIGKILL, %ld stopped with SIGTERM\n",
      timeline.restarts(), timeline.restartSeconds(), churn.started(), churn.killed(),
      churn.stopped());
  std::printf(
      "hostile user nobody: %ld attacks, %ld connections to the manager, %ld to the "
      "long-lived host\n",
      attacks.attacks, attacks.managerConnections, attacks.hostConnections);
  printResources("manager", sampler.samples("manager"));
  printResources("long-lived host", sampler.samples("host"));
}

// Runs the library clients and the tool client, one thread each, while
// `conductor` runs; returns when they have all stopped.
void runClientsWhile(int libraryClients, unsigned seed, const soak::Timeline& timeline,
                     soak::Tally& tally, const std::function<void()>& conductor) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> clients;
  clients.reserve(static_cast<size_t>(libraryClients) + 1);
  for (int i = 0; i < libraryClients; ++i) {
    clients.emplace_back(soak::runLibraryClient, std::cref(timeline), std::ref(tally),
                         std::cref(stop), seed + static_cast<unsigned>(i) + 1);
  }
  clients.emplace_back(soak::runToolClient, std::cref(timeline), std::ref(tally), std::cref(stop),
                       seed);
  conductor();
  stop = true;
  for (auto& client : clients) client.join();
}

// Ends the hosts, then the manager; each must end cleanly.
void endDaemons(soak::HostChurn& churn, testsupport::ChildProcess& host,
                soak::ManagerProcess& manager, soak::Tally& tally) {
  churn.endAll();
  const auto start = Clock::now();
  std::string managerEnd;
  const std::string hostEnd =
      host.running() ? stopCleanly(host, "the long-lived host") : "the long-lived host died";
  if (!manager.stop(&managerEnd) && managerEnd.empty()) managerEnd = "the manager did not stop";
  for (const std::string& ending : {hostEnd, managerEnd}) {
    tally.record(soak::Operation::kDaemons,
                 ending.empty() ? soak::Outcome::kRight : soak::Outcome::kUnexpected,
                 Clock::now() - start, ending);
  }
}

int fail(const std::string& reason) {
  std::printf("soak: FAILED: %s\n", reason.c_str());
  return 1;
}

int verdict(const std::vector<std::string>& reasons) {
  if (reasons.empty()) {
    std::printf("soak: PASSED\n");
    return 0;
  }
  std::string joined;
  for (const auto& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
  return fail(joined);
}

}  // namespace

int main(int argc, char** argv) {
  soak::SoakOptions options;
  std::string error;
  if (!soak::parseSoakOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "soak: %s\n%s\n", error.c_str(), soak::kSoakUsage);
    return 2;
  }
  if (options.help) {
    std::printf("%s\n", soak::kSoakUsage);
    return 0;
  }
  if (geteuid() != 0) {
    std::fprintf(stderr, "soak: must run as root, to attack as the user nobody\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGINT, onInterrupt);
  signal(SIGTERM, onInterrupt);

  std::unique_ptr<testsupport::PlatformProcesses> platform;
  try {
    platform = std::make_unique<testsupport::PlatformProcesses>();
    platform->directory().openToEveryone();
  } catch (const std::runtime_error& failure) {
    return fail(failure.what());
  }
  const std::string& directory = platform->directory().path();
  const std::string& socket = platform->socket();
  if (!reachableByEveryone(directory)) {
    return fail("the user nobody cannot reach " + directory +
                "; set TMPDIR to a directory every user can reach");
  }
  std::string problem;
  soak::ManagerProcess manager(*platform);
  if (!manager.start(&problem)) return fail(problem);
  testsupport::ChildProcess* started = nullptr;
  try {
    started = &platform->startHost();
  } catch (const std::runtime_error& failure) {
    return fail(std::string("the long-lived host did not start: ") + failure.what());
  }
  testsupport::ChildProcess& host = *started;
  const std::string endpoint = hostEndpoint();
  if (endpoint.empty()) return fail("the long-lived host's echo cannot be found");
  // Forked before any thread starts.
  soak::Attacker attacker;
  if (!attacker.start(socket, endpoint)) return fail("cannot start the hostile user");

  soak::Tally tally;
  soak::Timeline timeline(kPermanentNames);
  const unsigned seed = std::random_device()();
  soak::HostChurn churn(timeline, tally, options.hosts, seed);
  soak::ResourceSampler sampler;
  sampler.watch("manager", [&manager] { return manager.pid(); });
  sampler.watch("host", [&host] { return host.pid(); });
  sampler.start();
  churn.startAll();

  runClientsWhile(options.clients, seed, timeline, tally,
                  [&] { conduct(options.duration, manager, churn, timeline, tally); });
  attacker.stop();
  sampler.stop();
  endDaemons(churn, host, manager, tally);

  const soak::Attacker::Report attacks = attacker.report();
  printSummary(options, tally, churn, timeline, attacks, sampler);
  return verdict(failures(tally, attacks, sampler));
}
