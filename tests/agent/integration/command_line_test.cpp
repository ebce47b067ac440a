// The agent's command line, seen from outside: usage texts, exit statuses
// and refusals that must happen before the agent touches any bus. Runs
// without a bus unless the case needs the daemon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_testbed.h"

namespace agenttest {
namespace {

const std::string kUsage =
    "Bluetooth agent ver 4.69\n\n"
    "Usage:\n\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n\n";

struct UsageCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
};

// Test listings name the case rather than dump its bytes.
void PrintTo(const UsageCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class UsageText : public ::testing::TestWithParam<UsageCase> {};

// With no bus at all, these end before any connection is tried: the usage
// text alone, no "Can't get on system bus".
TEST_P(UsageText, PrintsUsageAndEndsWithStatus) {
  testsupport::RunResult run = runWithoutBus(GetParam().arguments);
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, GetParam().status);
  EXPECT_EQ(run.out, kUsage);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Agent, UsageText,
    ::testing::Values(UsageCase{"NoArguments", {}, 1}, UsageCase{"RejectAlone", {"-r"}, 1},
                      UsageCase{"OptionsOnly", {"--reject", "--delay", "2", "-c", "X"}, 1},
                      UsageCase{"ShortHelp", {"-h"}, 0}, UsageCase{"LongHelp", {"--help"}, 0},
                      UsageCase{"HelpPrefix", {"--he"}, 0},
                      UsageCase{"HelpBeforePasskey", {"-h", "1234"}, 0},
                      UsageCase{"DoubleDashEndsOptions", {"-r", "--"}, 1}),
    CaseName());

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string expectedError;  // "" when only the status and an unnamed diagnostic matter
};

void PrintTo(const RefusalCase& testCase, std::ostream* stream) { *stream << testCase.name; }

class RefusedBeforeBus : public ::testing::TestWithParam<RefusalCase> {};

// A refused command line ends with status 1 and nothing but its own
// diagnostic: had the agent tried the (missing) bus first, it would have
// said "Can't get on system bus" instead.
TEST_P(RefusedBeforeBus, EndsWithStatusOne) {
  testsupport::RunResult run = runWithoutBus(GetParam().arguments);
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  if (!GetParam().expectedError.empty()) {
    EXPECT_EQ(run.err, GetParam().expectedError);
  } else {
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run.err.find("system bus"), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RefusedBeforeBus,
    ::testing::Values(RefusalCase{"Relative", {"-p", "agent", "1234"}, "Invalid path\n"},
                      RefusalCase{"RelativeWithoutPasskey", {"--path", "x/y"}, "Invalid path\n"},
                      RefusalCase{"Empty", {"--path=", "1234"}, "Invalid path\n"},
                      RefusalCase{"TrailingSlash", {"-p", "/a/", "1234"}, "Invalid path\n"},
                      RefusalCase{"DoubleSlash", {"-p", "/a//b", "1234"}, "Invalid path\n"},
                      RefusalCase{"Dash", {"-p", "/a-b"}, "Invalid path\n"},
                      RefusalCase{
                          "SecondPathRelative", {"-p", "/ok", "-p", "bad", "1"}, "Invalid path\n"}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedBeforeBus,
    ::testing::Values(RefusalCase{"MisspelledCorrectly", {"--capabilities", "X", "1234"}, ""},
                      RefusalCase{"Unknown", {"-x", "1234"}, ""},
                      RefusalCase{"MissingDelayValue", {"-d"}, ""},
                      RefusalCase{"MissingAdapterValue", {"--adapter"}, ""}),
    CaseName());

// Values that libdbus would abort on are refused with one line naming them.
struct Utf8Case {
  const char* name;
  std::vector<std::string> arguments;
  const char* named;  // a word the diagnostic must contain
};

void PrintTo(const Utf8Case& testCase, std::ostream* stream) { *stream << testCase.name; }

class InvalidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(InvalidUtf8, IsRefusedWithOneLineNamingTheArgument) {
  testsupport::RunResult run = runWithoutBus(GetParam().arguments);
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "not one line: " << run.err;
  EXPECT_NE(run.err.find(GetParam().named), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Agent, InvalidUtf8,
                         ::testing::Values(Utf8Case{"Capability",
                                                    {"--capabilites", "Display\xff", "1234"},
                                                    "capabilites"},
                                           Utf8Case{
                                               "Adapter", {"-a", "hci\xc3", "1234"}, "adapter"},
                                           Utf8Case{"Device", {"1234", "00:11\xe2\x82"}, "device"}),
                         CaseName());

// After "--", and from the first operand on, everything is an operand: here
// the passkey "--nope" is accepted and the agent goes on to the bus.
TEST(AgentWithoutBus, TakesArgumentsAfterDoubleDashAsOperands) {
  testsupport::RunResult run = runWithoutBus({"--", "--nope"});
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.err, "Can't get on system bus");
}

TEST(AgentWithoutBus, SaysItCannotGetOnTheSystemBus) {
  testsupport::RunResult run = runWithoutBus({"1234"});
  ASSERT_TRUE(run.status.exited);
  EXPECT_EQ(run.status.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Can't get on system bus");
}

}  // namespace
}  // namespace agenttest
