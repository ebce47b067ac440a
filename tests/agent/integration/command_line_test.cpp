// The agent's command line seen from outside, with no bus to reach: usage
// texts, statuses, and the refusals that come before any bus activity (an
// agent that tried the bus first would say "Can't get on system bus").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"

namespace {

const std::string kUsage =
    "Bluetooth agent ver 4.69\n\n"
    "Usage:\n\tagent [--adapter adapter-path] [--path agent-path] <passkey> [<device>]\n\n";

testsupport::RunResult runWithoutBus(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), testsupport::binaryPath("agent"));
  // A socket path that cannot exist: its directory does not.
  return testsupport::runToEnd(arguments, {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent-agent-test/socket"}});
}

TEST(AgentCommandLine, PrintsUsageWithItsStatus) {
  const std::pair<std::vector<std::string>, int> cases[] = {{{}, 1},
                                                            {{"-r"}, 1},
                                                            {{"--reject", "--delay", "2", "-c", "X"}, 1},
                                                            {{"-h"}, 0},
                                                            {{"--help"}, 0},
                                                            {{"--he"}, 0},
                                                            {{"-h", "1234"}, 0},
                                                            {{"-r", "--"}, 1}};
  for (const auto& [arguments, status] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    testsupport::RunResult run = runWithoutBus(arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, status);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
  }
}

TEST(AgentCommandLine, RefusesWithStatusOneBeforeAnyBusActivity) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-p", "agent", "1234"}, "Invalid path\n"},
      {{"--path=", "1234"}, "Invalid path\n"},
      {{"-p", "/a/", "1234"}, "Invalid path\n"},
      {{"--pa", "/a//b", "1234"}, "Invalid path\n"},
      {{"-p", "/a-b"}, "Invalid path\n"},
      {{"-p", "/ok", "-p", "bad", "1"}, "Invalid path\n"},
      {{"--capabilites", "Display\xff", "1234"}, "Invalid UTF-8 in --capabilites value\n"},
      {{"--cap=\xc3", "1234"}, "Invalid UTF-8 in --capabilites value\n"},
      {{"-a", "hci\xc3", "1234"}, "Invalid UTF-8 in --adapter value\n"},
      {{"1234", "00:11\xe2\x82"}, "Invalid UTF-8 in device operand\n"},
      // The C library's own diagnostics, whose wording is not the agent's.
      {{"--capabilities", "X", "1234"}, ""},
      {{"-x", "1234"}, ""},
      {{"-d"}, ""}};
  for (const auto& [arguments, err] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    testsupport::RunResult run = runWithoutBus(arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    if (err.empty()) {
      EXPECT_NE(run.err, "");
    } else {
      EXPECT_EQ(run.err, err);
    }
    EXPECT_EQ(run.err.find("system bus"), std::string::npos) << run.err;
  }
}

// After "--" everything is an operand: the passkey "--nope" is accepted
// and the agent goes on to the bus, which is not there.
TEST(AgentCommandLine, TakesArgumentsAfterDoubleDashAsOperands) {
  testsupport::RunResult run = runWithoutBus({"--", "--nope"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Can't get on system bus");
}

}  // namespace
