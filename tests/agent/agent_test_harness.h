// What the agent's unit tests share: capture of standard output and
// standard error, reset of the agent's process-wide state, and a pair of
// connections on a private bus, one standing for the daemon ("caller"),
// one for the agent, so replies travel the real way and can be read back.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "private_bus.h"

namespace agenttest {

struct MessageUnref {
  void operator()(DBusMessage *message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

struct Output {
  std::string out;
  std::string err;
};

// Runs `action` with file descriptors 1 and 2 redirected to files and
// returns what it wrote to each.
Output captureOutput(const std::function<void()> &action);

// Puts the agent variables and the link seams back to their start values.
void resetAgentState();

class BusPair {
 public:
  BusPair();  // throws std::runtime_error when a connection fails
  ~BusPair();
  BusPair(const BusPair &) = delete;
  BusPair &operator=(const BusPair &) = delete;

  DBusConnection *agent() const { return agent_; }

  // Sends `message` from the caller to the agent's connection and returns
  // it as the agent's connection received it (null after 5 s).
  MessagePtr deliver(DBusMessage *message);

  // Every message the agent's connection has sent back to the caller
  // with reply serial `serial`, in order. Ends at a marker call sent
  // after them, so "no reply" is observed without waiting for a timeout.
  std::vector<MessagePtr> repliesTo(dbus_uint32_t serial);

 private:
  testsupport::PrivateBus bus_;
  DBusConnection *caller_ = nullptr;
  DBusConnection *agent_ = nullptr;
};

}  // namespace agenttest
