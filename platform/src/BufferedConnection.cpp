/*
 * Serves one non-blocking socket: receive reads straight into the decoder's free space, queue
 * appends encoded frames to one output buffer, and flush sends from outputSent_ onward until the
 * socket stops taking bytes.
 */
#include "BufferedConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace ipc::wire {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

// The connection owns its descriptor and closes it here.
BufferedConnection::~BufferedConnection() { close(fd_); }

bool BufferedConnection::receive() {
  while (true) {
    ssize_t received = recv(fd_, decoder_.writableSpace(kReadChunk), kReadChunk, 0);
    if (received > 0) {
      decoder_.commit(static_cast<size_t>(received));
      return true;
    }
    if (received == 0) return false;
    // Nothing to read now is not a failure; EINTR retries, and any other error ends the
    // connection.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    if (errno != EINTR) return false;
  }
}

void BufferedConnection::queue(const std::vector<uint8_t>& frame) {
  // Everything queued was sent, so the buffer restarts at its front instead of growing.
  if (outputSent_ == output_.size()) {
    output_.clear();
    outputSent_ = 0;
  }
  output_.insert(output_.end(), frame.begin(), frame.end());
}

bool BufferedConnection::flush() {
  while (outputSent_ < output_.size()) {
    ssize_t sent = send(fd_, output_.data() + outputSent_, output_.size() - outputSent_,
                        MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      outputSent_ += static_cast<size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  // Trimming only when all was sent or more than a frame's worth was sent avoids an erase on every
  // partial send.
  if (outputSent_ == output_.size() || outputSent_ > kMaxFrameSize) {
    // Drop what was sent, so the buffer does not creep forward forever.
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(outputSent_));
    outputSent_ = 0;
  }
  return true;
}

}  // namespace ipc::wire
