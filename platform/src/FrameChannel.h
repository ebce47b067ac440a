// The client side of a framed connection: a blocking socket on which a
// caller sends one request frame and waits for the reply frame. Every wait
// is bounded by the timeout given at open().
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Frame.h"
#include "ipc/Status.h"

namespace ipc::wire {

class FrameChannel {
 public:
  FrameChannel() = default;
  ~FrameChannel() { close(); }
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  // OK, or DEAD_OBJECT when nothing listens at `address`.
  status_t open(const std::string& address, std::chrono::milliseconds timeout);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Sends one encoded frame. DEAD_OBJECT when the peer has gone, TIMED_OUT
  // when it does not take the bytes in time.
  status_t send(const std::vector<uint8_t>& frame);
  // Waits for the next frame. DEAD_OBJECT when the peer closed the
  // connection, TIMED_OUT, or BAD_PARCEL / TOO_LARGE for a malformed frame.
  // Any failure closes the channel: the stream cannot be trusted after it.
  status_t receive(Frame* frame);
  // send() then receive(), checking that the reply has `replyType`.
  status_t call(const std::vector<uint8_t>& request, uint32_t replyType, Frame* reply);

 private:
  status_t fail(status_t status);

  int fd_ = -1;
  FrameDecoder decoder_;
};

}  // namespace ipc::wire
