// Everything the benchmarks talk to, started once for the whole run: the
// harness's private platform (private_platform.h: a service manager and
// `sample-services --extra 1000` on a socket in a temporary directory) and
// a private system-type dbus-daemon. The benchmark process's own
// environment is pointed at them (SERVICE_MANAGER_SOCKET,
// DBUS_SYSTEM_BUS_ADDRESS), so the library client in this process and
// every program it runs use them, never the machine's own manager or bus.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "private_bus.h"
#include "private_platform.h"

namespace servicebench {

// The names sample-services registers: echo, calc, mute and the extras.
constexpr int kExtraServices = 1000;
constexpr int kRegisteredServices = kExtraServices + 3;

// Runs a program to its end as the benchmarks time it: both streams into
// one pipe read as they come (`out`), the end awaited without polling.
// Every program timed side by side goes through this same path, so the
// harness costs the same for each.
inline testsupport::RunResult runTimed(const std::vector<std::string>& argv) {
  return testsupport::runToEnd(argv, {}, std::chrono::milliseconds(60000),
                               testsupport::ProcessOptions(testsupport::Output::kPipe));
}

class BenchPlatform {
 public:
  BenchPlatform() = default;
  ~BenchPlatform() { stop(); }
  BenchPlatform(const BenchPlatform&) = delete;
  BenchPlatform& operator=(const BenchPlatform&) = delete;

  // Starts the three daemons and waits until every name is registered and
  // the bus accepts connections. On false, `failure()` says what went
  // wrong; call stop() (or destroy the object) either way.
  bool start();
  // Stops whatever was started and removes the temporary directories.
  void stop();
  // The same for a run ended by a signal, from the signal handler: only
  // async-signal-safe calls (the daemons are killed outright, then reaped,
  // and the files they may have made are unlinked by name).
  void abandon() const;

  const std::string& failure() const { return failure_; }
  // A program built next to this benchmark (bin/NAME).
  static std::string program(const std::string& name);

 private:
  std::string failure_;
  std::unique_ptr<testsupport::PrivateBus> bus_;
  std::unique_ptr<testsupport::PlatformProcesses> platform_;
};

}  // namespace servicebench
