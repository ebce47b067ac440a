// The service manager the soak runs, restarts and stops, and waiting for
// what it answers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace soak {

class ManagerProcess {
 public:
  explicit ManagerProcess(std::string socket) : socket_(std::move(socket)) {}

  // Starts a manager on the socket and waits until it listens. On failure
  // *problem says why.
  bool start(std::string* problem);
  // Stops the manager with SIGTERM and checks that it ended cleanly.
  bool stop(std::string* problem);
  // Replaces the running manager by a new one on the same socket. Today
  // that is a stop and a start: the stopped manager removes its socket, so
  // clients cannot connect until the new one listens, and hosts register
  // their names again with the new one.
  bool restart(std::string* problem);

  // The running manager's process id, or -1; safe from any thread.
  pid_t pid() const { return pid_; }

 private:
  std::string socket_;
  std::unique_ptr<testsupport::ChildProcess> process_;
  std::atomic<pid_t> pid_{-1};
};

// Asks the manager at SERVICE_MANAGER_SOCKET, again and again, until every
// name of `names` is registered (`registered`) or none is (`!registered`).
// False when that does not come to pass within `limit`.
bool awaitNames(const std::vector<std::string>& names, bool registered,
                std::chrono::milliseconds limit);

}  // namespace soak
