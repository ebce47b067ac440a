#include "private_bus.h"

#include <signal.h>
#include <sys/stat.h>

#include <stdexcept>

namespace testsupport {

PrivateBus::PrivateBus() : PrivateBus(sourcePath("testbed/bus/system-bus.conf")) {}

PrivateBus::PrivateBus(const std::string& configFile) {
  std::string socket = directory_.file("system_bus_socket");
  address_ = "unix:path=" + socket;
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
                               "--config-file=" + configFile, "--address=" + address_});
  bool ready = eventually([&] {
    struct stat info{};
    return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
  });
  if (!ready) {
    throw std::runtime_error("private dbus-daemon did not start: " + daemon_->standardError());
  }
}

void PrivateBus::killDaemon() {
  daemon_->signal(SIGKILL);
  daemon_->wait();
}

PrivateBus::~PrivateBus() { daemon_->stop(); }

}  // namespace testsupport
