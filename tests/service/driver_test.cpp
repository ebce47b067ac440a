// The driver end to end: options, the command word, `check`, the operand
// errors of `call`, and a run without a service manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service_platform.h"

namespace {

using servicetest::kUsageText;

// One run of the tool: its arguments and the exact stdout, stderr and exit status expected.
struct RunCase {
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int status;
};

class DriverTest : public testing::TestWithParam<RunCase> {
 protected:
  // One ServicePlatform is shared by every case in the suite. It is created before the first case
  // and destroyed after the last, so all cases run against the same services.
  static void SetUpTestSuite() { platform = std::make_unique<servicetest::ServicePlatform>(); }
  static void TearDownTestSuite() { platform.reset(); }
  static std::unique_ptr<servicetest::ServicePlatform> platform;
};
std::unique_ptr<servicetest::ServicePlatform> DriverTest::platform;

TEST_P(DriverTest, PrintsExactlyThisAndExitsWithThisStatus) {
  const RunCase& c = GetParam();
  const testsupport::RunResult result = platform->run(c.arguments);
  ASSERT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, c.status);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.err, c.err);
}

// A help option prints the usage with status 0 and stops there, whatever command follows. "--"
// ends option parsing, so the next word is taken as the command.
INSTANTIATE_TEST_SUITE_P(
    Options, DriverTest,
    testing::Values(RunCase{{}, kUsageText, "", 0}, RunCase{{"-h"}, kUsageText, "", 0},
                    RunCase{{"-?"}, kUsageText, "", 0}, RunCase{{"-h", "-?"}, kUsageText, "", 0},
                    // An option with a command: the command does not run.
                    RunCase{{"-h", "list"}, kUsageText, "", 0},
                    RunCase{{"-?", "check", "echo"}, kUsageText, "", 0},
                    RunCase{{"-h", "LIST"}, kUsageText, "", 0},
                    RunCase{{"--", "check", "echo"}, "Service echo: found\n", "", 0}));

// Command words must match exactly, case included. A bad or missing command or operand puts its
// error on stderr and the usage on stdout, with status 10. `check` exits 0 whether or not the name
// is found. A `call` to a name that does not exist prints only its error, not the usage.
INSTANTIATE_TEST_SUITE_P(
    Commands, DriverTest,
    testing::Values(
        RunCase{{"LIST"}, kUsageText, "service: Unknown command LIST\n", 10},
        RunCase{{"lis"}, kUsageText, "service: Unknown command lis\n", 10},
        RunCase{{""}, kUsageText, "service: Unknown command \n", 10},
        RunCase{{"check"}, kUsageText, "service: No service specified for check\n", 10},
        RunCase{{"check", "echo"}, "Service echo: found\n", "", 0},
        RunCase{{"check", "mute"}, "Service mute: found\n", "", 0},
        RunCase{{"check", "ECHO"}, "Service ECHO: not found\n", "", 0},
        // Words after the command word are operands, never options.
        RunCase{{"check", "-h"}, "Service -h: not found\n", "", 0},
        RunCase{{"check", "calc", "-h", "x"}, "Service calc: found\n", "", 0},
        RunCase{{"check", "b\xFF"}, "Service b\xFF: not found\n", "", 0},
        RunCase{{"call"}, kUsageText, "service: No service specified for call\n", 10},
        RunCase{{"call", "echo"}, kUsageText, "service: No code specified for call\n", 10},
        RunCase{{"call", "nosuch", "1", "bogus"}, "", "service: Service nosuch does not exist\n",
                10},
        RunCase{{"call", "mute", "1", "i32", "5"}, "", "service: Service mute does not exist\n",
                10}));

// An unknown option gives getopt's diagnostic on stderr and the usage on stdout, yet the status is
// still 0 and the command does not run.
TEST(DriverUnknownOption, GetoptDiagnosticThenUsage) {
  servicetest::ServicePlatform platform;
  const testsupport::RunResult result = platform.run({"-x", "list"});
  ASSERT_TRUE(result.status.exited);
  EXPECT_EQ(result.status.code, 0);
  EXPECT_EQ(result.out, kUsageText);
  EXPECT_NE(result.err.find("invalid option -- 'x'"), std::string::npos) << result.err;
}

// Without a reachable manager nothing else happens, whatever the arguments.
TEST(DriverNoManager, OneLineAndStatus20ForAnyArguments) {
  // The socket path lies inside an empty temporary directory, so no manager answers. That failure
  // overrides every argument, even -h or none at all, leaving one stderr line and status 20.
  testsupport::TempDir nowhere;
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {}, {"-h"}, {"-x"}, {"list"}, {"check", "echo"}, {"call", "echo", "1"}, {"LIST"}}) {
    const testsupport::RunResult result =
        servicetest::runService(arguments, nowhere.file("no.socket"));
    ASSERT_TRUE(result.status.exited);
    EXPECT_EQ(result.status.code, 20);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "service: Unable to get default service manager!\n");
  }
}

}  // namespace
