#include "agent_test_support.h"

#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>

#include "agent_state.h"

namespace agenttest {

// Shared by every wrapper below and by the tests that set its flags and read its records.
Seams seams;

Output captureOutput(const std::function<void()>& action) {
  fflush(stdout);
  fflush(stderr);
  // tmpfile files have no name and are removed when closed.
  FILE* files[2] = {tmpfile(), tmpfile()};
  int saved[2] = {dup(1), dup(2)};
  if (!files[0] || !files[1] || saved[0] < 0 || saved[1] < 0) {
    throw std::runtime_error("cannot redirect the standard streams");
  }
  if (dup2(fileno(files[0]), 1) < 0 || dup2(fileno(files[1]), 2) < 0) {
    throw std::runtime_error("cannot redirect the standard streams");
  }
  action();
  fflush(stdout);
  fflush(stderr);
  std::string texts[2];
  for (int i = 0; i < 2; ++i) {
    if (dup2(saved[i], i + 1) < 0) throw std::runtime_error("cannot restore the standard streams");
    close(saved[i]);
    // Writes through descriptors 1 and 2 moved the shared file offset to the end, so reading
    // starts over from the beginning.
    if (fseek(files[i], 0, SEEK_SET) != 0) throw std::runtime_error("cannot read the captured streams");
    char buffer[256];
    // Reads 256 bytes at a time until fread returns 0.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, files[i])) > 0;) texts[i].append(buffer, n);
    fclose(files[i]);
  }
  return {texts[0], texts[1]};
}

void resetAgentState() {
  free(passkey);
  passkey = nullptr;
  reply_delay = 0;
  reject_all = 0;
  stop_requested = 0;
  agent_terminated = 0;
  // A fresh Seams clears every flag and the answer and releases the kept messages through
  // MessagePtr.
  seams = Seams();
}

}  // namespace agenttest

using agenttest::seams;

extern "C" {

// The names below are those the linker's --wrap gives the real functions
// and expects of their replacements.
DBusMessage* __real_dbus_message_new_method_return(DBusMessage* method_call);
DBusMessage* __real_dbus_message_new_error(DBusMessage* reply_to, const char* name, const char* message);
char* __real_agent_copy_text(const char* text);

char* __wrap_agent_copy_text(const char* text) {
  // 0 fails every copy, a positive count lets that many through and then fails, and a negative one
  // never fails: with 2, the first two copies succeed and the third returns null.
  if (seams.copies_before_failure == 0) return nullptr;
  if (seams.copies_before_failure > 0) --seams.copies_before_failure;
  return __real_agent_copy_text(text);
}

DBusMessage* __real_dbus_message_new_method_call(const char* destination, const char* path, const char* interface,
                                                 const char* method);

DBusMessage* __wrap_dbus_message_new_method_call(const char* destination, const char* path, const char* interface,
                                                 const char* method) {
  return seams.fail_call_creation ? nullptr : __real_dbus_message_new_method_call(destination, path, interface, method);
}

DBusMessage* __wrap_dbus_message_new_method_return(DBusMessage* method_call) {
  return seams.fail_reply_creation ? nullptr : __real_dbus_message_new_method_return(method_call);
}

DBusMessage* __wrap_dbus_message_new_error(DBusMessage* reply_to, const char* name, const char* message) {
  return seams.fail_reply_creation ? nullptr : __real_dbus_message_new_error(reply_to, name, message);
}

// Variadic, so the real work is done by the library's va_list variant.
dbus_bool_t __wrap_dbus_message_get_args(DBusMessage* message, DBusError* error, int first_arg_type, ...) {
  // Fails before anything is read, leaving `error` unset.
  if (seams.fail_get_args) return FALSE;
  va_list arguments;
  va_start(arguments, first_arg_type);
  // The va_list variant is not wrapped, so this reaches the library.
  dbus_bool_t read = dbus_message_get_args_valist(message, error, first_arg_type, arguments);
  va_end(arguments);
  return read;
}

dbus_bool_t __wrap_dbus_message_append_args(DBusMessage* message, int first_arg_type, ...) {
  if (seams.fail_append) return FALSE;
  va_list arguments;
  va_start(arguments, first_arg_type);
  dbus_bool_t appended = dbus_message_append_args_valist(message, first_arg_type, arguments);
  va_end(arguments);
  return appended;
}

dbus_bool_t __wrap_dbus_connection_send(DBusConnection*, DBusMessage* message, dbus_uint32_t*) {
  if (seams.fail_send) return FALSE;
  // The extra reference keeps the message alive after the caller unrefs it; nothing is written to
  // the connection.
  seams.sent.emplace_back(dbus_message_ref(message));
  return TRUE;
}

// The call gets a serial, as a real send gives it, so that it can be answered.
DBusMessage* __wrap_dbus_connection_send_with_reply_and_block(DBusConnection*, DBusMessage* call, int,
                                                              DBusError* error) {
  // The counter is static and resetAgentState leaves it alone, so serials keep rising across all
  // tests in the binary: 1, 2, 3 and so on.
  static dbus_uint32_t serial = 0;
  dbus_message_set_serial(call, ++serial);
  seams.sent.emplace_back(dbus_message_ref(call));
  // The default answer uses the real constructor, so fail_reply_creation does not affect it.
  return seams.answer ? seams.answer(call, error) : __real_dbus_message_new_method_return(call);
}

dbus_bool_t __wrap_dbus_connection_unregister_object_path(DBusConnection*, const char* path) {
  // Only recorded; nothing is unregistered, and the call always reports success.
  seams.withdrawn.emplace_back(path);
  return TRUE;
}

// Nothing is ever queued on the connection, so there is nothing to flush.
void __wrap_dbus_connection_flush(DBusConnection*) {}

// The agent's delay: the wait is recorded in whole seconds and returns at
// once.
void __wrap_agent_wait_for_signal(const struct timespec* delay, const sigset_t*) {
  // Nanoseconds are dropped, so a 1.5 s delay is recorded as 1; a null delay is recorded as 0.
  seams.sleeps.push_back(delay ? static_cast<unsigned>(delay->tv_sec) : 0u);
}

}  // extern "C"
