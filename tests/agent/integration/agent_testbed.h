// One private bus with the daemon simulator on it, for one test, and the
// agent runs that a test starts against it. Everything started here is
// stopped when the testbed goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_bus.h"

namespace agenttest {

using testsupport::ChildProcess;
using testsupport::milliseconds;

// The device path the simulator passes to the standard requests.
inline const std::string kDevice = "/org/tarrim/hci0/dev_00_11_22_33_44_55";

class AgentTestbed {
 public:
  // Starts the bus and `tarrim-simulator` with `simulatorArguments` and
  // waits until the simulator owns its name.
  explicit AgentTestbed(const std::vector<std::string>& simulatorArguments);

  // Starts `agent` with `arguments` on this bus.
  std::unique_ptr<ChildProcess> startAgent(const std::vector<std::string>& arguments) const;

  ChildProcess& simulator() { return *simulator_; }
  std::string simulatorOutput() const { return simulator_->standardOutput(); }
  // Waits until the simulator has played its whole script.
  bool waitForScript() const;

 private:
  testsupport::PrivateBus bus_;
  std::unique_ptr<ChildProcess> simulator_;
};

// Builds "--step X" pairs for the simulator's command line.
std::vector<std::string> steps(const std::vector<std::string>& stepTexts);

// The environment of an agent that has no bus to reach.
std::map<std::string, std::string> unreachableBus();

// Arguments for `agent` started without any bus: returns when it has ended.
testsupport::RunResult runWithoutBus(const std::vector<std::string>& arguments);

// Names a parameterised case after its `name` member.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& testCase) const {
    return testCase.param.name;
  }
};

}  // namespace agenttest
