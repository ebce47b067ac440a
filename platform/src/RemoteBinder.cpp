#include "ipc/RemoteBinder.h"

#include <mutex>

#include "HostConnection.h"
#include "HostConnectionRegistry.h"
#include "ipc/ReplyTimeout.h"

namespace ipc {

using wire::HostConnection;
using wire::HostConnectionRegistry;

struct RemoteBinder::Target {
  Target(std::string endpointText, int32_t objectHandle)
      : endpoint(std::move(endpointText)), handle(objectHandle) {}
  ~Target() { releaseConnection(); }

  // One transaction, made again on another connection only when the
  // first attempt provably never reached the host.
  status_t call(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
  // The connection the next transaction uses in *connection, and OK; or
  // DEAD_OBJECT once the host has gone, or why no connection could be
  // opened.
  status_t connectionForCall(wire::Deadline deadline, bool* firstUse,
                             std::shared_ptr<HostConnection>* connection);
  // Records that a transaction reached the host on `connection`.
  void noteSent(const std::shared_ptr<HostConnection>& connection);
  void releaseConnection();

  const std::string endpoint;
  const int32_t handle;
  std::mutex mutex;  // guards the three members below, not held during a call
  std::shared_ptr<HostConnection> current;
  bool used = false;  // a transaction of this proxy reached the host on `current`
  bool dead = false;
};

RemoteBinder::RemoteBinder(std::string endpoint, int32_t handle)
    : target_(std::make_unique<Target>(std::move(endpoint), handle)) {}

RemoteBinder::~RemoteBinder() = default;

const std::string& RemoteBinder::endpoint() const { return target_->endpoint; }

int32_t RemoteBinder::handle() const { return target_->handle; }

status_t RemoteBinder::sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                                       uint32_t flags) {
  if (reply == nullptr) return BAD_VALUE;
  // The reply is overwritten on success and emptied on failure below, so
  // a parcel used for call after call keeps its buffer.
  // A parcel a write failed on is incomplete: it never leaves the process.
  status_t status = data.errorCheck();
  if (status == OK) status = target_->call(code, data, reply, flags);
  if (status != OK) reply->setError(status);
  return status;
}

status_t RemoteBinder::Target::call(uint32_t code, const Parcel& data, Parcel* reply,
                                    uint32_t flags) {
  const wire::TransactionHeader header{static_cast<uint32_t>(handle), code, flags};
  const wire::Deadline deadline = wire::deadlineIn(replyTimeout());
  HostConnection::Outcome outcome{DEAD_OBJECT, false, false};
  // A second attempt, on another connection, is made only when the first
  // provably never reached the host and either found the connection
  // already spent by another caller's failure, or found it dead before
  // this proxy had used it (a connection shared from the registry may have
  // died unnoticed while idle; a new host may listen there since).
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool firstUse = false;
    std::shared_ptr<HostConnection> connection;
    const status_t status = connectionForCall(deadline, &firstUse, &connection);
    if (status != OK) return status;
    outcome = connection->transact(header, data, reply, deadline);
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

status_t RemoteBinder::Target::connectionForCall(wire::Deadline deadline, bool* firstUse,
                                                 std::shared_ptr<HostConnection>* connection) {
  std::lock_guard<std::mutex> lock(mutex);
  if (dead) return DEAD_OBJECT;
  if (current != nullptr) {
    const HostConnection::State state = current->state();
    if (state == HostConnection::State::kOpen) {
      *firstUse = !used;
      *connection = current;
      return OK;
    }
    if (state == HostConnection::State::kDead && used) {
      // The host this proxy talked to has gone; a later host at the same
      // endpoint would hold other objects.
      dead = true;
      releaseConnection();
      return DEAD_OBJECT;
    }
    releaseConnection();
  }
  const status_t status = HostConnectionRegistry::instance().acquire(endpoint, deadline, &current);
  used = false;
  if (status != OK) {
    // Nothing listens at the endpoint any more: the host has gone for
    // good. Any other failure (no descriptors left, a full accept queue)
    // may pass, and the next call tries again.
    if (status == DEAD_OBJECT) dead = true;
    return status;
  }
  *firstUse = true;
  *connection = current;
  return OK;
}

void RemoteBinder::Target::noteSent(const std::shared_ptr<HostConnection>& connection) {
  std::lock_guard<std::mutex> lock(mutex);
  if (connection == current) used = true;
}

void RemoteBinder::Target::releaseConnection() {
  HostConnectionRegistry::instance().release(current);
  used = false;
}

}  // namespace ipc
