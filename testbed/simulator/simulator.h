// Runs the simulated daemon: joins the system bus named by
// DBUS_SYSTEM_BUS_ADDRESS, owns the daemon's bus name, answers the manager
// and adapter calls and plays the script, until SIGTERM or SIGINT (status
// 0), a "leave" step (status 0) or the loss of the bus (status 1).
#pragma once

#include "command_line.h"

namespace simulator {

int runSimulator(const Configuration& configuration);

}  // namespace simulator
