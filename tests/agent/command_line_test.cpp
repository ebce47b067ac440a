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

// One run of the parser on `words` (argv[0] included) from a fresh state,
// with that many text copies succeeding (-1: all of them).
struct Parsed {
  int status = 0;
  agenttest::Output output;
  std::string agent_path;  // "" when none was stored
};

Parsed parse(std::vector<std::string> words, int copies_before_failure = -1) {
  agenttest::resetAgentState();
  agenttest::seams.copies_before_failure = copies_before_failure;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  agent_command_line line = {nullptr, nullptr, DEFAULT_CAPABILITY, nullptr};
  Parsed parsed;
  parsed.output = agenttest::captureOutput(
      [&] { parsed.status = parse_agent_command_line(static_cast<int>(words.size()), argv.data(), &line); });
  agenttest::seams.copies_before_failure = -1;
  if (line.agent_path != nullptr) parsed.agent_path = line.agent_path;
  free(line.agent_path);
  free(line.device);
  return parsed;
}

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
    EXPECT_EQ(parse({"agent", "--delay", text, "1234"}).status, AGENT_COMMAND_LINE_ACCEPTED);
    EXPECT_EQ(reply_delay, delay);
  }
  agenttest::resetAgentState();
}

// The last --path wins: only a value without its leading "/" is refused
// as soon as it is read; the whole object path check applies to the value
// that is used.
TEST(AgentCommandLineValues, TheLastPathIsTheOneUsedAndChecked) {
  const struct {
    std::vector<std::string> words;
    int status;
    std::string agent_path;
  } cases[] = {
      {{"agent", "--path", "/a/", "--path", "/ok", "1234"}, AGENT_COMMAND_LINE_ACCEPTED, "/ok"},
      {{"agent", "-p", "/a//b", "-p", "/x/y_1", "1234"}, AGENT_COMMAND_LINE_ACCEPTED, "/x/y_1"},
      {{"agent", "--path", "/ok", "--path", "/a/", "1234"}, 1, "/a/"},
      {{"agent", "-p", "/a-b"}, 1, "/a-b"},  // before the missing passkey is noticed
      {{"agent", "--path", "bad", "--path", "/ok", "1234"}, 1, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(testing::PrintToString(row.words));
    const Parsed parsed = parse(row.words);
    EXPECT_EQ(parsed.status, row.status);
    EXPECT_EQ(parsed.agent_path, row.agent_path);
    EXPECT_EQ(parsed.output.err, row.status == 1 ? "Invalid path\n" : "");
    EXPECT_EQ(parsed.output.out, "");
  }
  agenttest::resetAgentState();
}

// A copy that cannot be made would reach the library as a null text later.
TEST(AgentCommandLineValues, CopyThatCannotBeMadeEndsTheRunWithStatusOne) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"agent", "-p", "/x", "1234"}, 0}, {{"agent", "1234"}, 0}, {{"agent", "1234", "dev"}, 1}};
  for (const auto& [arguments, copies] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const Parsed parsed = parse(arguments, copies);
    EXPECT_EQ(parsed.status, 1);
    EXPECT_EQ(parsed.output.err, "Out of memory\n");
    EXPECT_EQ(parsed.output.out, "");
  }
  agenttest::resetAgentState();
}

}  // namespace
