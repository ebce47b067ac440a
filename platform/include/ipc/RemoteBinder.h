// The proxy of an object that lives in another process (a service host).
// findService() hands these out; a transaction on one travels as a frame to
// the host's socket and waits for the reply frame there.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/IBinder.h"

namespace ipc {

namespace wire {
class FrameChannel;
}

class RemoteBinder : public IBinder {
 public:
  // The longest a transaction waits for its reply; a host that takes longer
  // fails the call with TIMED_OUT.
  static constexpr std::chrono::milliseconds kReplyTimeout{10000};

  // The object `handle` of the host listening at `endpoint`. Connects on
  // the first transaction.
  RemoteBinder(std::string endpoint, int32_t handle);
  ~RemoteBinder() override;

  // Once the host has gone (refused the connection or closed it), every
  // later call fails with DEAD_OBJECT without touching the socket.
  status_t sendTransaction(uint32_t code, const Parcel& data, Parcel* reply,
                           uint32_t flags = 0) override;
  bool isRemote() const override { return true; }

  const std::string& endpoint() const { return endpoint_; }
  int32_t handle() const { return handle_; }

 private:
  status_t exchange(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags);

  const std::string endpoint_;
  const int32_t handle_;
  std::mutex mutex_;  // one transaction at a time on the connection
  std::unique_ptr<wire::FrameChannel> channel_;
  bool dead_ = false;
};

}  // namespace ipc
