#include "bench_platform.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "ipc/IServiceManager.h"

namespace servicebench {

namespace {

// Polls `condition` every 10 ms for up to 20 s (a loaded machine can take
// a while to register a thousand names); gives up at once when the daemon
// that should bring the condition about has ended.
template <typename Condition>
bool waitFor(testsupport::ChildProcess& daemon, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (!daemon.running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A daemon of the run, its output appended to `logFile`.
std::unique_ptr<testsupport::ChildProcess> startDaemon(const std::vector<std::string>& argv,
                                                       const std::string& logFile) {
  return std::make_unique<testsupport::ChildProcess>(
      argv, testsupport::Environment{},
      testsupport::ProcessOptions(testsupport::Output::kLog, logFile));
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every name is there: the count is complete and the last extra resolves.
bool allServicesRegistered() {
  const ipc::sp<ipc::IServiceManager> manager = ipc::defaultServiceManager();
  if (manager == nullptr) return false;
  const std::string last = "extra-" + std::to_string(kExtraServices - 1);
  return manager->enumerateServices().size() == static_cast<size_t>(kRegisteredServices) &&
         manager->findService(ipc::String16(last.c_str())) != nullptr;
}

}  // namespace

bool BenchPlatform::start() {
  return makeDirectory() && startBus() && startManager() && startHost();
}

bool BenchPlatform::makeDirectory() {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/service-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return fail("cannot create a temporary directory");
  directory_ = pattern;
  for (const char* name :
       {"system_bus_socket", "manager.socket", "bus.log", "manager.log", "host.log"}) {
    files_.push_back(directory_ + "/" + name);
  }
  return true;
}

bool BenchPlatform::startBus() {
  const std::string socket = directory_ + "/system_bus_socket";
  const std::string address = "unix:path=" + socket;
  if (setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1) != 0) {
    return fail("cannot set DBUS_SYSTEM_BUS_ADDRESS");
  }
  // The daemon prints its address once it accepts connections (its
  // socket's file exists a moment before).
  const std::string log = directory_ + "/bus.log";
  bus_ = startDaemon({"dbus-daemon", "--nofork", "--nopidfile", "--print-address",
                      "--config-file=" + testsupport::sourcePath("testbed/bus/system-bus.conf"),
                      "--address=" + address},
                     log);
  if (!waitFor(*bus_, [&] { return readWhole(log).find(address) != std::string::npos; })) {
    return fail("the private dbus-daemon did not start: " + readWhole(directory_ + "/bus.log"));
  }
  return true;
}

bool BenchPlatform::startManager() {
  const std::string socket = directory_ + "/manager.socket";
  if (setenv(ipc::kServiceManagerSocketVariable, socket.c_str(), 1) != 0) {
    return fail(std::string("cannot set ") + ipc::kServiceManagerSocketVariable);
  }
  manager_ = startDaemon({program("service-manager")}, directory_ + "/manager.log");
  if (!waitFor(*manager_, [] { return ipc::defaultServiceManager() != nullptr; })) {
    return fail("service-manager did not start: " + readWhole(directory_ + "/manager.log"));
  }
  return true;
}

bool BenchPlatform::startHost() {
  host_ = startDaemon({program("sample-services"), "--extra", std::to_string(kExtraServices)},
                      directory_ + "/host.log");
  if (!waitFor(*host_, allServicesRegistered)) {
    return fail("sample-services did not register all " + std::to_string(kRegisteredServices) +
                " names: " + readWhole(directory_ + "/host.log"));
  }
  return true;
}

bool BenchPlatform::fail(const std::string& what) {
  failure_ = what;
  return false;
}

void BenchPlatform::stop() {
  // The host first, so that it does not spend the shutdown re-registering.
  for (auto* daemon : {&host_, &manager_, &bus_}) {
    if (*daemon) (*daemon)->stop(std::chrono::milliseconds(2000));
    daemon->reset();
  }
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
  directory_.clear();
}

void BenchPlatform::abandon() const {
  for (const auto* daemon : {&host_, &manager_, &bus_}) {
    if (*daemon && (*daemon)->pid() > 0) kill((*daemon)->pid(), SIGKILL);
  }
  for (const auto* daemon : {&host_, &manager_, &bus_}) {
    if (*daemon && (*daemon)->pid() > 0) waitpid((*daemon)->pid(), nullptr, 0);
  }
  for (const std::string& file : files_) unlink(file.c_str());
  if (!directory_.empty()) rmdir(directory_.c_str());
}

std::string BenchPlatform::program(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

}  // namespace servicebench
