#include "bare_server.h"

#include <dbus/dbus.h>

#include <csignal>
#include <cstdio>

namespace agentbench {
namespace {

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

DBusHandlerResult answerRequestPasskey(DBusConnection* connection, DBusMessage* message, void*) {
  if (!dbus_message_is_method_call(message, "org.tarrim.Agent", "RequestPasskey")) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  const char* device = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  DBusMessage* reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return DBUS_HANDLER_RESULT_NEED_MEMORY;
  dbus_uint32_t passkey = kBarePasskey;
  // Queued only: the dispatch loop writes it out on its next turn.
  const bool queued =
      dbus_message_append_args(reply, DBUS_TYPE_UINT32, &passkey, DBUS_TYPE_INVALID) &&
      dbus_connection_send(connection, reply, nullptr);
  dbus_message_unref(reply);
  return queued ? DBUS_HANDLER_RESULT_HANDLED : DBUS_HANDLER_RESULT_NEED_MEMORY;
}

}  // namespace

int runBareServer() {
  std::signal(SIGTERM, onStopSignal);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, nullptr);
  if (connection == nullptr) {
    std::fputs("bare server: cannot join the bus\n", stderr);
    return 1;
  }
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  static const DBusObjectPathVTable table = {
      nullptr, answerRequestPasskey, nullptr, nullptr, nullptr, nullptr};
  if (!dbus_connection_register_object_path(connection, kBareServerPath, &table, nullptr)) {
    std::fputs("bare server: cannot register its object\n", stderr);
    return 1;
  }
  while (!stopRequested && dbus_connection_read_write_dispatch(connection, 200)) {
  }
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  return 0;
}

}  // namespace agentbench
