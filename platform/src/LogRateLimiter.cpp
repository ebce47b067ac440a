/*
 * Each user's window starts at its first line; allow() admits kLinesPerWindow lines and counts the
 * rest, closeWindows() reports and drops finished windows, and nextReport() says when to call it.
 */
#include "LogRateLimiter.h"

#include <vector>

namespace ipc::wire {

bool LogRateLimiter::allow(uid_t uid, Clock::time_point now) {
  auto [entry, fresh] = windows_.try_emplace(uid, Window{now});
  Window& window = entry->second;
  // An expired window restarts only when nothing was left out; otherwise it keeps counting until
  // closeWindows() reports it, so no count is lost.
  if (!fresh && now - window.start >= kWindow && window.leftOut == 0) window = Window{now};
  if (window.written < kLinesPerWindow) {
    ++window.written;
    return true;
  }
  ++window.leftOut;
  return false;
}

void LogRateLimiter::closeWindows(Clock::time_point now,
                                  const std::function<void(uid_t, size_t)>& summary) {
  std::vector<std::pair<uid_t, size_t>> reports;
  for (auto entry = windows_.begin(); entry != windows_.end();) {
    const Window& window = entry->second;
    if (now - window.start < kWindow) {
      ++entry;
      continue;
    }
    if (window.leftOut > 0) reports.emplace_back(entry->first, window.leftOut);
    entry = windows_.erase(entry);
  }
  // Called after the walk, so a summary that logs through allow() cannot insert into windows_
  // while its iterators are live.
  for (const auto& [uid, lines] : reports) summary(uid, lines);
}

std::optional<LogRateLimiter::Clock::time_point> LogRateLimiter::nextReport() const {
  std::optional<Clock::time_point> next;
  for (const auto& [uid, window] : windows_) {
    if (window.leftOut == 0) continue;
    const Clock::time_point due = window.start + kWindow;
    if (!next || due < *next) next = due;
  }
  return next;
}

}  // namespace ipc::wire
