// What the agent's unit tests share. The test binary is linked with
// -Wl,--wrap for the agent's text copy and signal wait (system_calls.h),
// the message constructors, dbus_message_get_args and
// dbus_message_append_args, the connection's send, blocking send, flush
// and object-path removal: the library
// calls fail on demand and otherwise run for real, sent messages are kept
// for the test instead of reaching a bus, a blocking call is answered by
// the test, and waits are only recorded, so delays cost no time.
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

// How the daemon answers a blocking call: a reply (owned by the caller),
// or null with the error set. Unset, every call gets an empty method return.
using Answer = std::function<DBusMessage*(DBusMessage* call, DBusError* error)>;

struct Seams {
  bool fail_reply_creation = false;  // both reply constructors return null
  bool fail_call_creation = false;   // dbus_message_new_method_call returns null
  bool fail_get_args = false;        // dbus_message_get_args returns false
  bool fail_append = false;          // dbus_message_append_args returns false
  bool fail_send = false;            // dbus_connection_send returns false
  int copies_before_failure = -1;    // strdup: this many copies succeed, then none; -1: all do
  Answer answer;
  std::vector<unsigned> sleeps;        // every delay waited, in seconds, in order
  std::vector<MessagePtr> sent;        // every message sent or called, in order
  std::vector<std::string> withdrawn;  // every object path unregistered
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
