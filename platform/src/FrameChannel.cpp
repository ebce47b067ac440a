#include "FrameChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "UnixSocket.h"

namespace ipc::wire {

namespace {

constexpr size_t kReadChunk = size_t{64} * 1024;
// A timeout that outlasts the deadline by less than this is left alone.
constexpr std::chrono::milliseconds kTolerance{5};

std::chrono::milliseconds remainingUntil(Deadline deadline) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
}

}  // namespace

status_t FrameChannel::open(const std::string& address, Deadline deadline) {
  close();
  const std::chrono::milliseconds remaining = remainingUntil(deadline);
  if (remaining.count() <= 0) return TIMED_OUT;
  int fd = connectTo(address, remaining);
  if (fd == -ENOENT || fd == -ECONNREFUSED) return DEAD_OBJECT;  // nobody listens there
  if (fd == -ETIMEDOUT) return TIMED_OUT;  // the deadline passed waiting for room to connect
  if (fd < 0) return statusFromErrno(-fd);
  fd_ = fd;
  ioTimeout_ = remaining;
  decoder_ = FrameDecoder();
  return OK;
}

void FrameChannel::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

status_t FrameChannel::fail(status_t status) {
  close();
  return status;
}

status_t FrameChannel::bound(Deadline deadline) {
  const std::chrono::milliseconds remaining = remainingUntil(deadline);
  if (remaining.count() <= 0) return TIMED_OUT;
  if (ioTimeout_.count() == 0 || ioTimeout_ > remaining + kTolerance) {
    if (!setIoTimeout(fd_, remaining)) return statusFromErrno(errno);
    ioTimeout_ = remaining;
  }
  return OK;
}

status_t FrameChannel::send(const std::vector<uint8_t>& frame, Deadline deadline) {
  if (fd_ < 0) return DEAD_OBJECT;
  size_t done = 0;
  while (done < frame.size()) {
    // Checked before every write: a peer that takes the bytes slowly still
    // cannot hold the caller past the deadline.
    const status_t status = bound(deadline);
    if (status != OK) return fail(status);
    const ssize_t sent = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (sent >= 0) {
      done += static_cast<size_t>(sent);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ioTimeout_ = std::chrono::milliseconds(0);  // spent: set afresh on the next turn
    } else if (errno != EINTR) {
      // Left open: a peer that refused us may have said why before it
      // closed, and receive() can still read that.
      return DEAD_OBJECT;
    }
  }
  return OK;
}

status_t FrameChannel::receive(Frame* frame, Deadline deadline) {
  if (fd_ < 0) return DEAD_OBJECT;
  while (true) {
    switch (decoder_.next(frame)) {
      case FrameStatus::kFrame:
        return OK;
      case FrameStatus::kBadMagic:
        return fail(BAD_PARCEL);
      case FrameStatus::kTooLarge:
        return fail(TOO_LARGE);
      case FrameStatus::kNeedMore:
        break;
    }
    // Checked before every read: a reply that trickles in byte by byte
    // still cannot hold the caller past the deadline.
    const status_t status = bound(deadline);
    if (status != OK) return fail(status);
    const ssize_t received = recv(fd_, decoder_.writableSpace(kReadChunk), kReadChunk, 0);
    if (received > 0) {
      decoder_.commit(static_cast<size_t>(received));
      continue;
    }
    const bool retry = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
    if (!retry) return fail(DEAD_OBJECT);                           // closed by the peer, or failed
    if (errno != EINTR) ioTimeout_ = std::chrono::milliseconds(0);  // spent: set afresh next turn
  }
}

status_t FrameChannel::call(const std::vector<uint8_t>& request, uint32_t replyType, Frame* reply,
                            Deadline deadline) {
  status_t status = send(request, deadline);
  // A peer that closed before taking the request may have left a reply
  // saying why (a refusal); that reply is then the answer.
  if (status == OK || status == DEAD_OBJECT) status = receive(reply, deadline);
  if (status == OK && reply->type != replyType) status = fail(BAD_PARCEL);
  return status;
}

}  // namespace ipc::wire
