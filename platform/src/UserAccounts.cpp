/*
 * Keeps per-user and total counts of connections and buffered bytes in step with the UserCharge
 * objects that hold them. admit raises both connection counts and hands out a charge; hold reports
 * byte changes through recharge, and giveBack returns the bytes and then the connection through
 * release, which drops a user left with neither.
 */
#include "UserAccounts.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace ipc::wire {

// The moved-from charge is left with no account and zero bytes, so its destructor gives nothing
// back a second time.
UserCharge::UserCharge(UserCharge&& other) noexcept
    : accounts_(std::exchange(other.accounts_, nullptr)),
      uid_(other.uid_),
      bytes_(std::exchange(other.bytes_, 0)) {}

UserCharge& UserCharge::operator=(UserCharge&& other) noexcept {
  if (this != &other) {
    // The charge being overwritten gives back its own connection and bytes before it takes over
    // the other's.
    giveBack();
    accounts_ = std::exchange(other.accounts_, nullptr);
    uid_ = other.uid_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool UserCharge::hold(size_t bytes) {
  const bool shrunk = bytes < bytes_;
  // Example: with 300 held, hold(100) moves the user and the total by -300+100 and returns true;
  // without an account only bytes_ changes.
  if (accounts_ != nullptr) accounts_->recharge(uid_, bytes_, bytes);
  bytes_ = bytes;
  return shrunk;
}

bool UserCharge::withinBudget() const { return accounts_ == nullptr || accounts_->mayBuffer(uid_); }

void UserCharge::giveBack() {
  if (accounts_ != nullptr) {
    // Bytes go back before the connection, so release sees zero bytes and can erase the entry.
    accounts_->recharge(uid_, bytes_, 0);
    accounts_->release(uid_);
  }
  accounts_ = nullptr;
  bytes_ = 0;
}

UserAccounts::~UserAccounts() {
#ifdef IPC_CHECK_TEARDOWN
  if (connections_ != 0 || bytes_ != 0 || !users_.empty()) {
    std::fprintf(stderr, "UserAccounts: %zu connections and %zu bytes still charged at teardown\n",
                 connections_, bytes_);
    std::abort();
  }
#endif
}

std::optional<UserCharge> UserAccounts::admit(uid_t uid) {
  Usage& usage = users_[uid];
  if (usage.connections >= limits_.connectionsPerUser || connections_ >= limits_.connections) {
    // A refused user with nothing charged is erased again, because users_[uid] above inserted an
    // entry for it.
    if (usage.connections == 0 && usage.bytes == 0) users_.erase(uid);
    return std::nullopt;
  }
  ++usage.connections;
  ++connections_;
  return UserCharge(this, uid);
}

void UserAccounts::recharge(uid_t uid, size_t before, size_t after) {
  Usage& usage = users_[uid];
  usage.bytes = usage.bytes - before + after;
  bytes_ = bytes_ - before + after;
}

void UserAccounts::release(uid_t uid) {
  auto found = users_.find(uid);
  if (found == users_.end()) return;
  --found->second.connections;
  --connections_;
  if (found->second.connections == 0 && found->second.bytes == 0) users_.erase(found);
}

bool UserAccounts::mayBuffer(uid_t uid) const {
  return bufferedBytes(uid) < limits_.bufferBytesPerUser && bytes_ < limits_.bufferBytes;
}

size_t UserAccounts::bufferedBytes(uid_t uid) const {
  auto found = users_.find(uid);
  return found == users_.end() ? 0 : found->second.bytes;
}

}  // namespace ipc::wire
