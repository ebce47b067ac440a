// The client side of the round-trip measurement: one private connection to
// the benchmark's bus, calling RequestPasskey on an object the same way
// whatever serves it.
#pragma once

#include <dbus/dbus.h>
#include <sys/types.h>

#include <string>

namespace agentbench {

class BenchClient {
 public:
  explicit BenchClient(const std::string& busAddress);  // throws when it cannot connect
  ~BenchClient();
  BenchClient(const BenchClient&) = delete;
  BenchClient& operator=(const BenchClient&) = delete;

  // The unique bus name of the connection that process `pid` holds, or ""
  // when it has none (yet).
  std::string uniqueNameOf(pid_t pid);

  // One RequestPasskey round trip; returns the uint32 answer, or -1 when
  // the call failed or the reply carried no uint32.
  long long requestPasskey(const std::string& busName, const std::string& objectPath);

 private:
  DBusConnection* connection_ = nullptr;
};

}  // namespace agentbench
