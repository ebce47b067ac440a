// What the unprivileged users' connections hold in a serving loop, per
// user and in total, measured against ServingLimits: how many connections
// and how many buffered bytes. Each connection's share is a UserCharge the
// connection owns: admitted against the connection limits, it counts the
// bytes the connection holds and gives everything back when it goes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <unordered_map>

#include "ServingLimits.h"

namespace ipc::wire {

class UserAccounts;

// One connection's charge on its user's account. Given back, connection
// and bytes, when destroyed or assigned over. A default-constructed charge
// (a privileged peer's) counts against no account but still tracks its
// bytes.
class UserCharge {
 public:
  UserCharge() = default;
  ~UserCharge() { giveBack(); }
  UserCharge(UserCharge&& other) noexcept;
  UserCharge& operator=(UserCharge&& other) noexcept;
  UserCharge(const UserCharge&) = delete;
  UserCharge& operator=(const UserCharge&) = delete;

  // Charges `bytes` in place of what was charged before; true when that is
  // less (bytes were given back, so a paused user may be read again).
  bool hold(size_t bytes);
  size_t held() const { return bytes_; }
  // True while the user and all users together are within their byte
  // budgets; always for a charge that counts against no account.
  bool withinBudget() const;

 private:
  friend class UserAccounts;
  UserCharge(UserAccounts* accounts, uid_t uid) : accounts_(accounts), uid_(uid) {}
  void giveBack();

  UserAccounts* accounts_ = nullptr;
  uid_t uid_ = 0;
  size_t bytes_ = 0;
};

class UserAccounts {
 public:
  explicit UserAccounts(const ServingLimits& limits) : limits_(limits) {}
  // In checked builds (IPC_CHECK_TEARDOWN: all but Release), aborts when a
  // connection or a byte charged has not been given back: a charge would
  // outlive its account.
  ~UserAccounts();
  UserAccounts(const UserAccounts&) = delete;
  UserAccounts& operator=(const UserAccounts&) = delete;

  // The charge of a new connection of `uid`, or nothing when the user or
  // all users together are at their connection limit. Every charge must be
  // given back before the accounts go.
  std::optional<UserCharge> admit(uid_t uid);
  // True while `uid` and all users together are within their byte budgets.
  bool mayBuffer(uid_t uid) const;

  size_t connections() const { return connections_; }
  size_t bufferedBytes() const { return bytes_; }
  size_t bufferedBytes(uid_t uid) const;

 private:
  friend class UserCharge;
  struct Usage {
    size_t connections = 0;
    size_t bytes = 0;
  };
  // A charge of `uid` that held `before` bytes now holds `after`.
  void recharge(uid_t uid, size_t before, size_t after);
  void release(uid_t uid);

  const ServingLimits& limits_;
  std::unordered_map<uid_t, Usage> users_;
  size_t connections_ = 0;
  size_t bytes_ = 0;
};

}  // namespace ipc::wire
