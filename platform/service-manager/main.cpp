// service-manager: the directory of the object-IPC platform.
//
//   service-manager [--verbose]
//
// Listens on the socket named by SERVICE_MANAGER_SOCKET (or the default
// path), runs in the foreground, logs one line per event on standard error
// ("listening on PATH" once it accepts connections) and ends cleanly on
// SIGTERM or SIGINT, removing its socket.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>

#include "Log.h"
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
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

int usage() {
  ipcmanager::logLine("usage: service-manager [--verbose]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else {
      return usage();
    }
  }
  signal(SIGPIPE, SIG_IGN);
  int signalFd = terminationSignals();
  if (signalFd < 0) return 1;

  ipcmanager::ManagerServer server(ipc::serviceManagerSocketPath(), verbose);
  if (!server.start()) return 1;
  server.run(signalFd);

  signalfd_siginfo info{};
  ssize_t got = read(signalFd, &info, sizeof info);
  ipcmanager::logLine("stopping on signal " +
                      std::to_string(got == sizeof info ? info.ssi_signo : 0));
  close(signalFd);
  return 0;
}
