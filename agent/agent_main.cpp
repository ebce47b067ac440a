// agent: a non-interactive pairing agent. Publishes an agent object on the
// system bus, announces it to the Bluetooth daemon, answers the daemon's
// requests from the command line's values, and runs until the daemon
// releases it or leaves the bus, the connection closes, or SIGTERM/SIGINT
// arrives. Only main() decides the exit status.
#include <dbus/dbus.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "agent_state.h"
#include "command_line.h"
#include "daemon_calls.h"
#include "daemon_interface.h"
#include "out_of_memory.h"
#include "request_handler.h"
#include "system_calls.h"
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

// A write to an output nobody reads (`agent 1234 | true`, a log pipe whose
// reader died) would otherwise end the process with SIGPIPE before the
// request is answered and without UnregisterAgent. Ignored, the write
// fails quietly and the run goes on.
void ignore_broken_pipes() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

// Without --path the object lives at /org/tarrim/agent_<pid>. Returns
// false after reporting when the copy cannot be made.
bool choose_agent_path(agent_command_line *line) {
  if (line->agent_path != nullptr) return true;
  char default_agent_path[128];
  snprintf(default_agent_path, sizeof default_agent_path, DEFAULT_AGENT_PATH_FORMAT,
           static_cast<int>(getpid()));
  line->agent_path = agent_copy_text(default_agent_path);
  if (line->agent_path != nullptr) return true;
  report_out_of_memory();
  return false;
}

// With a device the daemon is asked to pair with it (pairing mode);
// otherwise the object becomes the adapter's agent.
bool announce_agent(DBusConnection *connection, const char *adapter_path,
                    const agent_command_line *line) {
  if (line->device != nullptr) {
    return send_create_paired_device(connection, adapter_path, line->device, line->agent_path,
                                     line->capability);
  }
  return send_register_agent(connection, adapter_path, line->agent_path, line->capability);
}

// Runs until a stop signal, the end of the agent (Release or the daemon
// leaving), or the closing of the connection. The timeout bounds how long
// a stop signal can go unnoticed.
void run_dispatch_loop(DBusConnection *connection) {
  while (stop_requested == 0 && agent_terminated == 0) {
    if (!dbus_connection_read_write_dispatch(connection, DISPATCH_TIMEOUT_MS)) break;
  }
}

// Publishes and announces the agent object, serves it, and withdraws it.
// Returns the exit status.
int serve_agent(DBusConnection *connection, const char *adapter_path,
                const agent_command_line *line) {
  if (!dbus_connection_register_object_path(connection, line->agent_path, &agent_path_vtable,
                                            nullptr)) {
    fputs("Can't register object path for agent\n", stderr);
    return 1;
  }
  if (!announce_agent(connection, adapter_path, line)) return 1;
  dbus_connection_flush(connection);

  install_termination_watch(connection);
  run_dispatch_loop(connection);

  // Once the daemon has let go of the agent there is nothing to withdraw;
  // in pairing mode nothing was registered.
  if (agent_terminated == 0 && line->device == nullptr) {
    send_unregister_agent(connection, adapter_path, line->agent_path);
  }
  return 0;
}

// Everything after the command line: the bus, the adapter, the agent's
// run. Returns the exit status.
int run_agent(const agent_command_line *line) {
  // The shared connection is used with the library's settings as they come.
  DBusConnection *connection = dbus_bus_get(DBUS_BUS_SYSTEM, nullptr);
  if (connection == nullptr) {
    fputs("Can't get on system bus", stderr);
    return 1;
  }
  int status = 1;
  char *adapter_path = resolve_adapter_path(connection, line->adapter_option);
  if (adapter_path != nullptr) status = serve_agent(connection, adapter_path, line);
  free(adapter_path);
  dbus_connection_unref(connection);
  return status;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Request lines must reach a pipe or log file when they happen.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  ignore_broken_pipes();

  agent_command_line line = {nullptr, nullptr, DEFAULT_CAPABILITY, nullptr};
  int status = parse_agent_command_line(argc, argv, &line);
  if (status == AGENT_COMMAND_LINE_ACCEPTED) {
    status = choose_agent_path(&line) ? run_agent(&line) : 1;
  }
  free_command_line(&line);
  return status;
}
