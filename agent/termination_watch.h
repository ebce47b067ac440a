// The two outside events that end the agent's run, besides Release: the
// daemon leaving the bus, and SIGTERM/SIGINT. Both only set a flag of the
// agent state; the dispatch loop tests the flags before every turn.
#pragma once

#include <dbus/dbus.h>

// Connection filter. On the bus's NameOwnerChanged signal for the daemon's
// exact bus name with an empty new owner, writes "Agent has been
// terminated\n" to standard error and sets `agent_terminated`. A
// NameOwnerChanged signal whose arguments are not three strings gets a
// diagnostic without line end. Always returns
// DBUS_HANDLER_RESULT_NOT_YET_HANDLED so every message still reaches the
// agent object. The connection and `user_data` are not used.
DBusHandlerResult daemon_watch_filter(DBusConnection *connection, DBusMessage *message,
                                      void *user_data);

// SIGTERM/SIGINT handler: sets `stop_requested` to 1 and nothing else,
// which keeps it async-signal-safe.
void on_stop_signal(int signal_number);

// Installs the watch on `connection`: the filter (a failure is reported
// without line end and the run goes on without it), the match rule that
// makes the bus deliver the daemon's NameOwnerChanged signal (a refusal
// goes unnoticed), and on_stop_signal for SIGTERM, then SIGINT, without
// SA_RESTART so a signal also cuts a pending wait short.
void install_termination_watch(DBusConnection *connection);
