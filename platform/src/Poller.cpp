#include "Poller.h"

#include <unistd.h>

namespace ipc::wire {

namespace {
constexpr int kMaxEventsPerWait = 64;
}  // namespace

Poller::Poller() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

Poller::~Poller() {
  if (epoll_ >= 0) close(epoll_);
}

bool Poller::add(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool Poller::modify(int fd, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.fd = fd;
  return epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void Poller::remove(int fd) { epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

const std::vector<epoll_event>& Poller::wait(int timeoutMs) {
  ready_.resize(kMaxEventsPerWait);
  int count = epoll_wait(epoll_, ready_.data(), kMaxEventsPerWait, timeoutMs);
  ready_.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return ready_;
}

}  // namespace ipc::wire
