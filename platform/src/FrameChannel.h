// The client side of a framed connection: a blocking socket on which a
// caller sends one request frame and waits for the reply frame. Every
// operation takes a deadline and gives up when it passes, however the
// bytes trickle in: a call is bounded as a whole, not per read.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "Deadline.h"
#include "Frame.h"
#include "ipc/Status.h"

namespace ipc::wire {

class FrameChannel {
 public:
  FrameChannel() = default;
  ~FrameChannel() { close(); }
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  // Connects to `address`. OK; DEAD_OBJECT when nothing listens there (no
  // such socket, or nobody accepts on it); TIMED_OUT when the listener's
  // queue stayed full until the deadline; any other failure as the
  // system's error number (see Status.h), e.g. EACCES or EMFILE.
  [[nodiscard]] status_t open(const std::string& address, Deadline deadline);
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();

  // Sends one encoded frame. TIMED_OUT when the peer does not take the
  // bytes before the deadline (the channel is then closed); DEAD_OBJECT
  // when the peer has gone, in which case the channel stays open for
  // receive() to read what the peer sent before it closed.
  [[nodiscard]] status_t send(const std::vector<uint8_t>& frame, Deadline deadline);
  // Waits for the next frame. DEAD_OBJECT when the peer closed the
  // connection, TIMED_OUT, or BAD_PARCEL / TOO_LARGE for a malformed frame.
  // Any failure closes the channel: the stream cannot be trusted after it.
  [[nodiscard]] status_t receive(Frame* frame, Deadline deadline);
  // send() then receive(), checking that the reply has `replyType`. A peer
  // that closed the connection without reading the request but with a
  // reply waiting (a refusal such as LIMIT_EXCEEDED) gives that reply.
  [[nodiscard]] status_t call(const std::vector<uint8_t>& request, uint32_t replyType, Frame* reply,
                              Deadline deadline);

 private:
  [[nodiscard]] status_t fail(status_t status);
  // Makes the socket's per-operation timeout end no later than `deadline`
  // (TIMED_OUT when it has passed). The timeout is changed only when it
  // would outlast the deadline, so a call that is answered at once costs
  // no extra system call.
  [[nodiscard]] status_t bound(Deadline deadline);

  int fd_ = -1;
  std::chrono::milliseconds ioTimeout_{0};  // what the socket has now; 0: to be set
  FrameDecoder decoder_;
};

}  // namespace ipc::wire
