// A minimal daemon for the start-up measurement: owns "org.tarrim" on the
// benchmark's bus, answers DefaultAdapter, RegisterAgent and
// UnregisterAgent, and notes when each RegisterAgent arrives. Living in
// the benchmark process, it sees the arrival without any pipe or log file
// in between.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <functional>
#include <string>

namespace agentbench {

class DaemonStandIn {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DaemonStandIn(const std::string& busAddress);  // throws when it cannot own the name
  ~DaemonStandIn();
  DaemonStandIn(const DaemonStandIn&) = delete;
  DaemonStandIn& operator=(const DaemonStandIn&) = delete;

  // Serves until the next RegisterAgent has arrived; false after `timeout`.
  bool waitForRegisterAgent(std::chrono::milliseconds timeout, Clock::time_point& arrival);
  // Serves until `done` holds or `timeout` passes.
  void serveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

 private:
  static DBusHandlerResult filter(DBusConnection*, DBusMessage*, void* self);
  DBusHandlerResult answer(DBusMessage* call);

  DBusConnection* connection_ = nullptr;
  bool registered_ = false;
  Clock::time_point arrival_;
};

}  // namespace agentbench
