// What the unprivileged users' connections hold in a serving loop, per
// user and in total, measured against ServingLimits: how many connections
// and how many buffered bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <unordered_map>

#include "ServingLimits.h"

namespace ipc::wire {

class UserAccounts {
 public:
  explicit UserAccounts(const ServingLimits& limits) : limits_(limits) {}

  // Counts a new connection of `uid` and returns true, or returns false
  // when the user or all users together are at their connection limit.
  bool admit(uid_t uid);
  void release(uid_t uid);

  // Adds `delta` (negative: gives back) to the bytes `uid` holds.
  void charge(uid_t uid, std::ptrdiff_t delta);
  // True while `uid` and all users together are within their byte budgets.
  bool mayBuffer(uid_t uid) const;

  size_t connections() const { return connections_; }
  size_t bufferedBytes() const { return bytes_; }
  size_t bufferedBytes(uid_t uid) const;

 private:
  struct Usage {
    size_t connections = 0;
    size_t bytes = 0;
  };

  const ServingLimits& limits_;
  std::unordered_map<uid_t, Usage> users_;
  size_t connections_ = 0;
  size_t bytes_ = 0;
};

}  // namespace ipc::wire
