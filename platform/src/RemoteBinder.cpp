#include "ipc/RemoteBinder.h"

#include "HostConnection.h"
#include "HostConnectionRegistry.h"

namespace ipc {

using wire::HostConnection;
using wire::HostConnectionRegistry;

RemoteBinder::RemoteBinder(std::string endpoint, int32_t handle)
    : endpoint_(std::move(endpoint)), handle_(handle) {}

RemoteBinder::~RemoteBinder() { releaseConnection(); }

status_t RemoteBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  if (reply == nullptr) return BAD_VALUE;
  reply->freeData();
  status_t status = exchange(code, data, reply, flags);
  if (status != OK) reply->setError(status);
  return status;
}

status_t RemoteBinder::exchange(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
  const wire::TransactionHeader header{static_cast<uint32_t>(handle_), code, flags};
  HostConnection::Outcome outcome{DEAD_OBJECT, false, false};
  // A second attempt, on another connection, is made only when the first
  // provably never reached the host and either found the connection
  // already spent by another caller's failure, or found it dead before
  // this proxy had used it (a connection shared from the registry may have
  // died unnoticed while idle; a new host may listen there since).
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool firstUse = false;
    std::shared_ptr<HostConnection> connection = connectionForCall(&firstUse);
    if (connection == nullptr) return DEAD_OBJECT;
    outcome = connection->transact(header, data, reply);
    if (outcome.sent) {
      noteSent(connection);
      return outcome.status;
    }
    const HostConnection::State state = connection->state();
    const bool retry = (outcome.stale && state == HostConnection::State::kSpent) ||
                       (firstUse && state == HostConnection::State::kDead);
    if (!retry) break;
  }
  return outcome.status;
}

std::shared_ptr<HostConnection> RemoteBinder::connectionForCall(bool* firstUse) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (dead_) return nullptr;
  if (connection_ != nullptr) {
    const HostConnection::State state = connection_->state();
    if (state == HostConnection::State::kOpen) {
      *firstUse = !used_;
      return connection_;
    }
    if (state == HostConnection::State::kDead && used_) {
      // The host this proxy talked to has gone; a later host at the same
      // endpoint would hold other objects.
      dead_ = true;
      releaseConnection();
      return nullptr;
    }
    releaseConnection();
  }
  connection_ = HostConnectionRegistry::instance().acquire(endpoint_, kReplyTimeout);
  used_ = false;
  if (connection_ == nullptr) {
    dead_ = true;  // nothing listens at the endpoint any more
    return nullptr;
  }
  *firstUse = true;
  return connection_;
}

void RemoteBinder::noteSent(const std::shared_ptr<HostConnection>& connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection == connection_) used_ = true;
}

void RemoteBinder::releaseConnection() {
  HostConnectionRegistry::instance().release(connection_);
  used_ = false;
}

}  // namespace ipc
