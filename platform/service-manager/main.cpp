// service-manager: the directory of the object-IPC platform.
//
//   service-manager [--verbose] [limit options, see ManagerOptions.h]
//
// Listens on the socket named by SERVICE_MANAGER_SOCKET (or the default
// path), runs in the foreground, logs one line per event on standard error
// ("listening on PATH" once it accepts connections) and ends cleanly on
// SIGTERM or SIGINT, removing its socket.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Log.h"
#include "ManagerOptions.h"
#include "ManagerServer.h"
#include "ipc/IServiceManager.h"

namespace {

// Termination signals arrive through a descriptor the event loop watches,
// so the loop ends between two events, never inside one.
int terminationSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -errno;
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  return fd >= 0 ? fd : -errno;
}

}  // namespace

int main(int argc, char** argv) {
  ipcmanager::ManagerOptions options;
  std::string error;
  if (!ipcmanager::parseManagerOptions(argc, argv, &options, &error)) {
    ipcmanager::logLine(error);
    ipcmanager::logLine(ipcmanager::kManagerUsage);
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const int signalFd = terminationSignals();
  if (signalFd < 0) {
    ipcmanager::logLine("cannot watch for termination signals: " +
                        ipc::describeStatus(ipc::statusFromErrno(-signalFd)));
    return 1;
  }
  // Every connection takes a descriptor; the per-user limits keep them
  // shared fairly, this gives them the room.
  ipc::wire::raiseDescriptorLimit();

  ipcmanager::ManagerServer server(ipc::serviceManagerSocketPath(), options.verbose,
                                   options.limits);
  if (!server.start()) return 1;
  const ipc::status_t status = server.run(signalFd);
  if (status != ipc::OK) {
    ipcmanager::logLine("the event loop failed: " + ipc::describeStatus(status));
    return 1;
  }
  signalfd_siginfo info{};
  const ssize_t got = read(signalFd, &info, sizeof info);
  ipcmanager::logLine("stopping on signal " +
                      std::to_string(got == sizeof info ? info.ssi_signo : 0));
  close(signalFd);
  return 0;
}
