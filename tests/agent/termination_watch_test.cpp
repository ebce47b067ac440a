// daemon_watch_filter with messages built in process. The installed watch
// (match rule, signal handlers) is exercised end to end by the integration
// tests.
#include <gtest/gtest.h>

#include "agent_state.h"
#include "agent_test_harness.h"
#include "termination_watch.h"

using agenttest::MessagePtr;

namespace {

constexpr char kTerminated[] = "Agent has been terminated\n";
constexpr char kInvalid[] = "Invalid arguments for NameOwnerChanged signal";

struct FilterCase {
  const char *description;
  int type;               // DBUS_MESSAGE_TYPE_SIGNAL or _METHOD_CALL
  const char *interface;  // the bus's own interface unless a test says otherwise
  const char *signature;  // "sss", or another set of arguments
  const char *name;
  const char *new_owner;
  const char *err;
};

MessagePtr buildMessage(const FilterCase &c) {
  MessagePtr message(c.type == DBUS_MESSAGE_TYPE_SIGNAL
                         ? dbus_message_new_signal("/org/freedesktop/DBus", c.interface, "NameOwnerChanged")
                         : dbus_message_new_method_call(nullptr, "/org/freedesktop/DBus", c.interface,
                                                        "NameOwnerChanged"));
  const char *old_owner = ":1.4";
  dbus_uint32_t number = 7;
  if (std::string(c.signature) == "sss") {
    dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &c.name, DBUS_TYPE_STRING, &old_owner,
                             DBUS_TYPE_STRING, &c.new_owner, DBUS_TYPE_INVALID);
  } else if (std::string(c.signature) == "ss") {
    dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &c.name, DBUS_TYPE_STRING, &old_owner,
                             DBUS_TYPE_INVALID);
  } else {
    dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &c.name, DBUS_TYPE_UINT32, &number,
                             DBUS_TYPE_STRING, &c.new_owner, DBUS_TYPE_INVALID);
  }
  return message;
}

class DaemonWatchFilter : public testing::TestWithParam<FilterCase> {
 protected:
  void SetUp() override { agenttest::resetAgentState(); }
  void TearDown() override { agenttest::resetAgentState(); }
};

TEST_P(DaemonWatchFilter, ReactsOnlyToTheDaemonLosingItsName) {
  const FilterCase &c = GetParam();
  MessagePtr message = buildMessage(c);
  DBusHandlerResult result = DBUS_HANDLER_RESULT_HANDLED;
  agenttest::Output output =
      agenttest::captureOutput([&] { result = daemon_watch_filter(nullptr, message.get(), nullptr); });
  EXPECT_EQ(result, DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
  EXPECT_EQ(output.err, c.err);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(agent_terminated, c.err == kTerminated ? 1 : 0);
}

constexpr int kSignal = DBUS_MESSAGE_TYPE_SIGNAL;
constexpr int kCall = DBUS_MESSAGE_TYPE_METHOD_CALL;
constexpr char kBus[] = "org.freedesktop.DBus";

INSTANTIATE_TEST_SUITE_P(
    Messages, DaemonWatchFilter,
    testing::Values(FilterCase{"daemon_left", kSignal, kBus, "sss", "org.tarrim", "", kTerminated},
                    FilterCase{"daemon_replaced", kSignal, kBus, "sss", "org.tarrim", ":1.9", ""},
                    FilterCase{"longer_name", kSignal, kBus, "sss", "org.tarrim.x", "", ""},
                    FilterCase{"shorter_name", kSignal, kBus, "sss", "org.tarri", "", ""},
                    FilterCase{"other_name", kSignal, kBus, "sss", ":1.4", "", ""},
                    FilterCase{"method_call", kCall, kBus, "sss", "org.tarrim", "", ""},
                    FilterCase{"other_interface", kSignal, "org.tarrim.Manager", "sss", "org.tarrim", "", ""},
                    FilterCase{"two_strings", kSignal, kBus, "ss", "org.tarrim", "", kInvalid},
                    FilterCase{"number_inside", kSignal, kBus, "sus", "org.tarrim", "", kInvalid}),
    [](const testing::TestParamInfo<FilterCase> &param) { return std::string(param.param.description); });

}  // namespace
