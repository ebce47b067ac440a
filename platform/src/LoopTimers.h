// The serving loop's timekeeping: tasks to run at a given time, and the
// frame deadline of every connection that holds part of a frame.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ConnectionId.h"
#include "Deadline.h"

namespace ipc::wire {

class LoopTimers {
 public:
  void schedule(Deadline when, std::function<void()> task);
  // Runs, in order, the tasks due by `now` (those they schedule included).
  void runDue(Deadline now);

  // Starts connection `id`'s frame deadline at `when`, unless it runs
  // already: a frame has until its deadline from its first byte, however
  // its other bytes trickle in.
  void startFrameDeadline(ConnectionId id, Deadline when);
  void stopFrameDeadline(ConnectionId id);
  // Takes the connections whose frame deadline has passed by `now`.
  std::vector<ConnectionId> takeExpiredFrames(Deadline now);

  // The earliest task or frame deadline; nothing when there is none.
  std::optional<Deadline> next() const;

 private:
  std::multimap<Deadline, std::function<void()>> tasks_;
  std::unordered_map<ConnectionId, Deadline> frameDeadlines_;
  std::set<std::pair<Deadline, ConnectionId>> frameDeadlineOrder_;
};

}  // namespace ipc::wire
