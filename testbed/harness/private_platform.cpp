#include "private_platform.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "UnixSocket.h"
#include "ipc/IServiceManager.h"

namespace testsupport {

PlatformProcesses::PlatformProcesses() : socket_(directory_.file("manager.socket")) {
  if (setenv(ipc::kServiceManagerSocketVariable, socket_.c_str(), 1) != 0) {
    throw std::runtime_error("cannot point the library at the private manager");
  }
}

PlatformProcesses::~PlatformProcesses() {
  stopHost();
  if (manager_) (void)stopManager();  // how it ended is the caller's to check, before
  if (listener_ >= 0) close(listener_);
  unsetenv(ipc::kServiceManagerSocketVariable);
}

std::map<std::string, std::string> PlatformProcesses::environment() const {
  return {{ipc::kServiceManagerSocketVariable, socket_}};
}

void PlatformProcesses::holdSocket(int backlog) {
  if (listener_ >= 0) return;
  listener_ = ipc::wire::listenOn(socket_, backlog);
  if (listener_ < 0 || chmod(socket_.c_str(), 0666) != 0) {
    throw std::runtime_error("cannot listen on " + socket_);
  }
}

ChildProcess& PlatformProcesses::startManager(const std::vector<std::string>& arguments,
                                              int descriptors) {
  const std::string program = binaryPath("service-manager");
  std::vector<std::string> argv{program};
  if (descriptors > 0) {
    // valgrind keeps descriptors of its own at the top of the limit and
    // closes any the kernel hands the program there, dropping the very
    // connections the tests count: under memcheck a limited manager runs
    // outside it (under qemu it must run under the emulator).
    const char* wrapper = std::getenv("TEST_PROGRAM_WRAPPER");
    const bool underValgrind =
        wrapper != nullptr && std::string(wrapper).find("valgrind") != std::string::npos;
    argv = underValgrind ? std::vector<std::string>{program} : wrappedCommand(program);
    const std::string limit = std::to_string(descriptors);
    argv.insert(argv.begin(), {"/usr/bin/prlimit", "--nofile=" + limit + ":" + limit});
  }
  Environment environment = this->environment();
  ProcessOptions options;
  if (listener_ >= 0) {
    // The shell puts in its own process id, which the manager keeps.
    if (descriptors == 0) argv = wrappedCommand(program);
    argv.insert(argv.begin(), {"/bin/sh", "-c", "export LISTEN_PID=$$; exec \"$0\" \"$@\""});
    environment["LISTEN_FDS"] = "1";
    options.handedDescriptors = {listener_};
  }
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  manager_ = std::make_unique<ChildProcess>(argv, environment, options);
  if (!manager_->waitForError("listening on")) {
    throw std::runtime_error("service-manager did not start: " + manager_->standardError());
  }
  return *manager_;
}

ChildProcess& PlatformProcesses::startHost(const std::vector<std::string>& arguments,
                                           milliseconds timeout) {
  std::vector<std::string> argv{binaryPath("sample-services")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  stopHost();  // a host still running would hold the same names
  host_ = std::make_unique<ChildProcess>(argv, environment());
  if (!host_->waitForError("sample-services: ready", timeout)) {
    throw std::runtime_error("sample-services did not start: " + host_->standardError());
  }
  return *host_;
}

RunResult PlatformProcesses::stopManager() { return manager_->stop(); }

// SIGTERM, not the kill of ChildProcess's destructor, so that the host ends
// through its exit path, which the sanitizers and valgrind check.
void PlatformProcesses::stopHost() {
  if (!host_) return;
  (void)host_->stop();  // a host's end is checked by the tests that stop it themselves
  host_.reset();
}

void PlatformProcesses::killHost() {
  host_->signal(SIGKILL);
  (void)host_->wait();  // killed: its status says nothing
}

void PlatformProcesses::abandon() const {
  for (const auto* daemon : {&host_, &manager_}) {
    if (*daemon) (*daemon)->abandon();
  }
  unlink(socket_.c_str());
  rmdir(directory_.path().c_str());
}

}  // namespace testsupport
