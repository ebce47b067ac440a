/*
 * Wraps one epoll instance. Each registered descriptor carries a 64-bit key in epoll's data.u64,
 * and wait() stores the ready events in a fixed array that ready() exposes.
 */
#include "Poller.h"

#include <unistd.h>

#include <cerrno>

#include "SystemCallSeams.h"

namespace ipc::wire {

namespace {

int control(int epoll, int operation, int fd, uint32_t events, uint64_t key) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = key;
  // Returns -errno so callers can tell, for example, EEXIST from ENOENT.
  return ipc_epoll_ctl(epoll, operation, fd, &event) == 0 ? 0 : -errno;
}

}  // namespace

Poller::~Poller() {
  if (epoll_ >= 0) close(epoll_);
}

int Poller::open() {
  // Calling it again after success creates nothing new.
  if (epoll_ >= 0) return 0;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  return epoll_ >= 0 ? 0 : -errno;
}

int Poller::add(int fd, uint32_t events, uint64_t key) {
  return control(epoll_, EPOLL_CTL_ADD, fd, events, key);
}

int Poller::modify(int fd, uint32_t events, uint64_t key) {
  return control(epoll_, EPOLL_CTL_MOD, fd, events, key);
}

int Poller::remove(int fd) {
  return ipc_epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr) == 0 ? 0 : -errno;
}

int Poller::wait(int timeoutMs) {
  const int count = epoll_wait(epoll_, ready_.data(), kMaxEventsPerWait, timeoutMs);
  readyCount_ = count > 0 ? static_cast<size_t>(count) : 0;
  // A failed wait leaves ready() empty, and an interruption reads as a timeout with zero events.
  if (count < 0) return errno == EINTR ? 0 : -errno;
  return count;
}

}  // namespace ipc::wire
