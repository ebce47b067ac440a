// The message function of the agent object: answers the Bluetooth
// daemon's calls on the agent interface from the process-wide agent state.
#pragma once

#include <dbus/dbus.h>

// Handles one message that the library dispatches to the agent's object
// path. Matches, in this order, RequestPinCode, RequestPasskey,
// RequestConfirmation, Authorize, Cancel and Release on the agent
// interface; anything else is left alone without output.
//
// Returns DBUS_HANDLER_RESULT_HANDLED once a reply (method return or the
// rejection error) has been sent and flushed on `connection`;
// DBUS_HANDLER_RESULT_NOT_YET_HANDLED when nothing was sent (unknown
// message, unreadable arguments, no passkey for a PIN-code or passkey
// request); DBUS_HANDLER_RESULT_NEED_MEMORY when the reply could not be
// created ("Can't create reply message" on standard error), or filled or
// queued ("Out of memory"). The message stays owned by the caller;
// `user_data` is ignored.
// A Release sets `agent_terminated`, even when its reply cannot be built.
DBusHandlerResult agent_method_handler(DBusConnection *connection, DBusMessage *message,
                                       void *user_data);
