// The daemon's requests as the agent answers them end to end: the replies
// the simulator receives and the lines the agent prints.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent_testbed.h"

namespace agenttest {
namespace {

const std::string kService = "0000110b-0000-1000-8000-00805f9b34fb";

// Runs the agent with `agentArguments` against `script` and waits for it
// to end (scripts here end with Release).
struct Conversation {
  std::string trace;  // the simulator's output
  std::string out;
  std::string err;
  int status = -1;
};

Conversation converse(const std::vector<std::string>& script,
                      const std::vector<std::string>& agentArguments,
                      const std::vector<std::string>& simulatorOptions = {}) {
  std::vector<std::string> simulatorArguments = steps(script);
  simulatorArguments.insert(simulatorArguments.end(), simulatorOptions.begin(),
                            simulatorOptions.end());
  AgentTestbed testbed(simulatorArguments);
  auto agent = testbed.startAgent(agentArguments);
  auto status = agent->wait();
  testbed.waitForScript();
  Conversation result{testbed.simulatorOutput(), agent->standardOutput(), agent->standardError(),
                      status.exited ? status.code : -1};
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(AgentRequests, AnswersAFullPairingConversation) {
  Conversation run = converse({"RequestPinCode", "RequestPasskey", "RequestConfirmation=987654",
                               "Authorize", "Cancel", "Release"},
                              {"1234"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.trace, "RequestPinCode " + kDevice +
                                      " -> \"1234\"\n"
                                      "RequestPasskey " +
                                      kDevice +
                                      " -> 1234\n"
                                      "RequestConfirmation " +
                                      kDevice +
                                      " 987654 -> ok\n"
                                      "Authorize " +
                                      kDevice + " \"" + kService +
                                      "\" -> ok\n"
                                      "Cancel -> ok\n"
                                      "Release -> ok\n"))
      << run.trace;
  EXPECT_EQ(run.out, "Pincode request for device " + kDevice +
                         "\n"
                         "Passkey request for device " +
                         kDevice +
                         "\n"
                         "Confirmation request of 987654 for device " +
                         kDevice +
                         "\n"
                         "Authorizing request for " +
                         kDevice +
                         "\n"
                         "Request canceled\n");
  EXPECT_EQ(run.err, "Agent has been released\n");
}

struct PasskeyCase {
  const char* name;
  std::string passkey;
  std::string number;  // what RequestPasskey sends back
};

// Test listings name the case rather than dump its bytes.
void PrintTo(const PasskeyCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class PasskeyNumber : public ::testing::TestWithParam<PasskeyCase> {};

// RequestPasskey sends the 32-bit reading of the passkey; RequestPinCode
// sends the text itself. "--" keeps passkeys like "-1" from being options.
TEST_P(PasskeyNumber, IsSentForRequestPasskeyAndTheTextForRequestPinCode) {
  Conversation run =
      converse({"RequestPasskey", "RequestPinCode", "Release"}, {"--", GetParam().passkey});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.trace, "RequestPasskey " + kDevice + " -> " + GetParam().number + "\n"))
      << run.trace;
  EXPECT_TRUE(
      contains(run.trace, "RequestPinCode " + kDevice + " -> \"" + GetParam().passkey + "\"\n"))
      << run.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Agent, PasskeyNumber,
    ::testing::Values(
        PasskeyCase{"Digits", "123456", "123456"}, PasskeyCase{"Zero", "0", "0"},
        PasskeyCase{"LeadingZeros", "000042", "42"}, PasskeyCase{"DigitsThenText", "12abc", "12"},
        PasskeyCase{"NoDigits", "abc", "0"}, PasskeyCase{"LeadingSpaceAndPlus", " +7", "7"},
        PasskeyCase{"Largest", "4294967295", "4294967295"},
        PasskeyCase{"JustTooLarge", "4294967296", "4294967295"},
        PasskeyCase{"Huge", "99999999999999999999999", "4294967295"},
        PasskeyCase{"MinusOne", "-1", "4294967295"}, PasskeyCase{"MinusTwo", "-2", "4294967294"},
        PasskeyCase{"MinusTooLarge", "-4294967296", "4294967295"},
        PasskeyCase{"MinusLargest", "-4294967295", "1"}),
    CaseName());

class RejectAll : public ::testing::TestWithParam<std::vector<std::string>> {};

// The four requests are refused without a line or a wait, even with a
// delay; Cancel and Release are answered as usual.
TEST_P(RejectAll, RefusesTheFourRequestsOnly) {
  std::vector<std::string> arguments = GetParam();
  arguments.push_back("1234");
  Conversation run = converse(
      {"RequestPinCode", "RequestPasskey", "RequestConfirmation", "Authorize", "Cancel", "Release"},
      arguments);
  EXPECT_EQ(run.status, 0);
  const std::string rejected = " -> error org.tarrim.Error.Rejected: \n";
  EXPECT_TRUE(contains(run.trace, "RequestPinCode " + kDevice + rejected + "RequestPasskey " +
                                      kDevice + rejected + "RequestConfirmation " + kDevice +
                                      " 123456" + rejected + "Authorize " + kDevice + " \"" +
                                      kService + "\"" + rejected + "Cancel -> ok\nRelease -> ok\n"))
      << run.trace;
  EXPECT_EQ(run.out, "Request canceled\n");
  EXPECT_EQ(run.err, "Agent has been released\n");
}

INSTANTIATE_TEST_SUITE_P(Agent, RejectAll,
                         ::testing::Values(std::vector<std::string>{"--reject"},
                                           std::vector<std::string>{"-r", "--delay", "30"}));

struct MalformedCase {
  const char* name;
  std::string step;
  std::string expectedError;  // what the agent writes on standard error
};

void PrintTo(const MalformedCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class MalformedRequest : public ::testing::TestWithParam<MalformedCase> {};

// Unreadable or unknown calls get an error from the library, the agent
// writes at most its invalid-argument text, and goes on answering.
TEST_P(MalformedRequest, IsLeftUnansweredAndTheAgentGoesOn) {
  Conversation run = converse({GetParam().step, "RequestPasskey", "Release"}, {"1234"});
  EXPECT_EQ(run.status, 0);
  std::size_t refused = run.trace.find(" -> error org.freedesktop.DBus.Error.UnknownMethod: ");
  std::size_t answered = run.trace.find("\nRequestPasskey " + kDevice + " -> 1234\n");
  ASSERT_NE(refused, std::string::npos) << run.trace;
  ASSERT_NE(answered, std::string::npos) << run.trace;
  EXPECT_LT(refused, answered) << run.trace;
  EXPECT_EQ(run.out, "Passkey request for device " + kDevice + "\n");
  EXPECT_EQ(run.err, GetParam().expectedError + "Agent has been released\n");
}

INSTANTIATE_TEST_SUITE_P(
    Agent, MalformedRequest,
    ::testing::Values(
        MalformedCase{"PinCodeWithoutDevice", "call=RequestPinCode",
                      "Invalid arguments for RequestPinCode method"},
        MalformedCase{"PinCodeWithNumber", "call=RequestPinCode,u:1",
                      "Invalid arguments for RequestPinCode method"},
        MalformedCase{"PasskeyWithoutDevice", "call=RequestPasskey",
                      "Invalid arguments for RequestPasskey method"},
        MalformedCase{"PasskeyWithString", "call=RequestPasskey,s:/dev",
                      "Invalid arguments for RequestPasskey method"},
        MalformedCase{"ConfirmationWithoutValue", "call=RequestConfirmation,o:/dev",
                      "Invalid arguments for RequestPasskey method"},
        MalformedCase{"ConfirmationWithSignedValue", "call=RequestConfirmation,o:/dev,i:-5",
                      "Invalid arguments for RequestPasskey method"},
        MalformedCase{"AuthorizeWithoutService", "call=Authorize,o:/dev",
                      "Invalid arguments for Authorize method"},
        MalformedCase{"AuthorizeWithNumber", "call=Authorize,o:/dev,u:7",
                      "Invalid arguments for Authorize method"},
        MalformedCase{"UnknownMember", "call=Frobnicate,o:/dev", ""},
        MalformedCase{"ReleaseOnAnotherInterface", "call=org.example.Other.Release", ""},
        MalformedCase{"PinCodeOnAnotherInterface", "call=org.example.Other.RequestPinCode,o:/dev",
                      ""}),
    CaseName());

struct DelayCase {
  const char* name;
  std::string step;
  std::string requestLine;
};

void PrintTo(const DelayCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class DelayedReply : public ::testing::TestWithParam<DelayCase> {};

// Requests are answered no earlier than the delay after they were sent
// (the simulator measures from before its send); Authorize is not delayed.
TEST_P(DelayedReply, LeavesNoEarlierThanTheDelay) {
  Conversation run =
      converse({GetParam().step, "Authorize", "Release"}, {"--delay", "1", "1234"}, {"--timing"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, GetParam().requestLine + "Waiting for 1 seconds\nAuthorizing request for " +
                         kDevice + "\n");
  std::size_t line =
      run.trace.find("\n" + GetParam().step.substr(0, GetParam().step.find('=')) + " ");
  ASSERT_NE(line, std::string::npos) << run.trace;
  std::size_t open = run.trace.find(" (", line);
  ASSERT_NE(open, std::string::npos) << run.trace;
  long elapsed = std::strtol(run.trace.c_str() + open + 2, nullptr, 10);
  EXPECT_GE(elapsed, 1000) << run.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Agent, DelayedReply,
    ::testing::Values(
        DelayCase{"PinCode", "RequestPinCode", "Pincode request for device " + kDevice + "\n"},
        DelayCase{"Passkey", "RequestPasskey", "Passkey request for device " + kDevice + "\n"},
        DelayCase{"Confirmation", "RequestConfirmation=5",
                  "Confirmation request of 5 for device " + kDevice + "\n"}),
    CaseName());

class NoWait : public ::testing::TestWithParam<std::string> {};

// A delay of 0, one that is no number, and a negative one: no waiting line
// and an answer at once (a negative sleep would otherwise last decades).
TEST_P(NoWait, AnswersWithoutWaitingLine) {
  Conversation run = converse({"RequestPinCode", "Release"}, {"--delay", GetParam(), "1234"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Pincode request for device " + kDevice + "\n");
  EXPECT_TRUE(contains(run.trace, "RequestPinCode " + kDevice + " -> \"1234\"\n")) << run.trace;
}

INSTANTIATE_TEST_SUITE_P(Agent, NoWait, ::testing::Values("0", "abc", "-3", "-2147483648"),
                         [](const auto& delay) {
                           return (delay.param[0] == '-' ? "Negative" : "Text") +
                                  std::to_string(delay.index);
                         });

// A passkey that is no UTF-8 cannot be sent as a PIN code: that request is
// refused with one line of explanation, while RequestPasskey still gets
// the number of its leading digits.
TEST(AgentRequests, RefusesPinCodeForAPasskeyThatIsNotUtf8) {
  Conversation run = converse({"RequestPinCode", "RequestPasskey", "Release"}, {"12\xff"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(contains(run.trace, "RequestPinCode " + kDevice +
                                      " -> error org.tarrim.Error.Rejected: \n"
                                      "RequestPasskey " +
                                      kDevice + " -> 12\n"))
      << run.trace;
  EXPECT_TRUE(contains(run.out, "Passkey request for device " + kDevice + "\n"));
  const std::string released = "Agent has been released\n";
  ASSERT_GT(run.err.size(), released.size());
  std::string explanation = run.err.substr(0, run.err.size() - released.size());
  EXPECT_EQ(run.err.substr(explanation.size()), released);
  EXPECT_EQ(explanation.find('\n'), explanation.size() - 1) << "not one line: " << run.err;
}

// Request lines reach the output file while the agent is still running.
TEST(AgentRequests, WritesEachRequestLineAtOnce) {
  AgentTestbed testbed(steps({"RequestPasskey", "Cancel"}));
  auto agent = testbed.startAgent({"1234"});
  ASSERT_TRUE(testbed.waitForScript()) << testbed.simulatorOutput();
  EXPECT_TRUE(
      agent->waitForOutput("Passkey request for device " + kDevice + "\nRequest canceled\n"))
      << agent->standardOutput();
  EXPECT_TRUE(agent->running());
  agent->signal(SIGINT);
  EXPECT_EQ(agent->wait().code, 0);
}

// A stop signal cuts the wait short: the held request is answered at once,
// then the agent unregisters and ends. (Without that the wait would last
// far longer than this test waits.)
TEST(AgentRequests, StopSignalEndsTheWaitEarly) {
  AgentTestbed testbed(steps({"RequestPinCode"}));
  auto agent = testbed.startAgent({"--delay", "300", "1234"});
  ASSERT_TRUE(agent->waitForOutput("Waiting for 300 seconds\n")) << agent->standardOutput();
  agent->signal(SIGINT);
  auto status = agent->wait();
  ASSERT_TRUE(status.exited);
  EXPECT_EQ(status.code, 0);
  ASSERT_TRUE(testbed.simulator().waitForOutput("RequestPinCode " + kDevice + " -> \"1234\"\n"))
      << testbed.simulatorOutput();
  EXPECT_TRUE(testbed.simulator().waitForOutput("\nUnregisterAgent ")) << testbed.simulatorOutput();
}

}  // namespace
}  // namespace agenttest
