#include "HostConnectionRegistry.h"

#include <pthread.h>

#include <atomic>
#include <vector>

namespace ipc::wire {

namespace {

// Bumped in every child process fork() makes; only an atomic increment, so
// it is safe in the child of a multithreaded parent.
std::atomic<unsigned> forkCount{0};
void onForkInChild() { forkCount.fetch_add(1, std::memory_order_relaxed); }

// An entry nobody but the registry holds. Proxies take references only
// through acquire(), under the registry's lock, so a count of one cannot
// grow behind the registry's back.
bool isIdle(const std::shared_ptr<HostConnection>& connection) {
  return connection.use_count() == 1;
}

}  // namespace

HostConnectionRegistry& HostConnectionRegistry::instance() {
  static HostConnectionRegistry* const registry = [] {
    pthread_atfork(nullptr, nullptr, onForkInChild);
    return new HostConnectionRegistry;
  }();
  return *registry;
}

status_t HostConnectionRegistry::acquire(const std::string& endpoint, Deadline deadline,
                                         std::shared_ptr<HostConnection>* connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    forgetInheritedConnections();
    auto found = entries_.find(endpoint);
    if (found != entries_.end() &&
        found->second.connection->state() == HostConnection::State::kOpen) {
      *connection = found->second.connection;
      return OK;
    }
    prune(Clock::now());
  }
  // Connecting waits for the host's accept queue, so it happens outside
  // the lock; should another thread connect to the same host meanwhile,
  // its connection is the one shared and this one closes unused.
  std::shared_ptr<HostConnection> opened;
  const status_t status = HostConnection::open(endpoint, deadline, &opened);
  if (status != OK) return status;
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = entries_[endpoint];
  if (entry.connection == nullptr || entry.connection->state() != HostConnection::State::kOpen) {
    entry.connection = opened;
    entry.lastReleased = Clock::now();
  }
  *connection = entry.connection;
  return OK;
}

void HostConnectionRegistry::release(std::shared_ptr<HostConnection>& connection) {
  if (connection == nullptr) return;
  std::shared_ptr<HostConnection> retired;  // closed after the lock is dropped
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = Clock::now();
  auto found = entries_.find(connection->endpoint());
  if (found != entries_.end() && found->second.connection == connection) {
    found->second.lastReleased = now;
  }
  retired = std::move(connection);
  prune(now);
}

void HostConnectionRegistry::forgetInheritedConnections() {
  const unsigned generation = forkCount.load(std::memory_order_relaxed);
  if (generation == forkGeneration_) return;
  forkGeneration_ = generation;
  entries_.clear();
}

void HostConnectionRegistry::prune(Clock::time_point now) {
  std::vector<std::unordered_map<std::string, Entry>::iterator> idle;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    const bool idleEntry = isIdle(entry->second.connection);
    if (idleEntry && (entry->second.connection->state() != HostConnection::State::kOpen ||
                      now - entry->second.lastReleased > kIdleLinger)) {
      entry = entries_.erase(entry);
      continue;
    }
    if (idleEntry) idle.push_back(entry);
    ++entry;
  }
  while (idle.size() > kMaxIdle) {
    auto oldest = idle.begin();
    for (auto candidate = idle.begin(); candidate != idle.end(); ++candidate) {
      if ((*candidate)->second.lastReleased < (*oldest)->second.lastReleased) oldest = candidate;
    }
    entries_.erase(*oldest);
    idle.erase(oldest);
  }
}

}  // namespace ipc::wire
