// A private object-IPC platform for one test: a service manager on a socket
// in a temporary directory (also exported as SERVICE_MANAGER_SOCKET, so the
// library in the test process finds it) and sample-services hosts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "ipc/IServiceManager.h"

namespace platformtest {

class PlatformProcesses {
 public:
  PlatformProcesses();
  ~PlatformProcesses();

  const std::string& socket() const { return socket_; }
  const testsupport::TempDir& directory() const { return directory_; }

  // Starts service-manager and waits for it to listen.
  testsupport::ChildProcess& startManager();
  // Starts sample-services with `arguments` and waits for it to be ready.
  testsupport::ChildProcess& startHost(const std::vector<std::string>& arguments = {},
                                       testsupport::milliseconds timeout = testsupport::milliseconds(10000));
  testsupport::ChildProcess& manager() { return *manager_; }
  testsupport::ChildProcess& host() { return *host_; }

  // SIGTERM, then waits; returns the exit result.
  testsupport::ExitResult stopManager();

 private:
  testsupport::TempDir directory_;
  std::string socket_;
  std::unique_ptr<testsupport::ChildProcess> manager_;
  std::unique_ptr<testsupport::ChildProcess> host_;
};

// A transaction's status and the reply it left.
struct CallResult {
  ipc::status_t status;
  ipc::Parcel reply;
};
CallResult call(const ipc::sp<ipc::IBinder>& object, uint32_t code, const ipc::Parcel& data,
                uint32_t flags = 0);
// The object's descriptor from the descriptor query ("<failed>" on failure).
std::string descriptorOf(const ipc::sp<ipc::IBinder>& object);
std::vector<std::string> namesOf(const ipc::Vector<ipc::String16>& names);

}  // namespace platformtest
