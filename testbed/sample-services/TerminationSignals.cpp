/*
 * Ties termination signals to a host's stop(). The constructor puts the host in a process-wide
 * atomic pointer and sets one handler for SIGTERM and SIGINT. That handler stops whatever host the
 * pointer holds.
 */
#include "TerminationSignals.h"

#include <signal.h>

#include <atomic>

namespace sampleservices {

namespace {

std::atomic<ipc::ServiceHost*> runningHost{nullptr};

// ServiceHost::stop() is safe from a signal handler.
void onTerminationSignal(int) {
  if (ipc::ServiceHost* host = runningHost.load()) host->stop();
}

}  // namespace

StopOnTerminationSignals::StopOnTerminationSignals(ipc::ServiceHost& host) {
  runningHost = &host;
  // Value-initialised, so no flags are set on the handler.
  struct sigaction action{};
  action.sa_handler = onTerminationSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

StopOnTerminationSignals::~StopOnTerminationSignals() { runningHost = nullptr; }

}  // namespace sampleservices
