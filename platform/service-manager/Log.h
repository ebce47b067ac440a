// The manager's log: one line per event on standard error, each starting
// with "service-manager: ".
#pragma once

#include <string>

#include "ipc/Status.h"
#include "ipc/String16.h"

namespace ipcmanager {

void logLine(const std::string& text);

// A status with its name and meaning: "-24 EMFILE (Too many open files)".
std::string describeStatus(ipc::status_t status);

// A name as quoted, printable ASCII: printable characters as they are,
// '"' and '\' escaped with '\', every other unit as \uXXXX.
std::string quoted(const ipc::String16& name);

}  // namespace ipcmanager
