// A service host's connection to the service manager, served by the host's
// own serving loop, and the names registered on it. The manager forgets a
// host's names when this connection closes, so the link keeps it open and,
// whenever it breaks, reconnects and registers every name again.
//
// Reconnecting never blocks the host: a connection attempt that does not
// succeed at once is retried every kRetryInterval, and the registrations
// are sent without waiting for their answers, so the host goes on serving
// while the manager is away, stopped or slow. Every answer is acted on
// when it comes, also one that registerName() stopped waiting for: a
// refusal drops the name for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ManagerProtocol.h"
#include "ServingLoop.h"

namespace ipc::wire {

class ManagerLink : public FrameHandler {
 public:
  static constexpr std::chrono::milliseconds kRetryInterval{100};
  // How long registerName() waits for the manager's answer.
  static constexpr std::chrono::milliseconds kReplyTimeout{10000};
  // How often registerName() tries again to connect while the manager's
  // queue of connections is full.
  static constexpr std::chrono::milliseconds kConnectRetry{10};

  ManagerLink(std::string socketPath, ServingLoop& loop)
      : socketPath_(std::move(socketPath)), loop_(loop) {}

  // Registers one name and waits for the manager's answer. OK; a refusal
  // (PERMISSION_DENIED, ALREADY_EXISTS, BAD_VALUE), after which the name
  // is forgotten; or NO_SERVICE_MANAGER when the manager cannot be reached,
  // does not answer in time or the loop is stopped meanwhile, in which
  // case the name is kept, registered as soon as the link reaches the
  // manager, and its answer acted on whenever it comes.
  [[nodiscard]] status_t registerName(const Registration& registration);

  // From now on keeps the link up from the loop: connects when it is down,
  // and calls `onRegistered` (if any) each time every name kept becomes
  // registered (now, if they all are).
  void keepUp(std::function<void()> onRegistered);

  // FrameHandler: the manager's replies to the registrations.
  status_t onFrame(Connection& connection, const FrameView& frame) override;
  void appendStatusFrame(status_t status, std::vector<uint8_t>* out) override;
  void onClosed(Connection& connection, const CloseEvent& why) override;

 private:
  struct Name {
    Registration registration;
    uint64_t id;
    bool registered = false;  // accepted on the current connection
  };

  // Connects, waiting for room in the manager's queue of connections until
  // `deadline` (not at all once it has passed), and sends every name kept.
  // True when the link is up.
  bool connect(Deadline deadline);
  void send(const Name& name);
  void scheduleConnect(Deadline when);
  // Acts on the manager's answer about name `id`.
  void answered(uint64_t id, status_t status);
  void reportIfRegistered();

  const std::string socketPath_;
  ServingLoop& loop_;
  Connection* connection_ = nullptr;
  bool keepingUp_ = false;
  bool retryScheduled_ = false;
  std::vector<Name> names_;       // every name kept, in the order added
  std::deque<uint64_t> pending_;  // names sent, not yet answered, in order
  uint64_t nextId_ = 1;
  uint64_t awaited_ = 0;  // the name registerName() waits for
  std::optional<status_t> awaitedAnswer_;
  std::function<void()> onRegistered_;
  bool reported_ = false;  // onRegistered_ ran since the last change
};

}  // namespace ipc::wire
