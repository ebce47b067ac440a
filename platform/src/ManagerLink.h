// A service host's connection to the service manager, and the list of
// names it has registered there. When the connection breaks, the link
// reconnects and registers every name again.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "FrameChannel.h"
#include "ManagerProtocol.h"

namespace ipc::wire {

class ManagerLink {
 public:
  static constexpr std::chrono::milliseconds kRetryInterval{100};
  static constexpr std::chrono::milliseconds kReplyTimeout{5000};

  explicit ManagerLink(std::string socketPath) : socketPath_(std::move(socketPath)) {}

  // Registers one name and, unless the manager refused it, remembers it for
  // re-registration. NO_SERVICE_MANAGER when the manager is unreachable.
  status_t registerName(const Registration& registration);

  bool connected() const { return channel_.isOpen(); }
  int fd() const { return channel_.fd(); }

  // Call when fd() is readable: the manager sends nothing unprompted, so
  // this is the connection closing (or noise, which is discarded).
  void onReadable();

  // Reconnects and registers every remembered name again when the link is
  // down and the retry interval has passed. True when it just reconnected.
  bool maintain();
  // Milliseconds until maintain() wants to run, -1 when the link is up.
  int msUntilRetry() const;

 private:
  status_t sendRegistration(const Registration& registration);
  void reregisterAll();

  const std::string socketPath_;
  FrameChannel channel_;
  std::vector<Registration> registrations_;
  std::chrono::steady_clock::time_point nextAttempt_{};
};

}  // namespace ipc::wire
