#include "HostConnection.h"

namespace ipc::wire {

status_t HostConnection::open(const std::string& endpoint, Deadline deadline,
                              std::shared_ptr<HostConnection>* connection) {
  auto opened = std::make_shared<HostConnection>(endpoint);
  const status_t status = opened->channel_.open(endpoint, deadline);
  if (status == OK) *connection = std::move(opened);
  return status;
}

HostConnection::Outcome HostConnection::transact(const TransactionHeader& header,
                                                 const Parcel& data, Parcel* reply,
                                                 Deadline deadline) {
  // Another caller's transaction is in progress; it ends by its own
  // deadline, so waiting past ours means the host is stuck.
  if (!takeTurn(deadline)) return {TIMED_OUT, false, false};
  struct TurnHeld {
    HostConnection* connection;
    ~TurnHeld() { connection->endTurn(); }
  } const held{this};
  if (state() != State::kOpen) return {endedWith_, false, true};
  return exchange(header, data, reply, deadline);
}

bool HostConnection::takeTurn(Deadline deadline) {
  std::unique_lock<std::mutex> lock(turnMutex_);
  if (!turnEnded_.wait_until(lock, deadline, [this] { return !inTurn_; })) return false;
  inTurn_ = true;
  return true;
}

void HostConnection::endTurn() {
  {
    const std::lock_guard<std::mutex> lock(turnMutex_);
    inTurn_ = false;
  }
  turnEnded_.notify_one();
}

HostConnection::Outcome HostConnection::exchange(const TransactionHeader& header,
                                                 const Parcel& data, Parcel* reply,
                                                 Deadline deadline) {
  encodeTransaction(header, data, &request_);
  status_t status = channel_.send(request_, deadline);
  // A failed send never handed the host a whole frame, so it ran nothing.
  // A host that refused the connection may have said why before closing.
  if (status == DEAD_OBJECT && channel_.receive(&answer_, deadline) == OK &&
      answer_.type == kTransactionReply) {
    Parcel ignored;
    status = decodeTransactionReply(answer_.view(), &ignored);
  }
  if (status != OK) return {end(status), false, false};
  status = channel_.receive(&answer_, deadline);
  if (status == OK && answer_.type != kTransactionReply) status = BAD_PARCEL;
  if (status != OK) return {end(status), true, false};
  return {decodeTransactionReply(answer_.view(), reply), true, false};
}

status_t HostConnection::end(status_t status) {
  channel_.close();
  endedWith_ = status;
  state_.store(status == DEAD_OBJECT ? State::kDead : State::kSpent, std::memory_order_release);
  return status;
}

}  // namespace ipc::wire
