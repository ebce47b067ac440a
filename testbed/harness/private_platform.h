// The one private platform of the tests, the benchmarks and the soak: a
// service manager on a socket in a temporary directory of its own, and a
// sample-services host. The socket is also exported as
// SERVICE_MANAGER_SOCKET in this process's environment, so that this
// process's library, and every program it starts, find this manager and
// never the machine's own. The tests' layer (tests/platform) adds a
// fixture and helpers on top; nothing here depends on a test framework.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace testsupport {

class PlatformProcesses {
 public:
  // Throws std::runtime_error when the environment cannot be set.
  PlatformProcesses();
  // Stops the host, then the manager (SIGTERM), and unsets the variable.
  ~PlatformProcesses();
  PlatformProcesses(const PlatformProcesses&) = delete;
  PlatformProcesses& operator=(const PlatformProcesses&) = delete;

  const std::string& socket() const { return socket_; }
  const TempDir& directory() const { return directory_; }
  std::map<std::string, std::string> environment() const;

  // From now on this object holds the listening socket (mode 0666), as
  // systemd's socket unit does, and hands it to every manager it starts
  // (LISTEN_FDS, LISTEN_PID): while one manager stops and the next starts,
  // clients' connections wait in its queue instead of failing. Throws when
  // it cannot listen.
  void holdSocket(int backlog);

  // Start service-manager with `arguments` (limits) and, when not 0, a
  // hard limit of `descriptors`, or sample-services with `arguments`
  // (ending the previous host), and wait until it is ready ("listening
  // on", "sample-services: ready" on its standard error). Both throw
  // std::runtime_error, with the program's standard error, when it does
  // not get there.
  ChildProcess& startManager(const std::vector<std::string>& arguments = {}, int descriptors = 0);
  ChildProcess& startHost(const std::vector<std::string>& arguments = {},
                          milliseconds timeout = milliseconds(10000));
  ChildProcess& manager() { return *manager_; }
  ChildProcess& host() { return *host_; }
  RunResult stopManager();  // SIGTERM, then waits
  void killHost();          // SIGKILL, then waits
  void stopHost();          // SIGTERM, then waits (none running: nothing)

  // For the handler of a signal that ends the caller: kills the host and
  // the manager, reaps them and removes their files and the directory,
  // with async-signal-safe calls only (ChildProcess::abandon).
  void abandon() const;

 private:
  TempDir directory_;
  std::string socket_;
  int listener_ = -1;  // held for every manager (holdSocket), or none
  std::unique_ptr<ChildProcess> manager_;
  std::unique_ptr<ChildProcess> host_;
};

}  // namespace testsupport
