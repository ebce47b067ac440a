// How an agent run begins and ends against the daemon simulator: what it
// announces, and which ending sends UnregisterAgent.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "agent_testbed.h"

namespace agenttest {
namespace {

// Trace lines start with the member, so these only match whole calls
// ("UnregisterAgent" also contains "RegisterAgent").
bool traced(const std::string& simulatorOutput, const std::string& lineStart) {
  // lineStart must follow a newline, so text at the very start of the output never matches.
  return simulatorOutput.find("\n" + lineStart) != std::string::npos;
}

// The object path the agent uses when no --path is given. It is built from the process id, so pid
// 4242 gives "/org/tarrim/agent_4242".
std::string defaultPath(const ChildProcess& agent) {
  return "/org/tarrim/agent_" + std::to_string(agent.pid());
}

// The agent has installed its stop handlers once it answers a request, so
// every test that signals or leaves first lets the script's first step
// (an Authorize) be answered.
constexpr const char* kProbe = "Authorize";
// The service argument the simulator's Authorize step carries. The Announcement test expects it
// quoted in the answered request's trace line.
constexpr const char* kProbeService = "0000110b-0000-1000-8000-00805f9b34fb";

// Runs each stop test once for each signal that INSTANTIATE_TEST_SUITE_P below supplies.
class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, InRegisteredModeUnregistersThenEndsWithZero) {
  AgentTestbed testbed(steps({kProbe}));
  auto agent = testbed.startAgent({"1234"});
  // Waiting for the script to finish means the probe was answered, so the stop handlers are in
  // place before the signal is sent.
  ASSERT_TRUE(testbed.waitForScript()) << testbed.simulatorOutput();
  EXPECT_TRUE(traced(testbed.simulatorOutput(),
                     "RegisterAgent " + defaultPath(*agent) + " \"DisplayYesNo\" -> ok\n"));
  agent->signal(GetParam());
  auto status = agent->wait();
  // A normal exit, rather than death by the signal, shows that the handler ran and the agent left
  // through its own ending. The signaled flag is streamed to help diagnose a failure.
  ASSERT_TRUE(status.exited) << "signaled: " << status.signaled;
  EXPECT_EQ(status.code, 0);
  EXPECT_TRUE(
      traced(testbed.simulatorOutput(), "UnregisterAgent " + defaultPath(*agent) + " -> ok\n"))
      << testbed.simulatorOutput();
  // An UnregisterAgent that succeeded prints nothing, so any text here is a failure report.
  EXPECT_EQ(agent->standardError(), "");
}

TEST_P(StopSignal, InPairingModeNeverUnregisters) {
  AgentTestbed testbed(steps({kProbe}));
  // A second operand selects pairing mode: the agent calls CreatePairedDevice instead of
  // RegisterAgent, so there is no registration to withdraw when it stops.
  auto agent = testbed.startAgent({"1234", "00:11:22:33:44:55"});
  ASSERT_TRUE(testbed.waitForScript()) << testbed.simulatorOutput();
  agent->signal(GetParam());
  auto status = agent->wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  std::string trace = testbed.simulatorOutput();
  EXPECT_TRUE(traced(trace, "CreatePairedDevice \"00:11:22:33:44:55\" " + defaultPath(*agent) +
                                " \"DisplayYesNo\" -> ok\n"))
      << trace;
  EXPECT_FALSE(traced(trace, "RegisterAgent")) << trace;
  EXPECT_FALSE(traced(trace, "UnregisterAgent")) << trace;
}

// The name generator gives the instances readable names instead of the signal numbers.
INSTANTIATE_TEST_SUITE_P(Agent, StopSignal, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& signalCase) {
                           return signalCase.param == SIGINT ? "Sigint" : "Sigterm";
                         });

// name labels the case in listings. script gives the simulator's steps, agentArguments the agent's
// command line, and expectedError the exact standard error the agent must leave.
struct EndingCase {
  const char* name;
  std::vector<std::string> script;
  std::vector<std::string> agentArguments;
  std::string expectedError;
};

// Test listings name the case rather than dump its bytes.
void PrintTo(const EndingCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class EndingWithoutUnregister : public ::testing::TestWithParam<EndingCase> {};

// Release, or the daemon leaving the bus, ends the run with status 0 and
// no UnregisterAgent (which the agent would report failing, had it tried
// after the daemon left).
TEST_P(EndingWithoutUnregister, EndsWithZeroAndItsMessage) {
  AgentTestbed testbed(steps(GetParam().script));
  auto agent = testbed.startAgent(GetParam().agentArguments);
  // No signal is sent: the script's last step must end the agent by itself, otherwise wait does
  // not return.
  auto status = agent->wait();
  ASSERT_TRUE(status.exited) << testbed.simulatorOutput();
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(agent->standardError(), GetParam().expectedError);
  EXPECT_FALSE(traced(testbed.simulatorOutput(), "UnregisterAgent")) << testbed.simulatorOutput();
}

// A Release step and a "leave" step both end the run, as does a NameOwnerChanged signal for
// org.tarrim whose new owner is empty (old owner ":1.99"). "nowait:" sends a request without
// waiting for its answer, so the daemon can leave while the one-second delay holds the reply.
INSTANTIATE_TEST_SUITE_P(
    Agent, EndingWithoutUnregister,
    ::testing::Values(
        EndingCase{"Release", {"Release"}, {"1234"}, "Agent has been released\n"},
        EndingCase{
            "ReleaseInPairingMode", {"Release"}, {"1234", "dev"}, "Agent has been released\n"},
        EndingCase{"DaemonLeaves", {kProbe, "leave"}, {"1234"}, "Agent has been terminated\n"},
        // The daemon goes while the agent still sleeps over a request.
        EndingCase{"DaemonLeavesWhileRequestPending",
                   {kProbe, "nowait:RequestPasskey", "leave"},
                   {"--delay", "1", "1234"},
                   "Agent has been terminated\n"},
        // The agent's watch trusts the signal, whoever sends it.
        EndingCase{"NameLossAnnouncedBySignal",
                   {kProbe, "signal=org.freedesktop.DBus.NameOwnerChanged,s:org.tarrim,s::1.99,s:"},
                   {"1234"},
                   "Agent has been terminated\n"}),
    CaseName());

// name labels the case, signalStep is the simulator step sending the signal, and expectedError is
// what the agent prints about it.
struct IgnoredSignalCase {
  const char* name;
  std::string signalStep;
  std::string expectedError;
};

void PrintTo(const IgnoredSignalCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class IgnoredNameOwnerChange : public ::testing::TestWithParam<IgnoredSignalCase> {};

// Signals that do not say the daemon's name lost its owner leave the agent
// running; it still unregisters when stopped.
TEST_P(IgnoredNameOwnerChange, KeepsTheAgentRunning) {
  // The second probe comes after the signal step and can only be answered by a running agent, so a
  // finished script already shows the agent survived the signal.
  AgentTestbed testbed(steps({kProbe, GetParam().signalStep, kProbe}));
  auto agent = testbed.startAgent({"1234"});
  ASSERT_TRUE(testbed.waitForScript()) << testbed.simulatorOutput();
  EXPECT_TRUE(agent->running());
  agent->signal(SIGINT);
  auto status = agent->wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  // For WrongArguments the agent prints its complaint with no trailing newline and goes on
  // running. The other cases print nothing.
  EXPECT_EQ(agent->standardError(), GetParam().expectedError);
  EXPECT_TRUE(traced(testbed.simulatorOutput(), "UnregisterAgent")) << testbed.simulatorOutput();
}

INSTANTIATE_TEST_SUITE_P(
    Agent, IgnoredNameOwnerChange,
    ::testing::Values(
        IgnoredSignalCase{
            "NewOwner", "signal=org.freedesktop.DBus.NameOwnerChanged,s:org.tarrim,s:,s::1.7", ""},
        IgnoredSignalCase{"OwnerChanges",
                          "signal=org.freedesktop.DBus.NameOwnerChanged,s:org.tarrim,s::1.6,s::1.7",
                          ""},
        IgnoredSignalCase{"WrongArguments",
                          "signal=org.freedesktop.DBus.NameOwnerChanged,s:org.tarrim,u:1",
                          "Invalid arguments for NameOwnerChanged signal"}),
    CaseName());

// name labels the case, agentArguments is the agent's command line, and expectedTrace is the start
// of the trace line the announcement must leave.
struct AnnouncementCase {
  const char* name;
  std::vector<std::string> agentArguments;
  std::string expectedTrace;  // the start of the announcing call's trace line
};

void PrintTo(const AnnouncementCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class Announcement : public ::testing::TestWithParam<AnnouncementCase> {};

// Options and operands reach the daemon unchanged.
TEST_P(Announcement, CarriesTheCommandLineValues) {
  AgentTestbed testbed(steps({kProbe}));
  auto agent = testbed.startAgent(GetParam().agentArguments);
  ASSERT_TRUE(testbed.waitForScript()) << testbed.simulatorOutput() << agent->standardError();
  std::string trace = testbed.simulatorOutput();
  // expectedTrace is only a line start, so a case may check the announced path alone, as
  // LastPathWins does.
  EXPECT_TRUE(traced(trace, GetParam().expectedTrace)) << trace;
  // The request reached the object where it was announced, and was answered.
  EXPECT_TRUE(
      traced(trace, std::string(kProbe) + " " + kDevice + " \"" + kProbeService + "\" -> ok"))
      << trace;
  agent->signal(SIGINT);
  EXPECT_EQ(agent->wait().code, 0);
}

// Shortened long options such as "--cap" and "--pa" are accepted. Whatever follows the passkey is
// the device, even "-h", and a third operand is ignored. An adapter given by name or by path is
// passed to FindAdapter unchanged.
INSTANTIATE_TEST_SUITE_P(
    Agent, Announcement,
    ::testing::Values(
        AnnouncementCase{
            "CapabilityPrefix", {"-p", "/c", "--cap", "X", "1"}, "RegisterAgent /c \"X\" -> ok"},
        AnnouncementCase{"CapabilityShort",
                         {"-p", "/c", "-c", "KeyboardOnly", "1"},
                         "RegisterAgent /c \"KeyboardOnly\" -> ok"},
        AnnouncementCase{"CapabilityEquals",
                         {"-p", "/c", "--capabilites=NoInputNoOutput", "1"},
                         "RegisterAgent /c \"NoInputNoOutput\" -> ok"},
        AnnouncementCase{
            "Path", {"--path", "/my/agent", "1"}, "RegisterAgent /my/agent \"DisplayYesNo\" -> ok"},
        AnnouncementCase{"PathPrefix", {"--pa=/p", "1"}, "RegisterAgent /p \"DisplayYesNo\" -> ok"},
        AnnouncementCase{"LastPathWins", {"-p", "/a", "-p", "/b", "1"}, "RegisterAgent /b "},
        AnnouncementCase{
            "AdapterName", {"-a", "hci0", "1"}, "FindAdapter \"hci0\" -> /org/tarrim/hci0"},
        AnnouncementCase{"AdapterPath",
                         {"--adapter=/org/tarrim/hci0", "1"},
                         "FindAdapter \"/org/tarrim/hci0\" -> /org/tarrim/hci0"},
        AnnouncementCase{"DefaultAdapter", {"1"}, "DefaultAdapter -> /org/tarrim/hci0"},
        AnnouncementCase{
            "HelpAfterPasskeyIsTheDevice", {"1234", "-h"}, "CreatePairedDevice \"-h\" "},
        AnnouncementCase{"ThirdOperandIgnored",
                         {"-p", "/q", "1", "dev", "extra"},
                         "CreatePairedDevice \"dev\" /q \"DisplayYesNo\" -> ok"}),
    CaseName());

// simulatorArguments goes to the simulator whole, so a case that needs a probe lists "--step"
// itself. expectedStatus decides whether the test waits for the script and stops the agent (0) or
// lets the agent end on its own (1).
struct FailureCase {
  const char* name;
  std::vector<std::string> simulatorArguments;
  std::vector<std::string> agentArguments;
  std::string expectedError;
  int expectedStatus;
};

void PrintTo(const FailureCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class DaemonFailure : public ::testing::TestWithParam<FailureCase> {};

// What the agent says when the daemon answers one of its calls with an
// error: the agent's own line, then the error's message on a line.
TEST_P(DaemonFailure, IsReportedWithTheErrorMessage) {
  AgentTestbed testbed(GetParam().simulatorArguments);
  auto agent = testbed.startAgent(GetParam().agentArguments);
  if (GetParam().expectedStatus == 0) {
    ASSERT_TRUE(testbed.waitForScript()) << testbed.simulatorOutput();
    agent->signal(SIGINT);
  }
  auto status = agent->wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, GetParam().expectedStatus);
  EXPECT_EQ(agent->standardError(), GetParam().expectedError);
  // Only a run that reached the probe prints anything, namely the line for the answered Authorize.
  EXPECT_EQ(agent->standardOutput(),
            GetParam().expectedStatus == 0 ? "Authorizing request for " + kDevice + "\n" : "");
}

// The two refusals with status 1 come before any request is served, so the agent exits on its own.
// The UnregisterAgent refusal shows only once SIGINT makes the agent try it.
INSTANTIATE_TEST_SUITE_P(
    Agent, DaemonFailure,
    ::testing::Values(FailureCase{"RegisterAgentRefused",
                                  {"--refuse", "RegisterAgent"},
                                  {"1234"},
                                  "Can't register agent\nRegisterAgent refused\n",
                                  1},
                      FailureCase{"UnknownAdapter",
                                  {},
                                  {"-a", "hci9", "1234"},
                                  "Can't find adapter hci9\nNo such adapter: hci9\n",
                                  1},
                      FailureCase{"UnregisterAgentRefused",
                                  {"--refuse", "UnregisterAgent", "--step", kProbe},
                                  {"1234"},
                                  "Can't unregister agent\nUnregisterAgent refused\n",
                                  0},
                      // In pairing mode the answer to CreatePairedDevice is never read.
                      FailureCase{"CreatePairedDeviceRefused",
                                  {"--refuse", "CreatePairedDevice", "--step", kProbe},
                                  {"1234", "dev"},
                                  "",
                                  0}),
    CaseName());

// A private bus with no simulator on it: nobody owns the daemon's name, so DefaultAdapter fails.
// The bus's message is not the agent's wording, so it is checked only for naming org.tarrim and
// for ending in a newline.
TEST(AgentWithoutDaemon, CannotGetTheDefaultAdapter) {
  testsupport::PrivateBus bus;
  testsupport::RunResult run =
      testsupport::runToEnd({testsupport::binaryPath("agent"), "1234"}, bus.environment());
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1);
  const std::string first = "Can't get default adapter\n";
  ASSERT_EQ(run.err.compare(0, first.size(), first), 0) << run.err;
  EXPECT_NE(run.err.find("org.tarrim", first.size()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
}

}  // namespace
}  // namespace agenttest
