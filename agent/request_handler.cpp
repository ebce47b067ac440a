#include "request_handler.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "agent_state.h"
#include "daemon_interface.h"
#include "out_of_memory.h"
#include "passkey_number.h"
#include "system_calls.h"

namespace {

DBusHandlerResult report_reply_not_created() {
  fputs("Can't create reply message\n", stderr);
  return DBUS_HANDLER_RESULT_NEED_MEMORY;
}

// A reply that could not be filled or queued: memory ran out.
DBusHandlerResult drop_reply(DBusMessage *reply) {
  report_out_of_memory();
  dbus_message_unref(reply);
  return DBUS_HANDLER_RESULT_NEED_MEMORY;
}

// Every reply leaves the same way: queued without asking for a serial,
// flushed at once so the daemon is not kept waiting for the next loop
// turn, and released.
DBusHandlerResult send_reply(DBusConnection *connection, DBusMessage *reply) {
  if (!dbus_connection_send(connection, reply, nullptr)) return drop_reply(reply);
  dbus_connection_flush(connection);
  dbus_message_unref(reply);
  return DBUS_HANDLER_RESULT_HANDLED;
}

// The method's diagnostic is written as is, without a line end.
DBusHandlerResult report_invalid_arguments(const char *text) {
  fputs(text, stderr);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Refuses a request with the rejection error and an empty message text.
DBusHandlerResult send_rejection(DBusConnection *connection, DBusMessage *message) {
  DBusMessage *error = dbus_message_new_error(message, REJECTED_ERROR, "");
  if (error == nullptr) return report_reply_not_created();
  return send_reply(connection, error);
}

// Holds the answer for `reply_delay` seconds, or until a stop signal; a
// zero or negative delay is none. The stop signals stay blocked from the
// test of the flag until the wait (ppoll) unblocks them as it starts to wait, in one
// step: a signal that came before the wait, or comes just as it starts,
// still cuts it short (a plain sleep() would miss it and hold the answer
// for the whole delay).
void wait_before_answer() {
  if (reply_delay <= 0) return;
  printf("Waiting for %d seconds\n", reply_delay);
  sigset_t stop_signals;
  sigset_t previous;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  sigprocmask(SIG_BLOCK, &stop_signals, &previous);
  if (stop_requested == 0) {
    const timespec delay = {static_cast<time_t>(reply_delay), 0};
    agent_wait_for_signal(&delay, &previous);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

DBusHandlerResult handle_request_pin_code(DBusConnection *connection, DBusMessage *message) {
  if (passkey == nullptr) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char *device = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
    return report_invalid_arguments("Invalid arguments for RequestPinCode method");
  }
  if (reject_all) return send_rejection(connection, message);
  // The passkey goes out as a D-Bus string, which must be UTF-8; the
  // library would abort the process on anything else.
  if (!dbus_validate_utf8(passkey, nullptr)) {
    fputs("Passkey is not valid UTF-8; PIN code request refused\n", stderr);
    return send_rejection(connection, message);
  }
  DBusMessage *reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return report_reply_not_created();
  printf("Pincode request for device %s\n", device);
  wait_before_answer();
  if (!dbus_message_append_args(reply, DBUS_TYPE_STRING, &passkey, DBUS_TYPE_INVALID)) {
    return drop_reply(reply);
  }
  return send_reply(connection, reply);
}

DBusHandlerResult handle_request_passkey(DBusConnection *connection, DBusMessage *message) {
  if (passkey == nullptr) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  const char *device = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_INVALID)) {
    return report_invalid_arguments("Invalid arguments for RequestPasskey method");
  }
  if (reject_all) return send_rejection(connection, message);
  DBusMessage *reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return report_reply_not_created();
  printf("Passkey request for device %s\n", device);
  wait_before_answer();
  dbus_uint32_t number = passkey_to_number(passkey);
  if (!dbus_message_append_args(reply, DBUS_TYPE_UINT32, &number, DBUS_TYPE_INVALID)) {
    return drop_reply(reply);
  }
  return send_reply(connection, reply);
}

// Accepted whatever the value; nothing is compared.
DBusHandlerResult handle_request_confirmation(DBusConnection *connection, DBusMessage *message) {
  const char *device = nullptr;
  dbus_uint32_t value = 0;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_UINT32,
                             &value, DBUS_TYPE_INVALID)) {
    // The text names RequestPasskey; that is the established diagnostic.
    return report_invalid_arguments("Invalid arguments for RequestPasskey method");
  }
  if (reject_all) return send_rejection(connection, message);
  DBusMessage *reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return report_reply_not_created();
  printf("Confirmation request of %u for device %s\n", static_cast<unsigned>(value), device);
  wait_before_answer();
  return send_reply(connection, reply);
}

// Accepted at once, never delayed; the second argument is read and unused.
DBusHandlerResult handle_authorize(DBusConnection *connection, DBusMessage *message) {
  const char *device = nullptr;
  const char *uuid = nullptr;
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_OBJECT_PATH, &device, DBUS_TYPE_STRING,
                             &uuid, DBUS_TYPE_INVALID)) {
    return report_invalid_arguments("Invalid arguments for Authorize method");
  }
  if (reject_all) return send_rejection(connection, message);
  DBusMessage *reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return report_reply_not_created();
  printf("Authorizing request for %s\n", device);
  return send_reply(connection, reply);
}

// Never refused. The line is printed before the reply is built.
DBusHandlerResult handle_cancel(DBusConnection *connection, DBusMessage *message) {
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INVALID)) {
    return report_invalid_arguments("Invalid arguments for passkey Confirm method");
  }
  puts("Request canceled");
  DBusMessage *reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return report_reply_not_created();
  return send_reply(connection, reply);
}

// Never refused. Ends the run even when the reply cannot be built; the
// line is left out when a stop signal already ends the run.
DBusHandlerResult handle_release(DBusConnection *connection, DBusMessage *message) {
  if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_INVALID)) {
    return report_invalid_arguments("Invalid arguments for Release method");
  }
  if (stop_requested == 0) fputs("Agent has been released\n", stderr);
  agent_terminated = 1;
  DBusMessage *reply = dbus_message_new_method_return(message);
  if (reply == nullptr) return report_reply_not_created();
  return send_reply(connection, reply);
}

struct agent_method {
  const char *member;
  DBusHandlerResult (*handle)(DBusConnection *connection, DBusMessage *message);
};

// Tried in this order; the first member that matches decides the result.
constexpr agent_method agent_methods[] = {
    {REQUEST_PIN_CODE_METHOD, handle_request_pin_code},
    {REQUEST_PASSKEY_METHOD, handle_request_passkey},
    {REQUEST_CONFIRMATION_METHOD, handle_request_confirmation},
    {AUTHORIZE_METHOD, handle_authorize},
    {CANCEL_METHOD, handle_cancel},
    {RELEASE_METHOD, handle_release},
};

}  // namespace

DBusHandlerResult agent_method_handler(DBusConnection *connection, DBusMessage *message,
                                       void * /*user_data*/) {
  for (const agent_method &method : agent_methods) {
    if (dbus_message_is_method_call(message, AGENT_INTERFACE, method.member)) {
      return method.handle(connection, message);
    }
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}
