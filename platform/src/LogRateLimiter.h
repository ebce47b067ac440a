// Keeps what one user's peers can make a daemon log in bounds: each user
// may cause at most kLinesPerWindow lines per window; the lines past that
// are counted instead, and once the window is over the daemon writes one
// summary line for them. A flood of connections thus costs a few lines,
// not one per connection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <unordered_map>

namespace ipc::wire {

class LogRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kLinesPerWindow = 20;
  static constexpr std::chrono::seconds kWindow{10};

  // True when a line caused by `uid` may be written now; false when it is
  // to be left out (and counted).
  bool allow(uid_t uid, Clock::time_point now);

  // Calls `summary(uid, lines)` for every user whose window is over and
  // had lines left out, and forgets users with nothing to report.
  void closeWindows(Clock::time_point now, const std::function<void(uid_t, size_t)>& summary);
  // When closeWindows() next has something to report, if ever.
  std::optional<Clock::time_point> nextReport() const;

 private:
  struct Window {
    Clock::time_point start;
    size_t written = 0;
    size_t leftOut = 0;
  };
  std::unordered_map<uid_t, Window> windows_;
};

}  // namespace ipc::wire
