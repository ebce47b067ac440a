// A private system-type dbus-daemon for one test (or one test suite),
// listening on a socket in a temporary directory. Programs reach it through
// DBUS_SYSTEM_BUS_ADDRESS; `environment()` gives exactly that variable.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "child_process.h"

namespace testsupport {

class PrivateBus {
 public:
  PrivateBus();  // throws std::runtime_error when the daemon does not come up
  // A bus run with `configFile` instead of testbed/bus/system-bus.conf.
  explicit PrivateBus(const std::string& configFile);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }
  std::map<std::string, std::string> environment() const {
    return {{"DBUS_SYSTEM_BUS_ADDRESS", address_}};
  }
  // Ends the daemon as a crash would (SIGKILL): every connection on it
  // closes at once. The destructor then has nothing left to stop.
  void killDaemon();
  // For the handler of a signal that ends the caller: kills the daemon,
  // reaps it and removes its files and the directory, with
  // async-signal-safe calls only (ChildProcess::abandon).
  void abandon() const;

 private:
  TempDir directory_;
  std::string socket_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace testsupport
