/*
 * Starts the processes an agent test needs, all sharing the testbed's private bus through its
 * environment, and builds the argument lists for them. The constructor waits for the simulator to
 * print "ready:" and throws with the simulator's standard error if it never does, so no agent is
 * started before the simulator is up. waitForScript reads that same simulator's output. steps
 * turns step texts into the "--step" pairs the simulator reads, and runWithoutBus runs the agent
 * to its end against a bus that cannot be reached.
 */
#include "agent_testbed.h"

#include <stdexcept>

namespace agenttest {

AgentTestbed::AgentTestbed(const std::vector<std::string>& simulatorArguments) {
  std::vector<std::string> argv{testsupport::binaryPath("tarrim-simulator")};
  argv.insert(argv.end(), simulatorArguments.begin(), simulatorArguments.end());
  simulator_ = std::make_unique<ChildProcess>(argv, bus_.environment());
  if (!simulator_->waitForOutput("ready:")) {
    throw std::runtime_error("the simulator did not start: " + simulator_->standardError());
  }
}

std::unique_ptr<ChildProcess> AgentTestbed::startAgent(
    const std::vector<std::string>& arguments) const {
  std::vector<std::string> argv{testsupport::binaryPath("agent")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(argv, bus_.environment());
}

bool AgentTestbed::waitForScript() const { return simulator_->waitForOutput("script done\n"); }

std::vector<std::string> steps(const std::vector<std::string>& stepTexts) {
  std::vector<std::string> arguments;
  for (const std::string& text : stepTexts) {
    arguments.push_back("--step");
    arguments.push_back(text);
  }
  return arguments;
}

std::map<std::string, std::string> unreachableBus() {
  // A socket path that cannot exist: its directory does not.
  return {{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent-agent-test-dir/socket"}};
}

testsupport::RunResult runWithoutBus(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{testsupport::binaryPath("agent")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testsupport::runToEnd(argv, unreachableBus());
}

}  // namespace agenttest
