#include "private_bus.h"

#include <signal.h>

#include <stdexcept>

namespace testsupport {

PrivateBus::PrivateBus() : PrivateBus(sourcePath("testbed/bus/system-bus.conf")) {}

PrivateBus::PrivateBus(const std::string& configFile) {
  std::string socket = directory_.file("system_bus_socket");
  address_ = "unix:path=" + socket;
  daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + configFile,
      "--address=" + address_, "--print-address"});
  // The daemon prints its address once it accepts connections; the socket
  // file alone appears a moment before it listens.
  if (!daemon_->waitForOutput("unix:")) {
    throw std::runtime_error("private dbus-daemon did not start: " + daemon_->standardError());
  }
}

void PrivateBus::killDaemon() {
  daemon_->signal(SIGKILL);
  daemon_->wait(milliseconds(5000));
}

PrivateBus::~PrivateBus() {
  daemon_->signal(SIGTERM);
  daemon_->wait(milliseconds(5000));
}

}  // namespace testsupport
