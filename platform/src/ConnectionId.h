// A serving loop's name for one of its connections: never reused in the
// loop's life, so that a stale one finds nothing.
#pragma once

#include <cstdint>

namespace ipc::wire {

using ConnectionId = uint64_t;

}  // namespace ipc::wire
