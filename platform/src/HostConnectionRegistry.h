// The process-wide registry of open connections to service hosts, keyed by
// the host's endpoint, so that every proxy of one host shares a single
// connection (one `service list` over a thousand objects of one host opens
// one connection, not a thousand).
//
// Lifetime: a connection stays open while some proxy holds it. When the
// last proxy lets go it is kept idle for a short while, because the next
// proxy of the same host usually follows at once (a lookup hands out a new
// proxy per call). An idle connection is closed when it has been idle
// longer than kIdleLinger, when more than kMaxIdle connections are idle
// (the least recently used first), or when it has failed; these rules are
// applied whenever a proxy gives back a connection or a new one is opened,
// and the process's exit closes what is left. A host that restarts listens
// at a new endpoint, so a connection to its predecessor is never handed to
// a proxy of the new host.
//
// Thread-safe. After fork() the child does not hand out the connections it
// inherited (they belong to the parent's conversation with the host).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "HostConnection.h"

namespace ipc::wire {

class HostConnectionRegistry {
 public:
  static constexpr size_t kMaxIdle = 4;
  static constexpr std::chrono::milliseconds kIdleLinger{2000};

  // The registry of this process; it is never destroyed, so proxies that
  // outlive static destructors can still give their connections back.
  static HostConnectionRegistry& instance();

  // The open connection to `endpoint` in *connection, shared if there is
  // one, else a new one, and OK; or the reason none could be opened
  // (DEAD_OBJECT when nothing listens at `endpoint`).
  [[nodiscard]] status_t acquire(const std::string& endpoint, Deadline deadline,
                                 std::shared_ptr<HostConnection>* connection);
  // Gives back a reference obtained from acquire(); `connection` is empty
  // afterwards.
  void release(std::shared_ptr<HostConnection>& connection);

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::shared_ptr<HostConnection> connection;
    Clock::time_point lastReleased;
  };

  HostConnectionRegistry() = default;
  // Forgets connections inherited across fork(). Requires mutex_.
  void forgetInheritedConnections();
  // Closes the idle connections the lifetime rules above retire. Requires
  // mutex_.
  void prune(Clock::time_point now);

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  unsigned forkGeneration_ = 0;
};

}  // namespace ipc::wire
