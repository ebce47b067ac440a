/*
 * The wrappers stand in for the two D-Bus reply constructors, dbus_message_get_args and sleep.
 * Each reads the shared flags in namespace seams and either returns a failure value or hands the
 * call to the real library function. sleep only appends its argument to seams::sleeps and returns
 * 0 at once. reset() clears the flags and empties the record, so one case's injected failures do
 * not carry into the next.
 */
#include "link_seams.h"

#include <dbus/dbus.h>
#include <stdarg.h>

namespace seams {

bool fail_reply_creation = false;
bool fail_get_args = false;
std::vector<unsigned> sleeps;

void reset() {
  fail_reply_creation = false;
  fail_get_args = false;
  sleeps.clear();
}

}  // namespace seams

extern "C" {

// These are declared but not defined here; the linker's --wrap option binds each __real_ name to
// the library's own function.
DBusMessage *__real_dbus_message_new_method_return(DBusMessage *method_call);
DBusMessage *__real_dbus_message_new_error(DBusMessage *reply_to, const char *name,
                                           const char *message);

DBusMessage *__wrap_dbus_message_new_method_return(DBusMessage *method_call) {
  if (seams::fail_reply_creation) return nullptr;
  return __real_dbus_message_new_method_return(method_call);
}

DBusMessage *__wrap_dbus_message_new_error(DBusMessage *reply_to, const char *name,
                                           const char *message) {
  if (seams::fail_reply_creation) return nullptr;
  return __real_dbus_message_new_error(reply_to, name, message);
}

// Variadic, so the real work is done by the library's va_list variant.
dbus_bool_t __wrap_dbus_message_get_args(DBusMessage *message, DBusError *error,
                                         int first_arg_type, ...) {
  // Returning FALSE leaves `error` unset and the caller's out-arguments unwritten, so the caller
  // sees a failed read with no error name.
  if (seams::fail_get_args) return FALSE;
  va_list arguments;
  va_start(arguments, first_arg_type);
  dbus_bool_t read = dbus_message_get_args_valist(message, error, first_arg_type, arguments);
  va_end(arguments);
  return read;
}

unsigned int __wrap_sleep(unsigned int seconds) {
  seams::sleeps.push_back(seconds);
  // Returning 0 reports that the whole interval passed, as an uninterrupted sleep does.
  return 0;
}

}  // extern "C"
