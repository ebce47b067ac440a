// A small owner of an epoll instance (level-triggered) for the serving
// loop. Each descriptor is registered with a 64-bit key that comes back
// with its events, so that an event is never taken for another descriptor
// that reused the number.
#pragma once

#include <sys/epoll.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace ipc::wire {

class Poller {
 public:
  Poller() = default;
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Creates the epoll instance (once): 0, or -errno.
  [[nodiscard]] int open();
  // 0, or -errno.
  [[nodiscard]] int add(int fd, uint32_t events, uint64_t key);
  [[nodiscard]] int modify(int fd, uint32_t events, uint64_t key);
  // 0, or -errno (ENOENT when `fd` was not registered).
  [[nodiscard]] int remove(int fd);
  // Waits up to `timeoutMs` (-1: no limit) for events, which ready()
  // then holds: their count (0 on timeout or interruption), or -errno.
  [[nodiscard]] int wait(int timeoutMs);

  // The events of the last wait(), valid until the next one.
  struct Events {
    const epoll_event* first;
    const epoll_event* last;
    const epoll_event* begin() const { return first; }
    const epoll_event* end() const { return last; }
  };
  Events ready() const { return {ready_.data(), ready_.data() + readyCount_}; }

 private:
  static constexpr int kMaxEventsPerWait = 64;

  int epoll_ = -1;
  // Filled by the kernel in place: a wait costs no clearing or resizing.
  std::array<epoll_event, kMaxEventsPerWait> ready_{};
  size_t readyCount_ = 0;
};

}  // namespace ipc::wire
