// An agent run against the daemon simulator: how it is announced, which
// ending sends UnregisterAgent, what a failing daemon makes it say, and a
// few requests answered end to end (their details are unit-tested).
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "agent_testbed.h"

namespace agenttest {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The agent has installed its stop handlers once it answers a request, so
// a test that signals it first lets this step be answered.
constexpr char kProbe[] = "Authorize";
const std::string kProbeCall = "Authorize " + kDevice + " \"0000110b-0000-1000-8000-00805f9b34fb\"";
const std::string kProbeTrace = kProbeCall + " -> ok\n";

// The bound on "at once" and "does not hang": far below the delays and
// library timeouts it tells apart, far above what a loaded machine makes
// of a few milliseconds' work.
const long long kPromptly = testsupport::scaled(milliseconds(10000)).count();

// Trace lines start with the member, so this only matches whole calls
// ("UnregisterAgent" also contains "RegisterAgent").
bool traced(const std::string& trace, const std::string& lineStart) {
  return trace.find("\n" + lineStart) != std::string::npos;
}

std::string defaultPath(const ChildProcess& agent) { return "/org/tarrim/agent_" + std::to_string(agent.pid()); }

// Runs the agent on a script that ends it (with Release) and collects both sides.
struct Conversation {
  std::string trace, out, err;
  int status = -1;
};

Conversation converse(const std::vector<std::string>& script, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& simulatorOptions = {}) {
  AgentTestbed testbed(script, simulatorOptions);
  auto agent = testbed.startAgent(arguments);
  testsupport::RunResult status = agent->wait();
  testbed.waitForScript();
  return {testbed.trace(), agent->standardOutput(), agent->standardError(), status.exited ? status.code : -1};
}

TEST(AgentSession, StopSignalInRegisteredModeUnregistersAndEndsWithZero) {
  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    AgentTestbed testbed({kProbe});
    auto agent = testbed.startAgent({"1234"});
    ASSERT_TRUE(testbed.waitForScript()) << testbed.trace();
    // The passkey is an argument: anyone who can list processes sees it.
    std::ifstream commandLine("/proc/" + std::to_string(agent->pid()) + "/cmdline");
    const std::string arguments{std::istreambuf_iterator<char>(commandLine), {}};
    EXPECT_NE(arguments.find(std::string("\0"
                                         "1234\0",
                                         6)),
              std::string::npos);
    agent->signal(signalNumber);
    testsupport::RunResult status = agent->wait();
    ASSERT_TRUE(status.exited) << "signaled: " << status.signaled;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(agent->standardError(), "");
    std::string path = defaultPath(*agent);
    const std::string registered = "RegisterAgent " + path + " \"DisplayYesNo\" -> ok\n";
    EXPECT_TRUE(traced(testbed.trace(), registered + kProbeTrace)) << testbed.trace();
    EXPECT_TRUE(traced(testbed.trace(), "UnregisterAgent " + path + " -> ok\n")) << testbed.trace();
  }
}

// "-h" after the passkey is the device operand, not a request for help.
TEST(AgentSession, PairingModeAnnouncesTheDeviceAndNeverUnregisters) {
  AgentTestbed testbed({kProbe});
  auto agent = testbed.startAgent({"1234", "-h"});
  ASSERT_TRUE(testbed.waitForScript()) << testbed.trace();
  agent->signal(SIGINT);
  testsupport::RunResult status = agent->wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  std::string trace = testbed.trace();
  EXPECT_TRUE(traced(trace, "CreatePairedDevice \"-h\" " + defaultPath(*agent) + " \"DisplayYesNo\" -> ok\n")) << trace;
  EXPECT_FALSE(traced(trace, "RegisterAgent")) << trace;
  EXPECT_FALSE(traced(trace, "UnregisterAgent")) << trace;
}

// Release, or the daemon leaving the bus, ends the run with status 0 and no
// UnregisterAgent (which the agent would report failing after the daemon left).
TEST(AgentSession, ReleaseOrTheDaemonLeavingEndsWithoutUnregistering) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {{{"Release"}, "Agent has been released\n"},
                                                                    {{kProbe, "leave"}, "Agent has been terminated\n"}};
  for (const auto& [script, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(script));
    AgentTestbed testbed(script);
    auto agent = testbed.startAgent({"--delay", "1", "1234"});
    testsupport::RunResult status = agent->wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(agent->standardError(), err);
    EXPECT_FALSE(traced(testbed.trace(), "UnregisterAgent")) << testbed.trace();
  }
}

// Options and operands reach the daemon as given; the request then
// reaches the object where the agent was announced.
TEST(AgentSession, AnnouncementCarriesTheCommandLineValues) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--pa=/a", "-p", "/b", "--cap", "X", "1"},
       "DefaultAdapter -> /org/tarrim/hci0\nRegisterAgent /b \"X\" -> ok\n"},
      {{"-a", "hci0", "-c", "KeyboardOnly", "-p", "/c", "1"},
       "FindAdapter \"hci0\" -> /org/tarrim/hci0\nRegisterAgent /c \"KeyboardOnly\" -> ok\n"},
      {{"--adapter=/org/tarrim/hci0", "--capabilites=NoInputNoOutput", "--path=/d", "1"},
       "FindAdapter \"/org/tarrim/hci0\" -> /org/tarrim/hci0\n"
       "RegisterAgent /d \"NoInputNoOutput\" -> ok\n"},
      {{"-p", "/q", "-c", "KeyboardDisplay", "1", "dev", "extra"},
       "DefaultAdapter -> /org/tarrim/hci0\n"
       "CreatePairedDevice \"dev\" /q \"KeyboardDisplay\" -> ok\n"}};
  for (const auto& [arguments, announcement] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    AgentTestbed testbed({kProbe});
    auto agent = testbed.startAgent(arguments);
    ASSERT_TRUE(testbed.waitForScript()) << testbed.trace() << agent->standardError();
    EXPECT_TRUE(traced(testbed.trace(), announcement + kProbeTrace)) << testbed.trace();
    agent->signal(SIGINT);
    // Under the sanitizers, a leaked replaced --path also fails this.
    EXPECT_EQ(agent->wait().code, 0) << agent->standardError();
  }
}

// The agent's own line, then the error's message on a line.
TEST(AgentSession, DaemonFailuresAreReportedWithTheErrorMessage) {
  struct {
    std::vector<std::string> options, arguments;
    std::string err;
    int status;
  } const cases[] = {
      {{"--refuse", "RegisterAgent"}, {"1234"}, "Can't register agent\nRegisterAgent refused\n", 1},
      {{}, {"-a", "hci9", "1234"}, "Can't find adapter hci9\nNo such adapter: hci9\n", 1},
      {{"--refuse", "UnregisterAgent"}, {"1234"}, "Can't unregister agent\nUnregisterAgent refused\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    AgentTestbed testbed({kProbe}, c.options);
    auto agent = testbed.startAgent(c.arguments);
    if (c.status == 0) {
      ASSERT_TRUE(testbed.waitForScript()) << testbed.trace();
      agent->signal(SIGINT);
    }
    testsupport::RunResult status = agent->wait();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, c.status);
    EXPECT_EQ(agent->standardError(), c.err);
  }
}

TEST(AgentSession, WithoutDaemonCannotGetTheDefaultAdapter) {
  testsupport::PrivateBus bus;
  testsupport::RunResult run = testsupport::runToEnd({testsupport::binaryPath("agent"), "1234"}, bus.environment());
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 1);
  const std::string first = "Can't get default adapter\n";
  ASSERT_EQ(run.err.compare(0, first.size(), first), 0) << run.err;
  EXPECT_NE(run.err.find("org.tarrim", first.size()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
}

// Every request once. "--" keeps the passkey "-1" from being an option;
// RequestPasskey sends its 32-bit reading.
TEST(AgentSession, AnswersAFullPairingConversation) {
  Conversation run = converse(
      {"RequestPinCode", "RequestPasskey", "RequestConfirmation=987654", kProbe, "Cancel", "Release"}, {"--", "-1"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(traced(run.trace, "RequestPinCode " + kDevice + " -> \"-1\"\nRequestPasskey " + kDevice +
                                    " -> 4294967295\nRequestConfirmation " + kDevice + " 987654 -> ok\n" + kProbeTrace +
                                    "Cancel -> ok\nRelease -> ok\n"))
      << run.trace;
  EXPECT_EQ(run.out, "Pincode request for device " + kDevice + "\nPasskey request for device " + kDevice +
                         "\nConfirmation request of 987654 for device " + kDevice + "\nAuthorizing request for " +
                         kDevice + "\nRequest canceled\n");
  EXPECT_EQ(run.err, "Agent has been released\n");
}

TEST(AgentSession, RejectRefusesTheFourRequestsAtOnceEvenWithADelay) {
  Conversation run = converse({"RequestPinCode", "RequestPasskey", "RequestConfirmation", kProbe, "Cancel", "Release"},
                              {"-r", "--delay", "30", "1234"});
  EXPECT_EQ(run.status, 0);
  const std::string rejected = " -> error org.tarrim.Error.Rejected: \n";
  EXPECT_TRUE(traced(run.trace, "RequestPinCode " + kDevice + rejected + "RequestPasskey " + kDevice + rejected +
                                    "RequestConfirmation " + kDevice + " 123456" + rejected + kProbeCall + rejected +
                                    "Cancel -> ok\nRelease -> ok\n"))
      << run.trace;
  EXPECT_EQ(run.out, "Request canceled\n");
  EXPECT_EQ(run.err, "Agent has been released\n");
}

// Unreadable or unknown calls get the library's error; the agent writes at
// most its invalid-argument text and goes on answering.
TEST(AgentSession, MalformedOrUnknownCallsAreLeftToTheLibrary) {
  const std::pair<std::string, std::string> cases[] = {
      {"call=RequestPinCode,u:1", "Invalid arguments for RequestPinCode method"}, {"call=Frobnicate,o:/dev", ""}};
  for (const auto& [step, err] : cases) {
    SCOPED_TRACE(step);
    Conversation run = converse({step, "RequestPasskey", "Release"}, {"1234"});
    EXPECT_EQ(run.status, 0);
    std::size_t refused = run.trace.find(" -> error org.freedesktop.DBus.Error.UnknownMethod: ");
    ASSERT_NE(refused, std::string::npos) << run.trace;
    EXPECT_NE(run.trace.find("\nRequestPasskey " + kDevice + " -> 1234\n", refused), std::string::npos) << run.trace;
    EXPECT_EQ(run.out, "Passkey request for device " + kDevice + "\n");
    EXPECT_EQ(run.err, err + "Agent has been released\n");
  }
}

// The simulator times each call from just before it is sent to its reply.
TEST(AgentSession, DelayedReplyLeavesNoEarlierThanTheDelay) {
  Conversation run = converse({"RequestPasskey", "Release"}, {"--delay", "1", "1234"}, {"--timing"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Passkey request for device " + kDevice + "\nWaiting for 1 seconds\n");
  std::string answered = "\nRequestPasskey " + kDevice + " -> 1234 (";
  std::size_t at = run.trace.find(answered);
  ASSERT_NE(at, std::string::npos) << run.trace;
  EXPECT_GE(std::strtol(run.trace.c_str() + at + answered.size(), nullptr, 10), 1000) << run.trace;
}

// The daemon leaves the bus while the agent holds a request: the agent
// still waits out its delay (the answer then goes nowhere), ends on the
// daemon's leaving with status 0, and does not hang.
TEST(AgentSession, DaemonLeavingDuringTheDelayEndsTheRunAfterTheWait) {
  AgentTestbed testbed({kProbe, "nowait:RequestPasskey", "leave"});
  auto agent = testbed.startAgent({"--delay", "2", "1234"});
  ASSERT_TRUE(agent->waitForOutput("Waiting for 2 seconds\n")) << agent->standardOutput();
  const auto waiting = steady_clock::now();
  EXPECT_EQ(testbed.simulator().wait().code, 0);
  EXPECT_TRUE(agent->running()) << "ended before its delay was over";
  testsupport::RunResult status = agent->wait();
  const long long waited = testsupport::millisecondsSince(waiting);
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  EXPECT_GE(waited, 1900);  // the line is seen a few ms after it is written
  EXPECT_LT(waited, 2000 + kPromptly);
  EXPECT_EQ(agent->standardOutput(), "Authorizing request for " + kDevice + "\nPasskey request for device " + kDevice +
                                         "\nWaiting for 2 seconds\n");
  EXPECT_EQ(agent->standardError(), "Agent has been terminated\n");
  EXPECT_TRUE(traced(testbed.trace(), "RequestPasskey " + kDevice + " -> not awaited\nleave\n")) << testbed.trace();
  EXPECT_FALSE(traced(testbed.trace(), "UnregisterAgent")) << testbed.trace();
}

// A stop signal cuts a pending delay short: the held request is answered
// at once (the simulator times the call far below the delay), then the
// agent unregisters and ends with status 0. A second signal changes
// nothing, whether it comes at once or while the agent waits for the
// answer to UnregisterAgent (the simulator is held stopped meanwhile).
TEST(AgentSession, StopSignalDuringTheDelayAnswersAtOnce) {
  struct {
    std::vector<int> signals;
    bool secondDuringUnregistration;
  } const cases[] = {{{SIGTERM}, false},
                     {{SIGINT}, false},
                     {{SIGTERM, SIGINT}, false},
                     {{SIGTERM, SIGINT}, true},
                     {{SIGINT, SIGINT}, true}};
  for (const auto& [signals, secondDuringUnregistration] : cases) {
    SCOPED_TRACE(testing::PrintToString(signals) + (secondDuringUnregistration ? " apart" : " together"));
    AgentTestbed testbed({"RequestPasskey"}, {"--timing"});
    auto agent = testbed.startAgent({"--delay", "300", "1234"});
    ASSERT_TRUE(agent->waitForOutput("Waiting for 300 seconds\n")) << agent->standardOutput();
    const auto signalled = steady_clock::now();
    if (secondDuringUnregistration) testbed.simulator().signal(SIGSTOP);
    for (int signalNumber : signals) {
      agent->signal(signalNumber);
      if (secondDuringUnregistration) std::this_thread::sleep_for(testsupport::scaled(milliseconds(100)));
    }
    if (secondDuringUnregistration) testbed.simulator().signal(SIGCONT);
    testsupport::RunResult status = agent->wait();
    EXPECT_LT(testsupport::millisecondsSince(signalled), kPromptly);
    ASSERT_TRUE(status.exited) << "signaled: " << status.signaled;
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(agent->standardOutput(), "Passkey request for device " + kDevice + "\nWaiting for 300 seconds\n");
    EXPECT_EQ(agent->standardError(), "");
    const std::string trace = testbed.trace();
    const std::string answered = "\nRequestPasskey " + kDevice + " -> 1234 (";
    const std::size_t at = trace.find(answered);
    ASSERT_NE(at, std::string::npos) << trace;
    EXPECT_LT(std::strtol(trace.c_str() + at + answered.size(), nullptr, 10), kPromptly) << trace;
    EXPECT_TRUE(traced(trace, "UnregisterAgent " + defaultPath(*agent) + " -> ok\n")) << trace;
  }
}

// The bus daemon's own process id, as the bus tells it.
pid_t busDaemonPid(const testsupport::PrivateBus& bus) {
  const testsupport::RunResult reply = testsupport::runToEnd(
      {"/usr/bin/dbus-send", "--system", "--print-reply=literal", "--dest=org.freedesktop.DBus",
       "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:org.freedesktop.DBus"},
      bus.environment());
  const std::string number = reply.out.substr(reply.out.rfind(' ') + 1);
  char* end = nullptr;
  const long pid = std::strtol(number.c_str(), &end, 10);
  return end != number.c_str() ? static_cast<pid_t>(pid) : -1;
}

// The bus itself goes, with the agent idle or holding a request, within a
// moment of the end of any delay. Killed (SIGKILL), it closes every
// connection at once: the library ends the process with status 1 and
// nothing on standard error. Stopped (SIGTERM), it first drops the
// daemon's connection: the agent sees the daemon leave and ends with
// status 0.
TEST(AgentSession, TheBusGoingAwayEndsTheRunAsTheBusStops) {
  const std::string idle = "Authorizing request for " + kDevice + "\n";
  const std::string holding = idle + "Passkey request for device " + kDevice + "\nWaiting for 1 seconds\n";
  const struct {
    std::vector<std::string> script;
    std::string out;
    int signal;
    int status;
    std::string err;
  } cases[] = {{{kProbe}, idle, SIGKILL, 1, ""},
               {{kProbe, "nowait:RequestPasskey"}, holding, SIGKILL, 1, ""},
               {{kProbe}, idle, SIGTERM, 0, "Agent has been terminated\n"},
               {{kProbe, "nowait:RequestPasskey"}, holding, SIGTERM, 0, "Agent has been terminated\n"}};
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.script) + " " + strsignal(row.signal));
    AgentTestbed testbed(row.script);
    auto agent = testbed.startAgent({"--delay", "1", "1234"});
    ASSERT_TRUE(agent->waitForOutput(row.out)) << agent->standardOutput();
    const pid_t bus = busDaemonPid(testbed.bus());
    ASSERT_GT(bus, 0);
    const auto stopped = steady_clock::now();
    ASSERT_EQ(kill(bus, row.signal), 0);
    testsupport::RunResult status = agent->wait();
    EXPECT_LT(testsupport::millisecondsSince(stopped), testsupport::scaled(milliseconds(2500)).count());
    ASSERT_TRUE(status.exited) << "signaled: " << status.signaled;
    EXPECT_EQ(status.code, row.status);
    EXPECT_EQ(agent->standardOutput(), row.out);
    EXPECT_EQ(agent->standardError(), row.err);
    EXPECT_EQ(testbed.simulator().wait().code, 1);  // it loses the bus too
  }
}

// `agent 1234 | true`: every request line is lost, yet each request is
// answered and a stop signal still withdraws the agent.
TEST(AgentSession, StandardOutputThatNobodyReadsCostsOnlyTheLines) {
  AgentTestbed testbed({"RequestPasskey", kProbe});
  auto agent = testbed.startAgent({"1234"}, testsupport::Output::kPipeWithoutReader);
  ASSERT_TRUE(testbed.waitForScript()) << testbed.trace();
  agent->signal(SIGTERM);
  testsupport::RunResult status = agent->wait();
  ASSERT_TRUE(status.exited) << "ended by signal " << status.code;
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(agent->standardError(), "");
  EXPECT_TRUE(traced(testbed.trace(), "RequestPasskey " + kDevice + " -> 1234\n" + kProbeTrace)) << testbed.trace();
  EXPECT_TRUE(traced(testbed.trace(), "UnregisterAgent " + defaultPath(*agent) + " -> ok\n")) << testbed.trace();
}

// Request lines reach the output file while the agent is still running.
TEST(AgentSession, WritesEachRequestLineAtOnce) {
  AgentTestbed testbed({"RequestPasskey", "Cancel"});
  auto agent = testbed.startAgent({"1234"});
  ASSERT_TRUE(testbed.waitForScript()) << testbed.trace();
  EXPECT_TRUE(agent->waitForOutput("Passkey request for device " + kDevice + "\nRequest canceled\n"))
      << agent->standardOutput();
  EXPECT_TRUE(agent->running());
  agent->signal(SIGINT);
  EXPECT_EQ(agent->wait().code, 0);
}

}  // namespace
}  // namespace agenttest
