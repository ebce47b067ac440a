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

// Names a scheduled task, so that it can be cancelled.
using TaskId = uint64_t;

class LoopTimers {
 public:
  // Tasks due at the same time run in the order they were scheduled.
  TaskId schedule(Deadline when, std::function<void()> task);
  // Drops the task if it has not run yet. A task left to run for nothing
  // costs more than its run: until it is due, every wait of the loop sets
  // a kernel timer.
  void cancel(TaskId id);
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
  std::map<std::pair<Deadline, TaskId>, std::function<void()>> tasks_;
  std::unordered_map<TaskId, Deadline> taskTimes_;
  TaskId nextTask_ = 1;
  std::unordered_map<ConnectionId, Deadline> frameDeadlines_;
  std::set<std::pair<Deadline, ConnectionId>> frameDeadlineOrder_;
};

}  // namespace ipc::wire
