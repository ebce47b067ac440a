#include "termination_watch.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "agent_state.h"
#include "daemon_interface.h"

namespace {

constexpr char NAME_OWNER_CHANGED_RULE_FORMAT[] = "interface=%s,member=NameOwnerChanged,arg0=%s";

void add_name_owner_changed_match(DBusConnection *connection) {
  char rule[128];
  snprintf(rule, sizeof rule, NAME_OWNER_CHANGED_RULE_FORMAT, BUS_INTERFACE, DAEMON_BUS_NAME);
  dbus_bus_add_match(connection, rule, nullptr);
}

void install_stop_signal_handler() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace

DBusHandlerResult daemon_watch_filter(DBusConnection * /*connection*/, DBusMessage *message,
                                      void * /*user_data*/) {
  if (!dbus_message_is_signal(message, BUS_INTERFACE, NAME_OWNER_CHANGED_SIGNAL)) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  const char *name = nullptr;
  const char *old_owner = nullptr;
  const char *new_owner = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                             &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
    fputs("Invalid arguments for NameOwnerChanged signal", stderr);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  // An empty new owner means the name has no owner any more: the daemon
  // has left the bus. A name that merely begins with the daemon's does not
  // count, nor does the name passing to a new owner.
  if (strcmp(name, DAEMON_BUS_NAME) == 0 && new_owner[0] == '\0') {
    fputs("Agent has been terminated\n", stderr);
    agent_terminated = 1;
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

void on_stop_signal(int /*signal_number*/) { stop_requested = 1; }

void install_termination_watch(DBusConnection *connection) {
  if (!dbus_connection_add_filter(connection, daemon_watch_filter, nullptr, nullptr)) {
    fputs("Can't add signal filter", stderr);
  }
  add_name_owner_changed_match(connection);
  install_stop_signal_handler();
}
