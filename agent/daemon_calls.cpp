#include "daemon_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "daemon_interface.h"

namespace {

constexpr int DEFAULT_TIMEOUT = -1;

// Prints the error's message as its own line and frees it, when the
// library has set it.
void print_error_if_set(DBusError *error) {
  if (!dbus_error_is_set(error)) return;
  fprintf(stderr, "%s\n", error->message);
  dbus_error_free(error);
}

// Sends `call` and waits for the answer; the call is released whatever
// the outcome. Returns the reply, or null with `error` possibly set.
DBusMessage *call_and_wait(DBusConnection *connection, DBusMessage *call, DBusError *error) {
  DBusMessage *reply =
      dbus_connection_send_with_reply_and_block(connection, call, DEFAULT_TIMEOUT, error);
  dbus_message_unref(call);
  return reply;
}

// Announcement failures end the run: the message, the connection
// reference dropped, status 1.
[[noreturn]] void fail_announcement(DBusConnection *connection, const char *text,
                                    DBusError *error) {
  fputs(text, stderr);
  if (error != nullptr) print_error_if_set(error);
  dbus_connection_unref(connection);
  exit(1);
}

DBusMessage *new_adapter_call(const char *adapter_path, const char *method) {
  return dbus_message_new_method_call(DAEMON_BUS_NAME, adapter_path, ADAPTER_INTERFACE, method);
}

DBusMessage *new_adapter_lookup_call(const char *adapter_option) {
  const char *method = adapter_option == nullptr ? DEFAULT_ADAPTER_METHOD : FIND_ADAPTER_METHOD;
  DBusMessage *call =
      dbus_message_new_method_call(DAEMON_BUS_NAME, MANAGER_PATH, MANAGER_INTERFACE, method);
  if (call != nullptr && adapter_option != nullptr) {
    dbus_message_append_args(call, DBUS_TYPE_STRING, &adapter_option, DBUS_TYPE_INVALID);
  }
  return call;
}

void report_lookup_failure(const char *adapter_option) {
  if (adapter_option == nullptr) {
    fputs("Can't get default adapter\n", stderr);
  } else {
    fprintf(stderr, "Can't find adapter %s\n", adapter_option);
  }
}

}  // namespace

char *resolve_adapter_path(DBusConnection *connection, const char *adapter_option) {
  DBusMessage *call = new_adapter_lookup_call(adapter_option);
  if (call == nullptr) {
    fputs("Can't allocate new method call\n", stderr);
    exit(1);
  }
  DBusError error;
  dbus_error_init(&error);
  DBusMessage *reply = call_and_wait(connection, call, &error);
  if (reply == nullptr) {
    report_lookup_failure(adapter_option);
    print_error_if_set(&error);
    exit(1);
  }
  const char *path = nullptr;
  if (!dbus_message_get_args(reply, &error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    fputs("Can't get reply arguments\n", stderr);
    print_error_if_set(&error);
    dbus_message_unref(reply);
    exit(1);
  }
  // The path text belongs to the reply, so it is copied before the reply
  // goes.
  char *adapter_path = strdup(path);
  dbus_message_unref(reply);
  dbus_connection_flush(connection);
  if (adapter_path == nullptr) exit(1);
  return adapter_path;
}

void send_register_agent(DBusConnection *connection, const char *adapter_path,
                         const char *agent_path, const char *capability) {
  DBusMessage *call = new_adapter_call(adapter_path, REGISTER_AGENT_METHOD);
  if (call == nullptr) fail_announcement(connection, "Can't allocate new method call\n", nullptr);
  dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_STRING, &capability,
                           DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  // Any reply is success; an error answer arrives as no reply.
  DBusMessage *reply = call_and_wait(connection, call, &error);
  if (reply == nullptr) fail_announcement(connection, "Can't register agent\n", &error);
  dbus_message_unref(reply);
}

void send_create_paired_device(DBusConnection *connection, const char *adapter_path,
                               const char *device, const char *agent_path, const char *capability) {
  DBusMessage *call = new_adapter_call(adapter_path, CREATE_PAIRED_DEVICE_METHOD);
  if (call == nullptr) fail_announcement(connection, "Can't allocate new method call\n", nullptr);
  dbus_message_append_args(call, DBUS_TYPE_STRING, &device, DBUS_TYPE_OBJECT_PATH, &agent_path,
                           DBUS_TYPE_STRING, &capability, DBUS_TYPE_INVALID);
  // The pairing's outcome shows in the daemon's calls on the agent object,
  // so the reply is neither awaited nor examined.
  dbus_bool_t queued = dbus_connection_send(connection, call, nullptr);
  dbus_message_unref(call);
  if (!queued) fail_announcement(connection, "Not enough memory for message send\n", nullptr);
}

void send_unregister_agent(DBusConnection *connection, const char *adapter_path,
                           const char *agent_path) {
  DBusMessage *call = new_adapter_call(adapter_path, UNREGISTER_AGENT_METHOD);
  if (call == nullptr) {
    fputs("Can't allocate new method call\n", stderr);
    return;
  }
  dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_INVALID);
  DBusError error;
  dbus_error_init(&error);
  DBusMessage *reply = call_and_wait(connection, call, &error);
  if (reply == nullptr) {
    fputs("Can't unregister agent\n", stderr);
    print_error_if_set(&error);
    return;
  }
  dbus_message_unref(reply);
  dbus_connection_flush(connection);
  dbus_connection_unregister_object_path(connection, agent_path);
}
