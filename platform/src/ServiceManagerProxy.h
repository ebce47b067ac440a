// The client's view of the service manager: one connection to the
// manager's socket, on which lookups and listings are sent one at a time.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "FrameChannel.h"
#include "ipc/IServiceManager.h"

namespace ipc {

class ServiceManagerProxy : public IServiceManager {
 public:
  static constexpr std::chrono::milliseconds kReplyTimeout{5000};

  explicit ServiceManagerProxy(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // OK when the manager's socket accepted the connection.
  status_t connect();

  sp<IBinder> findService(const String16& name) override;
  Vector<String16> enumerateServices() override;

 private:
  // Sends `request` and waits for the manager's reply. A connection that
  // broke since the last request (the manager restarted) is reopened once.
  status_t call(const std::vector<uint8_t>& request, wire::Frame* reply);

  const std::string socketPath_;
  std::mutex mutex_;
  wire::FrameChannel channel_;
};

}  // namespace ipc
