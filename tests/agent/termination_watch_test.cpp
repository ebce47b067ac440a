// daemon_watch_filter with messages built in process. The installed watch
// (match rule, signal handlers) is exercised end to end.
#include "termination_watch.h"

#include <gtest/gtest.h>

#include <string>

#include "agent_state.h"
#include "agent_test_support.h"

namespace {

constexpr char kTerminated[] = "Agent has been terminated\n";
constexpr char kInvalid[] = "Invalid arguments for NameOwnerChanged signal";
constexpr char kBus[] = "org.freedesktop.DBus";

struct FilterCase {
  const char* description;
  bool signal;  // a method call otherwise
  const char* interface;
  const char* signature;  // 's' strings (the name, ":1.4", then the new owner), 'u' a number
  const char* name;
  const char* new_owner;
  const char* err;
};

// Builds a NameOwnerChanged signal, or a method call, with arguments chosen by the signature.
agenttest::MessagePtr buildMessage(const FilterCase& c) {
  agenttest::MessagePtr message(
      c.signal ? dbus_message_new_signal("/org/freedesktop/DBus", c.interface, "NameOwnerChanged")
               : dbus_message_new_method_call(nullptr, "/org/freedesktop/DBus", c.interface, "NameOwnerChanged"));
  // Position i in the signature picks strings[i]. So "sus" gives the name, the number 7 and the
  // new owner, and "ss" leaves out the new owner.
  const char* strings[] = {c.name, ":1.4", c.new_owner};
  dbus_uint32_t number = 7;
  DBusMessageIter iter;
  dbus_message_iter_init_append(message.get(), &iter);
  bool built = true;
  for (int i = 0; c.signature[i] != '\0'; ++i) {
    if (c.signature[i] == 's') built = dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &strings[i]) && built;
    if (c.signature[i] == 'u') built = dbus_message_iter_append_basic(&iter, DBUS_TYPE_UINT32, &number) && built;
  }
  EXPECT_TRUE(built) << "the message could not be built";
  return message;
}

TEST(DaemonWatchFilter, ReactsOnlyToTheDaemonLosingItsName) {
  // Only the exact name "org.tarrim" with an empty new owner ends the agent. A name one character
  // longer or shorter, a new owner, a method call or another interface is ignored. Two strings, or
  // a number among the strings, gives the argument error text, which has no newline.
  const FilterCase cases[] = {{"daemon left", true, kBus, "sss", "org.tarrim", "", kTerminated},
                              {"daemon replaced", true, kBus, "sss", "org.tarrim", ":1.9", ""},
                              {"longer name", true, kBus, "sss", "org.tarrim.x", "", ""},
                              {"shorter name", true, kBus, "sss", "org.tarri", "", ""},
                              {"other name", true, kBus, "sss", ":1.4", "", ""},
                              {"method call", false, kBus, "sss", "org.tarrim", "", ""},
                              {"other interface", true, "org.tarrim.Manager", "sss", "org.tarrim", "", ""},
                              {"two strings", true, kBus, "ss", "org.tarrim", "", kInvalid},
                              {"number inside", true, kBus, "sus", "org.tarrim", "", kInvalid}};
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.description);
    agenttest::resetAgentState();
    agenttest::MessagePtr message = buildMessage(c);
    DBusHandlerResult result = DBUS_HANDLER_RESULT_HANDLED;
    agenttest::Output output =
        agenttest::captureOutput([&] { result = daemon_watch_filter(nullptr, message.get(), nullptr); });
    // The filter returns NOT_YET_HANDLED even when it reacts, so other handlers still see the
    // message.
    EXPECT_EQ(result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
    EXPECT_EQ(output.err, c.err);
    EXPECT_EQ(output.out, "");
    // This compares pointers, which holds only for the rows whose err is the kTerminated array
    // itself.
    EXPECT_EQ(agent_terminated, c.err == kTerminated);
  }
  // Reset after the loop so the last row's state does not carry into other tests.
  agenttest::resetAgentState();
}

}  // namespace
