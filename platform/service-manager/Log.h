// The manager's log: one line per event on standard error, each starting
// with "service-manager: ".
#pragma once

#include <string>

#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipcmanager {

void logLine(const std::string& text);

// A name as quoted, printable ASCII: printable characters as they are,
// '"' and '\' escaped with '\', every other unit as \uXXXX.
std::string quoted(const ipc::String16& name);

}  // namespace ipcmanager
