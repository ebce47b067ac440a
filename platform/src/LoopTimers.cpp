/*
 * Keeps one-off tasks and one deadline per connection, each indexed by time for the earliest due
 * and by id for cancelling; next() is the earliest of both sets, and runDue() and
 * takeExpiredFrames() remove what is due.
 */
#include "LoopTimers.h"

namespace ipc::wire {

TaskId LoopTimers::schedule(Deadline when, std::function<void()> task) {
  const TaskId id = nextTask_++;
  // Keyed by (time, id), so tasks due at the same time stay distinct and run in the order they
  // were scheduled.
  tasks_.emplace(std::make_pair(when, id), std::move(task));
  taskTimes_.emplace(id, when);
  return id;
}

void LoopTimers::cancel(TaskId id) {
  auto found = taskTimes_.find(id);
  if (found == taskTimes_.end()) return;
  tasks_.erase({found->second, id});
  taskTimes_.erase(found);
}

void LoopTimers::runDue(Deadline now) {
  while (!tasks_.empty() && tasks_.begin()->first.first <= now) {
    // Moved out and erased before it runs, so the task may schedule or cancel; a task it schedules
    // that is due by now runs in this same call.
    std::function<void()> task = std::move(tasks_.begin()->second);
    taskTimes_.erase(tasks_.begin()->first.second);
    tasks_.erase(tasks_.begin());
    task();
  }
}

void LoopTimers::startFrameDeadline(ConnectionId id, Deadline when) {
  // A connection that already has a deadline keeps it: a second start neither moves it nor adds an
  // entry.
  if (frameDeadlines_.emplace(id, when).second) frameDeadlineOrder_.emplace(when, id);
}

void LoopTimers::stopFrameDeadline(ConnectionId id) {
  auto found = frameDeadlines_.find(id);
  if (found == frameDeadlines_.end()) return;
  frameDeadlineOrder_.erase({found->second, id});
  frameDeadlines_.erase(found);
}

std::vector<ConnectionId> LoopTimers::takeExpiredFrames(Deadline now) {
  std::vector<ConnectionId> expired;
  while (!frameDeadlineOrder_.empty() && frameDeadlineOrder_.begin()->first <= now) {
    const ConnectionId id = frameDeadlineOrder_.begin()->second;
    frameDeadlineOrder_.erase(frameDeadlineOrder_.begin());
    frameDeadlines_.erase(id);
    expired.push_back(id);
  }
  return expired;
}

std::optional<Deadline> LoopTimers::next() const {
  std::optional<Deadline> next;
  if (!tasks_.empty()) next = tasks_.begin()->first.first;
  if (!frameDeadlineOrder_.empty() && (!next || frameDeadlineOrder_.begin()->first < *next)) {
    next = frameDeadlineOrder_.begin()->first;
  }
  return next;
}

}  // namespace ipc::wire
