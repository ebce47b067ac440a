// agent: a non-interactive pairing agent. Publishes an agent object on the
// system bus, announces it to the Bluetooth daemon, answers the daemon's
// requests from the command line's values, and runs until the daemon
// releases it or leaves the bus, the connection closes, or SIGTERM/SIGINT
// arrives.
#include <dbus/dbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "agent_state.h"
#include "command_line.h"
#include "daemon_calls.h"
#include "daemon_interface.h"
#include "request_handler.h"
#include "termination_watch.h"

namespace {

constexpr int DISPATCH_TIMEOUT_MS = 500;

// The agent object: every message for its path goes to the request
// handler, with no user data and nothing to do on unregistration.
const DBusObjectPathVTable agent_path_vtable = {
    nullptr, agent_method_handler, nullptr, nullptr, nullptr, nullptr,
};

void free_command_line(agent_command_line *line) {
  free(line->agent_path);
  free(line->device);
  free(passkey);
  passkey = nullptr;
}

// With a device the daemon is asked to pair with it (pairing mode);
// otherwise the object becomes the adapter's agent. Both end the process
// on failure.
void announce_agent(DBusConnection *connection, const char *adapter_path,
                    const agent_command_line *line) {
  if (line->device != nullptr) {
    send_create_paired_device(connection, adapter_path, line->device, line->agent_path,
                              line->capability);
  } else {
    send_register_agent(connection, adapter_path, line->agent_path, line->capability);
  }
}

// Runs until a stop signal, the end of the agent (Release or the daemon
// leaving), or the closing of the connection. The timeout bounds how long
// a stop signal can go unnoticed.
void run_dispatch_loop(DBusConnection *connection) {
  while (stop_requested == 0 && agent_terminated == 0) {
    if (!dbus_connection_read_write_dispatch(connection, DISPATCH_TIMEOUT_MS)) break;
  }
}

}  // namespace

int main(int argc, char *argv[]) {
  // Request lines must reach a pipe or log file when they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  char default_agent_path[128];
  snprintf(default_agent_path, sizeof default_agent_path, DEFAULT_AGENT_PATH_FORMAT,
           static_cast<int>(getpid()));

  agent_command_line line = {nullptr, nullptr, DEFAULT_CAPABILITY, nullptr};
  int status = parse_agent_command_line(argc, argv, &line);
  if (status != AGENT_COMMAND_LINE_ACCEPTED) {
    free_command_line(&line);
    return status;
  }
  if (line.agent_path == nullptr) line.agent_path = strdup(default_agent_path);
  if (line.agent_path == nullptr) {
    fputs("Out of memory\n", stderr);
    free_command_line(&line);
    return 1;
  }

  // The shared connection is used with the library's settings as they come.
  DBusConnection *connection = dbus_bus_get(DBUS_BUS_SYSTEM, nullptr);
  if (connection == nullptr) {
    fputs("Can't get on system bus", stderr);
    free_command_line(&line);
    return 1;
  }

  char *adapter_path = resolve_adapter_path(connection, line.adapter_option);
  if (!dbus_connection_register_object_path(connection, line.agent_path, &agent_path_vtable,
                                            nullptr)) {
    fputs("Can't register object path for agent\n", stderr);
    free(adapter_path);
    free_command_line(&line);
    dbus_connection_unref(connection);
    return 1;
  }
  announce_agent(connection, adapter_path, &line);
  dbus_connection_flush(connection);

  install_termination_watch(connection);
  run_dispatch_loop(connection);

  // Once the daemon has let go of the agent there is nothing to withdraw;
  // in pairing mode nothing was registered.
  if (agent_terminated == 0 && line.device == nullptr) {
    send_unregister_agent(connection, adapter_path, line.agent_path);
  }
  free(adapter_path);
  free_command_line(&line);
  dbus_connection_unref(connection);
  return 0;
}
