/*
 * Stands up the sink behind sink_connection: a private libdbus server listening on a socket in a
 * new temporary directory, and a detached thread that polls the server's listening watch until the
 * new-connection callback stores the accepted connection, then drains and drops its messages. The
 * callbacks and the thread share two file-level pointers, so the watch functions are installed
 * before the thread starts.
 */
#include "support/dbus_sink.h"

#include <poll.h>

#include <string>
#include <thread>

#include "support/check.h"
#include "support/socket_exchange.h"

namespace fuzzsupport {

namespace {

// The server's only watch is its listening socket.
DBusWatch* listen_watch = nullptr;
DBusConnection* accepted = nullptr;

dbus_bool_t remember_watch(DBusWatch* watch, void*) {
  if (dbus_watch_get_enabled(watch)) listen_watch = watch;
  return TRUE;
}

void forget_watch(DBusWatch* watch, void*) {
  if (watch == listen_watch) listen_watch = nullptr;
}

// Without this reference libdbus closes a new connection once the callback returns, leaving the
// sink nothing to read.
void keep_connection(DBusServer*, DBusConnection* connection, void*) {
  dbus_connection_ref(connection);
  accepted = connection;
}

// Accepts the one connection, then reads and drops messages for ever.
void serve(DBusServer* server) {
  while (accepted == nullptr) {
    check(listen_watch != nullptr, "the sink has no listening socket");
    pollfd entry{dbus_watch_get_unix_fd(listen_watch), POLLIN, 0};
    if (poll(&entry, 1, -1) == 1) dbus_watch_handle(listen_watch, DBUS_WATCH_READABLE);
  }
  dbus_server_disconnect(server);
  // read_write returns false only once the connection has closed, which the sink treats as a
  // failed check.
  while (dbus_connection_read_write(accepted, -1)) {
    while (DBusMessage* message = dbus_connection_pop_message(accepted)) dbus_message_unref(message);
  }
  check(false, "the sink's connection closed");
}

DBusConnection* open_sink() {
  std::string address = "unix:path=" + makeTemporaryDirectory("agent-fuzz") + "/sink";
  DBusServer* server = dbus_server_listen(address.c_str(), nullptr);
  check(server != nullptr, "the sink server cannot listen");
  dbus_server_set_new_connection_function(server, keep_connection, nullptr, nullptr);
  check(dbus_server_set_watch_functions(server, remember_watch, forget_watch, nullptr, nullptr, nullptr),
        "the sink server takes no watch functions");
  char* server_address = dbus_server_get_address(server);
  std::thread(serve, server).detach();
  DBusConnection* connection = dbus_connection_open_private(server_address, nullptr);
  dbus_free(server_address);
  check(connection != nullptr, "cannot connect to the sink");
  return connection;
}

}  // namespace

DBusConnection* sink_connection() {
  // A function-local static, so open_sink runs only on the first call.
  static DBusConnection* connection = open_sink();
  return connection;
}

}  // namespace fuzzsupport
