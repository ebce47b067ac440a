/*
 * Starts a private service manager on a socket in a temporary directory and then a sample-services
 * host that registers with it. Both children get SERVICE_MANAGER_SOCKET through environment_, and
 * run() reads that value back by key. Construction follows a fixed order: the manager must be
 * listening before the host starts, and the host counts as up only once `service list` reports the
 * expected number of services. The destructor stops the host and then the manager. runService and
 * printedResult build the command lines and the expected text that the tests compare against.
 */
#include "service_platform.h"

#include <signal.h>
#include <unistd.h>

#include <stdexcept>

#include "ipc/Parcel.h"
#include "ipc/TextOutput.h"

namespace servicetest {

using testsupport::ChildProcess;
using testsupport::milliseconds;

const std::string kUsageText =
    "Usage: service [-h|-?]\n"
    "       service list\n"
    "       service check SERVICE\n"
    "       service call SERVICE CODE [i32 INT | s16 STR] ...\n"
    "Options:\n"
    "   i32: Write the integer INT into the send parcel.\n"
    "   s16: Write the UTF-16 string STR into the send parcel.\n";

ServicePlatform::ServicePlatform(const std::vector<std::string>& hostArguments,
                                 unsigned int services) {
  // The socket lives inside directory_, so it goes away with the temporary directory.
  const std::string socket = directory_.file("manager.socket");
  environment_ = {{"SERVICE_MANAGER_SOCKET", socket}};
  manager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{testsupport::binaryPath("service-manager")}, environment_);
  // The manager creates the socket file once it listens, so the file existing is the readiness
  // signal that the host needs before it starts.
  if (!testsupport::eventually([&] { return access(socket.c_str(), F_OK) == 0; })) {
    throw std::runtime_error("no service-manager: " + manager_->standardError());
  }
  std::vector<std::string> host{testsupport::binaryPath("sample-services")};
  host.insert(host.end(), hostArguments.begin(), hostArguments.end());
  host_ = std::make_unique<ChildProcess>(host, environment_);
  const std::string header = "Found " + std::to_string(services) + " services:\n";
  // rfind(header, 0) == 0 is a prefix test. For example, services = 3 waits for output that begins
  // "Found 3 services:\n", so a host that has registered only some of its services keeps the poll
  // going.
  if (!testsupport::eventually([&] { return run({"list"}).out.rfind(header, 0) == 0; })) {
    throw std::runtime_error("sample-services did not register: " + host_->standardError());
  }
}

ServicePlatform::~ServicePlatform() {
  // SIGTERM first, so that the manager removes its socket.
  for (auto* process : {&host_, &manager_}) {
    (*process)->signal(SIGTERM);
    (*process)->wait(milliseconds(5000));
  }
}

testsupport::RunResult ServicePlatform::run(const std::vector<std::string>& arguments,
                                            bool mergeError) const {
  return runService(arguments, environment_.at("SERVICE_MANAGER_SOCKET"), mergeError);
}

testsupport::RunResult runService(const std::vector<std::string>& arguments,
                                  const std::string& socket, bool mergeError) {
  std::vector<std::string> command{testsupport::binaryPath("service")};
  // Under sh -c, $0 is the service binary inserted after the script and "$@" the arguments
  // appended next. exec replaces the shell, so the exit status and signals are the program's own.
  if (mergeError) command.insert(command.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  return testsupport::runToEnd(command, {{"SERVICE_MANAGER_SOCKET", socket}});
}

std::string printedResult(const std::vector<uint8_t>& bytes) {
  ipc::Parcel parcel;
  parcel.setData(bytes.data(), bytes.size());
  ipc::StringTextOutput text;
  text << "Result: ";
  parcel.print(text, 0);
  return text.str() + "\n";
}

}  // namespace servicetest
