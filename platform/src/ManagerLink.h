// A service host's connection to the service manager, served by the host's
// own serving loop, and the names registered on it. The manager forgets a
// host's names when this connection closes, so the link keeps it open and,
// whenever it breaks, reconnects and registers every name again.
//
// Nothing the link does blocks the serving loop: a connection attempt that
// does not succeed at once is retried every kRetryInterval, and while the
// loop serves, registrations are sent without waiting for their answers, so
// the host goes on serving while the manager is away, stopped or slow.
// Every answer is acted on when it comes, also one nobody waits for: a
// refusal drops the name for good, with a line on standard error.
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
  // How often a waiting registerName() tries again to connect while the
  // manager's queue of connections is full.
  static constexpr std::chrono::milliseconds kConnectRetry{10};

  ManagerLink(std::string socketPath, ServingLoop& loop)
      : socketPath_(std::move(socketPath)), loop_(loop) {}

  // Registers one name and keeps it. With `mayWait`, and unless the link
  // waits already, runs the loop (serving everything it serves) until the
  // manager's answer comes, kReplyTimeout passes, the link breaks or the
  // loop is stopped, and returns OK; a refusal (PERMISSION_DENIED,
  // ALREADY_EXISTS, BAD_VALUE), after which the name is forgotten; or
  // NO_SERVICE_MANAGER when no answer came: the name is then registered as
  // soon as the link reaches the manager, and its answer acted on whenever
  // it comes; or the loop's own failure. Without `mayWait` (the caller is
  // on the loop's thread while the loop serves) it only sends the
  // registration, or leaves it to the next connection, and returns
  // NO_SERVICE_MANAGER at once.
  [[nodiscard]] status_t registerName(const Registration& registration, bool mayWait);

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

  // Tries once to connect, and sends every name kept: 0 when the link is
  // up, else the negated errno (-EAGAIN: the manager's queue of
  // connections is full). When keeping the link up, a failure schedules
  // the next attempt.
  int connect();
  void send(const Name& name);
  void scheduleConnect(Deadline when);
  // Runs the loop until the answer about name `id` (the last one added,
  // or sent already) comes, `deadline` passes, the link breaks or the loop
  // is stopped; the answer, if any.
  std::optional<status_t> awaitAnswer(uint64_t id, Deadline deadline, status_t* loopFailure);
  // While name `id` is awaited and the manager's queue is full: tries to
  // connect again after kConnectRetry, until `deadline`.
  void retryWhileAwaited(uint64_t id, Deadline deadline);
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
  uint64_t awaited_ = 0;  // the name registerName() waits for, 0 for none
  std::optional<status_t> awaitedAnswer_;
  std::function<void()> onRegistered_;
  bool reported_ = false;  // onRegistered_ ran since the last change
};

}  // namespace ipc::wire
