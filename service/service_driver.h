// The `service` program apart from main(): one run from the service
// manager lookup to the exit status.
#pragma once

namespace service {

// Runs one invocation with the process's argument vector and returns the
// exit status (0, 10 or 20). Everything written is flushed on return.
// Uses getopt, so it runs once per process.
int runServiceTool(int argc, char** argv);

}  // namespace service
