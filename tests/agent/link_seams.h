// Failure injection for the agent's library calls. The unit-test binary is
// linked with -Wl,--wrap for dbus_message_new_method_return,
// dbus_message_new_error, dbus_message_get_args and sleep, so every call
// made by agent_core (and by the tests) goes through the wrappers: the
// library calls fail on demand and otherwise run for real; sleep is only
// recorded, so delays cost the tests no time.
#pragma once

#include <vector>

namespace seams {

extern bool fail_reply_creation;  // both reply constructors return null
extern bool fail_get_args;        // dbus_message_get_args returns false
extern std::vector<unsigned> sleeps;  // every sleep() argument, in order; nothing waits

void reset();

}  // namespace seams
