#include "UserAccounts.h"

namespace ipc::wire {

bool UserAccounts::admit(uid_t uid) {
  Usage& usage = users_[uid];
  if (usage.connections >= limits_.connectionsPerUser || connections_ >= limits_.connections) {
    if (usage.connections == 0 && usage.bytes == 0) users_.erase(uid);
    return false;
  }
  ++usage.connections;
  ++connections_;
  return true;
}

void UserAccounts::release(uid_t uid) {
  auto found = users_.find(uid);
  if (found == users_.end() || found->second.connections == 0) return;
  --found->second.connections;
  --connections_;
  if (found->second.connections == 0 && found->second.bytes == 0) users_.erase(found);
}

void UserAccounts::charge(uid_t uid, std::ptrdiff_t delta) {
  if (delta == 0) return;
  Usage& usage = users_[uid];
  usage.bytes = static_cast<size_t>(static_cast<std::ptrdiff_t>(usage.bytes) + delta);
  bytes_ = static_cast<size_t>(static_cast<std::ptrdiff_t>(bytes_) + delta);
  if (usage.connections == 0 && usage.bytes == 0) users_.erase(uid);
}

bool UserAccounts::mayBuffer(uid_t uid) const {
  return bufferedBytes(uid) < limits_.bufferBytesPerUser && bytes_ < limits_.bufferBytes;
}

size_t UserAccounts::bufferedBytes(uid_t uid) const {
  auto found = users_.find(uid);
  return found == users_.end() ? 0 : found->second.bytes;
}

}  // namespace ipc::wire
