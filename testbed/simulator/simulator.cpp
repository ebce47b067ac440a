/*
 * Runs the simulated daemon. A private system bus connection is opened, the daemon's bus name is
 * requested without queueing, and serve() builds the script player and the daemon objects and
 * loops. The objects report each agent announcement through a callback that starts the player.
 * Every turn of the loop advances the player, then dispatches bus traffic for at most the player's
 * idle time. Once the connection is open it is flushed, closed and unreferenced on every way out.
 */
#include "simulator.h"

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "daemon_names.h"
#include "daemon_objects.h"
#include "script_player.h"

namespace simulator {
namespace {

// Written only by the handler and read by the loop; volatile sig_atomic_t is the type a handler
// may set.
volatile sig_atomic_t stopRequested = 0;

void onStopSignal(int) { stopRequested = 1; }

// No SA_RESTART: a signal cuts the current poll short.
void installStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  // Until these are installed, SIGTERM and SIGINT keep their default action and end the process at
  // once.
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

// A private connection, so that closing it on the way out is ours to do.
DBusConnection* joinSystemBus() {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
  if (connection == nullptr) {
    std::fprintf(stderr, "tarrim-simulator: cannot join the system bus: %s\n",
                 dbus_error_is_set(&error) ? error.message : "out of memory");
    dbus_error_free(&error);
    return nullptr;
  }
  // dbus_bus_get_private leaves exit-on-disconnect on, which would end the process when the bus
  // goes away; with it off the dispatch below returns false, serve returns status 1, and
  // leaveSystemBus still runs.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  return connection;
}

bool ownDaemonName(DBusConnection* connection) {
  DBusError error;
  dbus_error_init(&error);
  // With DO_NOT_QUEUE a taken name gives a non-primary result instead of a queued wait, which is
  // reported as "already has an owner".
  int result = dbus_bus_request_name(connection, kBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
  if (result == DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) return true;
  if (dbus_error_is_set(&error)) {
    std::fprintf(stderr, "tarrim-simulator: cannot own %s: %s\n", kBusName, error.message);
    dbus_error_free(&error);
  } else {
    std::fprintf(stderr, "tarrim-simulator: cannot own %s: it already has an owner\n", kBusName);
  }
  return false;
}

void leaveSystemBus(DBusConnection* connection) {
  // Flushing before close writes out what is still queued, such as the last replies and the name
  // release.
  dbus_connection_flush(connection);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// The dispatch loop; returns the exit status.
int serve(DBusConnection* connection, const Configuration& configuration) {
  // The player is declared first so it is destroyed last; the objects' callback holds a reference
  // to it.
  ScriptPlayer player(connection, configuration.steps, configuration.replyTimeoutMilliseconds,
                      configuration.showTiming);
  DaemonObjects objects(connection, configuration.refusedMethods,
                        [&player](const AgentAddress& agent) { player.start(agent); });
  if (!objects.publish()) {
    std::fprintf(stderr, "tarrim-simulator: cannot publish the daemon's objects\n");
    return 1;
  }
  installStopHandlers();
  std::printf("ready: %s owned, adapter %s at %s\n", kBusName, kAdapterName, kAdapterPath);
  while (!stopRequested) {
    // Due steps run before each blocking dispatch, including the first, so the dispatch timeout
    // can follow the player's current pause or awaited reply.
    player.advance();
    if (player.wantsToLeave()) {
      dbus_bus_release_name(connection, kBusName, nullptr);
      return 0;
    }
    // The timeout bounds how long a pause or reply deadline can go unnoticed; false means the
    // connection is no longer connected.
    if (!dbus_connection_read_write_dispatch(connection, player.idleMilliseconds())) {
      std::fprintf(stderr, "tarrim-simulator: lost the bus connection\n");
      return 1;
    }
  }
  return 0;
}

}  // namespace

int runSimulator(const Configuration& configuration) {
  DBusConnection* connection = joinSystemBus();
  if (connection == nullptr) return 1;
  // serve runs only once the name is owned; either way the connection is released below.
  int status = ownDaemonName(connection) ? serve(connection, configuration) : 1;
  leaveSystemBus(connection);
  return status;
}

}  // namespace simulator
