// agent_bench: the pairing agent's costs.
//
//   BM_RequestPasskeyRoundTrip/agent  a client's RequestPasskey answered by a
//                                     running agent (registered with the
//                                     daemon simulator) over a private bus
//   BM_RequestPasskeyRoundTrip/bare   the same call, same client code, answered
//                                     by a bare libdbus server on the same bus
//   BM_StartupToRegisterAgent         from starting the agent to its
//                                     RegisterAgent arriving at the daemon
//   BM_RequestPasskeyRoundTripPaired  agent and bare server called alternately,
//                                     with both means, their ratio and each
//                                     server's CPU time per request as counters
// After the run it prints the agent/bare ratios (target: at most 1.10) and the peak resident set of
// the agent and of the bare server (VmHWM). Repetitions of the two round trips are interleaved at
// random unless the command line says otherwise, so that drift on a shared machine affects both
// alike.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bare_server.h"
#include "bench_client.h"
#include "benchmark_failures.h"
#include "child_process.h"
#include "daemon_stand_in.h"
#include "median.h"
#include "private_bus.h"

namespace agentbench {
namespace {

using testsupport::ChildProcess;
using testsupport::milliseconds;

constexpr const char* kAgentPath = "/bench/agent";
constexpr const char* kPasskey = "123456";

std::string ownExecutable() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("cannot find the benchmark's own executable");
  return std::string(path, static_cast<std::size_t>(length));
}

// Peak resident set in kB as the kernel reports it, or -1.
long peakResidentKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User plus system CPU time the process has used so far, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t afterName = text.rfind(')');  // the command name may hold spaces
  if (afterName == std::string::npos) return 0;
  std::istringstream fields(text.substr(afterName + 2));
  std::string field;
  unsigned long long userTicks = 0;
  unsigned long long systemTicks = 0;
  // Fields from the state on; utime and stime are the 12th and 13th of these.
  for (int index = 1; index <= 13 && fields >> field; ++index) {
    if (index == 12) userTicks = std::stoull(field);
    if (index == 13) systemTicks = std::stoull(field);
  }
  return static_cast<double>(userTicks + systemTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The round trip's processes: bus, simulator, agent, bare server, client.
struct RoundTripBed {
  testsupport::PrivateBus bus;
  std::unique_ptr<ChildProcess> simulator;
  std::unique_ptr<ChildProcess> agent;
  std::unique_ptr<ChildProcess> bare;
  std::unique_ptr<BenchClient> client;
  std::string agentName;
  std::string bareName;

  RoundTripBed() {
    simulator = std::make_unique<ChildProcess>(
        std::vector<std::string>{testsupport::binaryPath("tarrim-simulator")}, bus.environment());
    if (!simulator->waitForOutput("ready:"))
      throw std::runtime_error("the simulator did not start");
    agent = std::make_unique<ChildProcess>(
        std::vector<std::string>{testsupport::binaryPath("agent"), "--path", kAgentPath, kPasskey},
        bus.environment());
    if (!simulator->waitForOutput(std::string("RegisterAgent ") + kAgentPath)) {
      throw std::runtime_error("the agent did not register: " + agent->standardError());
    }
    bare = std::make_unique<ChildProcess>(
        std::vector<std::string>{ownExecutable(), kBareServerFlag}, bus.environment());
    client = std::make_unique<BenchClient>(bus.address());
    agentName = nameOf(*agent);
    bareName = nameOf(*bare);
  }

  ~RoundTripBed() {
    client.reset();
    agent->signal(SIGTERM);  // it unregisters with the simulator, which is still there
    agent->wait();
    bare->signal(SIGTERM);
    bare->wait();
    simulator->signal(SIGTERM);
    simulator->wait();
  }

  std::string nameOf(ChildProcess& process) {
    std::string name;
    testsupport::eventually([&] { return !(name = client->uniqueNameOf(process.pid())).empty(); });
    if (name.empty()) throw std::runtime_error("a served process never joined the bus");
    return name;
  }
};

RoundTripBed* roundTripBed = nullptr;

enum class Server { Agent, Bare };

void BM_RequestPasskeyRoundTrip(benchmark::State& state, Server server) {
  const std::string& name =
      server == Server::Agent ? roundTripBed->agentName : roundTripBed->bareName;
  const char* path = server == Server::Agent ? kAgentPath : kBareServerPath;
  for (auto _ : state) {
    if (roundTripBed->client->requestPasskey(name, path) != kBarePasskey) {
      benchsupport::fail(state, "the call failed or the answer was wrong");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_RequestPasskeyRoundTrip, agent, Server::Agent)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->MinTime(0.3);
BENCHMARK_CAPTURE(BM_RequestPasskeyRoundTrip, bare, Server::Bare)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->MinTime(0.3);

// Each iteration calls the agent and then the bare server, timing each
// call, so that both see the same load at the same moment; the counters
// give the two mean round trips and their ratio.
void BM_RequestPasskeyRoundTripPaired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Clock::duration agentTotal{};
  Clock::duration bareTotal{};
  double agentCpuBefore = cpuSeconds(roundTripBed->agent->pid());
  double bareCpuBefore = cpuSeconds(roundTripBed->bare->pid());
  for (auto _ : state) {
    auto start = Clock::now();
    long long agentAnswer =
        roundTripBed->client->requestPasskey(roundTripBed->agentName, kAgentPath);
    auto middle = Clock::now();
    long long bareAnswer =
        roundTripBed->client->requestPasskey(roundTripBed->bareName, kBareServerPath);
    auto end = Clock::now();
    if (agentAnswer != kBarePasskey || bareAnswer != kBarePasskey) {
      benchsupport::fail(state, "a call failed or an answer was wrong");
      return;
    }
    agentTotal += middle - start;
    bareTotal += end - middle;
  }
  double iterations = static_cast<double>(state.iterations());
  double agentMicroseconds =
      std::chrono::duration<double, std::micro>(agentTotal).count() / iterations;
  double bareMicroseconds =
      std::chrono::duration<double, std::micro>(bareTotal).count() / iterations;
  state.counters["agent_us"] = agentMicroseconds;
  state.counters["bare_us"] = bareMicroseconds;
  state.counters["agent/bare"] = agentMicroseconds / bareMicroseconds;
  // CPU spent by each server per request: unlike the round trip, hardly
  // touched by what else runs on the machine.
  state.counters["agent_cpu_us"] =
      (cpuSeconds(roundTripBed->agent->pid()) - agentCpuBefore) * 1e6 / iterations;
  state.counters["bare_cpu_us"] =
      (cpuSeconds(roundTripBed->bare->pid()) - bareCpuBefore) * 1e6 / iterations;
}
BENCHMARK(BM_RequestPasskeyRoundTripPaired)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_StartupToRegisterAgent(benchmark::State& state) {
  testsupport::PrivateBus bus;
  DaemonStandIn daemon(bus.address());
  for (auto _ : state) {
    auto started = DaemonStandIn::Clock::now();
    ChildProcess agent({testsupport::binaryPath("agent"), kPasskey}, bus.environment());
    DaemonStandIn::Clock::time_point arrival;
    if (!daemon.waitForRegisterAgent(milliseconds(10000), arrival)) {
      benchsupport::fail(state, "no RegisterAgent arrived");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(arrival - started).count());
    agent.signal(SIGTERM);
    daemon.serveUntil([&] { return !agent.running(); }, milliseconds(10000));
  }
}
BENCHMARK(BM_StartupToRegisterAgent)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

// Console output as usual, plus the round-trip times kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      std::string name = run.benchmark_name();
      if (name.find("RoundTripPaired") != std::string::npos) {
        auto counter = run.counters.find("agent/bare");
        if (counter != run.counters.end()) paired_ = counter->second.value;
      }
      if (name.find("RoundTrip/agent") != std::string::npos)
        agent_.push_back(run.GetAdjustedRealTime());
      if (name.find("RoundTrip/bare") != std::string::npos)
        bare_.push_back(run.GetAdjustedRealTime());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // agent/bare of the paired calls; 0 when not measured.
  double pairedRatio() const { return paired_; }
  // agent/bare of the medians; 0 when either was not measured.
  double ratio() const {
    return agent_.empty() || bare_.empty()
               ? 0.0
               : benchsupport::median(agent_) / benchsupport::median(bare_);
  }

 private:
  std::vector<double> agent_;
  std::vector<double> bare_;
  double paired_ = 0.0;
};

int runBenchmarks(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == agentbench::kBareServerFlag) {
    return agentbench::runBareServer();
  }
  std::vector<char*> arguments(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave.data());  // later flags still win
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

  agentbench::RoundTripBed bed;
  agentbench::roundTripBed = &bed;
  agentbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  // A run in which a benchmark failed gives no ratio.
  const bool failed = benchsupport::failures() > 0;
  if (failed) std::printf("a benchmark failed: no ratio\n");
  if (!failed && reporter.pairedRatio() > 0) {
    std::printf("round trip agent/bare, paired calls: %.3f (target <= 1.10)\n",
                reporter.pairedRatio());
  }
  if (!failed && reporter.ratio() > 0) {
    std::printf("round trip agent/bare, medians of interleaved repetitions: %.3f\n",
                reporter.ratio());
  }
  std::printf("peak RSS (VmHWM): agent %ld kB, bare server %ld kB\n",
              agentbench::peakResidentKilobytes(bed.agent->pid()),
              agentbench::peakResidentKilobytes(bed.bare->pid()));
  agentbench::roundTripBed = nullptr;
  return 0;
}

}  // namespace
}  // namespace agentbench

// An exception escaping main() would end the process without unwinding,
// leaving the bus, the simulator and the agent running.
int main(int argc, char** argv) {
  try {
    return agentbench::runBenchmarks(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "agent_bench: %s\n", failure.what());
    return 1;
  }
}
