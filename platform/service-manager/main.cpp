// service-manager: the directory of the object-IPC platform.
//
//   service-manager [--verbose] [limit options, see ManagerOptions.h]
//
// Listens on the socket named by SERVICE_MANAGER_SOCKET (or the default
// path; where it leads when it is a symbolic link, SocketPlace.h), runs in
// the foreground, logs one line per event on standard error
// ("listening on PATH" once it accepts connections) and ends cleanly on
// SIGTERM or SIGINT, removing its socket. Started by systemd's socket unit
// it serves the socket handed over instead and leaves it in place
// (SocketHandOver.h); under NOTIFY_SOCKET it reports readiness and its
// stop (ReadinessNotifier.h).
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Log.h"
#include "ManagerOptions.h"
#include "ManagerServer.h"
#include "ReadinessNotifier.h"
#include "SocketHandOver.h"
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

// Reports `state`; a failure is logged the first time only (one line says
// that notifications do not get through), and never stops the manager: it
// serves whether or not systemd hears of it.
void tellSystemd(const ipcmanager::ReadinessNotifier& notifier, const std::string& state,
                 bool* failureLogged) {
  const ipc::status_t status = notifier.notify(state);
  if (status != ipc::OK && !*failureLogged) {
    ipcmanager::logLine("cannot notify systemd: " + ipc::describeStatus(status));
    *failureLogged = true;
  }
}

// Takes what systemd passed in the environment: the listening socket and
// where to report readiness. False, with a log line, when it is unusable.
bool takeFromSystemd(ipcmanager::SocketHandOver* handOver,
                     ipcmanager::ReadinessNotifier* notifier) {
  *handOver = ipcmanager::takeHandedOverSocket();
  std::string error;
  if (handOver->outcome == ipcmanager::SocketHandOver::Outcome::kRefused) {
    error = handOver->reason;
  } else if (notifier->takeFromEnvironment(&error)) {
    return true;
  }
  ipcmanager::logLine(error);
  return false;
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
  ipcmanager::SocketHandOver handOver;
  ipcmanager::ReadinessNotifier notifier;
  if (!takeFromSystemd(&handOver, &notifier)) return 1;
  const bool handedOver = handOver.outcome == ipcmanager::SocketHandOver::Outcome::kSocket;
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

  ipcmanager::ManagerServer server(
      handedOver ? handOver.address : std::string(ipc::serviceManagerSocketPath()), options.verbose,
      options.limits);
  if (!(handedOver ? server.startOn(handOver.fd) : server.start())) return 1;
  bool notifyFailureLogged = false;
  tellSystemd(notifier, "READY=1\nSTATUS=Accepting connections", &notifyFailureLogged);
  const ipc::status_t status = server.run(signalFd);
  if (status != ipc::OK) {
    ipcmanager::logLine("the event loop failed: " + ipc::describeStatus(status));
    return 1;
  }
  signalfd_siginfo info{};
  const ssize_t got = read(signalFd, &info, sizeof info);
  const std::string signalNumber = std::to_string(got == sizeof info ? info.ssi_signo : 0);
  tellSystemd(notifier, "STOPPING=1\nSTATUS=Stopping on signal " + signalNumber,
              &notifyFailureLogged);
  ipcmanager::logLine("stopping on signal " + signalNumber);
  close(signalFd);
  return 0;
}
