/*
 * Reads and raises the process's open-file limit, and caps the total unprivileged connection count
 * to what that limit leaves.
 */
#include "ServingLimits.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

namespace ipc::wire {

namespace {

size_t softDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<size_t>(limit.rlim_cur);
}

}  // namespace

size_t raiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);  // on failure the old limit simply stays
  }
  return softDescriptorLimit();
}

ServingLimits fitToDescriptorLimit(ServingLimits limits) {
  const size_t descriptors = softDescriptorLimit();
  // With 4096 descriptors, 4032 are usable; at 128 or fewer, reserving 64 would leave too little,
  // so half is used instead, e.g. 100 gives 50.
  const size_t usable =
      descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors : descriptors / 2;
  limits.connections = std::min(limits.connections, usable);
  return limits;
}

}  // namespace ipc::wire
