// The serving side of a framed connection on a non-blocking socket: bytes
// are read as they come and cut into frames, replies wait in an output
// buffer until the socket takes them. Nothing here ever blocks, so one slow
// or stalled peer cannot hold up an event loop that serves many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Frame.h"

namespace ipc::wire {

class BufferedConnection {
 public:
  // Past this much unsent output the loop stops reading the peer's
  // requests until it has taken its replies (backpressure).
  static constexpr size_t kMaxPendingOutput = 4 * kMaxFrameSize;

  explicit BufferedConnection(int fd) : fd_(fd) {}
  ~BufferedConnection();
  BufferedConnection(const BufferedConnection&) = delete;
  BufferedConnection& operator=(const BufferedConnection&) = delete;

  int fd() const { return fd_; }

  // Reads at most one chunk of what the socket holds (so that one busy peer
  // cannot monopolise the loop). False when the peer closed the connection
  // or the socket failed.
  bool receive();
  FrameDecoder::Result nextFrame(Frame* frame) { return decoder_.next(frame); }
  const FrameDecoder& decoder() const { return decoder_; }

  void queue(const std::vector<uint8_t>& frame);
  // Writes as much pending output as the socket takes. False on failure.
  bool flush();
  size_t pendingOutput() const { return output_.size() - outputSent_; }
  bool acceptsInput() const { return pendingOutput() < kMaxPendingOutput; }

  // The events the owning loop currently watches on fd(), remembered so the
  // loop changes its registration only when they change (one system call
  // less per request on the fast path).
  uint32_t watchedEvents() const { return watchedEvents_; }
  void setWatchedEvents(uint32_t events) { watchedEvents_ = events; }

 private:
  int fd_;
  FrameDecoder decoder_;
  std::vector<uint8_t> output_;
  size_t outputSent_ = 0;
  uint32_t watchedEvents_ = 0;
};

}  // namespace ipc::wire
