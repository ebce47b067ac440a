// parse_agent_command_line on the inputs that must not reach the bus
// library: object paths it would abort on, text that is not UTF-8, and a
// repeated --path (the replaced copy must be freed: see the sanitizer run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent_state.h"
#include "agent_test_harness.h"
#include "command_line.h"

namespace {

struct CommandLineCase {
  std::vector<std::string> arguments;
  int status;
  std::string err;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {
 protected:
  void SetUp() override { agenttest::resetAgentState(); }
  void TearDown() override {
    free(line_.agent_path);
    free(line_.device);
    agenttest::resetAgentState();
  }

  // `arguments_` outlives the call: the parsed line points into it.
  int parse(const std::vector<std::string> &arguments, agenttest::Output *output) {
    arguments_ = arguments;
    arguments_.insert(arguments_.begin(), "agent");
    std::vector<char *> argv;
    for (std::string &argument : arguments_) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int status = 0;
    *output = agenttest::captureOutput(
        [&] { status = parse_agent_command_line(static_cast<int>(argv.size() - 1), argv.data(), &line_); });
    return status;
  }

  std::vector<std::string> arguments_;
  agent_command_line line_{nullptr, nullptr, "DisplayYesNo", nullptr};
};

TEST_P(CommandLine, RefusesBeforeAnyBusActivity) {
  agenttest::Output output;
  EXPECT_EQ(parse(GetParam().arguments, &output), GetParam().status);
  EXPECT_EQ(output.err, GetParam().err);
  EXPECT_EQ(output.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Refused, CommandLine,
    testing::Values(CommandLineCase{{"--path", "org/x", "1234"}, 1, "Invalid path\n"},
                    CommandLineCase{{"--path=/a/", "1234"}, 1, "Invalid path\n"},
                    CommandLineCase{{"-p", "/a//b", "1234"}, 1, "Invalid path\n"},
                    CommandLineCase{{"--pa", "/a-b"}, 1, "Invalid path\n"},
                    CommandLineCase{{"-p", "/ok", "-p", "", "1234"}, 1, "Invalid path\n"},
                    CommandLineCase{{"-a", "hci\xff", "1234"}, 1, "Invalid UTF-8 in --adapter value\n"},
                    CommandLineCase{{"--cap=\xc3", "1234"}, 1, "Invalid UTF-8 in --capabilites value\n"},
                    CommandLineCase{{"1234", "dev\xed\xa0\x80"}, 1, "Invalid UTF-8 in device operand\n"}));

TEST_F(CommandLine, LastPathWinsAndOptionsStopAtThePasskey) {
  agenttest::Output output;
  ASSERT_EQ(parse({"-p", "/first", "--path=/second/agent_7", "--cap", "NoInputNoOutput", "-r",
                   "--del=-3", "--", "-1234", "-h", "ignored"},
                  &output),
            AGENT_COMMAND_LINE_ACCEPTED);
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_STREQ(line_.agent_path, "/second/agent_7");
  EXPECT_STREQ(line_.capability, "NoInputNoOutput");
  EXPECT_STREQ(passkey, "-1234");
  EXPECT_STREQ(line_.device, "-h");
  EXPECT_EQ(reject_all, 1);
  EXPECT_EQ(reply_delay, -3);
}

}  // namespace
