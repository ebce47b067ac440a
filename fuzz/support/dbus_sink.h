// A real D-Bus connection whose far end swallows whatever is sent: the
// agent's handlers send and flush their replies on it exactly as on the
// bus, and nothing piles up. The far end is a private server (libdbus's
// own, on a socket in a temporary directory) whose one connection is read
// and emptied by a thread of its own.
#pragma once

#include <dbus/dbus.h>

namespace fuzzsupport {

// Sets the sink up on the first call and returns the connection to it,
// which stays open for the rest of the process. Aborts when it cannot.
DBusConnection* sink_connection();

}  // namespace fuzzsupport
