// parse_agent_command_line in process, for what the end-to-end tests of
// the command line (integration/) cannot see: the values it stores.
#include "command_line.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "agent_state.h"
#include "agent_test_support.h"
#include "daemon_interface.h"

namespace {

// atoi's reading, with a value beyond the int range held at its nearest
// end (atoi's own result there is undefined).
TEST(AgentCommandLineValues, DelayIsReadAsAtoiWithinTheIntRange) {
  const std::pair<std::string, int> cases[] = {{"5", 5},
                                               {"-3", -3},
                                               {"abc", 0},
                                               {" 7s", 7},
                                               {"2147483647", INT_MAX},
                                               {"2147483648", INT_MAX},
                                               {"-2147483648", INT_MIN},
                                               {"-2147483649", INT_MIN},
                                               {"99999999999999999999", INT_MAX}};
  for (const auto& [text, delay] : cases) {
    SCOPED_TRACE(text);
    agenttest::resetAgentState();
    std::vector<std::string> words{"agent", "--delay", text, "1234"};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    agent_command_line line = {nullptr, nullptr, DEFAULT_CAPABILITY, nullptr};
    EXPECT_EQ(parse_agent_command_line(static_cast<int>(words.size()), argv.data(), &line),
              AGENT_COMMAND_LINE_ACCEPTED);
    EXPECT_EQ(reply_delay, delay);
    free(line.agent_path);
    free(line.device);
  }
  agenttest::resetAgentState();
}

// A copy that cannot be made would reach the library as a null text later.
TEST(AgentCommandLineValues, CopyThatCannotBeMadeEndsTheRunWithStatusOne) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"agent", "-p", "/x", "1234"}, 0}, {{"agent", "1234"}, 0}, {{"agent", "1234", "dev"}, 1}};
  for (const auto& [arguments, copies] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    agenttest::resetAgentState();
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    agent_command_line line = {nullptr, nullptr, DEFAULT_CAPABILITY, nullptr};
    agenttest::seams.copies_before_failure = copies;
    int status = 0;
    agenttest::Output output = agenttest::captureOutput(
        [&] { status = parse_agent_command_line(static_cast<int>(words.size()), argv.data(), &line); });
    agenttest::seams.copies_before_failure = -1;
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output.err, "Out of memory\n");
    EXPECT_EQ(output.out, "");
    free(line.agent_path);
    free(line.device);
  }
  agenttest::resetAgentState();
}

}  // namespace
