// The proxy of an object that lives in another process (a service host).
// findService() hands these out; a transaction on one travels as a frame to
// the host's socket and waits for the reply frame there. Every proxy in the
// process whose object lives at the same host endpoint shares one
// connection to it; the frame's handle tells the host which object is
// meant. Thread-safe: concurrent transactions take turns on the shared
// connection, each receiving its own reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/IBinder.h"

namespace ipc {

namespace wire {
class HostConnection;
}

class RemoteBinder : public IBinder {
 public:
  // The longest a transaction waits for its reply; a host that takes longer
  // fails the call with TIMED_OUT. A transaction that finds the shared
  // connection busy waits at most as long again for its turn.
  static constexpr std::chrono::milliseconds kReplyTimeout{10000};

  // The object `handle` of the host listening at `endpoint`. Connects (or
  // joins the open connection to that host) on the first transaction.
  RemoteBinder(std::string endpoint, int32_t handle);
  ~RemoteBinder() override;

  // Once the host has gone (refused the connection or closed it), every
  // later call fails with DEAD_OBJECT without touching the socket. A reply
  // that times out or is malformed ends the connection for every proxy on
  // it; their next calls open a new one.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags = 0) override;
  bool isRemote() const override { return true; }

  const std::string& endpoint() const { return endpoint_; }
  int32_t handle() const { return handle_; }

 private:
  status_t exchange(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);
  // The connection the next transaction uses; null once the host has gone.
  std::shared_ptr<wire::HostConnection> connectionForCall(bool* firstUse);
  // Records that a transaction reached the host on `connection`.
  void noteSent(const std::shared_ptr<wire::HostConnection>& connection);
  void releaseConnection();

  const std::string endpoint_;
  const int32_t handle_;
  std::mutex mutex_;  // guards the three members below, not held during a call
  std::shared_ptr<wire::HostConnection> connection_;
  bool used_ = false;  // a transaction of this proxy reached the host on connection_
  bool dead_ = false;
};

}  // namespace ipc
