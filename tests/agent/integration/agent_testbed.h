// A private bus with the daemon simulator on it, for one test, and the
// agent runs a test starts against it. Everything started here is stopped
// when the testbed goes out of scope.
#pragma once

#include <signal.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_bus.h"

namespace agenttest {

using testsupport::ChildProcess;

// The device path the simulator passes to the standard requests.
inline const std::string kDevice = "/org/tarrim/hci0/dev_00_11_22_33_44_55";

class AgentTestbed {
 public:
  // Starts `tarrim-simulator` playing `script`, with `options`, and waits
  // until it owns its name.
  explicit AgentTestbed(const std::vector<std::string>& script, const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv{testsupport::binaryPath("tarrim-simulator")};
    for (const std::string& step : script) argv.insert(argv.end(), {"--step", step});
    argv.insert(argv.end(), options.begin(), options.end());
    simulator_ = std::make_unique<ChildProcess>(argv, bus_.environment());
    if (!simulator_->waitForOutput("ready:")) {
      throw std::runtime_error("the simulator did not start: " + simulator_->standardError());
    }
  }

  // The simulator gets SIGTERM, not the kill of ChildProcess's destructor,
  // so that it ends through its exit path, which the sanitizers and
  // valgrind check.
  ~AgentTestbed() { simulator_->stop(); }
  AgentTestbed(const AgentTestbed&) = delete;
  AgentTestbed& operator=(const AgentTestbed&) = delete;

  std::unique_ptr<ChildProcess> startAgent(std::vector<std::string> arguments,
                                           testsupport::Output output = testsupport::Output::kFiles) const {
    arguments.insert(arguments.begin(), testsupport::binaryPath("agent"));
    return std::make_unique<ChildProcess>(arguments, bus_.environment(), testsupport::ProcessOptions(output));
  }

  ChildProcess& simulator() { return *simulator_; }
  testsupport::PrivateBus& bus() { return bus_; }
  // The simulator's output: one line per call, made or answered.
  std::string trace() const { return simulator_->standardOutput(); }
  bool waitForScript() const { return simulator_->waitForOutput("script done\n"); }

 private:
  testsupport::PrivateBus bus_;
  std::unique_ptr<ChildProcess> simulator_;
};

}  // namespace agenttest
