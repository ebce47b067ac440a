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

Seams seams;

Output captureOutput(const std::function<void()>& action) {
  fflush(stdout);
  fflush(stderr);
  FILE* files[2] = {tmpfile(), tmpfile()};
  int saved[2] = {dup(1), dup(2)};
  if (!files[0] || !files[1] || saved[0] < 0 || saved[1] < 0) {
    throw std::runtime_error("cannot redirect the standard streams");
  }
  dup2(fileno(files[0]), 1);
  dup2(fileno(files[1]), 2);
  action();
  fflush(stdout);
  fflush(stderr);
  std::string texts[2];
  for (int i = 0; i < 2; ++i) {
    dup2(saved[i], i + 1);
    close(saved[i]);
    rewind(files[i]);
    char buffer[256];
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
  seams = Seams();
}

}  // namespace agenttest

using agenttest::seams;

extern "C" {

DBusMessage* __real_dbus_message_new_method_return(DBusMessage* method_call);
DBusMessage* __real_dbus_message_new_error(DBusMessage* reply_to, const char* name, const char* message);

DBusMessage* __wrap_dbus_message_new_method_return(DBusMessage* method_call) {
  return seams.fail_reply_creation ? nullptr : __real_dbus_message_new_method_return(method_call);
}

DBusMessage* __wrap_dbus_message_new_error(DBusMessage* reply_to, const char* name, const char* message) {
  return seams.fail_reply_creation ? nullptr : __real_dbus_message_new_error(reply_to, name, message);
}

// Variadic, so the real work is done by the library's va_list variant.
dbus_bool_t __wrap_dbus_message_get_args(DBusMessage* message, DBusError* error, int first_arg_type, ...) {
  if (seams.fail_get_args) return FALSE;
  va_list arguments;
  va_start(arguments, first_arg_type);
  dbus_bool_t read = dbus_message_get_args_valist(message, error, first_arg_type, arguments);
  va_end(arguments);
  return read;
}

dbus_bool_t __wrap_dbus_connection_send(DBusConnection*, DBusMessage* message, dbus_uint32_t*) {
  seams.sent.emplace_back(dbus_message_ref(message));
  return TRUE;
}

void __wrap_dbus_connection_flush(DBusConnection*) {}

// The agent's delay waits in ppoll without descriptors; the wait is
// recorded in whole seconds and returns at once.
int __wrap_ppoll(struct pollfd*, nfds_t, const struct timespec* timeout, const sigset_t*) {
  seams.sleeps.push_back(timeout ? static_cast<unsigned>(timeout->tv_sec) : 0u);
  return 0;
}

}  // extern "C"
