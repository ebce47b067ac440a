// The service manager the soak runs, restarts and stops (the harness's
// private platform, private_platform.h), and waiting for what it answers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "private_platform.h"

namespace soak {

// The platform holds the listening socket, as systemd's socket unit does,
// and hands it to every manager it starts (LISTEN_FDS, LISTEN_PID): while
// one manager stops and the next starts, clients' connections wait in the
// socket's queue instead of failing.
class ManagerProcess {
 public:
  explicit ManagerProcess(testsupport::PlatformProcesses& platform) : platform_(platform) {}
  ManagerProcess(const ManagerProcess&) = delete;
  ManagerProcess& operator=(const ManagerProcess&) = delete;

  // Starts a manager on the socket (made on the first start, mode 0666)
  // and waits until it accepts. On failure *problem says why.
  bool start(std::string* problem);
  // Stops the manager with SIGTERM and checks that it ended cleanly.
  bool stop(std::string* problem);
  // Replaces the running manager by a new one on the same socket: a stop
  // and a start. Hosts register their names again with the new one.
  bool restart(std::string* problem);

  // The running manager's process id, or -1; safe from any thread.
  pid_t pid() const { return pid_; }

 private:
  testsupport::PlatformProcesses& platform_;
  bool running_ = false;
  std::atomic<pid_t> pid_{-1};
};

// Asks the manager at SERVICE_MANAGER_SOCKET, again and again, until every
// name of `names` is registered (`registered`) or none is (`!registered`).
// False when that does not come to pass within `limit`.
bool awaitNames(const std::vector<std::string>& names, bool registered,
                std::chrono::milliseconds limit);

}  // namespace soak
