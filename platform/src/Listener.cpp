#include "Listener.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "FrameHandler.h"

namespace ipc::wire {

namespace {

// Errors of accept() that concern one peer only (it reset the connection
// before it was taken, or a signal came): the next peer may be taken. Any
// other error will come back until something changes.
bool concernsOnePeer(int error) {
  return error == ECONNABORTED || error == EPROTO || error == EINTR;
}

}  // namespace

Listener::~Listener() { ::close(fd_); }

Listener::Accepted Listener::acceptOne(int* peer, status_t* why) {
  const int fd = acceptFrom(fd_);
  if (fd >= 0 || fd == -EAGAIN || fd == -EWOULDBLOCK) troubled_ = false;
  if (fd >= 0) {
    *peer = fd;
    return Accepted::kPeer;
  }
  if (fd == -EAGAIN || fd == -EWOULDBLOCK) return Accepted::kNone;
  if (concernsOnePeer(-fd)) return Accepted::kGaveUp;
  *why = statusFromErrno(-fd);
  return Accepted::kStuck;
}

void Listener::refuse(int fd, const PeerCredentials& peer, status_t why) {
  std::vector<uint8_t> reason;
  handler_->appendStatusFrame(why, &reason);
  // The refused peer is told as far as its socket takes it now: it is
  // never waited for.
  (void)sendWithoutBlocking(fd, reason.data(), reason.size());
  ::close(fd);
  handler_->onRefused(peer, why);
}

status_t Listener::pause(Poller& poller, status_t why, Deadline until) {
  const int result = poller.modify(fd_, 0, key_);
  if (result < 0) return statusFromErrno(-result);
  paused_ = true;
  resumesAt_ = until;
  if (!troubled_) handler_->onAcceptPaused(why);
  troubled_ = true;
  return OK;
}

status_t Listener::resumeIfDue(Poller& poller, Deadline now) {
  if (!paused_ || now < resumesAt_) return OK;
  const int result = poller.modify(fd_, EPOLLIN, key_);
  if (result < 0) return statusFromErrno(-result);
  paused_ = false;
  return OK;
}

}  // namespace ipc::wire
