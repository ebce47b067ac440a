// The client's view of the service manager: one connection to the
// manager's socket, on which lookups and listings are sent one at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "FrameChannel.h"
#include "ipc/IServiceManager.h"

namespace ipc {

class ServiceManagerProxy : public IServiceManager {
 public:
  explicit ServiceManagerProxy(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // OK when the manager's socket accepted the connection; see
  // defaultServiceManager() for the failures.
  [[nodiscard]] status_t connect();

  using IServiceManager::enumerateServices;
  using IServiceManager::findService;
  status_t findService(const String16& name, sp<IBinder>* binder) override;
  status_t enumerateServices(Vector<String16>* names) override;

 private:
  // Opens the connection; a manager that is not there is NO_SERVICE_MANAGER.
  status_t open(wire::Deadline deadline);
  // Sends `request` and waits for the manager's reply. A connection that
  // breaks before the reply (the manager restarted since the last request,
  // or stopped right after accepting a new connection, as one does when it
  // is restarted behind a socket the init system holds) is reopened, up to
  // kAttempts connections in all: every request is a read, so sending it
  // again is harmless, and the bound keeps a manager that accepts and hangs
  // up at once from keeping the client busy until the deadline.
  status_t call(wire::Deadline deadline);
  static constexpr int kAttempts = 3;

  const std::string socketPath_;
  std::mutex mutex_;  // one call at a time; guards the members below
  wire::FrameChannel channel_;
  std::vector<uint8_t> request_;  // reused for every request
  wire::Frame reply_;             // and for every reply
};

}  // namespace ipc
