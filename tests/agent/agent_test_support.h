// What the agent's unit tests share. The test binary is linked with
// -Wl,--wrap for the reply constructors, dbus_message_get_args, the
// connection's send and flush, and ppoll (where the delay waits): the
// library calls fail on demand and otherwise run for real, sent messages
// are kept for the test instead of reaching a bus, and waits are only
// recorded, so delays cost no time.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace agenttest {

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

struct Seams {
  bool fail_reply_creation = false;  // both reply constructors return null
  bool fail_get_args = false;        // dbus_message_get_args returns false
  std::vector<unsigned> sleeps;      // every delay waited, in seconds, in order
  std::vector<MessagePtr> sent;      // every message sent, in order
};
extern Seams seams;

struct Output {
  std::string out;
  std::string err;
};

// Runs `action` with file descriptors 1 and 2 redirected and returns what
// it wrote to each.
Output captureOutput(const std::function<void()>& action);

// Puts the agent's variables and the seams back to their start values.
void resetAgentState();

}  // namespace agenttest
