// A small owner of an epoll instance (level-triggered) for the event loops
// of the service manager and of service hosts.
#pragma once

#include <sys/epoll.h>

#include <vector>

namespace ipc::wire {

class Poller {
 public:
  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  bool valid() const { return epoll_ >= 0; }
  bool add(int fd, uint32_t events);
  bool modify(int fd, uint32_t events);
  void remove(int fd);
  // Waits up to `timeoutMs` (-1: no limit) and returns the ready events;
  // empty on timeout or interruption.
  const std::vector<epoll_event>& wait(int timeoutMs);

 private:
  int epoll_;
  std::vector<epoll_event> ready_;
};

}  // namespace ipc::wire
