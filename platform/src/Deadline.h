// Deadlines: every wait of the platform, on either side of a socket, is
// bounded by a point in time on the monotonic clock.
#pragma once

#include <chrono>

namespace ipc::wire {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The deadline `timeout` from now.
inline Deadline deadlineIn(std::chrono::milliseconds timeout) { return Clock::now() + timeout; }

}  // namespace ipc::wire
