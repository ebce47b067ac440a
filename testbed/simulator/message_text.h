// Renders messages as the one-line trace that the simulator prints:
// object paths and numbers as they are, strings in double quotes.
#pragma once

#include <dbus/dbus.h>

#include <string>
#include <vector>

#include "script_step.h"

namespace simulator {

// " ARG ARG..." for the arguments of `message` ("" when it has none).
std::string describeArguments(DBusMessage* message);

// The same rendering for arguments that are about to be sent.
std::string describeArguments(const std::vector<Argument>& arguments);

// What a reply says: "ok" for an empty method return, its arguments for
// one that carries some, "error NAME: MESSAGE" for an error reply.
std::string describeReply(DBusMessage* reply);

// Appends `arguments` to `message`; false when memory runs out.
bool appendArguments(DBusMessage* message, const std::vector<Argument>& arguments);

}  // namespace simulator
