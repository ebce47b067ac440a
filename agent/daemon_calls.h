// The calls the driver makes on the Bluetooth daemon: finding the adapter,
// announcing the agent object (registered-agent mode or pairing mode) and
// withdrawing it. Blocking calls use the library's default timeout and a
// fresh error record whose message, when set, is printed as its own line.
// No call ends the process: each reports its own failure on standard error
// and returns, and the driver decides the exit status.
#pragma once

#include <dbus/dbus.h>

// Asks the daemon for the default adapter (no `adapter_option`) or for the
// adapter named by `adapter_option`, and returns a heap copy of its object
// path, owned by the caller. On failure prints the reason and returns null.
char *resolve_adapter_path(DBusConnection *connection, const char *adapter_option);

// Registers `agent_path` as the adapter's agent and waits for the answer.
// Returns true once the daemon has accepted; false after printing why not.
bool send_register_agent(DBusConnection *connection, const char *adapter_path,
                         const char *agent_path, const char *capability);

// Asks the adapter to pair with `device`, using `agent_path` as the agent
// of that pairing. The reply is never awaited. Returns true once the call
// is queued; false after printing why not.
bool send_create_paired_device(DBusConnection *connection, const char *adapter_path,
                               const char *device, const char *agent_path, const char *capability);

// Withdraws the registration and, once the daemon has answered, removes
// the object path from the connection. Failures are printed only.
void send_unregister_agent(DBusConnection *connection, const char *adapter_path,
                           const char *agent_path);
