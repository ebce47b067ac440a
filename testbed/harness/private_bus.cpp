#include "private_bus.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

PrivateBus::PrivateBus() : PrivateBus(sourcePath("testbed/bus/system-bus.conf")) {}

PrivateBus::PrivateBus(const std::string& configFile) {
  socket_ = directory_.file("system_bus_socket");
  address_ = "unix:path=" + socket_;
  // The daemon prints its address once it accepts connections; the
  // socket's file exists a moment earlier, when connecting is still refused.
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile", "--print-address",
                               "--config-file=" + configFile, "--address=" + address_});
  if (!daemon_->waitForOutput(address_)) {
    throw std::runtime_error("private dbus-daemon did not start: " + daemon_->standardError());
  }
}

void PrivateBus::killDaemon() {
  daemon_->signal(SIGKILL);
  daemon_->wait();
}

void PrivateBus::abandon() const {
  daemon_->abandon();
  unlink(socket_.c_str());
  rmdir(directory_.path().c_str());
}

PrivateBus::~PrivateBus() { daemon_->stop(); }

}  // namespace testsupport
