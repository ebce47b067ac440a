#include "daemon_calls.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "daemon_interface.h"
#include "out_of_memory.h"
#include "system_calls.h"

namespace {

constexpr int DEFAULT_TIMEOUT = -1;
constexpr char NO_CALL_MESSAGE[] = "Can't allocate new method call\n";

// Prints the error's message as its own line and frees it, when there is
// an error record and the library has set it.
void print_error_if_set(DBusError *error) {
  if (error == nullptr || !dbus_error_is_set(error)) return;
  fprintf(stderr, "%s\n", error->message);
  dbus_error_free(error);
}

// Prints the agent's line, then the error's message if any; always false,
// so a failing call can return through it.
bool report_failure(const char *text, DBusError *error) {
  fputs(text, stderr);
  print_error_if_set(error);
  return false;
}

// Sends `call` and waits for the answer; the call is released whatever
// the outcome. Returns the reply, or null with `error` possibly set.
DBusMessage *call_and_wait(DBusConnection *connection, DBusMessage *call, DBusError *error) {
  DBusMessage *reply =
      dbus_connection_send_with_reply_and_block(connection, call, DEFAULT_TIMEOUT, error);
  dbus_message_unref(call);
  return reply;
}

// A call message on the adapter, or null after printing why not.
DBusMessage *new_adapter_call(const char *adapter_path, const char *method) {
  DBusMessage *call =
      dbus_message_new_method_call(DAEMON_BUS_NAME, adapter_path, ADAPTER_INTERFACE, method);
  if (call == nullptr) fputs(NO_CALL_MESSAGE, stderr);
  return call;
}

// The arguments could not be appended: memory ran out. Releases the call.
void release_unfilled_call(DBusMessage *call) {
  report_out_of_memory();
  dbus_message_unref(call);
}

// The lookup call (DefaultAdapter, or FindAdapter with the option), or
// null after printing why not.
DBusMessage *new_adapter_lookup_call(const char *adapter_option) {
  const char *method = adapter_option == nullptr ? DEFAULT_ADAPTER_METHOD : FIND_ADAPTER_METHOD;
  DBusMessage *call =
      dbus_message_new_method_call(DAEMON_BUS_NAME, MANAGER_PATH, MANAGER_INTERFACE, method);
  if (call == nullptr) {
    fputs(NO_CALL_MESSAGE, stderr);
    return nullptr;
  }
  if (adapter_option != nullptr &&
      !dbus_message_append_args(call, DBUS_TYPE_STRING, &adapter_option, DBUS_TYPE_INVALID)) {
    release_unfilled_call(call);
    return nullptr;
  }
  return call;
}

void report_lookup_failure(const char *adapter_option, DBusError *error) {
  if (adapter_option == nullptr) {
    fputs("Can't get default adapter\n", stderr);
  } else {
    fprintf(stderr, "Can't find adapter %s\n", adapter_option);
  }
  print_error_if_set(error);
}

// A heap copy of the object path the reply carries, or null after
// printing why not. The reply stays the caller's.
char *copy_adapter_path(DBusMessage *reply, DBusError *error) {
  const char *path = nullptr;
  if (!dbus_message_get_args(reply, error, DBUS_TYPE_OBJECT_PATH, &path, DBUS_TYPE_INVALID)) {
    report_failure("Can't get reply arguments\n", error);
    return nullptr;
  }
  // The path text belongs to the reply, so it is copied before the reply
  // goes.
  char *adapter_path = agent_copy_text(path);
  if (adapter_path == nullptr) report_out_of_memory();
  return adapter_path;
}

}  // namespace

char *resolve_adapter_path(DBusConnection *connection, const char *adapter_option) {
  DBusMessage *call = new_adapter_lookup_call(adapter_option);
  if (call == nullptr) return nullptr;
  DBusError error;
  dbus_error_init(&error);
  DBusMessage *reply = call_and_wait(connection, call, &error);
  if (reply == nullptr) {
    report_lookup_failure(adapter_option, &error);
    return nullptr;
  }
  char *adapter_path = copy_adapter_path(reply, &error);
  dbus_message_unref(reply);
  if (adapter_path != nullptr) dbus_connection_flush(connection);
  return adapter_path;
}

bool send_register_agent(DBusConnection *connection, const char *adapter_path,
                         const char *agent_path, const char *capability) {
  DBusMessage *call = new_adapter_call(adapter_path, REGISTER_AGENT_METHOD);
  if (call == nullptr) return false;
  if (!dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_STRING,
                                &capability, DBUS_TYPE_INVALID)) {
    release_unfilled_call(call);
    return false;
  }
  DBusError error;
  dbus_error_init(&error);
  // Any reply is success; an error answer arrives as no reply.
  DBusMessage *reply = call_and_wait(connection, call, &error);
  if (reply == nullptr) return report_failure("Can't register agent\n", &error);
  dbus_message_unref(reply);
  return true;
}

bool send_create_paired_device(DBusConnection *connection, const char *adapter_path,
                               const char *device, const char *agent_path, const char *capability) {
  DBusMessage *call = new_adapter_call(adapter_path, CREATE_PAIRED_DEVICE_METHOD);
  if (call == nullptr) return false;
  if (!dbus_message_append_args(call, DBUS_TYPE_STRING, &device, DBUS_TYPE_OBJECT_PATH, &agent_path,
                                DBUS_TYPE_STRING, &capability, DBUS_TYPE_INVALID)) {
    release_unfilled_call(call);
    return false;
  }
  // The pairing's outcome shows in the daemon's calls on the agent object,
  // so the reply is neither awaited nor examined.
  dbus_bool_t queued = dbus_connection_send(connection, call, nullptr);
  dbus_message_unref(call);
  if (!queued) return report_failure("Not enough memory for message send\n", nullptr);
  return true;
}

void send_unregister_agent(DBusConnection *connection, const char *adapter_path,
                           const char *agent_path) {
  DBusMessage *call = new_adapter_call(adapter_path, UNREGISTER_AGENT_METHOD);
  if (call == nullptr) return;
  if (!dbus_message_append_args(call, DBUS_TYPE_OBJECT_PATH, &agent_path, DBUS_TYPE_INVALID)) {
    release_unfilled_call(call);
    return;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusMessage *reply = call_and_wait(connection, call, &error);
  if (reply == nullptr) {
    report_failure("Can't unregister agent\n", &error);
    return;
  }
  dbus_message_unref(reply);
  dbus_connection_flush(connection);
  dbus_connection_unregister_object_path(connection, agent_path);
}
