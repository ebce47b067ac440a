#include "FrameChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "UnixSocket.h"

namespace ipc::wire {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

status_t FrameChannel::open(const std::string& address, std::chrono::milliseconds timeout) {
  close();
  int fd = connectTo(address, timeout);
  if (fd < 0) return DEAD_OBJECT;
  fd_ = fd;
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

status_t FrameChannel::send(const std::vector<uint8_t>& frame) {
  if (fd_ < 0) return DEAD_OBJECT;
  if (sendAll(fd_, frame.data(), frame.size())) return OK;
  return fail(errno == EAGAIN || errno == EWOULDBLOCK ? TIMED_OUT : DEAD_OBJECT);
}

status_t FrameChannel::receive(Frame* frame) {
  while (fd_ >= 0) {
    switch (decoder_.next(frame)) {
      case FrameDecoder::Result::kFrame:
        return OK;
      case FrameDecoder::Result::kBadMagic:
        return fail(BAD_PARCEL);
      case FrameDecoder::Result::kTooLarge:
        return fail(TOO_LARGE);
      case FrameDecoder::Result::kNeedMore:
        break;
    }
    ssize_t received = recv(fd_, decoder_.writableSpace(kReadChunk), kReadChunk, 0);
    if (received > 0) {
      decoder_.commit(static_cast<size_t>(received));
    } else if (received == 0) {
      return fail(DEAD_OBJECT);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return fail(TIMED_OUT);
    } else if (errno != EINTR) {
      return fail(DEAD_OBJECT);
    }
  }
  return DEAD_OBJECT;
}

status_t FrameChannel::call(const std::vector<uint8_t>& request, uint32_t replyType, Frame* reply) {
  status_t status = send(request);
  if (status == OK) status = receive(reply);
  if (status == OK && reply->type != replyType) status = fail(BAD_PARCEL);
  return status;
}

}  // namespace ipc::wire
