// A service host's connection to the service manager, served by the host's
// own serving loop, and the names registered on it. The manager forgets a
// host's names when this connection closes, so the link keeps it open and,
// whenever it breaks, reconnects and registers every name again.
//
// Reconnecting never blocks the host: a connection attempt that does not
// succeed at once is retried every kRetryInterval, and the registrations
// are sent without waiting for their answers, so the host goes on serving
// while the manager is away, stopped or slow.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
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

  ManagerLink(std::string socketPath, ServingLoop& loop)
      : socketPath_(std::move(socketPath)), loop_(loop) {}

  // Registers one name and waits for the manager's answer. OK; a refusal
  // (PERMISSION_DENIED, ALREADY_EXISTS, BAD_VALUE), after which the name
  // is forgotten; or NO_SERVICE_MANAGER when the manager cannot be reached
  // or does not answer in time, in which case the name is kept and
  // registered as soon as the link reaches the manager.
  status_t registerName(const Registration& registration);

  // From now on keeps the link up from the loop: connects when it is down.
  void keepUp();

  // FrameHandler: the manager's replies to the registrations.
  status_t onFrame(Connection& connection, const FrameView& frame) override;
  void appendStatusFrame(status_t status, std::vector<uint8_t>* out) override;
  void onClosed(Connection& connection, const CloseEvent& why) override;

 private:
  struct Pending {
    String16 name;
    uint64_t ticket;  // 0: nobody waits for this answer
  };

  // Connects (blocking up to `deadline` when asked to, else not at all) and
  // sends every remembered registration. True when the link is up.
  bool connect(bool blocking, Deadline deadline);
  void send(const Registration& registration, uint64_t ticket);
  void scheduleConnect(Deadline when);
  void forget(const String16& name);

  const std::string socketPath_;
  ServingLoop& loop_;
  Connection* connection_ = nullptr;
  bool keepingUp_ = false;
  bool retryScheduled_ = false;
  std::vector<Registration> registrations_;
  std::deque<Pending> pending_;           // sent, not yet answered, in order
  std::map<uint64_t, status_t> answers_;  // by ticket, for registerName()
  uint64_t nextTicket_ = 1;
};

}  // namespace ipc::wire
