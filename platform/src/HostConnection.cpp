#include "HostConnection.h"

namespace ipc::wire {

std::shared_ptr<HostConnection> HostConnection::open(const std::string& endpoint,
                                                     std::chrono::milliseconds timeout) {
  auto connection = std::make_shared<HostConnection>(endpoint, timeout);
  if (connection->channel_.open(endpoint, timeout) != OK) return nullptr;
  return connection;
}

HostConnection::Outcome HostConnection::transact(const TransactionHeader& header,
                                                 const Parcel& data, Parcel* reply) {
  std::unique_lock<std::timed_mutex> lock(mutex_, std::defer_lock);
  // Another caller's transaction is in progress; it ends within its own
  // reply timeout, so waiting longer than that means the host is stuck.
  if (!lock.try_lock_for(timeout_)) return {TIMED_OUT, false, false};
  if (state() != State::kOpen) return {endedWith_, false, true};
  return exchange(header, data, reply);
}

HostConnection::Outcome HostConnection::exchange(const TransactionHeader& header,
                                                 const Parcel& data, Parcel* reply) {
  encodeTransaction(header, data, &request_);
  status_t status = channel_.send(request_);
  // A failed send never handed the host a whole frame, so it ran nothing.
  if (status != OK) return {end(status), false, false};
  status = channel_.receive(&answer_);
  if (status == OK && answer_.type != kTransactionReply) status = BAD_PARCEL;
  if (status != OK) return {end(status), true, false};
  return {decodeTransactionReply(answer_, reply), true, false};
}

status_t HostConnection::end(status_t status) {
  channel_.close();
  endedWith_ = status;
  state_.store(status == DEAD_OBJECT ? State::kDead : State::kSpent, std::memory_order_release);
  return status;
}

}  // namespace ipc::wire
