// Fuzz target: the agent's message handler and its termination filter fed
// arbitrary messages, as the bus could deliver them.
//
// Input: byte 0 sets the agent's state (bits 0-2 pick the passkey, none
// included; bit 3 rejects all requests; bit 4 marks a stop signal as
// already received); the rest must be one marshalled message, which
// dbus_message_demarshal turns into a DBusMessage (it validates everything
// the bus would, so inputs that form no message are skipped). The message
// goes to daemon_watch_filter and agent_method_handler; replies travel on a
// real connection to a sink that swallows them. The reply delay is 0, so
// the handler never sleeps. Besides the sanitizers: the filter never claims
// a message, the handler only answers or passes, and the run is marked
// over only by Release or the daemon's NameOwnerChanged.
#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "agent_state.h"
#include "daemon_interface.h"
#include "request_handler.h"
#include "support/check.h"
#include "support/dbus_sink.h"
#include "termination_watch.h"

namespace {

using fuzzsupport::check;

// Passkeys worth telling apart: typical, signed, over-long, padded, empty,
// not a number, and not UTF-8 (which must never reach libdbus as a string).
char passkey_texts[][24] = {"123456", "-1", "99999999999999999999", " +42x", "", "abc", "\xff\xfe", "0"};

void set_agent_state(uint8_t settings) {
  unsigned choice = settings & 7;
  passkey = choice < 7 ? passkey_texts[choice] : nullptr;
  reject_all = (settings >> 3) & 1;
  stop_requested = (settings >> 4) & 1;
  reply_delay = 0;
  agent_terminated = 0;
}

bool may_end_the_run(DBusMessage* message) {
  return dbus_message_is_method_call(message, AGENT_INTERFACE, RELEASE_METHOD) ||
         dbus_message_is_signal(message, BUS_INTERFACE, NAME_OWNER_CHANGED_SIGNAL);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::sink_connection();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  DBusMessage* message =
      dbus_message_demarshal(reinterpret_cast<const char*>(data + 1), static_cast<int>(size - 1), nullptr);
  if (message == nullptr) return 0;
  set_agent_state(data[0]);
  DBusConnection* connection = fuzzsupport::sink_connection();

  check(daemon_watch_filter(connection, message, nullptr) == DBUS_HANDLER_RESULT_NOT_YET_HANDLED,
        "the filter claimed a message");
  DBusHandlerResult result = agent_method_handler(connection, message, nullptr);
  check(result == DBUS_HANDLER_RESULT_HANDLED || result == DBUS_HANDLER_RESULT_NOT_YET_HANDLED,
        "the handler ran out of memory");
  check(!agent_terminated || may_end_the_run(message), "a message that cannot end the run ended it");
  dbus_message_unref(message);
  return 0;
}
